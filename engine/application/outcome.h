// What passes between the API's write handlers and the command layer: the
// outcome of every command with the summaries some commands attach, the
// effects a client is told about, and the records of proposal decisions.
#ifndef ZORVIL_APPLICATION_OUTCOME_H_
#define ZORVIL_APPLICATION_OUTCOME_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/snapshot.h"
#include "store/store.h"

namespace zorvil::application {

// "delegate", "undelegate", "claim", "release", "work_ref" or
// "delegation_note".
using DelegationAction = std::string;

struct DelegationSummary {
  DelegationAction Action;
  std::string TaskID;
  // The task's delegation marker before and after the command.
  std::optional<std::map<std::string, std::string>> Previous;
  std::optional<std::map<std::string, std::string>> Delegation;
  std::optional<store::Item> Task;  // the task after the command
  std::string State;
  bool StateChanged = false;
  bool NoteRequested = false;
  bool NoteApplied = false;
  std::string Holder;
  std::string At;
  std::string ReservedFor;
};

struct ProjectSummary {
  int64_t Closed = 0;    // tasks closed with the project
  int64_t Archived = 0;  // ids moved to the archive
  std::string State;
  std::string ClosedAt;
};

// The dates between which a repeating task rolled.
struct Roll {
  std::string From;
  std::string To;
};

struct Effects {
  std::vector<std::string> SkippedSteps;
  std::optional<application::Roll> Roll;
  std::vector<std::string> TouchedIDs;

  bool Any() const {
    return Roll.has_value() || !SkippedSteps.empty() || !TouchedIDs.empty();
  }
};

// The result of every command: the store's mutation result as it came back,
// or a refusal the layer made itself (status and errors only).
struct [[nodiscard]] Outcome : store::MutationResult {
  Outcome() = default;
  // Implicit: a command answers the store's result as its outcome.
  Outcome(store::MutationResult result)
      : store::MutationResult(std::move(result)) {}

  std::shared_ptr<DelegationSummary> Delegation;
  std::shared_ptr<ProjectSummary> Project;

  // Nothing unless the status is "ok". A roll only when the store reports
  // "recurrence_advanced" for the subject; touched ids only when another
  // task than the subject was touched, the subject's first.
  Effects EffectsFor(std::string_view subject_id) const;
};

// "approve" or "reject".
using ProposalAction = std::string;

struct DelegationIntent {
  std::string Kind;
  std::string Mode;
  std::string Agent;
  std::string Assignee;
  std::string Note;
  bool KeepState = false;
};

struct ProposalDecision {
  std::string TaskID;
  ProposalAction Action;
  std::string ExpectedRevision;
  std::vector<std::string> Notes;  // of a rejection
  std::optional<DelegationIntent> Delegate;

  // The first failure only; empty when valid.
  std::vector<std::string> validate() const;
};

struct ProposalBatchItem {
  std::string ID;
  std::string ExpectedRevision;
};

struct ProposalBatch {
  ProposalAction Action;
  bool Complete = false;  // approve and complete
  std::vector<ProposalBatchItem> Items;
  std::vector<std::string> Notes;
  std::optional<DelegationIntent> Delegate;

  // The first failure only; empty when valid.
  std::vector<std::string> validate() const;
};

namespace internal {

// A refusal made before the store is reached: the status and the messages.
Outcome refusal(store::MutationStatus status,
                std::vector<std::string> messages);

// "this build cannot <words> — the store does not implement it yet", with
// the status "unavailable".
Outcome missingCapability(std::string_view words);

// The string members of a delegation marker; none for empty text, null or
// anything that is not one JSON object.
std::optional<std::map<std::string, std::string>> decodeMarker(
    std::string_view raw);

}  // namespace internal

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_OUTCOME_H_
