// The frame of the section writes and the rules every structural write
// consults: the title scope, open areas, projects nested in a section, and
// the refusals of renaming and archiving a section.
#ifndef ZORVIL_STORE_SECTION_RULES_H_
#define ZORVIL_STORE_SECTION_RULES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "outline/outline.h"
#include "record/record.h"
#include "store/store.h"

namespace zorvil::store::internal {

// The kinds of a record list and its projects root, worked out once per
// operation and handed to every rule it asks.
struct Shape {
  explicit Shape(const std::vector<record::Record>& records);

  const std::vector<record::Record>* Records;
  std::string RootID;
  outline::KindMap Kinds;

  // The kind of the section with the id; "" when no section has it.
  std::string_view KindOf(const std::string& id) const;
};

// What a section plan decided: a refusal (which may also be a
// "no_change"), nothing to change, or the label of the change it made to
// the working records.
struct [[nodiscard]] SectionPlan {
  std::optional<MutationResult> Refusal;
  bool Changed = false;
  std::string Label;

  static SectionPlan Refuse(MutationResult result) {
    return SectionPlan{std::move(result), false, ""};
  }
  static SectionPlan Unchanged() { return SectionPlan{}; }
  static SectionPlan Change(std::string label) {
    return SectionPlan{std::nullopt, true, std::move(label)};
  }
};

// The locked write of a section operation: the schema, stale and
// validation guards, then `plan` on a private copy of the live records (one
// meta record when the file has none), and the commit of what it changed.
// Nothing to change answers "no_change" with the current store revision.
MutationResult sectionWrite(
    const Store& store, std::string_view expected,
    absl::FunctionRef<SectionPlan(std::vector<record::Record>&)> plan);

// The first section whose id is exactly `id`; -1 when none (or `id` is "").
[[nodiscard]] int64_t sectionIndex(const std::vector<record::Record>& records,
                                   std::string_view id);
// {"type":"meta","version":2}
[[nodiscard]] record::Record metaRecord();
// A refusal with the one message, also under `field` when it is not "".
MutationResult fieldRefusal(MutationStatus status, std::string message,
                            std::string_view field);

// Why the Inbox or a Projects heading cannot be removed or moved; "" for
// any other section.
[[nodiscard]] std::string protectedSection(const record::Record& section);

// A section of the title scope, other than `except_id` and the projects
// root, is titled `title` (trimmed, compared under case folding).
[[nodiscard]] bool refTitleTaken(const Shape& shape, std::string_view title,
                                 std::string_view except_id);
MutationResult titleTakenRefusal(std::string_view title);

// The index of the open area with the id, or the refusal.
struct [[nodiscard]] AreaIndex {
  int64_t Index = -1;
  std::optional<MutationResult> Refusal;
};
AreaIndex openAreaIndex(const Shape& shape, std::string_view area_id);

// A section inside the subtree at `index` is marked or a project.
[[nodiscard]] bool markedInside(const Shape& shape, size_t index);
// The quoted titles of the projects inside the section at `index`; none
// when it is a project itself.
[[nodiscard]] std::vector<std::string> projectsInside(const Shape& shape,
                                                      size_t index);
[[nodiscard]] record::Record newProjectRecord(std::string_view id,
                                              std::string_view title,
                                              std::string_view area_id);

// Refusals as plain texts, "" when the change may go ahead.
[[nodiscard]] std::string archiveRefusal(const Shape& shape, size_t index);
[[nodiscard]] std::string renameRefusal(const Shape& shape, size_t index,
                                        std::string_view new_title);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_SECTION_RULES_H_
