/*
 * Carries SIGTERM and SIGINT into the event loop through a pipe: the handler writes a byte, and a
 * socket notifier reads it and quits. installQuitSignals must run before quitOnSignals, which
 * watches the pipe it makes.
 */
#include "main/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "core/errors.h"

namespace orvanta::main {
namespace {

int quit_pipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe.
void onQuitSignal(int) {
  // write may change errno under the code the signal interrupted.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(quit_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void installQuitSignals() {
  signal(SIGPIPE, SIG_IGN);
  if (quit_pipe[0] >= 0) return;
  // Non-blocking, so a full pipe cannot hang the handler and the draining read loop ends once the
  // pipe is empty.
  if (pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw core::PlatformError("pipe2", errno);
  }
  struct sigaction action = {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGTERM, SIGINT}) {
    if (sigaction(signal_number, &action, nullptr) != 0) {
      throw core::PlatformError("sigaction", errno);
    }
  }
}

void quitOnSignals(QCoreApplication& app) {
  auto* notifier =
      new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
    char bytes[16];
    while (read(quit_pipe[0], bytes, sizeof bytes) > 0) {
    }
    app.quit();
  });
}

}  // namespace orvanta::main
