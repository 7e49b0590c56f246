// Deciding proposals: approve (optionally also complete or delegate) or
// reject one proposal or a batch of them in one write, and return a
// rejected proposal to review.
#ifndef ZORVIL_STORE_PROPOSAL_H_
#define ZORVIL_STORE_PROPOSAL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "record/record.h"
#include "store/delegation.h"
#include "store/handlers.h"
#include "store/library_lock.h"
#include "store/store.h"
#include "store/task_revision.h"
#include "store/write_frame.h"

namespace zorvil::store {

// The delegation chosen while approving.
struct ProposalDelegation {
  std::string Kind;  // "human" or "agent"
  std::string Mode;
  std::string Agent;  // empty: the agent pool
  std::string Assignee;
  std::string Note;
  bool KeepState = false;  // a person delegation stays TODO, not WAITING
};

struct ProposalBatchItem {
  std::string ID;
  std::string ExpectedRevision;  // "" skips the check for this item
};

struct ProposalBatch {
  std::string Action;  // "approve" or "reject"
  bool Complete = false;
  std::vector<ProposalBatchItem> Items;
  std::vector<std::string> Notes;  // appended to each body on "reject"
  std::optional<ProposalDelegation> Delegate;
};

// `today` is the day of the operation, YYYY-MM-DD.
MutationResult DecideProposal(const Store& store, std::string_view id,
                              std::string_view action,
                              const std::vector<std::string>& notes,
                              std::string_view expected,
                              std::string_view today);
MutationResult ApproveAndCompleteProposal(const Store& store,
                                          std::string_view id,
                                          std::string_view expected,
                                          std::string_view today);
MutationResult ApproveAndDelegateProposal(const Store& store,
                                          std::string_view id,
                                          std::string_view expected,
                                          const ProposalDelegation& delegation,
                                          std::string_view today);
// Up to 200 proposals with one action, all in one write or none.
MutationResult DecideProposals(const Store& store, const ProposalBatch& batch,
                               std::string_view today);
// Returns a rejected proposal to PROPOSED.
MutationResult UnrejectProposal(const Store& store, std::string_view id,
                                std::string_view expected,
                                std::string_view today);

namespace internal {

inline constexpr size_t kProposalBatchLimit = 200;

// The delegate request a proposal delegation makes for the task.
DelegationRequest proposalDelegationRequest(const ProposalDelegation& d,
                                            std::string_view id);

[[nodiscard]] std::optional<MutationResult> delegationIntentError(
    const Store& store, const ProposalDelegation* delegation,
    std::string_view action, bool complete);

// The schema guard and the validated live file.
[[nodiscard]] std::optional<MutationResult> decisionPreflight(
    const Store& store, const LockHeld& lock, const journal::Snapshot& before,
    LiveRead& live);

// The index of the proposal to decide, in `index`; a refusal otherwise.
// With a holder the sibling map is built once and kept there.
[[nodiscard]] std::optional<MutationResult> proposalTarget(
    const Records& records, std::optional<SiblingMap>* holder,
    std::string_view id, std::string_view expected, std::string_view action,
    size_t& index);

// A proposal under records[index] that is decided apart from it blocks it.
[[nodiscard]] std::optional<MutationResult> leavesFirstRefusal(
    const Records& records, size_t index, std::string_view action,
    const absl::flat_hash_set<std::string>& decided);

// The notes joined by line feeds, and whether every note is valid UTF-8.
std::pair<std::string, bool> proposalNoteText(
    const std::vector<std::string>& notes);
// The note text in `text`, or a refusal.
[[nodiscard]] std::optional<MutationResult> decisionNoteText(
    std::string_view action, const std::vector<std::string>& notes,
    std::string& text);

absl::StatusOr<PatchContext> decisionContext(const Store& store,
                                             std::string_view action,
                                             std::string_view today);

// Decides records[index] in place; the touched ids in TouchedIDs of an "ok".
PatchOutcome applyDecision(Records& records, size_t index,
                           std::string_view action, std::string_view note_text,
                           bool complete, const PatchContext& context);

// Moves the approved records on and delegates the tops among them; -1 and
// none, or the failing record's index and its refusal.
std::pair<int64_t, std::optional<MutationResult>> applyProposalDelegation(
    const Store& store, Records& records, const std::vector<size_t>& indexes,
    const ProposalDelegation& delegation, const PatchContext& context);

std::string decisionLabel(std::string_view action, bool complete,
                          const std::vector<std::string>& titles);
std::string decisionLabelWith(std::string_view action, bool complete,
                              const ProposalDelegation* delegation,
                              const std::vector<std::string>& titles);
std::string delegationTargetLabel(const ProposalDelegation& delegation);

MutationResult proposalBatchRefused(std::string_view action, bool complete,
                                    std::vector<ProposalRefusal> refusals);
// What the commit's whole-library checks refuse in the decided records.
[[nodiscard]] std::optional<MutationResult> decisionCommitRefusal(
    const Records& read, const Records& decided);

}  // namespace internal
}  // namespace zorvil::store

#endif  // ZORVIL_STORE_PROPOSAL_H_
