#pragma once

#include <QFileSystemWatcher>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/calendar_provider.h"
#include "platform/ical_collections.h"

// The calendars of the iCalendar files in one folder, read only: each .ics
// file and each sub-folder of .ics files is a calendar. Nothing prompts:
// access is granted when the folder is missing or can be listed, denied when
// it cannot. Files are read and parsed on the thread pool, once per call;
// changed() follows the folder, its sub-folders and its files. Main thread.
namespace orvanta::calendar {

class SystemCalendarProvider final : public CalendarProvider {
  Q_OBJECT

 public:
  // The account name of every calendar here.
  static constexpr std::string_view kAccount = "On This Computer";

  explicit SystemCalendarProvider(QString folder, QObject* parent = nullptr);

  [[nodiscard]] const QString& folder() const { return folder_; }

  [[nodiscard]] QCoro::Task<CalendarAccess> access() override;
  [[nodiscard]] QCoro::Task<CalendarAccess> requestAccess() override;
  [[nodiscard]] QCoro::Task<std::vector<CalendarSource>> calendars() override;
  [[nodiscard]] QCoro::Task<std::vector<CalendarEvent>> events(
      absl::Time start, absl::Time end,
      std::set<std::string> calendars) override;
  [[nodiscard]] QCoro::Task<> reset() override;

 private:
  void watch(const QStringList& paths);

  QString folder_;
  QFileSystemWatcher watcher_;
};

// The tint of a "#RRGGBB" colour (an alpha pair after it is ignored), else
// the grey.
[[nodiscard]] CalendarTint tintOf(const std::optional<std::string>& color);

// The event of one occurrence of `collection`: its id the UID, "@" and the
// start's whole seconds since 1970; DATE occurrences all day on the days of
// `zone` (an end at a midnight closes the day before); the title
// "Untitled event" when it has none; the location trimmed, absent when
// empty.
[[nodiscard]] CalendarEvent makeEvent(
    const platform::ICalOccurrence& occurrence, const absl::TimeZone& zone);

}  // namespace orvanta::calendar
