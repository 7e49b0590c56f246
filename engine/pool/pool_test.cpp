#include "pool/pool.h"

#include <atomic>
#include <numeric>
#include <vector>

#include "gtest/gtest.h"

namespace zorvil::pool {
namespace {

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

}  // namespace
}  // namespace zorvil::pool
