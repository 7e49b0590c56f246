#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/snapshot.h"
#include "list/ordering.h"
#include "list/row_groups.h"

// Groups split by section, and display titles that tell equal names apart
// by the folders above them. Pure functions, any thread; none fails.
// Titles count as equal when they are equal lower-cased.
namespace orvanta::list {

// One group per section of `items` (the section id, "root" without one) in
// order of first appearance, "root" last: id `idPrefix` + "/" + the key,
// title `title` ("Unfiled" for "root"), `section` the key. No items, no
// groups.
[[nodiscard]] Groups groupedBySection(const Rows& items, std::string_view title,
                                      std::string_view idPrefix);

// `groups` with display titles: distinctTitles over each title and its
// section (none for "root" or no section).
[[nodiscard]] Groups parentTitles(const engine::LibrarySnapshot& library,
                                  Groups groups);

// A title and, when it stands for a folder, the folder's id; views into
// texts that outlive the call.
struct TitleEntry {
  std::string_view title;
  std::optional<std::string_view> folderId;
  // The snapshot's folder of that id (folder(id)) when the caller has it at
  // hand, which saves looking it up.
  const engine::Folder* folder = nullptr;
};

// One title per entry: entries whose titles collide get " · " and as many
// of their nearest ancestors (outer first, joined with " › ") as tell them
// apart, or all of them when nothing does.
[[nodiscard]] std::vector<std::string> distinctTitles(
    const engine::LibrarySnapshot& library,
    const std::vector<TitleEntry>& entries);
// distinctTitles' title of the entry at `index` alone.
[[nodiscard]] std::string distinctTitle(const engine::LibrarySnapshot& library,
                                        const std::vector<TitleEntry>& entries,
                                        std::size_t index);

// distinctTitles over the folders of one title, as foldersTitledAs gives
// them, and, when `unfiled`, the top-level group "Unfiled" after them: how
// many ancestors each folder's title takes, into `depths` (one per folder).
// Costs those folders' paths, without building a text.
void titleDepths(const engine::LibrarySnapshot& library,
                 std::span<const engine::Folder* const> folders, bool unfiled,
                 std::span<std::size_t> depths);
// Appends the title of the snapshot's folder at `place` with `depth` of its
// ancestors, as distinctTitles labels it, to `out`.
void appendTitle(const engine::LibrarySnapshot& library, std::size_t place,
                 std::size_t depth, std::string& out);

// The titles of the folder and its ancestors from the top, "projects_root"
// folders and titles equal to `title` left out; ["Project"] or ["Area"]
// when nothing is left of a project or an area. A walk ends at a missing
// folder and at a folder met twice.
[[nodiscard]] std::vector<std::string> ancestorTitles(
    const engine::LibrarySnapshot& library, std::string_view folderId,
    std::string_view title);

}  // namespace orvanta::list
