/*
 * Builds the Control API's route table and dispatches each request through it. dispatch tries the
 * routes in order, matching the method first and then the first path segment, and the first route
 * whose take yields a Reply answers. Every mismatch or refusal met on the way is combined into a
 * GatheredRefusal, whose reply is sent when no route answers. The route builders wrap the injected
 * handlers in take closures, so control_route_table only fixes the order.
 */
#include "service/hub/route_table.h"

#include "service/hub/allowed_sha256.h"

namespace helper {

namespace {

// The bytes from `cursor` up to the next "/" or the end of the path.
std::string_view segment_at(std::string_view path, std::size_t cursor) {
  // A cursor at or past the end gives an empty segment, so the path "/" with cursor 1 yields "".
  if (cursor >= path.size()) return {};
  std::string_view rest = path.substr(cursor);
  // When there is no further "/", find gives npos and substr keeps the rest: "/logs/x" from 1
  // gives "logs", and "/ping" gives "ping".
  return rest.substr(0, rest.find('/'));
}

}  // namespace

Reply RouteTable::dispatch(const Request& request) const {
  const std::string_view path = request.path;
  // Every route starts from the same cursor; the segment test never moves it
  // for the next route, so nothing needs resetting.
  const std::size_t start = !path.empty() && path.front() == '/' ? 1 : 0;
  GatheredRefusal gathered;
  for (const Route& route : routes_) {
    // For GET /start, the ping route records PathMismatch and the start route records
    // MethodMismatch; both reach the gathered refusal.
    if (request.method != route.method) {
      gathered.combine({RouteRefusal::MethodMismatch, {}});
      continue;
    }
    if (segment_at(path, start) != route.segment) {
      gathered.combine({RouteRefusal::PathMismatch, {}});
      continue;
    }
    RouteOutcome outcome = route.take(request);
    // The first Reply ends the search, so later routes never run.
    if (Reply* reply = std::get_if<Reply>(&outcome)) return std::move(*reply);
    // A route that matched but refused, such as a start with a bad body, still lets the later
    // routes try.
    gathered.combine(std::move(std::get<RouteRefusal>(outcome)));
  }
  return gathered.reply();
}

Route ping_route() {
  return {"GET", "ping", [](const Request&) -> RouteOutcome { return text_reply(std::string(ALLOWED_SHA256)); }};
}

Route start_route(std::function<std::string(StartParams)> start) {
  return {"POST", "start", [start = std::move(start)](const Request& request) -> RouteOutcome {
            auto decoded = decode_start_request(request);
            // The decoding refusal becomes the route's refusal, so start runs only with decoded
            // parameters.
            if (auto* refusal = std::get_if<RouteRefusal>(&decoded)) return std::move(*refusal);
            return text_reply(start(std::move(std::get<StartParams>(decoded))));
          }};
}

Route stop_route(std::function<std::string()> stop) {
  return {"POST", "stop", [stop = std::move(stop)](const Request&) -> RouteOutcome { return text_reply(stop()); }};
}

Route logs_route(std::function<std::vector<std::string>()> log_snapshot) {
  return {"GET", "logs", [log_snapshot = std::move(log_snapshot)](const Request&) -> RouteOutcome {
            // Entries already end in "\n"; one more "\n" goes between neighbours.
            std::vector<std::string> entries = log_snapshot();
            std::string body;
            for (std::size_t i = 0; i < entries.size(); ++i) {
              // The entries "a\n" and "b\n" give "a\n\nb\n".
              if (i > 0) body += '\n';
              body += entries[i];
            }
            Reply reply = text_reply(std::move(body));
            // This replaces any headers text_reply set with the single Content-Type.
            reply.headers = {{"Content-Type", std::string(LOGS_CONTENT_TYPE)}};
            return reply;
          }};
}

// Each handler is moved into the closure of its own route, so the table owns them.
RouteTable control_route_table(ProcessOperations operations) {
  std::vector<Route> routes;
  routes.push_back(ping_route());
  routes.push_back(start_route(std::move(operations.start)));
  routes.push_back(stop_route(std::move(operations.stop)));
  routes.push_back(logs_route(std::move(operations.log_snapshot)));
  return RouteTable(std::move(routes));
}

}  // namespace helper
