#pragma once

#include <QWidget>
#include <functional>

#include "core/clock.h"
#include "engine/item.h"
#include "reminders/reminder_controller.h"
#include "workspace/workspace.h"

class QToolButton;
class QVBoxLayout;

// One task's reminder control in its details: how the task is reminded on
// this computer and the menu that sets its own lead, or a way into the
// Reminders settings when reminders cannot work for it. Redrawn on every
// report of the controller; every change goes through the controller.
// Main thread only; the workspace, controller and clock must outlive it.
namespace orvanta::ui::reminders {

class TaskReminderTimes;

class ReminderControl final : public QWidget {
  Q_OBJECT

 public:
  ReminderControl(workspace::Workspace& workspace, engine::Item item,
                  orvanta::reminders::ReminderController& reminders,
                  std::function<void()> openSettings, core::Clock& clock,
                  QWidget* parent = nullptr);

  // Selects the Reminders tab, then opens the settings.
  void openReminderSettings();

  // The menu button while the menu shows, else null.
  [[nodiscard]] QToolButton* menuButton() const { return menu_; }

 private:
  void redraw();

  workspace::Workspace& workspace_;
  engine::Item item_;
  orvanta::reminders::ReminderController& reminders_;
  std::function<void()> openSettings_;
  core::Clock& clock_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
  QToolButton* menu_ = nullptr;
  bool hidden_ = false;
};

// Fills the task panel's reminder slot with a ReminderControl over the
// workspace's reminder controller, opening the settings window through
// the welcome's open-settings hook. Main thread; before the panel is made.
void registerReminderControl();

}  // namespace orvanta::ui::reminders
