#pragma once
// The body of a start request: Content-Type test, whole-body read, strict JSON.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/hub/http_types.h"
#include "service/hub/refusal.h"

namespace helper {

struct StartParams {
  std::string path;
  std::string arg;
  bool operator==(const StartParams&) const = default;
};

// True when a start body with this Content-Type value (none: absent) is taken as JSON.
bool content_type_accepted(std::optional<std::string_view> content_type);

// Decodes a whole body. On failure, the error text that follows
// "Request body deserialize error: " (message, " at line L column C").
std::variant<StartParams, std::string> decode_start_params(std::string_view body);

// Content-Type test, then the body read, then the decoding; each failure is the
// route's refusal (UnsupportedContentType, BodyReadFailed or BodyDecodeFailed).
std::variant<StartParams, RouteRefusal> decode_start_request(const Request& request);

}  // namespace helper
