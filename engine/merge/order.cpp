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

absl::flat_hash_map<std::string, size_t> ranksOf(
    const std::vector<entry>& entries) {
  absl::flat_hash_map<std::string, size_t> out;
  out.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (auto s = decodeString(value(&entries[i], "id"))) {
      out[*std::move(s)] = i;
    }
  }
  return out;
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

void logOrderConflicts(const merged& m, const std::vector<entry>& base,
                       const std::vector<entry>& ours,
                       std::vector<Event>& events,
                       const std::vector<entry>& theirs) {
  const index bi = indexByID(base), oi = indexByID(ours),
              ti = indexByID(theirs);
  absl::flat_hash_map<std::string_view, std::string> stable;  // id -> key
  std::vector<parentRef> parents;
  absl::flat_hash_set<std::string> seenParents;
  for (std::string_view id : bi.order) {
    const entry* b = bi.find(id);
    const entry* o = oi.find(id);
    const entry* t = ti.find(id);
    if (o == nullptr || t == nullptr || m.find(id) == nullptr) continue;
    std::string key = parentKey(b);
    if (parentKey(o) != key || parentKey(t) != key) continue;
    if (seenParents.insert(key).second) parents.push_back(refOf(b));
    stable.emplace(id, std::move(key));
  }
  if (parents.empty()) return;
  using lists = absl::flat_hash_map<std::string, std::vector<std::string_view>>;
  auto siblings = [&](const index& side) {
    lists out;
    for (std::string_view id : side.order) {
      auto it = stable.find(id);
      if (it != stable.end()) out[it->second].push_back(id);
    }
    return out;
  };
  lists bl = siblings(bi), ol = siblings(oi), tl = siblings(ti);
  for (const parentRef& p : parents) {
    const auto& b = bl[p.key];
    const auto& o = ol[p.key];
    const auto& t = tl[p.key];
    if (b.size() >= 2 && b != o && b != t && o != t) {
      events.push_back(
          Event{p.name, "ours_ordering_conflict", {}, {}, nullptr});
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
    const merged& m, const std::vector<entry>& ours,
    const std::vector<entry>& theirs, const std::vector<entry>& base) {
  const entry* meta = findMeta({&ours, &theirs, &base});
  const auto ro = ranksOf(ours), rt = ranksOf(theirs), rb = ranksOf(base);
  auto rankOf = [&](const std::string& id) -> std::pair<int, size_t> {
    if (auto it = ro.find(id); it != ro.end()) return {0, it->second};
    if (auto it = rt.find(id); it != rt.end()) return {1, it->second};
    if (auto it = rb.find(id); it != rb.end()) return {2, it->second};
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
