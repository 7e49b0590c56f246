#include "heap/heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "gtest/gtest.h"

// jemalloc's control, where the engine links it.
extern "C" int mallctl(const char* name, void* old, size_t* old_size,
                       void* value, size_t value_size) __attribute__((weak));

namespace zorvil::heap {
namespace {

TEST(IdleWatchTest, HandsBackOnceAfterQuietTicksFollowingWork) {
  const absl::Duration busy = absl::Milliseconds(200);
  const absl::Duration quiet = busy - absl::Milliseconds(1);
  struct Case {
    const char* Name;
    std::vector<absl::Duration> Ticks;
    std::vector<bool> Want;
  };
  const Case cases[] = {
      {"quiet from the start", {quiet, quiet, quiet, quiet}, {0, 0, 0, 0}},
      {"after work", {busy, quiet, quiet, quiet, quiet}, {0, 0, 0, 1, 0}},
      {"work again restarts the count",
       {busy, quiet, quiet, busy, quiet, quiet, quiet},
       {0, 0, 0, 0, 0, 0, 1}},
      {"again after more work",
       {busy, quiet, quiet, quiet, busy, quiet, quiet, quiet},
       {0, 0, 0, 1, 0, 0, 0, 1}},
      {"busy ticks alone", {busy, busy, busy, busy}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    IdleWatch watch(3, busy);
    for (size_t i = 0; i < c.Ticks.size(); ++i) {
      EXPECT_EQ(watch.Tick(c.Ticks[i]), c.Want[i]) << c.Name << " tick " << i;
    }
  }
}

int64_t residentKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// With jemalloc, the pages the calling thread's arena frees stay in it
// until asked for.
void keepThisArenasFreedPages() {
  if (mallctl == nullptr) return;
  unsigned arena = 0;
  size_t size = sizeof(arena);
  ASSERT_EQ(mallctl("thread.arena", &arena, &size, nullptr, 0), 0);
  ssize_t never = -1;
  ASSERT_EQ(mallctl(absl::StrCat("arena.", arena, ".dirty_decay_ms").c_str(),
                    nullptr, nullptr, &never, sizeof(never)),
            0);
}

// `count` small blocks made here and as many apart, each made beside one
// of the other, all written.
void smallBlocksBesideApart(size_t count,
                            std::vector<std::unique_ptr<char[]>>& here,
                            std::vector<std::unique_ptr<char[]>>& apart) {
  constexpr size_t kBlock = 48;
  here.reserve(count);
  apart.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    here.emplace_back(new char[kBlock]);
    std::memset(here.back().get(), 1, kBlock);
    const ArenaApart scope;
    apart.emplace_back(new char[kBlock]);
    std::memset(apart.back().get(), 1, kBlock);
  }
}

// What the process freed goes back to the system when asked, however short
// the time since (the thread started when idle is not yet running here).
TEST(ReturnFreedNowTest, FreedMemoryGoesBackAtOnce) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's allocator ignores these settings";
#endif
  KeepFreedMemory();
  // Kept until asked: jemalloc would hand them back on its own later.
  keepThisArenasFreedPages();
  constexpr size_t kBlocks = 64;
  constexpr size_t kBlock = 4 << 20;
  std::vector<char*> blocks;
  for (size_t i = 0; i < kBlocks; ++i) {
    blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
    ASSERT_NE(blocks.back(), nullptr);
    std::memset(blocks.back(), 1, kBlock);
    asm volatile("" : : "r"(blocks.back()) : "memory");
  }
  for (char* b : blocks) std::free(b);
  const int64_t kept = residentKB();
  ASSERT_GT(kept, 200 * 1024);
  ReturnFreedNow();
  EXPECT_LT(residentKB(), kept - 128 * 1024);
}

// Small blocks made apart between blocks that stay go back to the system
// once freed: made in the same arena, they would leave holes in pages the
// blocks that stay hold.
TEST(ArenaApartTest, WhatWasMadeApartGoesBackBetweenWhatStays) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's allocator ignores these settings";
#endif
  if (mallctl == nullptr) GTEST_SKIP() << "glibc's threads share one arena";
  KeepFreedMemory();
  constexpr size_t kBlocks = 200000;
  std::vector<std::unique_ptr<char[]>> stay, apart;
  smallBlocksBesideApart(kBlocks, stay, apart);
  ReturnFreedNow();
  const int64_t before = residentKB();
  apart.clear();
  ReturnFreedNow();
  // Nearly all of the 9.4 MiB the blocks apart took.
  EXPECT_LT(residentKB(), before - 7 * 1024);
  EXPECT_EQ(stay.size(), kBlocks);
}

// What the arena apart freed goes back when asked for alone: what the
// thread's own arena freed stays for its next allocations until all goes.
TEST(ArenaApartTest, WhatItFreedGoesBackAlone) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's allocator ignores these settings";
#endif
  if (mallctl == nullptr) GTEST_SKIP() << "glibc's threads share one arena";
  KeepFreedMemory();
  keepThisArenasFreedPages();
  std::vector<std::unique_ptr<char[]>> here, apart;
  smallBlocksBesideApart(100000, here, apart);
  ReturnFreedNow();
  const int64_t before = residentKB();
  here.clear();
  apart.clear();
  ReturnFreedApart();
  // Most of the 4.7 MiB each set of blocks took.
  const int64_t apart_back = residentKB();
  EXPECT_LT(apart_back, before - 3 * 1024);
  ReturnFreedNow();
  EXPECT_LT(residentKB(), apart_back - 3 * 1024);
}

// What a large request leaves freed in the heap goes back to the system
// once the process is idle.
TEST(ReturnWhenIdleTest, FreedMemoryGoesBackWhenIdle) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's allocator ignores these settings";
#endif
  KeepFreedMemory();
  // jemalloc hands freed pages back on its own after a while; so that the
  // handing back when idle shows, this thread's arena keeps them.
  keepThisArenasFreedPages();
  constexpr size_t kBlocks = 64;
  constexpr size_t kBlock = 4 << 20;
  std::vector<char*> blocks;
  for (size_t i = 0; i < kBlocks; ++i) {
    blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
    ASSERT_NE(blocks.back(), nullptr);
    std::memset(blocks.back(), 1, kBlock);
    // The pages must really be written, not left out as stores to memory
    // that is only freed.
    asm volatile("" : : "r"(blocks.back()) : "memory");
  }
  for (char* b : blocks) std::free(b);
  const int64_t kept = residentKB();
  // Kept in the heap, not handed back at the free.
  ASSERT_GT(kept, 200 * 1024);

  IdleOptions o;
  o.Tick = absl::Milliseconds(50);
  o.QuietTicks = 3;
  o.Busy = absl::Milliseconds(5);
  ReturnWhenIdle(o);
  // Work the thread sees, then quiet. On a loaded machine the thread may
  // start after a first burst is over, so work again until it hands back.
  const absl::Time deadline = absl::Now() + absl::Seconds(20);
  while (Returns() == 0 && absl::Now() < deadline) {
    const absl::Time until = absl::Now() + absl::Milliseconds(120);
    volatile uint64_t spin = 0;
    while (absl::Now() < until) spin = spin + 1;
    const absl::Time quiet = absl::Now() + absl::Seconds(1);
    while (Returns() == 0 && absl::Now() < quiet) {
      absl::SleepFor(absl::Milliseconds(20));
    }
  }
  ASSERT_GT(Returns(), 0);
  EXPECT_LT(residentKB(), kept - 128 * 1024);
}

// What a hook lets go of goes back at once, busy or not; a hook that lets
// go of nothing hands nothing back.
TEST(ReturnWhenIdleTest, WhatAHookLetsGoOfGoesBackAtOnce) {
  IdleOptions o;
  o.Tick = absl::Milliseconds(20);
  o.QuietTicks = 1 << 20;
  ReturnWhenIdle(o);
  // Outlives the test: the hook stays with the thread.
  struct state {
    std::atomic<int> Calls{0};
    std::atomic<bool> LetGo{false};
  };
  auto s = std::make_shared<state>();
  OnEveryTick([s] {
    ++s->Calls;
    return s->LetGo.exchange(false);
  });
  auto waitFor = [](auto done) {
    const absl::Time deadline = absl::Now() + absl::Seconds(20);
    while (!done() && absl::Now() < deadline) {
      absl::SleepFor(absl::Milliseconds(10));
    }
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return s->Calls >= 2; }));
  const int64_t before = Returns();
  s->LetGo = true;
  ASSERT_TRUE(waitFor([&] { return !s->LetGo; }));
  EXPECT_TRUE(waitFor([&] { return Returns() > before; }));
}

}  // namespace
}  // namespace zorvil::heap
