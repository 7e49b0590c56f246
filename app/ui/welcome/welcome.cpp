/*
 * Builds the screen of an empty library and offers it to the window as a part. The constructor
 * lays the widgets out once, from top to bottom; afterwards only the import button and the sync
 * caption and button change, through refreshImport() and refreshSync(), which answer workspace and
 * sync signals. Most buttons just set a sheet or settings tab on the workspace and leave the
 * showing to other code; the tour opens a link instead. registerWelcome() puts a factory in
 * LibraryParts, which LibraryView reads as it is constructed.
 */
#include "ui/welcome/welcome.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "synclink/sync_controller.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/text_zoom.h"
#include "ui/entry/quick_entry.h"
#include "ui/window/library_view.h"
#include "workspace/menu_commands.h"
#include "workspace/presentation.h"
#include "workspace/workspace.h"

namespace orvanta::ui::welcome {

namespace {

// Lengths at zoom 1; the constructor passes them through scaledLength() with the current zoom.
constexpr double kIllustrationWidth = 350;
constexpr double kIllustrationHeight = 190;
constexpr double kEntryWidth = 530;
// The callout font against the body font.
constexpr double kCalloutRatio = 12.0 / 13.0;

// `points` against the body font's nominal 13.
QFont sized(double points, double z, QFont::Weight weight = QFont::Normal) {
  // Taken at zoom 1 because scaledFont() applies `z` at the end; a font already zoomed would be
  // scaled twice. With a body font of 10 points, `points` 29 gives 10 * 29 / 13, about 22.3,
  // before the zoom.
  QFont font = common::bodyFont(1.0);
  font.setPointSizeF(font.pointSizeF() * points / 13.0);
  font.setWeight(weight);
  return common::scaledFont(font, z);
}

// A real push button, so keyboard focus and clicks work as for other buttons; only the flat look,
// the hand cursor and the palette's link colour make it read as a link.
QPushButton* linkButton(const QString& title, const QFont& font,
                        QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  button->setFont(font);
  button->setCursor(Qt::PointingHandCursor);
  QPalette link = button->palette();
  link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
  button->setPalette(link);
  return button;
}

// The centre alignment keeps `widget` at its own width; without it the layout would stretch it
// across the whole column.
void addCentred(QVBoxLayout& stack, QWidget* widget, int top) {
  stack.addSpacing(top);
  stack.addWidget(widget, 0, Qt::AlignHCenter);
}

}  // namespace

// Returned by mutable reference to one process-wide object: whoever fills it changes it for each
// Welcome, also those already on show, since the hook is read at the click.
WelcomeHooks& WelcomeHooks::shared() {
  static WelcomeHooks hooks;
  return hooks;
}

Welcome::Welcome(workspace::Workspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace) {
  setObjectName(QStringLiteral("welcome"));
  const double z = common::TextZoom::instance().value();
  QFont callout = common::bodyFont(1.0);
  callout.setPointSizeF(callout.pointSizeF() * kCalloutRatio);
  callout = common::scaledFont(callout, z);
  const QColor secondary = palette().color(QPalette::PlaceholderText);

  auto* stack = new QVBoxLayout(this);
  stack->setSpacing(0);
  stack->setContentsMargins(18, 0, 18, 0);
  // This stretch and the equal one after the import link share the spare height, which centres the
  // main group and leaves the sync group at the bottom.
  stack->addStretch(1);
  stack->addSpacing(12);

  // The dawn illustration's place until its widget exists.
  auto* dawn = new QWidget(this);
  dawn->setObjectName(QStringLiteral("dawn"));
  // Equal least and greatest widths fix the width, so the empty widget keeps its room in the
  // layout.
  dawn->setMaximumWidth(common::scaledLength(kIllustrationWidth, z));
  dawn->setMinimumWidth(common::scaledLength(kIllustrationWidth, z));
  dawn->setFixedHeight(common::scaledLength(kIllustrationHeight, z));
  stack->addWidget(dawn, 0, Qt::AlignHCenter);

  auto* title = new QLabel(QStringLiteral("Welcome to Orvanta"), this);
  title->setObjectName(QStringLiteral("title"));
  QFont titleFont = sized(29, z, QFont::Bold);
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
  title->setFont(titleFont);
  title->setAccessibleName(title->text());
  addCentred(*stack, title, 12);

  auto* line = new QLabel(
      QStringLiteral("Type your first task and press Return to add it to "
                     "Today."),
      this);
  line->setObjectName(QStringLiteral("subtitle"));
  line->setFont(sized(14, z));
  line->setAlignment(Qt::AlignCenter);
  QPalette muted = line->palette();
  muted.setColor(QPalette::WindowText, secondary);
  line->setPalette(muted);
  addCentred(*stack, line, 8);

  // The entry works on the same workspace as the links below, so a task typed here lands in the
  // library this screen is waiting on.
  auto* entry = new entry::QuickEntry(workspace, true, this);
  entry->setInset(0);
  entry->setMaximumWidth(common::scaledLength(kEntryWidth, z));
  stack->addSpacing(24);
  stack->addWidget(entry);
  stack->setAlignment(entry, Qt::AlignHCenter);
  entry->setMinimumWidth(common::scaledLength(kEntryWidth, z));

  // The two links sit in a widget of their own so that the pair is centred as one item.
  auto* links = new QWidget(this);
  auto* row = new QHBoxLayout(links);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(18);
  auto* project =
      linkButton(QStringLiteral("Create a Project…"), callout, links);
  project->setObjectName(QStringLiteral("welcome-project"));
  connect(project, &QPushButton::clicked, this, [this] {
    // No project in the sheet means a new one is to be created, not an existing one edited.
    workspace_.setSheet(workspace::sheet::Project{std::nullopt});
  });
  row->addWidget(project);
  auto* tour = linkButton(QStringLiteral("Take a Tour"), callout, links);
  tour->setObjectName(QStringLiteral("welcome-tour"));
  connect(tour, &QPushButton::clicked, this, [] {
    // The tour is the second help link, index 1; reordering helpLinks() changes what this button
    // opens.
    QDesktopServices::openUrl(
        QUrl(QString::fromStdString(workspace::helpLinks().at(1))));
  });
  row->addWidget(tour);
  addCentred(*stack, links, 3);

  stack->addSpacing(9);
  import_ = linkButton(QStringLiteral("Coming from another app? Import your "
                                      "tasks…"),
                       callout, this);
  import_->setObjectName(QStringLiteral("welcome-import"));
  connect(import_, &QPushButton::clicked, this,
          [this] { workspace_.setSheet(workspace::sheet::ImportTasks{}); });
  stack->addWidget(import_, 0, Qt::AlignHCenter);

  stack->addSpacing(15);
  stack->addStretch(1);

  syncCaption_ = new QLabel(this);
  syncCaption_->setObjectName(QStringLiteral("welcome-sync-caption"));
  syncCaption_->setFont(callout);
  syncCaption_->setAlignment(Qt::AlignCenter);
  syncCaption_->setPalette(muted);
  stack->addWidget(syncCaption_, 0, Qt::AlignHCenter);
  stack->addSpacing(6);
  // Made without a title because refreshSync() sets it before the constructor ends.
  sync_ = linkButton(QString(), callout, this);
  sync_->setObjectName(QStringLiteral("welcome-sync"));
  // The icon is as tall as a line of the callout font and so follows the zoom with it.
  const int symbol = QFontMetrics(callout).height();
  sync_->setIcon(
      common::IconCatalog::icon(QStringLiteral("arrow.triangle.2.circlepath"),
                                palette().color(QPalette::Link)));
  sync_->setIconSize({symbol, symbol});
  connect(sync_, &QPushButton::clicked, this, [this] {
    // The tab is set before the hook runs, so the settings window finds it already chosen. With no
    // hook filled in, only the tab changes.
    workspace_.setSettingsTab("Sync");
    if (const auto& open = WelcomeHooks::shared().openSettings) open();
  });
  stack->addWidget(sync_, 0, Qt::AlignHCenter);
  stack->addSpacing(18);

  connect(&workspace_, &workspace::Workspace::importAvailableChanged, this,
          &Welcome::refreshImport);
  // The workspace may hold another kind of sync object; the cast is then null and nothing is
  // connected.
  if (auto* sync =
          qobject_cast<synclink::SyncController*>(&workspace_.sync())) {
    connect(sync, &synclink::SyncController::receiptChanged, this,
            &Welcome::refreshSync);
    connect(sync, &synclink::SyncController::incompleteChanged, this,
            &Welcome::refreshSync);
  }
  // The signals report changes only, so the first state is applied by hand, once the widgets both
  // methods touch exist.
  refreshImport();
  refreshSync();
}

bool Welcome::syncStarted() const {
  const auto* sync =
      qobject_cast<const synclink::SyncController*>(&workspace_.sync());
  return sync != nullptr && (sync->receipt().linked || sync->incomplete());
}

void Welcome::refreshImport() {
  import_->setVisible(workspace_.importAvailable());
}

// The caption shows only until sync has started, but its text is set either way. A library that is
// not local and not linked shows "Using your existing Zorvil library" above "Sync with Another
// Device…"; once linked, the caption goes and the button reads "Sync Settings…".
void Welcome::refreshSync() {
  const bool started = syncStarted();
  syncCaption_->setVisible(!started);
  syncCaption_->setText(
      workspace_.location().isLocal
          ? QStringLiteral("Your tasks stay on this computer until you turn "
                           "on sync.")
          : QStringLiteral("Using your existing Zorvil library"));
  sync_->setText(started ? QStringLiteral("Sync Settings…")
                         : QStringLiteral("Sync with Another Device…"));
}

void registerWelcome() {
  window::LibraryParts::shared().welcome =
      [](workspace::Workspace& ws, window::LibraryView&) -> QWidget* {
    // Made without a parent; LibraryView adds it to its page stack, which then owns it.
    return new Welcome(ws);
  };
}

}  // namespace orvanta::ui::welcome
