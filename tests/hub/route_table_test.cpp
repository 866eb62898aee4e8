/*
 * Tests the Control API route table: control_route_table builds the ping, start, stop and logs
 * routes around three handlers, and dispatch tries each route and, when none answers, replies from
 * the refusals gathered along the way. StandIns records what reached the handlers, so a test can
 * prove that a refused request never started or stopped anything. GatheredRefusal is tested on its
 * own for how it ranks refusals.
 */
#include "service/hub/route_table.h"

#include <gtest/gtest.h>

#include "service/hub/allowed_sha256.h"

namespace helper {
namespace {

// The full four-route table with stand-ins that record what reached them.
struct StandIns {
  // Each StartParams the start handler received, in order.
  std::vector<StartParams> starts;
  int stops = 0;
  std::vector<std::string> entries;
  // Declared last, so starts, stops and entries already exist when the handlers capture this; the
  // logs handler returns whatever a test has assigned to entries by dispatch time.
  RouteTable table = control_route_table({
      [this](StartParams p) { starts.push_back(std::move(p)); return std::string("started"); },
      [this] { ++stops; return std::string(); },
      [this] { return entries; },
  });
};

// The body reader returns body with no read error, and it runs only if a route asks for the body.
Request request(std::string method, std::string path, HeaderList headers = {}, std::string body = {}) {
  return Request{std::move(method), std::move(path), std::move(headers),
                 [body = std::move(body)] { return BodyRead{body, std::nullopt}; }};
}

const std::string* content_type(const Reply& reply) { return find_header(reply.headers, "Content-Type"); }

// Ping matches when the first path segment is exactly "ping", with or without a leading slash and
// whatever follows, and answers ALLOWED_SHA256 as UTF-8 text.
TEST(RouteTable, PingAnswersTheAllowedDigestWhateverFollowsItsSegment) {
  StandIns s;
  for (const char* path : {"/ping", "/ping/", "/ping/anything", "ping"}) {
    SCOPED_TRACE(path);
    Reply reply = s.table.dispatch(request("GET", path));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, ALLOWED_SHA256);
    ASSERT_NE(content_type(reply), nullptr);
    EXPECT_EQ(*content_type(reply), "text/plain; charset=utf-8");
  }
  // The allowed digest must itself be 64 lowercase hex digits, the form the digest of a file is
  // given in.
  EXPECT_EQ(ALLOWED_SHA256.size(), 64u);
  EXPECT_EQ(ALLOWED_SHA256.find_first_not_of("0123456789abcdef"), std::string_view::npos);
}

TEST(RouteTable, EveryUnroutedRequestIsMethodNotAllowedNeverNotFound) {
  // Methods and paths are case-sensitive, percent-encoding is not decoded, and a doubled slash
  // does not match; with the full table all of these end in 405, while 404 comes only from a table
  // whose routes all report a path mismatch, as a later test shows.
  const std::pair<const char*, const char*> cases[] = {
      {"GET", "/PING"},    {"GET", "/pingx"},  {"GET", "//ping"},        {"GET", "/"},
      {"GET", "/p%69ng"},  {"GET", ""},        {"POST", "/ping"},        {"HEAD", "/ping"},
      {"PUT", "/ping"},    {"DELETE", "/start"}, {"OPTIONS", "/logs"},   {"GET", "/nothing-here"},
      {"POST", "/nothing-here"}, {"GET", "/start"}, {"GET", "/stop"},    {"PUT", "/logs"},
      {"get", "/ping"},    {"POST", "/Start"}, {"POST", "/stopx"},       {"HEAD", "/logs"},
  };
  StandIns s;
  for (auto [method, path] : cases) {
    SCOPED_TRACE(std::string(method) + " " + path);
    Reply reply = s.table.dispatch(request(method, path));
    EXPECT_EQ(reply.status, 405u);
    EXPECT_EQ(reply.body, "HTTP method not allowed");
    ASSERT_NE(content_type(reply), nullptr);
    EXPECT_EQ(*content_type(reply), "text/plain; charset=utf-8");
  }
  // No request here reached a handler.
  EXPECT_TRUE(s.starts.empty());
  EXPECT_EQ(s.stops, 0);
}

TEST(RouteTable, StartBodyRefusalsOutrankTheOtherRoutes) {
  struct Case {
    HeaderList headers;
    std::string body;
    unsigned status;
    std::string reply;
  };
  // Content type is checked first, so a non-JSON type gives 415 even with a valid body; with no
  // Content-Type the body is decoded, and a decode error gives 400 with the decoder's text naming
  // field, line and column.
  const Case cases[] = {
      {{{"Content-Type", "text/plain"}}, R"({"path":"a","arg":"b"})", 415,
       "The request's content-type is not supported"},
      {{}, R"({"path":"a"})", 400, "Request body deserialize error: missing field `arg` at line 1 column 12"},
      {{}, "", 400, "Request body deserialize error: EOF while parsing a value at line 1 column 0"},
  };
  StandIns s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Reply reply = s.table.dispatch(request("POST", "/start", c.headers, c.body));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    ASSERT_NE(content_type(reply), nullptr);
    EXPECT_EQ(*content_type(reply), "text/plain; charset=utf-8");
  }
  EXPECT_TRUE(s.starts.empty());
}

TEST(RouteTable, BodyReadFailureIsABadRequestWithTheServersDescription) {
  StandIns s;
  // A failed body read gives 400 with the reader's error text after a fixed prefix, and no
  // decoding is tried.
  Request r{"POST", "/start", {}, [] { return BodyRead{{}, "connection reset"}; }};
  Reply reply = s.table.dispatch(r);
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, "Request body read error: connection reset");
}

TEST(RouteTable, ContentTypeIsTestedBeforeTheBodyIsRead) {
  StandIns s;
  bool body_read = false;
  // A lowercase header name still matches, and "text/json" is refused as not JSON before the body
  // reader is called.
  Request r{"POST", "/start", {{"content-type", "text/json"}}, [&] {
              body_read = true;
              return BodyRead{};
            }};
  EXPECT_EQ(s.table.dispatch(r).status, 415u);
  EXPECT_FALSE(body_read);
}

TEST(RouteTable, ProcessRoutesReachTheirHandlers) {
  StandIns s;
  // The body is taken here as a JSON array of path and argument, with an empty argument; /start
  // also accepts extra path segments, and the handler's string becomes the 200 body.
  Reply started = s.table.dispatch(request("POST", "/start/extra", {{"Content-Type", "application/json"}},
                                           R"(["C:\\x.exe",""])"));
  EXPECT_EQ(started.status, 200u);
  EXPECT_EQ(started.body, "started");
  ASSERT_EQ(s.starts.size(), 1u);
  EXPECT_EQ(s.starts[0], (StartParams{"C:\\x.exe", ""}));

  bool body_read = false;
  // Stop answers 200 with the handler's empty text and never reads the body, even when one is
  // sent.
  Request stop{"POST", "/stop", {}, [&] {
                 body_read = true;
                 return BodyRead{"ignored", std::nullopt};
               }};
  Reply stopped = s.table.dispatch(stop);
  EXPECT_EQ(stopped.status, 200u);
  EXPECT_EQ(stopped.body, "");
  EXPECT_EQ(s.stops, 1);
  EXPECT_FALSE(body_read);
}

TEST(RouteTable, LogsJoinEntriesWithOneLineFeedAsPlainText) {
  // Entries already end in "\n" and are joined with another "\n", so "a\n" and "b\n" give
  // "a\n\nb\n", and no entries give an empty body.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""},
      {{"a\n"}, "a\n"},
      {{"a\n", "b\n"}, "a\n\nb\n"},
      {{"a\n", "b\n", "c\n"}, "a\n\nb\n\nc\n"},
      {{"\n", "\n"}, "\n\n\n"},
  };
  for (const auto& [entries, body] : cases) {
    StandIns s;
    s.entries = entries;
    Reply reply = s.table.dispatch(request("GET", "/logs"));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, body);
    // The logs reply has exactly one header, Content-Type "text/plain" without a charset, unlike
    // the other routes.
    ASSERT_EQ(reply.headers.size(), 1u);
    EXPECT_EQ(reply.headers[0].value, "text/plain");
  }
}

TEST(RouteTable, OnlyPathMismatchesGiveAnEmptyNotFound) {
  // With only the ping route, an unknown path gives 404 with an empty body and no headers, while
  // the known path with the wrong method still gives 405.
  RouteTable ping_only({ping_route()});
  Reply reply = ping_only.dispatch(request("GET", "/nothing-here"));
  EXPECT_EQ(reply.status, 404u);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_TRUE(reply.headers.empty());
  EXPECT_EQ(ping_only.dispatch(request("POST", "/ping")).status, 405u);
}

TEST(GatheredRefusal, AnythingOutranksMethodMismatchThenHighestThenLatest) {
  using R = RouteRefusal;
  struct Case {
    std::vector<R> refusals;
    unsigned status;
    std::string body;
  };
  // Traced case by case: UnsupportedContentType beats two MethodMismatch refusals (415); two
  // BodyDecodeFailed keep the later text ("second"); UnsupportedContentType beats BodyReadFailed;
  // BodyReadFailed beats path and method mismatches; and path mismatches with one method mismatch
  // give 405.
  const Case cases[] = {
      {{{R::MethodMismatch, ""}, {R::UnsupportedContentType, ""}, {R::MethodMismatch, ""}}, 415,
       "The request's content-type is not supported"},
      {{{R::BodyDecodeFailed, "first"}, {R::BodyDecodeFailed, "second"}}, 400,
       "Request body deserialize error: second"},
      {{{R::UnsupportedContentType, ""}, {R::BodyReadFailed, "cut"}}, 415,
       "The request's content-type is not supported"},
      {{{R::BodyReadFailed, "cut"}, {R::PathMismatch, ""}, {R::MethodMismatch, ""}}, 400,
       "Request body read error: cut"},
      {{{R::PathMismatch, ""}, {R::MethodMismatch, ""}, {R::PathMismatch, ""}}, 405, "HTTP method not allowed"},
  };
  for (const Case& c : cases) {
    GatheredRefusal gathered;
    // combine folds the refusals in order, so order decides only between refusals of the same
    // kind.
    for (const R& r : c.refusals) gathered.combine(r);
    Reply reply = gathered.reply();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

}  // namespace
}  // namespace helper
