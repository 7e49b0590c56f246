#include "pool/spare.h"

#include <future>
#include <memory>

#include "gtest/gtest.h"

namespace zorvil::pool {
namespace {

// Spare work runs until the process says none is wanted, and is then let
// go at once rather than queued.
TEST(SpareWorkTest, RunsUntilSkippedThenDropsAtOnce) {
  std::promise<void> ran;
  DetachSpare([&ran] { ran.set_value(); });
  ran.get_future().wait();

  SkipSpareWork();
  auto held = std::make_shared<int>(1);
  bool called = false;
  DetachSpare([held, &called] { called = true; });
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace zorvil::pool
