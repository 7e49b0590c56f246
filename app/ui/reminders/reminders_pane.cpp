/*
 * Draws the Reminders pane from the controller's current report: the main switch with its state,
 * the alert choices and the daily summary, above a refresh section that lives as long as the pane.
 * Controls change no setting themselves; they hand an action to the controller, whose signals lead
 * back to a rebuild that replaces all three groups. Nothing worth keeping may therefore be held in
 * those widgets. Showing the pane, or bringing the application back in front of it, queues a
 * refresh of the report.
 */
#include "ui/reminders/reminders_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimeZone>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/text.h"
#include "engine/day_keys.h"
#include "reminders/reminder_service.h"
#include "ui/reminders/reminder_refresh_section.h"
#include "ui/reminders/reminder_style.h"
#include "ui/reminders/reminder_views.h"

namespace orvanta::ui::reminders {
namespace {

namespace rem = orvanta::reminders;
namespace act = orvanta::reminders::action;
using rem::ReminderAuthorization;

// A framed group of the form and the box its rows go into; the footer, when
// given, wraps below it.
QVBoxLayout* addGroup(QVBoxLayout& form, QWidget* parent,
                      const QString& footer = {}) {
  auto* box = new QFrame(parent);
  box->setFrameShape(QFrame::StyledPanel);
  // A background role is painted only when the widget fills its own background, so the two calls
  // belong together.
  box->setAutoFillBackground(true);
  box->setBackgroundRole(QPalette::Base);
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(12, 10, 12, 10);
  rows->setSpacing(8);
  form.addWidget(box);
  if (!footer.isEmpty()) {
    QLabel* label = secondaryLabel(parent, QString());
    label->setText(footer);
    form.addWidget(label);
  }
  // Callers reach the frame through parentWidget() of these rows and make it the parent of their
  // controls.
  return rows;
}

// The tick is set before a caller connects, and callers listen to clicked, which setChecked does
// not emit. Building a row therefore never sends an action.
QCheckBox* toggleRow(const QString& text, const QString& name, bool on,
                     QWidget* parent) {
  auto* toggle = new QCheckBox(text, parent);
  toggle->setObjectName(name);
  toggle->setChecked(on);
  return toggle;
}

// The summary's "HH:mm" as a moment of the reference day in UTC.
QDateTime summaryMoment(const std::string& text, core::Clock& clock) {
  // "09:00" becomes 09:00 UTC on January 1, 2001; only the hour and minute matter to the edit. A
  // text that can't be read falls back to the clock's present moment.
  const std::optional<absl::Time> moment =
      engine::dateFromDayKey("2001-01-01", text);
  return QDateTime::fromMSecsSinceEpoch(
      absl::ToUnixMillis(moment.value_or(clock.now())), QTimeZone::utc());
}

}  // namespace

ReminderSettings::ReminderSettings(rem::ReminderController& reminders,
                                   rem::RefreshSource refresh,
                                   core::Clock& clock, QWidget* parent)
    : QWidget(parent),
      reminders_(reminders),
      clock_(clock),
      refresh_(new ReminderRefreshSection(reminders, std::move(refresh), clock,
                                          this)) {
  setObjectName(QStringLiteral("reminders-pane"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 20);
  layout->setSpacing(16);
  using C = rem::ReminderController;
  // The three signals take no arguments and share one slot, so a change of the report, the error
  // or the request state redraws everything from the controller.
  for (void (C::*changed)() :
       {&C::reportChanged, &C::errorChanged, &C::requestingChanged}) {
    connect(&reminders, changed, this, &ReminderSettings::rebuild);
  }
  // Back in front: everything read again.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            // The refresh section hears of every change of state, even while the pane is hidden;
            // the report is read again only when the pane can be seen.
            refresh_->model().setPhase(state);
            if (state == Qt::ApplicationActive && isVisible()) {
              reminders_.queueRefresh(true);
            }
          });
  // The first drawing doesn't wait for a signal. It also puts the refresh section into the layout,
  // so it must come after the layout is set.
  rebuild();
}

void ReminderSettings::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  reminders_.queueRefresh(true);
  // The pane may be shown while the application is not in front, so the present state is passed
  // along. hideEvent makes the matching call.
  refresh_->model().shown(QGuiApplication::applicationState());
}

void ReminderSettings::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  refresh_->model().hidden();
}

void ReminderSettings::rebuild() {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  // Null only before the first drawing. The old content is hidden at once but deleted later,
  // because a rebuild can start inside the click handler of one of its own controls, and deleting
  // that sender there would crash.
  if (content_ != nullptr) {
    layout->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  auto* form = new QVBoxLayout(content_);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(16);
  addMain(*form);
  addAlerts(*form);
  addSummary(*form);
  // Index 0 keeps the content above the refresh section, which stays in place from one rebuild to
  // the next.
  layout->insertWidget(0, content_);
  // True only on the first run. Without the test each rebuild would add one more stretch at the
  // end.
  if (layout->indexOf(refresh_) < 0) {
    layout->addWidget(refresh_);
    layout->addStretch(1);
  }
}

void ReminderSettings::addMain(QVBoxLayout& form) {
  const rem::ReminderReport& report = reminders_.report();
  const bool on = report.settings.enabled;
  const ReminderAuthorization permission = report.authorization;
  QVBoxLayout* rows = addGroup(
      form, content_,
      on ? QString()
         : QStringLiteral("Get a notification when a task starts or is due at "
                          "a specific time. You can change individual "
                          "reminders in task details."));
  QWidget* box = rows->parentWidget();

  QCheckBox* enabled = toggleRow(QStringLiteral("Remind me on this computer"),
                                 QStringLiteral("reminders-enabled"), on, box);
  // Off and refused: nothing to turn on. On and refused: it can go off.
  enabled->setEnabled(!reminders_.requesting() &&
                      !(!on && permission == ReminderAuthorization::kDenied));
  // The click only asks for the change. What the box shows after the next rebuild comes from the
  // report, whatever was clicked.
  connect(enabled, &QCheckBox::clicked, this, [this](bool checked) {
    if (checked) {
      reminders_.perform(act::Enable{});
    } else {
      reminders_.perform(act::Disable{});
    }
  });
  rows->addWidget(enabled);

  // The state: the first case that holds.
  if (permission == ReminderAuthorization::kDenied) {
    // Refusal goes first, so an error held by the controller at the same time is not drawn.
    QLabel* text = secondaryLabel(box, QStringLiteral("reminders-denied"));
    text->setText(QStringLiteral(
        "Allow Orvanta in system settings under Notifications."));
    rows->addWidget(text);
    rows->addWidget(new ReminderSettingsLink(box));
  } else if (reminders_.error().has_value()) {
    // This case and the unavailable one don't look at the switch, so they show with reminders off
    // as well.
    QLabel* error = errorLabel(box, QStringLiteral("reminders-error"));
    error->setText(*reminders_.error());
    rows->addWidget(error);
    auto* again = new QPushButton(QStringLiteral("Refresh"), box);
    again->setObjectName(QStringLiteral("reminders-refresh-now"));
    connect(again, &QPushButton::clicked, this,
            [this] { reminders_.queueRefresh(true); });
    rows->addWidget(again, 0, Qt::AlignLeft);
  } else if (permission == ReminderAuthorization::kUnavailable) {
    QLabel* text = secondaryLabel(box, QStringLiteral("reminders-unavailable"));
    text->setText(
        QStringLiteral("Open the installed Orvanta app to use notifications."));
    rows->addWidget(text);
  } else if (on && permission == ReminderAuthorization::kNotDetermined) {
    // From here on a state is drawn only with reminders on; when they are off and nothing is
    // wrong, the switch and the footer stand alone. The button sends the same action as the switch
    // and is locked while a request runs.
    auto* allow = new QPushButton(QStringLiteral("Allow Notifications…"), box);
    allow->setObjectName(QStringLiteral("reminders-allow"));
    allow->setEnabled(!reminders_.requesting());
    connect(allow, &QPushButton::clicked, this,
            [this] { reminders_.perform(act::Enable{}); });
    rows->addWidget(allow, 0, Qt::AlignLeft);
  } else if (on) {
    if (report.upcoming.empty()) {
      QLabel* none = secondaryLabel(box, QStringLiteral("reminders-none"));
      none->setText(QStringLiteral("No upcoming reminders."));
      rows->addWidget(none);
    } else {
      auto* next = new QWidget(box);
      auto* line = new QHBoxLayout(next);
      line->setContentsMargins(0, 0, 0, 0);
      line->addWidget(new QLabel(QStringLiteral("Next reminder"), next));
      line->addStretch(1);
      // The first entry is taken as the next reminder, which relies on `upcoming` being ordered by
      // time. The branch above has ruled out an empty list.
      auto* when = new QLabel(QString::fromStdString(core::mediumDateShortTime(
                                  report.upcoming.front().fire)),
                              next);
      when->setObjectName(QStringLiteral("reminders-next"));
      line->addWidget(when);
      rows->addWidget(next);
      // An unset count and zero both end here, so the count can be dereferenced below. With 60
      // upcoming and 5 later the text reads "The next 60 reminders" and "the remaining 5"; the
      // order of the arg calls decides which number goes where.
      if (report.later.value_or(0) >= 1) {
        QLabel* later = secondaryLabel(box, QStringLiteral("reminders-later"));
        later->setText(
            QStringLiteral("The next %1 reminders are scheduled. Open Orvanta "
                           "to schedule the remaining %2 as they approach.")
                .arg(report.upcoming.size())
                .arg(*report.later));
        rows->addWidget(later);
      }
    }
  }

  // Stands outside the chain above, so the check can appear together with an error or with the
  // next reminder.
  if (on && permission == ReminderAuthorization::kAuthorized) {
    // The controller's service outlives the check: its centre is borrowed.
    const rem::ReminderService& service = reminders_.service();
    // Shares an empty owner, so the pointer counts no references and never deletes the centre. It
    // is valid only as long as the controller's service.
    std::shared_ptr<rem::ReminderCenter> center(std::shared_ptr<void>(),
                                                &service.center());
    // The service and the report are copied into the check. Each rebuild makes a new one, so a
    // test still running is cancelled along with the old widget.
    auto* check =
        new ReminderCheck(service, std::move(center), clock_, report, box);
    check->setObjectName(QStringLiteral("reminders-check"));
    rows->addWidget(check);
  }
}

void ReminderSettings::addAlerts(QVBoxLayout& form) {
  const rem::ReminderPreferences& settings = reminders_.report().settings;
  QVBoxLayout* rows = addGroup(form, content_);
  QWidget* box = rows->parentWidget();
  auto* pickers = new QFormLayout;
  pickers->setContentsMargins(0, 0, 0, 0);

  auto* timing = new QComboBox(box);
  timing->setObjectName(QStringLiteral("reminders-timing"));
  const std::pair<const char*, rem::ReminderTiming> timings[] = {
      {"Starts and deadlines", rem::ReminderTiming::kBoth},
      {"Starts only", rem::ReminderTiming::kStarts},
      {"Deadlines only", rem::ReminderTiming::kDeadlines},
  };
  for (const auto& [label, value] : timings) {
    // The value travels as item data, so the rows can be reordered without touching the handler.
    // The row just added is the last one, hence count() - 1.
    timing->addItem(QString::fromUtf8(label), static_cast<int>(value));
    if (value == settings.timing) timing->setCurrentIndex(timing->count() - 1);
  }
  // activated comes only from a choice by the user, so preselecting a row never sends an action.
  connect(timing, &QComboBox::activated, this, [this, timing](int index) {
    reminders_.perform(act::Timing{.timing = static_cast<rem::ReminderTiming>(
                                       timing->itemData(index).toInt())});
  });
  pickers->addRow(QStringLiteral("Notify me"), timing);

  // No row for muted: reminders go off with the toggle above.
  auto* lead = new QComboBox(box);
  lead->setObjectName(QStringLiteral("reminders-lead"));
  for (rem::ReminderLead choice : rem::defaultLeadChoices()) {
    lead->addItem(QString::fromStdString(rem::leadLabel(choice)),
                  rem::rawValue(choice));
    if (choice == settings.leadMinutes)
      lead->setCurrentIndex(lead->count() - 1);
  }
  // A combo box selects its first row by itself once it is filled. Muted has no row, so the
  // selection is cleared rather than showing a lead that isn't set.
  if (settings.leadMinutes == rem::ReminderLead::kMuted) {
    lead->setCurrentIndex(-1);
  }
  connect(lead, &QComboBox::activated, this, [this](int index) {
    // Here the row index itself picks the lead, so the rows must stay in the order of
    // defaultLeadChoices(), with none added or left out.
    reminders_.perform(act::Lead{.lead = rem::defaultLeadChoices().at(index)});
  });
  pickers->addRow(QStringLiteral("Alert"), lead);
  // The form layout was made without a parent; adding it here hands it to the group's box.
  rows->addLayout(pickers);

  QCheckBox* sound =
      toggleRow(QStringLiteral("Play sound"), QStringLiteral("reminders-sound"),
                settings.sound, box);
  connect(sound, &QCheckBox::clicked, this, [this](bool checked) {
    reminders_.perform(act::Sound{.on = checked});
  });
  rows->addWidget(sound);
  QCheckBox* titles =
      toggleRow(QStringLiteral("Show task titles in notifications"),
                QStringLiteral("reminders-titles"), settings.showTitles, box);
  connect(titles, &QCheckBox::clicked, this, [this](bool checked) {
    reminders_.perform(act::Titles{.shown = checked});
  });
  rows->addWidget(titles);
}

void ReminderSettings::addSummary(QVBoxLayout& form) {
  // Refers into the controller's report and is used only while the group is built. The handlers
  // below read the report anew instead of capturing it.
  const std::optional<std::string>& time =
      reminders_.report().settings.summaryTime;
  QVBoxLayout* rows = addGroup(
      form, content_,
      QStringLiteral("One count for all-day starts and deadlines. Titles stay "
                     "hidden."));
  QWidget* box = rows->parentWidget();
  QCheckBox* daily =
      toggleRow(QStringLiteral("Daily summary"),
                QStringLiteral("reminders-summary"), time.has_value(), box);
  connect(daily, &QCheckBox::clicked, this, [this](bool checked) {
    // Off stores no time at all, so the earlier choice is forgotten: a summary set to 18:30,
    // switched off and on again, starts at 09:00.
    reminders_.perform(act::Summary{
        .time = checked ? std::optional<std::string>("09:00") : std::nullopt});
  });
  rows->addWidget(daily);
  // Without a stored time there is no edit to show, and the dereference below relies on this
  // return.
  if (!time.has_value()) return;

  // The stored text's hour and minute whatever this computer's zone: the
  // edit works in UTC on a fixed day.
  auto* row = new QWidget(box);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(new QLabel(QStringLiteral("Summary time"), row));
  line->addStretch(1);
  auto* edit = new QTimeEdit(row);
  edit->setObjectName(QStringLiteral("reminders-summary-time"));
  edit->setTimeSpec(Qt::UTC);
  edit->setDisplayFormat(QStringLiteral("HH:mm"));
  // The edit's UTC setting has to match the moment's zone: "09:00" shows as 09:00 and is read back
  // as "09:00" in every time zone.
  edit->setDateTime(summaryMoment(*time, clock_));
  line->addWidget(edit);
  rows->addWidget(row);
  connect(edit, &QTimeEdit::editingFinished, this, [this, edit] {
    const std::string chosen = engine::utcClockText(
        absl::FromUnixMillis(edit->dateTime().toMSecsSinceEpoch()));
    // editingFinished also comes when the edit merely loses focus. An unchanged time is dropped
    // here, so leaving the field sends no action.
    if (chosen == reminders_.report().settings.summaryTime) return;
    reminders_.perform(act::Summary{.time = chosen});
  });
}

}  // namespace orvanta::ui::reminders
