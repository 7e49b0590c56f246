/*
 * Draws and runs a small frameless window for typing one task, while its QuickEntryPanelModel
 * holds the title, the place, the problem and the saving state. Typing and menu choices reach the
 * model through Qt signals that setting a widget from code does not send; the model's own signals
 * come back to updateControls, applyProblem and applySaved, which change the widgets. Sizes go
 * from show through applyZoom and showProblem to layoutContent, which places the children by hand.
 * Escape, Close and loss of activation only hide the window, so a save under way carries on and
 * its result still reaches the widgets.
 */
#include "ui/quickentry/quick_entry_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "list/text_size.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"

namespace orvanta::ui::quickentry {
namespace {

using system::QuickEntryPlace;

// Cap on the height of the problem text, in lines. showProblem and layoutContent both apply it, so
// that the panel and the label agree; the tooltip holds the whole text.
constexpr int kProblemLines = 4;

int scaled(double length, double z) { return common::scaledLength(length, z); }

QColor placeColor(QuickEntryPlace place, const QWidget* widget) {
  return common::tintColor(place == QuickEntryPlace::kInbox
                               ? workspace::Tint::blue
                               : workspace::Tint::orange,
                           widget);
}

// A font `pixels` device-independent pixels high, as the title's.
QFont titleFont(double pixels, QFont::Weight weight) {
  QFont font = QApplication::font();
  // Qt refuses a pixel size of zero or less, hence the floor of 1. At zoom 1.5 the title's 19
  // becomes 28.5, which lround takes to 29.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
  font.setWeight(weight);
  return font;
}

bool isReturn(const QKeyEvent& event) {
  // The keypad's Enter arrives with KeypadModifier set, so that bit is masked out. With Shift,
  // Ctrl or another modifier the key does not count as Return.
  return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
         (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool isEscape(const QKeyEvent& event) {
  return event.key() == Qt::Key_Escape && event.modifiers() == Qt::NoModifier;
}

}  // namespace

QuickEntryPanel::QuickEntryPanel(workspace::Workspace& workspace,
                                 core::Defaults& defaults, QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      defaults_(defaults),
      model_(workspace, defaults),
      icon_(new QLabel(this)),
      title_(new QLineEdit(this)),
      place_(new QComboBox(this)),
      close_(new QPushButton(QStringLiteral("Close"), this)),
      add_(new QPushButton(QStringLiteral("Add"), this)),
      problem_(new QLabel(this)) {
  setObjectName(QStringLiteral("quick-entry"));
  setWindowTitle(QStringLiteral("Orvanta Quick Entry"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(static_cast<int>(kWidth), static_cast<int>(kHeight));
  buildContent();

  // The model may already hold a kept draft. setText does not emit textEdited, so filling the
  // field is not taken for an edit.
  title_->setText(model_.title());
  // The enum value serves as the menu index, so the values must follow the order of
  // kQuickEntryPlaces, in which buildContent adds the entries.
  place_->setCurrentIndex(static_cast<int>(model_.place()));
  connect(title_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.setTitle(text); });
  connect(place_, &QComboBox::activated, this,
          [this](int index) { changePlace(index); });
  connect(add_, &QPushButton::clicked, &model_,
          &system::QuickEntryPanelModel::submit);
  connect(close_, &QPushButton::clicked, this, &QWidget::hide);
  connect(&model_, &system::QuickEntryPanelModel::controlsChanged, this,
          &QuickEntryPanel::updateControls);
  connect(&model_, &system::QuickEntryPanelModel::problemChanged, this,
          &QuickEntryPanel::applyProblem);
  connect(&model_, &system::QuickEntryPanelModel::saved, this,
          &QuickEntryPanel::applySaved);
  setFocusProxy(title_);
  updateControls();
}

QuickEntryPanel::~QuickEntryPanel() = default;

void QuickEntryPanel::buildContent() {
  QIcon appIcon = QApplication::windowIcon();
  if (appIcon.isNull()) {
    // No icon of its own is installed for the app: its check mark stands
    // in.
    appIcon =
        common::IconCatalog::icon(QStringLiteral("checkmark.circle.fill"),
                                  placeColor(QuickEntryPlace::kInbox, this));
  }
  icon_->setObjectName(QStringLiteral("icon"));
  // The icon itself is kept as a property, because the label holds only a pixmap of one size;
  // applyZoom renders a new one from it.
  icon_->setProperty("appIcon", QVariant::fromValue(appIcon));
  icon_->setScaledContents(true);
  icon_->setAccessibleName(QString());
  icon_->setFocusPolicy(Qt::NoFocus);

  title_->setObjectName(QStringLiteral("title"));
  title_->setFrame(false);
  title_->setAttribute(Qt::WA_MacShowFocusRect, false);
  title_->setAccessibleName(QStringLiteral("Task title"));
  title_->setStyleSheet(QStringLiteral("background: transparent"));
  title_->installEventFilter(this);

  place_->setObjectName(QStringLiteral("place"));
  place_->setFrame(false);
  place_->setAccessibleName(QStringLiteral("Add to"));
  for (const QuickEntryPlace place : system::kQuickEntryPlaces) {
    place_->addItem(
        common::IconCatalog::icon(QString::fromUtf8(system::placeSymbol(place)),
                                  placeColor(place, this)),
        system::placeTitle(place),
        QString::fromUtf8(system::placeValue(place)));
  }

  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setWordWrap(true);
  problem_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette red = problem_->palette();
  red.setColor(QPalette::WindowText,
               common::tintColor(workspace::Tint::red, this));
  problem_->setPalette(red);
  QFont callout = QApplication::font();
  callout.setPointSizeF(callout.pointSizeF() * 12.0 / 13.0);
  problem_->setFont(callout);
  problem_->hide();

  close_->setObjectName(QStringLiteral("close"));
  close_->setFlat(true);
  close_->setToolTip(QStringLiteral("Keep this draft and close (Esc)"));
  // Without a focus policy, a click on Close or Add leaves the keyboard focus where it is.
  close_->setFocusPolicy(Qt::NoFocus);

  add_->setObjectName(QStringLiteral("add"));
  // Return is not tied to this flag: only a QDialog presses its default button on that key. Here
  // the key handlers submit.
  add_->setDefault(true);
  add_->setFocusPolicy(Qt::NoFocus);
  // The prominent button: drawn in the accent colour.
  QPalette accent = add_->palette();
  accent.setColor(QPalette::Button, accent.color(QPalette::Highlight));
  accent.setColor(QPalette::ButtonText,
                  accent.color(QPalette::HighlightedText));
  add_->setPalette(accent);
  add_->setIcon(common::IconCatalog::icon(
      QStringLiteral("return"), accent.color(QPalette::HighlightedText)));
  // The symbol goes after the title.
  add_->setLayoutDirection(Qt::RightToLeft);

  // Recorded after the problem line has got its smaller font, since these copies are what every
  // later zoom starts from. The title is left out: applyZoom builds its font from a pixel size.
  for (QWidget* control :
       std::initializer_list<QWidget*>{place_, close_, add_, problem_}) {
    standardFonts_.emplace_back(control, control->font());
  }
  applyZoom(1.0);
}

void QuickEntryPanel::applyZoom(double z) {
  zoom_ = z;
  title_->setFont(titleFont(19 * z, QFont::Medium));
  title_->setPlaceholderText(QStringLiteral("New task"));
  // Scaling starts from the stored zoom 1 fonts and not from the current ones, so zooms do not
  // multiply: going from 1.5 to 0.85 gives 0.85, not 1.275.
  for (auto& [control, font] : standardFonts_) {
    control->setFont(common::scaledFont(font, z));
  }
  const int iconWidth = scaled(kIconWidth, z);
  icon_->setFixedSize(iconWidth, iconWidth);
  const QIcon appIcon = icon_->property("appIcon").value<QIcon>();
  icon_->setPixmap(
      appIcon.pixmap(QSize(iconWidth, iconWidth), devicePixelRatioF()));
  add_->setIconSize(QSize(scaled(13, z), scaled(13, z)));
  place_->setIconSize(QSize(scaled(15, z), scaled(15, z)));
  // Forced, because the panel must be resized and laid out for the new zoom even when there is no
  // problem to show. It comes last, as the text height depends on the fonts set above.
  showProblem(model_.problem(), true);
}

int QuickEntryPanel::baseHeight() const { return scaled(kHeight, zoom_); }

void QuickEntryPanel::showProblem(const std::optional<QString>& text,
                                  bool force) {
  // isHidden tells the label's own state; isVisible would also be false whenever the panel itself
  // is hidden.
  if (!force && !text && problem_->isHidden()) return;
  problem_->setText(text.value_or(QString()));
  problem_->setToolTip(text.value_or(QString()));
  problem_->setVisible(text.has_value());
  // The width left for the text: at zoom 1, 83 is the left margin 16, the icon 36, the gap 9 and
  // the right margin 22, which leaves 425 of 508.
  const int width = scaled(kWidth, zoom_) - scaled(83, zoom_);
  problem_->setFixedWidth(width);
  int height = baseHeight();
  if (text) {
    const int lines = problem_->fontMetrics().lineSpacing() * kProblemLines;
    // With a line spacing of 15 the text takes at most 60, so the panel at zoom 1 grows from 112
    // to no more than 112 + 60 + 8 = 180.
    height += std::min(problem_->heightForWidth(width), lines) + 8;
  }
  // Resizing keeps the top left corner: the panel grows downwards.
  resize(scaled(kWidth, zoom_), height);
  // Called directly, since a hidden widget gets its resize event only when shown, and an unchanged
  // size brings none.
  layoutContent();
  if (isVisible()) update();
}

void QuickEntryPanel::updateControls() {
  title_->setEnabled(model_.fieldsEnabled());
  place_->setEnabled(model_.fieldsEnabled());
  add_->setEnabled(model_.addEnabled());
  add_->setText(model_.addTitle());
  // The text of Add decides its width, and Close is placed from the left edge of Add, so a new
  // text moves both.
  layoutContent();
}

// Places the children from the current size of the panel. The icon, title and problem hang from
// the top left, the place menu, Close and Add from the bottom, so extra height opens up between
// them. The margins are fixed pixels at each zoom.
void QuickEntryPanel::layoutContent() {
  const int w = width();
  const int h = height();
  const int iconWidth = icon_->width();
  icon_->move(16, 16);
  const int titleLeft = 16 + iconWidth + 9;
  const int titleHeight = title_->sizeHint().height();
  title_->setGeometry(titleLeft, 16 + (iconWidth - titleHeight) / 2,
                      w - 22 - titleLeft, titleHeight);
  if (!problem_->isHidden()) {
    const int lines = problem_->fontMetrics().lineSpacing() * kProblemLines;
    problem_->setGeometry(
        titleLeft, 16 + iconWidth + 3, w - 22 - titleLeft,
        std::min(problem_->heightForWidth(problem_->width()), lines));
  }
  // Add is at least 82 wide, so a short text does not shrink it. At a width of 508 it then starts
  // at 508 - 16 - 82 = 410, and Close ends 14 before that.
  const QSize addSize(std::max(82, add_->sizeHint().width()),
                      add_->sizeHint().height());
  const QRect add(QPoint(w - 16 - addSize.width(), h - 15 - addSize.height()),
                  addSize);
  add_->setGeometry(add);
  const QSize closeSize = close_->sizeHint();
  close_->setGeometry(add.left() - 14 - closeSize.width(),
                      add.top() + (add.height() - closeSize.height()) / 2,
                      closeSize.width(), closeSize.height());
  const QSize placeSize = place_->sizeHint();
  place_->setGeometry(18, add.top() + (add.height() - placeSize.height()) / 2,
                      placeSize.width(), placeSize.height());
}

// QWidget::show is not virtual, so a call through a QWidget pointer skips the zoom, the placing
// and the focus done here.
void QuickEntryPanel::show() {
  if (isHidden()) {
    const double z =
        list::textSizePercent(
            defaults_.textValue(QString::fromUtf8(list::kTextSizeKey))
                .value_or(QString())
                .toStdString()) /
        100.0;
    // The zoom has to be set before the position is worked out, which uses the panel's width and
    // height.
    if (z != zoom_) applyZoom(z);
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
      const QRectF area = screen->availableGeometry();
      // Centred across, a little above the middle (0.63 of the room from
      // the bottom).
      const double x = area.center().x() - width() * 0.5;
      // On a screen area 1000 high, a panel of 112 leaves 888; 0.37 of that puts the top edge
      // about 329 below the area's top.
      const double y = area.top() + (area.height() - height()) * 0.37;
      move(static_cast<int>(std::round(x)), static_cast<int>(std::round(y)));
    }
  }
  QWidget::show();
  raise();
  activateWindow();
  // While a save runs the title is disabled and could not take the focus.
  if (!model_.saving()) focusTitle();
}

void QuickEntryPanel::focusTitle() {
  title_->setFocus(Qt::OtherFocusReason);
  title_->setCursorPosition(static_cast<int>(title_->text().size()));
  title_->deselect();
}

void QuickEntryPanel::changePlace(int index) {
  // The index comes from the widget, so it is checked before it is used on the array.
  if (index < 0 ||
      index >= static_cast<int>(system::kQuickEntryPlaces.size())) {
    return;
  }
  model_.setPlace(system::kQuickEntryPlaces[static_cast<std::size_t>(index)]);
  // Puts the insertion point back in the title, so that typing can go on after a choice in the
  // menu.
  if (isActiveWindow() && !model_.saving()) focusTitle();
}

void QuickEntryPanel::applySaved() {
  hide();
  // Not through the edit signal: no draft is written for the emptied field.
  title_->setText(QString());
  // setCurrentIndex does not emit activated, so changePlace is not run and the model's place is
  // not set from here.
  place_->setCurrentIndex(0);
  showProblem(std::nullopt);
  updateControls();
}

void QuickEntryPanel::applyProblem() {
  showProblem(model_.problem());
  // A panel in the background, or hidden while its save went on, shows the problem without moving
  // the focus.
  if (model_.problem() && isActiveWindow()) focusTitle();
}

void QuickEntryPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = kRadius * zoom_;
  QPainterPath shape;
  // A pen 1 wide is centred on its path; the inset of half a pixel keeps the whole edge inside the
  // widget.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius,
                       radius);
  QColor fill = palette().color(QPalette::Window);
  fill.setAlpha(242);
  painter.fillPath(shape, fill);
  QColor edge = palette().color(QPalette::WindowText);
  edge.setAlpha(40);
  painter.setPen(QPen(edge, 1));
  painter.drawPath(shape);
}

// Sees the title's keys before the line edit does. Returning true ends the event there; otherwise
// it could travel on to keyPressEvent and be handled twice.
bool QuickEntryPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == title_ && event->type() == QEvent::KeyPress) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    // Both are taken here, also when Add is disabled.
    if (isReturn(key)) {
      model_.submit();
      return true;
    }
    if (isEscape(key)) {
      hide();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Handles the same two keys when they reach the panel itself, as when the title is disabled during
// a save and has lost the focus.
void QuickEntryPanel::keyPressEvent(QKeyEvent* event) {
  if (isReturn(*event)) {
    model_.submit();
    return;
  }
  if (isEscape(*event)) {
    hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

void QuickEntryPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The event also comes when the panel becomes active, which needs no action.
  if (event->type() != QEvent::ActivationChange || isActiveWindow()) return;
  // Looked at once the focus has settled: a panel that got it back stays.
  QTimer::singleShot(0, this, [panel = QPointer<QuickEntryPanel>(this)] {
    // Checked again because the panel may have been hidden or activated between the event and this
    // callback.
    if (panel && panel->isVisible() && !panel->isActiveWindow()) {
      panel->hide();
    }
  });
}

void QuickEntryPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutContent();
}

}  // namespace orvanta::ui::quickentry
