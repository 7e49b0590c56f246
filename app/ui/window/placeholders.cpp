/*
 * Builds a centred, dimmed message page and a summary panel that shows the selected item's title
 * and body lines. The panel keeps no copy of the item: its constructor and two workspace signals
 * all lead to one refresh, which reads the selection again and rewrites both labels.
 */
#include "ui/window/placeholders.h"

#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "ui/common/text_zoom.h"

namespace orvanta::ui::window {
namespace {

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QPalette palette = label->palette();
  QColor colour = palette.color(QPalette::WindowText);
  // Fading the palette's own text colour to 55% opacity keeps its hue; setColor without a group
  // applies the result to the active, inactive and disabled states alike.
  colour.setAlphaF(0.55);
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

QWidget* quietText(const QString& text, const QString& name, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(name);
  auto* layout = new QVBoxLayout(page);
  // Equal stretches above and below keep the label vertically centred.
  layout->addStretch();
  layout->addWidget(secondaryLabel(text, page));
  layout->addStretch();
  return page;
}

SelectionSummary::SelectionSummary(workspace::Workspace& workspace,
                                   QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      title_(new QLabel(this)),
      detail_(secondaryLabel({}, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(title_);
  layout->addWidget(detail_);
  layout->addStretch();
  title_->setWordWrap(true);
  // Replaces the centring set by secondaryLabel.
  detail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  connect(&workspace_, &workspace::Workspace::selectedChanged, this,
          &SelectionSummary::refresh);
  connect(&workspace_, &workspace::Workspace::libraryChanged, this,
          &SelectionSummary::refresh);
  // Fills the labels at once, since the signals only report later changes.
  refresh();
}

void SelectionSummary::refresh() {
  // Null means nothing is selected, so each use below checks it.
  const engine::Item* item = workspace_.selectedItem();
  QFont font =
      common::scaledFont(common::bodyFont(common::textZoomOf(this)), 1.3);
  font.setBold(item != nullptr);
  title_->setFont(font);
  title_->setAlignment(item != nullptr ? Qt::AlignLeft : Qt::AlignCenter);
  title_->setText(item != nullptr ? QString::fromStdString(item->title)
                                  : QStringLiteral("No Selection"));
  QStringList notes;
  if (item != nullptr) {
    for (const std::string& line : item->body) {
      notes << QString::fromStdString(line);
    }
  }
  detail_->setText(notes.join('\n'));
  // An empty body or no selection hides the label, while a body holding one empty string still
  // shows it.
  detail_->setVisible(!notes.isEmpty());
}

}  // namespace orvanta::ui::window
