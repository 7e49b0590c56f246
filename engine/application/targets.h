// The people and agents work was handed to before, remembered from the
// library's own traces, and the mode a delegation to the agent pool keeps.
#ifndef ZORVIL_APPLICATION_TARGETS_H_
#define ZORVIL_APPLICATION_TARGETS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/snapshot.h"

namespace zorvil::application {

struct DelegationTarget {
  std::string Kind;      // "human" or "agent"
  std::string Agent;     // lower case; "" for a human and for the pool
  std::string Assignee;  // as the newest marker wrote it; "" for agents
  std::string Mode;      // possibly ""
  std::string At;        // time of the newest trace; text order is time order
};

// At most twelve targets, newest first, from the delegation markers, the
// claims of agent work and the agents' proposals of the lists in order.
[[nodiscard]] std::vector<DelegationTarget> DelegationTargetsFrom(
    const std::vector<const std::vector<store::Item>*>& lists);
// The same, the traces of a file read after the lists: a file whose items
// are not needed is not made into items for its traces.
[[nodiscard]] std::vector<DelegationTarget> DelegationTargetsFrom(
    const std::vector<const std::vector<store::Item>*>& lists,
    const std::vector<store::DelegationTrace>& traces);

// The target a decoded marker names, with its key ("agent:<name>" or
// "human:<lower-cased assignee>"); none for no marker, another kind, or a
// human marker without assignee.
struct KeyedTarget {
  std::string Key;
  DelegationTarget Target;
};
[[nodiscard]] std::optional<KeyedTarget> targetOf(
    const std::optional<std::map<std::string, std::string>>& marker);

// The instant of an update stamp: the text before its first "#".
[[nodiscard]] std::string_view stampInstant(std::string_view stamp);

// A delegation to the pool that asks for no mode keeps the mode of the
// task's current agent delegation (`current_agent_mode`, "" when it has
// none), unless that mode is "open"; any other request keeps its own.
[[nodiscard]] std::string PoolMode(std::string_view kind, std::string_view mode,
                                   std::string_view agent, bool named_agent,
                                   std::string_view current_agent_mode);

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_TARGETS_H_
