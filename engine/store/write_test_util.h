// Helpers for tests of the locked writes: canonical texts, the undo label
// the journal holds, task revisions with one part out of date, and a disk
// that fails the live file's write, with the undo steps a retry leaves.
#ifndef ZORVIL_STORE_WRITE_TEST_UTIL_H_
#define ZORVIL_STORE_WRITE_TEST_UTIL_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/match.h"
#include "atomic/atomic.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/task_revision.h"
#include "store/test_util.h"

namespace zorvil::store::testing {

// The text in canonical form, as a write leaves every line.
inline std::string Canonical(const std::string& text) {
  record::Result parsed = record::Parse(text);
  EXPECT_TRUE(parsed.OK()) << text;
  absl::StatusOr<std::string> dumped = record::Dump(parsed.Records);
  EXPECT_TRUE(dumped.ok()) << dumped.status();
  return dumped.value_or("");
}

// The label of the step an undo would take back.
inline std::optional<std::string> UndoLabel(const Library& lib) {
  return lib.store().PeekHistory().Undo;
}

inline std::string RevisionOf(const Library& lib, std::string_view id) {
  std::optional<std::string> revision = lib.store().TaskRevision(id);
  EXPECT_TRUE(revision.has_value()) << id;
  return revision.value_or("");
}

enum class RevisionPart { kSemantic, kLocation, kLifecycle };

// The revision with one part changed, as another writer would leave it.
inline std::string WithOutdatedPart(std::string_view revision,
                                    RevisionPart part) {
  std::optional<internal::RevisionParts> found =
      internal::revisionParts(revision);
  EXPECT_TRUE(found.has_value()) << revision;
  internal::RevisionParts parts = found.value_or(internal::RevisionParts());
  std::string& changed = part == RevisionPart::kSemantic   ? parts.Semantic
                         : part == RevisionPart::kLocation ? parts.Location
                                                           : parts.Lifecycle;
  if (!changed.empty()) changed[0] = changed[0] == '0' ? '1' : '0';
  return "v1." + parts.Semantic + "." + parts.Location + "." + parts.Lifecycle;
}

// A fault hook under which putting a new live file in place fails with
// `failure`; the archive and the journal are written as usual.
inline atomic::FaultHook FailingLiveRename(absl::Status failure) {
  return [failure = std::move(failure)](
             atomic::Step step, const std::string& path) -> absl::Status {
    if (step == atomic::Step::kRename &&
        absl::StrContains(path, "/.tasks.jsonl.")) {
      return failure;
    }
    return absl::OkStatus();
  };
}

// After a write whose live file failed to land and a retry that finished it:
// the first undo takes back the retry's live file, the second the archive
// the failed attempt left. `live` is the live text before either.
inline void ExpectRetryThenArchiveUndone(
    const Library& lib, const std::string& live,
    const std::optional<std::string>& archive) {
  ASSERT_EQ(lib.store().GuardedHistoryStep(-1, "").Outcome,
            HistoryOutcome::kOK);
  EXPECT_EQ(lib.Live(), live);
  EXPECT_EQ(lib.Archive(), archive);
  ASSERT_EQ(lib.store().GuardedHistoryStep(-1, "").Outcome,
            HistoryOutcome::kOK);
  EXPECT_EQ(lib.Live(), live);
  EXPECT_FALSE(lib.Archive().has_value());
  EXPECT_FALSE(UndoLabel(lib).has_value());
}

}  // namespace zorvil::store::testing

#endif  // ZORVIL_STORE_WRITE_TEST_UTIL_H_
