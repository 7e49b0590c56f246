// orvanta-notify: shows the reminders that come due while Orvanta is closed,
// relays clicks on them to the app, then arms its timer for the next one.
// Started by the systemd user timer org.orvanta.Orvanta.Notifications, or by
// the app when there is no user manager.
#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <optional>

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/paths.h"
#include "reminders/deliverer.h"
#include "reminders/delivery_timer.h"
#include "reminders/notification_store.h"

namespace {

using namespace orvanta;

void fail(const char* what, std::exception_ptr error) {
  std::fprintf(stderr, "orvanta-notify: %s: %s\n", what,
               core::describe(std::move(error)).toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("orvanta-notify"));
  const QProcessEnvironment environment =
      QProcessEnvironment::systemEnvironment();
  QString self;
  std::optional<reminders::NotificationStore> store;
  std::optional<reminders::DeliveryTimer> timer;
  try {
    self = core::selfExecutable();
    store = reminders::NotificationStore::forUser(environment);
    timer = reminders::DeliveryTimer::forDeliverer(self, environment);
  } catch (...) {
    fail("the notification store cannot be found", std::current_exception());
    return 1;
  }
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "orvanta-notify: there is no session bus.\n");
    return 1;
  }
  core::SystemClock clock;
  reminders::Deliverer deliverer({
      .store = *store,
      .bus = bus,
      .clock = &clock,
      .launch = reminders::startDetached,
      // Never through PATH: the app of this very installation.
      .application = QDir::cleanPath(QFileInfo(self).absolutePath() +
                                     QStringLiteral("/../../bin/Orvanta")),
      .rearm = [&] { return reminders::armForStore(*timer, *store, clock); },
      .stop = {},
  });
  int status = 1;
  QTimer::singleShot(0, &app, [&] {
    core::spawn(
        &app,
        [&]() -> QCoro::Task<> {
          status = co_await deliverer.run();
          QCoreApplication::exit(status);
        },
        [](std::exception_ptr error) {
          fail("delivery failed", std::move(error));
          QCoreApplication::exit(1);
        });
  });
  QCoreApplication::exec();
  return status;
}
