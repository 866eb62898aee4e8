// The command lines Windows children are given, built as pure text: what an
// ordinary program and a batch script receive, and which names and arguments
// are refused. What a real child makes of these lines is checked in the
// Windows tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/command_line.h"

namespace helper::process {
namespace {

using namespace std::string_literals;

// Converts each UTF-8 argument to UTF-16 in order, since both line builders take their arguments
// as UTF-16.
std::vector<std::u16string> to_utf16(const std::vector<std::string>& args) {
  std::vector<std::u16string> out;
  for (const std::string& arg : args) out.push_back(utf8_to_utf16(arg));
  return out;
}

// The line as UTF-8, or "error: <text>".
std::string describe(const CommandLineResult& result) {
  // A refusal becomes "error: " plus its display text, so that a built line and a refusal can be
  // compared as one string in the same table. Otherwise the result holds the UTF-16 line, which is
  // turned back into UTF-8.
  if (const auto* error = std::get_if<CreateError>(&result)) return "error: " + error->display_text;
  return utf16_to_utf8(std::get<std::u16string>(result));
}

// Gives a refusal the same text that describe gives it, so a table row can expect either a line or
// an error.
std::string error(std::string_view text) { return "error: " + std::string(text); }

// One table row: the gtest case name, the arguments as UTF-8, and the expected text.
struct LineCase {
  const char* name;
  std::vector<std::string> args;
  std::string expected;  // after the quoted program or script name
};

// Lets gtest name a failing parameter by its row name instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// ---------------------------------------------------------------- ordinary programs

constexpr char PROGRAM[] = "C:\\dir\\p.exe";

class ProgramCommandLine : public ::testing::TestWithParam<LineCase> {};

// An expected error is compared whole. Any other expected text is the tail that follows the
// program name in double quotes: the "abc" row expects "C:\dir\p.exe" in quotes, then " abc".
TEST_P(ProgramCommandLine, QuotesEachArgumentForTheCRuntime) {
  const LineCase& c = GetParam();
  const auto args = to_utf16(c.args);
  const std::string expected = c.expected.starts_with("error: ") ? c.expected : "\""s + PROGRAM + "\"" + c.expected;
  EXPECT_EQ(describe(program_command_line(utf8_to_utf16(PROGRAM), args)), expected);
}

// Each argument follows a space. The rows show that backslashes are doubled only before a quote or
// before the closing quote of an enclosure. In a\\"b, the two backslashes become four and one more
// escapes the quote, giving five. In "a b\", the space causes enclosure, so the trailing backslash
// is doubled. A NUL anywhere is refused, even in a later argument.
const LineCase PROGRAM_CASES[] = {
    {"no_arguments", {}, ""},
    {"empty_argument", {""}, R"( "")"},
    {"plain_argument", {"abc"}, " abc"},
    {"space_encloses", {"a b"}, R"( "a b")"},
    {"tab_encloses", {"a\tb"}, " \"a\tb\""},
    {"backslashes_alone_are_literal", {R"(a\\b\)"}, R"( a\\b\)"},
    {"backslash_quote_becomes_three_backslashes_and_quote", {R"(\")"}, R"( \\\")"},
    {"lone_quote", {"\""}, R"( \")"},
    {"two_backslashes_before_quote_become_five", {R"(a\\"b)"}, R"( a\\\\\"b)"},
    {"quotes_inside_enclosure", {R"(say "hi" now)"}, R"( "say \"hi\" now")"},
    {"trailing_backslash_with_space_is_doubled", {R"(a b\)"}, R"( "a b\\")"},
    {"trailing_backslashes_with_space_are_doubled", {R"(a b\\)"}, R"( "a b\\\\")"},
    {"trailing_backslash_without_space_stays", {R"(ab\)"}, R"( ab\)"},
    {"other_whitespace_does_not_enclose", {"a\nb\vc"}, " a\nb\vc"},
    {"percent_and_shell_signs_are_plain", {"%PATH%&|<>^"}, " %PATH%&|<>^"},
    {"unicode_is_copied", {"\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80"}, " \"\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80\""},
    {"several_arguments", {"a", "", "b c"}, R"( a "" "b c")"},
    {"nul_refused", {"a\0b"s}, error(NUL_IN_ARGUMENT)},
    {"nul_in_a_later_argument_refused", {"ok", "\0"s}, error(NUL_IN_ARGUMENT)},
};
// Names each instance after its row, so a failure reports the case rather than an index.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramCommandLine, ::testing::ValuesIn(PROGRAM_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramCommandLineName, ProgramIsQuotedAsGivenWithoutEscaping) {
  // The program stands as given (relative, with spaces), not its absolute
  // name; nothing in it is escaped.
  EXPECT_EQ(describe(program_command_line(u"my dir\\p q", {})), "\"my dir\\p q\"");
  // A name ending in a backslash is still just enclosed in quotes. The backslash stays right
  // before the closing quote, so nothing in the name is escaped.
  EXPECT_EQ(describe(program_command_line(u"a\\", {})), "\"a\\\"");
}

// ---------------------------------------------------------------- batch scripts

constexpr char SCRIPT[] = "C:\\dir\\s.bat";
// The prefix ends with an opening quote. Everything after it is enclosed in that one outer pair of
// quotes.
constexpr char BATCH_PREFIX[] = "cmd.exe /e:ON /v:OFF /d /c \"";

class BatchCommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(BatchCommandLine, QuotesEachArgumentForTheCommandInterpreter) {
  const LineCase& c = GetParam();
  const auto args = to_utf16(c.args);
  // The expected line is the prefix, then the quoted script, then the row's tail, then the quote
  // that closes the one the prefix opened.
  const std::string expected =
      c.expected.starts_with("error: ") ? c.expected : BATCH_PREFIX + "\""s + SCRIPT + "\"" + c.expected + "\"";
  EXPECT_EQ(describe(batch_command_line(utf8_to_utf16(SCRIPT), args)), expected);
}

// The rows show the batch rules. Letters, digits and the listed punctuation stay plain. Any other
// ASCII sign, any control character, DEL or C1 control causes enclosure. A quote is doubled, and
// backslashes before a quote or at the end are doubled. Each % is followed by %cd:~,%. Carriage
// return and line feed are refused, and NUL gets its own refusal text.
const LineCase BATCH_CASES[] = {
    {"no_arguments", {}, ""},
    {"empty_argument", {""}, R"( "")"},
    {"plain_argument", {"abc123XYZ"}, " abc123XYZ"},
    {"harmless_punctuation_is_plain", {R"(#$*+-./:?@\_)"}, R"( #$*+-./:?@\_)"},
    {"path_is_plain", {R"(C:\x\y)"}, R"( C:\x\y)"},
    {"space_encloses", {"a b"}, R"( "a b")"},
    {"tab_encloses", {"a\tb"}, " \"a\tb\""},
    {"percent_is_defused", {"%PATH%"}, R"( "%%cd:~,%PATH%%cd:~,%")"},
    {"quote_is_doubled", {R"(a"b)"}, R"( "a""b")"},
    {"backslashes_before_quote_are_doubled", {R"(a\\"b)"}, R"( "a\\\\""b")"},
    {"trailing_backslash_encloses_and_is_doubled", {R"(dir\)"}, R"( "dir\\")"},
    {"trailing_backslashes_are_doubled", {R"(a b\\)"}, R"( "a b\\\\")"},
    {"inner_backslashes_stay", {R"(a\b c)"}, R"( "a\b c")"},
    {"shell_signs_enclose", {"a&b|c<d>e^f"}, R"( "a&b|c<d>e^f")"},
    {"other_punctuation_encloses", {"a,b"}, R"( "a,b")"},
    {"control_character_encloses", {"a\x01" "b"}, " \"a\x01" "b\""},
    {"delete_encloses", {"a\x7F"}, " \"a\x7F\""},
    {"c1_control_encloses", {"a\xC2\x85"}, " \"a\xC2\x85\""},
    {"above_c1_is_plain", {"\xC2\xA0\xC3\xA9\xE2\x82\xAC"}, " \xC2\xA0\xC3\xA9\xE2\x82\xAC"},
    {"several_arguments", {"a", "", "b c"}, R"( a "" "b c")"},
    {"carriage_return_refused", {"a\rb"}, error(INVALID_BATCH_ARGUMENT)},
    {"line_feed_refused", {"ok", "a\n"}, error(INVALID_BATCH_ARGUMENT)},
    {"nul_refused", {"a\0b"s}, error(NUL_IN_ARGUMENT)},
};
// Same naming as the program cases, so both suites report rows by name.
INSTANTIATE_TEST_SUITE_P(Cases, BatchCommandLine, ::testing::ValuesIn(BATCH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BatchCommandLineName, ScriptNameWithQuoteOrTrailingBackslashIsRefused) {
  // Pins the refusal text itself, since callers display it.
  EXPECT_EQ(INVALID_SCRIPT_NAME, "Windows file names may not contain `\"` or end with `\\`");
  EXPECT_EQ(describe(batch_command_line(u"C:\\a\"b.bat", {})), error(INVALID_SCRIPT_NAME));
  EXPECT_EQ(describe(batch_command_line(u"C:\\dir\\", {})), error(INVALID_SCRIPT_NAME));
  // The script's name is checked before any argument.
  const std::vector<std::u16string> bad_arg{u"\n"};
  // The name and an argument are both invalid here, and only the name's refusal is reported.
  EXPECT_EQ(describe(batch_command_line(u"C:\\a\"b.bat", bad_arg)), error(INVALID_SCRIPT_NAME));
  // Pins the length of the library's own prefix constant in UTF-16 units.
  EXPECT_EQ(BATCH_COMMAND_PREFIX.size(), 27u);
}

// ---------------------------------------------------------------- names

TEST(ProgramName, NeedsAFileNameAfterTheLastSeparator) {
  struct Row {
    const char* program;
    bool has_file_name;
  };
  const Row rows[] = {
      {"", false},
      {"p", true},
      {"C:\\dir\\p.exe", true},
      {"C:\\dir\\", false},
      {"dir/", false},
      {"/", false},
      {"\\\\?\\C:\\dir\\", false},
      {"\\\\?\\C:\\dir/", true},  // after the prefix only "\" separates
      {"\\\\?\\", false},
      {"\\\\?/", false},  // not the prefix, so "/" separates
  };
  // The program is streamed into the failure message so the failing row can be identified.
  for (const Row& row : rows) EXPECT_EQ(program_has_file_name(row.program), row.has_file_name) << row.program;
}

TEST(ProgramName, BatchFilesAreKnownByTheirExtensionInAnyCase) {
  struct Row {
    std::u16string_view name;
    bool batch;
  };
  // Only a final .bat or .cmd counts, with ASCII letters compared case-insensitively. A bare
  // ".bat" counts, while "s.bat.exe" and "sbat" do not. A look-alike non-ASCII letter fails the
  // match.
  const Row rows[] = {
      {u"C:\\s.bat", true},  {u"C:\\s.BAT", true},      {u"C:\\s.Bat", true},   {u"C:\\s.cmd", true},
      {u"C:\\s.CMD", true},  {u"C:\\s.cMd", true},      {u"\\\\?\\C:\\s.bat", true}, {u".bat", true},
      {u"C:\\s.exe", false}, {u"C:\\sbat", false},      {u"C:\\s.bat.exe", false}, {u"C:\\s.ba", false},
      {u"bat", false},       {u"", false},              {u"C:\\s.btm", false},
      {u"C:\\s.b\u0430t", false},  // a Cyrillic letter is not an ASCII one
  };
  for (const Row& row : rows) EXPECT_EQ(is_batch_file(row.name), row.batch) << utf16_to_utf8(row.name);
}

TEST(ProgramName, LongAbsoluteNamesTakeTheExtendedForm) {
  // The tail alone is exactly LONG_NAME_THRESHOLD units long, so any name built on it is longer
  // than the threshold.
  const std::u16string tail(LONG_NAME_THRESHOLD, u'x');
  // Three units of "C:\" plus the threshold minus three gives exactly the threshold. A name of
  // that length must be left as it is.
  const std::u16string at_threshold = u"C:\\" + tail.substr(3);
  const std::u16string drive = u"C:\\" + tail;
  const std::u16string unc = u"\\\\server\\share\\" + tail;
  const std::u16string extended = u"\\\\?\\C:\\" + tail;
  const std::u16string device = u"\\\\.\\pipe\\" + tail;

  EXPECT_EQ(extended_length_form(u"C:\\p.exe"), u"C:\\p.exe");
  EXPECT_EQ(extended_length_form(at_threshold), at_threshold);
  EXPECT_EQ(extended_length_form(drive), u"\\\\?\\" + drive);
  EXPECT_EQ(extended_length_form(u"c" + drive.substr(1)), u"\\\\?\\c" + drive.substr(1));
  EXPECT_EQ(extended_length_form(unc), u"\\\\?\\UNC\\server\\share\\" + tail);
  EXPECT_EQ(extended_length_form(extended), extended);
  EXPECT_EQ(extended_length_form(device), device);
}

// ---------------------------------------------------------------- text conversion

TEST(TextConversion, ValidUtf8RoundTrips) {
  // The embedded NUL is kept by building the literal with s. This shows both conversions carry NUL
  // through instead of stopping at it.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"s + '\0' + "z";
  const std::u16string wide = utf8_to_utf16(text);
  EXPECT_EQ(wide, u"a\u00E9\u20AC\U0001F600"s + u'\0' + u"z");
  EXPECT_EQ(utf16_to_utf8(wide), text);
}

TEST(TextConversion, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  struct Row {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  // A truncated but otherwise valid prefix gives one replacement, even when ASCII follows it.
  // Bytes that can never start a valid sequence, such as overlong forms, encoded surrogates or
  // values above U+10FFFF, give one replacement each.
  const Row rows[] = {
      {"stray_continuation", "a\x80z", u"a\uFFFDz"},
      {"invalid_lead", "\xFF", u"\uFFFD"},
      {"truncated_at_end", "\xE2\x82", u"\uFFFD"},
      {"truncated_before_ascii", "\xE2\x82" "A", u"\uFFFDA"},
      {"overlong_two_byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong_three_byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above_unicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated_four_byte", "\xF0\x9F\x98", u"\uFFFD"},
  };
  for (const Row& row : rows) EXPECT_EQ(utf8_to_utf16(row.utf8), row.utf16) << row.name;
}

TEST(TextConversion, UnpairedSurrogatesBecomeReplacementCharacters) {
  // A high surrogate with no low one after it, and a low one with no high one before it, each
  // become the three-byte UTF-8 form of U+FFFD.
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xDC00), char16_t(0xD83D)}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace helper::process
