/*
 * Runs the date, deferral, activation and lead handlers straight on in-memory records, with no
 * library or history around them. A case builds a one-task list from a JSON tail, calls a handler
 * at index 0 and compares the outcome with either the whole rendered line or single fields.
 * Several cases reuse the same record from step to step, so their order matters. Refusal tables
 * render the line before and after the call, which holds the handlers to judging a value before
 * they write it.
 */
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "store/handlers.h"
#include "store/handlers_test_util.h"
#include "store/patch.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace zorvil::store::internal {
namespace {

using testing::ContextOn;
using testing::Line;
using testing::RecordsOf;

// The tail is spliced between the title and the closing brace, so it must be empty or start with a
// comma. Key order in the tail is free: Line gives state ahead of title even though the input has
// them the other way round.
Records Task(std::string_view extra) {
  return RecordsOf(R"({"type":"task","id":"aaaaaaa1","title":"T")" +
                   std::string(extra) + "}");
}

PatchValue Bool(bool b) {
  PatchValue v;
  v.Kind = ValueKind::kBool;
  v.Boolean = b;
  return v;
}

// Shared by the scheduled-date refusal and the lead refusal, because the same clash can be reached
// from either side. The 3 days in the text come from the "3d" that both cases use.
constexpr char kConflict[] =
    "a lead time of 3 days hides this task before its date — carrying a "
    "deadline AND an available-from date beside it would leave a second, "
    "ignored gate. Clear one of them (`zorvil undate <ref> --kind "
    "scheduled`, or `zorvil lead <ref> off`).";

TEST(PatchDate, TextDateDropsTimeAndMovesInboxToTodo) {
  Records r = Task(
      R"(,"state":"INBOX","deadline":"2025-01-01","deadline_time":{"local":"09:00"},"lead_skip":"2025-01-01")");
  PatchOutcome out =
      patchDate(r, 0, "deadline", PatchValue::OfText("2025-03-04"));
  ASSERT_EQ(out.Status, "ok");
  EXPECT_EQ(out.TouchedIDs, std::vector<std::string>{"aaaaaaa1"});
  EXPECT_EQ(
      Line(r[0]),
      R"({"type":"task","id":"aaaaaaa1","state":"TODO","title":"T","deadline":"2025-03-04"})");
}

TEST(PatchDate, TemporalValueWritesTimeObject) {
  Records r = Task(R"(,"state":"TODO")");
  PatchValue v;
  v.Kind = ValueKind::kTemporal;
  // Clocks in New York go back on this day, so 01:30 happens twice and only the fold tells the two
  // apart. Losing it in the write would move the task by an hour.
  v.Value = temporal::Value{*temporal::ParseDate("2025-11-02"), "01:30",
                            "America/New_York", 1};
  ASSERT_EQ(patchDate(r, 0, "scheduled", v).Status, "ok");
  EXPECT_EQ(r[0].Get("scheduled_time").value_or(""),
            R"({"local":"01:30","timezone":"America/New_York","fold":1})");
  // The expectation text packs date, local time, zone and fold into one string, so a change to
  // just one of them is still noticed.
  EXPECT_EQ(temporalExpectation(r[0], "scheduled"),
            "2025-11-02T01:30|America/New_York|1");
}

TEST(PatchDate, ClearingKeepsStateAndRemovesTimeAndSkip) {
  Records r = Task(
      R"(,"state":"INBOX","scheduled":"2025-01-01","scheduled_time":{"local":"09:00"},"lead_skip":"2025-01-01")");
  // Empty text clears the date. Unlike setting one, this leaves an INBOX task in INBOX, while the
  // time object and the skip still go.
  ASSERT_EQ(patchDate(r, 0, "scheduled", PatchValue::OfText("")).Status, "ok");
  EXPECT_EQ(Line(r[0]),
            R"({"type":"task","id":"aaaaaaa1","state":"INBOX","title":"T"})");
}

TEST(PatchDate, RefusalsLeaveTheRecord) {
  // The first date is well formed but not in the calendar. The last case already has a deadline
  // with a lead, so a scheduled date would be the second gate.
  struct Case {
    const char* Extra;
    const char* Field;
    PatchValue Value;
    std::string Message;
  } cases[] = {
      {"", "scheduled", PatchValue::OfText("2025-02-30"),
       "scheduled must be a date/time or nil"},
      {"", "deadline", Bool(true), "deadline must be a date/time or nil"},
      {R"(,"lead":"3d","deadline":"2025-03-10")", "scheduled",
       PatchValue::OfText("2025-03-01"), kConflict},
  };
  for (Case& c : cases) {
    Records r = Task(c.Extra);
    const std::string before = Line(r[0]);
    PatchOutcome out = patchDate(r, 0, c.Field, c.Value);
    EXPECT_EQ(out.Status, "invalid") << c.Message;
    // The whole list is compared, so exactly one message may come back.
    EXPECT_EQ(out.Errors, std::vector<std::string>{c.Message});
    EXPECT_EQ(Line(r[0]), before);
  }
  // The same lead task may still drop its scheduled date.
  Records r = Task(R"(,"lead":"3d","deadline":"2025-03-10")");
  EXPECT_EQ(patchDate(r, 0, "scheduled", PatchValue::None()).Status, "ok");
}

TEST(PatchDateClear, KindsAndRefusals) {
  // A stored null does not count as a date, so clearing without a kind finds nothing to remove.
  Records r = Task(R"(,"scheduled":null)");
  PatchOutcome out = patchDateClear(r, 0, PatchValue::None());
  EXPECT_EQ(out.Errors, std::vector<std::string>{"no matching date stamp"});
  // An unknown kind gets its own message even though this task has no date to clear either.
  out = patchDateClear(r, 0, PatchValue::OfText("due"));
  EXPECT_EQ(out.Errors,
            std::vector<std::string>{
                "date clear kind must be deadline, scheduled, or nil"});

  // An empty kind clears both dates with their time objects and the skip. The false under
  // scheduled is no date, yet it must go too, or the line would keep a leftover.
  r = Task(
      R"(,"scheduled":false,"scheduled_time":{"local":"09:00"},"deadline":"2025-01-02","deadline_time":{"local":"10:00"},"lead_skip":"2025-01-02")");
  ASSERT_EQ(patchDateClear(r, 0, PatchValue::OfText("")).Status, "ok");
  EXPECT_EQ(Line(r[0]), R"({"type":"task","id":"aaaaaaa1","title":"T"})");

  // A named kind touches that date alone.
  r = Task(R"(,"scheduled":"2025-01-01","deadline":"2025-01-02")");
  ASSERT_EQ(patchDateClear(r, 0, PatchValue::OfText("deadline")).Status, "ok");
  EXPECT_TRUE(r[0].Has("scheduled"));
  EXPECT_FALSE(r[0].Has("deadline"));
}

TEST(ClearDatelessIntent, OnlyWithoutDates) {
  // While the deadline stands, nothing is dropped. Once it is deleted, the rule, its anchor and
  // the lead go, but lead_skip stays, so a caller that wants it gone must remove it separately.
  Records r = Task(
      R"(,"recur":"+1w","recur_anchor":"scheduled","lead":"2d","lead_skip":"2025-01-01","deadline":"2025-01-01")");
  clearDatelessIntent(r[0]);
  EXPECT_TRUE(r[0].Has("recur"));
  r[0].Delete("deadline");
  clearDatelessIntent(r[0]);
  EXPECT_EQ(
      Line(r[0]),
      R"({"type":"task","id":"aaaaaaa1","title":"T","lead_skip":"2025-01-01"})");
}

TEST(PatchDeferred, AddsOrRemovesTheMarker) {
  // The marker is stored twice on purpose. Setting it again must leave the line untouched,
  // duplicates and order included; clearing must remove both copies; setting it afresh appends one
  // at the end. The text "true" is refused because a real boolean is required.
  Records r = Task(R"(,"tags":["work","defer","@home","defer"])");
  EXPECT_EQ(patchDeferred(r, 0, PatchValue::OfText("true")).Errors,
            std::vector<std::string>{"deferred must be true or false"});
  const std::string before = Line(r[0]);
  ASSERT_EQ(patchDeferred(r, 0, Bool(true)).Status, "ok");
  EXPECT_EQ(Line(r[0]), before);
  ASSERT_EQ(patchDeferred(r, 0, Bool(false)).Status, "ok");
  EXPECT_EQ(r[0].Get("tags").value_or(""), R"(["work","@home"])");
  ASSERT_EQ(patchDeferred(r, 0, Bool(true)).Status, "ok");
  EXPECT_EQ(r[0].Get("tags").value_or(""), R"(["work","@home","defer"])");

  // Removing the last tag drops the field instead of leaving an empty array.
  r = Task(R"(,"tags":["defer"])");
  ASSERT_EQ(patchDeferred(r, 0, Bool(false)).Status, "ok");
  EXPECT_FALSE(r[0].Has("tags"));
}

TEST(PatchActivate, UndefersAndOpensTheGate) {
  const PatchContext today = ContextOn("2031-05-01");
  // The scheduled date is two days ahead of the context's day, so activation has to remove it
  // along with the marker.
  Records r = Task(R"(,"tags":["defer"],"scheduled":"2031-05-03")");
  ASSERT_EQ(patchActivate(r, 0, Bool(true), today).Status, "ok");
  EXPECT_EQ(Line(r[0]), R"({"type":"task","id":"aaaaaaa1","title":"T"})");

  // With a lead of two days the gate opens on 2031-05-08, still a week ahead. Here activation
  // keeps both dates and writes the deadline into lead_skip, so the lead is passed over for that
  // date only.
  r = Task(
      R"(,"tags":["defer","x"],"lead":"2d","scheduled":"2031-05-03","deadline":"2031-05-10")");
  ASSERT_EQ(patchActivate(r, 0, Bool(true), today).Status, "ok");
  EXPECT_EQ(r[0].String("lead_skip"), "2031-05-10");
  EXPECT_EQ(r[0].String("scheduled"), "2031-05-03");
  EXPECT_EQ(r[0].Get("tags").value_or(""), R"(["x"])");

  // Today is not in the future.
  r = Task(R"(,"scheduled":"2031-05-01")");
  ASSERT_EQ(patchActivate(r, 0, Bool(true), today).Status, "ok");
  EXPECT_TRUE(r[0].Has("scheduled"));

  // A timed value is judged by its instant when the caller gave a context.
  PatchContext given = today;
  // The date equals today, so a comparison by day alone would keep it, as in the case above. The
  // 13:00 lies after the context's instant, and date and time must go together.
  given.ContextGiven = true;
  r = Task(R"(,"scheduled":"2031-05-01","scheduled_time":{"local":"13:00"})");
  ASSERT_EQ(patchActivate(r, 0, Bool(true), given).Status, "ok");
  EXPECT_FALSE(r[0].Has("scheduled"));
  EXPECT_FALSE(r[0].Has("scheduled_time"));

  // Activation has no reverse, so false is refused just like a value of the wrong kind.
  for (const PatchValue& bad : {Bool(false), PatchValue::OfText("true")}) {
    EXPECT_EQ(patchActivate(r, 0, bad, today).Errors,
              std::vector<std::string>{"activate must be true"});
  }
}

TEST(PatchLead, SetsClearsAndRefuses) {
  // A new lead removes the old skip, which would otherwise cancel it at once for 2025-03-10.
  Records r = Task(R"(,"deadline":"2025-03-10","lead_skip":"2025-03-10")");
  ASSERT_EQ(patchLead(r, 0, PatchValue::OfText("3d")).Status, "ok");
  EXPECT_EQ(r[0].String("lead"), "3d");
  EXPECT_FALSE(r[0].Has("lead_skip"));
  // The skip is put back to show that clearing the lead removes it as well.
  r[0].SetString("lead_skip", "2025-03-10");
  ASSERT_EQ(patchLead(r, 0, PatchValue::None()).Status, "ok");
  EXPECT_FALSE(r[0].Has("lead"));
  EXPECT_FALSE(r[0].Has("lead_skip"));

  // The message quotes the value's text, which is why a boolean gives empty quotes. In the last
  // case one year before 0000-06-01 falls below year zero, which four digits cannot hold.
  struct Case {
    const char* Extra;
    PatchValue Value;
    std::string Message;
  } cases[] = {
      {R"(,"deadline":"2025-03-10")", PatchValue::OfText("soon"),
       "invalid lead time \"soon\" (expected a span like 3w, 2d, 1m, 1y)"},
      {R"(,"deadline":"2025-03-10")", Bool(true),
       "invalid lead time \"\" (expected a span like 3w, 2d, 1m, 1y)"},
      {"", PatchValue::OfText("2d"),
       "a lead time needs a date to hide before — add a deadline or an "
       "available-from date first"},
      {R"(,"deadline":"2025-03-10","scheduled":"2025-03-01")",
       PatchValue::OfText("3d"), kConflict},
      {R"(,"scheduled":"0000-06-01")", PatchValue::OfText("1y"),
       "a lead of 1 year would open before 0000-06-01, outside the "
       "four-digit years dates are stored with"},
  };
  for (Case& c : cases) {
    Records task = Task(c.Extra);
    const std::string before = Line(task[0]);
    EXPECT_EQ(patchLead(task, 0, c.Value).Errors,
              std::vector<std::string>{c.Message});
    EXPECT_EQ(Line(task[0]), before);
  }
  // This is the near side of that limit: one year before 0001-06-01 is 0000-06-01, which still
  // fits, so the lead is accepted.
  Records year_zero = Task(R"(,"scheduled":"0001-06-01")");
  EXPECT_EQ(patchLead(year_zero, 0, PatchValue::OfText("1y")).Status, "ok");
}

}  // namespace
}  // namespace zorvil::store::internal
