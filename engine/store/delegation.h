// Changing who a task is handed to: delegate to a person or the agent pool,
// claim, release, record a work reference or a note, undelegate. Every verb
// enters through WriteDelegation and runs as one locked write of the live
// file.
#ifndef ZORVIL_STORE_DELEGATION_H_
#define ZORVIL_STORE_DELEGATION_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/delegation.h"
#include "record/record.h"
#include "store/handlers.h"
#include "store/store.h"

namespace zorvil::store {

// One delegation change; an empty text is a value not given.
struct DelegationRequest {
  std::string ID;
  // "delegate", "claim", "release", "undelegate", "work_ref" or
  // "delegation_note".
  std::string Verb;
  std::string Kind;  // "human" or "agent", exactly
  std::string Mode;
  std::string Assignee;
  std::string Note;
  bool SetNote = false;  // false keeps the previous note
  std::string Agent;
  bool SetAgent = false;  // false keeps the previous reserved agent
  std::string Worker;
  std::string WorkRef;
  bool Force = false;  // release a claim another worker holds
  std::string ExpectedRevision;
  // Used by delegate, claim and release only.
  std::string CoalesceKey;
};

MutationResult WriteDelegation(const Store& store,
                               const DelegationRequest& request);

MutationResult Delegate(const Store& store, std::string_view id,
                        std::string_view kind, std::string_view mode,
                        std::string_view assignee,
                        std::string_view coalesce_key);
MutationResult Claim(const Store& store, std::string_view id,
                     std::string_view worker, std::string_view coalesce_key);
MutationResult Release(const Store& store, std::string_view id,
                       std::string_view worker, bool force,
                       std::string_view coalesce_key);
MutationResult SetWorkRef(const Store& store, std::string_view id,
                          std::string_view work_ref, std::string_view worker,
                          std::string_view coalesce_key);
MutationResult Undelegate(const Store& store, std::string_view id,
                          std::string_view coalesce_key);

namespace internal {

// What a verb's plan answers; the task record is changed in place.
struct [[nodiscard]] DelegationPlan {
  MutationStatus Status = MutationStatus::kOK;
  std::vector<std::string> Errors;
  std::string Label;
  bool NoChange = false;
  std::string Holder;    // on a refusal: who holds the claim
  std::string At;        // on a refusal: the delegation's stamp
  std::string Previous;  // the object text before the change
  std::string Reserved;  // on a refusal: the agent it is reserved for
};

// The first rule the delegate inputs break, "" when none. `mode` and
// `assignee` come trimmed.
std::string delegateInputErrorWith(std::string_view kind, std::string_view mode,
                                   std::string_view assignee,
                                   std::string_view agent,
                                   const record::ModeVocabulary& vocabulary);

DelegationPlan planDelegate(const Store& store, record::Record& task,
                            const DelegationRequest& request);
DelegationPlan planClaim(const Store& store, record::Record& task,
                         std::string_view worker);
DelegationPlan planRelease(const Store& store, record::Record& task,
                           std::string_view worker, bool force);
DelegationPlan planWorkRef(record::Record& task, std::string_view work_ref,
                           std::string_view worker);
DelegationPlan planDelegationNote(const Store& store, record::Record& task,
                                  std::string_view note);
DelegationPlan planUndelegate(record::Record& task);

// Why the task cannot be `word` ("delegated", "claimed", "released"): only
// accepted live tasks can; none when it can.
std::optional<std::string> delegationIneligible(const record::Record& task,
                                                std::string_view word);
// Whether the worker identity speaks for the agent, ignoring case.
bool reservedFor(std::string_view agent, std::string_view worker);

// The guard of an expected revision: only the content part is compared.
// None when the write may go on.
[[nodiscard]] std::optional<MutationResult> delegationRevisionError(
    const Records& records, size_t index, std::string_view expected);

}  // namespace internal
}  // namespace zorvil::store

#endif  // ZORVIL_STORE_DELEGATION_H_
