// A store's operations under its library lock.
#ifndef ZORVIL_STORE_LIBRARY_LOCK_H_
#define ZORVIL_STORE_LIBRARY_LOCK_H_

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "store/lock.h"
#include "store/store.h"

namespace zorvil::store::internal {

// Runs `body` under the library lock of the store.
absl::Status withFileLock(const Store& store, LockKind kind,
                          absl::FunctionRef<absl::Status()> body);
// "unavailable" with the lock's (or file's) message.
MutationResult unavailableResult(const absl::Status& error);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_LIBRARY_LOCK_H_
