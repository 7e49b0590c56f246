/*
 * Keeps the zoom, the menu commands and the picker in step with the text size stored under kKey.
 * Commands, picker and key handler write only to the defaults; the changed signal then makes
 * TextSizeRoot set the zoom and the other two refresh. No class here holds its own copy of the
 * size, so each reads the stored one when it needs it.
 */
#include "ui/common/text_size.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>

#include "list/text_size.h"
#include "ui/common/text_zoom.h"

namespace orvanta::ui::common {
namespace {

const QString kKey =
    QString::fromUtf8(list::kTextSizeKey.data(), list::kTextSizeKey.size());

// An unset value goes on as an empty string, which leaves its reading to the list functions.
std::string storedSize(const core::Defaults& defaults) {
  return defaults.textValue(kKey).value_or(QString()).toStdString();
}

// X11's Lock bit in the native state of a key event.
constexpr quint32 kCapsLockMask = 0x2;

}  // namespace

TextSizeRoot::TextSizeRoot(core::Defaults& defaults, QWidget* content,
                           QObject* parent)
    : QObject(parent), defaults_(defaults), content_(content) {
  connect(&defaults_, &core::Defaults::changed, this,
          [this](const QString& key) {
            if (key == kKey) apply();
          });
  // The signal reports only later changes, so the size already stored is applied here.
  apply();
}

void TextSizeRoot::apply() {
  const double z = list::textSizePercent(storedSize(defaults_)) / 100.0;
  // The stored percent becomes a factor, 125 giving 1.25. Setting it signals the open sheets
  // before the content's font changes.
  TextZoom::instance().setValue(z);
  // The QPointer turns null if the content is destroyed first.
  if (content_ != nullptr) content_->setFont(bodyFont(z));
}

// The actions are children of this object, so it must live as long as the menus that show them.
TextSizeCommands::TextSizeCommands(core::Defaults& defaults, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      bigger_(new QAction(QStringLiteral("Make Text Bigger"), this)),
      smaller_(new QAction(QStringLiteral("Make Text Smaller"), this)),
      normal_(new QAction(QStringLiteral("Make Text Normal Size"), this)) {
  bigger_->setShortcut(QKeySequence(QStringLiteral("Ctrl++")));
  smaller_->setShortcut(QKeySequence(QStringLiteral("Ctrl+-")));
  normal_->setShortcut(QKeySequence(QStringLiteral("Ctrl+0")));
  connect(bigger_, &QAction::triggered, this, [this] { step(1); });
  connect(smaller_, &QAction::triggered, this, [this] { step(-1); });
  connect(normal_, &QAction::triggered, this,
          [this] { defaults_.setText(kKey, QStringLiteral("100")); });
  connect(&defaults_, &core::Defaults::changed, this,
          [this](const QString& key) {
            if (key == kKey) refresh();
          });
  refresh();
}

void TextSizeCommands::step(int steps) {
  // Worked out again when it runs: the value may have moved since.
  const std::optional<std::string> next =
      list::steppedTextSize(storedSize(defaults_), steps);
  // Without a further step nothing is written, so no change is signalled.
  if (next) defaults_.setText(kKey, QString::fromStdString(*next));
}

void TextSizeCommands::refresh() {
  const std::string stored = storedSize(defaults_);
  bigger_->setEnabled(list::steppedTextSize(stored, 1).has_value());
  smaller_->setEnabled(list::steppedTextSize(stored, -1).has_value());
  // Compares the percent and not the text, so whatever reads as 100 disables the action.
  normal_->setEnabled(list::textSizePercent(stored) != 100);
}

TextSizePicker::TextSizePicker(core::Defaults& defaults, QWidget* parent)
    : QWidget(parent), defaults_(defaults), box_(new QComboBox(this)) {
  setObjectName(QStringLiteral("textSizePicker"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Text size"), this);
  title->setBuddy(box_);
  layout->addWidget(title);
  layout->addWidget(box_);
  // The percent travels as item data: refresh looks entries up by it and a choice stores it, so
  // the labels are free to change.
  for (int step : list::kTextSizeSteps) {
    box_->addItem(QString::fromStdString(list::textSizeLabel(step)), step);
  }
  refresh();
  // `activated` comes only from the user's choice, not from setCurrentIndex, so refresh never
  // writes the value back.
  connect(box_, &QComboBox::activated, this, [this](int index) {
    defaults_.setText(kKey, QString::number(box_->itemData(index).toInt()));
  });
  connect(&defaults_, &core::Defaults::changed, this,
          [this](const QString& key) {
            if (key == kKey) refresh();
          });
}

void TextSizePicker::refresh() {
  const int index =
      box_->findData(list::textSizePercent(storedSize(defaults_)));
  // findData gives -1 for a percent that is not among the steps; the box then keeps its entry.
  if (index >= 0 && index != box_->currentIndex()) box_->setCurrentIndex(index);
}

bool handleTextSizeKey(const QKeyEvent& event, core::Defaults& defaults,
                       const Beep& beep) {
  if (event.type() != QEvent::KeyPress || event.key() != Qt::Key_Equal) {
    return false;
  }
  // Ctrl must be all that is left once the keypad flag is gone: Ctrl+Shift+= still holds Shift and
  // is refused.
  const Qt::KeyboardModifiers held =
      event.modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
  if (held != Qt::ControlModifier) return false;
  // Qt has no modifier flag for Caps Lock, so it is read from the native state, whose bits have
  // this meaning only on X11.
  if (QGuiApplication::platformName() == QLatin1String("xcb") &&
      (event.nativeModifiers() & kCapsLockMask) != 0) {
    return false;
  }
  const std::optional<std::string> next =
      list::steppedTextSize(storedSize(defaults), 1);
  if (next) {
    defaults.setText(kKey, QString::fromStdString(*next));
  } else if (beep) {
    beep();
  } else {
    QApplication::beep();
  }
  // Taken even when there is no larger step, so the key ends in the beep and reaches no widget.
  return true;
}

TextSizeKeyFilter::TextSizeKeyFilter(core::Defaults& defaults, Beep beep,
                                     QObject* parent)
    : QObject(parent), defaults_(defaults), beep_(std::move(beep)) {
  qApp->installEventFilter(this);
}

TextSizeKeyFilter::~TextSizeKeyFilter() {
  // qApp is null once the application is gone, which can come before this destructor.
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool TextSizeKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  // A key press reaches the application's filters once per widget it is
  // offered to; only the first delivery, to the focus widget, counts.
  if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    // True ends the delivery here. After false the press goes on, and the filter may see it again
    // for each parent widget, with the same answer.
    return handleTextSizeKey(*static_cast<QKeyEvent*>(event), defaults_, beep_);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace orvanta::ui::common
