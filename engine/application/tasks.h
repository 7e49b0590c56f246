// Commands on single tasks and on the library's history outside the
// project routes: deletion, proposal decisions, the archive sweep, undo and
// redo, activation and chains. Each checks its own inputs, asks the store
// handle for the capability that does the work and answers the store's
// result; the store checks the revisions it is given under its lock.
#ifndef ZORVIL_APPLICATION_TASKS_H_
#define ZORVIL_APPLICATION_TASKS_H_

#include <optional>
#include <string>
#include <string_view>

#include "application/application.h"
#include "application/outcome.h"
#include "store/archive.h"
#include "store/chain.h"
#include "store/proposal.h"
#include "store/store.h"

namespace zorvil::application {

struct DeleteRequest {
  std::string ExpectedStoreRevision;  // "" for none
  std::string TaskID;
  bool Cascade = false;  // the task's descendants go too
  std::string ExpectedRevision;
  std::string HistoryLabel;  // "" for the store's own
};

[[nodiscard]] Outcome DeleteTask(const Application& app,
                                 const OperationContext* operation,
                                 const DeleteRequest& request);
[[nodiscard]] Outcome ApproveAndCompleteTask(const Application& app,
                                             std::string_view id,
                                             std::string_view expected,
                                             const OperationContext* operation);
[[nodiscard]] Outcome UnrejectTask(const Application& app, std::string_view id,
                                   std::string_view expected,
                                   const OperationContext* operation);
[[nodiscard]] Outcome DecideProposal(const Application& app,
                                     const OperationContext* operation,
                                     const ProposalDecision& decision);
// All or nothing.
[[nodiscard]] Outcome DecideProposals(const Application& app,
                                      const OperationContext* operation,
                                      const ProposalBatch& batch);

// A sweep's result, with what the store reported of a failed one.
struct SweepOutcome {
  store::ArchiveResult Result;
  std::string RollbackMessage;
  std::string RollbackStage;
};

// None when the store cannot sweep. A lock failure is the preview's
// Unavailable text.
[[nodiscard]] std::optional<store::ArchivePreview> ArchivePreview(
    const Application& app, const OperationContext* operation);
[[nodiscard]] std::optional<SweepOutcome> ArchiveSweep(
    const Application& app, const store::ArchivePreview& preview,
    const OperationContext* operation);
// Sweeps only when a fresh preview still has the fingerprint the client
// saw; otherwise "preview_changed" with that preview, and nothing moves.
[[nodiscard]] std::optional<SweepOutcome> ArchiveSweepMatching(
    const Application& app, std::string_view fingerprint,
    const OperationContext* operation);

// None when the store keeps no history.
[[nodiscard]] std::optional<store::HistoryPeek> HistoryPeek(
    const Application& app);
// direction -1 undoes, +1 redoes.
[[nodiscard]] std::optional<store::HistoryStepResult> GuardedHistoryStep(
    const Application& app, int direction, std::string_view expected);

[[nodiscard]] Outcome ActivateTask(const Application& app, std::string_view id,
                                   std::string_view expected,
                                   std::string_view history_label,
                                   const OperationContext* operation);
// Dated by the layer's own clock and zone, never a request's.
[[nodiscard]] Outcome ChangeChain(const Application& app,
                                  const store::ChainChange& change);

namespace internal {
// The store's form of an intent: kinds and names trimmed, the pool and
// note clear words made empty, a person delegation when no kind is named
// and an assignee is.
store::ProposalDelegation proposalDelegation(const DelegationIntent& intent);
}  // namespace internal

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_TASKS_H_
