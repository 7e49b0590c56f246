/*
 * Checks the repeat rule handler, the anchor handler and the settle step that follows a write, all
 * on in-memory records with 2025-03-01 as today. The two handlers edit a record at an index, while
 * the settle step compares a before and an after record, so its cases clone one and change the
 * copy. Dates at the end of the year 9999 are used to make the next occurrence impossible to
 * store.
 */
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "store/handlers.h"
#include "store/handlers_test_util.h"
#include "store/patch.h"
#include "temporal/date.h"

namespace zorvil::store::internal {
namespace {

using testing::ContextOn;
using testing::Line;
using testing::RecordsOf;
using Strings = std::vector<std::string>;

// A non-empty tail must bring its own leading comma.
Records Task(std::string_view extra) {
  return RecordsOf(R"({"type":"task","id":"aaaaaaa1","title":"T")" +
                   std::string(extra) + "}");
}

// Seven days after 9999-12-30 is 10000-01-06, one digit too many for a stored date.
constexpr char kPast9999[] =
    "recurrence would roll to 10000-01-06, outside the four-digit years "
    "dates are stored with";

TEST(PatchRecurrence, SetsClearsAndRefuses) {
  const PatchContext today = ContextOn("2025-03-01");
  Records r = Task(R"(,"state":"TODO","deadline":"2025-03-05")");
  ASSERT_EQ(patchRecurrence(r, 0, PatchValue::OfText("+1w"), today).Status,
            "ok");
  EXPECT_EQ(r[0].String("recur"), "+1w");
  // Planted by hand so that clearing the rule can be seen to take the anchor with it.
  r[0].SetString("recur_anchor", "scheduled");
  ASSERT_EQ(patchRecurrence(r, 0, PatchValue::None(), today).Status, "ok");
  EXPECT_FALSE(r[0].Has("recur"));
  EXPECT_FALSE(r[0].Has("recur_anchor"));

  // Order of checks matters here. The date check comes ahead of the clear, so even removing a rule
  // is refused on a task without dates. The rule with a leading space shows that rules are not
  // trimmed.
  struct Case {
    const char* Extra;
    PatchValue Value;
    std::string Message;
  } cases[] = {
      {R"(,"state":"PROPOSED","deadline":"2025-03-05")",
       PatchValue::OfText("+1w"), "can't set recurrence on a PROPOSED task"},
      {R"(,"state":"TODO","recur":"+1w")", PatchValue::None(),
       "recurrence requires a scheduled date or deadline"},
      {R"(,"deadline":"2025-03-05")", PatchValue::OfText("weekly-ish"),
       "invalid recurrence cookie"},
      {R"(,"deadline":"2025-03-05")", PatchValue::OfText(" +1w"),
       "invalid recurrence cookie"},
      {R"(,"deadline":"9999-12-30")", PatchValue::OfText("+1w"), kPast9999},
  };
  for (Case& c : cases) {
    Records task = Task(c.Extra);
    const std::string before = Line(task[0]);
    EXPECT_EQ(patchRecurrence(task, 0, c.Value, today).Errors,
              Strings{c.Message});
    EXPECT_EQ(Line(task[0]), before);
  }
  // With the anchor changing in the same write, the check waits for it.
  PatchContext anchoring = today;
  anchoring.AnchorPatched = true;
  r = Task(R"(,"deadline":"9999-12-30")");
  EXPECT_EQ(patchRecurrence(r, 0, PatchValue::OfText("+1w"), anchoring).Status,
            "ok");
}

TEST(PatchRecurAnchor, NeedsARuleAndAReachableNextDate) {
  const PatchContext today = ContextOn("2025-03-01");
  Records r = Task(R"(,"scheduled":"2025-03-03")");
  EXPECT_EQ(
      patchRecurAnchor(r, 0, PatchValue::OfText("scheduled"), today).Errors,
      Strings{"recur_anchor requires recur"});
  // The value is judged before the missing rule, so this task gets the value message and not the
  // one above.
  EXPECT_EQ(
      patchRecurAnchor(r, 0, PatchValue::OfText("deadline"), today).Errors,
      Strings{"recur_anchor must be scheduled or cleared"});
  // Clearing needs no rule, and with no rule there is no next date to check.
  ASSERT_EQ(patchRecurAnchor(r, 0, PatchValue::None(), today).Status, "ok");

  // The rule can roll on from the deadline but not from the scheduled date. The handler tries the
  // anchor on a copy, so the refusal leaves the line as it was.
  r = Task(
      R"(,"recur":"+1w","scheduled":"9999-12-30","deadline":"2025-03-05")");
  const std::string before = Line(r[0]);
  EXPECT_EQ(
      patchRecurAnchor(r, 0, PatchValue::OfText("scheduled"), today).Errors,
      Strings{kPast9999});
  EXPECT_EQ(Line(r[0]), before);

  r = Task(
      R"(,"recur":"+1w","scheduled":"2025-03-03","deadline":"2025-03-05")");
  ASSERT_EQ(
      patchRecurAnchor(r, 0, PatchValue::OfText("scheduled"), today).Status,
      "ok");
  EXPECT_EQ(r[0].String("recur_anchor"), "scheduled");
}

TEST(SettleRecurrence, DropsLoneAnchorAndChecksChangedAnchors) {
  const temporal::Date today = *temporal::ParseDate("2025-03-01");
  Records r = Task(R"(,"recur_anchor":"scheduled","scheduled":"2025-03-03")");
  record::Record after = record::Clone(r[0]);
  // The lone anchor goes even though only the title changed, because that cleanup runs before the
  // test for date fields.
  EXPECT_EQ(settleRecurrence(r[0], after, {"title"}, false, today), "");
  EXPECT_FALSE(after.Has("recur_anchor"));
  after = record::Clone(r[0]);
  // With the anchor patched in the same write, it is the caller's new value and must be kept.
  EXPECT_EQ(settleRecurrence(r[0], after, {"title"}, true, today), "");
  EXPECT_TRUE(after.Has("recur_anchor"));

  r = Task(R"(,"recur":"+1w","deadline":"2025-03-05")");
  after = record::Clone(r[0]);
  after.SetString("deadline", "9999-12-30");
  // Only a change of a date-bearing field is judged.
  EXPECT_EQ(settleRecurrence(r[0], after, {"title"}, false, today), "");
  EXPECT_EQ(settleRecurrence(r[0], after, {"deadline"}, false, today),
            kPast9999);
  // An unchanged anchor needs no judgement, even when unreachable.
  record::Record same = record::Clone(after);
  // Anchor field, date and rule are equal on both sides, so the step returns before it works out a
  // next date.
  EXPECT_EQ(settleRecurrence(after, same, {"deadline"}, false, today), "");
}

}  // namespace
}  // namespace zorvil::store::internal
