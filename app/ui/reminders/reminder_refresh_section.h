#pragma once

#include <QWidget>

#include "core/clock.h"
#include "reminders/refresh_section.h"
#include "reminders/reminder_controller.h"

class QCheckBox;
class QLabel;
class QPushButton;

// The Reminders pane's last section: the toggle that registers the reminder
// background agent, the approval button (never offered by systemd), the
// text of a failed change in red and the report's message below. Its model
// hears the scene's phase from the pane. Main thread only; the controller
// and clock must outlive the section.
namespace orvanta::ui::reminders {

class ReminderRefreshSection final : public QWidget {
  Q_OBJECT

 public:
  ReminderRefreshSection(orvanta::reminders::ReminderController& reminders,
                         orvanta::reminders::RefreshSource source,
                         core::Clock& clock, QWidget* parent = nullptr);

  [[nodiscard]] orvanta::reminders::RefreshSection& model() { return model_; }

 private:
  void follow();

  orvanta::reminders::RefreshSection model_;
  QCheckBox* toggle_;
  QPushButton* approval_;
  QLabel* problem_;
  QLabel* footer_;
};

}  // namespace orvanta::ui::reminders
