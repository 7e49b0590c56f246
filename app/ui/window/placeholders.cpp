#include "ui/window/placeholders.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "workspace/places.h"

namespace orvanta::ui::window {
namespace {

constexpr int kRouteRole = Qt::UserRole + 1;

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QPalette palette = label->palette();
  QColor colour = palette.color(QPalette::WindowText);
  colour.setAlphaF(0.55);
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

PlacesList::PlacesList(workspace::Workspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace), list_(new QListWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(list_);
  list_->setObjectName(QStringLiteral("places"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The sidebar's own tone, as the window's background beside the list.
  list_->viewport()->setAutoFillBackground(false);
  list_->setAutoFillBackground(false);
  rebuild();
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) {
    const QString route = it->data(kRouteRole).toString();
    if (!route.isEmpty()) workspace_.setRoute(route.toStdString());
  });
  connect(&workspace_, &workspace::Workspace::routeChanged, this,
          &PlacesList::followRoute);
  connect(&common::TextZoom::instance(), &common::TextZoom::changed, this,
          &PlacesList::rebuild);
}

void PlacesList::rebuild() {
  const double z = common::textZoomOf(this);
  list_->clear();
  list_->setFont(common::bodyFont(z));
  list_->setIconSize(common::scaledSize({18, 18}, z));
  list_->setSpacing(std::max(1, common::scaledLength(1, z)));
  const auto add = [&](const std::vector<workspace::Destination>& places) {
    for (const workspace::Destination& place : places) {
      auto* item = new QListWidgetItem(
          common::IconCatalog::icon(place.icon,
                                    common::tintColor(place.tint, this)),
          place.name, list_);
      item->setData(kRouteRole, place.id);
      item->setData(Qt::AccessibleTextRole,
                    QStringLiteral("place-") + place.id);
      item->setSizeHint(QSize(0, common::scaledLength(30, z)));
    }
  };
  const auto gap = [&] {
    auto* item = new QListWidgetItem(list_);
    item->setFlags(Qt::NoItemFlags);
    item->setSizeHint(QSize(0, common::scaledLength(12, z)));
  };
  add(workspace::Destination::primary());
  gap();
  add(workspace::Destination::projects());
  gap();
  add(workspace::Destination::secondary());
  followRoute();
}

void PlacesList::followRoute() {
  const QString route = QString::fromStdString(workspace_.route());
  list_->clearSelection();
  for (int i = 0; i < list_->count(); ++i) {
    if (list_->item(i)->data(kRouteRole).toString() == route) {
      list_->item(i)->setSelected(true);
      list_->setCurrentRow(i, QItemSelectionModel::NoUpdate);
    }
  }
}

QWidget* quietText(const QString& text, const QString& name, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(name);
  auto* layout = new QVBoxLayout(page);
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
  detail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  connect(&workspace_, &workspace::Workspace::selectedChanged, this,
          &SelectionSummary::refresh);
  connect(&workspace_, &workspace::Workspace::libraryChanged, this,
          &SelectionSummary::refresh);
  refresh();
}

void SelectionSummary::refresh() {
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
  detail_->setVisible(!notes.isEmpty());
}

}  // namespace orvanta::ui::window
