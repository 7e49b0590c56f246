/*
 * Shows the library window's three columns (sidebar, list, inspector) and keeps them in step with
 * the workspace. The workspace holds the state: its signals call the update methods, which work
 * out afresh what to show, and user actions write back to it instead of changing widgets directly.
 * The column rules come from columnPlan(); evaluateFits() applies them to the sidebar, and
 * updateInspector() and updateInspectorSheet() to the inspector, as a column or a dialog. Parts
 * come from LibraryParts, with placeholders where a factory gives nothing. open() starts the task
 * that watches the library and closeWindowTasks() cancels it.
 */
#include "ui/window/library_view.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <utility>
#include <variant>

#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "ui/window/placeholders.h"

namespace orvanta::ui::window {
namespace {

using workspace::Workspace;

// Indices into the splitter's sizes; they must match the order in which build() creates the
// columns.
constexpr int kSidebar = 0;
constexpr int kList = 1;
constexpr int kInspector = 2;
constexpr int kFadeMilliseconds = 220;
// About the settling time of the toggle's spring (response 0.5 s, damping
// 0.85, which overshoots by less than a pixel).
constexpr int kSlideMilliseconds = 500;

// True only while a list with that id exists: "smart:abc" counts if some list has the id "abc",
// and stops counting once that list is gone.
bool isSmartListRoute(const Workspace& ws) {
  constexpr std::string_view prefix = "smart:";
  const std::string& route = ws.route();
  if (!route.starts_with(prefix)) return false;
  const std::string_view id = std::string_view(route).substr(prefix.size());
  for (const auto& list : ws.smartLists()) {
    if (list.id == id) return true;
  }
  return false;
}

// The capsule of the change notice: a rounded, lightly tinted plate.
class NoticeCapsule : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the edge within the
    // widget and on whole pixels.
    const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.94);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.14);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    const double radius = plate.height() / 2;
    painter.drawRoundedRect(plate, radius, radius);
  }
};

// Fades `widget` in or out (hiding it at the end), or at once.
void fade(QWidget& widget, bool in, bool animated) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget.graphicsEffect());
  if (effect == nullptr) {
    effect = new QGraphicsOpacityEffect(&widget);
    widget.setGraphicsEffect(effect);
  }
  // Earlier fades are direct children of the widget. Stopping one before its end emits no
  // finished(), so a fade-out cut short does not hide the widget later, and two animations never
  // drive the opacity together.
  for (auto* running : widget.findChildren<QPropertyAnimation*>(
           QString(), Qt::FindDirectChildrenOnly)) {
    running->stop();
    running->deleteLater();
  }
  if (!animated) {
    // A fade that was cut short may have left the opacity part way, so it is reset here.
    effect->setOpacity(1);
    widget.setVisible(in);
    return;
  }
  if (in) widget.show();
  auto* animation = new QPropertyAnimation(effect, "opacity", &widget);
  // The animation acts on the effect but belongs to the widget, which is how the search above
  // finds it.
  animation->setParent(&widget);
  animation->setDuration(kFadeMilliseconds);
  // A fade-out starts from the present opacity: begun at 0.6 it runs from 0.6 to 0, without a jump
  // to full. A fade-in starts from 0.
  animation->setStartValue(effect->opacity() > 0 && !in ? effect->opacity()
                                                        : (in ? 0.0 : 1.0));
  animation->setEndValue(in ? 1.0 : 0.0);
  QObject::connect(animation, &QPropertyAnimation::finished, &widget,
                   [&widget, effect, in] {
                     if (!in) {
                       widget.hide();
                       // Restored once hidden, so that a later plain show() does not bring up an
                       // invisible widget.
                       effect->setOpacity(1);
                     }
                   });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

LibraryParts& LibraryParts::shared() {
  static LibraryParts parts;
  return parts;
}

// Builds the columns first, then connects the signals, then applies the present state by hand,
// since signals report only changes. The sidebar rule and the inspector sheet are first evaluated
// by a resize event.
LibraryView::LibraryView(Workspace& workspace, const core::WindowState& windows,
                         QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      windows_(windows),
      parts_(LibraryParts::shared()),
      keeper_(workspace.clockSource(), this) {
  keeper_.setView(this);
  build();

  // Page, add bar and closed tasks depend on overlapping state, so they are recomputed together,
  // whichever signal came.
  const auto content = [this] {
    updateContent();
    updateAddBar();
    loadClosedOnDemand();
  };
  for (auto signal :
       {&Workspace::loadingChanged, &Workspace::errorChanged,
        &Workspace::routeChanged, &Workspace::firstLibraryChanged,
        &Workspace::showClosedChanged, &Workspace::searchChanged,
        &Workspace::smartListsChanged, &Workspace::sheetChanged}) {
    connect(&workspace_, signal, this, content);
  }
  connect(&workspace_, &Workspace::libraryChanged, this, [this, content] {
    content();
    updateNotice();
  });
  // The order matters: a wanted inspector raises the width the sidebar needs, so the sidebar is
  // judged first, then the column, then the sheet that stands in for it.
  connect(&workspace_, &Workspace::showInspectorChanged, this, [this] {
    evaluateFits();
    updateInspector();
    updateInspectorSheet();
  });
  // The inspector sheet gives way while the workspace has a sheet of its own, and returns
  // afterwards if still wanted.
  connect(&workspace_, &Workspace::sheetChanged, this,
          &LibraryView::updateInspectorSheet);
  connect(&workspace_, &Workspace::noticeChanged, this,
          &LibraryView::updateNotice);
  connect(&workspace_, &Workspace::noticeUndoRevisionChanged, this,
          &LibraryView::updateNotice);
  connect(&workspace_, &Workspace::errorChanged, this,
          &LibraryView::updateAlert);
  connect(&workspace_, &Workspace::confirmationChanged, this,
          &LibraryView::updateConfirmation);
  // A zoom change moves the thresholds without any resize event, so the width rules and the list
  // metrics are run again here.
  connect(&common::TextZoom::instance(), &common::TextZoom::changed, this,
          [this] {
            evaluateFits();
            updateInspector();
            paneResized(listColumn_->width());
          });
  connect(&windows_, &core::WindowState::activated, this, [this] {
    if (isOpen()) workspace::refreshOnActivation(workspace_);
  });
  // Called once, after build(), so the part can rely on the finished columns.
  if (parts_.sheets) parts_.sheets(workspace_, *this);

  content();
  updateInspector();
  updateNotice();
  updateAlert();
  updateConfirmation();
}

// Cancels the watching task before the members it was given go away.
LibraryView::~LibraryView() { closeWindowTasks(); }

// Null both when no factory is registered and when the factory returns null. Callers then use a
// placeholder, except for the add bar, which is simply left out.
QWidget* LibraryView::made(const LibraryParts::Make& make) {
  return make ? make(workspace_, *this) : nullptr;
}

void LibraryView::build() {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName(QStringLiteral("columns"));
  splitter_->setHandleWidth(1);
  layout->addWidget(splitter_);

  // Creating a widget with the splitter as parent adds it as the next column, so the order of
  // creation is the order on screen.
  sidebar_ = new QWidget(splitter_);
  sidebar_->setObjectName(QStringLiteral("sidebar"));
  sidebar_->setMinimumWidth(160);
  {
    auto* column = new QVBoxLayout(sidebar_);
    column->setContentsMargins(0, 0, 0, 0);
    QWidget* part = made(parts_.sidebar);
    column->addWidget(part != nullptr ? part : new QWidget(sidebar_));
  }
  // The filter records the sidebar's width, which the column rules and a later restore need.
  sidebar_->installEventFilter(this);

  listColumn_ = new QWidget(splitter_);
  listColumn_->setObjectName(QStringLiteral("list-column"));
  listColumn_->setAutoFillBackground(true);
  listColumn_->setBackgroundRole(QPalette::Base);
  listColumn_->setMinimumWidth(300);
  listColumn_->installEventFilter(this);
  auto* column = new QVBoxLayout(listColumn_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  content_ = new QStackedWidget(listColumn_);
  column->addWidget(content_, 1);

  progress_ = new QWidget(content_);
  progress_->setObjectName(QStringLiteral("opening"));
  {
    auto* box = new QVBoxLayout(progress_);
    box->addStretch();
    auto* bar = new QProgressBar(progress_);
    // An empty range turns the bar into a busy indicator, as no progress figure is known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(160);
    bar->setMaximumHeight(6);
    box->addWidget(bar, 0, Qt::AlignHCenter);
    auto* label = new QLabel(QStringLiteral("Opening lists…"), progress_);
    label->setAlignment(Qt::AlignCenter);
    box->addWidget(label);
    box->addStretch();
  }
  content_->addWidget(progress_);

  // The slot stays in the layout for good; updateAddBar() swaps the bar inside it.
  addBarSlot_ = new QWidget(listColumn_);
  addBarSlot_->setObjectName(QStringLiteral("add-bar-slot"));
  addBarLayout_ = new QVBoxLayout(addBarSlot_);
  addBarLayout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(addBarSlot_);

  inspector_ = new QWidget(splitter_);
  inspector_->setObjectName(QStringLiteral("inspector"));
  {
    auto* box = new QVBoxLayout(inspector_);
    box->setContentsMargins(0, 0, 0, 0);
    QWidget* part = made(parts_.inspector);
    box->addWidget(
        part != nullptr ? part : new SelectionSummary(workspace_, inspector_));
  }

  // The outer columns can be folded by their handles, the list cannot; it also takes the extra
  // width when the window grows.
  splitter_->setCollapsible(kSidebar, true);
  splitter_->setCollapsible(kList, false);
  splitter_->setCollapsible(kInspector, true);
  splitter_->setStretchFactor(kSidebar, 0);
  splitter_->setStretchFactor(kList, 1);
  splitter_->setStretchFactor(kInspector, 0);
  const double z = common::textZoomOf(this);
  // The inspector starts at width 0; updateInspector() gives it a width when it is to show.
  splitter_->setSizes({common::scaledLength(224, z), 800, 0});
  connect(splitter_, &QSplitter::splitterMoved, this, [this] {
    const QList<int> sizes = splitter_->sizes();
    // Folding a column by its handle is the user's own choice.
    if (sizes[kSidebar] == 0 && sidebar_->isVisible()) {
      // Hidden properly and not just left at width 0, so that sidebarShown() reports it and
      // visibilityChanged() can take it as the user's choice.
      sidebar_->hide();
      visibilityChanged();
    }
    if (sizes[kInspector] == 0 && inspector_->isVisible()) {
      // Goes through the workspace, whose signal then hides the column; hiding it here alone would
      // leave showInspector() true, and the next update would bring it back.
      workspace_.setShowInspector(false);
    }
  });

  // A child of the list column but not in its layout, so it floats above the content;
  // placeNotice() sets its position.
  auto* notice = new NoticeCapsule(listColumn_);
  notice_ = notice;
  notice_->setObjectName(QStringLiteral("notice"));
  notice_->setAccessibleName(QStringLiteral("notice"));
  auto* row = new QHBoxLayout(notice_);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(12);
  auto* symbol = new QLabel(notice_);
  symbol->setObjectName(QStringLiteral("notice-symbol"));
  row->addWidget(symbol);
  noticeText_ = new QLabel(notice_);
  noticeText_->setObjectName(QStringLiteral("notice-text"));
  // Plain text, so that characters that look like markup appear as typed.
  noticeText_->setTextFormat(Qt::PlainText);
  noticeText_->setWordWrap(true);
  row->addWidget(noticeText_);
  noticeUndo_ = new QToolButton(notice_);
  noticeUndo_->setText(QStringLiteral("Undo"));
  noticeUndo_->setObjectName(QStringLiteral("notice-undo"));
  noticeUndo_->setAutoRaise(true);
  noticeUndo_->setCursor(Qt::PointingHandCursor);
  {
    QPalette link = noticeUndo_->palette();
    link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
    noticeUndo_->setPalette(link);
  }
  row->addWidget(noticeUndo_);
  connect(noticeUndo_, &QToolButton::clicked, this, [this] {
    // The revision is read at the click, so it is the one that belongs to the notice then on show.
    workspace_.undoChange(false, workspace_.noticeUndoRevision());
  });
  notice_->hide();
}

// ---- Measures and the column rules ----

ColumnPlan LibraryView::plan() const {
  return columnPlan(width(), sidebarWidth_, common::textZoomOf(this),
                    workspace_.showInspector());
}

void LibraryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  evaluateFits();
  updateInspector();
  updateInspectorSheet();
}

// Only watches: the event is passed on in either case.
bool LibraryView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    const int width = static_cast<QResizeEvent*>(event)->size().width();
    // Widths of 0 or 1 belong to a folded column. Skipping them keeps the last real width, which
    // plan() and setSidebarShown() use.
    if (watched == sidebar_ && width > 1) {
      sidebarWidth_ = width;
      evaluateFits();
    } else if (watched == listColumn_) {
      paneResized(width);
      placeNotice();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void LibraryView::paneResized(int width) {
  const common::ListMetrics metrics =
      common::listMetricsFor(width > 0 ? width : 0, common::textZoomOf(this));
  // Most steps of a drag leave the metrics equal; returning here spares the listeners a new layout
  // for each pixel.
  if (metrics == metrics_) return;
  metrics_ = metrics;
  emit listMetricsChanged(metrics_);
}

// Tucks the sidebar away when the window gets too narrow and brings it back when there is room,
// acting only when the verdict changes. At zoom 1, with a sidebar of 224 and no inspector, 750
// tucks it and 760 allows it again.
void LibraryView::evaluateFits() {
  // columnPlan() takes a width of 0 as not yet measured and assumes 1060, so a verdict now would
  // not be about this window.
  if (width() <= 0) return;
  const bool fits = plan().sidebarFits;
  if (lastFits_ == fits) return;
  lastFits_ = fits;
  if (!fits) {
    // Already hidden by the user: `tucked_` stays unset, so a wider window does not bring it back.
    if (!sidebarShown()) return;
    // Both are set before the sidebar is hidden, because setSidebarShown() ends in
    // visibilityChanged(), which compares the new state with `applied_`. There, true means hidden
    // by the rules.
    tucked_ = true;
    applied_ = true;
    setSidebarShown(false);
  } else if (tucked_) {
    restoreSidebarLater();
  }
}

// Waits 400 ms before showing the sidebar, so that a window passing briefly over the threshold
// does not make it flicker.
void LibraryView::restoreSidebarLater() {
  core::spawn(this, [this](core::CancelToken alive) -> QCoro::Task<> {
    // A wait cut short goes on all the same.
    (void)co_await workspace_.clockSource().sleep(absl::Milliseconds(400),
                                                  alive);
    // Checked before any member is touched, as the view may be gone once the token is cancelled.
    if (alive.isCancelled()) co_return;
    // Things may have changed during the wait: the window can be narrow again, or the user may
    // have shown the sidebar.
    if (!plan().sidebarFits || !tucked_) co_return;
    tucked_ = false;
    // Records "shown by the rules" before the change, so that visibilityChanged() does not take
    // the return for the user's act.
    applied_ = false;
    const double growth =
        sidebarWidth_.value_or(224 * common::textZoomOf(this));
    keeper_.keepWidth(growth, [this] { setSidebarShown(true); });
  });
}

// Asks isHidden() and not isVisible(), which would also be false while the window itself is not on
// screen.
bool LibraryView::sidebarShown() const { return !sidebar_->isHidden(); }

void LibraryView::setSidebarShown(bool shown) {
  if (sidebarShown() == shown) return;
  sidebar_->setVisible(shown);
  // A sidebar folded by its handle comes back at width 0, so it needs a width, taken from the
  // list: sizes of 0, 800, 0 become 224, 576, 0. The list never goes below 0.
  if (shown && splitter_->sizes()[kSidebar] == 0) {
    QList<int> sizes = splitter_->sizes();
    const int width = static_cast<int>(
        sidebarWidth_.value_or(224 * common::textZoomOf(this)));
    sizes[kSidebar] = width;
    sizes[kList] = std::max(0, sizes[kList] - width);
    splitter_->setSizes(sizes);
  }
  visibilityChanged();
}

// Tells the user's changes from those of the rules. If the rules hid the sidebar and the user
// shows it, the state differs from `applied_`; the rules then forget it, and a wider window later
// restores nothing.
void LibraryView::visibilityChanged() {
  if (!applied_.has_value()) return;
  // Only a change against what the rules set is the user's.
  if (!sidebarShown() != *applied_) {
    tucked_ = false;
    applied_.reset();
  }
}

// ---- The inspector ----

void LibraryView::slideInspector(const std::function<void()>& change) {
  // The flag holds only while `change` runs, so an inspector update set off by a signal within it
  // slides, while one caused by a resize or zoom change moves at once. Reduced motion turns the
  // slide off.
  sliding_ = !workspace_.reduceMotion();
  change();
  sliding_ = false;
}

void LibraryView::updateInspector() {
  if (slide_ != nullptr && slide_->state() == QAbstractAnimation::Running) {
    // Jumping to the end fires finished(), which hides the column or restores its least width, so
    // the code below starts from a settled state.
    slide_->setCurrentTime(slide_->duration());
  }
  const ColumnPlan columns = plan();
  const bool shown = workspace_.showInspector() && !columns.inspectorSuppressed;
  const double z = common::textZoomOf(this);
  // The limits are set before the early return, as zoom and window width move them even when the
  // column neither appears nor goes.
  inspector_->setMinimumWidth(common::scaledLength(250, z));
  inspector_->setMaximumWidth(common::scaledLength(columns.inspectorMax, z));
  // While the window is not on screen isVisible() is false even for a column set to show. Asking
  // for both tests means such a column still gets its width below.
  if (shown == inspector_->isVisible() && shown == !inspector_->isHidden()) {
    return;
  }
  // There is nothing to watch in a window that is not on screen, so the change is then made at
  // once.
  if (sliding_ && isVisible()) {
    slideInspectorColumn(shown,
                         shown ? common::scaledLength(columns.inspectorIdeal, z)
                               : splitter_->sizes()[kInspector]);
    return;
  }
  inspector_->setVisible(shown);
  if (shown) {
    QList<int> sizes = splitter_->sizes();
    const int ideal = common::scaledLength(columns.inspectorIdeal, z);
    // The inspector's width comes out of the list alone: sizes of 224, 816, 0 with an ideal of 296
    // become 224, 520, 296.
    sizes[kList] = std::max(0, sizes[kList] - ideal);
    sizes[kInspector] = ideal;
    splitter_->setSizes(sizes);
  }
}

void LibraryView::slideInspectorColumn(bool in, int full) {
  const int minimum = inspector_->minimumWidth();
  // Narrower than its least width while it moves.
  inspector_->setMinimumWidth(0);
  // Keeps the sum of list and inspector constant so the sidebar stays still. With the list at 816
  // and the inspector at 0, a step to 100 gives 716 and 100, and the last step to 296 gives 520
  // and 296.
  const auto place = [this](int width) {
    QList<int> sizes = splitter_->sizes();
    sizes[kList] = std::max(0, sizes[kList] + sizes[kInspector] - width);
    sizes[kInspector] = width;
    splitter_->setSizes(sizes);
  };
  // Shown at width 0 before the first step, so that it does not flash up at another width.
  if (in) {
    inspector_->setVisible(true);
    place(0);
  }
  auto* slide = new QVariantAnimation(this);
  slide->setObjectName(QStringLiteral("inspector-slide"));
  slide->setDuration(kSlideMilliseconds);
  slide->setEasingCurve(QEasingCurve::OutCubic);
  slide->setStartValue(in ? 0 : full);
  slide->setEndValue(in ? full : 0);
  connect(slide, &QVariantAnimation::valueChanged, this,
          [place](const QVariant& width) { place(width.toInt()); });
  // Hidden before the least width returns; the other way round, the closing column would spring
  // open to that width first.
  connect(slide, &QVariantAnimation::finished, this, [this, in, minimum] {
    if (!in) inspector_->setVisible(false);
    inspector_->setMinimumWidth(minimum);
  });
  // Kept so that updateInspector() can finish this slide before it starts another.
  slide_ = slide;
  slide->start(QAbstractAnimation::DeleteWhenStopped);
}

// Shows the inspector as a dialog while it is wanted, its column does not fit and the workspace
// has no sheet open; otherwise closes it.
void LibraryView::updateInspectorSheet() {
  const bool wanted = workspace_.showInspector() &&
                      plan().inspectorSuppressed && !workspace_.sheet();
  if (wanted == !inspectorSheet_.isNull()) return;
  if (!wanted) {
    // close() emits finished() before it returns, so the flag tells the handler below that the
    // view closed the sheet. Without it, widening the window would switch the inspector off
    // instead of moving it into its column.
    closingInspectorSheet_ = true;
    inspectorSheet_->close();
    closingInspectorSheet_ = false;
    return;
  }
  auto* sheet = new QDialog(this);
  inspectorSheet_ = sheet;
  sheet->setObjectName(QStringLiteral("inspector-sheet"));
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setWindowTitle(QStringLiteral("Inspector"));
  auto* box = new QVBoxLayout(sheet);
  // A second instance, made for the dialog; the one in the column stays where it is.
  QWidget* part = made(parts_.inspector);
  box->addWidget(
      part != nullptr ? part : new SelectionSummary(workspace_, sheet), 1);
  auto* buttons = new QDialogButtonBox(sheet);
  QPushButton* done =
      buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
  done->setObjectName(QStringLiteral("inspector-done"));
  box->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
  const double z = common::textZoomOf(this);
  sheet->setMinimumSize(common::scaledSize({380, 440}, z));
  connect(sheet, &QDialog::finished, this, [this] {
    // Closed by the user, whichever way: the inspector is no longer wanted.
    if (!closingInspectorSheet_) workspace_.setShowInspector(false);
  });
  sheet->open();
}

// ---- The list column ----

void LibraryView::updateContent() {
  const Workspace& ws = workspace_;
  // Also true when the route needs archived or closed tasks that are not loaded yet. With an error
  // this no longer counts, so a failed load does not leave the progress bar running for good.
  const bool opening =
      ws.loading() ||
      (!ws.error().has_value() &&
       ((ws.route() == "archive" && !ws.library().archiveLoaded()) ||
        (ws.showsClosedTasks() && !ws.library().closedLoaded)));
  // Pages are made on first use and then kept in the stack, so switching back finds them as they
  // were. A page deleted in the meantime leaves its pointer null and is made again.
  const auto page = [this](QPointer<QWidget>& slot,
                           const LibraryParts::Make& make,
                           const std::function<QWidget*()>& placeholder) {
    if (slot.isNull()) {
      QWidget* part = made(make);
      slot = part != nullptr ? part : placeholder();
      content_->addWidget(slot);
    }
    content_->setCurrentWidget(slot);
  };
  // Progress comes first, so an empty library shows the welcome only after loading is done. The
  // welcome in turn comes before the route's own page.
  if (opening) {
    content_->setCurrentWidget(progress_);
  } else if (ws.showsWelcome()) {
    page(welcome_, parts_.welcome, [this] {
      return quietText(QStringLiteral("Welcome to Orvanta"),
                       QStringLiteral("welcome"), content_);
    });
  } else if (ws.route() == "projects") {
    page(projects_, parts_.projects, [this] {
      return quietText(QStringLiteral("Projects"), QStringLiteral("projects"),
                       content_);
    });
  } else {
    page(taskList_, parts_.taskList, [this] {
      return quietText(QStringLiteral("Tasks"), QStringLiteral("task-list"),
                       content_);
    });
  }
}

// Offered unless the route is a smart list or one of the fixed routes named here, the welcome is
// showing, or the user has turned it off; a setting never stored counts as on.
bool LibraryView::offersAddBar() const {
  const std::string& route = workspace_.route();
  const bool fixedWithout = route == "projects" || route == "archive" ||
                            route == "logbook" || route == "delegated" ||
                            route == "repeat";
  return !isSmartListRoute(workspace_) && !workspace_.showsWelcome() &&
         workspace_.defaults()
             .boolValue(QStringLiteral("showQuickAdd"))
             .value_or(true) &&
         !fixedWithout;
}

void LibraryView::updateAddBar() {
  const bool offered = offersAddBar();
  addBarSlot_->setVisible(offered);
  // Each list gets a fresh bar.
  if (!offered || addBarRoute_ != workspace_.route()) {
    // Deleted later and not at once, so the old bar lives until control is back in the event loop,
    // even if this call came from one of its own signals.
    if (addBar_) addBar_->deleteLater();
    addBar_ = nullptr;
  }
  // Reached with a bar still present when the route is unchanged; that bar then stays, with
  // whatever has been typed into it.
  if (offered && addBar_.isNull()) {
    addBarRoute_ = workspace_.route();
    addBar_ = made(parts_.addBar);
    if (addBar_) addBarLayout_->addWidget(addBar_);
  }
}

// Loads the closed tasks when something first needs them: a view of closed tasks, or the smart
// list or find sheet.
void LibraryView::loadClosedOnDemand() {
  const auto& sheet = workspace_.sheet();
  const bool wanted =
      workspace_.showsClosedTasks() ||
      (sheet.has_value() &&
       (std::holds_alternative<workspace::sheet::SmartList>(*sheet) ||
        std::holds_alternative<workspace::sheet::Find>(*sheet)));
  // Only the turn from not wanted to wanted starts a load. Many signals lead here, and without the
  // remembered state each one arriving before the load is done would start another refresh.
  const bool turned = wanted && !closedWanted_;
  closedWanted_ = wanted;
  if (!turned || workspace_.library().closedLoaded) return;
  // Bound to the workspace and not to the view, and using nothing of the view, so the load does
  // not depend on this window staying open.
  core::spawn(&workspace_, [ws = &workspace_]() -> QCoro::Task<> {
    (void)co_await ws->refresh(false, false);
  });
}

// ---- The notice ----

void LibraryView::updateNotice() {
  const auto& text = workspace_.notice();
  const bool animated = !workspace_.reduceMotion();
  if (!text.has_value()) {
    if (notice_->isVisible()) fade(*notice_, false, animated);
    return;
  }
  const workspace::NoticeContent row =
      workspace::noticeContent(workspace_, *text);
  const double z = common::textZoomOf(this);
  auto* symbol = notice_->findChild<QLabel*>(QStringLiteral("notice-symbol"));
  const QSize size = common::scaledSize({18, 18}, z);
  symbol->setPixmap(common::IconCatalog::pixmap(
      row.symbol, size, common::tintColor(workspace::Tint::green, this),
      devicePixelRatioF()));
  // Set before measuring, since the metrics below are taken from this font.
  noticeText_->setFont(common::bodyFont(z));
  // At most two lines: longer texts end with an ellipsis.
  const QFontMetrics metrics(noticeText_->font());
  // The width of one line, at least 120. A list 800 wide gives 800 - 128 - 160 = 512, so a text
  // over 1024 is cut to 984; the 40 held back leave slack for a first line that breaks at a word.
  const int room = std::max(120, listColumn_->width() - 2 * 64 - 160);
  QString shown = QString::fromStdString(row.text);
  if (metrics.horizontalAdvance(shown) > 2 * room) {
    shown = metrics.elidedText(shown, Qt::ElideRight, 2 * room - 40);
  }
  noticeText_->setText(shown);
  // As wide as the text, wrapping onto a second line only past `room`.
  noticeText_->setFixedWidth(
      std::min(room, metrics.horizontalAdvance(shown) + 2));
  noticeText_->setMaximumHeight(metrics.lineSpacing() * 2 + 2);
  noticeUndo_->setVisible(row.undo);
  noticeUndo_->setFont(common::bodyFont(z));
  const bool appearing = notice_->isHidden();
  // Comes after the text, fonts and Undo button are set, because the size is taken from them.
  placeNotice();
  notice_->raise();
  if (appearing) fade(*notice_, true, animated);
}

// Centred, with its lower edge 64 above the bottom of the list column: in a column of 800 by 600,
// a notice of 300 by 40 goes to 250, 496. Also called when the column is resized, as no layout
// moves it.
void LibraryView::placeNotice() {
  notice_->adjustSize();
  const QSize size = notice_->sizeHint();
  notice_->resize(size);
  notice_->move((listColumn_->width() - size.width()) / 2,
                listColumn_->height() - 64 - size.height());
}

// ---- The alert and the confirmation ----

void LibraryView::updateAlert() {
  const auto& error = workspace_.error();
  if (!error.has_value()) {
    // Cleared elsewhere: the alert goes without running its buttons.
    if (QMessageBox* box = std::exchange(alert_, nullptr)) {
      box->done(QMessageBox::Cancel);
    }
    return;
  }
  // A new error while the alert is up replaces its text; no second box is stacked on the first.
  if (alert_) {
    alert_->setText(QString::fromStdString(*error));
    return;
  }
  auto* box = new QMessageBox(this);
  alert_ = box;
  box->setObjectName(QStringLiteral("alert"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(QStringLiteral("Orvanta"));
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(*error));
  QPushButton* ok =
      box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  QPushButton* refresh =
      box->addButton(QStringLiteral("Refresh"), QMessageBox::ActionRole);
  ok->setObjectName(QStringLiteral("alert-ok"));
  refresh->setObjectName(QStringLiteral("alert-refresh"));
  box->setDefaultButton(ok);
  // Escape and closing the box count as OK: the error is cleared and nothing is refreshed.
  box->setEscapeButton(ok);
  connect(box, &QMessageBox::finished, this, [this, box, refresh] {
    if (alert_ != box) return;
    // Cleared before setError(), whose signal leads back into updateAlert(); with the pointer
    // still set, that call would try to close this box again.
    alert_ = nullptr;
    const bool again = box->clickedButton() == refresh;
    workspace_.setError(std::nullopt);
    // The refresh starts after the old error is cleared, so an error it reports raises a new
    // alert.
    if (again) {
      core::spawn(&workspace_, [ws = &workspace_]() -> QCoro::Task<> {
        (void)co_await ws->refresh(false, false);
      });
    }
  });
  box->open();
}

void LibraryView::updateConfirmation() {
  if (confirmationBox_) {
    // A new confirmation replaces the one on show, which then runs nothing.
    QMessageBox* old = confirmationBox_;
    confirmationBox_ = nullptr;
    // Disconnected before closing, so the old box can neither run its action nor clear the
    // confirmation that has just replaced its own.
    old->disconnect(this);
    old->close();
  }
  const auto& confirmation = workspace_.confirmation();
  if (!confirmation.has_value()) return;
  auto* box = new QMessageBox(this);
  confirmationBox_ = box;
  box->setObjectName(QStringLiteral("confirmation"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setTextFormat(Qt::PlainText);
  box->setWindowTitle(QString::fromStdString(confirmation->title));
  box->setText(QString::fromStdString(confirmation->title));
  box->setInformativeText(QString::fromStdString(confirmation->detail));
  QPushButton* confirm =
      box->addButton(QString::fromStdString(confirmation->button),
                     confirmation->destructive ? QMessageBox::DestructiveRole
                                               : QMessageBox::AcceptRole);
  confirm->setObjectName(QStringLiteral("confirmation-confirm"));
  QPushButton* cancel =
      box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("confirmation-cancel"));
  // Return and Escape both cancel, so the action runs only when its own button is chosen.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  connect(box, &QMessageBox::finished, this, [this, box, confirm] {
    if (confirmationBox_ != box) return;
    std::function<void()> action;
    if (box->clickedButton() == confirm && workspace_.confirmation()) {
      // Copied out first, because clearing the confirmation below destroys the stored one.
      action = workspace_.confirmation()->action;
    }
    // Reset before the workspace is told, so that the updateConfirmation() this sets off finds no
    // box to close.
    confirmationBox_ = nullptr;
    // Cleared first, so that an action may ask again.
    workspace_.setConfirmation(std::nullopt);
    if (action) action();
  });
  box->open();
}

// ---- The window task ----

void LibraryView::open() {
  // A second call while the task runs does nothing, so one view never has two watchers.
  if (running_.has_value()) return;
  running_ = core::CancelToken();
  // The task gets its own copy of the token, as closeWindowTasks() drops the one in `running_`
  // right after cancelling it.
  core::spawn(this, [this, token = *running_]() {
    return workspace::watchLibrary(workspace_, windows_, token, startupRead_);
  });
}

void LibraryView::closeWindowTasks() {
  // Can be called more than once, as by an explicit close and then the destructor. The reset lets
  // a later open() start again with a new token.
  if (!running_.has_value()) return;
  running_->cancel();
  running_.reset();
}

}  // namespace orvanta::ui::window
