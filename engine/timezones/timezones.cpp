#include "timezones/timezones.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "files/files.h"
#include "json/quote.h"
#include "json/text.h"

namespace zorvil::timezones {
namespace {

constexpr char kErrorTag[] = "zorvil/timezones.Error";
constexpr char kNonexistentTag[] = "zorvil/timezones.NonexistentLocalTime";

// Zone files are a few kilobytes; anything far larger is no zone file.
constexpr off_t kMaxZoneFileBytes = 256 * 1024;

// Years beyond this are outside what instants can hold; no local time
// exists there.
constexpr int64_t kMaxAbsYear = 1'000'000'000;

absl::Status ZoneError(std::string message) {
  absl::Status status = absl::InvalidArgumentError(std::move(message));
  status.SetPayload(kErrorTag, absl::Cord("1"));
  return status;
}

absl::Status Nonexistent(std::string message) {
  absl::Status status = absl::OutOfRangeError(std::move(message));
  status.SetPayload(kNonexistentTag, absl::Cord("1"));
  return status;
}

absl::Status Unknown(std::string_view name) {
  return ZoneError(
      absl::StrFormat("unknown IANA time zone %s", json::GoQuote(name)));
}

// Names reach us from request bodies and imported files and become paths
// under the zoneinfo directory: nothing may escape it or name another
// source of zone data.
bool SafeName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') {
    return false;
  }
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.starts_with("file:")) return false;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view element = name.substr(start, end - start);
    // "." elements would let one zone load under endless names.
    if (element.empty() || element == "." || element == "..") return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

// The directory the zone reader looks in, as it finds it.
std::string ZoneDir() {
  const char* dir = std::getenv("TZDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
}

// Whether the zone file is a regular file of sane size holding zone data.
// Opened without blocking so that a FIFO cannot stall the caller.
bool PlausibleZoneFile(const std::string& path) {
  const absl::StatusOr<std::string> magic =
      files::ReadFile(path, {.MaxBytes = kMaxZoneFileBytes, .Head = 4});
  return magic.ok() && *magic == "TZif";
}

// Zones loaded so far. Only names of real zone files get in, so it stays as
// small as the zoneinfo tree; the reader underneath keeps its own copy too.
// A standard lock rather than absl::Mutex: Debian's abseil is built without
// the thread sanitizer's hooks, which would then not see this lock taken
// by the threads that check files side by side.
struct ZoneCache {
  std::shared_mutex Mu;
  absl::flat_hash_map<std::string, absl::TimeZone> Zones;  // under Mu
};

ZoneCache& Cache() {
  static ZoneCache* cache = new ZoneCache;
  return *cache;
}

bool LoadNamed(const std::string& name, absl::TimeZone* zone) {
  if (name == "UTC") {
    *zone = absl::UTCTimeZone();
    return true;
  }
  ZoneCache& cache = Cache();
  {
    std::shared_lock<std::shared_mutex> lock(cache.Mu);
    auto it = cache.Zones.find(name);
    if (it != cache.Zones.end()) {
      *zone = it->second;
      return true;
    }
  }
  if (!SafeName(name) || !PlausibleZoneFile(ZoneDir() + "/" + name)) {
    return false;
  }
  absl::TimeZone loaded;
  if (!absl::LoadTimeZone(name, &loaded)) return false;
  std::unique_lock<std::shared_mutex> lock(cache.Mu);
  cache.Zones.emplace(name, loaded);
  *zone = loaded;
  return true;
}

absl::StatusOr<std::pair<std::string, absl::TimeZone>> Resolve(
    std::string_view identifier) {
  const std::string trimmed(json::TrimUnicodeSpace(identifier));
  if (trimmed.empty()) return ZoneError("time zone is required");
  if (trimmed.find('/') == std::string::npos && trimmed != "UTC") {
    return ZoneError(absl::StrFormat("%s is not an IANA time-zone identifier",
                                     json::GoQuote(trimmed)));
  }
  absl::TimeZone zone;
  if (!LoadNamed(trimmed, &zone)) return Unknown(trimmed);
  return std::make_pair(trimmed, zone);
}

Detection Fallback() { return {"Etc/UTC", "UTC fallback", true}; }

bool IsDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The earliest local minute of the date from hour:minute on, if any.
std::optional<std::pair<int, absl::Time>> FirstExisting(int64_t year, int month,
                                                        int day,
                                                        int from_minute,
                                                        const Zone& zone) {
  for (int m = from_minute; m < 24 * 60; ++m) {
    std::vector<absl::Time> found =
        InstantsFor(year, month, day, m / 60, m % 60, zone);
    if (!found.empty()) return std::make_pair(m, found.front());
  }
  return std::nullopt;
}

}  // namespace

bool IsError(const absl::Status& status) {
  return status.GetPayload(kErrorTag).has_value();
}

bool IsNonexistentLocalTime(const absl::Status& status) {
  return status.GetPayload(kNonexistentTag).has_value();
}

absl::StatusOr<std::string> Get(std::string_view identifier) {
  auto resolved = Resolve(identifier);
  if (!resolved.ok()) return resolved.status();
  return std::move(resolved->first);
}

absl::StatusOr<Zone> Load(std::string_view identifier) {
  auto resolved = Resolve(identifier);
  if (!resolved.ok()) return resolved.status();
  return resolved->second;
}

Detection Detect(std::string_view tz_env, const std::string& link_path) {
  if (!tz_env.empty()) {
    auto id = Get(tz_env);
    if (id.ok()) return {*id, "TZ env", false};
    return Fallback();
  }
  struct stat st;
  if (lstat(link_path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    return Fallback();
  }
  char resolved[PATH_MAX];
  if (realpath(link_path.c_str(), resolved) == nullptr) return Fallback();
  std::string_view path(resolved);
  constexpr std::string_view kMarker = "/zoneinfo/";
  const size_t at = path.find(kMarker);
  if (at == std::string_view::npos) return Fallback();
  auto id = Get(path.substr(at + kMarker.size()));
  if (!id.ok()) return Fallback();
  return {*id, "host /etc/localtime", false};
}

std::string TZDBVersion() {
  for (const char* dir : {"/usr/share/zoneinfo", "/usr/share/lib/zoneinfo",
                          "/usr/lib/locale/TZ"}) {
    if (IsDirectory(dir)) return std::string("Zoneinfo DataSource: ") + dir;
  }
  return "Zoneinfo DataSource: embedded";
}

std::vector<absl::Time> InstantsFor(int64_t year, int month, int day, int hour,
                                    int minute, const Zone& zone) {
  // One request reads the same few local minutes many times over (sorting,
  // availability, the answer's own times), six zone lookups each: the last
  // answers are kept per thread. Loaded zones are never unloaded, so a zone
  // compares by identity.
  struct kept {
    bool Set = false;
    Zone In;
    int64_t Year = 0;
    int Month = 0, Day = 0, Hour = 0, Minute = 0;
    std::vector<absl::Time> Instants;
  };
  constexpr size_t kKept = 1024;
  thread_local std::vector<kept> memo(kKept);
  const uint64_t key =
      static_cast<uint64_t>(year) * 535979 +
      static_cast<uint64_t>(month) * 10007 + static_cast<uint64_t>(day) * 1447 +
      static_cast<uint64_t>(hour) * 61 + static_cast<uint64_t>(minute);
  kept& slot = memo[(key ^ (key >> 17)) % kKept];
  if (slot.Set && slot.Year == year && slot.Month == month && slot.Day == day &&
      slot.Hour == hour && slot.Minute == minute && slot.In == zone) {
    return slot.Instants;
  }
  slot.Instants =
      internal::InstantsWorkedOut(year, month, day, hour, minute, zone);
  slot.Set = true;
  slot.In = zone;
  slot.Year = year;
  slot.Month = month;
  slot.Day = day;
  slot.Hour = hour;
  slot.Minute = minute;
  return slot.Instants;
}

std::vector<absl::Time> internal::InstantsWorkedOut(int64_t year, int month,
                                                    int day, int hour,
                                                    int minute,
                                                    const Zone& zone) {
  std::vector<absl::Time> out;
  if (year > kMaxAbsYear || year < -kMaxAbsYear) return out;
  // The local reading taken as if it were UTC.
  const absl::Time w =
      absl::FromCivil(absl::CivilSecond(year, month, day, hour, minute, 0),
                      absl::UTCTimeZone());
  for (absl::Duration shift :
       {absl::Hours(-26), absl::ZeroDuration(), absl::Hours(26)}) {
    const absl::Time candidate = w - absl::Seconds(zone.At(w + shift).offset);
    const absl::CivilSecond shown = zone.At(candidate).cs;
    if (shown.year() != year || shown.month() != month || shown.day() != day ||
        shown.hour() != hour || shown.minute() != minute) {
      continue;
    }
    const int64_t secs = absl::ToUnixSeconds(candidate);
    const bool seen = std::any_of(out.begin(), out.end(), [&](absl::Time t) {
      return absl::ToUnixSeconds(t) == secs;
    });
    if (!seen) out.push_back(candidate);
  }
  std::sort(out.begin(), out.end());
  return out;
}

absl::StatusOr<absl::Time> UTCFor(int64_t year, int month, int day, int hour,
                                  int minute, const Zone& zone, int fold) {
  std::vector<absl::Time> found =
      InstantsFor(year, month, day, hour, minute, zone);
  if (!found.empty()) return fold == 1 ? found.back() : found.front();
  std::string hint;
  if (auto first = FirstValidLocalAfter(year, month, day, hour, minute, zone)) {
    hint = "; first valid time is " + *first;
  }
  return Nonexistent(
      absl::StrFormat("%04d-%02d-%02d %02d:%02d does not exist in %s%s", year,
                      month, day, hour, minute, zone.name(), hint));
}

std::optional<std::string> FirstValidLocalAfter(int64_t year, int month,
                                                int day, int hour, int minute,
                                                const Zone& zone) {
  const int from = hour * 60 + minute + 1;
  if (from < 0) return std::nullopt;
  auto first = FirstExisting(year, month, day, from, zone);
  if (!first) return std::nullopt;
  return absl::StrFormat("%02d:%02d", first->first / 60, first->first % 60);
}

absl::StatusOr<absl::Time> EarliestOn(int64_t year, int month, int day,
                                      const Zone& zone) {
  auto first = FirstExisting(year, month, day, 0, zone);
  if (first) return first->second;
  return Nonexistent(
      absl::StrFormat("calendar date %04d-%02d-%02d does not exist in %s", year,
                      month, day, zone.name()));
}

}  // namespace zorvil::timezones
