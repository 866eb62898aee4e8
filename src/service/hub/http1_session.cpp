// HTTP/1.1 with persistent connections: one request at a time per connection,
// each read whole (body included) before it is routed, replies in request order.
#include "service/hub/connection.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>

#include "service/hub/server.h"

namespace helper {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::string_view CONTINUE_RESPONSE = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::size_t LINGER_READ_SIZE = 4096;

std::string_view std_view(beast::string_view text) { return {text.data(), text.size()}; }

// A request the parser refused, as opposed to a connection that broke.
bool is_parse_error(const beast::error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_target).category();
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// What a failed body read tells the route table.
std::string_view body_failure_text(const beast::error_code& ec, bool timed_out) {
  if (timed_out) return BODY_TIMED_OUT_TEXT;
  if (ec == http::error::body_limit) return BODY_TOO_LARGE_TEXT;
  if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) return BODY_MALFORMED_CHUNKS_TEXT;
  if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == net::error::eof ||
      ec == net::error::connection_reset || ec == net::error::connection_aborted) {
    return BODY_CONNECTION_CLOSED_TEXT;
  }
  return BODY_READ_FAILED_TEXT;
}

class Http1Session : public std::enable_shared_from_this<Http1Session> {
 public:
  Http1Session(Socket socket, beast::flat_buffer received, ServerContext& context)
      : socket_(std::move(socket)), watchdog_(socket_.get_executor()), buffer_(std::move(received)), context_(context) {}

  void run() {
    set_deadline(IDLE_TIMEOUT);
    arm_watchdog(deadline_);
    do_read_header();
  }

 private:
  // The connection must make progress by `deadline_`. One timer checks it and
  // is re-armed only when it fires, so moving the deadline costs no timer work.
  void set_deadline(std::chrono::steady_clock::duration timeout) {
    deadline_ = std::chrono::steady_clock::now() + timeout;
  }
  void clear_deadline() { deadline_ = std::chrono::steady_clock::time_point::max(); }

  void arm_watchdog(std::chrono::steady_clock::time_point at) {
    watchdog_.expires_at(at);
    // Weak: the watchdog alone never keeps a finished session alive.
    watchdog_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (auto self = weak.lock(); self && !ec) self->on_watchdog();
    });
  }

  void on_watchdog() {
    const auto now = std::chrono::steady_clock::now();
    if (now < deadline_) return arm_watchdog(deadline_ == std::chrono::steady_clock::time_point::max()
                                                 ? now + IDLE_TIMEOUT
                                                 : deadline_);
    // Closing fails the pending read or write, which then ends the session.
    timed_out_ = true;
    beast::error_code ignored;
    socket_.close(ignored);
  }

  void do_read_header() {
    parser_.emplace();
    parser_->header_limit(MAX_REQUEST_HEADER_SIZE);
    // The declared length is checked once the header is in, so that an
    // oversized body still reaches the route table as a failed read.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    set_deadline(IDLE_TIMEOUT);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read_header(ec); });
  }

  void on_read_header(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return do_close();  // the client is done
    if (ec == http::error::header_limit) return reply_and_close(http::status::request_header_fields_too_large,
                                                                HEADERS_TOO_LARGE_TEXT);
    if (ec && is_parse_error(ec) && ec != http::error::partial_message) {
      return reply_and_close(http::status::bad_request, MALFORMED_REQUEST_TEXT);
    }
    if (ec) return;  // the connection broke or idled out; dropping the session closes it

    const auto declared = parser_->content_length();
    if (declared && *declared > MAX_REQUEST_BODY_SIZE) return route(BODY_TOO_LARGE_TEXT);
    if (parser_->is_done()) return route(std::nullopt);
    parser_->body_limit(MAX_REQUEST_BODY_SIZE);
    const auto expect = parser_->get()[http::field::expect];
    if (beast::iequals(expect, "100-continue")) return do_send_continue();
    do_read_body();
  }

  // A client that waits for leave to send its body gets it at once rather
  // than after its own timeout.
  void do_send_continue() {
    set_deadline(IDLE_TIMEOUT);
    net::async_write(socket_, net::buffer(CONTINUE_RESPONSE.data(), CONTINUE_RESPONSE.size()),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->do_read_body();
                     });
  }

  void do_read_body() {
    set_deadline(IDLE_TIMEOUT);
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read_body(ec);
    });
  }

  void on_read_body(beast::error_code ec) {
    if (ec) return route(body_failure_text(ec, timed_out_));
    route(std::nullopt);
  }

  // Hands the request to the route table; after a failed body read the
  // connection cannot be read any further and closes after the reply.
  void route(std::optional<std::string_view> body_failure) {
    clear_deadline();  // a handler at work is not idleness
    http::request<http::string_body>& message = parser_->get();
    version_ = message.version();
    head_ = message.method() == http::verb::head;
    keep_alive_ = message.keep_alive() && !body_failure;
    Request request;
    request.method = std::string(message.method_string());
    request.path = std::string(path_of(std_view(message.target())));
    for (const auto& field : message) {
      request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    request.body = finished_body(body_failure ? std::string() : std::move(message.body()), body_failure);
    parser_.reset();
    route_request(context_, std::move(request), std::nullopt, socket_.get_executor(),
                  [self = shared_from_this()](std::optional<Reply> reply) { self->on_reply(std::move(reply)); });
  }

  void on_reply(std::optional<Reply> reply) {
    if (!reply) return;  // abandoned by its handler: the connection closes without a reply
    write_reply(reply->status, reply->headers, reply->body);
  }

  void reply_and_close(http::status status, std::string_view text) {
    parser_.reset();
    version_ = 11;
    head_ = false;
    keep_alive_ = false;
    write_reply(static_cast<unsigned>(status), {{"Content-Type", std::string(TEXT_CONTENT_TYPE)}}, text);
  }

  // Status line, the route table's headers, the framing headers, then the
  // body, in one buffer that is reused from reply to reply. A reply to HEAD
  // announces the length of the body it leaves out.
  void write_reply(unsigned status, const HeaderList& headers, std::string_view body) {
    out_.clear();
    out_ += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out_ += std::to_string(status);
    out_ += ' ';
    out_ += std_view(http::obsolete_reason(http::int_to_status(status)));
    out_ += "\r\n";
    for (const Header& header : headers) {
      out_ += header.name;
      out_ += ": ";
      out_ += header.value;
      out_ += "\r\n";
    }
    out_ += "Content-Length: ";
    out_ += std::to_string(body.size());
    out_ += "\r\n";
    if (version_ == 10 && keep_alive_) out_ += "Connection: keep-alive\r\n";
    if (version_ != 10 && !keep_alive_) out_ += "Connection: close\r\n";
    out_ += "\r\n";
    if (!head_) out_ += body;
    do_write();
  }

  void do_write() {
    set_deadline(IDLE_TIMEOUT);
    net::async_write(socket_, net::buffer(out_),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    if (ec) return;
    if (!keep_alive_) return do_close();
    do_read_header();
  }

  // Ends the connection: our side first, then whatever the client still
  // sends is drained until it closes too or the linger time is up.
  void do_close() {
    beast::error_code ignored;
    socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    // The linger deadline is not pushed back by what arrives.
    set_deadline(LINGER_TIMEOUT);
    if (watchdog_.expiry() > deadline_) arm_watchdog(deadline_);
    do_drain();
  }

  void do_drain() {
    socket_.async_read_some(net::buffer(drain_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->do_drain();
    });
  }

  Socket socket_;
  Timer watchdog_;
  std::chrono::steady_clock::time_point deadline_;
  bool timed_out_ = false;
  beast::flat_buffer buffer_;
  ServerContext& context_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string out_;
  unsigned version_ = 11;
  bool head_ = false;
  bool keep_alive_ = false;
  std::array<char, LINGER_READ_SIZE> drain_{};
};

}  // namespace

void start_http1_session(Socket socket, beast::flat_buffer received, ServerContext& context) {
  std::make_shared<Http1Session>(std::move(socket), std::move(received), context)->run();
}

}  // namespace helper
