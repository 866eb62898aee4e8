#include "service/hub/refusal.h"

namespace helper {

unsigned RouteRefusal::status() const {
  switch (kind) {
    case PathMismatch: return 404;
    case MethodMismatch: return 405;
    case UnsupportedContentType: return 415;
    case BodyReadFailed:
    case BodyDecodeFailed: return 400;
  }
  return 500;
}

void GatheredRefusal::combine(RouteRefusal refusal) {
  // A path mismatch only stands for "nothing substantive yet"; it is never kept.
  if (refusal.kind == RouteRefusal::PathMismatch) return;
  substantive_.push_back(std::move(refusal));
}

Reply GatheredRefusal::reply() const {
  if (substantive_.empty()) return Reply{404, {}, {}};

  // Scan from the most recent refusal back: anything outranks a 405, then the
  // highest status wins, and among equals the later route keeps it.
  const RouteRefusal* candidate = &substantive_.back();
  for (auto it = substantive_.rbegin() + 1; it != substantive_.rend(); ++it) {
    const unsigned mine = candidate->status();
    const unsigned earlier = it->status();
    if ((mine == 405 && earlier != 405) || (mine != 405 && earlier != 405 && earlier > mine)) candidate = &*it;
  }

  std::string body;
  switch (candidate->kind) {
    case RouteRefusal::MethodMismatch: body = METHOD_NOT_ALLOWED_TEXT; break;
    case RouteRefusal::UnsupportedContentType: body = UNSUPPORTED_CONTENT_TYPE_TEXT; break;
    case RouteRefusal::BodyReadFailed: body = std::string(BODY_READ_ERROR_PREFIX) + candidate->detail; break;
    case RouteRefusal::BodyDecodeFailed: body = std::string(BODY_DECODE_ERROR_PREFIX) + candidate->detail; break;
    case RouteRefusal::PathMismatch: break;  // never stored
  }
  Reply reply = text_reply(std::move(body));
  reply.status = candidate->status();
  return reply;
}

}  // namespace helper
