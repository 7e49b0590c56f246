#include "main/window_mode.h"

namespace orvanta::main {

std::unique_ptr<QMainWindow> makeLibraryWindow() {
  auto window = std::make_unique<QMainWindow>();
  window->setWindowTitle(QStringLiteral("Orvanta"));
  window->resize(1000, 700);
  return window;
}

int runWindowMode(QApplication& app) {
  const auto window = makeLibraryWindow();
  window->show();
  return app.exec();
}

}  // namespace orvanta::main
