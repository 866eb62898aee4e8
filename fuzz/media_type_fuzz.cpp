// Arbitrary bytes as a Content-Type value: no crash, no read out of bounds, and
// an accepted value always names application/json, perhaps with a suffix and
// parameters.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "service/hub/media_type.h"
#include "service/hub/start_decoding.h"

namespace {

// ASCII-only lowering, so the locale never changes the comparison.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Holds when `part` points into the bytes of `whole`, which is how the parser's type and subtype
// views are checked to stay inside the input.
bool within(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::optional<helper::MediaType> parsed = helper::parse_media_type(value);
  if (parsed) {
    if (parsed->type.empty() || parsed->subtype.empty()) std::abort();
    if (!within(parsed->type, value) || !within(parsed->subtype, value)) std::abort();
  }
  if (helper::content_type_accepted(value)) {
    if (!parsed) std::abort();
    // Acceptance needs application/json at the very start, letters in any case, with nothing
    // before it, then the end, ";" or "+".
    constexpr std::string_view PREFIX = "application/json";
    if (value.size() < PREFIX.size()) std::abort();
    for (std::size_t i = 0; i < PREFIX.size(); ++i) {
      if (lower(value[i]) != PREFIX[i]) std::abort();
    }
    if (value.size() > PREFIX.size() && value[PREFIX.size()] != ';' && value[PREFIX.size()] != '+') std::abort();
    // An accepted value holds only printable ASCII, with no control bytes and none above 0x7E.
    for (char c : value) {
      if (c < 0x20 || c > 0x7E) std::abort();
    }
  }
  return 0;
}
