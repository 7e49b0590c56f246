/*
 * Builds the labels the reminder views use for quiet notes and for errors. Both public functions
 * share one builder and differ only in the tint, which is worked out when the label is made.
 */
#include "ui/reminders/reminder_style.h"

#include <QLabel>
#include <QPalette>

#include "ui/common/palette.h"

namespace orvanta::ui::reminders {
namespace {

QLabel* tintedLabel(QWidget* parent, const QString& name, const QColor& tint) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  // Plain text keeps angle brackets in a message literal.
  label->setTextFormat(Qt::PlainText);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, tint);
  label->setPalette(palette);
  return label;
}

}  // namespace

QLabel* secondaryLabel(QWidget* parent, const QString& name) {
  return tintedLabel(parent, name,
                     common::tintColor(workspace::Tint::secondary, parent));
}

QLabel* errorLabel(QWidget* parent, const QString& name) {
  return tintedLabel(parent, name,
                     common::tintColor(workspace::Tint::red, parent));
}

}  // namespace orvanta::ui::reminders
