/*
 * Completes repeating tasks given as single JSON records and compares the whole printed record
 * afterwards, so a field wrongly kept, lost or altered fails a test just as a wrong date does.
 * Successful cases go through one helper that parses the task, advances it on a chosen day and
 * prints the result. Refusals instead compare the printed record before and after the call. The
 * helpers that judge a date's reach and read stored times are called directly. Each case builds
 * its own records, so the tests can run in any order.
 */
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/handlers.h"
#include "store/handlers_test_util.h"
#include "temporal/date.h"

namespace zorvil::store::internal {
namespace {

using testing::ContextOn;
using ::testing::ElementsAre;
using testing::Line;
using testing::RecordsOf;

// Each task passed in must have the id 000000a1, which is the one expected among the touched ids.
// The checks are EXPECT because the fatal ASSERT forms need a function returning void; after a
// failure the printed record is still returned and compared.
std::string Rolled(std::string_view task, std::string_view today) {
  Records records = RecordsOf(task);
  PatchOutcome out = advanceRecurrence(records, 0, ContextOn(today));
  EXPECT_EQ(out.Status, "ok") << task << ::testing::PrintToString(out.Errors);
  EXPECT_THAT(out.TouchedIDs, ElementsAre("000000a1"));
  return Line(records[0]);
}

// The gap between the dates is two days in the first three cases. With "+1w" the deadline moves
// from 2025-03-05 to 2025-03-12. With ".+1w" the week counts from today, 2025-03-04, so the anchor
// lands on 2025-03-11: as deadline it puts scheduled on 2025-03-09, as scheduled it puts the
// deadline on 2025-03-13. In the last case 2025-02-30 is no date, so it stays untouched while the
// deadline rolls a month.
TEST(AdvanceRecurrence, MovesTheOtherDateByTheSameDays) {
  struct Case {
    const char* Name;
    const char* Task;
    const char* Today;
    const char* After;
  } cases[] = {
      {"deadline anchors by default",
       R"({"type":"task","id":"000000a1","scheduled":"2025-03-03","deadline":"2025-03-05","recur":"+1w"})",
       "2025-03-05",
       R"({"type":"task","id":"000000a1","scheduled":"2025-03-10","deadline":"2025-03-12","recur":"+1w","body":"- Did [2025-03-05]."})"},
      {"from completion, on the deadline",
       R"({"type":"task","id":"000000a1","scheduled":"2025-03-03","deadline":"2025-03-05","recur":".+1w"})",
       "2025-03-04",
       R"({"type":"task","id":"000000a1","scheduled":"2025-03-09","deadline":"2025-03-11","recur":".+1w","body":"- Did [2025-03-04]."})"},
      {"from completion, on the scheduled date",
       R"({"type":"task","id":"000000a1","scheduled":"2025-03-03","deadline":"2025-03-05","recur":".+1w","recur_anchor":"scheduled"})",
       "2025-03-04",
       R"({"type":"task","id":"000000a1","scheduled":"2025-03-11","deadline":"2025-03-13","recur":".+1w","recur_anchor":"scheduled","body":"- Did [2025-03-04]."})"},
      {"anchor date without a readable other date",
       R"({"type":"task","id":"000000a1","scheduled":"2025-02-30","deadline":"2025-03-05","recur":"+1m"})",
       "2025-03-05",
       R"({"type":"task","id":"000000a1","scheduled":"2025-02-30","deadline":"2025-04-05","recur":"+1m","body":"- Did [2025-03-05]."})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rolled(c.Task, c.Today), c.After) << c.Name;
  }
}

// In the first task the weekly step from 2025-03-02 meets the gap on 2025-03-09 and goes on to
// 2025-03-16. In the second the deadline anchors and has no time of its own: 2025-03-10 is refused
// only because scheduled, one day earlier, would fall in the gap, so the deadline becomes
// 2025-03-17.
TEST(AdvanceRecurrence, SkipsCandidatesWhoseLocalTimeDoesNotExist) {
  // 2025-03-09 02:30 does not exist in New York: clocks jump from 02:00.
  EXPECT_EQ(
      Rolled(
          R"({"type":"task","id":"000000a1","scheduled":"2025-03-02","scheduled_time":{"local":"02:30","timezone":"America/New_York"},"recur":"+1w","recur_anchor":"scheduled"})",
          "2025-03-02"),
      R"({"type":"task","id":"000000a1","scheduled":"2025-03-16","scheduled_time":{"local":"02:30","timezone":"America/New_York"},"recur":"+1w","recur_anchor":"scheduled","body":"- Did [2025-03-02]."})");
  // The same gap on the other date rules the candidate out as well.
  EXPECT_EQ(
      Rolled(
          R"({"type":"task","id":"000000a1","scheduled":"2025-03-02","scheduled_time":{"local":"02:30","timezone":"America/New_York"},"deadline":"2025-03-03","recur":"+1w"})",
          "2025-03-02"),
      R"({"type":"task","id":"000000a1","scheduled":"2025-03-16","scheduled_time":{"local":"02:30","timezone":"America/New_York"},"deadline":"2025-03-17","recur":"+1w","body":"- Did [2025-03-02]."})");
}

// Both copies of the defer tag go while "x" stays, and lead_skip is dropped. The claimed
// delegation returns to ready without its assignee and work_ref, stamped with the time of
// completion. WAITING is kept, since the roll leaves the state alone.
TEST(AdvanceRecurrence, ReopensTheOccurrence) {
  EXPECT_EQ(
      Rolled(
          R"({"type":"task","id":"000000a1","state":"WAITING","tags":["defer","x","defer"],"scheduled":"2025-01-01","recur":"+1d","lead_skip":"2025-01-01","body":"- [x] milk\n  - [X] nested\n- [X] eggs","delegation":{"kind":"agent","status":"claimed","assignee":"w1","at":"2024-01-01T00:00:00Z","work_ref":"PR 7"}})",
          "2025-01-01"),
      R"({"type":"task","id":"000000a1","state":"WAITING","tags":["x"],"scheduled":"2025-01-02","recur":"+1d","delegation":{"kind":"agent","status":"ready","at":"2025-01-01T10:00:00Z"},"body":"- [ ] milk\n  - [X] nested\n- [ ] eggs\n- Did [2025-01-01]."})");
  // With a structured checklist the body's marks stay and the items reopen.
  EXPECT_EQ(
      Rolled(
          R"({"type":"task","id":"000000a1","tags":["defer"],"scheduled":"2025-01-01","recur":"+1d","checklist":[{"heading":"H"},{"title":"a","done":true,"note":"n"},{"title":"b","cancelled":true,"x":1},{"title":"c"}],"body":"- [x] kept"})",
          "2025-01-01"),
      R"({"type":"task","id":"000000a1","scheduled":"2025-01-02","recur":"+1d","checklist":[{"heading":"H"},{"title":"a","note":"n"},{"title":"b","x":1},{"title":"c"}],"body":"- [x] kept\n- Did [2025-01-01]."})");
}

// The fourth task has a good scheduled date, but its damaged deadline is the anchor, and the good
// date does not stand in for it. In the last one a week after 9999-12-30 is 10000-01-06, past the
// last year that can be stored.
TEST(AdvanceRecurrence, RefusesWithoutChangingTheTask) {
  struct Case {
    const char* Task;
    const char* Message;
  } cases[] = {
      {R"({"type":"task","id":"000000a1","scheduled":"2025-01-01","recur":"every day"})",
       "invalid recurrence cookie"},
      {R"({"type":"task","id":"000000a1","scheduled":"2025-01-01","recur":" +1d"})",
       "invalid recurrence cookie"},
      {R"({"type":"task","id":"000000a1","scheduled":"2025-13-01","recur":"+1d"})",
       "recurrence requires a valid date"},
      {R"({"type":"task","id":"000000a1","scheduled":"2025-01-01","deadline":"2025-02-30","recur":"+1d"})",
       "recurrence requires a valid date"},
      {R"({"type":"task","id":"000000a1","deadline":"9999-12-30","recur":"+1w"})",
       "recurrence left the storable year range at 10000-01-06"},
  };
  for (const Case& c : cases) {
    Records records = RecordsOf(c.Task);
    // Printed before the call because advanceRecurrence edits the record in place; a copy taken
    // later could not show a partial change.
    const std::string before = Line(records[0]);
    PatchOutcome out = advanceRecurrence(records, 0, ContextOn("2025-01-01"));
    EXPECT_EQ(out.Status, "invalid") << c.Task;
    EXPECT_THAT(out.Errors, ElementsAre(c.Message)) << c.Task;
    EXPECT_EQ(Line(records[0]), before);
  }
}

TEST(UnreachableRecurrence, NamesADateBeyondTheStoredYears) {
  const temporal::Date today = *temporal::ParseDate("2025-01-01");
  EXPECT_EQ(
      unreachableRecurrence("+1w", *temporal::ParseDate("9999-12-30"), today),
      "recurrence would roll to 10000-01-06, outside the four-digit "
      "years dates are stored with");
  // A week after 9999-12-20 is 9999-12-27, still a four-digit year, so there is no message.
  EXPECT_EQ(
      unreachableRecurrence("+1w", *temporal::ParseDate("9999-12-20"), today),
      "");
  // The wording for a bad rule comes from the recurrence library, so the test asks only that there
  // is some message.
  EXPECT_FALSE(
      unreachableRecurrence("bogus", *temporal::ParseDate("2025-01-01"), today)
          .empty());
}

// The two fields of one record show both outcomes: an hour of 25 costs scheduled its time but not
// its date, while the well-formed deadline keeps its local time, zone and fold.
TEST(TemporalFromRecord, KeepsTheDateWhenTheTimeIsDamaged) {
  Records records = RecordsOf(
      R"({"scheduled":"2025-01-01","scheduled_time":{"local":"25:00"},"deadline":"2025-01-02","deadline_time":{"local":"09:15","timezone":"Europe/Paris","fold":1}})");
  std::optional<temporal::Value> scheduled =
      temporalFromRecord(records[0], "scheduled");
  ASSERT_TRUE(scheduled.has_value());
  EXPECT_EQ(scheduled->Date.ISO(), "2025-01-01");
  EXPECT_EQ(scheduled->LocalTime, "");
  std::optional<temporal::Value> deadline =
      temporalFromRecord(records[0], "deadline");
  ASSERT_TRUE(deadline.has_value());
  EXPECT_EQ(deadline->LocalTime, "09:15");
  EXPECT_EQ(deadline->Timezone, "Europe/Paris");
  EXPECT_EQ(deadline->Fold, 1);
  // A field the record does not have reads as an empty date and gives no value at all, unlike the
  // damaged time above.
  EXPECT_FALSE(temporalFromRecord(records[0], "closed").has_value());
}

}  // namespace
}  // namespace zorvil::store::internal
