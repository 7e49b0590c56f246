// The file manager's ShowItems call on a private session bus, against a
// stand-in service that answers, refuses, keeps silent or is not there.
#include "platform/file_manager.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <chrono>

#include "testing/child_process.h"
#include "testing/run_task.h"

namespace orvanta::platform {
namespace {

// The service's one object: records each ShowItems call and answers it as
// `mode` says.
class StandInFileManager final : public QDBusVirtualObject {
 public:
  enum class Mode { kAnswer, kRefuse, kSilent };

  Mode mode = Mode::kAnswer;
  QStringList uris;
  // Starts as a non-empty text, so that finding it empty later proves an empty startup id arrived.
  QString startup = QStringLiteral("unset");
  int calls = 0;

  QString introspect(const QString& /*path*/) const override { return {}; }

  bool handleMessage(const QDBusMessage& message,
                     const QDBusConnection& connection) override {
    // False leaves the message unhandled, and QtDBus answers the caller with an error.
    if (message.member() != QLatin1String("ShowItems") ||
        message.interface() != QLatin1String(kFileManagerService)) {
      return false;
    }
    // Counted before the mode is looked at, so refused and unanswered calls count too.
    ++calls;
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() == 2) {
      uris = arguments[0].toStringList();
      startup = arguments[1].toString();
    }
    if (mode == Mode::kAnswer) {
      connection.send(message.createReply());
    } else if (mode == Mode::kRefuse) {
      connection.send(message.createErrorReply(
          QStringLiteral("org.freedesktop.DBus.Error.Failed"),
          QStringLiteral("no window")));
    }
    // True in silent mode as well: the message counts as handled, no error reply is sent for it,
    // and the caller runs into its own timeout.
    return true;
  }
};

// The outer limit of 20 seconds lies above the call's default of 5, so a silent service shows as
// false and not as a task that ran out of time.
bool showOnBus(const QStringList& paths,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  return orvanta::testing::runTask(
      showInFileManager(paths, QDBusConnection::sessionBus(), timeout),
      std::chrono::seconds(20));
}

}  // namespace

ORVANTA_TEST_CHILD(fileManagerStandIn) {
  (void)args;
  // Nothing answers yet: the view opens the folder instead.
  CHILD_CHECK(!showOnBus({QStringLiteral("/tmp/a.png")}));

  QDBusConnection service = QDBusConnection::connectToBus(
      QDBusConnection::SessionBus, QStringLiteral("stand-in-file-manager"));
  CHILD_CHECK(service.isConnected());
  StandInFileManager manager;
  // The object goes up before the name, so whoever finds the name also finds the object.
  CHILD_CHECK(service.registerVirtualObject(
      QString::fromLatin1(kFileManagerPath), &manager));
  CHILD_CHECK(
      service.registerService(QString::fromLatin1(kFileManagerService)));

  CHILD_CHECK(showOnBus(
      {QStringLiteral("/tmp/x/a b.png"), QStringLiteral("/tmp/x/ünï.jpg")}));
  CHILD_CHECK(manager.calls == 1);
  // The space becomes %20, and ü and ï are escaped byte by byte from UTF-8, as C3 BC and C3 AF.
  CHILD_CHECK(manager.uris ==
              QStringList({QStringLiteral("file:///tmp/x/a%20b.png"),
                           QStringLiteral("file:///tmp/x/%C3%BCn%C3%AF.jpg")}));
  CHILD_CHECK(manager.startup.isEmpty());

  // No paths: nothing is asked.
  CHILD_CHECK(!showOnBus({}));
  CHILD_CHECK(manager.calls == 1);

  manager.mode = StandInFileManager::Mode::kRefuse;
  CHILD_CHECK(!showOnBus({QStringLiteral("/tmp/a.png")}));
  manager.mode = StandInFileManager::Mode::kSilent;
  CHILD_CHECK(!showOnBus({QStringLiteral("/tmp/a.png")},
                         std::chrono::milliseconds(300)));
  // One answered, one refused and one silent call; those made without a service or without paths
  // did not reach it.
  CHILD_CHECK(manager.calls == 3);
  return 0;
}

TEST(FileManager, ShowItemsGoesToTheServiceAndFailsWhenNoneAnswers) {
  EXPECT_EQ(orvanta::testing::runChildOnPrivateBus("fileManagerStandIn", {},
                                                   std::chrono::seconds(60)),
            0);
}

}  // namespace orvanta::platform
