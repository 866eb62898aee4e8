// POSIX only: the Control API as a plain foreground program, for running,
// testing and measuring the server natively. SIGTERM or SIGINT ends it at once
// with exit code 0, as a Stop control ends the service: no orderly shutdown,
// and a managed process that runs keeps running.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "service/hub/launch.h"
#include "service/hub/server.h"

namespace {

void end_now(int) { _exit(0); }

void end_on_stop_signals() {
  struct sigaction action {};
  action.sa_handler = end_now;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A client that goes away mid-reply must not end the process.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main() {
  end_on_stop_signals();
  try {
    helper::Runtime runtime;
    const helper::RouteTable routes = helper::service_route_table();
    helper::serve_control_api(runtime, routes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  return 0;
}
