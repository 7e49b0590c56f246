/*
 * Sets the workspace's reduced motion from the desktop's animation setting in two stages. The GTK
 * settings file gives a value at once; then gsettings is run in the background and its answer, if
 * it can be read, replaces that value. Both sources go through the same parser.
 */
#include "main/desktop_motion.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include "core/paths.h"

namespace orvanta::main {

// The answer is the reverse of the setting: animations off means motion is reduced. Output such as
// 'false' in quotes with a line end is trimmed, unquoted and read as true. Other text gives none,
// so the caller can tell it from a plain no.
std::optional<bool> reducesMotion(const QByteArray& setting) {
  QByteArray text = setting.trimmed();
  // The size check keeps a lone quote from being taken as both the opening and the closing one.
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
      text.back() == text.front()) {
    text = text.mid(1, text.size() - 2).trimmed();
  }
  text = text.toLower();
  if (text == "false" || text == "0") return true;
  if (text == "true" || text == "1") return false;
  return std::nullopt;
}

void followDesktopMotion(workspace::Workspace& workspace,
                         const QProcessEnvironment& environment) {
  QString config = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
  // An unset or relative value falls back to .config in the home directory.
  if (!QDir::isAbsolutePath(config)) {
    config = core::homeDir(environment) + QStringLiteral("/.config");
  }
  const QSettings gtk(config + QStringLiteral("/gtk-3.0/settings.ini"),
                      QSettings::IniFormat);
  const QVariant animations =
      gtk.value(QStringLiteral("Settings/gtk-enable-animations"));
  workspace.setReduceMotion(
      reducesMotion(animations.toString().toUtf8()).value_or(false));

  const QStringList path = environment.value(QStringLiteral("PATH"))
                               .split(QLatin1Char(':'), Qt::SkipEmptyParts);
  // With an empty list findExecutable would search this process's own path instead of the given
  // environment's.
  if (path.isEmpty()) return;
  const QString gsettings =
      QStandardPaths::findExecutable(QStringLiteral("gsettings"), path);
  if (gsettings.isEmpty()) return;
  // Never destroyed while it runs: it goes once it has finished.
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProcessEnvironment(environment);
  process->setStandardInputFile(QProcess::nullDevice());
  QObject::connect(
      process, &QProcess::finished, process,
      [process, target = QPointer<workspace::Workspace>(&workspace)](
          int status, QProcess::ExitStatus how) {
        process->deleteLater();
        if (target.isNull() || how != QProcess::NormalExit || status != 0) {
          return;
        }
        const auto reduce = reducesMotion(process->readAllStandardOutput());
        if (reduce.has_value()) target->setReduceMotion(*reduce);
      });
  // A process that fails to start never emits finished, so it has to be deleted here; after a
  // crash finished still comes and does it.
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process](QProcess::ProcessError error) {
                     if (error == QProcess::FailedToStart) {
                       process->deleteLater();
                     }
                   });
  process->start(gsettings, {QStringLiteral("get"),
                             QStringLiteral("org.gnome.desktop.interface"),
                             QStringLiteral("enable-animations")});
}

}  // namespace orvanta::main
