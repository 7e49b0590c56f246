/*
 * Holds one process-wide count, zero at start, behind a function-local static without locking.
 */
#include "ordering/drag_count.h"

namespace orvanta::ordering {
namespace {

std::uint64_t& counter() {
  static std::uint64_t count = 0;
  return count;
}

}  // namespace

std::uint64_t dragCount() { return counter(); }

void raiseDragCount() { ++counter(); }

}  // namespace orvanta::ordering
