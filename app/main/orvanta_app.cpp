#include "main/orvanta_app.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <utility>

#include "core/app_events.h"
#include "imports/import_sheet_model.h"
#include "items/item_actions.h"
#include "main/appearance.h"
#include "main/capture_host.h"
#include "main/qt_clipboard.h"
#include "main/root_hooks.h"
#include "main/single_instance.h"
#include "review/controls.h"
#include "review/proposal_decision.h"
#include "ui/archive/archive_view.h"
#include "ui/common/text_size.h"
#include "ui/delegation/delegation_view.h"
#include "ui/details/item_details.h"
#include "ui/editor/item_editor_sheet.h"
#include "ui/entry/quick_entry.h"
#include "ui/find/quick_find.h"
#include "ui/flows/flow_editor.h"
#include "ui/flows/sequence_editor.h"
#include "ui/flows/sequence_summary.h"
#include "ui/images/attachment_strip.h"
#include "ui/images/postcard_browser.h"
#include "ui/imports/import_sheet.h"
#include "ui/list/task_list.h"
#include "ui/projects/project_editor.h"
#include "ui/projects/projects_view.h"
#include "ui/reminders/reminder_control.h"
#include "ui/settings/preferences.h"
#include "ui/sheets/sheet_router.h"
#include "ui/shortcuts/shortcut_guide.h"
#include "ui/sidebar/sidebar.h"
#include "ui/smartlists/smart_list_editor.h"
#include "ui/weather/weather_rules_view.h"
#include "ui/welcome/welcome.h"
#include "ui/window/library_view.h"
#include "ui/window/library_window.h"
#include "weather/app_checks.h"
#include "workspace/links.h"
#include "workspace/list_menus.h"
#include "workspace/smart_list_menu.h"

namespace orvanta::main {
namespace {

using workspace::Workspace;

constexpr absl::Duration kWeatherPeriod = absl::Seconds(600);
const QString kAppearance = QStringLiteral("appearance");

std::unique_ptr<Workspace> makeWorkspace(const OrvantaApp::Setup& setup) {
  if (setup.transport != nullptr) {
    return std::make_unique<Workspace>(setup.location, setup.defaults,
                                       setup.clock, *setup.transport);
  }
  return std::make_unique<Workspace>(setup.location, setup.defaults,
                                     setup.clock, setup.engine);
}

}  // namespace

RootHooks& RootHooks::shared() {
  static RootHooks hooks;
  return hooks;
}

OrvantaApp::OrvantaApp(Setup setup)
    : setup_(std::move(setup)), workspace_(makeWorkspace(setup_)) {
  if (!setup_.weather) {
    setup_.weather = [](Workspace& ws, core::CancelToken token) {
      return weather::runWeatherChecks(ws, std::move(token));
    };
  }
  // The key monitor: Ctrl+= for the text size in every window of the app.
  keys_ = std::make_unique<ui::common::TextSizeKeyFilter>(setup_.defaults);
  applyAppearance(setup_.defaults.textValue(kAppearance).value_or(QString()));
  connect(&setup_.defaults, &core::Defaults::changed, this,
          [this](const QString& key) {
            if (key != kAppearance) return;
            applyAppearance(
                setup_.defaults.textValue(kAppearance).value_or(QString()));
          });
  auto& parts = ui::window::LibraryParts::shared();
  if (!parts.sheets) parts.sheets = ui::sheets::presentSheets;
  if (!parts.taskList) parts.taskList = ui::list::makeTaskList;
  if (!parts.inspector) parts.inspector = ui::details::makeItemInspector;
  // The inspector's sequence list.
  if (!ui::details::InspectorParts::shared().sequenceSummary) {
    ui::flows::registerSequenceSummary();
  }
  // The shortcut guide and quick find sheets.
  auto& sheetBuilders = ui::sheets::SheetBuilders::shared();
  if (!sheetBuilders.has<workspace::sheet::Shortcuts>()) {
    ui::shortcuts::registerShortcutGuide();
  }
  if (!sheetBuilders.has<workspace::sheet::Find>())
    ui::find::registerQuickFind();
  // The project and area editor.
  if (!sheetBuilders.has<workspace::sheet::Project>()) {
    ui::projects::registerProjectEditor();
  }
  // The Areas & Projects page and an area's project rows.
  if (!parts.projects) ui::projects::registerProjectsView();
  // The archive and restore sheets.
  if (!sheetBuilders.has<workspace::sheet::Archive>()) {
    ui::archive::registerArchiveSheets();
  }
  // The task editor, for editor and capture.
  if (!sheetBuilders.has<workspace::sheet::Editor>()) {
    ui::editor::registerItemEditorSheet();
  }
  // The delegation sheet, for delegate and approveDelegate.
  if (!sheetBuilders.has<workspace::sheet::Delegate>()) {
    ui::delegation::registerDelegationSheet();
  }
  // The weather rules sheet.
  if (!sheetBuilders.has<workspace::sheet::Weather>()) {
    ui::weather::registerWeatherRules();
  }
  // The sequence editor.
  if (!sheetBuilders.has<workspace::sheet::Sequence>()) {
    ui::flows::registerSequenceEditor();
  }
  // The smart list editor.
  if (!sheetBuilders.has<workspace::sheet::SmartList>()) {
    ui::smartlists::registerSmartListEditor();
  }
  // The task panel's reminder control.
  if (!ui::details::InspectorParts::shared().reminderControl) {
    ui::reminders::registerReminderControl();
  }
  // The import sheet.
  if (!sheetBuilders.has<workspace::sheet::ImportTasks>()) {
    ui::imports::registerImportSheet();
  }
  // The follow-up editor and the inspector's flow summary.
  if (!sheetBuilders.has<workspace::sheet::Flow>()) {
    ui::flows::registerFlowEditor();
  }
  // The inspector's image strip and the postcard window.
  if (!ui::details::InspectorParts::shared().attachmentStrip) {
    ui::images::installAttachmentStrip();
  }
  if (!sheetBuilders.has<workspace::sheet::Postcard>()) {
    ui::images::registerPostcardBrowser();
  }
  // The add bar and the first-run screen.
  if (!parts.addBar) ui::entry::registerQuickEntry();
  if (!parts.welcome) ui::welcome::registerWelcome();
  if (!parts.sidebar) {
    parts.sidebar = [](Workspace& ws, ui::window::LibraryView&) -> QWidget* {
      return new ui::sidebar::Sidebar(ws);
    };
  }
  window_ =
      std::make_unique<ui::window::LibraryWindow>(*workspace_, setup_.windows);
  textSize_ = std::make_unique<ui::common::TextSizeRoot>(setup_.defaults,
                                                         window_.get());

  quit_ = new QAction(QStringLiteral("Quit Orvanta"), window_.get());
  quit_->setObjectName(QStringLiteral("quit"));
  quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit_->setShortcutContext(Qt::ApplicationShortcut);
  window_->addAction(quit_);
  connect(quit_, &QAction::triggered, qApp, &QCoreApplication::quit,
          Qt::QueuedConnection);

  // Every applied read brings the library's smart lists in line.
  workspace_->setReloadSmartListsHook(
      [ws = workspace_.get()] { ws->reloadSmartLists(); });
  // A smart list's View Options offer its row's edit and remove.
  workspace::ListMenuParts::shared().smartListActions =
      workspace::smartListActions;

  // The menu bar: its commands act on the workspace, window shown or not;
  // a proposal's Approve goes through the decisions.
  review::connectDecisions(*workspace_);
  // A row inside a multi-selection offers the selection's decisions.
  ui::list::RowMenus::shared().selection = review::selectionActions;
  // Any other row offers its task's own actions.
  ui::list::RowMenus::shared().item = items::itemActionEntries;
  menus_ = std::make_unique<ui::menus::AppMenus>(*workspace_, setup_.defaults,
                                                 [this] { showWindow(); });
  menus_->install(*window_, *quit_);

  // The settings window: the File menu's "Settings…", the welcome's sync
  // offer and the settings links of reminders and calendar lines.
  auto* settings = new QAction(QStringLiteral("Settings…"), window_.get());
  settings->setObjectName(QStringLiteral("settings"));
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  settings->setShortcutContext(Qt::ApplicationShortcut);
  connect(settings, &QAction::triggered, this, &OrvantaApp::showSettings);
  if (auto* file = window_->findChild<QMenu*>(QStringLiteral("menu.File"))) {
    file->insertAction(quit_, settings);
  }
  ui::welcome::WelcomeHooks::shared().openSettings = [app = QPointer(this)] {
    if (app) app->showSettings();
  };

  // After the first read: whether the engine offers imports.
  window_->view().setStartupRead([ws = workspace_.get()] {
    return imports::refreshImportAvailability(*ws);
  });

  // Checks at once, then every 600 s while the window stays open.
  window_->addWindowTask([this](core::CancelToken token) -> QCoro::Task<> {
    while (!token.isCancelled()) {
      co_await setup_.weather(*workspace_, token);
      if (!co_await setup_.clock.sleep(kWeatherPeriod, token)) break;
    }
  });

  // The reminders' activity starts and ends with the window's visit, as
  // the weather checks do.
  window_->addWindowTask([this](core::CancelToken token) -> QCoro::Task<> {
    windowOpen_ = true;
    visitEnd_ = token.onCancel([this] {
      windowOpen_ = false;
      updateReminderActivity();
    });
    updateReminderActivity();
    co_return;
  });

  // Every outside change read in full while the window is open; the
  // workspace's generations let the newest read win.
  connect(&core::AppEvents::shared(), &core::AppEvents::libraryDidChange, this,
          [this] {
            if (!window_->view().isOpen()) return;
            core::spawn(workspace_.get(),
                        [ws = workspace_.get()]() -> QCoro::Task<> {
                          (void)co_await ws->refresh(false, true);
                        });
          });

  connect(workspace_.get(), &Workspace::libraryChanged, this,
          &OrvantaApp::updateActivities);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          &OrvantaApp::updateActivities);
  connect(&setup_.windows, &core::WindowState::activated, this,
          &OrvantaApp::updateActivities);
}

OrvantaApp::~OrvantaApp() {
  // The window and its tasks go before the workspace they use.
  visitEnd_ = {};
  window_.reset();
}

void OrvantaApp::showSettings() {
  if (!settings_) {
    core::Clipboard* clipboard = core::Clipboard::shared();
    if (clipboard == nullptr) {
      if (settingsClipboard_ == nullptr) {
        settingsClipboard_ = new QtClipboard(window_.get());
      }
      clipboard = settingsClipboard_;
    }
    settings_ = new ui::settings::Preferences(
        *workspace_,
        {.clipboard = *clipboard,
         .windows = setup_.windows,
         .showLibraryWindow = [this] { showWindow(); }},
        window_.get());
    settings_->setWindowFlag(Qt::Window);
  }
  settings_->show();
  settings_->raise();
  settings_->activateWindow();
}

bool OrvantaApp::sceneActive() const {
  return window_->isVisible() &&
         QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void OrvantaApp::showWindow() {
  window_->show();
  window_->raise();
  window_->activateWindow();
  if (!quickEntryObserved_) {
    quickEntryObserved_ = true;
    const RootHooks& hooks = RootHooks::shared();
    if (hooks.quickEntryObserver) {
      hooks.quickEntryObserver(workspace_->quickEntry(), setup_.defaults);
    }
  }
  updateActivities();
}

void OrvantaApp::updateActivities() {
  const RootHooks& hooks = RootHooks::shared();
  const bool active = sceneActive();
  const engine::LibrarySnapshot& library = workspace_->library();
  updateReminderActivity();
  if (hooks.syncActivity) {
    std::optional<std::string> revision;
    if (library.history.has_value()) revision = library.history->storeRevision;
    const RootHooks::SyncScene scene{.window = *window_,
                                     .windows = setup_.windows,
                                     .clock = setup_.clock,
                                     .transport = workspace_->transport()};
    hooks.syncActivity(workspace_->sync(), scene, revision, active);
  }
  if (hooks.calendarActivity) {
    hooks.calendarActivity(workspace_->calendar(), library.today(),
                           workspace_->calendarWindow(), library.timezone(),
                           active);
  }
}

void OrvantaApp::updateReminderActivity() {
  const RootHooks& hooks = RootHooks::shared();
  if (!hooks.reminderActivity) return;
  hooks.reminderActivity(workspace_->reminders(), windowOpen_, sceneActive(),
                         [this] { showWindow(); });
}

bool OrvantaApp::registerCapture() {
  if (!capture_) {
    capture_ = std::make_unique<CaptureHost>(workspace_->transport(),
                                             workspace_->location());
  }
  return capture_->registerOnSessionBus();
}

void OrvantaApp::serve(SingleInstance& instance) {
  connect(&instance, &SingleInstance::handedOver, this,
          [this](const QStringList& arguments) {
            showWindow();
            openLink(arguments);
            const RootHooks& hooks = RootHooks::shared();
            if (hooks.laterStart) hooks.laterStart(arguments);
          });
}

void OrvantaApp::openLink(const QStringList& arguments) {
  if (arguments.isEmpty()) return;
  workspace::handleURL(*workspace_, arguments.front().toStdString());
}

}  // namespace orvanta::main
