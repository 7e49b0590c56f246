// Finding records and walking the outline of a file's records: ids,
// subtrees, depths and sections.
#ifndef ZORVIL_STORE_OUTLINE_H_
#define ZORVIL_STORE_OUTLINE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "record/record.h"

namespace zorvil::store::internal {

// The first record whose id is `id`; -1 for "" or no match.
int64_t locateStableIndex(const std::vector<record::Record>& records,
                          std::string_view id);
std::vector<std::string> idsOf(const std::vector<record::Record>& records);
// Id to record (pointing into `records`); a later record wins.
absl::flat_hash_map<std::string, const record::Record*> recordsByID(
    const std::vector<record::Record>& records);
// Tasks on the chain from the record up through its parents, itself
// included; sections pass uncounted.
int64_t taskDepth(
    const absl::flat_hash_map<std::string, const record::Record*>& by_id,
    const record::Record& record);
// taskDepth of every record with an id, by id, in time linear in the
// records however deep they nest (a loop counts each record once).
absl::flat_hash_map<std::string, int64_t> taskDepths(
    const std::vector<record::Record>& records);

// The deepest task of `after` nested deeper than `max_depth` (top-level
// tasks always pass) that `before` did not already hold at least as deep;
// none when there is none.
struct TooDeep {
  std::string ID;
  int64_t Depth = 0;
};
std::optional<TooDeep> newlyTooDeep(const std::vector<record::Record>& before,
                                    const std::vector<record::Record>& after,
                                    int64_t max_depth);

// The section a capture name designates, or -1.
int64_t findSection(const std::vector<record::Record>& records,
                    std::string_view name);
// Index just past the subtree of records[index].
size_t subtreeEnd(const std::vector<record::Record>& records, size_t index);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_OUTLINE_H_
