#include "store/rejoin_combine.h"

#include "absl/container/flat_hash_set.h"
#include "store/outline.h"
#include "store/snapshot.h"

namespace zorvil::store::internal {

using record::Record;

rejoinIndex indexRejoin(const std::vector<Record>& live,
                        const std::vector<Record>& archive) {
  rejoinIndex index;
  index.ByID = recordsByID(live);
  for (const auto& [id, r] : recordsByID(archive)) index.ByID[id] = r;
  index.IDs = idsOf(live);
  for (const std::string& id : index.IDs) index.Sources[id] = kSourceLive;
  std::vector<std::string> archived = idsOf(archive);
  for (std::string& id : archived) {
    index.Sources[id] = kSourceArchive;
    index.IDs.push_back(std::move(id));
  }
  return index;
}

RejoinIssue unplacedIssue(const std::string& id, const RejoinPicks& picks) {
  auto issue = [&](std::string_view reason, std::string_view message) {
    return RejoinIssue{id, std::string(reason), std::string(message)};
  };
  const auto self = picks.find(id);
  const bool archived = self != picks.end() && self->second.Archive;
  const std::string parent = self == picks.end() || self->second.Row == nullptr
                                 ? std::string()
                                 : self->second.Row->String("parent");
  const auto above = picks.find(parent);
  if (above == picks.end()) {
    return issue("parent_missing", "Its parent is not in either library.");
  }
  if (above->second.Archive && !archived) {
    return issue("parent_archived",
                 "It would be active under an archived parent.");
  }
  if (!above->second.Archive && archived) {
    return issue("parent_live", "It would be archived under an active parent.");
  }
  // Each id is visited once, so the walk ends within the number of picks.
  absl::flat_hash_set<std::string> visited = {id};
  std::string next = parent;
  while (!next.empty()) {
    if (!visited.insert(next).second) {
      return issue("cycle", "These choices would place it under itself.");
    }
    const auto at = picks.find(next);
    if (at == picks.end() || at->second.Row == nullptr) break;
    next = at->second.Row->String("parent");
  }
  return issue("parent_unplaced",
               "Its parent cannot be placed with these choices.");
}

}  // namespace zorvil::store::internal
