// The start body as a client sends it: which Content-Type values pass, which
// documents decode, and the exact error texts and positions of those that do not.

#include "service/hub/start_decoding.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/hub/json_start_decoder.h"
#include "service/hub/refusal.h"

namespace helper {
namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// Content-Type

struct ContentTypeCase {
  // Optional so that "no header" (nullopt) stays distinct from a header whose value is empty. The
  // table holds both cases: nullopt is accepted and "" is refused.
  std::optional<std::string> value;  // none: no Content-Type header
  // The verdict content_type_accepted must return for this value.
  bool accepted;
};

// Lets gtest name a case in its failure output: the value in single quotes, or "(no header)", then
// the expected verdict. For example: 'text/plain' refused.
std::ostream& operator<<(std::ostream& out, const ContentTypeCase& c) {
  return out << (c.value ? "'" + *c.value + "'" : "(no header)") << (c.accepted ? " accepted" : " refused");
}

// Empty fixture for the parameterised test. Each row of the instantiation below runs as its own
// test.
class ContentTypeTest : public testing::TestWithParam<ContentTypeCase> {};

// Turns the owned optional string into the optional string_view that content_type_accepted takes,
// and keeps nullopt as nullopt. The view points into the parameter held by GetParam, which
// outlives the call.
TEST_P(ContentTypeTest, AcceptsExactlyJson) {
  const ContentTypeCase& c = GetParam();
  // A ternary rather than a plain conversion, because optional<string> does not convert to
  // optional<string_view> implicitly.
  const std::optional<std::string_view> value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
  // Returns true if content_type_accepted, given this row's value, returns the verdict stored in
  // the row.
  EXPECT_EQ(content_type_accepted(value), c.accepted);
}

// Per the rows, type and subtype compare case-insensitively, and "json" may carry one '+' suffix,
// even an empty one. Parameters follow ';', with spaces before the name but none around '='.
// Quoted values hold only the printable bytes the rows allow. A tab, a leading space or a space
// before ';' is refused, while a lone trailing ';' or "; " passes. Parameter values are not
// checked, so charset=latin1 passes.
INSTANTIATE_TEST_SUITE_P(
    Values, ContentTypeTest,
    testing::Values(
        // Accepted.
        ContentTypeCase{std::nullopt, true},
        ContentTypeCase{"application/json", true},
        ContentTypeCase{"Application/JSON", true},
        ContentTypeCase{"application/json;", true},
        ContentTypeCase{"application/json; charset=utf-8", true},
        ContentTypeCase{"application/json;charset=UTF-8", true},
        ContentTypeCase{"application/json; a=1; b=\"x y\"", true},
        ContentTypeCase{"application/json+x", true},
        ContentTypeCase{"APPLICATION/JSON+X", true},
        ContentTypeCase{"application/json+", true},
        ContentTypeCase{"application/json; ", true},
        ContentTypeCase{"application/json;   a=1", true},
        ContentTypeCase{"application/json; a=\"x\" ;b=1", true},
        ContentTypeCase{"application/json; a=\"x\"  ", true},
        ContentTypeCase{"application/json; a=\"\"", true},
        ContentTypeCase{"application/json; a=\"\\;=\"", true},
        ContentTypeCase{"application/json; charset=latin1", true},
        // Refused: other media types.
        ContentTypeCase{"text/plain", false},
        ContentTypeCase{"text/json", false},
        ContentTypeCase{"*/*", false},
        ContentTypeCase{"application/*", false},
        ContentTypeCase{"application/vnd.api+json", false},
        ContentTypeCase{"application/merge-patch+json", false},
        ContentTypeCase{"application/+json", false},
        ContentTypeCase{"application/json+x+y", false},
        ContentTypeCase{"application/jsonx", false},
        // Refused: values that do not parse.
        ContentTypeCase{"application/json ; charset=utf-8", false},
        ContentTypeCase{"application/json ", false},
        ContentTypeCase{" application/json", false},
        ContentTypeCase{"application/json\t", false},
        ContentTypeCase{"application/json;\tcharset=utf-8", false},
        ContentTypeCase{"application/json; charset", false},
        ContentTypeCase{"application/json; charset=", false},
        ContentTypeCase{"application/json; =utf-8", false},
        ContentTypeCase{"application/json; a=1 ", false},
        ContentTypeCase{"application/json; a=1;;", false},
        ContentTypeCase{"application/json; a=\"x", false},
        ContentTypeCase{"application/json; a=\"x\"y", false},
        ContentTypeCase{"application/json; a = 1", false},
        ContentTypeCase{"application/json\x80", false},
        ContentTypeCase{"application/json; a=\"\xC3\xA9\"", false},
        ContentTypeCase{"application/json\x7F", false},
        ContentTypeCase{"", false},
        ContentTypeCase{"application", false},
        ContentTypeCase{"application/", false},
        ContentTypeCase{"/json", false},
        ContentTypeCase{"application/json/x", false},
        ContentTypeCase{"application/;a=1", false}));

// The same grammar written once more as a regular expression, against values
// pieced together from the fragments where the rules are subtle.
TEST(ContentTypeGrammar, AgreesWithRegularExpression) {
  // Token characters: letters, digits and the listed symbols. '-' is placed last so that it is
  // literal inside the bracket expression.
  const std::string token = "[A-Za-z0-9!#$%&'*+.^_`|~-]+";
  // A parameter is any run of spaces, a name, '=', then either a bare token or a quoted string of
  // space, '!' and '#' through '~'. That range leaves out the double quote but admits the
  // backslash. Only the quoted form may be followed by spaces: "a=\"x\"  " matches, "a=1 " does
  // not.
  const std::string parameter = " *" + token + "=(" + token + "|\"[ !#-~]*\" *)";
  // Type, '/', subtype, zero or more ";parameter", then an optional final ';' with trailing
  // spaces. Groups 1 and 2 capture type and subtype for the check below, and regex_match requires
  // the whole value to match.
  const std::regex grammar("(" + token + ")/(" + token + ")(;" + parameter + ")*(; *)?");
  // The heads mix accepted types, refused types and the incomplete "application/", so the appended
  // pieces can either complete or break them.
  const std::vector<std::string> heads = {"application/json", "Application/Json", "application/json+x",
                                          "application/x+json", "text/json", "application/", "*/*"};
  // Fragments the grammar treats specially: separators, quotes, '+', a tab, a slash, a space
  // inside a value and a byte above 0x7F.
  const std::vector<std::string> pieces = {";", " ", "a", "=", "\"", "+", "json", "\t",
                                          "/", "b c", "\x80", "a=1", "=\"x y\"", "; "};
  // A fixed seed makes all 20000 values the same on every run, so any failure reproduces.
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    // A value is one head plus zero to six pieces. For example, "application/json" + "; " + "a=1"
    // gives "application/json; a=1": it matches the regex and is expected to be accepted.
    std::string value = heads[random() % heads.size()];
    // random() % 7 picks 0 to 6 appended pieces; the loop counts n down to zero.
    for (int n = static_cast<int>(random() % 7); n > 0; --n) value += pieces[random() % pieces.size()];
    std::smatch match;
    bool expected = false;
    // Only a value the expression matches in full can be accepted. Every other value keeps
    // expected false.
    if (std::regex_match(value, match, grammar)) {
      std::string type = match[1].str();
      std::string subtype = match[2].str();
      // rfind cuts at the last '+': "json+x" becomes "json", and "json+x+y" becomes "json+x",
      // which is then refused.
      const std::size_t plus = subtype.rfind('+');
      // A '+' at position 0 is not treated as a suffix. So "+json" stays "+json" and fails,
      // matching the refused "application/+json" row.
      if (plus != std::string::npos && plus > 0) subtype.resize(plus);
      // Lowercases both parts byte by byte so that the comparison ignores case, as the
      // "Application/JSON" rows require.
      for (std::string* part : {&type, &subtype}) {
        // The cast to unsigned char keeps bytes above 0x7F out of std::tolower as negative values,
        // which it does not accept.
        for (char& c : *part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      // After the suffix is cut and both parts are lowercased, the value is expected to pass
      // exactly when it reads application/json.
      expected = type == "application" && subtype == "json";
    }
    // ASSERT stops at the first disagreement. PrintToString shows the value with escapes, so tabs
    // and high bytes stay readable.
    ASSERT_EQ(content_type_accepted(value), expected) << testing::PrintToString(value);
  }
}

// ---------------------------------------------------------------------------
// Bodies

// The text that follows the refusal prefix for an error at line:column.
std::string at(std::string_view message, int line, int column) {
  return std::string(message) + std::string(JSON_AT_LINE) + std::to_string(line) + std::string(JSON_COLUMN) +
         std::to_string(column);
}

// A wrong-type text: the invalid-type prefix, what was found, the expected prefix, then what was
// expected.
std::string invalid_type(std::string_view found, std::string_view expectation) {
  // Each piece is converted to std::string so that the string_view constants can be joined with
  // '+'.
  return std::string(JSON_INVALID_TYPE) + std::string(found) + std::string(JSON_EXPECTED) + std::string(expectation);
}
// The expectation used for the path and arg values.
std::string not_a_string(std::string_view found) { return invalid_type(found, JSON_EXPECTED_STRING); }
// The expectation used when the whole document is not a record or a two-element list.
std::string not_a_record(std::string_view found) { return invalid_type(found, JSON_EXPECTED_RECORD); }

// Integers appear as their digits in backticks. Per the rows, a written -0 is shown as "0".
std::string found_integer(std::string_view digits) {
  return std::string(JSON_FOUND_INTEGER) + "`" + std::string(digits) + "`";
}
// Floats appear as the decoder reformats them, not as they were written: "2e0" shows as "2.0" and
// "1E2" as "100.0".
std::string found_float(std::string_view text) { return std::string(JSON_FOUND_FLOAT) + "`" + std::string(text) + "`"; }
// Booleans appear as the literal in backticks.
std::string found_boolean(std::string_view text) {
  return std::string(JSON_FOUND_BOOLEAN) + "`" + std::string(text) + "`";
}
// Strings arrive already quoted and escaped by the decoder, so the caller passes the quotes itself
// and no backticks are added.
std::string found_string(std::string_view quoted) { return std::string(JSON_FOUND_STRING) + std::string(quoted); }

// Used for a list that does not hold exactly two elements. ["a"] gives invalid_length(1) and []
// gives invalid_length(0).
std::string invalid_length(int count) {
  return std::string(JSON_INVALID_LENGTH) + std::to_string(count) + std::string(JSON_EXPECTED) +
         std::string(JSON_EXPECTED_TWO_ELEMENTS);
}
// The missing field's name, in backticks.
std::string missing(std::string_view field) { return std::string(JSON_MISSING_FIELD) + "`" + std::string(field) + "`"; }
std::string duplicate(std::string_view field) {
  return std::string(JSON_DUPLICATE_FIELD) + "`" + std::string(field) + "`";
}

using Outcome = std::variant<StartParams, std::string>;

// One decoding case: the body text, and either the params it must yield or the exact error text.
struct BodyCase {
  // The raw request body, passed to the decoder unchanged.
  std::string body;
  // The expected result: StartParams for a body that must decode, or the full error string,
  // position included.
  Outcome expected;
};

// Prints only the escaped body, which is enough to name a failing row.
std::ostream& operator<<(std::ostream& out, const BodyCase& c) { return out << testing::PrintToString(c.body); }

// The params most rows decode to: path "a", arg "b".
const StartParams A_B{"a", "b"};

// Parameterised fixture shared by the Documented, Accepted, Errors and Positions rows.
class BodyTest : public testing::TestWithParam<BodyCase> {};

// Compares the decoded params field by field, or the error text in full.
TEST_P(BodyTest, DecodesOrGivesExactError) {
  // The current row of whichever instantiation is running.
  const BodyCase& c = GetParam();
  // The decoder under test; it returns either StartParams or an error string.
  const Outcome actual = decode_start_params(c.body);
  // Selects the success branch only when the row expects StartParams.
  if (const auto* expected = std::get_if<StartParams>(&c.expected)) {
    // If decoding failed where it should succeed, the failure message shows the decoder's error
    // text.
    ASSERT_TRUE(std::holds_alternative<StartParams>(actual)) << std::get<std::string>(actual);
    // Compared field by field so that a failure names the field that differs.
    EXPECT_EQ(std::get<StartParams>(actual).path, expected->path);
    // The second decoded field, checked on its own.
    EXPECT_EQ(std::get<StartParams>(actual).arg, expected->arg);
  } else {
    // Stops here when an error was expected but the body decoded.
    ASSERT_TRUE(std::holds_alternative<std::string>(actual)) << "decoded although an error was expected";
    // The whole text must match, position included, not just the message.
    EXPECT_EQ(std::get<std::string>(actual), std::get<std::string>(c.expected));
  }
}

// The documented examples, verbatim.
INSTANTIATE_TEST_SUITE_P(
    Documented, BodyTest,
    testing::Values(
        BodyCase{"", at(JSON_EOF_VALUE, 1, 0)},
        BodyCase{"  ", at(JSON_EOF_VALUE, 1, 2)},
        BodyCase{R"({"path":"a","arg":"b"})", A_B},
        BodyCase{R"({"arg":"b","x":[1,{"y":null}],"path":"a"})", A_B},
        BodyCase{R"(["a","b"])", A_B},
        BodyCase{R"({"p\u0061th":"a","arg":"b"})", A_B},
        BodyCase{R"({"path":"a"})", at(missing("arg"), 1, 12)},
        BodyCase{R"({})", at(missing("path"), 1, 2)},
        BodyCase{R"({"Path":"a","arg":"b"})", at(missing("path"), 1, 22)},
        BodyCase{R"({"path":5,"arg":"b"})", at(not_a_string(found_integer("5")), 1, 9)},
        BodyCase{R"({"path":null,"arg":"b"})", at(not_a_string(JSON_FOUND_NULL), 1, 12)},
        BodyCase{"{\"path\":\"a\",\n\"arg\":1}", at(not_a_string(found_integer("1")), 2, 7)},
        BodyCase{R"({"path":"a","path":"b","arg":"c"})", at(duplicate("path"), 1, 18)},
        BodyCase{R"({"path":"a","arg":"b"}x)", at(JSON_TRAILING_CHARACTERS, 1, 23)},
        BodyCase{R"({"path":"a","arg":"b",})", at(JSON_TRAILING_COMMA, 1, 23)},
        BodyCase{R"([])", at(invalid_length(0), 1, 2)},
        BodyCase{R"(["a"])", at(invalid_length(1), 1, 5)},
        BodyCase{R"(["a","b","c"])", at(JSON_TRAILING_CHARACTERS, 1, 10)},
        BodyCase{R"("x")", at(not_a_record(found_string(R"("x")")), 1, 3)}));

// Accepted shapes beyond the documented ones.
INSTANTIATE_TEST_SUITE_P(
    Accepted, BodyTest,
    testing::Values(
        BodyCase{" \t\r\n{ \"path\" :\t\"a\" ,\r\n \"arg\" : \"b\" } \n", A_B},
        BodyCase{" [ \"a\" , \"b\" ] ", A_B},
        BodyCase{R"({"path":"","arg":""})", StartParams{"", ""}},
        BodyCase{R"({"path":"C:\\Program Files\\x.exe","arg":"-v \"q\""})",
                 StartParams{R"(C:\Program Files\x.exe)", R"(-v "q")"}},
        BodyCase{R"({"path":"\"\\\/\b\f\n\r\t","arg":"\u00e9\u20AC\ud83d\ude00"})",
                 StartParams{"\"\\/\b\f\n\r\t", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}},
        BodyCase{"{\"path\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\"arg\":\"\x7F\"}",
                 StartParams{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\x7F"}},
        BodyCase{R"({"path":"a\u0000b","arg":"b"})", StartParams{"a\0b"s, "b"}},
        // Ignored members: any type and depth, repeated, and numbers never converted.
        BodyCase{R"({"x":1,"x":{},"x":[],"x":"s","x":true,"x":false,"x":null,"path":"a","arg":"b"})", A_B},
        BodyCase{R"({"x":{"a":[{"b":[-0.5e-3,1E+2,0,"\ud83d\ude00"]}]},"path":"a","arg":"b"})", A_B},
        BodyCase{R"({"x":1e400,"y":-1e99999999999999999999,"path":"a","arg":"b"})", A_B},
        BodyCase{R"({"x":123456789012345678901234567890,"path":"a","arg":"b"})", A_B},
        BodyCase{R"({"pat":"x","path ":"x","PATH":"x","path":"a","arg":"b","args":"x"})", A_B}));

// One row per error message, each where it is raised and where it is reported.
INSTANTIATE_TEST_SUITE_P(
    Errors, BodyTest,
    testing::Values(
        // End of body where a value is expected, and inside literals.
        BodyCase{R"({"path":)", at(JSON_EOF_VALUE, 1, 8)},
        BodyCase{R"({"path":"a",)", at(JSON_EOF_VALUE, 1, 12)},
        BodyCase{R"(["a",)", at(JSON_EOF_VALUE, 1, 5)},
        BodyCase{R"({"x":[1,)", at(JSON_EOF_VALUE, 1, 8)},
        BodyCase{R"({"x":{"y":1,)", at(JSON_EOF_VALUE, 1, 12)},
        BodyCase{R"({"x":tru)", at(JSON_EOF_VALUE, 1, 8)},
        BodyCase{R"(nul)", at(JSON_EOF_VALUE, 1, 3)},
        // End of body inside containers and strings.
        BodyCase{R"({)", at(JSON_EOF_OBJECT, 1, 1)},
        BodyCase{R"({"path")", at(JSON_EOF_OBJECT, 1, 7)},
        BodyCase{R"({"path":"a")", at(JSON_EOF_OBJECT, 1, 11)},
        BodyCase{R"({"x":{"y":1)", at(JSON_EOF_OBJECT, 1, 11)},
        BodyCase{R"({"x":{)", at(JSON_EOF_OBJECT, 1, 6)},
        BodyCase{R"([)", at(JSON_EOF_LIST, 1, 1)},
        BodyCase{R"(["a")", at(JSON_EOF_LIST, 1, 4)},
        BodyCase{R"(["a","b")", at(JSON_EOF_LIST, 1, 8)},
        BodyCase{R"({"x":[1)", at(JSON_EOF_LIST, 1, 7)},
        BodyCase{R"({"pa)", at(JSON_EOF_STRING, 1, 4)},
        BodyCase{R"({"path":"a\)", at(JSON_EOF_STRING, 1, 11)},
        BodyCase{R"({"path":"\u12)", at(JSON_EOF_STRING, 1, 13)},
        BodyCase{R"({"path":"\ud800)", at(JSON_EOF_STRING, 1, 15)},
        BodyCase{R"({"x":"abc)", at(JSON_EOF_STRING, 1, 9)},
        // Misplaced tokens.
        BodyCase{R"({"path" "a"})", at(JSON_EXPECTED_COLON, 1, 9)},
        BodyCase{R"({"x":{"y" 1}})", at(JSON_EXPECTED_COLON, 1, 11)},
        BodyCase{R"(["a" "b"])", at(JSON_EXPECTED_LIST_COMMA_OR_END, 1, 6)},
        BodyCase{R"({"x":[1 2]})", at(JSON_EXPECTED_LIST_COMMA_OR_END, 1, 9)},
        BodyCase{R"({"x":[1}})", at(JSON_EXPECTED_LIST_COMMA_OR_END, 1, 8)},
        BodyCase{R"({"path":"a" "arg":"b"})", at(JSON_EXPECTED_OBJECT_COMMA_OR_END, 1, 13)},
        BodyCase{R"({"x":{"y":1]})", at(JSON_EXPECTED_OBJECT_COMMA_OR_END, 1, 12)},
        BodyCase{R"({"x":1x})", at(JSON_EXPECTED_OBJECT_COMMA_OR_END, 1, 7)},
        BodyCase{R"({"x":nul})", at(JSON_EXPECTED_IDENT, 1, 9)},
        BodyCase{R"({"x":tx})", at(JSON_EXPECTED_IDENT, 1, 7)},
        BodyCase{R"({"path":folse})", at(JSON_EXPECTED_IDENT, 1, 10)},
        BodyCase{R"(trux)", at(JSON_EXPECTED_IDENT, 1, 4)},
        BodyCase{R"({"x":})", at(JSON_EXPECTED_VALUE, 1, 6)},
        BodyCase{R"({"x":[,1]})", at(JSON_EXPECTED_VALUE, 1, 7)},
        BodyCase{R"({"x":[1,}]})", at(JSON_EXPECTED_VALUE, 1, 9)},
        BodyCase{R"({"path":'a'})", at(JSON_EXPECTED_VALUE, 1, 9)},
        BodyCase{R"(["a",x])", at(JSON_EXPECTED_VALUE, 1, 6)},
        BodyCase{"\xEF\xBB\xBF{\"path\":\"a\",\"arg\":\"b\"}", at(JSON_EXPECTED_VALUE, 1, 1)},
        BodyCase{R"(x)", at(JSON_EXPECTED_VALUE, 1, 1)},
        BodyCase{R"({1:2})", at(JSON_KEY_MUST_BE_STRING, 1, 2)},
        BodyCase{R"({,})", at(JSON_KEY_MUST_BE_STRING, 1, 2)},
        BodyCase{R"({"path":"a",1})", at(JSON_KEY_MUST_BE_STRING, 1, 13)},
        BodyCase{R"({"x":{"a":1,]}})", at(JSON_KEY_MUST_BE_STRING, 1, 13)},
        BodyCase{R"({"x":{null:1}})", at(JSON_KEY_MUST_BE_STRING, 1, 7)},
        BodyCase{R"(["a",])", at(JSON_TRAILING_COMMA, 1, 6)},
        BodyCase{R"(["a","b",])", at(JSON_TRAILING_COMMA, 1, 10)},
        BodyCase{R"({"x":[1,]})", at(JSON_TRAILING_COMMA, 1, 9)},
        BodyCase{R"({"x":{"a":1,}})", at(JSON_TRAILING_COMMA, 1, 13)},
        BodyCase{R"(["a","b",)", at(JSON_TRAILING_CHARACTERS, 1, 9)},
        BodyCase{R"(["a","b"x)", at(JSON_TRAILING_CHARACTERS, 1, 9)},
        BodyCase{R"({"path":"a","arg":"b"} {})", at(JSON_TRAILING_CHARACTERS, 1, 24)},
        BodyCase{"{\"path\":\"a\",\"arg\":\"b\"}\0"s, at(JSON_TRAILING_CHARACTERS, 1, 23)},
        // Strings.
        BodyCase{R"({"path":"\q"})", at(JSON_INVALID_ESCAPE, 1, 11)},
        BodyCase{R"({"x":"\U0041"})", at(JSON_INVALID_ESCAPE, 1, 8)},
        BodyCase{"{\"path\":\"a\x01\"}", at(JSON_CONTROL_CHARACTER, 1, 11)},
        BodyCase{"{\"x\":\"\t\"}", at(JSON_CONTROL_CHARACTER, 1, 7)},
        BodyCase{"{\"path\":\"a\nb\"}", at(JSON_CONTROL_CHARACTER, 2, 0)},
        BodyCase{"{\"path\":\"\xFF\",\"arg\":\"b\"}", at(JSON_INVALID_CODE_POINT, 1, 11)},
        BodyCase{"{\"path\":\"a\xC0\xAF\",\"arg\":\"b\"}", at(JSON_INVALID_CODE_POINT, 1, 13)},
        BodyCase{"{\"path\":\"\xED\xA0\x80\",\"arg\":\"b\"}", at(JSON_INVALID_CODE_POINT, 1, 13)},
        BodyCase{"{\"path\":\"\xE2\x82\",\"arg\":\"b\"}", at(JSON_INVALID_CODE_POINT, 1, 12)},
        BodyCase{"{\"path\":\"\xF4\x90\x80\x80\",\"arg\":\"b\"}", at(JSON_INVALID_CODE_POINT, 1, 14)},
        BodyCase{"{\"path\":\"\xC3\\u00a9\",\"arg\":\"b\"}", at(JSON_INVALID_CODE_POINT, 1, 17)},
        BodyCase{"{\"x\":\"\xFF\",\"path\":\"a\",\"arg\":\"b\"}", at(JSON_INVALID_CODE_POINT, 1, 8)},
        BodyCase{"{\"p\xFF\":1}", at(JSON_INVALID_CODE_POINT, 1, 5)},
        // A syntax error inside the string is found before the string ends.
        BodyCase{"{\"path\":\"\xFF\\q\"}", at(JSON_INVALID_ESCAPE, 1, 12)},
        BodyCase{R"({"path":"\udc00"})", at(JSON_LONE_LEADING_SURROGATE, 1, 15)},
        BodyCase{R"({"path":"\ud800\u0041"})", at(JSON_LONE_LEADING_SURROGATE, 1, 21)},
        BodyCase{R"({"path":"\ud800\ud800"})", at(JSON_LONE_LEADING_SURROGATE, 1, 21)},
        BodyCase{R"({"path":"\ud800x"})", at(JSON_UNEXPECTED_END_OF_HEX_ESCAPE, 1, 16)},
        BodyCase{R"({"path":"\ud800"})", at(JSON_UNEXPECTED_END_OF_HEX_ESCAPE, 1, 16)},
        BodyCase{R"({"path":"\ud800\n"})", at(JSON_UNEXPECTED_END_OF_HEX_ESCAPE, 1, 17)},
        BodyCase{R"({"path":"\u12G4"})", at(JSON_UNEXPECTED_END_OF_HEX_ESCAPE, 1, 14)},
        BodyCase{R"({"path":"\u12"})", at(JSON_UNEXPECTED_END_OF_HEX_ESCAPE, 1, 14)},
        // Numbers.
        BodyCase{R"({"x":01})", at(JSON_INVALID_NUMBER, 1, 7)},
        BodyCase{R"({"x":-})", at(JSON_INVALID_NUMBER, 1, 7)},
        BodyCase{R"({"x":-a})", at(JSON_INVALID_NUMBER, 1, 7)},
        BodyCase{R"({"x":1.})", at(JSON_INVALID_NUMBER, 1, 8)},
        BodyCase{R"({"x":.5})", at(JSON_EXPECTED_VALUE, 1, 6)},
        BodyCase{R"({"x":1e})", at(JSON_INVALID_NUMBER, 1, 8)},
        BodyCase{R"({"x":1E+})", at(JSON_INVALID_NUMBER, 1, 9)},
        BodyCase{R"({"x":1.e5})", at(JSON_INVALID_NUMBER, 1, 8)},
        BodyCase{R"({"path":-01})", at(JSON_INVALID_NUMBER, 1, 11)},
        BodyCase{R"({"path":+1})", at(JSON_EXPECTED_VALUE, 1, 9)},
        BodyCase{R"(-)", at(JSON_INVALID_NUMBER, 1, 1)},
        BodyCase{R"({"x":1.)", at(JSON_INVALID_NUMBER, 1, 7)},
        BodyCase{R"({"path":1e400,"arg":"b"})", at(JSON_NUMBER_OUT_OF_RANGE, 1, 13)},
        BodyCase{R"(["a",-1.5e308000])", at(JSON_NUMBER_OUT_OF_RANGE, 1, 16)},
        BodyCase{R"(1e400)", at(JSON_NUMBER_OUT_OF_RANGE, 1, 5)},
        BodyCase{"{\"path\":1" + std::string(400, '0') + "}", at(JSON_NUMBER_OUT_OF_RANGE, 1, 409)},
        // Wrong types, and how what was found is shown.
        BodyCase{R"(true)", at(not_a_record(found_boolean("true")), 1, 4)},
        BodyCase{R"( false )", at(not_a_record(found_boolean("false")), 1, 6)},
        BodyCase{R"(null)", at(not_a_record(JSON_FOUND_NULL), 1, 4)},
        BodyCase{R"(42)", at(not_a_record(found_integer("42")), 1, 2)},
        BodyCase{R"(5x)", at(not_a_record(found_integer("5")), 1, 1)},
        BodyCase{R"({"path":true,"arg":"b"})", at(not_a_string(found_boolean("true")), 1, 12)},
        BodyCase{R"({"path":"a","arg":false})", at(not_a_string(found_boolean("false")), 1, 23)},
        BodyCase{R"({"path":-5})", at(not_a_string(found_integer("-5")), 1, 10)},
        BodyCase{R"({"path":0})", at(not_a_string(found_integer("0")), 1, 9)},
        BodyCase{R"({"path":-0})", at(not_a_string(found_integer("0")), 1, 10)},
        BodyCase{R"({"path":18446744073709551615})", at(not_a_string(found_integer("18446744073709551615")), 1, 28)},
        BodyCase{R"({"path":-9223372036854775808})", at(not_a_string(found_integer("-9223372036854775808")), 1, 28)},
        BodyCase{R"({"path":18446744073709551616})", at(not_a_string(found_float("1.8446744073709552e19")), 1, 28)},
        BodyCase{R"({"path":-9223372036854775809})", at(not_a_string(found_float("-9.223372036854776e18")), 1, 28)},
        BodyCase{R"({"path":1.5})", at(not_a_string(found_float("1.5")), 1, 11)},
        BodyCase{R"({"path":2.0})", at(not_a_string(found_float("2.0")), 1, 11)},
        BodyCase{R"({"path":2e0})", at(not_a_string(found_float("2.0")), 1, 11)},
        BodyCase{R"({"path":1e21})", at(not_a_string(found_float("1e21")), 1, 12)},
        BodyCase{R"({"path":-0.0})", at(not_a_string(found_float("-0.0")), 1, 12)},
        BodyCase{R"({"path":0.1})", at(not_a_string(found_float("0.1")), 1, 11)},
        BodyCase{R"({"path":1E2})", at(not_a_string(found_float("100.0")), 1, 11)},
        BodyCase{R"({"path":1e15})", at(not_a_string(found_float("1000000000000000.0")), 1, 12)},
        BodyCase{R"({"path":1e16})", at(not_a_string(found_float("1e16")), 1, 12)},
        BodyCase{R"({"path":0.00001})", at(not_a_string(found_float("0.00001")), 1, 15)},
        BodyCase{R"({"path":1e-7})", at(not_a_string(found_float("1e-7")), 1, 12)},
        BodyCase{R"({"path":123.456e-300})", at(not_a_string(found_float("1.23456e-298")), 1, 20)},
        BodyCase{R"({"path":1e-400})", at(not_a_string(found_float("0.0")), 1, 14)},
        BodyCase{R"({"path":-1e-400})", at(not_a_string(found_float("-0.0")), 1, 15)},
        BodyCase{R"({"path":5e-324})", at(not_a_string(found_float("5e-324")), 1, 14)},
        BodyCase{R"({"path":0.30000000000000004})", at(not_a_string(found_float("0.30000000000000004")), 1, 27)},
        BodyCase{R"({"path":[1,2],"arg":"b"})", at(not_a_string(JSON_FOUND_SEQUENCE), 1, 13)},
        BodyCase{R"({"path":{"a":[]},"arg":"b"})", at(not_a_string(JSON_FOUND_MAP), 1, 16)},
        BodyCase{R"([["a"],"b"])", at(not_a_string(JSON_FOUND_SEQUENCE), 1, 6)},
        BodyCase{R"(["a",{}])", at(not_a_string(JSON_FOUND_MAP), 1, 7)},
        // The wrong-typed value must itself be well-formed.
        BodyCase{R"({"path":[1,]})", at(JSON_TRAILING_COMMA, 1, 12)},
        BodyCase{R"({"path":[1,})", at(JSON_EXPECTED_VALUE, 1, 12)},
        BodyCase{R"({"path":[1)", at(JSON_EOF_LIST, 1, 10)},
        BodyCase{R"("\u0041\"\\\n\r\t\u0001\u007f\u0085é/")",
                 at(not_a_record(found_string("\"A\\\"\\\\\\n\\r\\t\\u0001\\u007f\\u0085é/\"")), 1, 39)},
        BodyCase{R"({"path":"a","arg":"b","path":1})", at(duplicate("path"), 1, 28)},
        BodyCase{R"({"arg":"a","arg")", at(duplicate("arg"), 1, 16)},
        BodyCase{R"({"arg":"a","arg"  x)", at(duplicate("arg"), 1, 16)},
        BodyCase{R"({"path":"a","p\u0061th":1})", at(duplicate("path"), 1, 23)},
        BodyCase{R"({"arg":"b"})", at(missing("path"), 1, 11)},
        BodyCase{R"({"x":1})", at(missing("path"), 1, 7)}));

// Lines are counted by line feeds only; a carriage return is an ordinary byte.
INSTANTIATE_TEST_SUITE_P(
    Positions, BodyTest,
    testing::Values(
        BodyCase{"{\n  \"path\": \"a\",\n  \"arg\": 7\n}", at(not_a_string(found_integer("7")), 3, 10)},
        BodyCase{"{\"path\":\"a\",\r\n\"arg\":1}", at(not_a_string(found_integer("1")), 2, 7)},
        BodyCase{"{\"path\":\"a\",\r\"arg\":1}", at(not_a_string(found_integer("1")), 1, 20)},
        BodyCase{"{\n\"path\":\"a\"\n}\n", at(missing("arg"), 3, 1)},
        BodyCase{"{\"path\":\"a\",\"arg\":\"b\"}\n\n  x", at(JSON_TRAILING_CHARACTERS, 3, 3)},
        BodyCase{"\n\n\n", at(JSON_EOF_VALUE, 4, 0)},
        BodyCase{"[\"a\",\n", at(JSON_EOF_VALUE, 2, 0)},
        BodyCase{"{\"path\":\"a\",\n\"path\"\n:", at(duplicate("path"), 2, 6)},
        BodyCase{"[\n\"a\",\n\"b\"\n,\n]", at(JSON_TRAILING_COMMA, 5, 1)},
        BodyCase{"{\"x\":\"\xC3\xA9\",\n\"path\":\"\xC3\xA9\",\"arg\":5}", at(not_a_string(found_integer("5")), 2, 19)}));

// ---------------------------------------------------------------------------
// Nesting and arbitrary input

TEST(StartBodyNesting, DeepIgnoredMemberIsSkippedWithoutRecursion) {
  // One million levels of nesting. Decoding must finish and still return A_B with the nested
  // member ignored.
  constexpr std::size_t DEPTH = 1'000'000;
  // The body is {"x": followed by DEPTH '[' and DEPTH ']', then the path and arg members.
  const std::string body =
      R"({"x":)" + std::string(DEPTH, '[') + std::string(DEPTH, ']') + R"(,"path":"a","arg":"b"})";
  // The nested ignored member comes before path and arg, so the decoder must read past all of it.
  const Outcome outcome = decode_start_params(body);
  // On failure, the decoder's error text is shown.
  ASSERT_TRUE(std::holds_alternative<StartParams>(outcome)) << std::get<std::string>(outcome);
  // The params must come out as path "a" and arg "b".
  EXPECT_EQ(std::get<StartParams>(outcome), A_B);

  // Here the deep member comes after path and arg, so it must still be read to the end before
  // success.
  std::string objects = R"({"path":"a","arg":"b","x":)";
  // Each level opens {"y": so that every object waits for one value.
  for (std::size_t i = 0; i < DEPTH; ++i) objects += R"({"y":)";
  // The innermost value that all levels wait for.
  objects += "null";
  // DEPTH braces close the nested objects, and the last '}' closes the outer one.
  objects.append(DEPTH, '}');
  // This final brace closes the outer object.
  objects += "}";
  // std::get throws if the outcome is an error, and gtest reports the throw as a failure.
  EXPECT_EQ(std::get<StartParams>(decode_start_params(objects)), A_B);
}

// Unclosed nesting at the same depth.
TEST(StartBodyNesting, DeepUnclosedNestingIsAnErrorNotACrash) {
  // The same million levels as above, this time never closed.
  constexpr std::size_t DEPTH = 1'000'000;
  // A million '[' with no closers, inside an ignored member.
  const std::string ignored = R"({"x":)" + std::string(DEPTH, '[');
  EXPECT_EQ(std::get<std::string>(decode_start_params(ignored)), at(JSON_EOF_LIST, 1, static_cast<int>(ignored.size())));

  // The same nesting where a string is expected is read through to its end too.
  const std::string document = std::string(DEPTH, '[');
  // A top-level million '[' must also end in the EOF-in-list error, not in a length or type error
  // raised before the end.
  EXPECT_EQ(std::get<std::string>(decode_start_params(document)),
            at(JSON_EOF_LIST, 1, static_cast<int>(document.size())));
  // Deeply nested arrays as the path value. They are read through, then reported as a sequence
  // where a string was expected.
  const std::string field = R"({"path":)" + std::string(DEPTH, '[') + std::string(DEPTH, ']') + "}";
  EXPECT_EQ(std::get<std::string>(decode_start_params(field)),
            at(not_a_string(JSON_FOUND_SEQUENCE), 1, static_cast<int>(field.size() - 1)));
}

// Every error text ends in a position that lies inside the body.
void expect_well_formed(std::string_view body, const Outcome& outcome) {
  // Every error must end in " at line N column M"; the $ anchor keeps the position last.
  static const std::regex POSITION(" at line ([0-9]+) column ([0-9]+)$");
  // A successful outcome is accepted without any check.
  if (const auto* error = std::get_if<std::string>(&outcome)) {
    // Captures the two numbers of the position.
    std::smatch match;
    // The error text must contain a position at its end.
    ASSERT_TRUE(std::regex_search(*error, match, POSITION)) << *error;
    // Group 1 holds the line.
    const auto line = std::stoull(match[1].str());
    // Group 2 holds the column.
    const auto column = std::stoull(match[2].str());
    // Lines start at 1, even for an empty body.
    EXPECT_GE(line, 1u);
    // The line is at most one more than the number of line feeds in the body.
    EXPECT_LE(line, 1 + static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')));
    // The column is at most the body length; an end-of-input error can sit exactly at that length,
    // for example 0 for an empty body.
    EXPECT_LE(column, body.size());
  }
}

// Even rounds use arbitrary bytes. Odd rounds draw from JSON punctuation, digits, letters of the
// literals and field names, and control and high bytes, so those rounds reach deeper into the
// grammar.
TEST(StartBodyArbitrary, RandomBytesGiveAnOutcome) {
  // A fixed seed, so the same bodies are tried on every run.
  std::mt19937 random(20240611);
  // The alphabet used by the odd rounds.
  const std::string alphabet = "{}[]\":,\\ \n\t0123456789-+.eEtrufalsnpathrg\x01\x7F\xC3\xA9\xFF";
  // Twenty thousand random bodies, each checked only for a well-formed error.
  for (int round = 0; round < 20000; ++round) {
    // Bodies of 0 to 63 bytes, filled below.
    std::string body(random() % 64, '\0');
    // Every byte is replaced, whichever kind the round uses.
    for (char& c : body) {
      // The kind of byte alternates with the parity of the round.
      c = round % 2 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    }
    // Attaches the escaped body to any failure raised inside expect_well_formed.
    SCOPED_TRACE(testing::PrintToString(body));
    // Success or failure are both fine; only the shape of an error is checked.
    expect_well_formed(body, decode_start_params(body));
  }
}

// Checks every proper prefix of one valid body.
TEST(StartBodyArbitrary, EveryPrefixOfAValidBodyIsAnEndOfInputError) {
  // The body covers nesting, a float, a surrogate-pair escape, null, true and an escaped newline,
  // with no raw line feed.
  const std::string body = R"({"x":[1.5e3,{"k":"\ud83d\ude00"},null,true],"path":"a\n","arg":"b"})";
  // Prefixes run from empty up to one byte short of the full body.
  for (std::size_t length = 0; length < body.size(); ++length) {
    // The prefix of the current length.
    const std::string prefix = body.substr(0, length);
    // Names the prefix in any failure message.
    SCOPED_TRACE(prefix);
    // Decodes the cut-off body.
    const Outcome outcome = decode_start_params(prefix);
    // A cut-off body must never decode.
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    // Its position must be well formed.
    expect_well_formed(prefix, outcome);
    EXPECT_NE(std::get<std::string>(outcome).find(" at line 1 column " + std::to_string(length)), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// The whole request: Content-Type, then body read, then decoding

struct BodyProbe {
  // Counts calls to the body source, so a test can tell whether the body was read.
  int reads = 0;
  // Returns a BodySource that yields the same BodyRead on every call and bumps reads each time.
  BodySource source(BodyRead read) {
    // The lambda captures this, so the probe must outlive the source.
    return [this, read] {
      // Each call counts as one read.
      ++reads;
      // Returns the fixed BodyRead.
      return read;
    };
  }
};

// Builds a POST /start Request with no headers, then at most one Content-Type header. An empty
// optional adds none.
Request start_request(std::optional<std::string> content_type, BodySource body) {
  // Starts with no headers and the given body source.
  Request request{"POST", "/start", {}, std::move(body)};
  // Appends the header only when a value is given.
  if (content_type) request.headers.push_back({"Content-Type", *content_type});
  // Returns the finished request.
  return request;
}

// A refused media type must stop the request before the body is read.
TEST(StartRequest, RefusedMediaTypeNeverReadsTheBody) {
  BodyProbe probe;
  // The body inside the probe is valid, so any refusal can only come from the media type.
  const auto outcome = decode_start_request(start_request("text/plain", probe.source({R"(["a","b"])", {}})));
  ASSERT_TRUE(std::holds_alternative<RouteRefusal>(outcome));
  // The refusal kind must be UnsupportedContentType.
  EXPECT_EQ(std::get<RouteRefusal>(outcome).kind, RouteRefusal::UnsupportedContentType);
  // This refusal carries no detail text.
  EXPECT_EQ(std::get<RouteRefusal>(outcome).detail, "");
  // The body source was never called.
  EXPECT_EQ(probe.reads, 0);
}

// A failed body read must be reported with its description.
TEST(StartRequest, ReadFailureCarriesTheDescription) {
  BodyProbe probe;
  // The read returns partial text with a failure description. The failure wins, and the partial
  // text is not decoded.
  const auto outcome =
      decode_start_request(start_request("application/json", probe.source({"partial", "connection reset"})));
  // The request is refused rather than decoded.
  ASSERT_TRUE(std::holds_alternative<RouteRefusal>(outcome));
  // The refusal kind must be BodyReadFailed.
  EXPECT_EQ(std::get<RouteRefusal>(outcome).kind, RouteRefusal::BodyReadFailed);
  // The detail is the failure text, unchanged.
  EXPECT_EQ(std::get<RouteRefusal>(outcome).detail, "connection reset");
  // The body was read exactly once.
  EXPECT_EQ(probe.reads, 1);
}

// A decode failure must be reported with the decoder's error text.
TEST(StartRequest, DecodeFailureCarriesTheErrorText) {
  BodyProbe probe;
  // No Content-Type header is accepted, so the body is decoded. Its error text, position included,
  // becomes the detail.
  const auto outcome = decode_start_request(start_request(std::nullopt, probe.source({R"({"path":"a"})", {}})));
  // The request is refused.
  ASSERT_TRUE(std::holds_alternative<RouteRefusal>(outcome));
  // The refusal kind must be BodyDecodeFailed.
  EXPECT_EQ(std::get<RouteRefusal>(outcome).kind, RouteRefusal::BodyDecodeFailed);
  // The same text the decoder gives for this body on its own.
  EXPECT_EQ(std::get<RouteRefusal>(outcome).detail, at(missing("arg"), 1, 12));
}

// A request without a body source decodes as an empty body.
TEST(StartRequest, MissingBodyIsAnEmptyBody) {
  // A default BodySource decodes as an empty body, giving the same error as decoding "" directly.
  const auto outcome = decode_start_request(start_request("application/json", {}));
  // The request is refused.
  ASSERT_TRUE(std::holds_alternative<RouteRefusal>(outcome));
  // The empty body fails to decode.
  EXPECT_EQ(std::get<RouteRefusal>(outcome).kind, RouteRefusal::BodyDecodeFailed);
  // The same error as for the empty body in the Documented rows.
  EXPECT_EQ(std::get<RouteRefusal>(outcome).detail, at(JSON_EOF_VALUE, 1, 0));
}

// A request with a valid body and a JSON media type must decode.
TEST(StartRequest, AcceptedBodyDecodes) {
  BodyProbe probe;
  // The members are in reverse order, and the raw string keeps the JSON escape, so the decoded
  // path has one backslash.
  Request request = start_request(std::nullopt, probe.source({R"({"arg":"-x","path":"C:\\a.exe"})", {}}));
  // The header name is matched case-insensitively, and a charset parameter is allowed.
  request.headers.push_back({"content-TYPE", "application/json; charset=utf-8"});
  // Decodes the whole request, header and body.
  const auto outcome = decode_start_request(request);
  // The request decodes rather than being refused.
  ASSERT_TRUE(std::holds_alternative<StartParams>(outcome));
  // The path and arg come out as written in the body.
  EXPECT_EQ(std::get<StartParams>(outcome), (StartParams{R"(C:\a.exe)", "-x"}));
}

// Only the first Content-Type header decides the media type.
TEST(StartRequest, OnlyTheFirstContentTypeCounts) {
  // The probe supplies a valid body.
  BodyProbe probe;
  // The first Content-Type header is text/plain.
  Request request = start_request("text/plain", probe.source({R"(["a","b"])", {}}));
  // A second header would be accepted on its own, but it is never consulted.
  request.headers.push_back({"Content-Type", "application/json"});
  // Decodes with both headers present.
  const auto outcome = decode_start_request(request);
  // The request is refused.
  ASSERT_TRUE(std::holds_alternative<RouteRefusal>(outcome));
  // The refusal comes from the first header, not from the body.
  EXPECT_EQ(std::get<RouteRefusal>(outcome).kind, RouteRefusal::UnsupportedContentType);
}

}  // namespace
}  // namespace helper
