#include "main/window_mode.h"

#include "core/errors.h"
#include "core/paths.h"
#include "main/capture_host.h"

namespace orvanta::main {
namespace {

QString engineProgram() {
  try {
    return core::engineExecutable();
  } catch (const core::Error&) {
    return {};  // every capture then fails with the location's problem
  }
}

}  // namespace

std::unique_ptr<QMainWindow> makeLibraryWindow() {
  auto window = std::make_unique<QMainWindow>();
  window->setWindowTitle(QStringLiteral("Orvanta"));
  window->resize(1000, 700);
  return window;
}

int runWindowMode(QApplication& app) {
  // Other programs add tasks through it while the window app runs; without
  // a session bus the app goes on without it.
  CaptureHost capture(engineProgram());
  (void)capture.registerOnSessionBus();
  const auto window = makeLibraryWindow();
  window->show();
  return app.exec();
}

}  // namespace orvanta::main
