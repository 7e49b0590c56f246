/*
 * Exercises follow-up flows mostly from the outside: a changeset with a single change is applied
 * to a test library, and the live file is parsed again to see what was written. The last test
 * instead calls finishFlow on records in memory, to reach states that a changeset would not let
 * in. The fixture fixes the clock and the id source, so dates, ids and whole records can be
 * compared literally. Applied changes stay in the library, so the later steps of a test build on
 * the earlier ones.
 */
#include "store/flow.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/civil_time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/changeset.h"
#include "store/patch.h"
#include "store/store.h"
#include "store/test_util.h"
#include "store/write_test_util.h"

namespace zorvil::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kInbox;
using testing::kMeta;
using testing::Library;
using testing::TaskLine;

// The day that scheduled dates and the "Captured" text count from. It is passed in separately from
// the pinned clock, which supplies the `updated` stamp, and the two are kept on the same day.
constexpr char kToday[] = "2025-03-01";

// Leaves out max_open, checklist and the last step's next, so a test can see them filled in when
// the flow is stored.
constexpr char kSowWater[] =
    R"({"current_id":"s","steps":[{"id":"s","title":"Sow","next":[{"id":"w","delay_days":7}]},{"id":"w","title":"Water"}]})";

class FlowTest : public ::testing::Test {
 protected:
  FlowTest() {
    lib_.PinStamps(absl::CivilSecond(2025, 3, 1, 10, 0, 0));
    // Gives 000000f0, 000000f1 and so on. The counter moves on with each call, so a candidate
    // refused as taken is not offered again. Ids keep their eight characters for the first ten
    // calls only.
    lib_.options().IDSource = [this] {
      return absl::StrCat("000000f", next_id_++);
    };
  }

  MutationResult Apply(std::string id, Change change) {
    Changeset changeset;
    changeset.ID = std::move(id);
    changeset.Changes = {std::move(change)};
    changeset.Today = kToday;
    return ApplyChangeset(lib_.store(), changeset);
  }
  MutationResult SetFlow(std::string id, std::string flow) {
    return Apply(std::move(id), {"flow", PatchValue::OfText(std::move(flow))});
  }
  // Goes through the ordinary state change, so it also covers the route from there to finishFlow
  // for a task that has a flow.
  MutationResult Complete(std::string id) {
    return Apply(std::move(id), {"state", PatchValue::OfText("DONE")});
  }

  std::vector<record::Record> Records() {
    return record::Parse(lib_.Live().value_or("")).Records;
  }
  record::Record Task(std::string_view id) {
    // The loop keeps the temporary vector alive while it runs, and the match is returned as a
    // copy.
    for (record::Record& r : Records()) {
      if (r.String("id") == id) return r;
    }
    // A non-fatal failure, since GoogleTest's fatal assertions work only in functions that return
    // void. The empty record lets the caller carry on.
    ADD_FAILURE() << "no record " << id;
    return record::Record();
  }

  Library lib_;
  int next_id_ = 0;
};

TEST_F(FlowTest, SettingAFlowStartsItAndClearingItEndsIt) {
  lib_.WriteLive(std::string(kMeta) + kInbox + TaskLine("0000000a", "Plant"));
  MutationResult set = SetFlow("0000000a", kSowWater);
  ASSERT_EQ(set.Status, "ok") << set.FirstError();
  EXPECT_THAT(set.TouchedIDs, ElementsAre("0000000a"));
  record::Record task = Task("0000000a");
  // The stored text is the parsed flow written out again, not the input: the omitted fields come
  // back as 0 and [].
  EXPECT_EQ(
      task.Get("flow").value_or(""),
      R"({"current_id":"s","steps":[{"id":"s","title":"Sow","next":[{"id":"w","delay_days":7}],"max_open":0,"checklist":[]},{"id":"w","title":"Water","next":[],"max_open":0,"checklist":[]}]})");
  EXPECT_EQ(task.Get("flow_origin").value_or(""),
            R"({"flow_id":"0000000a","step_id":"s"})");

  // The flow started at this task, so flow_id equals its own id and clearing removes the origin as
  // well.
  MutationResult cleared = Apply("0000000a", {"flow", PatchValue::None()});
  ASSERT_EQ(cleared.Status, "ok") << cleared.FirstError();
  task = Task("0000000a");
  EXPECT_FALSE(task.Has("flow"));
  EXPECT_FALSE(task.Has("flow_origin"));
}

TEST_F(FlowTest, AFollowUpKeepsItsOriginAndItsStep) {
  lib_.WriteLive(
      std::string(kMeta) + kInbox +
      TaskLine("0000000b", "Water",
               R"(,"flow_origin":{"flow_id":"0000000a","step_id":"w"})"));
  const std::string at_s = kSowWater;
  std::string at_w = at_s;
  // The first "s" in quotes is the value of current_id, so only that changes and the step ids
  // stay.
  at_w.replace(at_w.find("\"s\""), 3, "\"w\"");
  // "w" needs a follow-up of its own to be a current step.
  at_w.replace(at_w.find(R"("title":"Water"})"),
               std::string_view(R"("title":"Water"})").size(),
               R"("title":"Water","next":[{"id":"s","delay_days":1}]})");
  // Refused because the origin says "w". The record is left alone, so the next call starts from
  // the same task.
  EXPECT_THAT(SetFlow("0000000b", at_s).Errors,
              ElementsAre("keep the current step id when editing this task"));
  ASSERT_EQ(SetFlow("0000000b", at_w).Status, "ok");
  EXPECT_EQ(Task("0000000b").Get("flow_origin").value_or(""),
            R"({"flow_id":"0000000a","step_id":"w"})");
  // Here flow_id names another task, so clearing removes the flow but not the origin.
  ASSERT_EQ(Apply("0000000b", {"flow", PatchValue::None()}).Status, "ok");
  EXPECT_FALSE(Task("0000000b").Has("flow"));
  EXPECT_EQ(Task("0000000b").Get("flow_origin").value_or(""),
            R"({"flow_id":"0000000a","step_id":"w"})");
}

TEST_F(FlowTest, SettingAFlowChecksItsLimits) {
  lib_.WriteLive(std::string(kMeta) + kInbox + TaskLine("0000000a", "Plant"));
  // Sets the number of items and the bytes of each independently, so each limit can be tested
  // while the other is far off.
  auto with_checklist = [](size_t items, size_t bytes) {
    std::string list;
    for (size_t i = 0; i < items; ++i) {
      absl::StrAppend(&list, i ? "," : "", "\"", std::string(bytes, 'x'), "\"");
    }
    return absl::StrCat(
        R"({"current_id":"s","steps":[{"id":"s","title":"Sow","next":[{"id":"w","delay_days":7}],"checklist":[)",
        list, R"(]},{"id":"w","title":"Water"}]})");
  };
  auto with_delay = [](long long days) {
    return absl::StrCat(
        R"({"current_id":"s","steps":[{"id":"s","title":"Sow","next":[{"id":"w","delay_days":)",
        days, R"(}]},{"id":"w","title":"Water"}]})");
  };
  struct Case {
    std::string Flow;
    std::string Error;  // "" for accepted
  };
  // Each checklist limit is tried at its bound and one past it. The delay of 2930000 days is about
  // 8022 years, which from 2025 lands beyond the year 10000.
  const std::vector<Case> cases = {
      {with_checklist(500, 1), ""},
      {with_checklist(1, 1000), ""},
      {with_checklist(501, 1), "a checklist holds at most 500 items"},
      {with_checklist(1, 1001), "a checklist item is at most 1000 bytes"},
      {with_delay(2930000), "follow-up date exceeds the supported calendar"},
      {"{}", ""},  // ParseFlow's own message
  };
  // All cases run on one task. The first is accepted and gives it an origin at "s", and the later
  // flows also have current_id "s", so the rule about keeping the step does not get in the way.
  for (const Case& c : cases) {
    MutationResult result = SetFlow("0000000a", c.Flow);
    // Has to come before the test for an empty Error, which would take this case for an accepted
    // one.
    if (c.Flow == "{}") {
      EXPECT_EQ(result.Status, "invalid");
      EXPECT_EQ(result.Errors.size(), 1u);
    } else if (c.Error.empty()) {
      EXPECT_TRUE(result.OK()) << result.FirstError();
    } else {
      EXPECT_THAT(result.Errors, ElementsAre(c.Error));
    }
  }
}

// Step "a" leads to "b" after 2 days and to "c" at once under a weather condition, and "b" leads
// on to "c". One completion thus yields a follow-up that carries the flow on and one that ends it.
TEST_F(FlowTest, CompletingAStepCreatesItsFollowUps) {
  const std::string flow =
      R"({"current_id":"a","steps":[{"id":"a","title":"Sow","next":[{"id":"b","delay_days":2},{"id":"c","delay_days":0,"weather":{"city":"2988507","condition":"rain"}}]},{"id":"b","title":"Thin","next":[{"id":"c","delay_days":1}],"checklist":["rake"]},{"id":"c","title":"Water"}]})";
  lib_.WriteLive(
      std::string(kMeta) + kInbox +
      TaskLine("0000000a", "Plant",
               absl::StrCat(
                   R"(,"flow":)", flow,
                   R"(,"flow_origin":{"flow_id":"0000000a","step_id":"a"})")) +
      TaskLine("0000000e", "After"));
  lib_.WriteArchive(
      std::string(kMeta) +
      R"({"type":"task","id":"000000f0","state":"DONE","title":"Old","closed":"2024-01-01"})"
      "\n");
  MutationResult result = Complete("0000000a");
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_EQ(result.Summary.Action, "followups");
  EXPECT_THAT(result.Summary.SkippedSteps, IsEmpty());
  // 000000f0 is in the archive, so the first new id is the next one.
  EXPECT_THAT(result.TouchedIDs,
              ElementsAre("0000000a", "000000f1", "000000f2"));
  std::vector<std::string> ids;
  for (const record::Record& r : Records()) ids.push_back(r.String("id"));
  // The empty id is the meta line's. The new tasks stand right after the completed one in the
  // order of its edges, ahead of 0000000e, which used to follow it.
  EXPECT_THAT(ids, ElementsAre("", "00000001", "0000000a", "000000f1",
                               "000000f2", "0000000e"));
  const record::Record done = Task("0000000a");
  EXPECT_EQ(done.String("state"), "DONE");
  EXPECT_FALSE(done.Has("flow"));
  EXPECT_TRUE(done.Has("flow_origin"));

  const record::Record thin = Task("000000f1");
  // Compares the whole record, field order included, which is not the order in which finishFlow
  // sets the fields. The flow is complete, with only current_id moved to "b".
  EXPECT_EQ(
      record::DumpRecord(thin).value_or(""),
      absl::StrCat(
          R"({"type":"task","id":"000000f1","parent":"00000001","state":"TODO","title":"Thin","scheduled":"2025-03-03","flow":)",
          R"({"current_id":"b","steps":[{"id":"a","title":"Sow","next":[{"id":"b","delay_days":2},{"id":"c","delay_days":0,"weather":{"city":"2988507","condition":"rain"}}],"max_open":0,"checklist":[]},{"id":"b","title":"Thin","next":[{"id":"c","delay_days":1}],"max_open":0,"checklist":["rake"]},{"id":"c","title":"Water","next":[],"max_open":0,"checklist":[]}]})",
          R"(,"flow_origin":{"flow_id":"0000000a","step_id":"b"},"checklist":[{"title":"rake"}],"body":"Captured [2025-03-01].","updated":"2025-03-01T10:00:00Z#dev"})"));
  const record::Record water = Task("000000f2");
  // A delay of 0 schedules the task for the day of completion.
  EXPECT_EQ(water.String("scheduled"), "2025-03-01");
  EXPECT_FALSE(water.Has("flow"));
  EXPECT_EQ(water.Get("weather_hold").value_or(""),
            R"({"city":"2988507","condition":"rain"})");
  EXPECT_EQ(water.Get("tags").value_or(""), R"(["defer"])");
  EXPECT_EQ(water.String("body"), "Captured [2025-03-01].");

  // Held for weather: completing waits for the release, which keeps the
  // date.
  EXPECT_THAT(Complete("000000f2").Errors,
              ElementsAre("confirm the weather condition before completing "
                          "this task"));
  // The change carries no value: naming the field is enough to release the hold.
  ASSERT_EQ(Apply("000000f2", {"weather_ready", PatchValue::None()}).Status,
            "ok");
  EXPECT_FALSE(Task("000000f2").Has("weather_hold"));
  EXPECT_FALSE(Task("000000f2").Has("tags"));
  EXPECT_EQ(Task("000000f2").String("scheduled"), "2025-03-01");
  EXPECT_THAT(Apply("000000f2", {"weather_ready", PatchValue::None()}).Errors,
              ElementsAre("this task has no weather hold"));
}

// The first edge to "b" finds no open task and creates one, which fills the step, so the second is
// skipped. Step "c" is full from the start because of 0000000c, which counts through its
// flow_origin alone, without a flow field.
TEST_F(FlowTest, MaxOpenSkipsStepsThatAreFull) {
  const std::string flow =
      R"({"current_id":"a","steps":[{"id":"a","title":"Sow","next":[{"id":"b","delay_days":2},{"id":"b","delay_days":3},{"id":"c","delay_days":1}]},{"id":"b","title":"Thin","max_open":1},{"id":"c","title":"Water","max_open":1}]})";
  lib_.WriteLive(
      std::string(kMeta) + kInbox +
      TaskLine("0000000a", "Plant",
               absl::StrCat(
                   R"(,"flow":)", flow,
                   R"(,"flow_origin":{"flow_id":"0000000a","step_id":"a"})")) +
      TaskLine("0000000c", "Water",
               R"(,"flow_origin":{"flow_id":"0000000a","step_id":"c"})"));
  MutationResult result = Complete("0000000a");
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_EQ(result.Summary.Action, "followups");
  EXPECT_THAT(result.Summary.SkippedSteps, ElementsAre("b", "c"));
  EXPECT_THAT(result.TouchedIDs, ElementsAre("0000000a", "000000f0"));
  // The date comes from the first edge to "b", with 2 days. The skipped edge would have given
  // 2025-03-04.
  EXPECT_EQ(Task("000000f0").String("scheduled"), "2025-03-03");
}

TEST(FinishFlow, RefusesADamagedFlowAndAPastCalendarDelay) {
  Library lib;
  // A follow-up a decade of millennia away passes the flow's own reading
  // but not the day it would land on.
  std::vector<record::Record> records =
      record::Parse(
          std::string(kMeta) + kInbox +
          TaskLine(
              "0000000a", "Plant",
              R"(,"flow":{"current_id":"a","steps":[{"id":"a","title":"A","next":[{"id":"b","delay_days":3652058}]},{"id":"b","title":"B"}]},"flow_origin":{"flow_id":"0000000a","step_id":"a"})"))
          .Records;
  internal::PatchContext context;
  context.Today = temporal::Date{2025, 3, 1};
  const Store store = lib.store();
  // The context holds only a pointer, so `store` has to outlive the calls below.
  context.Store = &store;
  // Index 2 is the task, after the meta line and the inbox. The refusal comes from the loop over
  // the edges, when the task itself has already been completed in `records`.
  internal::PatchOutcome out = internal::finishFlow(records, 2, context);
  EXPECT_EQ(out.Status, "invalid");
  EXPECT_THAT(out.Errors,
              ElementsAre("follow-up date exceeds the supported calendar"));

  // A flow task that is not open breaks the whole-file rules.
  records =
      record::Parse(
          std::string(kMeta) + kInbox +
          R"({"type":"task","id":"0000000a","parent":"00000001","state":"DONE","title":"A","closed":"2025-01-01","flow":{"current_id":"a","steps":[{"id":"a","title":"A","next":[{"id":"b","delay_days":1}]},{"id":"b","title":"B"}]},"flow_origin":{"flow_id":"0000000a","step_id":"a"}})"
          "\n")
          .Records;
  // Runs on freshly parsed records, because the first call had already taken the flow off its
  // task. The wording belongs to the whole-file check, so only the number of errors is compared.
  out = internal::finishFlow(records, 2, context);
  EXPECT_EQ(out.Status, "invalid");
  EXPECT_EQ(out.Errors.size(), 1u);
}

}  // namespace
}  // namespace zorvil::store
