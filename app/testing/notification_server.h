#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QProcess>
#include <QString>
#include <QVariantList>
#include <chrono>
#include <nlohmann/json.hpp>

#include "reminders/system_reminder_center.h"
#include "testing/run_task.h"

namespace orvanta::testing {

// dbusmock's notification server on the session bus, with `capabilities`
// (space-separated) and its calls logged to `log`; stopped when destroyed.
// For children on a private bus (runChildOnPrivateBus). Main thread.
class MockNotificationServer {
 public:
  MockNotificationServer(const QString& capabilities, const QString& log) {
    QDBusServiceWatcher watcher(QLatin1String(reminders::kNotificationsService),
                                QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForRegistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered,
                     [this] { up_ = true; });
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The Python that Debian's python3-dbusmock is installed for.
    process_.start(
        QStringLiteral("/usr/bin/python3"),
        {"-m", "dbusmock", "--template", "notification_daemon", "-l", log, "-p",
         QString::fromStdString(
             nlohmann::json{{"capabilities", capabilities.toStdString()}}
                 .dump())});
    up_ = up_ || waitUntil([this] { return up_; }, std::chrono::seconds(30));
  }
  ~MockNotificationServer() {
    process_.terminate();
    process_.waitForFinished(10'000);
  }
  MockNotificationServer(const MockNotificationServer&) = delete;
  MockNotificationServer& operator=(const MockNotificationServer&) = delete;

  [[nodiscard]] bool up() const { return up_; }

  // Makes the server send the signal `name` of the notifications
  // interface with `arguments` of `signature`; true once it has.
  [[nodiscard]] bool emitSignal(const QString& name, const QString& signature,
                                const QVariantList& arguments) const {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(reminders::kNotificationsService),
        QLatin1String(reminders::kNotificationsPath),
        QStringLiteral("org.freedesktop.DBus.Mock"),
        QStringLiteral("EmitSignal"));
    QVariantList wrapped;
    for (const QVariant& argument : arguments) {
      wrapped << QVariant::fromValue(QDBusVariant(argument));
    }
    call << QString() << name << signature << wrapped;
    return QDBusConnection::sessionBus().call(call).type() ==
           QDBusMessage::ReplyMessage;
  }

 private:
  QProcess process_;
  bool up_ = false;
};

}  // namespace orvanta::testing
