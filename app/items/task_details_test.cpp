/*
 * Checks the inspector's texts, links, rows and decision bar rule against tasks built from small
 * JSON objects. Each test passes only the members it cares about; `itemOf` lays them over a plain
 * task and parses the result, so the JSON reading is exercised along with the rules. The fixture
 * sets the time zone before each test. Tables of cases cover the rules that depend on state, and
 * the row test compares the order of the kinds first and their texts afterwards.
 */
#include "items/task_details.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "list/list_test_snapshot.h"

namespace orvanta::items {
namespace {

using list::testing::snapshotOf;
using list::testing::taskJson;
using ::testing::ElementsAre;
using Json = nlohmann::json;
using Kind = DetailRow::Kind;

// `members` over a plain TODO task; {} adds none.
engine::Item itemOf(Json members) {
  // Empty braces make a null JSON value, not an empty object, so they are turned into an object
  // before being handed to `taskJson`.
  if (members.is_null()) members = Json::object();
  return engine::Item::fromJson(taskJson("t1", std::move(members)));
}

// Reduces the rows to their kinds, so that order and presence can be compared without spelling out
// the texts.
std::vector<Kind> kinds(const std::vector<DetailRow>& rows) {
  std::vector<Kind> out;
  for (const DetailRow& row : rows) out.push_back(row.kind);
  return out;
}

class InspectorRulesTest : public ::testing::Test {
 protected:
  // Pins the zone so that results do not depend on the machine; `tzset` makes the C library take
  // up the changed variable. The setting is not restored and lasts for the rest of the process.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(InspectorRulesTest, TheHeaderAndTheLinesUnderTheTitle) {
  // The last case sets both the proposal state and the archived flag, which pins their precedence:
  // the flag wins.
  const struct {
    Json members;
    const char* label;
  } cases[] = {
      {{{"state", "TODO"}}, "To Do"},
      {{{"state", "NEXT"}}, "Next Action"},
      {{{"state", "DONE"}}, "Done"},
      {{{"state", "PROPOSED"}}, "Proposal"},
      {{{"state", "PROPOSED"}, {"archived", true}}, "Archive"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(panelLabel(itemOf(c.members)), c.label) << c.members.dump();
  }
  EXPECT_EQ(proposerLine(itemOf(
                {{"proposed_by", {{"name", "Codex"}, {"kind", "agent"}}}})),
            "Proposed by Codex · Agent");
  // Without a kind the line ends after the name, with no trailing separator.
  EXPECT_EQ(proposerLine(itemOf({{"proposed_by", {{"name", "Ana"}}}})),
            "Proposed by Ana");
  EXPECT_EQ(proposerLine(itemOf({})), std::nullopt);
  // This one passes a bare date, the next a full stamp with a time; both must come down to the day
  // alone.
  EXPECT_EQ(archivedLine(itemOf({{"archived_on", "2026-03-04"}}), "2026-03-05"),
            "Archived Mar 4");
  EXPECT_EQ(
      addedLine(itemOf({{"created", "2026-03-05T08:00:00Z"}}), "2026-03-05"),
      "Added Today");
  EXPECT_EQ(addedLine(itemOf({}), "2026-03-05"), std::nullopt);
  // The body is an array of lines: the empty one separates the two paragraphs, and the spaces
  // around "One" must be gone.
  EXPECT_THAT(noteParagraphs(itemOf({{"body", {"  One ", "", "Two"}}})),
              ElementsAre("One", "Two"));
  EXPECT_TRUE(noteParagraphs(itemOf({})).empty());
}

TEST_F(InspectorRulesTest, OnlyWebLinksGetARow) {
  // Two of the five links survive. The upper-case scheme shows that the comparison ignores case
  // while the row keeps the stored spelling, and that an unlabelled link shows its address.
  const engine::Item item =
      itemOf({{"links",
               {{{"url", "https://a.example"}, {"label", "Plan"}},
                {{"url", "mailto:x@y"}},
                {{"url", "HTTP://b.example"}},
                {{"url", "ftp://c.example"}},
                {{"url", "not a url"}}}}});
  EXPECT_THAT(linkRows(item),
              ElementsAre(LinkRow{"https://a.example", "Plan"},
                          LinkRow{"HTTP://b.example", "HTTP://b.example"}));
}

TEST_F(InspectorRulesTest, TheDetailRowsInTheirOrder) {
  // Holds the task that the sequence checks at the end look up as the next step.
  const engine::LibrarySnapshot library =
      snapshotOf(Json::array({taskJson("n1", {{"title", "Pour the floor"}})}));
  // Has a value for each optional row but no chain, since a chain would remove the availability
  // row. The deadline is a day before the start, so the expected order also shows that rows are
  // not sorted by date.
  const engine::Item full = itemOf({{"project", "Kitchen"},
                                    {"priority", "A"},
                                    {"scheduled", "2026-03-06"},
                                    {"deadline", "2026-03-05"},
                                    {"recurrence_human", "Every week"},
                                    {"lead_human", "2 days"},
                                    {"available", false},
                                    {"availability_reason", "on_hold"},
                                    {"contexts", {"@home", "@phone"}},
                                    {"tags", {"errand"}},
                                    {"delegation",
                                     {{"kind", "human"},
                                      {"status", "delegated"},
                                      {"at", "2026-03-01T10:00:00Z"},
                                      {"assignee", "Ana"},
                                      {"note", "Ask twice"},
                                      {"work_ref", "TICKET-1"}}}});
  const std::vector<DetailRow> rows = detailRows(full, library);
  EXPECT_THAT(kinds(rows),
              ElementsAre(Kind::kPlace, Kind::kPriority, Kind::kStart,
                          Kind::kDue, Kind::kRepeat, Kind::kLead,
                          Kind::kReminders, Kind::kAvailability,
                          Kind::kContexts, Kind::kTags, Kind::kDelegation));
  std::vector<std::string> texts;
  for (const DetailRow& row : rows)
    texts.push_back(row.symbol + " " + row.text);
  // "Today" for March 5 and "Tomorrow" for March 6 rest on the snapshot's own day being
  // 2026-03-05. The lone space is the reminders row, whose symbol and text are both empty. The
  // delegation has no mode, so only assignee and status are joined; its kind is not shown.
  EXPECT_THAT(
      texts, ElementsAre("folder Kitchen", "flag Priority A",
                         "calendar Start · Tomorrow", "flag.fill Due · Today",
                         "repeat Every week", "hourglass 2 days lead time", " ",
                         "clock On Hold", "at @home, @phone", "tag errand",
                         "person Ana · delegated"));
  EXPECT_EQ(rows.back().note, "Ask twice");
  EXPECT_EQ(rows.back().workRef, "TICKET-1");

  // A closed task or a sequence step has no availability row; a bare task
  // only the reminders.
  EXPECT_THAT(kinds(detailRows(
                  itemOf({{"available", false}, {"state", "DONE"}}), library)),
              ElementsAre(Kind::kReminders));
  EXPECT_THAT(kinds(detailRows(itemOf({}), library)),
              ElementsAre(Kind::kReminders));
  EXPECT_EQ(availabilityText("waiting_for_lead_time"), "Waiting For Lead Time");

  // The sequence button.
  const Json step = {{"next_id", "n1"}, {"delay_days", 0}, {"active", true}};
  EXPECT_EQ(sequenceLabel(itemOf({{"chain", step}}), library),
            "Next · Pour the floor");
  // Each variant copies `step` and changes one field. Here the id is not in the library, so the
  // title falls back to "Next task".
  Json gone = step;
  gone["next_id"] = "zz";
  EXPECT_EQ(sequenceLabel(itemOf({{"chain", gone}}), library),
            "Next · Next task");
  // The next step still exists in the library, but an inactive step gives the waiting text before
  // any lookup.
  Json waiting = step;
  waiting["active"] = false;
  EXPECT_EQ(sequenceLabel(itemOf({{"chain", waiting}}), library),
            "Waiting for previous step");
}

TEST_F(InspectorRulesTest, TheWhenRowAndTheDelegateButton) {
  // The chain in the last case is active and the row is still hidden: being in a sequence decides,
  // not whether the step's turn has come.
  const struct {
    Json members;
    bool when;
  } cases[] = {
      {{}, true},
      {{{"state", "DONE"}}, false},
      {{{"state", "CANCELLED"}}, false},
      {{{"state", "PROPOSED"}}, false},
      {{{"weather_hold", {{"city", "1"}, {"condition", "rain"}}}}, false},
      {{{"chain", {{"next_id", ""}, {"delay_days", 0}, {"active", true}}}},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(showsWhenRow(itemOf(c.members)), c.when) << c.members.dump();
  }
  EXPECT_EQ(delegateTitle(itemOf({})), "Delegate…");
  EXPECT_EQ(delegateTitle(itemOf({{"delegation",
                                   {{"kind", "agent"},
                                    {"status", "ready"},
                                    {"at", "2026-03-01T10:00:00Z"}}}})),
            "Delegation…");
}

TEST_F(InspectorRulesTest, TheDecisionBarComesBackOnlyWithRoomToSpare) {
  const engine::Item proposal = itemOf({{"state", "PROPOSED"}});
  const double z = 1.5;  // 30 × 1.5 = 45 points
  // The two overflowing cases sit on either side of the return point, 600 − 45 = 555. With whole
  // heights from 556 to 600 each state keeps itself, which is the gap that stops the bar from
  // switching back and forth.
  const struct {
    double content;
    double viewport;
    bool overflowing;
    std::optional<bool> next;
  } cases[] = {
      {500, 600, false, std::nullopt},  // fits, stays inline
      {601, 600, false, true},          // no longer fits
      {556, 600, true, std::nullopt},   // 556 + 45 > 600: stays in the bar
      {555, 600, true, false},          // 555 + 45 = 600: back inline
      {900, 0, false, std::nullopt},    // nothing measured yet
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        overflowAfterMeasure(proposal, c.content, c.viewport, c.overflowing, z),
        c.next)
        << c.content << " / " << c.viewport;
  }
  // The same 900 in 600 would overflow for a proposal; a plain task gets no answer because the
  // state is tested first.
  EXPECT_EQ(overflowAfterMeasure(itemOf({}), 900, 600, false, z), std::nullopt);
}

}  // namespace
}  // namespace orvanta::items
