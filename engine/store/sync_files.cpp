#include "store/sync_files.h"

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "files/files.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/ids.h"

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
  auto view = [](const journal::FileText& text) { return text.view(); };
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

AnnouncedStep::AnnouncedStep(const Store& store, const ExclusiveLockHeld& lock,
                             std::string_view label, const TextViews& before,
                             const TextViews& after)
    : store_(store),
      lock_(lock),
      history_(journal(store)),
      label_(label),
      before_(before),
      after_(after),
      announced_(history_.Announce(label, before, after, "", false)) {}

AnnouncedStep::~AnnouncedStep() {
  if (done_ || !announced_.ok()) return;
  const journal::Snapshot files = store_.FileSnapshot(lock_);
  history_.Settle(viewsOf(files));
}

bool AnnouncedStep::Done() {
  done_ = true;
  if (announced_.ok() && history_.Complete(*announced_).ok()) return true;
  // An entry that could not be written, or an index that could not: one
  // more try the old way, after the entry is gone.
  if (announced_.ok()) history_.Withdraw();
  return history_.RecordViews(label_, before_, after_, "", false);
}

}  // namespace zorvil::store::internal
