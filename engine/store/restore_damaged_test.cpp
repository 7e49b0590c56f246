// Restoring, the checklist migrations and the archive listing on damaged
// files: whatever the damage, no call crashes, a refused call writes
// nothing, and a write never drops a record either file held.
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "check/check.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/checklists.h"
#include "store/damage_test_util.h"
#include "store/restore.h"
#include "store/snapshot.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using testing::Damage;
using testing::kMeta;
using testing::Library;

// Task 0000000b holds its checklist as check boxes in the body, while 0000000c holds a structured
// one whose item title ends in "(cancelled)", so both migrations have something to find. That
// ending is also why this line needs the j delimiter: the text contains a parenthesis followed by
// a quote, which would end a plain raw string early.
constexpr char kLive[] =
    R"({"type":"section","id":"00000001","title":"Inbox"})"
    "\n"
    R"({"type":"section","id":"00000002","title":"Projects"})"
    "\n"
    R"({"type":"section","id":"0000000a","parent":"00000002","title":"Garden","role":"project"})"
    "\n"
    R"({"type":"task","id":"0000000b","parent":"0000000a","state":"TODO","title":"Dig","body":"- [ ] spade\n- [x] gloves"})"
    "\n"
    R"j({"type":"task","id":"0000000c","parent":"0000000b","state":"NEXT","title":"Rake","checklist":[{"title":"a (cancelled)","done":true}]})j"
    "\n";

// Three roots with three kinds of origin: 00000010 came from the live project 0000000a, 00000020
// from the Projects heading, and 00000030 from the top level, written as "root". Records 00000011,
// 00000021 and 00000022 sit inside those trees.
constexpr char kArchive[] =
    R"({"type":"task","id":"00000010","state":"DONE","title":"Seeds","closed":"2025-02-20","archived":"2025-02-21","archived_parent":"0000000a","body":"- [ ] x"})"
    "\n"
    R"({"type":"task","id":"00000011","parent":"00000010","state":"DONE","title":"Pick"})"
    "\n"
    R"({"type":"section","id":"00000020","title":"Shed","role":"project","state":"DONE","archived":"2025-01-05","archived_parent":"00000002"})"
    "\n"
    R"({"type":"section","id":"00000021","parent":"00000020","title":"Roof"})"
    "\n"
    R"j({"type":"task","id":"00000022","parent":"00000021","state":"CANCELLED","title":"Tiles","rejected":"2025-01-01","checklist":[{"title":"b (Canceled)","done":true}]})j"
    "\n"
    R"({"type":"task","id":"00000030","state":"DONE","title":"Call","closed":"2025-02-20","archived":"2025-02-21","archived_parent":"root"})"
    "\n";

// How many records of both texts that parse carry each id.
std::map<std::string, int> IDs(const journal::Snapshot& texts) {
  // Counts rather than a set, because damage may leave an id twice in the files, and a later write
  // must then keep both.
  std::map<std::string, int> ids;
  for (const journal::FileText* text : {&texts.Org, &texts.Archive}) {
    // A file that does not exist has no text and adds nothing.
    if (!*text) continue;
    for (const record::Record& r : record::Parse(**text).Records) {
      if (std::string id = r.String("id"); !id.empty()) ++ids[id];
    }
  }
  return ids;
}

TEST(RestoreDamagedTest, NoRecordIsLostOrWrittenTwice) {
  // The fixed seed makes each run draw the same damage, limits and roots, so a failing round can
  // be repeated.
  std::mt19937 rng(20250302);
  // 00000021 lies inside an archived tree and 0000000b is a live task, so ids that are not
  // archived roots are asked for as well.
  const std::vector<std::string> roots = {"00000010", "00000020", "00000021",
                                          "00000030", "0000000b"};
  for (int round = 0; round < 200; ++round) {
    Library lib;
    std::string live = std::string(kMeta) + kLive;
    std::string archive = std::string(kMeta) + kArchive;
    // Every fifth round stays whole, so the writes run to the end too.
    const bool whole = round % 5 == 0;
    if (whole) {
      // as written
    } else if (round % 3 == 2) {
      archive = Damage(archive, rng);
    } else if (round % 3 == 1) {
      live = Damage(live, rng);
    } else {
      live = Damage(live, rng);
      archive = Damage(archive, rng);
    }
    lib.WriteLive(live);
    lib.WriteArchive(archive);
    // Gives limits from 1 to 4. With 1, the two nested tasks of 00000010 are already too deep, so
    // some rounds meet the nesting refusal.
    lib.options().MaxDepth = 1 + static_cast<int64_t>(rng() % 4);
    const Store store = lib.store();
    const journal::Snapshot before = lib.Texts();
    const std::map<std::string, int> held = IDs(before);

    if (absl::StatusOr<std::shared_ptr<const Snapshot>> snapshot =
            store.ReadSnapshot(true);
        snapshot.ok()) {
      for (const ArchivedSection& s : (*snapshot)->ArchiveSections()) {
        EXPECT_GE(s.TaskCount, 0);
      }
    }
    bool changed = false;
    // Two rounds in four restore, and one each runs a migration. As 4 and 5 share no factor, the
    // whole rounds reach every branch: 0, 5, 10 and 15 land on 0, 1, 2 and 3.
    switch (round % 4) {
      case 0:
      case 1: {
        const std::string& id = roots[rng() % roots.size()];
        // Rounds 0 and 1 of each eight keep the tree closed, and rounds 4 and 5 reopen it.
        RestoreResult preview =
            RestoreArchived(store, {id, round % 8 < 4, true, ""});
        RestoreResult applied = RestoreArchived(
            store, {id, round % 8 < 4, false, preview.Result.StoreRevision});
        changed = applied.Result.Changed();
        if (changed) {
          EXPECT_TRUE(applied.Plan.Restored);
          EXPECT_FALSE(applied.Result.TouchedIDs.empty());
        }
        break;
      }
      case 2:
        changed = MigrateChecklists(store).Changed();
        break;
      default:
        changed = MigrateCancelledChecklistItems(store).Changed();
        break;
    }
    const journal::Snapshot after = lib.Texts();
    if (!changed) {
      EXPECT_EQ(after, before) << live << "\n--\n" << archive;
      continue;
    }
    // A restore may add one fallback heading; nothing else appears.
    std::map<std::string, int> now = IDs(after);
    // Looking up a missing id in the map adds it with a count of 0, so a lost record fails against
    // its old count. This is why the map is not const.
    for (const auto& [id, count] : held) {
      EXPECT_EQ(now[id], count) << "id " << id << " in\n"
                                << live << "\n--\n"
                                << archive;
    }
    EXPECT_LE(now.size(), held.size() + 1);
    // Damaged input is no excuse here: once a call reports a change, the live text has to pass the
    // checker.
    EXPECT_TRUE(check::CheckTextWith(*after.Org, nullptr).OK());
  }
}

}  // namespace
}  // namespace zorvil::store
