/*
 * Sorts flat project rows into areas with their projects, decides where a moved sidebar row lands,
 * and answers questions about what an area holds. Both buildProjectTree overloads hand their own
 * tests to treeOf, while neighbourProject steps through the list siblingProjects gives.
 * Throughout, the kind "area" sets areas apart from projects and a missing state means open. No
 * state is kept between calls. The last functions build the request body, the confirmation text
 * and the decoded answer for placing lists.
 */
#include "ordering/project_tree.h"

#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "core/json.h"

namespace orvanta::ordering {
namespace {

using engine::Project;

constexpr std::string_view kArea = "area";

bool isArea(const Project& row) { return row.kind == kArea; }
// Any state at all closes a row, not just "DONE".
bool isOpen(const Project& row) { return !row.state.has_value(); }

// Same kind and parent (both without one counting as the same).
bool sameShelf(const Project& a, const Project& b) {
  return a.kind == b.kind && a.parentId == b.parentId;
}

// The tree of the candidate projects: areas in row order with their
// candidates, each area shown when `shown(area, holds)` says so, and the
// candidates outside every shown area.
template <typename Candidate, typename Shown>
ProjectTree treeOf(std::span<const Project> rows, Candidate candidate,
                   Shown shown) {
  // Collected in a pass of its own because a project may come before its area in row order.
  absl::flat_hash_set<std::string_view> areaIds;
  for (const Project& row : rows) {
    if (isArea(row)) areaIds.insert(row.id);
  }
  absl::flat_hash_map<std::string_view, ProjectRows> groups;
  for (const Project& row : rows) {
    if (isArea(row) || !candidate(row) || !row.parentId.has_value()) continue;
    // A group is created only by adding a project to it, so finding one below means the area holds
    // at least one candidate.
    if (areaIds.contains(*row.parentId)) groups[*row.parentId].push_back(&row);
  }
  ProjectTree tree;
  // Must be complete before the last pass, which may meet a project ahead of its area.
  absl::flat_hash_set<std::string_view> shownIds;
  for (const Project& row : rows) {
    if (!isArea(row)) continue;
    const auto group = groups.find(row.id);
    const bool holds = group != groups.end();
    if (!shown(row, holds)) continue;
    shownIds.insert(row.id);
    tree.areas.push_back({&row, holds ? group->second : ProjectRows{}});
  }
  for (const Project& row : rows) {
    if (isArea(row) || !candidate(row)) continue;
    // Projects below another project, or below a parent missing from the rows, end up here too.
    // Both callers show every area that holds a candidate, so a candidate is never loose merely
    // because its area is hidden.
    if (!row.parentId.has_value() || !shownIds.contains(*row.parentId)) {
      tree.loose.push_back(&row);
    }
  }
  return tree;
}

}  // namespace

bool sameRow(const Project* a, const Project* b) {
  // Equal pointers, two nulls included, settle it first; a single null must be ruled out before
  // the values are read.
  return a == b || (a != nullptr && b != nullptr && *a == *b);
}

bool sameRows(const ProjectRows& a, const ProjectRows& b) {
  // Given both ends, std::equal also compares the lengths, so a list is not equal to a longer one
  // that starts with it.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameRow);
}

ProjectTree buildProjectTree(std::span<const Project> rows) {
  return treeOf(rows, isOpen, [](const Project& area, bool holds) {
    return isOpen(area) || holds;
  });
}

ProjectTree buildProjectTree(std::span<const Project> rows,
                             const absl::flat_hash_set<std::string>& only) {
  // treeOf asks the candidate test about projects only, so an area's id in `only` matters just for
  // showing that area.
  return treeOf(
      rows, [&only](const Project& row) { return only.contains(row.id); },
      [&only](const Project& area, bool holds) {
        return holds || only.contains(area.id);
      });
}

ProjectRows siblingProjects(const Project& project,
                            std::span<const Project> rows) {
  ProjectRows siblings;
  for (const Project& row : rows) {
    if (sameShelf(row, project) && isOpen(row)) siblings.push_back(&row);
  }
  return siblings;
}

std::optional<ProjectNeighbour> neighbourProject(
    const Project& project, int offset, std::span<const Project> rows) {
  const ProjectRows siblings = siblingProjects(project, rows);
  // Matched by id, not address, so the project may be a copy from outside `rows`.
  const auto at = std::find_if(
      siblings.begin(), siblings.end(),
      [&project](const Project* row) { return row->id == project.id; });
  if (at == siblings.end()) return std::nullopt;
  // Signed on purpose: one step up from index 0 gives -1, which the range check can then refuse.
  const std::ptrdiff_t index = (at - siblings.begin()) + offset;
  if (index < 0 || index >= std::ssize(siblings)) return std::nullopt;
  return ProjectNeighbour{siblings[static_cast<std::size_t>(index)],
                          offset > 0};
}

std::optional<ProjectMove> projectMove(const std::set<std::ptrdiff_t>& from,
                                       std::ptrdiff_t to,
                                       std::span<const Project* const> rows) {
  const std::ptrdiff_t count = std::ssize(rows);
  // The size is tested first, since an empty set has no first element to read.
  if (from.size() != 1 || *from.begin() < 0 || *from.begin() >= count) {
    return std::nullopt;
  }
  const Project& moved = *rows[static_cast<std::size_t>(*from.begin())];
  // The moved row's siblings in list order, closed ones too.
  std::vector<std::string_view> order;
  // The siblings without the moved row: the list it is inserted into again below.
  ProjectRows others;
  for (const Project* row : rows) {
    if (!sameShelf(*row, moved)) continue;
    order.push_back(row->id);
    if (row->id != moved.id) others.push_back(row);
  }

  const Project* anchor = nullptr;
  bool after = false;
  // The anchor is the first sibling at or behind the drop point; rows of another kind or parent
  // and the moved row itself are passed over. A negative `to` skips the search and so means the
  // end.
  for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(to, 0); to >= 0 && i < count;
       ++i) {
    const Project* row = rows[static_cast<std::size_t>(i)];
    if (sameShelf(*row, moved) && row->id != moved.id) {
      anchor = row;
      break;
    }
  }
  if (anchor == nullptr) {
    // No sibling follows the drop point, so the row goes behind the last one.
    if (others.empty()) return std::nullopt;
    anchor = others.back();
    after = true;
  }

  // The drop is played out on the ids to see whether it changes anything. With X1, X2, X3 and X1
  // dropped at 3, the others are X2, X3 and the anchor is X3 with `after`, giving X2, X3, X1: a
  // move. Dropped at 1, X1 goes before X2 and the order stays the same: none.
  std::vector<std::string_view> reordered;
  reordered.reserve(others.size() + 1);
  for (const Project* other : others) reordered.push_back(other->id);
  const auto at = std::find(reordered.begin(), reordered.end(), anchor->id);
  // The anchor is always one of `others`, so `at` is a real element and `at + 1` is at most the
  // end.
  reordered.insert(after ? at + 1 : at, moved.id);
  if (reordered == order) return std::nullopt;
  return ProjectMove{&moved, anchor, after};
}

bool isEmptyContainer(
    const Project& project, std::span<const engine::Item> items,
    std::span<const engine::Folder> folders,
    const std::optional<std::map<std::string, std::int64_t>>& closedCounts) {
  // Without counts, or without an entry for this project, the answer rests on the items and
  // folders alone.
  if (closedCounts.has_value()) {
    const auto closed = closedCounts->find(project.id);
    if (closed != closedCounts->end() && closed->second != 0) return false;
  }
  const auto inside = [&project](const std::optional<std::string>& id) {
    // A missing id equals no project id, so items and folders without a parent never count as
    // inside.
    return id == project.id;
  };
  return std::none_of(items.begin(), items.end(),
                      [&](const engine::Item& item) {
                        return inside(item.sectionId);
                      }) &&
         std::none_of(folders.begin(), folders.end(),
                      [&](const engine::Folder& folder) {
                        return inside(folder.parentId);
                      });
}

const Project* areaOf(const engine::LibrarySnapshot& library,
                      const Project& project) {
  if (isArea(project) || !project.parentId.has_value()) return nullptr;
  return library.area(*project.parentId);
}

std::vector<const engine::Folder*> plainLists(
    const engine::LibrarySnapshot& library, std::string_view areaId) {
  std::vector<const engine::Folder*> lists;
  for (const engine::Folder& folder : library.folders()) {
    // Only the kind "project" is left out, so a subsection directly in the area counts as a list.
    if (folder.parentId == areaId && folder.kind != "project" &&
        !folder.state.has_value()) {
      lists.push_back(&folder);
    }
  }
  return lists;
}

ProjectRows areas(const engine::LibrarySnapshot& library) {
  ProjectRows open;
  for (const Project& row : library.projects()) {
    if (isArea(row) && isOpen(row)) open.push_back(&row);
  }
  return open;
}

ProjectRows projects(const engine::LibrarySnapshot& library,
                     std::string_view areaId, bool includeClosed) {
  ProjectRows inArea;
  for (const Project& row : library.projects()) {
    if (!isArea(row) && row.parentId == areaId &&
        (includeClosed || isOpen(row))) {
      inArea.push_back(&row);
    }
  }
  return inArea;
}

nlohmann::ordered_json areaBody(std::optional<std::string_view> areaId) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (areaId.has_value()) {
    body["area_id"] = std::string(*areaId);
  } else {
    // Null is written out, so the body has the key in both cases.
    body["area_id"] = nullptr;
  }
  return body;
}

std::string placementSummary(const engine::LibrarySnapshot& library,
                             std::span<const std::string> ids) {
  if (ids.empty()) return "Every list in this area is already a project.";
  std::string text = std::to_string(ids.size());
  text += ids.size() == 1 ? " list becomes a project: "
                          : " lists become projects: ";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ", ";
    const engine::Folder* folder = library.folder(ids[i]);
    text += folder != nullptr ? folder->title : ids[i];
  }
  return text;
}

PlaceAllResult PlaceAllResult::fromJson(const nlohmann::json& value) {
  PlaceAllResult result;
  // The members are read in this order and the first bad one ends the decoding, so an answer with
  // several faults names only the first.
  result.areaId = core::required<std::string>(value, "area_id");
  result.dryRun = core::required<bool>(value, "dry_run");
  result.placedIds =
      core::required<std::vector<std::string>>(value, "placed_ids");
  return result;
}

}  // namespace orvanta::ordering
