/*
 * Builds the reminder part of a task's details from a description computed out of the task and the
 * controller's latest report. The constructor subscribes to reportChanged and draws once; after
 * that a new report discards the content widget and builds another. The description's kind decides
 * between nothing, a link into the settings, and a menu button with optional times below it.
 * Choices go to the controller as Task actions, and the title and times catch up when its next
 * report arrives.
 */
#include "ui/reminders/reminder_control.h"

#include <QActionGroup>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "reminders/reminder_service.h"
#include "reminders/task_reminder_menu.h"
#include "ui/common/icon_catalog.h"
#include "ui/details/details_style.h"
#include "ui/details/item_details.h"
#include "ui/reminders/reminder_views.h"
#include "ui/welcome/welcome.h"

namespace orvanta::ui::reminders {
namespace {

namespace rem = orvanta::reminders;

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ReminderControl::ReminderControl(workspace::Workspace& workspace,
                                 engine::Item item,
                                 rem::ReminderController& reminders,
                                 std::function<void()> openSettings,
                                 core::Clock& clock, QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      item_(std::move(item)),
      reminders_(reminders),
      openSettings_(std::move(openSettings)),
      clock_(clock),
      layout_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("reminder-control"));
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(4);
  connect(&reminders, &rem::ReminderController::reportChanged, this,
          &ReminderControl::redraw);
  // Draws from the report the controller already holds instead of waiting for the next signal.
  redraw();
}

void ReminderControl::openReminderSettings() {
  workspace_.setSettingsTab("Reminders");
  // The function may be empty: the tab is still selected, but nothing opens.
  if (openSettings_) openSettings_();
}

void ReminderControl::redraw() {
  if (content_ != nullptr) {
    // A redraw could start from a click inside the old content, so deletion waits for the event
    // loop. Hiding comes first, or old and new content would show together until then.
    content_->hide();
    content_->deleteLater();
  }
  // The old button goes with its content; clearing the pointer here keeps menuButton() null on the
  // early returns below.
  menu_ = nullptr;
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  layout_->addWidget(content_);

  const rem::ReminderReport& report = reminders_.report();
  const rem::TaskReminderMenu shape = rem::taskReminderMenu(item_, report);
  // Hidden only by this: a control without a parent never pops up as a
  // window of its own.
  if (shape.kind == rem::TaskReminderMenu::Kind::kNothing) {
    hidden_ = true;
    hide();
  } else if (std::exchange(hidden_, false)) {
    show();
  }
  switch (shape.kind) {
    case rem::TaskReminderMenu::Kind::kNothing:
      return;
    case rem::TaskReminderMenu::Kind::kSettings: {
      QPushButton* button =
          details::linkButton(qt(shape.title), shape.symbol.c_str(), content_);
      button->setObjectName(QStringLiteral("reminder-settings"));
      connect(button, &QPushButton::clicked, this,
              &ReminderControl::openReminderSettings);
      column->addWidget(button, 0, Qt::AlignLeft);
      return;
    }
    case rem::TaskReminderMenu::Kind::kMenu:
      break;
  }

  menu_ = new QToolButton(content_);
  menu_->setObjectName(QStringLiteral("reminder-menu"));
  menu_->setAutoRaise(true);
  menu_->setPopupMode(QToolButton::InstantPopup);
  menu_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  menu_->setText(qt(shape.title));
  menu_->setIcon(common::IconCatalog::icon(
      qt(shape.symbol), palette().color(QPalette::ButtonText)));
  menu_->setAccessibleName(QStringLiteral("Reminder"));
  menu_->setAccessibleDescription(qt(shape.title));
  menu_->setToolTip(
      QStringLiteral("Change reminders for this task on this computer"));
  auto* menu = new QMenu(menu_);
  menu->setTitle(QStringLiteral("Reminder"));
  auto* rows = new QActionGroup(menu);
  rows->setExclusive(true);
  for (const rem::TaskReminderMenu::Row& row : shape.rows) {
    QAction* action = menu->addAction(qt(row.label));
    action->setCheckable(true);
    // A task without its own lead ticks the default row: both leads are empty, and empty optionals
    // compare equal.
    action->setChecked(row.lead == shape.choice);
    rows->addAction(action);
    // The lead is copied because the shape is local to this call and gone by the time a row is
    // clicked.
    connect(action, &QAction::triggered, this, [this, lead = row.lead] {
      reminders_.perform(rem::action::Task{.id = item_.id, .lead = lead});
    });
  }
  // setMenu takes no ownership; the menu is freed as a child of menu_.
  menu_->setMenu(menu);
  column->addWidget(menu_, 0, Qt::AlignLeft);

  if (shape.times) {
    auto* times = new TaskReminderTimes(
        item_, report, clock_,
        [this] {
          reminders_.perform(rem::action::Task{
              .id = item_.id, .lead = rem::ReminderLead::kAtTime});
        },
        content_);
    times->setObjectName(QStringLiteral("reminder-times"));
    column->addWidget(times);
  }
}

void registerReminderControl() {
  details::InspectorParts::shared().reminderControl =
      [](workspace::Workspace& ws, const engine::Item& item,
         QWidget* parent) -> QWidget* {
    // If the workspace's reminders are of another type the cast gives null, and the factory
    // returns no widget.
    auto* controller = dynamic_cast<rem::ReminderController*>(&ws.reminders());
    if (controller == nullptr) return nullptr;
    return new ReminderControl(
        ws, item, *controller,
        [] {
          // Looked up at click time, so a hook set after the control was made still works.
          const auto& open = welcome::WelcomeHooks::shared().openSettings;
          if (open) open();
        },
        ws.clockSource(), parent);
  };
}

}  // namespace orvanta::ui::reminders
