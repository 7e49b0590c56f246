// Confirming what a write left on disk: a file read back as exactly the
// text it should hold, and both library files put back exactly as they
// were. Writes that replace whole files by themselves (sync, rejoin, the
// checklist migrations, undo and redo) trust nothing less.
#ifndef ZORVIL_STORE_SYNC_FILES_H_
#define ZORVIL_STORE_SYNC_FILES_H_

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "journal/journal.h"
#include "store/file_texts.h"
#include "store/library_lock.h"
#include "store/store.h"

namespace zorvil::store::internal {

// With `want`: the file reads and holds exactly those bytes. Without: the
// read fails because the file does not exist; a file that exists but cannot
// be read is not taken for an absent one.
[[nodiscard]] bool verifiedSyncFile(const std::string& path,
                                    std::optional<std::string_view> want);

// Puts both files back to `old` (a text that is none: no file) and reads
// them back, twice at most; true once both hold exactly the old texts.
[[nodiscard]] bool restoredExactly(const Store& store,
                                   const ExclusiveLockHeld& lock,
                                   const journal::Snapshot& old);

// A step the journal hears of before the files are replaced, so that a kill
// in between costs no history (the next writer settles it from the files).
// Going out of scope before Done settles the entry from the files as the
// caller left them (most often put back, and then it is dropped), the way
// the next writer would after a kill. Under the exclusive lock, on one
// thread; the texts the views name outlive it.
class AnnouncedStep {
 public:
  AnnouncedStep(const Store& store, const ExclusiveLockHeld& lock,
                std::string_view label, const TextViews& before,
                const TextViews& after);
  ~AnnouncedStep();
  AnnouncedStep(const AnnouncedStep&) = delete;
  AnnouncedStep& operator=(const AnnouncedStep&) = delete;

  // The files hold `after`: the step is recorded. False when the journal
  // could not be written, and the entry is then gone too.
  [[nodiscard]] bool Done();

 private:
  const Store& store_;
  const ExclusiveLockHeld& lock_;
  journal::Journal history_;
  std::string label_;
  TextViews before_;
  TextViews after_;
  absl::StatusOr<journal::PendingStep> announced_;
  bool done_ = false;
};

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_SYNC_FILES_H_
