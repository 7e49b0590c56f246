/*
 * Builds the Calendar tab from the context's present state and turns clicks into tasks on that
 * context. Widgets are not updated in place: a change signal starts a zero timer, the timer calls
 * rebuild(), and rebuild() throws content_ away and makes a new one. What the checkboxes show
 * after a change is therefore what the context holds, not what the click asked for. The outer
 * widget adds the reads, on its first showing and on activation, whose results come back through
 * the same signals.
 */
#include "ui/calendar/settings_pane.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "calendar/account_groups.h"
#include "core/async.h"
#include "ui/calendar/event_views.h"
#include "ui/common/icon_catalog.h"

namespace orvanta::ui::calendar {
namespace {

namespace cal = orvanta::calendar;

constexpr double kSecondary = 0.55;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Plain text keeps Qt from reading markup into the string, which for the note can contain a folder
// path. The object name is how the tests find the label.
QLabel* wrapped(const QString& text, const QString& name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Only the alpha changes, so the tone starts from the palette's own text colour at the time of
// drawing.
void secondary(QLabel& label) {
  QPalette palette = label.palette();
  QColor tone = palette.color(QPalette::WindowText);
  tone.setAlphaF(static_cast<float>(kSecondary));
  palette.setColor(QPalette::WindowText, tone);
  label.setPalette(palette);
}

// A settings group: a box under an optional header.
QVBoxLayout* section(QVBoxLayout& form, QWidget* parent,
                     const QString& header = {}) {
  if (!header.isEmpty()) {
    auto* title = new QLabel(header, parent);
    title->setObjectName(QStringLiteral("calendars-account"));
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    form.addSpacing(8);
    form.addWidget(title);
  }
  auto* box = new QFrame(parent);
  box->setFrameShape(QFrame::StyledPanel);
  // The layout is installed on the box, so widgets added to it become the box's children even when
  // they were made with another parent.
  auto* inner = new QVBoxLayout(box);
  inner->setContentsMargins(12, 10, 12, 10);
  inner->setSpacing(8);
  form.addWidget(box);
  return inner;
}

}  // namespace

CalendarSettingsSections::CalendarSettingsSections(
    cal::CalendarContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("calendar-settings-sections"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  soon_.setSingleShot(true);
  // Zero means the next turn of the event loop. Several signals in one turn restart the same timer
  // and give a single rebuild.
  soon_.setInterval(0);
  connect(&soon_, &QTimer::timeout, this, &CalendarSettingsSections::rebuild);
  // The switch or a checkbox may be the sender: they are replaced only
  // after their signal.
  for (const auto signal : {&cal::CalendarContext::enabledChanged,
                            &cal::CalendarContext::accessChanged,
                            &cal::CalendarContext::requestingChanged,
                            &cal::CalendarContext::calendarsChanged,
                            &cal::CalendarContext::selectedChanged}) {
    // The overload without arguments keeps the interval of 0 set above.
    connect(&context_, signal, &soon_, qOverload<>(&QTimer::start));
  }
  rebuild();
}

void CalendarSettingsSections::rebuild() {
  soon_.stop();
  // Deletes every section and checkbox at once, so this must not run inside a signal of one of
  // them. On the first call the pointer is null and nothing happens.
  delete content_;
  content_ = new QWidget(this);
  auto* form = new QVBoxLayout(content_);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(6);
  addFirstSection(*form);
  addAccounts(*form);
  form->addStretch();
  layout()->addWidget(content_);
}

void CalendarSettingsSections::addFirstSection(QVBoxLayout& form) {
  QVBoxLayout* box = section(form, content_);
  auto* enabled =
      new QCheckBox(QStringLiteral("Show calendar events"), content_);
  enabled->setObjectName(QStringLiteral("calendars-enabled"));
  // The state is set before toggled is connected; the other way round, each rebuild would start a
  // setEnabled task by itself.
  enabled->setChecked(context_.enabled());
  // While a request for access is open the switch cannot be flipped.
  enabled->setEnabled(!context_.requesting());
  connect(enabled, &QCheckBox::toggled, this,
          [this](bool on) { core::spawn(this, context_.setEnabled(on)); });
  box->addWidget(enabled);
  if (context_.enabled()) {
    const std::optional<cal::AccessNote> note =
        context_.accessNote("computer", "system settings");
    if (note) {
      auto* text =
          wrapped(qs(note->text), QStringLiteral("calendars-state"), content_);
      secondary(*text);
      box->addWidget(text);
      if (note->remedy == cal::CalendarRemedy::kAllow) {
        auto* allow =
            new QPushButton(QStringLiteral("Allow Calendar Access…"), content_);
        allow->setObjectName(QStringLiteral("calendars-allow"));
        // The switch is already on when this button shows; enabling again is what leads to the
        // request for access.
        connect(allow, &QPushButton::clicked, this,
                [this] { core::spawn(this, context_.setEnabled(true)); });
        box->addWidget(allow, 0, Qt::AlignLeft);
      } else if (note->remedy == cal::CalendarRemedy::kOpenSettings) {
        // No link to a settings page can be formed for a folder's rights:
        // the button is there and does nothing.
        auto* open =
            new QPushButton(QStringLiteral("Open system settings"), content_);
        open->setObjectName(QStringLiteral("calendars-open-settings"));
        box->addWidget(open, 0, Qt::AlignLeft);
      }
    }
  }
  auto* footer = wrapped(
      QStringLiteral("See appointments beside your tasks in Today and "
                     "Upcoming. Orvanta reads them on this computer and never "
                     "changes, syncs or shares them."),
      QStringLiteral("calendars-footer"), content_);
  secondary(*footer);
  form.addWidget(footer);
}

void CalendarSettingsSections::addAccounts(QVBoxLayout& form) {
  // Without granted access the first section's note stands alone, with no empty account boxes
  // under it.
  if (!context_.enabled() ||
      context_.access() != cal::CalendarAccess::kGranted) {
    return;
  }
  for (const cal::AccountGroup& group :
       cal::accountGroups(context_.calendars())) {
    QVBoxLayout* box = section(form, content_, qs(group.name));
    for (const cal::CalendarSource& calendar : group.calendars) {
      auto* row = new QCheckBox(qs(calendar.title), content_);
      // Named by title, so two calendars of the same title share an object name; the choice below
      // goes by id instead.
      row->setObjectName(qs("calendar-" + calendar.title));
      row->setIcon(common::IconCatalog::icon(QStringLiteral("circle.fill"),
                                             tintColor(calendar)));
      row->setChecked(context_.selected().contains(calendar.id));
      // The id is copied into the lambda because `calendar` belongs to a group that is gone once
      // the loop ends.
      connect(row, &QCheckBox::toggled, this,
              [this, id = calendar.id](bool on) {
                core::spawn(this, context_.setChosen(id, on));
              });
      box->addWidget(row);
    }
  }
}

CalendarSettings::CalendarSettings(cal::CalendarContext& context,
                                   core::WindowState& windows, QWidget* parent)
    : QWidget(parent),
      context_(context),
      sections_(new CalendarSettingsSections(context, this)) {
  setObjectName(QStringLiteral("calendar-settings"));
  auto* form = new QVBoxLayout(this);
  form->setContentsMargins(20, 20, 20, 20);
  form->addWidget(sections_);
  // Access may have changed in the system's settings meanwhile.
  connect(&windows, &core::WindowState::activated, this, [this] {
    if (isVisible()) refresh();
  });
}

// Only the first showing reads. Hiding the tab and showing it again leaves shown_ true and starts
// nothing.
void CalendarSettings::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  refresh();
}

// Nothing is drawn here: changes found by the read reach the sections through the context's
// signals.
void CalendarSettings::refresh() { core::spawn(this, context_.refresh()); }

}  // namespace orvanta::ui::calendar
