/*
 * Checks the sections a snapshot lists from the archive: their JSON, the date inner sections
 * inherit, and the task counts over whole subtrees. Each test writes live and archive text through
 * a Library, then reads a snapshot with the archive included. Expected lists are in file order.
 */
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "store/snapshot.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using testing::kInbox;
using testing::kMeta;
using testing::Library;

// A failed read is recorded as a test failure and gives an empty list, so the snapshot is not
// dereferenced. EXPECT is used because ASSERT can't return from a function that isn't void.
std::vector<std::string> SectionsJSON(const Library& lib) {
  absl::StatusOr<std::shared_ptr<const Snapshot>> snapshot =
      lib.store().ReadSnapshot(/*include_archive=*/true);
  EXPECT_TRUE(snapshot.ok()) << snapshot.status();
  std::vector<std::string> out;
  if (!snapshot.ok()) return out;
  for (const ArchivedSection& s : (*snapshot)->ArchiveSections()) {
    out.push_back(s.JSON());
  }
  return out;
}

// Garden counts Dig, Rake and Sub, and Beds counts Rake and Sub, so tasks at any depth add up.
// Empty gets its date in two steps, from Beds, which took it from Garden. Garden's `parent_id` is
// null because it has only `archived_parent`.
TEST(ArchiveSectionsTest, InnerSectionsTakeTheirParentAndItsDate) {
  Library lib;
  lib.WriteLive(std::string(kMeta) + kInbox);
  lib.WriteArchive(
      std::string(kMeta) +
      // A task archived on its own is no section.
      R"({"type":"task","id":"00000009","state":"DONE","title":"Lone","archived":"2025-01-02","archived_parent":"00000001"})"
      "\n"
      R"({"type":"section","id":"0000000a","title":"Garden","role":"project","state":"DONE","archived":"2025-02-21","archived_parent":"00000002"})"
      "\n"
      R"({"type":"task","id":"0000000b","parent":"0000000a","state":"DONE","title":"Dig"})"
      "\n"
      R"({"type":"section","id":"0000000c","parent":"0000000a","title":"Beds"})"
      "\n"
      R"({"type":"task","id":"0000000d","parent":"0000000c","state":"DONE","title":"Rake"})"
      "\n"
      R"({"type":"task","id":"0000000e","parent":"0000000d","state":"DONE","title":"Sub"})"
      "\n"
      R"({"type":"section","id":"0000000f","parent":"0000000c","title":"Empty"})"
      "\n"
      // Its parent is nowhere before it: no date to inherit.
      R"({"type":"section","id":"00000010","parent":"00000099","title":"Stray"})"
      "\n");
  EXPECT_THAT(
      SectionsJSON(lib),
      ::testing::ElementsAre(
          R"({"id":"0000000a","title":"Garden","parent_id":null,"state":"DONE","archived_on":"2025-02-21","task_count":3})",
          R"({"id":"0000000c","title":"Beds","parent_id":"0000000a","state":null,"archived_on":"2025-02-21","task_count":2})",
          R"({"id":"0000000f","title":"Empty","parent_id":"0000000c","state":null,"archived_on":"2025-02-21","task_count":0})",
          R"({"id":"00000010","title":"Stray","parent_id":"00000099","state":null,"archived_on":null,"task_count":0})"));
}

// Covers two ways to an empty list: first no archive file has been written, then the archive holds
// a task but no section.
TEST(ArchiveSectionsTest, NoSectionsOrNoArchiveGiveAnEmptyList) {
  Library lib;
  lib.WriteLive(std::string(kMeta) + kInbox);
  EXPECT_THAT(SectionsJSON(lib), ::testing::IsEmpty());
  lib.WriteArchive(
      std::string(kMeta) +
      R"({"type":"task","id":"00000009","state":"DONE","title":"Lone","archived":"2025-01-02","archived_parent":"root"})"
      "\n");
  EXPECT_THAT(SectionsJSON(lib), ::testing::IsEmpty());
}

// Walking each subtree separately would visit about 12.5 million records at this depth.
TEST(ArchiveSectionsTest, EveryLevelOfADeepNestCountsTheTaskAtTheBottom) {
  // A chain of sections, each inside the one before: every one holds the
  // single task at the bottom.
  constexpr int kDepth = 5000;
  std::string archive = kMeta;
  for (int i = 0; i < kDepth; ++i) {
    archive += "{\"type\":\"section\",\"id\":\"s" + std::to_string(i) + "\"";
    // Only `s0` carries a date and has no parent, so the date seen on every other section must
    // have been passed down the chain.
    if (i > 0)
      archive += ",\"parent\":\"s" + std::to_string(i - 1) + "\"";
    else
      archive += ",\"archived\":\"2025-02-21\"";
    archive += ",\"title\":\"S\"}\n";
  }
  archive += "{\"type\":\"task\",\"id\":\"t\",\"parent\":\"s" +
             std::to_string(kDepth - 1) +
             "\",\"state\":\"DONE\",\"title\":\"T\"}\n";
  Library lib;
  lib.WriteLive(std::string(kMeta) + kInbox);
  lib.WriteArchive(archive);
  absl::StatusOr<std::shared_ptr<const Snapshot>> snapshot =
      lib.store().ReadSnapshot(true);
  ASSERT_TRUE(snapshot.ok());
  const std::vector<ArchivedSection> sections = (*snapshot)->ArchiveSections();
  ASSERT_EQ(sections.size(), static_cast<size_t>(kDepth));
  for (const ArchivedSection& s : sections) {
    // ASSERT stops at the first wrong section instead of reporting up to 5000 of them.
    ASSERT_EQ(s.TaskCount, 1) << s.ID;
    ASSERT_EQ(s.ArchivedOn, "2025-02-21") << s.ID;
  }
}

}  // namespace
}  // namespace zorvil::store
