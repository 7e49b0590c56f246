// Handing tasks to people and agents and taking them back. The store owns
// the delegation marker and its rules; these commands add what spans a
// second write: the state a task takes when work goes to a person or comes
// back from one, and the release note appended to the body. Both writes of
// a command carry one coalesce key.
#ifndef ZORVIL_APPLICATION_DELEGATION_H_
#define ZORVIL_APPLICATION_DELEGATION_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/application.h"
#include "application/outcome.h"
#include "store/store.h"

namespace zorvil::application {

struct DelegationCommand {
  std::string TaskID;
  DelegationAction Action;
  std::string Kind;  // "human" or "agent"
  std::string Mode;
  std::string Assignee;
  std::string Worker;
  std::string WorkRef;
  std::string Note;
  bool SetNote = false;  // a note is given, possibly to clear it
  std::string Agent;
  bool SetAgent = false;  // an agent is named, possibly to clear it
  bool KeepState = false;
  bool Force = false;            // release a claim someone else holds
  std::string ExpectedRevision;  // the task revision; "" for none

  // The first failure only; empty when valid.
  [[nodiscard]] std::vector<std::string> validate() const;
};

// Each sets its action and runs the command.
[[nodiscard]] Outcome DelegateTask(const Application& app,
                                   const OperationContext* operation,
                                   DelegationCommand command);
[[nodiscard]] Outcome UndelegateTask(const Application& app,
                                     const OperationContext* operation,
                                     DelegationCommand command);
[[nodiscard]] Outcome ClaimTask(const Application& app,
                                const OperationContext* operation,
                                DelegationCommand command);
[[nodiscard]] Outcome ReleaseTask(const Application& app,
                                  const OperationContext* operation,
                                  DelegationCommand command);
[[nodiscard]] Outcome SetWorkRef(const Application& app,
                                 const OperationContext* operation,
                                 DelegationCommand command);
[[nodiscard]] Outcome SetDelegationNote(const Application& app,
                                        const OperationContext* operation,
                                        DelegationCommand command);

namespace internal {

// The name trimmed; "" for a pool word (any, none, off, pool), which names
// the agent pool.
std::string normalizeAgentName(std::string_view agent);
// The note trimmed; "" for "off" or "none", which clear it.
std::string normalizedNote(std::string_view note);

// The command as its action says: the marker read before, the delegation
// write, its follow-up and the summary.
Outcome runDelegation(const Application& app, const OperationContext* operation,
                      DelegationCommand command);

// One field written under the coalesce key when the store can merge it
// into the step of that key, else as a step of its own with a note saying
// so.
store::MutationResult patchField(const Application& app, std::string_view id,
                                 std::string_view field, std::string_view value,
                                 std::string_view history_label,
                                 std::string_view coalesce_key,
                                 const OperationContext* operation);

}  // namespace internal

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_DELEGATION_H_
