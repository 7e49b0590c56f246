#pragma once

#include <QCalendarWidget>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "core/clock.h"
#include "editor/date_field.h"
#include "ui/editor/schedule_button.h"

// The Start and Deadline buttons of the editor and their calendar popover.
// Main thread only.
namespace orvanta::ui::editor {

// The popover: the text, the engine's reading, a month calendar at UTC, the
// time with its zone and fold. Every control writes the field's text.
class CalendarPicker : public QWidget {
  Q_OBJECT

 public:
  // `field` and `clock` must outlive the picker; `dismiss` closes it.
  CalendarPicker(orvanta::editor::EditorDateField& field,
                 const core::Clock& clock, std::function<void()> dismiss,
                 QWidget* parent = nullptr);

  [[nodiscard]] orvanta::editor::EditorCalendarPicker& model() {
    return model_;
  }
  [[nodiscard]] QLineEdit& textField() const { return *text_; }
  [[nodiscard]] QLabel& status() const { return *status_; }
  [[nodiscard]] QPushButton& todayButton() const { return *today_; }
  [[nodiscard]] QPushButton& tomorrowButton() const { return *tomorrow_; }
  [[nodiscard]] QPushButton& clearButton() const { return *clear_; }
  [[nodiscard]] QCalendarWidget& calendar() const { return *calendar_; }
  [[nodiscard]] QCheckBox& timeToggle() const { return *hasTime_; }
  [[nodiscard]] QTimeEdit& timeField() const { return *time_; }
  [[nodiscard]] QPushButton& doneButton() const { return *done_; }
  [[nodiscard]] QToolButton& zoneMenu() const { return *zone_; }
  [[nodiscard]] QCheckBox& laterFold() const { return *fold_; }
  // The zone row; hidden while there is no time.
  [[nodiscard]] QWidget& zoneRow() const { return *zoneRow_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  orvanta::editor::EditorCalendarPicker model_;
  bool refreshing_ = false;
  QLineEdit* text_;
  QLabel* status_;
  QPushButton* today_;
  QPushButton* tomorrow_;
  QPushButton* clear_;
  QCalendarWidget* calendar_;
  QCheckBox* hasTime_;
  QTimeEdit* time_;
  QPushButton* done_;
  QWidget* zoneRow_;
  QToolButton* zone_;
  QCheckBox* fold_;
};

// The Start (blue) or Deadline (red) button over `field`; it reads the text
// while shown and opens a CalendarPicker. `field` and `clock` must outlive
// the button.
class DateFieldButton : public EditorScheduleButton {
  Q_OBJECT

 public:
  DateFieldButton(orvanta::editor::EditorDateField& field,
                  const core::Clock& clock, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  orvanta::editor::EditorDateField& field_;
};

// "Today", "Tomorrow" or the short day, as the lists show days.
[[nodiscard]] std::string editorDayLabel(std::string_view key,
                                         std::string_view today);

}  // namespace orvanta::ui::editor
