#include "main/window_mode.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QProcess>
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

}  // namespace
}  // namespace orvanta::main
