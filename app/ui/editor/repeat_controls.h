#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "editor/repeat_rule.h"
#include "editor/schedule_field.h"

class QGridLayout;
class QToolButton;
class QVBoxLayout;

// The repeat-rule builder of the Repeat picker and its day pills. They keep
// no rule of their own: the bound text is read on every refresh and every
// action, and every action writes canonical rule text back. Main thread
// only.
namespace orvanta::ui::editor {

// A capsule button for one day choice: indigo with a white semibold label
// when on, else a faint fill of the text colour that deepens under the
// pointer. `help` is its tooltip and accessible name; it reports checked
// while on. A click runs the action only: `on` changes through setOn.
class DayToggle : public QAbstractButton {
  Q_OBJECT

 public:
  DayToggle(QString label, QString help, bool on, std::function<void()> action,
            QWidget* parent = nullptr);

  [[nodiscard]] bool on() const { return isChecked(); }
  void setOn(bool on) { setChecked(on); }
  [[nodiscard]] bool hovering() const { return hovering_; }

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void nextCheckState() override {}

 private:
  bool hovering_ = false;
};

// Exclusive checkable segments that may show none selected. A click on a
// segment reports it; the selection changes only through setSelected.
class SegmentedPicker : public QWidget {
  Q_OBJECT

 public:
  // `label` is the accessible name only.
  SegmentedPicker(const QString& label, const QStringList& titles,
                  QWidget* parent = nullptr);

  void setSelected(std::optional<int> index);
  [[nodiscard]] std::optional<int> selected() const { return selected_; }
  [[nodiscard]] QToolButton* segment(int index) const {
    return segments_.at(index);
  }

 signals:
  void chosen(int index);

 private:
  std::vector<QToolButton*> segments_;
  std::optional<int> selected_;
};

class RepeatControls : public QWidget {
  Q_OBJECT

 public:
  using Binding = orvanta::editor::EditorScheduleField::Binding;

  // `clock` must outlive the view; it stands for today when the anchor is
  // no day.
  RepeatControls(Binding text, std::optional<QString> canonical, QString anchor,
                 const core::Clock& clock, QWidget* parent = nullptr);

  void setCanonical(std::optional<QString> canonical);
  void setAnchor(QString anchor);
  // Reads the text again and redraws the controls from it.
  void refresh();

  // The rule of the text, else of the canonical form.
  [[nodiscard]] std::optional<orvanta::editor::RepeatRule> currentRule() const;

  // 1 = Sunday to 7 = Saturday, from the user's locale.
  [[nodiscard]] static int firstWeekday();

 private:
  enum class Shape { none, daily, weekly, monthDays, monthWeekdays, yearly };

  void choose(orvanta::editor::RepeatChoice choice);
  // Applies `change` to the current rule and writes the result.
  void apply(const std::function<void(orvanta::editor::RepeatRule&)>& change);
  void rebuild(Shape shape);
  DayToggle* addToggle(
      QGridLayout& grid, int row, int column, QString label, QString help,
      std::function<bool(const orvanta::editor::RepeatRule&)> isOn,
      std::function<void(orvanta::editor::RepeatRule&)> change, int span = 1);

  Binding text_;
  std::optional<QString> canonical_;
  QString anchor_;
  const core::Clock& clock_;
  Shape shape_ = Shape::none;

  QVBoxLayout* layout_;
  SegmentedPicker* frequency_;
  QWidget* stepper_;
  QLabel* interval_;
  QToolButton* fewer_;
  QToolButton* more_;
  QWidget* details_ = nullptr;
  SegmentedPicker* monthMode_ = nullptr;
  struct Toggle {
    DayToggle* view;
    std::function<bool(const orvanta::editor::RepeatRule&)> isOn;
  };
  std::vector<Toggle> toggles_;
};

}  // namespace orvanta::ui::editor
