/*
 * Shows one task, a multi-selection or an empty state in a column, and replaces its page when the
 * workspace, text zoom or palette changes. Change signals pass through rebuildLater(), which folds
 * them into one rebuild() on a later turn of the event loop; for a task, showTask() then lays out
 * the sections. Resizes go through eventFilter() to measure(), which decides whether a proposal's
 * decisions sit in the scrolled content or in a bar below it, and asks for another rebuild when
 * that changes. The checklist editor is owned by the inspector, not the page, so it outlasts
 * rebuilds of the same task.
 */
#include "ui/details/item_details.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "core/async.h"
#include "items/item_actions.h"
#include "items/task_details.h"
#include "ordering/task_position.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/menu_builder.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "ui/details/checklist.h"
#include "ui/details/details_style.h"
#include "ui/list/task_children.h"
#include "ui/review/review_controls.h"
#include "workspace/presentation.h"

namespace orvanta::ui::details {
namespace {

namespace sheet = workspace::sheet;
using workspace::Workspace;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Plain text format keeps marks such as <b> in a task's text literal, where QLabel would otherwise
// guess at rich text. Word wrap makes the label's height depend on its width, which is why
// measure() asks for heightForWidth().
QLabel* textLabel(const std::string& text, QWidget* parent,
                  const char* name = nullptr) {
  auto* label = new QLabel(qt(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (name != nullptr) label->setObjectName(QString::fromLatin1(name));
  return label;
}

// The colour is taken from the parent once, while the label is built. It does not follow a later
// palette change by itself; changeEvent() rebuilds the page for that.
QLabel* secondaryLabel(const std::string& text, QWidget* parent,
                       const char* name = nullptr) {
  QLabel* label = textLabel(text, parent, name);
  setTextColour(*label, secondaryColour(*parent));
  return label;
}

// A plain frame line is drawn in the widget's foreground colour, so setting the text colour is
// what tints it.
QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  setTextColour(*line, secondaryColour(*parent));
  return line;
}

QIcon symbol(const char* name, const QColor& colour) {
  return common::IconCatalog::icon(QString::fromLatin1(name), colour);
}

// A button whose click sets `sheet`.
template <typename Button>
void opens(Button* button, Workspace& ws, workspace::Presentation sheet) {
  // The closure holds its own presentation, made from the task as it was when the page was built.
  // With the button as context, the connection ends when a rebuild deletes the button.
  QObject::connect(button, &QAbstractButton::clicked, button,
                   [&ws, sheet = std::move(sheet)] { ws.setSheet(sheet); });
}

// A tool button whose menu is filled from `entries` each time it opens.
QToolButton* menuButton(std::function<std::vector<core::MenuEntry>()> entries,
                        QWidget* parent) {
  auto* button = new QToolButton(parent);
  // A click opens the menu at once, as these buttons have no action of their own.
  button->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(button);
  // The entries are asked for at each opening, so they can reflect the workspace at that moment.
  // Without clear() a second opening would list them twice.
  QObject::connect(menu, &QMenu::aboutToShow, menu,
                   [menu, entries = std::move(entries)] {
                     menu->clear();
                     common::fillMenu(*menu, entries());
                   });
  // setMenu() does not take ownership; the menu is freed because it was created as a child of the
  // button.
  button->setMenu(menu);
  return button;
}

// The result is null when no maker is set, and a maker may return null too, so callers test it
// before adding it to a layout.
QWidget* made(const InspectorParts::Make& make, Workspace& ws,
              const engine::Item& item, QWidget* parent) {
  return make ? make(ws, item, parent) : nullptr;
}

// A detail: the symbol in the secondary colour, then the selectable text.
QWidget* detailRow(const items::DetailRow& row, QWidget* parent) {
  auto* widget = new QWidget(parent);
  auto* line = new QHBoxLayout(widget);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  auto* icon = new QLabel(widget);
  // The symbols are as tall as a line of the widget's font, so they line up with the first line of
  // text beside them. The device pixel ratio passed along with the size keeps them sharp on dense
  // screens.
  const int size = QFontMetrics(widget->font()).height();
  icon->setPixmap(common::IconCatalog::pixmap(qt(row.symbol), {size, size},
                                              secondaryColour(*parent),
                                              widget->devicePixelRatioF()));
  line->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addWidget(textLabel(row.text, widget, "detail"));
  if (row.note.has_value()) {
    texts->addWidget(textLabel(*row.note, widget, "delegation-note"));
  }
  if (row.workRef.has_value()) {
    auto* work = new QHBoxLayout;
    auto* mark = new QLabel(widget);
    mark->setPixmap(common::IconCatalog::pixmap(
        QStringLiteral("link"), {size, size}, secondaryColour(*parent),
        widget->devicePixelRatioF()));
    work->addWidget(mark);
    work->addWidget(textLabel(*row.workRef, widget, "work-ref"), 1);
    texts->addLayout(work);
  }
  // The stretch gives the texts the width left by the symbol, and long ones wrap inside it.
  line->addLayout(texts, 1);
  return widget;
}

// The opener is looked up at each click rather than when the button is made, so replacing it also
// affects links already on show.
void openLink(const QUrl& url) {
  if (const auto& open = InspectorParts::shared().openUrl) {
    open(url);
  } else {
    QDesktopServices::openUrl(url);
  }
}

}  // namespace

// The inspector is returned without a parent, so the caller has to place it in a widget or delete
// it.
QWidget* makeItemInspector(Workspace& workspace,
                           window::LibraryView& /*view*/) {
  return new ItemInspector(workspace);
}

// One instance for the process, built on first use. The makers are read while a page is built, so
// setting one later shows up at the next rebuild.
InspectorParts& InspectorParts::shared() {
  static InspectorParts parts;
  return parts;
}

ItemInspector::ItemInspector(Workspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace), box_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("itemInspector"));
  box_->setContentsMargins(0, 0, 0, 0);
  box_->setSpacing(0);
  // These signals can share a loop because their member pointers have the same type, which the
  // braced list needs.
  for (auto signal : {&Workspace::selectionChanged, &Workspace::selectedChanged,
                      &Workspace::busyChanged, &Workspace::routeChanged}) {
    connect(&workspace_, signal, this, &ItemInspector::rebuildLater);
  }
  connect(&workspace_, &Workspace::libraryChanged, this,
          &ItemInspector::rebuildLater);
  connect(&common::TextZoom::instance(), &common::TextZoom::changed, this,
          &ItemInspector::rebuildLater);
  // The first build runs directly, so the inspector already has a page when the constructor
  // returns.
  rebuild();
}

// Colours and tinted pixmaps are fixed while the page is built, so a new palette needs a new page.
void ItemInspector::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) rebuildLater();
  QWidget::changeEvent(event);
}

// Folds a burst of changes into one rebuild: if three signals arrive in one event, the first
// starts the timer and the other two return early. The flag is cleared before rebuild(), so a
// request made during the rebuild starts a new timer instead of being lost. With `this` as
// context, a timer still waiting is dropped when the inspector is destroyed.
void ItemInspector::rebuildLater() {
  if (pending_) return;
  pending_ = true;
  QTimer::singleShot(0, this, [this] {
    pending_ = false;
    rebuild();
  });
}

void ItemInspector::rebuild() {
  const engine::Item* item = nullptr;
  // With two or more tasks selected the item stays null even if the workspace also has a selected
  // task, so shown_ is empty for a multi-selection.
  if (workspace_.selection().size() < 2) item = workspace_.selectedItem();
  const std::optional<std::string> id =
      item != nullptr ? std::optional(item->id) : std::nullopt;
  if (id != shown_) {
    // A newly shown task measures afresh.
    overflowing_ = false;
    // The zeroed sizes keep measure() from taking the new task's page for unchanged when it
    // happens to match the size of the last one.
    contentHeight_ = 0;
    viewportHeight_ = 0;
    shown_ = id;
    // The checklist's add text and modes belong to the task on show.
    delete checklist_;
    checklist_ = nullptr;
    if (item != nullptr) {
      checklist_ = new items::ChecklistEditor(workspace_, *item, this);
      connect(checklist_, &items::ChecklistEditor::changed, this,
              &ItemInspector::updateEditSheet);
    }
  } else if (checklist_ != nullptr && item != nullptr) {
    // The same task with newer data: the editor is updated in place, which keeps its add text and
    // modes.
    checklist_->setItem(*item);
  }
  // Never inside an event of the page: rebuilds run from the event loop.
  delete page_;
  // The scroll area and the content went with the page. Their null pointers tell eventFilter() and
  // a measure() still queued that there is nothing to measure, which also holds for the empty and
  // multi-selection pages.
  page_ = nullptr;
  scroll_ = nullptr;
  content_ = nullptr;
  if (workspace_.selection().size() >= 2) {
    page_ = new review::SelectionInspector(workspace_, this);
  } else if (item == nullptr) {
    page_ = new QWidget(this);
    page_->setObjectName(QStringLiteral("inspector-empty"));
    auto* column = new QVBoxLayout(page_);
    column->addStretch(1);
    auto* icon = new QLabel(page_);
    const QColor secondary = secondaryColour(*this);
    icon->setPixmap(common::IconCatalog::pixmap(QStringLiteral("sidebar.right"),
                                                {28, 28}, secondary,
                                                devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("Select a task"), page_);
    title->setObjectName(QStringLiteral("empty-title"));
    title->setAlignment(Qt::AlignCenter);
    setTextColour(*title, secondary);
    column->addWidget(title);
    column->addStretch(1);
  } else {
    showTask(*item);
  }
  box_->addWidget(page_);
  // A child added to a parent that is already visible stays hidden until it is shown.
  page_->show();
}

// Fills page_, scroll_ and content_ without freeing earlier values, so rebuild() must have deleted
// the old page first. The handlers below copy `item`, because the reference points into workspace
// data that may be replaced while the page is still up.
void ItemInspector::showTask(const engine::Item& item) {
  Workspace& ws = workspace_;
  const engine::LibrarySnapshot& library = ws.library();
  const double z = common::textZoomOf(this);
  const bool proposal = item.state == "PROPOSED";

  page_ = new QWidget(this);
  page_->setObjectName(QStringLiteral("task-panel"));
  auto* pageBox = new QVBoxLayout(page_);
  pageBox->setContentsMargins(0, 0, 0, 0);
  pageBox->setSpacing(0);
  scroll_ = new QScrollArea(page_);
  scroll_->setObjectName(QStringLiteral("inspector-scroll"));
  // The content takes the viewport's width and is stretched to at least its height. Its actual
  // height therefore says nothing about the space it needs, and measure() computes that instead.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pageBox->addWidget(scroll_, 1);

  content_ = new QWidget;
  // The content has no parent until setWidget() near the end, so it cannot inherit the inspector's
  // palette while its labels take their colours from it.
  content_->setPalette(palette());
  QWidget* c = content_;
  auto* column = new QVBoxLayout(c);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(18);

  // 1. Header: the label, Edit and the task's actions.
  {
    auto* header = new QHBoxLayout;
    auto* label = new QLabel(qt(items::panelLabel(item)), c);
    label->setObjectName(QStringLiteral("panel-label"));
    label->setFont(fontOf(12, QFont::DemiBold, z));
    setTextColour(*label, secondaryColour(*this));
    header->addWidget(label);
    header->addStretch(1);
    // An archived task has no Edit button; section 3 offers its restoration instead.
    if (!item.archived) {
      auto* edit = new QPushButton(QStringLiteral("Edit"), c);
      edit->setObjectName(QStringLiteral("edit"));
      opens(edit, ws, sheet::Editor{item, std::nullopt, std::nullopt});
      header->addWidget(edit);
    }
    QToolButton* actions = menuButton(
        [&ws, item] { return items::itemActionEntries(ws, item); }, c);
    actions->setObjectName(QStringLiteral("task-actions"));
    actions->setIcon(
        symbol("ellipsis.circle", palette().color(QPalette::ButtonText)));
    actions->setAutoRaise(true);
    actions->setToolTip(QStringLiteral("Task actions"));
    actions->setAccessibleName(QStringLiteral("Task actions"));
    // Hides the arrow Qt draws on a tool button with a menu, leaving the symbol alone.
    actions->setStyleSheet(
        QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    header->addWidget(actions);
    column->addLayout(header);
  }

  // 2. The title and who proposed it.
  {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(6);
    QLabel* title = textLabel(item.title, c, "title");
    title->setFont(fontOf(20, QFont::DemiBold, z));
    // This turns the label into rich text in place of the plain format set by textLabel(). The
    // extra space follows the zoom: 1 pixel at zoom 1, 1.5 at zoom 1.5.
    setSpacedText(*title, qt(item.title), z);
    stack->addWidget(title);
    if (std::optional<std::string> line = items::proposerLine(item)) {
      stack->addWidget(secondaryLabel(*line, c, "proposer"));
    }
    column->addLayout(stack);
  }

  // 3. Restoring an archived task.
  if (item.archived) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(6);
    auto* restore = new QPushButton(QStringLiteral("Restore from Archive…"), c);
    restore->setObjectName(QStringLiteral("restore"));
    restore->setIcon(
        symbol("arrow.uturn.backward", palette().color(QPalette::ButtonText)));
    opens(restore, ws, sheet::Restore{item.id});
    stack->addWidget(restore, 0, Qt::AlignLeft);
    if (std::optional<std::string> line =
            items::archivedLine(item, library.today())) {
      stack->addWidget(secondaryLabel(*line, c, "archived-on"));
    }
    column->addLayout(stack);
  }

  // 4. Notes.
  if (std::vector<std::string> paragraphs = items::noteParagraphs(item);
      !paragraphs.empty()) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(common::scaledLength(12, z));
    for (const std::string& paragraph : paragraphs) {
      QLabel* label = textLabel(paragraph, c, "note");
      label->setFont(fontOf(14, QFont::Normal, z));
      // Notes get three times the title's extra space, so 3 pixels at zoom 1 and 4.5 at zoom 1.5.
      setSpacedText(*label, qt(paragraph), 3 * z);
      stack->addWidget(label);
    }
    column->addLayout(stack);
  }

  // 5. Links the panel can open.
  if (std::vector<items::LinkRow> links = items::linkRows(item);
      !links.empty()) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(8);
    for (const items::LinkRow& link : links) {
      QPushButton* button = wrappingLinkButton(qt(link.label), "link", 2, c);
      button->setObjectName(QStringLiteral("link"));
      // The label may be cut after two lines and need not name the address, so the tooltip gives
      // it in full.
      button->setToolTip(qt(link.url));
      const QUrl url(qt(link.url));
      connect(button, &QPushButton::clicked, button, [url] { openLink(url); });
      stack->addWidget(button, 0, Qt::AlignLeft);
    }
    column->addLayout(stack);
  }

  // 6. A weather hold and its release.
  if (item.weatherHold.has_value()) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(8);
    auto* line = new QHBoxLayout;
    auto* mark = new QLabel(c);
    mark->setPixmap(common::IconCatalog::pixmap(
        QStringLiteral("cloud.sun"), {16, 16},
        palette().color(QPalette::WindowText), devicePixelRatioF()));
    line->addWidget(mark);
    line->addWidget(textLabel(item.weatherHold->label(
                                  ws.location().libraryNamespace.toStdString(),
                                  ws.defaults()),
                              c, "weather-hold"),
                    1);
    stack->addLayout(line);
    auto* buttons = new QHBoxLayout;
    auto* rules = new QPushButton(QStringLiteral("Weather Rules…"), c);
    rules->setObjectName(QStringLiteral("weather-rules"));
    opens(rules, ws, sheet::Weather{});
    buttons->addWidget(rules);
    auto* release = new QPushButton(QStringLiteral("Release Now"), c);
    release->setObjectName(QStringLiteral("release-now"));
    release->setToolTip(
        QStringLiteral("Release the weather condition and keep the start "
                       "date"));
    // Each nested closure carries its own copy of the task, since the work may still be running
    // after a rebuild has deleted this button and its page.
    connect(release, &QPushButton::clicked, release, [&ws, item] {
      core::spawn(&ws, [&ws, item]() {
        return ws.perform([&ws, item] {
          return ws.postTaskAction(item, "weather_ready",
                                   "Weather hold removed");
        });
      });
    });
    buttons->addWidget(release);
    buttons->addStretch(1);
    stack->addLayout(buttons);
    column->addLayout(stack);
  }

  // 7. Follow-ups.
  if (item.flow.has_value()) {
    auto* row = new QHBoxLayout;
    auto* heading = new QLabel(QStringLiteral("Follow-ups"), c);
    heading->setFont(fontOf(13, QFont::DemiBold, z));
    row->addWidget(heading);
    row->addStretch(1);
    QPushButton* edit = linkButton(QStringLiteral("Edit"), nullptr, c);
    edit->setObjectName(QStringLiteral("edit-follow-ups"));
    opens(edit, ws, sheet::Flow{item});
    row->addWidget(edit);
    column->addLayout(row);
    if (QWidget* summary =
            made(InspectorParts::shared().flowSummary, ws, item, c)) {
      column->addWidget(summary);
    }
  }

  // 8. The sequence.
  if (item.chain.has_value()) {
    QPushButton* step = linkButton(qt(items::sequenceLabel(item, library)),
                                   "arrow.triangle.2.circlepath", c);
    step->setObjectName(QStringLiteral("sequence"));
    opens(step, ws, sheet::Sequence{item});
    column->addWidget(step, 0, Qt::AlignLeft);
    if (QWidget* summary =
            made(InspectorParts::shared().sequenceSummary, ws, item, c)) {
      column->addWidget(summary);
    }
  }

  // 9-10. The details.
  column->addWidget(divider(c));
  {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(12);
    for (const items::DetailRow& row : items::detailRows(item, library)) {
      // The reminders row marks a place for the control rather than a text. It is skipped even
      // when no control is made, so it never falls through to detailRow().
      if (row.kind == items::DetailRow::Kind::kReminders) {
        if (QWidget* control =
                made(InspectorParts::shared().reminderControl, ws, item, c)) {
          stack->addWidget(control);
        }
        continue;
      }
      stack->addWidget(detailRow(row, c));
    }
    column->addLayout(stack);
  }

  // 11. The decisions, while they fit.
  if (proposal && !overflowing_) {
    // These buttons count towards the content's measured height. Once overflowing_ is set they are
    // left out here and made in the bar at the end, so a proposal has exactly one set.
    column->addWidget(divider(c));
    auto* decisions =
        new review::DecisionButtons(ws, std::vector<std::string>{item.id}, c);
    decisions->setObjectName(QStringLiteral("inline-decisions"));
    column->addWidget(decisions, 0, Qt::AlignLeft);
  }

  // 12. When and delegation.
  if (items::showsWhenRow(item)) {
    auto* row = new QHBoxLayout;
    QToolButton* when =
        menuButton([&ws, item] { return items::whenEntries(ws, item); }, c);
    when->setObjectName(QStringLiteral("when"));
    when->setText(QStringLiteral("When"));
    row->addWidget(when);
    auto* delegate = new QPushButton(qt(items::delegateTitle(item)), c);
    delegate->setObjectName(QStringLiteral("delegate"));
    opens(delegate, ws, sheet::Delegate{item});
    row->addWidget(delegate);
    row->addStretch(1);
    column->addLayout(row);
  }

  // 13-14. The checklist and the attachments.
  if (checklist_ != nullptr) column->addWidget(new Checklist(*checklist_, c));
  if (QWidget* strip =
          made(InspectorParts::shared().attachmentStrip, ws, item, c)) {
    column->addWidget(strip);
  }

  // 15. Adding follow-ups.
  if (!item.flow.has_value() && item.acceptsFollowUps()) {
    // Offered just while the task has no flow; with one, section 7 opens the same sheet through
    // its Edit button.
    QPushButton* add = linkButton(QStringLiteral("Add Follow-ups…"),
                                  "arrow.triangle.branch", c);
    add->setObjectName(QStringLiteral("add-follow-ups"));
    opens(add, ws, sheet::Flow{item});
    column->addWidget(add, 0, Qt::AlignLeft);
  }

  // 16. Subtasks.
  if (ordering::canHoldSubtasks(item)) {
    column->addWidget(divider(c));
    auto* row = new QHBoxLayout;
    auto* heading = new QLabel(QStringLiteral("Subtasks"), c);
    heading->setObjectName(QStringLiteral("subtasks-heading"));
    heading->setFont(fontOf(13, QFont::DemiBold, z));
    row->addWidget(heading);
    row->addStretch(1);
    auto* add = new QToolButton(c);
    add->setObjectName(QStringLiteral("add-subtask"));
    add->setAutoRaise(true);
    add->setIcon(symbol("plus", palette().color(QPalette::ButtonText)));
    add->setToolTip(QStringLiteral("Add a subtask"));
    opens(add, ws, sheet::Editor{std::nullopt, item.id, "TODO"});
    row->addWidget(add);
    column->addLayout(row);
    column->addWidget(new list::TaskChildren(ws, item, c));
  }

  // 17-18. When it was added.
  column->addWidget(divider(c));
  if (std::optional<std::string> line =
          items::addedLine(item, library.today())) {
    column->addWidget(secondaryLabel(*line, c, "added"));
  }
  // Takes up the spare height when the viewport is taller than the content, which keeps the
  // sections at the top.
  column->addStretch(1);
  // Called once the layout is complete, as QScrollArea expects; it also hands the content over to
  // the scroll area, which deletes it with the page.
  scroll_->setWidget(content_);

  // The decisions pinned under the scrolled content.
  if (proposal && overflowing_) {
    // The bar belongs to the page, not to the scrolled content, so it stays in view while the task
    // scrolls. It takes its height from the viewport.
    auto* bar = new QWidget(page_);
    bar->setObjectName(QStringLiteral("decision-bar"));
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    auto* barBox = new QVBoxLayout(bar);
    barBox->setContentsMargins(0, 0, 0, 0);
    barBox->setSpacing(0);
    barBox->addWidget(divider(bar));
    auto* padded = new QHBoxLayout;
    padded->setContentsMargins(20, 14, 20, 14);
    padded->addWidget(
        new review::DecisionButtons(ws, std::vector<std::string>{item.id}, bar),
        0, Qt::AlignLeft);
    padded->addStretch(1);
    barBox->addLayout(padded);
    pageBox->addWidget(bar);
  }

  // The filters are installed anew on each page. The content reports changes in its own size, the
  // viewport those made by the window or the bar.
  content_->installEventFilter(this);
  scroll_->viewport()->installEventFilter(this);
}

// Brings the sheet in line with the editor after each of its changes. An edit without a sheet
// opens one, a sheet without an edit is closed, and when both or neither exist nothing happens, so
// repeated signals do not stack sheets.
void ItemInspector::updateEditSheet() {
  const bool wanted =
      checklist_ != nullptr && checklist_->editing().has_value();
  if (wanted == !editSheet_.isNull()) return;
  if (!wanted) {
    editSheet_->close();
    return;
  }
  // The window is the parent, so a rebuild of the page leaves the sheet open. open() returns at
  // once, and the QPointer turns null when the dialog is deleted.
  editSheet_ = new ChecklistEditSheet(*checklist_, window());
  editSheet_->open();
}

bool ItemInspector::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && scroll_ != nullptr &&
      (watched == content_ || watched == scroll_->viewport())) {
    // After the layout settles, not inside it.
    QTimer::singleShot(0, this, &ItemInspector::measure);
  }
  // The event is only observed; it goes on to its widget as usual.
  return QWidget::eventFilter(watched, event);
}

// Runs from a timer, so the page or the selection may have changed since the resize. Unless the
// selected task is still the one on show, it leaves the state alone; otherwise it would judge the
// new task by the old page.
void ItemInspector::measure() {
  if (scroll_ == nullptr || content_ == nullptr || !shown_.has_value()) return;
  const engine::Item* item = workspace_.selectedItem();
  if (item == nullptr || item->id != *shown_) return;
  const int width = scroll_->viewport()->width();
  // Wrapped labels need more height in a narrow column, so the height is computed for the
  // viewport's width where the layout supports it.
  const double content = content_->hasHeightForWidth()
                             ? content_->heightForWidth(width)
                             : content_->sizeHint().height();
  const double viewport = scroll_->viewport()->height();
  // Several resizes can queue several calls; those that find the same sizes stop here. Both values
  // come from integers, so comparing them exactly works.
  if (content == contentHeight_ && viewport == viewportHeight_) return;
  contentHeight_ = content;
  viewportHeight_ = viewport;
  // The current placement goes into the decision because moving the buttons changes both numbers:
  // the content loses their height and the viewport loses the bar's. An empty result keeps the
  // placement, so no rebuild follows and the cycle of measuring and rebuilding comes to rest.
  if (const std::optional<bool> next = items::overflowAfterMeasure(
          *item, content, viewport, overflowing_, common::textZoomOf(this))) {
    overflowing_ = *next;
    rebuildLater();
  }
}

}  // namespace orvanta::ui::details
