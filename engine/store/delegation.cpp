// The delegation verbs: one plan per verb on a copy of the target task, run
// in the common write frame.
#include "store/delegation.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/statusor.h"
#include "absl/strings/ascii.h"
#include "json/json.h"
#include "json/quote.h"
#include "json/text.h"
#include "record/delegation.h"
#include "record/record.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/ids.h"
#include "store/outline.h"
#include "store/task_revision.h"
#include "store/write_frame.h"

namespace zorvil::store {
namespace internal {
namespace {

// Changes the delegation marker of one task under the store's write lock. WriteDelegation picks a
// plan function by verb and hands it to delegationMutation, which reads the live records, locates
// the task, checks the expected revision and runs the plan on a cloned record. A plan either
// refuses, reports no change, or edits the "delegation" field and sets a label; only an edit goes
// on to be validated and committed. Agent markers move from "ready" to "claimed" and back, while a
// marker for a person is written as "delegated". The short functions at the end only fill a
// request for WriteDelegation.
constexpr std::string_view kKnownKeys[] = {
    "kind", "mode", "status", "assignee", "at", "work_ref", "note", "agent"};

std::string trimmed(std::string_view text) {
  return std::string(json::TrimUnicodeSpace(text));
}

// The record checkers take decoded JSON values, so plain request text is wrapped as a JSON string
// before it is passed to them.
json::Decoded textValue(std::string_view text) {
  json::Decoded value;
  value.Kind = json::ValueKind::kString;
  value.Text = std::string(text);
  return value;
}

// A missing key reads as an empty string and is not inserted into the marker. Comparisons built on
// this treat an absent field and an empty one as equal.
std::string valueOf(const DelegationMarker& marker, std::string_view key) {
  auto it = marker.find(key);
  return it == marker.end() ? std::string() : it->second;
}

std::string stampNow(const Store& store) {
  return record::DelegationStamp(storeNow(store));
}

DelegationPlan refused(MutationStatus status, std::string message) {
  DelegationPlan plan;
  plan.Status = status;
  plan.Errors.push_back(std::move(message));
  return plan;
}

// Fills Holder and At from the marker as it stands, so a conflict tells the caller who holds the
// task and since when without another read. A field the marker lacks comes back empty.
DelegationPlan refusedBy(MutationStatus status, std::string message,
                         const DelegationMarker& marker) {
  DelegationPlan plan = refused(status, std::move(message));
  plan.Holder = valueOf(marker, "assignee");
  plan.At = valueOf(marker, "at");
  return plan;
}

// `order` is the key order to write in. Callers that edit an existing marker pass markerOrder of
// the task, which has to be read before Set replaces the text it comes from.
void writeObject(record::Record& task, const DelegationMarker& marker,
                 const std::vector<std::string>& order) {
  task.Set("delegation", orderedDelegation(marker, order));
}

// Guards the no-change test in planDelegate: a marker with a key outside kKnownKeys counts as
// different, because a new delegation is built from the known keys alone.
bool onlyKnownKeys(const record::Record& task) {
  for (const std::string& key : markerOrder(task)) {
    bool known = false;
    for (std::string_view k : kKnownKeys) known = known || key == k;
    if (!known) return false;
  }
  return true;
}

// With mode "review", agent "builder" and title "Fix" the label is "delegate review → builder:
// Fix"; with mode "open" it is "delegate → builder (agent decides): Fix"; without an agent it is
// "delegate review: Fix". For a person the mode is left out. The escaped bytes are the UTF-8
// arrow, and the space after them also ends the last hex escape.
std::string delegateLabel(std::string_view kind, std::string_view mode,
                          std::string_view assignee, std::string_view agent,
                          std::string_view title) {
  const std::string tail = ": " + std::string(title);
  if (kind == "human") {
    return "delegate \xE2\x86\x92 " + std::string(assignee) + tail;
  }
  if (!agent.empty()) {
    if (mode == "open") {
      return "delegate \xE2\x86\x92 " + std::string(agent) +
             " (agent decides)" + tail;
    }
    return "delegate " + std::string(mode) + " \xE2\x86\x92 " +
           std::string(agent) + tail;
  }
  return "delegate " + std::string(mode) + tail;
}

std::string modeChoice(std::string_view mode,
                       const record::ModeVocabulary& vocabulary) {
  return "mode " + json::RecordQuoteString(mode) + " must be one of " +
         vocabulary.Quoted();
}

// The common write frame of every verb.
MutationResult delegationMutation(
    const Store& store, std::string_view id, std::string_view coalesce_key,
    std::string_view expected,
    absl::FunctionRef<DelegationPlan(record::Record&)> plan_on) {
  // The lock spans reading, planning and committing, so the records a plan decides on are still
  // the current ones when its result is written.
  return underWriteLock(store, [&](const ExclusiveLockHeld& lock) {
    // This pointer keeps the snapshot alive while `before` refers into it, up to the commit.
    const std::shared_ptr<const journal::Snapshot> files =
        sharedFileSnapshot(store, lock);
    const journal::Snapshot& before = *files;
    if (std::optional<MutationResult> refusal = schemaRefusal(store)) {
      return *std::move(refusal);
    }
    LiveRead live;
    if (std::optional<MutationResult> refusal =
            readValidLive(store, lock, before, live)) {
      return *std::move(refusal);
    }
    // Checked only after the schema and the live file have been accepted, so a problem with the
    // store is reported ahead of a bad id.
    if (id.empty()) {
      return frameRefusal(MutationStatus::kInvalid, "task id is required");
    }
    const Records& records = *live.Records;
    // A negative index means the id was not found, so the cast to size_t must stay behind the
    // check.
    const int64_t found = locateStableIndex(records, id);
    if (found < 0) return frameRefusal(MutationStatus::kNotFound);
    const size_t index = static_cast<size_t>(found);
    // An empty expected revision skips the comparison, and the write then applies to whatever
    // state the task is in.
    if (!expected.empty()) {
      if (std::optional<MutationResult> refusal =
              delegationRevisionError(records, index, expected)) {
        return *std::move(refusal);
      }
    }
    // Plans edit the clone. A refusal or a no-change result just drops it, and `records` stays as
    // read for the commit, which takes both the old and the new list.
    Records working = record::CloneAll(records);
    record::Record& task = working[index];
    // Copied into a string before the plan runs, since Get returns a view and the plan may replace
    // or delete the text behind it.
    const std::string previous(task.Get("delegation").value_or(""));
    DelegationPlan plan = plan_on(task);
    // A plan may supply its own Previous, as planUndelegate does; for the others the marker text
    // from before the plan is reported, on refusals and no-change results too.
    if (plan.Previous.empty()) plan.Previous = previous;
    if (plan.Status != MutationStatus::kOK) {
      MutationResult result = frameRefusal(plan.Status);
      result.Errors = std::move(plan.Errors);
      result.Summary.Holder = std::move(plan.Holder);
      result.Summary.At = std::move(plan.At);
      result.Summary.ReservedFor = std::move(plan.Reserved);
      result.Summary.Previous = std::move(plan.Previous);
      return result;
    }
    // Returns before validation and commit, so a request that alters nothing writes nothing.
    if (plan.NoChange) {
      MutationResult result = frameRefusal(MutationStatus::kNoChange);
      result.Summary.Previous = std::move(plan.Previous);
      return result;
    }
    // Validates the whole resulting marker, not just the fields the verb touched, against this
    // store's modes. A claim on a marker with an invalid older field is therefore refused here.
    // After an undelegate there is no marker and the check is skipped.
    if (const std::optional<std::string_view> raw = task.Get("delegation")) {
      // Text that does not decode becomes a default value, which leaves the checker to judge it
      // instead of the decode error ending the call.
      const json::Decoded value = decodeAny(*raw).value_or(json::Decoded());
      std::vector<std::string> problems =
          record::DelegationErrorsWith(value, &store.Modes());
      if (!problems.empty()) {
        MutationResult result = frameRefusal(MutationStatus::kInvalid);
        result.Errors = std::move(problems);
        return result;
      }
    }
    // Only the target changed, so only its line can fail to render.
    if (absl::StatusOr<std::string> line = record::DumpRecord(task);
        !line.ok()) {
      return frameRefusal(MutationStatus::kInvalid,
                          std::string(line.status().message()));
    }
    MutationResult result =
        commitRepair(store, lock, before, records, std::move(working),
                     plan.Label, false, coalesce_key);
    // Touched ids are reported only for a write that succeeded; Previous is set whatever the
    // commit returned.
    if (result.Status == MutationStatus::kOK) {
      result.TouchedIDs = {std::string(id)};
    }
    result.Summary.Previous = std::move(plan.Previous);
    return result;
  });
}

}  // namespace

// Returns the refusal text, or nullopt when the task is unarchived and in an open state. Being
// archived takes precedence over the state: an archived task gives "task is archived; only
// accepted live tasks can be claimed" for the word "claimed". Delegate, claim and release ask
// this; work references, notes and undelegate do not.
std::optional<std::string> delegationIneligible(const record::Record& task,
                                                std::string_view word) {
  const bool archived = task.Truthy("archived");
  const std::string state = task.String("state");
  if (!archived && IsOpenState(state)) return std::nullopt;
  return "task is " + (archived ? std::string("archived") : state) +
         "; only accepted live tasks can be " + std::string(word);
}

// True when the agent name taken from the worker identity equals `agent`, ignoring ASCII case: a
// name of "Builder" matches "builder". A worker whose identity yields no agent name matches no
// reservation.
bool reservedFor(std::string_view agent, std::string_view worker) {
  const std::string name = record::AgentFromIdentity(worker);
  if (name.empty()) return false;
  // Equal lengths are required before the loop, which indexes both strings with the same i.
  if (name.size() != agent.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (absl::ascii_tolower(static_cast<unsigned char>(name[i])) !=
        absl::ascii_tolower(static_cast<unsigned char>(agent[i]))) {
      return false;
    }
  }
  return true;
}

// Returns nullopt when the write may go on. Malformed input and a revision that cannot be computed
// are kInvalid, while a well-formed revision that no longer matches is kStale, so a caller can
// tell when reading again may help.
std::optional<MutationResult> delegationRevisionError(
    const Records& records, size_t index, std::string_view expected) {
  const std::optional<RevisionParts> want = revisionParts(expected);
  if (!want) {
    return frameRefusal(MutationStatus::kInvalid,
                        "malformed expected_revision");
  }
  absl::StatusOr<std::string> current = taskRevisionAt(records, index);
  if (!current.ok()) {
    return frameRefusal(MutationStatus::kInvalid,
                        std::string(current.status().message()));
  }
  const std::optional<RevisionParts> have = revisionParts(*current);
  // Only the Semantic parts are compared. A task whose revision differs solely in its other parts
  // still accepts the write.
  if (!have || have->Semantic != want->Semantic) {
    return frameRefusal(MutationStatus::kStale);
  }
  return std::nullopt;
}

// Returns an empty string when the combination is acceptable. The inputs are expected trimmed, and
// the agent passed is the one that will apply after the write, which may come from the existing
// marker.
std::string delegateInputErrorWith(std::string_view kind, std::string_view mode,
                                   std::string_view assignee,
                                   std::string_view agent,
                                   const record::ModeVocabulary& vocabulary) {
  if (kind != "human" && kind != "agent") {
    return "delegation kind " + json::RecordQuoteString(kind) +
           " must be human or agent";
  }
  if (kind == "human") {
    // Tested before the vocabulary, so "open" is refused for a person with this message whatever
    // modes the store defines.
    if (mode == "open") {
      return "mode \"open\" (agent decides) belongs to a named agent, not a "
             "person";
    }
    // The mode is optional for a person; it is checked only when given.
    if (!mode.empty() && !vocabulary.Valid(mode)) {
      return modeChoice(mode, vocabulary);
    }
    if (!record::DelegationEmail(textValue(assignee))) {
      return "assignee " + json::RecordQuoteString(assignee) +
             " must be an email address (local@domain.tld, no whitespace or "
             "control characters, at most 200 chars)";
    }
    return "";
  }
  // A named agent with an empty or "open" mode skips this block. Otherwise a mode from the
  // vocabulary is required: no agent with mode "open" gets the agent-pool message, and agent
  // "builder" with an unknown mode gets the list of choices.
  if ((!mode.empty() && mode != "open") || agent.empty()) {
    if (mode.empty() || mode == "open") {
      return "an agent-pool delegation needs a mode, one of " +
             vocabulary.Quoted() +
             "; name an agent (--agent) to leave the mode to it";
    }
    if (!vocabulary.Valid(mode)) return modeChoice(mode, vocabulary);
  }
  if (!assignee.empty()) {
    return "an agent delegation is claimed by a worker, not assigned";
  }
  return "";
}

// Builds a fresh marker from the request plus whatever carries over from a current marker of the
// same kind. All refusals come before the task is touched.
DelegationPlan planDelegate(const Store& store, record::Record& task,
                            const DelegationRequest& request) {
  const std::string& kind = request.Kind;
  std::string mode = trimmed(request.Mode);
  const std::string assignee = trimmed(request.Assignee);
  const std::string agent = trimmed(request.Agent);
  const std::string note = trimmed(request.Note);
  const std::optional<DelegationMarker> current = delegationMarker(task);
  // Work reference, note and agent carry over only within the same kind; changing from agent to
  // human or back starts them empty.
  const bool same_kind = current && valueOf(*current, "kind") == kind;

  // Validation has to see the agent that will be stored. If the marker names "builder" and the
  // request leaves SetAgent false with no mode, the check passes and the mode becomes "open"
  // below.
  const std::string checked_agent =
      request.SetAgent ? agent : (same_kind ? valueOf(*current, "agent") : "");
  if (std::string message = delegateInputErrorWith(
          kind, mode, assignee, checked_agent, store.Modes());
      !message.empty()) {
    return refused(MutationStatus::kInvalid, std::move(message));
  }
  // Must follow the validation, which accepts an empty mode for an agent delegation only when an
  // agent is named.
  if (kind == "agent" && mode.empty()) mode = "open";
  if (request.SetNote && !note.empty()) {
    if (std::string message = record::DelegationNoteErrors(textValue(note));
        !message.empty()) {
      return refused(MutationStatus::kInvalid, std::move(message));
    }
  }
  if (request.SetAgent && !agent.empty()) {
    if (kind == "human") {
      return refused(MutationStatus::kInvalid,
                     "a named agent belongs to an agent delegation, not a "
                     "person");
    }
    if (std::string message = record::AgentNameError(agent); !message.empty()) {
      return refused(MutationStatus::kInvalid, std::move(message));
    }
  }
  if (std::optional<std::string> message =
          delegationIneligible(task, "delegated")) {
    return refused(MutationStatus::kInvalid, *std::move(message));
  }
  // A claimed task cannot be delegated again, not even with identical values or to a person,
  // because the new marker would overwrite the worker's claim. Undelegating removes the marker
  // first.
  if (current && valueOf(*current, "kind") == "agent" &&
      valueOf(*current, "status") == "claimed") {
    return refusedBy(MutationStatus::kConflict,
                     "already claimed by " + valueOf(*current, "assignee") +
                         " at " + valueOf(*current, "at") +
                         "; undelegate to revoke the claim first",
                     *current);
  }

  DelegationMarker next;
  next["kind"] = kind;
  next["mode"] = mode;
  next["assignee"] = assignee;
  next["status"] = kind == "human" ? "delegated" : "ready";
  // The request's own work reference is not read by this verb; a reference is only carried over
  // here and is changed through planWorkRef.
  next["work_ref"] = same_kind ? valueOf(*current, "work_ref") : "";
  // SetNote separates clearing from leaving alone: true with an empty note clears it, false keeps
  // the note of a same-kind marker.
  next["note"] = request.SetNote ? note
                 : same_kind     ? valueOf(*current, "note")
                                 : "";
  next["agent"] = request.SetAgent ? agent
                  : same_kind      ? valueOf(*current, "agent")
                                   : "";
  DelegationPlan plan;
  plan.Label =
      delegateLabel(kind, mode, assignee, next["agent"], task.String("title"));
  // Compares every known field except "at", which is not yet set in `next`. Repeating the same
  // delegation thus keeps the old time and causes no write.
  if (current) {
    bool same = onlyKnownKeys(task);
    for (std::string_view key :
         {"kind", "mode", "assignee", "status", "work_ref", "note", "agent"}) {
      same = same && valueOf(*current, key) == valueOf(next, key);
    }
    if (same) {
      plan.NoChange = true;
      return plan;
    }
  }
  // Stamped only once a change is certain.
  next["at"] = stampNow(store);
  writeObject(task, next, {});
  return plan;
}

// Moves a "ready" agent marker to "claimed", with the worker as assignee and a new time. The other
// fields stay as they were.
DelegationPlan planClaim(const Store& store, record::Record& task,
                         std::string_view worker_text) {
  const std::string worker = trimmed(worker_text);
  if (!record::DelegationIdentifier(textValue(worker))) {
    return refused(MutationStatus::kInvalid,
                   "worker id " + json::RecordQuoteString(worker) +
                       " must be non-empty, whitespace-free, free of control "
                       "characters, and at most 200 chars");
  }
  if (std::optional<std::string> message =
          delegationIneligible(task, "claimed")) {
    return refused(MutationStatus::kInvalid, *std::move(message));
  }
  std::optional<DelegationMarker> marker = delegationMarker(task);
  if (!marker || valueOf(*marker, "kind") != "agent") {
    return refused(MutationStatus::kInvalid,
                   "task is not delegated to the agent pool");
  }
  // A repeated claim is a conflict even when it comes from the worker already holding the task, as
  // the status alone decides.
  if (valueOf(*marker, "status") != "ready") {
    return refusedBy(MutationStatus::kConflict,
                     "already claimed by " + valueOf(*marker, "assignee") +
                         " at " + valueOf(*marker, "at"),
                     *marker);
  }
  const std::string agent = valueOf(*marker, "agent");
  // A marker without an agent is open to any valid worker; one with an agent only to a worker that
  // reservedFor matches. The refusal fills Reserved and leaves Holder empty, since nobody holds
  // the task yet.
  if (!agent.empty() && !reservedFor(agent, worker)) {
    DelegationPlan plan =
        refused(MutationStatus::kConflict, "reserved for " + agent);
    plan.Reserved = agent;
    plan.At = valueOf(*marker, "at");
    return plan;
  }
  (*marker)["status"] = "claimed";
  (*marker)["assignee"] = worker;
  (*marker)["at"] = stampNow(store);
  writeObject(task, *marker, markerOrder(task));
  DelegationPlan plan;
  plan.Label = "claim: " + task.String("title");
  return plan;
}

// Returns a claimed marker to "ready" with no assignee and a new time. Agent, mode, note and work
// reference stay, so a reservation for a named agent still holds for the next claim.
DelegationPlan planRelease(const Store& store, record::Record& task,
                           std::string_view worker_text, bool force) {
  const std::string worker = trimmed(worker_text);
  std::optional<DelegationMarker> marker = delegationMarker(task);
  if (!marker || valueOf(*marker, "kind") != "agent" ||
      valueOf(*marker, "status") != "claimed") {
    return refused(MutationStatus::kInvalid, "task is not claimed");
  }
  if (std::optional<std::string> message =
          delegationIneligible(task, "released")) {
    return refused(MutationStatus::kInvalid, *std::move(message));
  }
  const std::string holder = valueOf(*marker, "assignee");
  // The holder must match exactly, including case, unlike the agent name in reservedFor. `force`
  // skips only this comparison; the task must still be claimed and eligible.
  if (!force && worker != holder) {
    return refusedBy(MutationStatus::kConflict,
                     "claim is held by " + holder + ", not " +
                         json::RecordQuoteString(worker),
                     *marker);
  }
  (*marker)["status"] = "ready";
  (*marker)["assignee"] = "";
  (*marker)["at"] = stampNow(store);
  writeObject(task, *marker, markerOrder(task));
  DelegationPlan plan;
  plan.Label = "release: " + task.String("title");
  return plan;
}

// Sets the reference, or clears it when the text is blank. The marker's time is left alone.
DelegationPlan planWorkRef(record::Record& task, std::string_view work_ref,
                           std::string_view worker_text) {
  std::optional<DelegationMarker> marker = delegationMarker(task);
  if (!marker) {
    return refused(MutationStatus::kInvalid, "task is not delegated");
  }
  // Without a worker the reference can be set on any delegated task. The test is on the untrimmed
  // text, so a worker of only spaces is still checked against the claim rather than treated as
  // absent.
  if (!worker_text.empty()) {
    const std::string worker = trimmed(worker_text);
    if (valueOf(*marker, "kind") != "agent" ||
        valueOf(*marker, "status") != "claimed" ||
        valueOf(*marker, "assignee") != worker) {
      return refusedBy(
          MutationStatus::kConflict,
          "a work reference from a worker requires a matching claim", *marker);
    }
  }
  const std::string reference = trimmed(work_ref);
  if (!reference.empty()) {
    if (std::string message =
            record::DelegationWorkRefErrors(textValue(reference));
        !message.empty()) {
      return refused(MutationStatus::kInvalid, std::move(message));
    }
  }
  (*marker)["work_ref"] = reference;
  // No change is decided on the encoded text. A marker stored with a different spelling than
  // orderedDelegation gives is rewritten even when the reference is the same.
  std::string encoded = orderedDelegation(*marker, markerOrder(task));
  DelegationPlan plan;
  if (encoded == task.Get("delegation").value_or("")) {
    plan.NoChange = true;
    return plan;
  }
  task.Set("delegation", std::move(encoded));
  const std::string title = task.String("title");
  plan.Label = reference.empty()
                   ? "clear work ref: " + title
                   : "work ref \xE2\x86\x92 " + reference + ": " + title;
  return plan;
}

// Sets the note of any delegated task, or clears it when the text is blank. A missing note equals
// an empty one, so clearing a note that is not there is no change.
DelegationPlan planDelegationNote(const Store& store, record::Record& task,
                                  std::string_view note_text) {
  std::optional<DelegationMarker> marker = delegationMarker(task);
  if (!marker) {
    return refused(MutationStatus::kInvalid, "task is not delegated");
  }
  const std::string note = trimmed(note_text);
  if (!note.empty()) {
    if (std::string message = record::DelegationNoteErrors(textValue(note));
        !message.empty()) {
      return refused(MutationStatus::kInvalid, std::move(message));
    }
  }
  DelegationPlan plan;
  if (note == valueOf(*marker, "note")) {
    plan.NoChange = true;
    return plan;
  }
  (*marker)["note"] = note;
  // While a task is claimed, "at" is the time of the claim, which conflict messages quote, so a
  // note must not move it. In the other states it is renewed.
  if (valueOf(*marker, "status") != "claimed") {
    (*marker)["at"] = stampNow(store);
  }
  writeObject(task, *marker, markerOrder(task));
  const std::string title = task.String("title");
  plan.Label = note.empty() ? "clear delegation note: " + title
                            : "delegation note: " + title;
  return plan;
}

// Removes the marker in any status, a held claim included, and without asking whether the task is
// open or archived. This is the way to revoke a claim that planDelegate refers to.
DelegationPlan planUndelegate(record::Record& task) {
  DelegationPlan plan;
  const std::optional<std::string_view> raw = task.Get("delegation");
  if (!raw) {
    plan.NoChange = true;
    return plan;
  }
  // Copied before Delete, because `raw` is a view of the field being removed.
  plan.Previous = std::string(*raw);
  task.Delete("delegation");
  plan.Label = "undelegate: " + task.String("title");
  return plan;
}

}  // namespace internal

MutationResult WriteDelegation(const Store& store,
                               const DelegationRequest& request) {
  const std::string& verb = request.Verb;
  // Only these three verbs pass the caller's key on; the other verbs run with an empty one,
  // whatever the request holds.
  const bool coalescable =
      verb == "delegate" || verb == "claim" || verb == "release";
  const std::string_view coalesce_key =
      coalescable ? std::string_view(request.CoalesceKey) : std::string_view();
  // A FunctionRef does not own what it refers to, so the lambdas below are named locals that live
  // until delegationMutation returns. A lambda written directly into emplace would be gone before
  // the call.
  std::optional<absl::FunctionRef<internal::DelegationPlan(record::Record&)>>
      plan;
  auto delegate = [&](record::Record& task) {
    return internal::planDelegate(store, task, request);
  };
  auto claim = [&](record::Record& task) {
    return internal::planClaim(store, task, request.Worker);
  };
  auto release = [&](record::Record& task) {
    return internal::planRelease(store, task, request.Worker, request.Force);
  };
  auto work_ref = [&](record::Record& task) {
    return internal::planWorkRef(task, request.WorkRef, request.Worker);
  };
  auto undelegate = [&](record::Record& task) {
    return internal::planUndelegate(task);
  };
  auto note = [&](record::Record& task) {
    return internal::planDelegationNote(store, task, request.Note);
  };
  if (verb == "delegate") {
    plan.emplace(delegate);
  } else if (verb == "claim") {
    plan.emplace(claim);
  } else if (verb == "release") {
    plan.emplace(release);
  } else if (verb == "work_ref") {
    plan.emplace(work_ref);
  } else if (verb == "undelegate") {
    plan.emplace(undelegate);
  } else if (verb == "delegation_note") {
    plan.emplace(note);
  } else {
    // An unknown verb is refused before the lock is taken, and this result carries no Action or
    // TaskID.
    return internal::frameRefusal(
        MutationStatus::kInvalid,
        "unknown delegation verb " + json::RecordQuoteString(verb));
  }
  MutationResult result = internal::delegationMutation(
      store, request.ID, coalesce_key, request.ExpectedRevision, *plan);
  // Set on whatever the write frame returns, so refusals name the verb and task as well.
  result.Summary.Action = verb;
  result.Summary.TaskID = request.ID;
  return result;
}

// Sets neither an agent nor a note, so those request fields keep their defaults; a caller that
// needs them fills a DelegationRequest itself.
MutationResult Delegate(const Store& store, std::string_view id,
                        std::string_view kind, std::string_view mode,
                        std::string_view assignee,
                        std::string_view coalesce_key) {
  DelegationRequest request;
  request.ID = std::string(id);
  request.Verb = "delegate";
  request.Kind = std::string(kind);
  request.Mode = std::string(mode);
  request.Assignee = std::string(assignee);
  request.CoalesceKey = std::string(coalesce_key);
  return WriteDelegation(store, request);
}

MutationResult Claim(const Store& store, std::string_view id,
                     std::string_view worker, std::string_view coalesce_key) {
  DelegationRequest request;
  request.ID = std::string(id);
  request.Verb = "claim";
  request.Worker = std::string(worker);
  request.CoalesceKey = std::string(coalesce_key);
  return WriteDelegation(store, request);
}

MutationResult Release(const Store& store, std::string_view id,
                       std::string_view worker, bool force,
                       std::string_view coalesce_key) {
  DelegationRequest request;
  request.ID = std::string(id);
  request.Verb = "release";
  request.Worker = std::string(worker);
  request.Force = force;
  request.CoalesceKey = std::string(coalesce_key);
  return WriteDelegation(store, request);
}

MutationResult SetWorkRef(const Store& store, std::string_view id,
                          std::string_view work_ref, std::string_view worker,
                          std::string_view coalesce_key) {
  DelegationRequest request;
  request.ID = std::string(id);
  request.Verb = "work_ref";
  request.WorkRef = std::string(work_ref);
  request.Worker = std::string(worker);
  request.CoalesceKey = std::string(coalesce_key);
  return WriteDelegation(store, request);
}

MutationResult Undelegate(const Store& store, std::string_view id,
                          std::string_view coalesce_key) {
  DelegationRequest request;
  request.ID = std::string(id);
  request.Verb = "undelegate";
  request.CoalesceKey = std::string(coalesce_key);
  return WriteDelegation(store, request);
}

}  // namespace zorvil::store
