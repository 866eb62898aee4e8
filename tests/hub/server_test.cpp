// The server on its real address with stand-in routes: a handler that blocks
// must hold up neither other connections nor other streams of its connection.
#include "service/hub/server.h"

#include <utility>  // before Asio: Boost 1.74 with GCC 12 misses std::exchange otherwise

#include <nghttp2/nghttp2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "service/hub/connection.h"
#include "service/hub/listener_socket.h"

namespace helper {
namespace {
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::chrono::seconds CLIENT_DEADLINE{20};
const std::string RELEASED_TEXT = "released";

// Holds every caller of `pass` until `release` lets it through.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return permits_ > 0; });
    --permits_;
    --waiting_;
    changed_.notify_all();
  }
  // Whether `count` callers are waiting before the deadline.
  bool wait_for_waiters(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, CLIENT_DEADLINE, [&] { return waiting_ == count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++permits_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  int permits_ = 0;
};

// What the body source of the request at the gate said about its read.
std::optional<std::string>& last_body_failure() {
  static std::optional<std::string> failure;
  return failure;
}

Gate& gate() {
  static Gate instance;
  return instance;
}

// POST /block waits at the gate (POST routes may block); GET /ping answers at once.
const RouteTable& stand_in_routes() {
  static const RouteTable routes({
      Route{"POST", "block", [](const Request& request) -> RouteOutcome {
              last_body_failure() = request.body().failure;
              gate().pass();
              return text_reply(RELEASED_TEXT);
            }},
      ping_route(),
  });
  return routes;
}

// Whether something already listens on the server's address (another test
// program, or the service itself on a developer's machine).
bool port_taken() {
  net::io_context io;
  tcp::socket probe(io);
  boost::system::error_code ec;
  probe.connect({net::ip::make_address_v4(LISTEN_HOST), LISTEN_PORT}, ec);
  return !ec;
}

// Serves the stand-in routes for the rest of the test program (the server
// never returns). False when the port belongs to someone else: the server
// would end this whole program on its bind failure.
bool ensure_server() {
  static const bool serving = [] {
    if (port_taken()) return false;
    auto* runtime = new Runtime;  // lives as long as the server: to the end of the program
    std::thread([runtime] { serve_control_api(*runtime, stand_in_routes()); }).detach();
    const auto deadline = std::chrono::steady_clock::now() + CLIENT_DEADLINE;
    while (!port_taken() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }();
  return serving;
}

constexpr const char* PORT_TAKEN_TEXT = "port 47890 is taken by another program";

// A client connection with every operation bounded by a deadline.
class Client {
 public:
  Client() : socket_(io_) { socket_.connect({net::ip::make_address_v4(LISTEN_HOST), LISTEN_PORT}); }

  void send(const std::string& bytes) { net::write(socket_, net::buffer(bytes)); }

  // Reads one HTTP/1.1 reply and returns its body.
  std::string read_reply_body() {
    std::size_t header_end = 0;
    net::async_read_until(socket_, received_, "\r\n\r\n", [&](boost::system::error_code ec, std::size_t n) {
      if (!ec) header_end = n;
    });
    run();
    if (header_end == 0) return "<no reply>";
    std::string head(net::buffers_begin(received_.data()), net::buffers_begin(received_.data()) + header_end);
    received_.consume(header_end);
    const auto at = head.find("Content-Length: ");
    if (at == std::string::npos) return "<no length>";
    const std::size_t length = std::stoul(head.substr(at + 16));
    if (received_.size() < length) {
      net::async_read(socket_, received_, net::transfer_exactly(length - received_.size()),
                      [](boost::system::error_code, std::size_t) {});
      run();
    }
    std::string body(net::buffers_begin(received_.data()), net::buffers_begin(received_.data()) + length);
    received_.consume(length);
    return body;
  }

  tcp::socket& socket() { return socket_; }
  void run() {
    io_.restart();
    io_.run_for(CLIENT_DEADLINE);
  }

 private:
  net::io_context io_;
  tcp::socket socket_;
  net::streambuf received_;
};

std::string get_request(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n";
}

std::string block_request() { return "POST /block HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Length: 0\r\n\r\n"; }

TEST(Server, HandlersThatBlockHoldUpNoOtherConnection) {
  if (!ensure_server()) GTEST_SKIP() << PORT_TAKEN_TEXT;
  // As many blocked handlers as the runtime has I/O threads: handlers that ran
  // on those threads would leave none to serve anyone else.
  const int blocked_count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::unique_ptr<Client>> blocked;
  for (int i = 0; i < blocked_count; ++i) {
    blocked.push_back(std::make_unique<Client>());
    blocked.back()->send(block_request());
  }
  ASSERT_TRUE(gate().wait_for_waiters(blocked_count));

  for (int i = 0; i < 3; ++i) {
    Client other;  // accepted and answered while the handlers still block
    other.send(get_request("/ping"));
    EXPECT_EQ(other.read_reply_body().size(), 64u);
  }

  for (int i = 0; i < blocked_count; ++i) gate().release();
  for (auto& client : blocked) {
    EXPECT_EQ(client->read_reply_body(), RELEASED_TEXT);
    // The connection stays open for the next request.
    client->send(get_request("/ping"));
    EXPECT_EQ(client->read_reply_body().size(), 64u);
  }
}

// An HTTP/2 client over the deadline-bound connection, built on nghttp2.
class Http2Client {
 public:
  Http2Client() {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        callbacks, [](nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                      void* self) {
          static_cast<Http2Client*>(self)->bodies_[id].append(reinterpret_cast<const char*>(data), len);
          return 0;
        });
    nghttp2_session_callbacks_set_on_stream_close_callback(
        callbacks, [](nghttp2_session*, std::int32_t id, std::uint32_t, void* self) {
          static_cast<Http2Client*>(self)->closed_[id] = true;
          return 0;
        });
    nghttp2_session_client_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~Http2Client() { nghttp2_session_del(session_); }

  // A request whose body never ends: the stream stays open.
  std::int32_t request(const std::string& method, const std::string& path, bool end_stream = true) {
    auto field = [](const std::string& name, const std::string& value) {
      return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                        reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                        value.size(), NGHTTP2_NV_FLAG_NONE};
    };
    const std::string names[] = {":method", ":scheme", ":authority", ":path"};
    const std::string values[] = {method, "http", "127.0.0.1:47890", path};
    nghttp2_nv fields[4];
    for (int i = 0; i < 4; ++i) fields[i] = field(names[i], values[i]);
    if (!end_stream) return nghttp2_submit_headers(session_, NGHTTP2_FLAG_NONE, -1, nullptr, fields, 4, nullptr);
    return nghttp2_submit_request(session_, nullptr, fields, 4, nullptr, nullptr);
  }

  // Sends what the session has queued.
  void flush() {
    const std::uint8_t* data = nullptr;
    for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;) {
      net::write(client_.socket(), net::buffer(data, static_cast<std::size_t>(n)));
    }
  }

  // Exchanges frames until stream `id` has closed; its body, or nothing by the deadline.
  std::optional<std::string> wait_for(std::int32_t id) {
    const auto deadline = std::chrono::steady_clock::now() + CLIENT_DEADLINE;
    while (!closed_[id] && std::chrono::steady_clock::now() < deadline) {
      flush();
      char buffer[4096];
      std::size_t received = 0;
      client_.socket().async_read_some(net::buffer(buffer),
                                       [&](boost::system::error_code, std::size_t n) { received = n; });
      client_.run();
      if (received == 0) break;
      nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(buffer), received);
    }
    if (!closed_[id]) return std::nullopt;
    return bodies_[id];
  }

  bool closed(std::int32_t id) { return closed_[id]; }
  void reset(std::int32_t id) { nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL); }

 private:
  Client client_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::string> bodies_;
  std::map<std::int32_t, bool> closed_;
};

TEST(Server, HandlerThatBlocksHoldsUpNoOtherStreamOfItsConnection) {
  if (!ensure_server()) GTEST_SKIP() << PORT_TAKEN_TEXT;
  Http2Client client;
  const std::int32_t blocked = client.request("POST", "/block");
  const std::int32_t ping = client.request("GET", "/ping");
  const std::optional<std::string> digest = client.wait_for(ping);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(digest->size(), 64u);
  EXPECT_FALSE(client.closed(blocked));

  ASSERT_TRUE(gate().wait_for_waiters(1));
  gate().release();
  EXPECT_EQ(client.wait_for(blocked), RELEASED_TEXT);
}

TEST(Server, RequestCutOffByAResetStillReachesItsRouteAndTheConnectionGoesOn) {
  if (!ensure_server()) GTEST_SKIP() << PORT_TAKEN_TEXT;
  Http2Client client;
  const std::int32_t cut = client.request("POST", "/block", false);
  client.flush();  // the server has the request's headers
  client.reset(cut);
  const std::int32_t ping = client.request("GET", "/ping");
  EXPECT_EQ(client.wait_for(ping).value_or("").size(), 64u);

  ASSERT_TRUE(gate().wait_for_waiters(1));
  EXPECT_EQ(last_body_failure(), std::string(BODY_STREAM_RESET_TEXT));
  gate().release();
  ASSERT_TRUE(gate().wait_for_waiters(0));
  const std::int32_t after = client.request("GET", "/ping");
  EXPECT_EQ(client.wait_for(after).value_or("").size(), 64u);
}

TEST(ListenerSocket, NoSocketOfTheServerIsInheritable) {
  net::io_context io;
  boost::system::error_code ec;
  const detail::NativeSocket listener = detail::create_listener_socket(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(detail::is_socket_inheritable(listener));

  tcp::acceptor acceptor(io);
  acceptor.assign(tcp::v4(), listener);
  acceptor.bind({net::ip::make_address_v4(LISTEN_HOST), 0});
  acceptor.listen();
  acceptor.native_non_blocking(true);
  detail::accept_connection(acceptor.native_handle(), ec);
  EXPECT_EQ(ec, net::error::would_block);

  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  acceptor.wait(tcp::acceptor::wait_read);
  const detail::NativeSocket accepted = detail::accept_connection(acceptor.native_handle(), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(detail::is_socket_inheritable(accepted));
  detail::close_socket(accepted);
}

}  // namespace
}  // namespace helper
