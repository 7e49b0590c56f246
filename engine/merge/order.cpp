// After every record is decided: note sibling orders both sides changed
// differently, bring back ancestors a kept record still needs, and order
// the file with every record after its parent. Sections may nest deeper
// than a thread's stack, so nothing here recurses.
#include <algorithm>
#include <span>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_join.h"
#include "merge/internal.h"
#include "pool/pool.h"

namespace zorvil::merge::internal {
namespace {

struct parentRef {
  std::string key;
  std::string name;
};

parentRef refOf(const entry* e) {
  parentRef ref{parentKey(e), "root"};
  if (ref.key != kRootKey) {
    const std::string_view raw = value(e, "parent");
    auto s = decodeString(raw);
    ref.name = s ? *s : std::string(raw);
  }
  return ref;
}

const entry* findMeta(std::initializer_list<std::span<const entry>> lists) {
  for (const auto& list : lists) {
    for (const entry& e : list) {
      if (str(&e, "type") == "meta") return &e;
    }
  }
  return nullptr;
}

}  // namespace

std::string parentKey(const entry* e) {
  if (e == nullptr || nilValue(value(e, "parent")))
    return std::string(kRootKey);
  return canonical(value(e, "parent"));
}

namespace {

// The rows in order of one of their slots, each slot held by one row at
// most: placed by slot rather than sorted.
template <typename T, typename Slot>
std::vector<T> bySlot(const std::vector<T>& items, Slot slot) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t end = 0;
  for (const T& item : items) end = std::max(end, slot(item) + 1);
  std::vector<size_t> at(end, kNone);
  for (size_t k = 0; k < items.size(); ++k) at[slot(items[k])] = k;
  std::vector<T> out;
  out.reserve(items.size());
  for (size_t k : at) {
    if (k != kNone) out.push_back(items[k]);
  }
  return out;
}

}  // namespace

void logOrderConflicts(const std::vector<row>& rows,
                       std::vector<Event>& events) {
  // The kept ids every side has, in base order.
  std::vector<const row*> kept;
  for (const row& r : rows) {
    if (r.kept && r.base != nullptr && r.ours != nullptr &&
        r.theirs != nullptr) {
      kept.push_back(&r);
    }
  }
  const std::vector<const row*> shared =
      bySlot(kept, [](const row* r) { return r->baseSlot; });
  // Those that every side keeps under one parent, with the number of it.
  std::vector<std::pair<const row*, size_t>> stable;
  std::vector<parentRef> parents;
  absl::flat_hash_map<std::string, size_t> numbers;  // parent key -> number
  // The base's parent keys, and whether both sides keep each parent, are
  // worked out on the pool.
  std::vector<std::string> keys(shared.size());
  std::vector<char> unmoved(shared.size());
  pool::ParallelFor(shared.size(), [&](size_t k) {
    const row* r = shared[k];
    keys[k] = parentKey(r->base);
    const std::string_view written = value(r->base, "parent");
    // A parent written byte for byte as the base's is the same parent.
    auto same = [&](const entry* e, std::string_view line) {
      return sameLine(line, r->baseLine) || value(e, "parent") == written ||
             parentKey(e) == keys[k];
    };
    unmoved[k] = same(r->ours, r->oursLine) && same(r->theirs, r->theirsLine);
  });
  for (size_t k = 0; k < shared.size(); ++k) {
    if (!unmoved[k]) continue;
    const row* r = shared[k];
    auto [it, added] = numbers.try_emplace(std::move(keys[k]), parents.size());
    if (added) parents.push_back(refOf(r->base));
    stable.emplace_back(r, it->second);
  }
  if (parents.empty()) return;
  // Each side's children of each parent in that side's order.
  using lists = std::vector<std::vector<const row*>>;
  auto siblings = [&](size_t row::*slot) {
    lists out(parents.size());
    for (const auto& [r, parent] :
         bySlot(stable, [slot](const auto& s) { return s.first->*slot; })) {
      out[parent].push_back(r);
    }
    return out;
  };
  // The three sides' lists are made side by side.
  pool::Background<lists> base_lists([&] { return siblings(&row::baseSlot); });
  pool::Background<lists> ours_lists([&] { return siblings(&row::oursSlot); });
  const lists tl = siblings(&row::theirsSlot);
  const lists& bl = base_lists.Get();
  const lists& ol = ours_lists.Get();
  for (size_t p = 0; p < parents.size(); ++p) {
    const auto& b = bl[p];
    const auto& o = ol[p];
    const auto& t = tl[p];
    if (b.size() >= 2 && b != o && b != t && o != t) {
      events.push_back(
          Event{parents[p].name, "ours_ordering_conflict", {}, {}, nullptr});
    }
  }
}

void restoreRequiredAncestors(merged& m, const index& base, const index& ours,
                              const index& theirs, std::vector<Event>& events) {
  for (;;) {
    // Each record's parent is looked for on the pool; those missing are
    // noted in record order.
    std::vector<std::string> missing(m.records.size());
    pool::ParallelFor(m.records.size(), [&](size_t k) {
      std::string p = str(m.records[k], "parent");
      if (!p.empty() && m.find(p) == nullptr) missing[k] = std::move(p);
    });
    std::vector<std::string> noted;
    absl::flat_hash_set<std::string> seen;
    for (std::string& p : missing) {
      if (!p.empty() && seen.insert(p).second) noted.push_back(std::move(p));
    }
    bool restored = false;
    for (std::string& id : noted) {
      const entry* src = ours.find(id);
      if (src == nullptr) src = theirs.find(id);
      if (src == nullptr) src = base.find(id);
      if (src == nullptr) continue;
      m.owned.push_back(record::Clone(*src));
      events.push_back(Event{
          id, "restored_ancestor_for_edited_descendant", {}, {}, nullptr});
      m.add(std::move(id), &m.owned.back());
      restored = true;
    }
    if (!restored) return;
  }
}

std::pair<std::vector<const entry*>, std::string> orderRecords(
    const merged& m, const index& ours, const index& theirs,
    const index& base) {
  const entry* meta = findMeta({ours.records, theirs.records, base.records});
  // Where the id stands in ours, else theirs, else the base.
  auto rankOf = [&](std::string_view id) -> std::pair<int, size_t> {
    if (const entry* e = ours.find(id)) return {0, ours.position(e)};
    if (const entry* e = theirs.find(id)) return {1, theirs.position(e)};
    if (const entry* e = base.find(id)) return {2, base.position(e)};
    return {2, size_t{1} << 30};
  };
  struct member {
    std::pair<int, size_t> rank;
    size_t n;  // place in m.order
    const entry* e;
  };
  // Each record's parent key, rank and own key are worked out on the pool.
  const size_t n_records = m.order.size();
  std::vector<std::string> parent_keys(n_records);
  std::vector<std::string> own_keys(n_records);
  std::vector<std::pair<int, size_t>> ranks(n_records);
  pool::ParallelFor(n_records, [&](size_t n) {
    const entry* e = m.records[n];
    parent_keys[n] = parentKey(e);
    own_keys[n] = canonical(value(e, "id"));
    ranks[n] = rankOf(m.order[n]);
  });
  absl::flat_hash_map<std::string, std::vector<member>> groups;
  for (size_t n = 0; n < n_records; ++n) {
    groups[std::move(parent_keys[n])].push_back(
        member{ranks[n], n, m.records[n]});
  }
  std::vector<std::vector<member>*> sorted;
  sorted.reserve(groups.size());
  for (auto& [key, group] : groups) sorted.push_back(&group);
  pool::ParallelFor(
      sorted.size(),
      [&](size_t k) {
        std::stable_sort(
            sorted[k]->begin(), sorted[k]->end(),
            [](const member& a, const member& b) { return a.rank < b.rank; });
      },
      /*per_thread=*/64, /*chunk=*/16);
  std::vector<const entry*> out;
  out.reserve(n_records + 1);
  if (meta != nullptr) out.push_back(meta);
  std::vector<bool> placed(n_records);
  absl::flat_hash_set<std::string> walked;
  // Depth first with an explicit stack of (group, next position).
  std::vector<std::pair<const std::vector<member>*, size_t>> stack;
  auto enter = [&](const std::string& key) {
    auto it = groups.find(key);
    if (it != groups.end() && walked.insert(key).second) {
      stack.emplace_back(&it->second, 0);
    }
  };
  enter(std::string(kRootKey));
  while (!stack.empty()) {
    auto& [group, next] = stack.back();
    if (next == group->size()) {
      stack.pop_back();
      continue;
    }
    const member& mem = (*group)[next++];
    out.push_back(mem.e);
    placed[mem.n] = true;
    enter(own_keys[mem.n]);
  }
  std::vector<std::string> missing;
  for (size_t n = 0; n < m.order.size(); ++n) {
    if (!placed[n]) missing.push_back(m.order[n]);
  }
  if (!missing.empty()) {
    return {{},
            "merged records have missing or cyclic parents: " +
                absl::StrJoin(missing, ", ")};
  }
  return {std::move(out), ""};
}

}  // namespace zorvil::merge::internal
