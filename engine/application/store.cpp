/*
 * Adapts the store library's free functions and the wrapped store_ to the handle's method
 * interface. Mutations that yield a MutationResult pass through remember, which keeps a copy in
 * last_ before handing the result on. Reads, revision lookups and history steps bypass it and
 * leave last_ as it was. The Last* queries at the end interpret that one saved result, so they
 * must be asked after the mutation of interest and before the next one on the same handle.
 */
#include "application/store.h"

#include "application/outcome.h"
#include "store/delegation.h"
#include "store/delete.h"
#include "store/patch.h"
#include "store/proposal.h"
#include "store/vieworder.h"

namespace zorvil::application {

// Takes the result by value, copies it into last_ and returns its own instance, so the caller and
// the handle hold separate results. Each call replaces the previous one whatever its status: after
// a kInvalid patch followed by a create with another status, LastRefusal gives "" again. A new
// mutation method must wrap its store call in this, or the Last* queries will keep describing an
// older write.
store::MutationResult StoreHandle::remember(store::MutationResult result) {
  last_ = result;
  return result;
}

// A failed read is reported only through the returned status. Being const, this method cannot call
// remember, so the failure never shows up in the Last* queries.
absl::StatusOr<std::shared_ptr<const store::Snapshot>>
StoreHandle::ReadSnapshot(bool include_archive) const {
  return store_.ReadSnapshot(include_archive);
}

absl::StatusOr<store::CheckedRead> StoreHandle::CheckedReadSnapshot() const {
  return store_.CheckedReadSnapshot();
}

store::MutationResult StoreHandle::CreateTask(
    const store::CreateCommand& command, std::string_view today) {
  return remember(store::CreateTask(store_, command, today));
}

// All six arguments are string views, so a swapped pair still compiles. Keep the order id, field,
// value, expected, label, today in step with the store function.
store::MutationResult StoreHandle::PatchTask(
    std::string_view id, std::string_view field, std::string_view value,
    std::string_view expected, std::string_view label, std::string_view today) {
  return remember(
      store::PatchTask(store_, id, field, value, expected, label, today));
}

std::optional<std::string> StoreHandle::ExpectedFor(
    std::string_view id, std::string_view field) const {
  return store::ExpectedFor(store_, id, field);
}

store::MutationResult StoreHandle::Delegate(std::string_view id,
                                            std::string_view kind,
                                            std::string_view mode,
                                            std::string_view assignee,
                                            std::string_view coalesce_key) {
  return remember(
      store::Delegate(store_, id, kind, mode, assignee, coalesce_key));
}

store::MutationResult StoreHandle::Claim(std::string_view id,
                                         std::string_view worker,
                                         std::string_view coalesce_key) {
  return remember(store::Claim(store_, id, worker, coalesce_key));
}

// Carries two separate expected revisions, with history_label between them. All three have the
// same type, so the compiler will not catch a mix-up.
store::MutationResult StoreHandle::DeleteTaskAt(
    std::string_view id, bool cascade, std::string_view expected_revision,
    std::string_view history_label, std::string_view expected_store_revision) {
  return remember(store::DeleteTaskAt(store_, id, cascade, expected_revision,
                                      history_label, expected_store_revision));
}

store::MutationResult StoreHandle::OrderViewAt(
    std::string_view view, const std::vector<std::string>& task_ids,
    std::string_view expected_store_revision) {
  return remember(
      store::OrderViewAt(store_, view, task_ids, expected_store_revision));
}

store::MutationResult StoreHandle::ClearViewOrderAt(
    std::string_view view, std::string_view expected_store_revision) {
  return remember(
      store::ClearViewOrderAt(store_, view, expected_store_revision));
}

store::HistoryPeek StoreHandle::PeekHistory() const {
  return store_.PeekHistory();
}

// Returns a HistoryStepResult, which remember does not accept, so last_ is untouched. If a patch
// was refused as kInvalid and a history step follows, LastRefusal still returns the patch's error;
// the outcome of the step has to be read from its own return value.
store::HistoryStepResult StoreHandle::GuardedHistoryStep(
    int direction, std::string_view expected_store_revision) {
  return store_.GuardedHistoryStep(direction, expected_store_revision);
}

absl::StatusOr<std::string> StoreHandle::StoreRevision() const {
  return store_.StoreRevision();
}

store::MutationResult StoreHandle::ApplyChangeset(
    const store::Changeset& changeset) {
  return remember(store::ApplyChangeset(store_, changeset));
}

std::optional<std::string> StoreHandle::TaskRevision(
    std::string_view id) const {
  return store_.TaskRevision(id);
}

store::MutationResult StoreHandle::DecideProposal(
    std::string_view id, std::string_view action,
    const std::vector<std::string>& notes, std::string_view expected,
    std::string_view today) {
  return remember(
      store::DecideProposal(store_, id, action, notes, expected, today));
}

// Approval and delegation go through one store call and leave one remembered result. Splitting
// this into DecideProposal and Delegate would overwrite the first outcome in last_ with the
// second.
store::MutationResult StoreHandle::ApproveAndDelegateProposal(
    std::string_view id, std::string_view expected,
    const store::ProposalDelegation& delegation, std::string_view today) {
  return remember(store::ApproveAndDelegateProposal(store_, id, expected,
                                                    delegation, today));
}

store::MutationResult StoreHandle::ApproveAndCompleteProposal(
    std::string_view id, std::string_view expected, std::string_view today) {
  return remember(
      store::ApproveAndCompleteProposal(store_, id, expected, today));
}

store::MutationResult StoreHandle::UnrejectProposal(std::string_view id,
                                                    std::string_view expected,
                                                    std::string_view today) {
  return remember(store::UnrejectProposal(store_, id, expected, today));
}

// The whole batch yields a single MutationResult, so the Last* queries describe the batch and not
// its individual proposals.
store::MutationResult StoreHandle::DecideProposals(
    const store::ProposalBatch& batch, std::string_view today) {
  return remember(store::DecideProposals(store_, batch, today));
}

// Takes today as a temporal::Date, unlike the other mutations here, which pass it as text.
store::MutationResult StoreHandle::ChangeChain(const store::ChainChange& change,
                                               const temporal::Date& today) {
  return remember(store::ChangeChain(store_, change, today));
}

store::MutationResult StoreHandle::WriteDelegation(
    const store::DelegationRequest& request) {
  return remember(store::WriteDelegation(store_, request));
}

store::MutationResult StoreHandle::Release(std::string_view id,
                                           std::string_view worker, bool force,
                                           std::string_view coalesce_key) {
  return remember(store::Release(store_, id, worker, force, coalesce_key));
}

store::MutationResult StoreHandle::Undelegate(std::string_view id,
                                              std::string_view coalesce_key) {
  return remember(store::Undelegate(store_, id, coalesce_key));
}

store::MutationResult StoreHandle::SetWorkRef(std::string_view id,
                                              std::string_view work_ref,
                                              std::string_view worker,
                                              std::string_view coalesce_key) {
  return remember(
      store::SetWorkRef(store_, id, work_ref, worker, coalesce_key));
}

// Only the field name is passed on, not store_, so the answer does not depend on which store this
// handle wraps.
bool StoreHandle::PatchesField(std::string_view field) const {
  return store::PatchesField(field);
}

// Same argument order as PatchTask with coalesce_key added at the end.
store::MutationResult StoreHandle::PatchTaskCoalesced(
    std::string_view id, std::string_view field, std::string_view value,
    std::string_view expected, std::string_view label, std::string_view today,
    std::string_view coalesce_key) {
  return remember(store::PatchTaskCoalesced(store_, id, field, value, expected,
                                            label, today, coalesce_key));
}

// Hands out shared ownership, so the vocabulary stays alive for a caller that outlives this
// handle.
std::shared_ptr<const record::ModeVocabulary> StoreHandle::Modes() const {
  return store_.options().Modes;
}

// Before the first remembered mutation last_ is empty and must not be dereferenced, hence the pair
// of empty strings.
std::pair<std::string, std::string> StoreHandle::LastRollback() const {
  if (!last_) return {"", ""};
  return store::LastRollback(*last_);
}

// Gives the error text of the last mutation only when it ended kUnavailable with RollbackStage
// kNone, and "" otherwise. An unavailable result with any other stage is left for LastRollback to
// describe. The emptiness test must stay first, because the later conditions dereference last_.
std::string StoreHandle::LastLockError() const {
  // A write that could not take the lock is refused as unavailable before
  // it touches the files, so nothing was put back.
  if (!last_ || last_->Status != store::MutationStatus::kUnavailable ||
      last_->RollbackStage != store::RollbackStage::kNone) {
    return "";
  }
  return last_->FirstError();
}

// Covers kInvalid alone, so for one remembered result at most one of this and LastLockError
// returns text. An empty string also stands for no mutation yet.
std::string StoreHandle::LastRefusal() const {
  if (!last_ || last_->Status != store::MutationStatus::kInvalid) return "";
  return last_->FirstError();
}

}  // namespace zorvil::application
