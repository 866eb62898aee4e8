#pragma once
// Which protocol a connection speaks, decided from its first bytes.

#include <string_view>

namespace helper {

// The connection preface of HTTP/2 with prior knowledge.
inline constexpr std::string_view HTTP2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum class PrefaceDetection { Http2, Http1, NeedMore };

// Http2 once `received` begins with the whole preface, Http1 as soon as a byte
// differs from it, NeedMore while `received` is a proper prefix of it (empty included).
PrefaceDetection detect_http2_preface(std::string_view received) noexcept;

}  // namespace helper
