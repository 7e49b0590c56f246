/*
 * Checks raw values, labels, the sort orders and the tag and context lists on small snapshots.
 * Tasks are built as JSON with taskJson, decoded by snapshotOf and turned into rows by rowsOf; ids
 * then reduces a sorted result to its ids, so one comparison shows the whole order. Several tasks
 * share a key, so a sort that is not stable could change the expected ids.
 */
#include "list/ordering.h"

#include <gtest/gtest.h>

#include "list/list_test_snapshot.h"

namespace orvanta::list {
namespace {

using testing::snapshotOf;
using testing::taskJson;
using Json = nlohmann::json;

std::vector<std::string> ids(const Rows& rows) {
  std::vector<std::string> out;
  for (const engine::Item* item : rows) out.push_back(item->id);
  return out;
}

// The rows point into library, so it must be a named object that outlives them.
Rows rowsOf(const engine::LibrarySnapshot& library) {
  Rows rows;
  for (const engine::Item& item : library.items()) rows.push_back(&item);
  return rows;
}

TEST(Ordering, RawValuesAndStateLabels) {
  for (const Ordering order : kOrderings) {
    EXPECT_EQ(ordering(rawValue(order)), order);
  }
  EXPECT_EQ(rawValue(Ordering::kOldest), "Longest on List");
  // The lookup wants the exact text: a small first letter or a trailing space finds nothing.
  EXPECT_EQ(ordering("title"), std::nullopt);
  EXPECT_EQ(ordering("Title "), std::nullopt);

  // The first three states have fixed words; the rest, even the empty one, go through the general
  // capitalising.
  const struct {
    const char* state;
    const char* label;
  } states[] = {{"TODO", "To Do"},      {"NEXT", "Next Action"},
                {"WAITING", "Waiting"}, {"PROPOSED", "Proposed"},
                {"INBOX", "Inbox"},     {"CANCELLED", "Cancelled"},
                {"on hold", "On Hold"}, {"", ""}};
  for (const auto& s : states) {
    engine::Item item;
    item.state = s.state;
    EXPECT_EQ(stateLabel(item), s.label);
  }

  engine::Item item;
  EXPECT_EQ(earliestDay(item), std::nullopt);
  item.deadline = "2026-03-04";
  EXPECT_EQ(earliestDay(item), "2026-03-04");
  item.scheduled = "2026-03-02";
  EXPECT_EQ(earliestDay(item), "2026-03-02");
}

TEST(Ordering, SortsStablyWithMissingKeysLast) {
  // a and a2 tie on priority and creation day, none and A lack both, so each pair must keep its
  // input order.
  const engine::LibrarySnapshot library = snapshotOf(Json::array({
      taskJson(
          "b",
          {{"priority", "B"}, {"created", "2026-03-01"}, {"title", "item 10"}}),
      taskJson("none", {{"title", "Éclair"}}),
      taskJson(
          "a",
          {{"priority", "A"}, {"created", "2026-02-01"}, {"title", "Item 2"}}),
      taskJson(
          "a2",
          {{"priority", "A"}, {"created", "2026-02-01"}, {"title", "apple"}}),
      taskJson("A", {{"title", "APPLE"}}),
  }));
  const Rows rows = rowsOf(library);
  EXPECT_EQ(ids(sortedItems(rows, library, Ordering::kNatural)), ids(rows));
  EXPECT_EQ(ids(sortedItems(rows, library, Ordering::kPriority)),
            (std::vector<std::string>{"a", "a2", "b", "none", "A"}));
  EXPECT_EQ(ids(sortedItems(rows, library, Ordering::kOldest)),
            (std::vector<std::string>{"a", "a2", "b", "none", "A"}));
  // Case is ignored (input order kept), accents count, digits by value.
  EXPECT_EQ(ids(sortedItems(rows, library, Ordering::kTitle)),
            (std::vector<std::string>{"a2", "A", "none", "a", "b"}));
}

TEST(Ordering, DeadlinesEndWithTheirDayInTheLibraryZone) {
  // none1, soon and none2 have no readable deadline and must stay last in this order.
  const Json tasks = Json::array({
      taskJson("none1"),
      taskJson("today", {{"deadline", "2026-03-05"}}),
      taskJson("tomorrow", {{"deadline", "2026-03-06"}}),
      taskJson("at17", {{"deadline", "2026-03-05"},
                        {"deadline_time",
                         {{"local", "17:00"},
                          {"timezone", "Europe/Paris"},
                          {"effective_timezone", "Europe/Paris"},
                          {"fold", 0},
                          {"instant", "2026-03-05T16:00:00Z"}}}}),
      taskJson("soon", {{"deadline", "soon"}}),
      taskJson("none2"),
  });
  const engine::LibrarySnapshot paris =
      snapshotOf(tasks, Json::object(), "Europe/Paris");
  // at17 falls at 16:00 UTC, before today ends at 23:00 UTC, which is midnight in Paris.
  EXPECT_EQ(ids(sortedItems(rowsOf(paris), paris, Ordering::kDeadlines)),
            (std::vector<std::string>{"at17", "today", "tomorrow", "none1",
                                      "soon", "none2"}));

  // 23:30 UTC is after the end of 5 March in Paris, before it in New York.
  Json late = tasks;
  // Index 3 is at17, so a task inserted before it would shift this change to another one.
  late[3]["deadline_time"]["instant"] = "2026-03-05T23:30:00Z";
  const engine::LibrarySnapshot lateParis =
      snapshotOf(late, Json::object(), "Europe/Paris");
  EXPECT_EQ(ids(deadlineOrder(rowsOf(lateParis), "Europe/Paris"))[0], "today");
  // The zone passed in decides, not the snapshot's: 5 March ends in New York at 05:00 UTC on 6
  // March, after 23:30 UTC.
  EXPECT_EQ(ids(deadlineOrder(rowsOf(lateParis), "America/New_York"))[0],
            "at17");
}

TEST(Ordering, ContextsAndTagsOfTheLibrary) {
  const engine::LibrarySnapshot library = snapshotOf(Json::array({
      taskJson("1", {{"contexts", {"@work", "@home"}}, {"tags", {"b"}}}),
      taskJson("2", {{"contexts", {"@home", "@Home"}}, {"tags", {"a", "b"}}}),
  }));
  // Capital H has the smaller byte, so @Home precedes @home, and the two count as different
  // contexts.
  EXPECT_EQ(allContexts(library),
            (std::vector<std::string>{"@Home", "@home", "@work"}));
  EXPECT_EQ(allTags(library), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace orvanta::list
