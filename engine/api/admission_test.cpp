#include "api/admission.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "gtest/gtest.h"

namespace zorvil::api::internal {
namespace {

// Polls `done` for up to ten seconds; whether it came true.
bool eventually(const std::function<bool()>& done) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Reads on threads of their own, started one after another so that their
// order of arrival is known; each keeps its turn until let go.
class queuedReads {
 public:
  explicit queuedReads(admission& a) : a_(a) {}
  ~queuedReads() {
    for (absl::Notification& n : release_) {
      if (!n.HasBeenNotified()) n.Notify();
    }
    for (std::thread& t : threads_) t.join();
  }

  // Starts read `i` and returns once it waits or is in.
  void Start(int i) {
    const int64_t before = a_.waiting();
    const size_t in_before = entered().size();
    release_.emplace_back();
    absl::Notification& release = release_.back();
    threads_.emplace_back([this, i, &release] {
      const admission::turn turn = a_.read();
      {
        std::lock_guard<std::mutex> lock(mu_);
        entered_.push_back(i);
        ++inside_;
        most_ = std::max(most_, inside_);
      }
      release.WaitForNotification();
      std::lock_guard<std::mutex> lock(mu_);
      --inside_;
    });
    ASSERT_TRUE(eventually(
        [&] { return a_.waiting() > before || entered().size() > in_before; }));
  }
  void Release(int i) { release_[static_cast<size_t>(i)].Notify(); }
  std::vector<int> entered() {
    std::lock_guard<std::mutex> lock(mu_);
    return entered_;
  }
  int most() {
    std::lock_guard<std::mutex> lock(mu_);
    return most_;
  }

 private:
  admission& a_;
  std::deque<absl::Notification> release_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::vector<int> entered_;
  int inside_ = 0;
  int most_ = 0;
};

TEST(AdmissionTest, ReadsGoInTogetherWhileNoWriteIsInFlight) {
  admission a(1);
  queuedReads reads(a);
  for (int i = 0; i < 6; ++i) reads.Start(i);
  EXPECT_TRUE(eventually([&] { return reads.entered().size() == 6; }));
  EXPECT_EQ(a.waiting(), 0);
  EXPECT_EQ(reads.most(), 6);
  // A write goes in at once beside the reads already in.
  const admission::turn write = a.write();
}

// Reads that go in together note themselves in any order: the first
// `from`..`to` of `entered`, sorted.
std::vector<int> sortedRun(std::vector<int> entered, size_t from, size_t to) {
  std::sort(entered.begin() + static_cast<std::ptrdiff_t>(from),
            entered.begin() + static_cast<std::ptrdiff_t>(to));
  return entered;
}

TEST(AdmissionTest, BesideAWriteReadsGoInWithinTheBoundInTheirOrder) {
  for (const int bound : {1, 2}) {
    SCOPED_TRACE(bound);
    const size_t n = static_cast<size_t>(bound);
    admission a(bound);
    std::optional<admission::turn> write(a.write());
    queuedReads reads(a);
    for (int i = 0; i < 3 * bound; ++i) reads.Start(i);
    ASSERT_TRUE(eventually([&] { return reads.entered().size() == n; }));
    EXPECT_EQ(a.waiting(), 2 * bound);
    // A second write still goes in at once.
    std::optional<admission::turn> second(a.write());
    // Each read that leaves lets the next in line in, and only that one.
    for (int i = 0; i < bound; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(reads.entered().size(), n + static_cast<size_t>(i));
      reads.Release(i);
      ASSERT_TRUE(eventually([&] {
        return reads.entered().size() == n + static_cast<size_t>(i) + 1;
      }));
      EXPECT_EQ(reads.entered().back(), bound + i);
    }
    EXPECT_EQ(reads.most(), bound);
    // The rest go in together once both writes have ended.
    second.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reads.entered().size(), 2 * n) << "one write is still in flight";
    write.reset();
    ASSERT_TRUE(eventually([&] { return reads.entered().size() == 3 * n; }));
    std::vector<int> all(3 * n);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    EXPECT_EQ(sortedRun(sortedRun(reads.entered(), 0, n), 2 * n, 3 * n), all);
    EXPECT_EQ(reads.most(), 2 * bound);
  }
}

}  // namespace
}  // namespace zorvil::api::internal
