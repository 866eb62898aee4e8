#include "service/hub/connection.h"

#include <memory>

#include <boost/asio/post.hpp>
#include <boost/beast/core/basic_stream.hpp>

#include "service/hub/protocol_detect.h"
#include "service/hub/request_guard.h"

namespace helper {
namespace net = boost::asio;
namespace beast = boost::beast;

BodySource finished_body(std::string bytes, std::optional<std::string_view> failure) {
  if (bytes.empty() && !failure) return [] { return BodyRead{}; };  // most requests: nothing to hold
  auto read = std::make_shared<const BodyRead>(
      BodyRead{std::move(bytes), failure ? std::optional<std::string>(*failure) : std::nullopt});
  return [read] { return *read; };
}

bool may_block(std::string_view method) noexcept { return method == "POST"; }

namespace {

// The route table's reply, or nothing when the handler gave up on the request
// (it threw): the session then ends the request without a reply.
std::optional<Reply> dispatch(const RouteTable& routes, const Request& request) noexcept {
  try {
    return routes.dispatch(request);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

void route_request(ServerContext& context, Request request, std::optional<std::string_view> authority,
                   const LoopExecutor& executor, ReplyHandler on_reply) {
  if (std::optional<std::string_view> why = request_guard_refusal(request.headers, authority)) {
    return on_reply(forbidden_reply(*why));
  }
  if (!may_block(request.method)) return on_reply(dispatch(context.routes, request));
  net::post(context.handlers, [&routes = context.routes, request = std::move(request), executor,
                               on_reply = std::move(on_reply)]() mutable {
    std::optional<Reply> reply = dispatch(routes, request);
    net::post(executor, [on_reply = std::move(on_reply), reply = std::move(reply)]() mutable {
      on_reply(std::move(reply));
    });
  });
}

namespace {

// Enough for the preface and, usually, the whole first request.
constexpr std::size_t SNIFF_READ_SIZE = 4096;

// Reads until the first bytes tell HTTP/2 with prior knowledge from anything
// else, which is then served as HTTP/1.1.
class ProtocolSniffer : public std::enable_shared_from_this<ProtocolSniffer> {
 public:
  ProtocolSniffer(Socket socket, ServerContext& context)
      : stream_(std::move(socket)), context_(context) {}

  void run() { do_read(); }

 private:
  void do_read() {
    stream_.expires_after(IDLE_TIMEOUT);
    stream_.async_read_some(received_.prepare(SNIFF_READ_SIZE),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(beast::error_code ec, std::size_t n) {
    if (ec) return;  // closed, reset or timed out before a whole request line: nothing to answer
    received_.commit(n);
    const std::string_view bytes(static_cast<const char*>(received_.data().data()), received_.size());
    const PrefaceDetection detected = detect_http2_preface(bytes);
    if (detected == PrefaceDetection::NeedMore) return do_read();
    stream_.expires_never();
    if (detected == PrefaceDetection::Http2) {
      start_http2_session(stream_.release_socket(), bytes, context_);
    } else {
      start_http1_session(stream_.release_socket(), std::move(received_), context_);
    }
  }

  beast::basic_stream<net::ip::tcp, LoopExecutor> stream_;
  beast::flat_buffer received_;
  ServerContext& context_;
};

}  // namespace

void start_connection(Socket socket, ServerContext& context) {
  std::make_shared<ProtocolSniffer>(std::move(socket), context)->run();
}

}  // namespace helper
