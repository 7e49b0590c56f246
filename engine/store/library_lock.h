// A store's operations under its library lock, and the proof of holding it.
#ifndef ZORVIL_STORE_LIBRARY_LOCK_H_
#define ZORVIL_STORE_LIBRARY_LOCK_H_

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "store/lock.h"
#include "store/store.h"

namespace zorvil::store::internal {

class LockHeld;
class ExclusiveLockHeld;

// Runs `body` under the library lock of the store, shared or exclusive,
// and hands it the proof of holding it. The result is the lock's error, or else
// the body's.
absl::Status withSharedLock(
    const Store& store, absl::FunctionRef<absl::Status(const LockHeld&)> body);
absl::Status withExclusiveLock(
    const Store& store,
    absl::FunctionRef<absl::Status(const ExclusiveLockHeld&)> body);

// Proof that the caller holds the library lock, shared or exclusive: only
// the locking functions above make one, for the time of their body.
// Functions that need the files to hold still while they read them take
// one.
class LockHeld {
 public:
  LockHeld(const LockHeld&) = delete;
  LockHeld& operator=(const LockHeld&) = delete;

 private:
  LockHeld() = default;
  friend class ExclusiveLockHeld;
  friend absl::Status withSharedLock(
      const Store& store,
      absl::FunctionRef<absl::Status(const LockHeld&)> body);
};

// Proof that the caller holds the library lock exclusively; functions that
// write the files take one.
class ExclusiveLockHeld : public LockHeld {
 private:
  ExclusiveLockHeld() = default;
  friend absl::Status withExclusiveLock(
      const Store& store,
      absl::FunctionRef<absl::Status(const ExclusiveLockHeld&)> body);
};

// "unavailable" with the lock's (or file's) message.
MutationResult unavailableResult(const absl::Status& error);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_LIBRARY_LOCK_H_
