// Projects in areas: creating one, placing a project or list in an area or
// under the Projects heading, and turning every list of an area into a
// project.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_join.h"
#include "json/quote.h"
#include "outline/outline.h"
#include "record/record.h"
#include "store/handlers.h"
#include "store/ids.h"
#include "store/outline.h"
#include "store/section_rules.h"
#include "store/sections.h"
#include "store/write_frame.h"

namespace zorvil::store {

using internal::fieldRefusal;
using internal::frameRefusal;
using internal::Records;
using internal::SectionPlan;
using internal::Shape;

namespace {

// Gives the positions, in file order, of the sections directly inside the area that are of the
// subsection kind. They index `shape.Records` and go stale once records are inserted or moved.
std::vector<size_t> plainLists(const Shape& shape, std::string_view area_id) {
  std::vector<size_t> lists;
  const Records& records = *shape.Records;
  for (size_t i = 0; i < records.size(); ++i) {
    const record::Record& r = records[i];
    if (r.String("type") != "section" || r.String("parent") != area_id) {
      continue;
    }
    if (shape.KindOf(r.String("id")) == outline::kSubsection) {
      lists.push_back(i);
    }
  }
  return lists;
}

// `indexes`, when given, gets the positions of the listed sections.
PlaceAllPlan planPlaceAll(const Shape& shape, std::string_view area_id,
                          std::vector<size_t>* indexes = nullptr) {
  if (internal::AreaIndex area = internal::openAreaIndex(shape, area_id);
      area.Refusal) {
    return PlaceAllPlan{std::move(area.Refusal), {}};
  }
  const Records& records = *shape.Records;
  std::vector<std::string> problems;
  std::vector<std::string> ids;
  absl::flat_hash_set<std::string> keys;
  for (size_t index : plainLists(shape, area_id)) {
    const record::Record& list = records[index];
    const std::string title = list.String("title");
    const std::string id = list.String("id");
    // Titles are compared in normalised form, so two lists can clash without being spelled the
    // same.
    std::string key = outline::norm(title);
    // The checks form one chain, so a list adds at most one problem. Its key is stored below in
    // any case, so a later list of the same name is still caught: of two equal names, only the
    // second is reported as the duplicate.
    if (internal::markedInside(shape, index)) {
      problems.push_back(json::RecordQuoteString(title) + " holds a project");
    } else if (internal::refTitleTaken(shape, title, id)) {
      problems.push_back("a project or area named " +
                         json::RecordQuoteString(title) + " already exists");
    } else if (keys.contains(key)) {
      problems.push_back("two lists are named " +
                         json::RecordQuoteString(title));
    }
    keys.insert(std::move(key));
    ids.push_back(id);
    // Filled even when problems are found, so a caller may use the positions only if the plan has
    // no refusal.
    if (indexes != nullptr) indexes->push_back(index);
  }
  // One bad list refuses the whole area. The problems are sorted so that the message doesn't
  // depend on the order of the lists in the file.
  if (!problems.empty()) {
    std::sort(problems.begin(), problems.end());
    return PlaceAllPlan{
        frameRefusal(MutationStatus::kConflict,
                     "nothing was changed: " + absl::StrJoin(problems, "; ")),
        {}};
  }
  return PlaceAllPlan{std::nullopt, std::move(ids)};
}

}  // namespace

std::vector<size_t> PlainListsInArea(const std::vector<record::Record>& records,
                                     std::string_view area_id) {
  return plainLists(Shape(records), area_id);
}

PlaceAllPlan PlanPlaceAll(const std::vector<record::Record>& records,
                          std::string_view area_id) {
  return planPlaceAll(Shape(records), area_id);
}

std::string SectionArchiveRefusal(const std::vector<record::Record>& records,
                                  std::string_view id) {
  const int64_t index = internal::sectionIndex(records, id);
  // An id that matches no section gives an empty text, not an error.
  if (index < 0) return "";
  return internal::archiveRefusal(Shape(records), static_cast<size_t>(index));
}

MutationResult CreateProjectInAreaAt(const Store& store, std::string_view title,
                                     std::string_view area_id,
                                     std::string_view expected) {
  // Trimmed first, so a title of blanks is refused before a write is begun, and the trimmed form
  // is the one checked and stored.
  const std::string trimmed(internal::trimStoredTitle(title));
  if (trimmed.empty()) {
    return fieldRefusal(MutationStatus::kInvalid, "cannot be blank", "title");
  }
  // Declared outside the callback because the result is filled in after the write has ended.
  std::string id;
  MutationResult result =
      internal::sectionWrite(store, expected, [&](Records& records) {
        const Shape shape(records);
        internal::AreaIndex area = internal::openAreaIndex(shape, area_id);
        if (area.Refusal) return SectionPlan::Refuse(*std::move(area.Refusal));
        if (internal::refTitleTaken(shape, trimmed, "")) {
          return SectionPlan::Refuse(internal::titleTakenRefusal(trimmed));
        }
        // Minting comes after the area and title checks and before the insert, so each refusal
        // leaves the records untouched.
        absl::StatusOr<std::string> minted =
            internal::genID(store, records, internal::archivedText(store));
        if (!minted.ok()) {
          return SectionPlan::Refuse(
              frameRefusal(MutationStatus::kUnavailable,
                           std::string(minted.status().message())));
        }
        id = *std::move(minted);
        // The position just past the area's subtree makes the new project the last thing in the
        // area. An area at 2 whose subtree ends at 5 gets it at position 5, and later records
        // shift by one.
        const size_t at =
            internal::subtreeEnd(records, static_cast<size_t>(area.Index));
        records.insert(records.begin() + static_cast<std::ptrdiff_t>(at),
                       internal::newProjectRecord(id, trimmed, area_id));
        return SectionPlan::Change("create project: " + trimmed);
      });
  // The id may have been minted even if the write then failed, so it is reported only on success.
  if (result.Status == MutationStatus::kOK) {
    result.TouchedIDs = {id};
    result.Summary = MutationSummary();
    result.Summary.CreatedID = id;
  }
  return result;
}

// Moves a section with its whole subtree to the end of an area, or of the Projects heading when
// `area_id` is empty, and marks it as a project. The heading is created if there is none yet.
MutationResult PlaceProjectAt(const Store& store, std::string_view id,
                              std::string_view area_id,
                              std::string_view expected) {
  std::string created_root;
  MutationResult result =
      internal::sectionWrite(store, expected, [&](Records& records) {
        const int64_t found = internal::sectionIndex(records, id);
        if (found < 0) {
          return SectionPlan::Refuse(frameRefusal(MutationStatus::kNotFound));
        }
        const size_t index = static_cast<size_t>(found);
        const Shape shape(records);
        const record::Record& section = records[index];
        // Title and parent are copied because `section` refers into records that are moved away
        // below, while the title is still needed for the closing message.
        const std::string title = section.String("title");
        const std::string parent = section.String("parent");
        const std::string_view kind = shape.KindOf(std::string(id));
        // Besides projects, only a list whose direct parent is an area qualifies; a list nested
        // deeper is refused.
        const bool list_in_area = kind == outline::kSubsection &&
                                  section.Truthy("parent") &&
                                  shape.KindOf(parent) == outline::kArea;
        if (kind != outline::kProject && !list_in_area) {
          return SectionPlan::Refuse(frameRefusal(
              MutationStatus::kConflict,
              "only a project, or a list directly inside an area, can be "
              "placed in an area or under Projects"));
        }
        if (internal::markedInside(shape, index)) {
          return SectionPlan::Refuse(frameRefusal(
              MutationStatus::kConflict,
              json::RecordQuoteString(title) +
                  " holds a project; projects don't nest, so move that "
                  "project out first"));
        }
        // A list turns into a project here, so its title must be free among projects and areas. A
        // section that already is a project skips this check.
        if (kind != outline::kProject &&
            internal::refTitleTaken(shape, title, id)) {
          return SectionPlan::Refuse(internal::titleTakenRefusal(title));
        }
        // Stays empty if there is no Projects heading and no area was given; that is the sign to
        // create the heading further down.
        std::string target = shape.RootID;
        if (!area_id.empty()) {
          internal::AreaIndex area = internal::openAreaIndex(shape, area_id);
          if (area.Refusal) {
            return SectionPlan::Refuse(*std::move(area.Refusal));
          }
          target = std::string(area_id);
        }
        // Already in the right place, so at most the role is missing. The test for an empty target
        // matters: without it, a project with no parent would look already placed when the heading
        // doesn't exist.
        if (!target.empty() && target == parent) {
          if (outline::Marked(section) ||
              (kind == outline::kProject && area_id.empty())) {
            return SectionPlan::Unchanged();
          }
          records[index].SetString("role", "project");
          return SectionPlan::Change("place project: " + title);
        }

        if (target.empty()) {
          // Done before any record is moved, since a refusal after that would leave `records`
          // partly emptied.
          absl::StatusOr<std::string> minted =
              internal::genID(store, records, internal::archivedText(store));
          if (!minted.ok()) {
            return SectionPlan::Refuse(
                frameRefusal(MutationStatus::kUnavailable,
                             std::string(minted.status().message())));
          }
          created_root = *std::move(minted);
        }
        // Must be found while the records are still intact, because the next step moves the
        // subtree's contents out.
        const size_t end = internal::subtreeEnd(records, index);
        Records block(std::make_move_iterator(records.begin() + found),
                      std::make_move_iterator(records.begin() + end));
        Records rest;
        // The extra one leaves room for a new heading. With 10 records and a subtree at 3 to 6,
        // the block takes 3, the rest 7, and 8 are reserved.
        rest.reserve(records.size() - block.size() + 1);
        for (size_t i = 0; i < records.size(); ++i) {
          // Skips the positions whose records were already moved into `block`; what is left there
          // is only moved-from objects.
          if (i < index || i >= end) rest.push_back(std::move(records[i]));
        }
        if (!created_root.empty()) {
          record::Record root;
          root.SetString("type", "section");
          root.SetString("id", created_root);
          root.SetString("title", "Projects");
          // Added before the target lookup below, which has to find the heading in `rest`.
          rest.push_back(std::move(root));
          target = created_root;
        }
        block.front().SetString("parent", target);
        block.front().SetString("role", "project");
        // Looked up in `rest` because taking the block out shifts what follows: in the example, a
        // target at 8 is now at 5.
        const int64_t target_index = internal::sectionIndex(rest, target);
        const size_t at =
            internal::subtreeEnd(rest, static_cast<size_t>(target_index));
        rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at),
                    std::make_move_iterator(block.begin()),
                    std::make_move_iterator(block.end()));
        records = std::move(rest);
        return SectionPlan::Change("place project: " + title);
      });
  // An unchanged placement also names the section as touched. It returns before an id is minted,
  // so only a real move can report a created heading.
  if (result.Status == MutationStatus::kOK ||
      result.Status == MutationStatus::kNoChange) {
    result.TouchedIDs = {std::string(id)};
    if (!created_root.empty()) {
      result.TouchedIDs.push_back(created_root);
      result.Summary = MutationSummary();
      result.Summary.RootID = created_root;
      result.Summary.CreatedRoot = true;
    }
  }
  return result;
}

// Marks every plain list of the area as a project or, if one has a problem, none. The lists
// already sit in the area, so only their role changes and no record moves.
MutationResult PlaceAllInAreaAt(const Store& store, std::string_view area_id,
                                std::string_view expected) {
  std::vector<std::string> ids;
  MutationResult result =
      internal::sectionWrite(store, expected, [&](Records& records) {
        std::vector<size_t> lists;
        PlaceAllPlan plan = planPlaceAll(Shape(records), area_id, &lists);
        if (plan.Refusal) return SectionPlan::Refuse(*std::move(plan.Refusal));
        if (plan.IDs.empty()) return SectionPlan::Unchanged();
        // Setting a field neither adds nor reorders records, so the positions collected by the
        // plan stay valid throughout the loop.
        for (size_t list : lists) records[list].SetString("role", "project");
        ids = std::move(plan.IDs);
        const int64_t area = internal::sectionIndex(records, area_id);
        return SectionPlan::Change("place lists as projects: " +
                                   records[area].String("title"));
      });
  // Unlike a single placement, an unchanged result gets no touched ids.
  if (result.Status == MutationStatus::kOK) result.TouchedIDs = std::move(ids);
  return result;
}

}  // namespace zorvil::store
