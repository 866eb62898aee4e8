/*
 * Tests detect_http2_preface, which sorts the first bytes of a connection into the complete HTTP/2
 * preface, a prefix of it that needs more bytes, or anything else, taken as HTTP/1.
 */
#include "service/hub/protocol_detect.h"

#include <gtest/gtest.h>

#include <string>

namespace helper {
namespace {

TEST(ProtocolDetect, DecidesFromTheFirstBytes) {
  const std::string preface(HTTP2_PREFACE);
  const struct {
    std::string received;
    PrefaceDetection expected;
  } cases[] = {
      {"", PrefaceDetection::NeedMore},
      {"P", PrefaceDetection::NeedMore},
      {"PRI * HTTP/2.0\r\n", PrefaceDetection::NeedMore},
      {preface.substr(0, preface.size() - 1), PrefaceDetection::NeedMore},
      {preface, PrefaceDetection::Http2},
      {preface + "\x00\x00\x12\x04", PrefaceDetection::Http2},
      {"GET /ping HTTP/1.1\r\n", PrefaceDetection::Http1},
      {"POST", PrefaceDetection::Http1},
      {"PRI * HTTP/1.1\r\n", PrefaceDetection::Http1},
      {"pri", PrefaceDetection::Http1},
      {std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\n"), PrefaceDetection::Http1},
      {std::string("\x16\x03\x01", 3), PrefaceDetection::Http1},  // a TLS hello
      {std::string("\0", 1), PrefaceDetection::Http1},
  };
  // Any prefix of the preface, the empty input included, waits for more; one differing byte, even
  // a lowercase letter or a wrong line ending, decides HTTP/1 at once; bytes after a complete
  // preface are ignored.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.received));
    EXPECT_EQ(detect_http2_preface(c.received), c.expected);
  }
}

}  // namespace
}  // namespace helper
