/*
 * Defines one global int, initialised from a name in core's internal namespace.
 */
#include "core/internal/detail.h"
#include "core/json.h"
#include "sync/link_state.h"

namespace orvanta::engine {
int x = core::internal::value;
}
