// Proposal decisions, one or a batch in one write, and returning a rejected
// proposal to review.
#include "store/proposal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "check/check.h"
#include "json/json.h"
#include "json/text.h"
#include "record/delegation.h"
#include "record/record.h"
#include "store/changeset.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/known.h"
#include "store/outline.h"
#include "store/patch.h"
#include "store/task_revision.h"
#include "store/write_frame.h"

namespace zorvil::store {
namespace internal {
namespace {

constexpr char kArrow[] = " \xE2\x86\x92 ";

std::string trimmed(std::string_view text) {
  return std::string(json::TrimUnicodeSpace(text));
}

// The writer's error for the first planned record it cannot write; only
// records that differ from the ones read are rendered.
std::optional<std::string> renderError(const Records& read,
                                       const Records& planned) {
  for (size_t i = 0; i < planned.size(); ++i) {
    // Records are compared by position. One past the end of `read` has nothing to compare with and
    // is rendered.
    if (i < read.size() && sameFields(planned[i], read[i])) continue;
    absl::StatusOr<std::string> line = record::DumpRecord(planned[i]);
    if (!line.ok()) return std::string(line.status().message());
  }
  return std::nullopt;
}

MutationResult fromOutcome(PatchOutcome outcome) {
  return outcomeRefusal(std::move(outcome));
}

PatchValue stateValue(std::string_view state) {
  return PatchValue::OfText(std::string(state));
}

// The outcome row: the action and the state the decision leaves.
void decidedSummary(MutationSummary& summary, std::string_view action,
                    bool complete, const ProposalDelegation* delegation) {
  summary.From = std::string(kProposed);
  if (delegation != nullptr) {
    summary.Action = "approve_delegate";
    summary.To = delegation->Kind == "human" && !delegation->KeepState
                     ? "WAITING"
                     : "TODO";
  } else if (complete) {
    summary.Action = "approve_complete";
    summary.To = std::string(kDone);
  } else if (action == "approve") {
    summary.Action = "approve";
    summary.To = "INBOX";
  } else {
    summary.Action = "reject";
    summary.To = std::string(kCancelled);
  }
}

std::string batchAction(std::string_view action, bool complete) {
  if (complete) return "approve_complete";
  return action == "approve" ? "approve" : "reject";
}

// Used by refusalOf for refusals that carry a status and no error text, such as the not-found one
// from proposalTarget.
std::string defaultMessage(MutationStatus status) {
  switch (status) {
    case MutationStatus::kStale:
      return "task changed after it was loaded";
    case MutationStatus::kNotFound:
      return "no live task with that id";
    default:
      return "task cannot be decided";
  }
}

// Shrinks a full result to one row of a batch refusal. Just the first error is kept as the
// message, and the proposed descendants go along so that the caller can see what blocks the item.
ProposalRefusal refusalOf(std::string_view id, const MutationResult& result) {
  ProposalRefusal refusal;
  refusal.ID = std::string(id);
  refusal.Status = result.Status;
  refusal.Message = result.Errors.empty() ? defaultMessage(result.Status)
                                          : result.Errors.front();
  refusal.ProposedDescendantIDs = result.Summary.ProposedDescendantIDs;
  return refusal;
}

// Runs one decision from start to end under the write lock: read and check the live records, check
// the target and its descendants, build the context, decide on a copy, delegate if asked, see that
// the copy can be written, commit. Each step returns its refusal at once, and up to the commit the
// decision has changed nothing but the copy.
MutationResult decideLocked(const Store& store, const ExclusiveLockHeld& lock,
                            std::string_view id, std::string_view action,
                            const std::vector<std::string>& notes,
                            std::string_view expected, bool complete,
                            const ProposalDelegation* delegation,
                            std::string_view today) {
  const std::shared_ptr<const journal::Snapshot> files =
      sharedFileSnapshot(store, lock);
  const journal::Snapshot& before = *files;
  LiveRead live;
  if (std::optional<MutationResult> refused =
          decisionPreflight(store, lock, before, live)) {
    return *std::move(refused);
  }
  const Records& records = *live.Records;
  size_t index = 0;
  if (std::optional<MutationResult> refused =
          proposalTarget(records, nullptr, id, expected, action, index)) {
    return *std::move(refused);
  }
  // The empty set means that no other task is being decided along with this one, so a single
  // proposed descendant is enough to refuse.
  if (std::optional<MutationResult> refused =
          leavesFirstRefusal(records, index, action, {})) {
    return *std::move(refused);
  }
  std::string note_text;
  if (std::optional<MutationResult> refused =
          decisionNoteText(action, notes, note_text)) {
    return *std::move(refused);
  }
  absl::StatusOr<PatchContext> context = decisionContext(store, action, today);
  if (!context.ok()) {
    return frameRefusal(MutationStatus::kInvalid,
                        std::string(context.status().message()));
  }
  const std::string title = records[index].String("title");
  // applyDecision and the delegation change records in place and may stop half way, so they work
  // on a clone. `records` stays as read and is needed again for the comparison and the commit.
  Records working = record::CloneAll(records);
  PatchOutcome decided =
      applyDecision(working, index, action, note_text, complete, *context);
  if (!decided.ok()) return fromOutcome(std::move(decided));
  if (delegation != nullptr) {
    std::pair<int64_t, std::optional<MutationResult>> delegated =
        applyProposalDelegation(store, working, {index}, *delegation, *context);
    if (delegated.second) return *std::move(delegated.second);
  }
  if (std::optional<std::string> error = renderError(records, working)) {
    return frameRefusal(MutationStatus::kInvalid, *std::move(error));
  }
  MutationResult result = commitRepair(
      store, lock, before, records, std::move(working),
      decisionLabelWith(action, complete, delegation, {title}), false, "");
  if (result.Status == MutationStatus::kOK) {
    result.TouchedIDs = std::move(decided.TouchedIDs);
    decidedSummary(result.Summary, action, complete, delegation);
  }
  return result;
}

// The action and the delegation are checked before the lock is taken, since neither check needs
// the records.
MutationResult decideProposal(const Store& store, std::string_view id,
                              std::string_view action,
                              const std::vector<std::string>& notes,
                              std::string_view expected, bool complete,
                              const ProposalDelegation* delegation,
                              std::string_view today) {
  if (action != "approve" && action != "reject") {
    return frameRefusal(MutationStatus::kInvalid,
                        "proposal action must be approve or reject");
  }
  if (std::optional<MutationResult> refused =
          delegationIntentError(store, delegation, action, complete)) {
    return *std::move(refused);
  }
  return underWriteLock(store, [&](const ExclusiveLockHeld& lock) {
    return decideLocked(store, lock, id, action, notes, expected, complete,
                        delegation, today);
  });
}

// The batch items that passed, with their record indexes.
struct Placed {
  size_t Item;   // position in the batch
  size_t Index;  // of its record
};

// Which items block a plan the commit refused; see DecideProposals.
MutationResult batchPlanRefusal(const Records& records,
                                const std::vector<Placed>& order,
                                const ProposalBatch& batch,
                                std::string_view note_text,
                                const PatchContext& context,
                                MutationResult failed) {
  // One slot for each batch position, so the refusals are listed in the order the items were
  // given, although they are tried in the order of `order`.
  std::vector<std::optional<ProposalRefusal>> refusals(batch.Items.size());
  // `order` must run from the highest index down, so that a task nested in another batch item is
  // judged before that item. Take a parent at 4 and its child at 5: the child is tried alone
  // first, then the parent on a fresh copy together with the child.
  for (const Placed& item : order) {
    const size_t end = subtreeEnd(records, item.Index);
    Records copy = record::CloneAll(records);
    bool blamed_deeper = false;
    std::optional<MutationResult> refused;
    for (const Placed& other : order) {
      if (other.Index < item.Index || other.Index >= end) continue;
      // A nested item that failed on its own explains this one's failure too, so the outer item is
      // skipped and not listed. Without this a bad child would put the blame on the batch items
      // above it as well.
      if (other.Item != item.Item && refusals[other.Item]) {
        blamed_deeper = true;
        break;
      }
      PatchOutcome outcome = applyDecision(copy, other.Index, batch.Action,
                                           note_text, batch.Complete, context);
      if (!outcome.ok()) {
        refused = fromOutcome(std::move(outcome));
        break;
      }
    }
    if (blamed_deeper) continue;
    // The decisions themselves went through, so the trial copy gets the same plan checks that
    // decideBatchLocked made on the full batch.
    if (!refused) refused = decisionCommitRefusal(records, copy);
    if (refused) {
      refusals[item.Item] = refusalOf(batch.Items[item.Item].ID, *refused);
    }
  }
  std::vector<ProposalRefusal> listed;
  for (std::optional<ProposalRefusal>& refusal : refusals) {
    if (refusal) listed.push_back(*std::move(refusal));
  }
  if (!listed.empty()) {
    return proposalBatchRefused(batch.Action, batch.Complete,
                                std::move(listed));
  }
  // No item fails when tried with its nested ones, so none is named and the commit's own status
  // and errors are given. The trials leave out delegation, so a problem that only delegation
  // causes also ends here.
  MutationResult result = frameRefusal(failed.Status);
  result.Errors = std::move(failed.Errors);
  result.Summary.Action = batchAction(batch.Action, batch.Complete);
  return result;
}

// The ids asked for come first, in batch order. Other touched ids sit in a hash set, which has no
// useful order, so the decided records are walked to list them in record order; erasing each id as
// it is found lets the loop stop early.
std::vector<std::string> batchTouchedIDs(
    const Records& decided, const ProposalBatch& batch,
    const std::vector<std::vector<std::string>>& touched) {
  std::vector<std::string> ids;
  absl::flat_hash_set<std::string> seen;
  for (const ProposalBatchItem& item : batch.Items) {
    if (seen.insert(item.ID).second) ids.push_back(item.ID);
  }
  absl::flat_hash_set<std::string> others;
  for (const std::vector<std::string>& list : touched) {
    for (const std::string& id : list) {
      if (!seen.contains(id)) others.insert(id);
    }
  }
  for (const record::Record& r : decided) {
    if (others.empty()) break;
    const std::string id = r.String("id");
    if (others.erase(id) > 0) ids.push_back(id);
  }
  return ids;
}

// The batch decided on a copy of the records, or the refusal that stops it.
struct BatchPlan {
  // When this is set, Decided may be half changed and must not be used.
  std::optional<MutationResult> Refusal;
  Records Decided;
  std::vector<std::vector<std::string>> Touched;  // per batch item
};

// Decides the items on one shared copy, in `order`, and stops at the first refusal, naming that
// item. Delegation runs afterwards over the whole batch at once, because it needs to know which
// tasks have a decided ancestor.
BatchPlan planBatch(const Store& store, const Records& records,
                    const std::vector<Placed>& placed,
                    const std::vector<Placed>& order,
                    const ProposalBatch& batch, std::string_view note_text,
                    const PatchContext& context) {
  BatchPlan plan;
  plan.Decided = record::CloneAll(records);
  plan.Touched.resize(batch.Items.size());
  for (const Placed& item : order) {
    PatchOutcome outcome = applyDecision(plan.Decided, item.Index, batch.Action,
                                         note_text, batch.Complete, context);
    if (!outcome.ok()) {
      plan.Refusal =
          proposalBatchRefused(batch.Action, batch.Complete,
                               {refusalOf(batch.Items[item.Item].ID,
                                          fromOutcome(std::move(outcome)))});
      return plan;
    }
    plan.Touched[item.Item] = std::move(outcome.TouchedIDs);
  }
  if (!batch.Delegate) return plan;
  std::vector<size_t> indexes;
  indexes.reserve(placed.size());
  for (const Placed& item : placed) indexes.push_back(item.Index);
  std::pair<int64_t, std::optional<MutationResult>> delegated =
      applyProposalDelegation(store, plan.Decided, indexes, *batch.Delegate,
                              context);
  if (!delegated.second) return plan;
  std::string id;
  for (const Placed& item : placed) {
    if (static_cast<int64_t>(item.Index) == delegated.first) {
      id = batch.Items[item.Item].ID;
    }
  }
  plan.Refusal = proposalBatchRefused(batch.Action, batch.Complete,
                                      {refusalOf(id, *delegated.second)});
  // batchAction knows nothing of delegation and has put "approve" here.
  plan.Refusal->Summary.Action = "approve_delegate";
  return plan;
}

// Works in two rounds. First each item is checked by itself and the refusals are gathered, so that
// the caller learns of them together. Only if there are none is the batch planned on a copy and
// committed in one write.
MutationResult decideBatchLocked(const Store& store,
                                 const ExclusiveLockHeld& lock,
                                 const ProposalBatch& batch,
                                 const absl::flat_hash_set<std::string>& ids,
                                 const absl::flat_hash_set<std::string>& twice,
                                 std::string_view note_text,
                                 std::string_view today) {
  const std::shared_ptr<const journal::Snapshot> files =
      sharedFileSnapshot(store, lock);
  const journal::Snapshot& before = *files;
  LiveRead live;
  if (std::optional<MutationResult> refused =
          decisionPreflight(store, lock, before, live)) {
    return *std::move(refused);
  }
  const Records& records = *live.Records;
  // Filled by proposalTarget at the first item that needs it for a revision and reused for the
  // rest, so the records are grouped by parent just once.
  std::optional<SiblingMap> siblings;
  std::vector<ProposalRefusal> refusals;
  std::vector<Placed> placed;
  absl::flat_hash_set<std::string> reported;
  for (size_t i = 0; i < batch.Items.size(); ++i) {
    const ProposalBatchItem& item = batch.Items[i];
    // A repeated id is refused once, at its first place in the batch, and its other entries are
    // skipped. None of its entries is decided.
    if (twice.contains(item.ID)) {
      if (reported.insert(item.ID).second) {
        refusals.push_back(ProposalRefusal{item.ID,
                                           MutationStatus::kInvalid,
                                           "task is listed more than once",
                                           {}});
      }
      continue;
    }
    size_t index = 0;
    std::optional<MutationResult> refused =
        proposalTarget(records, &siblings, item.ID, item.ExpectedRevision,
                       batch.Action, index);
    if (!refused) {
      // `ids` holds the whole batch, so a proposed child blocks its parent unless the child is
      // being decided here as well.
      refused = leavesFirstRefusal(records, index, batch.Action, ids);
    }
    if (refused) {
      refusals.push_back(refusalOf(item.ID, *refused));
      continue;
    }
    placed.push_back(Placed{i, index});
  }
  if (!refusals.empty()) {
    return proposalBatchRefused(batch.Action, batch.Complete,
                                std::move(refusals));
  }
  absl::StatusOr<PatchContext> context =
      decisionContext(store, batch.Action, today);
  if (!context.ok()) {
    return frameRefusal(MutationStatus::kInvalid,
                        std::string(context.status().message()));
  }
  std::vector<Placed> order = placed;
  // A subtree follows its root in the list, so falling indexes decide children before their
  // parents. That makes good on leavesFirstRefusal, which let a parent through because its
  // children are in the batch. batchPlanRefusal relies on this order too.
  std::stable_sort(
      order.begin(), order.end(),
      [](const Placed& a, const Placed& b) { return a.Index > b.Index; });
  const ProposalDelegation* delegation =
      batch.Delegate ? &*batch.Delegate : nullptr;
  BatchPlan plan =
      planBatch(store, records, placed, order, batch, note_text, *context);
  if (plan.Refusal) return *std::move(plan.Refusal);
  if (std::optional<std::string> error = renderError(records, plan.Decided)) {
    return frameRefusal(MutationStatus::kInvalid, *std::move(error));
  }
  std::vector<std::string> titles;
  titles.reserve(placed.size());
  for (const Placed& item : placed) {
    titles.push_back(records[item.Index].String("title"));
  }
  // Has to run before plan.Decided is moved into the commit.
  std::vector<std::string> touched =
      batchTouchedIDs(plan.Decided, batch, plan.Touched);
  MutationResult result = commitRepair(
      store, lock, before, records, std::move(plan.Decided),
      decisionLabelWith(batch.Action, batch.Complete, delegation, titles),
      false, "");
  if (result.Status == MutationStatus::kOK) {
    result.TouchedIDs = std::move(touched);
    decidedSummary(result.Summary, batch.Action, batch.Complete, delegation);
    return result;
  }
  // A result that speaks of a rollback is about the write and not about the plan, so it goes back
  // unchanged instead of being pinned on an item.
  if (result.RolledBack || result.RollbackStage != RollbackStage::kNone) {
    return result;
  }
  // The commit took the planned records; only a refused commit, rare, pays
  // for planning them again.
  BatchPlan again =
      planBatch(store, records, placed, order, batch, note_text, *context);
  // If the fresh plan passes the checks, the commit failed for a reason outside them, and no item
  // can be blamed.
  if (again.Refusal || !decisionCommitRefusal(records, again.Decided)) {
    return result;
  }
  return batchPlanRefusal(records, order, batch, note_text, *context,
                          std::move(result));
}

}  // namespace

// The text fields are trimmed here, so delegationIntentError and planDelegate work on the same
// values. SetNote and SetAgent are set even when those texts are empty.
DelegationRequest proposalDelegationRequest(const ProposalDelegation& d,
                                            std::string_view id) {
  DelegationRequest request;
  request.ID = std::string(id);
  request.Verb = "delegate";
  request.Kind = d.Kind;
  request.Mode = trimmed(d.Mode);
  request.Assignee = trimmed(d.Assignee);
  request.Note = trimmed(d.Note);
  request.Agent = trimmed(d.Agent);
  request.SetNote = true;
  request.SetAgent = true;
  return request;
}

// Checks what can be judged about a delegation without the task. Null means none was asked for.
// The order sets which message wins: the wrong action, then completion, then the input against the
// store's modes, then the note, and last the agent.
std::optional<MutationResult> delegationIntentError(
    const Store& store, const ProposalDelegation* delegation,
    std::string_view action, bool complete) {
  if (delegation == nullptr) return std::nullopt;
  if (action != "approve") {
    return frameRefusal(MutationStatus::kInvalid,
                        "only an approval can also delegate the task");
  }
  if (complete) {
    return frameRefusal(MutationStatus::kInvalid,
                        "a completed task cannot be delegated");
  }
  // The id is left empty because none of the checks below reads it.
  const DelegationRequest request = proposalDelegationRequest(*delegation, "");
  if (std::string message =
          delegateInputErrorWith(request.Kind, request.Mode, request.Assignee,
                                 request.Agent, store.Modes());
      !message.empty()) {
    return frameRefusal(MutationStatus::kInvalid, std::move(message));
  }
  if (!request.Note.empty()) {
    // DelegationNoteErrors takes a decoded JSON value, so the text is wrapped as a string value;
    // an empty note is skipped.
    json::Decoded note;
    note.Kind = json::ValueKind::kString;
    note.Text = request.Note;
    if (std::string message = record::DelegationNoteErrors(note);
        !message.empty()) {
      return frameRefusal(MutationStatus::kInvalid, std::move(message));
    }
  }
  if (request.Agent.empty()) return std::nullopt;
  if (request.Kind != "agent") {
    return frameRefusal(
        MutationStatus::kInvalid,
        "a named agent belongs to an agent delegation, not a person");
  }
  if (std::string message = record::AgentNameError(request.Agent);
      !message.empty()) {
    return frameRefusal(MutationStatus::kInvalid, std::move(message));
  }
  return std::nullopt;
}

// Fills `live` for the steps that follow, so it must come before them. A schema refusal is
// returned before the live records are read.
std::optional<MutationResult> decisionPreflight(const Store& store,
                                                const LockHeld& lock,
                                                const journal::Snapshot& before,
                                                LiveRead& live) {
  if (std::optional<MutationResult> refused = schemaRefusal(store)) {
    return refused;
  }
  return readValidLive(store, lock, before, live);
}

// Finds the task and checks that it is the proposal the caller saw. `index` is set as soon as the
// id is found, and a refusal may still follow, so use it only when nothing is returned. `holder`
// is null for a single decision; a batch passes a place to keep the sibling map between calls.
std::optional<MutationResult> proposalTarget(const Records& records,
                                             std::optional<SiblingMap>* holder,
                                             std::string_view id,
                                             std::string_view expected,
                                             std::string_view action,
                                             size_t& index) {
  if (id.empty()) {
    return frameRefusal(MutationStatus::kInvalid, "task id is required");
  }
  if (!expected.empty() && !revisionParts(expected)) {
    return frameRefusal(MutationStatus::kInvalid,
                        "malformed expected_revision");
  }
  const int64_t found = locateStableIndex(records, id);
  if (found < 0) return frameRefusal(MutationStatus::kNotFound);
  index = static_cast<size_t>(found);
  if (!expected.empty()) {
    absl::StatusOr<std::string> current;
    if (holder != nullptr) {
      if (!holder->has_value()) *holder = siblingIDsByParent(records);
      current = taskRevisionReference(records, index, **holder);
    } else {
      current = taskRevisionAt(records, index);
    }
    if (!current.ok()) {
      return frameRefusal(MutationStatus::kInvalid,
                          std::string(current.status().message()));
    }
    // The revision is judged as for a change of "state", the field a decision sets. An empty
    // `expected` skips the comparison altogether.
    const std::vector<Change> state_change = {
        Change{"state", PatchValue::OfText(std::string(kProposed))}};
    if (std::optional<MutationStatus> status =
            changesetRevisionError(*current, expected, state_change)) {
      return frameRefusal(*status);
    }
  }
  const std::string state = records[index].String("state");
  // Comes after the revision check, so a caller with an outdated revision gets that answer first
  // and not this one.
  if (state != kProposed) {
    MutationResult result = frameRefusal(MutationStatus::kInvalid,
                                         "task is " + state + ", not PROPOSED");
    result.Summary.Action = std::string(action);
    result.Summary.From = state;
    return result;
  }
  return std::nullopt;
}

// Looks through descendants at any depth, since the subtree is the run behind the task. Those
// still proposed and not in `decided` block the decision, approval and rejection alike. Their ids
// go into the summary in record order.
std::optional<MutationResult> leavesFirstRefusal(
    const Records& records, size_t index, std::string_view action,
    const absl::flat_hash_set<std::string>& decided) {
  std::vector<std::string> blocking;
  const size_t end = subtreeEnd(records, index);
  for (size_t i = index + 1; i < end; ++i) {
    const record::Record& r = records[i];
    if (r.String("type") != "task" || r.String("state") != kProposed) continue;
    std::string id = r.String("id");
    if (!decided.contains(id)) blocking.push_back(std::move(id));
  }
  if (blocking.empty()) return std::nullopt;
  MutationResult result = frameRefusal(MutationStatus::kConflict,
                                       "decide proposed descendants first");
  result.Summary.Action = std::string(action);
  result.Summary.ProposedDescendantIDs = std::move(blocking);
  return result;
}

// Joins with newlines: {"a", "b"} gives "a\nb". An invalid note does not stop the loop; the flag
// is false if any one note is bad. A list with one empty note gives empty text, which
// applyDecision treats as no note.
std::pair<std::string, bool> proposalNoteText(
    const std::vector<std::string>& notes) {
  std::string text;
  bool valid = true;
  for (size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += notes[i];
    valid = valid && json::ValidUTF8(notes[i]);
  }
  return {std::move(text), valid};
}

// `text` is set on success alone. An approval with an empty list passes and gets empty text.
std::optional<MutationResult> decisionNoteText(
    std::string_view action, const std::vector<std::string>& notes,
    std::string& text) {
  if (!notes.empty() && action != "reject") {
    return frameRefusal(MutationStatus::kInvalid,
                        "notes are only allowed when rejecting a proposal");
  }
  auto [joined, valid] = proposalNoteText(notes);
  if (!valid) {
    return frameRefusal(MutationStatus::kInvalid,
                        "reject notes must be valid UTF-8 text");
  }
  text = std::move(joined);
  return std::nullopt;
}

absl::StatusOr<PatchContext> decisionContext(const Store& store,
                                             std::string_view action,
                                             std::string_view today) {
  PatchRequest request;
  request.Today = std::string(today);
  absl::StatusOr<PatchContext> context = patchContext(store, request);
  if (context.ok()) context->Approving = action == "approve";
  return context;
}

// Decides one record in place: the state first, then the rejection date and the note. With
// `complete` a second state change follows. A refusal may come after the first change, so callers
// pass a copy and drop it when the outcome is not ok.
PatchOutcome applyDecision(Records& records, size_t index,
                           std::string_view action, std::string_view note_text,
                           bool complete, const PatchContext& context) {
  const bool approve = action == "approve";
  PatchOutcome changed = patchState(
      records, index, stateValue(approve ? "INBOX" : kCancelled), context);
  if (!changed.ok()) return changed;
  record::Record& task = records[index];
  if (!approve) {
    std::string day;
    json::EncodeString(day, context.Today.ISO());
    // The stored date marks the task as a rejected proposal; UnrejectProposal refuses a cancelled
    // task without it.
    task.SetDefault("rejected", std::move(day));
  }
  if (!note_text.empty()) {
    const std::string body = task.String("body");
    std::string raw;
    // The note goes behind an existing body on a new line: body "a" and note "b" give "a\nb". The
    // result is encoded because the record is given its field as JSON text.
    json::EncodeString(raw, body.empty()
                                ? std::string(note_text)
                                : body + "\n" + std::string(note_text));
    task.SetOptional("body", std::move(raw));
  }
  PatchOutcome out = okOutcome(task);
  if (!complete) return out;
  // Starts from the INBOX state set above, as a second state change of its own. Its outcome
  // replaces `out`, touched ids included.
  PatchOutcome done = patchState(records, index, stateValue(kDone), context);
  if (!done.ok()) return done;
  // patchState counts this as ok, but the recurrence was moved on instead of the task simply being
  // completed, so it becomes a refusal here.
  if (done.Summary.Action == "recurrence_advanced") {
    return invalidOutcome("remove recurrence before approving as done");
  }
  return done;
}

std::pair<int64_t, std::optional<MutationResult>> applyProposalDelegation(
    const Store& store, Records& records, const std::vector<size_t>& indexes,
    const ProposalDelegation& delegation, const PatchContext& context) {
  absl::flat_hash_set<std::string> decided;
  for (size_t index : indexes) decided.insert(records[index].String("id"));
  const absl::flat_hash_map<std::string, const record::Record*> by_id =
      recordsByID(records);
  // Follows the parents up through undecided records too, so a gap between two decided tasks does
  // not matter.
  auto decidedAncestor = [&](const record::Record& task) {
    std::string parent = task.String("parent");
    // A parent loop in a damaged file must not hold the walk forever.
    for (size_t steps = 0; steps <= records.size(); ++steps) {
      auto it = by_id.find(parent);
      if (parent.empty() || it == by_id.end()) return false;
      const std::string id = it->second->String("id");
      if (decided.contains(id)) return true;
      parent = it->second->String("parent");
    }
    return false;
  };
  std::vector<size_t> ordered = indexes;
  std::sort(ordered.begin(), ordered.end(), std::greater<>());
  for (size_t index : ordered) {
    const bool top = !decidedAncestor(records[index]);
    const std::string_view state =
        !top                                                  ? "TODO"
        : delegation.Kind == "human" && !delegation.KeepState ? "WAITING"
                                                              : "TODO";
    PatchOutcome moved = patchState(records, index, stateValue(state), context);
    if (!moved.ok()) {
      return {static_cast<int64_t>(index), fromOutcome(std::move(moved))};
    }
    if (!top) continue;
    record::Record& task = records[index];
    DelegationPlan plan = planDelegate(
        store, task, proposalDelegationRequest(delegation, task.String("id")));
    if (plan.Status != MutationStatus::kOK) {
      MutationResult refused = frameRefusal(plan.Status);
      refused.Errors = std::move(plan.Errors);
      return {static_cast<int64_t>(index), std::move(refused)};
    }
    // planDelegate has worked on this record by now; the field is checked as it stands afterwards,
    // against the store's modes.
    if (const std::optional<std::string_view> raw = task.Get("delegation")) {
      std::vector<std::string> problems = record::DelegationErrorsWith(
          decodeAny(*raw).value_or(json::Decoded()), &store.Modes());
      if (!problems.empty()) {
        MutationResult refused = frameRefusal(MutationStatus::kInvalid);
        refused.Errors = std::move(problems);
        return {static_cast<int64_t>(index), std::move(refused)};
      }
    }
  }
  return {-1, std::nullopt};
}

// One title is spelled out, as in "approve proposal: Title"; several give just the count, as in
// "reject 3 proposals".
std::string decisionLabel(std::string_view action, bool complete,
                          const std::vector<std::string>& titles) {
  const std::string verb =
      complete ? "approve + complete" : std::string(action);
  if (titles.size() == 1) return verb + " proposal: " + titles.front();
  return absl::StrCat(verb, " ", titles.size(), " proposals");
}

std::string decisionLabelWith(std::string_view action, bool complete,
                              const ProposalDelegation* delegation,
                              const std::vector<std::string>& titles) {
  if (delegation == nullptr) return decisionLabel(action, complete, titles);
  const std::string target =
      absl::StrCat(kArrow, delegationTargetLabel(*delegation));
  if (titles.size() == 1) {
    return absl::StrCat("approve and delegate proposal: ", titles.front(),
                        target);
  }
  return absl::StrCat("approve and delegate ", titles.size(), " proposals",
                      target);
}

// A person is shown by assignee, with the mode in brackets if there is one. For an agent, an empty
// name becomes "agent pool", and an empty or "open" mode reads "(agent decides)". So agent "bot"
// with mode "plan" gives "bot (plan)".
std::string delegationTargetLabel(const ProposalDelegation& delegation) {
  const std::string mode = trimmed(delegation.Mode);
  if (delegation.Kind == "human") {
    std::string label = trimmed(delegation.Assignee);
    if (!mode.empty()) absl::StrAppend(&label, " (", mode, ")");
    return label;
  }
  std::string name = trimmed(delegation.Agent);
  if (name.empty()) name = "agent pool";
  if (mode.empty() || mode == "open") return name + " (agent decides)";
  return absl::StrCat(name, " (", mode, ")");
}

// `refusals` must not be empty, since the first one is read without a check. The batch gets one
// status by the order below: a conflict and a stale item together make the batch stale. If no item
// has one of the four statuses, that of the first refusal stays.
MutationResult proposalBatchRefused(std::string_view action, bool complete,
                                    std::vector<ProposalRefusal> refusals) {
  MutationResult result;
  result.Status = refusals.front().Status;
  for (MutationStatus status :
       {MutationStatus::kNotFound, MutationStatus::kStale,
        MutationStatus::kInvalid, MutationStatus::kConflict}) {
    const bool any = std::any_of(
        refusals.begin(), refusals.end(),
        [status](const ProposalRefusal& r) { return r.Status == status; });
    if (any) {
      result.Status = status;
      break;
    }
  }
  for (const ProposalRefusal& refusal : refusals) {
    result.Errors.push_back(refusal.ID + ": " + refusal.Message);
  }
  result.Summary.Action = batchAction(action, complete);
  result.Summary.Refusals = std::move(refusals);
  return result;
}

// Checks a finished plan without writing it: first the decided records by themselves, then against
// those that were read. The batch uses it to find out which item made a plan fail.
std::optional<MutationResult> decisionCommitRefusal(const Records& read,
                                                    const Records& decided) {
  if (std::optional<MutationResult> refused = planRefusal(decided)) {
    return refused;
  }
  if (std::optional<check::Entry> problem =
          check::NewerValueProblem(read, decided)) {
    return frameRefusal(MutationStatus::kInvalid, problem->Message);
  }
  return std::nullopt;
}

}  // namespace internal

MutationResult DecideProposal(const Store& store, std::string_view id,
                              std::string_view action,
                              const std::vector<std::string>& notes,
                              std::string_view expected,
                              std::string_view today) {
  return internal::decideProposal(store, id, action, notes, expected, false,
                                  nullptr, today);
}

// Approval and completion are one decision and one write. If completing is refused, the approval
// is dropped with it, because both were made on the same copy.
MutationResult ApproveAndCompleteProposal(const Store& store,
                                          std::string_view id,
                                          std::string_view expected,
                                          std::string_view today) {
  return internal::decideProposal(store, id, "approve", {}, expected, true,
                                  nullptr, today);
}

MutationResult ApproveAndDelegateProposal(const Store& store,
                                          std::string_view id,
                                          std::string_view expected,
                                          const ProposalDelegation& delegation,
                                          std::string_view today) {
  return internal::decideProposal(store, id, "approve", {}, expected, false,
                                  &delegation, today);
}

// Checks what can be judged from the request and the store's modes, then decides the batch under
// one lock. The limit counts entries as given, repeated ids included.
MutationResult DecideProposals(const Store& store, const ProposalBatch& batch,
                               std::string_view today) {
  using internal::frameRefusal;
  if (batch.Action != "approve" && batch.Action != "reject") {
    return frameRefusal(MutationStatus::kInvalid,
                        "proposal action must be approve or reject");
  }
  if (batch.Complete && batch.Action != "approve") {
    return frameRefusal(MutationStatus::kInvalid,
                        "only an approval can also complete the task");
  }
  if (batch.Items.empty()) {
    return frameRefusal(MutationStatus::kInvalid,
                        "a batch needs at least one proposal");
  }
  if (batch.Items.size() > internal::kProposalBatchLimit) {
    return frameRefusal(
        MutationStatus::kInvalid,
        absl::StrCat("a batch decides at most ", internal::kProposalBatchLimit,
                     " proposals"));
  }
  // Repeated ids are just noted here. decideBatchLocked refuses them, so that they are listed
  // beside the other items' refusals instead of hiding them.
  absl::flat_hash_set<std::string> ids;
  absl::flat_hash_set<std::string> twice;
  for (const ProposalBatchItem& item : batch.Items) {
    if (item.ID.empty()) {
      return frameRefusal(MutationStatus::kInvalid, "task id is required");
    }
    if (!ids.insert(item.ID).second) twice.insert(item.ID);
  }
  std::string note_text;
  if (std::optional<MutationResult> refused =
          internal::decisionNoteText(batch.Action, batch.Notes, note_text)) {
    return *std::move(refused);
  }
  if (std::optional<MutationResult> refused = internal::delegationIntentError(
          store, batch.Delegate ? &*batch.Delegate : nullptr, batch.Action,
          batch.Complete)) {
    return *std::move(refused);
  }
  return internal::underWriteLock(
      store, [&](const internal::ExclusiveLockHeld& lock) {
        return internal::decideBatchLocked(store, lock, batch, ids, twice,
                                           note_text, today);
      });
}

// Sends a rejected proposal back to the proposed state. The steps are those of a single decision,
// on a copy and under the lock, but descendants are not looked at and the context is not marked as
// approving.
MutationResult UnrejectProposal(const Store& store, std::string_view id,
                                std::string_view expected,
                                std::string_view today) {
  using namespace internal;  // NOLINT: the frame's steps
  return underWriteLock(store, [&](const ExclusiveLockHeld& lock) {
    const std::shared_ptr<const journal::Snapshot> files =
        sharedFileSnapshot(store, lock);
    const journal::Snapshot& before = *files;
    LiveRead live;
    if (std::optional<MutationResult> refused =
            decisionPreflight(store, lock, before, live)) {
      return *std::move(refused);
    }
    if (id.empty()) {
      return frameRefusal(MutationStatus::kInvalid, "task id is required");
    }
    if (!expected.empty() && !revisionParts(expected)) {
      return frameRefusal(MutationStatus::kInvalid,
                          "malformed expected_revision");
    }
    const Records& records = *live.Records;
    const int64_t found = locateStableIndex(records, id);
    if (found < 0) return frameRefusal(MutationStatus::kNotFound);
    const size_t index = static_cast<size_t>(found);
    if (!expected.empty()) {
      absl::StatusOr<std::string> current = taskRevisionAt(records, index);
      if (!current.ok()) {
        return frameRefusal(MutationStatus::kInvalid,
                            std::string(current.status().message()));
      }
      // The same comparison as in proposalTarget, which cannot be used here because it insists on
      // a proposed task.
      const std::vector<Change> state_change = {
          Change{"state", PatchValue::OfText(std::string(kProposed))}};
      if (std::optional<MutationStatus> status =
              changesetRevisionError(*current, expected, state_change)) {
        return frameRefusal(*status);
      }
    }
    const std::string state = records[index].String("state");
    // Being cancelled is not enough: the "rejected" date that applyDecision writes sets a rejected
    // proposal apart from a task cancelled in the ordinary way.
    if (state != kCancelled || records[index].String("rejected").empty()) {
      MutationResult result =
          frameRefusal(MutationStatus::kInvalid,
                       "task is " + state + ", not a rejected proposal");
      result.Summary.Action = "unreject";
      result.Summary.From = state;
      return result;
    }
    PatchRequest request;
    request.Today = std::string(today);
    absl::StatusOr<PatchContext> context = patchContext(store, request);
    if (!context.ok()) {
      return frameRefusal(MutationStatus::kInvalid,
                          std::string(context.status().message()));
    }
    const std::string title = records[index].String("title");
    Records working = record::CloneAll(records);
    PatchOutcome changed = patchState(
        working, index, PatchValue::OfText(std::string(kProposed)), *context);
    if (!changed.ok()) return outcomeRefusal(std::move(changed));
    if (std::optional<std::string> error = renderError(records, working)) {
      return frameRefusal(MutationStatus::kInvalid, *std::move(error));
    }
    MutationResult result =
        commitRepair(store, lock, before, records, std::move(working),
                     "unreject proposal: " + title, false, "");
    if (result.Status == MutationStatus::kOK) {
      result.TouchedIDs = {std::string(id)};
      result.Summary.Action = "unreject";
      result.Summary.From = std::string(kCancelled);
      result.Summary.To = std::string(kProposed);
    }
    return result;
  });
}

}  // namespace zorvil::store
