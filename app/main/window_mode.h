#pragma once

#include <QApplication>
#include <QStringList>

namespace orvanta::main {

// The window app: the first start of the user's puts the library window up
// (the capture service on the session bus beside it) and runs the event
// loop, answering its exit status; a later start hands `arguments` (the
// program path left out) to the first and answers 0.
int runWindowMode(QApplication& app, const QStringList& arguments);

}  // namespace orvanta::main
