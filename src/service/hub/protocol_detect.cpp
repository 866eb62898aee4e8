/*
 * Classifies a connection's first bytes against the HTTP/2 preface, comparing only the bytes
 * received so far.
 */
#include "service/hub/protocol_detect.h"

#include <algorithm>

namespace helper {

PrefaceDetection detect_http2_preface(std::string_view received) noexcept {
  const std::size_t compared = std::min(received.size(), HTTP2_PREFACE.size());
  if (received.substr(0, compared) != HTTP2_PREFACE.substr(0, compared)) return PrefaceDetection::Http1;
  // For example, "PRI * " gives NeedMore.
  return compared == HTTP2_PREFACE.size() ? PrefaceDetection::Http2 : PrefaceDetection::NeedMore;
}

}  // namespace helper
