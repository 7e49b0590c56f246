#include "core/time_zone.h"

#include <algorithm>
#include <string>

namespace orvanta::core {
namespace {

// The zone reader takes a name as a path below its zoneinfo folder, or as
// any path when it begins with "/": only plain relative names get through.
bool safeZoneName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') {
    return false;
  }
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.starts_with("file:")) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view element = name.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

}  // namespace

std::optional<absl::TimeZone> loadTimeZone(std::string_view name) {
  absl::TimeZone zone;
  if (safeZoneName(name) && absl::LoadTimeZone(std::string(name), &zone)) {
    return zone;
  }
  return std::nullopt;
}

}  // namespace orvanta::core
