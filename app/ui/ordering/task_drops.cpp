/*
 * Runs task drags over an item view, from picking up a row to dropping it. Each enter or move goes
 * through over(), which rebuilds the drop target for the line under the pointer, asks whether it
 * offers a move, and stores the landing under that line's key for the painting code to read. A
 * drop clears that stored state and asks a fresh target, so the last move does not decide it. Near
 * the edge of the surrounding page a timer scrolls, and each step that moves the page feeds a
 * made-up move back into over(), because the rows shift under a resting pointer.
 */
#include "ui/ordering/task_drops.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

#include "ordering/drag_activity.h"
#include "ordering/order_groups.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/text_zoom.h"
#include "ui/ordering/drag_marks.h"
#include "ui/ordering/drag_runner.h"
#include "workspace/order_commands.h"

namespace orvanta::ui::ordering {
namespace {

namespace model = orvanta::ordering;

// Passes the length along, since a string_view need not end in a null byte.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// How near the page's edge a drag scrolls it, and how fast, in points.
constexpr double kScrollMargin = 24;
// One step per tick, each 2 larger than the last: 6, 8, 10 and so on. The cap of 40 is reached 17
// ticks after the first step, which is 680 ms.
constexpr int kScrollTickMs = 40;
constexpr int kScrollFirstStep = 6;
constexpr int kScrollMostStep = 40;

// Turns a viewport point into one relative to the row, which is how the row target judges it: y 90
// in a row whose top is 80 becomes 10.
model::DropPoint local(const QPointF& at, const QRect& rect) {
  return {at.x() - rect.left(), at.y() - rect.top()};
}

// Draws an end line: the label with its symbol, highlighted while a task
// hovers over it.
class StripDelegate : public QStyledItemDelegate {
 public:
  StripDelegate(const TaskListDrops& drops, QObject* parent)
      : QStyledItemDelegate(parent), drops_(drops) {}

  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                               const QModelIndex&) const override {
    const QWidget* widget = option.widget;
    return {option.rect.width(),
            widget != nullptr ? endStripHeight(*widget) : 0};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (option.widget == nullptr) return;
    paintEndStrip(*painter, *option.widget, option.rect,
                  index.data(Qt::DisplayRole).toString(),
                  drops_.targeted(index));
  }

 private:
  // A plain reference is enough, because the delegate is created as a child of these drops and is
  // deleted with them.
  const TaskListDrops& drops_;
};

}  // namespace

// Asks about this workspace's own drag scope, so a drag that belongs to another scope brings up no
// strips here.
bool showsDropTargets(const workspace::Workspace& workspace) {
  return workspace.canArrangeCurrentList() &&
         model::TaskDragActivity::shared().isDragging(workspace.dragScope());
}

QVariant endLineData(const engine::LibrarySnapshot& library,
                     std::string_view parent, int role) {
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return qs(model::moveToEndTitle(library, parent));
    case Qt::AccessibleDescriptionRole:
      return QString::fromUtf8(model::kEndStripHint);
    default:
      // An invalid variant tells the view to use its default for the role.
      return {};
  }
}

TaskListDrops::TaskListDrops(workspace::Workspace& workspace,
                             QAbstractItemView& view, TaskListLines lines,
                             QObject* parent)
    : QObject(parent),
      workspace_(workspace),
      view_(view),
      lines_(std::move(lines)),
      strips_(new StripDelegate(*this, this)),
      scroll_(new QTimer(this)) {
  // The timer and the strip delegate are both children of this object, so neither needs deleting
  // by hand.
  connect(scroll_, &QTimer::timeout, this, &TaskListDrops::stepScroll);
  view_.setDragEnabled(true);
  view_.setAcceptDrops(true);
  // Qt delivers a scroll area's drag events to its viewport, so the viewport has to accept drops
  // as well as the view.
  view_.viewport()->setAcceptDrops(true);
  view_.setDragDropMode(QAbstractItemView::DragDrop);
  // Every row that could take the dragged task shows its badge.
  connect(&model::TaskDragActivity::shared(),
          &model::TaskDragActivity::dragChanged, this,
          [this] { view_.viewport()->update(); });
}

// Builds a new target on each call from the workspace as it is now, so a refresh or a busy state
// during the drag counts at once. Size, direction and zoom come from the view, because the target
// judges points against the row as shown. The item callback must cope with an invalid index, since
// over() and drop() pass on whatever indexAt() found.
std::optional<model::TaskOrderRow> TaskListDrops::rowTarget(
    const QModelIndex& index) const {
  const engine::Item* item = lines_.item(index);
  if (item == nullptr) return std::nullopt;
  model::TaskOrderRow row(workspace::arrangeTask(
      workspace_, *item, lines_.rows(index), std::nullopt));
  const QRect rect = view_.visualRect(index);
  row.setSize(rect.width(), rect.height());
  row.setDirection(view_.layoutDirection() == Qt::RightToLeft
                       ? model::LayoutDirection::kRightToLeft
                       : model::LayoutDirection::kLeftToRight);
  row.setZoom(common::textZoomOf(&view_));
  // Restores the landing that over() stored, which is how paintOver() gets the insertion line from
  // a newly built row. The key must not be empty, or lines without a key would match an idle
  // hover.
  if (!hoveredKey_.empty() && lines_.key(index) == hoveredKey_) {
    row.setHovered(hovered_);
  }
  return row;
}

std::optional<model::TaskContainerTarget> TaskListDrops::stripTarget(
    const QModelIndex& index) const {
  std::optional<std::string> parent = lines_.endParent(index);
  if (!parent.has_value()) return std::nullopt;
  model::TaskContainerTarget strip(
      workspace::taskEndDestination(workspace_, std::move(*parent)));
  strip.setTargeted(targeted(index));
  return strip;
}

bool TaskListDrops::targeted(const QModelIndex& index) const {
  return !targetedKey_.empty() && lines_.key(index) == targetedKey_;
}

// Does nothing for a line without a task. The row, its picture and the grab point are all taken
// before the drag runs, since end strips can come in with the drag and move the lines.
void TaskListDrops::startDrag(const QModelIndex& index) {
  const std::optional<model::TaskOrderRow> row = rowTarget(index);
  if (!row.has_value()) return;
  const QRect rect = view_.visualRect(index);
  runRowDrag(view_, *row, view_.viewport()->grab(rect),
             view_.viewport()->mapFromGlobal(QCursor::pos()) - rect.topLeft());
  // Covers a drag that ended with neither a leave nor a drop here, so no timer, data pointer or
  // hover mark outlasts it.
  stopScroll();
  clearHover();
}

bool TaskListDrops::over(const QDropEvent& event) {
  const QPointF at = event.position();
  const QModelIndex index = view_.indexAt(at.toPoint());
  const std::string key = index.isValid() ? lines_.key(index) : std::string();
  const std::vector<std::string> ids = ownDraggedIds(event.mimeData());
  const bool own = isOwnDrag(event.mimeData());
  const std::optional<model::TaskDrag>& drag =
      model::TaskDragActivity::shared().drag();
  // Must come before rowTarget() and stripTarget(), which would otherwise start from the previous
  // hover.
  clearHover();
  // Stays forbidden for empty space, for a line that is neither task nor strip, and for a row that
  // takes no drops.
  model::DropOperation operation = model::DropOperation::kForbidden;
  if (std::optional<model::TaskOrderRow> row = rowTarget(index)) {
    if (row->takesDrops()) {
      const model::DropPoint point = local(at, view_.visualRect(index));
      row->hover(model::HoverPhase::kOver, ids, point);
      // Key and landing are stored together or not at all, so a key in hoveredKey_ has a landing
      // to draw.
      if (row->hovered().has_value()) {
        hoveredKey_ = key;
        hovered_ = row->hovered();
      }
      operation = row->operation(own, drag, point);
    }
  } else if (std::optional<model::TaskContainerTarget> strip =
                 stripTarget(index)) {
    strip->hover(model::HoverPhase::kOver, ids);
    if (strip->targeted()) targetedKey_ = key;
    operation = strip->operation(own, drag);
  }
  // clearHover() repaints only when something was marked, so a first mark needs this update.
  view_.viewport()->update();
  return operation == model::DropOperation::kMove;
}

// Clears all three values together; the early return spares a repaint when nothing was marked.
void TaskListDrops::clearHover() {
  if (hoveredKey_.empty() && targetedKey_.empty()) return;
  hoveredKey_.clear();
  hovered_.reset();
  targetedKey_.clear();
  view_.viewport()->update();
}

void TaskListDrops::dragEnter(QDragEnterEvent* event) {
  if (!isOwnDrag(event->mimeData())) {
    event->ignore();
    return;
  }
  // Taken for the whole view, so that its moves and the drop come here;
  // each move then offers or refuses its place.
  (void)over(*event);
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void TaskListDrops::dragMove(QDragMoveEvent* event) {
  const bool own = isOwnDrag(event->mimeData());
  // Comes before over(), because the report can put back a shared drag record that was cleared
  // meanwhile, and over() reads that record.
  if (own) reportDragMoving();
  const bool offered = own && over(*event);
  // Runs even where the move is refused, so a drag can scroll past such lines. It follows over()
  // because its first step may move the rows and hover again, and that later mark has to stand.
  if (own) autoScroll(event->position().toPoint(), event->mimeData());
  if (offered) {
    event->acceptProposedAction();
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void TaskListDrops::dragLeave() {
  stopScroll();
  clearHover();
}

void TaskListDrops::drop(QDropEvent* event) {
  stopScroll();
  // Cleared before the targets are built, so the row starts unhovered and decides from the drop
  // point alone.
  clearHover();
  const QMimeData* data = event->mimeData();
  const bool own = isOwnDrag(data);
  std::vector<model::TaskDrag> payloads;
  // Holds one payload, or none when the data cannot be decoded. The target is still asked with a
  // count of zero and makes the decision itself.
  if (std::optional<model::TaskDrag> drag = model::fromMimeData(data)) {
    payloads.push_back(std::move(*drag));
  }
  const QPointF at = event->position();
  const QModelIndex index = view_.indexAt(at.toPoint());
  bool taken = false;
  if (std::optional<model::TaskOrderRow> row = rowTarget(index)) {
    taken = row->takesDrops() && row->drop(own, payloads.size(), payloads,
                                           local(at, view_.visualRect(index)));
  } else if (std::optional<model::TaskContainerTarget> strip =
                 stripTarget(index)) {
    taken = strip->drop(own, payloads.size(), payloads);
  }
  if (taken) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

std::optional<TaskListDrops::BadgeAt> TaskListDrops::insideBadge(
    const QModelIndex& index) const {
  const std::optional<model::TaskDrag>& drag =
      model::TaskDragActivity::shared().drag();
  // A list with an orderable view ID is flat and has no inside landing, so it shows no badge.
  if (!drag.has_value() || workspace_.orderableViewID().has_value()) {
    return std::nullopt;
  }
  const std::optional<model::TaskOrderRow> row = rowTarget(index);
  if (!row.has_value()) return std::nullopt;
  std::optional<model::InsideBadge> badge = row->badge(drag);
  if (!badge.has_value()) return std::nullopt;
  // Worked out before the return, which moves the badge away.
  const QRect rect =
      insideBadgeRect(*view_.viewport(), view_.visualRect(index), *badge);
  return BadgeAt{std::move(*badge), rect};
}

QAbstractScrollArea* TaskListDrops::page() const {
  // Starts at the parent, because the view is itself a scroll area and would be found first.
  for (QWidget* at = view_.parentWidget(); at != nullptr;
       at = at->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(at)) return area;
  }
  return nullptr;
}

void TaskListDrops::autoScroll(QPoint at, const QMimeData* data) {
  QAbstractScrollArea* area = page();
  if (area == nullptr) return;
  const QPoint inPage = view_.viewport()->mapTo(area->viewport(), at);
  const int margin =
      common::scaledLength(kScrollMargin, common::textZoomOf(&view_));
  const int height = area->viewport()->height();
  // With a margin of 24 and a page 320 high, y below 24 scrolls up and y from 296 scrolls down.
  // The top wins if the page is too low for both zones.
  const int direction = inPage.y() < margin             ? -1
                        : inPage.y() >= height - margin ? 1
                                                        : 0;
  if (direction == 0 || inPage.x() < 0 ||
      inPage.x() >= area->viewport()->width()) {
    stopScroll();
    return;
  }
  // Stored before the early return below, so a running timer hovers at the latest pointer place.
  scrollAt_ = inPage;
  scrollData_ = data;
  // Further moves in the same zone leave the timer and the grown step alone; starting over on each
  // move would hold the speed at its first step.
  if (scrollDirection_ == direction) return;
  scrollDirection_ = direction;
  scrollStep_ = kScrollFirstStep;
  // The first step at once, then on the timer while the pointer rests.
  stepScroll();
  scroll_->start(kScrollTickMs);
}

void TaskListDrops::stepScroll() {
  QAbstractScrollArea* area = page();
  if (area == nullptr || scrollDirection_ == 0 || !isOwnDrag(scrollData_)) {
    stopScroll();
    return;
  }
  QScrollBar* bar = area->verticalScrollBar();
  const int before = bar->value();
  bar->setValue(before + scrollDirection_ * scrollStep_);
  scrollStep_ = std::min(kScrollMostStep, scrollStep_ + 2);
  // The bar is at its end and no row moved, so the hover still fits. The timer keeps ticking until
  // stopScroll().
  if (bar->value() == before) return;
  // The rows moved under a pointer that did not: hover where it rests now.
  const QPoint at = view_.viewport()->mapFrom(area->viewport(), scrollAt_);
  QDragMoveEvent moved(at, Qt::MoveAction, scrollData_, Qt::LeftButton,
                       Qt::NoModifier);
  (void)over(moved);
}

// Resetting the direction makes the next autoScroll() start again at the small first step. The
// data pointer is dropped because it belongs to the drag and must not be used after it.
void TaskListDrops::stopScroll() {
  scroll_->stop();
  scrollDirection_ = 0;
  scrollData_ = nullptr;
}

std::vector<model::OrderMove> TaskListDrops::actions(
    const QModelIndex& index) const {
  const std::optional<model::TaskOrderRow> row = rowTarget(index);
  return row.has_value() ? row->actions() : std::vector<model::OrderMove>{};
}

bool TaskListDrops::perform(const QModelIndex& index,
                            std::string_view title) const {
  const std::optional<model::TaskOrderRow> row = rowTarget(index);
  return row.has_value() && row->perform(title);
}

void TaskListDrops::paintOver(QPainter& painter, const QRect& exposed) const {
  const std::optional<model::TaskDrag>& drag =
      model::TaskDragActivity::shared().drag();
  // Badges only in a tree: a flat list never lands inside.
  const bool badges =
      drag.has_value() && !workspace_.orderableViewID().has_value();
  if (!badges && hoveredKey_.empty()) return;
  const QRect visible = exposed & view_.viewport()->rect();
  // Starts at the line under the top of the exposed part, or at row 0 if that point hits none,
  // then walks down until a line begins below it. This relies on rows lying top to bottom in model
  // order.
  QModelIndex index =
      view_.indexAt(QPoint(visible.center().x(), visible.top()));
  if (!index.isValid()) index = view_.model()->index(0, 0);
  for (; index.isValid(); index = index.siblingAtRow(index.row() + 1)) {
    const QRect rect = view_.visualRect(index);
    if (rect.top() > visible.bottom()) break;
    if (!rect.intersects(visible)) continue;
    const bool hovered =
        !hoveredKey_.empty() && lines_.key(index) == hoveredKey_;
    // Without badges only the hovered row has anything to draw, so no target is built for the
    // others.
    if (!badges && !hovered) continue;
    const std::optional<model::TaskOrderRow> row = rowTarget(index);
    if (!row.has_value()) continue;
    if (badges) {
      if (std::optional<model::InsideBadge> badge = row->badge(drag)) {
        paintInsideBadge(painter, *view_.viewport(), rect, *badge);
      }
    }
    if (hovered) {
      if (std::optional<model::InsertionFeedback> line = row->feedback()) {
        paintInsertion(painter, *view_.viewport(), rect, *line);
      }
    }
  }
}

}  // namespace orvanta::ui::ordering
