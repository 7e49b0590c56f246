/*
 * Tests the event stream at three levels: the slot counter alone, serveEvents driven by a scripted
 * sink, and a running HTTP server read through a client socket. The scripted tests run on one
 * thread: each wait of the stream runs the next step, which may change the store, and the sink
 * records what is sent. Long intervals switch off whichever of polling and heartbeat a test does
 * not want, so the recorded chunks can be compared exactly. The socket tests use short intervals
 * and allow for keep-alives in between.
 */
#include "api/events.h"

#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/http_server.h"
#include "api/test_app.h"
#include "api/test_client.h"
#include "api/test_library.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "store/create.h"

namespace zorvil::api {
namespace {

using testing::Client;
using ::testing::HasSubstr;
using testing::TestLibrary;

// Creates a task directly in the store, past the server, so the stream can learn of it only by
// polling. A failed assertion returns from this helper, not from the calling test.
void addTask(const TestLibrary& lib, const std::string& title) {
  store::CreateCommand add;
  add.Title = title;
  const store::MutationResult r =
      store::CreateTask(lib.Store(), add, "2024-03-10");
  ASSERT_TRUE(r.OK()) << r.FirstError();
}

// A sink that can flush, whose waits run the test's steps one by one; when
// the steps run out, the client is gone.
class scriptedSink final : public EventSink {
 public:
  std::deque<std::function<EventSink::Woken()>> Steps;
  // Whole is set by Send and Head by Begin, so a test can tell a refusal from a stream that began.
  std::optional<Response> Whole;
  std::optional<Response> Head;
  std::vector<std::string> Chunks;
  bool Flushes = true;
  int FailChunkAt = -1;  // the index of a chunk whose write fails

  bool Send(const Response& r) override {
    Whole = r;
    return true;
  }
  bool CanFlush() const override { return Flushes; }
  bool Begin(const Response& head) override {
    Head = head;
    return true;
  }
  bool Chunk(std::string_view bytes) override {
    // The number of chunks kept so far is the index of the next one: with FailChunkAt 1 the first
    // chunk is stored and the second fails. The default -1 never matches.
    if (static_cast<int>(Chunks.size()) == FailChunkAt) return false;
    Chunks.emplace_back(bytes);
    return true;
  }
  Woken Wait(absl::Duration timeout, int signal) override {
    // Ends the stream after the last step, so serveEvents returns; a script of three steps allows
    // three waits and a fourth that ends it.
    if (Steps.empty()) return Woken::kGone;
    // The step stands for whatever happened while waiting; the wait itself
    // still ends by its time or the signal.
    const Woken woken = Steps.front()();
    Steps.pop_front();
    // A step that reports a signal or a lost client skips the real wait.
    if (woken != Woken::kTimeout) return woken;
    // The real wait lets the interval pass on the clock, which serveEvents reads again before it
    // polls or sends a keep-alive.
    return EventSink::Wait(timeout, signal);
  }
};

EventSink::Woken timeout() { return EventSink::Woken::kTimeout; }

struct Streaming {
  // Declared before the server made from it, so it is destroyed after the server.
  TestLibrary Lib;
  std::unique_ptr<Server> S;

  // Tests that leave the limit at 0 still get a stream, so 0 does not mean that none is allowed.
  explicit Streaming(absl::Duration poll, absl::Duration heartbeat,
                     int64_t limit = 0) {
    Options o;
    o.EventPollInterval = poll;
    o.EventHeartbeat = heartbeat;
    o.EventStreamLimit = limit;
    S = Lib.NewServer(o);
  }
  std::string revision() const { return *S->options().App->StoreRevision(); }
  void serve(scriptedSink& sink, std::vector<Header> extra = {}) {
    Request r;
    r.Method = "GET";
    r.Target = "/api/v1/events";
    r.Headers = {{"Host", "127.0.0.1:4747"}};
    for (Header& h : extra) r.Headers.push_back(std::move(h));
    // Blocks until the stream ends, which the sink's script must bring about.
    S->ServeEvents(r, sink);
  }
};

TEST(EventsTest, FirstEventThenOneEventPerChange) {
  // The one-hour heartbeat keeps keep-alives out of the chunk list compared below.
  Streaming s(absl::Milliseconds(1), absl::Hours(1));
  // Read before the stream starts, since the first step already changes the store.
  const std::string first = s.revision();
  scriptedSink sink;
  std::string newest;
  sink.Steps = {
      // Two changes within one poll interval give one event.
      [&] {
        addTask(s.Lib, "a");
        addTask(s.Lib, "b");
        newest = s.revision();
        return timeout();
      },
      timeout,  // nothing changed: nothing sent
      timeout,
  };
  s.serve(sink);
  ASSERT_TRUE(sink.Head.has_value());
  EXPECT_FALSE(sink.Whole.has_value());
  EXPECT_EQ(sink.Head->Status, 200);
  EXPECT_EQ(sink.Head->Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(sink.Head->Get("Cache-Control"), "no-store");
  EXPECT_EQ(sink.Head->Get("X-Request-Id").substr(0, 4), "req_");
  EXPECT_NE(first, newest);
  EXPECT_EQ(sink.Chunks,
            (std::vector<std::string>{internal::eventFrame(first),
                                      internal::eventFrame(newest)}));
  EXPECT_EQ(internal::eventFrame("s1.ab"),
            "id: s1.ab\nevent: store.changed\n"
            "data: {\"store_revision\":\"s1.ab\"}\n\n");
}

TEST(EventsTest, LastEventIDSkipsTheFirstEventAndKeepAlivesFollow) {
  // The intervals are swapped here: no poll comes due, and each 1 ms wait ends in one keep-alive.
  Streaming s(absl::Hours(1), absl::Milliseconds(1));
  scriptedSink sink;
  // Two steps give two keep-alives; the third wait finds no step and ends the stream.
  sink.Steps = {timeout, timeout};
  s.serve(sink, {{"Last-Event-ID", s.revision()}});
  EXPECT_EQ(sink.Chunks,
            (std::vector<std::string>{": keep-alive\n\n", ": keep-alive\n\n"}));

  // Any other id is not the revision.
  scriptedSink other;
  // This sink has no steps, so what it records is what was sent before the first wait.
  s.serve(other, {{"Last-Event-ID", "s1.old"}});
  EXPECT_EQ(other.Chunks,
            std::vector<std::string>{internal::eventFrame(s.revision())});
}

TEST(EventsTest, AFailedWriteEndsTheStream) {
  Streaming s(absl::Milliseconds(1), absl::Hours(1), 1);
  scriptedSink sink;
  // Chunk 0, the first event, goes through; chunk 1, the event for the first change, fails.
  sink.FailChunkAt = 1;
  int waits = 0;
  const auto change = [&] {
    ++waits;
    addTask(s.Lib, "x");
    return timeout();
  };
  sink.Steps = {change, change, change};
  s.serve(sink);
  // The two remaining steps must not run: the stream ends at the failed write instead of trying
  // again.
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(sink.Chunks.size(), 1u);
  // Its one slot was given back.
  scriptedSink next;
  // With a limit of 1 this stream can begin only if the failed one released its slot.
  s.serve(next);
  EXPECT_TRUE(next.Head.has_value());
}

TEST(EventsTest, Refusals) {
  Streaming s(absl::Hours(1), absl::Hours(1), 2);
  // Runs a request that must not start a stream and returns its whole answer; the check inside
  // reports the target if a head was sent.
  const auto refused = [&](const std::string& target, bool flushes = true) {
    scriptedSink sink;
    sink.Flushes = flushes;
    Request r;
    r.Method = "GET";
    r.Target = target;
    r.Headers = {{"Host", "127.0.0.1:4747"}};
    s.S->ServeEvents(r, sink);
    EXPECT_FALSE(sink.Head.has_value()) << target;
    return sink.Whole.value_or(Response{});
  };
  // The sink can flush and slots are free, so the query alone causes this refusal.
  Response r = refused("/api/v1/events?x=1");
  EXPECT_EQ(r.Status, 422);
  EXPECT_THAT(*r.Body, HasSubstr(R"("query":["unknown query field x"])"));
  r = refused("/api/v1/events", /*flushes=*/false);
  EXPECT_EQ(r.Status, 501);
  EXPECT_THAT(*r.Body, HasSubstr("This build cannot stream events \u2014 the "
                                 "connection cannot be flushed."));

  // Handle answers an events request that reaches it the same way.
  const Response handled = testing::Get(*s.S, "/api/v1/events");
  EXPECT_EQ(handled.Status, 501);

  // A revision that cannot be read is an ordinary error answer.
  Options o;
  // The store revision of this fake application cannot be read. Its error does not begin with the
  // lock timeout text, so the table's message is expected below.
  o.App = testing::FakeApp();
  o.Read = [] { return std::make_pair(CheckedRead{}, absl::OkStatus()); };
  auto nowhere = std::move(*New(std::move(o)));
  scriptedSink lost;
  Request req;
  req.Method = "GET";
  req.Target = "/api/v1/events";
  req.Headers = {{"Host", "127.0.0.1:4747"}};
  nowhere->ServeEvents(req, lost);
  ASSERT_TRUE(lost.Whole.has_value());
  EXPECT_EQ(lost.Whole->Status, 503);
  EXPECT_THAT(
      *lost.Whole->Body,
      HasSubstr(R"("message":"The task store is unavailable; retry.")"));

  // At shutdown new streams are refused.
  s.S->CloseStreams();
  r = refused("/api/v1/events");
  EXPECT_EQ(r.Status, 503);
  EXPECT_THAT(*r.Body,
              HasSubstr(R"("message":"The server is shutting down.")"));
  // A second close must have no effect.
  s.S->CloseStreams();
}

TEST(EventsTest, TheLimitAndItsSlots) {
  internal::eventStreams streams(2);
  // Each result is kept in a variable because the release inside it is the way to give the slot
  // back.
  auto a = streams.acquire();
  auto b = streams.acquire();
  ASSERT_TRUE(std::holds_alternative<internal::eventStreams::release>(a));
  ASSERT_TRUE(std::holds_alternative<internal::eventStreams::release>(b));
  auto c = streams.acquire();
  ASSERT_TRUE(std::holds_alternative<internal::httpError>(c));
  const internal::httpError& e = std::get<internal::httpError>(c);
  EXPECT_EQ(e.Status, 503);
  EXPECT_EQ(e.Message,
            "Too many open event streams; close one or poll /meta with "
            "If-None-Match.");
  EXPECT_EQ(e.Headers, (internal::headerMap{{"Retry-After", "5"}}));
  jsonout::Writer w;
  w.BeginObject();
  // The details writer adds keys to an object that is already open, hence the calls around it.
  e.Details(w);
  w.EndObject();
  EXPECT_EQ(w.String(), R"({"reason":"stream_limit","limit":2})");

  // A release counts once, however often it is called.
  std::get<internal::eventStreams::release>(a)();
  std::get<internal::eventStreams::release>(a)();
  // The returned release is dropped without being called, which does not free the slot. The count
  // goes from 2 to 1 by the two calls above and back to 2 here, so the next acquire is refused;
  // had both calls counted, it would succeed.
  EXPECT_TRUE(std::holds_alternative<internal::eventStreams::release>(
      streams.acquire()));
  EXPECT_TRUE(std::holds_alternative<internal::httpError>(streams.acquire()));
}

// ---- Over a real connection ----

class RunningLibrary {
 public:
  explicit RunningLibrary(int64_t limit) {
    // Port 0 lets the system pick a free port. It is read back from the listener because the
    // options and the Host header both need the real number.
    absl::StatusOr<Listener> listener = Listen(0);
    EXPECT_TRUE(listener.ok());
    port_ = listener->Port();
    Options o;
    o.Port = port_;
    o.EventStreamLimit = limit;
    o.EventPollInterval = absl::Milliseconds(10);
    o.EventHeartbeat = absl::Milliseconds(50);
    server_ = lib_.NewServer(o);
    http_ = std::make_unique<HTTPServer>(*server_, std::move(*listener));
    // Serve runs until shutdown, so it gets its own thread and its status is collected in the
    // destructor.
    served_ = std::async(std::launch::async, [this] { return http_->Serve(); });
  }
  ~RunningLibrary() {
    // Must come before get, which waits for Serve to return. Some tests have already shut the
    // server down by then, so this can be the second call.
    http_->Shutdown(absl::Seconds(5));
    EXPECT_TRUE(served_.get().ok());
  }
  int port() const { return port_; }
  const TestLibrary& lib() const { return lib_; }
  HTTPServer& http() { return *http_; }
  std::string revision() const {
    return *server_->options().App->StoreRevision();
  }
  std::string request(std::string_view extra = "") const {
    // extra must consist of complete header lines, each with its own line end; the last line end
    // here closes the head.
    return "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(port_) + "\r\n" + std::string(extra) + "\r\n";
  }

 private:
  // The order matters for destruction, which runs from the bottom up: the HTTP server goes before
  // the server it uses, and the library goes last.
  TestLibrary lib_;
  int port_ = 0;
  std::unique_ptr<Server> server_;
  std::unique_ptr<HTTPServer> http_;
  std::future<absl::Status> served_;
};

// One chunk of a chunked body as it goes over the wire.
std::string chunk(std::string_view bytes) {
  char size[20];
  // The size is in hexadecimal: the keep-alive is 14 bytes long, so its chunk begins with "e".
  std::snprintf(size, sizeof size, "%zx", bytes.size());
  return std::string(size) + "\r\n" + std::string(bytes) + "\r\n";
}

TEST(EventsOverHTTPTest, ChunksAsTheyHappenAndTheLimit) {
  RunningLibrary s(2);
  Client a(s.port());
  ASSERT_TRUE(a.Send(s.request()));
  // Reads only the head, because the body of an open stream has no end yet.
  const std::optional<testing::Reply> head = a.Read(/*head_only=*/true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Status, 200);
  EXPECT_EQ(head->Get("Transfer-Encoding"), "chunked");
  EXPECT_EQ(head->Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(head->Get("Content-Length"), "");
  const std::string first = chunk(internal::eventFrame(s.revision()));
  // Equality also shows that no other bytes came before the first event.
  EXPECT_EQ(a.ReadUntil(first), first);

  addTask(s.lib(), "new");
  const std::string changed = chunk(internal::eventFrame(s.revision()));
  const std::optional<std::string> got = a.ReadUntil(changed);
  ASSERT_TRUE(got.has_value());
  // Only keep-alives may come before it.
  std::string rest = got->substr(0, got->size() - changed.size());
  const std::string beat = chunk(": keep-alive\n\n");
  while (rest.rfind(beat, 0) == 0) rest.erase(0, beat.size());
  EXPECT_EQ(rest, "");
  EXPECT_TRUE(a.ReadUntil(beat).has_value());

  Client b(s.port());
  // Sending the current revision suppresses the first event, so a keep-alive must be the first
  // thing this client reads.
  ASSERT_TRUE(b.Send(s.request("Last-Event-ID: " + s.revision() + "\r\n")));
  ASSERT_TRUE(b.Read(true).has_value());
  EXPECT_EQ(b.ReadUntil(beat), beat);

  Client c(s.port());
  // Streams a and b hold both slots, so the third request gets an ordinary complete reply.
  ASSERT_TRUE(c.Send(s.request()));
  const std::optional<testing::Reply> refused = c.Read();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Status, 503);
  EXPECT_EQ(refused->Get("Retry-After"), "5");
  EXPECT_THAT(refused->Body,
              HasSubstr(R"("details":{"reason":"stream_limit","limit":2})"));

  // A client that goes away gives its slot back within a poll or so.
  ::shutdown(b.fd(), SHUT_RDWR);
  bool accepted = false;
  // The server notices the lost client only at a later wait or write, so the test retries: up to
  // 200 attempts with 10 ms pauses allow about two seconds. Refused attempts take no slot.
  for (int attempt = 0; attempt < 200 && !accepted; ++attempt) {
    Client d(s.port());
    ASSERT_TRUE(d.Send(s.request()));
    const std::optional<testing::Reply> r = d.Read(true);
    ASSERT_TRUE(r.has_value());
    accepted = r->Status == 200;
    if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(accepted);

  // Shutting down ends the open stream properly.
  s.http().Shutdown(absl::Seconds(5));
  // A chunk of size zero marks the regular end of a chunked body; a connection that was merely cut
  // would lack it.
  EXPECT_TRUE(a.ReadUntil("0\r\n\r\n").has_value());
  EXPECT_TRUE(a.ClosedByServer());
}

TEST(EventsOverHTTPTest, AnOldClientGetsTheStreamUnchunked) {
  RunningLibrary s(1);
  Client c(s.port());
  // HTTP/1.0 has no chunked transfer coding, so the closing of the connection marks the end of the
  // body.
  ASSERT_TRUE(c.Send("GET /api/v1/events HTTP/1.0\r\nHost: 127.0.0.1:" +
                     std::to_string(s.port()) + "\r\n\r\n"));
  const std::optional<testing::Reply> head = c.Read();
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Status, 200);
  EXPECT_EQ(head->Get("Transfer-Encoding"), "");
  EXPECT_EQ(head->Get("Connection"), "close");
  const std::string first = internal::eventFrame(s.revision());
  // The frame arrives as raw bytes, without a size line in front.
  EXPECT_EQ(c.ReadUntil(first), first);
  s.http().Shutdown(absl::Seconds(5));
  EXPECT_TRUE(c.ClosedByServer());
}

// The conditional poll as a browser-like client sends it.
TEST(EventsOverHTTPTest, ConditionalMeta) {
  RunningLibrary s(1);
  Client c(s.port());
  const std::string host =
      "Host: 127.0.0.1:" + std::to_string(s.port()) + "\r\n";
  ASSERT_TRUE(c.Send("GET /api/v1/meta HTTP/1.1\r\n" + host + "\r\n"));
  const std::optional<testing::Reply> first = c.Read();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->Status, 200);
  // The header value includes its double quotes, so it can be put into If-None-Match as it stands.
  const std::string tag(first->Get("ETag"));
  // Covers a weak prefix and a list whose first entry does not match.
  for (const std::string& condition :
       {"W/" + tag, "\"s1.other.000000000000\", " + tag}) {
    ASSERT_TRUE(c.Send("GET /api/v1/meta HTTP/1.1\r\n" + host +
                       "If-None-Match: " + condition + "\r\n\r\n"));
    const std::optional<testing::Reply> r = c.Read();
    ASSERT_TRUE(r.has_value()) << condition;
    EXPECT_EQ(r->Status, 304) << condition;
    EXPECT_EQ(r->Get("Cache-Control"), "no-cache");
    EXPECT_EQ(r->Get("ETag"), tag);
    EXPECT_EQ(r->Get("Content-Length"), "");
    EXPECT_EQ(r->Body, "");
  }
  // The connection stays in step after a reply without a body.
  ASSERT_TRUE(c.Send("GET /healthz HTTP/1.1\r\n" + host + "\r\n"));
  const std::optional<testing::Reply> after = c.Read();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->Body, R"({"status":"ok"})");
}

}  // namespace
}  // namespace zorvil::api
