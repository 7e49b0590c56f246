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
#include <algorithm>
#include <memory>
#include <utility>

#include "ordering/drag_activity.h"
#include "ordering/order_groups.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/text_zoom.h"
#include "ui/ordering/drag_runner.h"
#include "workspace/order_commands.h"

namespace orvanta::ui::ordering {
namespace {

namespace model = orvanta::ordering;

// Sizes in points at zoom 1.
constexpr double kCaption2 = 11;
constexpr double kCallout = 12;
constexpr double kStripHeight = 44;
constexpr double kStripInset = 8;
constexpr double kGap = 6;

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont fontOf(const QWidget& widget, double pixels, QFont::Weight weight) {
  QFont font = widget.font();
  font.setPixelSize(
      std::max(1, common::scaledLength(pixels, common::textZoomOf(&widget))));
  font.setWeight(weight);
  return font;
}

QColor accent(const QWidget& widget) {
  return widget.palette().color(QPalette::Highlight);
}

QColor faded(const QWidget& widget, double alpha) {
  QColor color = widget.palette().color(QPalette::Text);
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

// The session serial each drag of a row reports.
model::TaskDragActivity::Session nextSession() {
  static model::TaskDragActivity::Session serial = 0;
  return ++serial;
}

std::vector<std::string> draggedIds(const QMimeData* data) {
  std::vector<std::string> ids;
  if (!isOwnDrag(data)) return ids;
  if (std::optional<model::TaskDrag> drag = model::fromMimeData(data)) {
    ids.push_back(std::move(drag->id));
  }
  return ids;
}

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
    const double z = widget != nullptr ? common::textZoomOf(widget) : 1.0;
    const int text =
        widget != nullptr
            ? QFontMetrics(fontOf(*widget, kCallout, QFont::Normal)).height()
            : 0;
    return {option.rect.width(),
            std::max(common::scaledLength(kStripHeight, z), text + 8)};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QWidget* widget = option.widget;
    if (widget == nullptr) return;
    const double z = common::textZoomOf(widget);
    const bool on = drops_.targeted(index);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF strip = QRectF(option.rect);
    if (on) {
      QColor fill = accent(*widget);
      fill.setAlphaF(0.12F);
      QPainterPath path;
      path.addRoundedRect(strip, 6, 6);
      painter->fillPath(path, fill);
    }
    const QColor ink = on ? accent(*widget) : faded(*widget, 0.55);
    const QFont font = fontOf(*widget, kCallout, QFont::Normal);
    const QFontMetricsF metrics(font);
    const double icon = metrics.height();
    const double pad = kStripInset * z;
    const bool rtl = option.direction == Qt::RightToLeft;
    const double y = strip.center().y();
    const QRectF iconRect(rtl ? strip.right() - pad - icon : strip.left() + pad,
                          y - icon / 2, icon, icon);
    common::IconCatalog::paint(
        *painter, QStringLiteral("arrow.turn.down.right"), iconRect, ink);
    const double textLeft = rtl ? strip.left() + pad : iconRect.right() + kGap;
    const double textRight = rtl ? iconRect.left() - kGap : strip.right() - pad;
    const QRectF textRect(textLeft, strip.top(),
                          std::max(0.0, textRight - textLeft), strip.height());
    painter->setFont(font);
    painter->setPen(ink);
    const QString title = index.data(Qt::DisplayRole).toString();
    painter->drawText(
        textRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
        metrics.elidedText(title, Qt::ElideRight, textRect.width()));
    painter->restore();
  }

 private:
  const TaskListDrops& drops_;
};

}  // namespace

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
      strips_(new StripDelegate(*this, this)) {
  view_.setDragEnabled(true);
  view_.setAcceptDrops(true);
  view_.viewport()->setAcceptDrops(true);
  view_.setDragDropMode(QAbstractItemView::DragDrop);
  // Every row that could take the dragged task shows its badge.
  connect(&model::TaskDragActivity::shared(),
          &model::TaskDragActivity::dragChanged, this,
          [this] { view_.viewport()->update(); });
}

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

void TaskListDrops::startDrag(const QModelIndex& index) {
  const std::optional<model::TaskOrderRow> row = rowTarget(index);
  if (!row.has_value()) return;
  const std::optional<model::TaskDrag> payload = row->payload();
  if (!payload.has_value()) return;
  // Copies: the phase reports rebuild the list's lines.
  const engine::Item item = row->item();
  const engine::LibrarySnapshot library = workspace_.library();
  const std::string scope = workspace_.dragScope();
  auto* drag = new QDrag(&view_);
  drag->setMimeData(model::toMimeData(*payload).release());
  const QRect rect = view_.visualRect(index);
  drag->setPixmap(view_.viewport()->grab(rect));
  drag->setHotSpot(view_.viewport()->mapFromGlobal(QCursor::pos()) -
                   rect.topLeft());
  const model::TaskDragActivity::Session session = nextSession();
  model::TaskDragActivity& activity = model::TaskDragActivity::shared();
  activity.report(model::DragPhase::kInitial, session, item, scope, library);
  runDrag(*drag, Qt::MoveAction);
  activity.report(model::DragPhase::kEnded, session, item, scope, library);
  drag->deleteLater();
  clearHover();
}

bool TaskListDrops::over(const QDropEvent& event) {
  const QPointF at = event.position();
  const QModelIndex index = view_.indexAt(at.toPoint());
  const std::string key = index.isValid() ? lines_.key(index) : std::string();
  const std::vector<std::string> ids = draggedIds(event.mimeData());
  const bool own = isOwnDrag(event.mimeData());
  const std::optional<model::TaskDrag>& drag =
      model::TaskDragActivity::shared().drag();
  clearHover();
  model::DropOperation operation = model::DropOperation::kForbidden;
  if (std::optional<model::TaskOrderRow> row = rowTarget(index)) {
    if (row->takesDrops()) {
      const model::DropPoint point = local(at, view_.visualRect(index));
      row->hover(model::HoverPhase::kOver, ids, point);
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
  view_.viewport()->update();
  return operation == model::DropOperation::kMove;
}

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
  if (isOwnDrag(event->mimeData()) && over(*event)) {
    event->acceptProposedAction();
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void TaskListDrops::dragLeave() { clearHover(); }

void TaskListDrops::drop(QDropEvent* event) {
  clearHover();
  const QMimeData* data = event->mimeData();
  const bool own = isOwnDrag(data);
  std::vector<model::TaskDrag> payloads;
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
  QModelIndex index =
      view_.indexAt(QPoint(visible.center().x(), visible.top()));
  if (!index.isValid()) index = view_.model()->index(0, 0);
  for (; index.isValid(); index = index.siblingAtRow(index.row() + 1)) {
    const QRect rect = view_.visualRect(index);
    if (rect.top() > visible.bottom()) break;
    if (!rect.intersects(visible)) continue;
    const bool hovered =
        !hoveredKey_.empty() && lines_.key(index) == hoveredKey_;
    if (!badges && !hovered) continue;
    const std::optional<model::TaskOrderRow> row = rowTarget(index);
    if (!row.has_value()) continue;
    if (badges) {
      if (std::optional<model::InsideBadge> badge = row->badge(drag)) {
        paintBadge(painter, rect, *badge);
      }
    }
    if (hovered) {
      if (std::optional<model::InsertionFeedback> line = row->feedback()) {
        paintFeedback(painter, rect, *line);
      }
    }
  }
}

void TaskListDrops::paintFeedback(QPainter& painter, const QRect& rect,
                                  const model::InsertionFeedback& line) const {
  const QWidget& widget = *view_.viewport();
  const QFont font = fontOf(widget, kCaption2, QFont::Bold);
  const QFontMetricsF metrics(font);
  const QString label = qs(line.label);
  const double labelWidth = metrics.horizontalAdvance(label);
  const double height = metrics.height();
  const double top = line.atTop ? rect.top() : rect.bottom() + 1 - height;
  const bool rtl = view_.layoutDirection() == Qt::RightToLeft;
  const double start =
      rtl ? rect.right() + 1 - line.inset : rect.left() + line.inset;
  const double barLength =
      std::max(0.0, rect.width() - line.inset - kGap - labelWidth);
  const QRectF bar(rtl ? start - barLength : start, top + height / 2 - 1,
                   barLength, 2);
  const QRectF text(rtl ? bar.left() - kGap - labelWidth : bar.right() + kGap,
                    top, labelWidth, height);
  painter.save();
  painter.fillRect(bar, accent(widget));
  painter.setFont(font);
  painter.setPen(accent(widget));
  painter.drawText(text, Qt::AlignCenter, label);
  painter.restore();
}

void TaskListDrops::paintBadge(QPainter& painter, const QRect& rect,
                               const model::InsideBadge& badge) const {
  const QWidget& widget = *view_.viewport();
  const bool rtl = view_.layoutDirection() == Qt::RightToLeft;
  const QRectF frame(rtl ? rect.left() : rect.right() + 1 - badge.width,
                     rect.top(), badge.width, rect.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath capsule;
  const double radius = frame.height() / 2;
  capsule.addRoundedRect(frame.adjusted(1, 1, -1, -1), radius, radius);
  if (badge.filled) {
    painter.fillPath(capsule, accent(widget));
  } else {
    // The material: the base colour, nearly opaque, with a hairline.
    QColor material = widget.palette().color(QPalette::Base);
    material.setAlphaF(0.92F);
    painter.fillPath(capsule, material);
    painter.setPen(QPen(faded(widget, 0.15), 1));
    painter.drawPath(capsule);
  }
  const QColor ink =
      badge.filled ? QColor(Qt::white) : widget.palette().color(QPalette::Text);
  QFont font = fontOf(widget, kCallout, QFont::Medium);
  const QString label = QString::fromUtf8(model::kMoveInside);
  const double room = frame.width() - 2 * kGap;
  // Shrinks down to 0.8 of its size before the text is cut.
  for (double scale = 1.0; scale > 0.79; scale -= 0.05) {
    QFont tried = font;
    tried.setPixelSize(
        std::max(1, static_cast<int>(font.pixelSize() * scale + 0.5)));
    const QFontMetricsF m(tried);
    if (m.height() + 4 + m.horizontalAdvance(label) <= room || scale < 0.81) {
      font = tried;
      break;
    }
  }
  const QFontMetricsF metrics(font);
  const double icon = metrics.height();
  const double textWidth = std::min(metrics.horizontalAdvance(label),
                                    std::max(0.0, room - icon - 4));
  const double left = frame.center().x() - (icon + 4 + textWidth) / 2;
  const double y = frame.center().y();
  common::IconCatalog::paint(painter, QStringLiteral("arrow.turn.down.right"),
                             QRectF(left, y - icon / 2, icon, icon), ink);
  painter.setFont(font);
  painter.setPen(ink);
  painter.drawText(
      QRectF(left + icon + 4, frame.top(), textWidth, frame.height()),
      Qt::AlignVCenter | Qt::AlignLeft,
      metrics.elidedText(label, Qt::ElideRight, textWidth));
  painter.restore();
}

}  // namespace orvanta::ui::ordering
