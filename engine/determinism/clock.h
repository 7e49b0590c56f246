// The store's clock and the host name, each pinnable from the environment so
// that a run can be reproduced.
#ifndef ZORVIL_DETERMINISM_CLOCK_H_
#define ZORVIL_DETERMINISM_CLOCK_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "determinism/env.h"

namespace zorvil::determinism {

inline constexpr std::string_view kPinNowVar = "ZORVIL_PIN_NOW";
inline constexpr std::string_view kPinHostnameVar = "ZORVIL_PIN_HOSTNAME";

// Reads an ISO 8601 date and time. Out-of-range fields carry into the next
// larger unit; without a zone the time is local to the process.
absl::StatusOr<absl::Time> ParseISO8601(std::string_view text);

// The pinned instant of ZORVIL_PIN_NOW; nullopt when nothing is pinned.
absl::StatusOr<std::optional<absl::Time>> Now(const Env& env);

using ClockFn = std::function<absl::Time()>;
using HostnameFn = std::function<std::string()>;

// A clock that always returns the pinned instant; empty when none is pinned
// or the value is unreadable.
ClockFn Clock(const Env& env);

// The pinned host name, or one that asks the system on every call ("" when
// the system has none to give).
HostnameFn Hostname(const Env& env);

}  // namespace zorvil::determinism

#endif  // ZORVIL_DETERMINISM_CLOCK_H_
