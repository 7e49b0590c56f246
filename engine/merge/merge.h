// Three-way merge of library file texts: base (what both sides last agreed
// on), ours and theirs. Pure: no files, clock or locks.
#ifndef ZORVIL_MERGE_MERGE_H_
#define ZORVIL_MERGE_MERGE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"

namespace zorvil::merge {

// What the merge decided about a task's delegation.
struct DelegationEvent {
  std::string Reason;
  std::string Holder;
  std::string Cleared;
  bool operator==(const DelegationEvent&) const = default;
};

// One merge decision about one record (or, for ordering, one parent).
struct Event {
  std::string ID;
  std::string Decision;
  std::vector<std::string> Conflicts;
  std::vector<std::string> LowConfidence;
  std::shared_ptr<DelegationEvent> Delegation;  // null when none
};

struct Result {
  std::string Text;           // the merged library text
  std::vector<Event> Events;  // in decision order
  std::string Failure;        // empty on success
  // What record::Parse reads from Text; filled by the merge of read sides
  // only.
  std::vector<record::Record> Records;
  bool OK() const { return Failure.empty(); }
};

// An empty base means the sides share no history: every record is added.
[[nodiscard]] Result Merge(std::string_view base, std::string_view ours,
                           std::string_view theirs);

// One side's text and, when the caller has read it already, what
// record::Parse read from it (no errors) and whether those records pass
// check::CheckParsedWith with the default modes; such a side is neither
// read nor checked again.
struct Side {
  std::string_view Text;
  const std::vector<record::Record>* Records = nullptr;
  bool Checked = false;
};
// The same merge, with the result's records.
[[nodiscard]] Result Merge(const Side& base, const Side& ours,
                           const Side& theirs);

struct Checklist {
  std::string Value;  // the merged checklist value ("" for no items)
  bool OK = false;    // false when the item-wise merge does not apply
};
// Item-by-item merge of three checklist values.
[[nodiscard]] Checklist ChecklistItemwise(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs);

// Whether `result`'s ranks agree with the view-by-view merge of the three.
[[nodiscard]] bool RanksSettled(std::string_view base, std::string_view ours,
                                std::string_view theirs,
                                std::string_view result);

}  // namespace zorvil::merge

#endif  // ZORVIL_MERGE_MERGE_H_
