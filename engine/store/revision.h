// Revisions, the engine's optimistic concurrency tokens. A store revision
// names the exact bytes of both library files; a task revision names one
// task by three fingerprints (its own fields, its place in the outline, its
// lifecycle and that of its subtasks), so an edit is refused only when a
// part it depends on changed. Clients compare both as opaque texts.
#ifndef ZORVIL_STORE_REVISION_H_
#define ZORVIL_STORE_REVISION_H_

#include <optional>
#include <string>
#include <string_view>

namespace zorvil::store {

// "s1." + SHA-256 over each text's 8-byte big-endian length and bytes, or
// eight 0xFF bytes for a missing file. An empty file and a missing one
// differ.
std::string StoreRevisionForContents(std::optional<std::string_view> live,
                                     std::optional<std::string_view> archive);

// "v1." and three parts of 64 lower-case hex digits, joined by ".".
bool WellFormedTaskRevision(std::string_view revision);

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_REVISION_H_
