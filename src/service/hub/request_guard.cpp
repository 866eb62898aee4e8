/*
 * Decides whether a request may proceed. The request authority, when given, and every Host header
 * must name a loopback host, and every Origin header must be an http or https origin on such a
 * host. Each name may be followed by a colon and an optional port. The first failure yields a
 * refusal text, which forbidden_reply turns into a forbidden reply. Matching is ASCII
 * case-insensitive.
 */
#include "service/hub/request_guard.h"

#include <algorithm>
#include <array>
#include <string>

namespace helper {
namespace {

constexpr std::array<std::string_view, 3> LOOPBACK_HOSTS = {"127.0.0.1", "localhost", "[::1]"};
constexpr std::array<std::string_view, 2> ORIGIN_SCHEMES = {"http://", "https://"};
// Five digits keep the value far from overflow before the range check; for example "65536" parses
// to 65536 and is refused.
constexpr std::size_t MAX_PORT_DIGITS = 5;
constexpr unsigned long MAX_PORT = 65535;

char lower_ascii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// An empty port (a bare ":") is allowed, as in URI authorities.
bool is_port(std::string_view port) noexcept {
  if (port.size() > MAX_PORT_DIGITS) return false;
  unsigned long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value <= MAX_PORT;
}

}  // namespace

bool is_loopback_authority(std::string_view authority) noexcept {
  for (std::string_view host : LOOPBACK_HOSTS) {
    // A host is only a prefix match, so the rest must be empty or a port: "localhost.example"
    // starts with "localhost" but its rest begins with '.', so it is rejected.
    if (!starts_with_ignoring_case(authority, host)) continue;
    std::string_view rest = authority.substr(host.size());
    if (rest.empty()) return true;
    if (rest.front() == ':' && is_port(rest.substr(1))) return true;
  }
  return false;
}

bool is_loopback_origin(std::string_view origin) noexcept {
  for (std::string_view scheme : ORIGIN_SCHEMES) {
    if (starts_with_ignoring_case(origin, scheme)) return is_loopback_authority(origin.substr(scheme.size()));
  }
  return false;
}

std::optional<std::string_view> request_guard_refusal(const HeaderList& headers,
                                                      std::optional<std::string_view> authority) {
  // Host checks run before Origin checks, so a request that fails both gets the foreign-host text.
  if (authority && !is_loopback_authority(*authority)) return FOREIGN_HOST_TEXT;
  for (const Header& header : headers) {
    if (equals_ignoring_case(header.name, "host") && !is_loopback_authority(header.value)) return FOREIGN_HOST_TEXT;
  }
  for (const Header& header : headers) {
    if (equals_ignoring_case(header.name, "origin") && !is_loopback_origin(header.value)) return FOREIGN_ORIGIN_TEXT;
  }
  return std::nullopt;
}

Reply forbidden_reply(std::string_view reason) {
  Reply reply = text_reply(std::string(reason));
  reply.status = FORBIDDEN_STATUS;
  return reply;
}

}  // namespace helper
