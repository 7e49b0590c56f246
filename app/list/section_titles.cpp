#include "list/section_titles.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"

namespace orvanta::list {
namespace {

constexpr std::string_view kRoot = "root";

constexpr std::string_view kDot = " \u00b7 ";
constexpr std::string_view kChevron = " \u203a ";

// The titles of the folder's chain from the top, as views into the
// snapshot (or the words "Project" and "Area").
std::vector<std::string_view> pathOf(const engine::LibrarySnapshot& library,
                                     const engine::Folder* start,
                                     std::string_view title) {
  if (start == nullptr) return {};
  // Every folder walked, from the folder up. Chains are short: a repeat is
  // looked for among them until the walk gets long, in a set only then.
  constexpr std::size_t kShortWalk = 32;
  absl::InlinedVector<const engine::Folder*, 8> chain;
  absl::flat_hash_set<const engine::Folder*> met;
  const auto firstVisit = [&](const engine::Folder* folder) {
    if (chain.size() < kShortWalk) {
      if (std::find(chain.begin(), chain.end(), folder) != chain.end()) {
        return false;
      }
    } else {
      if (met.empty()) met.insert(chain.begin(), chain.end());
      if (!met.insert(folder).second) return false;
    }
    chain.push_back(folder);
    return true;
  };
  // A folder of the snapshot has its parent's place at hand; any other is
  // looked up by its parent id.
  const std::vector<engine::Folder>& folders = library.folders();
  const std::vector<engine::LibrarySnapshot::FolderLinks>& links =
      library.folderLinks();
  std::optional<std::size_t> place = library.placeOf(*start);
  for (const engine::Folder* folder = start;
       folder != nullptr && firstVisit(folder);) {
    if (place.has_value()) {
      const std::int32_t parent = links[*place].parent;
      if (parent < 0) break;
      place = static_cast<std::size_t>(parent);
      folder = &folders[*place];
      continue;
    }
    if (!folder->parentId.has_value()) break;
    folder = library.folder(*folder->parentId);
    if (folder != nullptr) place = library.placeOf(*folder);
  }
  std::vector<std::string_view> path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->kind == "projects_root") continue;
    if (!engine::sameTitle((*it)->title, title)) path.push_back((*it)->title);
  }
  if (path.empty()) {
    if (start->kind == "project") return {"Project"};
    if (start->kind == "area") return {"Area"};
  }
  return path;
}

// `title` with the last `depth` entries of `path`.
template <typename Text>
std::string labelAt(std::string_view title, const std::vector<Text>& path,
                    std::size_t depth) {
  std::string label(title);
  if (depth == 0) return label;
  label += kDot;
  for (std::size_t i = path.size() - depth; i < path.size(); ++i) {
    if (i > path.size() - depth) label += kChevron;
    label += path[i];
  }
  return label;
}

// Whether two or more of `keys` are equal, each flagged.
std::vector<bool> collisions(const std::vector<std::string>& keys) {
  // A few keys are compared pairwise; a map pays only for many.
  constexpr std::size_t kFewKeys = 16;
  if (keys.size() <= kFewKeys) {
    std::vector<bool> shared(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      for (std::size_t j = i + 1; j < keys.size(); ++j) {
        if (keys[i] == keys[j]) shared[i] = shared[j] = true;
      }
    }
    return shared;
  }
  absl::flat_hash_map<std::string_view, int> counts;
  counts.reserve(keys.size());
  for (const std::string& key : keys) ++counts[key];
  std::vector<bool> shared(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) shared[i] = counts[keys[i]] > 1;
  return shared;
}

}  // namespace

Groups groupedBySection(const Rows& items, std::string_view title,
                        std::string_view idPrefix) {
  absl::flat_hash_map<std::string_view, std::size_t> indexOf;
  Groups groups;
  for (const engine::Item* item : items) {
    const std::string_view key = item->sectionId.has_value()
                                     ? std::string_view(*item->sectionId)
                                     : kRoot;
    const auto [slot, added] = indexOf.try_emplace(key, groups.size());
    if (added) {
      groups.push_back(GroupRows{std::string(idPrefix) + "/" + std::string(key),
                                 std::string(key == kRoot ? "Unfiled" : title),
                                 {},
                                 std::string(key)});
    }
    groups[slot->second].items.push_back(item);
  }
  if (const auto root = indexOf.find(kRoot); root != indexOf.end()) {
    const auto at = groups.begin() + static_cast<std::ptrdiff_t>(root->second);
    std::rotate(at, at + 1, groups.end());
  }
  return groups;
}

Groups parentTitles(const engine::LibrarySnapshot& library, Groups groups) {
  std::vector<TitleEntry> entries;
  entries.reserve(groups.size());
  for (const GroupRows& group : groups) {
    TitleEntry entry{group.title, std::nullopt};
    if (group.section.has_value() && *group.section != kRoot) {
      entry.folderId = group.section;
    }
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> titles = distinctTitles(library, entries);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    groups[i].title = std::move(titles[i]);
  }
  return groups;
}

namespace {

// How many path entries each entry's label takes, with the paths read.
struct Settled {
  std::vector<std::size_t> depths;
  std::vector<std::vector<std::string_view>> paths;
};

Settled settle(const engine::LibrarySnapshot& library,
               const std::vector<TitleEntry>& entries) {
  // Labels are compared lower-cased; lower-casing goes code point by code
  // point and the joins have no case, so a label's key is joined from the
  // keys of its parts.
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const TitleEntry& entry : entries) {
    keys.push_back(engine::titleKey(entry.title));
  }
  Settled settled{std::vector<std::size_t>(entries.size(), 0),
                  std::vector<std::vector<std::string_view>>(entries.size())};
  std::vector<bool> shared = collisions(keys);
  if (std::find(shared.begin(), shared.end(), true) == shared.end()) {
    return settled;
  }

  const std::vector<std::string> titleKeys = keys;
  std::vector<std::size_t>& depths = settled.depths;
  std::vector<std::vector<std::string_view>>& paths = settled.paths;
  std::vector<std::vector<std::string>> pathKeys(entries.size());
  std::vector<bool> read(entries.size(), false);
  // A path is read the first time its entry's label is shared; most
  // entries never need one.
  const auto readPath = [&](std::size_t i) {
    read[i] = true;
    const TitleEntry& entry = entries[i];
    if (!entry.folderId.has_value()) return;
    paths[i] = pathOf(library,
                      entry.folder != nullptr ? entry.folder
                                              : library.folder(*entry.folderId),
                      entry.title);
    pathKeys[i].reserve(paths[i].size());
    for (std::string_view part : paths[i]) {
      pathKeys[i].push_back(engine::titleKey(part));
    }
  };
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (shared[i] && !read[i]) readPath(i);
      if (shared[i] && depths[i] < paths[i].size()) {
        ++depths[i];
        keys[i] = labelAt(titleKeys[i], pathKeys[i], depths[i]);
        deeper = true;
      }
    }
    if (deeper) shared = collisions(keys);
  }
  return settled;
}

}  // namespace

std::vector<std::string> distinctTitles(
    const engine::LibrarySnapshot& library,
    const std::vector<TitleEntry>& entries) {
  const Settled settled = settle(library, entries);
  std::vector<std::string> labels;
  labels.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    labels.push_back(
        labelAt(entries[i].title, settled.paths[i], settled.depths[i]));
  }
  return labels;
}

std::string distinctTitle(const engine::LibrarySnapshot& library,
                          const std::vector<TitleEntry>& entries,
                          std::size_t index) {
  const Settled settled = settle(library, entries);
  return labelAt(entries.at(index).title, settled.paths[index],
                 settled.depths[index]);
}

std::vector<std::string> ancestorTitles(const engine::LibrarySnapshot& library,
                                        std::string_view folderId,
                                        std::string_view title) {
  const std::vector<std::string_view> path =
      pathOf(library, library.folder(folderId), title);
  return {path.begin(), path.end()};
}

}  // namespace orvanta::list
