/*
 * Turns Qt's mouse and drag events into calls on the ordering targets and shows their answers.
 * TaskRowDrops filters the events of a row and its children: a left press followed by enough
 * movement starts a drag, and drag events on the row go through over and drop. TaskEndStrip does
 * the dropping half in its own handlers. Both build a new target from the workspace whenever they
 * need one and keep only the hover state between events, so a changed library is picked up at the
 * next event or paint.
 */
#include "ui/ordering/subtask_drops.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <utility>
#include <vector>

#include "ordering/drag_activity.h"
#include "ordering/order_groups.h"
#include "ui/common/text_zoom.h"
#include "ui/ordering/drag_marks.h"
#include "ui/ordering/drag_runner.h"
#include "workspace/order_commands.h"

namespace orvanta::ui::ordering {
namespace {

namespace model = orvanta::ordering;

model::LayoutDirection directionOf(const QWidget& widget) {
  return widget.layoutDirection() == Qt::RightToLeft
             ? model::LayoutDirection::kRightToLeft
             : model::LayoutDirection::kLeftToRight;
}

model::DropPoint pointOf(const QDropEvent& event) {
  return {event.position().x(), event.position().y()};
}

// Gives one payload or none; data that can't be read as a task drag leaves the list empty, and
// callers pass its size on as the count.
std::vector<model::TaskDrag> payloadsOf(const QDropEvent& event) {
  std::vector<model::TaskDrag> payloads;
  if (std::optional<model::TaskDrag> drag =
          model::fromMimeData(event.mimeData())) {
    payloads.push_back(std::move(*drag));
  }
  return payloads;
}

void answer(QDropEvent& event, bool move) {
  if (move) {
    // Set explicitly, so that the drag is answered with a move whatever action was proposed.
    event.setDropAction(Qt::MoveAction);
    event.accept();
  } else {
    event.ignore();
  }
}

}  // namespace

// Drawn over the row and its buttons: the line and the badge.
class TaskRowDrops::Marks : public QWidget {
 public:
  Marks(const TaskRowDrops& drops, QWidget& row)
      : QWidget(&row), drops_(drops) {
    // Lies over the whole row, so without this it would take the presses meant for the row and its
    // buttons.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(row.rect());
    raise();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Built anew for each paint; a task that has left the library simply shows no marks.
    const std::optional<model::TaskOrderRow> row = drops_.target();
    if (!row.has_value()) return;
    QPainter painter(this);
    if (std::optional<model::InsideBadge> badge =
            row->badge(model::TaskDragActivity::shared().drag())) {
      paintInsideBadge(painter, *this, rect(), *badge);
    }
    if (std::optional<model::InsertionFeedback> line = row->feedback()) {
      paintInsertion(painter, *this, rect(), *line);
    }
  }

 private:
  const TaskRowDrops& drops_;
};

// A child of the row, as is `marks_`, so both go when the row does. Marks is created before this
// constructor has finished and may only store the reference at that point.
TaskRowDrops::TaskRowDrops(workspace::Workspace& workspace, QWidget& row,
                           std::string id, bool enabled)
    : QObject(&row),
      workspace_(workspace),
      row_(row),
      id_(std::move(id)),
      enabled_(enabled),
      marks_(new Marks(*this, row)) {
  row_.setAcceptDrops(true);
  watch(row_);
  // Finds the children that exist now; one added to the row later is not watched, and a press on
  // it starts no drag. `marks_` is already among them and is left out.
  for (QWidget* child : row_.findChildren<QWidget*>()) {
    if (child != marks_) watch(*child);
  }
  // Every row that could take the dragged task shows its badge.
  connect(&model::TaskDragActivity::shared(),
          &model::TaskDragActivity::dragChanged, marks_,
          qOverload<>(&QWidget::update));
}

void TaskRowDrops::watch(QObject& object) { object.installEventFilter(this); }

std::optional<model::TaskOrderRow> TaskRowDrops::target() const {
  const engine::Item* item = workspace_.library().item(id_);
  if (item == nullptr) return std::nullopt;
  model::TaskOrderRow row(
      workspace::arrangeTask(workspace_, *item, {}, enabled_));
  row.setSize(row_.width(), row_.height());
  row.setDirection(directionOf(row_));
  row.setZoom(common::textZoomOf(&row_));
  // Hands the last hover to the new target, which is how the line found in over reaches Marks when
  // it paints.
  row.setHovered(hovered_);
  return row;
}

// The first switch serves the row and its children, the second the row alone. Presses, releases
// and short moves return false, so buttons still get them and can be clicked.
bool TaskRowDrops::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize:
      // No layout manages the overlay, so it has to follow the row's size here.
      if (watched == &row_) marks_->setGeometry(row_.rect());
      return false;
    case QEvent::MouseButtonPress: {
      const auto* press = static_cast<QMouseEvent*>(event);
      auto* widget = qobject_cast<QWidget*>(watched);
      if (press->button() == Qt::LeftButton && widget != nullptr) {
        // Kept in row coordinates, so that it can be compared with moves seen by any child and can
        // serve as the picture's hot spot.
        pressed_ = widget->mapTo(&row_, press->position().toPoint());
      }
      return false;
    }
    case QEvent::MouseButtonRelease:
      pressed_.reset();
      return false;
    case QEvent::MouseMove: {
      const auto* move = static_cast<QMouseEvent*>(event);
      auto* widget = qobject_cast<QWidget*>(watched);
      if (!pressed_.has_value() || widget == nullptr ||
          !(move->buttons() & Qt::LeftButton)) {
        return false;
      }
      const QPoint at = widget->mapTo(&row_, move->position().toPoint());
      // Horizontal and vertical distance are added: from (10, 10) to (14, 17) is 4 + 7 = 11, which
      // starts a drag when the start distance is 10.
      if ((at - *pressed_).manhattanLength() <
          QApplication::startDragDistance()) {
        return false;
      }
      startDrag(*widget);
      // Touches no member after startDrag, as this object may have gone with its row during the
      // drag.
      return true;
    }
    default:
      break;
  }
  if (watched != &row_) return false;
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* enter = static_cast<QDragEnterEvent*>(event);
      if (!isOwnDrag(enter->mimeData())) {
        enter->ignore();
        return true;
      }
      // Taken for the whole row, so that its moves and the drop come here.
      (void)over(*enter);
      answer(*enter, true);
      return true;
    }
    case QEvent::DragMove: {
      auto* move = static_cast<QDragMoveEvent*>(event);
      const bool own = isOwnDrag(move->mimeData());
      if (own) reportDragMoving();
      // Asked again at each move, so one place in the row can refuse and the next accept. Foreign
      // data stops at `own` and sets no hover.
      answer(*move, own && over(*move));
      return true;
    }
    case QEvent::DragLeave:
      clearHover();
      return true;
    case QEvent::Drop: {
      auto* dropped = static_cast<QDropEvent*>(event);
      // Not filtered here: drop passes on whether the drag is own, and the target decides.
      answer(*dropped, drop(*dropped));
      return true;
    }
    default:
      return false;
  }
}

bool TaskRowDrops::over(const QDropEvent& event) {
  // Cleared before target() is built, so the new target starts without the old hover, and a row
  // that takes no drops is left without a line.
  clearHover();
  std::optional<model::TaskOrderRow> row = target();
  if (!row.has_value() || !row->takesDrops()) return false;
  const model::DropPoint point = pointOf(event);
  row->hover(model::HoverPhase::kOver, ownDraggedIds(event.mimeData()), point);
  // The target is a local, so its landing is copied out for the next paint.
  hovered_ = row->hovered();
  marks_->update();
  return row->operation(isOwnDrag(event.mimeData()),
                        model::TaskDragActivity::shared().drag(),
                        point) == model::DropOperation::kMove;
}

bool TaskRowDrops::drop(const QDropEvent& event) {
  // Goes first, so the line disappears even if the drop is refused.
  clearHover();
  std::optional<model::TaskOrderRow> row = target();
  if (!row.has_value() || !row->takesDrops()) return false;
  const std::vector<model::TaskDrag> payloads = payloadsOf(event);
  return row->drop(isOwnDrag(event.mimeData()), payloads.size(), payloads,
                   pointOf(event));
}

void TaskRowDrops::clearHover() {
  // Skips the repaint when there was no hover to remove.
  if (!hovered_.has_value()) return;
  hovered_.reset();
  marks_->update();
}

void TaskRowDrops::startDrag(QWidget& from) {
  const QPoint pressed = pressed_.value_or(QPoint());
  // Reset before the drag blocks, so that a later move can't start a second drag from the same
  // press.
  pressed_.reset();
  // The press began a drag, not a click of the button under it.
  if (auto* button = qobject_cast<QAbstractButton*>(&from)) {
    // Raised before the drag runs, so the release that follows does not count as a click.
    button->setDown(false);
  }
  const std::optional<model::TaskOrderRow> row = target();
  if (!row.has_value()) return;
  // The row may go with a new library during the drag: guard it.
  QPointer<QWidget> alive(&row_);
  // The picture is the whole row and the hot spot is the pressed point within it, so the image
  // stays under the pointer as it was grabbed. No drag runs if the row has no payload.
  runRowDrag(row_, *row, row_.grab(), pressed);
  if (alive) clearHover();
}

TaskEndStrip::TaskEndStrip(workspace::Workspace& workspace, std::string parent,
                           QWidget* parentWidget)
    : QWidget(parentWidget), workspace_(workspace), parent_(std::move(parent)) {
  setAcceptDrops(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Read once, at construction. paintEvent draws the accessible name, so the visible title and the
  // announced one are the same text.
  setAccessibleName(QString::fromStdString(
      model::moveToEndTitle(workspace_.library(), parent_)));
  setAccessibleDescription(QString::fromUtf8(model::kEndStripHint));
}

// The vertical policy is Fixed, so a layout takes this height as it is.
QSize TaskEndStrip::sizeHint() const { return {120, endStripHeight(*this)}; }

model::TaskContainerTarget TaskEndStrip::target() const {
  model::TaskContainerTarget strip(
      workspace::taskEndDestination(workspace_, parent_));
  strip.setTargeted(targeted_);
  return strip;
}

void TaskEndStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintEndStrip(painter, *this, rect(), accessibleName(), targeted_);
}

// Unlike a row, the strip is one destination, so no point is passed. The highlight and the answer
// are separate results of the target.
bool TaskEndStrip::over(const QDropEvent& event) {
  model::TaskContainerTarget strip = target();
  strip.hover(model::HoverPhase::kOver, ownDraggedIds(event.mimeData()));
  setTargeted(strip.targeted());
  return strip.operation(isOwnDrag(event.mimeData()),
                         model::TaskDragActivity::shared().drag()) ==
         model::DropOperation::kMove;
}

void TaskEndStrip::setTargeted(bool targeted) {
  // Moves arrive continually; only a change causes a repaint.
  if (targeted_ == targeted) return;
  targeted_ = targeted;
  update();
}

void TaskEndStrip::dragEnterEvent(QDragEnterEvent* event) {
  if (!isOwnDrag(event->mimeData())) {
    event->ignore();
    return;
  }
  (void)over(*event);
  // Accepted even if over says no, because Qt sends the moves and the drop only to a widget that
  // accepted the entry. Each move then gives the real answer.
  answer(*event, true);
}

void TaskEndStrip::dragMoveEvent(QDragMoveEvent* event) {
  const bool own = isOwnDrag(event->mimeData());
  if (own) reportDragMoving();
  answer(*event, own && over(*event));
}

void TaskEndStrip::dragLeaveEvent(QDragLeaveEvent*) { setTargeted(false); }

void TaskEndStrip::dropEvent(QDropEvent* event) {
  // Before target(), which copies `targeted_` into the strip it builds.
  setTargeted(false);
  model::TaskContainerTarget strip = target();
  const std::vector<model::TaskDrag> payloads = payloadsOf(*event);
  answer(*event,
         strip.drop(isOwnDrag(event->mimeData()), payloads.size(), payloads));
}

}  // namespace orvanta::ui::ordering
