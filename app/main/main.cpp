// Orvanta: the window app. The command-line and agent-server modes will be
// chosen here from argv[1], before any Qt object exists.
#include <QApplication>
#include <cstdio>

#include "core/errors.h"
#include "main/quit_signals.h"
#include "main/window_mode.h"

int main(int argc, char** argv) {
  try {
    orvanta::main::installQuitSignals();
  } catch (const orvanta::core::Error& e) {
    std::fprintf(stderr, "Orvanta: %s\n", e.what());
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvanta"));
  QApplication::setDesktopFileName(QStringLiteral("org.orvanta.Orvanta"));
  orvanta::main::quitOnSignals(app);
  return orvanta::main::runWindowMode(app);
}
