/*
 * Checks the helpers of a rejoin plan that look at single records: the token, the order of issues,
 * the differing fields with their stored values, and the starter headings. Records are written as
 * JSON lines and go through the real parser, so the helpers get them in the form a stored library
 * gives. The tests share no state. Two token digests are pinned as literals, so a change in how
 * the token is put together shows here even if it is still consistent with itself.
 */
#include "store/rejoin_plan.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"

namespace zorvil::store::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A bad line is reported with its text but does not stop the test, so an empty record is returned
// instead of calling front() on an empty vector.
record::Record One(std::string_view line) {
  record::Result parsed = record::Parse(line);
  EXPECT_TRUE(parsed.OK()) << line;
  EXPECT_EQ(parsed.Records.size(), 1u) << line;
  return parsed.Records.empty() ? record::Record{} : parsed.Records.front();
}

TEST(RejoinTokenTest, BindsBothRevisionsAndEverySide) {
  EXPECT_EQ(rejoinToken("s1.L", "s1.R",
                        {{"0000000a", "device"}, {"0000000b", "library"}}),
            "fc8ddf199ff46e67b6159fe32fa8897fe1512c5a96629e276e6860a871de35c2");
  // With no differing task the token still binds the two revisions.
  EXPECT_EQ(rejoinToken("s1.L", "s1.R", {}),
            "d9f026a78a2c616cf3e056071143d850705745ef09de015c906b1416411e96db");
  // A flipped side or swapped revisions give another token.
  EXPECT_NE(rejoinToken("s1.L", "s1.R",
                        {{"0000000a", "library"}, {"0000000b", "library"}}),
            rejoinToken("s1.L", "s1.R",
                        {{"0000000a", "device"}, {"0000000b", "library"}}));
  EXPECT_NE(rejoinToken("s1.R", "s1.L", {}), rejoinToken("s1.L", "s1.R", {}));
}

TEST(SortIssuesTest, ByIDThenReasonKeepingEqualOnesInPlace) {
  // Message numbers the input order, which tells the two equal ("b", "title") entries apart: 1
  // must stay ahead of 5. The empty id sorts first, and within "b" the reason "install" comes
  // before "title".
  std::vector<RejoinIssue> issues = {{"b", "title", "1"},
                                     {"a", "placement", "2"},
                                     {"b", "install", "3"},
                                     {"", "invalid", "4"},
                                     {"b", "title", "5"}};
  sortIssues(issues);
  std::vector<std::string> order;
  for (const RejoinIssue& i : issues) order.push_back(i.Message);
  EXPECT_THAT(order, ElementsAre("4", "2", "3", "1", "5"));
}

TEST(RejoinFieldsTest, NamesTheRealDifferences) {
  struct Case {
    const char* name;
    const char* library;
    const char* device;
    const char* librarySource;
    const char* deviceSource;
    std::vector<std::string> want;
  };
  // `updated` and `ranks` may differ without being named. A live `parent` of p1 against an
  // `archived_parent` of p1 leaves only "source", while p2 against p1 adds "parent" after it:
  // "source" leads although it would sort later.
  const std::vector<Case> cases = {
      {"bookkeeping never counts",
       R"({"id":"t1","type":"task","title":"A","updated":"2026-01-01T00:00:00Z","ranks":{"x":"a"}})",
       R"({"id":"t1","type":"task","title":"A","updated":"2026-02-01T00:00:00Z"})",
       "live",
       "live",
       {}},
      {"missing field against a value",
       R"({"id":"t1","type":"task","title":"A","notes":"n"})",
       R"({"id":"t1","type":"task","title":"B"})",
       "live",
       "live",
       {"notes", "title"}},
      {"archived in place of its live parent",
       R"({"id":"t1","type":"task","title":"A","parent":"p1"})",
       R"({"id":"t1","type":"task","title":"A","archived":"2026-01-02","archived_parent":"p1"})",
       "live",
       "archive",
       {"source"}},
      {"archived from the top level",
       R"({"id":"t1","type":"task","title":"A","archived":"2026-01-02","archived_parent":"root"})",
       R"({"id":"t1","type":"task","title":"A"})",
       "archive",
       "live",
       {"source"}},
      {"archived from elsewhere keeps the parent",
       R"({"id":"t1","type":"task","title":"A","parent":"p2"})",
       R"({"id":"t1","type":"task","title":"A","archived":"2026-01-02","archived_parent":"p1"})",
       "live",
       "archive",
       {"source", "parent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::vector<std::string>> got = rejoinFields(
        One(c.library), One(c.device), c.librarySource, c.deviceSource);
    // No value means the records cannot be compared, which is not the same as an empty list. The
    // assertion also guards the dereference that follows.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(RejoinDetailTest, StoredValuesWithNullForMissingAndQuotedSources) {
  std::map<std::string, RejoinFieldValues> detail = rejoinDetail(
      One(R"({"id":"t1","type":"task","title":"A","notes":{"k":[1, 2]}})"),
      One(R"({"id":"t1","type":"task","title":"B"})"), "live", "archive",
      {"source", "title", "notes"});
  // Checked before the lookups, because operator[] would add a missing name and change the size.
  ASSERT_EQ(detail.size(), 3u);
  EXPECT_EQ(detail["source"].Library, R"("live")");
  EXPECT_EQ(detail["source"].Device, R"("archive")");
  EXPECT_EQ(detail["title"].Library, R"("A")");
  EXPECT_EQ(detail["title"].Device, R"("B")");
  // The space in `[1, 2]` survives: the value is the stored text, not a canonical rewriting.
  EXPECT_EQ(detail["notes"].Library, R"({"k":[1, 2]})");
  EXPECT_EQ(detail["notes"].Device, "null");
}

TEST(StarterHeadingIDsTest, TopLevelHeadingsOfLiveRecordsOnceInOrder) {
  RejoinRecords deviceLive = {
      One(R"({"id":"d1","type":"section","title":"  INBOX "})"),
      One(R"({"id":"d2","type":"section","title":"Projects","parent":"x"})"),
      One(R"({"id":"d3","type":"task","title":"Inbox"})"),
      One(R"({"id":"s1","type":"section","title":"projects","parent":null})"),
  };
  RejoinRecords deviceArchive = {
      One(R"({"id":"d9","type":"section","title":"Inbox"})")};
  RejoinRecords libraryLive = {
      One(R"({"id":"s1","type":"section","title":"Projects","parent":false})"),
      One(R"({"id":"l1","type":"section","title":"Inbox"})"),
  };
  // d2 has a parent, d3 is a task and d9 is archived, so none of them counts. s1 is on both sides
  // and keeps the place where it was first met, ahead of l1. An archive may be null.
  EXPECT_THAT(starterHeadingIDs(
                  {{&deviceLive, &deviceArchive}, {&libraryLive, nullptr}}),
              ElementsAre("d1", "s1", "l1"));
  EXPECT_THAT(starterHeadingIDs({}), IsEmpty());
}

}  // namespace
}  // namespace zorvil::store::internal
