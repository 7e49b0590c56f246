// What a store and its copies keep between calls for a read of the same
// bytes, let go of once unused.
#ifndef ZORVIL_STORE_FORGET_H_
#define ZORVIL_STORE_FORGET_H_

#include "absl/time/time.h"
#include "store/store.h"

namespace zorvil::store {

// Lets go of the checked read the store and its copies keep when none has
// used it for `unused_for`, and then of the texts they keep for the next
// write; whether there was a read to let go of. Safe to call from any
// thread.
[[nodiscard]] bool ForgetUnusedRead(const Store& store,
                                    absl::Duration unused_for);

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_FORGET_H_
