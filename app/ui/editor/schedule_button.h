#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <functional>
#include <optional>

#include "editor/schedule_field.h"

class QShortcut;

// The editor's compact field button: symbol, name, chevron and a two-line
// value, opening a popover whose content a factory makes (the schedule
// pickers here, calendars for the date fields). Main thread only.
namespace orvanta::ui::editor {

class EditorScheduleButton : public QAbstractButton {
  Q_OBJECT

 public:
  // Closes the popover.
  using Dismiss = std::function<void()>;
  // Makes the popover's content each time it opens; the popover owns it.
  using Content = std::function<QWidget*(Dismiss dismiss)>;

  struct Look {
    QString name;
    QString symbol;  // an IconCatalog name
    QColor tint;
    QString placeholder;  // shown while the value is empty
    orvanta::editor::ScheduleShortcut shortcut;
  };

  EditorScheduleButton(Look look, Content content, QWidget* parent = nullptr);
  ~EditorScheduleButton() override;

  [[nodiscard]] const Look& look() const { return look_; }
  [[nodiscard]] const QString& value() const { return value_; }
  void setValue(QString value);
  [[nodiscard]] const std::optional<QString>& error() const { return error_; }
  void setError(std::optional<QString> error);

  // Without it the hover highlight fades in and out over 0.12 s.
  void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }

  [[nodiscard]] bool showing() const { return !popover_.isNull(); }
  void setShowing(bool showing);
  // The open popover, else null.
  [[nodiscard]] QFrame* popover() const { return popover_.data(); }
  [[nodiscard]] bool hovering() const { return hovering_; }

  // The tooltip: the error, else the name, the value and the shortcut.
  [[nodiscard]] QString helpText() const;
  // The error, else the value, else the placeholder.
  [[nodiscard]] QString accessibleValue() const;

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 signals:
  void showingChanged(bool showing);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setHovering(bool hovering);
  void highlight();
  void describe();

  Look look_;
  Content content_;
  QString value_;
  std::optional<QString> error_;
  bool hovering_ = false;
  bool reduceMotion_ = false;
  double highlight_ = 0;  // 0 to 1: the share of the hover background
  QVariantAnimation fade_;
  QShortcut* shortcut_;
  QPointer<QFrame> popover_;
};

// The Repeat or Lead time button of `field`, kept up to date with it; it
// explains the field while it is shown and opens a SchedulePicker. `field`
// and `clock` must outlive the button.
class ScheduleFieldButton : public EditorScheduleButton {
  Q_OBJECT

 public:
  ScheduleFieldButton(orvanta::editor::EditorScheduleField& field,
                      const core::Clock& clock, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  orvanta::editor::EditorScheduleField& field_;
};

}  // namespace orvanta::ui::editor
