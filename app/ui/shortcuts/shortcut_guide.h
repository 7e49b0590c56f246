#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

// The "Keyboard Shortcuts" sheet: a fixed, read-only list of the library
// window's keys. It only describes them; the commands handle the keys where
// they live. Main thread only.
namespace orvanta::ui::shortcuts {

// A description and its key combination.
using KeyRow = std::pair<QString, QString>;

// The window's rows in display order, each combination written for this
// platform (core::keyText).
[[nodiscard]] const std::vector<KeyRow>& windowKeys();

class ShortcutGuide : public QWidget {
  Q_OBJECT

 public:
  // `keys` fixed for the guide's life; `dismiss` runs on "Done" and Return.
  ShortcutGuide(std::vector<KeyRow> keys, std::function<void()> dismiss,
                QWidget* parent = nullptr);

  [[nodiscard]] const std::vector<KeyRow>& keys() const { return keys_; }

 private:
  std::vector<KeyRow> keys_;
};

// Registers the guide for the `shortcuts` sheet with windowKeys(). Call once
// before the window is made.
void registerShortcutGuide();

}  // namespace orvanta::ui::shortcuts
