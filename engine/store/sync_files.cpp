#include "store/sync_files.h"

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "files/files.h"
#include "store/commit.h"

namespace zorvil::store::internal {

bool verifiedSyncFile(const std::string& path,
                      std::optional<std::string_view> want) {
  if (want) return files::Holds(path, *want);
  // Nothing is read: only why the read fails matters.
  absl::StatusOr<std::string> read = files::ReadFile(path, {.Head = 0});
  return !read.ok() && absl::IsNotFound(read.status());
}

bool restoredExactly(const Store& store, const ExclusiveLockHeld& lock,
                     const journal::Snapshot& old) {
  auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A restore that reports a failure may still have put the files back;
    // the files decide.
    restore(store, lock, old).IgnoreError();
    if (verifiedSyncFile(store.Org(), view(old.Org)) &&
        verifiedSyncFile(store.Archive(), view(old.Archive))) {
      return true;
    }
  }
  return false;
}

}  // namespace zorvil::store::internal
