/*
 * Builds small live and archive files from lines of JSON and checks the stages by which two copies
 * of a library, called library and device, become one. Records are indexed and summarised, one
 * chosen version of each id is laid out into a live file and sometimes an archive, and ids left
 * over are given a reason. The combination is then checked for new problems and turned into text.
 * Indexes and picks hold pointers into the parsed vectors, so the tests keep those vectors in
 * locals for as long as the pointers are used.
 */
#include "store/rejoin_combine.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/rejoin_plan.h"
#include "store/rejoin_test_util.h"
#include "store/revision.h"
#include "store/sync.h"
#include "store/test_util.h"

namespace zorvil::store::internal {
namespace {

using ::testing::ElementsAre;

TEST(IndexRejoinTest, ArchiveRecordsWinAndIDsKeepFileOrder) {
  const std::vector<record::Record> live = store::testing::ParsedRecords(
      "{\"id\":\"a\",\"title\":\"live a\"}\n{\"title\":\"no id\"}\n"
      "{\"id\":\"b\",\"title\":\"b\"}\n");
  const std::vector<record::Record> archive = store::testing::ParsedRecords(
      "{\"id\":\"a\",\"title\":\"archived a\"}\n{\"id\":\"c\"}\n");
  const rejoinIndex index = indexRejoin(live, archive);
  // The row without an id adds nothing, while a appears twice because both files hold it. The list
  // keeps repeats; only the two maps settle on one record per id.
  EXPECT_THAT(index.IDs, ElementsAre("a", "b", "a", "c"));
  EXPECT_EQ(index.ByID.at("a")->String("title"), "archived a");
  EXPECT_EQ(index.Sources.at("a"), "archive");
  EXPECT_EQ(index.Sources.at("b"), "live");
  EXPECT_EQ(index.Sources.at("c"), "archive");
}

TEST(UnplacedIssueTest, NamesWhyTheParentCannotHoldIt) {
  const std::vector<record::Record> rows = store::testing::ParsedRecords(
      "{\"id\":\"p\"}\n"
      "{\"id\":\"t\",\"parent\":\"p\"}\n"
      "{\"id\":\"x\",\"parent\":\"y\"}\n"
      "{\"id\":\"y\",\"parent\":\"x\"}\n"
      "{\"id\":\"u\",\"parent\":\"q\"}\n"
      "{\"id\":\"q\",\"parent\":\"gone\"}\n"
      "{\"id\":\"m\",\"parent\":\"gone\"}\n");
  // Builds a fresh map for each case. The pointers refer to rows, which is captured by reference
  // and outlives them all.
  auto picks = [&](bool pArchived, bool tArchived) {
    RejoinPicks out;
    for (const record::Record& r : rows) {
      const std::string id = r.String("id");
      // The conditional reads as p's flag for p, otherwise t's flag for t, and false for the
      // remaining ids, which therefore stay live in every case.
      out[id] = {&r, id == "p" ? pArchived : id == "t" && tArchived, "device"};
    }
    return out;
  };
  // The flags matter only to p and its child t; the other reasons come from the rows. No row has
  // the id gone, so m's parent is missing. The parents x and y name each other. The parent of u is
  // q, which does exist but cannot be placed itself, and that is reported differently from a
  // missing parent.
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
  const std::vector<record::Record> live = store::testing::ParsedRecords(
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
  const std::vector<record::Record> archive = store::testing::ParsedRecords(
      "{\"id\":\"o\",\"type\":\"task\",\"title\":\"Old\","
      "\"archived_parent\":\"h\"}\n");
  const rejoinIndex index = indexRejoin(live, archive);
  // With no kinds given, only the role stored on w can mark it as a project.
  const outline::KindMap kinds;

  // The walk goes from s through t and h to w. Section h offers the title Later on the way, but
  // the project above it takes precedence.
  RejoinVersion v = rejoinVersion(kinds, index, "s");
  EXPECT_EQ(v.Title, "Sub");
  EXPECT_EQ(v.Project, "Work");
  EXPECT_EQ(v.Source, "live");
  EXPECT_EQ(rejoinVersion(kinds, index, "t").Updated, "2026-01-01T00:00:00Z");
  // The archived record has no parent, so its archived_parent leads from the archive into the live
  // records, to h and then w.
  v = rejoinVersion(kinds, index, "o");
  EXPECT_EQ(v.Project, "Work");
  EXPECT_EQ(v.Source, "archive");
  // No project stands above k, so the title of the plain section n is used instead.
  EXPECT_EQ(rejoinVersion(kinds, index, "k").Project, "Notes");
  // A loop of parents ends the walk instead of running forever.
  EXPECT_EQ(rejoinVersion(kinds, index, "c1").Project, "");
}

// Every record picked from the side that holds it, the library first.
RejoinPicks PickAll(const std::vector<record::Record>& library,
                    const std::vector<record::Record>& device,
                    bool archive = false) {
  RejoinPicks picks;
  // The device is walked first so that the library's assignment overwrites it for an id both sides
  // hold. Swapping the two would make the device win.
  for (const auto* side : {&device, &library}) {
    for (const record::Record& r : *side) {
      // Meta records carry no id and would otherwise all land under one empty key.
      if (r.String("id").empty()) continue;
      picks[r.String("id")] = {&r, archive,
                               side == &library ? "library" : "device"};
    }
  }
  return picks;
}

// A record without an id gives an empty string, which is how the expected lists below show the
// meta record at the front of a file.
std::vector<std::string> IDs(const std::vector<record::Record>& records) {
  std::vector<std::string> out;
  for (const record::Record& r : records) out.push_back(r.String("id"));
  return out;
}

TEST(ArrangeFileTest, LibraryOrderWinsAndDeviceOnlyTasksKeepTheirNeighbour) {
  const std::vector<record::Record> library = store::testing::ParsedRecords(
      "{\"type\":\"meta\",\"version\":2,\"side\":\"library\"}\n"
      "{\"id\":\"s\"}\n"
      "{\"id\":\"a\",\"parent\":\"s\"}\n"
      "{\"id\":\"b\",\"parent\":\"s\"}\n"
      "{\"id\":\"c\",\"parent\":\"s\",\"v\":\"library\"}\n");
  // The device lists its own x first and y after a, holds the shared ones
  // in another order, and has z under x and w under a parent nobody has.
  const std::vector<record::Record> device = store::testing::ParsedRecords(
      "{\"type\":\"meta\",\"version\":2,\"side\":\"device\"}\n"
      "{\"id\":\"s\"}\n"
      "{\"id\":\"x\",\"parent\":\"s\"}\n"
      "{\"id\":\"z\",\"parent\":\"x\"}\n"
      "{\"id\":\"c\",\"parent\":\"s\"}\n"
      "{\"id\":\"a\",\"parent\":\"s\"}\n"
      "{\"id\":\"y\",\"parent\":\"s\"}\n"
      "{\"id\":\"w\",\"parent\":\"gone\"}\n");
  const RejoinPicks picks = PickAll(library, device);
  // The library fixes the order s, a, b, c. On the device x comes before its siblings, so it goes
  // first under s and brings its child z along; y follows a there and does so here. The device's
  // own place for c, ahead of a, has no effect.
  const rejoinFile file = arrangeFile(picks, false, library, device);
  EXPECT_THAT(IDs(file.Records),
              ElementsAre("", "s", "x", "z", "a", "y", "b", "c"));
  // Both sides have a meta record, and the library's is the one kept.
  EXPECT_EQ(file.Records.front().String("side"), "library");
  EXPECT_THAT(file.Unplaced, ElementsAre("w"));
  // Rows are the picks' versions: c is placed by its library record only.
  EXPECT_EQ(file.Records.back().String("v"), "library");
}

TEST(ArrangeFileTest, ARecordCountsOnlyWhereItsChosenVersionPlacesIt) {
  const std::vector<record::Record> library = store::testing::ParsedRecords(
      "{\"id\":\"p\"}\n{\"id\":\"q\"}\n{\"id\":\"t\",\"parent\":\"p\"}\n");
  const std::vector<record::Record> device = store::testing::ParsedRecords(
      "{\"id\":\"p\"}\n{\"id\":\"q\"}\n{\"id\":\"t\",\"parent\":\"q\"}\n");
  RejoinPicks picks = PickAll(library, device);
  // PickAll chose the library's t, under p. This replaces it with the device's version, whose
  // parent is q.
  picks["t"] = {&device[2], false, "device"};
  const rejoinFile file = arrangeFile(picks, false, library, device);
  // No meta record in either file: a fresh one opens the file.
  EXPECT_EQ(file.Records.front().String("type"), "meta");
  // Placed by the library's version, t would stand between p and q, so its position shows which
  // parent was followed.
  EXPECT_THAT(IDs(file.Records), ElementsAre("", "p", "q", "t"));
  EXPECT_EQ(file.Records.back().String("parent"), "q");
}

TEST(ArrangeFileTest, DeepTreesAndLoopsNeedNoRecursion) {
  std::string text;
  // One level of nesting per record: a walk that called itself for each child would need 100000
  // stack frames.
  constexpr int kDepth = 100000;
  for (int i = 0; i < kDepth; ++i) {
    text += "{\"id\":\"n" + std::to_string(i) + "\"" +
            (i == 0 ? std::string()
                    : ",\"parent\":\"n" + std::to_string(i - 1) + "\"") +
            "}\n";
  }
  // Neither of these two can be reached from a top-level record, so a walk down from the roots
  // never meets them.
  text +=
      "{\"id\":\"l1\",\"parent\":\"l2\"}\n{\"id\":\"l2\",\"parent\":\"l1\"}\n";
  const std::vector<record::Record> library =
      store::testing::ParsedRecords(text);
  const RejoinPicks picks = PickAll(library, {});
  const rejoinFile file = arrangeFile(picks, false, library, {});
  // The extra one is the fresh meta record; the looped pair is not counted.
  EXPECT_EQ(file.Records.size(), kDepth + 1u);
  EXPECT_THAT(file.Unplaced, ElementsAre("l1", "l2"));
  EXPECT_EQ(unplacedIssue("l1", picks).Reason, "cycle");
}

TEST(ArrangeRejoinTest, AnArchiveFileOnlyWhenOneIsNeeded) {
  const std::vector<record::Record> live = store::testing::ParsedRecords(
      "{\"type\":\"meta\",\"version\":2}\n{\"id\":\"a\"}\n");
  const std::vector<record::Record> deviceArchive =
      store::testing::ParsedRecords(
          "{\"type\":\"meta\",\"version\":2,\"side\":\"device\"}\n");
  // Null stands for a side without an archive file. The same live records serve as both sides,
  // leaving the archive as the only thing that varies.
  const RejoinPicks picks = PickAll(live, {});
  EXPECT_FALSE(arrangeRejoin(picks, live, nullptr, live, nullptr).Archive);
  // The library has no archive file: the device's meta record opens it.
  const rejoinArrangement both =
      arrangeRejoin(picks, live, nullptr, live, &deviceArchive);
  // The lines after this dereference the optional, so the test has to stop here if it is empty.
  ASSERT_TRUE(both.Archive);
  EXPECT_THAT(IDs(*both.Archive), ElementsAre(""));
  EXPECT_EQ(both.Archive->front().String("side"), "device");
  // A pick for the archive makes one even when neither side has one.
  RejoinPicks archived = picks;
  // Only the pick changes. Record a must then leave the live file, but neither side has an archive
  // that lists it, so it is expected among the unplaced ids instead of vanishing.
  archived["a"].Archive = true;
  const rejoinArrangement moved =
      arrangeRejoin(archived, live, nullptr, live, nullptr);
  ASSERT_TRUE(moved.Archive);
  EXPECT_THAT(IDs(moved.Live), ElementsAre(""));
  EXPECT_THAT(moved.Unplaced, ElementsAre("a"));
}

constexpr char kMeta[] = "{\"type\":\"meta\",\"version\":2}\n";

// The arguments go into the JSON as they are, without escaping, so a title must not contain quotes
// or backslashes.
std::string Area(std::string_view id, std::string_view title) {
  return "{\"type\":\"section\",\"id\":\"" + std::string(id) +
         "\",\"title\":\"" + std::string(title) + "\"}\n";
}

TEST(RejoinCheckTest, ReportsWhatTheCombinationBreaksNotWhatBothHad) {
  store::testing::Library lib;
  const Store store = lib.store();
  // These titles differ only in case and a trailing space. Both sides already hold the pair, so it
  // must not be reported.
  const std::string bothHad =
      Area("00000001", "Home") + Area("00000002", "home ");
  const std::vector<record::Record> device =
      store::testing::ParsedRecords(kMeta + bothHad + Area("00000003", "Work"));
  const std::vector<record::Record> library =
      store::testing::ParsedRecords(kMeta + bothHad + Area("00000004", "Work"));
  // Each side has a single Work section, and they clash only once combined. The task's state is
  // bad on its own account and appears on neither side.
  const std::vector<record::Record> combined = store::testing::ParsedRecords(
      kMeta + Area("00000001", "Home") +
      "{\"type\":\"task\",\"id\":\"00000005\",\"parent\":\"00000001\","
      "\"state\":\"NOT A STATE\",\"title\":\"T\"}\n" +
      Area("00000002", "home ") + Area("00000003", "Work") +
      Area("00000004", "Work"));
  std::vector<RejoinIssue> issues =
      rejoinCheck(store, combined, nullptr, device, library);
  // The expectations below go by position, so the order is fixed here first: by id, then by
  // reason.
  sortIssues(issues);
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].ID, "00000003");
  EXPECT_EQ(issues[0].Reason, "title");
  EXPECT_EQ(issues[1].ID, "00000004");
  EXPECT_EQ(issues[1].Reason, "title");
  EXPECT_EQ(issues[0].Message, issues[1].Message);
  EXPECT_EQ(issues[2].ID, "00000005");
  EXPECT_EQ(issues[2].Reason, "invalid");

  std::vector<record::Record> unwritable = combined;
  // Index 2 is the task, after the meta record and Home. Set is given a bare number as the value's
  // JSON text.
  unwritable[2].Set("title", "1E400");  // beyond a double
  const std::vector<RejoinIssue> cannot =
      rejoinCheck(store, unwritable, nullptr, device, library);
  // The three problems found above are still in these records, yet a single issue without an id is
  // expected, since it concerns the whole library.
  ASSERT_EQ(cannot.size(), 1u);
  EXPECT_EQ(cannot[0].ID, "");
  EXPECT_EQ(cannot[0].Message, "The combined library cannot be written.");
}

TEST(RejoinSnapshotTest, KeepsTheExactBytesOfASideThatWritesTheSame) {
  store::testing::Library lib;
  const Store store = lib.store();
  // Members out of the writer's order, still the same records.
  const std::string libraryLive =
      kMeta + std::string(
                  "{\"title\":\"Home\",\"id\":\"00000001\","
                  "\"type\":\"section\"}\n");
  const std::string deviceLive = kMeta + Area("00000001", "Home");
  const std::vector<record::Record> combined =
      store::testing::ParsedRecords(deviceLive);
  const SyncPair libraryPair{
      libraryLive, std::nullopt,
      StoreRevisionForContents(libraryLive, std::nullopt)};
  // The device has an archive holding just a meta record, while the library has none. That
  // difference decides which side can match below.
  const journal::Snapshot device{deviceLive, std::string(kMeta)};

  // Without an archive in the combination the device cannot match as a whole, although its live
  // records are the same. The library does, and its unusual member order must survive.
  absl::StatusOr<journal::Snapshot> texts =
      rejoinSnapshot(store, combined, nullptr, device, libraryPair);
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(texts->Org, libraryLive);
  EXPECT_EQ(texts->Archive, std::nullopt);

  // With an archive file only the device matches; the device's bytes.
  const std::vector<record::Record> archive =
      store::testing::ParsedRecords(kMeta);
  texts = rejoinSnapshot(store, combined, &archive, device, libraryPair);
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(*texts, device);

  // Neither: the writer's texts.
  const std::vector<record::Record> other =
      store::testing::ParsedRecords(kMeta + Area("00000001", "Away"));
  // The title Away is on neither side, so no existing bytes can be reused for the live text.
  texts = rejoinSnapshot(store, other, &archive, device, libraryPair);
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(texts->Org, record::Dump(other).value());
  EXPECT_EQ(texts->Archive, std::string(kMeta));
}

}  // namespace
}  // namespace zorvil::store::internal
