// Secure random bytes for ids and keys that are not pinned.
#ifndef ZORVIL_DETERMINISM_RANDOM_H_
#define ZORVIL_DETERMINISM_RANDOM_H_

#include <cstddef>

#include "absl/status/status.h"

namespace zorvil::determinism {

// Fills `out` with `n` bytes from the kernel's generator; the reason when
// it cannot.
[[nodiscard]] absl::Status SecureRandom(unsigned char* out, size_t n);

}  // namespace zorvil::determinism

#endif  // ZORVIL_DETERMINISM_RANDOM_H_
