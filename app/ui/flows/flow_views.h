#pragma once

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>

#include "core/defaults.h"
#include "engine/item.h"
#include "engine/task_flow.h"

// The two small views of follow-up flows. Main thread only.
namespace orvanta::ui::flows {

// What completing a task creates: one entry per link of its current step
// whose target exists (a repeat, or a follow-up, with the target's title,
// the detail line and the weather it waits for). Empty without a flow or a
// current step. Weather labels read remembered city names from `defaults`
// under the library namespace `scope`; `defaults` must outlive the view.
class FlowSummary : public QWidget {
  Q_OBJECT

 public:
  FlowSummary(const engine::Item& item, std::string scope,
              const core::Defaults& defaults, QWidget* parent = nullptr);

  // "Same day", "1 day later", "3 days later", then "Up to 2 open", "1
  // checklist item", "2 follow-ups" where they apply, joined by " · ".
  [[nodiscard]] static std::string detailLine(
      const engine::TaskFlow::Link& link, const engine::TaskFlow::Step& target);

  // The symbol a weather condition is drawn with.
  [[nodiscard]] static QString conditionSymbol(const std::string& condition);

  [[nodiscard]] int entries() const { return entries_; }

 private:
  int entries_ = 0;
};

// The stepper of a FlowCount: 0 to the largest 64-bit value over the text
// of a line edit it does not own (QSpinBox stops at 32 bits).
class CountStepper : public QAbstractSpinBox {
  Q_OBJECT

 public:
  explicit CountStepper(QLineEdit& text, QWidget* parent = nullptr);

  // The text read as a whole number; 0 when it is none or below 1.
  [[nodiscard]] std::int64_t value() const;

  void stepBy(int steps) override;
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  [[nodiscard]] StepEnabled stepEnabled() const override;

 private:
  QLineEdit& text_;
};

// A compact whole-number field: a 52-point text field (placeholder "0",
// `label` as its accessible name) and a stepper. It edits the text without
// checking it; the owner checks when it saves.
class FlowCount : public QWidget {
  Q_OBJECT

 public:
  FlowCount(const QString& value, const QString& label,
            QWidget* parent = nullptr);

  [[nodiscard]] QString value() const { return field_->text(); }
  void setValue(const QString& value);
  [[nodiscard]] QLineEdit* field() const { return field_; }
  [[nodiscard]] CountStepper* stepper() const { return stepper_; }

 signals:
  void valueChanged(const QString& value);

 private:
  QLineEdit* field_;
  CountStepper* stepper_;
};

}  // namespace orvanta::ui::flows
