#include "main/window_mode.h"

#include <QProcessEnvironment>
#include <memory>

#include "core/async.h"
#include "core/clock.h"
#include "core/defaults.h"
#include "core/errors.h"
#include "core/paths.h"
#include "engine/location.h"
#include "main/desktop_motion.h"
#include "main/gui_window_state.h"
#include "main/orvanta_app.h"
#include "main/single_instance.h"

namespace orvanta::main {
namespace {

std::optional<QString> engineProgram() {
  try {
    return core::engineExecutable();
  } catch (const core::Error&) {
    return std::nullopt;  // the location then carries the problem
  }
}

}  // namespace

int runWindowMode(QApplication& app, const QStringList& arguments) {
  const QProcessEnvironment environment =
      QProcessEnvironment::systemEnvironment();
  const std::unique_ptr<SingleInstance> instance =
      SingleInstance::claim(arguments, environment);
  if (!instance) return 0;  // the running app took the arguments

  // Closing the window only hides it; Quit ends the app.
  QApplication::setQuitOnLastWindowClosed(false);
  core::SettingsDefaults defaults(core::configDir(environment) +
                                  QStringLiteral("/Orvanta.conf"));
  core::SystemClock clock;
  GuiWindowState windows;
  std::unique_ptr<OrvantaApp> orvanta;
  const std::optional<QString> engine = engineProgram();
  core::spawn(&app, [&]() -> QCoro::Task<> {
    engine::LibraryLocation location =
        co_await engine::resolveLibraryLocation(environment, engine);
    orvanta = std::make_unique<OrvantaApp>(
        OrvantaApp::Setup{.location = std::move(location),
                          .defaults = defaults,
                          .clock = clock,
                          .windows = windows,
                          .engine = engine,
                          .weather = {}});
    followDesktopMotion(orvanta->workspace(), environment);
    // Other programs add tasks through it; without a session bus the app
    // goes on without it.
    (void)orvanta->registerCapture();
    orvanta->serve(*instance);
    orvanta->showWindow();
    orvanta->openLink(arguments);
  });
  const int status = QApplication::exec();
  orvanta.reset();
  return status;
}

}  // namespace orvanta::main
