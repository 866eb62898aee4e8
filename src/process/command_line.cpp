#include "process/command_line.h"

#include <algorithm>
#include <cstdint>

#include "common/utf8.h"

namespace helper::process {
namespace {

constexpr char16_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr std::u16string_view DEVICE_PREFIX = u"\\\\.\\";
constexpr std::u16string_view UNC_PREFIX = u"\\\\";
constexpr std::u16string_view EXTENDED_UNC_PREFIX = u"\\\\?\\UNC\\";
// ASCII punctuation that the command interpreter takes literally outside quotes.
constexpr std::u16string_view BATCH_PLAIN_PUNCTUATION = u"#$*+-./:?@\\_";

void append_utf16(std::u16string& out, std::uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool is_ascii_alphanumeric(char16_t c) noexcept {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

char16_t ascii_lower(char16_t c) noexcept { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c; }

// Whether `c` makes a batch argument need quotation marks: every ASCII
// character but letters, digits and a few harmless signs, and the C0 and C1
// control characters. Everything above U+009F passes as it is.
bool needs_batch_enclosure(char16_t c) noexcept {
  if (c > 0x9F) return false;
  if (is_ascii_alphanumeric(c)) return false;
  return BATCH_PLAIN_PUNCTUATION.find(c) == std::u16string_view::npos;
}

// One argument of an ordinary program, as the C runtime splits it back: a run
// of n backslashes before a quotation mark becomes 2n+1 backslashes and the
// mark; inside quotation marks a trailing run is doubled so that it does not
// escape the closing one. Backslashes anywhere else are literal.
void append_program_argument(std::u16string& out, std::u16string_view arg) {
  const bool enclose = arg.empty() || arg.find_first_of(u" \t") != std::u16string_view::npos;
  if (enclose) out.push_back(u'"');
  std::size_t backslashes = 0;
  for (const char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
    } else {
      if (c == u'"') out.append(backslashes + 1, u'\\');
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (enclose) {
    out.append(backslashes, u'\\');
    out.push_back(u'"');
  }
}

// One argument of a batch script. The interpreter reads quotation marks
// itself, so a mark is doubled, and the backslashes before it are doubled so
// that they stay literal for a program the script hands the argument on to;
// every "%" is defused; an argument ending in a backslash is quoted, so that
// `"%~1"` in the script cannot make that backslash escape its closing mark.
void append_batch_argument(std::u16string& out, std::u16string_view arg) {
  const bool enclose = arg.empty() || arg.back() == u'\\' || std::any_of(arg.begin(), arg.end(), needs_batch_enclosure);
  if (enclose) out.push_back(u'"');
  std::size_t backslashes = 0;
  for (const char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
    } else {
      if (c == u'"') {
        out.append(backslashes, u'\\');
        out.push_back(u'"');
      } else if (c == u'%') {
        out.append(BATCH_PERCENT_ESCAPE);
      }
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (enclose) {
    out.append(backslashes, u'\\');
    out.push_back(u'"');
  }
}

bool contains(std::u16string_view text, char16_t c) noexcept { return text.find(c) != std::u16string_view::npos; }

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte, which
    // is where overlong forms, surrogates and values above U+10FFFF show.
    std::size_t length = 0;
    unsigned char second_min = 0x80, second_max = 0xBF;
    std::uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
      if (lead == 0xE0) second_min = 0xA0;
      if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
      if (lead == 0xF0) second_min = 0x90;
      if (lead == 0xF4) second_max = 0x8F;
    }
    std::size_t taken = 1;
    if (length != 0) {
      for (; taken < length && i + taken < utf8.size(); ++taken) {
        const auto byte = static_cast<unsigned char>(utf8[i + taken]);
        const unsigned char min = taken == 1 ? second_min : 0x80;
        const unsigned char max = taken == 1 ? second_max : 0xBF;
        if (byte < min || byte > max) break;
        cp = (cp << 6) | (byte & 0x3F);
      }
    }
    if (length != 0 && taken == length) {
      append_utf16(out, cp);
    } else {
      out.push_back(REPLACEMENT_CHARACTER);  // the lead and the continuation bytes that fitted it
    }
    i += taken;
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, REPLACEMENT_CHARACTER);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

bool program_has_file_name(std::string_view program) noexcept {
  if (program.empty()) return false;
  const bool extended = program.starts_with("\\\\?\\");
  const char last = program.back();
  return !(last == '\\' || (last == '/' && !extended));
}

bool is_batch_file(std::u16string_view application_name) noexcept {
  if (application_name.size() < 4) return false;
  const std::u16string_view ending = application_name.substr(application_name.size() - 4);
  if (ending[0] != u'.') return false;
  const char16_t a = ascii_lower(ending[1]), b = ascii_lower(ending[2]), c = ascii_lower(ending[3]);
  return (a == u'b' && b == u'a' && c == u't') || (a == u'c' && b == u'm' && c == u'd');
}

std::u16string extended_length_form(std::u16string_view full_path) {
  if (full_path.size() <= LONG_NAME_THRESHOLD || full_path.starts_with(EXTENDED_LENGTH_PREFIX) ||
      full_path.starts_with(DEVICE_PREFIX)) {
    return std::u16string(full_path);
  }
  if (full_path.starts_with(UNC_PREFIX)) {
    return std::u16string(EXTENDED_UNC_PREFIX) += full_path.substr(UNC_PREFIX.size());
  }
  const bool drive_absolute = full_path.size() >= 3 && full_path[1] == u':' && full_path[2] == u'\\' &&
                              ((full_path[0] >= u'A' && full_path[0] <= u'Z') || (full_path[0] >= u'a' && full_path[0] <= u'z'));
  if (drive_absolute) return std::u16string(EXTENDED_LENGTH_PREFIX) += full_path;
  return std::u16string(full_path);
}

CommandLineResult program_command_line(std::u16string_view program, std::span<const std::u16string> args) {
  std::u16string line;
  line.push_back(u'"');
  line.append(program);
  line.push_back(u'"');
  for (const std::u16string& arg : args) {
    if (contains(arg, u'\0')) return CreateError{std::string(NUL_IN_ARGUMENT)};
    line.push_back(u' ');
    append_program_argument(line, arg);
  }
  return line;
}

CommandLineResult batch_command_line(std::u16string_view script_name, std::span<const std::u16string> args) {
  std::u16string line(BATCH_COMMAND_PREFIX);
  line.push_back(u'"');  // closed after the last argument
  if (contains(script_name, u'"') || (!script_name.empty() && script_name.back() == u'\\')) {
    return CreateError{std::string(INVALID_SCRIPT_NAME)};
  }
  line.push_back(u'"');
  line.append(script_name);
  line.push_back(u'"');
  for (const std::u16string& arg : args) {
    // A NUL would end the command line early, cutting off the closing quotation marks.
    if (contains(arg, u'\0')) return CreateError{std::string(NUL_IN_ARGUMENT)};
    // The interpreter ends a command at a line break; nothing can quote one.
    if (contains(arg, u'\r') || contains(arg, u'\n')) return CreateError{std::string(INVALID_BATCH_ARGUMENT)};
    line.push_back(u' ');
    append_batch_argument(line, arg);
  }
  line.push_back(u'"');
  return line;
}

}  // namespace helper::process
