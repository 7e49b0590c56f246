#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "calendar/calendar_provider.h"
#include "calendar/calendar_settings.h"
#include "calendar/calendar_values.h"
#include "calendar/day_layout.h"
#include "core/defaults.h"
#include "list/row_groups.h"
#include "workspace/controllers.h"

// The window app's one holder of calendar state: whether events are shown,
// the access the provider reports, the calendars and the chosen ones, and
// the fetched days laid out per day. Main thread. Refreshes may overlap; the
// generation counter lets only the latest one publish, each checking it
// after every await. The per-day layout runs on the thread pool.
namespace orvanta::calendar {

enum class CalendarRemedy { kAllow, kOpenSettings, kNone };

struct AccessNote {
  std::string text;
  CalendarRemedy remedy = CalendarRemedy::kNone;
  friend bool operator==(const AccessNote&, const AccessNote&) = default;
};

struct CalendarLines {
  std::vector<DayEvent> today;
  list::Groups groups;
  DayEvents byDay;
  bool unchosen = false;
};

class CalendarContext final : public workspace::CalendarContext {
  Q_OBJECT

 public:
  struct Window {
    DayKey today;
    DayKey last;  // inclusive
    absl::TimeZone zone;
    friend bool operator==(const Window&, const Window&) = default;
  };

  // `provider` and `store` are the context's own; `calendarsFolder` is only
  // for the note of denied access (the folder the provider reads).
  CalendarContext(std::unique_ptr<CalendarProvider> provider,
                  std::unique_ptr<CalendarSettingsStore> store,
                  QString calendarsFolder = {}, QObject* parent = nullptr);
  ~CalendarContext() override;

  [[nodiscard]] CalendarProvider& provider() const { return *provider_; }

  // Observed state; each setter of the operations below emits only on a
  // change.
  [[nodiscard]] bool enabled() const { return enabled_; }
  [[nodiscard]] CalendarAccess access() const { return access_; }
  [[nodiscard]] bool requesting() const { return requesting_; }
  [[nodiscard]] const std::vector<CalendarSource>& calendars() const {
    return calendars_;
  }
  [[nodiscard]] const std::set<std::string>& selected() const {
    return selected_;
  }
  [[nodiscard]] const DayEvents& days() const { return days_; }
  [[nodiscard]] const absl::TimeZone& zone() const { return zone_; }
  [[nodiscard]] const std::optional<Window>& window() const { return window_; }
  [[nodiscard]] std::int64_t generation() const { return generation_; }

  // Reloads access, calendars and events.
  [[nodiscard]] QCoro::Task<> refresh();
  // The calendar switch; on asks for access when it is undecided. Ignored
  // while a request waits for the user.
  [[nodiscard]] QCoro::Task<> setEnabled(bool on);
  // One calendar's switch; drops ids of calendars that are gone.
  [[nodiscard]] QCoro::Task<> setChosen(std::string id, bool on);
  // The days to fetch: `today` to the later of `today` and `last`, at most
  // 366 days on. Every call refreshes.
  [[nodiscard]] QCoro::Task<> setWindow(DayKey today, DayKey last,
                                        absl::TimeZone zone);

  [[nodiscard]] std::optional<CalendarSource> source(std::string_view id) const;
  // The day's entries; empty unless enabled with access granted.
  [[nodiscard]] const std::vector<DayEvent>& events(std::string_view day) const;
  [[nodiscard]] int chosenCount() const;
  [[nodiscard]] bool needsChoice() const;
  // The settings' status note, `device` naming the machine kind ("computer")
  // and `settings` the system's settings app ("system settings").
  [[nodiscard]] std::optional<AccessNote> accessNote(
      std::string_view device, std::string_view settings) const;
  // The calendar part of the Today and Upcoming lists.
  [[nodiscard]] CalendarLines calendarLines(const list::Groups& groups,
                                            std::string_view route,
                                            std::string_view today,
                                            bool plain) const;
  // `groups` with a group added for each day of the next seven after
  // `today` that has events and no group yet, sorted by day.
  [[nodiscard]] list::Groups upcomingGroups(const list::Groups& groups,
                                            std::string_view today) const;

 signals:
  void enabledChanged();
  void accessChanged();
  void requestingChanged();
  void calendarsChanged();
  void selectedChanged();
  void daysChanged();
  void zoneChanged();

 private:
  void setAccess(CalendarAccess access);
  void setRequesting(bool requesting);
  void publish(std::vector<CalendarSource> calendars, DayEvents days,
               absl::TimeZone zone);
  void writeSelected();
  [[nodiscard]] bool showsEvents() const;

  std::unique_ptr<CalendarProvider> provider_;
  std::unique_ptr<CalendarSettingsStore> store_;
  QString calendarsFolder_;
  bool enabled_;
  CalendarAccess access_ = CalendarAccess::kNotDetermined;
  bool requesting_ = false;
  std::vector<CalendarSource> calendars_;
  std::set<std::string> selected_;
  DayEvents days_;
  absl::TimeZone zone_;
  std::optional<Window> window_;
  std::int64_t generation_ = 0;
};

// The system's time zone as the zone database names it, else the local one.
[[nodiscard]] absl::TimeZone currentZone();

}  // namespace orvanta::calendar
