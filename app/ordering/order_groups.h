#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/snapshot.h"
#include "list/row_groups.h"

// The end-of-destination strips of a tree-arranged list while a task is
// dragged: which containers a drop after each group appends to, the extra
// destinations for folders without a group of their own, where they go and
// what their strips read; and the display title of a folder. Pure functions
// of the snapshot, any thread; none fails. Group titles and their section
// splits are list::parentTitles and list::groupedBySection.
namespace orvanta::ordering {

// A container a drop on an extra strip appends to.
struct OrderDestination {
  std::string id;     // a folder id, or "root"
  std::string title;  // the folder's display title, "Unfiled" for "root"

  friend bool operator==(const OrderDestination&,
                         const OrderDestination&) = default;
};

// The containers a drop at the end of `group` may use: ["root"] for the
// outline's top-level group "Unfiled"; the group's folder when it stands
// for one that takes tasks; else the sections of its tasks (proposals
// aside, "root" without one) that take tasks, once each, in order.
[[nodiscard]] std::vector<std::string> orderParents(
    const engine::LibrarySnapshot& library, const list::GroupRows& group);

// The folders of `view` ("outline": all; "inbox": the inbox folders;
// "folder:" and an id: its list::folderScope; any other view: none) that
// are open and no order parent of a group, in folder order, each once;
// "outline" adds "root" last when no group has it.
[[nodiscard]] std::vector<OrderDestination> orderDestinations(
    const engine::LibrarySnapshot& library, std::string_view view,
    const list::Groups& groups);

// After how many groups the extra strips go: all of them, or all but the
// last when the last is the top level's alone.
[[nodiscard]] std::size_t endDropGroupCount(
    const engine::LibrarySnapshot& library, const list::Groups& groups);

// "Move to end of Unfiled" for "root"; else the task's title, the folder's
// display title or "destination" in typographic quotes.
[[nodiscard]] std::string moveToEndTitle(const engine::LibrarySnapshot& library,
                                         std::string_view container);

// The folder's title told apart from every folder of the same title (and,
// for "Unfiled", from the top-level group); none for a missing folder.
// Costs the folders of that title, not all folders.
[[nodiscard]] std::optional<std::string> folderTitle(
    const engine::LibrarySnapshot& library, std::string_view folderId);

}  // namespace orvanta::ordering
