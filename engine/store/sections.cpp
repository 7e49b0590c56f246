// Areas and whole sections: creating an area, removing an empty section and
// moving a section with its subtree among its siblings.
#include "store/sections.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "json/quote.h"
#include "json/text.h"
#include "record/record.h"
#include "store/handlers.h"
#include "store/ids.h"
#include "store/outline.h"
#include "store/section_rules.h"
#include "store/write_frame.h"

namespace zorvil::store {

using internal::fieldRefusal;
using internal::frameRefusal;
using internal::Records;
using internal::SectionPlan;

// Creates, removes and reorders sections, each through a plan that internal::sectionWrite runs
// under the write lock. A plan checks the working records it is handed, so its answer holds for
// the state being written, and returns either a refusal or a labelled change. When the write ends
// in kOK, the method adds the touched id to the result. CreateAreaAt refuses a blank title before
// any lock is taken, and its new id leaves the plan through a captured variable.
MutationResult CreateAreaAt(
    const Store& store, std::string_view title, std::string_view expected,
    absl::FunctionRef<bool(std::string_view)> built_in_list) {
  const std::string trimmed(internal::trimStoredTitle(title));
  if (trimmed.empty()) {
    MutationResult result =
        frameRefusal(MutationStatus::kInvalid, "title cannot be blank");
    result.FieldErrors["title"] = {"cannot be blank"};
    return result;
  }
  std::string id;
  MutationResult result =
      internal::sectionWrite(store, expected, [&](Records& records) {
        // "Projects" is tested apart from the caller's list and under case folding, so "projects"
        // is refused as well, whatever `built_in_list` answers.
        if (built_in_list(trimmed) || json::EqualFold(trimmed, "Projects")) {
          return SectionPlan::Refuse(
              fieldRefusal(MutationStatus::kInvalid,
                           json::RecordQuoteString(trimmed) +
                               " is a built-in list, not an area",
                           "title"));
        }
        if (internal::refTitleTaken(internal::Shape(records), trimmed, "")) {
          return SectionPlan::Refuse(internal::titleTakenRefusal(trimmed));
        }
        absl::StatusOr<std::string> minted =
            internal::genID(store, records, internal::archivedText(store));
        // A failure to mint an id is not the fault of the caller's input, hence kUnavailable and
        // not kInvalid.
        if (!minted.ok()) {
          return SectionPlan::Refuse(
              frameRefusal(MutationStatus::kUnavailable,
                           std::string(minted.status().message())));
        }
        id = *std::move(minted);
        // No parent is set, which is what makes the new section top level. Appending it at the end
        // cannot split the subtree of another section.
        record::Record area;
        area.SetString("type", "section");
        area.SetString("id", id);
        area.SetString("title", trimmed);
        records.push_back(std::move(area));
        return SectionPlan::Change("create area: " + trimmed);
      });
  if (result.Status == MutationStatus::kOK) {
    result.TouchedIDs = {id};
    result.Summary = MutationSummary();
    result.Summary.CreatedID = id;
  }
  return result;
}

// The protected check comes before the emptiness check, so an empty Inbox is refused as well, with
// the message that explains why.
MutationResult RemoveEmptySectionAt(const Store& store, std::string_view id,
                                    std::string_view expected) {
  MutationResult result =
      internal::sectionWrite(store, expected, [&](Records& records) {
        const int64_t found = internal::sectionIndex(records, id);
        if (found < 0) {
          return SectionPlan::Refuse(frameRefusal(MutationStatus::kNotFound));
        }
        const size_t index = static_cast<size_t>(found);
        if (std::string message = internal::protectedSection(records[index]);
            !message.empty()) {
          return SectionPlan::Refuse(
              frameRefusal(MutationStatus::kConflict, std::move(message)));
        }
        // subtreeEnd is one past the last record of the subtree, so index + 1 means the section's
        // own record is all there is. For a section at 5 that holds one task the end is 7, and the
        // removal is refused.
        if (internal::subtreeEnd(records, index) != index + 1) {
          return SectionPlan::Refuse(frameRefusal(
              MutationStatus::kConflict,
              "only an empty project or area can be removed; move or archive "
              "what it holds first"));
        }
        // The label copies the title first, because the erase below destroys the record.
        std::string label = "remove section: " + records[index].String("title");
        records.erase(records.begin() + found);
        return SectionPlan::Change(std::move(label));
      });
  if (result.Status == MutationStatus::kOK)
    result.TouchedIDs = {std::string(id)};
  return result;
}

// The landing place is worked out in the list without the moved block, since taking the block out
// shifts what follows it. Take meta, A, a1, B, C with a1 inside A, and move A after B: the block
// is records 1 and 2, the rest is meta, B, C, B is found at 1 and its subtree ends at 2, and
// inserting there gives meta, B, A, a1, C.
MutationResult MoveSectionAt(const Store& store, std::string_view id,
                             std::string_view target_id, bool after,
                             std::string_view expected) {
  MutationResult result =
      internal::sectionWrite(store, expected, [&](Records& records) {
        const int64_t found = internal::sectionIndex(records, id);
        const int64_t target = internal::sectionIndex(records, target_id);
        if (found < 0) {
          return SectionPlan::Refuse(frameRefusal(MutationStatus::kNotFound));
        }
        const size_t index = static_cast<size_t>(found);
        if (std::string message = internal::protectedSection(records[index]);
            !message.empty()) {
          return SectionPlan::Refuse(
              frameRefusal(MutationStatus::kConflict, std::move(message)));
        }
        if (target < 0) {
          return SectionPlan::Refuse(
              fieldRefusal(MutationStatus::kInvalid,
                           "no section " + json::RecordQuoteString(target_id) +
                               " to move beside",
                           "target"));
        }
        // The plan changes only the order of records, so both sections must already have the same
        // parent; otherwise the parent field would no longer fit the new place.
        if (target == found || records[index].String("parent") !=
                                   records[target].String("parent")) {
          return SectionPlan::Refuse(fieldRefusal(
              MutationStatus::kInvalid,
              "a project or area moves before or after another one in the "
              "same place",
              "target"));
        }
        const size_t end = internal::subtreeEnd(records, index);
        // From here on the working list holds moved-from records. Each way out either refuses, and
        // the frame drops the list, or replaces the list with `rest`.
        Records block(std::make_move_iterator(records.begin() + found),
                      std::make_move_iterator(records.begin() + end));
        Records rest;
        rest.reserve(records.size() - block.size());
        for (size_t i = 0; i < records.size(); ++i) {
          // Records from index up to end are skipped, as they already live in the block; the
          // others keep their relative order.
          if (i < index || i >= end) rest.push_back(std::move(records[i]));
        }
        // A sibling lies outside the block, unless ids repeat.
        const int64_t beside = internal::sectionIndex(rest, target_id);
        if (beside < 0) {
          return SectionPlan::Refuse(fieldRefusal(
              MutationStatus::kInvalid,
              "a project or area moves before or after another one in the "
              "same place",
              "target"));
        }
        size_t landing = static_cast<size_t>(beside);
        // Landing after a sibling means after everything it holds. Stopping right behind its own
        // record would put the block between the sibling and its contents.
        if (after) landing = internal::subtreeEnd(rest, landing);
        // `rest` is the old list minus the block, so inserting at the old index would restore the
        // old order. In the example above, moving A before B finds B at 1, which is A's own index.
        // The answer travels as a refusal because Unchanged() cannot carry the touched id.
        if (landing == index) {
          MutationResult unchanged = frameRefusal(MutationStatus::kNoChange);
          unchanged.TouchedIDs = {std::string(id)};
          return SectionPlan::Refuse(std::move(unchanged));
        }
        std::string label = "move section: " + block.front().String("title");
        rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(landing),
                    std::make_move_iterator(block.begin()),
                    std::make_move_iterator(block.end()));
        records = std::move(rest);
        return SectionPlan::Change(std::move(label));
      });
  if (result.Status == MutationStatus::kOK)
    result.TouchedIDs = {std::string(id)};
  return result;
}

// Gives callers outside the internal namespace the same trimming that CreateAreaAt and the title
// rules apply.
std::string_view TrimSectionTitle(std::string_view title) {
  return internal::trimStoredTitle(title);
}

}  // namespace zorvil::store
