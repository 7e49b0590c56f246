/*
 * Runs functions of the test program in a second process of the same executable. The parent side
 * puts a flag carrying the child's name ahead of its arguments, starts the process and waits; the
 * other side finds that flag in argv and looks the name up in a registry shared by both.
 * Registration must therefore happen before the lookup, and the parent needs a QCoreApplication to
 * learn its own path.
 */
#include "testing/child_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstring>
#include <map>
#include <string>

namespace orvanta::testing {
namespace {

constexpr char kChildFlag[] = "--orvanta-test-child=";

// Built on first use, so static initialisers in other source files can register whatever order
// they run in.
std::map<std::string, ChildMain>& registry() {
  static std::map<std::string, ChildMain> children;
  return children;
}

}  // namespace

bool registerChild(const char* name, ChildMain child) {
  registry()[name] = child;
  return true;
}

int runChild(const char* name, const QStringList& args,
             std::chrono::milliseconds timeout) {
  return runChildThrough({}, name, args, timeout);
}

int runChildThrough(const QStringList& launcher, const char* name,
                    const QStringList& args,
                    std::chrono::milliseconds timeout) {
  QStringList command = launcher;
  command << QCoreApplication::applicationFilePath()
          << QString(kChildFlag) + name << args;
  QProcess process;
  // With an empty launcher this takes the test program itself; otherwise the launcher runs and
  // receives the test program's path among its arguments.
  process.setProgram(command.takeFirst());
  process.setArguments(command);
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start();
  // Also false when the program could not be started, so that too yields -1.
  if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
    process.kill();
    process.waitForFinished();
    return -1;
  }
  if (process.exitStatus() != QProcess::NormalExit) return -1;
  return process.exitCode();
}

int runChildOnPrivateBus(const char* name, const QStringList& args,
                         std::chrono::milliseconds timeout) {
  return runChildThrough({QStringLiteral(ORVANTA_WITH_KEYRING),
                          QStringLiteral("--no-secret-service")},
                         name, args, timeout);
}

int runChildInKeyring(const char* name, const QStringList& args,
                      std::chrono::milliseconds timeout) {
  return runChildThrough({QStringLiteral(ORVANTA_WITH_KEYRING)}, name, args,
                         timeout);
}

bool usePrivateHome(const QString& root) {
  for (const char* folder : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    const QString path = root + QLatin1Char('/') + QLatin1String(folder);
    if (!QDir().mkpath(path)) return false;
    qputenv(folder, QFile::encodeName(path));
  }
  return true;
}

bool childRequested(int argc, char** argv) {
  return argc >= 2 &&
         std::strncmp(argv[1], kChildFlag, sizeof kChildFlag - 1) == 0;
}

int runRequestedChild(int argc, char** argv) {
  if (!childRequested(argc, argv)) return 127;
  // The sizeof counts the terminating NUL, so this skips the flag's 21 characters:
  // "--orvanta-test-child=echo" leaves "echo".
  const std::string name = argv[1] + sizeof kChildFlag - 1;
  const auto it = registry().find(name);
  if (it == registry().end()) return 127;
  QStringList args;
  for (int i = 2; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  return it->second(args);
}

}  // namespace orvanta::testing
