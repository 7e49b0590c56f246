#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "engine/item.h"
#include "engine/outline.h"
#include "engine/snapshot.h"

// Areas and the projects in them as the sidebar, the Areas & Projects list
// and the agent tools show them; the sidebar's move decisions; the removal
// test; the placement request body and the answer and text of making an
// area's lists into projects. Rows are pointers into the rows given (or the
// snapshot's), valid as long as those. Pure functions, any thread; only
// PlaceAllResult::fromJson fails.
namespace orvanta::ordering {

using ProjectRows = std::vector<const engine::Project*>;

// Rows compare by what they point to.
[[nodiscard]] bool sameRow(const engine::Project* a, const engine::Project* b);
[[nodiscard]] bool sameRows(const ProjectRows& a, const ProjectRows& b);

struct ProjectTree {
  struct Area {
    const engine::Project* area = nullptr;
    ProjectRows projects;  // in row order

    friend bool operator==(const Area& a, const Area& b) {
      return sameRow(a.area, b.area) && sameRows(a.projects, b.projects);
    }
  };

  std::vector<Area> areas;  // in row order
  ProjectRows loose;        // projects outside every area shown, in row order

  friend bool operator==(const ProjectTree& a, const ProjectTree& b) {
    return a.areas == b.areas && sameRows(a.loose, b.loose);
  }
};

// The open projects: in the areas that are open or hold one of them, the
// rest loose (no parent, or a parent that is no area).
[[nodiscard]] ProjectTree buildProjectTree(
    std::span<const engine::Project> rows);
// The projects in `only`, open or closed, in their areas; an area is shown
// when it is in `only` or holds one of them.
[[nodiscard]] ProjectTree buildProjectTree(
    std::span<const engine::Project> rows,
    const absl::flat_hash_set<std::string>& only);

// The open rows of the project's kind and parent, in row order (a closed
// project is not among them).
[[nodiscard]] ProjectRows siblingProjects(
    const engine::Project& project, std::span<const engine::Project> rows);

// Move Up (-1) or Move Down (+1): the sibling to go before (up) or after
// (down, `after` set); none at either end or for a project that is not
// among its siblings.
struct ProjectNeighbour {
  const engine::Project* neighbour = nullptr;
  bool after = false;
};
[[nodiscard]] std::optional<ProjectNeighbour> neighbourProject(
    const engine::Project& project, int offset,
    std::span<const engine::Project> rows);

// A drop of one sidebar row: the moved project goes before (or after) the
// anchor, a sibling of the same kind and parent.
struct ProjectMove {
  const engine::Project* moved = nullptr;
  const engine::Project* anchor = nullptr;
  bool after = false;
};
// The rows at the indexes `from` of `rows` dropped in front of the row at
// `to` (`rows.size()` for the end); none unless exactly one row inside the
// list moves and the drop changes its siblings' order.
[[nodiscard]] std::optional<ProjectMove> projectMove(
    const std::set<std::ptrdiff_t>& from, std::ptrdiff_t to,
    std::span<const engine::Project* const> rows);

// Whether an area or project may be removed: no closed task counted in it,
// no task in it and no folder below it.
[[nodiscard]] bool isEmptyContainer(
    const engine::Project& project, std::span<const engine::Item> items,
    std::span<const engine::Folder> folders,
    const std::optional<std::map<std::string, std::int64_t>>& closedCounts);

// The area row the project's parent is; none for an area or a project
// whose parent is none or no area.
[[nodiscard]] const engine::Project* areaOf(
    const engine::LibrarySnapshot& library, const engine::Project& project);
// The open lists directly in the area that are not projects, in order.
[[nodiscard]] std::vector<const engine::Folder*> plainLists(
    const engine::LibrarySnapshot& library, std::string_view areaId);
// The open areas, in order.
[[nodiscard]] ProjectRows areas(const engine::LibrarySnapshot& library);
// The projects directly in the area, the closed ones too with
// `includeClosed`, in order.
[[nodiscard]] ProjectRows projects(const engine::LibrarySnapshot& library,
                                   std::string_view areaId, bool includeClosed);

// {"area_id": the area} to place a project there; {"area_id": null} takes
// it back under Projects.
[[nodiscard]] nlohmann::ordered_json areaBody(
    std::optional<std::string_view> areaId);

// The confirmation detail of making lists into projects: how many and
// their titles (an id without a folder by itself).
[[nodiscard]] std::string placementSummary(
    const engine::LibrarySnapshot& library, std::span<const std::string> ids);

// The data of the answer to making an area's lists into projects.
struct PlaceAllResult {
  std::string areaId;
  bool dryRun = false;
  std::vector<std::string> placedIds;

  // Throws core::DecodingError naming "area_id", "dry_run" or "placed_ids"
  // when one is missing, null or of another kind.
  [[nodiscard]] static PlaceAllResult fromJson(const nlohmann::json& value);
  friend bool operator==(const PlaceAllResult&,
                         const PlaceAllResult&) = default;
};

}  // namespace orvanta::ordering
