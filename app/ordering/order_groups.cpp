#include "ordering/order_groups.h"

#include <algorithm>
#include <span>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "list/section_titles.h"
#include "ordering/task_position.h"

namespace orvanta::ordering {
namespace {

using engine::Folder;
using engine::LibrarySnapshot;

constexpr std::string_view kUnfiled = "Unfiled";

// The display titles of the folders whose titles share `key`, one per
// folder in order: what folderTitle gives each of them.
std::vector<std::string> titlesSharing(const LibrarySnapshot& library,
                                       std::span<const Folder* const> folders,
                                       std::string_view key) {
  std::vector<list::TitleEntry> entries;
  entries.reserve(folders.size() + 1);
  for (const Folder* folder : folders) {
    entries.push_back({folder->title, folder->id, folder});
  }
  // Told apart from the top-level group, which already has that title.
  if (key == "unfiled") entries.push_back({kUnfiled, std::nullopt});
  std::vector<std::string> titles = list::distinctTitles(library, entries);
  titles.resize(folders.size());
  return titles;
}

// folderTitle of a folder the snapshot found by its id.
std::string titleOf(const LibrarySnapshot& library, const Folder& folder) {
  const std::string key = engine::titleKey(folder.title);
  const std::span<const Folder* const> sharing = library.foldersTitled(key);
  if (sharing.size() == 1 && key != "unfiled") return folder.title;
  const auto at = std::find(sharing.begin(), sharing.end(), &folder);
  if (at == sharing.end()) return folder.title;
  return std::move(titlesSharing(
      library, sharing, key)[static_cast<std::size_t>(at - sharing.begin())]);
}

// Hands `parent` each order parent of `group` once, in order, as a view
// into the group or the snapshot.
template <typename Parent>
void forEachOrderParent(const LibrarySnapshot& library,
                        const list::GroupRows& group, Parent parent) {
  if (group.id == kUnfiled) {
    parent(kRoot);
    return;
  }
  if (const Folder* folder = library.folder(group.id); folder != nullptr) {
    // acceptsTasks of the id, with the folder already found.
    const engine::Item* task = library.item(group.id);
    if (task != nullptr ? canHoldSubtasks(*task) : !folder->state.has_value()) {
      parent(group.id);
    }
    return;
  }
  absl::flat_hash_set<std::string_view> seen;
  for (const engine::Item* item : group.items) {
    if (item->state == "PROPOSED") continue;
    const std::string_view section = item->sectionId.has_value()
                                         ? std::string_view(*item->sectionId)
                                         : kRoot;
    if (seen.insert(section).second && acceptsTasks(library, section)) {
      parent(section);
    }
  }
}

}  // namespace

std::vector<std::string> orderParents(const LibrarySnapshot& library,
                                      const list::GroupRows& group) {
  std::vector<std::string> parents;
  forEachOrderParent(library, group, [&parents](std::string_view parent) {
    parents.emplace_back(parent);
  });
  return parents;
}

std::vector<OrderDestination> orderDestinations(const LibrarySnapshot& library,
                                                std::string_view view,
                                                const list::Groups& groups) {
  constexpr std::string_view kFolderRoute = "folder:";
  const bool outline = view == "outline";
  const bool inbox = view == "inbox";
  absl::flat_hash_set<std::string> scope;
  if (view.starts_with(kFolderRoute)) {
    scope = list::folderScope(library, view.substr(kFolderRoute.size()));
  } else if (!outline && !inbox) {
    return {};
  }

  absl::flat_hash_set<std::string_view> parents;
  parents.reserve(groups.size());
  for (const list::GroupRows& group : groups) {
    forEachOrderParent(library, group, [&parents](std::string_view parent) {
      parents.insert(parent);
    });
  }

  // Display titles are worked out once per shared title, for every folder
  // that shares it, so the folders of one title cost one pass together.
  // They are kept by the folder's place in the snapshot's list.
  const std::vector<Folder>& folders = library.folders();
  std::vector<std::string> titles(folders.size());
  std::vector<bool> titled(folders.size(), false);
  const auto placeOf = [&folders](const Folder* folder) {
    return static_cast<std::size_t>(folder - folders.data());
  };
  std::vector<OrderDestination> destinations;
  for (const Folder& folder : folders) {
    if (folder.state.has_value() || parents.contains(folder.id)) continue;
    if (inbox && folder.kind != "inbox") continue;
    if (!outline && !inbox && !scope.contains(folder.id)) continue;
    // A later folder with the id of an earlier one stands for that one.
    if (library.folder(folder.id) != &folder) continue;
    const std::size_t place = placeOf(&folder);
    if (!titled[place]) {
      const std::string key = engine::titleKey(folder.title);
      const std::span<const Folder* const> sharing = library.foldersTitled(key);
      std::vector<std::string> labels = titlesSharing(library, sharing, key);
      for (std::size_t i = 0; i < sharing.size(); ++i) {
        titles[placeOf(sharing[i])] = std::move(labels[i]);
        titled[placeOf(sharing[i])] = true;
      }
    }
    destinations.push_back({folder.id, std::move(titles[place])});
  }
  if (outline && !parents.contains(kRoot)) {
    destinations.push_back({std::string(kRoot), std::string(kUnfiled)});
  }
  return destinations;
}

std::size_t endDropGroupCount(const LibrarySnapshot& library,
                              const list::Groups& groups) {
  if (groups.empty()) return 0;
  std::size_t count = 0;
  bool root = false;
  forEachOrderParent(library, groups.back(), [&](std::string_view parent) {
    ++count;
    root = parent == kRoot;
  });
  return count == 1 && root ? groups.size() - 1 : groups.size();
}

std::string moveToEndTitle(const LibrarySnapshot& library,
                           std::string_view container) {
  if (container == kRoot) return "Move to end of Unfiled";
  std::string name = "destination";
  if (const engine::Item* item = library.item(container); item != nullptr) {
    name = item->title;
  } else if (const Folder* folder = library.folder(container);
             folder != nullptr) {
    name = titleOf(library, *folder);
  }
  return "Move to end of \u201c" + name + "\u201d";
}

std::optional<std::string> folderTitle(const LibrarySnapshot& library,
                                       std::string_view folderId) {
  const Folder* folder = library.folder(folderId);
  if (folder == nullptr) return std::nullopt;
  return titleOf(library, *folder);
}

}  // namespace orvanta::ordering
