/*
 * Checks how the engine's archive replies are decoded and how the archive sheet's small text and
 * layout helpers behave. Records are parsed from literal JSON and compared whole, then broken one
 * member at a time or at random to show that bad input ends in core::DecodingError. The helpers
 * are static or free functions, so nothing here needs a workspace or a transport.
 */
#include "review/archive.h"

#include <gtest/gtest.h>

#include <random>

#include "core/errors.h"
#include "engine/outline.h"
#include "testing/json_damage.h"

namespace orvanta::review {
namespace {

using Json = nlohmann::json;

// A complete reply that also carries destination_kind and later_key, which RestorePlan has no
// members for, so decoding it shows that unknown keys are passed over.
Json planJson() {
  return Json::parse(R"({"id":"a0000009","title":"Garden","kind":"section",
    "destination_title":"Home","state":null,"original_parent_id":"a0000002",
    "destination_id":"a0000002","destination_kind":"area",
    "descendant_count":12,"keep_closed":false,"fallback":false,
    "restored":false,"task_ids":["b1","b2"],"later_key":[1]})");
}

TEST(ArchiveRecords, ArchivedSectionsAndRestorePlansDecodeStrictly) {
  const auto section = engine::ArchivedSection::fromJson(Json::parse(
      R"({"id":"a0000009","title":"Garden","parent_id":null,"state":null,
          "archived_on":null,"task_count":3})"));
  EXPECT_EQ(section,
            (engine::ArchivedSection{"a0000009", "Garden", std::nullopt,
                                     std::nullopt, std::nullopt, 3}));
  // Several members are absent at once here, so this shows that the record is refused but not
  // which member caused it.
  EXPECT_THROW((void)engine::ArchivedSection::fromJson(
                   Json::parse(R"({"id":"a0000009","title":"Garden"})")),
               core::DecodingError);

  const RestorePlan plan = RestorePlan::fromJson(planJson());
  EXPECT_EQ(plan, (RestorePlan{"a0000009",
                               "Garden",
                               "section",
                               "Home",
                               std::nullopt,
                               "a0000002",
                               "a0000002",
                               12,
                               false,
                               false,
                               false,
                               {"b1", "b2"}}));
  // Each required member, missing or of another kind, fails the plan.
  for (const char* key :
       {"id", "title", "kind", "destination_title", "descendant_count",
        "keep_closed", "fallback", "restored", "task_ids"}) {
    Json missing = planJson();
    missing.erase(key);
    EXPECT_THROW((void)RestorePlan::fromJson(missing), core::DecodingError)
        << key;
    // An empty object is the wrong kind for every key in the list: strings, the count, the flags
    // and the task_ids array.
    Json wrong = planJson();
    wrong[key] = Json::object();
    EXPECT_THROW((void)RestorePlan::fromJson(wrong), core::DecodingError)
        << key;
  }
  // The nullable members are looser: original_parent_id may be absent altogether, and a state
  // comes through as the engine's raw word.
  Json optional = planJson();
  optional.erase("original_parent_id");
  optional["state"] = "DONE";
  EXPECT_EQ(RestorePlan::fromJson(optional).originalParentId, std::nullopt);
  EXPECT_EQ(RestorePlan::fromJson(optional).state, "DONE");
}

// Plans are engine replies: damaged ones decode or fail with a decoding
// error, and nothing else.
TEST(ArchiveRecords, DamagedRestorePlans) {
  // The fixed seed gives the same damage on each run, so a failing round can be repeated. Each
  // round damages the plan one to three times.
  std::mt19937 random(88);
  for (int round = 0; round < 3000; ++round) {
    Json plan = planJson();
    for (int n = 1 + int(random() % 3); n > 0; --n) {
      orvanta::testing::damageJson(plan, random, {"DONE", "task"});
    }
    try {
      // The label is built as well, since damage can leave any string in state. An exception other
      // than DecodingError escapes the catch and fails the test.
      const RestorePlan decoded = RestorePlan::fromJson(plan);
      (void)afterRestoreLabel(decoded);
    } catch (const core::DecodingError&) {
    }
  }
}

TEST(ArchiveRecords, AfterRestoreLabels) {
  const struct {
    std::optional<std::string> state;
    const char* label;
  } cases[] = {
      {std::nullopt, "Open"},     {"DONE", "Completed"},
      {"CANCELLED", "Cancelled"}, {"INBOX", "Inbox"},
      {"TODO", "To Do"},          {"PROPOSED", "Awaiting approval"},
      {"NEXT", "Next Action"},    {"WAITING", "Waiting"},
      {"SOMEDAY", "Someday"},
  };
  for (const auto& c : cases) {
    // Only state is set; the other members keep their defaults, so the label is shown to need
    // nothing else.
    RestorePlan plan;
    plan.state = c.state;
    EXPECT_EQ(afterRestoreLabel(plan), c.label) << c.state.value_or("none");
  }
}

TEST(ArchiveRecords, IndentsAndCounts) {
  EXPECT_EQ(ArchiveSheetModel::rowIndent(0), 0);
  EXPECT_EQ(ArchiveSheetModel::rowIndent(2), 28);
  EXPECT_EQ(ArchiveSheetModel::rowIndent(4), 56);
  // Seven levels would be 7 * 14 = 98 points; the cap at four levels gives 4 * 14 = 56, the same
  // as depth 4.
  EXPECT_EQ(ArchiveSheetModel::rowIndent(7), 56);
  EXPECT_EQ(ArchiveSheetModel::archivedNotice(1), "1 task archived");
  EXPECT_EQ(ArchiveSheetModel::archivedNotice(12), "12 tasks archived");
}

}  // namespace
}  // namespace orvanta::review
