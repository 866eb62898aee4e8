/*
 * Looks up request headers by name without regard to ASCII case, and builds plain-text 200
 * replies.
 */
#include "service/hub/http_types.h"

#include <algorithm>

namespace helper {

namespace {
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    // Only A to Z are folded, so bytes outside ASCII compare exactly; std::ranges::equal also
    // returns false when the lengths differ.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return lower(x) == lower(y);
  });
}
}  // namespace

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (equal_ignoring_ascii_case(header.name, name)) return &header.value;
  }
  return nullptr;
}

Reply text_reply(std::string text) {
  return Reply{200, {{"Content-Type", std::string(TEXT_CONTENT_TYPE)}}, std::move(text)};
}

}  // namespace helper
