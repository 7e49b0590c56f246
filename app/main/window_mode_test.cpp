#include "main/window_mode.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <chrono>

namespace orvanta::main {
namespace {

using namespace std::chrono_literals;

TEST(WindowMode, ShowsTheLibraryWindowTitledOrvanta) {
  QStringList shown;
  QTimer::singleShot(0, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->isVisible()) shown << widget->windowTitle();
    }
    QApplication::quit();
  });
  EXPECT_EQ(runWindowMode(*qApp), 0);
  EXPECT_EQ(shown, QStringList{"Orvanta"});
}

// Whether `pid` has a handler for `signal_number` (or ignores it), from the
// masks in /proc/<pid>/status.
bool signalMask(qint64 pid, const char* field, int signal_number) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) {
      const quint64 mask =
          line.mid(qstrlen(field)).trimmed().toULongLong(nullptr, 16);
      return (mask >> (signal_number - 1)) & 1;
    }
  }
  return false;
}

TEST(Executable, QuitsWithStatusZeroOnTerminationSignals) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    QProcess process;
    process.setProgram(QStringLiteral(ORVANTA_EXECUTABLE));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    const qint64 pid = process.processId();
    for (int i = 0; i < 500 && !signalMask(pid, "SigCgt:", signal_number);
         ++i) {
      QThread::msleep(2);
    }
    ASSERT_TRUE(signalMask(pid, "SigCgt:", signal_number));
    EXPECT_TRUE(signalMask(pid, "SigIgn:", SIGPIPE));
    ASSERT_EQ(kill(static_cast<pid_t>(pid), signal_number), 0);
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << signal_number;
    EXPECT_EQ(process.exitCode(), 0) << signal_number;
  }
}

// The window app on a private session bus of its own, a home of its own and
// no library yet: a gdbus capture files the task in the new library's Inbox.
TEST(Executable, TakesCapturesOnTheSessionBus) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"ZORVIL_DIR", "ZORVIL_FILE", "ZORVIL_ARCHIVE",
                           "DBUS_SESSION_BUS_ADDRESS"}) {
    environment.remove(name);
  }
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    const QString folder = root.filePath(name);
    ASSERT_TRUE(QDir().mkpath(folder));
    environment.insert(name, folder);
  }
  environment.insert("ORVANTA", ORVANTA_EXECUTABLE);
  QFile script(root.filePath("capture.sh"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(R"sh(
"$ORVANTA" & app=$!
if ! gdbus wait --session --timeout 30 org.orvanta.Orvanta; then
  kill "$app"; exit 3
fi
gdbus call --session --dest org.orvanta.Orvanta \
  --object-path /org/orvanta/Orvanta/Capture \
  --method org.orvanta.Orvanta.Capture.AddTask "Call Anna" "" "('', '')"
status=$?
kill -TERM "$app"
wait "$app" || status=4
exit "$status"
)sh");
  script.close();

  QProcess run;
  run.setProcessEnvironment(environment);
  run.start("dbus-run-session", {"--", "sh", script.fileName()});
  ASSERT_TRUE(run.waitForFinished(60000));
  const QString output = QString::fromUtf8(run.readAllStandardOutput());
  EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
  EXPECT_TRUE(
      output.endsWith(QStringLiteral("', 'Added “Call Anna” to Inbox.')\n")))
      << output.toStdString();

  QFile tasks(root.filePath("XDG_DATA_HOME/Orvanta/Lists/tasks.jsonl"));
  ASSERT_TRUE(tasks.open(QIODevice::ReadOnly));
  const QByteArray lines = tasks.readAll();
  EXPECT_TRUE(lines.contains(R"("title":"Call Anna")")) << lines.data();
  EXPECT_TRUE(lines.contains(R"("parent":"a0000001")")) << lines.data();
}

}  // namespace
}  // namespace orvanta::main
