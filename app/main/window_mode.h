#pragma once

#include <QApplication>
#include <QMainWindow>
#include <memory>

namespace orvanta::main {

// The library window; a placeholder titled "Orvanta" until its views land.
[[nodiscard]] std::unique_ptr<QMainWindow> makeLibraryWindow();

// The window app: puts the capture service on the session bus, shows the
// library window and runs the event loop; answers the loop's exit status.
int runWindowMode(QApplication& app);

}  // namespace orvanta::main
