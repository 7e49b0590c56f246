#include "pool/pool.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "heap/heap.h"
#include "pool/ahead.h"

// jemalloc's control, where the engine links it.
extern "C" int mallctl(const char* name, void* old, size_t* old_size,
                       void* value, size_t value_size) __attribute__((weak));

namespace zorvil::pool {
namespace {

// The bytes every thread's cache of freed blocks holds, as jemalloc counts
// them.
size_t threadCachedBytes() {
  uint64_t epoch = 1;
  size_t size = sizeof(epoch);
  if (mallctl("epoch", &epoch, &size, &epoch, size) != 0) return 0;
  size_t bytes = 0;
  size = sizeof(bytes);
  if (mallctl("stats.arenas.4096.tcache_bytes", &bytes, &size, nullptr, 0) !=
      0) {
    return 0;
  }
  return bytes;
}

// A worker that has been idle a while keeps no freed blocks cached, so that
// an idle engine can hand their pages back.
TEST(IdleWorkerTest, HandsItsCachedBlocksBack) {
  if (mallctl == nullptr) GTEST_SKIP() << "not jemalloc";
  if (PoolWorkers() == 0) GTEST_SKIP() << "no pool threads";
  heap::LetThreadCacheGo();
  // A pool thread frees blocks into its cache and counts the caches while
  // it still holds them, however late it runs.
  auto held = std::make_shared<std::promise<size_t>>();
  std::future<size_t> counted = held->get_future();
  Detach([held] {
    void* blocks[1024];
    for (size_t k = 0; k < std::size(blocks); ++k) {
      blocks[k] = std::malloc(64 + k % 512);
    }
    for (void* b : blocks) std::free(b);
    held->set_value(threadCachedBytes());
  });
  const size_t busy = counted.get();
  ASSERT_GT(busy, 0u);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (threadCachedBytes() >= busy / 4 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(threadCachedBytes(), busy / 4);
}

TEST(ParallelForTest, RunsEveryIndexOnce) {
  for (size_t n : {0u, 1u, 511u, 512u, 5000u, 100000u}) {
    std::vector<std::atomic<int>> seen(n);
    ParallelFor(n, [&](size_t k) { seen[k].fetch_add(1); });
    for (size_t k = 0; k < n; ++k)
      ASSERT_EQ(seen[k].load(), 1) << n << " " << k;
  }
}

// Loops started from inside pool work, and jobs waited on from inside
// loops, must finish even when every pool thread is busy.
TEST(ParallelForTest, NestedWorkFinishes) {
  std::atomic<long> total{0};
  ParallelFor(
      64,
      [&](size_t) {
        Background<long> job([] {
          std::atomic<long> sum{0};
          ParallelFor(4096, [&](size_t k) { sum += static_cast<long>(k); });
          return sum.load();
        });
        std::atomic<long> inner{0};
        ParallelFor(
            2048, [&](size_t) { inner += 1; }, 16, 16);
        total += job.Get() + inner.load();
      },
      1, 1);
  EXPECT_EQ(total.load(), 64 * (4096L * 4095 / 2 + 2048));
}

TEST(BackgroundTest, GivesTheJobsValue) {
  std::vector<Background<int>> jobs;
  for (int i = 0; i < 100; ++i) jobs.emplace_back([i] { return i * i; });
  int sum = 0;
  for (auto& job : jobs) sum += job.Get();
  EXPECT_EQ(sum, 328350);
  Background<int> unread([] { return 1; });  // waited for on destruction
}

// With every pool thread busy and a long queue of work, a job offered
// inside an Ahead scope is taken as soon as a thread comes free.
TEST(AheadTest, WorkOfferedAheadIsTakenBeforeTheQueue) {
  const size_t workers = PoolWorkers();
  if (workers == 0) GTEST_SKIP() << "no pool threads";
  std::mutex mu;
  std::condition_variable cv;
  size_t blocked = 0;
  size_t freed = 0;  // how many blocked threads may go on
  constexpr int kNone = -2;
  constexpr int kAhead = -1;
  int first = kNone;  // the first job a freed thread started
  for (size_t i = 0; i < workers; ++i) {
    Detach([&] {
      std::unique_lock<std::mutex> lock(mu);
      ++blocked;
      cv.notify_all();
      cv.wait(lock, [&] { return freed > 0; });
      --freed;
      --blocked;
      cv.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return blocked == workers; });
  }
  const auto job = [&](int id) {
    return [&, id] {
      std::lock_guard<std::mutex> lock(mu);
      if (first == kNone) first = id;
      cv.notify_all();
      return id;
    };
  };
  constexpr int kQueued = 400;
  std::vector<std::unique_ptr<Background<int>>> queued;
  for (int i = 0; i < kQueued; ++i) {
    queued.push_back(std::make_unique<Background<int>>(job(i)));
  }
  std::optional<Background<int>> ahead;
  {
    Ahead scope;
    ahead.emplace(job(kAhead));
  }
  // Free one thread and touch no job here (Get would run it on this
  // thread): whatever that thread takes first shows the order.
  {
    std::unique_lock<std::mutex> lock(mu);
    freed = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return first != kNone; });
    freed = workers;
  }
  cv.notify_all();
  EXPECT_EQ(first, kAhead);
  EXPECT_EQ(ahead->Get(), kAhead);
  for (int i = 0; i < kQueued; ++i) EXPECT_EQ(queued[i]->Get(), i);
  // The blockers use this frame until they are out.
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return blocked == 0; });
}

int niceHere() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// A lowered thread's work runs at its priority wherever it runs, and is
// taken while every other pool thread is busy; the others' work keeps
// theirs.
TEST(LowerThisThreadTest, ItsWorkYieldsAndWaitsForNoOther) {
  const size_t workers = PoolWorkers();
  if (workers == 0) GTEST_SKIP() << "no pool threads";
  const int normal = niceHere();
  if (normal > 14) GTEST_SKIP() << "already lowered as far as it goes";
  std::mutex mu;
  std::condition_variable cv;
  size_t blocked = 0;
  bool go = false;
  for (size_t i = 0; i < workers; ++i) {
    Detach([&] {
      std::unique_lock<std::mutex> lock(mu);
      ++blocked;
      cv.notify_all();
      cv.wait(lock, [&] { return go; });
      --blocked;
      cv.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return blocked == workers; });
  }
  std::promise<int> detached;
  std::vector<int> nices;
  std::thread lowered([&] {
    LowerThisThread(5);
    // Every worker of the others is held: a pool thread of its own runs it.
    Detach([&] { detached.set_value(niceHere()); });
    std::vector<Background<int>> jobs;
    for (int i = 0; i < 64; ++i) jobs.emplace_back([] { return niceHere(); });
    ParallelFor(
        4096, [&](size_t) {}, 64, 64);
    for (auto& job : jobs) nices.push_back(job.Get());
  });
  EXPECT_EQ(detached.get_future().get(), normal + 5);
  lowered.join();
  for (int nice : nices) EXPECT_EQ(nice, normal + 5);
  {
    std::lock_guard<std::mutex> lock(mu);
    go = true;
  }
  cv.notify_all();
  std::vector<Background<int>> jobs;
  for (int i = 0; i < 64; ++i) jobs.emplace_back([] { return niceHere(); });
  for (auto& job : jobs) EXPECT_EQ(job.Get(), normal);
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return blocked == 0; });
}

}  // namespace
}  // namespace zorvil::pool
