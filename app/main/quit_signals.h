#pragma once

#include <QCoreApplication>

namespace orvanta::main {

// Ignores SIGPIPE and turns SIGTERM and SIGINT into a quit of the event
// loop. Called first in main, before the application object exists: a signal
// that comes before the loop runs ends it as soon as it starts.
void installQuitSignals();

// Lets the signals quit `app`'s event loop, which then answers 0.
void quitOnSignals(QCoreApplication& app);

}  // namespace orvanta::main
