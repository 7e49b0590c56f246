#pragma once

#include <QWidget>

#include "core/clock.h"
#include "reminders/refresh_section.h"
#include "reminders/reminder_controller.h"

class QVBoxLayout;

// The Reminders settings pane: reminders on or off with the state of
// notifications on this computer, the alert settings, the daily summary
// and the background refresh section. Every control shows the controller's
// last report; every change is one action for its queue. The settings
// window hosts it. Main thread only; the controller and clock must outlive
// the pane.
namespace orvanta::ui::reminders {

class ReminderRefreshSection;

class ReminderSettings final : public QWidget {
  Q_OBJECT

 public:
  ReminderSettings(orvanta::reminders::ReminderController& reminders,
                   orvanta::reminders::RefreshSource refresh,
                   core::Clock& clock, QWidget* parent = nullptr);

  // Kept while the pane lives.
  [[nodiscard]] ReminderRefreshSection& refreshSection() const {
    return *refresh_;
  }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuild();
  void addMain(QVBoxLayout& form);
  void addAlerts(QVBoxLayout& form);
  void addSummary(QVBoxLayout& form);

  orvanta::reminders::ReminderController& reminders_;
  core::Clock& clock_;
  ReminderRefreshSection* refresh_;
  QWidget* content_ = nullptr;
};

}  // namespace orvanta::ui::reminders
