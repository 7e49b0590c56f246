/*
 * Builds the two clickable calendar lines and the popup that an event line opens. Both lines hand
 * their label to inset, which sets up the layout, cursor and hover repainting, and both paint
 * through paintPlain. An event line looks up its calendar and zoom once, when it is built, and
 * reuses them for the label, the tooltip and the popup. A click on the other line goes through the
 * workspace and then the shared hooks.
 */
#include "ui/calendar/calendar_lines.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QStyleOption>
#include <QVBoxLayout>

#include "ui/calendar/event_views.h"
#include "ui/calendar/view_hooks.h"
#include "ui/common/text_zoom.h"

namespace orvanta::ui::calendar {
namespace {

namespace cal = orvanta::calendar;

constexpr int kSideInset = 8;
constexpr double kDetailWidth = 300;
constexpr int kDetailMargin = 16;

// The Fixed vertical policy holds a line to the height of its sizeHint, which both classes read
// back from the layout made here.
void inset(QAbstractButton& line, QWidget& label) {
  auto* row = new QHBoxLayout(&line);
  row->setContentsMargins(kSideInset, 0, kSideInset, 0);
  row->setSpacing(0);
  row->addWidget(&label);
  line.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  line.setCursor(Qt::PointingHandCursor);
  // The wash follows the pointer.
  line.setAttribute(Qt::WA_Hover);
}

// The plain button: no frame, a light wash under the pointer.
void paintPlain(QAbstractButton& line) {
  // isDown is tested as well as the pointer, so a press from the keyboard also shows the wash.
  if (!line.underMouse() && !line.isDown()) return;
  QPainter painter(&line);
  QColor wash = line.palette().color(QPalette::WindowText);
  wash.setAlphaF(line.isDown() ? 0.10F : 0.05F);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(wash);
  painter.drawRoundedRect(QRectF(line.rect()), 6, 6);
}

}  // namespace

QString calendarHelp(const std::optional<cal::CalendarSource>& source) {
  if (!source) return {};
  QString help = QString::fromStdString(source->title);
  if (!source->account.empty()) {
    help += QStringLiteral(" · ") + QString::fromStdString(source->account);
  }
  return help;
}

// source_ is looked up through entry_, not the moved-from parameter, so entry_ has to stay
// declared before source_ in the class.
EventLine::EventLine(const cal::CalendarContext& context, cal::DayEvent entry,
                     QWidget* parent)
    : QAbstractButton(parent),
      context_(context),
      entry_(std::move(entry)),
      source_(context.source(entry_.event.calendar)),
      zoom_(common::textZoomOf(parent)) {
  setObjectName(QStringLiteral("event-row"));
  label_ = new CalendarEventLabel(entry_, source_, context.zone(),
                                  LabelSizes{.gutter = 32}, zoom_, this);
  inset(*this, *label_);
  setToolTip(calendarHelp(source_));
  setAccessibleName(label_->accessibleName());
  connect(this, &QAbstractButton::clicked, this, &EventLine::openDetail);
}

EventLine::~EventLine() { delete popup_; }

QSize EventLine::sizeHint() const {
  return layout() != nullptr ? layout()->sizeHint() : QSize();
}

void EventLine::paintEvent(QPaintEvent* /*event*/) { paintPlain(*this); }

void EventLine::openDetail() {
  // popup_ is a QPointer and turns null once the closed popup is deleted, so further clicks do
  // nothing until then.
  if (popup_ != nullptr) return;
  auto* popup = new QFrame(this, Qt::Popup);
  popup->setObjectName(QStringLiteral("event-popup"));
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFrameShape(QFrame::StyledPanel);
  auto* box = new QVBoxLayout(popup);
  box->setContentsMargins(kDetailMargin, kDetailMargin, kDetailMargin,
                          kDetailMargin);
  box->addWidget(
      new CalendarEventDetail(entry_, source_, context_.zone(), zoom_, popup));
  popup->setFixedWidth(common::scaledLength(kDetailWidth, zoom_));
  // The size must be settled before the position is worked out, because the centring reads the
  // popup's width.
  popup->adjustSize();
  // Below the line, centred on it, kept on the screen.
  const QPoint below = mapToGlobal(QPoint(width() / 2, height()));
  QPoint at(below.x() - popup->width() / 2, below.y());
  if (QScreen* screen = this->screen()) {
    const QRect room = screen->availableGeometry();
    // std::clamp needs its lower bound no greater than its upper one. The max ensures that when
    // the popup is wider than the screen, which then pins it to the left edge.
    at.setX(std::clamp(at.x(), room.left(),
                       std::max(room.left(), room.right() - popup->width())));
  }
  popup->move(at);
  popup_ = popup;
  popup->show();
}

CalendarUnchosenLine::CalendarUnchosenLine(workspace::Workspace& workspace,
                                           QWidget* parent)
    : QAbstractButton(parent), workspace_(workspace) {
  setObjectName(QStringLiteral("calendars-unchosen"));
  label_ = new CalendarUnchosenLabel(LabelSizes{.gutter = 24},
                                     common::textZoomOf(parent), this);
  inset(*this, *label_);
  setAccessibleName(label_->accessibleName());
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The tab is set before the hook runs, so the settings open on it. With no hook set, only the
    // tab changes.
    workspace_.setSettingsTab("Calendar");
    if (const auto& open = CalendarViewHooks::shared().openSettings) open();
  });
}

QSize CalendarUnchosenLine::sizeHint() const {
  return layout() != nullptr ? layout()->sizeHint() : QSize();
}

void CalendarUnchosenLine::paintEvent(QPaintEvent* /*event*/) {
  paintPlain(*this);
}

}  // namespace orvanta::ui::calendar
