// The sweep and the history frame on damaged files: whatever the damage,
// no call crashes, and a write never drops a record either file held.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/archive.h"
#include "store/damage_test_util.h"
#include "store/lifecycle.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using testing::Damage;
using testing::kMeta;
using testing::Library;

// The section 0000000a is the target of the rename, archive and drop rounds; it holds an open task
// with a closed one nested under it. The closed 0000000d has no parent, so it sits outside that
// subtree.
constexpr char kLive[] =
    R"({"type":"section","id":"00000001","title":"Projects"})"
    "\n"
    R"({"type":"section","id":"0000000a","parent":"00000001","title":"Garden"})"
    "\n"
    R"({"type":"task","id":"0000000b","parent":"0000000a","state":"TODO","title":"Dig","tags":["defer"]})"
    "\n"
    R"({"type":"task","id":"0000000c","parent":"0000000b","state":"DONE","title":"Seeds","closed":"2025-02-01"})"
    "\n"
    R"({"type":"task","id":"0000000d","state":"CANCELLED","title":"Fence","closed":"2025-02-02"})"
    "\n";

// The ids of the records of both texts that parse.
absl::flat_hash_set<std::string> IDs(const journal::Snapshot& texts) {
  absl::flat_hash_set<std::string> ids;
  for (const journal::FileText* text : {&texts.Org, &texts.Archive}) {
    if (!*text) continue;
    for (const record::Record& r : record::Parse(**text).Records) {
      // Ids from both files go into one set, so a record moved from the live file to the archive
      // still counts as held. Records without an id are left out.
      if (std::string id = r.String("id"); !id.empty()) ids.insert(id);
    }
  }
  return ids;
}

TEST(LifecycleDamagedTest, WritesLoseNoRecordOnDamagedFiles) {
  // The fixed seed gives the same random draws on each run, so a failing round can be repeated.
  std::mt19937 rng(20250301);
  for (int round = 0; round < 150; ++round) {
    Library lib;
    // One round in three damages the archive, the others the live file. As 3 and 4 share no
    // factor, every twelve rounds pair each of the four operations with both kinds: rounds 0 and 4
    // sweep over a damaged live file, round 8 over a damaged archive.
    const bool archive_damaged = round % 3 == 2;
    std::string live = std::string(kMeta) + kLive;
    std::string archive =
        std::string(kMeta) +
        R"({"type":"task","id":"0000000e","state":"DONE","title":"Old","archived":"2025-01-01","archived_parent":"root"})"
        "\n";
    if (archive_damaged) {
      archive = Damage(archive, rng);
    } else {
      live = Damage(live, rng);
    }
    lib.WriteLive(live);
    lib.WriteArchive(archive);
    const Store store = lib.store();
    const journal::Snapshot before = lib.Texts();
    // Taken after the damage and before the call, so a record the damage itself made unreadable is
    // not demanded back.
    const absl::flat_hash_set<std::string> held = IDs(before);
    switch (round % 4) {
      case 0: {
        ArchiveResult swept = ArchiveSweep(store, "2025-03-01", std::nullopt);
        // A failed sweep must leave both files as they were, not just the one it failed on.
        if (!swept.OK()) {
          EXPECT_EQ(lib.Texts(), before) << live;
        }
        break;
      }
      case 1: {
        MutationResult r = RenameSectionResult(store, "0000000a", "Yard", "");
        if (!r.Changed()) {
          EXPECT_EQ(lib.Texts(), before) << live;
        }
        break;
      }
      case 2: {
        MutationResult r =
            ArchiveProjectResult(store, "0000000a", "2025-03-01", "");
        if (!r.Changed()) {
          EXPECT_EQ(lib.Texts(), before) << live;
        }
        break;
      }
      default: {
        CloseProjectResult r =
            DropProjectAt(store, "0000000a", "2025-03-01", "");
        if (!r.Result.Changed()) {
          EXPECT_EQ(lib.Texts(), before) << live;
        }
        break;
      }
    }
    // This runs whether the call wrote or refused. It compares ids only: a record may change its
    // fields or its file, but its id must still parse out of one of them.
    for (const std::string& id : held) {
      EXPECT_TRUE(IDs(lib.Texts()).contains(id)) << "lost " << id << " from\n"
                                                 << live << "\n"
                                                 << archive;
    }
  }
}

}  // namespace
}  // namespace zorvil::store
