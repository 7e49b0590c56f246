/*
 * Builds the inspector's column of sequence steps once, in the constructor, from the workspace's
 * library snapshot. chainSteps gives the steps in order; each one found in the library becomes a
 * flat button, followed by a delay line when it names a next step, and "Back to start" may close
 * the column. Nothing here redraws when the library changes, but a click looks its task up afresh.
 * registerSequenceSummary puts a factory for the widget in the shared inspector slot.
 */
#include "ui/flows/sequence_summary.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "flows/sequence_steps.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/common/text_zoom.h"
#include "ui/details/item_details.h"

namespace orvanta::ui::flows {

namespace {

QColor fadedText(const QWidget* widget) {
  QColor color = widget->palette().color(QPalette::WindowText);
  color.setAlphaF(0.55);
  return color;
}

// A secondary line: the symbol, then the text.
QWidget* noteLine(const QString& symbol, const QString& text, const QFont& font,
                  QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  const QColor faded = fadedText(parent);
  // The symbol is a square as tall as one line of the font, so it keeps pace with the text zoom.
  const int side = QFontMetrics(font).height();
  auto* icon = new QLabel(line);
  icon->setPixmap(common::IconCatalog::pixmap(symbol, {side, side}, faded,
                                              parent->devicePixelRatioF()));
  row->addWidget(icon);
  auto* label = new QLabel(text, line);
  label->setObjectName(QStringLiteral("sequenceNote"));
  label->setFont(font);
  common::setTextColor(*label, faded);
  row->addWidget(label);
  row->addStretch(1);
  return line;
}

}  // namespace

QString laterText(std::int64_t days) {
  if (days == 0) return QStringLiteral("Immediately");
  if (days == 1) return QStringLiteral("1 day later");
  return QString::number(days) + QStringLiteral(" days later");
}

SequenceSummary::SequenceSummary(workspace::Workspace& workspace,
                                 const engine::Item& item, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("sequenceSummary"));
  const double z = common::textZoomOf(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(common::scaledLength(8, z));
  const QFont body = common::bodyFont(z);
  QFont caption = common::calloutFont(z);
  // pointSizeF() is -1 for a font sized in pixels, so this step relies on calloutFont setting a
  // point size.
  caption.setPointSizeF(caption.pointSizeF() - 1);
  const QColor text = palette().color(QPalette::WindowText);
  const engine::LibrarySnapshot& library = workspace.library();
  const QPointer<workspace::Workspace> ws(&workspace);

  for (const orvanta::flows::SequenceStep& step :
       orvanta::flows::chainSteps(item, library)) {
    const engine::Item* task = library.item(step.id);
    // A step may name a task the library doesn't hold; it gets neither a button nor a delay line.
    if (task == nullptr) continue;
    const bool current = task->chain && task->chain->active;
    auto* button = new QPushButton(QString::fromStdString(task->title), this);
    button->setObjectName(QStringLiteral("sequenceStep"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; text-align: left; "
                       "padding: 0; }"));
    button->setIcon(common::IconCatalog::icon(
        current ? QStringLiteral("play.circle.fill") : QStringLiteral("circle"),
        current ? common::tintColor(workspace::Tint::blue, this) : text));
    button->setFont(task->id == item.id ? common::semibold(body) : body);
    // The click handler keeps a copy of the id, not the task pointer, because the snapshot may
    // have changed by the time of the click. If the task or the workspace is gone by then, the
    // click does nothing.
    const std::string id = task->id;
    connect(button, &QPushButton::clicked, this, [ws, id] {
      if (ws == nullptr) return;
      if (const engine::Item* shown = ws->library().item(id)) {
        ws->reveal(*shown);
      }
    });
    column->addWidget(button, 0, Qt::AlignLeft);
    entries_.push_back(button);
    // The test is on the stored id alone, so the delay still shows when the next task itself is
    // missing.
    if (task->chain && !task->chain->nextId.empty()) {
      column->addWidget(noteLine(QStringLiteral("arrow.down"),
                                 laterText(task->chain->delayDays), caption,
                                 this));
    }
  }
  // This reads the chain of the item being shown, not that of the last step drawn.
  if (!item.chain || orvanta::flows::isRepeating(*item.chain)) {
    column->addWidget(noteLine(QStringLiteral("arrow.uturn.up"),
                               QStringLiteral("Back to start"), body, this));
  }
}

void registerSequenceSummary() {
  details::InspectorParts::shared().sequenceSummary =
      [](workspace::Workspace& workspace, const engine::Item& item,
         QWidget* parent) -> QWidget* {
    // The parent owns the new widget; with a null parent the caller must delete it.
    return new SequenceSummary(workspace, item, parent);
  };
}

}  // namespace orvanta::ui::flows
