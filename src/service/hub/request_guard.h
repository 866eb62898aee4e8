#pragma once
// The check every request passes before routing: the Control API answers only
// requests addressed to this machine's loopback interface, and no request that
// a web page on another origin made a browser send (DNS rebinding, cross-site
// requests).

#include <optional>
#include <string_view>

#include "service/hub/http_types.h"

namespace helper {

inline constexpr std::string_view FOREIGN_HOST_TEXT =
    "Forbidden: the Host header must name this machine's loopback address";
inline constexpr std::string_view FOREIGN_ORIGIN_TEXT = "Forbidden: cross-origin requests are not accepted";
inline constexpr unsigned FORBIDDEN_STATUS = 403;

// Whether `authority` is 127.0.0.1, localhost or [::1] with an optional port.
bool is_loopback_authority(std::string_view authority) noexcept;
// Whether `origin` is http:// or https:// followed by a loopback authority.
bool is_loopback_origin(std::string_view origin) noexcept;

// Why the request must be refused, or nothing when it may be routed. Every Host
// header and the HTTP/2 `:authority` (when given) must name loopback; a request
// without any (HTTP/1.0) passes. Every Origin header must be a loopback origin.
std::optional<std::string_view> request_guard_refusal(const HeaderList& headers,
                                                      std::optional<std::string_view> authority = std::nullopt);

// 403 with the reason as the text body.
Reply forbidden_reply(std::string_view reason);

}  // namespace helper
