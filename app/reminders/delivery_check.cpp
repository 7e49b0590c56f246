/*
 * Sends a test notification, then looks for it among the shown ones, and words the settings that
 * would hide or delay reminders. ReminderService::sendTest schedules one alert a few seconds ahead
 * and returns its fire time; DeliveryCheck::run calls it under the store's lock, sleeps, and
 * compares the shown alerts with that id and time. The check's state changes through set(), which
 * tells the view. After each await, run() learns whether it was cancelled before it touches the
 * object again.
 */
#include "reminders/delivery_check.h"

#include <QStringList>
#include <exception>
#include <string>
#include <utility>

#include "core/errors.h"
#include "engine/backend_error.h"

namespace orvanta::reminders {

namespace {

QString notReadyText() {
  return QStringLiteral(
      "Turn on reminders and allow notifications before sending a test.");
}

// Looks each second after the first look, eight looks in all.
constexpr int kLooks = 8;

}  // namespace

QCoro::Task<ReminderTestReceipt> ReminderService::sendTest(
    ReminderCenter& system, std::optional<absl::Time> now) const {
  const ReminderPreferences preferences = store_.read();
  // Thrown before the centre is asked, so a library with reminders off costs no authorization
  // read.
  if (!preferences.enabled) throw engine::BackendError(notReadyText(), 0);
  if (co_await system.authorizationStatus() !=
      ReminderAuthorization::kAuthorized) {
    throw engine::BackendError(notReadyText(), 0);
  }
  const absl::Time start = now.has_value() ? *now : clock_->now();
  // Dropping the fraction first gives a whole second: 14:30:00.7 becomes 14:30:06, so the alert
  // fires more than 5 and at most 6 seconds after start.
  const absl::Time fire = absl::FromUnixSeconds(absl::ToUnixSeconds(start) + 6);
  // Named before the await: GCC 12 mishandles a braced temporary there.
  ReminderAlert alert{
      .id = testIdentifier(store_.libraryNamespace().toStdString()),
      .fire = fire,
      .title = "Orvanta test",
      .body = "This is how a reminder will appear.",
      .sound = preferences.sound};
  // A pending earlier test is replaced by the addition under the same id.
  system.remove({}, {alert.id});
  // An error here reaches the caller with the earlier shown test already removed.
  co_await system.add(alert);
  co_return ReminderTestReceipt{.state = ReminderTestReceipt::State::kScheduled,
                                .fire = fire};
}

std::optional<QString> deliveryWarning(bool sound,
                                       const ReminderDelivery& delivery) {
  QStringList sentences;
  // The sentence on provisional permission stands in for the one on banners, so the two are not
  // given together.
  if (delivery.provisional) {
    sentences << QStringLiteral(
        "Orvanta only has permission to send notifications without alerts.");
  } else if (!delivery.banners) {
    sentences << QStringLiteral("Banners are off in notification settings.");
  }
  if (sound && !delivery.sounds) {
    sentences << QStringLiteral(
        "Notification sounds are off in system settings.");
  }
  if (delivery.scheduledDelivery) {
    sentences << QStringLiteral(
        "Scheduled delivery can delay reminders until your next summary.");
  }
  if (sentences.isEmpty()) return std::nullopt;
  return sentences.join(u' ');
}

QString testSentText() {
  return QStringLiteral("Look for a test notification in a few seconds.");
}

QString testDeliveredText() {
  return QStringLiteral("Test delivered to the notification list.");
}

QString testNotSeenText() {
  return QStringLiteral(
      "Didn\u2019t see a banner? Check Do Not Disturb and notification "
      "settings. Dismissed alerts can\u2019t be verified.");
}

DeliveryCheck::DeliveryCheck(ReminderService service,
                             std::shared_ptr<ReminderCenter> system,
                             core::Clock& clock, QObject* parent)
    : QObject(parent),
      service_(std::move(service)),
      system_(std::move(system)),
      clock_(clock) {}

void DeliveryCheck::start() {
  // checking_ is set before the run is spawned, so a second call finds it true however early it
  // comes.
  if (checking_) return;
  set(true, std::nullopt, false);
  core::spawn(this, [this](core::CancelToken token) { return run(token); });
}

void DeliveryCheck::set(bool checking, std::optional<QString> feedback,
                        bool confirmed) {
  // All three values are stored before the signal, so a slot that reads them sees one consistent
  // state.
  checking_ = checking;
  feedback_ = std::move(feedback);
  confirmed_ = confirmed;
  emit changed();
}

QCoro::Task<> DeliveryCheck::run(core::CancelToken token) {
  // What the awaits use is kept here: the check may be destroyed during one
  // (the token is then cancelled and nothing of it is touched again).
  const ReminderService service = service_;
  const std::shared_ptr<ReminderCenter> system = system_;
  core::Clock& clock = clock_;

  std::exception_ptr failure;
  std::optional<ReminderTestReceipt> receipt;
  try {
    // By reference to this frame: GCC 12 mishandles a coroutine lambda's
    // captured copies here.
    auto send = [&service, &system]() -> QCoro::Task<ReminderTestReceipt> {
      ReminderTestReceipt sent = co_await service.sendTest(*system);
      co_return sent;
    };
    receipt = co_await service.store().withLock(clock, token, std::move(send));
  } catch (...) {
    // Kept for later, because the token must be checked before set() may touch the object.
    failure = std::current_exception();
  }
  if (token.isCancelled()) co_return;
  if (failure) {
    set(false, core::describe(failure), false);
    co_return;
  }
  set(true, testSentText(), false);

  // This look can come up to a second before the alert fires; the later looks make up for that.
  if (!co_await clock.sleep(absl::Seconds(5), token)) co_return;
  const std::string id =
      testIdentifier(service.store().libraryNamespace().toStdString());
  for (int looks = 0;;) {
    std::vector<ReminderAlert> delivered;
    try {
      delivered = co_await system->deliveredAlerts();
    } catch (...) {
      failure = std::current_exception();
    }
    if (token.isCancelled()) co_return;
    if (failure) {
      set(false, core::describe(failure), false);
      co_return;
    }
    for (const ReminderAlert& alert : delivered) {
      // Each test of a library has the same id, so the fire time tells this one from an earlier
      // one.
      if (alert.id == id && alert.fire == receipt->fire) {
        set(false, testDeliveredText(), true);
        co_return;
      }
    }
    // The sleep comes before the count: the eighth look is at 12 s, and the check gives up at 13
    // s.
    if (!co_await clock.sleep(absl::Seconds(1), token)) co_return;
    if (++looks == kLooks) {
      set(false, testNotSeenText(), false);
      co_return;
    }
  }
}

}  // namespace orvanta::reminders
