#include "core/json.h"

namespace orvanta::engine {}
