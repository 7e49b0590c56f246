/*
 * Shows the rows of a SidebarModel in a tree view, paints them at the text zoom and turns clicks
 * and drops into workspace calls. Control runs in a circle: a chosen row sets the workspace's
 * route, and a route change selects the matching row, with following_ breaking the loop. Folding
 * takes a similar path through the model's section state. A drag calls targetAt while it moves to
 * fill hover_, which paintEvent draws, and again on the drop, which acts on the answer. After a
 * model reset the headers, folding, selection and scroll offset are restored in that order.
 */
#include "ui/sidebar/sidebar.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "ordering/drag_count.h"
#include "ordering/project_tree.h"
#include "ordering/task_drag.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/menu_builder.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "ui/ordering/drag_runner.h"
#include "workspace/places.h"
#include "workspace/project_drag.h"
#include "workspace/smart_list_menu.h"

namespace orvanta::ui::sidebar {
namespace {

using workspace::SidebarModel;
using Kind = SidebarModel::Kind;
using Section = SidebarModel::Section;

// The places that take dropped tasks.
constexpr std::array<std::string_view, 4> kTaskDropPlaces = {
    "today", "next", "waiting", "someday"};

// An index without the role reads as 0 here, so callers that may hold an invalid index check it
// first or compare the role themselves, as smartListAt does.
Kind kindOf(const QModelIndex& index) {
  return static_cast<Kind>(index.data(SidebarModel::kKindRole).toInt());
}

QColor secondaryText(const QPalette& palette) {
  QColor colour = palette.color(QPalette::WindowText);
  colour.setAlphaF(0.55);
  return colour;
}

// The symbol filled with a top-to-bottom gradient of `tint`.
void paintSymbol(QPainter& painter, const QString& name, const QRectF& rect,
                 const QColor& tint, qreal ratio) {
  // The symbol is fetched in white because just its alpha matters: SourceIn keeps the pixmap's
  // coverage and replaces its colour with the gradient. The inner block ends the painter on the
  // pixmap before the pixmap is drawn.
  QPixmap pixmap =
      common::IconCatalog::pixmap(name, rect.size().toSize(), Qt::white, ratio);
  {
    QPainter fill(&pixmap);
    fill.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QLinearGradient gradient(0, 0, 0, rect.height());
    gradient.setColorAt(0, tint.lighter(135));
    gradient.setColorAt(1, tint);
    fill.fillRect(QRectF(QPointF(0, 0), rect.size()), gradient);
  }
  painter.drawPixmap(rect.topLeft(), pixmap);
}

// The track circle and, over it, the arc of `fraction` from twelve o'clock.
void paintRing(QPainter& painter, const QRectF& rect, double fraction,
               const QColor& blue) {
  // The pen is 2 wide and centred on its path, so the circle is pulled in by 1 on each side to
  // keep the stroke inside `rect`. A 13-wide rect gives an 11-wide circle.
  const QRectF ring = rect.adjusted(1, 1, -1, -1);
  QColor track = blue;
  track.setAlphaF(0.26);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(track, 2));
  painter.drawEllipse(ring);
  const double clamped = std::clamp(fraction, 0.0, 1.0);
  // Without this return an empty project would still show a dot, because the round cap is painted
  // even on an arc of no length.
  if (clamped <= 0) return;
  painter.setPen(QPen(blue, 2, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arcs in sixteenths of a degree, from three o'clock and counter-clockwise. So 90 * 16
  // starts at twelve and the minus sign runs clockwise: a fraction of 0.5 spans -2880, which ends
  // at six o'clock.
  painter.drawArc(ring, 90 * 16, -static_cast<int>(clamped * 360 * 16));
}

// Headers use 11/13 of the body font. A QFont carries its size in points or in pixels and answers
// -1 for the other, hence the two branches. A 13 point body gives 11 points, and 20 pixels give 16
// by integer division, with 1 as the floor because setPixelSize refuses less.
QFont headerFont(double z) {
  QFont font = common::bodyFont(z);
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
  } else if (font.pixelSize() > 0) {
    font.setPixelSize(std::max(1, font.pixelSize() * 11 / 13));
  }
  font.setWeight(QFont::DemiBold);
  return font;
}

// The drop calls of the workspace take a list, so the one decoded payload is wrapped in one. The
// list is empty when the data holds no such payload, as when an area's row is dragged and carries
// just its id.
std::vector<orvanta::ordering::TaskDrag> decoded(const QMimeData* data) {
  std::vector<orvanta::ordering::TaskDrag> items;
  if (auto drag = orvanta::ordering::fromMimeData(data)) items.push_back(*drag);
  return items;
}

}  // namespace

// ---- SidebarDelegate ----

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  // The scaled design height can be smaller than the text when the font is large, so the font's
  // height plus 4 is the floor. At zoom 1.5 a place asks for 24 * 1.5 = 36, and a font 40 high
  // raises that to 44.
  const double z = common::textZoomOf(option.widget);
  const int text = QFontMetrics(option.font).height() + 4;
  switch (kindOf(index)) {
    case Kind::kSection:
      return {option.rect.width(), std::max(common::scaledLength(28, z), text)};
    case Kind::kArea:
    case Kind::kProject:
      return {option.rect.width(), std::max(common::scaledLength(23, z), text)};
    case Kind::kPlace:
    case Kind::kSmartList:
      break;
  }
  return {option.rect.width(), std::max(common::scaledLength(24, z), text)};
}

void SidebarDelegate::paint(QPainter* painter,
                            const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  const Kind kind = kindOf(index);
  if (kind == Kind::kSection) return;  // drawn by its header
  const QWidget* widget = option.widget;
  const double z = common::textZoomOf(widget);
  const common::Appearance appearance = common::appearanceOf(widget);
  // A delegate can be asked to paint without a widget, and then a ratio of 1 is used.
  const qreal ratio = widget != nullptr ? widget->devicePixelRatioF() : 1.0;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRectF rect = QRectF(option.rect).adjusted(6 * z, 1, -6 * z, -1);
  if ((option.state & QStyle::State_Selected) != 0) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(common::selectionTint(appearance));
    painter->drawRoundedRect(rect, 6 * z, 6 * z);
  }
  double x = rect.left() + 6 * z;
  const double middle = rect.center().y();
  const QColor blue = common::tintColor(workspace::Tint::blue, appearance);
  if (kind == Kind::kProject) {
    // A project nested in an area is a row at the same tree level, so its indent is made here: 21
    // against 3. At zoom 1 the title then starts 6 + 21 + 13 + 9 = 49 inside the rounded rect, and
    // 31 for a project outside an area, next to 30 for rows with a symbol.
    x += (index.data(SidebarModel::kNestedRole).toBool() ? 21 : 3) * z;
    const double ring = 13 * z;
    paintRing(*painter, QRectF(x, middle - ring / 2, ring, ring),
              index.data(SidebarModel::kProgressRole).toDouble(), blue);
    x += ring + 9 * z;
  } else {
    const double size = 17 * z;
    const auto tint = static_cast<workspace::Tint>(
        index.data(SidebarModel::kTintRole).toInt());
    paintSymbol(*painter, index.data(SidebarModel::kSymbolRole).toString(),
                QRectF(x, middle - size / 2, size, size),
                common::tintColor(tint, appearance), ratio);
    x += size + 7 * z;
  }
  // The badge is laid out from the right edge before the title, and `right` moves past it, so a
  // long title is elided in front of the count and does not run under it.
  double right = rect.right() - 8 * z;
  painter->setFont(option.font);
  const QFontMetricsF metrics(option.font);
  const QVariant badge = index.data(SidebarModel::kBadgeRole);
  if (badge.isValid()) {
    const QString count = QString::number(badge.toLongLong());
    const double width = metrics.horizontalAdvance(count);
    painter->setPen(secondaryText(option.palette));
    painter->drawText(QRectF(right - width, rect.top(), width, rect.height()),
                      Qt::AlignRight | Qt::AlignVCenter, count);
    right -= width + 8 * z;
  }
  painter->setPen(option.palette.color(QPalette::WindowText));
  // In a very narrow row the badge can leave no room, and `right - x` goes below zero. Both uses
  // clamp it, so the title gets an empty width and not a negative one.
  const QString title =
      metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                         std::max(0.0, right - x));
  painter->drawText(
      QRectF(x, rect.top(), std::max(0.0, right - x), rect.height()),
      Qt::AlignLeft | Qt::AlignVCenter, title);
  painter->restore();
}

// ---- SidebarView ----

SidebarView::SidebarView(workspace::Workspace& workspace,
                         workspace::SidebarModel& model, QWidget* parent)
    : QTreeView(parent), workspace_(workspace), model_(model) {
  setObjectName(QStringLiteral("sidebar-list"));
  // The model comes first: setModel creates the selection model that is connected below, and it
  // hooks the tree's own reset handling to the model before this class adds its own. The view's
  // modelReset handler therefore runs on a tree that has already dropped the old rows.
  setModel(&model_);
  // setItemDelegate takes no ownership, so the view is passed as the parent that deletes the
  // delegate.
  setItemDelegate(new SidebarDelegate(this));
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setIndentation(0);
  setExpandsOnDoubleClick(false);
  // Section, project and place rows differ in height (28, 23 and 24 before the zoom), so the tree
  // must ask for each one.
  setUniformRowHeights(false);
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  // The built-in indicator is off because paintEvent draws the line and the outline from hover_.
  setDropIndicatorShown(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The window's own tone shows through, as a sidebar's does.
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);

  // Selection made by followRoute arrives here as well. It is skipped through following_, or the
  // view would send the workspace the route it has just read from it. An empty selection and a row
  // without a route leave the route as it is.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] {
            if (following_) return;
            const QModelIndexList chosen = selectionModel()->selectedIndexes();
            if (chosen.isEmpty()) return;
            const QString route =
                chosen.front().data(SidebarModel::kRouteRole).toString();
            if (!route.isEmpty()) workspace_.setRoute(route.toStdString());
          });
  // A new snapshot rebuilds the rows: the list keeps its place.
  connect(&model_, &QAbstractItemModel::modelAboutToBeReset, this,
          [this] { scrolled_ = verticalScrollBar()->value(); });
  // The order matters. hover_ points at a row that is gone; headers must exist before applyFolding
  // can set their chevrons; followRoute may scroll to the selected row. The pending layout is then
  // forced so that the scroll bar has its new range, since setValue would clamp to a stale one,
  // and the saved offset goes last to win over followRoute's scrolling.
  connect(&model_, &QAbstractItemModel::modelReset, this, [this] {
    hover_ = {};
    installHeaders();
    applyFolding();
    followRoute();
    executeDelayedItemsLayout();
    verticalScrollBar()->setValue(scrolled_);
  });
  connect(&model_, &SidebarModel::sectionShownChanged, this,
          &SidebarView::applyFolding);
  connect(&workspace_, &workspace::Workspace::routeChanged, this,
          &SidebarView::followRoute);
  // Folding by the keyboard is the user's too.
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    const QVariant section = index.data(SidebarModel::kSectionRole);
    if (section.isValid())
      model_.setSectionShown(Section(section.toInt()), true);
  });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    const QVariant section = index.data(SidebarModel::kSectionRole);
    if (section.isValid())
      model_.setSectionShown(Section(section.toInt()), false);
  });
  installHeaders();
  applyFolding();
  followRoute();
}

// Existing headers are rescaled in place by installHeaders, while the row heights change through
// the delegate's size hints, which are asked again at the scheduled layout.
void SidebarView::zoomChanged() {
  setFont(common::bodyFont(common::textZoomOf(this)));
  installHeaders();
  scheduleDelayedItemsLayout();
}

// Builds the widget that stands on a section's row: the chevron, the title and, except for Review,
// a plus button. The object names are more than labels: applyFolding finds the chevron by "fold-"
// and the section key, and scaleHeader finds the title by "header-title". The chevron gets its
// icon in applyFolding, so that must run after a header is made.
QWidget* SidebarView::header(Section section, const QString& title) {
  const QString key = SidebarModel::sectionKey(section);
  auto* box = new QWidget(viewport());
  box->setObjectName(QStringLiteral("header-") + key);
  auto* layout = new QHBoxLayout(box);
  const QColor secondary = secondaryText(palette());

  // The keys fold a section from its row (left and right arrows).
  auto* fold = new QToolButton(box);
  fold->setObjectName(QStringLiteral("fold-") + key);
  fold->setAutoRaise(true);
  fold->setFocusPolicy(Qt::NoFocus);
  fold->setAccessibleName(title);
  // The click changes the model alone. The tree and the chevron follow through
  // sectionShownChanged, the same way as for a change made elsewhere.
  connect(fold, &QToolButton::clicked, this, [this, section] {
    model_.setSectionShown(section, !model_.sectionShown(section));
  });
  layout->addWidget(fold);

  auto* label = new QLabel(title, box);
  label->setObjectName(QStringLiteral("header-title"));
  QPalette tone = label->palette();
  tone.setColor(QPalette::WindowText, secondary);
  label->setPalette(tone);
  layout->addWidget(label);
  layout->addStretch();

  const auto plusButton = [&](const QString& name, const QString& tip) {
    auto* button = new QToolButton(box);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(
        common::IconCatalog::icon(QStringLiteral("plus"), secondary));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    layout->addWidget(button);
    return button;
  };
  if (section == Section::kAreas) {
    QToolButton* add =
        plusButton(QStringLiteral("new-area"), QStringLiteral("New Area"));
    connect(add, &QToolButton::clicked, this,
            [this] { workspace_.setSheet(workspace::sheet::Area{}); });
  } else if (section == Section::kSmartLists) {
    QToolButton* add = plusButton(QStringLiteral("new-smart-list"),
                                  QStringLiteral("New Smart List"));
    connect(add, &QToolButton::clicked, this, [this] {
      workspace_.setSheet(workspace::sheet::SmartList{std::nullopt});
    });
  } else if (section == Section::kProjects) {
    QToolButton* add = plusButton(QStringLiteral("new-project-or-area"),
                                  QStringLiteral("New Project or Area"));
    auto* menu = new QMenu(add);
    menu->setObjectName(QStringLiteral("new-project-or-area-menu"));
    menu->addAction(QStringLiteral("New Project…"), this, [this] {
      workspace_.setSheet(workspace::sheet::Project{std::nullopt});
    });
    menu->addAction(QStringLiteral("New Area…"), this,
                    [this] { workspace_.setSheet(workspace::sheet::Area{}); });
    add->setMenu(menu);
    // The button has no action of its own, so a press opens the menu at once. The style sheet line
    // below removes the small arrow that Qt would draw on a button with a menu.
    add->setPopupMode(QToolButton::InstantPopup);
    add->setStyleSheet(
        QStringLiteral("QToolButton::menu-indicator{image:none;width:0}"));
  }
  scaleHeader(*box);
  return box;
}

void SidebarView::scaleHeader(QWidget& box) const {
  const double z = common::textZoomOf(this);
  box.layout()->setContentsMargins(common::scaledLength(6, z), 0,
                                   common::scaledLength(8, z), 0);
  box.layout()->setSpacing(common::scaledLength(2, z));
  // Sizes are set on whatever buttons the box holds, so this serves a new header and one that is
  // already installed.
  for (auto* button : box.findChildren<QToolButton*>()) {
    button->setIconSize(common::scaledSize({12, 12}, z));
  }
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("header-title"))) {
    label->setFont(headerFont(z));
  }
}

void SidebarView::installHeaders() {
  const struct {
    Section section;
    const char* title;
  } kHeaders[] = {{Section::kAreas, "Areas"},
                  {Section::kProjects, "Projects"},
                  {Section::kSmartLists, "Smart Lists"},
                  {Section::kReview, "Review"}};
  for (const auto& h : kHeaders) {
    const QModelIndex index = model_.sectionIndex(h.section);
    // The model has no row for a section it does not show at the moment, and such a section is
    // passed over here and in applyFolding.
    if (!index.isValid()) continue;
    // After a zoom change the header is still there and is just rescaled. After a model reset the
    // tree has dropped its index widgets, so a new one is built, and setIndexWidget hands it to
    // the view.
    if (QWidget* box = indexWidget(index)) {
      scaleHeader(*box);
    } else {
      setIndexWidget(index, header(h.section, QString::fromUtf8(h.title)));
    }
  }
}

// Brings the tree and the chevrons into line with the model's section state. It can run at any
// time after installHeaders, and running it twice changes nothing more.
void SidebarView::applyFolding() {
  const QColor secondary = secondaryText(palette());
  for (Section section : {Section::kAreas, Section::kProjects,
                          Section::kSmartLists, Section::kReview}) {
    const QModelIndex index = model_.sectionIndex(section);
    if (!index.isValid()) continue;
    const bool shown = model_.sectionShown(section);
    setExpanded(index, shown);
    if (auto* box = indexWidget(index)) {
      if (auto* fold = box->findChild<QToolButton*>(
              QStringLiteral("fold-") + SidebarModel::sectionKey(section))) {
        fold->setIcon(
            common::IconCatalog::icon(shown ? QStringLiteral("chevron.down")
                                            : QStringLiteral("chevron.right"),
                                      secondary));
      }
    }
  }
}

void SidebarView::followRoute() {
  const QModelIndex index = model_.indexForRoute(workspace_.route());
  // The flag covers both selection changes below, which emit selectionChanged before they return.
  // It must be lowered again at the end, or later clicks would no longer set the route.
  following_ = true;
  if (index.isValid()) {
    selectionModel()->setCurrentIndex(index,
                                      QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
  } else {
    // A route without a row, such as one the new snapshot no longer has, leaves nothing selected
    // rather than a wrong row.
    selectionModel()->clearSelection();
  }
  following_ = false;
}

QRect SidebarView::rowRect(const std::string& route) const {
  return visualRect(model_.indexForRoute(route));
}

QMenu* SidebarView::menuFor(const QModelIndex& index) {
  std::vector<core::MenuEntry> entries;
  // The model answers a record for area rows and project rows alike, so both get their entries
  // from projectMenu. Other rows are tried as smart lists, and a place or a section ends with
  // null.
  if (const engine::Project* project = model_.project(index)) {
    entries = workspace::projectMenu(workspace_, *project);
  } else if (const smartlists::SmartList* list = smartListAt(index)) {
    entries = workspace::smartListActions(workspace_, *list);
  } else {
    return nullptr;
  }
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("sidebar-menu"));
  common::fillMenu(*menu, entries);
  return menu;
}

const smartlists::SmartList* SidebarView::smartListAt(
    const QModelIndex& index) const {
  if (index.data(SidebarModel::kKindRole).toInt() !=
      static_cast<int>(Kind::kSmartList)) {
    return nullptr;
  }
  const std::string route =
      index.data(SidebarModel::kRouteRole).toString().toStdString();
  for (const smartlists::SmartList& list : workspace_.smartLists()) {
    // Rows carry just a route, so the list is found by rebuilding its route from its id. For an id
    // of "a1" that is "smart:a1".
    if ("smart:" + list.id == route) return &list;
  }
  return nullptr;
}

void SidebarView::contextMenuEvent(QContextMenuEvent* event) {
  // The menu has the view as its parent, but the unique_ptr deletes it as soon as exec returns.
  // Otherwise each right click would leave a menu behind until the view goes.
  std::unique_ptr<QMenu> menu(menuFor(indexAt(event->pos())));
  if (menu == nullptr) return;
  menu->exec(event->globalPos());
}

void SidebarView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    // The base class would select the row on any button, and that would set the route. Qt delivers
    // the context menu event separately, so the menu still opens.
    event->accept();
    return;
  }
  QTreeView::mousePressEvent(event);
}

void SidebarView::startDrag(Qt::DropActions) {
  const engine::Project* project = model_.project(currentIndex());
  if (project == nullptr) return;
  auto data = std::make_unique<QMimeData>();
  // The row itself, for the reordering among its siblings.
  data->setData(QString::fromLatin1(workspace::kRowReorderMimeType),
                QByteArray::fromStdString(project->id));
  // The provider is there just for a project that may be placed in an area. Without it the drag
  // carries the row id alone, which is enough for reordering but gives an area nothing to place.
  if (auto provider = workspace::projectDragProvider(
          *project, model_.library(), workspace::pendingProjectDrag(),
          orvanta::ordering::dragCount())) {
    data->setData(QString::fromLatin1(orvanta::ordering::kTaskOrderMimeType),
                  (*provider)().toJson());
  }
  QDrag drag(this);
  drag.setMimeData(data.release());
  // Set before the drag runs, because the move and drop handlers are called inside runDrag and
  // read it to tell a row of this view from a drag that began elsewhere. The id is copied, as a
  // drop can lead to new rows while `project` points at the old record. It is cleared as soon as
  // the drag ends.
  dragged_ = project->id;
  ui::ordering::runDrag(drag, Qt::MoveAction);
  dragged_.reset();
  hover_ = {};
  viewport()->update();
}

SidebarView::Target SidebarView::targetAt(const QPoint& point,
                                          const QMimeData* data) const {
  Target target;
  const QModelIndex index = indexAt(point);
  if (!index.isValid()) return target;
  const Kind kind = kindOf(index);
  const QRect rect = visualRect(index);
  // The middle half of the row, leaving a quarter at the top and bottom. For a row 24 high whose
  // top is 100, bottom() is 123 and the middle runs from 106 to 117.
  const bool middle = point.y() >= rect.top() + rect.height() / 4 &&
                      point.y() <= rect.bottom() - rect.height() / 4;
  target.index = index;
  if (dragged_.has_value()) {
    // A row of this list: among its siblings, or a project into an area.
    const QModelIndex moving = model_.indexForRoute("folder:" + *dragged_);
    const bool area = kindOf(moving) == Kind::kArea;
    // The middle of an area means "into it"; its edges fall through to reordering. An area held
    // over its own middle also falls through, since it cannot go into itself.
    if (kind == Kind::kArea && middle && (!area || moving != index)) {
      target.kind = Target::Kind::kArea;
      return target;
    }
    const auto from = model_.movableList(moving);
    const auto here = model_.movableList(index);
    // Reordering needs both rows to be in the same list. A project of another area, or a place
    // that has no movable list, leaves the kind at kNone, which refuses the drop.
    if (from.has_value() && here.has_value() &&
        orvanta::ordering::sameRows(from->rows, here->rows)) {
      const bool above = point.y() < rect.center().y();
      target.kind = Target::Kind::kReorder;
      // `to` is a gap between rows, not a row: the upper half of the row at position 1 gives 1,
      // its lower half gives 2. The line is drawn at the matching edge.
      target.to = here->position + (above ? 0 : 1);
      target.line = above ? rect.top() : rect.bottom();
    }
    return target;
  }
  const std::optional<orvanta::ordering::TaskDrag> drag =
      orvanta::ordering::fromMimeData(data);
  // An area accepts every drag that reaches this point, tasks and projects alike, so it is
  // answered before the payload is looked at. What follows refuses project drags, which just areas
  // take.
  if (kind == Kind::kArea) {
    target.kind = Target::Kind::kArea;
    return target;
  }
  if (!drag.has_value() || drag->scope == workspace::kProjectPlacementScope) {
    return target;
  }
  const std::string route =
      index.data(SidebarModel::kRouteRole).toString().toStdString();
  if (kind == Kind::kProject ||
      (kind == Kind::kPlace &&
       std::find(kTaskDropPlaces.begin(), kTaskDropPlaces.end(), route) !=
           kTaskDropPlaces.end())) {
    target.kind = Target::Kind::kTasks;
    target.route = route;
  }
  return target;
}

void SidebarView::dragEnterEvent(QDragEnterEvent* event) {
  if (!ui::ordering::isOwnDrag(event->mimeData())) {
    event->ignore();
    return;
  }
  // Accepted without looking at the row, because Qt sends no move events after a refused enter.
  // dragMoveEvent then decides for each point.
  event->acceptProposedAction();
}

void SidebarView::dragMoveEvent(QDragMoveEvent* event) {
  hover_ = ui::ordering::isOwnDrag(event->mimeData())
               ? targetAt(event->position().toPoint(), event->mimeData())
               : Target{};
  if (hover_.kind == Target::Kind::kNone) {
    event->ignore();
  } else {
    event->acceptProposedAction();
  }
  viewport()->update();
}

void SidebarView::dragLeaveEvent(QDragLeaveEvent* event) {
  hover_ = {};
  viewport()->update();
  QTreeView::dragLeaveEvent(event);
}

void SidebarView::dropEvent(QDropEvent* event) {
  const QMimeData* data = event->mimeData();
  hover_ = {};
  viewport()->update();
  if (!ui::ordering::isOwnDrag(data)) {
    event->ignore();
    return;
  }
  // The target is worked out again from the drop's own point, so nothing depends on hover_, which
  // is already cleared.
  const Target target = targetAt(event->position().toPoint(), data);
  const std::vector<orvanta::ordering::TaskDrag> items = decoded(data);
  switch (target.kind) {
    case Target::Kind::kNone:
      event->ignore();
      return;
    case Target::Kind::kTasks:
      workspace_.dropItem(items, target.route);
      break;
    case Target::Kind::kArea:
      workspace::dropOnArea(
          workspace_, items,
          target.index.data(SidebarModel::kRecordRole).toString().toStdString(),
          workspace::dragPasteboardState(data));
      break;
    case Target::Kind::kReorder: {
      // targetAt answers kReorder just when dragged_ is set, so it can be read here. projectMove
      // turns the old position and the gap into a neighbour to go before or after; no move, as
      // when the row stays where it is, sends nothing but the drop still counts as accepted.
      const auto list =
          model_.movableList(model_.indexForRoute("folder:" + *dragged_));
      if (!list.has_value()) break;
      const auto move = orvanta::ordering::projectMove({list->position},
                                                       target.to, list->rows);
      if (move.has_value()) {
        workspace_.placeProject(*move->moved, *move->anchor, move->after);
      }
      break;
    }
  }
  event->acceptProposedAction();
}

void SidebarView::paintEvent(QPaintEvent* event) {
  // The rows are painted first so that the line or the outline lies on top of them.
  QTreeView::paintEvent(event);
  if (hover_.kind == Target::Kind::kNone) return;
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  const double z = common::textZoomOf(this);
  const QColor accent =
      common::tintColor(workspace::Tint::blue, common::appearanceOf(this));
  if (hover_.kind == Target::Kind::kReorder) {
    painter.setPen(QPen(accent, 2));
    painter.drawLine(QPointF(8 * z, hover_.line),
                     QPointF(viewport()->width() - 8 * z, hover_.line));
    return;
  }
  painter.setPen(QPen(accent, 2));
  painter.setBrush(Qt::NoBrush);
  // The same inset and radius as the delegate's selection, so the outline follows the selected
  // shape.
  painter.drawRoundedRect(
      QRectF(visualRect(hover_.index)).adjusted(6 * z, 1, -6 * z, -1), 6 * z,
      6 * z);
}

// ---- Sidebar ----

Sidebar::Sidebar(workspace::Workspace& workspace, QWidget* parent)
    : QWidget(parent),
      model_(new workspace::SidebarModel(workspace, this)),
      view_(nullptr) {
  setObjectName(QStringLiteral("sidebar-pane"));
  view_ = new SidebarView(workspace, *model_, this);
  layout_ = new QVBoxLayout(this);
  layout_->addWidget(view_);
  connect(&common::TextZoom::instance(), &common::TextZoom::changed, this,
          [this] {
            applyZoom();
            view_->zoomChanged();
          });
  // Both are called once by hand, since the signal comes just on a change. applyZoom also hands
  // the widths to the parent the pane was built with.
  applyZoom();
  view_->zoomChanged();
}

Sidebar::~Sidebar() = default;

QSize Sidebar::sizeHint() const {
  return {common::scaledLength(224, common::textZoomOf(this)),
          QWidget::sizeHint().height()};
}

bool Sidebar::event(QEvent* event) {
  // The limits are also set on the parent widget, so a new parent has to be given them when the
  // pane moves into it.
  if (event->type() == QEvent::ParentChange) applyZoom();
  return QWidget::event(event);
}

void Sidebar::applyZoom() {
  const double z = common::textZoomOf(this);
  const int least = common::scaledLength(188, z);
  const int most = common::scaledLength(320, z);
  setMinimumWidth(least);
  setMaximumWidth(most);
  // layout_ is null until the constructor has made it, and the widths can be set without it.
  if (layout_ != nullptr) {
    layout_->setContentsMargins(0, common::scaledLength(6, z), 0, 0);
  }
  // The column that holds the list asks the window for the same widths.
  if (QWidget* column = parentWidget()) {
    column->setMinimumWidth(least);
    column->setMaximumWidth(most);
  }
  updateGeometry();
}

}  // namespace orvanta::ui::sidebar
