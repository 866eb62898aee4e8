// Arbitrary bytes as a start body: the decoder must neither crash nor read out
// of bounds, every error must end in a position inside the body, and whatever
// decodes must be UTF-8 that decodes the same way again once re-encoded.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "service/hub/json_start_decoder.h"
#include "service/hub/start_decoding.h"

namespace {

// Prints the label and the detail, then aborts so that the fuzzer records the input as a crash;
// the detail goes through "%.*s" because a string_view need not end in a NUL.
[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Independent of the decoder's own check: decode every sequence by hand.
bool is_utf8(std::string_view text) {
  // Reads one sequence per step: the lead byte gives its length n and its payload bits, and a lone
  // continuation byte (10xxxxxx) or any lead from 0xF8 up is refused at once.
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t n = 0;
    if (b < 0x80) { cp = b; n = 1; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; n = 3; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; n = 4; }
    else return false;
    // A sequence cut off by the end of the text is refused rather than read past the end.
    if (i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest code point each length may carry, indexed by n, so overlong forms fail: C0 80
    // decodes to 0, below 0x80. Leads F5 to F7 pass the mask but always give more than 0x10FFFF.
    const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool is_number(std::string_view digits) {
  // No leading zero, and at most 19 digits, so the strtoull calls below cannot overflow
  // (9999999999999999999 is below 2^64).
  if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void check_error(std::string_view body, std::string_view error) {
  // rfind, so a message that itself contains the position marker still has its real position taken
  // from the last one.
  const std::size_t at = error.rfind(helper::JSON_AT_LINE);
  if (at == std::string_view::npos) fail("no position", error);
  const std::string_view message = error.substr(0, at);
  const std::string_view position = error.substr(at + helper::JSON_AT_LINE.size());
  const std::size_t column_at = position.find(helper::JSON_COLUMN);
  if (column_at == std::string_view::npos) fail("no column", error);
  const std::string_view line_text = position.substr(0, column_at);
  const std::string_view column_text = position.substr(column_at + helper::JSON_COLUMN.size());
  if (!is_number(line_text) || !is_number(column_text)) fail("bad numbers", error);
  const unsigned long long line = std::strtoull(std::string(line_text).c_str(), nullptr, 10);
  const unsigned long long column = std::strtoull(std::string(column_text).c_str(), nullptr, 10);
  // Lines count from 1.
  if (line == 0) fail("line 0", error);
  // Walk to the start of that line; the column must stay within it.
  std::size_t line_start = 0;
  // Skips line - 1 line feeds; asking for more lines than the body has fails.
  for (unsigned long long l = 1; l < line; ++l) {
    const std::size_t lf = body.find('\n', line_start);
    if (lf == std::string_view::npos) fail("line beyond body", error);
    line_start = lf + 1;
  }
  if (column > body.size() - line_start) fail("column beyond body", error);
  if (body.substr(line_start, column).find('\n') != std::string_view::npos) fail("column beyond line", error);

  // Fixed messages must match exactly, with nothing after them but the position.
  for (std::string_view known :
       {helper::JSON_EOF_VALUE, helper::JSON_EOF_OBJECT, helper::JSON_EOF_LIST, helper::JSON_EOF_STRING,
        helper::JSON_EXPECTED_COLON, helper::JSON_EXPECTED_LIST_COMMA_OR_END,
        helper::JSON_EXPECTED_OBJECT_COMMA_OR_END, helper::JSON_EXPECTED_IDENT, helper::JSON_EXPECTED_VALUE,
        helper::JSON_INVALID_ESCAPE, helper::JSON_INVALID_NUMBER, helper::JSON_NUMBER_OUT_OF_RANGE,
        helper::JSON_INVALID_CODE_POINT, helper::JSON_CONTROL_CHARACTER, helper::JSON_KEY_MUST_BE_STRING,
        helper::JSON_LONE_LEADING_SURROGATE, helper::JSON_UNEXPECTED_END_OF_HEX_ESCAPE,
        helper::JSON_TRAILING_COMMA, helper::JSON_TRAILING_CHARACTERS}) {
    if (message == known) return;
  }
  for (std::string_view fixed : {"missing field `path`", "missing field `arg`", "duplicate field `path`",
                                 "duplicate field `arg`",
                                 "invalid length 0, expected struct StartParams with 2 elements",
                                 "invalid length 1, expected struct StartParams with 2 elements"}) {
    if (message == fixed) return;
  }
  // Type errors carry variable text, so only their prefix is matched, and the whole message must
  // still be UTF-8.
  if (starts_with(message, helper::JSON_INVALID_TYPE)) {
    if (!is_utf8(message)) fail("message is not UTF-8", error);
    return;
  }
  fail("unknown message", error);
}

void check_decoded(const helper::StartParams& params) {
  if (!is_utf8(params.path) || !is_utf8(params.arg)) fail("decoded text is not UTF-8", params.path + params.arg);
  const std::string path = json_string(params.path);
  const std::string arg = json_string(params.arg);
  // Encodes the decoded values again in two shapes, an object with the fields in the other order
  // and a two-element list, and each must decode to the same StartParams.
  for (const std::string& again :
       {"{\"arg\":" + arg + ",\"path\":" + path + "}", "[" + path + "," + arg + "]"}) {
    const auto outcome = helper::decode_start_params(again);
    const auto* decoded = std::get_if<helper::StartParams>(&outcome);
    if (decoded == nullptr || !(*decoded == params)) fail("re-encoded body decodes differently", again);
  }
}

}  // namespace

// Every body either decodes or fails with a message, and each outcome has its own check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto outcome = helper::decode_start_params(body);
  if (const auto* error = std::get_if<std::string>(&outcome)) {
    check_error(body, *error);
  } else {
    check_decoded(std::get<helper::StartParams>(outcome));
  }
  return 0;
}
