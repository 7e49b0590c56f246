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

// The entries distinctTitles tells `folders` apart by, which share one
// title (a title of "Unfiled" when `unfiled`).
std::vector<list::TitleEntry> entriesOf(std::span<const Folder* const> folders,
                                        bool unfiled) {
  std::vector<list::TitleEntry> entries;
  entries.reserve(folders.size() + 1);
  for (const Folder* folder : folders) {
    entries.push_back({folder->title, folder->id, folder});
  }
  // Told apart from the top-level group, which already has that title.
  if (unfiled) entries.push_back({kUnfiled, std::nullopt});
  return entries;
}

// folderTitle of a folder the snapshot found by its id.
std::string titleOf(const LibrarySnapshot& library, const Folder& folder) {
  const bool unfiled = engine::sameTitle(folder.title, kUnfiled);
  const std::optional<std::size_t> place = library.placeOf(folder);
  const std::span<const Folder* const> sharing =
      place.has_value() ? library.foldersTitledAs(*place)
                        : library.foldersTitled(engine::titleKey(folder.title));
  if (sharing.size() == 1 && !unfiled) return folder.title;
  const auto at = std::find(sharing.begin(), sharing.end(), &folder);
  if (at == sharing.end()) return folder.title;
  return list::distinctTitle(library, entriesOf(sharing, unfiled),
                             static_cast<std::size_t>(at - sharing.begin()));
}

// Hands `parent` each order parent of `group` once, in order, as a view
// into the group or the snapshot, with the snapshot's folder of that id
// (or null).
template <typename Parent>
void forEachOrderParent(const LibrarySnapshot& library,
                        const list::GroupRows& group, Parent parent) {
  if (group.id == kUnfiled) {
    parent(kRoot, library.folder(kRoot));
    return;
  }
  if (const Folder* folder = library.folder(group.id); folder != nullptr) {
    // acceptsTasks of the id, with the folder already found.
    const engine::Item* task = library.item(group.id);
    const auto place =
        static_cast<std::size_t>(folder - library.folders().data());
    if (task != nullptr ? canHoldSubtasks(*task)
                        : !library.folderLinks()[place].closed) {
      parent(group.id, folder);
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
      parent(section, library.folder(section));
    }
  }
}

}  // namespace

std::vector<std::string> orderParents(const LibrarySnapshot& library,
                                      const list::GroupRows& group) {
  std::vector<std::string> parents;
  forEachOrderParent(library, group,
                     [&parents](std::string_view parent, const Folder*) {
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

  // Parents are marked by their folder's place; "root" may be one even
  // without a folder of that id.
  const std::vector<Folder>& folders = library.folders();
  const auto placeOf = [&folders](const Folder* folder) {
    return static_cast<std::size_t>(folder - folders.data());
  };
  std::vector<bool> isParent(folders.size(), false);
  bool rootIsParent = false;
  for (const list::GroupRows& group : groups) {
    forEachOrderParent(library, group,
                       [&](std::string_view parent, const Folder* folder) {
                         rootIsParent = rootIsParent || parent == kRoot;
                         if (folder != nullptr)
                           isParent[placeOf(folder)] = true;
                       });
  }

  // A title that no other folder has is the display title. Those of a
  // shared title are worked out once, for every folder that shares it.
  const std::vector<LibrarySnapshot::FolderLinks>& links =
      library.folderLinks();
  // Labels of shared titles wait here for the later folders of the title,
  // by place; each is taken when its folder is met.
  absl::flat_hash_map<std::size_t, std::string> waiting;
  // Folders titled "Unfiled" share the run of that title.
  const std::span<const Folder* const> unfiledFolders =
      library.foldersTitled("unfiled");
  const std::int32_t unfiledRun =
      unfiledFolders.empty() ? -1
                             : links[placeOf(unfiledFolders.front())].titled;
  std::vector<OrderDestination> destinations;
  // The outline offers most folders; one reserve saves the regrowth.
  if (outline) destinations.reserve(folders.size() + 1);
  for (std::size_t place = 0; place < folders.size(); ++place) {
    const Folder& folder = folders[place];
    // A later folder with the id of an earlier one stands for that one.
    const LibrarySnapshot::FolderLinks& link = links[place];
    if (!link.standsForId || link.closed || isParent[place]) continue;
    if (inbox && folder.kind != "inbox") continue;
    if (!outline && !inbox && !scope.contains(folder.id)) continue;
    const bool unfiled = link.titled == unfiledRun;
    if (link.sharing == 1 && !unfiled) {
      destinations.push_back({folder.id, folder.title});
      continue;
    }
    if (const auto label = waiting.find(place); label != waiting.end()) {
      destinations.push_back({folder.id, std::move(label->second)});
      waiting.erase(label);
      continue;
    }
    // The first destination of its title labels the rest of them.
    const std::span<const Folder* const> sharing =
        library.foldersTitledAs(place);
    std::vector<std::string> labels =
        list::distinctTitles(library, entriesOf(sharing, unfiled));
    for (std::size_t i = 0; i < sharing.size(); ++i) {
      const std::size_t other = placeOf(sharing[i]);
      if (other == place) {
        destinations.push_back({folder.id, std::move(labels[i])});
        continue;
      }
      const LibrarySnapshot::FolderLinks& next = links[other];
      if (other < place || !next.standsForId || next.closed ||
          isParent[other]) {
        continue;
      }
      waiting.emplace(other, std::move(labels[i]));
    }
  }
  if (outline && !rootIsParent) {
    destinations.push_back({std::string(kRoot), std::string(kUnfiled)});
  }
  return destinations;
}

std::size_t endDropGroupCount(const LibrarySnapshot& library,
                              const list::Groups& groups) {
  if (groups.empty()) return 0;
  std::size_t count = 0;
  bool root = false;
  forEachOrderParent(library, groups.back(),
                     [&](std::string_view parent, const Folder*) {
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
