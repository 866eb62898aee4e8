#pragma once
// The media type of a Content-Type value, as far as the start route needs it.

#include <optional>
#include <string_view>

namespace helper {

// A parsed media type; views into the parsed value. `subtype` stops before a
// structured-syntax suffix ("json" for "json+x"). Parameters are checked for
// form, then dropped: nothing here depends on them.
struct MediaType {
  std::string_view type;
  std::string_view subtype;
};

// Parses `type "/" subtype *( ";" parameter )` with the exact acceptance rules of
// the Control API: no white space except right after ";" and after a quoted
// parameter value. "*/*" is the wildcard (type "*").
std::optional<MediaType> parse_media_type(std::string_view value);

}  // namespace helper
