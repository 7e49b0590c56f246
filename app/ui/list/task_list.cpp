/*
 * Shows the tasks of the workspace's route as one scrolling page: a title, a filter bar, the
 * route's blocks, an empty slot and the lines. Nearly all changes meet in rebuild, which reads the
 * workspace, fills the model, refreshes the blocks, settles the cursor and marks the selection.
 * The cursor row_ is a line's key, group id, colon and task id, so it names one line even if the
 * task stands in two groups; rowKeys_ holds the keys it can move over. Workspace calls may signal
 * back into rebuild, after which earlier pointers and keys may be stale.
 */
#include "ui/list/task_list.h"

#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/strings/str_cat.h"
#include "core/key_text.h"
#include "engine/backend_error.h"
#include "ordering/list_move.h"
#include "review/proposal_decision.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/menu_builder.h"
#include "ui/common/palette.h"
#include "ui/common/springs.h"
#include "ui/common/text_zoom.h"
#include "ui/list/line_drops.h"
#include "ui/list/row_accessible.h"
#include "workspace/places.h"

namespace orvanta::ui::list {
namespace {

namespace model = orvanta::list;
using Kind = model::TaskListLine::Kind;

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* label(const QString& text, const QString& name, QWidget* parent) {
  auto* out = new QLabel(text, parent);
  out->setObjectName(name);
  return out;
}

// The page's sizes are in pixels at zoom 1, as the rows' are.
QFont sizedFont(QFont font, const QWidget* widget, double pixels, double z,
                QFont::Weight weight) {
  // Turns pixels into points, 72 to the inch. At 96 dpi and zoom 1, 14 pixels are 14 * 72 / 96 =
  // 10.5 points. Without a widget, or with a dpi that is not positive, 96 is used.
  const int dpi = widget != nullptr ? widget->logicalDpiY() : 96;
  font.setPointSizeF(pixels * z * 72.0 / (dpi > 0 ? dpi : 96));
  font.setWeight(weight);
  return font;
}

// The zoom is read at the call, so a font set this way keeps its size until it is set again; the
// refresh methods do so on a rebuild.
QFont sized(const QWidget* widget, double pixels, QFont::Weight weight) {
  return sizedFont(widget->font(), widget, pixels, common::textZoomOf(widget),
                   weight);
}

// The secondary and tertiary tones: the text colour, faded.
constexpr double kSecondary = 0.55;
constexpr double kTertiary = 0.35;

// Sets the alpha outright and doesn't multiply it, so fading a label twice to the same tone
// changes nothing more.
void faded(QLabel* text, double opacity) {
  QPalette palette = text->palette();
  QColor tone = palette.color(QPalette::WindowText);
  tone.setAlphaF(opacity);
  // Over the list column's Base background a label draws in Text.
  palette.setColor(QPalette::WindowText, tone);
  palette.setColor(QPalette::Text, tone);
  text->setPalette(palette);
}

// A flat button in the link colour.
void linkStyle(QPushButton& button) {
  QPalette link = button.palette();
  // The colour goes into ButtonText, so an icon made from that role afterwards matches the title.
  link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
  button.setPalette(link);
  button.setFlat(true);
  button.setCursor(Qt::PointingHandCursor);
}

// Command is Ctrl here and Control is Meta; Option is Alt.
constexpr Qt::KeyboardModifiers kTested = Qt::ControlModifier |
                                          Qt::MetaModifier | Qt::ShiftModifier |
                                          Qt::AltModifier;

// The group headings: a chevron, the title (red for "Overdue") and the
// number of tasks; a divider above all but the first.
class HeadingDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // A narrow column has the tighter gap and heights.
  void setNarrow(bool narrow) { narrow_ = narrow; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QWidget* widget = option.widget;
    const double z = widget != nullptr ? common::textZoomOf(widget) : 1.0;
    const bool first = index.data(TaskLineModel::FirstRole).toBool();
    const bool collapsed = index.data(TaskLineModel::CollapsedRole).toBool();
    painter->save();
    QRectF rect = option.rect;
    // The gap stands above the divider, and what is left below it is the heading proper. At zoom 1
    // a later heading is 52 high: 12 of gap and 40 for the text, or 8 and 36 when narrow. The
    // numbers must agree with sizeHint.
    if (!first) {
      const double gap = (narrow_ ? 8 : 12) * z;
      painter->setPen(QPen(option.palette.color(QPalette::Mid), 1));
      painter->drawLine(QPointF(rect.left(), rect.top() + gap),
                        QPointF(rect.right(), rect.top() + gap));
      rect.setTop(rect.top() + gap);
    }
    rect.adjust(8 * z, 0, -12 * z, 0);
    // The chevron in the secondary tone, centred in its 32 wide frame.
    QColor secondaryTone = option.palette.color(QPalette::WindowText);
    secondaryTone.setAlphaF(kSecondary);
    // The icon is 12 wide and starts 10 in, which leaves 10 after it: 10 + 12 + 10 = 32. The title
    // starts at 40, 8 past that frame.
    const QRectF chevron(rect.left() + 10 * z, rect.center().y() - 6 * z,
                         12 * z, 12 * z);
    common::IconCatalog::paint(*painter,
                               collapsed ? QStringLiteral("chevron.right")
                                         : QStringLiteral("chevron.down"),
                               chevron, secondaryTone);
    painter->setFont(sizedFont(option.font, widget, 14, z, QFont::DemiBold));
    const QString text = index.data(Qt::DisplayRole).toString();
    // The red hangs on the title's text itself, so a group titled otherwise gets the normal
    // colour.
    painter->setPen(text == QStringLiteral("Overdue")
                        ? QColor(0xd9, 0x3a, 0x2f)
                        : option.palette.color(QPalette::WindowText));
    QRectF textRect = rect.adjusted(40 * z, 0, 0, 0);
    // drawText stores the space the title took here, and the count is placed 8 after its width.
    QRectF used;
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text, &used);
    const int count = index.data(TaskLineModel::HeadingRole).toInt();
    if (count > 0) {
      painter->setFont(sizedFont(option.font, widget, 12, z, QFont::Normal));
      QColor tertiary = option.palette.color(QPalette::WindowText);
      tertiary.setAlphaF(kTertiary);
      painter->setPen(tertiary);
      painter->drawText(textRect.adjusted(used.width() + 8 * z, 0, 0, 0),
                        Qt::AlignVCenter | Qt::AlignLeft,
                        QString::number(count));
    }
    painter->restore();
  }

  // The first heading has no gap or divider, so it is 36 high at zoom 1 and 32 when narrow. The
  // cast cuts the fraction off: a later heading at zoom 1.1 is 57.2 and becomes 57.
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                               const QModelIndex& index) const override {
    const double z =
        option.widget != nullptr ? common::textZoomOf(option.widget) : 1.0;
    const bool first = index.data(TaskLineModel::FirstRole).toBool();
    const double height =
        first ? (narrow_ ? 32 : 36) * z : (narrow_ ? 8 + 36 : 12 + 40) * z;
    return {option.rect.width(), static_cast<int>(height)};
  }

 private:
  bool narrow_ = false;
};

}  // namespace

// The lines with the page's side margins outside the rows, so that the
// scroll bar stays at the column's edge. The page scrolls, not the lines:
// they are as tall as their content, and scrolling to a row moves the page.
// Only the part of them on screen is painted.
class TaskList::Lines : public QListView {
 public:
  Lines(QScrollArea& page, QWidget* parent) : QListView(parent), page_(page) {}

  void setSides(int side) { setViewportMargins(side, 0, side, 0); }

  // Task dragging (line_drops.h).
  std::unique_ptr<LineDrops> drops;

  // The view has nothing to scroll itself, so a row's place is mapped into the page's content,
  // where it equals a value of the page's scroll bar. For a row at 900, 40 high, in a room of 600,
  // the bar goes to 900 for the top, 340 for the bottom and 620 for the centre. The bar keeps
  // values within its range.
  void scrollTo(const QModelIndex& index,
                ScrollHint hint = EnsureVisible) override {
    if (!index.isValid()) return;
    // Must come before the rectangle is read: after a model reset the rows are laid out late, and
    // the old positions would be used.
    settle();
    const QRect rect = visualRect(index);
    if (!rect.isValid()) return;
    const QPoint top = viewport()->mapTo(page_.widget(), rect.topLeft());
    QScrollBar& bar = *page_.verticalScrollBar();
    const int room = page_.viewport()->height();
    switch (hint) {
      case PositionAtTop:
        bar.setValue(top.y());
        break;
      case PositionAtBottom:
        bar.setValue(top.y() + rect.height() - room);
        break;
      case PositionAtCenter:
        bar.setValue(top.y() + (rect.height() - room) / 2);
        break;
      default:
        // ensureVisible takes a point and margins around it. The row's middle with half its height
        // as the margin covers the whole row: 920 and 20 stand for 900 to 940. A row already on
        // screen moves nothing.
        page_.ensureVisible(top.x(), top.y() + rect.height() / 2, 0,
                            rect.height() / 2);
        break;
    }
  }

 protected:
  // The drag, drop and paint handlers use drops unchecked, so it must be set before the view gets
  // such an event. The constructor of TaskList does so right after the model is set.
  void startDrag(Qt::DropActions) override { drops->startDrag(currentIndex()); }
  void dragEnterEvent(QDragEnterEvent* event) override {
    drops->dragEnter(event);
  }
  void dragMoveEvent(QDragMoveEvent* event) override { drops->dragMove(event); }
  void dragLeaveEvent(QDragLeaveEvent*) override { drops->dragLeave(); }
  void dropEvent(QDropEvent* event) override { drops->drop(event); }
  void paintEvent(QPaintEvent* event) override {
    // The rows are painted first and the drop marks over them.
    QListView::paintEvent(event);
    QPainter painter(viewport());
    drops->paintOver(painter, event->rect());
  }
  // The view is as tall as its rows and has no range to scroll, so the wheel is handed to the
  // page's bar.
  void wheelEvent(QWheelEvent* event) override {
    QCoreApplication::sendEvent(page_.verticalScrollBar(), event);
  }

  void updateGeometries() override {
    QListView::updateGeometries();
    // No rows: no height (the view says -1).
    const int height = std::max(contentsSize().height(), 0);
    // Setting the height resizes the view, which can lead back here. Both limits are compared
    // first, so the second pass finds nothing to do.
    if (height != minimumHeight() || height != maximumHeight()) {
      setFixedHeight(height);
    }
  }

 private:
  // Lays the rows and the page out now, so that positions are final.
  void settle() {
    // The order matters. The rows' layout fixes the height of the view, the page's layout then
    // places the view by that height, and the request makes the scroll area bring its bar's range
    // up to date. With an old range the bar would cut off a value further down.
    executeDelayedItemsLayout();
    if (QLayout* layout = page_.widget()->layout()) layout->activate();
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(&page_, &request);
  }

  QScrollArea& page_;
};

// Replaces everything inside one reset. A line names its group and item by their positions in the
// groups, so lines and groups must come from the same build. The items are pointers, not copies.
void TaskLineModel::setLines(engine::LibrarySnapshot snapshot,
                             model::Groups groups, model::Lines lines,
                             const absl::flat_hash_set<std::string>& collapsed,
                             const model::RowScopeInputs& scope,
                             common::ListMetrics metrics) {
  beginResetModel();
  snapshot_ = std::move(snapshot);
  groups_ = std::move(groups);
  lines_ = std::move(lines);
  collapsed_ = collapsed;
  rows_.clear();
  // One entry per line, headings included, so that a row number serves for both lists. Lines that
  // aren't tasks keep an empty entry.
  rows_.resize(lines_.size());
  std::vector<model::RowScope> scopes;
  scopes.reserve(groups_.size());
  // The scope is worked out once per group and shared by its rows.
  for (const model::GroupRows& group : groups_) {
    scopes.push_back(model::rowScope(snapshot_, group, scope));
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const model::TaskListLine& line = lines_[i];
    if (line.kind != Kind::kTask) continue;
    const engine::Item* item = groups_[line.group].items[line.index];
    // The fading group keeps its opacity over a reset, so a rebuild in the middle of a fold
    // doesn't flash its rows to full.
    rows_[i] = {line.id, item, scopes[line.group],
                model::rowIndent(snapshot_, *item, scope.route, scope.sort,
                                 metrics.width),
                groups_[line.group].id == fading_ ? fadingOpacity_ : 1};
  }
  endResetModel();
}

// Moves the fade to the group `id`; rows of the group that faded before go back to 1. An empty id
// ends the fade for all rows, whatever the opacity says.
void TaskLineModel::setFading(const std::string& id, double opacity) {
  const std::string before = fading_;
  fading_ = id;
  fadingOpacity_ = id.empty() ? 1 : opacity;
  int first = -1;
  int last = -1;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const model::TaskListLine& line = lines_[i];
    if (line.kind != Kind::kTask) continue;
    const std::string& group = groups_[line.group].id;
    if (group != fading_ && group != before) continue;
    rows_[i].opacity = group == fading_ ? fadingOpacity_ : 1;
    // One change notice spans the first to the last touched row. If the old group holds rows 8 and
    // 9 and the new one 3 to 5, it covers 3 to 9; the rows between are only drawn again.
    if (first < 0) first = static_cast<int>(i);
    last = static_cast<int>(i);
  }
  if (first >= 0) emit dataChanged(index(first, 0), index(last, 0));
}

// Compares the whole key, group and task. The result is -1 for a line that isn't drawn, such as a
// task in a folded group, so callers must test it before making an index.
int TaskLineModel::rowOf(const std::string& id) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

Qt::ItemFlags TaskLineModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractListModel::flags(index);
  // Task rows start drags; whether one starts is the row's payload's.
  if (index.isValid() && index.row() < rowCount() &&
      lines_[static_cast<std::size_t>(index.row())].kind == Kind::kTask) {
    flags |= Qt::ItemIsDragEnabled;
  }
  return flags;
}

int TaskLineModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows stand under the invalid root index only, and no row has children.
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant TaskLineModel::data(const QModelIndex& index, int role) const {
  // Views may still ask with an index from before a reset, so the row is checked before it is used
  // as a position.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto at = static_cast<std::size_t>(index.row());
  const model::TaskListLine& line = lines_[at];
  if (line.kind == Kind::kEnd) return endLine(snapshot_, line, groups_, role);
  if (line.kind == Kind::kEvent || line.kind == Kind::kUnchosen) {
    // Their widgets draw and answer for them.
    return role == IdentifierRole ? qs(line.id) : QVariant();
  }
  if (line.kind == Kind::kHeading) {
    const model::GroupRows& group = groups_[line.group];
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        return qs(group.title);
      case IdentifierRole:
        return qs(line.id);
      case HeadingRole:
        // Counted from the group, not from the lines, so a collapsed heading still tells how many
        // tasks it hides.
        return static_cast<int>(group.items.size());
      case FirstRole:
        return line.first;
      case CollapsedRole:
        return collapsed_.contains(group.id);
      case Qt::AccessibleDescriptionRole:
        return collapsed_.contains(group.id) ? QStringLiteral("Collapsed")
                                             : QStringLiteral("Expanded");
      default:
        return {};
    }
  }
  // Only task lines get this far, and theirs are the entries of rows_ that setLines filled.
  return taskRowData(rows_[at], role);
}

// The page is built from top to bottom, then the view gets its model, drops and filters, and the
// workspace's signals are connected last. The closing rebuild and revealSelected fill the page
// from the present state, since a signal tells only of later changes.
TaskList::TaskList(workspace::Workspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace) {
  setObjectName(QStringLiteral("task-list"));
  // One scroll view: the title and the blocks scroll with the lines.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("task-page"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // Lets the content grow to the height of the pane, which gives the empty state and the finished
  // day room to fill by their stretch.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  outer->addWidget(scroll_);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("task-page-content"));
  auto* page = new QVBoxLayout(content);
  page->setContentsMargins(0, 0, 0, 12);
  page->setSpacing(0);
  top_ = new QWidget(this);
  auto* top = new QVBoxLayout(top_);
  top->setSpacing(0);
  page->addWidget(top_);

  auto* titleRow = new QWidget(top_);
  titleRow->setObjectName(QStringLiteral("page-title"));
  titleRow->setMinimumHeight(72);
  auto* title = new QHBoxLayout(titleRow);
  title->setContentsMargins(8, 0, 12, 0);
  title->setSpacing(8);
  titleIcon_ = label({}, QStringLiteral("page-icon"), titleRow);
  titleIcon_->setFixedWidth(32);
  titleIcon_->setAlignment(Qt::AlignCenter);
  title_ = label({}, QStringLiteral("page-name"), titleRow);
  title_->setAccessibleName(QStringLiteral("page-name"));
  count_ = label({}, QStringLiteral("page-count"), titleRow);
  faded(count_, kTertiary);
  postcard_ = new QToolButton(titleRow);
  postcard_->setObjectName(QStringLiteral("page-postcard"));
  postcard_->setAccessibleName(QStringLiteral("Postcard"));
  postcard_->setToolTip(QStringLiteral("Look back at a day"));
  postcard_->setAutoRaise(true);
  review_ = new QPushButton(QStringLiteral("Review for Archive…"), titleRow);
  review_->setIcon(common::IconCatalog::icon(
      QStringLiteral("archivebox"), palette().color(QPalette::ButtonText)));
  review_->setObjectName(QStringLiteral("page-review"));
  date_ = label({}, QStringLiteral("page-date"), titleRow);
  faded(date_, kSecondary);
  title->addWidget(titleIcon_);
  title->addWidget(title_);
  title->addWidget(count_);
  title->addStretch();
  title->addWidget(postcard_);
  title->addWidget(review_);
  title->addWidget(date_);
  top->addWidget(titleRow);
  connect(postcard_, &QToolButton::clicked, this,
          [this] { workspace_.setSheet(workspace::sheet::Postcard{}); });
  connect(review_, &QPushButton::clicked, this,
          [this] { workspace_.setSheet(workspace::sheet::Archive{}); });

  // A bar of a secondary text and a link button, the button before the
  // stretch or after it: the filter bar and the smart list's summary.
  struct Bar {
    QWidget* bar;
    QLabel* text;
    QPushButton* button;
  };
  // Each call adds its bar below the ones before, so the order of the calls is the order on the
  // page.
  const auto bar = [this, top](const char* name, const char* textName,
                               const QString& title, bool trailing) {
    auto* out = new QWidget(top_);
    out->setObjectName(QString::fromLatin1(name));
    auto* line = new QHBoxLayout(out);
    line->setContentsMargins(8, 0, 12, 8);
    QLabel* text = label({}, QString::fromLatin1(textName), out);
    faded(text, kSecondary);
    auto* button = new QPushButton(title, out);
    linkStyle(*button);
    line->addWidget(text);
    if (trailing) line->addStretch();
    line->addWidget(button);
    if (!trailing) line->addStretch();
    top->addWidget(out);
    return Bar{out, text, button};
  };
  const Bar filters =
      bar("filter-bar", "filter-text", QStringLiteral("Clear Filters"), false);
  filterBar_ = filters.bar;
  filterText_ = filters.text;
  // Leaves the search alone, as the bar names only the context and the tag. The button of the
  // empty state clears the search too.
  connect(filters.button, &QPushButton::clicked, this, [this] {
    workspace_.setContext({});
    workspace_.setTag({});
  });

  // The route's blocks: a smart list's summary, a list's note, the
  // archive's sections.
  const Bar summary =
      bar("smart-summary", "smart-summary-text", QStringLiteral("Edit"), true);
  summary_ = summary.bar;
  summaryText_ = summary.text;
  summary.button->setObjectName(QStringLiteral("smart-summary-edit"));
  connect(summary.button, &QPushButton::clicked, this, [this] {
    // refreshBlocks sets this for the current route and leaves it empty when the route is no known
    // smart list.
    if (smartList_)
      workspace_.setSheet(workspace::sheet::SmartList{smartList_});
  });
  note_ = label({}, QStringLiteral("list-note"), top_);
  note_->setWordWrap(true);
  note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  note_->setContentsMargins(8, 0, 12, 8);
  faded(note_, kSecondary);
  top->addWidget(note_);
  archived_ = new QWidget(top_);
  archived_->setObjectName(QStringLiteral("archived-sections"));
  archivedRows_ = new QVBoxLayout(archived_);
  archivedRows_->setContentsMargins(8, 0, 12, 0);
  archivedRows_->setSpacing(0);
  top->addWidget(archived_);
  // Keeps a place between the blocks and what follows, for the widget that refreshAreaRows makes
  // later.
  areaRowsSlot_ = new QVBoxLayout;
  areaRowsSlot_->setContentsMargins(0, 0, 0, 0);
  top->addLayout(areaRowsSlot_);

  emptyState_ = new QWidget(this);
  emptyState_->setObjectName(QStringLiteral("empty-state"));
  emptyState_->setMinimumHeight(300);
  auto* empty = new QVBoxLayout(emptyState_);
  empty->setSpacing(8);
  empty->addStretch();
  emptyIcon_ = label({}, QStringLiteral("empty-icon"), emptyState_);
  emptyTitle_ = label({}, QStringLiteral("empty-title"), emptyState_);
  emptyText_ = label({}, QStringLiteral("empty-text"), emptyState_);
  emptyText_->setWordWrap(true);
  faded(emptyText_, kSecondary);
  emptyAction_ = new QPushButton(emptyState_);
  emptyAction_->setObjectName(QStringLiteral("empty-action"));
  for (QLabel* part : {emptyIcon_, emptyTitle_, emptyText_}) {
    part->setAlignment(Qt::AlignCenter);
    empty->addWidget(part);
  }
  empty->addWidget(emptyAction_, 0, Qt::AlignHCenter);
  empty->addStretch();
  page->addWidget(emptyState_, 1);
  // One connection serves every empty state: the action is read at the click, and refreshEmpty
  // sets it together with the button's title.
  connect(emptyAction_, &QPushButton::clicked, this, [this] {
    using Action = model::EmptyState::Action;
    switch (action_) {
      case Action::kClearFilters:
        workspace_.setSearch({});
        workspace_.setContext({});
        workspace_.setTag({});
        break;
      case Action::kFindTask:
        workspace_.setSheet(workspace::sheet::Find{});
        break;
      case Action::kNewSequence:
        workspace_.setSheet(workspace::sheet::Sequence{});
        break;
      case Action::kNewTask:
        workspace_.startNewTask();
        break;
      case Action::kNone:
        break;
    }
  });

  dayComplete_ = new QWidget(this);
  dayComplete_->setObjectName(QStringLiteral("day-complete"));
  dayComplete_->setMinimumHeight(300);
  auto* day = new QVBoxLayout(dayComplete_);
  day->setSpacing(9);
  day->addStretch();
  auto* dawn = new QToolButton(dayComplete_);
  dawn->setObjectName(QStringLiteral("dawn"));
  dawn->setAutoRaise(true);
  dawn->setToolTip(QStringLiteral("Open your postcard"));
  dawn->setAccessibleName(QStringLiteral("Open your postcard"));
  dawn->setIconSize(QSize(96, 96));
  dawn->setIcon(common::IconCatalog::icon(QStringLiteral("sunrise.fill"),
                                          QColor(0xf0, 0x9a, 0x3e)));
  // The two texts of the line share one place, to cross-fade.
  auto* dayLines = new QWidget(dayComplete_);
  auto* lineCell = new QGridLayout(dayLines);
  lineCell->setContentsMargins(0, 0, 0, 0);
  dayLine_ = label({}, QStringLiteral("day-line"), dayLines);
  dayLineBefore_ = label({}, QStringLiteral("day-line-before"), dayLines);
  for (QLabel* text : {dayLine_, dayLineBefore_}) {
    text->setAlignment(Qt::AlignCenter);
    lineCell->addWidget(text, 0, 0);
  }
  // Shown only while setDayLine fades the former text out.
  dayLineBefore_->hide();
  dayLinks_ = new QWidget(dayComplete_);
  auto* links = new QHBoxLayout(dayLinks_);
  links->setSpacing(16);
  auto* postcard =
      new QPushButton(QStringLiteral("Orvanta Postcard"), dayLinks_);
  auto* anytime = new QPushButton(QStringLiteral("Browse Anytime"), dayLinks_);
  // Link buttons: the symbol and the title in the link colour.
  const std::pair<QPushButton*, QString> symbols[] = {
      {postcard, QStringLiteral("moon.stars")},
      {anytime, QStringLiteral("arrow.right")}};
  for (const auto& [button, symbol] : symbols) {
    // Before the icon is made, as the icon takes its colour from the palette set here.
    linkStyle(*button);
    button->setIcon(common::IconCatalog::icon(
        symbol, button->palette().color(QPalette::ButtonText)));
    links->addWidget(button);
  }
  day->addWidget(dawn, 0, Qt::AlignHCenter);
  day->addWidget(dayLines);
  day->addWidget(dayLinks_, 0, Qt::AlignHCenter);
  day->addStretch();
  page->addWidget(dayComplete_, 1);
  const auto openPostcard = [this] {
    workspace_.setSheet(workspace::sheet::Postcard{});
  };
  connect(dawn, &QToolButton::clicked, this, openPostcard);
  connect(postcard, &QPushButton::clicked, this, openPostcard);
  connect(anytime, &QPushButton::clicked, this,
          [this] { workspace_.setRoute("anytime"); });

  // The scroll area has no widget until setWidget below, and scrolling to a row uses that widget,
  // so no row may be scrolled to before then.
  view_ = new Lines(*scroll_, this);
  makeLinesAccessible(*view_);
  view_->setObjectName(QStringLiteral("task-lines"));
  view_->setFrameShape(QFrame::NoFrame);
  view_->setResizeMode(QListView::Adjust);
  view_->setUniformItemSizes(false);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The selection is the workspace's; the view only draws it.
  view_->setSelectionMode(QAbstractItemView::MultiSelection);
  view_->setFocusPolicy(Qt::StrongFocus);
  view_->setAttribute(Qt::WA_MacShowFocusRect, false);
  page->addWidget(view_);
  // Takes the room the lines leave, unless an empty slot fills it.
  page->addStretch(0);
  scroll_->setWidget(content);
  // The delegate passes an index, and the row's key is read from it at that moment. Lines that
  // aren't tasks have no row data, which gives null here.
  delegate_ = new TaskRow(
      workspace_, *view_, pointer_, [this](const QModelIndex& index) {
        const auto* data = index.data(RowDataRole).value<const TaskRowData*>();
        if (data != nullptr) inspectRow(data->key);
      });
  headings_ = new HeadingDelegate(this);
  calendarRows_ = new CalendarRowDelegate(*view_, this);
  view_->setModel(&model_);
  // After the model is in place, as the drops work on the view and the model together.
  view_->drops =
      makeLineDrops(workspace_, *view_, model_, [this] { rebuild(); });
  // Key presses arrive at the view but mouse presses at its viewport, so eventFilter has to watch
  // both.
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QListView::customContextMenuRequested, this,
          &TaskList::openRowMenu);
  connect(view_, &QListView::clicked, this, &TaskList::clickLine);
  connect(view_, &QListView::doubleClicked, this, &TaskList::doubleClickLine);

  // These start and end values are placeholders for a first run; toggleCollapsed sets both before
  // each start.
  fold_.setDuration(kFoldMilliseconds);
  fold_.setStartValue(0.0);
  fold_.setEndValue(1.0);
  QEasingCurve spring;
  spring.setCustomType(&TaskList::foldShare);
  fold_.setEasingCurve(spring);
  connect(&fold_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& opacity) {
            model_.setFading(foldGroup_, opacity.toReal());
          });
  // Qt emits this when the motion reaches its end, not when it is stopped, so toggleCollapsed and
  // endFold have to clean up for themselves.
  connect(&fold_, &QVariantAnimation::finished, this, [this] {
    // Read before the reset: the flag must be false when rebuild runs, or the folded rows would be
    // put back.
    const bool out = foldingOut_;
    foldGroup_.clear();
    foldingOut_ = false;
    model_.setFading({}, 1);
    // The folded group's rows were kept for the motion.
    if (out) rebuild();
  });
  connect(&workspace_, &workspace::Workspace::linesInputsChanged, this,
          &TaskList::rebuild);
  connect(&workspace_, &workspace::Workspace::selectedChanged, this,
          &TaskList::revealSelected);
  connect(&workspace_, &workspace::Workspace::selectionChanged, this,
          [this] { rebuild(); });
  connect(&workspace_, &workspace::Workspace::celebratingChanged, this,
          [this] { rebuild(); });
  connect(&workspace_, &workspace::Workspace::firstLibraryChanged, this,
          [this] { rebuild(); });
  watchCalendar(workspace_, *this, [this] { rebuild(); });
  // Set before the first rebuild, so that the starting route doesn't count as a change of route.
  route_ = workspace_.route();
  rebuild();
  revealSelected();
}

TaskList::~TaskList() {
  // The view and its delegates read the model and the pointer record. The
  // row's filter goes first: the viewport's end sends a last leave event
  // under a real display, when the view is half gone.
  view_->viewport()->removeEventFilter(delegate_);
  // Members such as the model end before QWidget's destructor deletes the children, so the view
  // can't be left to that.
  delete view_;
}

QListView& TaskList::view() const { return *view_; }

// Unchanged metrics return at once and spare a rebuild. Otherwise both delegates get the new
// values first, because the rebuild asks them for the heights of the lines.
void TaskList::setListMetrics(common::ListMetrics metrics) {
  if (metrics == metrics_) return;
  metrics_ = metrics;
  delegate_->setListMetrics(metrics);
  // headings_ is set once, in the constructor, to a HeadingDelegate, so the cast holds.
  static_cast<HeadingDelegate*>(headings_)->setNarrow(metrics.narrow);
  placeSides();
  rebuild();
}

void TaskList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeSides();
}

void TaskList::placeSides() {
  // The inset inside a column of at most 848, centred in a wide pane.
  const double z = common::textZoomOf(this);
  const double column = std::min(static_cast<double>(width()), 848 * z);
  // At zoom 1 with an inset of 16, a width of 1000 leaves (1000 - 848) / 2 = 76 on each side and
  // gives 92; a width of 600 is all column and gives 16.
  const int side = static_cast<int>(
      std::lround((width() - column) / 2 + metrics_.inset * z));
  top_->layout()->setContentsMargins(side, 0, side, 0);
  view_->setSides(side);
}

// Looks the task of a key up in the workspace's current library and returns null when it isn't
// there. The archive route has its own list of items, which is searched in turn. The pointer
// belongs to that library, so don't keep it over a call that may change the library.
const engine::Item* TaskList::itemForRow(const std::string& key) const {
  const std::string_view id = model::rowTaskId(key);
  const engine::LibrarySnapshot& library = workspace_.library();
  if (workspace_.route() == "archive") {
    for (const engine::Item& item : library.archive()) {
      if (item.id == id) return &item;
    }
    return nullptr;
  }
  return library.item(id);
}

// Can be called after any change, as it reads the workspace afresh. The order inside counts: the
// route first, since a new one clears the folded groups that the lines are made from; the count
// and the keys before the groups and lines are moved into the model; the cursor before the marks,
// which read it.
void TaskList::rebuild() {
  if (workspace_.route() != route_) {
    route_ = workspace_.route();
    routeDidChange();
  }
  model::Groups groups = workspace_.lines();
  const bool hasGroups = !groups.empty();
  const CalendarPart calendar = calendarPart(workspace_, groups);
  const bool filtering = !workspace_.search().empty() ||
                         !workspace_.context().empty() ||
                         !workspace_.tag().empty();
  // Taken now, because the groups are moved into the model further down.
  const std::size_t count = model::listedCount(groups);
  model::Lines lines = model::withCalendarLines(
      withDropLines(workspace_, model::makeLines(groups, route_, collapsed_),
                    groups, route_, collapsed_),
      groups, calendar.ids, collapsed_);
  // Made while the folding group still counts as closed. Below, its rows come back into the lines
  // but not into the keys.
  std::vector<std::string> keys = model::rowKeys(lines);
  if (foldingOut_) {
    // Drawn until their fade ends, though the cursor no longer goes there.
    absl::flat_hash_set<std::string> open = collapsed_;
    // Opened in a copy only. collapsed_ itself already says closed, and the heading shows that
    // during the fade.
    open.erase(foldGroup_);
    lines = model::withCalendarLines(model::makeLines(groups, route_, open),
                                     groups, calendar.ids, open);
  }
  const std::string space =
      workspace_.location().libraryNamespace.toStdString();
  const model::RowScopeInputs scope{
      .route = route_,
      .metadata =
          workspace_.defaults().boolValue("showMetadata").value_or(true),
      .ages = workspace_.defaults().boolValue("showTaskAges").value_or(false),
      .sort = workspace_.sort(),
      .libraryNamespace = space};
  // The view keeps delegates by row number, not by line. Without this a heading's delegate at row
  // 4 would go on to draw whatever line comes to stand there.
  for (int r = 0; r < model_.rowCount(); ++r) {
    view_->setItemDelegateForRow(r, nullptr);
  }
  model_.setLines(workspace_.library(), std::move(groups), std::move(lines),
                  collapsed_, scope, metrics_);
  // Done after the reset, when the row numbers fit the new lines.
  for (int r = 0; r < model_.rowCount(); ++r) {
    const Kind kind = model_.lines()[static_cast<std::size_t>(r)].kind;
    if (kind == Kind::kHeading) view_->setItemDelegateForRow(r, headings_);
    if (kind == Kind::kEnd) {
      view_->setItemDelegateForRow(r, view_->drops->endDelegate());
    }
  }
  placeCalendarLines(*view_, model_, calendar, workspace_, *calendarRows_);
  refreshTitle();
  // A context "home" and a tag "errand" read "home · errand"; with neither, the bar is hidden.
  QStringList filterParts;
  if (!workspace_.context().empty()) filterParts << qs(workspace_.context());
  if (!workspace_.tag().empty()) filterParts << qs(workspace_.tag());
  filterText_->setText(filterParts.join(QStringLiteral(" · ")));
  filterBar_->setVisible(!filterParts.isEmpty());
  count_->setText(QString::number(count));
  const model::PageTitleParts parts =
      model::pageTitleParts(route_, count, workspace_.library().today());
  count_->setVisible(parts.count);
  postcard_->setVisible(parts.postcard);
  review_->setVisible(parts.review);
  date_->setVisible(parts.date.has_value());
  if (parts.date) date_->setText(qs(*parts.date));
  const std::vector<const engine::ArchivedSection*> archived =
      model::archivedSections(workspace_.library(), route_,
                              workspace_.search());
  refreshBlocks(archived);
  refreshAreaRows();
  refreshEmpty(filtering, hasGroups, !archived.empty(), calendar.any());
  // Compared before the new keys replace the old. shown_ makes the first build count as a change
  // even when it has no rows, so the workspace learns that nothing is visible.
  const bool changed = keys != rowKeys_;
  rowKeys_ = std::move(keys);
  if (changed || !shown_) {
    shown_ = true;
    rowKeysDidChange();
  }
  // The view marks the cursor's row and every row of the multi-selection.
  QItemSelection marked;
  for (int r = 0; r < model_.rowCount(); ++r) {
    const model::TaskListLine& line =
        model_.lines()[static_cast<std::size_t>(r)];
    if (line.kind != Kind::kTask) continue;
    const std::string id(model::rowTaskId(line.id));
    // The cursor is one line, matched by its whole key. A task of the multi-selection is matched
    // by its id and so is marked in every group that shows it.
    if (line.id == row_ || workspace_.selection().contains(id)) {
      const QModelIndex at = model_.index(r, 0);
      marked.select(at, at);
    }
  }
  // Replaces whatever marks the view made by itself, such as those a click toggled.
  view_->selectionModel()->select(marked, QItemSelectionModel::ClearAndSelect);
}

// Runs on each rebuild, so the fonts follow the zoom and the narrow layout, and the icons follow
// the palette.
void TaskList::refreshTitle() {
  const workspace::Destination place = workspace_.currentDestination();
  const bool celebrating = workspace_.celebrating() && route_ == "today";
  const QColor tint = common::tintColor(place.tint, this);
  const QString symbol =
      celebrating ? QStringLiteral("checkmark.seal.fill") : place.icon;
  titleIcon_->setPixmap(common::IconCatalog::pixmap(symbol, QSize(24, 24), tint,
                                                    devicePixelRatioF()));
  // The celebration's seal comes and goes with a fade; a new route's icon
  // shows at once.
  const bool swap =
      !titleSymbol_.isEmpty() && symbol != titleSymbol_ &&
      (celebrating || titleSymbol_ == QStringLiteral("checkmark.seal.fill"));
  // Stored before the fade starts, so the next rebuild with the same symbol doesn't start it
  // again.
  titleSymbol_ = symbol;
  if (swap) fade(*titleIcon_, true);
  title_->setText(place.name);
  QFont font = sized(this, metrics_.narrow ? 26 : 28, QFont::Bold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
  title_->setFont(font);
  count_->setFont(sized(this, 17, QFont::Medium));
  date_->setFont(sized(this, 14, QFont::Medium));
  postcard_->setIcon(common::IconCatalog::icon(
      QStringLiteral("moon.stars"), palette().color(QPalette::WindowText)));
}

// One record for the whole program, made at the first call. refreshAreaRows reads its make
// function and shows no area rows while that is empty.
AreaRowsPart& AreaRowsPart::shared() {
  static AreaRowsPart part;
  return part;
}

// The route "folder:a1" gives "a1", the text after the 7 characters of "folder:". If the library
// has no such area, the name stays empty and any rows are taken away.
void TaskList::refreshAreaRows() {
  std::string area;
  if (route_.starts_with("folder:") &&
      workspace_.library().area(std::string_view(route_).substr(7)) !=
          nullptr) {
    area = route_.substr(7);
  }
  // Nothing to do when no area is wanted or its rows already stand. An area whose rows couldn't be
  // made is tried again at the next rebuild.
  if (area == areaRowsFor_ && (area.empty() || areaRows_)) return;
  areaRowsFor_ = area;
  // Deleted later, because a rebuild may be set off by a handler of these very rows.
  if (areaRows_) areaRows_->deleteLater();
  areaRows_ = nullptr;
  const AreaRowsPart& part = AreaRowsPart::shared();
  if (area.empty() || !part.make) return;
  areaRows_ = part.make(workspace_, area, top_);
  if (areaRows_) areaRowsSlot_->addWidget(areaRows_);
}

void TaskList::refreshBlocks(
    const std::vector<const engine::ArchivedSection*>& archived) {
  // Emptied first, so an unknown id after "smart:" hides the summary and turns its Edit button
  // into a no-op.
  smartList_.reset();
  if (route_.starts_with("smart:")) {
    const std::string_view id = std::string_view(route_).substr(6);
    for (const smartlists::SmartList& list : workspace_.smartLists()) {
      if (list.id != id) continue;
      // A copy, which the Edit button can use after the workspace's lists have changed.
      smartList_ = list;
      summaryText_->setText(qs(list.summary(workspace_.library())));
      break;
    }
  }
  summary_->setVisible(smartList_.has_value());
  const std::optional<std::string_view> note =
      model::listNote(workspace_.library(), route_);
  note_->setVisible(note.has_value());
  if (note) note_->setText(qs(std::string(*note)));

  // The rows are made anew only when the sections changed.
  std::vector<std::string> shown;
  shown.reserve(archived.size());
  for (const engine::ArchivedSection* section : archived) {
    // The text holds exactly what a row shows or uses. A section "Errands" that goes from 3 tasks
    // to 4 gives another text and so new rows.
    shown.push_back(absl::StrCat(section->id, "\n", section->title, "\n",
                                 section->taskCount));
  }
  archived_->setVisible(!archived.empty());
  if (shown == archivedShown_) return;
  archivedShown_ = std::move(shown);
  while (QLayoutItem* item = archivedRows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QColor blue = common::tintColor(workspace::Tint::blue, this);
  for (const engine::ArchivedSection* section : archived) {
    auto* row = new QWidget(archived_);
    row->setObjectName(QStringLiteral("archived-section"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(10);
    auto* icon = new QLabel(row);
    // In the title icon's column.
    icon->setFixedWidth(32);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(common::IconCatalog::pixmap(QStringLiteral("folder.fill"),
                                                QSize(18, 18), blue,
                                                devicePixelRatioF()));
    auto* title =
        label(qs(section->title), QStringLiteral("archived-title"), row);
    title->setFont(sized(this, 13, QFont::DemiBold));
    auto* count = label(QString::number(section->taskCount),
                        QStringLiteral("archived-count"), row);
    faded(count, kSecondary);
    auto* restore = new QPushButton(QStringLiteral("Restore…"), row);
    restore->setObjectName(QStringLiteral("archived-restore"));
    linkStyle(*restore);
    // Holds a copy of the id, as the section belongs to a library that may be gone by the click.
    connect(restore, &QPushButton::clicked, this, [this, id = section->id] {
      workspace_.setSheet(workspace::sheet::Restore{id});
    });
    line->addWidget(icon);
    line->addWidget(title);
    line->addWidget(count);
    line->addStretch();
    line->addWidget(restore);
    archivedRows_->addWidget(row);
  }
}

// Shows the finished day, the empty state or neither, as emptySlot decides; the two can't stand
// together. The lines hide only when there are neither groups nor calendar lines.
void TaskList::refreshEmpty(bool filtering, bool hasGroups, bool hasArchived,
                            bool hasCalendarLines) {
  const model::EmptySlot slot =
      model::emptySlot({.route = route_,
                        .filtering = filtering,
                        .hasGroups = hasGroups,
                        .hasArchivedSections = hasArchived,
                        .hasCalendarLines = hasCalendarLines});
  dayComplete_->setVisible(slot == model::EmptySlot::kDayComplete);
  emptyState_->setVisible(slot == model::EmptySlot::kEmptyState);
  view_->setVisible(hasGroups || hasCalendarLines);
  // With calendar lines alone the view moves above the empty slot, so events are read before the
  // text that no tasks are left.
  placeLines(!hasGroups && hasCalendarLines);
  if (slot == model::EmptySlot::kDayComplete) {
    setDayLine(workspace_.celebrating()
                   ? QStringLiteral("That’s everything for today.")
                   : QStringLiteral("Your day is clear"));
    dayLinks_->setVisible(!workspace_.celebrating());
  }
  // The rest fills the empty state only. Otherwise its texts and action_ keep their old values,
  // out of sight with it.
  if (slot != model::EmptySlot::kEmptyState) return;
  const model::EmptyState state = model::emptyState(
      route_, filtering, workspace_.firstLibrary() && route_ == "today");
  const workspace::Destination place = workspace_.currentDestination();
  emptyIcon_->setPixmap(common::IconCatalog::pixmap(
      state.symbol.empty() ? place.icon : qs(state.symbol), QSize(40, 40),
      palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
  emptyTitle_->setText(qs(state.title));
  emptyTitle_->setFont(sized(this, 17, QFont::DemiBold));
  emptyText_->setText(state.description ? core::keyText(qs(*state.description))
                                        : QString());
  emptyText_->setVisible(state.description.has_value());
  action_ = state.action;
  using Action = model::EmptyState::Action;
  switch (state.action) {
    case Action::kClearFilters:
      emptyAction_->setText(QStringLiteral("Clear Filters"));
      break;
    case Action::kFindTask:
      emptyAction_->setText(QStringLiteral("Find a Task…"));
      break;
    case Action::kNewSequence:
      emptyAction_->setText(QStringLiteral("New Sequence…"));
      break;
    case Action::kNewTask:
      emptyAction_->setText(QStringLiteral("New Task…"));
      break;
    case Action::kNone:
      break;
  }
  emptyAction_->setVisible(state.action != Action::kNone);
  // "Clear Filters" is a plain button; the next steps are prominent.
  QPalette tone = palette();
  // The tone starts from the page's palette each time, so a prominent button goes back to plain
  // when the action becomes "Clear Filters".
  if (state.action != Action::kClearFilters) {
    tone.setColor(QPalette::Button, tone.color(QPalette::Highlight));
    tone.setColor(QPalette::ButtonText, tone.color(QPalette::HighlightedText));
  }
  emptyAction_->setPalette(tone);
}

void TaskList::placeLines(bool aboveEmptySlot) {
  // Adding the view to the page's layout made the page's content its parent, so this is the layout
  // that holds the empty slot as well.
  auto* page = qobject_cast<QVBoxLayout*>(view_->parentWidget()->layout());
  if (page == nullptr) return;
  const int at = page->indexOf(view_);
  const int slot = page->indexOf(emptyState_);
  // Already on the wanted side, so a rebuild leaves the layout alone.
  if ((at < slot) == aboveEmptySlot) return;
  page->removeWidget(view_);
  // Below the title and the blocks, or after the empty slot's two views.
  page->insertWidget(aboveEmptySlot ? page->indexOf(emptyState_)
                                    : page->indexOf(dayComplete_) + 1,
                     view_);
}

void TaskList::setDayLine(const QString& line) {
  const QFont font = sized(this, 22, QFont::DemiBold);
  // Set before the text is compared, so a new zoom takes effect even if the words stay.
  dayLine_->setFont(font);
  if (dayLine_->text() == line) return;
  const QString before = dayLine_->text();
  dayLine_->setText(line);
  // The first text has nothing to fade from and shows at once.
  if (before.isEmpty()) return;
  dayLineBefore_->setText(before);
  dayLineBefore_->setFont(font);
  dayLineBefore_->show();
  fade(*dayLineBefore_, false);
  fade(*dayLine_, true);
}

void TaskList::setRow(std::optional<std::string> row) {
  // Stored before the selection changes. The signal of that change runs revealSelected, which
  // finds the cursor on the task already and leaves it in its group; otherwise it would go to the
  // first group that holds the task.
  row_ = std::move(row);
  // rowDidChange: the cursor's task becomes the selected one.
  if (row_ &&
      std::find(rowKeys_.begin(), rowKeys_.end(), *row_) != rowKeys_.end()) {
    if (const engine::Item* item = itemForRow(*row_)) {
      workspace_.setSelected(item->id);
    }
  }
  // Looked up only now, as the selection may have rebuilt the lines.
  const int at = row_ ? model_.rowOf(*row_) : -1;
  if (at >= 0) view_->scrollTo(model_.index(at, 0));
  view_->viewport()->update();
}

// Tells the workspace which tasks are listed, then brings the multi-selection, the selected task
// and the cursor in line with them, in that order. It runs only when the keys differ from the last
// build's, or at the first build.
void TaskList::rowKeysDidChange() {
  std::vector<std::string> ids;
  ids.reserve(rowKeys_.size());
  for (const std::string& key : rowKeys_) {
    ids.emplace_back(model::rowTaskId(key));
  }
  workspace_.setVisibleIDs(ids);
  // Rows of a snapshot that lacks what the list needs (the archive or the
  // closed tasks its read is still bringing) say nothing about the
  // selection: a task just revealed there would be lost.
  if (workspace_.needsRefresh(workspace_.library())) return;
  workspace_.restrictSelection(ids);
  const std::optional<std::string> selected = workspace_.selected();
  if (!selected) return;
  if (std::find(ids.begin(), ids.end(), *selected) == ids.end()) {
    // The selected task is no longer listed. The cursor goes first, so that the handlers of the
    // change below don't find it on a task that is gone.
    row_.reset();
    workspace_.setSelected(std::nullopt);
    return;
  }
  // The task is still listed but its line has gone, as when it moved to another group. The cursor
  // follows to the first line that shows it.
  if (!row_ ||
      std::find(rowKeys_.begin(), rowKeys_.end(), *row_) == rowKeys_.end()) {
    row_.reset();
    for (const std::string& key : rowKeys_) {
      // The length is compared first, because the sizes are unsigned and the position below would
      // wrap. For "today:a1" and "a1" it is 8 - 2 - 1 = 5, where the colon stands.
      if (model::rowTaskId(key) == *selected && key.size() > selected->size() &&
          key[key.size() - selected->size() - 1] == ':') {
        row_ = key;
        break;
      }
    }
  }
}

// Called by rebuild before it reads the groups. Folded groups and a running fold belong to the
// route that was left, so both end here.
void TaskList::routeDidChange() {
  endFold();
  collapsed_.clear();
  row_.reset();
  // Back to the page's title.
  if (!workspace_.selected()) scroll_->verticalScrollBar()->setValue(0);
}

// Follows a change of the selected task. With none, the cursor goes. If it stands on the task
// already, the page is only drawn again and doesn't scroll. Otherwise the first group that holds
// the task is unfolded and its line is centred.
void TaskList::revealSelected() {
  const std::optional<std::string> selected = workspace_.selected();
  if (!selected) {
    row_.reset();
    rebuild();
    return;
  }
  if (row_ && model::rowTaskId(*row_) == *selected &&
      std::find(rowKeys_.begin(), rowKeys_.end(), *row_) != rowKeys_.end()) {
    rebuild();
    return;
  }
  for (const model::GroupRows& group : workspace_.lines()) {
    const bool holds = std::any_of(
        group.items.begin(), group.items.end(),
        [&](const engine::Item* item) { return item->id == *selected; });
    if (!holds) continue;
    // Unfolds the group if needed, as a task in a folded one has no line to go to. A fold of that
    // group still running would keep its rows faded, so it is ended.
    if (collapsed_.erase(group.id) > 0 && group.id == foldGroup_) endFold();
    // Must be spelled as the model's line ids are, since rowOf compares the whole text.
    row_ = group.id + ":" + *selected;
    rebuild();
    const int at = model_.rowOf(*row_);
    if (at >= 0) {
      view_->scrollTo(model_.index(at, 0), QAbstractItemView::PositionAtCenter);
    }
    return;
  }
  rebuild();
}

// The new state goes into collapsed_ at once, and only the drawing lags behind. Folding keeps the
// rows until their fade ends; unfolding brings them in at opacity 0 and fades them up. With
// reduced motion no group is set as fading and the rows change at once.
void TaskList::toggleCollapsed(const std::string& id) {
  const bool unfolding = collapsed_.erase(id) > 0;
  if (!unfolding) collapsed_.insert(id);
  // Turned back midway, the rows go on from where they are.
  const bool turning =
      fold_.state() == QAbstractAnimation::Running && foldGroup_ == id;
  // A fold turned back at opacity 0.4 runs from 0.4 to 1. A fresh unfolding starts at 0 and a
  // fresh folding at 1.
  const double from =
      turning ? fold_.currentValue().toReal() : (unfolding ? 0.0 : 1.0);
  // Also ends the fade of another group. That group is no longer foldGroup_ after this, so the
  // rebuild below drops rows it was keeping.
  fold_.stop();
  const bool motion = !workspace_.reduceMotion();
  foldGroup_ = motion ? id : std::string();
  foldingOut_ = motion && !unfolding;
  fold_.setStartValue(from);
  fold_.setEndValue(unfolding ? 1.0 : 0.0);
  // Before the rebuild, because setLines gives the new rows the opacity stored here.
  model_.setFading(foldGroup_, from);
  rebuild();
  if (motion) fold_.start();
}

// Gives the rows full opacity but doesn't remove those kept for the fade. Its callers go on to
// rebuild, which does.
void TaskList::endFold() {
  if (foldGroup_.empty()) return;
  fold_.stop();
  foldGroup_.clear();
  foldingOut_ = false;
  model_.setFading({}, 1);
}

// QEasingCurve takes a plain function, so this can use no state of the list.
qreal TaskList::foldShare(qreal progress) {
  // An opacity: the spring's slight overshoot is cut at 1.
  return std::min<qreal>(
      common::springShare(progress, 0.22, 0.85, kFoldMilliseconds / 1000.0), 1);
}

// Fading in doesn't show the widget, which must be visible already; fading out hides it at the
// end. With reduced motion it is shown or hidden at once.
void TaskList::fade(QWidget& widget, bool in) {
  if (workspace_.reduceMotion()) {
    // Takes away an effect that an earlier fade may have left half way.
    widget.setGraphicsEffect(nullptr);
    widget.setVisible(in);
    return;
  }
  // Replaces (and so ends) a fade still running.
  auto* effect = new QGraphicsOpacityEffect(&widget);
  effect->setOpacity(in ? 0 : 1);
  widget.setGraphicsEffect(effect);
  // The animation belongs to its effect and is deleted with it, so an outdated fade out can't hide
  // the widget later.
  auto* motion = new QPropertyAnimation(effect, "opacity", effect);
  motion->setDuration(350);
  motion->setStartValue(in ? 0.0 : 1.0);
  motion->setEndValue(in ? 1.0 : 0.0);
  motion->setEasingCurve(QEasingCurve::InOutQuad);
  if (!in) {
    connect(motion, &QPropertyAnimation::finished, &widget,
            [&widget] { widget.hide(); });
  }
  motion->start();
}

// A heading folds or unfolds its group, a task moves the cursor or changes the multi-selection,
// and other lines ignore the click.
void TaskList::clickLine(const QModelIndex& index) {
  if (!index.isValid()) return;
  // A copy: the selection calls below rebuild the lines.
  const model::TaskListLine line =
      model_.lines()[static_cast<std::size_t>(index.row())];
  if (line.kind == Kind::kHeading) {
    toggleCollapsed(model_.groups()[line.group].id);
    return;
  }
  if (line.kind != Kind::kTask) return;
  const std::string id(model::rowTaskId(line.id));
  // The view's clicked signal carries no modifiers, so the keyboard is asked.
  const Qt::KeyboardModifiers held = QGuiApplication::keyboardModifiers();
  const bool adding = (held & Qt::ControlModifier) != 0;
  const bool range = (held & Qt::ShiftModifier) != 0;
  view_->setFocus(Qt::MouseFocusReason);
  // Control or Shift changes the multi-selection only; the cursor and the inspected task stay.
  if (adding || range) {
    workspace_.selectTask(id, adding, range);
    rebuild();
    return;
  }
  workspace_.restrictSelection({});
  workspace_.setSelectionAnchor(id);
  workspace_.setSelected(id);
  // After the selection, so that for a task in two groups the clicked line ends up as the cursor.
  setRow(line.id);
  rebuild();
}

void TaskList::doubleClickLine(const QModelIndex& index) {
  const auto* data = index.data(RowDataRole).value<const TaskRowData*>();
  // Headings and calendar lines have no row data, so a double click on them opens nothing.
  if (data == nullptr || data->item == nullptr) return;
  workspace_.setSelected(data->item->id);
  openInspector();
}

void TaskList::openInspector() {
  const auto open = [this] { workspace_.setShowInspector(true); };
  // In a window the change is handed over for the slide to carry out. A list without one shows the
  // inspector directly.
  if (window_ != nullptr) {
    window_->slideInspector(open);
  } else {
    open();
  }
}

void TaskList::inspectRow(const std::string& key) {
  const engine::Item* item = itemForRow(key);
  if (item == nullptr) return;
  const std::string id = item->id;  // setRow may rebuild the lines
  setRow(key);
  // setRow selects only a key the cursor can reach, so the task is selected here in any case.
  workspace_.setSelected(id);
  openInspector();
}

// One record for the whole program. A menu function that isn't set yields no entries, and
// openRowMenu then shows nothing.
RowMenus& RowMenus::shared() {
  static RowMenus menus;
  return menus;
}

std::vector<core::MenuEntry> TaskList::rowMenu(const engine::Item& item) const {
  const RowMenus& menus = RowMenus::shared();
  const auto& selection = workspace_.selection();
  // With three tasks selected, a click on one of them gets the menu for all three, and a click on
  // another task gets that task's own. A selection of one counts as a single task.
  if (selection.size() > 1 && selection.contains(item.id)) {
    return menus.selection ? menus.selection(workspace_)
                           : std::vector<core::MenuEntry>{};
  }
  return menus.item ? menus.item(workspace_, item)
                    : std::vector<core::MenuEntry>{};
}

void TaskList::openRowMenu(const QPoint& at) {
  const auto* data =
      view_->indexAt(at).data(RowDataRole).value<const TaskRowData*>();
  // Empty space gives an invalid index and other lines give no row data; neither opens a menu.
  if (data == nullptr || data->item == nullptr) return;
  const std::vector<core::MenuEntry> entries = rowMenu(*data->item);
  if (entries.empty()) return;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("row-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  common::fillMenu(*menu, entries);
  // popup returns at once, so the menu is made on the heap and deletes itself when it closes.
  menu->popup(view_->viewport()->mapToGlobal(at));
}

bool TaskList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::KeyPress &&
      view_->hasFocus()) {
    // A handled key stops here. Otherwise QListView would move its own current row as well, apart
    // from the cursor.
    if (handleKey(*static_cast<QKeyEvent*>(event))) {
      event->accept();
      return true;
    }
    return false;
  }
  // The type first: the view's own events come here while it is being
  // destroyed, when it is no longer a scroll area to ask for its viewport.
  if (event->type() == QEvent::MouseButtonPress &&
      watched == view_->viewport()) {
    // A secondary click selects the row under the pointer before its menu.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const bool secondary = mouse->button() == Qt::RightButton ||
                           (mouse->modifiers() & Qt::MetaModifier) != 0;
    // The press isn't consumed, so the menu request still follows and rowMenu sees the selection
    // made here. Away from the rows there is no key and nothing is selected.
    if (secondary && pointer_.key) {
      if (const engine::Item* item = itemForRow(*pointer_.key)) {
        workspace_.select(item->id);
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Moves the cursor by one line, or with toEdge to the end of the list. With extend it stretches
// the multi-selection instead, and toEdge is ignored.
void TaskList::moveCursor(bool up, bool toEdge, bool extend) {
  const std::optional<std::size_t> at =
      model::cursorRow(rowKeys_, row_, up, toEdge && !extend);
  if (!at) return;
  const std::string key = rowKeys_[*at];  // a rebuild replaces rowKeys_
  if (extend) {
    if (const engine::Item* item = itemForRow(key)) {
      workspace_.selectTask(item->id, false, true);
    }
  } else {
    workspace_.restrictSelection({});
    workspace_.setSelectionAnchor(workspace_.selected());
  }
  setRow(key);
  // A plain step takes the anchor along. An extending step doesn't set it here.
  if (!extend) workspace_.setSelectionAnchor(workspace_.selected());
  rebuild();
}

// Null when there is no cursor or when its line can't be reached now, as in a folded group. The
// key handlers depend on this to leave hidden tasks alone.
const engine::Item* TaskList::cursorItem() const {
  return row_ && std::find(rowKeys_.begin(), rowKeys_.end(), *row_) !=
                     rowKeys_.end()
             ? itemForRow(*row_)
             : nullptr;
}

// Returns false when nothing was moved, which lets the key go on to the view. Without an orderable
// view the task moves within its list and can be indented or outdented. In a view with its own
// flat order it only changes places with a neighbour.
bool TaskList::reorderCursor(ordering::Reorder command) {
  const engine::Item* cursor = cursorItem();
  const std::optional<std::string> view = workspace_.orderableViewID();
  if (cursor == nullptr || (!view && !workspace_.canArrangeCurrentList())) {
    return false;
  }
  // A copy: the move's signals rebuild the page over a new snapshot.
  const engine::Item item = *cursor;
  const engine::LibrarySnapshot& library = workspace_.library();
  if (!view) {
    std::optional<ordering::TaskPosition> position =
        ordering::position(library, item, command, workspace_.showClosed(),
                           workspace_.route() == "inbox");
    if (!position) return false;
    workspace_.moveTask(item, std::move(*position), true);
    return true;
  }
  // A flat order: past the neighbour in the cursor's group.
  using ordering::Reorder;
  if (command != Reorder::kEarlier && command != Reorder::kLater) return false;
  const int at = model_.rowOf(*row_);
  if (at < 0) return false;
  const model::TaskListLine& line =
      model_.lines()[static_cast<std::size_t>(at)];
  const orvanta::list::Rows& rows = model_.groups()[line.group].items;
  const bool up = command == Reorder::kEarlier;
  // The edge is tested before the subtraction, as the index is unsigned. In a group of five, index
  // 2 moves up before index 1 or down after index 3; index 0 can't go up, nor index 4 down.
  if (up ? line.index == 0 : line.index + 1 >= rows.size()) return false;
  const engine::Item& neighbour = *rows[up ? line.index - 1 : line.index + 1];
  std::optional<ordering::ListMove> move;
  try {
    move = ordering::listMove(library, item,
                              up ? ordering::TaskLanding::before(neighbour.id)
                                 : ordering::TaskLanding::after(neighbour.id),
                              rows, *view);
  } catch (const engine::BackendError&) {
    // A move that can't be worked out counts as no move, like an empty result.
    return false;
  }
  if (!move) return false;
  workspace_.saveViewOrder(std::move(*move));
  return true;
}

// The decision is made up once only to see whether the selection holds proposals at all. If it
// doesn't, or a sheet is open, the key is left unused.
bool TaskList::rejectSelectedProposals() {
  if (workspace_.sheet().has_value()) return false;
  const std::vector<std::string> ids = workspace_.selectedTaskIDs();
  const orvanta::review::ProposalDecision decision(
      orvanta::review::ProposalVerb::kReject, ids, workspace_.library(),
      std::nullopt);
  if (decision.proposals.empty()) return false;
  orvanta::review::decide(workspace_, orvanta::review::ProposalVerb::kReject,
                          ids, std::nullopt);
  return true;
}

// Returns true when the key was used, and eventFilter then keeps it from the view. Arrow keys with
// a mix of modifiers not listed here fall through to the view.
bool TaskList::handleKey(const QKeyEvent& key) {
  // Masked, because arrow keys may also carry the keypad modifier, and the exact comparisons below
  // would then fail.
  const Qt::KeyboardModifiers held = key.modifiers() & kTested;
  const bool command = held == Qt::ControlModifier;
  const bool none = held == Qt::NoModifier;
  const bool arranging = held == (Qt::ControlModifier | Qt::MetaModifier);
  const engine::Item* cursor = cursorItem();
  // No multi-selection. Space and Delete need this, so that they don't act on the cursor's task
  // alone while several are marked.
  const bool plain = workspace_.selection().empty();
  using ordering::Reorder;
  switch (key.key()) {
    case Qt::Key_Right:
    case Qt::Key_Left:
      return arranging &&
             reorderCursor(key.key() == Qt::Key_Right ? Reorder::kIndent
                                                      : Reorder::kOutdent);
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const bool up = key.key() == Qt::Key_Up;
      if (arranging) {
        return reorderCursor(up ? Reorder::kEarlier : Reorder::kLater);
      }
      if (rowKeys_.empty()) return false;
      if (none || command) {
        // Command goes to the first or last line, a plain arrow one step.
        moveCursor(up, command, false);
        return true;
      }
      if (held == Qt::ShiftModifier) {
        moveCursor(up, false, true);
        return true;
      }
      return false;
    }
    case Qt::Key_Escape:
      // Used only when there is a multi-selection to clear; otherwise Escape stays free for
      // others.
      if (plain) return false;
      workspace_.restrictSelection({});
      workspace_.setSelectionAnchor(workspace_.selected());
      rebuild();
      return true;
    case Qt::Key_A:
      if (!command) return false;
      workspace_.selectAllVisible();
      rebuild();
      return true;
    case Qt::Key_Space:
      if (!none || !plain || cursor == nullptr || cursor->archived) {
        return false;
      }
      workspace_.toggleCompletion(*cursor);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (cursor == nullptr) return false;
      workspace_.setSelected(cursor->id);
      openInspector();
      return true;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      // Before the cursor is tested, as this works on the selected tasks and needs no cursor.
      if (command) return rejectSelectedProposals();
      // Archived tasks and tasks with a chain aren't deleted from here.
      if (!none || !plain || cursor == nullptr || cursor->archived ||
          cursor->chain.has_value()) {
        return false;
      }
      workspace_.confirmDelete(*cursor);
      return true;
    case Qt::Key_Z:
      // Tests Control by itself and not the exact set, so that Control with Shift gets here too
      // and passes true as the first argument.
      if ((key.modifiers() & Qt::ControlModifier) == 0) return false;
      workspace_.undoChange((key.modifiers() & Qt::ShiftModifier) != 0,
                            std::nullopt);
      return true;
    default:
      return false;
  }
}

// Gives the list the view's present metrics before connecting, since the signal reports only later
// changes. The list is made without a parent, so the caller has to give it one or delete it.
QWidget* makeTaskList(workspace::Workspace& workspace,
                      window::LibraryView& view) {
  auto* list = new TaskList(workspace);
  list->setListMetrics(view.listMetrics());
  list->slideInspectorIn(&view);
  QObject::connect(&view, &window::LibraryView::listMetricsChanged, list,
                   &TaskList::setListMetrics);
  return list;
}

}  // namespace orvanta::ui::list
