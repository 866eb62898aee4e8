#include "service/hub/start_decoding.h"

#include <utility>

#include "service/hub/json_start_decoder.h"
#include "service/hub/media_type.h"

namespace helper {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A header value that is visible ASCII, space and tab only; anything else
// cannot be read as text and so names no media type.
bool is_header_text(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

}  // namespace

bool content_type_accepted(std::optional<std::string_view> content_type) {
  if (!content_type) return true;  // no Content-Type: the body is taken as JSON
  if (!is_header_text(*content_type)) return false;
  const std::optional<MediaType> media_type = parse_media_type(*content_type);
  return media_type && equals_ignoring_ascii_case(media_type->type, "application") &&
         equals_ignoring_ascii_case(media_type->subtype, "json");
}

std::variant<StartParams, std::string> decode_start_params(std::string_view body) {
  auto decoded = read_start_params(body);
  if (auto* params = std::get_if<StartParams>(&decoded)) {
    return std::move(*params);
  }
  const auto& error = std::get<JsonDecodeError>(decoded);
  return error.message + json_position_text(body, error.offset);
}

std::variant<StartParams, RouteRefusal> decode_start_request(const Request& request) {
  // The media type is judged before the body is read, so a refused one never costs a read.
  const std::string* content_type = find_header(request.headers, "content-type");
  if (!content_type_accepted(content_type ? std::optional<std::string_view>(*content_type) : std::nullopt)) {
    return RouteRefusal{RouteRefusal::UnsupportedContentType, {}};
  }
  BodyRead body = request.body ? request.body() : BodyRead{};
  if (body.failure) {
    return RouteRefusal{RouteRefusal::BodyReadFailed, std::move(*body.failure)};
  }
  auto decoded = decode_start_params(body.bytes);
  if (auto* error = std::get_if<std::string>(&decoded)) {
    return RouteRefusal{RouteRefusal::BodyDecodeFailed, std::move(*error)};
  }
  return std::get<StartParams>(std::move(decoded));
}

}  // namespace helper
