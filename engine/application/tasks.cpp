/*
 * Carries out task commands on a store handle opened for the call: deleting, deciding proposals,
 * archive sweeps, history steps, activation and chain edits. The usual path checks the request
 * first, then opens the handle, looks for the capability by dynamic_cast and passes the arguments
 * on, with a date added where the store call takes one. Commands that return an Outcome answer a
 * missing capability with a refusal, while the archive and history ones return nullopt. The store
 * does the writing, and nothing here is kept from one call to the next.
 */
#include "application/tasks.h"

#include <memory>
#include <utility>
#include <vector>

#include "application/delegation.h"
#include "application/internal.h"
#include "application/store.h"
#include "json/text.h"
#include "store/changeset.h"

namespace zorvil::application {
namespace {

using store::MutationStatus;

// Goes by Unicode space, so an id made up only of such spaces counts as missing.
bool blank(std::string_view text) {
  return json::TrimUnicodeSpace(text).empty();
}

Outcome idRequired() {
  return internal::refusal(MutationStatus::kInvalid, {"task id is required"});
}

Outcome invalid(std::string message) {
  return internal::refusal(MutationStatus::kInvalid, {std::move(message)});
}

std::string trimmed(std::string_view text) {
  return std::string(json::TrimUnicodeSpace(text));
}

// Sweeps with the preview on a handle that offers the sweep.
SweepOutcome sweepWith(Store& store, ArchiveSweeper& sweeper,
                       std::string_view today,
                       const store::ArchivePreview& preview) {
  SweepOutcome out;
  out.Result = sweeper.ArchiveSweep(today, preview);
  if (out.Result.Failed) {
    // Store and sweeper are two views of one handle, so LastRollback is asked of the very handle
    // whose sweep failed. A handle without WriteReports leaves both rollback fields at their
    // defaults.
    if (const auto* reports = dynamic_cast<const WriteReports*>(&store)) {
      std::tie(out.RollbackMessage, out.RollbackStage) =
          reports->LastRollback();
    }
  }
  return out;
}

}  // namespace

namespace internal {

// Turns a caller's intent into the store's form, for single and batch decisions alike. Kind and
// mode are trimmed and agent and note normalized, while the assignee goes through as written.
store::ProposalDelegation proposalDelegation(const DelegationIntent& intent) {
  store::ProposalDelegation out;
  out.Kind = trimmed(intent.Kind);
  // A given kind wins. Without one, an assignee such as "ana" makes it human, and an empty or
  // blank assignee makes it agent.
  if (out.Kind.empty()) out.Kind = blank(intent.Assignee) ? "agent" : "human";
  out.Mode = trimmed(intent.Mode);
  out.Agent = normalizeAgentName(intent.Agent);
  out.Assignee = intent.Assignee;
  out.Note = normalizedNote(intent.Note);
  out.KeepState = intent.KeepState;
  return out;
}

}  // namespace internal

Outcome DeleteTask(const Application& app,
                   const OperationContext* /*operation*/,
                   const DeleteRequest& request) {
  if (blank(request.TaskID)) return idRequired();
  std::unique_ptr<Store> store = app.NewStore();
  auto* deleter = dynamic_cast<Deleter*>(store.get());
  if (deleter == nullptr) return internal::missingCapability("delete a task");
  return deleter->DeleteTaskAt(request.TaskID, request.Cascade,
                               request.ExpectedRevision, request.HistoryLabel,
                               request.ExpectedStoreRevision);
}

Outcome ApproveAndCompleteTask(const Application& app, std::string_view id,
                               std::string_view expected,
                               const OperationContext* operation) {
  if (blank(id)) return idRequired();
  std::unique_ptr<Store> store = app.NewStore();
  auto* c = dynamic_cast<ProposalApproveCompleter*>(store.get());
  if (c == nullptr) {
    return internal::missingCapability("approve and complete a proposal");
  }
  // Approval and completion are one store call, so this function leaves no gap between two calls
  // in which only the first has happened.
  return c->ApproveAndCompleteProposal(id, expected,
                                       internal::today(app, operation));
}

Outcome UnrejectTask(const Application& app, std::string_view id,
                     std::string_view expected,
                     const OperationContext* operation) {
  if (blank(id)) return idRequired();
  std::unique_ptr<Store> store = app.NewStore();
  auto* c = dynamic_cast<ProposalUnrejecter*>(store.get());
  if (c == nullptr) {
    return internal::missingCapability("restore a rejected proposal");
  }
  return c->UnrejectProposal(id, expected, internal::today(app, operation));
}

Outcome DecideProposal(const Application& app,
                       const OperationContext* operation,
                       const ProposalDecision& decision) {
  if (std::vector<std::string> messages = decision.validate();
      !messages.empty()) {
    return internal::refusal(MutationStatus::kInvalid, std::move(messages));
  }
  std::unique_ptr<Store> store = app.NewStore();
  // The delegating path adds two rules of its own, checked before the capability: a decision other
  // than approve that passes validate is refused as invalid here, even on a handle that could not
  // delegate anyway.
  if (decision.Delegate) {
    if (decision.Action != "approve") {
      return invalid("only an approval can also delegate the task");
    }
    if (!decision.Notes.empty()) {
      return invalid("notes are only allowed when rejecting a proposal");
    }
    const store::ProposalDelegation delegation =
        internal::proposalDelegation(*decision.Delegate);
    auto* d = dynamic_cast<ProposalApproveDelegator*>(store.get());
    if (d == nullptr) {
      return internal::missingCapability("approve and delegate a proposal");
    }
    // Approval and delegation go to the store as one call, not as a decision followed by a
    // delegation.
    return d->ApproveAndDelegateProposal(decision.TaskID,
                                         decision.ExpectedRevision, delegation,
                                         internal::today(app, operation));
  }
  auto* d = dynamic_cast<ProposalDecider*>(store.get());
  if (d == nullptr) return internal::missingCapability("decide a proposal");
  return d->DecideProposal(decision.TaskID, decision.Action, decision.Notes,
                           decision.ExpectedRevision,
                           internal::today(app, operation));
}

Outcome DecideProposals(const Application& app,
                        const OperationContext* operation,
                        const ProposalBatch& batch) {
  if (std::vector<std::string> messages = batch.validate(); !messages.empty()) {
    return internal::refusal(MutationStatus::kInvalid, std::move(messages));
  }
  std::unique_ptr<Store> store = app.NewStore();
  auto* d = dynamic_cast<ProposalBatchDecider*>(store.get());
  if (d == nullptr) {
    return internal::missingCapability("decide several proposals in one write");
  }
  // The batch is copied into the store's own type, keeping the order of its items, so that it
  // reaches the store as a single call. Each item takes its own expected revision along, while
  // action, notes and delegation are shared by the whole batch.
  store::ProposalBatch out;
  out.Action = batch.Action;
  out.Complete = batch.Complete;
  for (const ProposalBatchItem& item : batch.Items) {
    out.Items.push_back({item.ID, item.ExpectedRevision});
  }
  out.Notes = batch.Notes;
  if (batch.Delegate) {
    out.Delegate = internal::proposalDelegation(*batch.Delegate);
  }
  return d->DecideProposals(out, internal::today(app, operation));
}

std::optional<store::ArchivePreview> ArchivePreview(
    const Application& app, const OperationContext* operation) {
  std::unique_ptr<Store> store = app.NewStore();
  const auto* sweeper = dynamic_cast<const ArchiveSweeper*>(store.get());
  // Nullopt means the handle offers no sweep. A sweep that is offered but unavailable is told
  // through the preview's Unavailable text instead, which ArchiveSweepMatching reads.
  if (sweeper == nullptr) return std::nullopt;
  return sweeper->ArchivePreviewFor(internal::today(app, operation));
}

std::optional<SweepOutcome> ArchiveSweep(const Application& app,
                                         const store::ArchivePreview& preview,
                                         const OperationContext* operation) {
  std::unique_ptr<Store> store = app.NewStore();
  auto* sweeper = dynamic_cast<ArchiveSweeper*>(store.get());
  if (sweeper == nullptr) return std::nullopt;
  return sweepWith(*store, *sweeper, internal::today(app, operation), preview);
}

// Sweeps only if a preview made now has the fingerprint the caller passed in. On a match that same
// preview goes to ArchiveSweep, which opens a second handle for the sweep.
std::optional<SweepOutcome> ArchiveSweepMatching(
    const Application& app, std::string_view fingerprint,
    const OperationContext* operation) {
  std::optional<store::ArchivePreview> preview = ArchivePreview(app, operation);
  if (!preview) return std::nullopt;
  SweepOutcome out;
  // Comes before the fingerprint check, so an unavailable preview is never swept, even when the
  // fingerprints match.
  if (!preview->Unavailable.empty()) {
    out.Result.Refusal = store::ArchiveRefusal::kUnavailable;
    out.Result.Details = {preview->Unavailable};
    return out;
  }
  if (fingerprint == preview->Fingerprint) {
    return ArchiveSweep(app, *preview, operation);
  }
  // The new preview goes back with the refusal, so the caller can look at it and try again with
  // its fingerprint.
  out.Result.Refusal = store::ArchiveRefusal::kPreviewChanged;
  out.Result.Preview = *std::move(preview);
  return out;
}

std::optional<store::HistoryPeek> HistoryPeek(const Application& app) {
  std::unique_ptr<Store> store = app.NewStore();
  const auto* planner = dynamic_cast<const HistoryPlanner*>(store.get());
  if (planner == nullptr) return std::nullopt;
  return planner->PeekHistory();
}

std::optional<store::HistoryStepResult> GuardedHistoryStep(
    const Application& app, int direction, std::string_view expected) {
  std::unique_ptr<Store> store = app.NewStore();
  auto* planner = dynamic_cast<HistoryPlanner*>(store.get());
  if (planner == nullptr) return std::nullopt;
  return planner->GuardedHistoryStep(direction, expected);
}

// Expresses activation as a changeset with one change, activate set to true, and leaves the
// placing to the store's ApplyChangeset.
Outcome ActivateTask(const Application& app, std::string_view id,
                     std::string_view expected, std::string_view history_label,
                     const OperationContext* operation) {
  if (blank(id)) return idRequired();
  std::unique_ptr<Store> store = app.NewStore();
  auto* placer = dynamic_cast<Placer*>(store.get());
  if (placer == nullptr) return internal::missingCapability("activate a task");
  store::PatchValue on;
  on.Kind = store::ValueKind::kBool;
  on.Boolean = true;
  store::Changeset changeset;
  changeset.ID = std::string(id);
  changeset.Changes.push_back({"activate", std::move(on)});
  changeset.ExpectedRevision = std::string(expected);
  changeset.HistoryLabel = std::string(history_label);
  changeset.Context = internal::contextFor(app, operation);
  // Taken from the context just stored, so the changeset's date and its context can't name
  // different days.
  changeset.Today = changeset.Context.LocalDate().ISO();
  return placer->ApplyChangeset(changeset);
}

Outcome ChangeChain(const Application& app, const store::ChainChange& change) {
  std::unique_ptr<Store> store = app.NewStore();
  auto* writer = dynamic_cast<ChainWriter*>(store.get());
  if (writer == nullptr) return internal::missingCapability("edit a chain");
  // This command takes no operation context, so the date comes from a context made with the
  // application alone.
  return writer->ChangeChain(change,
                             internal::contextFor(app, nullptr).LocalDate());
}

}  // namespace zorvil::application
