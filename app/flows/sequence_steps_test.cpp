// Reading a task's sequence from a snapshot, and the step drag's payload,
// insertion target and drop rule.
#include "flows/sequence_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "list/list_test_snapshot.h"
#include "testing/json_damage.h"

namespace orvanta::flows {
namespace {

using Json = nlohmann::json;

Json chainedTask(const std::string& id, const std::string& next,
                 std::int64_t days, bool active,
                 std::optional<bool> repeating) {
  Json chain = {{"next_id", next}, {"delay_days", days}, {"active", active}};
  if (repeating) chain["repeating"] = *repeating;
  return list::testing::taskJson(id, {{"title", id}, {"chain", chain}});
}

std::vector<std::string> idsOf(const std::vector<SequenceStep>& steps) {
  std::vector<std::string> out;
  for (const SequenceStep& step : steps) out.push_back(step.id);
  return out;
}

const engine::Item& taskIn(const engine::LibrarySnapshot& library,
                           const std::string& id) {
  return *library.item(id);
}

TEST(ChainSteps, StartAtTheCurrentStepInSequenceOrder) {
  // A repeating A→B→C with B current; a one-time D→E→F→G with E current;
  // a repeating H→I with none current (its repeat absent); J without chain.
  const engine::LibrarySnapshot library = list::testing::snapshotOf(
      Json::array({chainedTask("a", "b", 1, false, true),
                   chainedTask("b", "c", 2, true, true),
                   chainedTask("c", "a", 3, false, true),
                   chainedTask("d", "e", 0, false, false),
                   chainedTask("e", "f", 4, true, false),
                   chainedTask("f", "g", 5, false, false),
                   chainedTask("g", "", 0, false, false),
                   chainedTask("h", "i", 1, false, std::nullopt),
                   chainedTask("i", "h", 1, false, std::nullopt),
                   list::testing::taskJson("j")}));
  const struct {
    const char* opened;
    std::vector<SequenceStep> want;
  } cases[] = {
      {"c", {{"b", 2}, {"c", 3}, {"a", 1}}},
      {"a", {{"b", 2}, {"c", 3}, {"a", 1}}},
      // Opened on its third task: from the current one on, the step before
      // it left out.
      {"f", {{"e", 4}, {"f", 5}, {"g", 0}}},
      {"g", {{"e", 4}, {"f", 5}, {"g", 0}}},
      {"h", {{"h", 0}}},
      {"j", {{"j", 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chainSteps(taskIn(library, c.opened), library), c.want)
        << c.opened;
  }
}

TEST(ChainSteps, TheFirstOfTwoPredecessorsAndLoopsInTheLinks) {
  // x and y both name z; x comes first in the list and is current.
  const engine::LibrarySnapshot twice = list::testing::snapshotOf(
      Json::array({chainedTask("x", "z", 1, true, false),
                   chainedTask("y", "z", 2, true, false),
                   chainedTask("z", "", 0, false, false)}));
  EXPECT_THAT(idsOf(chainSteps(taskIn(twice, "z"), twice)),
              ::testing::ElementsAre("x", "z"));
  // A one-time chain whose links go round without an active step, and one
  // naming a task that is gone.
  const engine::LibrarySnapshot broken = list::testing::snapshotOf(
      Json::array({chainedTask("p", "q", 1, false, false),
                   chainedTask("q", "p", 1, false, false),
                   chainedTask("r", "gone", 1, true, false)}));
  EXPECT_THAT(idsOf(chainSteps(taskIn(broken, "q"), broken)),
              ::testing::ElementsAre("q"));
  EXPECT_EQ(chainSteps(taskIn(broken, "r"), broken),
            (std::vector<SequenceStep>{{"r", 1}}));
}

const std::vector<SequenceStep> kFour = {
    {"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}};

TEST(SequenceDrag, DropsOnTheHalvesOfTheRows) {
  const double height = 48;
  const struct {
    const char* dragged;
    std::optional<std::string> row;  // none: the "Move step to end" row
    double y;
    std::optional<std::vector<std::string>> want;
  } cases[] = {
      {"d", "b", 10, {{"a", "d", "b", "c"}}},
      {"b", "c", 30, {{"a", "c", "b", "d"}}},
      {"c", "a", 10, std::nullopt},  // nothing before the current step
      {"c", "a", 40, {{"a", "c", "b", "d"}}},
      {"b", "d", 40, {{"a", "c", "d", "b"}}},
      {"b", std::nullopt, 5, {{"a", "c", "d", "b"}}},
      {"b", "b", 10, std::nullopt},  // its own upper half
      {"c", "b", 30, std::nullopt},  // the lower half of the row above
  };
  for (const auto& c : cases) {
    const auto drag =
        dragPayload(std::string(c.dragged), kFour, "s", "r1", true);
    ASSERT_TRUE(drag.has_value()) << c.dragged;
    const auto target = insertionTarget(c.row, kFour, c.y, height);
    const auto dropped = droppedSteps(*drag, target, kFour, "s", "r1");
    EXPECT_EQ(dropped.has_value(), c.want.has_value())
        << c.dragged << " on " << c.row.value_or("end") << " at " << c.y;
    if (dropped && c.want) {
      EXPECT_EQ(idsOf(*dropped), *c.want) << c.dragged;
    }
  }
}

TEST(SequenceDrag, OnlyTheEditorsOwnCurrentPayloadIsTaken) {
  EXPECT_FALSE(dragPayload(std::string("a"), kFour, "s", "r1", true));
  EXPECT_FALSE(dragPayload(std::string("b"), kFour, "s", "r1", false));
  EXPECT_FALSE(dragPayload(std::string("gone"), kFour, "s", "r1", true));
  EXPECT_FALSE(dragPayload(std::nullopt, kFour, "s", "r1", true));
  const SequenceDrag drag =
      *dragPayload(std::string("d"), kFour, "s", "r1", true);
  const std::optional<std::string> before = std::string("b");
  EXPECT_TRUE(droppedSteps(drag, before, kFour, "s", "r1"));
  // Another editor, a newer revision, an empty one, a reordered list.
  EXPECT_FALSE(droppedSteps(drag, before, kFour, "other", "r1"));
  EXPECT_FALSE(droppedSteps(drag, before, kFour, "s", "r2"));
  SequenceDrag blank = drag;
  blank.revision.clear();
  EXPECT_FALSE(droppedSteps(blank, before, kFour, "s", ""));
  const std::vector<SequenceStep> reordered = {
      {"a", 0}, {"c", 2}, {"b", 1}, {"d", 3}};
  EXPECT_FALSE(droppedSteps(drag, before, reordered, "s", "r1"));
  // Before the first layout the row counts as 48 points high.
  EXPECT_EQ(insertionTarget(std::string("b"), kFour, 23, 48), "b");
  EXPECT_EQ(insertionTarget(std::string("b"), kFour, 24, 48), "c");
  EXPECT_EQ(insertionTarget(std::string("d"), kFour, 24, 48), std::nullopt);
}

TEST(SequenceDrag, TheTransferFormNeedsEveryKey) {
  const SequenceDrag drag{"d", "scope", "r1", kFour};
  const QByteArray data = drag.toData();
  EXPECT_EQ(data.toStdString(),
            R"({"id":"d","scope":"scope","revision":"r1","steps":[)"
            R"({"id":"a","days":0},{"id":"b","days":1},{"id":"c","days":2},)"
            R"({"id":"d","days":3}]})");
  EXPECT_EQ(SequenceDrag::fromData(data), drag);
  for (
      const char* bad :
      {"", "[]", "null", R"({"id":"d","scope":"s","revision":"r"})",
       R"({"id":"d","scope":"s","revision":1,"steps":[]})",
       R"({"id":"d","scope":"s","revision":"r","steps":[{"id":"a"}]})",
       R"({"id":"d","scope":"s","revision":"r","steps":[{"id":"a","days":1.5}]})",
       R"({"id":"d","scope":"s","revision":"r","steps":{}})"}) {
    EXPECT_FALSE(SequenceDrag::fromData(QByteArray(bad)).has_value()) << bad;
  }
}

TEST(SequenceDrag, DamagedTransferFormsDecodeWholeOrNotAtAll) {
  const SequenceDrag drag{"d", "scope", "r1", kFour};
  const Json good = Json::parse(drag.toData().toStdString());
  std::mt19937 random(129);
  for (int round = 0; round < 400; ++round) {
    Json damaged = good;
    orvanta::testing::damageJson(damaged, random, {"d", "r1", -1});
    QByteArray bytes = QByteArray::fromStdString(damaged.dump());
    if (round % 9 == 0) bytes.truncate(static_cast<int>(random() % 60));
    const auto decoded = SequenceDrag::fromData(bytes);
    if (!decoded) continue;
    // What decodes writes back to the same value.
    EXPECT_EQ(SequenceDrag::fromData(decoded->toData()), decoded);
    // And is only ever taken by the rule, never half.
    const auto dropped =
        droppedSteps(*decoded, std::string("b"), kFour, "scope", "r1");
    if (dropped) {
      EXPECT_EQ(dropped->size(), kFour.size());
    }
  }
}

}  // namespace
}  // namespace orvanta::flows
