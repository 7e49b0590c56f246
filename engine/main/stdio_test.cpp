/*
 * Tests the stdio bridge by feeding lines from memory through serveStdio and comparing the exact
 * bytes of the replies. Most tests run on an engine whose store folder does not exist, so a
 * request that gets past the bridge and its route shows up as a fixed 503; the test of long
 * answers builds a real library in a temporary folder. The sink decides how a reply travels:
 * memorySink gets each one whole, pieceSink lets long ones come in parts. Smaller tests call
 * requestOf, replyLine and setCondition directly. A random test damages lines and checks the
 * stream against replies worked out one line at a time.
 */
#include "main/stdio.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "api/server.h"
#include "application/application.h"
#include "config/config.h"
#include "determinism/env.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "json/json.h"

namespace zorvil::main {
namespace {

using ::testing::MatchesRegex;

constexpr char kAddress[] = "127.0.0.1:4747";
// Replaces the random ids in fakeEngine, so an API error reply can be compared as one whole
// string.
constexpr char kRequestID[] = "req_00000000000000aa";

// Builds an engine that routes and validates requests but has no usable library. The Application
// is shared by the server's options and the returned Engine. With `random_ids` the RequestIDs
// option stays unset and the server makes its own ids.
Engine fakeEngine(bool random_ids = false) {
  auto app = application::New(
      [] {
        // Neither path exists, which is what turns a request that reaches the store into the
        // "missing_folder" reply in kRouted.
        return std::make_unique<application::StoreHandle>(store::Store(
            "/nonexistent/tasks.jsonl", "/nonexistent/archive.jsonl", {}));
      },
      nullptr, "", nullptr, {}, {}, {}, {}, {});
  // The fatal ASSERT macros need a function returning void, so the checks here are EXPECT; after a
  // failed one, dereferencing the StatusOr ends the process.
  EXPECT_TRUE(app.ok());
  std::shared_ptr<const application::Application> shared = std::move(*app);
  api::Options o;
  o.App = shared;
  o.Read = [] {
    api::CheckedRead r;
    r.Status = "ok";
    return std::make_pair(std::move(r), absl::OkStatus());
  };
  if (!random_ids) o.RequestIDs = [] { return std::string(kRequestID); };
  auto server = api::New(std::move(o));
  EXPECT_TRUE(server.ok()) << server.status();
  return Engine{std::move(*server), shared};
}

// Hands out the input in pieces of at most `chunk` bytes, then fails with
// `failure` when one is set, else ends.
class memorySource final : public LineSource {
 public:
  // Keeps only a view of `text`, so the caller's string must outlive the source. `chunk` must be
  // at least 1, because a read of 0 bytes means the end of the input.
  memorySource(std::string_view text, size_t chunk,
               absl::Status failure = absl::OkStatus())
      : text_(text), chunk_(chunk), failure_(std::move(failure)) {}
  absl::StatusOr<size_t> Read(char* buf, size_t max) override {
    if (text_.empty()) {
      // Reached only once all the text is handed out, so lines before the failure are still
      // served. Later reads give the same failure again.
      if (!failure_.ok()) return failure_;
      return 0;
    }
    // The smallest of three bounds: the room the reader offers, the chunk size under test, and
    // what is left of the text.
    const size_t n = std::min({max, chunk_, text_.size()});
    std::memcpy(buf, text_.data(), n);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
  size_t chunk_;
  absl::Status failure_;
};

// Leaves TakesPieces at false, so serveStdio passes no Spill on and calls Write once per reply.
// The size of Lines is therefore the number of replies accepted.
class memorySink final : public ReplySink {
 public:
  std::vector<std::string> Lines;
  int FailAfter = -1;  // lines accepted before writes fail; -1: never
  absl::Status Write(std::string_view line) override {
    // The count is taken before adding: with FailAfter at 1 the first line is kept and the second
    // write fails, as does any write after it.
    if (FailAfter >= 0 && static_cast<int>(Lines.size()) >= FailAfter) {
      return absl::UnavailableError("write /dev/stdout: broken pipe");
    }
    Lines.emplace_back(line);
    return absl::OkStatus();
  }
};

struct served {
  absl::Status Status;
  std::vector<std::string> Lines;
};

// Serves the whole input in one run. The status is kept beside the lines because replies written
// before a failure still count.
served serve(std::string_view input, Engine& engine,
             size_t chunk = kLineBuffer) {
  memorySource source(input, chunk);
  memorySink sink;
  served out;
  out.Status = serveStdio(source, sink, kAddress, engine);
  out.Lines = std::move(sink.Lines);
  return out;
}

// The bridge's own errors put "details" before "message" and carry the request id "stdio". Code
// and message are inserted as they are, so they must need no JSON escaping.
std::string bridgeReply(int status, std::string_view code,
                        std::string_view message) {
  return "{\"status\":" + std::to_string(status) +
         ",\"body\":{\"error\":{\"code\":\"" + std::string(code) +
         "\",\"details\":{},\"message\":\"" + std::string(message) +
         "\",\"request_id\":\"stdio\"}}}\n";
}

// Errors from the engine put "message" before "details" and carry kRequestID. The different member
// order lets a test tell which side refused a line.
std::string apiReply(int status, std::string_view code,
                     std::string_view message,
                     std::string_view details = "{}") {
  return "{\"status\":" + std::to_string(status) +
         ",\"body\":{\"error\":{\"code\":\"" + std::string(code) +
         "\",\"message\":\"" + std::string(message) +
         "\",\"details\":" + std::string(details) + ",\"request_id\":\"" +
         kRequestID + "\"}}}\n";
}

const std::string kNotObject = bridgeReply(
    400, "malformed_request", "Expected one JSON request object per line.");
const std::string kNoPath = bridgeReply(
    400, "malformed_request", "Supply a method and a root-relative API path.");
const std::string kInvalid =
    bridgeReply(400, "malformed_request", "Invalid method or path.");
const std::string kStream =
    bridgeReply(400, "unsupported_stream",
                "Events require HTTP. Poll /api/v1/meta over stdio.");
const std::string kEmptyRevision = bridgeReply(
    422, "validation_failed", "Supply a non-empty revision in if_match.");
// Sync frames reach the store, which has no library here.
const std::string kSync = bridgeReply(
    503, "unavailable", "Could not safely access both library files.");
// Sync errors have the bridge's member order and its "stdio" id, though they are decided in
// syncFrame and not in requestOf.
const std::string kSyncWithHTTP = bridgeReply(
    400, "malformed_request", "Sync cannot be combined with an HTTP request.");
const std::string kSyncWithoutRevision = bridgeReply(
    428, "missing_precondition", "Supply the local revision in if_match.");
const std::string kLineOver1MiB =
    bridgeReply(413, "payload_too_large", "The request line exceeds 1 MiB.");
const std::string kLineOver32MiB =
    bridgeReply(413, "payload_too_large", "The request line exceeds 32 MiB.");
// The history route reaches the store, which has no library folder here.
const std::string kRouted =
    apiReply(503, "unavailable", "The task store is unavailable; retry.",
             R"({"reason":"missing_folder"})");
// Import lines pass the bridge's line limit and reach the import route.
const std::string kImportTooLarge =
    apiReply(413, "payload_too_large", "The request body is too large.");
// Written out by hand because the 422 reply has its own "fields" object in its details.
const std::string kImportQuery =
    std::string("{\"status\":422,\"body\":{\"error\":{\"code\":") +
    "\"validation_failed\",\"message\":\"One or more fields are invalid.\"," +
    "\"details\":{\"fields\":{\"query\":[\"unknown query field x\"]}}," +
    "\"request_id\":\"" + kRequestID + "\"}}}\n";
const std::string kNoRoute =
    apiReply(404, "not_found", "No endpoint matches that method and path.");

// Arrays within arrays: a depth of 2 gives [[]]. A depth of 0 gives an empty string, which is not
// a JSON value.
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(StdioTest, EachLineGetsItsReply) {
  const std::string meta = R"("method":"GET","path":"/api/v1/history")";
  struct Case {
    std::string Line;
    std::string Want;
  };
  // The wanted replies follow the order of checks in requestOf. Decoding comes first, so a sync
  // line with a numeric method is "not an object". Sync is chosen next, so a relative path beside
  // it is not reported as a path error. Then come the form of the path, its escapes, the events
  // route and if_match. A bad escape after the '?' passes the bridge, since only the path is
  // decoded there, and is refused by the engine.
  const std::vector<Case> cases = {
      {"", kNotObject},
      {"  \t\r", kNotObject},
      {"{}", kNoPath},
      {"null", kNoPath},
      {" null \r", kNoPath},
      {R"({"method":"GET","path":"api/v1/meta"})", kNoPath},
      {R"({"method":"GET","path":"//api/v1/history"})", kNoPath},
      {R"({"method":"GET","path":"/api/v1/history#top"})", kNoPath},
      {R"({"method":"","path":"/api/v1/history"})", kNoPath},
      {R"({"method":null,"path":"/api/v1/history"})", kNoPath},
      {R"({"path":"/api/v1/history"})", kNoPath},
      {"{" + meta + R"(,"request_id":"r1"})", kNotObject},
      {R"({"Method":"GET","path":"/api/v1/history"})", kNotObject},
      {R"({"method":1,"path":"/api/v1/history"})", kNotObject},
      {R"({"method":"GET","path":["/api/v1/history"]})", kNotObject},
      {R"({"sync":true})", kNotObject},
      {R"({"if_none_match":{}})", kNotObject},
      {"{" + meta + "} {}", kNotObject},
      {"{" + meta + "},", kNotObject},
      {"{" + meta, kNotObject},
      {"[{" + meta + "}]", kNotObject},
      {R"("GET /api/v1/history")", kNotObject},
      {"nul", kNotObject},
      {R"({"method":"G\u00c9T","path":"/x"})", kInvalid},
      {R"({"method":"GE T","path":"/api/v1/history"})", kInvalid},
      {R"({"method":"GET","path":"/api/v1/%zz"})", kInvalid},
      {R"({"method":"GET","path":"/api/v1/history%4"})", kInvalid},
      {R"({"method":"GET","path":"/api/v1/history\u0001"})", kInvalid},
      {R"({"method":"GET","path":"/api/v1/history\u007f"})", kInvalid},
      {R"({"method":"GET","path":"/api/v1/events"})", kStream},
      {R"({"method":"POST","path":"/api/v1/events?x=1"})", kStream},
      {R"({"method":"GET","path":"/api/v1/%65vents"})", kStream},
      {"{" + meta + R"(,"if_match":5})",
       bridgeReply(400, "malformed_request", "Expected a string in if_match.")},
      {"{" + meta + R"(,"if_match":["v1"]})",
       bridgeReply(400, "malformed_request", "Expected a string in if_match.")},
      {"{" + meta + R"(,"if_match":""})", kEmptyRevision},
      {"{" + meta + R"(,"if_match":null})", kEmptyRevision},
      {"{" + meta + R"(,"if_match":" \t\u3000"})", kEmptyRevision},
      {R"({"sync":"export"})", kSync},
      {R"({"sync":"export","method":"GET","path":"x","body":[1]})",
       kSyncWithHTTP},
      {R"({"sync":"export","method":5})", kNotObject},
      {R"({"sync":"","method":"GET","path":"/api/v1/history"})", kRouted},
      {"{" + meta + "}", kRouted},
      {"\r {" + meta + "} \r", kRouted},
      {R"({"\u006dethod":"GET","path":"/api/v1/history"})", kRouted},
      {"{" + meta + R"(,"if_match":"v1.x","if_none_match":"*"})", kRouted},
      {R"({"method":"GET","path":"/api/v1/history?x=%zz"})",
       apiReply(400, "malformed_request", "The query string is malformed.")},
      {R"({"method":"GET","path":"/api/v1/%68istory"})", kRouted},
      {R"({"method":"GET","path":"/api/v1/a b"})", kNoRoute},
      {R"({"method":"get","path":"/api/v1/history"})", kNoRoute},
      {"{" + meta +
           R"(,"body":{"n":[1e99999,-0,123456789012345678901234567890]}})",
       kRouted},
      {"{" + meta + R"(,"body":"\ud800\u0000)" + "\xff\"}", kRouted},
      // The line's object counts as one level of nesting.
      {"{" + meta + R"(,"body":)" + nested(999) + "}", kRouted},
      {"{" + meta + R"(,"body":)" + nested(1000) + "}", kNotObject},
  };
  Engine engine = fakeEngine();
  std::string input;
  // Joined into one stream, so the test also shows that a refused line does not stop the lines
  // after it. The empty case becomes a bare newline, which still gets a reply.
  for (const Case& c : cases) input += c.Line + "\n";
  const served got = serve(input, engine);
  ASSERT_TRUE(got.Status.ok()) << got.Status;
  // Fatal, because the loop below indexes the replies by case number.
  ASSERT_EQ(got.Lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got.Lines[i], cases[i].Want) << cases[i].Line;
  }
}

TEST(StdioTest, ReplayedRequest) {
  // The returned request's body reads from `line`, so the text must outlive the result; the string
  // literals used here do. Moving the result is fine, because Request.Body points at a heap object
  // that the unique_ptr keeps in place.
  const auto request = [](std::string_view line) {
    std::variant<internal::replayed, Reply, SyncCall> r =
        internal::requestOf(line, kAddress);
    EXPECT_TRUE(std::holds_alternative<internal::replayed>(r)) << line;
    // std::get throws on the wrong alternative, so after a failed expectation an empty request is
    // returned and the rest of the test can go on.
    return std::holds_alternative<internal::replayed>(r)
               ? std::get<internal::replayed>(std::move(r))
               : internal::replayed{};
  };

  internal::replayed full = request(
      R"({"method":"PATCH","path":"/api/v1/tasks/0000000a?a=1","if_match":" v1.abc ",)"
      R"("if_none_match":"*","body":{"title" : "a"}})"
      "\n");
  EXPECT_EQ(full.Request.Method, "PATCH");
  EXPECT_EQ(full.Request.Target, "/api/v1/tasks/0000000a?a=1");
  // Compares the whole list, order included. The revision keeps its outer spaces inside the
  // quotes: trimming serves only to find out whether it is blank.
  EXPECT_EQ(full.Request.Headers,
            (std::vector<api::Header>{{"Host", kAddress},
                                      {"Content-Type", "application/json"},
                                      {"If-Match", "\" v1.abc \""},
                                      {"If-None-Match", "*"}}));
  ASSERT_NE(full.Request.Body, nullptr);
  // The body is passed on exactly as written, with its inner white space. Only reply bodies are
  // compacted.
  EXPECT_EQ(full.Request.Body->Read(1000).value(), R"({"title" : "a"})");

  internal::replayed null_body = request(
      R"({"method":"POST","path":"/x","body":null,"if_none_match":"e1"})");
  // An explicit null is a body with the text "null", unlike a missing member, which leaves the
  // pointer null. decodeFrame stores the raw value of "body" before it skips nulls.
  ASSERT_NE(null_body.Request.Body, nullptr);
  EXPECT_EQ(null_body.Request.Body->Read(1000).value(), "null");
  EXPECT_EQ(null_body.Request.Get("If-None-Match"), "\"e1\"");
  EXPECT_EQ(null_body.Request.Get("If-Match"), "");

  internal::replayed bare = request(R"({"method":"GET","path":"/a b?c d"})");
  EXPECT_EQ(bare.Request.Body, nullptr);
  // Spaces are escaped in the query as well as in the path, since either would break up a request
  // line.
  EXPECT_EQ(bare.Request.Target, "/a%20b?c%20d");
  EXPECT_EQ(bare.Request.Get("Content-Type"), "application/json");
  EXPECT_EQ(bare.Request.Get("If-None-Match"), "");
}

// Only a value of exactly "*" goes unquoted; "* " with a trailing space is quoted like any
// revision. Quotes already in a value are kept without escaping, so "v1" in quotes ends up with
// two on each side.
TEST(StdioTest, SetCondition) {
  struct Case {
    std::string Value;
    std::optional<std::string> Want;
  };
  for (const Case& c : std::vector<Case>{
           {"", std::nullopt},
           {"*", "*"},
           {"v1.abc", "\"v1.abc\""},
           {" v1 ", "\" v1 \""},
           {"\"v1\"", "\"\"v1\"\""},
           {"* ", "\"* \""},
       }) {
    std::vector<api::Header> headers;
    setCondition(headers, "If-Match", c.Value);
    if (c.Want) {
      EXPECT_EQ(headers, (std::vector<api::Header>{{"If-Match", *c.Want}}));
    } else {
      EXPECT_TRUE(headers.empty()) << c.Value;
    }
  }
}

// A request line of exactly `length` bytes before its newline.
std::string paddedLine(size_t length, std::string_view head) {
  const std::string prefix = "{" + std::string(head) + ",\"body\":\"";
  const std::string suffix = "\"}";
  // The subtraction below is unsigned: a length shorter than the fixed parts would wrap round to a
  // huge padding.
  EXPECT_GT(length, prefix.size() + suffix.size());
  return prefix + std::string(length - prefix.size() - suffix.size(), 'x') +
         suffix;
}

// Checks both limits at their exact edges. The 1 MiB limit counts the text without its newline:
// 1048576 bytes are refused and 1048575 are taken. The 32 MiB limit counts the newline: 33554431
// bytes and a newline fit, one byte more does not. Sync and import lines are exempt from the first
// limit but not from the second.
TEST(StdioTest, LineLimits) {
  const std::string meta = R"("method":"GET","path":"/api/v1/history")";
  const std::string import =
      R"("method":"POST","path":"/api/v1/imports/preview")";
  const std::string apply = R"("method":"POST","path":"/api/v1/imports?x=1")";
  const std::string sync = R"("sync":"merge")";
  const std::string junk = R"("junk":1)";
  constexpr size_t kMiB = 1 << 20;

  struct Case {
    std::string Label;
    std::string Line;  // newline added unless last without one
    std::string Want;
  };
  // An undecodable line at the limit is answered for its size, not its form, as that check comes
  // first. The short line after an overlong one shows that the reader skips exactly to the next
  // newline. The apply lines carry an unknown query field, so their 422 proves that they reached
  // the route.
  const std::vector<Case> cases = {
      {"1 MiB", paddedLine(kMiB, meta), kLineOver1MiB},
      {"1 MiB less one", paddedLine(kMiB - 1, meta), kRouted},
      {"undecodable 1 MiB", paddedLine(kMiB, junk), kLineOver1MiB},
      {"undecodable 1 MiB less one", paddedLine(kMiB - 1, junk), kNotObject},
      {"import of 20 MiB", paddedLine(20 * kMiB, import), kImportTooLarge},
      {"sync of 20 MiB", paddedLine(20 * kMiB, sync), kSyncWithoutRevision},
      {"32 MiB with newline", paddedLine(32 * kMiB - 1, apply), kImportQuery},
      {"32 MiB and one with newline", paddedLine(32 * kMiB, apply),
       kLineOver32MiB},
      {"after it", "{" + meta + "}", kRouted},
      {"far past 32 MiB", paddedLine(40 * kMiB, sync), kLineOver32MiB},
      {"32 MiB without newline", paddedLine(32 * kMiB, apply), kImportQuery},
  };
  std::string input;
  for (size_t i = 0; i < cases.size(); ++i) {
    input += cases[i].Line;
    // The last line is left unended: its 32 MiB are then the whole line, which still fits because
    // no newline is added to the count.
    if (i + 1 < cases.size()) input += "\n";
  }
  Engine engine = fakeEngine();
  // Pieces that do not line up with the buffer.
  const served got = serve(input, engine, 7919);
  ASSERT_TRUE(got.Status.ok()) << got.Status;
  ASSERT_EQ(got.Lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got.Lines[i], cases[i].Want) << cases[i].Label;
  }
}

TEST(StdioTest, ReadAndWriteFailuresEndTheBridge) {
  Engine engine = fakeEngine();
  const std::string line = R"({"method":"GET","path":"/api/v1/history"})"
                           "\n";

  // Two full lines and the start of a third. The reader meets the read error while still looking
  // for the third newline, so that part is dropped without a reply.
  const std::string cut = line + line + "{\"method\"";
  // Reads of 5 bytes make each line arrive over many calls, so the failure must not cost the lines
  // already complete.
  memorySource failing(cut, 5,
                       absl::DataLossError("read /dev/stdin: I/O error"));
  memorySink sink;
  EXPECT_EQ(serveStdio(failing, sink, kAddress, engine),
            absl::DataLossError("read /dev/stdin: I/O error"));
  EXPECT_EQ(sink.Lines, (std::vector<std::string>{kRouted, kRouted}));

  const std::string three = line + line + line;
  // The three lines are 126 bytes together and arrive in one read, so the later ones are already
  // buffered when the write fails.
  memorySource source(three, 1000);
  memorySink closed;
  closed.FailAfter = 1;
  // The second reply's write fails and its error is returned at once; the third line is not
  // answered.
  EXPECT_EQ(serveStdio(source, closed, kAddress, engine).message(),
            "write /dev/stdout: broken pipe");
  EXPECT_EQ(closed.Lines.size(), 1u);
}

TEST(StdioTest, RequestIDsOfReplayedRequests) {
  Engine engine = fakeEngine(/*random_ids=*/true);
  const served got = serve(R"({"method":"GET","path":"/api/v1/history"})"
                           "\n",
                           engine);
  ASSERT_EQ(got.Lines.size(), 1u);
  // MatchesRegex must match the whole string, so the final newline is cut off first.
  EXPECT_THAT(
      got.Lines[0].substr(0, got.Lines[0].size() - 1),
      MatchesRegex(R"(\{"status":503,"body":\{"error":\{"code":"unavailable",)"
                   R"("message":"The task store is unavailable; retry\.",)"
                   R"("details":\{"reason":"missing_folder"\},)"
                   R"("request_id":"req_[0-9a-f]{16}"\}\}\})"));
}

TEST(StdioTest, ReplyLines) {
  struct Case {
    Reply Given;
    std::string Want;
  };
  // An empty body is written as null, just like a missing one. White space goes only from between
  // tokens: the space inside "x y" stays. The etag member is left out when the tag is empty.
  for (const Case& c : std::vector<Case>{
           {{304, "s1.abc.0123456789ab", std::nullopt},
            "{\"status\":304,\"etag\":\"s1.abc.0123456789ab\",\"body\":null}"
            "\n"},
           {{204, "", ""}, "{\"status\":204,\"body\":null}\n"},
           {{200, "", " {\"a\" : [1, \"x y\\n\"]}\n"},
            "{\"status\":200,\"body\":{\"a\":[1,\"x y\\n\"]}}\n"},
           {{200, "<&>", "\"<&>\""},
            "{\"status\":200,\"etag\":\"<&>\",\"body\":\"<&>\"}\n"},
       }) {
    EXPECT_EQ(internal::replyLine(c.Given).value(), c.Want);
  }
  // A cut-off value and two values in a row both give an error, since either would make the line
  // invalid JSON.
  EXPECT_FALSE(internal::replyLine({200, "", "{\"a\":"}).ok());
  EXPECT_FALSE(internal::replyLine({200, "", "1 2"}).ok());
}

// A reply handed over is written in its body's buffer when that is compact
// and has room, else copied: the same line either way.
TEST(StdioTest, ReplyLinesMadeInTheBodysBuffer) {
  // About 529 kB, far more than a string can hold within its own object. The titles contain
  // spaces, which must not make the body count as uncompacted.
  std::string large = "{\"items\":[";
  for (int i = 0; i < 20000; ++i) {
    large += i == 0 ? "" : ",";
    large += "{\"title\":\"task " + std::to_string(i) + " a b\"}";
  }
  large += "]}";
  for (const std::string& body :
       {large, std::string("{\"a\":[1,\"x y\\n\"]}"), std::string("\"\""),
        std::string("{ \"a\" : 1 }"), std::string("[1,2] "),
        std::string("{\"a\":"), std::string("1 2")}) {
    // The line needs its head and two closing bytes beyond the body. Room of 0 or 1 asks for too
    // little, 200 for more than enough. These are lower bounds, as reserve may round the capacity
    // up.
    for (const size_t room : {size_t{0}, size_t{1}, size_t{200}}) {
      const Reply copied{200, "s1.\"q\"\x01", body};
      Reply moved = copied;
      moved.Body->reserve(body.size() + room);
      // Taken after reserve, which may move the text to a new buffer.
      const char* buffer = moved.Body->data();
      const absl::StatusOr<std::string> want = internal::replyLine(copied);
      const absl::StatusOr<std::string> got =
          internal::replyLine(std::move(moved));
      ASSERT_EQ(got.ok(), want.ok()) << body.substr(0, 40) << " " << room;
      // Cut-off or doubled values must fail in both overloads; there is then no line to compare.
      if (!want.ok()) continue;
      EXPECT_EQ(*got, *want) << body.substr(0, 40) << " " << room;
      // Checked only where the result is certain. A short string may live inside the string
      // object, and moving it then changes its address even when no new buffer was made.
      if (room == 200 && body == large) {
        EXPECT_EQ(got->data(), buffer);
      }
    }
  }
}

// Takes a line in pieces, each write kept; the write numbered `FailAt`
// fails.
class pieceSink final : public ReplySink {
 public:
  std::vector<std::string> Writes;
  // No count of writes equals -1, so by default nothing fails. Once a write fails the count stops
  // growing, so the writes after it fail too.
  int FailAt = -1;
  absl::Status Write(std::string_view piece) override {
    if (static_cast<int>(Writes.size()) == FailAt) {
      return absl::UnavailableError("write /dev/stdout: broken pipe");
    }
    Writes.emplace_back(piece);
    return absl::OkStatus();
  }
  // Makes serveStdio hand its linePieces to the request, which sends the line's head before the
  // first piece.
  bool TakesPieces() const override { return true; }
};

// A library of `tasks` tasks in a folder of its own, and the engine over it.
class servedLibrary {
 public:
  explicit servedLibrary(int tasks) {
    // The process id keeps test processes running at the same time out of each other's folder.
    // Anything left under that name is removed before the library is written.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("stdio-pieces-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "lib");
    // Closed when the constructor returns, so the file is complete before engine() opens the
    // library.
    std::ofstream live(dir_ / "lib" / "tasks.jsonl");
    live << "{\"type\":\"meta\",\"version\":2}\n"
            "{\"type\":\"section\",\"id\":\"000000f1\",\"title\":\"Inbox\"}"
            "\n";
    for (int i = 0; i < tasks; ++i) {
      char id[9];
      // Eight hex digits and the terminating zero fill the 9 bytes. Task 0 is 00000100 and task 1
      // is 00000101, the one asked for by id below. Starting at 0x100 keeps the ids clear of the
      // section's 000000f1.
      std::snprintf(id, sizeof id, "%08x", 0x100 + i);
      live << "{\"type\":\"task\",\"id\":\"" << id
           << "\",\"parent\":\"000000f1\",\"state\":\""
           << (i % 5 == 0 ? "DONE\",\"closed\":\"2026-05-01" : "TODO")
           << "\",\"title\":\"Task " << i
           << " with a title of some length\",\"tags\":[\"work\",\"@desk\"]}\n";
    }
  }
  ~servedLibrary() { std::filesystem::remove_all(dir_); }

  // The locations given all lie under dir_, so what is written to them goes when the destructor
  // removes the folder. The object must outlive the engine it returns.
  absl::StatusOr<Engine> engine() const {
    const determinism::Env env({
        {"HOME", dir_.string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"XDG_STATE_HOME", (dir_ / "state").string()},
        {"ZORVIL_DIR", (dir_ / "lib").string()},
        {"ZORVIL_PIN_NOW", "2026-06-01T12:00:00Z"},
        {"ZORVIL_PIN_IDS", "seq"},
        {"ZORVIL_TIMEZONE", "UTC"},
    });
    return buildServer(env, 4747, nullptr, config::Resolve(env));
  }

 private:
  std::filesystem::path dir_;
};

// A long answer goes out in pieces as it is written, the line's head
// first: the bytes are those of the line written whole. Short answers, and
// answers that may be written twice, go whole.
TEST(StdioTest, LongAnswersGoOutInPieces) {
  // Declared before the engine, so it is destroyed after it. Of the 1500 tasks every fifth is
  // DONE, which leaves 1200 open.
  const servedLibrary library(1500);
  absl::StatusOr<Engine> engine = library.engine();
  ASSERT_TRUE(engine.ok()) << engine.status();
  struct Case {
    std::string Path;
    bool Pieces;
  };
  for (const Case& c : std::vector<Case>{
           {"/api/v1/snapshot", true},
           {"/api/v1/tasks?scope=open", true},
           {"/api/v1/tasks?scope=all", true},
           {"/api/v1/snapshot?closed=none", false},
           {"/api/v1/tasks/00000101", false},
           {"/api/v1/meta", false},
       }) {
    SCOPED_TRACE(c.Path);
    const std::string line = R"({"method":"GET","path":")" + c.Path + "\"}\n";
    memorySource source(line, kLineBuffer);
    pieceSink sink;
    ASSERT_TRUE(serveStdio(source, sink, kAddress, *engine).ok());
    // The same request again through a sink that refuses pieces gives the whole line to compare
    // the joined pieces with.
    const served whole = serve(line, *engine);
    ASSERT_TRUE(whole.Status.ok()) << whole.Status;
    ASSERT_EQ(whole.Lines.size(), 1u);
    ASSERT_THAT(whole.Lines[0], ::testing::StartsWith("{\"status\":200,"));
    std::string joined;
    for (const std::string& piece : sink.Writes) joined += piece;
    EXPECT_EQ(joined, whole.Lines[0]);
    // Works both ways: a long answer must take more than one write, a short one exactly one.
    EXPECT_EQ(sink.Writes.size() > 1, c.Pieces) << sink.Writes.size();
  }

  // A list asked for again goes whole, kept for the asks after it, which
  // it serves.
  {
    const std::string open =
        R"({"method":"GET","path":"/api/v1/tasks?scope=open&tag=work"})"
        "\n";
    const std::string input = open + open + open;
    memorySource source(input, kLineBuffer);
    pieceSink sink;
    ASSERT_TRUE(serveStdio(source, sink, kAddress, *engine).ok());
    // The second and third answers take one write each, so more than three writes means that the
    // first was split.
    ASSERT_GT(sink.Writes.size(), 3u);
    // The last two writes are the whole answers, so this is both the number of pieces in the first
    // answer and the index of the second.
    const size_t first = sink.Writes.size() - 2;
    std::string joined;
    for (size_t i = 0; i < first; ++i) joined += sink.Writes[i];
    EXPECT_EQ(sink.Writes[first], joined);
    EXPECT_EQ(sink.Writes[first + 1], joined);
  }

  // A write that fails part way ends the serving with its error, the line
  // left unended and no later line answered.
  const std::string snapshot = R"({"method":"GET","path":"/api/v1/snapshot"})";
  const std::string input = snapshot + "\n" + snapshot + "\n";
  memorySource source(input, kLineBuffer);
  pieceSink sink;
  // Writes 0 and 1, the line's head and the first piece, are accepted, and write 2 fails. Were the
  // snapshots sent whole, two lines would need only two writes and the failure would never come.
  sink.FailAt = 2;
  EXPECT_EQ(serveStdio(source, sink, kAddress, *engine).message(),
            "write /dev/stdout: broken pipe");
  EXPECT_EQ(sink.Writes.size(), 2u);
}

// The rest of a line whose first part went out: the body's end after it,
// or an error when the answer broke off.
TEST(StdioTest, TheRestOfALineInPieces) {
  const Reply rest{200, "", "]}", true};
  // The copy makes a temporary, which selects the overload that looks at Pieces. It adds only the
  // closing brace and the newline, as the head is already out.
  EXPECT_EQ(internal::replyLine(Reply(rest)).value(), "]}}\n");
  // With part of a 200 line already written, an error status cannot be sent any more, so the
  // result is an error that ends the serving.
  EXPECT_FALSE(internal::replyLine(Reply{503, "", std::nullopt, true}).ok());
}

// ---- Damaged input ----

std::string damaged(std::mt19937_64& rng) {
  // Valid frames of different kinds: plain, with preconditions, import, sync, null and the refused
  // events route. Damage to them tends to get further than random bytes would.
  static const std::vector<std::string> kGood = {
      R"({"method":"GET","path":"/api/v1/history"})",
      R"({"method":"PATCH","path":"/api/v1/tasks/0000000a","if_match":"v1.a","body":{"title":"x","tags":["a","b"]}})",
      R"({"method":"POST","path":"/api/v1/imports/preview","body":{"format":"csv","text":"a,b\n1,2"}})",
      R"({"sync":"export","body":{"live":"x","archive":"y"}})",
      R"({"method":"GET","path":"/api/v1/history","if_none_match":"s1.abc.000000000000"})",
      R"(null)",
      R"({"method":"DELETE","path":"/api/v1/tasks/0000000a?cascade=true","if_match":null})",
      R"({"method":"GET","path":"/api/v1/events"})",
  };
  // Gives 0 to n - 1. `n` must not be 0, or the unsigned upper bound would wrap.
  const auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  std::string line = kGood[pick(kGood.size())];
  const int edits = static_cast<int>(pick(4));
  for (int e = 0; e < edits; ++e) {
    // May equal the line's length, which makes an insertion an append and a cut no change.
    const size_t at = pick(line.size() + 1);
    switch (pick(9)) {
      case 0:  // cut
        line.resize(at);
        break;
      case 1:  // a flipped byte
        if (!line.empty()) {
          // `at` may be one past the end, so it is pulled back to the last byte; one of its 8 bits
          // is then flipped.
          line[std::min(at, line.size() - 1)] ^=
              static_cast<char>(1 << pick(8));
        }
        break;
      case 2:  // not UTF-8
        line.insert(
            at, std::vector<std::string>{"\xff", "\xc3\x28", "\xc0\xaf",
                                         "\xed\xa0\x80", "\xe2\x82"}[pick(5)]);
        break;
      case 3:  // a NUL byte, raw or escaped
        // The raw byte is built by count, because a literal holding only a NUL would convert to an
        // empty string.
        line.insert(at, pick(2) == 0 ? std::string(1, '\0') : "\\u0000");
        break;
      case 4: {  // deep nesting around the limit
        // Gives 995 to 1004 arrays, so 996 to 1005 levels with the line's object; 1000 is the
        // deepest accepted. The whole line is replaced, which drops earlier edits.
        const int depth = 995 + static_cast<int>(pick(10));
        line = R"({"method":"GET","path":"/api/v1/history","body":)" +
               nested(depth) + "}";
        break;
      }
      case 5:  // huge and odd numbers
        line.insert(at, std::vector<std::string>{
                            "1e99999", "-0", "1.", "01",
                            "123456789012345678901234567890"}[pick(5)]);
        break;
      case 6:  // stray structure
        line.insert(at, std::string(1, "{}[]\",:\\\r"[pick(9)]));
        break;
      case 7:  // a duplicate member
        if (line.size() > 1 && line[0] == '{') {
          // Put first, so a "method" already in the line comes later and wins, as decodeFrame
          // overwrites on each match. A sync line gains a method it must not have.
          line.insert(1, R"("method":"PUT",)");
        }
        break;
      default:  // unchanged
        break;
    }
  }
  return line;
}

// A line of about `length` bytes, decodable or not, import or not.
std::string longLine(std::mt19937_64& rng, size_t length) {
  static const std::vector<std::string> kHeads = {
      R"("method":"GET","path":"/api/v1/history")",
      R"("method":"POST","path":"/api/v1/imports")",
      R"("sync":"merge")",
      R"("junk":true)",
  };
  return paddedLine(
      length,
      kHeads[std::uniform_int_distribution<size_t>(0, kHeads.size() - 1)(rng)]);
}

// What the bridge must answer for each line of `input`, worked out line by
// line: the stream's replies must be exactly these, in this order.
std::vector<std::string> expectedReplies(std::string_view input,
                                         Engine& engine) {
  // Splits the input with a plain search instead of lineReader, so mistakes in buffering show up
  // as a difference. It looks at the finished bytes, so a newline made by damage starts a new line
  // here too. Nothing after the last newline means no further reply.
  std::vector<std::string> out;
  while (!input.empty()) {
    const size_t nl = input.find('\n');
    const size_t length = nl == std::string_view::npos ? input.size() : nl + 1;
    const std::string_view line = input.substr(0, length);
    input.remove_prefix(length);
    out.push_back(
        line.size() > kLongestLine
            ? kLineOver32MiB
            : internal::replyLine(dispatchFrame(line, kAddress, engine))
                  .value());
  }
  return out;
}

TEST(StdioTest, DamagedLines) {
  // Printed and put into the failure trace, so that a failing run can be repeated by setting this
  // value.
  const uint64_t seed = std::random_device()();
  std::cout << "seed " << seed << "\n";
  std::mt19937_64 rng(seed);
  Engine engine = fakeEngine();
  constexpr size_t kMiB = 1 << 20;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " +
                 std::to_string(round));
    std::string input;
    const int lines = 40 + static_cast<int>(rng() % 40);
    for (int i = 0; i < lines; ++i) {
      if (rng() % 20 == 0) {
        // Around a limit: the buffer, or (rarely) the longest line.
        const size_t limit = rng() % 8 == 0 ? 32 * kMiB : kMiB;
        // From 2 bytes below the limit to 1 above it. For 1 MiB that is 1048574 to 1048577 bytes
        // before the newline, which covers both sides of the edge.
        input += longLine(rng, limit - 2 + rng() % 4);
      } else {
        input += damaged(rng);
      }
      // The last line goes without its newline about half the time, which exercises the reader's
      // end-of-input path.
      if (i + 1 < lines || rng() % 2 == 0) input += "\n";
    }
    const std::vector<std::string> want = expectedReplies(input, engine);
    // Chunks run from 1 byte to 2 MiB. Larger ones than the reader's free space are cut down by
    // memorySource.
    const served got = serve(input, engine, 1 + rng() % (2 * kMiB));
    ASSERT_TRUE(got.Status.ok()) << got.Status;
    ASSERT_EQ(got.Lines, want);
    for (const std::string& reply : got.Lines) {
      // Equal replies could still be equally wrong, so each must also decode as JSON with an
      // integer status and a body, and contain no newline but its last byte.
      absl::StatusOr<json::Decoded> d = json::Decode(reply);
      ASSERT_TRUE(d.ok()) << reply;
      const json::Decoded* status = json::Member(*d, "status");
      ASSERT_NE(status, nullptr) << reply;
      EXPECT_TRUE(json::DecodedInt(*status).has_value()) << reply;
      ASSERT_NE(json::Member(*d, "body"), nullptr) << reply;
      EXPECT_EQ(reply.find('\n'), reply.size() - 1) << reply;
    }
  }
}

// Standard input tells that it ends only when that is sure without a
// read: a pipe whose writer is gone and which holds nothing more.
TEST(StdioTest, InputEndsWithoutWaitingOnlyWhenDrainedAndClosed) {
  // A held byte makes poll report POLLIN, so the answer is false even when the writer is gone: a
  // read would still give data. With the writer open and nothing held, poll times out at once and
  // the answer is false as well.
  struct Case {
    const char* What;
    bool WriteByte;
    bool CloseWriter;
    bool Ends;
  } cases[] = {
      {"writer open, nothing held", false, false, false},
      {"writer open, a byte held", true, false, false},
      {"writer gone, a byte held", true, true, false},
      {"writer gone, nothing held", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    if (c.WriteByte) {
      ASSERT_EQ(write(fds[1], "x", 1), 1);
    }
    if (c.CloseWriter) close(fds[1]);
    FDSource source(fds[0]);
    EXPECT_EQ(source.EndsWithoutWaiting(), c.Ends);
    close(fds[0]);
    // Closed only if it was not closed above; closing a number twice could hit a descriptor opened
    // in between.
    if (!c.CloseWriter) close(fds[1]);
  }
}

}  // namespace
}  // namespace zorvil::main
