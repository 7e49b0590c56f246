// Update stamps: "YYYY-MM-DDTHH:MM:SSZ#slug", the UTC time of a task's last
// change and the device that made it. Merges keep the copy with the later
// stamp, so stamps must order the same way on every device.
#ifndef ZORVIL_UPDATESTAMP_UPDATESTAMP_H_
#define ZORVIL_UPDATESTAMP_UPDATESTAMP_H_

#include <string>
#include <string_view>

#include "determinism/env.h"

namespace zorvil::updatestamp {

inline constexpr std::string_view kDeviceVar = "ZORVIL_DEVICE";
inline constexpr std::string_view kPinHostnameVar = "ZORVIL_PIN_HOSTNAME";

// A well-formed stamp naming a real UTC time (years 0000 to 9999).
bool Valid(std::string_view stamp);

struct Parts {
  std::string Time;  // "YYYY-MM-DDTHH:MM:SSZ"
  std::string Slug;
  bool OK = false;  // false (and both texts empty) for an invalid stamp
};
Parts Key(std::string_view stamp);

// -1, 0 or +1: by time, then by slug. Invalid stamps (also an empty one) are
// equal to each other and older than every valid stamp.
int Compare(std::string_view a, std::string_view b);
// `a` when Compare(a, b) >= 0, else `b`.
std::string Max(std::string_view a, std::string_view b);

// The device slug of a device or host name: its first label, lower-cased,
// its first run of a-z/0-9; "device" when there is none.
std::string Slug(std::string_view name);

// This device's slug: ZORVIL_DEVICE when it holds anything but white space,
// otherwise the (pinned or system) host name.
std::string Device(const determinism::Env& env);

}  // namespace zorvil::updatestamp

#endif  // ZORVIL_UPDATESTAMP_UPDATESTAMP_H_
