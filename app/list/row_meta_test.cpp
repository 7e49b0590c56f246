/*
 * Checks the wording, order, tone and drop levels of a row's chips against small snapshots built
 * from JSON. The fixture pins the time zone and the day, and holds a scope that tests adjust step
 * by step between calls, so the order of statements within a test matters. GoogleTest makes a new
 * fixture object for each test, so those changes do not reach the next one. The last test needs no
 * fixture, since dropLevels and fields work on a plain list of chips.
 */
#include "list/row_meta.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "list/list_test_snapshot.h"

namespace orvanta::list {
namespace {

using testing::snapshotOf;
using testing::taskJson;
using Json = nlohmann::json;
using Field = RowMeta::Field;
using Kind = RowMeta::Kind;
using Tone = RowMeta::Tone;

// Holds what rowMeta needs besides the task itself, so a test states just the scope settings it is
// about.
class RowMetaTest : public ::testing::Test {
 protected:
  // Abseil takes the local zone from TZ, so this has to be set before the code under test asks for
  // it. The summer time case and the "CET" label depend on Berlin.
  void SetUp() override { setenv("TZ", "Europe/Berlin", 1); }
  void TearDown() override { unsetenv("TZ"); }

  // `id` must name a task in `library`, as the pointer is dereferenced unchecked. `scope` is read
  // at the time of the call, so a change to it counts from the next call on.
  RowMeta metaOf(const engine::LibrarySnapshot& library, std::string_view id) {
    return rowMeta(library, *library.item(id), scope, defaults);
  }

  // The chip switches stay false, so a test turns on what it wants to see. The route is not
  // "today", which keeps the rule that hides an untimed start out of the way.
  RowScope scope = [] {
    RowScope s;
    s.route = "next";
    s.today = "2026-03-05";
    return s;
  }();
  core::MemoryDefaults defaults;
};

// Each task isolates one rule: "c" the levels of contexts and tags, "m" three candidates for two
// marker places, "n" a note beside a link, "h" a checklist made of a heading alone.
TEST_F(RowMetaTest, ContextsSkipTheGroupsOwnAndTrailingMarkersStayTwo) {
  const engine::LibrarySnapshot library = snapshotOf(Json::array({
      taskJson("c", {{"contexts", {"@home", "@work", "@car", "@bus"}},
                     {"tags", {"x", "y"}},
                     {"priority", "A"}}),
      taskJson("m", {{"checklist",
                      Json::parse(R"([{"heading":"H"},{"title":"1","done":true},
                        {"title":"2","cancelled":true},{"title":"3"},
                        {"title":"4","done":false},{"title":"5"}])")},
                     {"links", {{{"url", "https://example.org"}}}},
                     {"child_count", 3}}),
      taskJson("n", {{"body", {"a note"}},
                     {"links", {{{"url", "https://example.org"}}}}}),
      taskJson("h", {{"checklist", Json::parse(R"([{"heading":"H"}])")},
                     {"body", {"a note"}},
                     {"child_count", 1}}),
  }));
  scope.context = "@home";
  scope.metadata = true;
  // "@home" is the group's own context and uses up no level, so "@work" gets 4, "@car" 3 and
  // "@bus" 1. Tags count separately: 2 for the first, 1 for the next.
  EXPECT_EQ(metaOf(library, "c").leading,
            (std::vector<Field>{{Kind::kPriority, "A", {}, {}},
                                {Kind::kContext, "@work", {}, 4},
                                {Kind::kContext, "@car", {}, 3},
                                {Kind::kContext, "@bus", {}, 1},
                                {Kind::kTag, "#x", {}, 2},
                                {Kind::kTag, "#y", {}, 1}}));
  // The heading is not an entry, which leaves five; "1" is done and "2" cancelled, hence 2/5. The
  // link had the second place until the children marker took it.
  EXPECT_EQ(metaOf(library, "m").leading,
            (std::vector<Field>{{Kind::kChecklist, "2/5", {}, 6},
                                {Kind::kChildren, "3", {}, 7}}));
  // Without children nothing pushes the link out, so both markers stay.
  EXPECT_EQ(
      metaOf(library, "n").leading,
      (std::vector<Field>{{Kind::kNote, "", {}, 6}, {Kind::kLink, "", {}, 5}}));
  // Headings alone make no checklist chip; the note marker stands instead.
  EXPECT_EQ(metaOf(library, "h").leading,
            (std::vector<Field>{{Kind::kNote, "", {}, 6},
                                {Kind::kChildren, "1", {}, 7}}));
  // Place, contexts and tags all hang on this one switch; the priority does not.
  scope.metadata = false;
  EXPECT_EQ(metaOf(library, "c").leading,
            (std::vector<Field>{{Kind::kPriority, "A", {}, {}}}));
}

// The scope is changed in steps, and each check relies on the settings left by the ones before it.
TEST_F(RowMetaTest, AgesAttributionPlaceAndApproval) {
  const engine::LibrarySnapshot library = snapshotOf(Json::array({
      taskJson("a", {{"priority", "B"}, {"created", "2026-03-03"}}),
      taskJson("p", {{"state", "PROPOSED"},
                     {"proposed_by", {{"name", "Mail"}}},
                     {"project", "Home"},
                     {"section_id", "s1"}}),
      taskJson("r", {{"state", "PROPOSED"}, {"archived", true}}),
  }));
  scope.ageFirst = true;
  // March 3 to March 5 is 2 days. As the leading chip the age follows the priority and has no drop
  // level.
  EXPECT_EQ(metaOf(library, "a").leading,
            (std::vector<Field>{{Kind::kPriority, "B", {}, {}},
                                {Kind::kAge, "2 days on list", {}, {}}}));
  scope.ageFirst = false;
  scope.ages = true;
  // The same wording now comes at the end with level 0, the first to be left out.
  EXPECT_EQ(metaOf(library, "a").leading.back(),
            (Field{Kind::kAge, "2 days on list", {}, 0}));

  // Has to be switched off again: ageText gives a text even for an unknown creation day, so the
  // proposals below would gain an age chip.
  scope.ages = false;
  scope.metadata = true;
  const RowMeta proposal = metaOf(library, "p");
  // A named proposer takes the place of "For review" and brings the shorter wording along. The
  // place shows because no section heading is listed in the scope yet.
  EXPECT_EQ(proposal.leading,
            (std::vector<Field>{
                {Kind::kAttribution, "Proposed by Mail", "By Mail", {}},
                {Kind::kPlace, "Home", {}, {}}}));
  EXPECT_TRUE(proposal.approve);
  // With the heading of "s1" already on the list, the place chip goes and the attribution alone is
  // left.
  scope.sections = {"s1"};
  EXPECT_EQ(metaOf(library, "p").leading.size(), 1u);

  // With no proposer and no state text the chip falls back to "For review". Being archived does
  // not remove it but does withhold the approve control.
  EXPECT_EQ(metaOf(library, "r").leading,
            (std::vector<Field>{{Kind::kState, "For review", {}, {}}}));
  EXPECT_FALSE(metaOf(library, "r").approve);
  // Inside the approvals group that fallback is suppressed too, so nothing is left to show.
  scope.review = true;
  EXPECT_TRUE(metaOf(library, "r").leading.empty());

  // A default item has no creation day, which is a different path from a day that cannot be read.
  engine::Item item;
  EXPECT_EQ(ageText(item, "2026-03-05"), "Date added unknown");
  // A creation day after today reads "Added today" rather than a negative count. The last two rows
  // make each of the two dates unreadable in turn: "2026-03" lacks a day, and "today" is a word,
  // not a date.
  const struct {
    const char* created;
    const char* today;
    const char* text;
  } ages[] = {{"2026-03-05", "2026-03-05", "Added today"},
              {"2026-03-09", "2026-03-05", "Added today"},
              {"2026-03-04", "2026-03-05", "1 day on list"},
              // Across the change to summer time in Berlin on 29 March.
              {"2026-03-28", "2026-03-31", "3 days on list"},
              {"2026-03", "2026-03-05", "Date added unknown"},
              {"2026-03-04", "today", "Date added unknown"}};
  for (const auto& a : ages) {
    item.created = a.created;
    EXPECT_EQ(ageText(item, a.today), a.text) << a.created;
  }
}

// One task for each source of the state text, some with a second source that must lose.
TEST_F(RowMetaTest, StateTexts) {
  // The city's name is stored under a key holding both the namespace and the city id, so it is
  // found for "ns1" alone.
  defaults.setText("Orvanta.flow.city.ns1.3143244", "Oslo");
  // "a" and "e" have one follow-up that exists, "b" has two, and the one of "d" points at "zz",
  // which is no step. "c" does not exist either, but with two follow-ups just their number is
  // used.
  const Json steps = Json::parse(R"([
    {"id":"a","title":"Ask","next":[{"id":"b","delay_days":0}]},
    {"id":"b","title":"Book","next":[{"id":"a","delay_days":1},
                                     {"id":"c","delay_days":2}]},
    {"id":"d","title":"Dial","next":[{"id":"zz","delay_days":3}]},
    {"id":"e","title":"End","next":[{"id":"a","delay_days":5}]}])");
  // The flows share these steps and differ in the current id; "x" matches none of them.
  const auto flow = [&steps](const char* current) {
    return Json{{"current_id", current}, {"steps", steps}};
  };
  // "w" has a repeat rule that must stay behind its weather hold, and "s2" one that must stay
  // behind its chain. "f5" shows its rule because its flow has no current step.
  const engine::LibrarySnapshot library = snapshotOf(Json::array({
      taskJson("w",
               {{"weather_hold", {{"city", "3143244"}, {"condition", "frost"}}},
                {"recurrence_human", "every day"}}),
      taskJson("f1", {{"flow", flow("a")}}),
      taskJson("f2", {{"flow", flow("b")}}),
      taskJson("f3", {{"flow", flow("d")}}),
      taskJson("f4", {{"flow", flow("e")}}),
      taskJson("f5", {{"flow", flow("x")}, {"recurrence_human", "weekly"}}),
      taskJson("s1",
               {{"title", "First"},
                {"chain",
                 {{"next_id", "s2"}, {"delay_days", 2}, {"active", true}}}}),
      taskJson(
          "s2",
          {{"title", "Second"},
           {"chain", {{"next_id", "s3"}, {"delay_days", 0}, {"active", false}}},
           {"recurrence_human", "hidden"}}),
      taskJson("s3",
               {{"chain",
                 {{"next_id", "gone"}, {"delay_days", 0}, {"active", true}}},
                {"state", "WAITING"}}),
      // A second chain into s3 stands behind s2, the first in order.
      taskJson("s4",
               {{"title", "Fourth"},
                {"chain",
                 {{"next_id", "s3"}, {"delay_days", 0}, {"active", false}}}}),
      taskJson("wait", {{"state", "WAITING"}}),
      taskJson("d1", {{"delegation",
                       {{"kind", "human"},
                        {"status", "delegated"},
                        {"at", "2026-03-01T00:00:00Z"},
                        {"assignee", "Ana"},
                        {"mode", "email"}}}}),
      taskJson("d2", {{"delegation",
                       {{"kind", "human"},
                        {"status", "delegated"},
                        {"at", "2026-03-01T00:00:00Z"},
                        {"mode", "email"}}}}),
      taskJson("d3", {{"delegation",
                       {{"kind", "human"},
                        {"status", "delegated"},
                        {"at", "2026-03-01T00:00:00Z"}}}}),
      taskJson("none"),
  }));
  // An empty text means that no state chip is expected. "s1" is active and names its successor;
  // "s2" is inactive and names its predecessor. "s3" is active but its next task is gone, so it
  // names the step before, and its WAITING state is not shown. "s4" is inactive with nothing
  // before it, so it has no text.
  const struct {
    const char* id;
    std::optional<std::string> text;
  } cases[] = {
      {"w", "Freezing day in Oslo"},
      {"f1", "Then Book \u00b7 Same day"},
      {"f2", "2 follow-ups"},
      {"f3", "1 follow-ups"},
      {"f4", "Then Ask \u00b7 5 days later"},
      {"f5", "weekly"},
      {"s1", "Then Second in 2 days"},
      {"s2", "After First"},
      {"s3", "After Second"},
      {"s4", std::nullopt},
      {"wait", "Waiting"},
      {"d1", "Ana"},
      {"d2", "email"},
      {"d3", "Delegate"},
      {"none", std::nullopt},
  };
  for (const auto& c : cases) {
    // Streams the task id, since a bare mismatch of texts would not tell which case failed.
    EXPECT_EQ(stateText(library, *library.item(c.id), "ns1", defaults), c.text)
        << c.id;
  }
  // The name was stored for "ns1", so under "ns2" the label falls back to the city's number.
  EXPECT_EQ(stateText(library, *library.item("w"), "ns2", defaults),
            "Freezing day in GeoNames #3143244");
}

TEST_F(RowMetaTest, EveryInactiveStepOfALongSequenceNamesTheStepBefore) {
  // Listed from the last step back, so no step follows the one before it.
  constexpr int kSteps = 300;
  Json tasks = Json::array();
  // Counts from 299 down to 0, so each task is listed before its predecessor; the lookup must go
  // by the chain, not by position. "t299" points at "t300", which is never created.
  for (int i = kSteps - 1; i >= 0; --i) {
    // The last step's chain points at no task.
    const Json chain = {{"next_id", "t" + std::to_string(i + 1)},
                        {"delay_days", 1},
                        {"active", false}};
    tasks.push_back(
        taskJson("t" + std::to_string(i),
                 {{"title", "Step " + std::to_string(i)}, {"chain", chain}}));
  }
  const engine::LibrarySnapshot library = snapshotOf(std::move(tasks));
  // No chain leads to the first step and its own is inactive, so neither branch of chainText
  // applies.
  EXPECT_EQ(stateText(library, *library.item("t0"), "ns", defaults),
            std::nullopt);
  // Starts at 1 because "t0" has no step before it: "t1" expects "After Step 0", and so on up to
  // "t299".
  for (int i = 1; i < kSteps; ++i) {
    const std::string id = "t" + std::to_string(i);
    // ASSERT leaves the test at the first mismatch, where EXPECT could report the same failure for
    // up to 299 steps.
    ASSERT_EQ(stateText(library, *library.item(id), "ns", defaults),
              "After Step " + std::to_string(i - 1))
        << id;
  }
}

TEST_F(RowMetaTest, DateChips) {
  // 18:00 in Berlin in early March is 17:00 UTC, so the local time and the instant agree. It has
  // no "timezone" member, so its label is expected without a zone.
  const Json at18 = {{"local", "18:00"},
                     {"effective_timezone", "Europe/Berlin"},
                     {"fold", 0},
                     {"instant", "2026-03-05T17:00:00Z"}};
  Json zoned = at18;
  // Naming the zone is the one difference from `at18`; it is what adds "CET" to the chip and the
  // zone to the tooltip.
  zoned["timezone"] = "Europe/Berlin";
  const engine::LibrarySnapshot library = snapshotOf(Json::array({
      taskJson("start", {{"scheduled", "2026-03-05"}}),
      taskJson("timed",
               {{"scheduled", "2026-03-05"}, {"scheduled_time", zoned}}),
      taskJson("late", {{"deadline", "2026-03-04"}}),
      taskJson("today", {{"deadline", "2026-03-05"}}),
      taskJson("tonight",
               {{"deadline", "2026-03-05"}, {"deadline_time", at18}}),
      taskJson("both",
               {{"scheduled", "2026-03-01"}, {"deadline", "2026-03-06"}}),
      taskJson(
          "done",
          {{"deadline", "2026-03-04"}, {"state", "DONE"}, {"priority", "C"}}),
  }));
  using Date = RowMeta::DateField;
  // Keeps the day fixed at March 5, so a case varies in the task and the route alone.
  const auto dates = [&library](const char* id, const char* route) {
    return dateFields(*library.item(id), route, "2026-03-05");
  };
  // The same untimed start of today is hidden under "today" and shown under "next".
  EXPECT_TRUE(dates("start", "today").empty());
  EXPECT_EQ(dates("start", "next"),
            (std::vector<Date>{
                {false, false, "Today", Tone::kPlain, "Starts 2026-03-05"}}));
  // A clock time keeps the chip in Today, and the label is then the time instead of the day.
  EXPECT_EQ(dates("timed", "today"),
            (std::vector<Date>{{false, true, "6:00\u202fPM CET", Tone::kPlain,
                                "Starts 2026-03-05 \u00b7 Europe/Berlin"}}));
  // One day past is enough for kLate. The label carries the short day, the tooltip the full date.
  EXPECT_EQ(dates("late", "today"),
            (std::vector<Date>{{true, false, "Overdue \u00b7 Mar 4",
                                Tone::kLate, "Deadline 2026-03-04"}}));
  // Both deadlines fall on today and are kSoon; the clock time changes the wording from "Due
  // today" to "Due" and the time.
  EXPECT_EQ(dates("today", "today")[0].text, "Due today");
  EXPECT_EQ(dates("today", "today")[0].tone, Tone::kSoon);
  EXPECT_EQ(dates("tonight", "today")[0].text, "Due 6:00\u202fPM");
  EXPECT_EQ(dates("tonight", "today")[0].tone, Tone::kSoon);
  const std::vector<Date> both = dates("both", "next");
  // Asserted rather than expected, because the lines below index both elements.
  ASSERT_EQ(both.size(), 2u);
  // The start lies four days back yet stays a plain date, as starts have no overdue wording. The
  // deadline of the next day has its "Tomorrow" lowered after "Due".
  EXPECT_EQ(both[0].text, "Mar 1");
  EXPECT_EQ(both[1].text, "Due tomorrow");
  EXPECT_EQ(both[1].tone, Tone::kPlain);
  EXPECT_EQ(both[1].identity(), "due:Due tomorrow");

  // Goes through the whole of rowMeta: a closed task loses its overdue date but keeps its
  // priority.
  const RowMeta done = metaOf(library, "done");
  EXPECT_TRUE(done.dates.empty());
  EXPECT_EQ(done.leading, (std::vector<Field>{{Kind::kPriority, "C", {}, {}}}));
}

TEST(RowMetaFitting, LevelsAndKeptChips) {
  // Level 1 occurs twice and not side by side, and the place has no level, so sorting, removing
  // duplicates and skipping are all exercised.
  const std::vector<Field> chips = {
      {Kind::kAge, "a", {}, 0},      {Kind::kTag, "#t", {}, 1},
      {Kind::kContext, "@c", {}, 2}, {Kind::kContext, "@d", {}, 4},
      {Kind::kPlace, "P", {}, {}},   {Kind::kTag, "#u", {}, 1}};
  EXPECT_EQ(dropLevels(chips), (std::vector<std::int64_t>{0, 1, 2, 4}));
  // Level 2 itself goes along with 0 and 1. What stays is "@d" at level 4 and the place without a
  // level, in their original order.
  EXPECT_EQ(fields(chips, 2), (std::vector<Field>{chips[3], chips[4]}));
  EXPECT_EQ(fields(chips, std::nullopt), chips);
  // -1 lies below the lowest level used, so nothing is left out.
  EXPECT_EQ(fields(chips, -1), chips);
  // The largest value is the one case that also removes the place chip.
  EXPECT_TRUE(fields(chips, std::numeric_limits<std::int64_t>::max()).empty());
  EXPECT_EQ(chips[1].identity(), "tag:#t");
  EXPECT_TRUE(dropLevels({}).empty());
}

}  // namespace
}  // namespace orvanta::list
