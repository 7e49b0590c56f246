// Time-zone identifiers, zones and the mapping of civil local times to
// instants across daylight-saving gaps and folds. Zone rules come from the
// system's zoneinfo files; every function is pure apart from reading them.
#ifndef ZORVIL_TIMEZONES_TIMEZONES_H_
#define ZORVIL_TIMEZONES_TIMEZONES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace zorvil::timezones {

// A loaded zone. Its name() is the identifier it was loaded under; the UTC
// zone's name is "UTC".
using Zone = absl::TimeZone;

// The two failure kinds. Both carry their message as the status message;
// callers tell them apart with these predicates.
//   Error: an identifier that is malformed or absent from the database.
//   NonexistentLocalTime: a local time, or a whole date, the zone skips.
bool IsError(const absl::Status& status);
bool IsNonexistentLocalTime(const absl::Status& status);

// The trimmed identifier when it names a zone of the database.
absl::StatusOr<std::string> Get(std::string_view identifier);

// The zone an identifier names (checked by Get first).
absl::StatusOr<Zone> Load(std::string_view identifier);

// The host's zone: from the TZ value when it names a zone, else from the
// local-time link (callers pass "/etc/localtime"), else Etc/UTC.
struct Detection {
  std::string ID;
  std::string Source;  // "TZ env", "host /etc/localtime" or "UTC fallback"
  bool Fallback = false;
};
Detection Detect(std::string_view tz_env, const std::string& link_path);

// "Zoneinfo DataSource: " and the zoneinfo directory found.
std::string TZDBVersion();

// Every instant that shows the local minute in the zone, ascending: none in
// a gap, two in a fold (the earlier one with the offset in force before).
std::vector<absl::Time> InstantsFor(int64_t year, int month, int day, int hour,
                                    int minute, const Zone& zone);

namespace internal {
// InstantsFor without the answers kept; for tests.
std::vector<absl::Time> InstantsWorkedOut(int64_t year, int month, int day,
                                          int hour, int minute,
                                          const Zone& zone);
}  // namespace internal

// One instant for the local minute: fold 1 takes the later of two, any
// other fold the earlier. A gap gives a NonexistentLocalTime.
absl::StatusOr<absl::Time> UTCFor(int64_t year, int month, int day, int hour,
                                  int minute, const Zone& zone, int fold);

// The first later minute of the same date that exists, as "HH:MM".
std::optional<std::string> FirstValidLocalAfter(int64_t year, int month,
                                                int day, int hour, int minute,
                                                const Zone& zone);

// The first instant of a calendar date, or a NonexistentLocalTime when the
// zone skips the whole date.
absl::StatusOr<absl::Time> EarliestOn(int64_t year, int month, int day,
                                      const Zone& zone);

}  // namespace zorvil::timezones

#endif  // ZORVIL_TIMEZONES_TIMEZONES_H_
