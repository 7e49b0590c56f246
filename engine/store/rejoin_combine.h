// Combining two libraries task by task: each side indexed by id, the
// version picked for each id, and why a pick cannot be placed.
#ifndef ZORVIL_STORE_REJOIN_COMBINE_H_
#define ZORVIL_STORE_REJOIN_COMBINE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "record/record.h"
#include "store/rejoin_review.h"

namespace zorvil::store::internal {

// One side by id. The records are viewed in the lists the index was built
// from, which must outlive it.
struct rejoinIndex {
  // An archive record replaces a live record of the same id.
  absl::flat_hash_map<std::string, const record::Record*> ByID;
  // kSourceLive or kSourceArchive; an id in both files is archived.
  absl::flat_hash_map<std::string, std::string_view> Sources;
  // Live ids in file order, then archive ids; records without an id left out.
  std::vector<std::string> IDs;
};

[[nodiscard]] rejoinIndex indexRejoin(
    const std::vector<record::Record>& live,
    const std::vector<record::Record>& archive);

// The version of one id chosen for the combined library, written as it is.
struct rejoinPick {
  const record::Record* Row = nullptr;
  bool Archive = false;
  std::string Side;  // "device" or "library"
};

using RejoinPicks = std::map<std::string, rejoinPick>;

// Why the picked `id` found no place under its parent.
[[nodiscard]] RejoinIssue unplacedIssue(const std::string& id,
                                        const RejoinPicks& picks);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_REJOIN_COMBINE_H_
