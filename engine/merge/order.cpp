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

void logOrderConflicts(const std::vector<row>& rows,
                       std::vector<Event>& events) {
  // The kept ids every side has, in base order.
  std::vector<const row*> shared;
  for (const row& r : rows) {
    if (r.kept && r.base != nullptr && r.ours != nullptr &&
        r.theirs != nullptr) {
      shared.push_back(&r);
    }
  }
  std::sort(shared.begin(), shared.end(), [](const row* a, const row* b) {
    return a->baseSlot < b->baseSlot;
  });
  // Those that every side keeps under one parent, with the number of it.
  std::vector<std::pair<const row*, size_t>> stable;
  std::vector<parentRef> parents;
  absl::flat_hash_map<std::string, size_t> numbers;  // parent key -> number
  // The base's parent keys are worked out on the pool.
  std::vector<std::string> keys(shared.size());
  pool::ParallelFor(shared.size(),
                    [&](size_t k) { keys[k] = parentKey(shared[k]->base); });
  for (size_t k = 0; k < shared.size(); ++k) {
    const row* r = shared[k];
    const std::string_view written = value(r->base, "parent");
    std::string& key = keys[k];
    // A parent written byte for byte as the base's is the same parent.
    auto same = [&](const entry* e, std::string_view line) {
      return sameLine(line, r->baseLine) || value(e, "parent") == written ||
             parentKey(e) == key;
    };
    if (!same(r->ours, r->oursLine) || !same(r->theirs, r->theirsLine)) {
      continue;
    }
    auto [it, added] = numbers.try_emplace(std::move(key), parents.size());
    if (added) parents.push_back(refOf(r->base));
    stable.emplace_back(r, it->second);
  }
  if (parents.empty()) return;
  // Each side's children of each parent in that side's order.
  using lists = std::vector<std::vector<const row*>>;
  auto siblings = [&](size_t row::*slot) {
    std::vector<std::pair<const row*, size_t>> sorted = stable;
    std::sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
      return a.first->*slot < b.first->*slot;
    });
    lists out(parents.size());
    for (const auto& [r, parent] : sorted) out[parent].push_back(r);
    return out;
  };
  const lists bl = siblings(&row::baseSlot), ol = siblings(&row::oursSlot),
              tl = siblings(&row::theirsSlot);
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
    std::vector<std::string> noted;
    absl::flat_hash_set<std::string> seen;
    for (const entry* e : m.records) {
      std::string p = str(e, "parent");
      if (!p.empty() && m.find(p) == nullptr && seen.insert(p).second) {
        noted.push_back(std::move(p));
      }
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
  absl::flat_hash_map<std::string, std::vector<member>> groups;
  for (size_t n = 0; n < m.order.size(); ++n) {
    const entry* e = m.records[n];
    groups[parentKey(e)].push_back(member{rankOf(m.order[n]), n, e});
  }
  for (auto& [key, group] : groups) {
    std::stable_sort(
        group.begin(), group.end(),
        [](const member& a, const member& b) { return a.rank < b.rank; });
  }
  std::vector<const entry*> out;
  out.reserve(m.order.size() + 1);
  if (meta != nullptr) out.push_back(meta);
  std::vector<bool> placed(m.order.size());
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
    enter(canonical(value(mem.e, "id")));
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
