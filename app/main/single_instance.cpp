/*
 * Keeps one window app per user through a local socket. claim first tries to hand the arguments to
 * a listener and, if none takes them, listens itself; accept then reads one line per connection,
 * replies and emits handedOver. A lock file spans the attempt and the listening.
 */
#include "main/single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>

#include "main/hand_over.h"

namespace orvanta::main {
namespace {

constexpr int kWaitMilliseconds = 3000;

// A relative name is placed where QLocalServer puts it, so the ownership check looks at the file
// that is really used.
QString socketPath(const QString& name) {
  return QDir::isAbsolutePath(name) ? name : QDir::temp().filePath(name);
}

// A socket in the shared temporary folder is trusted only when it is ours.
bool ownedByUs(const QString& name) {
  const QFileInfo socket(socketPath(name));
  return !socket.exists() || socket.ownerId() == getuid();
}

bool handOver(const QString& name, const QStringList& arguments) {
  if (!ownedByUs(name)) return false;
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(kWaitMilliseconds)) return false;
  socket.write(handOverMessage(arguments));
  if (!socket.waitForBytesWritten(kWaitMilliseconds)) return false;
  while (!socket.canReadLine()) {
    // The limit applies to each wait, so a reply arriving in pieces can take longer in total.
    if (!socket.waitForReadyRead(kWaitMilliseconds)) return false;
  }
  return socket.readLine() == "ok\n";
}

}  // namespace

QString SingleInstance::socketName(const QProcessEnvironment& environment) {
  const QString name = QStringLiteral("orvanta-%1").arg(getuid());
  const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
    return QDir(runtime).filePath(name);
  }
  return name;
}

std::unique_ptr<SingleInstance> SingleInstance::claim(
    const QStringList& arguments, const QProcessEnvironment& environment) {
  const QString name = socketName(environment);
  // Two starts at once: the second waits until the first listens.
  QLockFile lock(socketPath(name) + QStringLiteral(".lock"));
  // Zero turns off expiry by age, so a slow start keeps its lock.
  lock.setStaleLockTime(0);
  // Without the lock the hand-over is still tried, but the socket is left alone.
  const bool locked = lock.tryLock(kWaitMilliseconds);
  if (handOver(name, arguments)) return nullptr;

  std::unique_ptr<SingleInstance> instance(new SingleInstance);
  if (locked && ownedByUs(name)) {
    // A socket file left by a crashed process would make listen fail.
    QLocalServer::removeServer(name);
    instance->server_.setSocketOptions(QLocalServer::UserAccessOption);
    (void)instance->server_.listen(name);
  }
  connect(&instance->server_, &QLocalServer::newConnection, instance.get(),
          &SingleInstance::accept);
  return instance;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        // A partial line stays buffered until its newline comes; past the limit the connection is
        // dropped.
        if (socket->bytesAvailable() > kLongestHandOver) socket->abort();
        return;
      }
      const std::optional<QStringList> arguments =
          readHandOver(socket->readLine(kLongestHandOver + 1));
      socket->write(arguments.has_value() ? "ok\n" : "no\n");
      // Closes only after the pending reply is written.
      socket->disconnectFromServer();
      if (arguments.has_value()) emit handedOver(*arguments);
    });
  }
}

}  // namespace orvanta::main
