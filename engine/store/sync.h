// Library sync: the library exported as a pair of file texts, or a shared
// library's pair merged three-way into it against the pair both last agreed
// on and installed as one undo step labelled "sync library". The caller
// carries and seals the texts; nothing here knows of transport or ciphers.
#ifndef ZORVIL_STORE_SYNC_H_
#define ZORVIL_STORE_SYNC_H_

#include <cstdint>
#include <optional>
#include <string>

#include "store/store.h"

namespace zorvil::store {

// One library as sync exchanges it. An absent archive (no archive file) and
// an empty one are different libraries with different revisions.
struct SyncPair {
  std::string Live;
  std::optional<std::string> Archive;
  std::string Revision;  // the store revision of exactly these texts
  bool operator==(const SyncPair&) const = default;
};

struct SyncMerge {
  bool ExportOnly = false;       // nothing merged or written
  std::string ExpectedRevision;  // checked for a merge only
  std::optional<SyncPair> Base;  // none on a device's first link
  SyncPair Remote;               // not used by an export
};

// Status is one of "ok", "no_change", "store_invalid", "sync_detached",
// "stale", "invalid", "archive_missing", "conflict", "too_deep" and
// "unavailable". Pair is the new local pair for "ok", the current one for
// "no_change", empty otherwise. "too_deep": the merged library would nest
// a task deeper than max_depth (as an import may not) that the local one
// did not already hold as deep; Deepest names the deepest such task.
struct SyncDepth {
  std::string ID;
  int64_t Depth = 0;
  int64_t MaxDepth = 0;
};
struct [[nodiscard]] SyncResult {
  MutationStatus Status = MutationStatus::kUnavailable;
  SyncPair Pair;
  SyncDepth Deepest;  // "too_deep" only
};

// No request exports the plain local pair.
SyncResult SyncLibrary(const Store& store,
                       const std::optional<SyncMerge>& merge);

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_SYNC_H_
