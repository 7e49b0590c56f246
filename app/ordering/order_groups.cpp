#include "ordering/order_groups.h"

#include <algorithm>
#include <span>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "list/section_titles.h"
#include "ordering/task_position.h"

namespace orvanta::ordering {
namespace {

using engine::Folder;
using engine::LibrarySnapshot;

constexpr std::string_view kUnfiled = "Unfiled";

// Appends folderTitle of the snapshot's folder at `place` to `out`.
void appendFolderTitle(const LibrarySnapshot& library, std::size_t place,
                       std::string& out) {
  const LibrarySnapshot::FolderLinks& link = library.folderLinks()[place];
  const bool unfiled =
      engine::sameTitle(library.folderTitleAt(place), kUnfiled);
  if (link.sharing == 1 && !unfiled) {
    out += library.folderTitleAt(place);
    return;
  }
  const Folder& folder = library.folders()[place];
  const std::span<const Folder* const> sharing = library.foldersTitledAs(place);
  absl::InlinedVector<std::size_t, 16> depths(sharing.size());
  list::titleDepths(library, sharing, unfiled,
                    std::span<std::size_t>(depths.data(), depths.size()));
  const auto at = std::find(sharing.begin(), sharing.end(), &folder);
  list::appendTitle(
      library, place,
      at == sharing.end()
          ? 0
          : depths[static_cast<std::size_t>(at - sharing.begin())],
      out);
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
  // without a folder of that id. The other marks are how many ancestors
  // a shared title takes, once its title's folders are settled.
  constexpr std::int32_t kParent = -2;
  constexpr std::int32_t kUnsettled = -1;
  const std::vector<Folder>& folders = library.folders();
  const auto placeOf = [&folders](const Folder* folder) {
    return static_cast<std::size_t>(folder - folders.data());
  };
  std::vector<std::int32_t> marks(folders.size(), kUnsettled);
  bool rootIsParent = false;
  for (const list::GroupRows& group : groups) {
    forEachOrderParent(library, group,
                       [&](std::string_view parent, const Folder* folder) {
                         rootIsParent = rootIsParent || parent == kRoot;
                         if (folder != nullptr)
                           marks[placeOf(folder)] = kParent;
                       });
  }

  const std::vector<LibrarySnapshot::FolderLinks>& links =
      library.folderLinks();
  // Folders titled "Unfiled" share the run of that title.
  const std::span<const Folder* const> unfiledFolders =
      library.foldersTitled("unfiled");
  const std::int32_t unfiledRun =
      unfiledFolders.empty() ? -1
                             : links[placeOf(unfiledFolders.front())].titled;
  std::vector<OrderDestination> destinations;
  // The outline offers most folders; one reserve saves the regrowth.
  if (outline) destinations.reserve(folders.size() + 1);
  absl::InlinedVector<std::size_t, 16> depths;
  for (std::size_t place = 0; place < folders.size(); ++place) {
    // A later folder with the id of an earlier one stands for that one.
    const LibrarySnapshot::FolderLinks& link = links[place];
    if (!link.standsForId || link.closed || marks[place] == kParent) continue;
    if (inbox && link.kind != LibrarySnapshot::FolderLinks::Kind::kInbox) {
      continue;
    }
    const std::string_view id = library.folderIdAt(place);
    // Abseil's own string_view is the one its text hash takes.
    if (!outline && !inbox &&
        !scope.contains(absl::string_view(id.data(), id.size()))) {
      continue;
    }
    OrderDestination& destination = destinations.emplace_back();
    destination.id = id;
    const bool unfiled = link.titled == unfiledRun;
    // A title that no other folder has is the display title.
    if (link.sharing == 1 && !unfiled) {
      destination.title = library.folderTitleAt(place);
      continue;
    }
    if (marks[place] == kUnsettled) {
      // The first destination of a shared title settles all its folders.
      const std::span<const Folder* const> sharing =
          library.foldersTitledAs(place);
      depths.resize(sharing.size());
      list::titleDepths(library, sharing, unfiled,
                        std::span<std::size_t>(depths.data(), depths.size()));
      for (std::size_t i = 0; i < sharing.size(); ++i) {
        std::int32_t& mark = marks[placeOf(sharing[i])];
        if (mark != kParent) mark = static_cast<std::int32_t>(depths[i]);
      }
    }
    list::appendTitle(library, place, static_cast<std::size_t>(marks[place]),
                      destination.title);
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
  constexpr std::string_view kOpen = "Move to end of \u201c";
  constexpr std::string_view kClose = "\u201d";
  // A folder's title gets room for a few ancestors, so that the label is
  // built in one allocation.
  constexpr std::size_t kPathRoom = 64;
  std::string_view name = "destination";
  std::optional<std::size_t> place;
  if (const engine::Item* item = library.item(container); item != nullptr) {
    name = item->title;
  } else if (const Folder* folder = library.folder(container);
             folder != nullptr) {
    place = static_cast<std::size_t>(folder - library.folders().data());
    name = library.folderTitleAt(*place);
  }
  std::string title;
  title.reserve(kOpen.size() + name.size() + kClose.size() +
                (place.has_value() ? kPathRoom : 0));
  title += kOpen;
  if (place.has_value()) {
    appendFolderTitle(library, *place, title);
  } else {
    title += name;
  }
  title += kClose;
  return title;
}

std::optional<std::string> folderTitle(const LibrarySnapshot& library,
                                       std::string_view folderId) {
  const Folder* folder = library.folder(folderId);
  if (folder == nullptr) return std::nullopt;
  std::string title;
  appendFolderTitle(library,
                    static_cast<std::size_t>(folder - library.folders().data()),
                    title);
  return title;
}

}  // namespace orvanta::ordering
