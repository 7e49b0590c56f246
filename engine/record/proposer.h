// The `proposed_by` object: who proposed a task.
#ifndef ZORVIL_RECORD_PROPOSER_H_
#define ZORVIL_RECORD_PROPOSER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace zorvil::record {

struct Proposer {
  std::string Name;
  std::string Kind;  // "agent", "human" or "" when not stored
  // Display text: the name, with the kind in parentheses when known.
  std::string Label() const;
};

// Rules for a proposer about to be stored; an empty kind is left out.
std::vector<std::string> ProposerErrors(std::string_view name,
                                        std::string_view kind);
// Rules for a decoded `proposed_by` value; empty when valid.
std::vector<std::string> ProposedByErrors(const json::Decoded& value);
// The name rule alone: its message, or "" (pass null for a missing name).
std::string ProposerNameErrors(const json::Decoded& value);
// Keys other than name and kind, sorted.
std::vector<std::string> ProposedByUnknownKeys(const json::Decoded& value);

// The stored text: {"name":...} or {"name":...,"kind":...}.
std::string ProposerRaw(std::string_view name, std::string_view kind);
// The proposer of a stored value; none when missing, null or invalid.
std::optional<Proposer> ProposerFromRaw(std::string_view raw);
// The API form: null, or the object with "kind" always present.
std::string ProposerJSON(const std::optional<Proposer>& proposer);
std::string ProposerJSON(const Proposer& proposer);

}  // namespace zorvil::record

#endif  // ZORVIL_RECORD_PROPOSER_H_
