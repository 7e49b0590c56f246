#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/clock.h"
#include "editor/schedule_field.h"

// The popover content of the Repeat and Lead time fields: the text, the
// engine's reading, the quick choices, Clear and Done. Every edit writes the
// field's text at once; the picker keeps no draft. Main thread only.
namespace orvanta::ui::editor {

class RepeatControls;

class SchedulePicker : public QWidget {
  Q_OBJECT

 public:
  // `field` and `clock` must outlive the picker; `dismiss` closes it.
  SchedulePicker(orvanta::editor::EditorScheduleField& field,
                 const core::Clock& clock, std::function<void()> dismiss,
                 QWidget* parent = nullptr);

  [[nodiscard]] QLineEdit& textField() const { return *text_; }
  [[nodiscard]] QLabel& message() const { return *message_; }
  [[nodiscard]] QPushButton& clearButton() const { return *clear_; }
  [[nodiscard]] QPushButton& doneButton() const { return *done_; }
  // The Repeat field's controls; null for Lead time.
  [[nodiscard]] RepeatControls* repeatControls() const { return controls_; }
  // The Lead time field's six presets; empty for Repeat.
  [[nodiscard]] const std::vector<QPushButton*>& presetButtons() const {
    return presets_;
  }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refreshState();

  orvanta::editor::EditorScheduleField& field_;
  std::function<void()> dismiss_;
  QLineEdit* text_;
  QLabel* message_;
  RepeatControls* controls_ = nullptr;
  std::vector<QPushButton*> presets_;
  QPushButton* clear_;
  QPushButton* done_;
};

}  // namespace orvanta::ui::editor
