#include "list/section_titles.h"

#include <algorithm>
#include <array>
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

namespace {

using engine::LibrarySnapshot;

// Hands `visit` the place of each ancestor of the snapshot's folder at
// `place` that its title path names, nearest first, while `visit` answers
// true: as pathOf, projects_root folders and those of the folder's own
// title are left out and the climb ends at a folder met twice.
template <typename Visit>
void climbPath(const LibrarySnapshot& library, std::size_t place, Visit visit) {
  const std::vector<LibrarySnapshot::FolderLinks>& links =
      library.folderLinks();
  const std::int32_t own = links[place].titled;
  // Chains are short: a repeat is looked for among the first folders
  // walked, in a set only once the walk gets long.
  constexpr std::size_t kShortWalk = 32;
  std::array<std::int32_t, kShortWalk> chain;
  chain[0] = static_cast<std::int32_t>(place);
  std::size_t walked = 1;
  std::optional<absl::flat_hash_set<std::int32_t>> met;
  for (std::int32_t at = links[place].parent; at >= 0;
       at = links[static_cast<std::size_t>(at)].parent) {
    if (walked < kShortWalk) {
      if (std::find(chain.begin(), chain.begin() + walked, at) !=
          chain.begin() + walked) {
        return;
      }
      chain[walked++] = at;
    } else {
      if (!met.has_value()) met.emplace(chain.begin(), chain.end());
      if (!met->insert(at).second) return;
    }
    const LibrarySnapshot::FolderLinks& link =
        links[static_cast<std::size_t>(at)];
    if (link.kind == LibrarySnapshot::FolderLinks::Kind::kProjectsRoot ||
        link.titled == own) {
      continue;
    }
    if (!visit(at)) return;
  }
}

// The word a project or an area with nothing above it is labelled with.
std::string_view wordOf(const LibrarySnapshot::FolderLinks& link) {
  switch (link.kind) {
    case LibrarySnapshot::FolderLinks::Kind::kProject:
      return "Project";
    case LibrarySnapshot::FolderLinks::Kind::kArea:
      return "Area";
    default:
      return {};
  }
}

}  // namespace

void titleDepths(const LibrarySnapshot& library,
                 std::span<const engine::Folder* const> folders, bool unfiled,
                 std::span<std::size_t> depths) {
  std::fill(depths.begin(), depths.end(), 0);
  const std::size_t count = folders.size() + (unfiled ? 1 : 0);
  if (count < 2) return;
  const std::vector<engine::Folder>& all = library.folders();
  const std::vector<LibrarySnapshot::FolderLinks>& links =
      library.folderLinks();
  // The parts of each entry's path, nearest first, as the title runs of
  // the folders they name: two parts have one key exactly when they have
  // one run. Joined labels then compare as these do unless a part holds
  // the chevron they are joined with.
  absl::InlinedVector<std::int32_t, 64> parts;
  absl::InlinedVector<std::size_t, 17> ends;  // of each entry's parts
  ends.reserve(count);
  bool joinable = true;
  std::optional<std::int32_t> wordRuns[2];
  for (const engine::Folder* folder : folders) {
    const std::size_t start = parts.size();
    const auto place = static_cast<std::size_t>(folder - all.data());
    climbPath(library, place, [&](std::int32_t at) {
      const LibrarySnapshot::FolderLinks& link =
          links[static_cast<std::size_t>(at)];
      joinable = joinable && !link.chevron;
      parts.push_back(link.titled);
      return true;
    });
    if (const std::string_view word =
            parts.size() == start ? wordOf(links[place]) : std::string_view();
        !word.empty()) {
      // A word stands for the folders titled so, else for no run at all.
      std::optional<std::int32_t>& run = wordRuns[word == "Area" ? 1 : 0];
      if (!run.has_value()) {
        const auto titled = library.foldersTitled(engine::titleKey(word));
        run = titled.empty()
                  ? -1 - static_cast<std::int32_t>(word.size())
                  : links[static_cast<std::size_t>(titled.front() - all.data())]
                        .titled;
      }
      parts.push_back(*run);
    }
    ends.push_back(parts.size());
  }
  if (unfiled) ends.push_back(parts.size());

  if (!joinable) {
    // Joined labels may meet across parts: compare the texts themselves.
    std::vector<TitleEntry> entries;
    entries.reserve(count);
    for (const engine::Folder* folder : folders) {
      entries.push_back({folder->title, folder->id, folder});
    }
    if (unfiled) entries.push_back({"Unfiled", std::nullopt});
    const Settled settled = settle(library, entries);
    std::copy_n(settled.depths.begin(), depths.size(), depths.begin());
    return;
  }

  const auto begin = [&ends](std::size_t i) {
    return i == 0 ? std::size_t{0} : ends[i - 1];
  };
  absl::InlinedVector<std::size_t, 17> depth(count, 0);
  const auto same = [&](std::size_t i, std::size_t j) {
    return depth[i] == depth[j] &&
           std::equal(parts.begin() + begin(i),
                      parts.begin() + begin(i) + depth[i],
                      parts.begin() + begin(j));
  };
  // Every entry has the one title key at first.
  absl::InlinedVector<bool, 17> shared(count, true);
  absl::InlinedVector<std::size_t, 17> order;
  for (;;) {
    bool deeper = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (shared[i] && depth[i] < ends[i] - begin(i)) {
        ++depth[i];
        deeper = true;
      }
    }
    if (!deeper) break;
    std::fill(shared.begin(), shared.end(), false);
    constexpr std::size_t kFewEntries = 16;
    if (count <= kFewEntries) {
      for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
          if (same(i, j)) shared[i] = shared[j] = true;
        }
      }
      continue;
    }
    // Many are sorted, so that equal ones stand together.
    order.resize(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
      if (depth[i] != depth[j]) return depth[i] < depth[j];
      return std::lexicographical_compare(
          parts.begin() + begin(i), parts.begin() + begin(i) + depth[i],
          parts.begin() + begin(j), parts.begin() + begin(j) + depth[j]);
    });
    for (std::size_t k = 1; k < count; ++k) {
      if (same(order[k - 1], order[k])) {
        shared[order[k - 1]] = shared[order[k]] = true;
      }
    }
  }
  std::copy_n(depth.begin(), depths.size(), depths.begin());
}

void appendTitle(const LibrarySnapshot& library, std::size_t place,
                 std::size_t depth, std::string& out) {
  const std::vector<LibrarySnapshot::FolderLinks>& links =
      library.folderLinks();
  const std::string_view title = library.folderTitleAt(place);
  absl::InlinedVector<std::int32_t, 8> nearest;
  if (depth > 0) {
    climbPath(library, place, [&](std::int32_t at) {
      nearest.push_back(at);
      return nearest.size() < depth;
    });
  }
  const std::string_view word =
      depth > 0 && nearest.empty() ? wordOf(links[place]) : std::string_view();
  if (nearest.empty() && word.empty()) {
    out += title;
    return;
  }
  // One reserve for the whole label.
  std::size_t size = title.size() + kDot.size() + word.size();
  for (const std::int32_t at : nearest) {
    size += library.folderTitleAt(static_cast<std::size_t>(at)).size();
  }
  if (nearest.size() > 1) size += (nearest.size() - 1) * kChevron.size();
  out.reserve(out.size() + size);
  out += title;
  out += kDot;
  out += word;
  for (auto it = nearest.rbegin(); it != nearest.rend(); ++it) {
    if (it != nearest.rbegin()) out += kChevron;
    out += library.folderTitleAt(static_cast<std::size_t>(*it));
  }
}

std::vector<std::string> ancestorTitles(const engine::LibrarySnapshot& library,
                                        std::string_view folderId,
                                        std::string_view title) {
  const std::vector<std::string_view> path =
      pathOf(library, library.folder(folderId), title);
  return {path.begin(), path.end()};
}

}  // namespace orvanta::list
