// Writers among many readers: sixteen clients read a 10,000-task library
// over loopback without pause while four others create tasks, for a fixed
// time. Every write must get in: a reader holds the library only while it
// takes the files' bytes, readers that come after a waiting writer queue
// behind it, and the writers take turns. It asserts answers, never how long
// one took: on a loaded machine a request may take seconds.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/test_client.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "library_gen.h"
#include "main/test_process.h"

namespace zorvil::main {
namespace {

namespace fs = std::filesystem;
using api::testing::Client;
using api::testing::Reply;
using ::testing::HasSubstr;

constexpr int kReaders = 16;
constexpr int kWriters = 4;
constexpr int kTasks = 10000;
constexpr auto kLoad = std::chrono::seconds(10);
// Only a hang is this slow; the writers' turns are bounded one by one.
constexpr int kAnswerWithinMs = 60000;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FairLockTest, EveryWriteGetsInAmongSixteenReaders) {
  const fs::path home = fs::temp_directory_path() /
                        ("zorvil-api-fair-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "lib");
  const bench::GeneratedLibrary generated = bench::MakeLibrary(kTasks);
  std::ofstream(home / "lib" / "tasks.jsonl") << generated.Live;
  std::ofstream(home / "lib" / "archive.jsonl") << generated.Archive;
  std::ofstream(home / "stdin");
  const int port = testing::FreePort();
  int out = -1;
  const pid_t pid = testing::SpawnProgram(
      {"--port", std::to_string(port)},
      {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
       "XDG_STATE_HOME=" + (home / "state").string(), "PATH=/usr/bin:/bin",
       "ZORVIL_PIN_HOSTNAME=test", "ZORVIL_DIR=" + (home / "lib").string()},
      (home / "stdin").string(), (home / "stderr").string(), out);
  struct Stop {
    pid_t PID;
    int Out;
    fs::path Home;
    ~Stop() {
      ::kill(PID, SIGKILL);
      testing::WaitExit(PID);
      ::close(Out);
      fs::remove_all(Home);
    }
  } stop{pid, out, home};
  std::string said;
  while (std::count(said.begin(), said.end(), '\n') < 2) {
    char buf[512];
    const ssize_t n = ::read(out, buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  ASSERT_THAT(said, HasSubstr("listening on http://127.0.0.1:"))
      << readFile(home / "stderr");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  const auto until = std::chrono::steady_clock::now() + kLoad;
  std::atomic<int> reads{0};
  std::mutex mu;
  std::map<int, int> write_statuses;
  std::vector<std::string> refusals;
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      Client c(port);
      ASSERT_TRUE(c.Connected());
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        const char* target =
            (r + i) % 2 == 0 ? "/api/v1/tasks?scope=open" : "/api/v1/meta";
        ASSERT_TRUE(c.Send(std::string("GET ") + target + " HTTP/1.1\r\n" +
                           host + "\r\n"));
        const std::optional<Reply> got = c.Read(false, kAnswerWithinMs);
        ASSERT_TRUE(got.has_value()) << target;
        // A reader may wait out a writer that holds the lock longer than
        // the wait on a starved machine; the writers are what is asserted.
        if (got->Status == 503) {
          EXPECT_THAT(got->Body, HasSubstr("lock timeout after")) << target;
        } else {
          EXPECT_EQ(got->Status, 200) << target << " " << got->Body;
        }
        ++reads;
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      Client c(port);
      ASSERT_TRUE(c.Connected());
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        const std::string body = "{\"title\":\"writer " + std::to_string(w) +
                                 " task " + std::to_string(i) + "\"}";
        ASSERT_TRUE(c.Send("POST /api/v1/tasks HTTP/1.1\r\n" + host +
                           "Content-Type: application/json\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body));
        const std::optional<Reply> got = c.Read(false, kAnswerWithinMs);
        ASSERT_TRUE(got.has_value());
        std::lock_guard<std::mutex> lock(mu);
        ++write_statuses[got->Status];
        if (got->Status / 100 != 2) refusals.push_back(got->Body);
      }
    });
  }
  for (std::thread& t : threads) t.join();

  int writes = 0;
  for (const auto& [status, n] : write_statuses) writes += n;
  EXPECT_GT(writes, 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(refusals.empty())
      << refusals.size() << " of " << writes
      << " writes refused, the first: " << refusals.front();
  ::testing::Test::RecordProperty("writes", writes);
  ::testing::Test::RecordProperty("reads", reads.load());
}

}  // namespace
}  // namespace zorvil::main
