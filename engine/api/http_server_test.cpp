/*
 * Drives the HTTP server over real loopback sockets and checks its answers, the connections it
 * closes and the lines it logs. Running puts a whole server on a free port and serves it from a
 * background thread; tests then open Clients on that port, send raw request text and read the
 * replies. Some tests pass their own request-id function, which the server calls while answering,
 * to hold a request in progress or to see which thread answers it. Whatever that function captures
 * is declared before Running so that it outlives the server. Running's destructor shuts the server
 * down and checks that Serve ended well.
 */
#include "api/http_server.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "api/connection.h"
#include "api/test_app.h"
#include "api/test_client.h"
#include "gtest/gtest.h"

namespace zorvil::api {
namespace {

using testing::Client;
using testing::Reply;

// An engine server on a free loopback port, serving on its own thread. Its
// library cannot be reached, so the history answers 503 "unavailable".
class Running {
 public:
  // A test that passes `ids` gets it called from the server's threads, so it must be thread-safe
  // and may block.
  explicit Running(HTTPLimits limits = {},
                   std::function<std::string()> ids = nullptr) {
    // Port 0 lets the system choose, so test runs side by side do not collide.
    absl::StatusOr<Listener> listener = Listen(0);
    EXPECT_TRUE(listener.ok()) << listener.status();
    // Read before the listener is moved into the HTTPServer below; the options and the Host header
    // need the number too.
    port_ = listener->Port();
    Options o;
    o.App = testing::FakeApp();
    o.Read = [] {
      CheckedRead r;
      r.Status = "ok";
      return std::make_pair(std::move(r), absl::OkStatus());
    };
    o.Port = port_;
    o.RequestIDs = std::move(ids);
    // Called from connection threads while a test may be reading log(), hence the lock.
    o.Logger = [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(logMu_);
      log_.append(line);
    };
    server_ = std::move(*New(std::move(o)));
    // The HTTPServer takes the Server by reference, so server_ is declared before http_ and
    // destroyed after it.
    http_ =
        std::make_unique<HTTPServer>(*server_, std::move(*listener), limits);
    // Serve blocks until Shutdown, so it needs a thread at once; a deferred launch would not run
    // it before get().
    served_ = std::async(std::launch::async, [this] { return http_->Serve(); });
  }
  // Shutdown comes first because Serve returns only after it; get() before it would wait for ever.
  // A test may have shut the server down already, as a later call only waits.
  ~Running() {
    http_->Shutdown(absl::Seconds(5));
    EXPECT_TRUE(served_.get().ok());
  }

  int port() const { return port_; }
  HTTPServer& http() { return *http_; }
  // For waiting only. A future's get() works once, and the destructor makes that call.
  std::future<absl::Status>& served() { return served_; }
  // Returns a copy, as the text may grow as soon as the lock is dropped.
  std::string log() {
    std::lock_guard<std::mutex> lock(logMu_);
    return log_;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // A request without a body: the blank line ends it, and no Content-Length is sent whatever the
  // method.
  std::string get(std::string_view target,
                  std::string_view method = "GET") const {
    return std::string(method) + " " + std::string(target) +
           " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  }

 private:
  int port_ = 0;
  std::unique_ptr<Server> server_;
  std::unique_ptr<HTTPServer> http_;
  std::future<absl::Status> served_;
  std::mutex logMu_;
  std::string log_;
};

std::vector<std::string> names(const Reply& r) {
  std::vector<std::string> out;
  for (const Header& h : r.Headers) out.push_back(h.Name);
  return out;
}

// Compares the whole list of names in order, so a header added by the transport, such as Date or
// Server, fails the test.
TEST(HTTPServerTest, AnswersWithTheListedHeadersOnly) {
  Running s;
  Client c(s.port());
  ASSERT_TRUE(c.Send(s.get("/api/v1/history")));
  const std::optional<Reply> r = c.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, 503);
  EXPECT_EQ(names(*r),
            (std::vector<std::string>{"X-Request-Id", "Cache-Control",
                                      "Content-Type", "Content-Length"}));
  EXPECT_EQ(r->Get("Cache-Control"), "no-store");
  // The id differs from request to request, so it is taken from the header and then expected in
  // both the body and the log line.
  const std::string id(r->Get("X-Request-Id"));
  EXPECT_EQ(r->Body,
            R"({"error":{"code":"unavailable","message":"The task store is )"
            R"(unavailable; retry.","details":{"reason":"missing_folder"},)"
            R"("request_id":")" +
                id + R"("}})");
  // The log is read as soon as the reply is in, so the line has to be written before the answer is
  // complete.
  EXPECT_NE(s.log().find(
                R"({"event":"http_request","request_id":")" + id +
                R"(","method":"GET","route":"/api/v1/history","status":503,)"),
            std::string::npos)
      << s.log();
}

TEST(HTTPServerTest, KeepAlivePipeliningHeadAndAnyMethod) {
  Running s;
  Client c(s.port());
  // Two requests at once are answered in order on the one connection.
  ASSERT_TRUE(c.Send(s.get("/healthz", "HEAD") + s.get("/api/v1/history")));
  // A HEAD answer states a length but carries no body. Without the flag the client would take the
  // second answer's bytes for the missing body.
  std::optional<Reply> head = c.Read(/*head_only=*/true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Status, 404);
  // The length is that of the error body that was left out.
  EXPECT_NE(head->Get("Content-Length"), "0");
  std::optional<Reply> meta = c.Read();
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->Status, 503);

  // A method no route knows still reaches the router.
  ASSERT_TRUE(c.Send(s.get("/api/v1/history", "BREW")));
  std::optional<Reply> brew = c.Read();
  ASSERT_TRUE(brew.has_value());
  EXPECT_EQ(brew->Status, 404);
  EXPECT_NE(brew->Body.find("No endpoint matches that method and path."),
            std::string::npos);
  // No Connection header under HTTP/1.1 means the connection stays open: an unknown method is an
  // ordinary 404, not a broken request.
  EXPECT_EQ(brew->Get("Connection"), "");
  EXPECT_NE(
      s.log().find(R"("method":"BREW","route":"/api/v1/history","status":404)"),
      std::string::npos);

  // HTTP/1.0 closes unless asked to stay.
  Client old(s.port());
  ASSERT_TRUE(
      old.Send("GET /healthz HTTP/1.0\r\nHost: " + s.host() + "\r\n\r\n"));
  ASSERT_TRUE(old.Read().has_value());
  EXPECT_TRUE(old.ClosedByServer());
}

// After each of these requests the connection must end, mostly because the server can no longer
// tell where a next request would begin. Every case gets a fresh connection for that reason.
TEST(HTTPServerTest, RefusalsThatCloseTheConnection) {
  Running s;
  struct Case {
    std::string Request;
    int Status;
    std::string Message;
  };
  // Ends its own line but not the header, so a case can add more fields after it.
  const std::string host = "Host: " + s.host() + "\r\n";
  // The three bad lengths are a number with a letter in it, one past 64 bits, and two that
  // disagree. The Connection: close case is a sound request whose client asks for the close; its
  // field is inserted two bytes after the first \r, right behind the request line. In the last
  // case the value alone is kHeaderLimit bytes, so the name and request line push the header over
  // the limit.
  const std::vector<Case> cases = {
      {"POST /api/v1/tasks HTTP/1.1\r\n" + host + "Content-Length: 12a\r\n\r\n",
       400, "Content-Length is malformed."},
      {"POST /api/v1/tasks HTTP/1.1\r\n" + host +
           "Content-Length: 99999999999999999999999\r\n\r\n",
       400, "Content-Length is malformed."},
      {"POST /api/v1/tasks HTTP/1.1\r\n" + host +
           "Content-Length: 1\r\nContent-Length: 2\r\n\r\n",
       400, "Content-Length is malformed."},
      {"\x16\x03\x01garbage\r\n\r\n", 400, "The request is malformed."},
      {"GET /a b c HTTP/1.1\r\n" + host + "\r\n", 400,
       "The request is malformed."},
      // A body the route never reads leaves the connection out of step:
      // here the query is refused before the body is looked at.
      {"POST /api/v1/tasks?x=1 HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
       422, "One or more fields are invalid."},
      {"POST /api/v1/tasks?x=1 HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       422, "One or more fields are invalid."},
      {s.get("/api/v1/history")
           .insert(s.get("/api/v1/history").find("\r\n") + 2,
                   "Connection: close\r\n"),
       503, "The task store is unavailable; retry."},
      // A coding the server cannot undo: the body was once taken as
      // chunked and read undecoded, or as absent and read as a request.
      {"POST /api/v1/tasks HTTP/1.1\r\n" + host +
           "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       501, "Only the chunked transfer coding is accepted in a request."},
      {"POST /api/v1/tasks HTTP/1.1\r\n" + host +
           "Transfer-Encoding: gzip\r\n\r\n{}",
       501, "Only the chunked transfer coding is accepted in a request."},
      {"GET /healthz HTTP/1.1\r\n" + host +
           "X-Big: " + std::string(internal::kHeaderLimit, 'x') + "\r\n\r\n",
       431, "The request header fields are too large."},
  };
  for (const Case& k : cases) {
    Client c(s.port());
    ASSERT_TRUE(c.Send(k.Request));
    const std::optional<Reply> r = c.Read();
    ASSERT_TRUE(r.has_value()) << k.Request;
    EXPECT_EQ(r->Status, k.Status) << k.Request.substr(0, 200) << r->Body;
    EXPECT_NE(r->Body.find("\"message\":\"" + k.Message + "\""),
              std::string::npos)
        << r->Body;
    // The header announces the close and the next check sees it happen; either could fail alone.
    EXPECT_EQ(r->Get("Connection"), "close") << k.Request;
    EXPECT_TRUE(c.ClosedByServer()) << k.Request;
  }
  // A request refused for its Content-Length is still logged with its method and route.
  EXPECT_NE(
      s.log().find(R"("method":"POST","route":"/api/v1/tasks","status":400)"),
      std::string::npos)
      << s.log();
}

TEST(HTTPServerTest, TheHeaderAndTheIdleWaitAreTimed) {
  // The limits lie far apart so the test can tell them apart: the 400 ms pause below is over the
  // 200 ms for a header but under the 2 s of idling.
  Running s({.HeaderTimeout = absl::Milliseconds(200),
             .IdleTimeout = absl::Seconds(2)});
  // Sends nothing at all, so its time runs from the accept, while `slow` stops in the middle of
  // its header.
  Client silent(s.port());
  Client slow(s.port());
  ASSERT_TRUE(slow.Send("GET /healthz HTTP/1.1\r\nHost: "));
  EXPECT_TRUE(silent.ClosedByServer());
  EXPECT_TRUE(slow.ClosedByServer());

  // A kept-alive connection may wait longer than a header may take, but
  // not for ever.
  Client idle(s.port());
  ASSERT_TRUE(idle.Send(s.get("/healthz")));
  ASSERT_TRUE(idle.Read().has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(idle.Send(s.get("/healthz")));
  ASSERT_TRUE(idle.Read().has_value());
  const absl::Time answered = absl::Now();
  EXPECT_TRUE(idle.ClosedByServer(10000));
  // The server's wait starts a little before the client notes the time, so 100 ms of the 2 s are
  // given away.
  EXPECT_GE(absl::Now() - answered, absl::Milliseconds(1900));
}

// Thousands of idle clients once held a thread and a descriptor each until
// the process ran out of both.
TEST(HTTPServerTest, ConnectionsPastTheCapAreAnswered503AndClosed) {
  Running s({.MaxConnections = 3});
  EXPECT_EQ(s.http().MaxConnections(), 3);
  std::vector<std::unique_ptr<Client>> held;
  // Reading an answer on each connection proves that it has been accepted and counted before the
  // extra ones arrive. Idle kept-alive connections still hold their places.
  for (int k = 0; k < 3; ++k) {
    held.push_back(std::make_unique<Client>(s.port()));
    ASSERT_TRUE(held.back()->Send(s.get("/healthz")));
    ASSERT_TRUE(held.back()->Read().has_value());
  }
  // Two in turn, to show that a refused connection does not shift the count.
  for (int k = 0; k < 2; ++k) {
    Client extra(s.port());
    ASSERT_TRUE(extra.Send(s.get("/healthz")));
    const std::optional<Reply> r = extra.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Status, 503);
    EXPECT_EQ(r->Get("Retry-After"), "1");
    EXPECT_EQ(r->Get("Connection"), "close");
    // The reason tells this 503 from the one for a library that cannot be reached.
    EXPECT_NE(r->Body.find(R"("details":{"reason":"connection_limit",)"
                           R"("limit":3})"),
              std::string::npos)
        << r->Body;
    EXPECT_TRUE(extra.ClosedByServer());
  }
  // A closed connection frees its place.
  held.pop_back();
  std::optional<Reply> r;
  // The server needs a moment to notice the close, so the request is repeated for up to 100 tries
  // 20 ms apart, about 2 s, until something other than 503 comes back.
  for (int tries = 0; tries < 100; ++tries) {
    Client again(s.port());
    ASSERT_TRUE(again.Send(s.get("/healthz")));
    r = again.Read();
    if (r && r->Status != 503) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, 200);
  // The two connections still held were not disturbed by the refusals.
  for (const auto& c : held) {
    ASSERT_TRUE(c->Send(s.get("/healthz")));
    EXPECT_TRUE(c->Read().has_value());
  }
}

TEST(HTTPServerTest, TheDefaultCapLeavesTheRequestsTheirFiles) {
  Running s;
  // The exact cap depends on the open-file limit of the machine running the test, so only its
  // bounds are checked.
  EXPECT_GE(s.http().MaxConnections(), 4);
  EXPECT_LE(s.http().MaxConnections(), kDefaultMaxConnections);
}

TEST(HTTPServerTest, AWaitingHandlerHoldsUpNoOtherRequest) {
  absl::Notification release;
  std::atomic<int> calls = 0;
  Running s({}, [&] {
    // Only the first request waits. The count rises before the wait starts, so the loop below can
    // tell that the handler has been entered.
    if (calls++ == 0) release.WaitForNotification();
    return "req_" + std::to_string(calls.load());
  });
  Client waiting(s.port());
  ASSERT_TRUE(waiting.Send(s.get("/healthz")));
  while (calls.load() == 0) std::this_thread::yield();

  Client other(s.port());
  ASSERT_TRUE(other.Send(s.get("/readyz")));
  // Were both connections served on one thread, this answer could not come before the Notify
  // below.
  EXPECT_TRUE(other.Read().has_value());
  release.Notify();
  EXPECT_TRUE(waiting.Read().has_value());
}

// Reads are answered on threads below the connection's priority and
// writes on the connection's own thread: many readers at work do not take
// the processors from a write. One connection asks both ways in turn.
TEST(HTTPServerTest, ReadsAreAnsweredBelowTheWritesPriority) {
  // On Linux this reads the nice value of the calling thread, not of the whole process. A higher
  // value means a lower priority, and 19 is the lowest priority there is.
  const int own = ::getpriority(PRIO_PROCESS, 0);
  if (own >= 19) GTEST_SKIP() << "no lower priority to answer reads at";
  std::mutex mu;
  std::vector<int> nices;  // of the thread that answered each request
  Running s({}, [&] {
    std::lock_guard<std::mutex> lock(mu);
    // The id is made on the thread that answers, so this records that thread's priority.
    nices.push_back(::getpriority(PRIO_PROCESS, 0));
    return "req_" + std::to_string(nices.size());
  });
  Client c(s.port());
  // Writes follow reads on the same connection, so a connection thread that lowered itself for a
  // GET and stayed there would show at the next POST.
  const char* const methods[] = {"GET",    "POST", "HEAD",
                                 "DELETE", "GET",  "PATCH"};
  for (const char* method : methods) {
    ASSERT_TRUE(c.Send(s.get("/api/v1/history", method)));
    ASSERT_TRUE(c.Read(std::string_view(method) == "HEAD").has_value());
  }
  std::lock_guard<std::mutex> lock(mu);
  // Stops here if a request made no id or more than one, since the loop pairs the two lists by
  // index.
  ASSERT_EQ(nices.size(), std::size(methods));
  for (size_t i = 0; i < nices.size(); ++i) {
    const std::string_view m = methods[i];
    if (m == "GET" || m == "HEAD") {
      EXPECT_GT(nices[i], own) << m;
    } else {
      EXPECT_EQ(nices[i], own) << m;
    }
  }
}

TEST(HTTPServerTest, ShutdownClosesIdleConnectionsAndLetsRequestsFinish) {
  absl::Notification release;
  std::atomic<int> calls = 0;
  auto s = std::make_unique<Running>(HTTPLimits{}, [&] {
    // The idle client's request is the first call and passes; the busy client's is the second and
    // waits.
    if (++calls == 2) release.WaitForNotification();
    return "req_" + std::to_string(calls.load());
  });
  Client idle(s->port());
  ASSERT_TRUE(idle.Send(s->get("/healthz")));
  ASSERT_TRUE(idle.Read().has_value());
  Client busy(s->port());
  ASSERT_TRUE(busy.Send(s->get("/healthz")));
  while (calls.load() < 2) std::this_thread::yield();

  // Shutdown waits for the busy request, which is released only further down, so it needs a thread
  // of its own.
  std::thread stopper([&] { s->http().Shutdown(absl::Seconds(5)); });
  EXPECT_TRUE(idle.ClosedByServer());
  // Serve returns while the busy request is still held: it waits for the end of accepting, not for
  // the requests.
  EXPECT_EQ(s->served().wait_for(std::chrono::seconds(5)),
            std::future_status::ready);
  release.Notify();
  const std::optional<Reply> r = busy.Read();
  ASSERT_TRUE(r.has_value());
  // The request was read as keep-alive, but its answer came after the shutdown began and has to
  // announce the close.
  EXPECT_EQ(r->Get("Connection"), "close");
  EXPECT_TRUE(busy.ClosedByServer());
  stopper.join();
  // Connecting, sending or reading may be the step that fails, so all three are tried and only a
  // full answer is wrong.
  Client late(s->port());
  EXPECT_FALSE(late.Connected() && late.Send(s->get("/healthz")) &&
               late.Read(false, 500).has_value());
}

// Damaged requests over real connections: every answer that comes back is
// whole, and the server goes on serving.
TEST(HTTPServerTest, RandomDamagedRequests) {
  // Damage often leaves a header without its end; the short limit keeps such a round from taking
  // the default 10 s.
  Running s({.HeaderTimeout = absl::Milliseconds(300)});
  const std::string host = "Host: " + s.host() + "\r\n";
  // The first body is as long as it says, 4 bytes, but is not complete JSON; the second is well
  // chunked.
  const std::vector<std::string> seeds = {
      s.get("/api/v1/history"),
      "POST /api/v1/tasks HTTP/1.1\r\n" + host +
          "Content-Type: application/json\r\nContent-Length: 4\r\n\r\n{\"a\"",
      "PUT /api/v1/tasks/0123abcd/work_ref HTTP/1.1\r\n" + host +
          "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
      "HEAD /healthz HTTP/1.1\r\n" + host + "\r\n",
  };
  // A failure prints this number, from which all the damage of the run was drawn.
  const uint32_t seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // An index from 0 to n - 1. n must not be 0, as n - 1 would wrap round, so callers with a string
  // that may be empty pass its size plus one.
  const auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 300; ++round) {
    // Two requests back to back, so damage to the first can also move the point where the second
    // seems to start.
    std::string bytes = seeds[pick(seeds.size())] + seeds[pick(seeds.size())];
    for (size_t d = 0, n = 1 + pick(3); d < n; ++d) {
      switch (pick(4)) {
        case 0:
          bytes.resize(pick(bytes.size() + 1));
          break;
        case 1:
          // Flips a single bit. An earlier cut may have left nothing to flip.
          if (!bytes.empty()) bytes[pick(bytes.size())] ^= 1 << pick(8);
          break;
        case 2:
          bytes.insert(bytes.begin() + pick(bytes.size() + 1),
                       static_cast<char>(pick(256)));
          break;
        default:
          // The zero byte is built with a count because the literal "\0" would convert to an empty
          // string.
          bytes.insert(pick(bytes.size() + 1),
                       std::vector<std::string>{"Content-Length: x\r\n", "\r\n",
                                                "Host: a\r\n",
                                                std::string(1, '\0')}[pick(4)]);
          break;
      }
    }
    Client c(s.port());
    ASSERT_TRUE(c.Connected());
    // The result is ignored, since the server may refuse and close before all is sent. Closing the
    // sending side then marks the end of input, so a body cut short is not waited for.
    c.Send(bytes);
    ::shutdown(c.fd(), SHUT_WR);
    // Answers until the server closes; a HEAD answer's body is not sent,
    // so after one the rest is not read.
    for (int k = 0; k < 4 && bytes.find("HEAD") == std::string::npos; ++k) {
      const std::optional<Reply> r = c.Read(false, 2000);
      if (!r) break;
      // With no library to reach, none of these requests is expected to succeed.
      EXPECT_GE(r->Status, 400) << bytes;
      ASSERT_FALSE(r->Body.empty()) << bytes;
      EXPECT_EQ(r->Body.front(), '{') << bytes;
      EXPECT_EQ(r->Body.back(), '}') << bytes;
      // With the braces above, this catches an answer cut short or run into the next one.
      EXPECT_EQ(std::to_string(r->Body.size()), r->Get("Content-Length"));
    }
  }
  Client after(s.port());
  ASSERT_TRUE(after.Send(s.get("/api/v1/history")));
  const std::optional<Reply> r = after.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, 503);
}

TEST(HTTPServerTest, ListeningOnAPortInUseFails) {
  absl::StatusOr<Listener> first = Listen(0);
  ASSERT_TRUE(first.ok());
  // `first` is still alive and holds the port, which makes this bind fail.
  const absl::StatusOr<Listener> second = Listen(first->Port());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().message(),
            "listen tcp 127.0.0.1:" + std::to_string(first->Port()) +
                ": bind: Address already in use");
}

// Any local user can reach the port; a client of another user is closed
// before a byte is read.
TEST(HTTPServerTest, RefusesClientsOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Running s;
  // Built before the fork because it allocates: a server thread could hold the allocator's lock at
  // that moment, and the child would wait on it for ever.
  const std::string request = s.get("/healthz");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child changes its group before its user, as it may not change groups once it is no longer
  // root. It exits with 0 if closed without an answer, 1 if answered, 2 if the ids could not be
  // changed and 3 if it could not connect.
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    if (::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(2);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(s.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection before the server sees who is calling, so success is
    // expected here even for a refused user.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::_exit(3);
    }
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // An orderly close gives 0 and a reset -1; both count as no answer.
    char buf[64];
    ::_exit(::recv(fd, buf, sizeof buf, 0) <= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user got an answer";
  EXPECT_NE(s.log().find(R"("event":"connection_refused")"), std::string::npos);
  EXPECT_NE(s.log().find(R"("peer_uid":65534})"), std::string::npos) << s.log();
  // The connection was dropped before a request was taken from it.
  EXPECT_EQ(s.log().find("http_request"), std::string::npos);

  // The engine's own user is served.
  Client c(s.port());
  ASSERT_TRUE(c.Send(request));
  EXPECT_TRUE(c.Read().has_value());
}

}  // namespace
}  // namespace zorvil::api
