/*
 * Runs the loop that shows due reminders over D-Bus and records what became of them. Each turn of
 * run reads the store, hands it to showDue, finds the next fire among the alerts left, and then
 * ends or sleeps on wake_. The D-Bus slots run between those awaits on the same thread, so open_
 * and failed_ need no lock, while changes to the store take changes_ because they span awaits. A
 * signal or a store change cancels wake_, which cuts the sleep short or makes the turn start over.
 */
#include "reminders/deliverer.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QFileSystemWatcher>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <exception>

#include "core/errors.h"
#include "core/files.h"
#include "reminders/system_reminder_center.h"

namespace orvanta::reminders {
namespace {

// A server that has not answered a call by then is taken as none.
constexpr int kCallTimeoutMs = 5000;
// A fire this close is waited for rather than left to the timer.
constexpr absl::Duration kSoon = absl::Seconds(5);
// The longest sleep: a clock that jumps is noticed within it.
constexpr absl::Duration kLongestSleep = absl::Hours(1);
// Closing for another reason leaves the entry in delivered.
constexpr uint kDismissedByUser = 2;

std::pair<std::string, std::int64_t> keyOf(const ReminderAlert& alert) {
  // The fire is part of the key, so a reminder the server refused is tried again if it is moved to
  // another second under the same id.
  return {alert.id, absl::ToUnixSeconds(alert.fire)};
}

QDBusMessage notifyCall(const ReminderAlert& alert, bool markup) {
  QDBusMessage call = notificationServerCall("Notify");
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"),
               QStringLiteral("org.orvanta.Orvanta"));
  if (alert.sound) {
    hints.insert(QStringLiteral("sound-name"),
                 QStringLiteral("message-new-instant"));
  } else {
    // Merely leaving the sound name out could still let a server play a sound of its own.
    hints.insert(QStringLiteral("suppress-sound"), true);
  }
  const std::string body = markup ? escapeMarkup(alert.body) : alert.body;
  // The 0 replaces no earlier notification and the -1 leaves the expiry to the server. The
  // "default" action is the one that actionInvoked accepts as a click.
  call << QStringLiteral("Orvanta") << 0u << QString()
       << QString::fromStdString(alert.title) << QString::fromStdString(body)
       << QStringList{QStringLiteral("default"), QStringLiteral("Open")}
       << hints << -1;
  return call;
}

}  // namespace

std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input keeps inserted entities from being escaped again: "<" gives "&lt;",
  // not "&amp;lt;".
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Deliverer::Deliverer(DelivererSetup setup) : setup_(std::move(setup)) {}

Deliverer::~Deliverer() = default;

QCoro::Task<NotificationState> Deliverer::readStore() {
  try {
    // The lambda owns a copy of the store, so the read does not reach into the deliverer while it
    // runs.
    auto read = [store = setup_.store] { return store.read(); };
    co_return co_await core::runConcurrently(std::move(read));
  } catch (...) {
    logReminderFailure("the notification store could not be read",
                       std::current_exception());
  }
  // A failed read counts as an empty store, so the turn shows nothing.
  co_return NotificationState{};
}

QCoro::Task<std::optional<std::uint32_t>> Deliverer::notify(
    const ReminderAlert& alert) {
  const QDBusMessage call = notifyCall(alert, markup_);
  const QDBusMessage reply =
      co_await setup_.bus.asyncCall(call, kCallTimeoutMs);
  // The signature check guards the at(0) below. An error or a timeout ends here too, and showDue
  // then puts the alert in failed_.
  if (reply.type() != QDBusMessage::ReplyMessage ||
      reply.signature() != QLatin1String("u")) {
    qWarning("Orvanta: the notification server did not show a reminder: %s",
             qUtf8Printable(reply.errorMessage()));
    co_return std::nullopt;
  }
  co_return reply.arguments().at(0).toUInt();
}

void Deliverer::close(std::uint32_t notification) {
  QDBusMessage call = notificationServerCall("CloseNotification");
  call << notification;
  // A server that is not running has no notification to close, so this call must not start one.
  call.setAutoStartService(false);
  (void)setup_.bus.send(call);
}

QCoro::Task<std::vector<ReminderAlert>> Deliverer::showDue(
    NotificationState state, absl::Time now) {
  std::vector<Shown> shown;
  for (const ReminderAlert& alert : state.pending) {
    // A fire equal to now is due. Refused alerts are passed over for the rest of the run.
    if (alert.fire > now || failed_.contains(keyOf(alert))) continue;
    const std::optional<std::uint32_t> id = co_await notify(alert);
    if (id.has_value()) {
      // Open from now: its signals may come before the move is recorded,
      // and their changes queue behind it.
      open_[*id] = alert.id;
      shown.push_back({alert, *id});
    } else {
      failed_.insert(keyOf(alert));
    }
  }
  // With nothing shown the store is not written, which also spares the wake that the watcher would
  // give for it.
  if (shown.empty()) co_return std::move(state.pending);

  auto guard = co_await changes_.lock();
  std::vector<std::uint32_t> stale;
  auto move = [&shown, &stale](NotificationState& stored) {
    for (Shown& entry : shown) {
      // The whole alert is compared, so one whose time or text was edited under the same id does
      // not match and its notification is closed as stale.
      const auto same =
          std::find(stored.pending.begin(), stored.pending.end(), entry.alert);
      if (same == stored.pending.end()) {
        // Removed or changed since it was read: not to be seen any more.
        stale.push_back(entry.notification);
        continue;
      }
      stored.pending.erase(same);
      stored.delivered.push_back({entry.alert, entry.notification});
    }
    return stored.pending;
  };
  std::vector<ReminderAlert> left;
  try {
    left = co_await setup_.store.change(*setup_.clock, setup_.stop,
                                        std::move(move));
  } catch (...) {
    // Shown but not moved: the next run shows them again.
    logReminderFailure("shown reminders could not be recorded",
                       std::current_exception());
    for (const Shown& entry : shown) {
      open_.erase(entry.notification);
      close(entry.notification);
    }
    co_return std::move(state.pending);
  }
  for (const std::uint32_t id : stale) {
    open_.erase(id);
    close(id);
  }
  co_return left;
}

QCoro::Task<bool> Deliverer::tryRearm() {
  // Without a rearm function the answer is the same as for a failed one, and run keeps waiting
  // itself.
  if (!setup_.rearm) co_return false;
  try {
    co_await setup_.rearm();
    co_return true;
  } catch (...) {
    logReminderFailure("the reminder timer could not be armed",
                       std::current_exception());
  }
  co_return false;
}

QCoro::Task<> Deliverer::dropDelivered(std::uint32_t notification,
                                       std::string identifier) {
  auto guard = co_await changes_.lock();
  auto drop = [notification, identifier](NotificationState& state) {
    // The number alone is not enough: an older entry in the store may carry the same one from an
    // earlier server.
    std::erase_if(state.delivered, [&](const DeliveredAlert& entry) {
      return entry.notification == notification && entry.alert.id == identifier;
    });
  };
  co_await setup_.store.change(*setup_.clock, setup_.stop, std::move(drop));
}

QCoro::Task<> Deliverer::takeClick(std::string identifier) {
  auto guard = co_await changes_.lock();
  auto click = [identifier](NotificationState& state) {
    // The click is stored before the app is launched, so the app can find it when it starts. If
    // the change throws, nothing is launched.
    state.clicked = identifier;
  };
  co_await setup_.store.change(*setup_.clock, setup_.stop, std::move(click));
  if (!setup_.launch(setup_.application, {})) {
    qWarning("Orvanta: %s did not start", qUtf8Printable(setup_.application));
  }
}

void Deliverer::notificationClosed(uint id, uint reason) {
  const auto found = open_.find(id);
  if (found == open_.end()) return;
  // The id is moved out first, as erase destroys the string.
  std::string identifier = std::move(found->second);
  open_.erase(found);
  if (reason == kDismissedByUser) {
    core::spawn(this, dropDelivered(id, std::move(identifier)),
                [](std::exception_ptr error) {
                  logReminderFailure(
                      "a dismissed reminder could not be dropped",
                      std::move(error));
                });
  }
  // Closing the last open notification may be what lets run end, so it must look again.
  wake();
}

void Deliverer::actionInvoked(uint id, const QString& action) {
  const auto found = open_.find(id);
  if (found == open_.end() || action != QLatin1String("default")) return;
  // The entry stays in open_, since only the server's close signal takes it out.
  core::spawn(this, takeClick(found->second), [](std::exception_ptr error) {
    logReminderFailure("a clicked reminder could not be handed on",
                       std::move(error));
  });
}

void Deliverer::wake() { wake_.cancel(); }

QCoro::Task<int> Deliverer::run() {
  // Held in the coroutine's frame, so the lock lasts until run returns.
  std::optional<core::FileLock> lock;
  try {
    core::makeFolders(setup_.store.root());
    lock = core::tryLockFile(setup_.store.root() +
                             QStringLiteral("/deliverer.lock"));
  } catch (...) {
    logReminderFailure("the notification store cannot be opened",
                       std::current_exception());
    co_return 1;
  }
  if (!lock.has_value()) co_return 0;  // another one delivers

  const QString service = QLatin1String(kNotificationsService);
  const QString path = QLatin1String(kNotificationsPath);
  // Connected before the first notification is shown, so that no early signal is missed.
  setup_.bus.connect(service, path, service,
                     QStringLiteral("NotificationClosed"), this,
                     SLOT(notificationClosed(uint, uint)));
  setup_.bus.connect(service, path, service, QStringLiteral("ActionInvoked"),
                     this, SLOT(actionInvoked(uint, QString)));
  const QDBusMessage capabilities = co_await setup_.bus.asyncCall(
      notificationServerCall("GetCapabilities"), kCallTimeoutMs);
  // Without a proper answer markup_ stays false and bodies are sent as written.
  markup_ = capabilities.type() == QDBusMessage::ReplyMessage &&
            capabilities.signature() == QLatin1String("as") &&
            capabilities.arguments().at(0).toStringList().contains(
                QLatin1String("body-markup"));

  watcher_ = std::make_unique<QFileSystemWatcher>();
  // The folder: the store file is replaced by a rename.
  watcher_->addPath(setup_.store.root());
  connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, this,
          &Deliverer::wake);
  const core::CancelToken::Subscription stopped =
      setup_.stop.onCancel([this] { wake(); });

  bool rearmTried = false;
  while (!setup_.stop.isCancelled()) {
    // Renewed before the store is read: a change during the read cancels this token and is seen
    // before the sleep. Renewed after the read, it would lose that change.
    wake_ = core::CancelToken();
    const absl::Time now = setup_.clock->now();
    NotificationState state = co_await readStore();
    const std::vector<ReminderAlert> left =
        co_await showDue(std::move(state), now);
    std::optional<absl::Time> next;
    for (const ReminderAlert& alert : left) {
      // A refused alert that is past due would otherwise set next to the past, and the loop would
      // spin without sleeping.
      if (failed_.contains(keyOf(alert))) continue;
      if (!next || alert.fire < *next) next = alert.fire;
    }
    // With no notification open, a next fire 3 s away is waited for here, while one 2 h away is
    // left to the timer.
    if (open_.empty() && !(next && *next - setup_.clock->now() <= kSoon)) {
      if (!next) break;
      // Arming is tried once per run. After a failure the loop stays and sleeps towards each
      // pending alert.
      if (!rearmTried) {
        rearmTried = true;
        const bool armed = co_await tryRearm();
        if (armed) break;
      }
    }
    if (wake_.isCancelled()) continue;
    // A fire 3 h away gives a sleep of 1 h and then another look; one already past gives zero.
    const absl::Duration until =
        next ? std::clamp(*next - setup_.clock->now(), absl::ZeroDuration(),
                          kLongestSleep)
             : kLongestSleep;
    (void)co_await setup_.clock->sleep(until, wake_);
  }
  // The relayed changes end before the run does.
  { auto guard = co_await changes_.lock(); }
  // Still untried when the loop ended because nothing was left to wait for, so the timer is
  // brought in line with the store here.
  if (!setup_.stop.isCancelled() && !rearmTried) (void)co_await tryRearm();
  co_return 0;
}

}  // namespace orvanta::reminders
