// Confirming what a write left on disk: a file read back as exactly the
// text it should hold, and both library files put back exactly as they
// were. Writes that replace whole files by themselves (sync, rejoin, the
// checklist migrations, undo and redo) trust nothing less.
#ifndef ZORVIL_STORE_SYNC_FILES_H_
#define ZORVIL_STORE_SYNC_FILES_H_

#include <optional>
#include <string>
#include <string_view>

#include "journal/journal.h"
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

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_SYNC_FILES_H_
