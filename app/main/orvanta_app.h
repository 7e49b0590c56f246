#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "core/async.h"
#include "core/clock.h"
#include "core/defaults.h"
#include "core/window_state.h"
#include "engine/location.h"
#include "engine/pair_transport.h"
#include "ui/common/text_size.h"
#include "ui/menus/app_menus.h"
#include "ui/settings/preferences.h"
#include "ui/window/library_window.h"
#include "workspace/workspace.h"

class QAction;

namespace orvanta::main {

class CaptureHost;
class SingleInstance;

// The window app: the one workspace of the process and its library window,
// with what runs beside it (the library-changed re-reads, the weather
// checks, the capture service, the activities of RootHooks). The workspace
// lives as long as the app; closing the window only hides it. Main thread.
class OrvantaApp : public QObject {
  Q_OBJECT

 public:
  // The weather checks the window runs at once and every 600 s while open.
  using WeatherChecks =
      std::function<QCoro::Task<>(workspace::Workspace&, core::CancelToken)>;

  struct Setup {
    engine::LibraryLocation location;
    core::Defaults& defaults;
    core::Clock& clock;
    core::WindowState& windows;
    // The engine connection; none: one of its own, running `engine`.
    engine::PairTransport* transport = nullptr;
    std::optional<QString> engine;
    // None: the weather package's own checks.
    WeatherChecks weather;
  };

  // Everything the setup refers to must outlive the app.
  explicit OrvantaApp(Setup setup);
  ~OrvantaApp() override;

  [[nodiscard]] workspace::Workspace& workspace() { return *workspace_; }
  [[nodiscard]] ui::window::LibraryWindow& window() { return *window_; }
  [[nodiscard]] QAction& quitAction() { return *quit_; }
  // The menu bar's commands, owned by the app: they run with the window
  // hidden too.
  [[nodiscard]] ui::menus::AppMenus& menus() { return *menus_; }

  // Brings the one library window up: shown, raised and activated.
  void showWindow();
  // Brings the settings window up on the workspace's settingsTab, made on
  // first use.
  void showSettings();
  // The settings window once made, else null.
  [[nodiscard]] ui::settings::Preferences* settings() const {
    return settings_;
  }
  // Puts the capture service on the session bus over the workspace's
  // engine connection; false without a bus or when the name is taken.
  [[nodiscard]] bool registerCapture();
  // Later starts show the window, open the link among their arguments and
  // pass them on.
  void serve(SingleInstance& instance);
  // A start's first argument, when it is an orvanta:// link, goes to
  // handleURL; anything else is left alone.
  void openLink(const QStringList& arguments);

 private:
  void updateActivities();
  void updateReminderActivity();
  [[nodiscard]] bool sceneActive() const;

  Setup setup_;
  std::unique_ptr<workspace::Workspace> workspace_;
  std::unique_ptr<ui::window::LibraryWindow> window_;
  std::unique_ptr<ui::common::TextSizeRoot> textSize_;
  std::unique_ptr<ui::common::TextSizeKeyFilter> keys_;
  std::unique_ptr<CaptureHost> capture_;
  QAction* quit_ = nullptr;
  std::unique_ptr<ui::menus::AppMenus> menus_;
  // The window's visit as the reminders' activity hears of it.
  bool windowOpen_ = false;
  core::CancelToken::Subscription visitEnd_;
  bool quickEntryObserved_ = false;
  // A window of its own, owned by the library window so that it goes
  // before the workspace.
  QPointer<ui::settings::Preferences> settings_;
  core::Clipboard* settingsClipboard_ = nullptr;
};

}  // namespace orvanta::main
