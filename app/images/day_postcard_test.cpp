// The day postcard's count, hash, tint, star layout and the dawn easing.
#include "images/day_postcard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/snapshot_reader.h"
#include "testing/json_damage.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"

namespace orvanta::images {
namespace {

// Sets just the four fields that the count reads and leaves the rest of the item at its defaults.
engine::Item postcardItem(std::string id, std::string state,
                          std::optional<std::string> closed,
                          std::vector<std::string> body = {}) {
  engine::Item item;
  item.id = std::move(id);
  item.state = std::move(state);
  item.closed = std::move(closed);
  item.body = std::move(body);
  return item;
}

// Runs a table of small libraries through DayPostcard::of. The two sources of a completion, the
// DONE state and the marker lines, are tried apart and together, so a change that merges them or
// drops one fails a named case.
TEST(DayPostcard, CountsEachTaskOnceByItsStateAndItsMarkerLines) {
  const std::string day = "2025-01-07";
  const std::string marker = "- Did [2025-01-07].";
  struct Case {
    const char* what;
    std::vector<engine::Item> items;
    std::vector<engine::Item> archive;
    std::int64_t completed;
  };
  // In the second case the archived copy alone would give 3, 1 for its state and 2 for its
  // markers. The expected 1 shows that the live copy hides it whole, body included.
  const std::vector<Case> cases = {
      {"done that day", {postcardItem("a", "DONE", day)}, {}, 1},
      {"in both lists, counted as the live copy",
       {postcardItem("a", "DONE", day)},
       {postcardItem("a", "DONE", day, {marker, marker})},
       1},
      {"an open repeating task done twice",
       {postcardItem("a", "TODO", std::nullopt, {"notes", marker, marker})},
       {},
       2},
      {"done that day with one marker line",
       {postcardItem("a", "DONE", day, {marker})},
       {},
       2},
      {"cancelled that day", {postcardItem("a", "CANCELLED", day)}, {}, 0},
      {"done another day", {postcardItem("a", "DONE", "2025-01-06")}, {}, 0},
      {"marker lines that differ",
       {postcardItem("a", "TODO", std::nullopt,
                     {marker + " ", " " + marker, "- Did [2025-01-06].",
                      "- did [2025-01-07]."})},
       {},
       0},
      {"archived only",
       {},
       {postcardItem("b", "DONE", day), postcardItem("c", "DONE", day)},
       2},
  };
  // The lists are copied into fresh members, as fromMembers takes them by move and the table is
  // const.
  for (const Case& c : cases) {
    engine::LibrarySnapshot::Members members;
    members.items = c.items;
    members.archive = c.archive;
    members.archiveLoaded = true;
    const auto snapshot =
        engine::LibrarySnapshot::fromMembers(std::move(members));
    EXPECT_EQ(DayPostcard::of(day, snapshot), (DayPostcard{day, c.completed}))
        << c.what;
  }
}

TEST(DayPostcard, ItsJsonHasDateThenCompletedAndNeedsBoth) {
  const DayPostcard card{"2025-01-07", 5};
  EXPECT_EQ(card.toJson().dump(), R"({"date":"2025-01-07","completed":5})");
  EXPECT_EQ(DayPostcard::fromJson(nlohmann::json::parse(card.toJson().dump())),
            card);
  EXPECT_THROW(
      (void)DayPostcard::fromJson(nlohmann::json::parse(R"({"date":"x"})")),
      core::Error);
  EXPECT_THROW(
      (void)DayPostcard::fromJson(nlohmann::json::parse(R"({"completed":1})")),
      core::Error);
}

// Feeds fromJson randomly damaged objects. Either it throws core::Error, or the card it read must
// survive a round trip through text. An exception of another type is not caught here and fails the
// test.
TEST(DayPostcard, DamagedJsonIsReadOrRefused) {
  // The fixed seed gives the same sequence of random numbers on each run, so a failure can be
  // repeated.
  std::mt19937 random(131);
  const nlohmann::json sound = {{"date", "2025-01-07"}, {"completed", 5}};
  const std::vector<nlohmann::json> extras = {"2025-13-45", -5, 1.5, "5",
                                              "\xF0\x9F\x98\x80"};
  int read = 0;
  for (int i = 0; i < 300; ++i) {
    nlohmann::json damaged = sound;
    // One to three changes, which may build on one another because they go into the same object.
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int j = 0; j < changes; ++j) {
      orvanta::testing::damageJson(damaged, random, extras);
    }
    try {
      const DayPostcard card = DayPostcard::fromJson(damaged);
      ++read;
      // What was read writes back as the same card.
      EXPECT_EQ(
          DayPostcard::fromJson(nlohmann::json::parse(card.toJson().dump())),
          card)
          << damaged.dump();
    } catch (const core::Error&) {
    }
  }
  // Both outcomes must occur. Without these bounds the loop would also pass if nothing could be
  // read or nothing were refused.
  EXPECT_GT(read, 0);
  EXPECT_LT(read, 300);
}

TEST(DayPostcard, TextsHashAndTintFollowTheDay) {
  EXPECT_EQ(completedText(0), "0 tasks completed");
  EXPECT_EQ(completedText(1), "1 task completed");
  EXPECT_EQ(completedText(7), "7 tasks completed");
  EXPECT_EQ(completedText(50), "50 tasks completed");
  // These two pin the formulas: 64097 is 32 * 2003 + 1, so the tint is 1 - 16 = -15. A changed
  // constant would alter the picture of each day.
  EXPECT_EQ(dayHash("2025-01-07"), 64097);
  EXPECT_EQ(postcardTint("2025-01-07"), -15);
  EXPECT_EQ(dayHash(""), 37);
  for (const char* day : {"2025-01-01", "2026-12-20", "1999-06-30", "x"}) {
    EXPECT_GE(postcardTint(day), -16) << day;
    EXPECT_LE(postcardTint(day), 15) << day;
    EXPECT_LT(dayHash(day), 65521) << day;
  }
  // From seed 1 the first draw is the multiplier and the second its square, still below 2^31 - 1.
  // The third is the first to wrap, so it checks the modulus.
  ParkMiller random(1);
  EXPECT_EQ(random.draw(), 16807);
  EXPECT_EQ(random.draw(), 282475249);
  EXPECT_EQ(random.draw(), 1622650073);
  EXPECT_DOUBLE_EQ(ParkMiller::unit(1622650073), 0.073);
}

TEST(DayPostcard, StarsTakeDistinctSlotsAndRiseInTheirOrder) {
  const std::string day = "2025-01-07";
  // A count of 50 is above the limit and must be cut to 42. At progress 1 the last star, which
  // starts at 0.75 * 41 / 42, has also reached full appearance.
  const StarField all = starField(day, 50, 1.0);
  ASSERT_EQ(all.dust.size(), 64U);
  ASSERT_EQ(all.rising.size(), 42U) << "at most 42 stars";
  // Star 0 takes the slot hash % 42, and 64097 is 42 * 1526 + 5.
  EXPECT_EQ(all.rising.front().slot, 5);
  std::set<int> taken;
  for (const RisingStar& star : all.rising) {
    EXPECT_EQ(star.appearance, 1.0);
    EXPECT_EQ(star.cross, star.index % 4 == 0);
    // The unit value stays below 1, so the radius runs from 1.5 up to, but not reaching, 1.5 +
    // 1.85.
    EXPECT_GE(star.radius, 1.5);
    EXPECT_LT(star.radius, 3.35);
    taken.insert(star.slot);
  }
  EXPECT_EQ(taken.size(), 42U);
  for (const DustStar& dust : all.dust) {
    EXPECT_GE(dust.opacity, 0.12);
    EXPECT_LT(dust.opacity, 0.44);
  }

  // At progress 0 even star 0 has appearance 4 * 0 = 0 and is left out. The NaN case below ends up
  // here too, since starField turns NaN into 0.
  EXPECT_TRUE(starField(day, 5, 0.0).rising.empty());
  EXPECT_TRUE(starField(day, 0, 1.0).rising.empty());
  EXPECT_TRUE(starField(day, -3, 1.0).rising.empty());
  EXPECT_TRUE(starField(day, 5, std::numeric_limits<double>::quiet_NaN())
                  .rising.empty());
  // Dust is drawn before the rising stars, so their number cannot shift its draws.
  EXPECT_EQ(starField(day, 0, 1.0).dust, all.dust) << "dust never changes";

  // Halfway the first stars show, at the same places as at the end.
  const StarField half = starField(day, 8, 0.5);
  const StarField done = starField(day, 8, 1.0);
  ASSERT_FALSE(half.rising.empty());
  ASSERT_LT(half.rising.size(), done.rising.size());
  for (std::size_t i = 0; i < half.rising.size(); ++i) {
    // The visible stars form an unbroken run from 0, which lets the same i address a star in both
    // fields.
    EXPECT_EQ(half.rising[i].index, static_cast<int>(i));
    EXPECT_EQ(half.rising[i].x, done.rising[i].x);
    EXPECT_EQ(half.rising[i].above, done.rising[i].above);
    EXPECT_EQ(half.rising[i].radius, done.rising[i].radius);
  }
  // The same day, the same sky; another day, another one.
  EXPECT_EQ(starField(day, 8, 1.0).rising, done.rising);
  // The last byte is one higher, so the seed is 64098 instead of 64097 and the first dust star's x
  // is 0.086 instead of 0.279.
  EXPECT_NE(starField("2025-01-08", 8, 1.0).dust, done.dust);
}

TEST(DawnEasing, ThePulseRisesHoldsAndFallsBack) {
  EXPECT_EQ(smoothStep(std::nan("")), 0.0);
  EXPECT_EQ(smoothStep(-1), 0.0);
  EXPECT_EQ(smoothStep(2), 1.0);
  EXPECT_DOUBLE_EQ(smoothStep(0.5), 0.5);
  EXPECT_DOUBLE_EQ(risingOver(0.3, 0.2, 0.4), 0.5);
  struct Case {
    double t;
    double pulse;
  };
  // The table covers the time before the start, the middle and end of the rise, the hold, the
  // middle and end of the fall, and a moment past 2.2 where both terms are 1 and cancel out.
  for (const Case& c : std::vector<Case>{{-1, 0},
                                         {0, 0},
                                         {0.34, 0.5},
                                         {0.68, 1},
                                         {1.0, 1},
                                         {1.52, 1},
                                         {1.86, 0.5},
                                         {2.2, 0},
                                         {133.0 / 60, 0}}) {
    // A tolerance is needed because quotients such as 0.34 / 0.68 are subject to rounding.
    EXPECT_NEAR(dawnPulse(c.t), c.pulse, 1e-9) << c.t;
  }
}

// Creates a task, marks it DONE and counts it from a decoded snapshot, so the state and date
// format the engine writes are checked against what DayPostcard::of compares.
TEST(DayPostcard, CountsATaskCompletedTodayThroughTheRealEngine) {
  orvanta::testing::RealEngine engine;
  engine::ZorvilBackend& backend = engine.backend();
  constexpr auto kWait = std::chrono::seconds(20);
  nlohmann::ordered_json fields = {{"title", "Water the plants"}};
  const engine::Packet created = orvanta::testing::runTask(
      backend.sendRequest("/tasks", "POST", fields), kWait);
  const std::string id = created.data.at("id");
  nlohmann::ordered_json done = {{"state", "DONE"}};
  (void)orvanta::testing::runTask(
      backend.sendRequest(QString::fromStdString("/tasks/" + id), "PATCH", done,
                          created.etag),
      kWait);
  const engine::LibrarySnapshot snapshot = orvanta::testing::runTask(
      engine::SnapshotDecoder::readSnapshot(backend, true, true), kWait);
  EXPECT_TRUE(snapshot.archiveLoaded());
  // The day comes from the snapshot rather than this process's clock. The exact 1 also needs an
  // engine with no other completion that day.
  EXPECT_EQ(DayPostcard::of(snapshot.today(), snapshot).completed, 1);
}

}  // namespace
}  // namespace orvanta::images
