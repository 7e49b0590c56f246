// The reconciliation's checks read ids through cursors and judge each id on
// its own, side by side; here they are held against the plain rules they
// stand for (one map of ids, one id after another), written out as they
// read, on random libraries: ids moved between the files, types written
// oddly, ids doubled, headings of two first links.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/snapshot.h"
#include "store/sync_library.h"
#include "store/sync_merge.h"

namespace zorvil::store::internal {
namespace {

using record::Record;

// ---- The plain rules ----

bool refSameType(const Record& a, const Record& b) {
  return a.Get("type") == b.Get("type") || a.String("type") == b.String("type");
}

// True when `other` cannot account for something the base archive held. An item is accounted for
// if `other` still archives it with the same type, or holds it live with the same type and neither
// archived mark. With no base archive there is nothing to lose, and the answer is false.
bool refMissingArchive(const syncLibrary& base, const syncLibrary& other) {
  const SyncIndex* base_archive = base.ArchiveIndex();
  if (base_archive == nullptr) return false;
  bool restored = false;
  for (size_t i = 0; i < base_archive->size(); ++i) {
    const Record& r = base_archive->records()[i];
    if (r.Get("type") == "\"meta\"" || r.String("type") == "meta") continue;
    const std::string& id = base_archive->id(i);
    const Record* archived =
        other.ArchiveIndex() ? other.ArchiveIndex()->Get(id) : nullptr;
    if (archived != nullptr && !id.empty() && refSameType(*archived, r)) {
      continue;
    }
    // An archived record without an id can be matched to nothing, so it falls through both lookups
    // and makes the answer true.
    const Record* live = id.empty() ? nullptr : other.LiveIndex().Get(id);
    if (live == nullptr || !refSameType(*live, r) || live->Has("archived") ||
        live->Has("archived_parent")) {
      return true;
    }
    restored = true;
  }
  // If `other` has no archive, every item that got past the loop was found live, so `restored` is
  // false here only when the base archive held nothing but meta records. The absent file itself
  // then counts as missing.
  return other.Archive == nullptr && !restored;
}

// One map of ids for the kinds, one for where each id must end up, and a
// count of the ids placed.
std::optional<ReconciledLibrary> refReconcile(const syncLibrary& base,
                                              syncLibrary& local,
                                              syncLibrary& remote) {
  const syncLibrary* sides[] = {&base, &local, &remote};
  auto indexes = [](const syncLibrary& side) {
    return std::vector<const SyncIndex*>{&side.LiveIndex(),
                                         side.ArchiveIndex()};
  };
  {
    // The keys are views of the indexes' ids and the values point at their records. The block ends
    // the map before unifyStarterHeadings is handed the local and remote libraries by non-const
    // reference.
    absl::flat_hash_map<std::string_view, const Record*> kinds;
    for (const syncLibrary* side : sides) {
      for (const SyncIndex* index : indexes(*side)) {
        if (index == nullptr) continue;
        for (size_t i = 0; i < index->size(); ++i) {
          const Record& r = index->records()[i];
          // The first record met for an id sets its kind, and later ones are compared with that
          // first one, across all three sides and both files. Empty ids are not skipped here as
          // they are below, so records without an id share one key and must agree as well.
          auto [it, added] = kinds.try_emplace(index->id(i), &r);
          if (!added && !refSameType(*it->second, r)) return std::nullopt;
        }
      }
    }
  }
  // This has to come before the sources are read: the places worked out below, and the files
  // merged after them, must be those of the sides as this call leaves them.
  if (!unifyStarterHeadings(base, local, remote)) return std::nullopt;
  absl::flat_hash_map<std::string_view, std::string_view> expected;
  bool archiving = false;
  bool restoring = false;
  for (const syncLibrary* side : sides) {
    for (const SyncIndex* index : indexes(*side)) {
      if (index == nullptr) continue;
      for (size_t i = 0; i < index->size(); ++i) {
        const std::string& id = index->id(i);
        if (id.empty() || expected.contains(id)) continue;
        const std::string_view bv = base.sourceOf(id);
        const std::string_view lv = local.sourceOf(id);
        const std::string_view rv = remote.sourceOf(id);
        std::string_view want;
        // A three-way choice for one id, where an empty source means the id is in neither file.
        // Base live, local live, remote archive gives archive, since local did not change. Base
        // live, local deleted, remote archive has three different answers, and the whole
        // reconciliation is refused.
        if (lv == rv || rv == bv) {
          want = lv;
        } else if (lv == bv) {
          want = rv;
        } else {
          return std::nullopt;
        }
        // Both flags are measured from the local side, so they are set by moves that remote made
        // and local has yet to take over. If remote archived one id and restored another, both
        // become true and the result is refused below.
        archiving = archiving || (lv == kSourceLive && want == kSourceArchive);
        restoring = restoring || (lv == kSourceArchive && want == kSourceLive);
        expected.emplace(id, want);
      }
    }
  }
  if (archiving && restoring) return std::nullopt;
  ReconciledLibrary out;
  // An archive held by the base alone is not merged: `out.Archive` stays empty and the result has
  // no archive file.
  if (local.Archive != nullptr || remote.Archive != nullptr) {
    std::optional<SyncFile> merged = syncMergeFile(
        SyncSide{base.Archive, base.ArchiveText.get(), base.Checked},
        SyncSide{local.Archive, local.ArchiveText.get(), local.Checked},
        SyncSide{remote.Archive, remote.ArchiveText.get(), remote.Checked});
    if (!merged) return std::nullopt;
    out.Archive = *std::move(merged);
  }
  std::optional<SyncFile> live = syncMergeFile(
      SyncSide{base.Live, base.LiveText.get(), base.Checked},
      SyncSide{local.Live, local.LiveText.get(), local.Checked},
      SyncSide{remote.Live, remote.LiveText.get(), remote.Checked});
  if (!live) return std::nullopt;
  out.Live = *std::move(live);
  // The merged records are put into a library of their own so that validFiles and sourceOf can
  // judge the outcome by the same means as the inputs.
  syncLibrary result;
  result.Live = out.Live.Records;
  if (out.Archive) result.Archive = out.Archive->Records;
  if (!result.validFiles()) return std::nullopt;
  size_t kept = 0;
  // Ids that must end up in neither file have an empty source and are left out. With three ids
  // expected and one of them deleted, `kept` is 2.
  for (const auto& [id, source] : expected) kept += source.empty() ? 0 : 1;
  size_t placed = 0;
  for (const SyncIndex* index : indexes(result)) {
    if (index == nullptr) continue;
    for (size_t i = 0; i < index->size(); ++i) {
      // `kept` counts an id once however many records carry it, so `placed` must count in the same
      // way for the two totals to be comparable.
      if (!index->Last(i)) continue;
      ++placed;
      auto it = expected.find(index->id(i));
      // An id that no side had is given an empty source, so finding it in either merged file fails
      // the comparison below.
      const std::string_view want =
          it == expected.end() ? std::string_view() : it->second;
      if (want != result.sourceOf(index->id(i))) return std::nullopt;
    }
  }
  // The loop above sees the ids that are present and cannot notice one that vanished. The totals
  // catch that.
  if (placed != kept) return std::nullopt;
  return out;
}

// A map of base ranks by id and maps of counts by parent.
bool refMoved(const SyncRecords& base_records, const SyncRecords& side_records,
              const SyncRecords& merged_records) {
  const SyncIndex base(base_records);
  const SyncIndex side(side_records);
  const SyncIndex merged(merged_records);
  // Ranks count from 1 within a parent and cover just the siblings that `side` still holds under
  // the same parent. Records the side added, dropped or moved elsewhere therefore do not shift the
  // ranks of the rest. If an id is doubled in the base, its last rank stands.
  absl::flat_hash_map<std::string_view, int64_t> base_rank;
  absl::flat_hash_map<std::string_view, int64_t> counted;
  for (size_t i = 0; i < base.size(); ++i) {
    const std::string& id = base.id(i);
    if (id.empty()) continue;
    const size_t s = side.Find(id);
    if (s == SyncIndex::npos || side.parent(s) != base.parent(i)) continue;
    base_rank[id] = ++counted[base.parent(i)];
  }
  absl::flat_hash_map<std::string_view, int64_t> count;
  absl::flat_hash_map<std::string_view, int64_t> greatest;
  for (size_t i = 0; i < side.size(); ++i) {
    const std::string& id = side.id(i);
    auto rank = base_rank.find(id);
    if (id.empty() || rank == base_rank.end()) continue;
    const std::string& parent = side.parent(i);
    const int64_t n = ++count[parent];
    const int64_t b = rank->second;
    const size_t m = merged.Find(id);
    const bool gone = m == SyncIndex::npos || merged.parent(m) != parent;
    int64_t& most = greatest[parent];
    // A sibling gone from the merge counts as moved if its place among the shared siblings
    // changed, or if one that followed it in the base now precedes it. Base A, B, C and side C, B,
    // A, with B gone: B has n = 2 and b = 2, but `most` is already 3 from C, so the second test is
    // what finds it.
    if (gone && (b != n || most > b)) return true;
    if (b > most) most = b;
  }
  return false;
}

// Each side's siblings in a map by parent, woven parent by parent.
std::optional<std::string> refOrder(const SyncRecords& base_records,
                                    const SyncRecords& local_records,
                                    const SyncRecords& remote_records,
                                    SyncRecords merged) {
  // The first merged record is copied unconditionally further down, so an empty list has to leave
  // here.
  if (merged.empty()) return std::nullopt;
  const SyncIndex base(base_records);
  const SyncIndex local(local_records);
  const SyncIndex remote(remote_records);
  const SyncIndex merged_by(merged);
  using Siblings = absl::flat_hash_map<std::string, std::vector<std::string>>;
  // A side has a say in the order of a record only if the merge put it under the parent that this
  // side gives it. Top-level records are gathered under the empty parent, which is where the walk
  // begins.
  auto siblings = [&merged_by](const SyncIndex& side) {
    Siblings out;
    for (size_t i = 0; i < side.size(); ++i) {
      const std::string& id = side.id(i);
      if (id.empty()) continue;
      const size_t m = merged_by.Find(id);
      if (m == SyncIndex::npos || merged_by.parent(m) != side.parent(i)) {
        continue;
      }
      out[side.parent(i)].push_back(id);
    }
    return out;
  };
  const Siblings b = siblings(base);
  const Siblings l = siblings(local);
  const Siblings r = siblings(remote);
  auto of = [](const Siblings& s, const std::string& parent) {
    auto it = s.find(parent);
    return it == s.end() ? std::vector<std::string>() : it->second;
  };
  SyncRecords out;
  // The leading record keeps its place and is marked as placed, so a woven id that leads back to
  // it is refused.
  out.push_back(record::Clone(merged.front()));
  std::vector<bool> placed(merged.size(), false);
  placed[0] = true;
  // Each entry holds the woven children of one parent and the position of the next child to write.
  // Keeping the walk on this stack means a deep tree does not deepen the call stack.
  std::vector<std::pair<std::vector<std::string>, size_t>> stack;
  auto descend = [&](const std::string& parent) {
    std::optional<std::vector<std::string>> woven =
        weaveSiblings(of(b, parent), of(l, parent), of(r, parent));
    if (!woven) return false;
    stack.emplace_back(*std::move(woven), 0);
    return true;
  };
  if (!descend("")) return std::nullopt;
  while (!stack.empty()) {
    auto& [woven, next] = stack.back();
    if (next == woven.size()) {
      // `woven` and `next` refer into the entry removed here, so neither may be used after this.
      stack.pop_back();
      continue;
    }
    // The id is copied and `next` advanced before descending, because descend() adds to `stack`,
    // which may move its entries and leave both references dangling.
    const std::string id = woven[next++];
    const size_t m = merged_by.Find(id);
    if (m == SyncIndex::npos || placed[m]) return std::nullopt;
    placed[m] = true;
    out.push_back(record::Clone(merged[m]));
    // Descending right after the record is written puts its whole subtree ahead of its next
    // sibling.
    if (!descend(id)) return std::nullopt;
  }
  // Records not reached from the top level are noticed here, such as two that name each other as
  // parent, or one whose parent is not in the merge.
  if (out.size() != merged.size()) return std::nullopt;
  absl::StatusOr<std::string> text = record::Dump(out);
  if (!text.ok()) return std::nullopt;
  return *std::move(text);
}

// ---- Random libraries ----

struct Texts {
  std::vector<std::string> Live;
  std::optional<std::vector<std::string>> Archive;
};

std::string field(const std::string& line, const std::string& key) {
  // The opening quote is part of the search, so asking for `parent` does not match inside
  // `archived_parent`. The value runs to the next quote with no regard for escapes, which suits
  // the ids and parents read through this.
  const std::string k = absl::StrCat("\"", key, "\":\"");
  const size_t at = line.find(k);
  if (at == std::string::npos) return "";
  return line.substr(at + k.size(),
                     line.find('"', at + k.size()) - at - k.size());
}

std::string id8(uint32_t n) { return absl::StrFormat("%08x", n); }

// Sections and task trees in file order, with an archive of finished
// trees; `tasks` tasks in each file.
Texts Generated(std::mt19937& rng, int tasks) {
  Texts out;
  out.Live.push_back(R"({"type":"meta","version":2})");
  out.Live.push_back(R"({"type":"section","id":"00000001","title":"Inbox"})");
  out.Live.push_back(
      R"({"type":"section","id":"00000002","title":"Projects"})");
  // The open ancestors of the next line.
  std::vector<std::string> path = {"00000002"};
  // Ids start at 00000010, clear of the two fixed headings, and the same counter runs on into the
  // archive, so a generated library has no id twice.
  uint32_t next = 16;
  for (int k = 0; k < tasks; ++k) {
    const std::string id = id8(next++);
    // The first round lands here and makes `path` two long. The modulo further down relies on
    // that: with a single entry it would divide by zero.
    if (k % 9 == 0) {
      out.Live.push_back(absl::StrCat(R"({"type":"section","id":")", id,
                                      R"(","parent":"00000002","title":"P)", k,
                                      R"(","role":"project"})"));
      path = {"00000002", id};
      continue;
    }
    // Keeps at least the two headings and at most the whole path. With four entries the new size
    // is 2, 3 or 4, so a task goes under the project or under a task still open on the path, and
    // its parent stands before it in the file.
    path.resize(2 + rng() % (path.size() - 1));
    out.Live.push_back(
        absl::StrCat(R"({"type":"task","id":")", id, R"(","parent":")",
                     path.back(), R"(","state":"TODO","title":"T)", k, "\"}"));
    if (rng() % 3 == 0) path.push_back(id);
  }
  out.Archive.emplace();
  out.Archive->push_back(R"({"type":"meta","version":2})");
  for (int k = 0; k < tasks / 2; ++k) {
    out.Archive->push_back(absl::StrCat(
        R"({"type":"task","id":")", id8(next++),
        R"(","state":"DONE","title":"A)", k,
        R"(","closed":"2025-01-02","archived":"2025-01-03","archived_parent":"00000001"})"));
  }
  return out;
}

bool hasChildren(const std::vector<std::string>& lines, const std::string& id) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return field(l, "parent") == id || field(l, "archived_parent") == id;
  });
}

// A few changes of one side, most of them valid, some not.
void Edit(std::mt19937& rng, Texts& t, int tag) {
  // Picks from 0 to n - 1, so n must not be zero. The engine yields the same numbers everywhere
  // for a seed, but how the distribution maps them is up to the standard library, so the rounds
  // may differ between platforms.
  auto pick = [&rng](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  const int edits = 1 + static_cast<int>(rng() % 5);
  for (int e = 0; e < edits && t.Live.size() > 3; ++e) {
    // Cases 2 and 5 insert at index 2 and picks start at 3, so the meta line and the Inbox heading
    // keep places 0 and 1. Case 9 overwrites place 1 on the strength of that.
    const size_t i = 3 + pick(t.Live.size() - 3);
    // This refers into t.Live, so inserting or erasing there invalidates it. Each case takes what
    // it needs from the line first and does not touch it afterwards; `id` is a copy for the same
    // reason.
    std::string& line = t.Live[i];
    const std::string id = field(line, "id");
    const bool task = line.find(R"("type":"task")") != std::string::npos;
    // Changes that keep the library valid come most often.
    const uint32_t kind = rng() % 48;
    // The 48 values give cases 0 to 5 seven chances each and cases 6 to 11 one each. For example
    // 14 becomes case 2, 38 also becomes case 2, and 43 becomes case 7.
    switch (kind < 36 ? kind % 6 : kind - 36) {
      case 0:
      case 1:  // retitled
        // The text goes in right after the nine characters of `"title":"`. The tag makes the two
        // sides' retitles of one line differ, as E1 and E2.
        line.insert(line.find("\"title\":\"") + 9, absl::StrCat("E", tag));
        break;
      case 2:  // added under the Inbox
        // Tags 1 and 2 draw ids from 00100000 and 00200000 upwards, so additions on the two sides
        // cannot collide with each other or with generated ids.
        t.Live.insert(t.Live.begin() + 2,
                      absl::StrCat(R"({"type":"task","id":")",
                                   id8(0x100000 * tag +
                                       static_cast<uint32_t>(rng() % 0xfffff)),
                                   R"(","parent":"00000001","state":"TODO",)",
                                   R"("title":"New"})"));
        break;
      case 3:  // a leaf deleted
        if (!hasChildren(t.Live, id)) t.Live.erase(t.Live.begin() + i);
        break;
      case 4:  // a leaf archived
        if (!task || !t.Archive || hasChildren(t.Live, id)) break;
        t.Archive->push_back(absl::StrCat(
            R"({"type":"task","id":")", id,
            R"(","state":"DONE","title":"Gone","closed":"2025-01-04",)",
            R"("archived":"2025-01-05","archived_parent":")",
            field(line, "parent"), "\"}"));
        t.Live.erase(t.Live.begin() + i);
        break;
      case 5: {  // an archived task restored
        // An archive of one line has just its meta record, which must not be restored.
        if (!t.Archive || t.Archive->size() < 2) break;
        const size_t a = 1 + pick(t.Archive->size() - 1);
        const std::string back = field((*t.Archive)[a], "id");
        t.Live.insert(t.Live.begin() + 2,
                      absl::StrCat(R"({"type":"task","id":")", back,
                                   R"(","parent":"00000001",)",
                                   R"("state":"TODO","title":"Back"})"));
        t.Archive->erase(t.Archive->begin() + static_cast<ptrdiff_t>(a));
        break;
      }
      case 6:  // a leaf task made a section, or a type written otherwise
        if (!task) break;
        if (rng() % 2 == 0 && !hasChildren(t.Live, id)) {
          line.replace(line.find(R"("type":"task")"), 13,
                       R"("type":"section")");
        } else {
          // The raw string keeps the backslash, so the escape reaches the parser. It still decodes
          // to `task`, whereas 7 is not a string at all.
          line.replace(line.find(R"("type":"task")"), 13,
                       rng() % 2 ? R"("type":"t\u0061sk")" : R"("type":7)");
        }
        break;
      case 7:  // an id in both files, or twice in one
        if (rng() % 2 == 0 && t.Archive) {
          t.Archive->push_back(line);
        } else {
          t.Live.push_back(line);
        }
        break;
      case 8:  // two siblings swapped
        if (i + 1 < t.Live.size() &&
            field(line, "parent") == field(t.Live[i + 1], "parent") &&
            !hasChildren(t.Live, id)) {
          std::swap(t.Live[i], t.Live[i + 1]);
        }
        break;
      case 9:  // the Inbox heading of another first link
        // The id depends on the tag, so the sides get 000abc01 and 000abc02 for the same heading.
        // The live children are then pointed at the new id: 10 is the length of `"parent":"` and 8
        // that of an id.
        t.Live[1] = absl::StrCat(R"({"type":"section","id":")",
                                 id8(0xabc00 + static_cast<uint32_t>(tag)),
                                 R"(","title":"inbox"})");
        for (std::string& l : t.Live) {
          const size_t at = l.find(R"("parent":"00000001")");
          if (at != std::string::npos) {
            l.replace(at + 10, 8, id8(0xabc00 + static_cast<uint32_t>(tag)));
          }
        }
        break;
      case 10:  // no archive file
        if (rng() % 3 == 0) t.Archive.reset();
        break;
      default:  // the archive's record of an id made a section
        if (t.Archive && t.Archive->size() > 1) {
          std::string& a = (*t.Archive)[1 + pick(t.Archive->size() - 1)];
          const size_t at = a.find(R"("type":"task")");
          if (at != std::string::npos) a.replace(at, 13, R"("type":"section")");
        }
        break;
    }
  }
}

syncLibrary LibOf(const Texts& t) {
  auto records = [](const std::vector<std::string>& lines) {
    record::Result parsed =
        record::Parse(absl::StrCat(absl::StrJoin(lines, "\n"), "\n"));
    // EXPECT is needed rather than ASSERT, which returns without a value and so cannot stand in a
    // lambda that returns records.
    EXPECT_TRUE(parsed.OK());
    return std::move(parsed.Records);
  };
  return syncLibrary::Of(
      records(t.Live),
      t.Archive ? std::optional(records(*t.Archive)) : std::nullopt);
}

std::string Describe(const std::optional<ReconciledLibrary>& got) {
  // Outcomes are compared as text so that a mismatch prints both libraries in full, and a refusal
  // or an absent archive has wording of its own.
  if (!got) return "refused";
  return absl::StrCat(got->Live.Text, "--\n",
                      got->Archive ? got->Archive->Text : "(no archive)");
}

struct Round {
  Texts Base, Local, Remote;
};

// Mostly small libraries, some long enough to be read in several blocks.
Round RandomRound(std::mt19937& rng, int round) {
  // Twelve of the 300 rounds in each test are long. The others have 6 to 35 tasks.
  const int tasks = round % 25 == 0 ? 1300 : 6 + static_cast<int>(rng() % 30);
  Round r;
  r.Base = Generated(rng, tasks);
  // The base is changed before it is copied, so an invalid state made here is shared by all three
  // libraries and not seen as a change of either side.
  if (rng() % 4 == 0) Edit(rng, r.Base, 0);
  r.Local = r.Base;
  r.Remote = r.Base;
  Edit(rng, r.Local, 1);
  Edit(rng, r.Remote, 2);
  return r;
}

TEST(SyncReference, ReconcileAgreesWithThePlainRules) {
  std::mt19937 rng(20261219);
  int kept = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const Round r = RandomRound(rng, round);
    const bool first_link = rng() % 6 == 0;
    auto base = [&] {
      return first_link ? syncLibrary::Empty() : LibOf(r.Base);
    };
    // Both functions take local and remote by non-const reference, so each gets libraries built
    // afresh from the same texts. Sharing one set would let the first call alter the input of the
    // second.
    syncLibrary base_a = base(), local_a = LibOf(r.Local),
                remote_a = LibOf(r.Remote);
    syncLibrary base_b = base(), local_b = LibOf(r.Local),
                remote_b = LibOf(r.Remote);
    const std::optional<ReconciledLibrary> got =
        reconcileLibrary(base_a, local_a, remote_a);
    const std::optional<ReconciledLibrary> want =
        refReconcile(base_b, local_b, remote_b);
    ASSERT_EQ(Describe(got), Describe(want));
    kept += got.has_value() ? 1 : 0;
    // A file's text is what the writer makes of its records, whether it was
    // written afresh or taken from the merge.
    if (got) {
      EXPECT_EQ(got->Live.Text, *record::Dump(*got->Live.Records));
      if (got->Archive) {
        EXPECT_EQ(got->Archive->Text, *record::Dump(*got->Archive->Records));
      }
    }
  }
  printf("kept %d\n", kept);
  // Both answers are reached often.
  EXPECT_GT(kept, 60);
  // These bounds stand for a fifth and four fifths of the 300 rounds. A change to the generator or
  // to Edit shifts every later random draw, and can move the count.
  EXPECT_LT(kept, 240);
}

TEST(SyncReference, MissingArchivesAgreeWithThePlainRules) {
  std::mt19937 rng(20261220);
  int missing = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const Round r = RandomRound(rng, round);
    syncLibrary base = LibOf(r.Base);
    for (const Texts* other : {&r.Local, &r.Remote}) {
      const bool got = missingSyncArchive(base, LibOf(*other));
      EXPECT_EQ(got, refMissingArchive(base, LibOf(*other)));
      missing += got ? 1 : 0;
    }
  }
  // There are two answers a round, 600 in all, so the bounds ask for more than 5 and less than 95
  // percent.
  EXPECT_GT(missing, 30);
  EXPECT_LT(missing, 570);
}

// An archive long enough to be judged in several blocks, restored whole
// into a live file with no archive file beside it, or all but one item.
TEST(SyncReference, ArchiveRestoredAcrossBlocks) {
  Texts base;
  base.Live = {R"({"type":"meta","version":2})"};
  base.Archive.emplace(1, R"({"type":"meta","version":2})");
  Texts other;
  other.Live = base.Live;
  for (uint32_t k = 0; k < 3000; ++k) {
    base.Archive->push_back(
        absl::StrCat(R"({"type":"task","id":")", id8(k + 16),
                     R"(","state":"DONE","title":"A","closed":"2025-01-02",)",
                     R"("archived":"2025-01-03"})"));
    other.Live.push_back(absl::StrCat(R"({"type":"task","id":")", id8(k + 16),
                                      R"(","state":"TODO","title":"A"})"));
  }
  struct Case {
    const char* Name;
    size_t Changed;  // the live line changed, 0 for none
    std::string Line;
    bool Missing;
  };
  const Case cases[] = {
      {"all restored", 0, "", false},
      {"one lost in the last block", 2990, R"({"type":"meta","version":2})",
       true},
      {"one still archived", 1500,
       R"({"type":"task","id":"000005eb","state":"DONE","title":"A",)"
       R"("archived":"2025-01-03"})",
       true},
      {"one of another kind", 12,
       R"({"type":"section","id":"0000001b","title":"A"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Texts t = other;
    if (c.Changed != 0) t.Live[c.Changed] = c.Line;
    const syncLibrary b = LibOf(base);
    const syncLibrary o = LibOf(t);
    EXPECT_EQ(missingSyncArchive(b, o), c.Missing);
    EXPECT_EQ(refMissingArchive(b, o), c.Missing);
  }
}

// Lists of records by id and parent, as a merge meets them: one tree and
// three changes of it, some of them doubling an id or dropping a parent.
// The files of a library are compared on several threads: an id in both is
// found wherever it stands in a long archive.
TEST(SyncReference, AnIdInBothFilesIsFoundInAnyBlock) {
  Texts t;
  t.Live = {R"({"type":"meta","version":2})"};
  t.Archive.emplace(1, R"({"type":"meta","version":2})");
  for (uint32_t k = 0; k < 3000; ++k) {
    t.Archive->push_back(absl::StrCat(R"({"type":"task","id":")", id8(k + 16),
                                      R"(","state":"DONE","title":"A"})"));
  }
  // Shows that the long archive is valid by itself, so the failures below come from the one added
  // live record. The ids tried are the first, a middle one and the last.
  EXPECT_TRUE(LibOf(t).validFiles());
  for (uint32_t k : {0u, 1500u, 2999u}) {
    Texts both = t;
    both.Live.push_back(absl::StrCat(R"({"type":"task","id":")", id8(k + 16),
                                     R"(","state":"TODO","title":"A"})"));
    EXPECT_FALSE(LibOf(both).validFiles()) << k;
  }
}

TEST(SyncReference, SiblingChecksAndOrderAgreeWithThePlainRules) {
  std::mt19937 rng(20261221);
  auto line = [](uint32_t id, uint32_t parent) {
    return absl::StrCat(R"({"type":"task","id":")", id8(id), "\"",
                        parent == 0
                            ? std::string()
                            : absl::StrCat(R"(,"parent":")", id8(parent), "\""),
                        "}");
  };
  // A tree in file order: each record's parent comes before it.
  struct Tree {
    std::vector<std::pair<uint32_t, uint32_t>> Records;  // id, parent
  };
  auto changed = [&](Tree t) {
    const int edits = static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && t.Records.size() > 2; ++e) {
      const size_t i = rng() % t.Records.size();
      switch (rng() % 6) {
        case 0:  // dropped
          t.Records.erase(t.Records.begin() + static_cast<ptrdiff_t>(i));
          break;
        case 1:  // added at the top, or under another record
          // New ids come from a range of 50, so the two sides sometimes add the same one. Small
          // trees use ids 1 to 12 and do not meet them, but the trees of 3000 already contain the
          // whole range.
          t.Records.insert(
              t.Records.begin() + static_cast<ptrdiff_t>(i),
              {1000 + rng() % 50, rng() % 2 ? 0 : t.Records[i].first});
          break;
        case 2:  // two records swapped
          std::swap(t.Records[i], t.Records[rng() % t.Records.size()]);
          break;
        case 3:  // moved under another parent
          // The new parent may be the record itself or one of its descendants, so loops arise that
          // no walk from the top level can reach.
          t.Records[i].second = t.Records[rng() % t.Records.size()].first;
          break;
        case 4:  // doubled
          t.Records.push_back(t.Records[i]);
          break;
        default:  // moved to the top level
          t.Records[i].second = 0;
          break;
      }
    }
    return t;
  };
  auto records = [&](const Tree& t) {
    std::vector<std::string> lines = {R"({"type":"meta","version":2})"};
    for (const auto& [id, parent] : t.Records)
      lines.push_back(line(id, parent));
    record::Result parsed =
        record::Parse(absl::StrCat(absl::StrJoin(lines, "\n"), "\n"));
    return std::move(parsed.Records);
  };
  int ordered = 0;
  int moved = 0;
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    Tree base;
    const int n = round % 100 == 0 ? 3000 : 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      const uint32_t id = static_cast<uint32_t>(k) + 1;
      // Testing k == 0 first avoids a modulo by the size of an empty list. Later parents are drawn
      // from the records already added, which keeps every parent ahead of its children.
      base.Records.push_back(
          {id, k == 0 || rng() % 3 == 0
                   ? 0
                   : base.Records[rng() % base.Records.size()].first});
    }
    if (rng() % 4 == 0) base = changed(base);
    const Tree local = changed(base);
    const Tree remote = changed(base);
    // This is no real merge but one side changed again, so it lacks some records and misplaces
    // others, which is what the checks have to judge.
    const Tree merged = rng() % 2 ? changed(local) : changed(remote);
    const SyncRecords b = records(base);
    const SyncRecords l = records(local);
    const SyncRecords r = records(remote);
    const SyncRecords m = records(merged);
    for (const SyncRecords* side : {&l, &r}) {
      const bool got = movedMissingSibling(b, *side, m);
      EXPECT_EQ(got, refMoved(b, *side, m));
      moved += got ? 1 : 0;
    }
    // The order functions take over the list they are given, so each gets a clone and `m` stays
    // whole for the other.
    const std::optional<SyncFile> got =
        reconcileOrder(b, l, r, record::CloneAll(m));
    const std::optional<std::string> want =
        refOrder(b, l, r, record::CloneAll(m));
    ASSERT_EQ(got.has_value(), want.has_value());
    if (got) {
      EXPECT_EQ(got->Text, *want);
      ++ordered;
    }
  }
  EXPECT_GT(ordered, 200);
  EXPECT_GT(moved, 100);
}

TEST(SyncCursor, FindsWhatTheIndexFinds) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Ids from a small set, so that some repeat; some records have none.
    std::vector<std::string> lines = {R"({"type":"meta","version":2})"};
    const int n = 1 + static_cast<int>(rng() % 400);
    // Odd rounds draw from 1000 ids and even ones from four times the number of records, so
    // repeats and lookups that find nothing both occur.
    const uint32_t spread = round % 2 ? 1000 : static_cast<uint32_t>(n) * 4;
    for (int k = 0; k < n; ++k) {
      lines.push_back(rng() % 20 == 0
                          ? R"({"type":"task","title":"none"})"
                          : absl::StrCat(R"({"type":"task","id":")",
                                         id8(rng() % spread), "\"}"));
    }
    const record::Result parsed =
        record::Parse(absl::StrCat(absl::StrJoin(lines, "\n"), "\n"));
    const SyncIndex index(parsed.Records);
    // Each cursor lives through the whole loop, so what it keeps from one lookup is carried into
    // the next: one is asked in file order, the other jumps about.
    SyncCursor in_order(&index);
    SyncCursor at_random(&index);
    SyncCursor none(nullptr);
    for (size_t i = 0; i < index.size(); ++i) {
      // With a doubled id the answer need not be i. The cursor must settle on the same record as
      // the index does.
      EXPECT_EQ(in_order.Find(index.id(i)), index.Find(index.id(i)));
      const std::string other = id8(rng() % spread);
      EXPECT_EQ(at_random.Find(other), index.Find(other));
      EXPECT_EQ(at_random.Contains(other), index.Contains(other));
      EXPECT_EQ(none.Find(other), SyncIndex::npos);
    }
    EXPECT_EQ(in_order.Find(""), index.Find(""));
    EXPECT_FALSE(in_order.Contains(""));
  }
}

}  // namespace
}  // namespace zorvil::store::internal
