// The life of a project: creating one under the Projects heading, renaming
// any section, completing, dropping and reopening a project, and moving a
// section with its whole subtree into the archive file.
#ifndef ZORVIL_STORE_LIFECYCLE_H_
#define ZORVIL_STORE_LIFECYCLE_H_

#include <cstdint>
#include <string_view>

#include "store/store.h"

namespace zorvil::store {

// A project under the Projects heading, which is made when there is none.
MutationResult CreateProjectAt(const Store& store, std::string_view title,
                               std::string_view expected);
MutationResult RenameSectionResult(const Store& store, std::string_view id,
                                   std::string_view title,
                                   std::string_view expected);

struct [[nodiscard]] CloseProjectResult {
  int64_t Closed = 0;  // descendant tasks closed
  MutationResult Result;
};
// Closes the project and its open tasks as "DONE" on `date`.
CloseProjectResult CompleteProjectAt(const Store& store, std::string_view id,
                                     std::string_view date,
                                     std::string_view expected);
// The same as "CANCELLED".
CloseProjectResult DropProjectAt(const Store& store, std::string_view id,
                                 std::string_view date,
                                 std::string_view expected);

struct [[nodiscard]] ReopenProjectResult {
  bool Reopened = false;
  MutationResult Result;
};
// Opens a closed project again; its tasks stay closed.
ReopenProjectResult ReopenProjectAt(const Store& store, std::string_view id,
                                    std::string_view expected);

// Moves the section and its subtree into the archive file, marked with
// `date`.
MutationResult ArchiveProjectResult(const Store& store, std::string_view id,
                                    std::string_view date,
                                    std::string_view expected);

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_LIFECYCLE_H_
