#include "service/hub/json_start_decoder.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/utf8.h"

namespace helper {
namespace {

constexpr std::string_view PATH_FIELD = "path";
constexpr std::string_view ARG_FIELD = "arg";
constexpr int END_OF_INPUT = -1;

// Decimal exponents beyond this are equally out of any double's reach; capping
// them keeps the arithmetic on client-chosen exponents from overflowing.
constexpr std::int64_t EXPONENT_CAP = 1'000'000'000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// no sequence cut short at the end of `bytes`.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) second_min = 0xA0;  // overlong below U+0800
      if (lead == 0xED) second_max = 0x9F;  // UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_min = 0x90;  // overlong below U+10000
      if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i < length) {
      return false;
    }
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < second_min || second > second_max) {
      return false;
    }
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

// A found string as an error message shows it: in double quotes, with quote,
// backslash, line feed, carriage return and tab escaped, and other control
// characters (C0, DEL and C1) as \u00XX so the message stays one readable line.
std::string quoted_for_message(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::optional<unsigned> control;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // The text is valid UTF-8 here, so 0xC2 0x80..0x9F is a C1 control.
      control = static_cast<unsigned char>(text[i + 1]);
      ++i;
    }
    if (control) {
      out += "\\u00";
      out.push_back(HEX[*control >> 4]);
      out.push_back(HEX[*control & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// The shortest digits that read back as `value`, laid out in plain notation for
// decimal exponents from -5 to 15 and in exponent notation otherwise; plain
// notation always shows a fraction (2 gives "2.0", 1e21 gives "1e21").
std::string float_text(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // scientific is "[-]d[.ddd]e(+|-)dd"
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  std::string out;
  if (!mantissa.empty() && mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  const int count = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point >= count && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(exponent);
  }
  return out;
}

// Where a number's text sits in the body, and whether it has neither fraction nor exponent.
struct NumberText {
  std::string_view text;
  bool integral = true;
};

// True when a number whose text from_chars found out of range is too large
// (rather than too small) for a double.
bool overflows(std::string_view number) {
  if (!number.empty() && number.front() == '-') number.remove_prefix(1);
  const std::size_t e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e);
  // Decimal exponent of the leading non-zero digit.
  std::int64_t lead = 0;
  const std::size_t dot = mantissa.find('.');
  const std::size_t integer_digits = dot == std::string_view::npos ? mantissa.size() : dot;
  const std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return false;  // zero never overflows
  if (first < integer_digits) {
    lead = static_cast<std::int64_t>(integer_digits - first) - 1;
  } else {
    lead = -static_cast<std::int64_t>(first - integer_digits);
  }
  lead = std::min(lead, EXPONENT_CAP);
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    for (char c : digits) {
      exponent = std::min(exponent * 10 + (c - '0'), EXPONENT_CAP);
    }
    if (negative) exponent = -exponent;
  }
  return lead + exponent > 0;
}

// Reads one body. Each reading step returns false once it has recorded the
// failure; the first failure ends the reading.
class StartParamsReader {
 public:
  explicit StartParamsReader(std::string_view body) : in_(body) {}

  std::variant<StartParams, JsonDecodeError> read() {
    StartParams params;
    if (read_document(params)) {
      return params;
    }
    return std::move(failure_);
  }

 private:
  // The next byte after white space, left unread, or END_OF_INPUT.
  int peek_token() {
    while (pos_ < in_.size() && is_json_space(in_[pos_])) {
      ++pos_;
    }
    return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : END_OF_INPUT;
  }

  bool fail_at(std::string_view message, std::size_t offset) {
    failure_.message.assign(message);
    failure_.offset = offset;
    return false;
  }
  bool fail_at(std::string message, std::size_t offset) {
    failure_.message = std::move(message);
    failure_.offset = offset;
    return false;
  }
  // Reported just past the byte at the cursor (or at the end when there is none).
  bool fail_on_byte(std::string_view message) { return fail_at(message, std::min(pos_ + 1, in_.size())); }
  bool fail_at_end(std::string_view message) { return fail_at(message, in_.size()); }

  bool read_document(StartParams& params) {
    const int c = peek_token();
    if (c == END_OF_INPUT) return fail_at_end(JSON_EOF_VALUE);
    bool read = false;
    if (c == '{') {
      read = read_object(params);
    } else if (c == '[') {
      read = read_array(params);
    } else {
      read = fail_invalid_type(JSON_EXPECTED_RECORD);
    }
    if (!read) return false;
    if (peek_token() != END_OF_INPUT) return fail_on_byte(JSON_TRAILING_CHARACTERS);
    return true;
  }

  // The object form: members in any order, unknown ones skipped.
  bool read_object(StartParams& params) {
    ++pos_;  // "{"
    bool have_path = false;
    bool have_arg = false;
    std::string name;
    for (bool first = true;; first = false) {
      int c = peek_token();
      if (c == END_OF_INPUT) return fail_at_end(JSON_EOF_OBJECT);
      if (c == '}') break;
      if (!first) {
        if (c != ',') return fail_on_byte(JSON_EXPECTED_OBJECT_COMMA_OR_END);
        ++pos_;
        c = peek_token();
        if (c == END_OF_INPUT) return fail_at_end(JSON_EOF_VALUE);
        if (c == '}') return fail_on_byte(JSON_TRAILING_COMMA);
      }
      if (c != '"') return fail_on_byte(JSON_KEY_MUST_BE_STRING);
      ++pos_;
      name.clear();
      if (!read_string(&name)) return false;
      std::string* field = nullptr;
      bool* seen = nullptr;
      if (name == PATH_FIELD) {
        field = &params.path;
        seen = &have_path;
      } else if (name == ARG_FIELD) {
        field = &params.arg;
        seen = &have_arg;
      }
      // A repeated field is refused before anything after its name is looked at.
      if (seen != nullptr && *seen) {
        return fail_at(std::string(JSON_DUPLICATE_FIELD) + '`' + name + '`', pos_);
      }
      if (!read_colon()) return false;
      if (field != nullptr) {
        if (!read_string_value(*field)) return false;
        *seen = true;
      } else if (!skip_value()) {
        return false;
      }
    }
    ++pos_;  // "}"
    if (!have_path) return fail_at(std::string(JSON_MISSING_FIELD) + '`' + std::string(PATH_FIELD) + '`', pos_);
    if (!have_arg) return fail_at(std::string(JSON_MISSING_FIELD) + '`' + std::string(ARG_FIELD) + '`', pos_);
    return true;
  }

  // The array form: exactly path, then arg.
  bool read_array(StartParams& params) {
    ++pos_;  // "["
    int c = peek_token();
    if (c == END_OF_INPUT) return fail_at_end(JSON_EOF_LIST);
    if (c == ']') return fail_short_array(0);
    if (!read_string_value(params.path)) return false;

    c = peek_token();
    if (c == END_OF_INPUT) return fail_at_end(JSON_EOF_LIST);
    if (c == ']') return fail_short_array(1);
    if (c != ',') return fail_on_byte(JSON_EXPECTED_LIST_COMMA_OR_END);
    ++pos_;
    c = peek_token();
    if (c == END_OF_INPUT) return fail_at_end(JSON_EOF_VALUE);
    if (c == ']') return fail_on_byte(JSON_TRAILING_COMMA);
    if (!read_string_value(params.arg)) return false;

    c = peek_token();
    if (c == END_OF_INPUT) return fail_at_end(JSON_EOF_LIST);
    if (c == ']') {
      ++pos_;
      return true;
    }
    if (c == ',') {
      ++pos_;
      if (peek_token() == ']') return fail_on_byte(JSON_TRAILING_COMMA);
    }
    return fail_on_byte(JSON_TRAILING_CHARACTERS);
  }

  bool fail_short_array(int count) {
    ++pos_;  // "]"
    return fail_at(std::string(JSON_INVALID_LENGTH) + std::to_string(count) + std::string(JSON_EXPECTED) +
                       std::string(JSON_EXPECTED_TWO_ELEMENTS),
                   pos_);
  }

  bool read_colon() {
    const int c = peek_token();
    if (c == END_OF_INPUT) return fail_at_end(JSON_EOF_OBJECT);
    if (c != ':') return fail_on_byte(JSON_EXPECTED_COLON);
    ++pos_;
    return true;
  }

  // A value that must be a string, decoded into `out`.
  bool read_string_value(std::string& out) {
    const int c = peek_token();
    if (c == END_OF_INPUT) return fail_at_end(JSON_EOF_VALUE);
    if (c != '"') return fail_invalid_type(JSON_EXPECTED_STRING);
    ++pos_;
    out.clear();
    return read_string(&out);
  }

  // Reads the value of the wrong type at the cursor to say what it was, then
  // fails with the invalid-type message positioned just past that value.
  bool fail_invalid_type(std::string_view expectation) {
    std::string found;
    switch (peek_token()) {
      case 'n':
        if (!read_literal("null")) return false;
        found = JSON_FOUND_NULL;
        break;
      case 't':
        if (!read_literal("true")) return false;
        found = std::string(JSON_FOUND_BOOLEAN) + "`true`";
        break;
      case 'f':
        if (!read_literal("false")) return false;
        found = std::string(JSON_FOUND_BOOLEAN) + "`false`";
        break;
      case '"': {
        ++pos_;
        std::string text;
        if (!read_string(&text)) return false;
        found = std::string(JSON_FOUND_STRING) + quoted_for_message(text);
        break;
      }
      case '[':
        if (!skip_value()) return false;
        found = JSON_FOUND_SEQUENCE;
        break;
      case '{':
        if (!skip_value()) return false;
        found = JSON_FOUND_MAP;
        break;
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        NumberText number;
        if (!scan_number(number)) return false;
        if (!describe_number(number, found)) return false;
        break;
      }
      default:
        return fail_on_byte(JSON_EXPECTED_VALUE);
    }
    return fail_at(std::string(JSON_INVALID_TYPE) + found + std::string(JSON_EXPECTED) + std::string(expectation),
                   pos_);
  }

  // A number as an invalid-type message names it. Integers that fit 64 bits
  // (signed or unsigned) are shown as written; every other number is read as a
  // double, which fails when its magnitude is beyond a double's range.
  bool describe_number(const NumberText& number, std::string& found) {
    if (number.integral) {
      std::string_view digits = number.text;
      const bool negative = digits.front() == '-';
      if (negative) digits.remove_prefix(1);
      std::uint64_t magnitude = 0;
      const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      constexpr std::uint64_t MOST_NEGATIVE = std::uint64_t{1} << 63;
      if (parsed.ec == std::errc{} && (!negative || magnitude <= MOST_NEGATIVE)) {
        found = std::string(JSON_FOUND_INTEGER) + '`' + (negative && magnitude != 0 ? "-" : "") +
                std::to_string(magnitude) + '`';
        return true;
      }
    }
    double value = 0;
    const auto parsed = std::from_chars(number.text.data(), number.text.data() + number.text.size(), value);
    if (parsed.ec == std::errc::result_out_of_range) {
      if (overflows(number.text)) return fail_at(JSON_NUMBER_OUT_OF_RANGE, pos_);
      value = number.text.front() == '-' ? -0.0 : 0.0;
    }
    found = std::string(JSON_FOUND_FLOAT) + '`' + float_text(value) + '`';
    return true;
  }

  // Checks the grammar of the number at the cursor and moves past it.
  bool scan_number(NumberText& number) {
    const std::size_t begin = pos_;
    if (in_[pos_] == '-') ++pos_;
    if (pos_ == in_.size()) return fail_at_end(JSON_INVALID_NUMBER);
    if (in_[pos_] == '0') {
      ++pos_;
      if (pos_ < in_.size() && is_digit(in_[pos_])) return fail_on_byte(JSON_INVALID_NUMBER);
    } else if (is_digit(in_[pos_])) {
      while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
    } else {
      return fail_on_byte(JSON_INVALID_NUMBER);
    }
    number.integral = true;
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      number.integral = false;
      if (!skip_digits()) return false;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      number.integral = false;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!skip_digits()) return false;
    }
    number.text = in_.substr(begin, pos_ - begin);
    return true;
  }

  // One or more digits, after a decimal point or an exponent mark.
  bool skip_digits() {
    if (pos_ == in_.size() || !is_digit(in_[pos_])) return fail_on_byte(JSON_INVALID_NUMBER);
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
    return true;
  }

  // true, false or null, whose first letter is at the cursor.
  bool read_literal(std::string_view word) {
    for (char expected : word) {
      if (pos_ == in_.size()) return fail_at_end(JSON_EOF_VALUE);
      if (in_[pos_] != expected) return fail_on_byte(JSON_EXPECTED_IDENT);
      ++pos_;
    }
    return true;
  }

  // Reads the rest of a string whose opening quote is behind the cursor, and
  // decodes it into `out` unless that is null. UTF-8 is checked run by run
  // between escapes: an escape always yields whole characters, so a run that is
  // not valid on its own cannot become valid next to one.
  bool read_string(std::string* out) {
    bool valid_utf8 = true;
    for (;;) {
      std::size_t run_end = pos_;
      while (run_end < in_.size()) {
        const auto c = static_cast<unsigned char>(in_[run_end]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++run_end;
      }
      const std::string_view run = in_.substr(pos_, run_end - pos_);
      if (valid_utf8 && !is_valid_utf8(run)) valid_utf8 = false;
      if (out != nullptr) out->append(run);
      pos_ = run_end;
      if (pos_ == in_.size()) return fail_at_end(JSON_EOF_STRING);
      const char c = in_[pos_++];
      if (c == '"') {
        // Bad UTF-8 is reported only once the string is complete.
        if (!valid_utf8) return fail_at(JSON_INVALID_CODE_POINT, pos_);
        return true;
      }
      if (c != '\\') return fail_at(JSON_CONTROL_CHARACTER, pos_);
      if (!read_escape(out)) return false;
    }
  }

  // The escape after a backslash.
  bool read_escape(std::string* out) {
    if (pos_ == in_.size()) return fail_at_end(JSON_EOF_STRING);
    const char c = in_[pos_++];
    char decoded = 0;
    switch (c) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u': return read_unicode_escape(out);
      default: return fail_at(JSON_INVALID_ESCAPE, pos_);
    }
    if (out != nullptr) out->push_back(decoded);
    return true;
  }

  // "\u" and four hex digits, or a surrogate pair of two such escapes.
  bool read_unicode_escape(std::string* out) {
    std::uint32_t unit = 0;
    if (!read_hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_at(JSON_LONE_LEADING_SURROGATE, pos_);
    std::uint32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      for (char expected : {'\\', 'u'}) {
        if (pos_ == in_.size()) return fail_at_end(JSON_EOF_STRING);
        if (in_[pos_++] != expected) return fail_at(JSON_UNEXPECTED_END_OF_HEX_ESCAPE, pos_);
      }
      std::uint32_t low = 0;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail_at(JSON_LONE_LEADING_SURROGATE, pos_);
      code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out != nullptr) append_utf8(*out, code_point);
    return true;
  }

  bool read_hex4(std::uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ == in_.size()) return fail_at_end(JSON_EOF_STRING);
      const int digit = hex_value(in_[pos_++]);
      if (digit < 0) return fail_at(JSON_UNEXPECTED_END_OF_HEX_ESCAPE, pos_);
      unit = (unit << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // Reads one well-formed value of any type and depth and keeps nothing. Open
  // containers live on a heap stack, not the call stack, so no nesting a client
  // sends can exhaust the thread's stack.
  bool skip_value() {
    open_.clear();
    for (;;) {
      // A value is expected here.
      int c = peek_token();
      switch (c) {
        case END_OF_INPUT:
          return fail_at_end(JSON_EOF_VALUE);
        case '[':
          ++pos_;
          c = peek_token();
          if (c == END_OF_INPUT) return fail_at_end(JSON_EOF_LIST);
          if (c == ']') {
            ++pos_;
            break;
          }
          open_.push_back('[');
          continue;
        case '{':
          ++pos_;
          c = peek_token();
          if (c == END_OF_INPUT) return fail_at_end(JSON_EOF_OBJECT);
          if (c == '}') {
            ++pos_;
            break;
          }
          open_.push_back('{');
          if (!skip_member_name()) return false;
          continue;
        case '"':
          ++pos_;
          if (!read_string(nullptr)) return false;
          break;
        case 't':
          if (!read_literal("true")) return false;
          break;
        case 'f':
          if (!read_literal("false")) return false;
          break;
        case 'n':
          if (!read_literal("null")) return false;
          break;
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
          // Only the grammar matters: a skipped number is never converted, so
          // its magnitude cannot be out of range.
          NumberText number;
          if (!scan_number(number)) return false;
          break;
        }
        default:
          return fail_on_byte(JSON_EXPECTED_VALUE);
      }
      // A value is complete: close containers until one expects more.
      for (;;) {
        if (open_.empty()) return true;
        const bool in_list = open_.back() == '[';
        c = peek_token();
        if (c == END_OF_INPUT) return fail_at_end(in_list ? JSON_EOF_LIST : JSON_EOF_OBJECT);
        if (c == (in_list ? ']' : '}')) {
          ++pos_;
          open_.pop_back();
          continue;
        }
        if (c != ',') {
          return fail_on_byte(in_list ? JSON_EXPECTED_LIST_COMMA_OR_END : JSON_EXPECTED_OBJECT_COMMA_OR_END);
        }
        ++pos_;
        c = peek_token();
        if (c == END_OF_INPUT) return fail_at_end(JSON_EOF_VALUE);
        if (c == (in_list ? ']' : '}')) return fail_on_byte(JSON_TRAILING_COMMA);
        if (!in_list && !skip_member_name()) return false;
        break;
      }
    }
  }

  // A member name and its ":" inside a skipped object; the cursor is on the name's first byte.
  bool skip_member_name() {
    if (in_[pos_] != '"') return fail_on_byte(JSON_KEY_MUST_BE_STRING);
    ++pos_;
    if (!read_string(nullptr)) return false;
    return read_colon();
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  JsonDecodeError failure_;
  std::vector<char> open_;  // "[" or "{" for each container skip_value is inside
};

}  // namespace

std::variant<StartParams, JsonDecodeError> read_start_params(std::string_view body) {
  return StartParamsReader(body).read();
}

std::string json_position_text(std::string_view body, std::size_t offset) {
  const std::string_view before = body.substr(0, std::min(offset, body.size()));
  const std::size_t last_line_feed = before.rfind('\n');
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t column = last_line_feed == std::string_view::npos ? before.size()
                                                                      : before.size() - last_line_feed - 1;
  return std::string(JSON_AT_LINE) + std::to_string(line) + std::string(JSON_COLUMN) + std::to_string(column);
}

}  // namespace helper
