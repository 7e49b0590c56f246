// Moving finished work out of the live file: a preview of what would move
// and what blocks it, and the sweep that moves it under the lock, tied to
// the preview the caller saw by its fingerprint.
#ifndef ZORVIL_STORE_ARCHIVE_H_
#define ZORVIL_STORE_ARCHIVE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace zorvil::store {

// A closed root that still holds open work, with that work in file order.
struct ArchiveBlock {
  std::string RootID;
  std::string RootTitle;
  std::vector<std::string> OpenIDs;
  std::vector<std::string> OpenTitles;
};

struct ArchivePreview {
  int64_t Roots = 0;
  int64_t Descendants = 0;
  std::vector<ArchiveBlock> Blocks;
  std::vector<std::string> CandidateIDs;
  std::string Fingerprint;  // SHA-256 hex of the records that would move
  std::string Unavailable;  // the lock message
  std::string StoreRevision;

  bool Blocked() const { return !Blocks.empty(); }
  // The ids of the blocked roots, in file order.
  std::vector<std::string> BlockedRoots() const;
  // The open ids over all blocks.
  int64_t OpenDescendants() const;
  // The records that would move.
  int64_t Total() const { return static_cast<int64_t>(CandidateIDs.size()); }
};

enum class ArchiveRefusal {
  kNone,
  kUnavailable,
  kUnsupportedSchema,
  kStoreInvalid,
  kPreviewChanged,
  kOpenDescendants,
  kArchiveConflict,
};
// "", "unavailable", "unsupported_schema", "store_invalid",
// "preview_changed", "open_descendants", "archive_conflict".
[[nodiscard]] std::string_view RefusalText(ArchiveRefusal refusal);

struct [[nodiscard]] ArchiveResult {
  int64_t Roots = 0;
  ArchiveRefusal Refusal = ArchiveRefusal::kNone;
  ArchivePreview Preview;
  // The lock message, the schema or validation message, or the
  // conflicting ids.
  std::vector<std::string> Details;
  bool Failed = false;
  // Why a failed sweep stopped, and at which step.
  std::string RollbackMessage;
  store::RollbackStage RollbackStage = store::RollbackStage::kNone;
  std::string StoreRevision;

  bool OK() const { return Refusal == ArchiveRefusal::kNone && !Failed; }
};

// The plan of a sweep under `date` (YYYY-MM-DD), under the shared lock.
ArchivePreview ArchivePreviewFor(const Store& store, std::string_view date);
// Moves every closed task with its subtree into the archive file; refused
// when `preview` is given and no longer matches the plan.
ArchiveResult ArchiveSweep(const Store& store, std::string_view date,
                           const std::optional<ArchivePreview>& preview);

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_ARCHIVE_H_
