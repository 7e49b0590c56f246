/*
 * Exercises ordering and clearing a view against a library on disk. Each test writes a live file,
 * calls the operation with an expected revision (empty to skip that check), and then looks at the
 * result and at the file read back. Between them they cover which tasks get rewritten, what
 * happens to ranks in other views, the wording of refusals, and stale or unchanged requests.
 */
#include "store/vieworder.h"

#include <memory>
#include <string>
#include <vector>

#include "ranks/ranks.h"
#include "record/record.h"
#include "store/test_util.h"
#include "store/write_test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kInbox;
using testing::kMeta;
using testing::Library;
using ::testing::Pair;
using testing::UndoLabel;

// One record line. `ranks` is raw JSON placed without quotes, so {"today":"V"} becomes an object;
// left empty, the record has no such field.
std::string Task(std::string id, std::string ranks = "") {
  return R"({"type":"task","id":")" + id +
         R"(","parent":"00000001","state":"TODO","title":"T)" + id + "\"" +
         (ranks.empty() ? "" : R"(,"ranks":)" + ranks) + "}\n";
}

class ViewOrderTest : public ::testing::Test {
protected:
  Store store() const { return lib_.store(); }
  // Parses the live file afresh, so the tests see what was written and not what the result claims.
  // An unknown id and a task without ranks both give an empty map.
  ranks::Map RanksOf(std::string_view id) const {
    for (const record::Record &r :
         record::Parse(lib_.Live().value_or("")).Records) {
      if (r.String("id") == id && r.Has("ranks")) {
        return ranks::Parse(*r.Get("ranks")).Ranks;
      }
    }
    return {};
  }

  Library lib_;
};

// "V" sorts before "k" in byte order, so the first two tasks already stand in the wanted order and
// only the unranked third needs a rank.
TEST_F(ViewOrderTest, RanksOnlyTheTasksThatMove) {
  const std::string c = Task("0000000c", R"({"today":"V"})");
  const std::string d = Task("0000000d", R"({"today":"k"})");
  const std::string e = Task("0000000e");
  // Everything ahead of the third task in canonical form, so that the text before it can be
  // compared byte for byte after the write.
  const std::string head =
      testing::Canonical(std::string(kMeta) + kInbox + c + d);
  lib_.WriteLive(head + testing::Canonical(e));
  const std::vector<std::string> order = {"0000000c", "0000000d", "0000000e"};
  MutationResult result = OrderViewAt(store(), "today", order, "");
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_THAT(result.TouchedIDs, ElementsAre("0000000e"));
  EXPECT_EQ(UndoLabel(lib_), "order view: today");
  const std::string live = *lib_.Live();
  EXPECT_EQ(live.substr(0, live.rfind(R"({"type":"task","id":"0000000e")")),
            head);
  EXPECT_GT(RanksOf("0000000e").at("today"), "k");

  const std::string revision = *store().StoreRevision();
  // The same request again finds all ranks in place. It stops before the commit, so the result
  // carries no revision and the store's own stays put.
  MutationResult again = OrderViewAt(store(), "today", order, "");
  EXPECT_EQ(again.Status, "no_change");
  EXPECT_EQ(again.StoreRevision, "");
  EXPECT_EQ(*store().StoreRevision(), revision);
  EXPECT_EQ(UndoLabel(lib_), "order view: today");
}

// The view name takes in a colon, a hyphen and a digit. The request lists b first, yet the touched
// ids follow the file, where a comes first.
TEST_F(ViewOrderTest, NewViewAndOtherViewsKept) {
  lib_.WriteLive(std::string(kMeta) + kInbox +
                 Task("0000000a", R"({"next":"a"})") + Task("0000000b"));
  MutationResult result =
      OrderViewAt(store(), "a:b-1", {"0000000b", "0000000a"}, "");
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_THAT(result.TouchedIDs, ElementsAre("0000000a", "0000000b"));
  EXPECT_EQ(RanksOf("0000000a").at("next"), "a");
  EXPECT_LT(RanksOf("0000000b").at("a:b-1"), RanksOf("0000000a").at("a:b-1"));

  // The last to the front rewrites that one task.
  MutationResult front =
      OrderViewAt(store(), "a:b-1", {"0000000a", "0000000b"}, "");
  ASSERT_EQ(front.Status, "ok") << front.FirstError();
  // Moving either of two tasks would give the new order, so the count is checked and not the id.
  EXPECT_EQ(front.TouchedIDs.size(), 1u);
}

TEST_F(ViewOrderTest, RequestRefusals) {
  lib_.WriteLive(std::string(kMeta) + kInbox + Task("0000000a"));
  const std::string view_rule =
      "must be 1 to 100 lowercase letters, digits, colons or hyphens, "
      "starting with a letter or digit";
  // An uppercase letter, a leading hyphen, one character too many, and an empty name.
  for (const std::string &view : {std::string("Today"), std::string("-x"),
                                  std::string(101, 'a'), std::string()}) {
    for (MutationResult result : {OrderViewAt(store(), view, {"0000000a"}, ""),
                                  ClearViewOrderAt(store(), view, "")}) {
      EXPECT_EQ(result.Status, "invalid") << view;
      EXPECT_THAT(result.Errors, ElementsAre("view " + view_rule));
      EXPECT_THAT(result.FieldErrors,
                  ElementsAre(Pair("view", ElementsAre(view_rule))));
    }
  }
  // 100 characters is the longest name allowed, so this one goes through.
  EXPECT_EQ(
      OrderViewAt(store(), std::string(100, 'a'), {"0000000a"}, "").Status,
      "ok");

  struct Case {
    std::vector<std::string> ids;
    std::string message;
  };
  // The cases also pin the order of the checks. 5001 copies of one id fail on the count, not as
  // duplicates, and in the last case the repeat is reported although "x" after it is no id at all.
  const std::vector<Case> cases = {
      {{}, "must list 1 to 5000 tasks"},
      {std::vector<std::string>(5001, "0000000a"), "must list 1 to 5000 tasks"},
      {{"0000000a", "0000000A"}, "\"0000000A\" is not a task id"},
      {{"0000000a", "tab\there"}, "\"tab\\there\" is not a task id"},
      {{"0000000a", "0000000b", "0000000a", "x"},
       "0000000a is listed more than once"},
  };
  for (const Case &c : cases) {
    MutationResult result = OrderViewAt(store(), "today", c.ids, "");
    EXPECT_EQ(result.Status, "invalid") << c.message;
    EXPECT_THAT(result.Errors, ElementsAre(c.message));
    EXPECT_THAT(result.FieldErrors,
                ElementsAre(Pair("task_ids", ElementsAre(c.message))));
  }

  // These ids are well formed, so the refusal comes from the plan under the lock. It names all the
  // missing ones in request order; 00000001 is there as the tasks' parent but is not a live task.
  MutationResult missing =
      OrderViewAt(store(), "today", {"00000001", "0000000a", "0000000f"}, "");
  EXPECT_EQ(missing.Status, "invalid");
  EXPECT_THAT(missing.Errors, ElementsAre("00000001 is not a live task",
                                          "0000000f is not a live task"));
  EXPECT_THAT(missing.FieldErrors,
              ElementsAre(Pair("task_ids", missing.Errors)));
}

TEST_F(ViewOrderTest, ClearAndStale) {
  lib_.WriteLive(std::string(kMeta) + kInbox +
                 Task("0000000a", R"({"next":"a","today":"b"})") +
                 Task("0000000b", R"({"today":"c"})") + Task("0000000c"));
  // Both operations check a given revision before they plan anything.
  EXPECT_EQ(ClearViewOrderAt(store(), "today", "not-current").Status, "stale");
  EXPECT_EQ(OrderViewAt(store(), "today", {"0000000c"}, "not-current").Status,
            "stale");
  EXPECT_EQ(ClearViewOrderAt(store(), "later", "").Status, "no_change");
  MutationResult cleared =
      ClearViewOrderAt(store(), "today", *store().StoreRevision());
  ASSERT_EQ(cleared.Status, "ok") << cleared.FirstError();
  // The third task never had a rank for the view, so it is not touched.
  EXPECT_THAT(cleared.TouchedIDs, ElementsAre("0000000a", "0000000b"));
  EXPECT_EQ(UndoLabel(lib_), "clear view order: today");
  EXPECT_THAT(RanksOf("0000000a"), ElementsAre(Pair("next", "a")));
  // The second task was ranked in this view alone, so its whole field goes; the first keeps its
  // "next" rank.
  EXPECT_EQ(lib_.Live()->find("\"ranks\":{\"today\""), std::string::npos);
}

} // namespace
} // namespace zorvil::store
