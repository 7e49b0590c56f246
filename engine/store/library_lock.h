// A store's operations under its library lock, and the proof of holding it.
#ifndef ZORVIL_STORE_LIBRARY_LOCK_H_
#define ZORVIL_STORE_LIBRARY_LOCK_H_

#include <sys/types.h>

#include <optional>
#include <type_traits>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "store/lock.h"
#include "store/store.h"

namespace zorvil::store::internal {

class LockHeld;
class ExclusiveLockHeld;

// The proof a lock of the kind gives.
template <LockKind kind>
using LockHeldFor = std::conditional_t<kind == LockKind::kExclusive,
                                       ExclusiveLockHeld, LockHeld>;

// Runs `body` under the library lock of the store and hands it the proof of
// holding it. The result is the lock's error, or else the body's.
template <LockKind kind>
absl::Status withFileLock(
    const Store& store,
    absl::FunctionRef<absl::Status(const LockHeldFor<kind>&)> body);

// Proof that the caller holds the library lock, shared or exclusive: only
// withFileLock makes one, for the time of its body. Functions that need the
// files to hold still while they read them take one.
class LockHeld {
 public:
  LockHeld(const LockHeld&) = delete;
  LockHeld& operator=(const LockHeld&) = delete;

 private:
  LockHeld() = default;
  friend class ExclusiveLockHeld;
  template <LockKind kind>
  friend absl::Status withFileLock(
      const Store& store,
      absl::FunctionRef<absl::Status(const LockHeldFor<kind>&)> body);
};

// Proof that the caller holds the library lock exclusively; functions that
// write the files take one.
class ExclusiveLockHeld : public LockHeld {
 private:
  ExclusiveLockHeld() = default;
  template <LockKind kind>
  friend absl::Status withFileLock(
      const Store& store,
      absl::FunctionRef<absl::Status(const LockHeldFor<kind>&)> body);
};

// Whether, besides the caller that holds a library lock, a thread of this
// process is at one, holding it or waiting for it: the caller's work then
// competes with theirs, for the heap as well as for the processors.
bool othersAtLock();

// The permission bits of the live file, which every file made beside it
// takes; none when it is missing.
std::optional<mode_t> liveFileMode(const Store& store);

// "unavailable" with the lock's (or file's) message.
MutationResult unavailableResult(const absl::Status& error);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_LIBRARY_LOCK_H_
