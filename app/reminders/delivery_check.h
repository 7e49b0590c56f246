#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "core/async.h"
#include "core/clock.h"
#include "reminders/reminder_center.h"
#include "reminders/reminder_report.h"
#include "reminders/reminder_service.h"

// The delivery check: what the desktop's notification settings would hide,
// and a test notification that is sent and then looked for among the shown
// ones. Main thread.
namespace orvanta::reminders {

// The sentences that explain how `delivery` would hide or delay reminders,
// joined by one space, given the library's sound setting; none when
// nothing would.
[[nodiscard]] std::optional<QString> deliveryWarning(
    bool sound, const ReminderDelivery& delivery);

// The feedback texts of the check.
[[nodiscard]] QString testSentText();
[[nodiscard]] QString testDeliveredText();
[[nodiscard]] QString testNotSeenText();

// One library's check as a view shows it: start() sends the test under the
// settings lock and looks for it among the shown notifications of `system`
// 5 s later and then each second, eight times in all. The sleeps run on
// `clock`, which must outlive the check. Destroying the check cancels a
// running one without a word.
class DeliveryCheck : public QObject {
  Q_OBJECT

 public:
  DeliveryCheck(ReminderService service, std::shared_ptr<ReminderCenter> system,
                core::Clock& clock, QObject* parent = nullptr);

  [[nodiscard]] bool checking() const { return checking_; }
  [[nodiscard]] const std::optional<QString>& feedback() const {
    return feedback_;
  }
  [[nodiscard]] bool confirmed() const { return confirmed_; }

  // Starts a check; nothing while one runs.
  void start();

 signals:
  // After any of the three values changed.
  void changed();

 private:
  [[nodiscard]] QCoro::Task<> run(core::CancelToken token);
  void set(bool checking, std::optional<QString> feedback, bool confirmed);

  ReminderService service_;
  std::shared_ptr<ReminderCenter> system_;
  core::Clock& clock_;
  bool checking_ = false;
  std::optional<QString> feedback_;
  bool confirmed_ = false;
};

}  // namespace orvanta::reminders
