#pragma once

// A scripted ReminderCenter for tests of the reminder service and its
// callers: the authorization and delivery settings they are given, pending
// and delivered lists the test fills, additions that fail or are accepted
// but never listed, and every call recorded. Header-only, as FakeTransport
// is, so that only the tests that use it link the reminders package.
#include <QString>
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/backend_error.h"
#include "reminders/alert_planner.h"
#include "reminders/reminder_center.h"
#include "reminders/reminder_report.h"

namespace orvanta::testing {

class FakeReminderCenter final : public reminders::ReminderCenter {
 public:
  struct Removal {
    std::vector<std::string> pending;
    std::vector<std::string> delivered;
    friend bool operator==(const Removal&, const Removal&) = default;
  };

  reminders::ReminderAuthorization authorization =
      reminders::ReminderAuthorization::kAuthorized;
  std::optional<reminders::ReminderDelivery> delivery =
      reminders::ReminderDelivery{
          .banners = true, .sounds = true, .notificationCenter = true};
  // What the system holds; add and remove change them as it would.
  std::vector<reminders::ReminderAlert> pending;
  std::vector<reminders::ReminderAlert> delivered;

  // requestAuthorization answers `grants` and leaves `afterRequest` as the
  // authorization (unchanged when none), or throws `requestError`.
  bool grants = true;
  std::optional<reminders::ReminderAuthorization> afterRequest;
  std::optional<QString> requestError;

  // Additions of these identifiers throw BackendError(addError, 0); those
  // of `unlisted` are accepted and never listed.
  std::set<std::string> failing;
  std::set<std::string> unlisted;
  QString addError = QStringLiteral("The notification was not scheduled.");

  // What was asked.
  int authorizationReads = 0;
  int deliveryReads = 0;
  int pendingReads = 0;
  int deliveredReads = 0;
  int requests = 0;
  std::vector<reminders::ReminderAlert> added;  // accepted additions
  std::vector<Removal> removals;

  QCoro::Task<reminders::ReminderAuthorization> authorizationStatus() override {
    ++authorizationReads;
    co_return authorization;
  }

  QCoro::Task<std::optional<reminders::ReminderDelivery>> deliverySettings()
      override {
    ++deliveryReads;
    co_return delivery;
  }

  QCoro::Task<std::vector<reminders::ReminderAlert>> pendingAlerts() override {
    ++pendingReads;
    // A copy: GCC 12 moves a member named by co_return.
    std::vector<reminders::ReminderAlert> copy = pending;
    co_return copy;
  }

  QCoro::Task<std::vector<reminders::ReminderAlert>> deliveredAlerts()
      override {
    ++deliveredReads;
    std::vector<reminders::ReminderAlert> copy = delivered;
    co_return copy;
  }

  QCoro::Task<bool> requestAuthorization() override {
    ++requests;
    if (requestError.has_value()) throw engine::BackendError(*requestError, 0);
    if (afterRequest.has_value()) authorization = *afterRequest;
    co_return grants;
  }

  void remove(std::vector<std::string> pendingIds,
              std::vector<std::string> deliveredIds) override {
    const auto drop = [](std::vector<reminders::ReminderAlert>& list,
                         const std::vector<std::string>& ids) {
      std::erase_if(list, [&](const reminders::ReminderAlert& alert) {
        return std::find(ids.begin(), ids.end(), alert.id) != ids.end();
      });
    };
    drop(pending, pendingIds);
    drop(delivered, deliveredIds);
    removals.push_back({std::move(pendingIds), std::move(deliveredIds)});
  }

  QCoro::Task<> add(reminders::ReminderAlert alert) override {
    if (failing.contains(alert.id)) throw engine::BackendError(addError, 0);
    added.push_back(alert);
    if (unlisted.contains(alert.id)) co_return;
    const auto same = std::find_if(
        pending.begin(), pending.end(),
        [&](const reminders::ReminderAlert& p) { return p.id == alert.id; });
    if (same != pending.end()) {
      *same = std::move(alert);
    } else {
      pending.push_back(std::move(alert));
    }
  }
};

}  // namespace orvanta::testing
