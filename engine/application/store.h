// The store as the command layer sees it: the operations every handle
// offers, and the optional capabilities a handle may also implement. A
// command asks its handle for the capability it needs (dynamic_cast) when it
// needs it, and refuses the command when the handle lacks it.
#ifndef ZORVIL_APPLICATION_STORE_H_
#define ZORVIL_APPLICATION_STORE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "application/project_store.h"
#include "application/sync_store.h"
#include "record/delegation.h"
#include "store/archive.h"
#include "store/chain.h"
#include "store/changeset.h"
#include "store/create.h"
#include "store/delegation.h"
#include "store/import.h"
#include "store/proposal.h"
#include "store/snapshot.h"
#include "store/store.h"
#include "temporal/date.h"

namespace zorvil::application {

// Commands hold a handle as a Store and reach its capabilities by casting sideways. The capability
// classes below do not derive from Store, so the cast only succeeds when the concrete handle
// inherits both, and it needs a runtime dynamic_cast; a static_cast from Store to a capability
// would not compile. A null result means the handle lacks the capability.
class Store {
 public:
  // Virtual so that a handle can be destroyed through a Store pointer. Each capability repeats
  // this for its own base, because none of them inherits it from Store.
  virtual ~Store() = default;
  virtual const std::string& Org() const = 0;
  virtual const std::string& Archive() const = 0;
  // Unchecked read of the live file, and of the archive when asked.
  virtual absl::StatusOr<std::shared_ptr<const store::Snapshot>> ReadSnapshot(
      bool include_archive) const = 0;
  // Both files read and validated under the shared lock.
  virtual absl::StatusOr<store::CheckedRead> CheckedReadSnapshot() const = 0;
  // The day comes from the caller as text, in the form "2025-03-14" that the tests use.
  // ChangeChain below takes a temporal::Date instead.
  virtual store::MutationResult CreateTask(const store::CreateCommand& command,
                                           std::string_view today) = 0;
  // All six parameters are string views, so two swapped arguments still compile. Check the order
  // id, field, value, expected, label, today at each call. The expected value is the one
  // ExpectedFor gives for the same id and field.
  virtual store::MutationResult PatchTask(std::string_view id,
                                          std::string_view field,
                                          std::string_view value,
                                          std::string_view expected,
                                          std::string_view label,
                                          std::string_view today) = 0;
  // The revision a patch of the field is checked against.
  virtual std::optional<std::string> ExpectedFor(
      std::string_view id, std::string_view field) const = 0;
  // An empty assignee is accepted: the tests delegate with kind "agent", mode "refine" and
  // assignee "" and get the status "ok".
  virtual store::MutationResult Delegate(std::string_view id,
                                         std::string_view kind,
                                         std::string_view mode,
                                         std::string_view assignee,
                                         std::string_view coalesce_key) = 0;
  // In the tests a claim that follows a delegation returns "ok", and the live file then holds
  // "status":"claimed" for the task.
  virtual store::MutationResult Claim(std::string_view id,
                                      std::string_view worker,
                                      std::string_view coalesce_key) = 0;
};

// ---- Optional capabilities ----

class Deleter {
 public:
  virtual ~Deleter() = default;
  // Takes two separate expectations, one for the task and one for the whole store; keep them
  // apart, since both are plain string views with the label between them. With both empty, the
  // tests get "invalid" for an empty id and "not_found" for an id that names no task.
  virtual store::MutationResult DeleteTaskAt(
      std::string_view id, bool cascade, std::string_view expected_revision,
      std::string_view history_label,
      std::string_view expected_store_revision) = 0;
};

// Splits history into a look and a step: PeekHistory is const and changes nothing, while the step
// takes the store revision the caller expects, so that a step chosen from an older view can be
// told apart from a current one.
class HistoryPlanner {
 public:
  virtual ~HistoryPlanner() = default;
  virtual store::HistoryPeek PeekHistory() const = 0;
  // direction -1 undoes, +1 redoes.
  virtual store::HistoryStepResult GuardedHistoryStep(
      int direction, std::string_view expected_store_revision) = 0;
};

class RevisionReader {
 public:
  virtual ~RevisionReader() = default;
  // The text is meant to be handed back as an expected store revision. A successful write changes
  // it, as the chain test checks by comparing the value before and after. Check the status before
  // taking the value, since a read can fail.
  virtual absl::StatusOr<std::string> StoreRevision() const = 0;
};

class Placer {
 public:
  virtual ~Placer() = default;
  // A changeset travels as one argument and yields one result, so a caller gets a single status
  // for the whole of it.
  virtual store::MutationResult ApplyChangeset(
      const store::Changeset& changeset) = 0;
  // Gives nullopt when the id names no task. With only task 0000000a in the library, asking for
  // 0000000b yields nullopt.
  virtual std::optional<std::string> TaskRevision(
      std::string_view id) const = 0;
};

class FieldPatcher {
 public:
  virtual ~FieldPatcher() = default;
  // Lets a command ask about a field before it tries to patch it. The name is matched with its
  // case: "title" is patched, "Title" is not.
  virtual bool PatchesField(std::string_view field) const = 0;
};

class CoalescingPatcher {
 public:
  virtual ~CoalescingPatcher() = default;
  // Takes the arguments of PatchTask in the same order, with coalesce_key added at the end, so a
  // command can move between the two calls by adding or dropping the last argument.
  virtual store::MutationResult PatchTaskCoalesced(
      std::string_view id, std::string_view field, std::string_view value,
      std::string_view expected, std::string_view label, std::string_view today,
      std::string_view coalesce_key) = 0;
};

// Proposal work is spread over five capabilities, from here to ProposalBatchDecider. A command
// must cast to the one it is about to use, because finding one says nothing about the others.
class ProposalDecider {
 public:
  virtual ~ProposalDecider() = default;
  virtual store::MutationResult DecideProposal(
      std::string_view id, std::string_view action,
      const std::vector<std::string>& notes, std::string_view expected,
      std::string_view today) = 0;
};

class ProposalApproveDelegator {
 public:
  virtual ~ProposalApproveDelegator() = default;
  // Approval and delegation share one call and one result, so the caller has no half-finished pair
  // of writes to sort out by itself. The expected revision comes before the delegation here.
  virtual store::MutationResult ApproveAndDelegateProposal(
      std::string_view id, std::string_view expected,
      const store::ProposalDelegation& delegation, std::string_view today) = 0;
};

class ProposalApproveCompleter {
 public:
  virtual ~ProposalApproveCompleter() = default;
  // Same shape as the call above: one result covers both the approval and the completion.
  virtual store::MutationResult ApproveAndCompleteProposal(
      std::string_view id, std::string_view expected,
      std::string_view today) = 0;
};

class ProposalUnrejecter {
 public:
  virtual ~ProposalUnrejecter() = default;
  virtual store::MutationResult UnrejectProposal(std::string_view id,
                                                 std::string_view expected,
                                                 std::string_view today) = 0;
};

class ProposalBatchDecider {
 public:
  virtual ~ProposalBatchDecider() = default;
  // The batch carries its own ids and expectations, if any, so only the day is passed beside it.
  // One result stands for the whole batch.
  virtual store::MutationResult DecideProposals(
      const store::ProposalBatch& batch, std::string_view today) = 0;
};

class ChainWriter {
 public:
  virtual ~ChainWriter() = default;
  // The expected revision travels inside the change rather than as an argument: the test fills
  // ChainChange::ExpectedRevision from StoreRevision before it calls. The day is a temporal::Date,
  // not text.
  virtual store::MutationResult ChangeChain(const store::ChainChange& change,
                                            const temporal::Date& today) = 0;
};

// Every delegation verb in one write.
class DelegationWriter {
 public:
  virtual ~DelegationWriter() = default;
  virtual store::MutationResult WriteDelegation(
      const store::DelegationRequest& request) = 0;
};

// Both calls take the expected revision of the store and not that of a task, so the value to pass
// comes from RevisionReader and not from TaskRevision or ExpectedFor.
class ViewOrderer {
 public:
  virtual ~ViewOrderer() = default;
  virtual store::MutationResult OrderViewAt(
      std::string_view view, const std::vector<std::string>& task_ids,
      std::string_view expected_store_revision) = 0;
  virtual store::MutationResult ClearViewOrderAt(
      std::string_view view, std::string_view expected_store_revision) = 0;
};

class Releaser {
 public:
  virtual ~Releaser() = default;
  // A bool sits between the string views here. A string literal passed in its place would convert
  // to true without an error, so keep the argument order in mind.
  virtual store::MutationResult Release(std::string_view id,
                                        std::string_view worker, bool force,
                                        std::string_view coalesce_key) = 0;
};

class Undelegator {
 public:
  virtual ~Undelegator() = default;
  virtual store::MutationResult Undelegate(std::string_view id,
                                           std::string_view coalesce_key) = 0;
};

class WorkRefWriter {
 public:
  virtual ~WorkRefWriter() = default;
  // The work reference comes before the worker, and both are string views, so the compiler does
  // not notice a swap.
  virtual store::MutationResult SetWorkRef(std::string_view id,
                                           std::string_view work_ref,
                                           std::string_view worker,
                                           std::string_view coalesce_key) = 0;
};

// Moves finished work into the archive file.
class ArchiveSweeper {
 public:
  // The two calls form a pair: take a preview, then give that same preview back to ArchiveSweep
  // with the same day. A library that changed in between makes the plans differ, and a new preview
  // is needed.
  virtual ~ArchiveSweeper() = default;
  virtual store::ArchivePreview ArchivePreviewFor(
      std::string_view today) const = 0;
  // Refused when the plan under the lock no longer matches the preview.
  virtual store::ArchiveResult ArchiveSweep(
      std::string_view today, const store::ArchivePreview& preview) = 0;
};

// Previews and applies import files.
class Importer {
 public:
  virtual ~Importer() = default;
  virtual store::ImportResult Import(const store::ImportRequest& request) = 0;
};

// The delegation mode vocabulary of the library.
class ModeSource {
 public:
  // Callers must handle a null pointer, which is what the tests get from a freshly made library.
  // The shared pointer keeps a returned vocabulary alive for as long as the caller holds it.
  virtual ~ModeSource() = default;
  // None when the store has no vocabulary of its own.
  virtual std::shared_ptr<const record::ModeVocabulary> Modes() const = 0;
};

// What the last write of this handle reported when it failed: a handle
// serves one step of one request, so "last" is that step's write. The
// project writer offers these too.
class WriteReports {
 public:
  // Ask for these right after the write in question, because the next write that is kept replaces
  // what they read. They complement each other: after a write that could not take the lock, the
  // tests find text in LastLockError while LastRollback stays at two empty strings.
  virtual ~WriteReports() = default;
  // The message and stage ("write" or "validation") of a write that was
  // put back; both "" when none.
  virtual std::pair<std::string, std::string> LastRollback() const = 0;
  // The library lock could not be taken; "" when it was.
  virtual std::string LastLockError() const = 0;
  // Why the write was refused as invalid; "" otherwise.
  virtual std::string LastRefusal() const = 0;
};

// The engine's handle: a library store seen through the command layer.
class StoreHandle final : public Store,
                          public Deleter,
                          public HistoryPlanner,
                          public RevisionReader,
                          public Placer,
                          public ProposalDecider,
                          public ProposalApproveDelegator,
                          public ProposalApproveCompleter,
                          public ProposalUnrejecter,
                          public ProposalBatchDecider,
                          public ChainWriter,
                          public DelegationWriter,
                          public Releaser,
                          public Undelegator,
                          public WorkRefWriter,
                          public FieldPatcher,
                          public CoalescingPatcher,
                          public ModeSource,
                          public WriteReports,
                          public ViewOrderer,
                          public AreaProjectWriter,
                          public SectionOrganizer,
                          public ArchiveRestorer,
                          public ChecklistMigrator,
                          public LibrarySyncer,
                          public rejoinWriter,
                          public ArchiveSweeper,
                          public Importer {
 public:
  // Takes the store by value and moves it in, so the handle owns it and every method works on that
  // one store. Explicit, so that a Store does not turn into a handle unnoticed.
  explicit StoreHandle(store::Store store) : store_(std::move(store)) {}

  // Org and Archive pass on references obtained from store_, so a caller should copy the text if
  // it needs it after the handle is gone.
  const std::string& Org() const override { return store_.Org(); }
  const std::string& Archive() const override { return store_.Archive(); }
  // The reading methods are const and last_ is not mutable, so a read between a write and its
  // report leaves the report as it was.
  absl::StatusOr<std::shared_ptr<const store::Snapshot>> ReadSnapshot(
      bool include_archive) const override;
  absl::StatusOr<store::CheckedRead> CheckedReadSnapshot() const override;
  store::MutationResult CreateTask(const store::CreateCommand& command,
                                   std::string_view today) override;
  store::MutationResult PatchTask(std::string_view id, std::string_view field,
                                  std::string_view value,
                                  std::string_view expected,
                                  std::string_view label,
                                  std::string_view today) override;
  // Const like the reads, so a command can fetch the expectation first and pass it to PatchTask on
  // the same handle without losing an earlier report.
  std::optional<std::string> ExpectedFor(std::string_view id,
                                         std::string_view field) const override;
  store::MutationResult Delegate(std::string_view id, std::string_view kind,
                                 std::string_view mode,
                                 std::string_view assignee,
                                 std::string_view coalesce_key) override;
  store::MutationResult Claim(std::string_view id, std::string_view worker,
                              std::string_view coalesce_key) override;

  // The result is also what the write reports read afterwards. An empty id makes LastRefusal
  // return the first error of the result; a following call for a missing id makes it "" again,
  // since that result has taken its place.
  store::MutationResult DeleteTaskAt(
      std::string_view id, bool cascade, std::string_view expected_revision,
      std::string_view history_label,
      std::string_view expected_store_revision) override;
  store::MutationResult OrderViewAt(
      std::string_view view, const std::vector<std::string>& task_ids,
      std::string_view expected_store_revision) override;
  store::MutationResult ClearViewOrderAt(
      std::string_view view, std::string_view expected_store_revision) override;
  store::HistoryPeek PeekHistory() const override;
  // Returns its own result type rather than a MutationResult, so callers need a separate path to
  // handle the outcome.
  store::HistoryStepResult GuardedHistoryStep(
      int direction, std::string_view expected_store_revision) override;
  absl::StatusOr<std::string> StoreRevision() const override;
  store::MutationResult ApplyChangeset(
      const store::Changeset& changeset) override;
  std::optional<std::string> TaskRevision(std::string_view id) const override;
  store::MutationResult DecideProposal(std::string_view id,
                                       std::string_view action,
                                       const std::vector<std::string>& notes,
                                       std::string_view expected,
                                       std::string_view today) override;
  store::MutationResult ApproveAndDelegateProposal(
      std::string_view id, std::string_view expected,
      const store::ProposalDelegation& delegation,
      std::string_view today) override;
  store::MutationResult ApproveAndCompleteProposal(
      std::string_view id, std::string_view expected,
      std::string_view today) override;
  store::MutationResult UnrejectProposal(std::string_view id,
                                         std::string_view expected,
                                         std::string_view today) override;
  store::MutationResult DecideProposals(const store::ProposalBatch& batch,
                                        std::string_view today) override;
  store::MutationResult ChangeChain(const store::ChainChange& change,
                                    const temporal::Date& today) override;
  store::MutationResult WriteDelegation(
      const store::DelegationRequest& request) override;
  store::MutationResult Release(std::string_view id, std::string_view worker,
                                bool force,
                                std::string_view coalesce_key) override;
  store::MutationResult Undelegate(std::string_view id,
                                   std::string_view coalesce_key) override;
  store::MutationResult SetWorkRef(std::string_view id,
                                   std::string_view work_ref,
                                   std::string_view worker,
                                   std::string_view coalesce_key) override;
  // Together with PatchTaskCoalesced this covers the two patch capabilities, FieldPatcher and
  // CoalescingPatcher, which a command looks up separately.
  bool PatchesField(std::string_view field) const override;
  store::MutationResult PatchTaskCoalesced(
      std::string_view id, std::string_view field, std::string_view value,
      std::string_view expected, std::string_view label, std::string_view today,
      std::string_view coalesce_key) override;
  std::shared_ptr<const record::ModeVocabulary> Modes() const override;

  // All three reports give empty strings on a handle that has not written yet, so callers can ask
  // without checking first whether a write took place.
  std::pair<std::string, std::string> LastRollback() const override;
  // For example, when the lock path is a directory, a delete returns "unavailable" and this gives
  // "task store unavailable: not a regular file".
  std::string LastLockError() const override;
  // Covers refusals as invalid only. A "not_found" result is a failure too, yet leaves this at "",
  // so an empty string does not mean the write succeeded.
  std::string LastRefusal() const override;

  // Projects, areas and placement (store_projects.cpp).
  store::MutationResult CreateProjectAt(std::string_view title,
                                        std::string_view expected) override;
  store::MutationResult RenameSectionResult(std::string_view id,
                                            std::string_view title,
                                            std::string_view expected) override;
  // Closing and reopening a project return wider results that hold the MutationResult in their
  // Result member. That member is what the write reports get to see.
  store::CloseProjectResult CompleteProjectAt(
      std::string_view id, std::string_view today,
      std::string_view expected) override;
  store::CloseProjectResult DropProjectAt(std::string_view id,
                                          std::string_view today,
                                          std::string_view expected) override;
  store::ReopenProjectResult ReopenProjectAt(
      std::string_view id, std::string_view expected) override;
  store::MutationResult ArchiveProjectResult(
      std::string_view id, std::string_view today,
      std::string_view expected) override;
  // The area follows the title here, while PlaceProjectAt takes the project first and then the
  // area. All are string views, so only the order tells them apart.
  store::MutationResult CreateProjectInAreaAt(
      std::string_view title, std::string_view area_id,
      std::string_view expected) override;
  store::MutationResult PlaceProjectAt(std::string_view id,
                                       std::string_view area_id,
                                       std::string_view expected) override;
  store::MutationResult PlaceAllInAreaAt(std::string_view area_id,
                                         std::string_view expected) override;
  // FunctionRef only refers to the callable and does not own it. A lambda written in the call
  // lives long enough, but the reference must not be stored for use after the call returns.
  store::MutationResult CreateAreaAt(
      std::string_view title, std::string_view expected,
      absl::FunctionRef<bool(std::string_view)> built_in_list) override;
  store::MutationResult MoveSectionAt(std::string_view id,
                                      std::string_view target_id, bool after,
                                      std::string_view expected) override;
  store::MutationResult RemoveEmptySectionAt(
      std::string_view id, std::string_view expected) override;

  // Archive restore and checklist migrations (store_projects.cpp).
  store::RestoreResult RestoreArchived(
      const store::RestoreRequest& request) override;
  // Neither migration takes an expected revision, so the caller has no way to tie one to the state
  // of the library it last saw.
  store::MutationResult MigrateChecklists() override;
  store::MutationResult MigrateCancelledChecklistItems() override;

  // Library sync and rejoin (store_sync.cpp).
  store::SyncResult SyncLibrary(
      const std::optional<store::SyncMerge>& request) override;

  // The rejoin calls, like SyncLibrary, do not feed the write reports. After one of them the
  // reports still describe the earlier kept write, so read the outcome from the returned value.
  store::RejoinResult RejoinReview(
      const store::RejoinRequest& request) override;
  store::RejoinResult RejoinJoin(const store::RejoinRequest& request) override;
  store::RejoinResult RejoinRestore(std::string_view id,
                                    std::string_view expected) override;
  // The second part of the pair is a status text: it is "rejoin_missing" when the library has no
  // rejoin record.
  std::pair<store::RejoinRecordInfo, std::string> RejoinRecord() override;

  // Archive sweep and import (store_tasks.cpp).
  store::ArchivePreview ArchivePreviewFor(
      std::string_view today) const override;
  // Pass the preview obtained from ArchivePreviewFor. The sweep result has its own type, so the
  // handle builds a MutationResult from it for the write reports.
  store::ArchiveResult ArchiveSweep(
      std::string_view today, const store::ArchivePreview& preview) override;
  store::ImportResult Import(const store::ImportRequest& request) override;

 private:
  // Keeps the result for the reports above.
  store::MutationResult remember(store::MutationResult result);

  // The only store this handle works on. The const methods read it and the writes pass it to the
  // store functions, so a copy made elsewhere would not be the one written through here.
  store::Store store_;
  // Empty until the first kept write, then replaced as a whole each time, so nothing of an older
  // failure lingers. It has no lock of its own, which fits a handle that serves a single step; do
  // not share one handle between threads.
  std::optional<store::MutationResult> last_;
};

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_STORE_H_
