// Writes of the library's outline: areas (top-level sections), removing and
// reordering whole sections, and putting projects into areas or under the
// Projects heading. The previews the application runs on a snapshot's
// records without the lock are here too.
#ifndef ZORVIL_STORE_SECTIONS_H_
#define ZORVIL_STORE_SECTIONS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "record/record.h"
#include "store/store.h"

namespace zorvil::store {

// A new area at the end of the live file. `built_in_list` tells the titles
// of the starter lists, which an area may not take.
MutationResult CreateAreaAt(
    const Store& store, std::string_view title, std::string_view expected,
    absl::FunctionRef<bool(std::string_view)> built_in_list);
// Removes a section that holds nothing.
MutationResult RemoveEmptySectionAt(const Store& store, std::string_view id,
                                    std::string_view expected);
// Moves a section with its subtree just before or after a sibling.
MutationResult MoveSectionAt(const Store& store, std::string_view id,
                             std::string_view target_id, bool after,
                             std::string_view expected);

// A new project, the area's last child.
MutationResult CreateProjectInAreaAt(const Store& store, std::string_view title,
                                     std::string_view area_id,
                                     std::string_view expected);
// Makes a project of a project or of a list directly inside an area, in the
// area (or under the Projects heading when `area_id` is empty, creating the
// heading when there is none).
MutationResult PlaceProjectAt(const Store& store, std::string_view id,
                              std::string_view area_id,
                              std::string_view expected);
// Turns every plain list of the area into a project where it stands.
MutationResult PlaceAllInAreaAt(const Store& store, std::string_view area_id,
                                std::string_view expected);

// The indexes of the area's plain lists (unmarked sections directly inside
// it), in file order.
[[nodiscard]] std::vector<size_t> PlainListsInArea(
    const std::vector<record::Record>& records, std::string_view area_id);

// What placing every list of an area would do: the ids of the lists, in
// file order, or the refusal naming every problem.
struct [[nodiscard]] PlaceAllPlan {
  std::optional<MutationResult> Refusal;
  std::vector<std::string> IDs;
};
PlaceAllPlan PlanPlaceAll(const std::vector<record::Record>& records,
                          std::string_view area_id);

// A project or area title as the writes above store and compare it:
// without spaces, tabs, line breaks, vertical tabs, form feeds and NULs at
// either end.
[[nodiscard]] std::string_view TrimSectionTitle(std::string_view title);

// Why the section cannot be archived; "" when it can, or when no section
// has the id.
[[nodiscard]] std::string SectionArchiveRefusal(
    const std::vector<record::Record>& records, std::string_view id);

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_SECTIONS_H_
