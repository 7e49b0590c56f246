// Orvanta: the window app, or with "--cli" or "--mcp" as its first argument
// one command-line command or the agent tool server. The mode is chosen
// before any Qt object exists, since it decides the application object.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "calendar/calendar_factory.h"
#include "core/async.h"
#include "core/errors.h"
#include "main/calendar_hook.h"
#include "main/clipboard_holder.h"
#include "main/gui_services.h"
#include "main/program.h"
#include "main/qt_clipboard.h"
#include "main/quick_entry_shell.h"
#include "main/quit_signals.h"
#include "main/reminder_activity.h"
#include "main/root_hooks.h"
#include "main/sync_hook.h"
#include "main/window_mode.h"
#include "reminders/reminder_controller.h"
#include "synclink/sync_command.h"
#include "synclink/sync_controller.h"

namespace {

int runWindowApp(int& argc, char** argv) {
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
  orvanta::main::installNotificationDelegate();
  orvanta::calendar::registerCalendarFactory();
  orvanta::main::installQuickEntry();
  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  orvanta::main::QtClipboard clipboard;
  orvanta::core::Clipboard::install(&clipboard);
  orvanta::synclink::registerSyncController();
  orvanta::reminders::registerReminderController();
  orvanta::main::installReminderActivity();
  orvanta::main::installCalendarActivity();
  orvanta::main::installSyncActivity();
  const int status = orvanta::main::runWindowMode(app, arguments);
  orvanta::core::Clipboard::install(nullptr);
  return status;
}

// Agent mode: standard error carries nothing but program entry's own error
// line, so Qt's messages go nowhere.
void dropQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

// Standard input, output and error opened on /dev/null when the parent
// closed them: else the first file the process opens (Qt's own event
// descriptor) would take their number, and the agent server would wait on it
// for requests or write replies into it.
void openClosedStandardFiles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// The command-line and agent modes end by themselves; the default action of
// a termination signal suits them, and the engine ends with its input.
int runShortLivedMode(int& argc, char** argv, const QStringList& arguments) {
  signal(SIGPIPE, SIG_IGN);
  openClosedStandardFiles();
  if (orvanta::main::modeOf(arguments) == orvanta::main::Mode::agentServer) {
    qInstallMessageHandler(dropQtMessages);
  }
  // A command that draws gets an offscreen Gui application, whatever display
  // there is; the user's arguments never reach Qt's own option parsing.
  char platformOption[] = "-platform";
  char offscreen[] = "offscreen";
  char* guiArgv[] = {argv[0], platformOption, offscreen, nullptr};
  int guiArgc = 3;
  std::unique_ptr<QCoreApplication> app;
  if (orvanta::main::drawsImages(arguments)) {
    app = std::make_unique<QGuiApplication>(guiArgc, guiArgv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
  int status = 1;
  // Started from the running loop, so that its exit() ends that loop.
  QTimer::singleShot(0, app.get(), [&] {
    orvanta::core::spawn(
        app.get(),
        [&]() -> QCoro::Task<> {
          status = co_await orvanta::main::startProgram(
              arguments, orvanta::main::ProgramContext::ofProcess());
          QCoreApplication::exit(status);
        },
        [](std::exception_ptr error) {
          std::fprintf(stderr, "Orvanta: %s\n",
                       orvanta::core::describe(error).toUtf8().constData());
          QCoreApplication::exit(1);
        });
  });
  QCoreApplication::exec();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The holder of a copied pairing code, started by the sync command.
  if (argc == 2 &&
      std::strcmp(argv[1], orvanta::synclink::kHoldClipboardArgument) == 0) {
    return orvanta::main::runClipboardHolder(argv[0]);
  }
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (orvanta::main::modeOf(arguments) == orvanta::main::Mode::window) {
    return runWindowApp(argc, argv);
  }
  return runShortLivedMode(argc, argv, arguments);
}
