/*
 * Drives the patch entry points against a library fixture, then checks a few internals directly.
 * The usual path reads a field's baseline, passes it with the new value to the patch call, and
 * looks at the status, the undo label and the live text. A baseline describes the field at the
 * moment it was read, so a second write to that field needs a fresh one. The later tests call the
 * request form, the field dispatcher and the baseline builder on their own.
 */
#include "store/patch.h"

#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "record/record.h"
#include "store/handlers.h"
#include "store/handlers_test_util.h"
#include "store/store.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using testing::kInbox;
using testing::kMeta;
using testing::Library;
using testing::TaskLine;
using Strings = std::vector<std::string>;

constexpr char kToday[] = "2025-03-01";

// Every test starts from one task with a scheduled date and one without. Tests that need other
// records overwrite the live text first.
class PatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_.WriteLive(
        std::string(kMeta) + kInbox +
        TaskLine("aaaaaaa1", "Write", R"(,"scheduled":"2025-03-03")") +
        TaskLine("aaaaaaa2", "Read"));
  }
  // A missing baseline marks the test as failed under the field's name but returns empty text, so
  // the remaining checks still run.
  std::string Expected(std::string_view id, std::string_view field) {
    std::optional<std::string> baseline = ExpectedFor(lib_.store(), id, field);
    EXPECT_TRUE(baseline.has_value()) << field;
    return baseline.value_or("");
  }
  Library lib_;
};

TEST_F(PatchTest, WritesWithTheBaselineAndRefusesAStaleOne) {
  // Without a time object the baseline is the bare date.
  const std::string baseline = Expected("aaaaaaa1", "scheduled");
  EXPECT_EQ(baseline, "2025-03-03");
  MutationResult first = PatchTask(lib_.store(), "aaaaaaa1", "scheduled",
                                   "2025-03-04", baseline, "", kToday);
  ASSERT_EQ(first.Status, "ok") << first.FirstError();
  EXPECT_EQ(first.TouchedIDs, Strings{"aaaaaaa1"});
  EXPECT_FALSE(first.StoreRevision.empty());
  // The label argument was empty, so one is built from the field and the task's title.
  EXPECT_EQ(lib_.store().PeekHistory().Undo, "edit scheduled: Write");

  // The old baseline is reused on purpose. The task now holds 2025-03-04 while the baseline still
  // says 2025-03-03, so the write is a conflict. That is reported by status alone, with no error
  // text, and the live text must not move.
  const std::optional<std::string> live = lib_.Live();
  MutationResult second = PatchTask(lib_.store(), "aaaaaaa1", "scheduled",
                                    "2025-03-05", baseline, "", kToday);
  EXPECT_EQ(second.Status, "conflict");
  EXPECT_TRUE(second.Errors.empty());
  EXPECT_EQ(lib_.Live(), live);
}

TEST_F(PatchTest, SameValueIsNoChangeWithoutHistory) {
  // Writing the present value adds no undo entry, yet the result still carries a revision and a
  // snapshot for the caller to go on with.
  MutationResult result = PatchTask(lib_.store(), "aaaaaaa2", "title", "Read",
                                    Expected("aaaaaaa2", "title"), "", kToday);
  EXPECT_EQ(result.Status, "no_change");
  EXPECT_FALSE(result.StoreRevision.empty());
  EXPECT_NE(result.ReadSnapshot, nullptr);
  EXPECT_FALSE(lib_.store().PeekHistory().Undo.has_value());
}

TEST_F(PatchTest, TextRoadRefusalsAndClears) {
  // On this road values arrive as text, so "true" never becomes a boolean for deferred. Field
  // names are case-sensitive, and today must be zero-padded.
  struct Case {
    const char* ID;
    const char* Field;
    const char* Value;
    const char* Today;
    std::string Status;
    Strings Errors;
  } cases[] = {
      {"aaaaaaa2", "title", "", kToday, "invalid", {"title cannot be blank"}},
      {"aaaaaaa2",
       "deferred",
       "true",
       kToday,
       "invalid",
       {"deferred must be true or false"}},
      {"aaaaaaa2",
       "title",
       "x",
       "2025-3-1",
       "invalid",
       {"today must be an ISO date"}},
      {"bbbbbbb1", "title", "x", kToday, "not_found", {}},
      {"aaaaaaa2", "Title", "x", kToday, "invalid", {"unknown editable field"}},
  };
  for (const Case& c : cases) {
    // An unknown id or field may have no baseline; the empty fallback lets such a case reach the
    // call under test.
    const std::string baseline =
        ExpectedFor(lib_.store(), c.ID, c.Field).value_or("");
    MutationResult result =
        PatchTask(lib_.store(), c.ID, c.Field, c.Value, baseline, "", c.Today);
    EXPECT_EQ(result.Status, c.Status) << c.Field;
    EXPECT_EQ(result.Errors, c.Errors) << c.Field;
  }
  EXPECT_FALSE(PatchesField("Title"));
  EXPECT_TRUE(PatchesField("weather_ready"));

  // An empty lead clears it; a clear that empties the dates drops the
  // task's repeat rule and lead with it.
  ASSERT_EQ(PatchTask(lib_.store(), "aaaaaaa1", "lead", "2d",
                      Expected("aaaaaaa1", "lead"), "", kToday)
                .Status,
            "ok");
  // A label given by the caller replaces the built one.
  ASSERT_EQ(PatchTask(lib_.store(), "aaaaaaa1", "lead", "",
                      Expected("aaaaaaa1", "lead"), "set lead", kToday)
                .Status,
            "ok");
  EXPECT_EQ(lib_.store().PeekHistory().Undo, "set lead");
  ASSERT_EQ(PatchTask(lib_.store(), "aaaaaaa1", "recurrence", "+1w",
                      Expected("aaaaaaa1", "recurrence"), "", kToday)
                .Status,
            "ok");
  ASSERT_EQ(PatchTask(lib_.store(), "aaaaaaa1", "scheduled", "",
                      Expected("aaaaaaa1", "scheduled"), "", kToday)
                .Status,
            "ok");
  // The other task has no rule, so the search can cover the whole text, and it would also catch a
  // leftover recur_anchor.
  EXPECT_EQ(lib_.Live()->find("recur"), std::string::npos);
}

TEST_F(PatchTest, RepairOfTheOnlyBrokenTask) {
  // One bad priority makes the whole library invalid, which is why even the healthy task has no
  // baseline to read.
  lib_.WriteLive(std::string(kMeta) + kInbox +
                 TaskLine("aaaaaaa1", "Write", R"(,"priority":"Z")") +
                 TaskLine("aaaaaaa2", "Read"));
  EXPECT_FALSE(ExpectedFor(lib_.store(), "aaaaaaa2", "title").has_value());
  MutationResult other =
      PatchTask(lib_.store(), "aaaaaaa2", "title", "x", "Read", "", kToday);
  EXPECT_EQ(other.Status, "store_invalid");
  EXPECT_FALSE(other.Errors.empty());
  // The write is accepted because its result is a valid library, and the wrong baseline is not
  // held against it. Otherwise the broken task could not be mended through this call.
  MutationResult repair = PatchTask(lib_.store(), "aaaaaaa1", "priority", "A",
                                    "not the baseline", "", kToday);
  EXPECT_EQ(repair.Status, "ok") << repair.FirstError();
  EXPECT_TRUE(ExpectedFor(lib_.store(), "aaaaaaa2", "title").has_value());
}

TEST_F(PatchTest, AMoveSettlesTheMovedTaskNotItsSuccessor) {
  // The lone anchor of the moved task goes; the task that takes its old
  // position keeps its own anchor.
  lib_.WriteLive(
      std::string(kMeta) + kInbox +
      TaskLine("aaaaaaa1", "Lone",
               R"(,"scheduled":"2025-03-03","recur_anchor":"scheduled")") +
      TaskLine("aaaaaaa2", "Weekly",
               R"(,"scheduled":"2025-03-03","recur":"+1w",)"
               R"("recur_anchor":"scheduled")"));
  // Moving the first task under the second changes their order, so an index taken before the move
  // would point at Weekly afterwards. Settling by that index would leave the lone anchor in place.
  MutationResult moved =
      PatchTask(lib_.store(), "aaaaaaa1", "location", "aaaaaaa2",
                Expected("aaaaaaa1", "location"), "", kToday);
  ASSERT_EQ(moved.Status, "ok") << moved.FirstError();
  record::Result parsed = record::Parse(lib_.Live().value_or(""));
  ASSERT_TRUE(parsed.OK());
  for (const record::Record& r : parsed.Records) {
    if (r.String("id") == "aaaaaaa1") {
      EXPECT_EQ(r.String("parent"), "aaaaaaa2");
      EXPECT_FALSE(r.Has("recur_anchor"));
    }
    if (r.String("id") == "aaaaaaa2") {
      EXPECT_EQ(r.String("recur_anchor"), "scheduled");
    }
  }
}

TEST_F(PatchTest, WeatherHoldBlocksCompletionFirst) {
  // An empty weather_hold object still counts as a hold. The task has a flow object too, and the
  // single expected message shows that the hold is what answers.
  internal::Records records = testing::RecordsOf(
      R"({"type":"task","id":"aaaaaaa1","title":"T","state":"TODO","weather_hold":{},"flow":{}})");
  internal::PatchOutcome out =
      internal::applyFieldPatch(records, 0, "state", PatchValue::OfText("DONE"),
                                testing::ContextOn(kToday));
  EXPECT_EQ(out.Errors,
            Strings{"confirm the weather condition before completing this "
                    "task"});
}

TEST_F(PatchTest, PlacementMembersAreCheckedBeforeLocking) {
  PatchRequest request;
  request.ID = "aaaaaaa2";
  request.Field = "location";
  // All three members are bad, and their messages come back together in member order. A revision
  // of only blanks counts as empty.
  request.Value = PatchValue::OfPlacement({"Inbox", "x", " "});
  request.Today = kToday;
  MutationResult result = Patch(lib_.store(), request);
  EXPECT_EQ(result.Status, "invalid");
  EXPECT_EQ(result.Errors,
            (Strings{"parent_id must be a stable id",
                     "before_id must be a stable id or nil",
                     "store_revision must be a non-empty revision"}));
  // "root" and an empty before_id pass the format check, so the call gets as far as comparing the
  // revision, which does not match the store's.
  request.Value = PatchValue::OfPlacement({"root", "", "s1.old"});
  EXPECT_EQ(Patch(lib_.store(), request).Status, "stale");
}

TEST(FieldBaseline, TagsAndPairs) {
  internal::Records records = testing::RecordsOf(
      R"({"type":"task","id":"aaaaaaa1","title":"T","tags":["@home","","defer","work"],"scheduled":"2025-03-01","scheduled_time":{"local":"09:30","timezone":"Europe/Paris"},"recur":"+1w"})");
  // One record feeds every case. The empty tag belongs to the plain tags, while the marker is in
  // neither slice but does appear in the full list behind tag_delta. Fields that change several
  // things at once join their parts into an array, where an absent part keeps its place as an
  // empty string. The time object names no fold, so the stamp ends in 0.
  struct Case {
    const char* Field;
    std::string Want;
  } cases[] = {
      {"contexts", R"(["@home"])"},
      {"tags", R"(["","work"])"},
      {"tag_delta", R"(["@home","","defer","work"])"},
      {"deferred", "true"},
      {"activate", R"(["true","2025-03-01T09:30|Europe/Paris|0"])"},
      {"date_clear", R"(["2025-03-01T09:30|Europe/Paris|0","","+1w",""])"},
      {"links", "[]"},
      {"recurrence", "+1w"},
  };
  for (const Case& c : cases) {
    absl::StatusOr<std::string> baseline =
        internal::fieldBaseline(records, 0, c.Field);
    ASSERT_TRUE(baseline.ok()) << c.Field;
    EXPECT_EQ(*baseline, c.Want) << c.Field;
  }
  // An unknown name comes back as an error status with the same text the patch call reports.
  EXPECT_EQ(internal::fieldBaseline(records, 0, "Title").status().message(),
            "unknown editable field");
}

}  // namespace
}  // namespace zorvil::store
