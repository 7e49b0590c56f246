/*
 * Exercises the request reader over a Unix socket pair, with the test writing raw bytes as the
 * client. Short requests are written before reading starts; where the client has to wait or may
 * block, it runs on a thread of its own. The cases cover partial reads, several requests sharing
 * one buffer, the interim 100 response, header outcomes, deadlines and cut-off bodies. A
 * randomized test then damages valid requests and checks that reading ends and stays within the
 * size asked for.
 */
#include "api/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace zorvil::api::internal {
namespace {

// Both ends of a connection; the test writes as the client.
struct Pair {
  int Server = -1;
  int Client = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Server = fds[0];
    Client = fds[1];
  }
  // hangUp sets Client to -1 so that it is not closed twice; by then the number could belong to
  // another descriptor.
  ~Pair() {
    ::close(Server);
    if (Client >= 0) ::close(Client);
  }
  // The assertion returns from this helper only, so a failed write is recorded but the calling
  // test runs on.
  void write(std::string_view bytes) {
    ASSERT_TRUE(sendAll(Client, bytes, ""));
  }
  void hangUp() {
    ::close(Client);
    Client = -1;
  }
};

TEST(ConnectionTest, TheBodyIsReadOnlyAsFarAsAsked) {
  Pair p;
  p.write(
      "POST /x HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nx-a: 2\r\n"
      "Content-Length: 10\r\n\r\n0123456789");
  boost::beast::flat_buffer buf;
  incoming in(p.Server, buf);
  ASSERT_EQ(in.ReadHeader(std::nullopt), incoming::header::ok);
  EXPECT_EQ(in.request().Method, "POST");
  EXPECT_EQ(in.request().Target, "/x");
  // Field order, spelling and repeats are kept: X-A and x-a stay two entries.
  EXPECT_EQ(in.request().Headers,
            (std::vector<Header>{{"Host", "h"},
                                 {"X-A", "1"},
                                 {"x-a", "2"},
                                 {"Content-Length", "10"}}));
  ASSERT_EQ(in.request().Body, &in);
  EXPECT_FALSE(in.InStep());
  // The first read leaves six bytes behind, so the request is not yet in step. The second asks for
  // 100 and gets those six, which marks the end of the body.
  EXPECT_EQ(*in.Read(4), "0123");
  EXPECT_FALSE(in.InStep());
  EXPECT_EQ(*in.Read(100), "456789");
  EXPECT_TRUE(in.InStep());
  EXPECT_TRUE(in.KeepAlive());
}

// Asking for one byte more than a limit of 10 is enough to learn that the body is too long. The
// other nine are not handed out, so the connection is not in step for another request.
TEST(ConnectionTest, ALimitPlusOneReadStopsThere) {
  Pair p;
  p.write("POST /x HTTP/1.1\r\nContent-Length: 20\r\n\r\n");
  p.write(std::string(20, 'b'));
  boost::beast::flat_buffer buf;
  incoming in(p.Server, buf);
  ASSERT_EQ(in.ReadHeader(std::nullopt), incoming::header::ok);
  EXPECT_EQ(in.Read(11)->size(), 11u);
  EXPECT_FALSE(in.InStep());
}

TEST(ConnectionTest, ChunkedEmptyAndMissingBodies) {
  Pair p;
  p.write(
      "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"
      "GET /b HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
      "GET /c HTTP/1.1\r\n\r\n");
  // One buffer serves all three requests, since the first receive may already bring in the later
  // ones. Each request needs its own `incoming`, because a parser handles a single message.
  boost::beast::flat_buffer buf;
  {
    incoming in(p.Server, buf);
    ASSERT_EQ(in.ReadHeader(std::nullopt), incoming::header::ok);
    ASSERT_NE(in.request().Body, nullptr);
    EXPECT_EQ(*in.Read(1000), "hello world");
    EXPECT_TRUE(in.InStep());
  }
  // A length of zero and no length at all look alike to a handler: both leave Body null.
  for (const char* target : {"/b", "/c"}) {
    incoming in(p.Server, buf);
    ASSERT_EQ(in.ReadHeader(std::nullopt), incoming::header::ok);
    EXPECT_EQ(in.request().Target, target);
    EXPECT_EQ(in.request().Body, nullptr);
    EXPECT_TRUE(in.InStep());
  }
}

TEST(ConnectionTest, ContinueIsSentWhenTheBodyIsFirstRead) {
  Pair p;
  p.write(
      "PUT /x HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n");
  boost::beast::flat_buffer buf;
  incoming in(p.Server, buf);
  ASSERT_EQ(in.ReadHeader(std::nullopt), incoming::header::ok);
  // The client holds back its body until it has the interim response. Were that not sent on the
  // first Read, both sides would wait for each other.
  std::thread client([&] {
    char got[64] = {};
    size_t n = 0;
    // The interim response is 25 bytes long, and recv may deliver it in pieces.
    while (n < 25) {
      const ssize_t r = ::recv(p.Client, got + n, sizeof got - n, 0);
      if (r <= 0) break;
      n += static_cast<size_t>(r);
    }
    EXPECT_EQ(std::string(got, n), "HTTP/1.1 100 Continue\r\n\r\n");
    p.write("abc");
  });
  EXPECT_EQ(*in.Read(10), "abc");
  client.join();
}

TEST(ConnectionTest, HeaderOutcomes) {
  struct Case {
    std::string Bytes;
    incoming::header Want;
  };
  // The oversized field is 2 MiB against a header limit of 1 MiB. The last two inputs stop before
  // the header is complete, which is `ended` and not `malformed`.
  const std::vector<Case> cases = {
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
       incoming::header::badContentLength},
      {"POST / HTTP/1.1\r\nContent-Length: 1, 2\r\n\r\n",
       incoming::header::badContentLength},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n"
       "Content-Length: 1\r\n\r\n",
       incoming::header::badContentLength},
      {"NOT HTTP\r\n\r\n", incoming::header::malformed},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", incoming::header::malformed},
      {"GET / HTTP/1.1\r\nX: " + std::string(2 << 20, 'x') + "\r\n\r\n",
       incoming::header::tooLarge},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       incoming::header::unknownCoding},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       incoming::header::unknownCoding},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n",
       incoming::header::unknownCoding},
      {"POST / HTTP/1.1\r\nTransfer-Encoding:  Chunked \r\n\r\n0\r\n\r\n",
       incoming::header::ok},
      {"GET / HTTP/1.1\r\nHost: h\r\n", incoming::header::ended},
      {"", incoming::header::ended},
  };
  for (const Case& c : cases) {
    Pair p;
    // Writing 2 MiB could block until the reader takes it, hence the thread. Its shutdown gives
    // unfinished headers an end of stream; with no deadline, the reader would otherwise wait
    // forever. The shutdown of the server end releases a writer whose reader stopped early.
    std::thread writer([&] {
      sendAll(p.Client, c.Bytes, "");
      ::shutdown(p.Client, SHUT_WR);
    });
    boost::beast::flat_buffer buf;
    incoming in(p.Server, buf);
    EXPECT_EQ(in.ReadHeader(std::nullopt), c.Want) << c.Bytes.substr(0, 60);
    ::shutdown(p.Server, SHUT_RDWR);
    writer.join();
  }
}

// The header is unfinished and the client stays connected, so only the deadline can end the wait.
TEST(ConnectionTest, TheHeaderDeadline) {
  Pair p;
  p.write("GET / HTTP/1.1\r\n");
  boost::beast::flat_buffer buf;
  incoming in(p.Server, buf);
  EXPECT_EQ(in.ReadHeader(absl::Now() + absl::Milliseconds(100)),
            incoming::header::ended);
}

TEST(ConnectionTest, ABodyCutShortIsAnError) {
  Pair p;
  p.write("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  p.hangUp();
  boost::beast::flat_buffer buf;
  incoming in(p.Server, buf);
  // Bytes sent before the hang-up still arrive, so the header succeeds and the failure shows up
  // only in the body.
  ASSERT_EQ(in.ReadHeader(std::nullopt), incoming::header::ok);
  EXPECT_FALSE(in.Read(100).ok());
}

// Damaged requests from a client: every read ends, none reads past what it
// asked for, and the connection is read in step or given up.
TEST(ConnectionTest, RandomDamagedRequests) {
  // Valid requests, so that parts left undamaged get deep into the parser. The chunked one adds a
  // chunk extension and a trailer, and its chunks of 4 and 3 bytes join to {"a":1}.
  const std::vector<std::string> seeds = {
      "POST /api/v1/tasks HTTP/1.1\r\nHost: 127.0.0.1:4747\r\n"
      "Content-Type: application/json\r\nContent-Length: 17\r\n\r\n"
      "{\"title\":\"milk\"}\n",
      "PATCH /api/v1/tasks/0123abcd HTTP/1.1\r\nHost: localhost:4747\r\n"
      "Transfer-Encoding: chunked\r\nIf-Match: \"r1\"\r\n\r\n"
      "4\r\n{\"a\"\r\n3;ext=1\r\n:1}\r\n0\r\nTrailer: x\r\n\r\n",
      "GET /api/v1/meta?x=%41 HTTP/1.1\r\nHost: 127.0.0.1:4747\r\n"
      "Expect: 100-continue\r\nContent-Length: 0\r\n\r\n",
      "GET / HTTP/1.0\r\n\r\n",
  };
  // A new seed for each run, reported on failure; put that number here to replay the same inputs.
  const uint32_t seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Gives 0 to n - 1. `n` must not be 0, since n - 1 would wrap; callers therefore pass size() + 1
  // or check for empty first.
  const auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    for (size_t k = 0, n = 1 + pick(3); k < n; ++k) {
      bytes += seeds[pick(seeds.size())];
    }
    for (size_t d = 0, n = 1 + pick(4); d < n; ++d) {
      switch (pick(7)) {
        case 0:
          bytes.resize(pick(bytes.size() + 1));
          break;
        case 1:
          if (!bytes.empty()) bytes[pick(bytes.size())] ^= 1 << pick(8);
          break;
        case 2:
          bytes.insert(bytes.begin() + pick(bytes.size() + 1),
                       static_cast<char>(pick(256)));
          break;
        case 3:
          // Fragments aimed at the framing: 18446744073709551616 is one more than 64 bits can
          // hold, and 18 hex digits are too many for a 64-bit chunk size.
          bytes.insert(
              pick(bytes.size() + 1),
              std::vector<std::string>{
                  "Content-Length: 18446744073709551616\r\n",
                  "Content-Length: 5\r\n", "Transfer-Encoding: chunked\r\n",
                  "ffffffffffffffffff\r\n", "\r\n\r\n", std::string(1, '\0'),
                  "-1\r\n", "\xc3\x28"}[pick(8)]);
          break;
        case 4:
          // pick(5) chooses among the five listed characters and leaves out the literal's closing
          // null.
          bytes.insert(pick(bytes.size() + 1),
                       std::string(pick(70000), "aX\r\n:"[pick(5)]));
          break;
        case 5:
          if (!bytes.empty()) {
            const size_t at = pick(bytes.size());
            bytes.insert(at, bytes.substr(at, pick(bytes.size() - at + 1)));
          }
          break;
        default:
          // pick(7) reaches this branch only with 6. erase accepts a position at the very end and
          // stops there if fewer bytes remain.
          bytes.erase(pick(bytes.size() + 1), pick(8));
          break;
      }
    }
    Pair p;
    std::thread writer([&] {
      sendAll(p.Client, bytes, "");
      ::shutdown(p.Client, SHUT_WR);
    });
    boost::beast::flat_buffer buf;
    for (int requests = 0; requests < 8; ++requests) {
      incoming in(p.Server, buf);
      // The deadline covers the header only; a waiting Read is ended by the writer's shutdown.
      if (in.ReadHeader(absl::Now() + absl::Seconds(5)) !=
          incoming::header::ok) {
        break;
      }
      if (in.request().Body != nullptr) {
        const size_t limit = pick(70000);
        const absl::StatusOr<std::string> body = in.Read(limit + 1);
        if (!body.ok()) break;
        EXPECT_LE(body->size(), limit + 1);
      }
      // Unread body bytes would be taken for the next request, so reading goes on only when the
      // request is in step.
      if (!in.InStep() || !in.KeepAlive()) break;
    }
    // Unblock a writer the reader gave up on.
    ::shutdown(p.Server, SHUT_RDWR);
    writer.join();
  }
}

}  // namespace
}  // namespace zorvil::api::internal
