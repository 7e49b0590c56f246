#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "calendar/calendar_context.h"
#include "core/async.h"
#include "core/clock.h"

// Keeps the calendar context's events current for the library window: hands
// it the days the lists show when they change, and asks for a fresh read a
// quarter second after the last of a burst of outside changes (the window
// becoming active, the calendar store, a new day, a new time zone). Main
// thread; the context and the clock must outlive it.
namespace orvanta::calendar {

class CalendarActivity : public QObject {
  Q_OBJECT

 public:
  static constexpr absl::Duration kDebounce = absl::Milliseconds(250);

  CalendarActivity(CalendarContext& context, core::Clock& clock,
                   QObject* parent = nullptr);
  ~CalendarActivity() override;

  // The root's values on each of its updates: the library's today, the
  // last day Upcoming shows, the library's time zone (empty or unknown: the
  // system's) and whether the application is active.
  void update(const std::string& today, const std::string& last,
              const std::string& timezone, bool active);
  // The debounced refresh: replaces one still waiting.
  void scheduleRefresh();

 private:
  CalendarContext& context_;
  core::Clock& clock_;
  std::optional<CalendarContext::Window> window_;
  std::optional<bool> active_;
  std::optional<core::CancelToken> pending_;
};

}  // namespace orvanta::calendar
