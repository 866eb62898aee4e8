#pragma once
// What a route yields when it does not take a request, and how the refusals of
// all routes become one reply.

#include <string>
#include <string_view>
#include <vector>

#include "service/hub/http_types.h"

namespace helper {

inline constexpr std::string_view METHOD_NOT_ALLOWED_TEXT = "HTTP method not allowed";
inline constexpr std::string_view UNSUPPORTED_CONTENT_TYPE_TEXT = "The request's content-type is not supported";
inline constexpr std::string_view BODY_READ_ERROR_PREFIX = "Request body read error: ";
inline constexpr std::string_view BODY_DECODE_ERROR_PREFIX = "Request body deserialize error: ";

struct RouteRefusal {
  enum Kind { PathMismatch, MethodMismatch, UnsupportedContentType, BodyReadFailed, BodyDecodeFailed };
  Kind kind;
  // The read failure's description, or the decoder's error text; empty otherwise.
  std::string detail;

  unsigned status() const;
};

// The refusals of the routes tried so far: either "every route refused on its
// path" (no substantive refusals) or the substantive ones in route order.
class GatheredRefusal {
 public:
  void combine(RouteRefusal refusal);
  Reply reply() const;

 private:
  std::vector<RouteRefusal> substantive_;
};

}  // namespace helper
