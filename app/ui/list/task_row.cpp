/*
 * Draws task rows in an item view and handles the mouse on their check control, approval pill and
 * text. A delegate measures a row into one geometry, and size hints, painting, tooltips, hover and
 * clicks all work from that calculation, so what is drawn and what is hit agree. Mouse events
 * arrive through an event filter on the viewport, which turns a position into a row part and acts
 * when press and release meet on the same part. Workspace signals lead to a repaint, or to a
 * relayout where row heights may change. The model hands out pointers into its own row storage, so
 * a row pointer must not be kept past the next change of rows.
 */
#include "ui/list/task_row.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "review/controls.h"
#include "review/proposal_decision.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/text_lines.h"
#include "ui/common/text_zoom.h"
#include "ui/review/review_controls.h"
#include "workspace/places.h"

namespace orvanta::ui::list {
namespace {

using workspace::Workspace;

// Lengths at zoom 1.
constexpr double kCheckWidth = 32;
constexpr double kCheckHeight = 20;
// Widens the clickable area around the check on all four sides; the drawn check and the layout do
// not use it.
constexpr double kCheckSlop = 6;
constexpr double kSpacing = 8;
constexpr double kLeading = 8;
constexpr double kTrailing = 12;
constexpr double kTitleSize = 15;
constexpr double kTitleLineSpacing = 2;
constexpr double kTitlePadding = 1;
constexpr double kMetaGap = 2;
constexpr double kRadius = 10;
constexpr double kHoverOpacity = 0.04;

bool isClosed(const engine::Item& item) {
  return item.state == "DONE" || item.state == "CANCELLED";
}

// Returns null for an invalid index, for a model that does not supply the row role and for a row
// without an item. After a null check callers can therefore dereference both the data and its
// item.
const TaskRowData* dataOf(const QModelIndex& index) {
  if (!index.isValid()) return nullptr;
  const auto* data = index.data(RowDataRole).value<const TaskRowData*>();
  return data != nullptr && data->item != nullptr ? data : nullptr;
}

// The height is that of a single line, without the spacing that the geometry and the painter add
// between lines.
struct TitleLines {
  QStringList lines;
  double lineHeight = 0;
};

// At most two lines of `title` in `width`, the second cut with "…" when
// more would follow.
TitleLines titleLines(const std::string& text, const QFont& font,
                      const TextWidths& widths, double width) {
  // The widths must have been built from the same font that is passed in: one decides whether the
  // title fits, the other wraps it.
  const QFontMetricsF& metrics = widths.metrics();
  const QString title = QString::fromStdString(text);
  TitleLines out;
  out.lineHeight = metrics.height();
  // Most titles take one line: no layout for them.
  if (widths(std::string_view(text)) <= width) {
    out.lines.append(title);
    return out;
  }
  out.lines = common::wrappedLines(title, font, width, 2);
  return out;
}

QFont sizedFont(const QFont& base, double pixels, double dpi) {
  QFont font = base;
  // Sizes are in device-independent pixels; Qt takes points.
  font.setPointSizeF(pixels * 72.0 / (dpi > 0 ? dpi : 96.0));
  font.setWeight(QFont::Normal);
  return font;
}

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(opacity));
  return color;
}

}  // namespace

// ---- Hover ----

bool RowHover::move(const QModelIndex& index, const std::string& key,
                    RowPart part) {
  // Outside the rows there is no part to be over, so whatever part the caller passed is dropped.
  if (!index.isValid()) part = RowPart::kNone;
  // Outside the rows the stored key is tested, not the stored index. A model reset invalidates the
  // persistent index but leaves the key, so the old row still gets its leave call when the pointer
  // moves off.
  const bool same =
      index.isValid() ? QPersistentModelIndex(index) == inside_ : key_.empty();
  if (same) {
    // A false result means that nothing changed and the caller need not repaint.
    if (part_ == part) return false;
    part_ = part;
    return true;
  }
  // The leave call needs the old key, so it comes before the fields are overwritten; the enter
  // call follows once they describe the new row.
  if (!key_.empty()) pointer_.leave(key_);
  inside_ = index;
  key_ = index.isValid() ? key : std::string();
  part_ = part;
  if (!key_.empty()) pointer_.enter(key_);
  return true;
}

// ---- Pure rules ----

bool isLocked(const engine::Item& item) {
  // An archived item does not count as locked, even with an inactive chain or a weather hold. An
  // item without a chain can still be locked by a hold.
  return !item.archived && ((item.chain.has_value() && !item.chain->active) ||
                            item.weatherHold.has_value());
}

// The order of the tests sets the precedence: a proposal stays a proposal even if it is also
// locked, and a lock hides a cancelled state. A finished item that is not locked gets the ordinary
// mark.
CheckKind checkKind(const engine::Item& item) {
  if (item.state == "PROPOSED") return CheckKind::kProposal;
  if (isLocked(item)) return CheckKind::kLocked;
  if (item.state == "CANCELLED") return CheckKind::kCancelled;
  return CheckKind::kMark;
}

bool checkDisabled(const engine::Item& item, const Workspace::Ids& checking,
                   bool busy) {
  // Being busy blocks just the closed items: an open item can still be completed while another
  // change saves, but a closed one cannot be reopened until it ends. An item already being checked
  // is blocked in either case.
  return item.archived || isLocked(item) || checking.contains(item.id) ||
         (busy && isClosed(item));
}

// An item takes the closed look as soon as its id is in the checking set, before its state
// changes.
bool closedLook(const engine::Item& item, const Workspace::Ids& checking) {
  return isClosed(item) || checking.contains(item.id);
}

QString checkLabel(const engine::Item& item) {
  const QString title = QString::fromStdString(item.title);
  if (item.state == "PROPOSED") return QStringLiteral("Open ") + title;
  return (isClosed(item) ? QStringLiteral("Reopen ")
                         : QStringLiteral("Complete ")) +
         title;
}

// An unset density compares unequal to the text, so it counts as not compact.
bool isCompactDensity(const std::optional<QString>& density) {
  return density == QStringLiteral("compact");
}

QString rowIdentifier(const engine::Item& item) {
  return QStringLiteral("task-") + QString::fromStdString(item.id);
}

// ---- The delegate ----

TaskRow::TaskRow(Workspace& workspace, QAbstractItemView& view,
                 RowPointer& pointer, Inspect inspect)
    : QStyledItemDelegate(&view),
      workspace_(workspace),
      view_(view),
      inspect_(std::move(inspect)),
      hover_(pointer),
      progress_(workspace.clockSource(), this),
      checking_(workspace.checking()),
      compact_(isCompactDensity(
          workspace.defaults().textValue(QStringLiteral("density")))) {
  // A Qt view does not take ownership of its delegate; the view passed to the base constructor as
  // parent is what deletes this object.
  view.setItemDelegate(this);
  // Without tracking, Qt sends mouse moves only while a button is held, and the hover would not
  // follow the pointer.
  view.setMouseTracking(true);
  view.viewport()->installEventFilter(this);
  const auto redraw = [this] { view_.viewport()->update(); };
  connect(&workspace, &Workspace::checkingChanged, this,
          &TaskRow::checkingChanged);
  connect(&workspace, &Workspace::busyChanged, this, redraw);
  connect(&workspace, &Workspace::routeChanged, this, redraw);
  connect(&workspace, &Workspace::libraryChanged, this, &TaskRow::relayout);
  connect(&progress_, &CheckProgress::advanced, this, redraw);
  connect(&workspace.defaults(), &core::Defaults::changed, this,
          [this](const QString& key) {
            // The signal reports changes to other settings too, and those must not cost a full
            // relayout here.
            if (key != QStringLiteral("density")) return;
            compact_ = isCompactDensity(
                workspace_.defaults().textValue(QStringLiteral("density")));
            relayout();
          });
  connect(&common::TextZoom::instance(), &common::TextZoom::changed, this,
          &TaskRow::relayout);
}

void TaskRow::setListMetrics(common::ListMetrics metrics) {
  // Equal metrics return early, so repeated calls do not make the view lay out its items again.
  if (metrics == metrics_) return;
  metrics_ = metrics;
  relayout();
}

// Fonts, text widths and pill geometry are cached and rebuilt when the zoom, resolution, narrow
// flag, appearance or base font differs from the cached one. A rebuild replaces the object in
// place, so a returned reference must not be kept beyond the current operation.
const TaskRow::Style& TaskRow::style() const {
  const double z = common::textZoomOf(&view_);
  const int dpi = view_.logicalDpiY();
  const common::Appearance appearance = common::appearanceOf(&view_);
  const QFont& base = view_.font();
  if (!style_ || style_->zoom != z || style_->dpi != dpi ||
      style_->narrow != metrics_.narrow || style_->appearance != appearance ||
      style_->base != base) {
    const QFont title = sizedFont(base, kTitleSize * z, dpi);
    const review::PillGeometry pill = review::pillGeometry(z);
    style_.emplace(Style{
        z, dpi, metrics_.narrow, appearance, base, title, TextWidths(title),
        MetaStyle(base, z, dpi, metrics_.narrow, appearance, pill.size.width()),
        pill.approve, pill.menu, pill.size});
  }
  return *style_;
}

void TaskRow::relayout() {
  // Every view relays its items out on this signal, whatever the index.
  emit sizeHintChanged(QModelIndex());
  view_.viewport()->update();
}

// A scope set on the row wins. Otherwise one is built from the current route and day at each call,
// so it follows the workspace without being stored.
orvanta::list::RowScope TaskRow::scopeOf(const TaskRowData& data) const {
  if (data.scope) return *data.scope;
  orvanta::list::RowScope scope;
  scope.route = workspace_.route();
  scope.today = workspace_.library().today();
  scope.metadata = true;
  return scope;
}

// Measures a row in coordinates that start at its own top left corner; callers add or subtract the
// position of the row. Nothing is cached here, so the result reflects the state at the time of the
// call.
TaskRowGeometry TaskRow::geometry(const TaskRowData& data, double width) const {
  const Style& look = style();
  const double z = look.zoom;
  const engine::Item& item = *data.item;
  TaskRowGeometry g;
  orvanta::list::RowMeta meta = orvanta::list::rowMeta(
      workspace_.library(), item, scopeOf(data), workspace_.defaults());
  const bool hasMeta =
      !meta.leading.empty() || !meta.dates.empty() || meta.approve;

  g.leadingPadding = (data.indent + kLeading) * z;
  const double textX = g.leadingPadding + (kCheckWidth + kSpacing) * z;
  // At zoom 1, with no indent and a width of 400, the text starts at 8 + 32 + 8 = 48 and gets 400
  // - 48 - 12 = 340. The lower bound of 1 keeps the width positive when the view is narrower than
  // the fixed parts.
  const double textWidth = std::max(width - textX - kTrailing * z, 1.0);

  const TitleLines title =
      titleLines(item.title, look.title, look.titleWidths, textWidth);
  g.titleLines = title.lines;
  g.titleLineHeight = title.lineHeight;
  const auto lines = static_cast<double>(title.lines.size());
  // Spacing goes between lines and padding above and below. Two lines of height 18 at zoom 1 take
  // 36 + 2 + 2 = 40.
  const double titleHeight = lines * title.lineHeight +
                             (lines - 1) * kTitleLineSpacing * z +
                             2 * kTitlePadding * z;
  double column = titleHeight;
  if (hasMeta) {
    const MetaLayout layout =
        chooseMetaLayout(meta, textWidth, look.meta.measure());
    g.metaLine = placeMetaLine(meta, layout, textWidth, look.meta);
    column += kMetaGap * z + g.metaLine.height;
    // Moved last, because the layout and the placement above still read it. Without metadata the
    // field stays unset, which painting and tooltips test for.
    g.meta = std::move(meta);
  }
  // A regular row at zoom 1 with one title line of height 18 and no metadata has a content height
  // of 20. The padded height is 36, the minimum of 40 wins, and the content starts at 10. In
  // compact density the same row is 32 high and its content starts at 6.
  const double content = std::max(kCheckHeight * z, column);
  const double minimum =
      (compact_ ? (hasMeta ? 48 : 32) : (hasMeta ? 56 : 40)) * z;
  const double padding = (compact_ ? 4 : 8) * z;
  g.height = std::max(minimum, content + 2 * padding);
  // The content is centred in the row; the check sits at its top.
  const double top = (g.height - content) / 2;
  g.check = QRectF(g.leadingPadding, top, kCheckWidth * z, kCheckHeight * z);
  const double slop = kCheckSlop * z;
  g.checkHit = g.check.adjusted(-slop, -slop, slop, slop);
  g.title = QRectF(textX, top + kTitlePadding * z, textWidth,
                   titleHeight - 2 * kTitlePadding * z);
  // The pieces of the metadata line are placed relative to this point, so both painting and hit
  // testing must apply it.
  g.metaOrigin = QPointF(textX, top + titleHeight + kMetaGap * z);
  for (const MetaPiece& piece : g.metaLine.pieces) {
    if (piece.kind != MetaPiece::Kind::kApprove) continue;
    // The pill keeps its own height, centred on its line.
    g.pill = g.metaOrigin +
             QPointF(piece.rect.left(),
                     piece.rect.center().y() - look.pill.height() / 2);
  }
  return g;
}

RowPart TaskRow::partAt(const TaskRowGeometry& g, QPointF at) const {
  // The check comes first, so its widened area wins wherever it overlaps another part.
  if (g.checkHit.contains(at)) return RowPart::kCheck;
  if (!g.pill) return RowPart::kNone;
  const Style& look = style();
  // The pill segments are stored relative to the corner of the pill, so the point is moved into
  // that system before testing.
  const QPointF inPill = at - *g.pill;
  // The whole height of the pill takes clicks, its margins included.
  const auto column = [&](const QRectF& segment) {
    return QRectF(segment.left(), 0, segment.width(), look.pill.height());
  };
  if (column(look.pillApprove).contains(inPill)) return RowPart::kApprove;
  // The divider belongs to the chevron.
  if (column(look.pillMenu.adjusted(-1, 0, 0, 0)).contains(inPill)) {
    return RowPart::kDecisions;
  }
  return RowPart::kNone;
}

// Takes viewport coordinates. Empty space and rows without data give an invalid index together
// with a value-initialised part.
std::pair<QModelIndex, RowPart> TaskRow::partAt(QPoint pos) const {
  const QModelIndex index = view_.indexAt(pos);
  const TaskRowData* data = dataOf(index);
  if (data == nullptr) return {};
  const QRect rect = view_.visualRect(index);
  return {index,
          partAt(geometry(*data, rect.width()), QPointF(pos - rect.topLeft()))};
}

// Gives viewport coordinates, and an empty rectangle when the row has no data or no pill. The
// check is returned as drawn, without its widened click area.
QRectF TaskRow::partRect(const QModelIndex& index, RowPart part) const {
  const TaskRowData* data = dataOf(index);
  if (data == nullptr) return {};
  const QRect rect = view_.visualRect(index);
  const TaskRowGeometry g = geometry(*data, rect.width());
  const QPointF origin = rect.topLeft();
  switch (part) {
    case RowPart::kCheck:
      return g.check.translated(origin);
    case RowPart::kApprove:
      return g.pill ? style().pillApprove.translated(origin + *g.pill)
                    : QRectF();
    case RowPart::kDecisions:
      return g.pill ? style().pillMenu.translated(origin + *g.pill) : QRectF();
    case RowPart::kNone:
      break;
  }
  return {};
}

QSize TaskRow::sizeHint(const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
  const TaskRowData* data = dataOf(index);
  if (data == nullptr) return QStyledItemDelegate::sizeHint(option, index);
  // The height depends on how the title wraps, so the width comes from the viewport and not from
  // the option. Rounding up keeps a fractional height such as 40.3 from losing its last part.
  const int width = view_.viewport()->width();
  return {width, static_cast<int>(std::ceil(geometry(*data, width).height))};
}

void TaskRow::paint(QPainter* painter, const QStyleOptionViewItem& option,
                    const QModelIndex& index) const {
  const TaskRowData* data = dataOf(index);
  if (data == nullptr) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const engine::Item& item = *data->item;
  const Style& look = style();
  const double z = look.zoom;
  const TaskRowGeometry g = geometry(*data, option.rect.width());
  const common::Appearance appearance = look.appearance;
  const QPalette& palette = view_.palette();
  const Workspace::Ids& checking = workspace_.checking();

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // Values of 1 and above leave the painter as it is, and negative ones are raised to 0.
  if (data->opacity < 1) painter->setOpacity(std::max(data->opacity, 0.0));
  // From here on the row geometry can be used unchanged, since the origin is the corner of the
  // row. The restore at the end undoes this for the next row.
  painter->translate(option.rect.topLeft());

  // The background: the selection, else the hover tint.
  const QRectF bounds(0, 0, option.rect.width(), option.rect.height());
  QColor background;
  if ((option.state & QStyle::State_Selected) != 0) {
    // The selection is drawn at full strength only when the view has the focus in the active
    // window, and at 0.6 otherwise.
    const bool focused = view_.hasFocus() && view_.window() != nullptr &&
                         view_.window()->isActiveWindow();
    background =
        withOpacity(common::selectionTint(appearance), focused ? 1.0 : 0.6);
  } else if (hover_.inside(index)) {
    background = withOpacity(palette.color(QPalette::Text), kHoverOpacity);
  }
  // A default QColor is invalid, so a row that is neither selected nor hovered gets no background.
  if (background.isValid()) {
    QPainterPath shape;
    shape.addRoundedRect(bounds, kRadius * z, kRadius * z);
    painter->fillPath(shape, background);
  }

  // The check control.
  const QColor secondary =
      common::tintColor(workspace::Tint::secondary, appearance);
  switch (checkKind(item)) {
    case CheckKind::kProposal:
      paintProposalRing(*painter, g.check, z, appearance);
      break;
    case CheckKind::kLocked:
      common::IconCatalog::paint(*painter, QStringLiteral("lock.circle"),
                                 checkMarkRect(g.check, z), secondary);
      break;
    case CheckKind::kCancelled:
      common::IconCatalog::paint(*painter, QStringLiteral("xmark.circle"),
                                 checkMarkRect(g.check, z), secondary);
      break;
    case CheckKind::kMark: {
      // An item being checked already counts as done here, so its mark can animate towards the
      // finished look while its state is still open.
      const bool done = item.state == "DONE" || checking.contains(item.id);
      // A disabled mark gets no hover feedback, by the same test that makes a click on it do
      // nothing.
      const bool enabled = !checkDisabled(item, checking, workspace_.busy());
      paintCheckMark(*painter, checkMarkRect(g.check, z),
                     progress_.progress(item.id, done),
                     enabled && hover_.overCheck(index),
                     workspace_.reduceMotion(), appearance);
      break;
    }
  }

  // The title.
  QFont font = look.title;
  const bool closed = closedLook(item, checking);
  font.setStrikeOut(closed);
  painter->setFont(font);
  painter->setPen(closed ? secondary : palette.color(QPalette::Text));
  double y = g.title.top();
  for (const QString& line : g.titleLines) {
    painter->drawText(
        QRectF(g.title.left(), y, g.title.width() + 1, g.titleLineHeight),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    y += g.titleLineHeight + kTitleLineSpacing * z;
  }

  if (g.meta) {
    paintMetaLine(*painter, g.metaLine, g.metaOrigin, look.meta);
  }
  if (g.pill) {
    // While a change saves the pill takes no clicks and stays at rest.
    const bool busy = workspace_.busy();
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const RowPart part = hover_.part(index);
    // This moves the origin once more, so anything drawn in row coordinates has to come before it.
    painter->translate(*g.pill);
    review::paintPill(*painter, review::pillGeometry(z), z,
                      review::pillColours(part == RowPart::kApprove && !busy,
                                          selected, appearance),
                      review::pillColours(part == RowPart::kDecisions && !busy,
                                          selected, appearance),
                      appearance);
  }
  painter->restore();
}

bool TaskRow::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                        const QStyleOptionViewItem& option,
                        const QModelIndex& index) {
  const TaskRowData* data = dataOf(index);
  if (data == nullptr || event->type() != QEvent::ToolTip) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  // The geometry is measured with the width used for painting, so the tip belongs to what is drawn
  // under the pointer.
  const TaskRowGeometry g = geometry(*data, option.rect.width());
  const QPointF at = event->pos() - option.rect.topLeft();
  QString tip;
  const RowPart part = partAt(g, at);
  if (part == RowPart::kCheck) {
    if (checkKind(*data->item) == CheckKind::kProposal) {
      tip = QStringLiteral("Show Details");
    }
  } else if (part == RowPart::kApprove) {
    tip = QStringLiteral("Approve into Inbox");
  } else if (part == RowPart::kDecisions) {
    tip = QString::fromStdString(
        orvanta::review::decisionMenuHelp(workspace_.library()));
  } else if (g.title.contains(at)) {
    // The full title is shown, which also makes the part readable that was cut after two lines.
    tip = QString::fromStdString(data->item->title);
  } else if (g.meta) {
    tip = metaTooltipAt(g.metaLine, at - g.metaOrigin);
  }
  // A part without a tip hides the one still open from another place. The event counts as handled
  // either way, so the base class does not show its own.
  if (tip.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(event->globalPos(), tip, view);
  }
  return true;
}

void TaskRow::updateHover(QPoint pos) {
  const auto [index, part] = partAt(pos);
  const TaskRowData* data = dataOf(index);
  // Read before the move below, which overwrites it; otherwise the row just left could not be
  // repainted and would keep its tint.
  const QPersistentModelIndex before = hover_.row();
  if (hover_.move(index, data != nullptr ? data->key : std::string(), part)) {
    if (before.isValid()) view_.viewport()->update(view_.visualRect(before));
    if (index.isValid()) view_.viewport()->update(view_.visualRect(index));
    const bool pill = part == RowPart::kApprove || part == RowPart::kDecisions;
    if (pill) {
      view_.viewport()->setCursor(Qt::PointingHandCursor);
    } else {
      view_.viewport()->unsetCursor();
    }
  }
}

bool TaskRow::eventFilter(QObject* watched, QEvent* event) {
  // Returning false, here and below, lets the event go on to the view, so hover tracking does not
  // disturb the list's own mouse handling.
  if (watched != view_.viewport()) return false;
  switch (event->type()) {
    case QEvent::MouseMove:
      updateHover(static_cast<QMouseEvent*>(event)->position().toPoint());
      return false;
    case QEvent::Leave: {
      const QPersistentModelIndex before = hover_.row();
      if (hover_.leave() && before.isValid()) {
        view_.viewport()->update(view_.visualRect(before));
      }
      return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      // Other buttons go on to the view, even over the check or the pill.
      if (mouse->button() != Qt::LeftButton) return false;
      const auto [index, part] = partAt(mouse->position().toPoint());
      if (part == RowPart::kNone) return false;
      // The check control and the pill are buttons of their own: the list
      // never sees the click, so it neither selects, drags nor opens the row.
      if (event->type() == QEvent::MouseButtonPress) {
        // A double click is swallowed but not recorded. Its second release then finds no pressed
        // row, so a double click on the check acts once and does not toggle it back.
        pressed_ = index;
        pressedPart_ = part;
      }
      return true;
    }
    case QEvent::MouseButtonRelease: {
      // The persistent index turns invalid if the model is reset while the button is down, so such
      // a press triggers nothing.
      if (!pressed_.isValid()) return false;
      const QModelIndex pressed = pressed_;
      const RowPart part = pressedPart_;
      // Cleared before acting, so a press is used up once even if the action changes the rows.
      pressed_ = QPersistentModelIndex();
      pressedPart_ = RowPart::kNone;
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const auto [index, over] = partAt(mouse->position().toPoint());
      // Releasing on another row or part cancels the click. The release is still swallowed,
      // because the view never saw the press it belongs to.
      if (index == pressed && over == part) activate(pressed, part);
      return true;
    }
    default:
      return false;
  }
}

void TaskRow::activate(const QModelIndex& index, RowPart part) {
  const TaskRowData* data = dataOf(index);
  if (data == nullptr) return;
  if (part == RowPart::kApprove || part == RowPart::kDecisions) {
    // The pill is drawn at rest while a change saves, and this keeps clicks on it without effect
    // for the same time.
    if (workspace_.busy()) return;
    const std::vector<std::string> ids = {data->item->id};
    if (part == RowPart::kApprove) {
      orvanta::review::decide(workspace_,
                              orvanta::review::ProposalVerb::kApprove, ids,
                              std::nullopt);
      return;
    }
    const QRect segment = partRect(index, part).toAlignedRect();
    // The menu outlives this function, because popup returns at once. Ownership is therefore
    // released from the smart pointer, and the delete-on-close attribute frees the menu when it
    // closes.
    QMenu* menu =
        review::decisionMenu(workspace_, ids, view_.viewport()).release();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view_.viewport()->mapToGlobal(segment.bottomLeft()));
    return;
  }
  // Tested before the disabled check, so the details of a proposal can be opened even when its
  // check would be disabled. An empty callback makes the click do nothing.
  if (checkKind(*data->item) == CheckKind::kProposal) {
    if (inspect_) inspect_(index);
    return;
  }
  if (checkDisabled(*data->item, workspace_.checking(), workspace_.busy())) {
    return;
  }
  // A copy: what the completion changes may replace the rows.
  const engine::Item item = *data->item;
  workspace_.toggleCompletion(item);
}

void TaskRow::checkingChanged(Workspace::Motion motion) {
  const Workspace::Ids& now = workspace_.checking();
  // Only ids that were not in the previous set start an animation, and only for this kind of
  // motion. With checking going from {a} to {a, b}, just b starts.
  if (motion == Workspace::Motion::kEaseOut) {
    for (const std::string& id : now) {
      if (!checking_.contains(id)) progress_.start(id);
    }
  }
  // The copy is updated for every kind of motion; otherwise an id that left the set and came back
  // would not be seen as new.
  checking_ = now;
  view_.viewport()->update();
}

// ---- The model ----

void TaskRowModel::setRows(engine::LibrarySnapshot snapshot,
                           std::vector<TaskRowData> rows) {
  // Snapshot and rows change inside one reset, so the view does not meet new rows beside the old
  // snapshot. The reset also invalidates persistent indexes, including those kept for the hovered
  // and the pressed row.
  beginResetModel();
  snapshot_ = std::move(snapshot);
  rows_ = std::move(rows);
  endResetModel();
}

int TaskRowModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: rows have no children, so a valid parent reports none.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant TaskRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 ||
      index.row() >= static_cast<int>(rows_.size())) {
    return {};
  }
  // The row is passed by reference into the stored vector, since one role returns its address.
  return taskRowData(rows_[static_cast<std::size_t>(index.row())], role);
}

QVariant taskRowData(const TaskRowData& row, int role) {
  // Without an item no role has a value, so the delegate finds no row data and falls back to the
  // base class.
  if (row.item == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(row.item->title);
    case Qt::AccessibleTextRole:
    case IdentifierRole:
      return rowIdentifier(*row.item);
    case Qt::AccessibleDescriptionRole:
      return checkLabel(*row.item);
    case RowDataRole:
      // Hands out the address of the row, not a copy. It stays valid as long as the caller's
      // storage does, so the function must not be given a temporary.
      return QVariant::fromValue(&row);
    default:
      return {};
  }
}

}  // namespace orvanta::ui::list
