#pragma once

#include <QString>

class QLabel;
class QWidget;

// The text styles the reminder views share. Main thread only.
namespace orvanta::ui::reminders {

// A wrapping plain-text label named `name` in the secondary colour.
[[nodiscard]] QLabel* secondaryLabel(QWidget* parent, const QString& name);
// The same in red, for errors.
[[nodiscard]] QLabel* errorLabel(QWidget* parent, const QString& name);

}  // namespace orvanta::ui::reminders
