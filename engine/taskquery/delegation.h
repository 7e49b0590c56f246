// The members of a task's delegation marker that lists select by.
#ifndef ZORVIL_TASKQUERY_DELEGATION_H_
#define ZORVIL_TASKQUERY_DELEGATION_H_

#include <optional>
#include <string>

#include "store/boxed.h"

namespace zorvil::taskquery::internal {

struct DelegationFacts {
  bool Object = false;  // a JSON object with at least one member
  // The members' texts; none when absent or not a JSON string.
  std::optional<std::string> Kind;
  std::optional<std::string> Status;
  std::optional<std::string> Agent;
};

// Anything but a well-formed object counts as no delegation.
DelegationFacts ReadDelegation(const store::Boxed<std::string>& raw);

}  // namespace zorvil::taskquery::internal

#endif  // ZORVIL_TASKQUERY_DELEGATION_H_
