/*
 * Builds the buttons that decide on proposals, paints the same pill for lists that hold no
 * widgets, and fills the inspector shown for a multiple selection. Both button groups are made of
 * segments, which paint themselves in colours pushed in by their owner and report the pointer back
 * to it. A click goes to review::decide or opens the decision menu, and the result comes back
 * through the workspace's signals, upon which titles, colours and the enabled state are worked out
 * again. One geometry function serves the pill widget and the painted pill, so the two line up.
 * The inspector keeps no state of its own beyond a pending flag: it throws its content away and
 * builds it anew from the current snapshot.
 */
#include "ui/review/review_controls.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "review/controls.h"
#include "review/proposal_decision.h"
#include "ui/common/menu_builder.h"
#include "ui/common/text_lines.h"
#include "ui/common/text_zoom.h"

namespace orvanta::ui::review {
namespace {

using common::Appearance;
using orvanta::review::ProposalDecision;
using orvanta::review::ProposalVerb;

// The bytes are taken as UTF-8, as QString::fromStdString does.
QString text(const std::string& bytes) { return QString::fromStdString(bytes); }

// `size` is in pixels at zoom 1 and loses any fraction here; the zoom is applied afterwards by
// scaledFont().
QFont fontOf(double size, QFont::Weight weight, double z) {
  QFont font;
  font.setPixelSize(static_cast<int>(size));
  font.setWeight(weight);
  return common::scaledFont(font, z);
}

// The owner's capsule in `segment`'s coordinates.
QPainterPath capsuleOf(const QWidget& segment, const QRectF& capsule) {
  // Subtracting the segment's position moves the capsule from the owner's coordinates into the
  // segment's. With a segment at (71, 2), a capsule starting at (0, 2) starts at (-71, 0), so just
  // the part over the segment shows.
  QPainterPath path;
  const double radius = capsule.height() / 2;
  path.addRoundedRect(capsule.translated(-segment.pos()), radius, radius);
  return path;
}

void popUpMenu(workspace::Workspace& ws, const std::vector<std::string>& ids,
               QWidget& below) {
  // popup() returns while the menu is still open, so a unique_ptr held here would destroy it at
  // once. The menu is released instead and deletes itself on closing, or goes with its parent
  // `below` if that dies first.
  QMenu* menu = decisionMenu(ws, ids, &below).release();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(below.mapToGlobal(QPoint(0, below.height())));
}

// A bold chevron drawn as strokes: the catalogue's symbol is too thin at
// this size.
void paintChevron(QPainter& painter, QPointF centre, double size,
                  const QColor& ink) {
  // The centre is that of the strokes' bounding box. At size 10 the chevron is 8 wide and 4.4
  // high, drawn with a pen 1.7 thick.
  const double half = size * 0.4;
  const double drop = size * 0.22;
  QPainterPath chevron;
  chevron.moveTo(centre + QPointF(-half, -drop));
  chevron.lineTo(centre + QPointF(0, drop));
  chevron.lineTo(centre + QPointF(half, -drop));
  painter.setPen(
      QPen(ink, size * 0.17, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(chevron);
}

// The pill's lengths at zoom 1.
constexpr double kPillLeading = 10;
constexpr double kPillTrailing = 7;
// The height of the coloured capsule, less than the widget's own height below.
constexpr double kPillSegment = 24;
constexpr double kPillChevronWidth = 22;
constexpr double kPillChevron = 10;
constexpr double kPillMargin = 2;
// Equals kPillSegment plus kPillMargin above and below: 24 + 2 + 2. Change the three together, or
// the capsule no longer sits in the middle of the pill.
constexpr double kPillHeight = 28;

QFont pillFont(double z) { return fontOf(13, QFont::Medium, z); }

// The resting ink at 18% opacity, whether or not the pill is selected or hovered, so what lies
// behind the divider shows through.
QColor pillDivider(Appearance appearance) {
  QColor divider = common::approveInk(appearance);
  divider.setAlphaF(0.18F);
  return divider;
}

QColor secondaryColour(const QWidget& widget) {
  return common::tintColor(workspace::Tint::secondary, &widget);
}

// Works on a copy of the widget's palette, so the other roles stay as they were. Both text roles
// are set because widgets differ in which of them they draw with.
void setTextColour(QWidget& widget, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget.setPalette(palette);
}

}  // namespace

// ---- Segment ----

Segment::Segment(QWidget* parent) : QAbstractButton(parent) {
  // Tab reaches a segment, but a click on it does not take the keyboard focus from where it was.
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
}

// Lengths arrive already multiplied by the zoom, here and in setChevron(); a segment knows nothing
// of zoom, so its owner has to call again when it changes.
void Segment::setLabel(QString label, QFont font, double leading,
                       double trailing, double height) {
  setText(std::move(label));
  setFont(font);
  chevron_ = false;
  leading_ = leading;
  trailing_ = trailing;
  height_ = height;
  // Zero sends sizeHint() back to measuring the text, in case an earlier setChevron() left a fixed
  // width.
  width_ = 0;
  updateGeometry();
  update();
}

void Segment::setChevron(double size, double width, double height) {
  // With its text gone the button has nothing to be read out by, so the owner gives a chevron
  // segment its accessible name.
  setText({});
  chevron_ = true;
  symbolSize_ = size;
  width_ = width;
  height_ = height;
  updateGeometry();
  update();
}

void Segment::setColours(QColor ink, QColor fill) {
  // Owners call this on each hover, library and busy change; equal colours end here without a
  // repaint.
  if (ink == ink_ && fill == fill_) return;
  ink_ = std::move(ink);
  fill_ = std::move(fill);
  update();
}

// The width is rounded up so that the label is not cut: 10 + 52.3 + 7 gives 70. The height goes to
// the nearest pixel, so 26.4 gives 26.
QSize Segment::sizeHint() const {
  const double width =
      width_ > 0 ? width_
                 : leading_ + QFontMetricsF(font()).horizontalAdvance(text()) +
                       trailing_;
  return {static_cast<int>(std::ceil(width)),
          static_cast<int>(std::lround(height_))};
}

void Segment::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A transparent segment leaves its background to the owner, as in DecisionButtons, and skips the
  // lookup of the capsule.
  if (fill_.alpha() > 0) {
    // ApprovePill::relayout() stores the capsule as a dynamic property in its own coordinates. An
    // owner without that property gets a plain rectangular fill. A segment with a visible fill
    // needs a parent widget, since the property is read from it.
    const QVariant capsule = parentWidget()->property("capsule");
    if (capsule.isValid()) {
      painter.setClipPath(capsuleOf(*this, capsule.toRectF()));
    }
    painter.fillRect(rect(), fill_);
  }
  if (chevron_) {
    paintChevron(painter, QRectF(rect()).center(), symbolSize_, ink_);
    return;
  }
  painter.setPen(ink_);
  painter.setFont(font());
  // The text is centred between the paddings, not in the whole segment: with 10 before and 7
  // after, it sits 1.5 pixels right of the middle.
  painter.drawText(
      QRectF(leading_, 0, width() - leading_ - trailing_, height()),
      Qt::AlignCenter | Qt::TextSingleLine, text());
}

void Segment::enterEvent(QEnterEvent* event) {
  // The flag changes before the signal goes out, because the slots read hovering() to choose
  // colours. leaveEvent() keeps the same order.
  hovering_ = true;
  emit hoveringChanged();
  QAbstractButton::enterEvent(event);
}

void Segment::leaveEvent(QEvent* event) {
  hovering_ = false;
  emit hoveringChanged();
  QAbstractButton::leaveEvent(event);
}

// ---- Shared pieces ----

SegmentColours pillColours(bool active, bool selected, Appearance appearance) {
  // Hovering outranks selection: a selected pill under the pointer takes the active colours, not
  // the selected ones.
  if (active) return {QColor(Qt::white), common::approveFillHover(appearance)};
  if (selected) {
    return {common::approveInkSelected(appearance),
            common::approveFillSelected(appearance)};
  }
  return {common::approveInk(appearance), common::approveFill(appearance)};
}

PillGeometry pillGeometry(double z) {
  // Whole pixels, as the widget's segments are placed.
  const double approve = std::ceil(
      (kPillLeading + kPillTrailing) * z +
      QFontMetricsF(pillFont(z)).horizontalAdvance(QStringLiteral("Approve")));
  // Each part is made whole before the next is placed after it. If "Approve" measures 52.3 at zoom
  // 1, its segment is 70 wide, the divider is at x 70, the menu runs from 71 for 22, and the
  // capsule is 93 wide. The divider stays one pixel wide at each zoom.
  const double menu = std::ceil(kPillChevronWidth * z);
  const auto height = static_cast<double>(std::lround(kPillSegment * z));
  const auto top = static_cast<double>(common::scaledLength(kPillMargin, z));
  PillGeometry g;
  g.approve = QRectF(0, top, approve, height);
  g.divider = QRectF(approve, top, 1, height);
  g.menu = QRectF(approve + 1, top, menu, height);
  g.capsule = QRectF(0, top, approve + 1 + menu, height);
  g.size = QSizeF(g.capsule.width(),
                  static_cast<double>(common::scaledLength(kPillHeight, z)));
  return g;
}

void paintPill(QPainter& painter, const PillGeometry& g, double z,
               const SegmentColours& approve, const SegmentColours& menu,
               Appearance appearance) {
  // The outer save gives the caller back its pen, font and render hints; the inner one confines
  // the rounded clip to the two fills.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.save();
  QPainterPath capsule;
  const double radius = g.capsule.height() / 2;
  capsule.addRoundedRect(g.capsule, radius, radius);
  // Intersecting keeps a clip the list has already set on the painter; replacing it could let the
  // fills spill outside the area being painted.
  painter.setClipPath(capsule, Qt::IntersectClip);
  painter.fillRect(g.approve, approve.fill);
  painter.fillRect(g.menu, menu.fill);
  painter.restore();
  // Neither fill covers this column, so the translucent divider blends with the row's background,
  // as it does in the widget.
  painter.fillRect(g.divider, pillDivider(appearance));
  painter.setPen(approve.ink);
  painter.setFont(pillFont(z));
  painter.drawText(
      g.approve.adjusted(kPillLeading * z, 0, -kPillTrailing * z, 0),
      Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("Approve"));
  paintChevron(painter, g.menu.center(), kPillChevron * z, menu.ink);
  painter.restore();
}

std::unique_ptr<QMenu> decisionMenu(workspace::Workspace& ws,
                                    const std::vector<std::string>& ids,
                                    QWidget* parent) {
  // The menu has two possible owners when `parent` is given: the unique_ptr and the parent. The
  // caller must destroy or release the pointer before the parent dies, or the menu is deleted
  // twice.
  auto menu = std::make_unique<QMenu>(parent);
  common::fillMenu(*menu, orvanta::review::decisionMenuItems(ws, ids));
  return menu;
}

// ---- ApprovePill ----

ApprovePill::ApprovePill(workspace::Workspace& ws, const engine::Item& item,
                         QWidget* parent)
    : QWidget(parent),
      ws_(ws),
      approve_(new Segment(this)),
      menu_(new Segment(this)) {
  approve_->setObjectName(QStringLiteral("approve"));
  menu_->setObjectName(QStringLiteral("decisionsMenu"));
  approve_->setToolTip(QStringLiteral("Approve into Inbox"));
  // `id_` is read when the click comes, so a pill handed another item by setItem() decides on that
  // one.
  connect(approve_, &Segment::clicked, this, [this] {
    orvanta::review::decide(ws_, ProposalVerb::kApprove, {id_}, std::nullopt);
  });
  connect(menu_, &Segment::clicked, this,
          [this] { popUpMenu(ws_, {id_}, *menu_); });
  // One restyle() covers both segments, whichever of them the pointer entered or left.
  for (Segment* segment : {approve_, menu_}) {
    connect(segment, &Segment::hoveringChanged, this, &ApprovePill::restyle);
  }
  // Disabling the pill disables its segments too. The restyle also matters when the save ends: a
  // pointer still resting on a segment sends no new enter event, yet its active colours must
  // return.
  connect(&ws_, &workspace::Workspace::busyChanged, this, [this] {
    setEnabled(!ws_.busy());
    restyle();
  });
  // The menu's tooltip is worked out from the library, so it is read again here. The item itself
  // changes through setItem().
  connect(&ws_, &workspace::Workspace::libraryChanged, this,
          &ApprovePill::restyle);
  connect(&common::TextZoom::instance(), &common::TextZoom::changed, this,
          &ApprovePill::relayout);
  // busyChanged reports changes, so a pill created in the middle of a save has to read the state
  // itself.
  setEnabled(!ws_.busy());
  setItem(item);
  relayout();
}

void ApprovePill::setItem(const engine::Item& item) {
  id_ = item.id;
  approve_->setAccessibleName(QStringLiteral("Approve ") + text(item.title));
  menu_->setAccessibleName(QStringLiteral("More decisions for ") +
                           text(item.title));
  restyle();
}

void ApprovePill::setSelected(bool selected) {
  selected_ = selected;
  restyle();
}

QSize ApprovePill::sizeHint() const {
  // The parts are whole pixels already, so toSize() loses nothing.
  return pillGeometry(common::textZoomOf(this)).size.toSize();
}

// Runs once from the constructor and again for each zoom change. The sizes handed to the segments
// and the rectangles they are placed in must come from the same `z`.
void ApprovePill::relayout() {
  const double z = common::textZoomOf(this);
  const PillGeometry g = pillGeometry(z);
  approve_->setLabel(QStringLiteral("Approve"), pillFont(z), kPillLeading * z,
                     kPillTrailing * z, kPillSegment * z);
  QFont bold = fontOf(10, QFont::Bold, z);
  menu_->setFont(bold);
  menu_->setChevron(kPillChevron * z, kPillChevronWidth * z, kPillSegment * z);
  // No layout is involved: the segments sit exactly where pillGeometry() puts them, and so match a
  // pill drawn by paintPill().
  approve_->setGeometry(g.approve.toRect());
  menu_->setGeometry(g.menu.toRect());
  setProperty("capsule", g.capsule);
  setFixedSize(sizeHint());
  updateGeometry();
  update();
}

void ApprovePill::restyle() {
  const Appearance appearance = common::appearanceOf(this);
  const bool busy = ws_.busy();
  // A disabled segment still tracks the pointer, so the hover is masked while busy instead of
  // being cleared. Selection applies to both segments, hovering to the one under the pointer.
  const SegmentColours approve =
      pillColours(approve_->hovering() && !busy, selected_, appearance);
  const SegmentColours menu =
      pillColours(menu_->hovering() && !busy, selected_, appearance);
  approve_->setColours(approve.ink, approve.fill);
  menu_->setColours(menu.ink, menu.fill);
  menu_->setToolTip(text(orvanta::review::decisionMenuHelp(ws_.library())));
  update();
}

void ApprovePill::paintEvent(QPaintEvent* /*event*/) {
  // The divider between the segments; they paint their own fills.
  QPainter painter(this);
  painter.fillRect(pillGeometry(common::textZoomOf(this)).divider,
                   pillDivider(common::appearanceOf(this)));
}

void ApprovePill::changeEvent(QEvent* event) {
  // The segments hold copies of their colours, so a switch between light and dark has to push new
  // ones into them.
  if (event->type() == QEvent::PaletteChange) restyle();
  QWidget::changeEvent(event);
}

// ---- DecisionButtons ----

namespace {

// The approve capsule: its fill under the segments, half strong while busy.
class ApproveCapsule : public QWidget {
 public:
  ApproveCapsule(workspace::Workspace& ws, QWidget* parent)
      : QWidget(parent), ws_(ws) {}

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity halves the fill and the divider, both drawn by this painter. The segments'
    // labels are painted by the segments and are not affected.
    painter.setOpacity(ws_.busy() ? 0.5 : 1.0);
    const QRectF area(rect());
    const double radius = area.height() / 2;
    QPainterPath path;
    path.addRoundedRect(area, radius, radius);
    painter.fillPath(path,
                     common::approveFillHover(common::appearanceOf(this)));
    // The white divider after the approve segment.
    const QWidget* approve = findChild<QWidget*>(QStringLiteral("approve"));
    // The segment is found by the object name DecisionButtons gives it; renaming it there makes
    // the divider disappear.
    if (approve != nullptr) {
      QColor divider(Qt::white);
      divider.setAlphaF(0.35F);
      // QRect::right() is the last column inside: a segment at x 0 and 100 wide ends at 99, so the
      // divider falls on column 100, the one-pixel gap left by the inner layout's spacing.
      painter.fillRect(QRectF(approve->geometry().right() + 1, 0, 1, height()),
                       divider);
    }
  }

 private:
  workspace::Workspace& ws_;
};

}  // namespace

// The ids are fixed for the life of the buttons; another selection needs another object, which the
// inspector's rebuild provides. The capsule is declared before the two segments because members
// are initialised in declaration order and it is their parent.
DecisionButtons::DecisionButtons(workspace::Workspace& ws,
                                 std::vector<std::string> ids, QWidget* parent)
    : QWidget(parent),
      ws_(ws),
      ids_(std::move(ids)),
      capsule_(new ApproveCapsule(ws, this)),
      approve_(new Segment(capsule_)),
      menu_(new Segment(capsule_)),
      reject_(new Segment(this)) {
  approve_->setObjectName(QStringLiteral("approve"));
  menu_->setObjectName(QStringLiteral("decisionsMenu"));
  reject_->setObjectName(QStringLiteral("reject"));
  approve_->setToolTip(QStringLiteral("Approve into Inbox"));
  menu_->setAccessibleName(QStringLiteral("More decisions"));

  auto* inner = new QHBoxLayout(capsule_);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(1);  // the divider
  inner->addWidget(approve_);
  inner->addWidget(menu_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(capsule_, 0, Qt::AlignVCenter);
  row->addWidget(reject_, 0, Qt::AlignVCenter);
  // Takes up the spare width, so the capsule and the reject button stay together at the leading
  // edge.
  row->addStretch(1);

  // Returns a slot for the given verb. The verb is copied into the slot, since this helper is gone
  // by the time of a click.
  const auto decide = [this](ProposalVerb verb) {
    return [this, verb] {
      orvanta::review::decide(ws_, verb, ids_, std::nullopt);
    };
  };
  connect(approve_, &Segment::clicked, this, decide(ProposalVerb::kApprove));
  connect(reject_, &Segment::clicked, this, decide(ProposalVerb::kReject));
  connect(menu_, &Segment::clicked, this,
          [this] { popUpMenu(ws_, ids_, *menu_); });
  connect(&ws_, &workspace::Workspace::busyChanged, this,
          &DecisionButtons::refresh);
  connect(&ws_, &workspace::Workspace::libraryChanged, this,
          &DecisionButtons::refresh);
  connect(&common::TextZoom::instance(), &common::TextZoom::changed, this,
          &DecisionButtons::refresh);
  refresh();
}

void DecisionButtons::refresh() {
  const double z = common::textZoomOf(this);
  // Both decisions are evaluated against the current snapshot, because a library change can alter
  // how many of the ids are still live proposals, and with it titles such as "Approve 2".
  const ProposalDecision approve(ProposalVerb::kApprove, ids_, ws_.library(),
                                 std::nullopt);
  const ProposalDecision reject(ProposalVerb::kReject, ids_, ws_.library(),
                                std::nullopt);
  const QFont font = fontOf(15, QFont::DemiBold, z);
  approve_->setLabel(text(approve.compactTitle()), font, 18 * z, 12 * z,
                     32 * z);
  menu_->setFont(fontOf(12, QFont::Bold, z));
  menu_->setChevron(12 * z, 30 * z, 32 * z);
  menu_->setToolTip(text(orvanta::review::decisionMenuHelp(ws_.library())));
  reject_->setLabel(text(reject.compactTitle()), font, 12 * z, 12 * z, 32 * z);
  reject_->setToolTip(reject.proposals.size() < 2
                          ? QStringLiteral("Reject this proposal")
                          : QStringLiteral("Reject these proposals"));
  // The fills are transparent so that the capsule's own fill shows through; the reject button
  // stands on the plain background.
  approve_->setColours(Qt::white, Qt::transparent);
  menu_->setColours(Qt::white, Qt::transparent);
  reject_->setColours(palette().color(QPalette::WindowText), Qt::transparent);
  // A problem with approving turns off the whole group, the menu and reject included. With 201
  // proposals, over the limit of 200, none of the three can be clicked.
  setEnabled(!ws_.busy() && !approve.problem().has_value());
  // The capsule's opacity depends on the busy state, so it needs its own repaint.
  capsule_->update();
}

// ---- SelectionInspector ----

namespace {

// A title wrapped to at most two lines, the second cut with "…"; text()
// is what it shows.
class TwoLineTitle : public QLabel {
 public:
  // The whole title is kept beside the shown text: it is the accessible name and the source for
  // each new wrapping. Plain text keeps any markup in a title from being interpreted.
  TwoLineTitle(QString title, QWidget* parent)
      : QLabel(parent), title_(std::move(title)) {
    setTextFormat(Qt::PlainText);
    setAccessibleName(title_);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    QLabel::setText(title_);
  }

  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override {
    // One or two line heights, depending on how the title wraps at `width`; a layout asks this
    // before it settles the card's height.
    return lineHeight() * static_cast<int>(linesAt(width).size());
  }
  [[nodiscard]] QSize sizeHint() const override {
    // Measured from the whole title, not from the shown text, so replacing that text in
    // resizeEvent() does not change the hint.
    return {static_cast<int>(
                std::ceil(QFontMetricsF(font()).horizontalAdvance(title_))),
            lineHeight()};
  }
  [[nodiscard]] QSize minimumSizeHint() const override {
    // A minimum width of 0 lets a card shrink below its title; the inspector does not scroll
    // sideways, so a long title has to wrap instead.
    return {0, lineHeight()};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // Wraps the stored title afresh, so words cut at a narrow width come back when the label
    // grows.
    QLabel::setText(linesAt(width()).join(QLatin1Char('\n')));
    QLabel::resizeEvent(event);
  }

 private:
  [[nodiscard]] QStringList linesAt(int width) const {
    // A label not laid out yet can have no width; at least one pixel is passed on.
    return common::wrappedLines(title_, font(), std::max(width, 1), 2);
  }
  [[nodiscard]] int lineHeight() const {
    return static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing()));
  }

  QString title_;
};

// One selected task: its title and, unless it is a live proposal, the mark.
class Card : public QWidget {
 public:
  // The item is read here and not kept, so a card does not depend on the snapshot once built. Zoom
  // and colours are fixed as well; a change of either brings a new card.
  Card(const engine::Item& item, double z, QWidget* parent) : QWidget(parent) {
    setObjectName(text("card-" + item.id));
    radius_ = 8 * z;
    // An archived item is marked even when its state is still "PROPOSED".
    const bool live = item.state == "PROPOSED" && !item.archived;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(
        common::scaledLength(12, z), common::scaledLength(8, z),
        common::scaledLength(12, z), common::scaledLength(8, z));
    column->setSpacing(2);
    auto* title = new TwoLineTitle(text(item.title), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(fontOf(14, QFont::Normal, z));
    column->addWidget(title);
    const QColor colour =
        live ? palette().color(QPalette::WindowText) : secondaryColour(*this);
    setTextColour(*title, colour);
    if (!live) {
      auto* mark = new QLabel(QStringLiteral("Not a proposal"), this);
      mark->setObjectName(QStringLiteral("mark"));
      mark->setFont(fontOf(12, QFont::Normal, z));
      setTextColour(*mark, colour);
      column->addWidget(mark);
    }
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.08F);
    painter.setPen(QPen(border, 1));
    // The half-pixel inset puts the one-pixel line on whole pixels inside the widget; along the
    // bare edge half of it would be cut off.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                            radius_, radius_);
  }

 private:
  double radius_ = 8;
};

// Looks through the current items first, then the archive one by one, since a selection can hold
// archived tasks. The pointer leads into the snapshot and must not outlast it; it is null when the
// id is in neither.
const engine::Item* selectedTask(const engine::LibrarySnapshot& library,
                                 const std::string& id) {
  if (const engine::Item* live = library.item(id)) return live;
  for (const engine::Item& archived : library.archive()) {
    if (archived.id == id) return &archived;
  }
  return nullptr;
}

QLabel* wrappedText(const QString& line, const QColor& colour,
                    QWidget* parent) {
  auto* label = new QLabel(line, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  setTextColour(*label, colour);
  return label;
}

}  // namespace

SelectionInspector::SelectionInspector(workspace::Workspace& ws,
                                       QWidget* parent)
    : QScrollArea(parent), ws_(ws) {
  setObjectName(QStringLiteral("selectionInspector"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Rebuilt after the event that changed the workspace: a click on one of
  // its buttons must not delete the button under it.
  const auto later = [this] {
    // Several signals in one turn, such as a new selection followed by a busy change, lead to one
    // rebuild.
    if (pending_) return;
    pending_ = true;
    // With `this` as context, the timer's call is dropped if the inspector is destroyed first.
    QTimer::singleShot(0, this, [this] {
      // Cleared before rebuilding, so a signal arriving during the rebuild can queue another.
      pending_ = false;
      rebuild();
    });
  };
  for (auto signal : {&workspace::Workspace::selectionChanged,
                      &workspace::Workspace::selectedChanged,
                      &workspace::Workspace::busyChanged}) {
    connect(&ws_, signal, this, later);
  }
  connect(&ws_, &workspace::Workspace::libraryChanged, this, later);
  connect(&common::TextZoom::instance(), &common::TextZoom::changed, this,
          later);
  rebuild();
}

void SelectionInspector::changeEvent(QEvent* event) {
  // Labels and the link button copy their colours when built, so a new palette needs new content.
  // The rebuild sets the palette of the content, not of the inspector, and so does not come back
  // here.
  if (event->type() == QEvent::PaletteChange) rebuild();
  QScrollArea::changeEvent(event);
}

void SelectionInspector::rebuild() {
  const double z = common::textZoomOf(this);
  const engine::LibrarySnapshot& library = ws_.library();
  std::vector<std::string> ids = ws_.selectedTaskIDs();

  auto* content = new QWidget;
  // The content has no parent until setWidget(), so it would not inherit the inspector's palette
  // yet. It has to be set before the cards and labels below read their colours from it.
  content->setPalette(palette());
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(18);

  auto* header = new QLabel(
      QString::number(ids.size()) + QStringLiteral(" tasks selected"), content);
  header->setObjectName(QStringLiteral("header"));
  header->setFont(fontOf(20, QFont::DemiBold, z));
  column->addWidget(header);

  auto* cards = new QVBoxLayout;
  cards->setSpacing(8);
  for (const std::string& id : ids) {
    if (const engine::Item* item = selectedTask(library, id)) {
      cards->addWidget(new Card(*item, z, content));
    }
  }
  column->addLayout(cards);

  const ProposalDecision approve(ProposalVerb::kApprove, ids, library,
                                 std::nullopt);
  // Ordinary and archived tasks do not count as proposals. A selection without a live one shows no
  // buttons and no notes, just the cards and the link button.
  if (!approve.proposals.empty()) {
    auto* block = new QVBoxLayout;
    block->setSpacing(18);
    // All the ids are passed on; the decision picks out the proposals among them itself.
    block->addWidget(new DecisionButtons(ws_, ids, content));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    const QColor secondary = secondaryColour(*content);
    if (const std::optional<std::string> problem = approve.problem()) {
      QLabel* line = wrappedText(text(*problem), QColor(Qt::red), content);
      line->setObjectName(QStringLiteral("problem"));
      texts->addWidget(line);
    }
    if (const std::optional<std::string> note =
            orvanta::review::reviewNote(ids, library)) {
      QLabel* line = wrappedText(text(*note), secondary, content);
      line->setObjectName(QStringLiteral("note"));
      texts->addWidget(line);
    }
    QLabel* undo = wrappedText(
        approve.proposals.size() < 2
            ? QStringLiteral("One write and one undo step.")
            : QStringLiteral("Each decision is one write and one undo step."),
        secondary, content);
    undo->setObjectName(QStringLiteral("undoNote"));
    texts->addWidget(undo);
    block->addLayout(texts);
    column->addLayout(block);
  }

  auto* copy =
      new QPushButton(QStringLiteral("Copy ") + QString::number(ids.size()) +
                          QStringLiteral(" Task Links"),
                      content);
  copy->setObjectName(QStringLiteral("copyLinks"));
  copy->setFlat(true);
  copy->setCursor(Qt::PointingHandCursor);
  copy->setStyleSheet(
      QStringLiteral("QPushButton { border: none; padding: 0; text-align: "
                     "left; color: %1; }")
          .arg(palette().color(QPalette::Link).name()));
  // The ids are copied into the slot, so the links match the number on the button even if the
  // selection changes before the queued rebuild has run.
  connect(copy, &QPushButton::clicked, copy,
          [ids] { orvanta::review::copyTaskLinks(ids); });
  column->addWidget(copy, 0, Qt::AlignLeft);
  column->addStretch(1);

  setWidget(content);  // deletes the earlier content
}

}  // namespace orvanta::ui::review
