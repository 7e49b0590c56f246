#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/time/time.h"
#include "engine/item.h"
#include "engine/outline.h"
#include "engine/snapshot.h"
#include "list/ordering.h"

// The titled row groups every built-in list is drawn from. Rows point into
// the snapshot and live as long as it (or any copy of it). Pure functions of
// their arguments, any thread, nothing cached; none fails: missing dates,
// ids and folders give fewer or empty groups.
namespace orvanta::list {

// One titled group of a list.
struct GroupRows {
  std::string id;     // stable within one result
  std::string title;  // empty for a flat list and a folder page's own tasks
  Rows items;
  // Only on the groups an engine view's inbox block splits by section: the
  // section id, or "root" for tasks without one.
  std::optional<std::string> section;

  friend bool operator==(const GroupRows&, const GroupRows&) = default;
};

using Groups = std::vector<GroupRows>;

// The groups of `route`: an engine view's ("inbox", "next"...), else one of
// "today", "upcoming", "anytime", "waiting", "someday", "delegated",
// "repeat", "logbook", "archive", "outline" or "folder:" and a folder id.
// Any other route has no groups. `showClosed` adds the closed tasks to the
// outline and to folder pages.
[[nodiscard]] Groups rowGroups(const engine::LibrarySnapshot& library,
                               std::string_view route, bool showClosed);

// The live tasks that are neither closed nor proposed, in snapshot order.
[[nodiscard]] Rows openItems(const engine::LibrarySnapshot& library);

// The folder and the folders below it that are not projects, found in one
// walk of the folders in their order (a child listed before its parent is
// missed).
[[nodiscard]] absl::flat_hash_set<std::string> folderScope(
    const engine::LibrarySnapshot& library, std::string_view folderId);

// The live tasks filed in the folder's scope (no section counting as ""),
// proposals aside, closed ones included, in snapshot order.
[[nodiscard]] Rows folderItems(const engine::LibrarySnapshot& library,
                               std::string_view folderId);

// Whether a task started today belongs in "This Evening": a zoned time at
// 18:00 or later in the system zone (or on a later day there), else a
// floating or unreadable time whose "HH:MM" is "18:00" or later.
[[nodiscard]] bool isThisEvening(const engine::Item& item,
                                 std::string_view today);
// The same with the system zone given.
[[nodiscard]] bool isThisEvening(const engine::Item& item,
                                 std::string_view today,
                                 const absl::TimeZone& systemZone);

// "For Review": the tasks of the view's "approvals" groupings, the view's
// order first, then the rest grouping by grouping; none when those
// groupings list no id.
[[nodiscard]] std::optional<GroupRows> approvalGroup(
    const engine::LibrarySnapshot& library, const engine::Perspective& view);

// The view's other groupings in its order, an "inbox" block split by
// section, titles not yet told apart (parentTitles does that).
[[nodiscard]] Groups viewGroups(const engine::LibrarySnapshot& library,
                                const engine::Perspective& view);

}  // namespace orvanta::list
