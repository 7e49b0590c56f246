/*
 * Turns paths into file URIs, sends them in one asynchronous ShowItems call and reports whether a
 * normal reply came back.
 */
#include "platform/file_manager.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QUrl>

namespace orvanta::platform {

QCoro::Task<bool> showInFileManager(QStringList paths, QDBusConnection bus,
                                    std::chrono::milliseconds timeout) {
  if (paths.isEmpty() || !bus.isConnected()) co_return false;
  QStringList uris;
  uris.reserve(paths.size());
  for (const QString& path : paths) {
    uris.push_back(QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded()));
  }
  QDBusMessage message = QDBusMessage::createMethodCall(
      QString::fromLatin1(kFileManagerService),
      QString::fromLatin1(kFileManagerPath),
      QString::fromLatin1(kFileManagerService), QStringLiteral("ShowItems"));
  // No startup id: the window manager decides what comes to the front.
  message << uris << QString();
  const QDBusPendingCall call =
      bus.asyncCall(message, static_cast<int>(timeout.count()));
  const QDBusMessage reply = co_await call;
  // A refusal, an absent service and a timeout all arrive as an error message, so they all answer
  // false.
  co_return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace orvanta::platform
