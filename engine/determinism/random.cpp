#include "determinism/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zorvil::determinism {

// Straight from the kernel: the same generator a library's would seed
// from, without the library's state resident in every engine process.
absl::Status SecureRandom(unsigned char* out, size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return absl::UnavailableError(std::string("getrandom: ") +
                                    std::strerror(errno));
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return absl::OkStatus();
}

}  // namespace zorvil::determinism
