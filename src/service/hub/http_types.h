#pragma once
// The Control API's view of HTTP, independent of the server library: a request
// is a method, a path, headers and a body source; a reply is a status, headers
// and a body.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace helper {

struct Header {
  std::string name;
  std::string value;
};
using HeaderList = std::vector<Header>;

// The first header called `name`, compared without regard to ASCII case.
const std::string* find_header(const HeaderList& headers, std::string_view name);

// The whole request body, or the server's description of why it could not be read.
struct BodyRead {
  std::string bytes;
  std::optional<std::string> failure;
};
using BodySource = std::function<BodyRead()>;

struct Request {
  std::string method;
  std::string path;  // path of the target, without the query, not percent-decoded
  HeaderList headers;
  BodySource body;  // may be empty: then the body is empty
};

struct Reply {
  unsigned status = 200;
  HeaderList headers;
  std::string body;
};

inline constexpr std::string_view TEXT_CONTENT_TYPE = "text/plain; charset=utf-8";
inline constexpr std::string_view LOGS_CONTENT_TYPE = "text/plain";

// 200 with Content-Type "text/plain; charset=utf-8" and `text` as the body.
Reply text_reply(std::string text);

}  // namespace helper
