#include "store/sync_merge.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "checklist/checklist.h"
#include "json/text.h"
#include "merge/merge.h"
#include "pool/pool.h"
#include "ranks/ranks.h"
#include "record/record.h"
#include "store/archive_plan.h"
#include "store/known.h"
#include "store/outline.h"
#include "store/section_rules.h"
#include "store/snapshot.h"
#include "store/sync_library.h"
#include "store/values.h"

namespace zorvil::store::internal {

using record::Record;

namespace {

using Fields = std::map<std::string, std::string>;

using Listed = SyncIndex;

// "parent" absent, null or false.
bool topLevel(const Record& r) {
  std::optional<std::string_view> raw = r.Get("parent");
  if (!raw) return true;
  const std::string_view t = json::TrimJSONSpace(*raw);
  return t == "null" || t == "false";
}

// A section with nothing but an id, a title and its type.
bool plainHeading(const Record& r) {
  for (const record::Field& f : r.Fields) {
    if (f.Key != "id" && f.Key != "title" && f.Key != "type" &&
        f.Key != "line") {
      return false;
    }
  }
  return r.String("type") == "section";
}

const std::shared_ptr<const SyncRecords>& metaAlone() {
  static const auto* const meta = new std::shared_ptr<const SyncRecords>(
      std::make_shared<const SyncRecords>(SyncRecords{metaRecord()}));
  return *meta;
}

// A side's records; a side without any is the meta record alone.
const std::shared_ptr<const SyncRecords>& orMeta(
    const std::shared_ptr<const SyncRecords>& records) {
  return records == nullptr || records->empty() ? metaAlone() : records;
}

// The writer's text of a side: a view of its text in hand when it renders
// to the same bytes, else a rendering of its own.
struct SideText {
  std::string Own;
  std::optional<std::string_view> Held;
  std::string_view View() const { return Held ? *Held : Own; }
};
std::optional<SideText> sideText(const SyncSide& side) {
  SideText out;
  if (side.Text != nullptr && side.Records != nullptr &&
      !side.Records->empty()) {
    absl::StatusOr<std::string_view> text = side.Text->CanonicalText();
    if (!text.ok()) return std::nullopt;
    out.Held = *text;
    return out;
  }
  absl::StatusOr<std::string> text = record::Dump(*orMeta(side.Records));
  if (!text.ok()) return std::nullopt;
  out.Own = *std::move(text);
  return out;
}

bool acceptedDecision(std::string_view decision) {
  return decision == "deleted" || decision == "added_ours" ||
         decision == "added_theirs" || decision == "merged_fields" ||
         decision == "deleted_by_ours" || decision == "deleted_by_theirs";
}

std::string_view valueOf(const Fields& fields, const std::string& key) {
  auto it = fields.find(key);
  return it == fields.end() ? std::string_view() : std::string_view(it->second);
}

// The side moved its repeating task on to another occurrence.
bool rolled(const Record* base, const Record* side, const Fields& b,
            const Fields& s) {
  auto repeats = [](const Record* r) {
    if (r == nullptr) return false;
    std::optional<std::string_view> raw = r->Get("recur");
    return raw && !record::Absent(*raw);
  };
  if (!repeats(base) && !repeats(side)) return false;
  return valueOf(s, "scheduled") != valueOf(b, "scheduled") ||
         valueOf(s, "deadline") != valueOf(b, "deadline");
}

// The same value under each key, in any order, compared as
// comparableFields compares it: the first member of a key counts, "line"
// and "updated" are left out, and values that differ as stored are
// compared in canonical form. False when they differ, or cannot be
// compared.
bool sameMembers(const Record& a, const Record& b) {
  // The same value, read the same way, stands for the same canonical value.
  auto same = [](const record::Field& f, const record::Field& g) {
    if (g.Value == f.Value) return true;
    // Strings that read the same have one canonical form.
    if (f.Value.starts_with('"') && g.Value.starts_with('"')) {
      std::optional<std::string> x = decodeString(Raw(f.Value));
      std::optional<std::string> y = decodeString(Raw(g.Value));
      if (x && y && *x == *y) return true;
    }
    std::optional<std::string> x = comparableValue(f.Key, f.Value);
    std::optional<std::string> y = comparableValue(g.Key, g.Value);
    return x && y && *x == *y;
  };
  // Mostly the keys stand in the same order: compared in step, every
  // member counts, which is no weaker.
  if (a.Fields.size() == b.Fields.size() &&
      std::equal(a.Fields.begin(), a.Fields.end(), b.Fields.begin(),
                 [](const record::Field& f, const record::Field& g) {
                   return f.Key == g.Key;
                 })) {
    for (size_t i = 0; i < a.Fields.size(); ++i) {
      const std::string& key = a.Fields[i].Key;
      if (key == "line" || key == "updated") continue;
      if (!same(a.Fields[i], b.Fields[i])) return false;
    }
    return true;
  }
  auto counted = [](const std::vector<record::Field>& fields, size_t i) {
    const std::string& key = fields[i].Key;
    if (key == "line" || key == "updated") return false;
    for (size_t j = 0; j < i; ++j) {
      if (fields[j].Key == key) return false;
    }
    return true;
  };
  size_t n = 0;
  for (size_t i = 0; i < a.Fields.size(); ++i) {
    if (!counted(a.Fields, i)) continue;
    ++n;
    const record::Field& f = a.Fields[i];
    const record::Field* g = nullptr;
    for (const record::Field& h : b.Fields) {
      if (h.Key == f.Key) {
        g = &h;
        break;
      }
    }
    if (g == nullptr || !same(f, *g)) return false;
  }
  for (size_t i = 0; i < b.Fields.size(); ++i) {
    if (counted(b.Fields, i)) --n;
  }
  return n == 0;
}

std::optional<Fields> comparable(const Record* r) {
  if (r == nullptr) return Fields();
  ComparableFields fields = comparableFields(*r);
  if (!fields.Comparable) return std::nullopt;
  return std::move(fields.Fields);
}

}  // namespace

void canonicalChecklistField(Fields& fields) {
  auto it = fields.find("checklist");
  if (it == fields.end()) return;
  checklist::Parsed parsed = checklist::Parse(it->second);
  if (!parsed.Errors.empty()) return;
  std::string encoded = checklist::Encode(parsed.Items);
  if (encoded.empty()) {
    fields.erase(it);
    return;
  }
  if (absl::StatusOr<std::string> text = canonical(Raw(encoded)); text.ok()) {
    it->second = *std::move(text);
  }
}

void canonicalRanksField(Fields& fields) {
  auto it = fields.find("ranks");
  if (it == fields.end()) return;
  ranks::Parsed parsed = ranks::Parse(it->second);
  if (!parsed.Problems.empty()) return;
  std::string encoded = ranks::Encode(parsed.Ranks);
  if (encoded.empty()) {
    fields.erase(it);
    return;
  }
  if (absl::StatusOr<std::string> text = canonical(Raw(encoded)); text.ok()) {
    it->second = *std::move(text);
  }
}

namespace {

// Whether merged[i] keeps every edit of either side.
bool preservedAt(const Listed& b_by, const Listed& l_by, const Listed& r_by,
                 const SyncRecords& merged, const Listed& m_by, size_t i) {
  const Record& m = merged[i];
  const std::string& id = m_by.id(i);
  const Record* b = b_by.Get(id);
  const Record* l = l_by.Get(id);
  const Record* r = r_by.Get(id);
  if (b != nullptr && b->Has("flow") && l != nullptr && r != nullptr &&
      stringField(*l, "state") == "DONE" &&
      stringField(*r, "state") == "DONE") {
    return false;
  }
  // Most records are the same on both sides and in the result: every
  // edit is kept.
  if (l != nullptr && r != nullptr && sameMembers(*l, *r) &&
      sameMembers(m, *l)) {
    return true;
  }
  std::optional<Fields> bf = comparable(b);
  std::optional<Fields> lf = comparable(l);
  std::optional<Fields> rf = comparable(r);
  std::optional<Fields> mf = comparable(&m);
  if (!bf || !lf || !rf || !mf) return false;
  for (Fields* f : {&*bf, &*lf, &*rf, &*mf}) {
    canonicalChecklistField(*f);
    canonicalRanksField(*f);
  }
  const bool local_rolled = rolled(b, l, *bf, *lf);
  const bool remote_rolled = rolled(b, r, *bf, *rf);
  std::vector<const std::string*> keys;
  for (const Fields* f : {&*bf, &*lf, &*rf, &*mf}) {
    for (const auto& [key, value] : *f) keys.push_back(&key);
  }
  absl::flat_hash_set<std::string_view> seen;
  for (const std::string* key : keys) {
    if (*key == "line" || *key == "updated" || !seen.insert(*key).second) {
      continue;
    }
    const std::string_view bv = valueOf(*bf, *key);
    const std::string_view lv = valueOf(*lf, *key);
    const std::string_view rv = valueOf(*rf, *key);
    const std::string_view mv = valueOf(*mf, *key);
    std::string expected;
    if (*key == "checklist" && local_rolled != remote_rolled) {
      expected = local_rolled ? lv : rv;
    } else if (lv != rv && rv != bv) {
      if (lv == bv) {
        expected = rv;
      } else if (*key == "checklist") {
        merge::Checklist items = merge::ChecklistItemwise(bv, lv, rv);
        if (!items.OK) return false;
        absl::StatusOr<std::string> text = canonical(Raw(items.Value));
        if (!text.ok()) return false;
        expected = *std::move(text);
      } else if (*key == "ranks") {
        if (!merge::RanksSettled(bv, lv, rv, mv)) return false;
        expected = mv;
      } else {
        return false;
      }
    } else {
      expected = lv;
    }
    if (mv != expected) return false;
  }
  return true;
}

bool preservesIndexed(const Listed& b_by, const Listed& l_by,
                      const Listed& r_by, const SyncRecords& merged,
                      const Listed& m_by) {
  // Each record is judged on its own.
  std::atomic<bool> lost{false};
  pool::ParallelFor(merged.size(), [&](size_t i) {
    if (lost.load(std::memory_order_relaxed)) return;
    if (!preservedAt(b_by, l_by, r_by, merged, m_by, i)) {
      lost.store(true, std::memory_order_relaxed);
    }
  });
  return !lost.load();
}

}  // namespace

bool preservesSyncEdits(const SyncRecords& base, const SyncRecords& local,
                        const SyncRecords& remote, const SyncRecords& merged) {
  const Listed b(base.empty() ? *metaAlone() : base);
  const Listed l(local.empty() ? *metaAlone() : local);
  const Listed r(remote.empty() ? *metaAlone() : remote);
  const Listed m(merged);
  return preservesIndexed(b, l, r, merged, m);
}

namespace {

bool movedIndexed(const Listed& base, const Listed& side,
                  const Listed& merged) {
  // The rank of each base record among its siblings that the side keeps
  // under the same parent; 0 where it does not count.
  std::vector<int64_t> rank(base.size(), 0);
  {
    absl::flat_hash_map<std::string_view, int64_t> counted;
    SyncCursor in_side(&side);
    for (size_t i = 0; i < base.size(); ++i) {
      const std::string& id = base.id(i);
      if (id.empty()) continue;
      const size_t s = in_side.Find(id);
      if (s == Listed::npos || side.parent(s) != base.parent(i)) continue;
      rank[i] = ++counted[base.parent(i)];
    }
  }
  // An id's rank is that of its last record that counts: the one it finds
  // when each id is there once.
  std::optional<absl::flat_hash_map<std::string_view, int64_t>> repeated;
  if (!base.unique()) {
    repeated.emplace();
    for (size_t i = 0; i < base.size(); ++i) {
      if (rank[i] != 0) (*repeated)[base.id(i)] = rank[i];
    }
  }
  SyncCursor in_base(&base);
  auto rankOf = [&](std::string_view id) -> int64_t {
    if (repeated) {
      auto it = repeated->find(id);
      return it == repeated->end() ? 0 : it->second;
    }
    const size_t at = in_base.Find(id);
    return at == Listed::npos ? 0 : rank[at];
  };
  // For each parent, the side's count of its children so far and the
  // greatest base rank among them.
  struct Seen {
    int64_t Count = 0;
    int64_t Greatest = 0;
  };
  absl::flat_hash_map<std::string_view, Seen> seen;
  SyncCursor in_merged(&merged);
  for (size_t i = 0; i < side.size(); ++i) {
    const std::string& id = side.id(i);
    if (id.empty()) continue;
    const int64_t b = rankOf(id);
    if (b == 0) continue;
    const std::string& parent = side.parent(i);
    Seen& at = seen[parent];
    const int64_t n = ++at.Count;
    const size_t m = in_merged.Find(id);
    const bool gone = m == Listed::npos || merged.parent(m) != parent;
    if (gone && (b != n || at.Greatest > b)) return true;
    if (b > at.Greatest) at.Greatest = b;
  }
  return false;
}

}  // namespace

bool movedMissingSibling(const SyncRecords& base, const SyncRecords& side,
                         const SyncRecords& merged) {
  const Listed b(base);
  const Listed s(side);
  const Listed m(merged);
  return movedIndexed(b, s, m);
}

namespace {

template <typename ID>
std::optional<std::vector<ID>> weave(const std::vector<ID>& base,
                                     const std::vector<ID>& local,
                                     const std::vector<ID>& remote) {
  if (local == base || local == remote) return remote;
  if (remote == base) return local;
  const absl::flat_hash_set<std::string_view> in_local(local.begin(),
                                                       local.end());
  const absl::flat_hash_set<std::string_view> in_remote(remote.begin(),
                                                        remote.end());
  std::vector<ID> out;
  out.reserve(local.size() + remote.size());
  size_t i = 0;  // local
  size_t j = 0;  // remote
  while (i < local.size() || j < remote.size()) {
    if (j < remote.size() && !in_local.contains(remote[j])) {
      out.push_back(remote[j++]);
    } else if (i < local.size() && !in_remote.contains(local[i])) {
      out.push_back(local[i++]);
    } else if (i < local.size() && j < remote.size() && local[i] == remote[j]) {
      out.push_back(local[i]);
      ++i;
      ++j;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> weaveSiblings(
    const std::vector<std::string>& base, const std::vector<std::string>& local,
    const std::vector<std::string>& remote) {
  return weave(base, local, remote);
}

namespace {

using IDs = std::vector<std::string_view>;

constexpr uint32_t kNoPlace = UINT32_MAX;

// One side's children of each merged record, those the merged file keeps
// under the same parent, in the side's order: a list through the side's
// places for each merged place, and one more for the top level.
struct Children {
  const Listed* Side = nullptr;
  std::vector<uint32_t> First;  // by merged place; kNoPlace: none
  std::vector<uint32_t> Last;
  std::vector<uint32_t> Next;  // by the side's place
  bool None(size_t m) const { return First[m] == kNoPlace; }
  IDs Of(size_t m) const {
    IDs out;
    for (uint32_t i = First[m]; i != kNoPlace; i = Next[i]) {
      out.push_back(Side->id(i));
    }
    return out;
  }
};

Children childrenOf(const Listed& side, const Listed& merged_by) {
  const size_t top = merged_by.size();
  Children out{&side, std::vector<uint32_t>(top + 1, kNoPlace),
               std::vector<uint32_t>(top + 1, kNoPlace),
               std::vector<uint32_t>(side.size(), kNoPlace)};
  SyncCursor in_merged(&merged_by);
  // Siblings often follow one another: the parent found last is tried
  // before the parent is looked up.
  std::string_view last_parent;
  size_t last_place = Listed::npos;
  for (size_t i = 0; i < side.size(); ++i) {
    const std::string& id = side.id(i);
    if (id.empty()) continue;
    const size_t m = in_merged.Find(id);
    const std::string& parent = side.parent(i);
    if (m == Listed::npos || merged_by.parent(m) != parent) continue;
    size_t p = top;
    if (!parent.empty()) {
      if (last_place == Listed::npos || parent != last_parent) {
        last_parent = parent;
        last_place = merged_by.Find(parent);
      }
      p = last_place;
    }
    // The children of a parent the merged file lacks are never walked.
    if (p == Listed::npos) continue;
    const uint32_t at = static_cast<uint32_t>(i);
    if (out.First[p] == kNoPlace) {
      out.First[p] = at;
    } else {
      out.Next[out.Last[p]] = at;
    }
    out.Last[p] = at;
  }
  return out;
}

// `merged_text`, when given, is the text `merged` was read from: when the
// order stays and the writer renders the records to it, it is the file's
// text and is not written again.
std::optional<SyncFile> orderIndexed(const Listed& base, const Listed& local,
                                     const Listed& remote, SyncRecords& merged,
                                     const Listed& merged_by,
                                     std::string* merged_text = nullptr) {
  if (merged.empty()) return std::nullopt;
  // The three sides' lists are made side by side.
  pool::Background<Children> base_children(
      [&] { return childrenOf(base, merged_by); });
  pool::Background<Children> local_children(
      [&] { return childrenOf(local, merged_by); });
  const Children r = childrenOf(remote, merged_by);
  const Children& b = base_children.Get();
  const Children& l = local_children.Get();

  auto out = std::make_shared<SyncRecords>();
  out->reserve(merged.size());
  out->push_back(std::move(merged.front()));
  out->back().Line = 1;
  std::vector<bool> placed(merged.size(), false);
  placed[0] = true;
  // Depth first with a stack of woven sibling lists: a received library may
  // nest sections without limit.
  struct Level {
    IDs Woven;
    size_t Next = 0;
  };
  std::vector<Level> stack;
  // The children of merged place `m`; no side has any for most records.
  auto descend = [&](size_t m) {
    if (b.None(m) && l.None(m) && r.None(m)) return true;
    std::optional<IDs> woven = weave(b.Of(m), l.Of(m), r.Of(m));
    if (!woven) return false;
    stack.push_back(Level{*std::move(woven), 0});
    return true;
  };
  if (!descend(merged.size())) return std::nullopt;
  SyncCursor in_merged(&merged_by);
  bool same_order = true;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.Next == level.Woven.size()) {
      stack.pop_back();
      continue;
    }
    const std::string_view id = level.Woven[level.Next++];
    const size_t m = in_merged.Find(id);
    // Every woven id is in the merged list; each record is taken once.
    if (m == Listed::npos || placed[m]) return std::nullopt;
    placed[m] = true;
    same_order = same_order && m == out->size();
    out->push_back(std::move(merged[m]));
    out->back().Line = static_cast<int64_t>(out->size());
    if (!descend(m)) return std::nullopt;
  }
  if (out->size() != merged.size()) return std::nullopt;
  if (merged_text != nullptr && same_order) {
    std::optional<std::string> rendering;
    const auto [status, same] = renderingOf(*out, *merged_text, rendering);
    if (!status.ok()) return std::nullopt;
    if (same) return SyncFile{std::move(*merged_text), out, out};
    return SyncFile{*std::move(rendering), out, out};
  }
  absl::StatusOr<std::string> text = record::Dump(*out);
  if (!text.ok()) return std::nullopt;
  return SyncFile{*std::move(text), out, out};
}

}  // namespace

std::optional<SyncFile> reconcileOrder(const SyncRecords& base,
                                       const SyncRecords& local,
                                       const SyncRecords& remote,
                                       SyncRecords merged) {
  const Listed b(base);
  const Listed l(local);
  const Listed r(remote);
  const Listed m(merged);
  return orderIndexed(b, l, r, merged, m);
}

namespace {

// Whether the writer renders the two lists alike: records the same as
// stored render alike, and only the others are rendered.
bool sameRendering(const SyncRecords& a, const SyncRecords& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (sameFields(a[i], b[i])) continue;
    absl::StatusOr<std::string> x = record::DumpRecord(a[i]);
    absl::StatusOr<std::string> y = record::DumpRecord(b[i]);
    if (!x.ok() || !y.ok() || *x != *y) return false;
  }
  return true;
}

// What the merge reads of a side: the text in hand with the records read
// from it (the merge reads records, not bytes), or their rendering.
struct MergeSide {
  std::optional<SideText> Text;
  merge::Side Side;
};
MergeSide mergeSide(const SyncSide& side) {
  MergeSide out;
  if (side.Text != nullptr && side.Records != nullptr &&
      !side.Records->empty()) {
    out.Text = SideText{"", side.Text->text()};
    out.Side.Records = side.Records.get();
    out.Side.Checked = side.Checked;
  } else {
    out.Text = sideText(side);
  }
  if (out.Text) out.Side.Text = out.Text->View();
  return out;
}

}  // namespace

namespace {

// The side's index of `records`, its records or the meta record alone, or
// one made here.
const Listed& indexOf(const SyncSide& side, const SyncRecords& records,
                      std::optional<Listed>& own) {
  if (side.Index != nullptr && &side.Index->records() == &records) {
    return *side.Index;
  }
  return own.emplace(records);
}

}  // namespace

std::optional<SyncFile> syncMergeFile(const SyncSide& base,
                                      const SyncSide& local,
                                      const SyncSide& remote) {
  const SyncRecords& bs = *orMeta(base.Records);
  const SyncRecords& ls = *orMeta(local.Records);
  const SyncRecords& rs = *orMeta(remote.Records);
  // A side the writer cannot render fails.
  std::vector<const SyncRecords*> sides{&bs};
  for (const SyncRecords* side : {&ls, &rs}) {
    // Sides read from the same bytes share their records.
    if (std::find(sides.begin(), sides.end(), side) == sides.end()) {
      sides.push_back(side);
    }
  }
  for (const SyncRecords* side : sides) {
    std::atomic<bool> unwritable{false};
    pool::ParallelFor(side->size(), [&](size_t i) {
      if (unwritable.load(std::memory_order_relaxed)) return;
      if (record::UnwritableValue((*side)[i])) {
        unwritable.store(true, std::memory_order_relaxed);
      }
    });
    if (unwritable.load()) return std::nullopt;
  }
  // The shortcuts compare the sides' renderings, and answer one of them.
  auto rendered = [](const SyncSide& side) -> std::optional<SyncFile> {
    std::optional<SideText> text = sideText(side);
    if (!text) return std::nullopt;
    return SyncFile{std::string(text->View()), orMeta(side.Records), nullptr};
  };
  if (sameRendering(ls, rs) || sameRendering(bs, rs)) return rendered(local);
  if (sameRendering(bs, ls)) return rendered(remote);

  const MergeSide bt = mergeSide(base);
  const MergeSide lt = mergeSide(local);
  const MergeSide rt = mergeSide(remote);
  if (!bt.Text || !lt.Text || !rt.Text) return std::nullopt;
  merge::Result result = merge::Merge(bt.Side, rt.Side, lt.Side);
  if (!result.OK()) return std::nullopt;
  for (const merge::Event& event : result.Events) {
    if (!event.Conflicts.empty() || !event.LowConfidence.empty() ||
        !acceptedDecision(event.Decision)) {
      return std::nullopt;
    }
  }
  // The merge has read its text already.
  SyncRecords merged = std::move(result.Records);
  // Each list is indexed once for the checks and the order.
  std::optional<Listed> own[3];
  const Listed& bi = indexOf(base, bs, own[0]);
  const Listed& li = indexOf(local, ls, own[1]);
  const Listed& ri = indexOf(remote, rs, own[2]);
  const Listed mi(merged);
  // The three checks read the lists only: they run side by side.
  pool::Background<bool> local_moved([&] { return movedIndexed(bi, li, mi); });
  pool::Background<bool> remote_moved([&] { return movedIndexed(bi, ri, mi); });
  const bool preserved = preservesIndexed(bi, li, ri, merged, mi);
  if (!preserved || local_moved.Get() || remote_moved.Get()) {
    return std::nullopt;
  }
  return orderIndexed(bi, li, ri, merged, mi, &result.Text);
}

bool unifyStarterHeadings(const syncLibrary& base, syncLibrary& local,
                          syncLibrary& remote) {
  const Listed& base_live = base.LiveIndex();
  const Listed* base_archive = base.ArchiveIndex();
  auto base_knows = [&](const std::string& id) {
    return base_live.Contains(id) ||
           (base_archive != nullptr && base_archive->Contains(id));
  };
  auto has_id = [](const syncLibrary& side, const std::string& id) {
    auto in = [&id](const SyncRecords* records) {
      if (records == nullptr) return false;
      for (const Record& r : *records) {
        if (stringField(r, "id") == id) return true;
      }
      return false;
    };
    return in(side.Live.get()) || in(side.Archive.get());
  };
  constexpr std::array<std::string_view, 2> kTitles = {"Inbox", "Projects"};
  // For each title, the index of the one top-level section with it; -1 for
  // none, -2 for more than one. Both are found before anything changes:
  // joining two Inbox headings moves no top-level section and retitles
  // none.
  auto headings = [&kTitles](const syncLibrary& side) {
    const Listed& index = side.LiveIndex();
    std::array<int64_t, 2> found = {-1, -1};
    for (size_t i = 0; i < index.size(); ++i) {
      if (!index.Is(i, Listed::Type::kSection)) continue;
      const Record& r = index.records()[i];
      if (!topLevel(r)) continue;
      const std::string title = r.String("title");
      for (size_t t = 0; t < kTitles.size(); ++t) {
        if (!json::EqualFold(title, kTitles[t])) continue;
        found[t] = found[t] == -1 ? static_cast<int64_t>(i) : int64_t{-2};
      }
    }
    return found;
  };
  const std::array<int64_t, 2> local_headings = headings(local);
  const std::array<int64_t, 2> remote_headings = headings(remote);

  for (size_t k = 0; k < kTitles.size(); ++k) {
    const int64_t li = local_headings[k];
    const int64_t ri = remote_headings[k];
    if (li == -2 || ri == -2) return false;
    if (li < 0 || ri < 0) continue;
    syncLibrary* target = &local;
    syncLibrary* source = &remote;
    int64_t ti = li;
    int64_t si = ri;
    if (!plainHeading((*local.Live)[li])) {
      std::swap(target, source);
      std::swap(ti, si);
    }
    const Record& t = (*target->Live)[ti];
    const Record& s = (*source->Live)[si];
    const std::string target_id = t.String("id");
    const std::string source_id = s.String("id");
    if (target_id == source_id) {
      if (!base_knows(target_id) && plainHeading(t) && !plainHeading(s)) {
        std::vector<record::Field> fields = s.Fields;
        target->MutableLive()[ti].Fields = std::move(fields);
      }
      continue;
    }
    if (base_knows(target_id) || base_knows(source_id) || !plainHeading(t) ||
        has_id(*target, source_id) || has_id(*source, target_id)) {
      return false;
    }
    std::vector<record::Field> fields = s.Fields;
    SyncRecords& live = target->MutableLive();
    live[ti].Fields = std::move(fields);
    for (SyncRecords* records : {&live, target->MutableArchive()}) {
      if (records == nullptr) continue;
      for (Record& r : *records) {
        for (std::string_view key : {"parent", "archived_parent"}) {
          if (r.Has(key) && r.String(key) == target_id) {
            r.SetString(key, source_id);
          }
        }
      }
    }
  }
  return true;
}

namespace {

// The indexes of a side's files in the order reconciling reads them.
std::array<const Listed*, 2> indexesOf(const syncLibrary& side) {
  return {&side.LiveIndex(), side.ArchiveIndex()};
}

// An id is one kind of record on every side. Types are compared as written
// and decoded only where they are written otherwise: "alike as written or
// decoded" is "alike decoded", so each record is compared with the one
// that first has its id, and records without an id with the first of them.
bool sameKinds(const std::vector<const Listed*>& all) {
  const Listed* first_bare = nullptr;  // the first record without an id
  size_t bare = 0;
  for (const Listed* index : all) {
    for (size_t i = 0; i < index->size() && first_bare == nullptr; ++i) {
      if (index->id(i).empty()) {
        first_bare = index;
        bare = i;
      }
    }
  }
  std::atomic<bool> differ{false};
  for (size_t x = 0; x < all.size(); ++x) {
    const Listed& index = *all[x];
    forSyncBlocks(index.size(), [&](size_t begin, size_t end) {
      // This file's own cursor last: it always finds the id.
      std::vector<SyncCursor> cursors(all.begin(), all.begin() + x + 1);
      for (size_t i = begin; i < end; ++i) {
        const std::string& id = index.id(i);
        const Listed* at_index = first_bare;
        size_t at = bare;
        if (!id.empty()) {
          for (SyncCursor& cursor : cursors) {
            if (const size_t found = cursor.Find(id); found != Listed::npos) {
              at_index = cursor.index();
              at = found;
              break;
            }
          }
        }
        if ((at_index != &index || at != i) &&
            !sameSyncType(*at_index, at, index, i)) {
          differ.store(true, std::memory_order_relaxed);
          return;
        }
      }
    });
    if (differ.load()) return false;
  }
  return true;
}

// Where an id stands in one library.
enum class Place : uint8_t { kNowhere, kLive, kArchived };

// One library's files looked up by one thread: the archive first, as an id
// in both files ends up archived.
struct PlaceCursor {
  SyncCursor Live;
  SyncCursor Archive;
  explicit PlaceCursor(const syncLibrary& side)
      : Live(&side.LiveIndex()), Archive(side.ArchiveIndex()) {}
  Place Of(std::string_view id) {
    if (Archive.Contains(id)) return Place::kArchived;
    if (Live.Contains(id)) return Place::kLive;
    return Place::kNowhere;
  }
};

struct Placer {
  PlaceCursor Base, Local, Remote;
  explicit Placer(const syncLibrary* sides[3])
      : Base(*sides[0]), Local(*sides[1]), Remote(*sides[2]) {}
  // Where the id must end up; none when the sides moved it apart. `local`
  // is where it is on this device.
  std::optional<Place> Want(std::string_view id, Place* local) {
    const Place bv = Base.Of(id);
    const Place lv = Local.Of(id);
    const Place rv = Remote.Of(id);
    *local = lv;
    if (lv == rv || rv == bv) return lv;
    if (lv == bv) return rv;
    return std::nullopt;
  }
};

// Where every id of the sides must end up, each id judged on its own, for
// each record of each file in `all`; none when an id was moved apart, or
// items are both archived and restored.
std::optional<std::vector<std::vector<Place>>> expectedPlaces(
    const syncLibrary* sides[3], const std::vector<const Listed*>& all) {
  std::vector<std::vector<Place>> out(all.size());
  std::atomic<bool> apart{false};
  std::atomic<bool> archiving{false};
  std::atomic<bool> restoring{false};
  for (size_t x = 0; x < all.size(); ++x) {
    const Listed& index = *all[x];
    out[x].resize(index.size(), Place::kNowhere);
    forSyncBlocks(index.size(), [&](size_t begin, size_t end) {
      Placer placer(sides);
      bool archives = false;
      bool restores = false;
      for (size_t i = begin; i < end; ++i) {
        const std::string& id = index.id(i);
        if (id.empty()) continue;
        Place local;
        const std::optional<Place> want = placer.Want(id, &local);
        if (!want) {
          apart.store(true, std::memory_order_relaxed);
          return;
        }
        archives =
            archives || (local == Place::kLive && want == Place::kArchived);
        restores =
            restores || (local == Place::kArchived && want == Place::kLive);
        out[x][i] = *want;
      }
      if (archives) archiving.store(true, std::memory_order_relaxed);
      if (restores) restoring.store(true, std::memory_order_relaxed);
    });
    if (apart.load()) return std::nullopt;
  }
  if (archiving.load() && restoring.load()) return std::nullopt;
  return out;
}

// Every id the result keeps stands where it must, and every id that must be
// kept is there. `result`'s files hold no id in both.
bool placedAsExpected(const syncLibrary* sides[3],
                      const std::vector<const Listed*>& all,
                      const std::vector<std::vector<Place>>& expected,
                      const syncLibrary& result) {
  std::atomic<bool> wrong{false};
  const std::array<const Listed*, 2> files = indexesOf(result);
  for (size_t f = 0; f < files.size(); ++f) {
    if (files[f] == nullptr) continue;
    const Listed& index = *files[f];
    const Place here = f == 0 ? Place::kLive : Place::kArchived;
    forSyncBlocks(index.size(), [&](size_t begin, size_t end) {
      Placer placer(sides);
      for (size_t i = begin; i < end; ++i) {
        if (!index.Last(i)) continue;
        Place local;
        // An id no side has must be nowhere: it fails here too.
        if (placer.Want(index.id(i), &local) != here) {
          wrong.store(true, std::memory_order_relaxed);
          return;
        }
      }
    });
    if (wrong.load()) return false;
  }
  for (size_t x = 0; x < all.size(); ++x) {
    const Listed& index = *all[x];
    forSyncBlocks(index.size(), [&](size_t begin, size_t end) {
      PlaceCursor kept(result);
      for (size_t i = begin; i < end; ++i) {
        if (expected[x][i] != Place::kNowhere &&
            kept.Of(index.id(i)) == Place::kNowhere) {
          wrong.store(true, std::memory_order_relaxed);
          return;
        }
      }
    });
    if (wrong.load()) return false;
  }
  return true;
}

}  // namespace

std::optional<ReconciledLibrary> reconcileLibrary(const syncLibrary& base,
                                                  syncLibrary& local,
                                                  syncLibrary& remote) {
  const syncLibrary* sides[] = {&base, &local, &remote};
  // Every file's index, made here before the files are read on several
  // threads.
  auto all = [&sides] {
    std::vector<const Listed*> out;
    for (const syncLibrary* side : sides) {
      for (const Listed* index : indexesOf(*side)) {
        if (index != nullptr) out.push_back(index);
      }
    }
    return out;
  };
  if (!sameKinds(all())) return std::nullopt;
  if (!unifyStarterHeadings(base, local, remote)) return std::nullopt;

  // Where each id must end up, read from the sides as they are now.
  const std::vector<const Listed*> indexes = all();
  std::optional<std::vector<std::vector<Place>>> expected =
      expectedPlaces(sides, indexes);
  if (!expected) return std::nullopt;

  // The two files are merged side by side.
  std::optional<pool::Background<std::optional<SyncFile>>> archive;
  if (local.Archive != nullptr || remote.Archive != nullptr) {
    archive.emplace([&base, &local, &remote] {
      return syncMergeFile(SyncSide{base.Archive, base.ArchiveText.get(),
                                    base.Checked, base.ArchiveIndex()},
                           SyncSide{local.Archive, local.ArchiveText.get(),
                                    local.Checked, local.ArchiveIndex()},
                           SyncSide{remote.Archive, remote.ArchiveText.get(),
                                    remote.Checked, remote.ArchiveIndex()});
    });
  }
  ReconciledLibrary out;
  std::optional<SyncFile> live = syncMergeFile(
      SyncSide{base.Live, base.LiveText.get(), base.Checked, &base.LiveIndex()},
      SyncSide{local.Live, local.LiveText.get(), local.Checked,
               &local.LiveIndex()},
      SyncSide{remote.Live, remote.LiveText.get(), remote.Checked,
               &remote.LiveIndex()});
  if (!live) return std::nullopt;
  out.Live = *std::move(live);
  if (archive) {
    std::optional<SyncFile>& merged = archive->Get();
    if (!merged) return std::nullopt;
    out.Archive = *std::move(merged);
  }

  syncLibrary result;
  result.Live = out.Live.Records;
  if (out.Archive) result.Archive = out.Archive->Records;
  if (!result.validFiles() ||
      !placedAsExpected(sides, indexes, *expected, result)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace zorvil::store::internal
