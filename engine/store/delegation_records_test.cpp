/*
 * Checks how a task's delegation object becomes a map of texts and is written back, and when
 * closing a task drops it. The tests build a record from raw JSON, read it through
 * delegationMarker and markerOrder, and hand both results to orderedDelegation. The map alone
 * loses the stored order, so the order has to be taken from the record too. The closing rule is
 * checked on the record itself, which it changes in place.
 */
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/handlers.h"
#include "store/handlers_test_util.h"

namespace zorvil::store::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Line;
using ::testing::Pair;
using testing::RecordsOf;

// Pastes `delegation` in as raw JSON, so a string value needs its own quotes. at(0) throws if the
// line gave no record.
record::Record TaskWith(std::string_view delegation) {
  return RecordsOf(R"({"type":"task","delegation":)" + std::string(delegation) +
                   "}")
      .at(0);
}

// Known keys out of the writer's order, with the unknown "x" between them.
constexpr char kStored[] =
    R"({"note":"n","kind":"agent","x":"1","status":"ready","mode":"refine"})";

TEST(OrderedDelegation, KnownKeysFirstThenTheStoredOnes) {
  const record::Record task = TaskWith(kStored);
  std::optional<DelegationMarker> marker = delegationMarker(task);
  ASSERT_TRUE(marker.has_value());
  (*marker)["status"] = "claimed";
  (*marker)["assignee"] = "w1";
  (*marker)["at"] = "2025-01-02T10:00:00Z";
  // The order comes from the unchanged task, so "assignee" and "at", set only in the map, are
  // absent from it; the writer still places them by its own key list.
  EXPECT_THAT(markerOrder(task),
              ElementsAre("note", "kind", "x", "status", "mode"));
  EXPECT_EQ(
      orderedDelegation(*marker, markerOrder(task)),
      R"({"kind":"agent","mode":"refine","status":"claimed","assignee":"w1","at":"2025-01-02T10:00:00Z","note":"n","x":"1"})");
  // Without the stored order, keys the engine does not know are dropped.
  EXPECT_EQ(
      orderedDelegation(*marker, {}),
      R"({"kind":"agent","mode":"refine","status":"claimed","assignee":"w1","at":"2025-01-02T10:00:00Z","note":"n"})");
}

TEST(OrderedDelegation, ReadsOtherValuesAsTheirJSONAndDropsEmptyOnes) {
  const record::Record task = TaskWith(
      R"({"kind":"human","n":5,"gone":null,"blank":"","obj":{"a":"\u00e9"},"esc":"a\"b"})");
  std::optional<DelegationMarker> marker = delegationMarker(task);
  ASSERT_TRUE(marker.has_value());
  EXPECT_THAT(*marker,
              ElementsAre(Pair("blank", ""), Pair("esc", "a\"b"),
                          Pair("gone", ""), Pair("kind", "human"),
                          Pair("n", "5"), Pair("obj", R"({"a":"\u00e9"})")));
  EXPECT_EQ(
      orderedDelegation(*marker, markerOrder(task)),
      R"({"kind":"human","n":"5","obj":"{\"a\":\"\\u00e9\"}","esc":"a\"b"})");
}

TEST(DelegationMarker, OnlyObjectsAreDelegations) {
  for (const char* value : {"[1]", "5", "\"x\"", "null"}) {
    EXPECT_FALSE(delegationMarker(TaskWith(value)).has_value()) << value;
    EXPECT_THAT(markerOrder(TaskWith(value)), IsEmpty()) << value;
  }
  // Fields are set by hand to get a value that passes the check for a leading '{' and then fails
  // in the JSON parser.
  record::Record broken;
  broken.Fields = {{"delegation", "{\"a\":"}};
  EXPECT_FALSE(delegationMarker(broken).has_value());
  EXPECT_THAT(markerOrder(broken), IsEmpty());
  EXPECT_FALSE(delegationMarker(RecordsOf(R"({"type":"task"})")[0]));
  // An empty object still counts as a delegation: the optional holds a value and only the map is
  // empty.
  std::optional<DelegationMarker> empty = delegationMarker(TaskWith("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_THAT(*empty, IsEmpty());
}

// Only kind "agent" together with status "ready" is dropped. An agent delegation with no status is
// kept, since a missing key reads as "" and not as "ready".
TEST(SettleDelegationOnClose, DropsOnlyAnUnclaimedAgentDelegation) {
  struct Case {
    const char* Delegation;
    bool Kept;
  } cases[] = {
      {R"({"kind":"agent","status":"ready","at":"2025-01-01T00:00:00Z"})",
       false},
      {R"({"kind":"agent","status":"claimed","assignee":"w1"})", true},
      {R"({"kind":"human","status":"delegated","assignee":"a@b.cd"})", true},
      {R"({"kind":"agent"})", true},
      {"[1]", true},
  };
  for (const Case& c : cases) {
    record::Record task = TaskWith(c.Delegation);
    const std::string before = Line(task);
    settleDelegationOnClose(task);
    if (c.Kept) {
      EXPECT_EQ(Line(task), before) << c.Delegation;
    } else {
      EXPECT_FALSE(task.Has("delegation")) << c.Delegation;
    }
  }
}

// The text that does not parse gives an empty optional, so callers see no error detail.
TEST(DecodeAny, GivesTheValueOrNothing) {
  std::optional<json::Decoded> value = decodeAny(R"({"kind":"agent"})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->Kind, json::ValueKind::kMap);
  EXPECT_FALSE(decodeAny("{").has_value());
}

}  // namespace
}  // namespace zorvil::store::internal
