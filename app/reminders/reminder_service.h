#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "absl/time/time.h"
#include "core/async.h"
#include "core/clock.h"
#include "engine/item.h"
#include "engine/location.h"
#include "engine/pair_transport.h"
#include "reminders/alert_planner.h"
#include "reminders/reminder_center.h"
#include "reminders/reminder_report.h"
#include "reminders/reminder_settings.h"
#include "reminders/reminder_store.h"

// The reminder service of one library: the verbs that change its reminder
// settings, the status, and the reconcile that brings the desktop's
// notifications in step with the plan. Errors are engine::BackendError
// (status 0) with the sentence to show, or what the settings file, the
// engine or the centre threw, unchanged; a cancelled token ends a reconcile
// with core::Cancelled. Main thread.
namespace orvanta::reminders {

namespace action {
struct Timing {
  ReminderTiming timing = ReminderTiming::kBoth;
  friend bool operator==(const Timing&, const Timing&) = default;
};
struct Sound {
  bool on = true;
  friend bool operator==(const Sound&, const Sound&) = default;
};
struct Titles {
  bool shown = false;
  friend bool operator==(const Titles&, const Titles&) = default;
};
// The default lead; muted is refused.
struct Lead {
  ReminderLead lead = ReminderLead::kAtTime;
  friend bool operator==(const Lead&, const Lead&) = default;
};
// "HH:mm", or none for no summary.
struct Summary {
  std::optional<std::string> time{};
  friend bool operator==(const Summary&, const Summary&) = default;
};
// One task's lead; none removes its override.
struct Task {
  std::string id{};
  std::optional<ReminderLead> lead{};
  friend bool operator==(const Task&, const Task&) = default;
};
struct Status {
  friend bool operator==(const Status&, const Status&) = default;
};
// Changes nothing, reconciles.
struct Sync {
  friend bool operator==(const Sync&, const Sync&) = default;
};
struct Enable {
  friend bool operator==(const Enable&, const Enable&) = default;
};
struct Disable {
  friend bool operator==(const Disable&, const Disable&) = default;
};
}  // namespace action

using ReminderAction =
    std::variant<action::Timing, action::Sound, action::Titles, action::Lead,
                 action::Summary, action::Task, action::Status, action::Sync,
                 action::Enable, action::Disable>;

// The library's items, read only when an action needs them.
using ItemSource = std::function<QCoro::Task<std::vector<engine::Item>>()>;

// The items of the engine's outline, in node order: one GET of
// /api/v1/views/outline through `transport`, its nodes read strictly (a
// node's task absent or null is skipped). The exchange's, the reply's and
// the decoder's errors pass on unchanged (core::DecodingError for a reply
// that is no outline).
[[nodiscard]] QCoro::Task<std::vector<engine::Item>> outlineItems(
    engine::PairTransport& transport);

// Where a plan is made: the reference moment (none: the clock's time,
// read wherever a time is needed) and the zone of the summary days.
struct PlanMoment {
  std::optional<absl::Time> now{};
  absl::TimeZone zone = absl::UTCTimeZone();
};

// A plain value over its store, centre and item source; it keeps nothing
// between calls. Waits (the lock's tries, the re-check) run on `clock`.
class ReminderService {
 public:
  ReminderService(ReminderStore store, std::shared_ptr<ReminderCenter> center,
                  ItemSource items, core::Clock& clock);

  [[nodiscard]] const ReminderStore& store() const { return store_; }
  [[nodiscard]] ReminderCenter& center() const { return *center_; }
  [[nodiscard]] const ItemSource& items() const { return items_; }
  [[nodiscard]] core::Clock& clock() const { return *clock_; }

  // The one entry point. Status reads without the lock; every other action
  // runs apply under the settings lock, whose own failures pass on. With
  // `prompting`, enable first asks for permission while it was never asked
  // (the request's error passes on).
  [[nodiscard]] QCoro::Task<ReminderReport> run(
      ReminderAction action, bool prompting, PlanMoment moment,
      core::CancelToken token = core::CancelToken()) const;

  // The changing path, only under the settings lock: reads the settings,
  // checks and changes them, writes them when they differ, then reconciles.
  [[nodiscard]] QCoro::Task<ReminderReport> apply(
      ReminderAction action, PlanMoment moment,
      core::CancelToken token = core::CancelToken()) const;

  // What is scheduled now, without the lock, changing nothing and reading
  // no items.
  [[nodiscard]] QCoro::Task<ReminderReport> status() const;

  // Brings the library's notifications in step with `settings`: removes
  // what no longer fits, adds what the plan lacks and checks that the
  // centre kept it. `items` none reads the item source when it is needed;
  // `cleanupOnly` stops after the removals. Throws "Orvanta couldn’t
  // schedule every reminder. Check notification settings and try again."
  // when an addition failed (that one is taken out again), "Some reminders
  // weren’t kept by the system. Refresh to try again." when one is still
  // missing after a re-check.
  [[nodiscard]] QCoro::Task<ReminderReport> reconcile(
      ReminderPreferences settings, ReminderAuthorization authorization,
      std::optional<std::vector<engine::Item>> items, PlanMoment moment,
      bool cleanupOnly, core::CancelToken token = core::CancelToken()) const;

  // With sound off, adds the future ones of `alerts` that still sound
  // again without sound; one that cannot be replaced is removed. Never
  // fails.
  [[nodiscard]] QCoro::Task<> silencePending(
      std::vector<ReminderAlert> alerts, ReminderPreferences preferences,
      std::optional<absl::Time> now) const;

  // After another part of the app changed tasks: a sync under the lock,
  // now and in the system's zone, when the library has reminders switched
  // on here. Never fails; answers the notice for the user when the
  // settings do not read, the sync failed or notifications are not
  // allowed.
  [[nodiscard]] QCoro::Task<std::optional<QString>> reconcileAfterEdit(
      core::CancelToken token = core::CancelToken()) const;

  // Removes what no longer fits the settings and silences pending alerts
  // when sound is off, planning nothing; takes no lock. The settings
  // read's and the reconcile's errors pass on.
  [[nodiscard]] QCoro::Task<> cleanUpPending(
      core::CancelToken token = core::CancelToken()) const;

  // Sends the library's test notification through `system` (the desktop's
  // centre, not the service's): fire at `now` (none: the clock's time) in
  // whole seconds plus 6 s, an earlier shown test closed first. Takes no
  // lock; callers hold the settings lock. Throws BackendError("Turn on
  // reminders and allow notifications before sending a test.", 0) when
  // reminders are off (the permission is then not read) or not authorized;
  // the settings read's and the addition's errors pass on. `system` must
  // outlive the call.
  [[nodiscard]] QCoro::Task<ReminderTestReceipt> sendTest(
      ReminderCenter& system, std::optional<absl::Time> now = {}) const;

 private:
  [[nodiscard]] absl::Time timeOr(std::optional<absl::Time> now) const;

  ReminderStore store_;
  std::shared_ptr<ReminderCenter> center_;
  ItemSource items_;
  core::Clock* clock_;
};

// The service every part of the app uses: the store of `location`'s
// library under appDataDir/Reminders, the system centre, the outline items
// over `transport` (which must outlive the service) and the system clock.
[[nodiscard]] ReminderService makeReminderService(
    engine::PairTransport& transport, const engine::LibraryLocation& location);

// The notice reconcileAfterEdit answers.
[[nodiscard]] QString afterEditNotice();

}  // namespace orvanta::reminders
