#include "calendar/installed_app.h"

#include <QCoreApplication>
#include <QFile>

#include "system/background_agent.h"

namespace orvanta::calendar {
namespace {

// The arguments after the program path, from the kernel when no application
// object holds them yet.
QStringList processArguments() {
  if (QCoreApplication::instance() != nullptr) {
    return QCoreApplication::arguments().mid(1);
  }
  QFile file(QStringLiteral("/proc/self/cmdline"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList out;
  for (const QByteArray& word : file.readAll().split('\0')) {
    out << QString::fromLocal8Bit(word);
  }
  if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
  return out.mid(1);
}

}  // namespace

bool runsAsInstalledApp(const QStringList& arguments, bool installed) {
  if (!arguments.isEmpty() && (arguments.front() == QLatin1String("--cli") ||
                               arguments.front() == QLatin1String("--mcp"))) {
    return false;
  }
  return installed;
}

bool runsAsInstalledApp() {
  // A function-local static is initialised once, other callers waiting.
  static const bool result =
      runsAsInstalledApp(processArguments(), system::isInstalled());
  return result;
}

}  // namespace orvanta::calendar
