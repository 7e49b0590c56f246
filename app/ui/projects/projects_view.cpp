/*
 * Draws the projects page and the project rows of a single area from the workspace's current
 * snapshot. Two factories, set in shared registries at the end, let other code make these views.
 * Both views listen to the same signals and answer each by discarding their rows and building new
 * ones, so a row keeps little more than the workspace and its entry's id. Clicks and drops go to
 * the workspace, whose signals bring the result back as a new drawing. A rebuild can come while a
 * row handles an event or has a menu open, which shapes how rows and menus are deleted.
 */
#include "ui/projects/projects_view.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <optional>

#include "list/day_labels.h"
#include "ordering/task_drag.h"
#include "review/projects.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/menu_builder.h"
#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/common/text_zoom.h"
#include "ui/list/task_list.h"
#include "ui/ordering/drag_runner.h"
#include "ui/window/library_view.h"

namespace orvanta::ui::projects {
namespace {

using workspace::Tint;
using workspace::Workspace;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The secondary and tertiary tones: the text colour, faded.
constexpr double kSecondaryTone = 0.55;
constexpr double kTertiaryTone = 0.35;

// Sets the alpha outright: 0.55 gives the text colour at 55 percent, whatever alpha it had before.
QColor toned(const QWidget* widget, double opacity) {
  QColor tone = widget->palette().color(QPalette::WindowText);
  tone.setAlphaF(opacity);
  return tone;
}

QLabel* textLabel(const QString& text, const QString& name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  // Lets clicks and the context menu reach the row or button under the label.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Inside a button a label would draw in the button's text colour.
  label->setForegroundRole(QPalette::WindowText);
  return label;
}

// Needs a parent that is not null, since its pixel ratio is read for the pixmap. The fixed size
// keeps the layout independent of the drawn symbol.
QLabel* symbolLabel(const QString& symbol, int size, const QColor& color,
                    const QString& name, QWidget* parent) {
  auto* label = textLabel({}, name, parent);
  label->setPixmap(common::IconCatalog::pixmap(symbol, QSize(size, size), color,
                                               parent->devicePixelRatioF()));
  label->setFixedSize(size, size);
  return label;
}

// Keeps the widget's font family and replaces size and weight. A `z` of 1 gives a size that
// ignores the text zoom, as the page title uses.
QFont pixelFont(const QWidget* widget, double pixels, double z,
                QFont::Weight weight) {
  QFont font = widget->font();
  font.setPixelSize(common::scaledLength(pixels, z));
  font.setWeight(weight);
  return font;
}

// A flat button in the link colour with a symbol.
QPushButton* linkButton(const QString& title, const QString& symbol,
                        const QString& name, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(name);
  // Works on a copy of the palette and changes the button text alone. The icon is drawn in the
  // same ink so that both match.
  QPalette link = button->palette();
  const QColor ink = link.color(QPalette::Link);
  link.setColor(QPalette::ButtonText, ink);
  button->setPalette(link);
  button->setIcon(common::IconCatalog::icon(symbol, ink));
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

void clearLayout(QVBoxLayout& layout) {
  // takeAt() hands over the item but not the widget in it, so the two are deleted separately. It
  // returns null once the layout is empty, which ends the loop.
  while (QLayoutItem* item = layout.takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // The old rows may still be in one of their own events.
      widget->hide();
      // The deletion waits for the event loop; hiding first keeps an old row from showing beside
      // its replacement until then.
      widget->deleteLater();
    }
    delete item;
  }
}

// Redraws `view` through `rebuild` on each change it is drawn from.
template <typename View>
void followWorkspace(Workspace& workspace, View* view,
                     void (View::*rebuild)()) {
  // With `view` as the context object the connection ends when the view is destroyed, so the
  // captured pointer is not used after that.
  QObject::connect(&workspace, &Workspace::libraryChanged, view,
                   [view, rebuild] { (view->*rebuild)(); });
  QObject::connect(&workspace, &Workspace::searchChanged, view,
                   [view, rebuild] { (view->*rebuild)(); });
  QObject::connect(&workspace, &Workspace::showClosedChanged, view,
                   [view, rebuild] { (view->*rebuild)(); });
  // Fonts and lengths are worked out while a row is built, so a new zoom needs new rows and not
  // just a repaint.
  QObject::connect(&common::TextZoom::instance(), &common::TextZoom::changed,
                   view, [view, rebuild] { (view->*rebuild)(); });
}

template <typename Layout>
std::vector<ProjectRow*> rowsIn(const Layout& layout) {
  std::vector<ProjectRow*> rows;
  // Goes through the layout in display order. Headers and items without a widget fail the cast and
  // are skipped.
  for (int i = 0; i < layout.count(); ++i) {
    // The rows of an earlier drawing are no longer in the layout.
    if (auto* row = qobject_cast<ProjectRow*>(layout.itemAt(i)->widget())) {
      rows.push_back(row);
    }
  }
  return rows;
}

}  // namespace

// ---- The ring ----

ProgressRing::ProgressRing(double value, QWidget* parent)
    : QWidget(parent), value_(std::clamp(value, 0.0, 1.0)) {
  // The value was limited to 0 to 1 above, so the arc cannot pass a full turn.
  setObjectName(QStringLiteral("progress-ring"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The size is fixed at the zoom of this moment; a later zoom change brings a new ring through
  // the rebuild.
  const int side = common::scaledLength(15, common::textZoomOf(parent));
  setFixedSize(side, side);
}

void ProgressRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double z = common::textZoomOf(this);
  const double line = 2 * z;
  // A pen draws half its width on each side of the path. At zoom 1 the line is 2 wide, so the 15
  // point square is inset by 1 and the stroke just touches its edge.
  const QRectF ring =
      QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
  QColor blue = common::tintColor(Tint::blue, this);
  QColor faint = blue;
  faint.setAlphaF(0.26);
  painter.setPen(QPen(faint, line, Qt::SolidLine, Qt::FlatCap));
  painter.drawEllipse(ring);
  // At zero the faint ring stands alone; a round-capped arc of no length could still leave a dot.
  if (value_ <= 0) return;
  // Qt measures arcs in sixteenths of a degree: a value of 0.25 becomes a span of -1440, a quarter
  // turn from the top.
  painter.setPen(QPen(blue, line, Qt::SolidLine, Qt::RoundCap));
  // From the top (90° in Qt's angles), clockwise (negative span).
  painter.drawArc(ring, 90 * 16, -static_cast<int>(value_ * 360 * 16));
}

// ---- The row ----

ProjectRow::ProjectRow(Workspace& workspace, const engine::Project& entry,
                       Kind kind, QWidget* parent)
    : QAbstractButton(parent), workspace_(workspace), id_(entry.id) {
  const bool inArea = kind == Kind::kInArea;
  // The prefix and id together name the row: p1 is "area-project-p1" in an area's list and
  // "project-row-p1" on the page.
  setObjectName(qs((inArea ? "area-project-" : "project-row-") + entry.id));
  setAccessibleName(qs(entry.title));
  setCursor(Qt::PointingHandCursor);
  // The row can be reached with Tab, but a click does not move the focus to it.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  const double z = common::textZoomOf(parent);
  const engine::LibrarySnapshot& library = workspace.library();
  const bool area = entry.kind == "area";

  auto* line = new QHBoxLayout(this);
  const int padding = common::scaledLength(inArea ? 8 : 10, z);
  line->setContentsMargins(0, padding, 0, padding);
  line->setSpacing(common::scaledLength(inArea ? 10 : 14, z));
  // In an area the row is one line led by a progress ring; on the page it has a symbol and stacks
  // the summary under the title.
  if (inArea) {
    line->addWidget(new ProgressRing(
        orvanta::review::projectProgress(library, entry.id), this));
    QLabel* title =
        textLabel(qs(entry.title), QStringLiteral("row-title"), this);
    title->setFont(common::semibold(common::bodyFont(z)));
    line->addWidget(title);
    QLabel* summary = textLabel(qs(orvanta::review::areaRowSummary(entry)),
                                QStringLiteral("row-summary"), this);
    common::setTextColor(*summary, toned(this, kSecondaryTone));
    line->addWidget(summary);
  } else {
    const QFont title2 = common::title2Font(z);
    // The symbol is as tall as a line of this font, so it grows with the text zoom.
    const int symbol = QFontMetrics(title2).height();
    line->addWidget(symbolLabel(area ? QStringLiteral("square.stack.3d.up")
                                     : QStringLiteral("folder.fill"),
                                symbol, common::tintColor(Tint::blue, this),
                                QStringLiteral("row-icon"), this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(common::scaledLength(5, z));
    QLabel* title =
        textLabel(qs(entry.title), QStringLiteral("row-title"), this);
    title->setFont(pixelFont(this, 16, z, QFont::Medium));
    QLabel* summary = textLabel(qs(orvanta::review::projectSummary(entry)),
                                QStringLiteral("row-summary"), this);
    common::setTextColor(*summary, toned(this, kSecondaryTone));
    texts->addWidget(title);
    texts->addWidget(summary);
    line->addLayout(texts);
  }
  // Takes up the free width, so what is added after it lines up at the right edge.
  line->addStretch(1);
  if (!inArea && orvanta::review::showsNoNextAction(entry)) {
    QLabel* stuck = textLabel(QStringLiteral("No next action"),
                              QStringLiteral("row-stuck"), this);
    stuck->setFont(common::calloutFont(z));
    common::setTextColor(*stuck, common::tintColor(Tint::orange, this));
    line->addWidget(stuck);
  }
  if (entry.nextDate.has_value()) {
    // The day is worded relative to the snapshot's own today, not to the clock at the time of
    // drawing.
    QLabel* day =
        textLabel(qs(orvanta::list::dayLabel(*entry.nextDate, library.today())),
                  QStringLiteral("row-day"), this);
    common::setTextColor(*day, toned(this, kSecondaryTone));
    line->addWidget(day);
  }
  line->addWidget(symbolLabel(
      QStringLiteral("chevron.right"), common::scaledLength(12, z),
      toned(this, kTertiaryTone), QStringLiteral("row-chevron"), this));

  // With drops switched off Qt sends the row no drag events at all, so the handlers below run only
  // for page rows that take tasks.
  setAcceptDrops(!inArea && orvanta::review::takesTaskDrops(entry));
  // The handler uses the stored id and not `entry`, because the snapshot that `entry` belongs to
  // may have been replaced before the click.
  connect(this, &QAbstractButton::clicked, this,
          [this] { workspace_.setRoute(orvanta::review::folderRoute(id_)); });
}

// The caller owns the menu it gets, and gets null when there is nothing to offer. The entries are
// asked for by id at this moment, so they follow the present library and not the one the row was
// drawn from.
QMenu* ProjectRow::makeMenu() {
  const std::vector<core::MenuEntry> entries =
      orvanta::review::projectRowMenu(workspace_, id_);
  if (entries.empty()) return nullptr;
  // Without a parent: a new drawing may replace the row while it is open.
  auto* menu = new QMenu;
  menu->setObjectName(QStringLiteral("project-menu"));
  common::fillMenu(*menu, entries);
  return menu;
}

void ProjectRow::paintEvent(QPaintEvent*) {
  // The labels are child widgets and paint after this, so the fill lies behind them; at rest the
  // row itself draws nothing.
  if (!hovered_ && !isDown()) return;
  // A drop target under the pointer, or the row being pressed.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = common::tintColor(Tint::blue, this);
  // When both apply, the drop highlight wins over the fainter pressed one.
  fill.setAlphaF(hovered_ ? 0.16 : 0.08);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()).adjusted(-6, 1, 6, -1), 6, 6);
}

void ProjectRow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeMenu();
  if (menu == nullptr) return;
  // Not run here: the row may be drawn anew while the menu is up.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // popup() returns at once, unlike exec(). As the menu has no parent, the attribute set above is
  // what frees it when it closes.
  menu->popup(event->globalPos());
}

bool ProjectRow::takes(const QMimeData* data) const {
  // Only a drag of this application, carrying one task.
  return ui::ordering::isOwnDrag(data) &&
         orvanta::ordering::fromMimeData(data).has_value();
}

void ProjectRow::dragEnterEvent(QDragEnterEvent* event) {
  // An ignored enter event means no drop here, so the row is not highlighted either.
  if (!takes(event->mimeData())) {
    event->ignore();
    return;
  }
  // The action is set by hand because the drag may propose another one; accept() then confirms the
  // move.
  event->setDropAction(Qt::MoveAction);
  event->accept();
  hovered_ = true;
  update();
}

void ProjectRow::dragMoveEvent(QDragMoveEvent* event) {
  // Each move event is judged on its own, so the check from dragEnterEvent is made again.
  if (!takes(event->mimeData())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void ProjectRow::dragLeaveEvent(QDragLeaveEvent* event) {
  hovered_ = false;
  update();
  event->accept();
}

void ProjectRow::dropEvent(QDropEvent* event) {
  // Qt sends no leave event after a drop, so the highlight must be cleared here as well, also when
  // the drop is then refused.
  hovered_ = false;
  update();
  const QMimeData* data = event->mimeData();
  // Reads the task itself where takes() would only say yes or no; data from another application
  // yields nothing and is ignored.
  const std::optional<orvanta::ordering::TaskDrag> drag =
      ui::ordering::isOwnDrag(data) ? orvanta::ordering::fromMimeData(data)
                                    : std::nullopt;
  if (!drag.has_value()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
  // Comes last, since the change can rebuild the page and replace this row. clearLayout() deletes
  // rows later, so the row outlasts its own handler.
  workspace_.dropItem({*drag}, orvanta::review::folderRoute(id_));
}

// ---- The page ----

ProjectsView::ProjectsView(Workspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace) {
  setObjectName(QStringLiteral("projects"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("projects-page"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("projects-page-content"));
  auto* page = new QVBoxLayout(content);
  page->setContentsMargins(16, 0, 16, 12);
  page->setSpacing(0);

  // The page title: the place's symbol and name with the count.
  auto* titleRow = new QWidget(content);
  titleRow->setObjectName(QStringLiteral("page-title"));
  titleRow->setMinimumHeight(72);
  auto* title = new QHBoxLayout(titleRow);
  title->setContentsMargins(8, 0, 12, 0);
  title->setSpacing(8);
  // Read once: rebuild() renews the count and the sections but not this icon and name.
  const workspace::Destination place = workspace_.currentDestination();
  auto* icon = new QLabel(titleRow);
  icon->setObjectName(QStringLiteral("page-icon"));
  icon->setFixedWidth(32);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(common::IconCatalog::pixmap(
      place.icon, QSize(24, 24), common::tintColor(place.tint, this),
      devicePixelRatioF()));
  auto* name = new QLabel(place.name, titleRow);
  name->setObjectName(QStringLiteral("page-name"));
  QFont nameFont = pixelFont(this, 28, 1, QFont::Bold);
  nameFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
  name->setFont(nameFont);
  count_ = new QLabel(titleRow);
  count_->setObjectName(QStringLiteral("page-count"));
  count_->setFont(pixelFont(this, 17, 1, QFont::Medium));
  common::setTextColor(*count_, toned(this, kTertiaryTone));
  title->addWidget(icon);
  title->addWidget(name);
  title->addWidget(count_);
  title->addStretch();
  page->addWidget(titleRow);

  // The sections have a widget and layout of their own, so that rebuild() can empty them without
  // touching the title or the buttons.
  sections_ = new QWidget(content);
  sectionsLayout_ = new QVBoxLayout(sections_);
  sectionsLayout_->setContentsMargins(0, 0, 0, 0);
  sectionsLayout_->setSpacing(0);
  page->addWidget(sections_);

  // The buttons after the last section.
  auto* buttons = new QWidget(content);
  buttons->setObjectName(QStringLiteral("projects-buttons"));
  auto* line = new QHBoxLayout(buttons);
  line->setContentsMargins(0, 12, 0, 12);
  line->setSpacing(16);
  QPushButton* newProject =
      linkButton(QStringLiteral("New Project…"), QStringLiteral("plus.circle"),
                 QStringLiteral("new-project"), buttons);
  QPushButton* newArea = linkButton(QStringLiteral("New Area…"),
                                    QStringLiteral("square.stack.3d.up"),
                                    QStringLiteral("new-area"), buttons);
  line->addWidget(newProject);
  line->addWidget(newArea);
  line->addStretch();
  page->addWidget(buttons);
  // Keeps a short page at the top of the window.
  page->addStretch(1);
  // The scroll area takes ownership of the content, whose layout must be set before this call.
  scroll->setWidget(content);
  connect(newProject, &QPushButton::clicked, this, [this] {
    // A project sheet without a folder creates a project; with a folder it would rename that one.
    workspace_.setSheet(workspace::sheet::Project{std::nullopt});
  });
  connect(newArea, &QPushButton::clicked, this,
          [this] { workspace_.setSheet(workspace::sheet::Area{}); });

  // The signals report only later changes, so the first drawing is made by hand. Both must come
  // after `count_` and `sectionsLayout_` are set, which rebuild() uses.
  followWorkspace(workspace_, this, &ProjectsView::rebuild);
  rebuild();
}

std::vector<ProjectRow*> ProjectsView::rows() const {
  return rowsIn(*sectionsLayout_);
}

void ProjectsView::rebuild() {
  clearLayout(*sectionsLayout_);
  const engine::LibrarySnapshot& library = workspace_.library();
  // The search text and the setting for closed projects are applied here, so the count and the
  // rows below come from one and the same result.
  const orvanta::review::ProjectsPage page = orvanta::review::projectsPage(
      library, workspace_.search(), workspace_.showClosed());
  count_->setText(QString::number(page.count));
  const double z = common::textZoomOf(this);
  const auto header = [this, z](const QString& text, const QString& name) {
    QLabel* label = textLabel(text, name, sections_);
    label->setFont(common::semibold(common::calloutFont(z)));
    common::setTextColor(*label, toned(this, kSecondaryTone));
    label->setContentsMargins(0, common::scaledLength(14, z), 0,
                              common::scaledLength(4, z));
    sectionsLayout_->addWidget(label);
  };
  const auto row = [this](const engine::Project& entry, int indent) {
    auto* made =
        new ProjectRow(workspace_, entry, ProjectRow::Kind::kPage, sections_);
    if (indent > 0) {
      // Replaces the left margin alone. The row itself stays full width, so its highlight and
      // click area do too.
      QMargins margins = made->layout()->contentsMargins();
      margins.setLeft(indent);
      made->layout()->setContentsMargins(margins);
    }
    sectionsLayout_->addWidget(made);
  };
  const bool areas = !page.tree.areas.empty();
  if (areas) {
    header(QStringLiteral("Areas"), QStringLiteral("areas-header"));
    // The tree refers to entries by pointer; they are used within this call only, and each row
    // copies the id it needs.
    for (const orvanta::ordering::ProjectTree::Area& area : page.tree.areas) {
      row(*area.area, 0);
      for (const engine::Project* project : area.projects) {
        // Projects of an area follow it directly, indented by 34 points at zoom 1.
        row(*project, common::scaledLength(34, z));
      }
    }
  }
  // Without areas there is nothing to tell apart, so the header has no text; it is still added and
  // keeps its space above the first row.
  header(areas ? QStringLiteral("Projects") : QString(),
         QStringLiteral("projects-header"));
  for (const engine::Project* project : page.tree.loose) row(*project, 0);
}

// ---- An area's project rows ----

AreaProjectRows::AreaProjectRows(Workspace& workspace, std::string areaId,
                                 QWidget* parent)
    : QWidget(parent), workspace_(workspace), areaId_(std::move(areaId)) {
  setObjectName(QStringLiteral("area-project-rows"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(8, 0, 12, 8);
  layout_->setSpacing(0);
  // As on the page: the layout has to exist before the first rebuild, which the signals do not
  // trigger.
  followWorkspace(workspace_, this, &AreaProjectRows::rebuild);
  rebuild();
}

std::vector<ProjectRow*> AreaProjectRows::rows() const {
  return rowsIn(*layout_);
}

void AreaProjectRows::rebuild() {
  clearLayout(*layout_);
  const orvanta::ordering::ProjectRows projects =
      orvanta::review::areaProjectRows(workspace_.library(), areaId_,
                                       workspace_.search(),
                                       workspace_.showClosed());
  for (const engine::Project* project : projects) {
    layout_->addWidget(
        new ProjectRow(workspace_, *project, ProjectRow::Kind::kInArea, this));
  }
  // Without projects the whole widget is hidden, so its margins take no room. It goes on following
  // the workspace and shows itself again when a rebuild finds a project.
  setVisible(!projects.empty());
}

void registerProjectsView() {
  // Assigns the factory, so a second call merely sets it again. The view is made without a parent,
  // which leaves it to the caller to place and own it.
  window::LibraryParts::shared().projects =
      [](Workspace& workspace, window::LibraryView&) -> QWidget* {
    return new ProjectsView(workspace);
  };
  // Here the caller passes the parent, which then owns the rows.
  list::AreaRowsPart::shared().make = [](Workspace& workspace,
                                         const std::string& areaId,
                                         QWidget* parent) -> QWidget* {
    return new AreaProjectRows(workspace, areaId, parent);
  };
}

}  // namespace orvanta::ui::projects
