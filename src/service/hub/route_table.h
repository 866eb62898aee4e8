#pragma once
// The Control API's routes, tried in order against method and first path segment.

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/hub/http_types.h"
#include "service/hub/refusal.h"
#include "service/hub/start_decoding.h"

namespace helper {

// A route either answers the request or refuses it.
using RouteOutcome = std::variant<Reply, RouteRefusal>;

struct Route {
  std::string method;   // exact, e.g. "GET"
  std::string segment;  // the first path segment, byte for byte
  // Runs once method and segment matched; may still refuse (a bad start body).
  std::function<RouteOutcome(const Request&)> take;
};

class RouteTable {
 public:
  explicit RouteTable(std::vector<Route> routes) : routes_(std::move(routes)) {}
  // Never fails: when no route takes the request, the reply is the refusal's.
  Reply dispatch(const Request& request) const;

 private:
  std::vector<Route> routes_;
};

// The handlers behind the process routes, so the table can be exercised with stand-ins.
struct ProcessOperations {
  std::function<std::string(StartParams)> start;
  std::function<std::string()> stop;
  std::function<std::vector<std::string>()> log_snapshot;
};

Route ping_route();
Route start_route(std::function<std::string(StartParams)> start);
Route stop_route(std::function<std::string()> stop);
Route logs_route(std::function<std::vector<std::string>()> log_snapshot);

// ping, start, stop, logs, in that order.
RouteTable control_route_table(ProcessOperations operations);

}  // namespace helper
