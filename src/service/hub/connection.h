#pragma once
// The pieces the listener and the two protocol sessions share: limits, texts,
// the hand-off of a request to the route table off the I/O path, and the
// sessions' entry points.

#include <utility>  // before Asio: Boost 1.74 with GCC 12 misses std::exchange otherwise

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "service/hub/http_types.h"
#include "service/hub/route_table.h"

namespace helper {

// A connection's sockets and timers run on one worker's event loop; the
// concrete executor type spares every operation a type-erased copy.
using LoopExecutor = boost::asio::io_context::executor_type;
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, LoopExecutor>;
using Timer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                boost::asio::wait_traits<std::chrono::steady_clock>, LoopExecutor>;

// What every connection of one server shares: the routes, read-only, and the
// threads on which handlers may block without holding up any socket I/O.
struct ServerContext {
  const RouteTable& routes;
  boost::asio::thread_pool& handlers;
};

// A connection that makes no progress for this long is closed: one that
// sits idle between requests, or a peer that stops in the middle of sending
// a request or of reading a reply. A handler at work does not count as idle.
inline constexpr std::chrono::seconds IDLE_TIMEOUT{120};
// After the last reply of a connection that is being closed, what the peer
// still sends is read and dropped for at most this long, so that closing with
// unread bytes does not reset the connection before the peer has read the reply.
inline constexpr std::chrono::seconds LINGER_TIMEOUT{5};
// Request line and header fields of one request (HTTP/1.1), or the header
// list of one stream (HTTP/2).
inline constexpr std::size_t MAX_REQUEST_HEADER_SIZE = 16 * 1024;
// The usual default; clients that open more at once see the extra streams
// refused, which they retry.
inline constexpr unsigned MAX_CONCURRENT_STREAMS = 100;

// Descriptions of a failed body read, as the route table passes them on.
inline constexpr std::string_view BODY_TOO_LARGE_TEXT = "request body exceeds the limit of 1048576 bytes";
inline constexpr std::string_view BODY_MALFORMED_CHUNKS_TEXT = "malformed chunked encoding of the request body";
inline constexpr std::string_view BODY_CONNECTION_CLOSED_TEXT =
    "the connection closed before the request body was complete";
inline constexpr std::string_view BODY_TIMED_OUT_TEXT = "timed out waiting for the rest of the request body";
inline constexpr std::string_view BODY_STREAM_RESET_TEXT = "the stream was reset before the request body was complete";
inline constexpr std::string_view BODY_READ_FAILED_TEXT = "error reading the request body";

// Replies of the server itself, to requests that cannot be parsed.
inline constexpr std::string_view MALFORMED_REQUEST_TEXT = "Bad Request: the request could not be parsed";
inline constexpr std::string_view HEADERS_TOO_LARGE_TEXT = "Request Header Fields Too Large";

// A body source that hands out `bytes`, or `failure` when the read failed.
BodySource finished_body(std::string bytes, std::optional<std::string_view> failure);

// Called on the session's executor with the route table's reply, or with
// nothing when the handler abandoned the request (it threw).
using ReplyHandler = std::function<void(std::optional<Reply>)>;

// Whether the route table may hand `method` to a handler that blocks. Only
// POST routes act on the managed process (a start digests a file and creates
// a process, a stop waits for one to end); every other request is answered
// from memory: ping, logs, and every refusal.
bool may_block(std::string_view method) noexcept;

// Checks `request` with the request guard, then routes it. A request that
// cannot block is answered at once: `on_reply` runs before this returns.
// Otherwise the route table runs on the handler threads and `on_reply` runs
// later through `executor` (the session's event loop), so that socket I/O never
// waits for a handler.
void route_request(ServerContext& context, Request request, std::optional<std::string_view> authority,
                   const LoopExecutor& executor, ReplyHandler on_reply);

// Serves one accepted connection (its executor one worker's event loop) until it
// closes: sniffs the protocol, then hands over to HTTP/1.1 or HTTP/2.
void start_connection(Socket socket, ServerContext& context);
void start_http1_session(Socket socket, boost::beast::flat_buffer received, ServerContext& context);
void start_http2_session(Socket socket, std::string_view received, ServerContext& context);

}  // namespace helper
