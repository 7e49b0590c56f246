// One live task of a library as its task object reads it, worked out from
// the records around it rather than from a read model of the whole library:
// a write answers with the one task it wrote, and over a large library the
// items and the outline of every record cost that answer more than the
// write itself.
#ifndef ZORVIL_API_FOCUS_H_
#define ZORVIL_API_FOCUS_H_

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "api/resource.h"
#include "store/snapshot.h"
#include "taskquery/queries.h"
#include "temporal/temporal.h"

namespace zorvil::api::internal {

// What writing one live task reads: a read model over the task's record and
// the records above it in the outline, and a live index over the records
// its section, depth and counts are found among. The index refers to the
// library's records, which Library keeps. Task revisions are the library's,
// not those of the read model's snapshot.
struct focusedTask {
  std::shared_ptr<const store::Snapshot> Library;
  std::unique_ptr<taskquery::Queries> Queries;
  std::unique_ptr<treeIndex> Index;
  const store::Item* Task = nullptr;  // null when no live task has the id

  // What writes the task, when there is one: a context over the read model
  // with the index and the library's revisions, which it takes over.
  [[nodiscard]] std::unique_ptr<resourceContext> context();
};

// The first live task with the id in the library, as a read model of the
// whole library would find it and write it. None when the live records are
// such that only that read model is sure to answer alike: an id, parent or
// type written with escapes, an empty id, or parents that need many passes
// to follow (later in the file than their children, or in loops).
[[nodiscard]] std::optional<focusedTask> focusOn(
    std::shared_ptr<const store::Snapshot> library, std::string_view id,
    temporal::Context context, const std::vector<taskquery::Option>& options);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_FOCUS_H_
