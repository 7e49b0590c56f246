#include "store/delete.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "store/file_texts.h"
#include "store/store.h"
#include "store/test_util.h"
#include "store/write_test_util.h"

namespace zorvil::store {
namespace {

using testing::Canonical;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kInbox;
using testing::kMeta;
using testing::Library;
using testing::TaskLine;

std::string Child(std::string_view id, std::string_view parent,
                  std::string_view state, std::string_view extra = "") {
  return "{\"type\":\"task\",\"id\":\"" + std::string(id) + "\",\"parent\":\"" +
         std::string(parent) + "\",\"title\":\"Step " + std::string(id) +
         "\",\"state\":\"" + std::string(state) + "\"" + std::string(extra) +
         "}\n";
}

// "Trip" with three subtasks (one done, one nested deeper), then "Other".
const std::string kTrip = Canonical(
    std::string(kMeta) + kInbox + TaskLine("000000a1", "Trip") +
    Child("000000a2", "000000a1", "DONE", ",\"closed\":\"2025-01-01\"") +
    Child("000000a3", "000000a1", "NEXT") +
    Child("000000a4", "000000a3", "TODO") + TaskLine("000000b1", "Other"));

class DeleteTest : public ::testing::Test {
 protected:
  void SetUp() override { lib_.WriteLive(kTrip); }

  MutationResult Delete(std::string_view id, bool cascade,
                        std::string_view expected = "",
                        std::string_view store_revision = "") {
    return DeleteTaskAt(lib_.store(), id, cascade, expected, "",
                        store_revision);
  }
  std::optional<std::string> UndoLabel() { return testing::UndoLabel(lib_); }

  Library lib_;
};

TEST_F(DeleteTest, SubtasksWithoutCascadeAreAConflictThatWritesNothing) {
  MutationResult result = Delete("000000a1", false);
  EXPECT_EQ(result.Status, "conflict");
  EXPECT_THAT(result.Errors, IsEmpty());
  EXPECT_EQ(result.Summary.Removed, 4);
  EXPECT_EQ(result.Summary.Descendants, 3);
  EXPECT_EQ(result.Summary.OpenDescendants, 2);
  EXPECT_THAT(result.TouchedIDs, IsEmpty());
  EXPECT_EQ(lib_.Live(), kTrip);
  EXPECT_EQ(UndoLabel(), std::nullopt);
}

TEST_F(DeleteTest, CascadeRemovesTheWholeSubtree) {
  MutationResult result = Delete("000000a1", true);
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_THAT(result.TouchedIDs,
              ElementsAre("000000a1", "000000a2", "000000a3", "000000a4"));
  EXPECT_EQ(result.Summary.Removed, 4);
  EXPECT_EQ(result.Summary.Descendants, 3);
  EXPECT_EQ(result.Summary.OpenDescendants, 2);
  EXPECT_EQ(lib_.Live(), Canonical(std::string(kMeta) + kInbox +
                                   TaskLine("000000b1", "Other")));
  EXPECT_EQ(UndoLabel(), "delete 4 tasks: Trip");
  EXPECT_EQ(result.StoreRevision, internal::revisionOfSnapshot(lib_.Texts()));
  ASSERT_NE(result.ReadSnapshot, nullptr);
}

TEST_F(DeleteTest, ALeafGoesAloneWithOrWithoutCascade) {
  for (bool cascade : {false, true}) {
    lib_.WriteLive(kTrip);
    MutationResult result = Delete("000000a4", cascade);
    ASSERT_EQ(result.Status, "ok") << result.FirstError();
    EXPECT_THAT(result.TouchedIDs, ElementsAre("000000a4"));
    EXPECT_EQ(result.Summary.Removed, 1);
    EXPECT_EQ(result.Summary.Descendants, 0);
    EXPECT_EQ(UndoLabel(), "delete: Step 000000a4");
    const std::string leaf = Canonical(Child("000000a4", "000000a3", "TODO"));
    std::string want = kTrip;
    want.erase(want.find(leaf), leaf.size());
    EXPECT_EQ(lib_.Live(), want);
  }
}

TEST_F(DeleteTest, TheCallersLabelWins) {
  MutationResult result =
      DeleteTaskAt(lib_.store(), "000000b1", false, "", "tidy up", "");
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_EQ(UndoLabel(), "tidy up");
}

TEST_F(DeleteTest, FollowUpsAnywhereInTheSubtreeBlockEvenACascade) {
  const std::string origin =
      R"(,"flow_origin":{"flow_id":"000000a2","step_id":"s1"})";
  const std::string flow =
      R"(,"flow":{"current_id":"s1","steps":[{"id":"s1","title":"First","next":[{"id":"s2","delay_days":1}]},{"id":"s2","title":"Second"}]})" +
      origin;
  const std::string hold =
      R"(,"weather_hold":{"city":"2950159","condition":"rain"},"scheduled":"2025-05-01","tags":["defer"])" +
      origin;
  const std::string trip = TaskLine("000000a1", "Trip");
  for (
      const std::string& lines :
      {trip + Child("000000a2", "000000a1", "TODO", flow),
       trip + Child("000000a2", "000000a1", "TODO", hold),
       trip +
           Child(
               "000000a2", "000000a1", "TODO",
               R"(,"chain":{"next_id":"000000a3","delay_days":0,"active":true,"repeating":false})") +
           Child(
               "000000a3", "000000a1", "TODO",
               R"(,"chain":{"next_id":"","delay_days":0,"active":false,"repeating":false},"tags":["defer"])")}) {
    const std::string live = std::string(kMeta) + kInbox + lines;
    lib_.WriteLive(live);
    MutationResult result = Delete("000000a1", true);
    EXPECT_EQ(result.Status, "invalid") << lines;
    EXPECT_THAT(result.Errors,
                ElementsAre("clear the chain, flow or weather hold before "
                            "deleting its steps"))
        << lines;
    EXPECT_EQ(lib_.Live(), live);
    // The step itself is refused too.
    EXPECT_EQ(Delete("000000a2", false).Status, "invalid") << lines;
  }
}

TEST_F(DeleteTest, GuardsRunInOrder) {
  const std::string current_store = internal::revisionOfSnapshot(lib_.Texts());
  const std::string stale_store = "s1." + std::string(64, '0');
  struct Case {
    std::string ID;
    std::string Expected;
    std::string StoreRevision;
    std::string Status;
    std::vector<std::string> Errors;
  };
  const std::vector<Case> cases = {
      // The store guard comes before every check of the id.
      {"", "", stale_store, "stale", {}},
      {"0000ffff", "", stale_store, "stale", {}},
      {"", "", current_store, "invalid", {"task id is required"}},
      // The form of the task revision is judged before the task is looked
      // up.
      {"0000ffff", "v1.abc", "", "invalid", {"malformed expected_revision"}},
      {"0000ffff", "", "", "not_found", {}},
      {"00000001", "", "", "invalid", {"delete targets tasks"}},
  };
  for (const Case& c : cases) {
    MutationResult result = Delete(c.ID, true, c.Expected, c.StoreRevision);
    EXPECT_EQ(result.Status, c.Status) << c.ID;
    EXPECT_EQ(result.Errors, c.Errors) << c.ID;
  }
  EXPECT_EQ(lib_.Live(), kTrip);
}

TEST_F(DeleteTest, EveryPartOfTheTaskRevisionCounts) {
  const std::string current = testing::RevisionOf(lib_, "000000b1");
  const std::string other_lifecycle =
      testing::WithOutdatedPart(current, testing::RevisionPart::kLifecycle);
  EXPECT_EQ(Delete("000000b1", false, other_lifecycle).Status, "stale");
  EXPECT_EQ(lib_.Live(), kTrip);

  MutationResult result = Delete("000000b1", false, current,
                                 internal::revisionOfSnapshot(lib_.Texts()));
  EXPECT_EQ(result.Status, "ok") << result.FirstError();
}

TEST_F(DeleteTest, AnInvalidLiveFileIsRefusedWithEveryMessage) {
  const std::string live = std::string(kMeta) + kInbox +
                           TaskLine("000000a1", "A", ",\"priority\":\"Z\"") +
                           TaskLine("000000a2", "B", ",\"priority\":\"Y\"");
  lib_.WriteLive(live);
  MutationResult result = Delete("000000a1", true);
  EXPECT_EQ(result.Status, "store_invalid");
  EXPECT_EQ(result.Errors.size(), 2u);
  EXPECT_EQ(lib_.Live(), live);
}

TEST(DeleteHelpersTest, RevisionErrorAndLabel) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const std::string rev = "v1." + a + "." + a + "." + a;
  EXPECT_EQ(internal::deleteRevisionError(rev, rev), std::nullopt);
  EXPECT_EQ(internal::deleteRevisionError(rev, "v1." + a + "." + b + "." + a),
            "stale");
  EXPECT_EQ(internal::deleteRevisionError("v2." + a + "." + a + "." + a, rev),
            "invalid");
  EXPECT_EQ(internal::deleteRevisionError(rev, "v1." + a + "." + a), "invalid");
  EXPECT_EQ(internal::deleteHistoryLabel("T", 1), "delete: T");
  EXPECT_EQ(internal::deleteHistoryLabel("T", 2), "delete 2 tasks: T");
}

}  // namespace
}  // namespace zorvil::store
