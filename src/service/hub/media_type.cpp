#include "service/hub/media_type.h"

#include <cstddef>

namespace helper {
namespace {

// The token characters of HTTP field syntax: letters, digits and fifteen marks.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// Inside a quoted parameter value: printable ASCII and space, but no quote.
bool is_quoted_char(char c) { return c >= 0x20 && c <= 0x7E && c != '"'; }

// Reads a run of token characters from `pos`; returns where it ends.
std::size_t token_end(std::string_view value, std::size_t pos) {
  while (pos < value.size() && is_token_char(value[pos])) {
    ++pos;
  }
  return pos;
}

// Checks the parameter list that starts right after a ";" at `pos`.
bool parameters_valid(std::string_view value, std::size_t pos) {
  for (;;) {
    // A parameter may start with spaces, and a ";" may end the value.
    while (pos < value.size() && value[pos] == ' ') {
      ++pos;
    }
    if (pos == value.size()) {
      return true;
    }
    const std::size_t name_end = token_end(value, pos);
    if (name_end == pos || name_end == value.size() || value[name_end] != '=') {
      return false;
    }
    pos = name_end + 1;
    if (pos < value.size() && value[pos] == '"') {
      ++pos;
      while (pos < value.size() && is_quoted_char(value[pos])) {
        ++pos;
      }
      if (pos == value.size() || value[pos] != '"') {
        return false;
      }
      ++pos;
      // Spaces may follow a quoted value, before ";" or the end.
      while (pos < value.size() && value[pos] == ' ') {
        ++pos;
      }
    } else {
      const std::size_t value_end = token_end(value, pos);
      if (value_end == pos) {
        return false;
      }
      pos = value_end;
    }
    if (pos == value.size()) {
      return true;
    }
    if (value[pos] != ';') {
      return false;
    }
    ++pos;
  }
}

}  // namespace

std::optional<MediaType> parse_media_type(std::string_view value) {
  if (value == "*/*") {
    return MediaType{value.substr(0, 1), value.substr(2, 1)};
  }
  const std::size_t slash = token_end(value, 0);
  if (slash == 0 || slash == value.size() || value[slash] != '/') {
    return std::nullopt;
  }
  const std::size_t subtype_begin = slash + 1;
  const std::size_t subtype_end = token_end(value, subtype_begin);
  if (subtype_end == subtype_begin) {
    return std::nullopt;
  }
  if (subtype_end < value.size()) {
    if (value[subtype_end] != ';' || !parameters_valid(value, subtype_end + 1)) {
      return std::nullopt;
    }
  }
  // The last "+" after the subtype's first character starts a suffix.
  std::string_view subtype = value.substr(subtype_begin, subtype_end - subtype_begin);
  const std::size_t plus = subtype.rfind('+');
  if (plus != std::string_view::npos && plus > 0) {
    subtype = subtype.substr(0, plus);
  }
  return MediaType{value.substr(0, slash), subtype};
}

}  // namespace helper
