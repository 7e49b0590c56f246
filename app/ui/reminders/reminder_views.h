#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "core/clock.h"
#include "engine/item.h"
#include "reminders/delivery_check.h"
#include "reminders/reminder_center.h"
#include "reminders/reminder_report.h"
#include "reminders/reminder_service.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

// The reminder views of the Reminders pane and the task details: the
// delivery check with its settings link, and one task's alert times. They
// draw from the report they are handed and keep no reminder settings.
// Main thread only.
namespace orvanta::ui::reminders {

// "Open Notification Settings". The desktop offers no link to its
// notification settings, so a press counts as a refused open and the way
// there is written under the button.
class ReminderSettingsLink : public QWidget {
  Q_OBJECT

 public:
  explicit ReminderSettingsLink(QWidget* parent = nullptr);

  [[nodiscard]] bool unavailable() const { return unavailable_; }

 private:
  void openNotificationSettings();

  QLabel* note_;
  bool unavailable_ = false;
};

// The warning of the delivery settings, the test button, the check's
// feedback and the settings link when something may hide reminders. The
// check runs on `clock` (which must outlive the view) and is cancelled
// with the view.
class ReminderCheck : public QWidget {
  Q_OBJECT

 public:
  ReminderCheck(orvanta::reminders::ReminderService service,
                std::shared_ptr<orvanta::reminders::ReminderCenter> system,
                core::Clock& clock, orvanta::reminders::ReminderReport report,
                QWidget* parent = nullptr);
  ~ReminderCheck() override;

  void setReport(orvanta::reminders::ReminderReport report);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void redraw();

  orvanta::reminders::ReminderReport report_;
  orvanta::reminders::DeliveryCheck* check_;
  QLabel* warning_;
  QPushButton* test_;
  QWidget* feedbackRow_;
  QLabel* feedbackIcon_;
  QLabel* feedback_;
  ReminderSettingsLink* link_;
};

// One task's confirmed alert times, the passed-alert warning with its
// "At the time" button and the note on alerts beyond the scheduled ones;
// drawn anew at each minute of `clock` (which must outlive the view).
class TaskReminderTimes : public QWidget {
  Q_OBJECT

 public:
  TaskReminderTimes(engine::Item item,
                    orvanta::reminders::ReminderReport report,
                    core::Clock& clock, std::function<void()> atTime,
                    QWidget* parent = nullptr);

  void setReport(orvanta::reminders::ReminderReport report);
  // Whether the last drawing showed nothing.
  [[nodiscard]] bool empty() const { return empty_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void redraw();

  engine::Item item_;
  orvanta::reminders::ReminderReport report_;
  core::Clock& clock_;
  std::function<void()> atTime_;
  QVBoxLayout* rows_;
  bool empty_ = true;
};

}  // namespace orvanta::ui::reminders
