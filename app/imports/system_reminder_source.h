#pragma once

#include <QCoroTask>
#include <QString>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "imports/reminder_source.h"

struct icalcomponent_impl;

// Reminders as the to-dos (VTODO) of the iCalendar files in one folder,
// read only: every collection of the folder that holds a to-do is a list.
// Access is given while the folder is missing or can be listed, denied
// when it cannot; nothing prompts. Reads run on the thread pool; a file
// that cannot be read is left out, so lists() and reminders() never throw.
namespace orvanta::imports {

class SystemReminderSource final : public ReminderSource {
 public:
  // Floating and all-day values of moments (CREATED, COMPLETED, an UNTIL
  // day) are read in `zone`.
  explicit SystemReminderSource(QString folder,
                                absl::TimeZone zone = absl::LocalTimeZone());

  [[nodiscard]] ReminderAccess currentAccess() override;
  [[nodiscard]] QString deniedPlace() const override { return folder_; }
  [[nodiscard]] QCoro::Task<ReminderAccess> requestAccess() override;
  [[nodiscard]] QCoro::Task<std::vector<ReminderList>> lists() override;
  [[nodiscard]] QCoro::Task<std::vector<SourceReminder>> reminders(
      std::vector<std::string> ids, bool completed) override;

  // The lists of `folder`, by title; blocks on the file system.
  [[nodiscard]] static std::vector<ReminderList> readLists(
      const QString& folder);
  // The to-dos of the collections `ids` names, in file order; blocks.
  [[nodiscard]] static std::vector<SourceReminder> readReminders(
      const QString& folder, const std::vector<std::string>& ids,
      bool completed, const absl::TimeZone& zone);
  // One to-do of the list titled `list`.
  [[nodiscard]] static SourceReminder reminderOf(icalcomponent_impl* todo,
                                                 const std::string& list,
                                                 const absl::TimeZone& zone);

 private:
  QString folder_;
  absl::TimeZone zone_;
};

}  // namespace orvanta::imports
