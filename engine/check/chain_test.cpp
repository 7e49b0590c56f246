#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "check/check.h"
#include "check/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"

namespace zorvil::check {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

// A chain step: open task with the given link and extra fields.
std::string Step(const std::string& id, const std::string& next, int delay,
                 bool active, std::string extra = "",
                 const std::string& repeating = R"(,"repeating":false)") {
  // A waiting step needs the `defer` tag to pass, so it is added when the caller gives no extra
  // fields. A caller that gives some must write the tag itself; the case with only the tag "x"
  // uses this to break the hold rule.
  if (!active && extra.empty()) extra = R"(,"tags":["defer"])";
  // `extra` goes last, after the fixed fields, so it may repeat one of them. The case with a
  // second `state` of DONE counts on the later one being read.
  return absl::StrCat(
      R"({"type":"task","id":")", id, R"(","state":"TODO","title":"Step )", id,
      R"(","chain":{"next_id":")", next, R"(","delay_days":)", delay,
      R"(,"active":)", active ? "true" : "false", repeating, "}", extra, "}");
}

std::vector<record::Record> Records(const std::vector<std::string>& lines) {
  // Cases have to be readable JSON records, so that what they test is the rules of this check and
  // not the parser's errors.
  record::Result parsed = record::Parse(Library(lines));
  EXPECT_TRUE(parsed.OK()) << parsed.Errors[0].Message;
  return parsed.Records;
}

std::optional<Entry> Chain(const std::vector<std::string>& lines) {
  return ChainProblem(Records(lines));
}

std::optional<Entry> Flow(const std::vector<std::string>& lines) {
  return FlowProblem(Records(lines));
}

// Sections enough for a file to be looked through on several threads,
// then the lines: findings move down by as many lines.
constexpr int64_t kFiller = 3000;
// Each filler id is "f" and seven decimal digits, such as f0000042 for 42. That makes eight hex
// digits, and none equals an id used in the cases, which start with 0. Sections carry no chain or
// flow fields, so they add no finding.
std::vector<std::string> AfterFiller(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < kFiller; ++i) {
    out.push_back(absl::StrCat(R"({"type":"section","id":"f)",
                               absl::Dec(i, absl::kZeroPad7),
                               R"(","title":"Filler"})"));
  }
  out.insert(out.end(), lines.begin(), lines.end());
  return out;
}

// Ids must be eight lower-case hex digits to pass as links. FlowTask writes this same first id, so
// a task whose parent is kA is a subtask of the flow task as well.
const char kA[] = "0000000a";
const char kB[] = "0000000b";
const char kC[] = "0000000c";

TEST(ChainProblemTest, ValidChains) {
  // A chain that ends: the last step has an empty successor, no delay and is not current.
  EXPECT_EQ(Chain({Step(kA, kB, 0, true), Step(kB, kC, 2, false),
                   Step(kC, "", 0, false)}),
            std::nullopt);
  const std::string rep = R"(,"repeating":true)";
  // A loop: the last step points back to the first. It also shows that the current step may be
  // scheduled and that the largest delay is accepted.
  EXPECT_EQ(Chain({Step(kA, kB, 0, true, R"(,"scheduled":"2024-05-01")", rep),
                   Step(kB, kC, 3652058, false, "", rep),
                   Step(kC, kA, 0, false, "", rep)}),
            std::nullopt);
}

TEST(ChainProblemTest, StepRules) {
  // Read as repeating, the final step may not have an empty successor, though the same three steps
  // pass with the member set to false.
  const std::string no_rep = "";  // repeating member left out: reads as true
  struct Case {
    std::vector<std::string> Lines;
    int64_t Line;
    std::string Message;
  } cases[] = {
      {{Step(kA, kB, 0, true, "", no_rep), Step(kB, kC, 0, false, "", no_rep),
        Step(kC, "", 0, false, "", no_rep)},
       4,
       "only a waiting final step with no delay may omit its successor"},
      {{Step(kA, kB, -1, true)},
       2,
       "invalid chain delay or missing chain fields"},
      {{Step(kA, kB, 3652059, true)},
       2,
       "invalid chain delay or missing chain fields"},
      {{R"({"type":"task","id":"0000000a","state":"TODO","title":"A","chain":{"next_id":"0000000b","delay_days":0,"active":true,"note":"x"}})"},
       2,
       "invalid chain delay or missing chain fields"},
      {{Step(kA, "0000000B", 0, true)},
       2,
       "invalid chain link (expected another task id, a nonnegative day "
       "count and an active flag)"},
      {{Step(kA, kA, 0, true)},
       2,
       "invalid chain link (expected another task id, a nonnegative day "
       "count and an active flag)"},
      {{Step(kA, kB, 0, true, R"(,"state":"DONE")")},
       2,
       "chain steps must be open tasks. Remove the chain before closing a "
       "step."},
      {{Step(kA, kB, 0, true, R"(,"closed":null)")},
       2,
       "chain steps must be open tasks. Remove the chain before closing a "
       "step."},
      {{Step(kA, kB, 0, true),
        R"({"type":"task","id":"0000000d","parent":"0000000a","state":"TODO","title":"x"})"},
       2,
       "chain steps cannot have subtasks"},
      {{Step(kA, kB, 0, true, R"(,"deadline":"2024-05-01")")},
       2,
       "chain steps cannot have a deadline, repeat, lead time or delegation"},
      {{Step(kA, kB, 0, true),
        Step(kB, "", 0, false, R"(,"tags":["defer"],"scheduled":null)")},
       3,
       "only the current step of a chain can be scheduled"},
      {{Step(kA, kB, 0, true, R"(,"tags":["x","defer"])")},
       2,
       "the chain controls which step is on hold"},
      {{Step(kA, kB, 0, true), Step(kB, "", 0, false, R"(,"tags":["x"])")},
       3,
       "the chain controls which step is on hold"},
  };
  // Entries are compared whole, so a case fails on a wrong line as well as on a wrong message.
  // Some cases share a message, and the trace alone does not tell those apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    EXPECT_THAT(Chain(c.Lines), Optional(Entry{c.Line, c.Message}));
  }
}

TEST(ChainProblemTest, Walks) {
  struct Case {
    std::vector<std::string> Lines;
    int64_t Line;
    std::string Message;
  } cases[] = {
      // Both A and B current: reported at A, whose walk meets B.
      {{Step(kA, kB, 0, true), Step(kB, kC, 0, true), Step(kC, "", 0, false)},
       2,
       "a chain must have one mode and one current step"},
      {{Step(kA, kB, 0, true),
        Step(kB, kA, 0, false, "", R"(,"repeating":true)")},
       2,
       "a chain must have one mode and one current step"},
      {{Step(kA, "0000000f", 0, true)}, 2, "chain points to a missing step"},
      // No current step at all.
      {{Step(kA, kB, 0, false), Step(kB, "", 0, false)},
       2,
       "chain step cannot be reached from a current step"},
      // Two current steps whose walks meet at C.
      {{Step(kA, kC, 0, true), Step(kB, kC, 0, true), Step(kC, "", 0, false)},
       3,
       "chain steps cannot overlap or form a partial loop"},
      // A non-repeating chain looping back.
      {{Step(kA, kB, 0, true), Step(kB, kA, 0, false)},
       2,
       "chain steps cannot overlap or form a partial loop"},
      // A repeating chain that does not come back to its start.
      {{Step(kA, kB, 0, true, "", R"(,"repeating":true)"),
        Step(kB, kC, 0, false, "", R"(,"repeating":true)"),
        Step(kC, kB, 0, false, "", R"(,"repeating":true)")},
       2,
       "chain steps cannot overlap or form a partial loop"},
      // A separate waiting loop nobody reaches, found after the walks.
      {{Step(kA, "", 0, false), Step(kB, kC, 0, true), Step(kC, "", 0, false),
        Step("0000000d", "0000000e", 0, false),
        Step("0000000e", "0000000d", 0, false)},
       2,
       "chain step cannot be reached from a current step"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    EXPECT_THAT(Chain(c.Lines), Optional(Entry{c.Line, c.Message}));
    EXPECT_THAT(Chain(AfterFiller(c.Lines)),
                Optional(Entry{c.Line + kFiller, c.Message}));
  }
}

// The current step s1 has a follow-up, as the parser demands, and is the step that kOrigin names.
// A case that changes either side breaks one of these two rules.
constexpr char kFlow[] =
    R"({"current_id":"s1","steps":[{"id":"s1","title":"First","next":[{"id":"s2","delay_days":1}]},{"id":"s2","title":"Second"}]})";
constexpr char kOrigin[] = R"({"flow_id":"0000000a","step_id":"s1"})";
// The city is written as digits; the case that puts a name in its place expects the hold to be
// refused.
constexpr char kHold[] = R"({"city":"2950159","condition":"rain"})";

// As in Step, `extra` comes last and may repeat `state`. `type` is there for the one case that
// puts a hold on a section.
std::string FlowTask(const std::string& extra,
                     const std::string& type = "task") {
  return absl::StrCat(R"({"type":")", type,
                      R"(","id":"0000000a","state":"TODO","title":"F")", extra,
                      "}");
}

TEST(FlowProblemTest, Problems) {
  const std::string flow = absl::StrCat(R"(,"flow":)", kFlow);
  const std::string origin = absl::StrCat(R"(,"flow_origin":)", kOrigin);
  // Has all that a hold needs except the `defer` tag: the passing case adds it, and the case that
  // uses `hold` alone fails for lack of it.
  const std::string hold = absl::StrCat(R"(,"weather_hold":)", kHold, origin,
                                        R"(,"scheduled":"2024-05-01")");
  struct Case {
    std::vector<std::string> Lines;
    std::string Message;  // empty: no problem
  } cases[] = {
      {{FlowTask(flow + origin)}, ""},
      {{FlowTask(hold + R"(,"tags":["defer"])")}, ""},
      {{FlowTask(origin + R"(,"state":"DONE","closed":"2024-05-01")")}, ""},
      {{FlowTask(flow)}, "invalid follow-up origin"},
      {{FlowTask(flow + R"(,"flow_origin":{"flow_id":"x","step_id":"s1"})")},
       "invalid follow-up origin"},
      {{FlowTask(
           flow +
           R"(,"flow_origin":{"flow_id":"0000000a","step_id":"s1","x":1})")},
       "invalid follow-up origin"},
      {{FlowTask(absl::StrCat(R"(,"weather_hold":)", kHold, origin),
                 "section")},
       "invalid follow-up origin"},
      {{FlowTask(flow + origin + R"(,"state":"DONE")")},
       "resolve follow-ups or weather holds before closing this task"},
      {{FlowTask(flow + origin + R"(,"archived":null)")},
       "resolve follow-ups or weather holds before closing this task"},
      {{FlowTask(flow + origin + R"(,"recur":"+1w")")},
       "follow-ups cannot also have a chain or recurrence"},
      {{FlowTask(flow + origin),
        R"({"type":"task","id":"0000000d","parent":"0000000a","state":"TODO","title":"x"})"},
       "a task with follow-ups or a weather hold cannot have subtasks"},
      {{FlowTask(
           R"(,"flow":{"current_id":"s2","steps":[{"id":"s1","title":"First","next":[{"id":"s2","delay_days":1}]},{"id":"s2","title":"Second"}]})" +
           origin)},
       "the current step must have at least one follow-up"},
      {{FlowTask(flow +
                 R"(,"flow_origin":{"flow_id":"0000000a","step_id":"s2"})")},
       "the follow-up cursor does not match this task"},
      {{FlowTask(hold)},
       "a weather hold needs a city, condition, scheduled date and hold "
       "marker"},
      {{FlowTask(absl::StrCat(
           R"(,"weather_hold":{"city":"Berlin","condition":"rain"})", origin,
           R"(,"tags":["defer"],"scheduled":"2024-05-01")"))},
       "a weather hold needs a city, condition, scheduled date and hold "
       "marker"},
      {{FlowTask(absl::StrCat(R"(,"weather_hold":)", kHold, origin,
                              R"(,"tags":["defer"])"))},
       "a weather hold needs a city, condition, scheduled date and hold "
       "marker"},
  };
  for (const Case& c : cases) {
    // Traced by the line and not by the message, which is empty for the cases that pass.
    SCOPED_TRACE(c.Lines[0]);
    if (c.Message.empty()) {
      EXPECT_EQ(Flow(c.Lines), std::nullopt);
      EXPECT_EQ(Flow(AfterFiller(c.Lines)), std::nullopt);
    } else {
      EXPECT_THAT(Flow(c.Lines), Optional(Entry{2, c.Message}));
      EXPECT_THAT(Flow(AfterFiller(c.Lines)),
                  Optional(Entry{2 + kFiller, c.Message}));
    }
  }
}

// Both tasks lack an origin and would get the same message, so the line shows that the first one
// is reported and the search stops there.
TEST(FlowProblemTest, FirstProblemOnly) {
  EXPECT_THAT(
      Flow(
          {FlowTask(absl::StrCat(R"(,"flow":)", kFlow)),
           R"({"type":"task","id":"0000000b","state":"TODO","title":"G","weather_hold":{}})"}),
      Optional(Entry{2, "invalid follow-up origin"}));
}

// Goes through the whole check, where the two rules run apart and one record can fail both.
// CheckText adds the flow finding before the chain finding and sorts by line with a stable sort,
// so on one line that order stays. ElementsAre also makes sure that no other rule reports an
// error.
TEST(WholeFileTest, FlowProblemBeforeChainProblemOnOneLine) {
  Result r = CheckText(Library({FlowTask(
      absl::StrCat(R"(,"flow":)", kFlow, R"(,"flow_origin":)", kOrigin,
                   R"(,"chain":{"delay_days":-1,"active":true})"))}));
  EXPECT_THAT(
      r.Errors,
      ElementsAre(Entry{2, "follow-ups cannot also have a chain or recurrence"},
                  Entry{2, "invalid chain delay or missing chain fields"}));
}

// Records put in among records that pass both rules find what the two
// rules find over the whole plan, and in the same order.
TEST(InsertionProblemTest, FindsWhatTheWholePlanFinds) {
  const std::string flow = absl::StrCat(R"(,"flow":)", kFlow);
  const std::string origin = absl::StrCat(R"(,"flow_origin":)", kOrigin);
  // Unlike the hold in the flow cases above, this one includes the tag, because the records before
  // an insertion have to pass.
  const std::string hold =
      absl::StrCat(R"(,"weather_hold":)", kHold, origin,
                   R"(,"scheduled":"2024-05-01")", R"(,"tags":["defer"])");
  // An empty `parent` leaves the field out, which makes the task a root. Without `extra` the task
  // has no chain or flow fields and takes the short route of InsertionProblem.
  const auto task = [](const std::string& id, const std::string& parent,
                       const std::string& extra = "") {
    return absl::StrCat(R"({"type":"task","id":")", id, R"(")",
                        parent.empty() ? "" : R"(,"parent":")" + parent + "\"",
                        R"(,"state":"TODO","title":"T )", id, "\"", extra, "}");
  };
  // With the meta record at index 0 the steps are records 1 to 3. Inserting at 2 therefore puts a
  // record right after the first step, and 4 appends after the last one.
  const std::vector<std::string> chain = {
      Step(kA, kB, 0, true), Step(kB, kC, 2, false), Step(kC, "", 0, false)};
  struct Case {
    const char* Name;
    std::vector<std::string> Before;
    size_t At;  // records of `Before`, its meta line first
    std::vector<std::string> Added;
    bool Problem;
  } cases[] = {
      {"a step gains a subtask", chain, 2, {task("0000000d", kA)}, true},
      {"the last step gains one", chain, 4, {task("0000000d", kC)}, true},
      {"after a step, not under it", chain, 2, {task("0000000d", "")}, false},
      {"before the first step", chain, 1, {task("0000000d", "")}, false},
      {"at the start", chain, 0, {task("0000000d", "")}, false},
      {"a flow gains a subtask",
       {FlowTask(flow + origin)},
       2,
       {task("0000000d", kA)},
       true},
      {"a weather hold gains one",
       {FlowTask(hold)},
       2,
       {task("0000000d", kA)},
       true},
      {"an origin alone gains one",
       {FlowTask(origin + R"(,"state":"DONE","closed":"2024-05-01")")},
       2,
       {task("0000000d", kA)},
       false},
      {"a flow and a task after it",
       {FlowTask(flow + origin)},
       2,
       {task("0000000d", "")},
       false},
      {"a new step that points nowhere",
       chain,
       4,
       {Step("0000000d", "0000000e", 0, true)},
       true},
      {"a new flow without an origin",
       chain,
       4,
       {task("0000000d", "", flow)},
       true},
      {"a run under a step",
       chain,
       3,
       {task("0000000d", kB), task("0000000e", "0000000d")},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<record::Record> before = Records(c.Before);
    // InsertionProblem relies on the earlier records passing, so a case that breaks this ends the
    // test here instead of comparing results that mean nothing.
    ASSERT_EQ(FlowProblem(before), std::nullopt);
    ASSERT_EQ(ChainProblem(before), std::nullopt);
    // Parsed without a meta line, the added records count their lines from 1. That does not
    // disturb the comparison, since the plan below is built from these same records.
    const std::vector<record::Record> added =
        record::Parse(absl::StrJoin(c.Added, "\n") + "\n").Records;
    std::vector<record::Record> planned = before;
    planned.insert(planned.begin() + static_cast<std::ptrdiff_t>(c.At),
                   added.begin(), added.end());
    // Flows first, then chains, as the function under test does; the other order could give a
    // different entry where both rules fail.
    std::optional<Entry> whole = FlowProblem(planned);
    if (!whole) whole = ChainProblem(planned);
    // Checks the case itself: without it, a case meant to fail that finds nothing would pass by
    // comparing two empty results.
    EXPECT_EQ(whole.has_value(), c.Problem);
    EXPECT_EQ(InsertionProblem(before, c.At, added), whole);
  }
}

// A record replaced among records that pass both rules: the same findings
// as the two rules over the whole plan, also where the change reaches
// another record's rules.
TEST(ReplacementProblemTest, FindsWhatTheWholePlanFinds) {
  const std::string flow = absl::StrCat(R"(,"flow":)", kFlow);
  const std::string origin = absl::StrCat(R"(,"flow_origin":)", kOrigin);
  // The tag is left out so that a case can start from a passing hold with it and replace that by
  // one without.
  const std::string held = absl::StrCat(R"(,"weather_hold":)", kHold, origin,
                                        R"(,"scheduled":"2024-05-01")");
  // The cases cover both routes. A new title, deadline, tag or closing date leaves the ruling
  // fields alone, so only the replaced record is judged. A new successor or parent needs the whole
  // plan: once the last step lies under the second, it is the second that fails, for having a
  // subtask.
  const std::vector<std::string> chain = {
      Step(kA, kB, 0, true), Step(kB, kC, 2, false), Step(kC, "", 0, false)};
  const auto retitled = [](std::string line) {
    // The nine characters replaced are the key, its colon and the opening quote, so "F" becomes
    // "New F". The first match is the task's own title, as the titles inside a flow come later in
    // the line. A line without a title would make `replace` throw.
    return line.replace(line.find(R"("title":")"), 9, R"("title":"New )");
  };
  struct Case {
    const char* Name;
    std::vector<std::string> Before;
    size_t At;  // records of `Before`, its meta line first
    std::string Replaced;
    bool Problem;
  } cases[] = {
      {"a step retitled", chain, 2, retitled(chain[1]), false},
      {"a step gains a deadline", chain, 2,
       Step(kB, kC, 2, false, R"(,"tags":["defer"],"deadline":"2024-05-01")"),
       true},
      {"the current step put on hold", chain, 1,
       Step(kA, kB, 0, true, R"(,"tags":["defer"])"), true},
      {"a waiting step closed", chain, 2,
       Step(kB, kC, 2, false, R"(,"tags":["defer"],"closed":"2024-05-01")"),
       true},
      {"a step pointed back", chain, 2, Step(kB, kA, 2, false), true},
      {"the last step under the one before", chain, 3,
       Step(kC, "", 0, false, R"(,"tags":["defer"],"parent":"0000000b")"),
       true},
      {"a flow retitled",
       {FlowTask(flow + origin)},
       1,
       retitled(FlowTask(flow + origin)),
       false},
      {"a flow closed",
       {FlowTask(flow + origin)},
       1,
       FlowTask(flow + origin + R"(,"closed":"2024-05-01")"),
       true},
      {"a hold without its marker",
       {FlowTask(held + R"(,"tags":["defer"])")},
       1,
       FlowTask(held),
       true},
      {"a hold retitled",
       {FlowTask(held + R"(,"tags":["defer"])")},
       1,
       retitled(FlowTask(held + R"(,"tags":["defer"])")),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<record::Record> before = Records(c.Before);
    ASSERT_EQ(FlowProblem(before), std::nullopt);
    ASSERT_EQ(ChainProblem(before), std::nullopt);
    record::Result parsed = record::Parse(c.Replaced + "\n");
    // Makes sure that there is one record to take before the first is read.
    ASSERT_EQ(parsed.Records.size(), 1u);
    record::Record replaced = parsed.Records[0];
    replaced.Line = before[c.At].Line;
    std::vector<record::Record> planned = before;
    planned[c.At] = replaced;
    std::optional<Entry> whole = FlowProblem(planned);
    if (!whole) whole = ChainProblem(planned);
    EXPECT_EQ(whole.has_value(), c.Problem);
    // Compares line and message, also where the finding is on a neighbour of the replaced record.
    EXPECT_EQ(ReplacementProblem(before, c.At, replaced), whole);
  }
}

}  // namespace
}  // namespace zorvil::check
