// Task deletion: the guards, the subtree count, the cut and the commit.
#include "store/delete.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/journal.h"
#include "record/record.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/handlers.h"
#include "store/known.h"
#include "store/lock.h"
#include "store/outline.h"
#include "store/task_revision.h"
#include "store/write_frame.h"

namespace zorvil::store {
namespace internal {
namespace {

// Whether any record of [start, end) holds follow-ups another record
// depends on.
bool holdsFollowUps(const Records& records, size_t start, size_t end) {
  for (size_t i = start; i < end; ++i) {
    const record::Record& r = records[i];
    if (r.Has("chain") || r.Has("flow") || r.Has("weather_hold")) return true;
  }
  return false;
}

MutationResult deleteLocked(const Store& store, const ExclusiveLockHeld& lock,
                            std::string_view id, bool cascade,
                            std::string_view expected_revision,
                            std::string_view history_label,
                            std::string_view expected_store_revision) {
  const std::shared_ptr<const journal::Snapshot> files =
      sharedFileSnapshot(store, lock);
  const journal::Snapshot& before = *files;
  if (std::optional<MutationResult> refused = schemaRefusal(store)) {
    return *std::move(refused);
  }
  if (!expected_store_revision.empty() &&
      expected_store_revision != storeRevisionOf(store, before)) {
    return frameRefusal(MutationStatus::kStale);
  }
  if (id.empty()) {
    return frameRefusal(MutationStatus::kInvalid, "task id is required");
  }
  if (!expected_revision.empty() && !revisionParts(expected_revision)) {
    return frameRefusal(MutationStatus::kInvalid,
                        "malformed expected_revision");
  }
  LiveRead live;
  if (std::optional<MutationResult> refused =
          readValidLive(store, lock, before, live)) {
    return *std::move(refused);
  }
  const Records& records = *live.Records;
  const int64_t found = locateStableIndex(records, id);
  if (found < 0) return frameRefusal(MutationStatus::kNotFound);
  const size_t index = static_cast<size_t>(found);
  if (records[index].String("type") != "task") {
    return frameRefusal(MutationStatus::kInvalid, "delete targets tasks");
  }
  if (!expected_revision.empty()) {
    absl::StatusOr<std::string> current = taskRevisionAt(records, index);
    if (!current.ok()) {
      return frameRefusal(MutationStatus::kInvalid,
                          std::string(current.status().message()));
    }
    if (std::optional<MutationStatus> status =
            deleteRevisionError(*current, expected_revision)) {
      return frameRefusal(*status);
    }
  }

  const size_t end = subtreeEnd(records, index);
  MutationSummary counts;
  std::vector<std::string> removed_ids;
  for (size_t i = index; i < end; ++i) {
    const record::Record& r = records[i];
    if (r.String("type") != "task") continue;
    removed_ids.push_back(r.String("id"));
    ++counts.Removed;
    if (i == index) continue;
    ++counts.Descendants;
    if (IsOpenState(r.String("state"))) ++counts.OpenDescendants;
  }
  if (!cascade && counts.Descendants > 0) {
    MutationResult result = frameRefusal(MutationStatus::kConflict);
    result.Summary = counts;
    return result;
  }
  if (holdsFollowUps(records, index, end)) {
    return frameRefusal(
        MutationStatus::kInvalid,
        "clear the chain, flow or weather hold before deleting its steps");
  }

  const std::string label =
      history_label.empty()
          ? deleteHistoryLabel(records[index].String("title"), counts.Removed)
          : std::string(history_label);
  Records planned;
  planned.reserve(records.size() - (end - index));
  for (size_t i = 0; i < records.size(); ++i) {
    if (i < index || i >= end) planned.push_back(records[i]);
  }
  // Records the writer takes as they were still write; only a file that
  // could not be written before needs the planned ones rendered.
  if (!live.CanonicalStatus().ok()) {
    if (absl::StatusOr<std::string> text = record::Dump(planned); !text.ok()) {
      return frameRefusal(MutationStatus::kInvalid,
                          std::string(text.status().message()));
    }
  }
  MutationResult result = commitRepair(store, lock, before, records,
                                       std::move(planned), label, false, "");
  if (result.Status == MutationStatus::kOK) {
    result.TouchedIDs = std::move(removed_ids);
    result.Summary = counts;
  }
  return result;
}

}  // namespace

std::optional<MutationStatus> deleteRevisionError(std::string_view current,
                                                  std::string_view expected) {
  const std::optional<RevisionParts> want = revisionParts(expected);
  if (!want) return MutationStatus::kInvalid;
  const std::optional<RevisionParts> have = revisionParts(current);
  if (!have) return MutationStatus::kInvalid;
  if (have->Semantic != want->Semantic || have->Location != want->Location ||
      have->Lifecycle != want->Lifecycle) {
    return MutationStatus::kStale;
  }
  return std::nullopt;
}

std::string deleteHistoryLabel(std::string_view title, int64_t removed) {
  if (removed > 1) {
    return "delete " + std::to_string(removed) +
           " tasks: " + std::string(title);
  }
  return "delete: " + std::string(title);
}

}  // namespace internal

MutationResult DeleteTaskAt(const Store& store, std::string_view id,
                            bool cascade, std::string_view expected_revision,
                            std::string_view history_label,
                            std::string_view expected_store_revision) {
  return internal::underWriteLock(
      store, [&](const internal::ExclusiveLockHeld& lock) {
        return internal::deleteLocked(store, lock, id, cascade,
                                      expected_revision, history_label,
                                      expected_store_revision);
      });
}

}  // namespace zorvil::store
