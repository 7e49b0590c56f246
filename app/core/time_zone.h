#pragma once

#include <optional>
#include <string_view>

#include "absl/time/time.h"

namespace orvanta::core {

// The zone an IANA name such as "Europe/Berlin" names in the system's zone
// database, or none. Every zone name that comes from outside (engine
// answers, rules files, forecast answers) is read here: the zone reader
// takes a name as a file below its zoneinfo folder, so only plain relative
// names without "." or ".." elements get through. Thread-safe.
[[nodiscard]] std::optional<absl::TimeZone> loadTimeZone(std::string_view name);

}  // namespace orvanta::core
