/*
 * Looks up the default application in a child process and, once that ends well, launches the entry
 * it printed. desktopEntryOf stands between the two: the output reaches gtk-launch only if it
 * passes as a single entry id.
 */
#include "calendar/app_launcher.h"

#include <QByteArray>
#include <QProcess>

namespace orvanta::calendar {

QString desktopEntryOf(const QByteArray& answer) {
  const QString entry = QString::fromUtf8(answer).trimmed();
  if (entry.isEmpty() || entry.size() > 255) return {};
  // A bare ".desktop" has the suffix but no name, so it is refused too.
  if (!entry.endsWith(QStringLiteral(".desktop")) ||
      entry.size() == QStringLiteral(".desktop").size()) {
    return {};
  }
  // One entry id: no second line, no path, nothing gtk-launch would take
  // for an option.
  for (const QChar c : entry) {
    if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control) {
      return {};
    }
  }
  if (entry.startsWith(u'-') || entry.contains(QChar::Space)) return {};
  return entry;
}

void DesktopAppLauncher::openDefault(const QString& mimeType) {
  auto* query = new QProcess();
  query->setProgram(QStringLiteral("xdg-mime"));
  query->setArguments(
      {QStringLiteral("query"), QStringLiteral("default"), mimeType});
  query->setStandardInputFile(QProcess::nullDevice());
  query->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(query, &QProcess::errorOccurred, query,
                   [query](QProcess::ProcessError error) {
                     // A process that never started emits no finished signal, so it is deleted
                     // here; after other errors, such as a crash, finished follows and does it.
                     if (error == QProcess::FailedToStart) query->deleteLater();
                   });
  QObject::connect(
      query, &QProcess::finished, query,
      [query](int code, QProcess::ExitStatus status) {
        // Deletion is deferred, so the output can still be read below.
        query->deleteLater();
        if (status != QProcess::NormalExit || code != 0) return;
        const QString entry = desktopEntryOf(query->readAllStandardOutput());
        if (entry.isEmpty()) return;
        QProcess::startDetached(QStringLiteral("gtk-launch"), {entry});
      });
  query->start(QIODevice::ReadOnly);
}

}  // namespace orvanta::calendar
