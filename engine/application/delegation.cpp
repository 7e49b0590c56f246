/*
 * Turns a delegation command into one store write, sometimes a second patch, and a summary of
 * both. The public entry points set the action and go through run to internal::runDelegation,
 * which validates, settles the mode, draws a key, reads the marker, writes through
 * invokeDelegation and then picks a follow-up. The old marker has to be read before the write,
 * because the follow-up and the summary both depend on it. finish folds both results into one
 * Outcome, whose status stays that of the delegation write.
 */
#include "application/delegation.h"

#include <map>
#include <memory>
#include <utility>

#include "application/internal.h"
#include "application/store.h"
#include "application/targets.h"
#include "json/text.h"
#include "record/delegation.h"

namespace zorvil::application {
namespace {

using store::MutationStatus;
using Marker = std::optional<std::map<std::string, std::string>>;

// validate accepts these words alone. An action added here also needs a branch in
// invokeDelegation, whose last line treats whatever is left as a delegation note.
constexpr std::string_view kActions[] = {"delegate", "undelegate",
                                         "claim",    "release",
                                         "work_ref", "delegation_note"};

// Compares the whole text without trimming, so callers trim first: " Off " matches only once it is
// "Off".
bool clearWord(std::string_view text) {
  return json::EqualFold(text, "off") || json::EqualFold(text, "none");
}

// "off" or "none" clears the reference; anything else goes to the store,
// which trims it.
std::string normalizedWorkRef(const DelegationCommand& c) {
  // Trimming serves the comparison only: "  NoNe " becomes "", while " pr-7 " is passed on with
  // its spaces.
  if (clearWord(json::TrimUnicodeSpace(c.WorkRef))) return "";
  return c.WorkRef;
}

store::DelegationRequest storeRequest(const DelegationCommand& c,
                                      const std::string& key) {
  store::DelegationRequest r;
  r.ID = c.TaskID;
  r.Verb = c.Action;
  r.Kind = c.Kind;
  r.Mode = c.Mode;
  r.Assignee = c.Assignee;
  r.Worker = c.Worker;
  r.WorkRef = normalizedWorkRef(c);
  r.Force = c.Force;
  r.ExpectedRevision = c.ExpectedRevision;
  r.CoalesceKey = key;
  // A release note is not sent with the request; releaseNoteFollowUp puts it in the body instead.
  // SetNote travels beside the text because a normalized "" alone cannot tell a note being cleared
  // from no note given.
  if (c.Action == "delegate" || c.Action == "delegation_note") {
    r.Note = internal::normalizedNote(c.Note);
    r.SetNote = c.SetNote;
  }
  // Only a delegate request names an agent; for other verbs these fields keep their defaults.
  if (c.Action == "delegate") {
    r.Agent = internal::normalizeAgentName(c.Agent);
    r.SetAgent = c.SetAgent;
  }
  return r;
}

// Returns a copy, so the item stays valid after the snapshot is gone.
std::optional<store::Item> liveItem(const store::Snapshot& snapshot,
                                    std::string_view id) {
  for (const store::Item& item : snapshot.items()) {
    if (item.ID == id) return item;
  }
  return std::nullopt;
}

// The task as the live file has it now; none when it cannot be read.
std::optional<store::Item> itemOf(const Application& app, std::string_view id) {
  absl::StatusOr<std::shared_ptr<const store::Snapshot>> read =
      app.NewStore()->ReadSnapshot(false);
  // A failed read and a null snapshot both count as no item. Callers then skip the follow-up or
  // leave the summary's state empty instead of failing the command.
  if (!read.ok() || *read == nullptr) return std::nullopt;
  return liveItem(**read, id);
}

// No marker can mean an unreadable file, an absent task or a task without a delegation; callers
// cannot tell these apart.
Marker markerOf(const Application& app, std::string_view id) {
  std::optional<store::Item> item = itemOf(app, id);
  if (!item || !item->Delegation) return std::nullopt;
  return internal::decodeMarker(*item->Delegation);
}

// A missing marker and a missing key both give "", so a test such as kind == "human" is simply
// false for a task never delegated.
std::string field(const Marker& marker, const std::string& key) {
  if (!marker) return "";
  auto it = marker->find(key);
  return it == marker->end() ? "" : it->second;
}

// Only what a refused command tells: its action and task.
Outcome refusedWithSummary(Outcome out, const DelegationCommand& c) {
  out.Summary.Action = c.Action;
  out.Summary.TaskID = c.TaskID;
  // finish sets Delegation too, so an Outcome from runDelegation has a non-null one whether the
  // command was refused or ran.
  out.Delegation = std::make_shared<DelegationSummary>();
  out.Delegation->Action = c.Action;
  out.Delegation->TaskID = c.TaskID;
  return out;
}

// Picks the widest interface the store offers. A DelegationWriter takes the whole request;
// otherwise each action falls back to a narrower call, and one the store lacks is refused by name
// with nothing written.
store::MutationResult invokeDelegation(Store& store, const DelegationCommand& c,
                                       const std::string& key) {
  if (auto* writer = dynamic_cast<DelegationWriter*>(&store)) {
    return writer->WriteDelegation(storeRequest(c, key));
  }
  if (c.Action == "claim") return store.Claim(c.TaskID, c.Worker, key);
  if (c.Action == "release") {
    auto* r = dynamic_cast<Releaser*>(&store);
    if (r == nullptr) return internal::missingCapability("release a claim");
    return r->Release(c.TaskID, c.Worker, c.Force, key);
  }
  if (c.Action == "delegate") {
    // The plain Delegate call has no parameter for an agent or a note, so a command carrying
    // either is refused rather than having it dropped. The flags decide, not the text, so even
    // clearing one is refused; with both set, the message names the agent.
    if (c.SetAgent) {
      return internal::missingCapability(
          "reserve a delegation for a named agent");
    }
    if (c.SetNote) {
      return internal::missingCapability("write a delegation note");
    }
    return store.Delegate(c.TaskID, c.Kind, c.Mode, c.Assignee, key);
  }
  if (c.Action == "work_ref") {
    auto* w = dynamic_cast<WorkRefWriter*>(&store);
    if (w == nullptr)
      return internal::missingCapability("set a work reference");
    return w->SetWorkRef(c.TaskID, normalizedWorkRef(c), c.Worker, key);
  }
  if (c.Action == "undelegate") {
    auto* u = dynamic_cast<Undelegator*>(&store);
    if (u == nullptr) return internal::missingCapability("undelegate a task");
    return u->Undelegate(c.TaskID, key);
  }
  // validate has already limited the actions, so only delegation_note gets here.
  return internal::missingCapability("write a delegation note");
}

// The state a task takes when work goes to a person, or comes back from
// one to the agents.
std::optional<store::MutationResult> delegateStateFollowUp(
    const Application& app, const OperationContext* operation,
    const DelegationCommand& c, const Marker& previous,
    const std::string& key) {
  if (c.KeepState) return std::nullopt;
  const bool wasHuman = field(previous, "kind") == "human";
  // Agent to agent, or a first delegation to an agent, leaves the state alone.
  if (c.Kind != "human" && !wasHuman) return std::nullopt;
  std::optional<store::Item> task = itemOf(app, c.TaskID);
  if (!task) return std::nullopt;
  if (c.Kind == "human") {
    // A task already waiting needs no patch, so the command stays a single write.
    if (task->State == "WAITING") return std::nullopt;
    return internal::patchField(
        app, c.TaskID, "state", "WAITING",
        "delegate \u2192 " + c.Assignee + ": " + task->Title, key, operation);
  }
  if (task->State != "WAITING") return std::nullopt;
  // Mode "open" gives "agent-ready (agent decides): Title", "refine" gives "agent-ready (refine):
  // Title", and an empty mode gives "agent-ready: Title".
  std::string suffix;
  if (c.Mode == "open") {
    suffix = " (agent decides)";
  } else if (!c.Mode.empty()) {
    suffix = " (" + c.Mode + ")";
  }
  return internal::patchField(app, c.TaskID, "state", "TODO",
                              "agent-ready" + suffix + ": " + task->Title, key,
                              operation);
}

// Runs once the release has landed, so a refusal here cannot undo it; it reaches the caller
// through Errors on an outcome that is still OK.
std::optional<store::MutationResult> releaseNoteFollowUp(
    const Application& app, const OperationContext* operation,
    const DelegationCommand& c, const std::string& key) {
  if (c.Note.empty()) return std::nullopt;
  // Checked before trimming, so one bad byte anywhere refuses the whole note.
  if (!json::ValidUTF8(c.Note)) {
    return internal::refusal(MutationStatus::kInvalid,
                             {"release note is not valid UTF-8 text"});
  }
  const std::string note(json::TrimUnicodeSpace(c.Note));
  // A note of spaces alone patches nothing; finish still reports it as requested but not applied.
  if (note.empty()) return std::nullopt;
  absl::StatusOr<std::unique_ptr<taskquery::Queries>> queries =
      app.Queries(false, operation);
  if (!queries.ok()) return std::nullopt;
  std::optional<store::Item> task =
      internal::findByID(**queries, c.TaskID, false);
  if (!task) return std::nullopt;
  // The patch replaces the whole body, so the existing lines are rebuilt first: "first line" plus
  // the note "done" gives "first line\ndone". With no lines the body is the note alone.
  std::string body;
  for (const std::string& line : (*queries)->Body(*task)) {
    body += line;
    body += '\n';
  }
  body += note;
  return internal::patchField(app, c.TaskID, "body", body,
                              "release: " + task->Title, key, operation);
}

Outcome finish(const Application& app, store::MutationResult write,
               const DelegationCommand& c, Marker previous,
               std::optional<store::MutationResult> followUp) {
  auto summary = std::make_shared<DelegationSummary>();
  summary->Action = c.Action;
  summary->TaskID = c.TaskID;
  summary->Previous = std::move(previous);
  // Copied before write is moved into out below. On a conflict these tell who holds the task and
  // since when.
  summary->Holder = write.Summary.Holder;
  summary->At = write.Summary.At;
  summary->ReservedFor = write.Summary.ReservedFor;

  Outcome out(std::move(write));
  out.Summary.Action = c.Action;
  out.Summary.TaskID = c.TaskID;
  out.Delegation = summary;
  // A failed write keeps its own errors and shows no state, since nothing changed.
  if (!out.OK()) return out;

  const bool followed =
      followUp.has_value() && followUp->Status == MutationStatus::kOK;
  // The last write that landed has the newest snapshot, which shows both changes; without one the
  // file is read again.
  const store::MutationResult& from = followed ? *followUp : out;
  std::optional<store::Item> after =
      from.ReadSnapshot != nullptr ? liveItem(*from.ReadSnapshot, c.TaskID)
                                   : itemOf(app, c.TaskID);
  if (after) {
    // State and marker are taken before after is moved into Task.
    summary->State = after->State;
    summary->Delegation =
        internal::decodeMarker(after->Delegation.value_or(""));
    summary->Task = std::move(after);
  }
  // A release's follow-up patches the body, so it does not count as a state change.
  summary->StateChanged = c.Action == "delegate" && followed;
  if (c.Action == "release" && !c.Note.empty()) {
    summary->NoteRequested = true;
    summary->NoteApplied = followUp.has_value() && followUp->OK();
  }
  if (followed) {
    // The caller should go on from the revision after the second write; where the follow-up gives
    // none, the first write's values stay.
    if (followUp->ReadSnapshot != nullptr) {
      out.ReadSnapshot = followUp->ReadSnapshot;
    }
    if (!followUp->StoreRevision.empty()) {
      out.StoreRevision = followUp->StoreRevision;
    }
  }
  if (out.TouchedIDs.empty()) out.TouchedIDs = {c.TaskID};
  // From here Errors hold what the follow-up reported, such as a refused release note or a
  // separate undo step, while the status remains that of the delegation.
  if (followUp) {
    out.Errors = std::move(followUp->Errors);
  } else {
    out.Errors.clear();
  }
  return out;
}

// Overwrites whatever action the caller had put in the command.
Outcome run(const Application& app, const OperationContext* operation,
            DelegationCommand command, std::string_view action) {
  command.Action = std::string(action);
  return internal::runDelegation(app, operation, std::move(command));
}

}  // namespace

std::vector<std::string> DelegationCommand::validate() const {
  // Checked before the action, so a command wrong in both reports the id. The id is only judged
  // trimmed, not changed.
  if (json::TrimUnicodeSpace(TaskID).empty()) return {"task id is required"};
  for (std::string_view a : kActions) {
    if (Action == a) return {};
  }
  return {"unknown delegation action: " + Action};
}

Outcome DelegateTask(const Application& app, const OperationContext* operation,
                     DelegationCommand command) {
  return run(app, operation, std::move(command), "delegate");
}

Outcome UndelegateTask(const Application& app,
                       const OperationContext* operation,
                       DelegationCommand command) {
  return run(app, operation, std::move(command), "undelegate");
}

Outcome ClaimTask(const Application& app, const OperationContext* operation,
                  DelegationCommand command) {
  return run(app, operation, std::move(command), "claim");
}

Outcome ReleaseTask(const Application& app, const OperationContext* operation,
                    DelegationCommand command) {
  return run(app, operation, std::move(command), "release");
}

Outcome SetWorkRef(const Application& app, const OperationContext* operation,
                   DelegationCommand command) {
  return run(app, operation, std::move(command), "work_ref");
}

Outcome SetDelegationNote(const Application& app,
                          const OperationContext* operation,
                          DelegationCommand command) {
  // Set here so that an empty or "off" note reaches the store as a clearing and not as no note.
  command.SetNote = true;
  return run(app, operation, std::move(command), "delegation_note");
}

namespace internal {

std::string normalizeAgentName(std::string_view agent) {
  std::string_view name = json::TrimUnicodeSpace(agent);
  return record::AgentClearWord(name) ? "" : std::string(name);
}

std::string normalizedNote(std::string_view note) {
  note = json::TrimUnicodeSpace(note);
  return clearWord(note) ? "" : std::string(note);
}

Outcome runDelegation(const Application& app, const OperationContext* operation,
                      DelegationCommand command) {
  if (std::vector<std::string> messages = command.validate();
      !messages.empty()) {
    return refusedWithSummary(
        refusal(MutationStatus::kInvalid, std::move(messages)), command);
  }
  if (command.Action == "delegate") {
    const Marker current = markerOf(app, command.TaskID);
    // Only an agent delegation's mode is carried over; a person's marker gives "".
    const std::string agentMode = field(current, "kind") == "agent"
                                      ? field(current, "mode")
                                      : std::string();
    // Stored back in the command, so the request and the follow-up's label both use the settled
    // mode.
    command.Mode =
        PoolMode(command.Kind, command.Mode, normalizeAgentName(command.Agent),
                 command.SetAgent, agentMode);
  }
  std::unique_ptr<Store> store = app.NewStore();
  // The narrower store calls take no revision, so the guard is refused here rather than silently
  // ignored.
  if (!command.ExpectedRevision.empty() &&
      dynamic_cast<DelegationWriter*>(store.get()) == nullptr) {
    return refusedWithSummary(
        refusal(MutationStatus::kInvalid,
                {"this build cannot honour expected_revision on a delegation "
                 "\u2014 the store does not check it yet"}),
        command);
  }
  // Drawn before the write, so a failing random source leaves the store untouched.
  absl::StatusOr<std::string> drawn = mintDelegationKey(app);
  if (!drawn.ok()) {
    return refusedWithSummary(refusal(MutationStatus::kUnavailable,
                                      {std::string(drawn.status().message())}),
                              command);
  }
  // For a claim with "00000000000000ff" drawn, the key is "delegation-claim-00000000000000ff".
  const std::string key = "delegation-" + command.Action + "-" + *drawn;
  Marker previous = markerOf(app, command.TaskID);
  store::MutationResult write = invokeDelegation(*store, command, key);
  std::optional<store::MutationResult> followUp;
  if (write.OK()) {
    if (command.Action == "delegate") {
      followUp = delegateStateFollowUp(app, operation, command, previous, key);
    } else if (command.Action == "release") {
      followUp = releaseNoteFollowUp(app, operation, command, key);
    }
  }
  return finish(app, std::move(write), command, std::move(previous),
                std::move(followUp));
}

store::MutationResult patchField(const Application& app, std::string_view id,
                                 std::string_view field, std::string_view value,
                                 std::string_view history_label,
                                 std::string_view coalesce_key,
                                 const OperationContext* operation) {
  std::unique_ptr<Store> store = app.NewStore();
  // A store that cannot say which fields it patches is assumed to know priority and state only, so
  // a release note's body patch is refused there.
  const auto* patcher = dynamic_cast<const FieldPatcher*>(store.get());
  const bool patchable = patcher != nullptr
                             ? patcher->PatchesField(field)
                             : field == "priority" || field == "state";
  if (!patchable) {
    return missingCapability("patch the " + std::string(field) + " field");
  }
  // The value read here is handed back with the patch as the expected one. None means the task was
  // not found, reported by status alone, without a message.
  std::optional<std::string> expected = store->ExpectedFor(id, field);
  if (!expected) {
    store::MutationResult none;
    none.Status = MutationStatus::kNotFound;
    return none;
  }
  const std::string day = today(app, operation);
  if (auto* c = dynamic_cast<CoalescingPatcher*>(store.get())) {
    return c->PatchTaskCoalesced(id, field, value, *expected, history_label,
                                 day, coalesce_key);
  }
  store::MutationResult r =
      store->PatchTask(id, field, value, *expected, history_label, day);
  // Only a patch that landed made an undo step, so only then is the message added; the status
  // stays kOK.
  if (r.Status == MutationStatus::kOK) {
    r.Errors.push_back(
        "composed write landed as a separate undo step \u2014 this store "
        "cannot coalesce");
  }
  return r;
}

}  // namespace internal

}  // namespace zorvil::application
