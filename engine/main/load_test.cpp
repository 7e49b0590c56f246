// The engine under load: many clients at once on its loopback port while
// other writers change the library. Fixed in size and stopping by itself;
// it asserts what every answer must be, never how long anything took.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/test_client.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "main/test_process.h"
#include "store/create.h"
#include "store/store.h"

namespace zorvil::main {
namespace {

namespace fs = std::filesystem;
using api::testing::Client;
using api::testing::Reply;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// With the numbers below this makes 6400 client turns against 200 created tasks, all running at
// the same time.
constexpr int kClients = 32;
constexpr int kRequestsEach = 200;
constexpr int kWriters = 4;
constexpr int kTasksEach = 50;
// Has to equal the limit the engine applies: the test opens this many streams and expects the next
// to be refused. The body matched in streamOnce spells out the 8 again, so the two change
// together.
constexpr int kStreamLimit = 8;

// A file that cannot be opened reads as an empty string, without an error of its own.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Request ids seen in answers, from every client thread.
class idLedger {
 public:
  // Client threads and the test's own thread both add ids, hence the lock.
  void Add(std::string_view id) {
    std::lock_guard<std::mutex> lock(mu_);
    ids_.emplace_back(id);
  }
  // Moves the list out, so it is meant to be called once, after the client threads are joined.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(ids_);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> ids_;
};

// Runs the program as a child process over a private library for as long as the object lives. The
// constructor waits for the start-up lines, and the destructor kills a child that Stop has not
// ended and removes the folder.
class Engine {
 public:
  Engine() {
    // The process id in the name keeps two test runs at the same time apart; whatever an earlier
    // process with the same id left behind is cleared first.
    home_ = fs::temp_directory_path() /
            ("zorvil-api-load-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "lib");
    std::ofstream(home_ / "lib" / "tasks.jsonl")
        << "{\"type\":\"meta\",\"version\":2}\n"
           "{\"type\":\"section\",\"id\":\"00000001\",\"title\":\"Inbox\"}\n";
    std::ofstream(home_ / "stdin");
    port_ = testing::FreePort();
    pid_ = testing::SpawnProgram(
        {"--port", std::to_string(port_)},
        {"HOME=" + home_.string(),
         "XDG_CONFIG_HOME=" + (home_ / "config").string(),
         "XDG_STATE_HOME=" + (home_ / "state").string(), "PATH=/usr/bin:/bin",
         "ZORVIL_PIN_HOSTNAME=test", "ZORVIL_DIR=" + (home_ / "lib").string()},
        (home_ / "stdin").string(), (home_ / "stderr").string(), out_);
    // The two start-up lines come once the port is open.
    std::string out;
    // One read may bring half a line or both lines, so the newlines are counted over everything
    // received so far.
    while (std::count(out.begin(), out.end(), '\n') < 2) {
      char buf[512];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      // The output has ended early, for example because the program could not start; the
      // expectation below then fails and prints its stderr.
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    EXPECT_THAT(out, HasSubstr("listening on http://127.0.0.1:" +
                               std::to_string(port_)))
        << readFile(home_ / "stderr");
  }
  ~Engine() {
    // Stop sets pid_ to -1 once it has waited for the child. The check matters, since kill with -1
    // would signal every process this user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      testing::WaitExit(pid_);
    }
    ::close(out_);
    fs::remove_all(home_);
  }

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // `extra` is made of whole header lines that bring their own CRLF; the last CRLF here is the
  // blank line that ends the head.
  std::string get(std::string_view target, std::string_view extra = "") const {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host() +
           "\r\n" + std::string(extra) + "\r\n";
  }
  // Opens the same files directly, past the HTTP engine, so the writers compete with it for the
  // file lock. Their journal goes to a folder of its own.
  store::Store Store() const {
    store::Options o;
    o.JournalDir = (home_ / "writers-journal").string();
    return store::Store((home_ / "lib" / "tasks.jsonl").string(),
                        (home_ / "lib" / "archive.jsonl").string(), o);
  }
  fs::path Live() const { return home_ / "lib" / "tasks.jsonl"; }
  // SIGTERM; the exit code.
  int Stop() {
    ::kill(pid_, SIGTERM);
    const int code = testing::WaitExit(pid_);
    pid_ = -1;
    return code;
  }
  std::string Log() const { return readFile(home_ / "stderr"); }

 private:
  fs::path home_;
  int port_ = 0;
  pid_t pid_ = -1;
  int out_ = -1;
};

// Checks one answer and notes its request id.
void checkAnswer(const Reply& r, idLedger& ids, bool json_body) {
  const std::string id(r.Get("X-Request-Id"));
  EXPECT_THAT(id, MatchesRegex("req_[0-9a-f]{16}"));
  ids.Add(id);
  // Streams and 304 answers pass false, because neither has a JSON body with a declared length to
  // compare.
  if (json_body) {
    EXPECT_EQ(r.Get("Content-Length"), std::to_string(r.Body.size()));
    EXPECT_TRUE(api::testing::WholeJSON(r.Body)) << r.Body;
  }
}

// Opens a stream and drops it after its first event, or is refused.
void streamOnce(const Engine& e, idLedger& ids, int& opened, int& refused) {
  // The client is local, so returning from here lets go of the stream. A failed ASSERT leaves this
  // function and not its caller.
  Client c(e.port());
  ASSERT_TRUE(c.Send(e.get("/api/v1/events")));
  // A stream declares no length, so its head comes alone.
  const std::optional<Reply> r = c.Read();
  ASSERT_TRUE(r.has_value());
  if (r->Status == 200) {
    checkAnswer(*r, ids, false);
    EXPECT_EQ(r->Get("Content-Type"), "text/event-stream");
    EXPECT_EQ(r->Get("Transfer-Encoding"), "chunked");
    EXPECT_TRUE(c.ReadUntil("event: store.changed\n").has_value());
    ++opened;
    return;
  }
  // Whatever is not a 200 must be the refusal at the stream limit, an ordinary JSON answer with a
  // hint when to come back.
  EXPECT_EQ(r->Status, 503);
  EXPECT_EQ(r->Get("Retry-After"), "5");
  EXPECT_THAT(r->Body,
              HasSubstr(R"("details":{"reason":"stream_limit","limit":8})"));
  checkAnswer(*r, ids, true);
  ++refused;
}

// Works in stages: fill the stream limit, run writers and clients together, check that the engine
// still answers and the library is whole, then stop the engine and compare its log with the ids
// the clients saw.
TEST(LoadTest, ClientsAndWritersAtOnce) {
  Engine e;
  idLedger ids;

  // Eight streams at once are the limit.
  {
    // Owned by this block, so all eight streams stay open while the ninth is tried and are let go
    // before the load starts.
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < kStreamLimit; ++i) {
      open.push_back(std::make_unique<Client>(e.port()));
      ASSERT_TRUE(open.back()->Send(e.get("/api/v1/events")));
      const std::optional<Reply> head = open.back()->Read();
      ASSERT_TRUE(head.has_value());
      ASSERT_EQ(head->Status, 200);
      checkAnswer(*head, ids, false);
    }
    int opened = 0, refused = 0;
    streamOnce(e, ids, opened, refused);
    EXPECT_EQ(refused, 1);
  }

  std::vector<std::thread> threads;
  // Sized before the threads start; each writer appends to its own list, so no lock is needed, and
  // the lists are read after the join.
  std::vector<std::vector<std::string>> created(kWriters);
  std::atomic<int> lock_retries{0};
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop changes it. The other captures are references, valid
    // since the threads are joined before the test ends.
    threads.emplace_back([&, w] {
      const store::Store s = e.Store();
      for (int i = 0; i < kTasksEach; ++i) {
        store::CreateCommand add;
        add.Title =
            "writer " + std::to_string(w) + " task " + std::to_string(i);
        // Readers that keep the shared lock held between them can outlast a
        // writer's wait; a lock timeout writes nothing, so it is tried again.
        store::MutationResult r;
        // Up to 20 tries for one task. Success or any failure other than a lock timeout leaves the
        // loop at once and is judged below.
        for (int attempt = 0; attempt < 20; ++attempt) {
          r = store::CreateTask(s, add, "2024-03-10");
          if (r.Status != store::MutationStatus::kUnavailable ||
              r.FirstError().rfind("lock timeout after ", 0) != 0) {
            break;
          }
          ++lock_retries;
        }
        // A failed ASSERT ends this writer thread alone; its list then falls short of kTasksEach,
        // which the check after the join reports too.
        ASSERT_TRUE(r.OK()) << r.FirstError();
        ASSERT_FALSE(r.TouchedIDs.empty());
        created[w].push_back(r.TouchedIDs.front());
      }
    });
  }
  std::mutex counted;
  int streams_opened = 0, streams_refused = 0, cut = 0;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      // Carries this client's plain requests one after another; streams and cut-off requests open
      // connections of their own.
      Client c(e.port());
      ASSERT_TRUE(c.Connected());
      // The entity tag from this client's latest 200 answer to a meta request; empty until there
      // is one.
      std::string tag;
      int opened = 0, refused = 0, dropped = 0;
      for (int j = 0; j < kRequestsEach; ++j) {
        std::string request;
        int want = 200;
        std::string body;  // the exact body, when known
        std::string part;  // a part of the body, when known
        // Shifting by the thread number makes neighbouring clients send different kinds at the
        // same step. In 200 steps a client goes through all twelve kinds 16 times and through 8 of
        // them once more.
        switch ((t + j) % 12) {
          case 0:
            request = e.get("/healthz");
            body = R"({"status":"ok"})";
            break;
          case 1:
            request = e.get("/readyz");
            body = R"({"status":"ready"})";
            break;
          case 2:
            request = e.get("/api/v1/meta");
            break;
          case 3:
            // Client 3 starts with this kind and has no tag yet, so it sends a made-up one. Later
            // rounds send the last tag seen, and a writer may or may not have changed the library
            // since.
            request = e.get(
                "/api/v1/meta",
                "If-None-Match: " + (tag.empty() ? "\"x\"" : tag) + "\r\n");
            want = 0;  // 200 or 304
            break;
          case 4:
            // The answer depends on the request alone, so the whole body can be compared while
            // writers run: three days before 2024-03-10 is 2024-03-07.
            request = e.get("/api/v1/lead/explain?input=3d&anchor=2024-03-10");
            body = R"({"data":{"input":"3d","canonical":"3d","human":"3 days",)"
                   R"("opens":"2024-03-07"}})";
            break;
          case 5:
            request = e.get("/api/v1/recurrence/explain?input=daily&count=3");
            break;
          case 6:
            request = e.get("/api/v1/dates/parse?input=2024-03-12");
            break;
          case 7:
            streamOnce(e, ids, opened, refused);
            continue;
          case 8:
            // The port is right and the host name is not, which must be enough for a 400.
            request = "GET /healthz HTTP/1.1\r\nHost: evil.example:" +
                      std::to_string(e.port()) + "\r\n\r\n";
            want = 400;
            break;
          case 9:
            // The whole library as the app reads it after a change.
            request = e.get("/api/v1/snapshot?archive=true&closed=today");
            part = R"("archive":[)";
            break;
          case 10:
            request = e.get("/api/v1/tasks");
            part = R"({"data":[)";
            break;
          default: {
            // Cut short in the middle of its header.
            Client gone(e.port());
            const std::string whole = e.get("/api/v1/meta");
            // Sends 5 to 24 bytes, 16 for client 0 at step 11, so the blank line that ends a
            // request is never reached. No answer is read and no id noted, so the log comparison
            // at the end also requires that nothing is logged for it.
            ASSERT_TRUE(gone.Send(whole.substr(0, 5 + (t + j) % 20)));
            ::shutdown(gone.fd(), SHUT_RDWR);
            ++dropped;
            continue;
          }
        }
        ASSERT_TRUE(c.Send(request));
        const std::optional<Reply> r = c.Read();
        ASSERT_TRUE(r.has_value()) << request;
        if (want == 0) {
          EXPECT_TRUE(r->Status == 200 || r->Status == 304) << r->Status;
        } else {
          EXPECT_EQ(r->Status, want) << request << r->Body;
        }
        // tag still holds the value that was sent, because it is replaced after a 200 only.
        if (r->Status == 304) {
          EXPECT_EQ(r->Body, "");
          EXPECT_EQ(r->Get("ETag"), tag);
          checkAnswer(*r, ids, false);
        } else {
          checkAnswer(*r, ids, true);
        }
        if (!body.empty()) {
          EXPECT_EQ(r->Body, body);
        }
        if (!part.empty()) {
          EXPECT_THAT(r->Body, HasSubstr(part)) << request;
        }
        if (want == 400) {
          EXPECT_THAT(r->Body, HasSubstr("The Host header is not allowed."));
        }
        // Both kinds of meta request land here, so the next conditional request uses the newest
        // tag.
        if (r->Status == 200 &&
            request.find("/api/v1/meta") != std::string::npos) {
          tag = std::string(r->Get("ETag"));
          EXPECT_THAT(tag, MatchesRegex(R"("s1\.[0-9a-f]{64}\.[0-9a-f]{12}")"));
        }
      }
      std::lock_guard<std::mutex> lock(counted);
      streams_opened += opened;
      streams_refused += refused;
      cut += dropped;
    });
  }
  for (std::thread& th : threads) th.join();
  // How many streams find a free place depends on timing, so one success is all that is asked for.
  EXPECT_GT(streams_opened, 0);
  EXPECT_GT(cut, 0);
  ::testing::Test::RecordProperty("writer_lock_retries", lock_retries.load());

  // Still answering, and the library holds every task once and validates.
  Client after(e.port());
  for (const char* target : {"/healthz", "/readyz"}) {
    ASSERT_TRUE(after.Send(e.get(target)));
    const std::optional<Reply> r = after.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Status, 200) << target;
    checkAnswer(*r, ids, true);
  }
  const absl::StatusOr<store::CheckedRead> read =
      e.Store().CheckedReadSnapshot();
  ASSERT_TRUE(read.ok()) << read.status();
  EXPECT_TRUE(read->OK()) << (read->Errors.empty() ? ""
                                                   : read->Errors[0].Message);
  // Looks in the raw text for the id member itself, so a "parent" that names the same id does not
  // count. A second hit would mean that a task was written twice.
  const std::string live = readFile(e.Live());
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_EQ(created[w].size(), static_cast<size_t>(kTasksEach));
    for (const std::string& id : created[w]) {
      const std::string key = "\"id\":\"" + id + "\"";
      const size_t at = live.find(key);
      EXPECT_NE(at, std::string::npos) << id;
      EXPECT_EQ(live.find(key, at + 1), std::string::npos) << id;
    }
  }

  // The engine is stopped before its log is read, so no line can still be on its way.
  EXPECT_EQ(e.Stop(), 0);

  // One whole log line per answered request, and no two answers share an id.
  std::vector<std::string> answered = ids.Take();
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(std::adjacent_find(answered.begin(), answered.end()),
            answered.end());
  std::vector<std::string> logged;
  std::istringstream log(e.Log());
  for (std::string line; std::getline(log, line);) {
    EXPECT_TRUE(api::testing::WholeJSON(line)) << line;
    EXPECT_THAT(line, HasSubstr(R"({"event":"http_request","request_id":")"));
    // 14 is the length of "request_id":" with its three quotes and the colon, so the position
    // lands on the first character of the id.
    const size_t at = line.find("\"request_id\":\"") + 14;
    logged.push_back(line.substr(at, line.find('"', at) - at));
  }
  std::sort(logged.begin(), logged.end());
  // Equality works in both directions: an answer without a log line fails, and so does a log line
  // without an answer. It depends on every answer in this test having gone through checkAnswer,
  // the refused and 304 ones included.
  EXPECT_EQ(logged, answered);
}

}  // namespace
}  // namespace zorvil::main
