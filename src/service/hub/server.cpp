#include "service/hub/server.h"

#include <utility>  // before Asio: Boost 1.74 with GCC 12 misses std::exchange otherwise

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "process/process.h"
#include "service/hub/connection.h"
#include "service/hub/listener_socket.h"

namespace helper {
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// After an accept failure that is not the client's doing (out of sockets or
// memory, for instance), accepting pauses this long instead of spinning.
constexpr std::chrono::seconds ACCEPT_FAILURE_PAUSE{1};
// At least this many threads run handlers, so that a few blocking handlers
// (a start digesting a file, a stop waiting for a process) never hold up the rest.
constexpr unsigned MIN_HANDLER_THREADS = 4;

// The one line written when the listener cannot be set up: the prefix, the
// address, the description, then the system's text and code.
constexpr const char* BIND_ERROR_PREFIX = "error binding to ";
constexpr const char* BIND_ERROR_DESCRIPTION = ": error creating server listener: ";

unsigned logical_processors() { return std::max(1u, std::thread::hardware_concurrency()); }

[[noreturn]] void exit_listener_failure(const boost::system::error_code& ec) {
  const std::string line = std::string(BIND_ERROR_PREFIX) + LISTEN_HOST + ":" + std::to_string(LISTEN_PORT) +
                           BIND_ERROR_DESCRIPTION +
                           process::os_error_display_text(static_cast<std::uint32_t>(ec.value())) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  // Worker threads are running: leave without running static destructors under them.
  std::_Exit(EXIT_FAILURE);
}

bool is_client_accept_failure(const boost::system::error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::connection_refused;
}

// The listener on LISTEN_HOST:LISTEN_PORT, or the error of the step that failed.
boost::system::error_code open_listener(tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  const detail::NativeSocket socket = detail::create_listener_socket(ec);
  if (ec) return ec;
  acceptor.assign(tcp::v4(), socket, ec);
  if (ec) {
    detail::close_socket(socket);
    return ec;
  }
  const tcp::endpoint address(net::ip::make_address_v4(LISTEN_HOST), LISTEN_PORT);
  if (acceptor.bind(address, ec); ec) return ec;
  if (acceptor.listen(LISTEN_BACKLOG, ec); ec) return ec;
  // The socket itself is non-blocking, but not as a user setting of Asio's:
  // with that, the blocking wait of the accept loop would poll without waiting.
  if (acceptor.native_non_blocking(true, ec); ec) return ec;
  acceptor.local_endpoint(ec);
  return ec;
}

}  // namespace

// One event loop per worker thread, like one process per core: a connection
// lives on one loop for its whole life, so its handlers never run at the same
// time (each loop is the strand of all its connections), and no two threads
// ever contend for one loop's queue or hand its events to each other.
struct Runtime::Impl {
  std::vector<std::unique_ptr<net::io_context>> loops;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::thread> workers;
  // Declared after the loops: destroyed first, so queued handlers release
  // their connections while the loops still exist.
  net::thread_pool handlers{std::max(MIN_HANDLER_THREADS, 2 * logical_processors())};
  std::size_t next_loop = 0;  // used by the accept loop only

  Impl() {
    const unsigned count = logical_processors();
    for (unsigned i = 0; i < count; ++i) {
      loops.push_back(std::make_unique<net::io_context>(1));
      work.push_back(net::make_work_guard(*loops.back()));
    }
    workers.reserve(count);
    try {
      for (auto& loop : loops) workers.emplace_back([&loop = *loop] { loop.run(); });
    } catch (...) {
      stop();
      throw;
    }
  }

  ~Impl() { stop(); }

  // The loop of the next connection, in turn.
  net::io_context& take_loop() {
    net::io_context& loop = *loops[next_loop];
    next_loop = (next_loop + 1) % loops.size();
    return loop;
  }

  // Stops the workers and the handler threads (a handler that is running is
  // waited for); connections still open are dropped with the loops.
  void stop() {
    work.clear();
    for (auto& loop : loops) loop->stop();
    for (std::thread& worker : workers) {
      if (worker.joinable()) worker.join();
    }
    handlers.stop();
    handlers.join();
  }
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}
Runtime::~Runtime() = default;

void serve_control_api(Runtime& runtime, const RouteTable& routes) {
  Runtime::Impl& impl = runtime.impl();
  tcp::acceptor acceptor(*impl.loops.front());
  if (const boost::system::error_code ec = open_listener(acceptor)) exit_listener_failure(ec);

  ServerContext context{routes, impl.handlers};
  for (;;) {
    boost::system::error_code ec;
    acceptor.wait(tcp::acceptor::wait_read, ec);
    detail::NativeSocket accepted{};
    if (!ec) accepted = detail::accept_connection(acceptor.native_handle(), ec);
    if (ec == net::error::would_block || ec == net::error::try_again || is_client_accept_failure(ec)) continue;
    if (ec) {
      std::this_thread::sleep_for(ACCEPT_FAILURE_PAUSE);
      continue;
    }

    Socket socket(impl.take_loop().get_executor());
    if (socket.assign(tcp::v4(), accepted, ec); ec) {
      detail::close_socket(accepted);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.local_endpoint(ec);
    if (ec) {
      // Nothing may use the routes once this returns.
      impl.stop();
      return;
    }
    start_connection(std::move(socket), context);
  }
}

}  // namespace helper
