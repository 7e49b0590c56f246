// Helpers for tests of the locked writes: canonical texts, the undo label
// the journal holds, and task revisions with one part out of date.
#ifndef ZORVIL_STORE_WRITE_TEST_UTIL_H_
#define ZORVIL_STORE_WRITE_TEST_UTIL_H_

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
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

}  // namespace zorvil::store::testing

#endif  // ZORVIL_STORE_WRITE_TEST_UTIL_H_
