// The fixture library as the real engine serves it, whatever the day.
#include "testing/real_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/snapshot_reader.h"
#include "testing/run_task.h"

namespace orvanta::testing {
namespace {

using ::testing::Contains;
using ::testing::Field;

// Only tokens in braces are replaced, so the bare "day+1" comes through untouched. The offsets
// cross month ends: 2026 is no leap year, so 27 February plus 2 is 1 March, and minus 30 is 28
// January.
TEST(FixtureLibrary, DayTokensBecomeDaysAroundTheCopy) {
  const QDate day(2026, 2, 27);
  EXPECT_EQ(
      FixtureLibrary::withDays(
          R"({"a":"{day}","b":"{day+2}","c":"{day-30}","d":"day+1"})", day),
      R"({"a":"2026-02-27","b":"2026-03-01","c":"2026-01-28","d":"day+1"})");
}

TEST(FixtureLibrary, ServesTodaysOverdueAndUpcomingTasks) {
  FixtureLibrary library;
  // Reading goes through the real backend, so it gets 20 seconds instead of runTask's default 5.
  const engine::LibrarySnapshot snapshot = runTask(
      engine::SnapshotDecoder::readSnapshot(library.backend(), true, true),
      std::chrono::seconds(20));
  const std::string today = library.dayKey(0).toStdString();
  // The engine's day is the copy's, or the next one when Berlin's midnight
  // fell in between.
  EXPECT_TRUE(snapshot.today() == today ||
              snapshot.today() == library.dayKey(1).toStdString())
      << snapshot.today();
  EXPECT_EQ(snapshot.timezone(), "Europe/Berlin");
  // Lower bounds let the fixture grow without breaking this test, while the archive must hold
  // exactly one entry.
  EXPECT_GE(snapshot.items().size(), 25u);
  ASSERT_EQ(snapshot.archive().size(), 1u);

  const auto count = [&](auto&& pick) {
    return std::count_if(snapshot.items().begin(), snapshot.items().end(),
                         pick);
  };
  // Every state but these two counts as open, PROPOSED included.
  const auto open = [](const engine::Item& item) {
    return item.state != "DONE" && item.state != "CANCELLED";
  };
  // An item without a scheduled day compares unequal to today and is not counted.
  EXPECT_GE(count([&](const engine::Item& item) {
              return open(item) && item.scheduled == today;
            }),
            2);
  // The deadline is tested before it is dereferenced, as items may have none. Day keys are
  // year-month-day with leading zeros, so comparing them as strings orders them by date:
  // "2026-02-27" < "2026-03-01".
  EXPECT_GE(count([&](const engine::Item& item) {
              return open(item) && item.deadline && *item.deadline < today;
            }),
            2);
  EXPECT_GE(count([&](const engine::Item& item) {
              return open(item) && item.scheduled && *item.scheduled > today;
            }),
            4);
  EXPECT_GE(count([](const engine::Item& item) { return item.flow; }), 1);
  EXPECT_GE(count([](const engine::Item& item) { return item.deferred; }), 1);
  EXPECT_GE(count([](const engine::Item& item) { return item.chain; }), 1);
  EXPECT_GE(
      count([](const engine::Item& item) { return item.state == "PROPOSED"; }),
      1);
  EXPECT_THAT(snapshot.projects(),
              Contains(Field(&engine::Project::title, "Renovate the kitchen")));
  EXPECT_THAT(snapshot.projects(),
              Contains(Field(&engine::Project::kind, "area")));
}

}  // namespace
}  // namespace orvanta::testing
