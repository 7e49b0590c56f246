/*
 * Turns the iCalendar collections read from a folder into the calendar and event values of the
 * provider interface. Each read copies the folder path into a lambda that core::runConcurrently
 * executes, and the coroutine picks up the result when it resumes. calendars() and events() then
 * pass the paths reported by that read to watch(), so the file watcher follows what was read last,
 * and its signals are forwarded as changed(). The folder path and the watcher are the only state,
 * and no parsed data outlives a call.
 */
#include "calendar/system_calendar_provider.h"

#include <QPointer>
#include <utility>

#include "calendar/calendar_context.h"
#include "calendar/day_layout.h"
#include "core/async.h"
#include "core/text.h"
#include "engine/day_keys.h"

namespace orvanta::calendar {
namespace {

using platform::ICalCollections;
using platform::ICalFolderState;

// Answers -1 for a character that is no hex digit; callers must test for it before doing
// arithmetic with the result.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

CalendarAccess accessOf(ICalFolderState state) {
  return state == ICalFolderState::kUnreadable ? CalendarAccess::kDenied
                                               : CalendarAccess::kGranted;
}

}  // namespace

CalendarTint tintOf(const std::optional<std::string>& color) {
  if (!color.has_value()) return kGreyTint;
  const std::string_view text = core::trimmedWhitespace(*color);
  // The length is tested first, so an empty text never reaches text[0] and the indexes used below,
  // up to 6 or 8, stay in range.
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') {
    return kGreyTint;
  }
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    // Channel i has its digits at 1 + 2i and 2 + 2i, so blue (i = 2) reads positions 5 and 6.
    const int high = hexDigit(text[1 + 2 * i]);
    const int low = hexDigit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return kGreyTint;
    // Scales 0 to 255 onto 0 to 1: "#FF8000" gives 1.0, 128 / 255 (about 0.502) and 0.0.
    parts[i] = (high * 16 + low) / 255.0;
  }
  // The alpha digits do not affect the tint but must still be hex, so "#FF8000ZZ" is grey.
  if (text.size() == 9 && (hexDigit(text[7]) < 0 || hexDigit(text[8]) < 0)) {
    return kGreyTint;
  }
  return CalendarTint{parts[0], parts[1], parts[2]};
}

CalendarEvent makeEvent(const platform::ICalOccurrence& occurrence,
                        const absl::TimeZone& zone) {
  CalendarEvent event;
  const absl::Time start = occurrence.start;
  // An end before the start is raised to the start, so an event never has a negative length.
  const absl::Time end = std::max(occurrence.end, start);
  if (occurrence.allDay) {
    absl::Time lastMoment = end;
    // An all-day end is exclusive when it falls on a midnight. From 1 May 00:00 to 3 May 00:00 the
    // last moment becomes 2 May 23:59:59, so the days are 1 to 2 May. The end > start test keeps
    // an event of zero length from ending on the day before it starts.
    if (end > start && startOfDayKey(engine::dayKey(end, zone), zone) == end) {
      lastMoment = end - absl::Seconds(1);
    }
    event.when = AllDay{.first = engine::dayKey(start, zone),
                        .last = engine::dayKey(lastMoment, zone)};
  } else {
    event.when = Timed{.start = start, .end = end};
  }
  if (occurrence.location.has_value()) {
    const std::string_view place =
        core::trimmedWhitespace(*occurrence.location);
    if (!place.empty()) event.location = std::string(place);
  }
  event.title = occurrence.summary.value_or("");
  // Covers both a missing and an empty summary; one made only of spaces is kept, as the title is
  // not trimmed.
  if (event.title.empty()) event.title = "Untitled event";
  // The start tells apart the occurrences of a repeating event, which share a UID: "abc" starting
  // 60 seconds after the epoch becomes "abc@60".
  event.id = occurrence.uid + "@" +
             std::to_string(absl::ToInt64Seconds(start - absl::UnixEpoch()));
  event.calendar = occurrence.collection;
  event.cancelled = occurrence.cancelled;
  return event;
}

SystemCalendarProvider::SystemCalendarProvider(QString folder, QObject* parent)
    : CalendarProvider(parent), folder_(std::move(folder)) {
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
          &CalendarProvider::changed);
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this,
          &CalendarProvider::changed);
  // What a read would watch: the folder listed, no file read.
  watch(ICalCollections::watchPathsOf(folder_));
}

// Applies only the difference, so paths already watched are left undisturbed: with a and b watched
// and b and c wanted, a is removed and c added.
void SystemCalendarProvider::watch(const QStringList& paths) {
  // Asks the watcher itself, because QFileSystemWatcher stops following a file that is deleted or
  // renamed; such a path then counts as new and is added again.
  const QStringList now = watcher_.files() + watcher_.directories();
  QStringList gone;
  for (const QString& path : now) {
    if (!paths.contains(path)) gone << path;
  }
  if (!gone.isEmpty()) watcher_.removePaths(gone);
  QStringList added;
  for (const QString& path : paths) {
    if (!now.contains(path)) added << path;
  }
  if (!added.isEmpty()) watcher_.addPaths(added);
}

QCoro::Task<CalendarAccess> SystemCalendarProvider::access() {
  // Captures a copy of the path, not this, so the work does not depend on the provider staying
  // alive.
  auto state = [folder = folder_] { return ICalCollections::stateOf(folder); };
  co_return accessOf(co_await core::runConcurrently(std::move(state)));
}

QCoro::Task<CalendarAccess> SystemCalendarProvider::requestAccess() {
  co_return co_await access();
}

QCoro::Task<std::vector<CalendarSource>> SystemCalendarProvider::calendars() {
  // The provider may be destroyed while the read is pending; the pointer is then null and the
  // watcher, a member, must not be touched.
  const QPointer<SystemCalendarProvider> self(this);
  auto read = [folder = folder_] { return ICalCollections::read(folder); };
  const ICalCollections found = co_await core::runConcurrently(std::move(read));
  if (!self.isNull()) watch(found.watchPaths());
  std::vector<CalendarSource> out;
  for (const platform::ICalCollection& c : found.collections()) {
    out.push_back(CalendarSource{.id = c.id,
                                 .title = c.title,
                                 .account = std::string(kAccount),
                                 .tint = tintOf(c.color)});
  }
  co_return out;
}

QCoro::Task<std::vector<CalendarEvent>> SystemCalendarProvider::events(
    absl::Time start, absl::Time end, std::set<std::string> calendars) {
  // An empty or reversed range, or no chosen calendar, is answered without reading the folder or
  // changing the watched paths.
  if (!(start < end) || calendars.empty())
    co_return std::vector<CalendarEvent>{};
  const QPointer<SystemCalendarProvider> self(this);
  // Carries both results back together, so that the watcher is updated only after the coroutine
  // resumes.
  struct Found {
    QStringList watch;
    std::vector<CalendarEvent> events;
  };
  auto read = [folder = folder_, start, end,
               calendars = std::move(calendars)]() -> Found {
    const ICalCollections found = ICalCollections::read(folder, calendars);
    // One zone serves the whole read, so expanding the occurrences and choosing their all-day
    // dates agree.
    const absl::TimeZone zone = currentZone();
    Found out{.watch = found.watchPaths(), .events = {}};
    for (const platform::ICalOccurrence& o :
         found.occurrences(start, end, zone)) {
      // Tested for each occurrence, so the answer holds only the requested calendars whatever the
      // read returned.
      if (calendars.contains(o.collection))
        out.events.push_back(makeEvent(o, zone));
    }
    return out;
  };
  Found found = co_await core::runConcurrently(std::move(read));
  if (!self.isNull()) watch(found.watch);
  co_return std::move(found.events);
}

QCoro::Task<> SystemCalendarProvider::reset() {
  // Nothing of the files is kept between calls.
  co_return;
}

}  // namespace orvanta::calendar
