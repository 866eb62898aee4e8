#include "service/hub/request_guard.h"

#include <gtest/gtest.h>

namespace helper {
namespace {

// A nullopt from the guard means the request passes.
constexpr std::optional<std::string_view> PASS = std::nullopt;

TEST(RequestGuard, HostMustNameLoopback) {
  const struct {
    const char* host;
    std::optional<std::string_view> expected;
  } cases[] = {
      {"127.0.0.1", PASS},
      {"127.0.0.1:47890", PASS},
      {"localhost", PASS},
      {"LocalHost:47890", PASS},
      {"[::1]", PASS},
      {"[::1]:47890", PASS},
      {"localhost:", PASS},
      {"127.0.0.1:65535", PASS},
      {"", FOREIGN_HOST_TEXT},
      {"evil.example", FOREIGN_HOST_TEXT},
      {"evil.example:47890", FOREIGN_HOST_TEXT},
      {"localhost.evil.example", FOREIGN_HOST_TEXT},
      {"localhost.", FOREIGN_HOST_TEXT},
      {"127.0.0.1.nip.example", FOREIGN_HOST_TEXT},
      {"127.0.0.2", FOREIGN_HOST_TEXT},
      {"127.1", FOREIGN_HOST_TEXT},
      {"0.0.0.0", FOREIGN_HOST_TEXT},
      {"::1", FOREIGN_HOST_TEXT},
      {"[::ffff:127.0.0.1]", FOREIGN_HOST_TEXT},
      {"127.0.0.1:65536", FOREIGN_HOST_TEXT},
      {"127.0.0.1:123456", FOREIGN_HOST_TEXT},
      {"127.0.0.1:80x", FOREIGN_HOST_TEXT},
      {"127.0.0.1:80@evil.example", FOREIGN_HOST_TEXT},
      {"127.0.0.1 ", FOREIGN_HOST_TEXT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(request_guard_refusal({{"Host", c.host}}), c.expected);
    EXPECT_EQ(request_guard_refusal({}, c.host), c.expected);  // HTTP/2 :authority
  }
}

// An Origin passes only as an http or https scheme in any case, then a loopback host with an
// optional port and nothing after it; "null", the empty string, a trailing slash and other schemes
// are refused.
TEST(RequestGuard, OriginWhenPresentMustBeLoopback) {
  const struct {
    const char* origin;
    std::optional<std::string_view> expected;
  } cases[] = {
      {"http://127.0.0.1:47890", PASS},
      {"http://localhost", PASS},
      {"https://localhost:8443", PASS},
      {"HTTP://[::1]:47890", PASS},
      {"null", FOREIGN_ORIGIN_TEXT},
      {"", FOREIGN_ORIGIN_TEXT},
      {"http://evil.example", FOREIGN_ORIGIN_TEXT},
      {"http://localhost.evil.example", FOREIGN_ORIGIN_TEXT},
      {"http://127.0.0.1:47890/", FOREIGN_ORIGIN_TEXT},
      {"file://", FOREIGN_ORIGIN_TEXT},
      {"chrome-extension://abcdef", FOREIGN_ORIGIN_TEXT},
      {"127.0.0.1", FOREIGN_ORIGIN_TEXT},
      {"http://", FOREIGN_ORIGIN_TEXT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(request_guard_refusal({{"Host", "127.0.0.1:47890"}, {"Origin", c.origin}}), c.expected);
  }
}

TEST(RequestGuard, EveryHostAndOriginCountsAndAbsenceIsFine) {
  const struct {
    HeaderList headers;
    std::optional<std::string_view> authority;
    std::optional<std::string_view> expected;
  } cases[] = {
      {{}, std::nullopt, PASS},  // HTTP/1.0 without Host
      {{{"Content-Type", "application/json"}}, std::nullopt, PASS},
      {{{"host", "localhost"}, {"ORIGIN", "http://localhost"}}, std::nullopt, PASS},
      {{{"Host", "127.0.0.1"}, {"Host", "evil.example"}}, std::nullopt, FOREIGN_HOST_TEXT},
      {{{"host", "localhost"}}, "evil.example", FOREIGN_HOST_TEXT},
      {{{"host", "evil.example"}}, "localhost", FOREIGN_HOST_TEXT},
      {{{"Origin", "http://localhost"}, {"Origin", "null"}}, std::nullopt, FOREIGN_ORIGIN_TEXT},
      // A foreign host is named first when both are foreign.
      {{{"Origin", "null"}, {"Host", "evil.example"}}, std::nullopt, FOREIGN_HOST_TEXT},
  };
  // One foreign value among several Host headers, the authority or several Origins is enough to
  // refuse; header names match in any case, and a request with neither Host nor Origin passes.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(request_guard_refusal(cases[i].headers, cases[i].authority), cases[i].expected);
  }
}

TEST(RequestGuard, RefusalIsForbiddenWithItsReasonAsText) {
  const Reply reply = forbidden_reply(FOREIGN_ORIGIN_TEXT);
  // The refusal text is the body unchanged, with TEXT_CONTENT_TYPE as its Content-Type.
  EXPECT_EQ(reply.status, 403u);
  EXPECT_EQ(reply.body, FOREIGN_ORIGIN_TEXT);
  ASSERT_NE(find_header(reply.headers, "Content-Type"), nullptr);
  EXPECT_EQ(*find_header(reply.headers, "Content-Type"), TEXT_CONTENT_TYPE);
}

}  // namespace
}  // namespace helper
