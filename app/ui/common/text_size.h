#pragma once

#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "core/defaults.h"

class QAction;
class QKeyEvent;

// The text size setting ("textSize" in the user defaults) as the views use
// it. Main thread only; `defaults` must outlive whatever takes it.
namespace orvanta::ui::common {

// Binds TextZoom to textSizePercent("textSize") / 100: at once and on every
// change of the value, whoever made it. The application makes one for the
// main window's content, whose font becomes the body font at that zoom (the
// default font at 1); other windows, such as the settings, keep theirs.
class TextSizeRoot : public QObject {
  Q_OBJECT

 public:
  explicit TextSizeRoot(core::Defaults& defaults, QWidget* content = nullptr,
                        QObject* parent = nullptr);

 private:
  void apply();
  core::Defaults& defaults_;
  QPointer<QWidget> content_;
};

// "Make Text Bigger" (Ctrl++), "Make Text Smaller" (Ctrl+-) and "Make Text
// Normal Size" (Ctrl+0), each enabled while it would change the size; the
// menu that holds them places them between two separators.
class TextSizeCommands : public QObject {
  Q_OBJECT

 public:
  explicit TextSizeCommands(core::Defaults& defaults,
                            QObject* parent = nullptr);

  [[nodiscard]] QAction* bigger() const { return bigger_; }
  [[nodiscard]] QAction* smaller() const { return smaller_; }
  [[nodiscard]] QAction* normal() const { return normal_; }

 private:
  void step(int steps);
  void refresh();

  core::Defaults& defaults_;
  QAction* bigger_;
  QAction* smaller_;
  QAction* normal_;
};

// The settings window's "Text size" choice: one entry per step, labelled by
// textSizeLabel; choosing one stores it, and it follows the stored value.
class TextSizePicker : public QWidget {
  Q_OBJECT

 public:
  explicit TextSizePicker(core::Defaults& defaults, QWidget* parent = nullptr);

  [[nodiscard]] QComboBox* box() const { return box_; }

 private:
  void refresh();

  core::Defaults& defaults_;
  QComboBox* box_;
};

// The system beep, QApplication::beep unless a test records it.
using Beep = std::function<void()>;

// Ctrl+= (the keypad flag aside; Shift, Alt, Meta or Caps Lock held is no
// match): steps the size up, or beeps at the largest. Answers whether it
// took the event; every other event is left alone.
[[nodiscard]] bool handleTextSizeKey(const QKeyEvent& event,
                                     core::Defaults& defaults,
                                     const Beep& beep = {});

// handleTextSizeKey for every key press of the process, before any widget
// sees it; installed on the application by its constructor.
class TextSizeKeyFilter : public QObject {
  Q_OBJECT

 public:
  explicit TextSizeKeyFilter(core::Defaults& defaults, Beep beep = {},
                             QObject* parent = nullptr);
  ~TextSizeKeyFilter() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  core::Defaults& defaults_;
  Beep beep_;
};

}  // namespace orvanta::ui::common
