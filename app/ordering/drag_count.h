#pragma once

#include <cstdint>

// A counter of the drags this run has started: a drop compares it with the
// count a drag recorded at its start, so that a stale record never matches
// a later drag. Main thread only.
namespace orvanta::ordering {

// The drags started so far in this run.
[[nodiscard]] std::uint64_t dragCount();
// Counts one more drag; run as each drag starts.
void raiseDragCount();

}  // namespace orvanta::ordering
