// HTTP/2 with prior knowledge (h2c), framed by nghttp2 and driven by Asio.
// nghttp2 is only ever called on the connection's event loop. Its callbacks only
// record what arrived; the session acts on it once nghttp2 has returned, and
// socket writes start from the session, never from inside a callback.
#include "service/hub/connection.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <unordered_map>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

#include "service/hub/server.h"

namespace helper {
namespace net = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr std::size_t READ_BUFFER_SIZE = 16 * 1024;
// Output is gathered up to this much before one socket write.
constexpr std::size_t WRITE_BATCH_SIZE = 64 * 1024;
// Per stream and connection; large enough that a body up to the cap arrives
// without waiting for window updates.
constexpr std::int32_t INITIAL_WINDOW_SIZE = 1024 * 1024;
// A header block split over more CONTINUATION frames than this is an attack,
// not a request: the header size limit is far smaller.
constexpr unsigned MAX_CONTINUATION_FRAMES = 16;
// Streams of one connection plus handlers still at work for it (a stream
// being answered counts twice, a reset one whose handler runs on counts
// once); beyond this new streams are refused, so a client that opens and
// resets streams in a loop cannot queue handlers without end.
constexpr std::size_t MAX_TRACKED_REQUESTS = 2 * MAX_CONCURRENT_STREAMS;
// What nghttp2 counts per header field on top of name and value.
constexpr std::size_t HEADER_FIELD_OVERHEAD = 32;

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

nghttp2_nv header_entry(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

// One request stream, from its HEADERS frame until nghttp2 closes it.
struct Stream {
  std::string method;
  std::string path;
  std::optional<std::string> authority;
  HeaderList headers;
  std::size_t header_bytes = 0;
  bool headers_complete = false;
  std::string body;
  std::optional<std::string_view> body_failure;
  bool routed = false;
  bool head = false;
  // The client may still be sending a body that will never be read: the
  // stream is reset once the reply has gone out.
  bool reset_after_reply = false;
  std::string reply_body;
  std::size_t reply_sent = 0;
};

class Http2Session : public std::enable_shared_from_this<Http2Session> {
 public:
  Http2Session(Socket socket, ServerContext& context)
      : socket_(std::move(socket)), watchdog_(socket_.get_executor()), context_(context) {}

  // The one place the nghttp2 session is freed.
  ~Http2Session() {
    if (session_) nghttp2_session_del(session_);
  }

  void run(std::string_view received);

  // Callback side: record only.
  int on_begin_headers(std::int32_t stream_id);
  int on_header(std::int32_t stream_id, std::string_view name, std::string_view value);
  void on_request_headers_complete(std::int32_t stream_id);
  void on_end_of_request(std::int32_t stream_id);
  void on_body_chunk(std::int32_t stream_id, std::string_view chunk);
  void on_stream_close(std::int32_t stream_id);
  void on_reply_sent(std::int32_t stream_id);
  int on_begin_frame(const nghttp2_frame_hd& frame);
  ssize_t read_reply(std::int32_t stream_id, std::uint8_t* out, std::size_t length, std::uint32_t* flags);

 private:
  bool start_nghttp2();
  void consume(std::string_view bytes);
  void route_ready_streams();
  void on_reply(std::int32_t stream_id, std::optional<Reply> reply);
  void do_read();
  void on_read(beast::error_code ec, std::size_t n);
  void do_write();
  void on_write(beast::error_code ec);
  void arm_watchdog(std::chrono::steady_clock::time_point at);
  void on_watchdog();
  void close();

  Socket socket_;
  // Closes the connection once nothing has arrived for IDLE_TIMEOUT while no
  // handler works for it; re-armed only when it fires.
  Timer watchdog_;
  std::chrono::steady_clock::time_point last_read_ = std::chrono::steady_clock::now();
  ServerContext& context_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, Stream> streams_;
  // Streams whose request is complete (or failed) and waits to be routed.
  std::vector<std::int32_t> ready_;
  std::size_t pending_handlers_ = 0;
  unsigned continuation_frames_ = 0;
  std::array<char, READ_BUFFER_SIZE> read_buffer_{};
  std::string write_buffer_;
  bool writing_ = false;
  bool reading_ = false;
  bool routing_ = false;  // replies given at once go out with the next batch of output
  bool closing_ = false;  // after a protocol error: write what is queued, then close
  bool closed_ = false;
};

Http2Session& session_of(void* user_data) { return *static_cast<Http2Session*>(user_data); }

int on_begin_headers_callback(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  return session_of(user_data).on_begin_headers(frame->hd.stream_id);
}

int on_header_callback(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                       const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  return session_of(user_data).on_header(
      frame->hd.stream_id, std::string_view(reinterpret_cast<const char*>(name), namelen),
      std::string_view(reinterpret_cast<const char*>(value), valuelen));
}

int on_frame_recv_callback(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  Http2Session& session = session_of(user_data);
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    session.on_request_headers_complete(frame->hd.stream_id);
  }
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
    session.on_end_of_request(frame->hd.stream_id);
  }
  return 0;
}

int on_data_chunk_recv_callback(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                                std::size_t len, void* user_data) {
  session_of(user_data).on_body_chunk(stream_id, std::string_view(reinterpret_cast<const char*>(data), len));
  return 0;
}

int on_stream_close_callback(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
  session_of(user_data).on_stream_close(stream_id);
  return 0;
}

int on_frame_send_callback(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
    session_of(user_data).on_reply_sent(frame->hd.stream_id);
  }
  return 0;
}

int on_begin_frame_callback(nghttp2_session*, const nghttp2_frame_hd* hd, void* user_data) {
  return session_of(user_data).on_begin_frame(*hd);
}

ssize_t read_reply_callback(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                            std::uint32_t* data_flags, nghttp2_data_source*, void* user_data) {
  return session_of(user_data).read_reply(stream_id, buf, length, data_flags);
}

void Http2Session::run(std::string_view received) {
  if (!start_nghttp2()) return;
  arm_watchdog(last_read_ + IDLE_TIMEOUT);
  consume(received);
  if (!closed_ && !closing_) do_read();
}

bool Http2Session::start_nghttp2() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers_callback);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header_callback);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv_callback);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk_recv_callback);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close_callback);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send_callback);
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, on_begin_frame_callback);
  const int created = nghttp2_session_server_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) {
    session_ = nullptr;
    return false;
  }
  const std::array<nghttp2_settings_entry, 3> settings = {{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, MAX_CONCURRENT_STREAMS},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(MAX_REQUEST_HEADER_SIZE)},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(INITIAL_WINDOW_SIZE)},
  }};
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) != 0) return false;
  // The connection's own window starts at 65,535 bytes whatever the settings say.
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, INITIAL_WINDOW_SIZE);
  return true;
}

int Http2Session::on_begin_frame(const nghttp2_frame_hd& frame) {
  if (frame.type == NGHTTP2_HEADERS) continuation_frames_ = 0;
  if (frame.type == NGHTTP2_CONTINUATION && ++continuation_frames_ > MAX_CONTINUATION_FRAMES) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;  // ends the connection
  }
  return 0;
}

int Http2Session::on_begin_headers(std::int32_t stream_id) {
  if (pending_handlers_ + streams_.size() >= MAX_TRACKED_REQUESTS) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_REFUSED_STREAM);
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  streams_.try_emplace(stream_id);
  return 0;
}

int Http2Session::on_header(std::int32_t stream_id, std::string_view name, std::string_view value) {
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return 0;
  Stream& stream = it->second;
  stream.header_bytes += name.size() + value.size() + HEADER_FIELD_OVERHEAD;
  if (stream.header_bytes > MAX_REQUEST_HEADER_SIZE) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  if (stream.headers_complete) return 0;  // trailer fields are not passed on
  if (name == ":method") {
    stream.method = value;
  } else if (name == ":path") {
    stream.path = value.substr(0, value.find('?'));
  } else if (name == ":authority") {
    stream.authority = std::string(value);
  } else if (!name.starts_with(':')) {
    stream.headers.push_back({std::string(name), std::string(value)});
  }
  return 0;
}

void Http2Session::on_request_headers_complete(std::int32_t stream_id) {
  auto it = streams_.find(stream_id);
  if (it != streams_.end()) it->second.headers_complete = true;
}

void Http2Session::on_end_of_request(std::int32_t stream_id) {
  auto it = streams_.find(stream_id);
  if (it == streams_.end() || it->second.routed || it->second.body_failure) return;
  ready_.push_back(stream_id);
}

void Http2Session::on_body_chunk(std::int32_t stream_id, std::string_view chunk) {
  auto it = streams_.find(stream_id);
  if (it == streams_.end() || it->second.body_failure) return;
  Stream& stream = it->second;
  if (stream.body.size() + chunk.size() > MAX_REQUEST_BODY_SIZE) {
    // Routed at once with the failure; the rest of the body is dropped.
    stream.body_failure = BODY_TOO_LARGE_TEXT;
    stream.body = std::string();
    stream.reset_after_reply = true;
    ready_.push_back(stream_id);
    return;
  }
  stream.body.append(chunk);
}

void Http2Session::on_stream_close(std::int32_t stream_id) {
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return;
  Stream& stream = it->second;
  const bool waiting = std::find(ready_.begin(), ready_.end(), stream_id) != ready_.end();
  if (!stream.routed && !waiting && stream.headers_complete) {
    // A request cut off by a reset still reaches its route, whose reply is dropped.
    stream.body_failure = BODY_STREAM_RESET_TEXT;
    stream.body = std::string();
    ready_.push_back(stream_id);
    return;  // removed once routed
  }
  if (!waiting) streams_.erase(it);
}

void Http2Session::on_reply_sent(std::int32_t stream_id) {
  auto it = streams_.find(stream_id);
  if (it != streams_.end() && it->second.reset_after_reply) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_NO_ERROR);
  }
}

ssize_t Http2Session::read_reply(std::int32_t stream_id, std::uint8_t* out, std::size_t length,
                                 std::uint32_t* flags) {
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  Stream& stream = it->second;
  const std::size_t n = std::min(length, stream.reply_body.size() - stream.reply_sent);
  std::copy_n(stream.reply_body.data() + stream.reply_sent, n, out);
  stream.reply_sent += n;
  if (stream.reply_sent == stream.reply_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

// Feeds received bytes to nghttp2, then routes what became complete and sends
// what nghttp2 has to say.
void Http2Session::consume(std::string_view bytes) {
  const auto consumed =
      nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (consumed < 0) {
    // A protocol error ends this connection: nothing more is read, a GOAWAY
    // goes out when nghttp2 can still send one, then the socket closes.
    closing_ = true;
    ready_.clear();
    nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
  } else {
    route_ready_streams();
  }
  do_write();
}

void Http2Session::route_ready_streams() {
  std::vector<std::int32_t> ready;
  ready.swap(ready_);
  for (std::int32_t stream_id : ready) {
    auto it = streams_.find(stream_id);
    if (it == streams_.end() || it->second.routed) continue;
    Stream& stream = it->second;
    stream.routed = true;
    Request request;
    stream.head = stream.method == "HEAD";
    request.method = std::move(stream.method);
    request.path = std::move(stream.path);
    request.headers = std::move(stream.headers);
    request.body = finished_body(std::move(stream.body), stream.body_failure);
    std::optional<std::string_view> authority;
    if (stream.authority) authority = *stream.authority;
    ++pending_handlers_;
    routing_ = true;
    route_request(context_, std::move(request), authority, socket_.get_executor(),
                  [self = shared_from_this(), stream_id](std::optional<Reply> reply) {
                    self->on_reply(stream_id, std::move(reply));
                  });
    routing_ = false;
    // A stream that nghttp2 has closed already (a reset) is only waited on by its handler.
    if (nghttp2_session_find_stream(session_, stream_id) == nullptr) streams_.erase(stream_id);
  }
}

void Http2Session::on_reply(std::int32_t stream_id, std::optional<Reply> reply) {
  --pending_handlers_;
  if (closed_) return;
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return;  // reset by the client meanwhile
  if (nghttp2_session_find_stream(session_, stream_id) == nullptr) {
    streams_.erase(it);  // reset before it was routed: the reply has nowhere to go
    return;
  }
  Stream& stream = it->second;
  if (!reply) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
    if (!routing_) do_write();
    return;
  }
  const std::string status = std::to_string(reply->status);
  const std::string content_length = std::to_string(reply->body.size());
  std::vector<std::string> names;
  names.reserve(reply->headers.size());
  std::vector<nghttp2_nv> fields;
  fields.reserve(reply->headers.size() + 2);
  fields.push_back(header_entry(":status", status));
  for (const Header& header : reply->headers) {
    names.push_back(lower_ascii(header.name));  // HTTP/2 field names are lower case
    fields.push_back(header_entry(names.back(), header.value));
  }
  fields.push_back(header_entry("content-length", content_length));
  stream.reply_body = std::move(reply->body);
  stream.reply_sent = 0;
  nghttp2_data_provider body{};
  body.read_callback = read_reply_callback;
  // A reply to HEAD announces the length of the body it leaves out.
  if (stream.head) stream.reply_body.clear();
  const int submitted = nghttp2_submit_response(session_, stream_id, fields.data(), fields.size(),
                                                stream.reply_body.empty() ? nullptr : &body);
  if (submitted != 0) nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
  if (!routing_) do_write();
}

void Http2Session::do_read() {
  reading_ = true;
  socket_.async_read_some(net::buffer(read_buffer_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->on_read(ec, n);
  });
}

void Http2Session::on_read(beast::error_code ec, std::size_t n) {
  reading_ = false;
  if (closed_) return;
  if (ec) return close();  // the peer closed or reset the connection
  last_read_ = std::chrono::steady_clock::now();
  consume(std::string_view(read_buffer_.data(), n));
  if (closed_) return;
  if (!closing_ && nghttp2_session_want_read(session_)) {
    do_read();
  } else if (!writing_) {
    close();
  }
}

void Http2Session::do_write() {
  if (writing_ || closed_) return;
  write_buffer_.clear();
  while (write_buffer_.size() < WRITE_BATCH_SIZE) {
    const std::uint8_t* data = nullptr;
    const auto n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) return close();
    if (n == 0) break;
    write_buffer_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  if (write_buffer_.empty()) {
    if (closing_ || (!reading_ && !nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))) {
      close();
    }
    return;
  }
  writing_ = true;
  net::async_write(socket_, net::buffer(write_buffer_),
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
}

void Http2Session::on_write(beast::error_code ec) {
  writing_ = false;
  if (closed_) return;
  if (ec) return close();
  do_write();
}

void Http2Session::arm_watchdog(std::chrono::steady_clock::time_point at) {
  watchdog_.expires_at(at);
  // Weak: the watchdog alone never keeps a finished session alive.
  watchdog_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    if (auto self = weak.lock(); self && !ec) self->on_watchdog();
  });
}

void Http2Session::on_watchdog() {
  if (closed_) return;
  const auto now = std::chrono::steady_clock::now();
  if (pending_handlers_ > 0) return arm_watchdog(now + IDLE_TIMEOUT);
  if (now < last_read_ + IDLE_TIMEOUT) return arm_watchdog(last_read_ + IDLE_TIMEOUT);
  close();
}

void Http2Session::close() {
  if (closed_) return;
  closed_ = true;
  watchdog_.cancel();
  beast::error_code ignored;
  socket_.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace

void start_http2_session(Socket socket, std::string_view received, ServerContext& context) {
  std::make_shared<Http2Session>(std::move(socket), context)->run(received);
}

}  // namespace helper
