/*
 * Supplies the fonts, colours, buttons and framed sections that the pairing screens are put
 * together from, plus the status lines they share. The helpers set a widget up once from the
 * palette and zoom they find and keep no state. Two parts stay live: the form lock and the status
 * view follow the controller's signals, and the view follows the model's notice too. Each of these
 * also applies the current state at once, since the signals tell only of later changes.
 */
#include "ui/sync/sheet_parts.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>

#include "synclink/pairing_sheet.h"
#include "ui/common/text_zoom.h"

namespace orvanta::ui::sync {

// Scales the zoomed body font by a ratio, so all styles grow together. If the body font is 13
// points, title2 gives 13 * 17 / 13 = 17 and caption gives 10; at 26 points they give 34 and 20.
// Headline changes the weight and not the size.
QFont styledFont(TextStyle style, double z, bool bold) {
  QFont font = common::bodyFont(z);
  // Sizes relative to a 13-point body text.
  double factor = 1;
  switch (style) {
    case TextStyle::body:
      break;
    case TextStyle::title2:
      factor = 17.0 / 13;
      break;
    case TextStyle::headline:
      font.setWeight(QFont::DemiBold);
      break;
    case TextStyle::subheadline:
      factor = 11.0 / 13;
      break;
    case TextStyle::callout:
      factor = 12.0 / 13;
      break;
    case TextStyle::caption:
      factor = 10.0 / 13;
      break;
  }
  if (factor != 1) font.setPointSizeF(font.pointSizeF() * factor);
  // Comes after the switch so that an explicit bold wins over the headline's lighter weight.
  if (bold) font.setWeight(QFont::Bold);
  return font;
}

QLabel* wrappingLabel(const QString& text, QWidget* parent, TextStyle style,
                      double z) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  // Plain text keeps characters such as < or & literal, which matters for error and notice texts
  // that come in from elsewhere.
  label->setTextFormat(Qt::PlainText);
  label->setFont(styledFont(style, z));
  return label;
}

namespace {

// Sets the colour for every palette group, including disabled, so red and secondary text keep
// their tone while a form is locked.
void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  // A button's label draws in its own role.
  palette.setColor(QPalette::ButtonText, color);
  widget->setPalette(palette);
}

}  // namespace

// Reads a role that setTextColor() leaves alone, so a second call gives the same result.
void makeSecondary(QWidget* widget) {
  setTextColor(widget, widget->palette().color(QPalette::PlaceholderText));
}

// A fixed red that does not follow the theme.
void makeRed(QWidget* widget) {
  setTextColor(widget, QColor(0xD7, 0x00, 0x15));
}

QPushButton* plainButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  // Inside a dialog, push buttons are auto-default unless told otherwise, and Return could then
  // press one.
  button->setAutoDefault(false);
  return button;
}

QPushButton* prominentButton(const QString& text, QWidget* parent) {
  QPushButton* button = plainButton(text, parent);
  QPalette palette = button->palette();
  // Background and text colour change as a pair, so the label stays readable on the highlight
  // colour.
  palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
  palette.setColor(QPalette::ButtonText,
                   palette.color(QPalette::HighlightedText));
  button->setPalette(palette);
  QFont font = button->font();
  font.setWeight(QFont::DemiBold);
  button->setFont(font);
  return button;
}

// The holder starts without a parent and gets one when it joins `form`, so that layout should
// already be installed on a widget. Callers may create items with the returned widget as parent;
// adding them to `box` moves them into the frame.
Section addSection(QBoxLayout& form, double z, const QString& header,
                   const QString& footer) {
  auto* holder = new QWidget;
  auto* outer = new QVBoxLayout(holder);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(4);
  if (!header.isEmpty()) {
    QLabel* label = wrappingLabel(header, holder, TextStyle::subheadline, z);
    makeSecondary(label);
    outer->addWidget(label);
  }
  auto* box = new QFrame(holder);
  box->setFrameShape(QFrame::StyledPanel);
  box->setAutoFillBackground(true);
  // Base is the background of text fields, which sets the box off from the window around it.
  box->setBackgroundRole(QPalette::Base);
  auto* items = new QVBoxLayout(box);
  items->setContentsMargins(12, 10, 12, 10);
  items->setSpacing(8);
  outer->addWidget(box);
  if (!footer.isEmpty()) {
    QLabel* label = wrappingLabel(footer, holder, TextStyle::caption, z);
    makeSecondary(label);
    outer->addWidget(label);
  }
  form.addWidget(holder);
  return Section{.widget = holder, .box = items};
}

// Children that were disabled on their own stay disabled when the form is enabled again. The form
// is the context object, so the connection ends with it.
void disableWhileWorking(QWidget& form,
                         const synclink::SyncController& controller) {
  form.setEnabled(!controller.working());
  QObject::connect(
      &controller, &synclink::SyncController::workingChanged, &form,
      [&form, &controller] { form.setEnabled(!controller.working()); });
}

// Keeps references to both sources, which must outlive the view.
StatusLinesView::StatusLinesView(const synclink::SyncController& controller,
                                 const synclink::PairingSetup& setup,
                                 QWidget* parent)
    : QWidget(parent), controller_(controller), setup_(setup) {
  auto* lines = new QVBoxLayout(this);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(4);
  // Spinner and text share one widget so that they show and hide together.
  connecting_ = new QWidget(this);
  connecting_->setObjectName(QStringLiteral("sync-status-connecting"));
  auto* row = new QHBoxLayout(connecting_);
  row->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new QProgressBar(connecting_);
  spinner->setRange(0, 0);
  spinner->setMaximumWidth(80);
  spinner->setTextVisible(false);
  row->addWidget(spinner);
  row->addWidget(new QLabel(QStringLiteral("Connecting…"), connecting_), 1);
  lines->addWidget(connecting_);
  error_ = wrappingLabel({}, this);
  error_->setObjectName(QStringLiteral("sync-status-error"));
  makeRed(error_);
  lines->addWidget(error_);
  notice_ = wrappingLabel({}, this);
  notice_->setObjectName(QStringLiteral("sync-status-notice"));
  makeRed(notice_);
  lines->addWidget(notice_);
  connect(&controller, &synclink::SyncController::workingChanged, this,
          &StatusLinesView::refresh);
  connect(&controller, &synclink::SyncController::errorChanged, this,
          &StatusLinesView::refresh);
  connect(&setup, &synclink::PairingSetup::noticeChanged, this,
          &StatusLinesView::refresh);
  refresh();
}

// The presence of a value decides visibility, not its text: no error clears and hides the label,
// while an error holding an empty string would still show a blank line.
void StatusLinesView::refresh() {
  const synclink::StatusLines lines =
      synclink::statusLines(controller_, setup_);
  connecting_->setVisible(lines.connecting);
  error_->setText(lines.error.value_or(QString()));
  error_->setVisible(lines.error.has_value());
  notice_->setText(lines.notice.value_or(QString()));
  notice_->setVisible(lines.notice.has_value());
}

}  // namespace orvanta::ui::sync
