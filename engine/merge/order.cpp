// After every record is decided: note sibling orders both sides changed
// differently, bring back ancestors a kept record still needs, and order
// the file with every record after its parent. Sections may nest deeper
// than a thread's stack, so nothing here recurses.
#include <algorithm>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_join.h"
#include "merge/internal.h"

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

const entry* findMeta(std::initializer_list<const std::vector<entry>*> lists) {
  for (const auto* list : lists) {
    for (const entry& e : *list) {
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

void logOrderConflicts(const merged& m, const index& base, const index& ours,
                       const index& theirs, std::vector<Event>& events) {
  // The ids every side keeps under one parent, to the number of that parent.
  absl::flat_hash_map<std::string_view, size_t> stable;
  std::vector<parentRef> parents;
  absl::flat_hash_map<std::string, size_t> numbers;  // parent key -> number
  for (std::string_view id : base.order) {
    const entry* o = ours.find(id);
    const entry* t = theirs.find(id);
    if (o == nullptr || t == nullptr || m.find(id) == nullptr) continue;
    const entry* b = base.find(id);
    const std::string_view written = value(b, "parent");
    std::string key = parentKey(b);
    // A parent written byte for byte as the base's is the same parent.
    auto same = [&](const entry* e) {
      return value(e, "parent") == written || parentKey(e) == key;
    };
    if (!same(o) || !same(t)) continue;
    auto [it, added] = numbers.try_emplace(std::move(key), parents.size());
    if (added) parents.push_back(refOf(b));
    stable.emplace(id, it->second);
  }
  if (parents.empty()) return;
  using lists = std::vector<std::vector<std::string_view>>;
  auto siblings = [&](const index& side) {
    lists out(parents.size());
    for (std::string_view id : side.order) {
      auto it = stable.find(id);
      if (it != stable.end()) out[it->second].push_back(id);
    }
    return out;
  };
  const lists bl = siblings(base), ol = siblings(ours), tl = siblings(theirs);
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
    for (const std::string& id : m.order) {
      std::string p = str(m.find(id), "parent");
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
    const std::string* id;
    const entry* e;
  };
  absl::flat_hash_map<std::string, std::vector<member>> groups;
  for (const std::string& id : m.order) {
    const entry* e = m.find(id);
    groups[parentKey(e)].push_back(member{rankOf(id), &id, e});
  }
  for (auto& [key, group] : groups) {
    std::stable_sort(
        group.begin(), group.end(),
        [](const member& a, const member& b) { return a.rank < b.rank; });
  }
  std::vector<const entry*> out;
  out.reserve(m.order.size() + 1);
  if (meta != nullptr) out.push_back(meta);
  absl::flat_hash_set<const std::string*> placed;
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
    placed.insert(mem.id);
    enter(canonical(value(mem.e, "id")));
  }
  std::vector<std::string> missing;
  for (const std::string& id : m.order) {
    if (!placed.contains(&id)) missing.push_back(id);
  }
  if (!missing.empty()) {
    return {{},
            "merged records have missing or cyclic parents: " +
                absl::StrJoin(missing, ", ")};
  }
  return {std::move(out), ""};
}

}  // namespace zorvil::merge::internal
