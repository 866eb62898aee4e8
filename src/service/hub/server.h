#pragma once
// The Control API server: one listener on 127.0.0.1:47890, HTTP/1.1 and
// HTTP/2 with prior knowledge, every request through the route table.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "service/hub/route_table.h"

namespace helper {

inline constexpr const char* LISTEN_HOST = "127.0.0.1";
inline constexpr std::uint16_t LISTEN_PORT = 47890;
inline constexpr int LISTEN_BACKLOG = 128;
// Far above any real start body: a Windows command line holds at most 32,767 UTF-16 units.
inline constexpr std::size_t MAX_REQUEST_BODY_SIZE = 1024 * 1024;

// The asynchronous runtime: event-driven socket I/O and timers, driven by one
// worker thread per logical processor (at least one).
class Runtime {
 public:
  Runtime();
  ~Runtime();  // stops the workers; open connections are dropped
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Binds the listener and serves `routes` until a fatal server failure; the
// accept loop runs on the calling thread. A listener that cannot be set up
// writes the "error binding to ..." line to standard error and ends the
// process with a failure status.
void serve_control_api(Runtime& runtime, const RouteTable& routes);

}  // namespace helper
