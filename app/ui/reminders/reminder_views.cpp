/*
 * Draws the parts of the reminder views that deal with delivery and with one task's times: the way
 * to the notification settings, the test notification, and the rows for a task's reminders. Each
 * widget keeps the last report it was given and redraws from it when a new report, a palette
 * change or its own source of news arrives. For the check that source is the delivery check's
 * signal; for the times it is a loop that wakes at each minute.
 */
#include "ui/reminders/reminder_views.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/async.h"
#include "reminders/delivery_check.h"
#include "reminders/task_preview.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "ui/reminders/reminder_style.h"

namespace orvanta::ui::reminders {

namespace {

namespace rem = orvanta::reminders;

QColor secondaryColor(const QWidget* widget) {
  return common::tintColor(workspace::Tint::secondary, widget);
}

// A point below the body text, scaled by the zoom.
QFont calloutFont(double z) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // A font sized in pixels reports a point size of -1, and Qt accepts only sizes above zero, hence
  // the floor: 13 becomes 12, while -1 becomes 1 and not -2.
  font.setPointSizeF(std::max(1.0, font.pointSizeF() - 1));
  return common::scaledFont(font, z);
}

}  // namespace

ReminderSettingsLink::ReminderSettingsLink(QWidget* parent)
    : QWidget(parent), note_(nullptr) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* open =
      new QPushButton(QStringLiteral("Open Notification Settings"), this);
  open->setObjectName(QStringLiteral("reminders-open-settings"));
  layout->addWidget(open, 0, Qt::AlignLeft);
  note_ = secondaryLabel(this, QStringLiteral("reminders-settings-note"));
  note_->setText(
      QStringLiteral("Open Settings, choose Notifications, then Orvanta."));
  // The written directions stay hidden until the button has been pressed.
  note_->setVisible(false);
  layout->addWidget(note_);
  connect(open, &QPushButton::clicked, this,
          &ReminderSettingsLink::openNotificationSettings);
}

// Always ends by showing the written directions, so pressing the button again changes nothing
// more.
void ReminderSettingsLink::openNotificationSettings() {
  // No desktop names a link to its notification settings: refused.
  unavailable_ = true;
  note_->setVisible(unavailable_);
}

// The widgets are all made before the signals are connected and redraw runs, since redraw uses
// each of them without a null check.
ReminderCheck::ReminderCheck(rem::ReminderService service,
                             std::shared_ptr<rem::ReminderCenter> system,
                             core::Clock& clock, rem::ReminderReport report,
                             QWidget* parent)
    : QWidget(parent),
      report_(std::move(report)),
      check_(new rem::DeliveryCheck(std::move(service), std::move(system),
                                    clock, this)) {
  auto* layout = new QVBoxLayout(this);
  warning_ = secondaryLabel(this, QStringLiteral("reminders-warning"));
  layout->addWidget(warning_);

  test_ = new QPushButton(this);
  test_->setObjectName(QStringLiteral("reminders-test"));
  layout->addWidget(test_, 0, Qt::AlignLeft);

  feedbackRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(feedbackRow_);
  row->setContentsMargins(0, 0, 0, 0);
  feedbackIcon_ = new QLabel(feedbackRow_);
  feedbackIcon_->setObjectName(QStringLiteral("reminders-feedback-icon"));
  row->addWidget(feedbackIcon_, 0, Qt::AlignTop);
  feedback_ =
      secondaryLabel(feedbackRow_, QStringLiteral("reminders-feedback"));
  row->addWidget(feedback_, 1);
  layout->addWidget(feedbackRow_);

  link_ = new ReminderSettingsLink(this);
  link_->setObjectName(QStringLiteral("reminders-settings-link"));
  layout->addWidget(link_);
  layout->addStretch(1);

  connect(test_, &QPushButton::clicked, check_, &rem::DeliveryCheck::start);
  connect(check_, &rem::DeliveryCheck::changed, this, &ReminderCheck::redraw);
  redraw();
}

// The check goes first, so that its task ends before the rows it draws.
ReminderCheck::~ReminderCheck() { delete check_; }

// Replaces only the report; a delivery check that is under way goes on and keeps its feedback.
void ReminderCheck::setReport(rem::ReminderReport report) {
  report_ = std::move(report);
  redraw();
}

void ReminderCheck::changeEvent(QEvent* event) {
  // The icons are drawn in a colour taken from the palette, so a new palette needs them made
  // again.
  if (event->type() == QEvent::PaletteChange) redraw();
  QWidget::changeEvent(event);
}

void ReminderCheck::redraw() {
  // A report without delivery details gives no warning, as there is nothing to judge by.
  const std::optional<QString> warning =
      report_.delivery.has_value()
          ? rem::deliveryWarning(report_.settings.sound, *report_.delivery)
          : std::nullopt;
  warning_->setText(warning.value_or(QString()));
  warning_->setVisible(warning.has_value());

  const QColor text = palette().color(QPalette::ButtonText);
  if (check_->checking()) {
    test_->setText(QStringLiteral("Checking delivery\u2026"));
    test_->setIcon(common::IconCatalog::icon(QStringLiteral("clock"), text));
  } else {
    test_->setText(QStringLiteral("Send Test Notification"));
    test_->setIcon(
        common::IconCatalog::icon(QStringLiteral("bell.badge"), text));
  }
  // Disabled while a check runs, so a click cannot start a second one on top of it.
  test_->setEnabled(!check_->checking());

  const std::optional<QString>& feedback = check_->feedback();
  feedbackRow_->setVisible(feedback.has_value());
  feedback_->setText(feedback.value_or(QString()));
  feedbackIcon_->setVisible(check_->confirmed());
  if (check_->confirmed()) {
    // The tick is as tall as a line of text, and the device pixel ratio keeps it sharp on dense
    // screens.
    const int side = fontMetrics().height();
    feedbackIcon_->setPixmap(common::IconCatalog::pixmap(
        QStringLiteral("checkmark.circle.fill"), QSize(side, side),
        secondaryColor(this), devicePixelRatioF()));
  }

  // The link shows beside a warning, or once a finished check has feedback without confirmation.
  // During a check, or after a confirmed one, only a warning brings it up.
  link_->setVisible(
      warning.has_value() ||
      (feedback.has_value() && !check_->checking() && !check_->confirmed()));
}

TaskReminderTimes::TaskReminderTimes(engine::Item item,
                                     rem::ReminderReport report,
                                     core::Clock& clock,
                                     std::function<void()> atTime,
                                     QWidget* parent)
    : QWidget(parent),
      item_(std::move(item)),
      report_(std::move(report)),
      clock_(clock),
      atTime_(std::move(atTime)),
      rows_(new QVBoxLayout(this)) {
  rows_->setContentsMargins(0, 0, 0, 0);
  redraw();
  // Drawn anew at the start of each minute.
  core::spawn(this, [this](core::CancelToken token) -> QCoro::Task<> {
    core::Clock& clock = clock_;
    while (true) {
      const absl::Time now = clock.now();
      // The next whole minute: at 1,900,000,020 seconds less 20, which is 17:46:40, it sleeps 20
      // seconds. Exactly on a minute it sleeps the full 60, so the loop never spins on a zero
      // wait.
      const absl::Time next =
          absl::FromUnixSeconds((absl::ToUnixSeconds(now) / 60 + 1) * 60);
      // A sleep that gives false ends the loop before redraw, so a cancelled wait does not touch
      // the widget again.
      if (!co_await clock.sleep(next - now, token)) co_return;
      redraw();
    }
  });
}

void TaskReminderTimes::setReport(rem::ReminderReport report) {
  report_ = std::move(report);
  redraw();
}

void TaskReminderTimes::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) redraw();
  QWidget::changeEvent(event);
}

void TaskReminderTimes::redraw() {
  // Rows go later: the at-time button may be the one being clicked.
  while (QLayoutItem* old = rows_->takeAt(0)) {
    // takeAt hands the layout item over, so it is deleted below; a stretch has no widget and needs
    // only that.
    if (QWidget* widget = old->widget()) {
      widget->hide();
      // The old row lives on until the event loop deletes it. Without its name, a lookup by name
      // finds the new row instead.
      widget->setObjectName(QString());
      widget->deleteLater();
    }
    delete old;
  }
  const rem::TaskReminderPreview preview =
      rem::preview(item_, report_, clock_.now());
  const rem::TaskReminderTexts texts =
      rem::reminderTexts(preview, report_.later);
  // Kept for callers to ask whether there is anything to show; when there is not, the layout is
  // left without rows.
  empty_ = texts.empty();
  if (empty_) return;

  const double z = common::textZoomOf(this);
  rows_->setSpacing(common::scaledLength(5, z));
  const QFont font = calloutFont(z);
  const auto row = [&](const QString& name, const QString& text) {
    QLabel* label = secondaryLabel(this, name);
    label->setFont(font);
    label->setText(text);
    rows_->addWidget(label);
    label->show();
  };
  // Texts hold scheduled events only, while preview.events holds others too, so the index skips
  // those. With an elapsed event first and a scheduled one second, the first text is named by
  // events[1]. This needs a scheduled event for each text, in the same order, or the index would
  // run past the end.
  std::size_t index = 0;
  for (const QString& text : texts.scheduled) {
    // Each scheduled event's row is named by its kind.
    while (preview.events[index].status !=
           rem::TaskReminderPreview::Event::Status::kScheduled) {
      ++index;
    }
    row(QStringLiteral("reminder-scheduled-") +
            QString::fromStdString(preview.events[index++].kind),
        text);
  }
  if (texts.elapsed.has_value()) {
    row(QStringLiteral("reminder-elapsed"), *texts.elapsed);
    auto* button = new QPushButton(
        QStringLiteral("Use \u201CAt the time\u201D for this task"), this);
    button->setObjectName(QStringLiteral("reminder-at-time"));
    button->setFlat(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText,
                     common::tintColor(workspace::Tint::blue, this));
    button->setPalette(palette);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; "
                       "text-align: left; }"));
    connect(button, &QPushButton::clicked, this, [this] {
      // The callback may be empty, and calling an empty std::function would throw.
      if (atTime_) atTime_();
    });
    rows_->addWidget(button, 0, Qt::AlignLeft);
    button->show();
  }
  if (texts.beyond.has_value()) {
    row(QStringLiteral("reminder-beyond"), *texts.beyond);
  }
  rows_->addStretch(1);
}

}  // namespace orvanta::ui::reminders
