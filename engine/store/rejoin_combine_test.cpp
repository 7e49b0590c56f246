#include "store/rejoin_combine.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/rejoin_plan.h"

namespace zorvil::store::internal {
namespace {

using ::testing::ElementsAre;

std::vector<record::Record> Records(std::string_view text) {
  record::Result parsed = record::Parse(text);
  EXPECT_TRUE(parsed.OK()) << text;
  return std::move(parsed.Records);
}

TEST(IndexRejoinTest, ArchiveRecordsWinAndIDsKeepFileOrder) {
  const std::vector<record::Record> live = Records(
      "{\"id\":\"a\",\"title\":\"live a\"}\n{\"title\":\"no id\"}\n"
      "{\"id\":\"b\",\"title\":\"b\"}\n");
  const std::vector<record::Record> archive =
      Records("{\"id\":\"a\",\"title\":\"archived a\"}\n{\"id\":\"c\"}\n");
  const rejoinIndex index = indexRejoin(live, archive);
  EXPECT_THAT(index.IDs, ElementsAre("a", "b", "a", "c"));
  EXPECT_EQ(index.ByID.at("a")->String("title"), "archived a");
  EXPECT_EQ(index.Sources.at("a"), "archive");
  EXPECT_EQ(index.Sources.at("b"), "live");
  EXPECT_EQ(index.Sources.at("c"), "archive");
}

TEST(UnplacedIssueTest, NamesWhyTheParentCannotHoldIt) {
  const std::vector<record::Record> rows = Records(
      "{\"id\":\"p\"}\n"
      "{\"id\":\"t\",\"parent\":\"p\"}\n"
      "{\"id\":\"x\",\"parent\":\"y\"}\n"
      "{\"id\":\"y\",\"parent\":\"x\"}\n"
      "{\"id\":\"u\",\"parent\":\"q\"}\n"
      "{\"id\":\"q\",\"parent\":\"gone\"}\n"
      "{\"id\":\"m\",\"parent\":\"gone\"}\n");
  auto picks = [&](bool pArchived, bool tArchived) {
    RejoinPicks out;
    for (const record::Record& r : rows) {
      const std::string id = r.String("id");
      out[id] = {&r, id == "p" ? pArchived : id == "t" && tArchived, "device"};
    }
    return out;
  };
  struct Case {
    std::string id;
    bool pArchived, tArchived;
    std::string reason;
  } cases[] = {
      {"m", false, false, "parent_missing"},
      {"t", true, false, "parent_archived"},
      {"t", false, true, "parent_live"},
      {"x", false, false, "cycle"},
      {"u", false, false, "parent_unplaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.reason);
    const RejoinIssue issue =
        unplacedIssue(c.id, picks(c.pArchived, c.tArchived));
    EXPECT_EQ(issue.ID, c.id);
    EXPECT_EQ(issue.Reason, c.reason);
    EXPECT_FALSE(issue.Message.empty());
  }
}

TEST(RejoinVersionTest, ProjectOrNearestTitledSectionAboveTheTask) {
  const std::vector<record::Record> live = Records(
      "{\"id\":\"w\",\"type\":\"section\",\"title\":\"Work\","
      "\"role\":\"project\"}\n"
      "{\"id\":\"h\",\"type\":\"section\",\"title\":\"Later\","
      "\"parent\":\"w\"}\n"
      "{\"id\":\"t\",\"type\":\"task\",\"title\":\"Call\",\"parent\":\"h\","
      "\"updated\":\"2026-01-01T00:00:00Z\"}\n"
      "{\"id\":\"s\",\"type\":\"task\",\"title\":\"Sub\",\"parent\":\"t\"}\n"
      "{\"id\":\"n\",\"type\":\"section\",\"title\":\"Notes\"}\n"
      "{\"id\":\"k\",\"type\":\"task\",\"title\":\"Loose\",\"parent\":\"n\"}\n"
      "{\"id\":\"c1\",\"type\":\"task\",\"title\":\"C1\",\"parent\":\"c2\"}\n"
      "{\"id\":\"c2\",\"type\":\"task\",\"title\":\"C2\",\"parent\":\"c1\"}\n");
  const std::vector<record::Record> archive = Records(
      "{\"id\":\"o\",\"type\":\"task\",\"title\":\"Old\","
      "\"archived_parent\":\"h\"}\n");
  const rejoinIndex index = indexRejoin(live, archive);
  const outline::KindMap kinds;

  RejoinVersion v = rejoinVersion(kinds, index, "s");
  EXPECT_EQ(v.Title, "Sub");
  EXPECT_EQ(v.Project, "Work");
  EXPECT_EQ(v.Source, "live");
  EXPECT_EQ(rejoinVersion(kinds, index, "t").Updated, "2026-01-01T00:00:00Z");
  v = rejoinVersion(kinds, index, "o");
  EXPECT_EQ(v.Project, "Work");
  EXPECT_EQ(v.Source, "archive");
  EXPECT_EQ(rejoinVersion(kinds, index, "k").Project, "Notes");
  // A loop of parents ends the walk instead of running forever.
  EXPECT_EQ(rejoinVersion(kinds, index, "c1").Project, "");
}

}  // namespace
}  // namespace zorvil::store::internal
