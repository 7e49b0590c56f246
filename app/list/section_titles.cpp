#include "list/section_titles.h"

#include <QString>
#include <algorithm>
#include <cstddef>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"

namespace orvanta::list {
namespace {

using FolderIndex =
    absl::flat_hash_map<std::string_view, const engine::Folder*>;

constexpr std::string_view kRoot = "root";

std::string lowerCased(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
      .toLower()
      .toStdString();
}

FolderIndex folderIndex(const engine::LibrarySnapshot& library) {
  FolderIndex index;
  index.reserve(library.folders().size());
  for (const engine::Folder& folder : library.folders()) {
    index.try_emplace(folder.id, &folder);
  }
  return index;
}

std::vector<std::string> ancestorsOf(const FolderIndex& folders,
                                     std::string_view folderId,
                                     std::string_view title) {
  const auto start = folders.find(folderId);
  if (start == folders.end()) return {};
  std::vector<const engine::Folder*> chain;
  absl::flat_hash_set<const engine::Folder*> met;
  for (const engine::Folder* folder = start->second;
       folder != nullptr && met.insert(folder).second;) {
    if (folder->kind != "projects_root") chain.push_back(folder);
    if (!folder->parentId.has_value()) break;
    const auto parent = folders.find(*folder->parentId);
    folder = parent == folders.end() ? nullptr : parent->second;
  }
  const std::string own = lowerCased(title);
  std::vector<std::string> path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (lowerCased((*it)->title) != own) path.push_back((*it)->title);
  }
  if (path.empty()) {
    if (start->second->kind == "project") return {"Project"};
    if (start->second->kind == "area") return {"Area"};
  }
  return path;
}

// The title with the last `depth` entries of `path`.
std::string labelAt(const std::string& title,
                    const std::vector<std::string>& path, std::size_t depth) {
  if (depth == 0) return title;
  std::string label = title + " \u00b7 ";
  for (std::size_t i = path.size() - depth; i < path.size(); ++i) {
    if (i > path.size() - depth) label += " \u203a ";
    label += path[i];
  }
  return label;
}

// Whether two or more of `labels` are equal lower-cased, each flagged.
std::vector<bool> collisions(const std::vector<std::string>& labels) {
  std::vector<std::string> keys;
  keys.reserve(labels.size());
  absl::flat_hash_map<std::string_view, int> counts;
  for (const std::string& label : labels) keys.push_back(lowerCased(label));
  for (const std::string& key : keys) ++counts[key];
  std::vector<bool> shared(labels.size());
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

std::vector<std::string> distinctTitles(
    const engine::LibrarySnapshot& library,
    const std::vector<TitleEntry>& entries) {
  std::vector<std::string> labels;
  labels.reserve(entries.size());
  for (const TitleEntry& entry : entries) labels.push_back(entry.title);
  std::vector<bool> shared = collisions(labels);
  if (std::find(shared.begin(), shared.end(), true) == shared.end()) {
    return labels;
  }

  // Paths only once some titles collide; most lists need none.
  const FolderIndex folders = folderIndex(library);
  std::vector<std::vector<std::string>> paths;
  paths.reserve(entries.size());
  for (const TitleEntry& entry : entries) {
    paths.push_back(entry.folderId.has_value()
                        ? ancestorsOf(folders, *entry.folderId, entry.title)
                        : std::vector<std::string>{});
  }
  std::vector<std::size_t> depths(entries.size(), 0);
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (shared[i] && depths[i] < paths[i].size()) {
        ++depths[i];
        deeper = true;
      }
    }
    if (!deeper) break;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      labels[i] = labelAt(entries[i].title, paths[i], depths[i]);
    }
    shared = collisions(labels);
  }
  return labels;
}

std::vector<std::string> ancestorTitles(const engine::LibrarySnapshot& library,
                                        std::string_view folderId,
                                        std::string_view title) {
  return ancestorsOf(folderIndex(library), folderId, title);
}

}  // namespace orvanta::list
