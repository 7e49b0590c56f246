/*
 * Turns the provider's answers into the state that the settings and the lists read. setEnabled,
 * setChosen and setWindow each store their change and end in refresh(), which asks for access,
 * then calendars, then events, lays the events out per day and publishes. A refresh takes a new
 * number from generation_ before its first await and stops at the next check once a later one has
 * taken another. The const methods derive notes, groups and lines from the stored state alone,
 * without calling the provider.
 */
#include "calendar/calendar_context.h"

#include <QTimeZone>
#include <algorithm>
#include <utility>

#include "core/async.h"
#include "core/observed.h"
#include "core/time_zone.h"
#include "list/day_labels.h"

namespace orvanta::calendar {
namespace {

// How far past today a window may reach.
constexpr int kLongestWindowDays = 366;
// The days after today that Upcoming shows as their own groups.
constexpr int kUpcomingHorizonDays = 7;

// noonDate reads only day keys, so this tells a group such as "2025-03-06" from one such as
// "someday".
bool isDayKey(std::string_view id) { return list::noonDate(id).has_value(); }

}  // namespace

// An id that loadTimeZone cannot load falls back to absl's local zone, so callers need no error
// path.
absl::TimeZone currentZone() {
  return core::loadTimeZone(QTimeZone::systemTimeZoneId().toStdString())
      .value_or(absl::LocalTimeZone());
}

// enabled_ is read through store_, as the parameter has been moved from by then; store_ must
// therefore stay declared before enabled_.
CalendarContext::CalendarContext(std::unique_ptr<CalendarProvider> provider,
                                 std::unique_ptr<CalendarSettingsStore> store,
                                 QString calendarsFolder, QObject* parent)
    : workspace::CalendarContext(parent),
      provider_(std::move(provider)),
      store_(std::move(store)),
      calendarsFolder_(std::move(calendarsFolder)),
      enabled_(store_->enabled()),
      zone_(currentZone()) {
  // With no saved choice selected_ stays empty until the first granted refresh fills it.
  if (std::optional<std::vector<std::string>> ids = store_->selected()) {
    selected_.insert(ids->begin(), ids->end());
  }
}

CalendarContext::~CalendarContext() = default;

void CalendarContext::setAccess(CalendarAccess access) {
  core::setObserved(this, &CalendarContext::accessChanged, access_, access);
}

void CalendarContext::setRequesting(bool requesting) {
  core::setObserved(this, &CalendarContext::requestingChanged, requesting_,
                    requesting);
}

// There is no await between the three, so the results of two refreshes cannot interleave here.
void CalendarContext::publish(std::vector<CalendarSource> calendars,
                              DayEvents days, absl::TimeZone zone) {
  core::setObserved(this, &CalendarContext::calendarsChanged, calendars_,
                    std::move(calendars));
  core::setObserved(this, &CalendarContext::daysChanged, days_,
                    std::move(days));
  core::setObserved(this, &CalendarContext::zoneChanged, zone_, zone);
}

void CalendarContext::writeSelected() {
  // A set is already in ascending order.
  store_->setSelected(
      std::vector<std::string>(selected_.begin(), selected_.end()));
}

// Every path past the access check needs the switch on and no open prompt; the paths that end
// without access also drop what the provider holds.
QCoro::Task<> CalendarContext::refresh() {
  const QPointer<CalendarContext> self(this);
  const std::int64_t number = ++generation_;
  // isNull() must come first: once the context is destroyed, generation_ may not be read. self and
  // number live in the coroutine's frame, so they outlast the context.
  const auto overtaken = [&] { return self.isNull() || generation_ != number; };
  const auto empty = [this] {
    core::setObserved(this, &CalendarContext::calendarsChanged, calendars_,
                      std::vector<CalendarSource>{});
    core::setObserved(this, &CalendarContext::daysChanged, days_, DayEvents{});
  };
  // The number was already taken above, so switching off also stops a refresh that is still
  // waiting. access_ keeps its last value.
  if (!enabled_) {
    empty();
    co_await provider_->reset();
    co_return;
  }
  // While the user is being asked, setEnabled holds the flow and refreshes itself after the
  // answer.
  if (requesting_) co_return;

  const CalendarAccess access = co_await provider_->access();
  if (overtaken()) co_return;
  setAccess(access);
  if (access != CalendarAccess::kGranted) {
    empty();
    co_await provider_->reset();
    co_return;
  }

  std::vector<CalendarSource> fetched = co_await provider_->calendars();
  if (overtaken()) co_return;
  // Asks the store and not selected_, because an empty set in memory may be a saved choice of
  // nothing, which must not be replaced by all calendars.
  if (!store_->selected().has_value()) {
    std::set<std::string> all;
    for (const CalendarSource& c : fetched) all.insert(c.id);
    core::setObserved(this, &CalendarContext::selectedChanged, selected_,
                      std::move(all));
    writeSelected();
  }
  // Saved ids whose calendar is gone are skipped for the fetch but stay saved until the next
  // setChosen.
  std::set<std::string> chosen;
  for (const CalendarSource& c : fetched) {
    if (selected_.contains(c.id)) chosen.insert(c.id);
  }

  std::optional<absl::Time> start;
  std::optional<absl::Time> end;
  // The range is half open: with last "2025-03-10" it ends at the start of 2025-03-11 in the
  // window's zone, so the last day is covered whole whatever its length.
  if (window_.has_value() && window_->last >= window_->today) {
    start = startOfDayKey(window_->today, window_->zone);
    end = startOfDayKey(list::addingDays(1, window_->last), window_->zone);
  }
  // The calendars are still published, so the settings can offer them when nothing is chosen or no
  // window is set.
  if (chosen.empty() || !start.has_value() || !end.has_value()) {
    publish(std::move(fetched), {},
            window_.has_value() ? window_->zone : currentZone());
    co_return;
  }

  // A copy, since setWindow may replace window_ during the awaits below; fetch, layout and
  // published zone then belong to the same window.
  const Window window = *window_;
  // chosen is passed as a copy here because the layout below still needs it.
  std::vector<CalendarEvent> events =
      co_await provider_->events(*start, *end, chosen);
  if (overtaken()) co_return;
  // A named callable: GCC 12 destroys a temporary one in a co_await twice.
  auto layout = [events = std::move(events), window,
                 chosen = std::move(chosen)] {
    // Runs on the thread pool and uses only captured values, so it stays valid even if the context
    // changes or goes away meanwhile.
    return eventsByDay(events, window.today, window.last, window.zone, chosen);
  };
  DayEvents days = co_await core::runConcurrently(std::move(layout));
  if (overtaken()) co_return;
  publish(std::move(fetched), std::move(days), window.zone);
}

// Saves the switch before asking for access, so it stays on even if the user refuses; the access
// note then tells why no events show.
QCoro::Task<> CalendarContext::setEnabled(bool on) {
  // Must precede any change: a switch flipped during the prompt would otherwise alter the saved
  // value under the waiting call.
  if (requesting_) co_return;
  const QPointer<CalendarContext> self(this);
  core::setObserved(this, &CalendarContext::enabledChanged, enabled_, on);
  store_->setEnabled(on);
  // refresh() sees the switch off, empties the lists and resets the provider.
  if (!on) {
    co_await refresh();
    co_return;
  }
  const CalendarAccess access = co_await provider_->access();
  if (self.isNull()) co_return;
  setAccess(access);
  if (access == CalendarAccess::kNotDetermined) {
    setRequesting(true);
    const CalendarAccess answer = co_await provider_->requestAccess();
    if (self.isNull()) co_return;
    // The answer is stored before requesting_ drops, so the note does not fall back to asking for
    // permission in between. Both must come before refresh(), which returns at once while
    // requesting_ is set.
    setAccess(answer);
    setRequesting(false);
  }
  co_await refresh();
}

// Takes `id` by value because a reference might not outlive the coroutine's awaits.
QCoro::Task<> CalendarContext::setChosen(std::string id, bool on) {
  std::set<std::string> selected = selected_;
  if (on) {
    selected.insert(std::move(id));
  } else {
    selected.erase(id);
  }
  // Keeps only ids of known calendars: with {home, work} selected and calendars work and new,
  // choosing new saves {new, work}.
  std::set<std::string> kept;
  for (const CalendarSource& c : calendars_) {
    if (selected.contains(c.id)) kept.insert(c.id);
  }
  core::setObserved(this, &CalendarContext::selectedChanged, selected_,
                    std::move(kept));
  writeSelected();
  co_await refresh();
}

// Day keys compare as text in date order, so max and min clamp the last day. From today
// "2025-03-03", a last day of "2025-03-01" becomes "2025-03-03" and "2026-07-16" becomes
// "2026-03-04".
QCoro::Task<> CalendarContext::setWindow(DayKey today, DayKey last,
                                         absl::TimeZone zone) {
  DayKey longest = list::addingDays(kLongestWindowDays, today);
  DayKey lastDay = std::min(std::max(today, last), std::move(longest));
  window_ = Window{
      .today = std::move(today), .last = std::move(lastDay), .zone = zone};
  co_await refresh();
}

std::optional<CalendarSource> CalendarContext::source(
    std::string_view id) const {
  for (const CalendarSource& c : calendars_) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

bool CalendarContext::showsEvents() const {
  return enabled_ && access_ == CalendarAccess::kGranted;
}

// The reference points into days_ or at a shared empty list; copy it before anything that may
// publish again, such as an await.
const std::vector<DayEvent>& CalendarContext::events(
    std::string_view day) const {
  static const std::vector<DayEvent> kNone;
  if (!showsEvents()) return kNone;
  const auto it = days_.find(DayKey(day));
  return it == days_.end() ? kNone : it->second;
}

// Counts against calendars_ and not the size of selected_, which may still hold ids of calendars
// that are gone.
int CalendarContext::chosenCount() const {
  return static_cast<int>(std::count_if(
      calendars_.begin(), calendars_.end(),
      [this](const CalendarSource& c) { return selected_.contains(c.id); }));
}

bool CalendarContext::needsChoice() const {
  return showsEvents() && !calendars_.empty() && chosenCount() == 0;
}

std::optional<AccessNote> CalendarContext::accessNote(
    std::string_view device, std::string_view settings) const {
  const auto note = [](std::string text, CalendarRemedy remedy) {
    return std::optional<AccessNote>(AccessNote{std::move(text), remedy});
  };
  // Comes before the switch because access_ is normally still kNotDetermined during the prompt and
  // would give the wrong note.
  if (requesting_)
    return note("Waiting for your answer…", CalendarRemedy::kNone);
  const std::string on = std::string(device);
  switch (access_) {
    case CalendarAccess::kNotDetermined:
      return note("Orvanta needs your permission to read calendars.",
                  CalendarRemedy::kAllow);
    case CalendarAccess::kGranted:
      // Tested before the choice, since chosenCount() is 0 without calendars too.
      if (calendars_.empty()) {
        return note("No calendars on this " + on + " yet.",
                    CalendarRemedy::kNone);
      }
      if (chosenCount() == 0) {
        return note("No calendars chosen. Choose the ones to show below.",
                    CalendarRemedy::kNone);
      }
      return std::nullopt;
    case CalendarAccess::kDenied:
      return note("Calendar access is off for Orvanta. Allow Orvanta to read " +
                      calendarsFolder_.toStdString() + " to see events here.",
                  CalendarRemedy::kOpenSettings);
    case CalendarAccess::kRestricted:
      return note("Calendar access is restricted on this " + on + ".",
                  CalendarRemedy::kOpenSettings);
    case CalendarAccess::kWriteOnly:
      return note(
          "Orvanta may add events but cannot read them. Choose Full Access "
          "in " +
              std::string(settings) + " to see events here.",
          CalendarRemedy::kOpenSettings);
    case CalendarAccess::kUnavailable:
      if (device == "computer") {
        return note("Open the installed Orvanta app to use calendars.",
                    CalendarRemedy::kNone);
      }
      return note("Calendars are unavailable on this " + on + ".",
                  CalendarRemedy::kNone);
  }
  // Every enumerator returns above; this covers a value outside the enumeration.
  return std::nullopt;
}

// Starts from the given groups unchanged, so each early return leaves the list as it would be
// without a calendar.
CalendarLines CalendarContext::calendarLines(const list::Groups& groups,
                                             std::string_view route,
                                             std::string_view today,
                                             bool plain) const {
  CalendarLines lines;
  lines.groups = groups;
  if (!plain || !showsEvents()) return lines;
  if (route == "today") {
    lines.today = events(today);
    lines.unchosen = needsChoice();
    return lines;
  }
  if (route != "upcoming") return lines;
  lines.unchosen = needsChoice();
  // One group that is no day means the list is not grouped by date, so no events are added at all;
  // `unchosen` is still reported.
  for (const list::GroupRows& group : groups) {
    if (!isDayKey(group.id)) return lines;
  }
  lines.groups = upcomingGroups(groups, today);
  for (const list::GroupRows& group : lines.groups) {
    const std::vector<DayEvent>& day = events(group.id);
    if (!day.empty()) lines.byDay.emplace(group.id, day);
  }
  return lines;
}

// Hands back the given groups in their own order unless a day is added; only then is the result
// sorted.
list::Groups CalendarContext::upcomingGroups(const list::Groups& groups,
                                             std::string_view today) const {
  if (!showsEvents()) return groups;
  // The views point into `groups`, which outlives them; `out` is a separate copy that may
  // reallocate.
  std::set<std::string_view> ids;
  for (const list::GroupRows& group : groups) {
    if (!isDayKey(group.id)) return groups;
    ids.insert(group.id);
  }
  const DayKey horizon = list::addingDays(kUpcomingHorizonDays, today);
  list::Groups out = groups;
  bool added = false;
  // upper_bound skips today itself, and the horizon is included: from "2025-03-03" the days
  // "2025-03-04" to "2025-03-10" qualify.
  for (auto it = days_.upper_bound(DayKey(today));
       it != days_.end() && it->first <= horizon; ++it) {
    if (it->second.empty() || ids.contains(it->first)) continue;
    list::GroupRows group;
    group.id = it->first;
    group.title = list::dayLabel(it->first, today);
    out.push_back(std::move(group));
    added = true;
  }
  if (!added) return groups;
  std::stable_sort(out.begin(), out.end(),
                   [](const list::GroupRows& a, const list::GroupRows& b) {
                     return a.id < b.id;
                   });
  return out;
}

}  // namespace orvanta::calendar
