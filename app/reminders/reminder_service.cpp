/*
 * Keeps the system's pending and shown reminders in step with the saved settings and the library's
 * tasks. run takes an action through the store's lock to apply, which changes and saves the
 * settings and then calls reconcile; reconcile removes what no longer fits, plans from the items,
 * adds what is missing and checks that the system kept it. A status action only reads.
 * reconcileAfterEdit wraps a sync for use after a task edit, and cleanUpPending runs just the
 * removing and silencing part.
 */
#include "reminders/reminder_service.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string_view>
#include <tuple>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/errors.h"
#include "core/json.h"
#include "delegation/targets.h"
#include "engine/backend_error.h"
#include "engine/snapshot_clock.h"
#include "reminders/system_reminder_center.h"

namespace orvanta::reminders {
namespace {

// The window in which a passed reminder still counts as firing now.
constexpr absl::Duration kFiringWindow = absl::Seconds(60);
// The pause between the first and the last look at the pending list in reconcile.
constexpr absl::Duration kRecheckWait = absl::Milliseconds(200);

// Messages go through fromUtf8 because some hold characters outside ASCII, such as the curly
// apostrophe. Being noreturn, a call can end a switch case without a break.
[[noreturn]] void refuse(const char* message) {
  throw engine::BackendError(QString::fromUtf8(message), 0);
}

// One node of the outline; only its task is read.
struct OutlineNode {
  std::optional<engine::Item> task;

  static OutlineNode fromJson(const nlohmann::json& value) {
    return {core::optional<engine::Item>(value, "task")};
  }
};

// Copies the alerts whose identifier starts with the prefix, in their order. The full list stays
// with the caller, who needs it to find the test notification by its own identifier.
std::vector<ReminderAlert> ownAlerts(const std::vector<ReminderAlert>& all,
                                     std::string_view prefix) {
  std::vector<ReminderAlert> own;
  for (const ReminderAlert& alert : all) {
    if (alert.id.starts_with(prefix)) own.push_back(alert);
  }
  return own;
}

std::vector<std::string> identifiers(const std::vector<ReminderAlert>& alerts) {
  std::vector<std::string> ids;
  ids.reserve(alerts.size());
  for (const ReminderAlert& alert : alerts) ids.push_back(alert.id);
  return ids;
}

bool holds(const std::vector<ReminderAlert>& alerts, std::string_view id) {
  return std::any_of(
      alerts.begin(), alerts.end(),
      [id](const ReminderAlert& alert) { return alert.id == id; });
}

// One removal call, none when there is nothing to remove.
void removeAll(ReminderCenter& center, std::vector<std::string> pending,
               std::vector<std::string> delivered) {
  if (pending.empty() && delivered.empty()) return;
  center.remove(std::move(pending), std::move(delivered));
}

// Takes the alerts `stale` holds out of `alerts`, keeping the order, and
// answers their identifiers.
template <typename Stale>
std::vector<std::string> takeOut(std::vector<ReminderAlert>& alerts,
                                 Stale stale) {
  std::vector<std::string> taken;
  // The predicate runs once for each alert, before that alert is moved, so collecting identifiers
  // inside it neither repeats nor misses one.
  std::erase_if(alerts, [&](const ReminderAlert& alert) {
    if (!stale(alert)) return false;
    taken.push_back(alert.id);
    return true;
  });
  return taken;
}

// Names the closed states, so a state not listed here counts as open.
bool isOpenTask(const engine::Item& item, std::string_view id) {
  return item.id == id && item.state != "DONE" && item.state != "CANCELLED" &&
         item.state != "PROPOSED" && !item.archived;
}

// The change every action but task makes to the settings, after its check.
struct SettingsChange {
  // A reference to apply's copy of the settings, which is why the const call operators can change
  // it. A refusal leaves by exception before apply writes anything.
  ReminderPreferences& next;
  ReminderAuthorization authorization;

  void operator()(const action::Timing& a) const { next.timing = a.timing; }
  void operator()(const action::Sound& a) const { next.sound = a.on; }
  void operator()(const action::Titles& a) const { next.showTitles = a.shown; }
  void operator()(const action::Lead& a) const {
    // Muted is refused only as the general lead. A single task's override does not pass through
    // here and may hold it.
    if (a.lead == ReminderLead::kMuted) {
      refuse("Use disable to turn off all reminders.");
    }
    next.leadMinutes = a.lead;
  }
  void operator()(const action::Summary& a) const {
    // The time is only checked here and is stored as the text that was given. No time at all means
    // the summary is off and needs no check.
    if (a.time.has_value() && !parseSummaryTime(*a.time).has_value()) {
      refuse("Use a 24-hour time such as 09:00, or off.");
    }
    next.summaryTime = a.time;
  }
  void operator()(const action::Task&) const {}  // needs the items: apply's
  void operator()(const action::Status&) const {}
  void operator()(const action::Sync&) const {}
  // Every state but kAuthorized refuses, so enabled is never saved as true by this action without
  // permission. Any prompt has already been shown by run, and the state seen here was read after
  // it.
  void operator()(const action::Enable&) const {
    switch (authorization) {
      case ReminderAuthorization::kAuthorized:
        break;
      case ReminderAuthorization::kNotDetermined:
        refuse("Turn on reminders in Orvanta Settings to allow notifications.");
      case ReminderAuthorization::kDenied:
        refuse("Allow Orvanta in system settings under Notifications.");
      case ReminderAuthorization::kUnavailable:
        refuse("Open the installed Orvanta app to use notifications.");
    }
    next.enabled = true;
  }
  void operator()(const action::Disable&) const { next.enabled = false; }
};

}  // namespace

QCoro::Task<std::vector<engine::Item>> outlineItems(
    engine::PairTransport& transport) {
  const engine::Packet packet = co_await transport.sendRequest(
      QStringLiteral("/views/outline"), QStringLiteral("GET"));
  std::vector<OutlineNode> nodes =
      core::required<std::vector<OutlineNode>>(packet.data, "nodes");
  std::vector<engine::Item> items;
  items.reserve(nodes.size());
  for (OutlineNode& node : nodes) {
    // Nodes without a task are skipped, so the result can be shorter than the outline; the order
    // is kept.
    if (node.task.has_value()) items.push_back(std::move(*node.task));
  }
  co_return items;
}

// Only the clock's address is kept, so the clock must outlive the service.
ReminderService::ReminderService(ReminderStore store,
                                 std::shared_ptr<ReminderCenter> center,
                                 ItemSource items, core::Clock& clock)
    : store_(std::move(store)),
      center_(std::move(center)),
      items_(std::move(items)),
      clock_(&clock) {}

// A given moment stands still for a whole reconcile, however long its waits take; without one,
// each call reads the clock anew.
absl::Time ReminderService::timeOr(std::optional<absl::Time> now) const {
  return now.has_value() ? *now : clock_->now();
}

QCoro::Task<ReminderReport> ReminderService::run(
    ReminderAction action, bool prompting, PlanMoment moment,
    core::CancelToken token) const {
  // Status changes nothing, so it does not wait for the store's lock.
  if (std::holds_alternative<action::Status>(action)) {
    co_return co_await status();
  }
  // The checks run left to right, so the system is asked for its state only for an enable that may
  // prompt. The prompt comes before the lock, so other holders need not wait for the user's
  // answer.
  if (prompting && std::holds_alternative<action::Enable>(action) &&
      co_await center_->authorizationStatus() ==
          ReminderAuthorization::kNotDetermined) {
    // Whether it was granted, apply reads again.
    (void)co_await center_->requestAuthorization();
  }
  // Captures this coroutine's own parameters by reference. They stay alive because the coroutine
  // waits for withLock to finish before it returns.
  auto body = [this, &action, &moment, &token] {
    return apply(action, moment, token);
  };
  co_return co_await store_.withLock(*clock_, token, std::move(body));
}

QCoro::Task<ReminderReport> ReminderService::apply(
    ReminderAction action, PlanMoment moment, core::CancelToken token) const {
  // Read inside the lock, so a change made by an earlier holder is built upon and not overwritten.
  const ReminderPreferences current = store_.read();
  const ReminderAuthorization authorization =
      co_await center_->authorizationStatus();
  ReminderPreferences next = current;
  std::optional<std::vector<engine::Item>> items;
  if (const auto* task = std::get_if<action::Task>(&action)) {
    (void)delegation::checkTaskID(task->id);
    // These items are handed on to reconcile, which then does not fetch them a second time.
    items = co_await items_();
    const bool open = std::any_of(
        items->begin(), items->end(),
        [&](const engine::Item& i) { return isOpenTask(i, task->id); });
    // An override of a task that is gone or closed may still be removed.
    if (!open &&
        (task->lead.has_value() || !current.overrides.contains(task->id))) {
      refuse("No open task with that ID in this library.");
    }
    if (task->lead.has_value()) {
      next.overrides[task->id] = *task->lead;
    } else {
      next.overrides.erase(task->id);
    }
  } else {
    std::visit(SettingsChange{next, authorization}, action);
  }
  // Saved before the system is brought in line: if reconcile throws, the new settings stay and a
  // later sync can work from them.
  if (next != current) store_.write(next);
  co_return co_await reconcile(std::move(next), authorization, std::move(items),
                               moment, false, std::move(token));
}

// Reports what the system lists now, without planning, so later stays unset. While reminders are
// disabled, upcoming is empty and test is unset.
QCoro::Task<ReminderReport> ReminderService::status() const {
  ReminderReport report;
  report.settings = store_.read();
  report.authorization = co_await center_->authorizationStatus();
  if (report.authorization == ReminderAuthorization::kAuthorized) {
    report.delivery = co_await center_->deliverySettings();
  }
  if (report.settings.enabled) {
    const std::vector<ReminderAlert> pending =
        co_await center_->pendingAlerts();
    std::vector<ReminderAlert> own = ownAlerts(
        pending, reminderPrefix(store_.libraryNamespace().toStdString()));
    // Ties on the moment are settled by identifier, so reminders firing together are listed in the
    // same order each time.
    std::sort(own.begin(), own.end(),
              [](const ReminderAlert& a, const ReminderAlert& b) {
                return std::tie(a.fire, a.id) < std::tie(b.fire, b.id);
              });
    for (const ReminderAlert& alert : own) {
      report.upcoming.push_back(entry(alert));
    }
    const std::vector<ReminderAlert> delivered =
        co_await center_->deliveredAlerts();
    report.test = testReceipt(store_.libraryNamespace().toStdString(), pending,
                              delivered);
  }
  co_return report;
}

QCoro::Task<ReminderReport> ReminderService::reconcile(
    ReminderPreferences settings, ReminderAuthorization authorization,
    std::optional<std::vector<engine::Item>> items, PlanMoment moment,
    bool cleanupOnly, core::CancelToken token) const {
  // Taken before the waits below. Together with reference, read after the items arrive, it bounds
  // the span in which a reminder may have fired during this run.
  const absl::Time start = timeOr(moment.now);
  const std::string libraryNamespace = store_.libraryNamespace().toStdString();
  const std::string prefix = reminderPrefix(libraryNamespace);
  const std::string test = testIdentifier(libraryNamespace);
  ReminderReport report{.settings = settings, .authorization = authorization};

  const std::vector<ReminderAlert> pending = co_await center_->pendingAlerts();
  const std::vector<ReminderAlert> delivered =
      co_await center_->deliveredAlerts();
  std::vector<ReminderAlert> ownPending = ownAlerts(pending, prefix);
  std::vector<ReminderAlert> ownDelivered = ownAlerts(delivered, prefix);

  if (!settings.enabled ||
      authorization != ReminderAuthorization::kAuthorized) {
    // Turned off or not permitted: everything of this library goes, pending and shown. The test
    // notification is looked up by its exact identifier and added to the same removal call.
    std::vector<std::string> pendingIds = identifiers(ownPending);
    std::vector<std::string> deliveredIds = identifiers(ownDelivered);
    if (holds(pending, test)) pendingIds.push_back(test);
    if (holds(delivered, test)) deliveredIds.push_back(test);
    removeAll(*center_, std::move(pendingIds), std::move(deliveredIds));
    co_return report;
  }

  report.delivery = co_await center_->deliverySettings();
  report.test = testReceipt(libraryNamespace, pending, delivered);
  // A pending test that would still sound is removed, not replaced by a silent one, so its receipt
  // goes too.
  if (!settings.sound) {
    const auto sounding = std::find_if(pending.begin(), pending.end(),
                                       [&](const ReminderAlert& alert) {
                                         return alert.id == test && alert.sound;
                                       });
    if (sounding != pending.end()) {
      center_->remove({test}, {});
      report.test.reset();
    }
  }

  // Needs just the identifier and the settings, so these removals happen before the items are
  // fetched and hold even when that fetch fails.
  const auto outdated = [&settings](const ReminderAlert& alert) {
    return isOutdated(alert.id, settings);
  };
  std::vector<std::string> outdatedPending = takeOut(ownPending, outdated);
  std::vector<std::string> outdatedDelivered = takeOut(ownDelivered, outdated);
  removeAll(*center_, std::move(outdatedPending), std::move(outdatedDelivered));

  token.throwIfCancelled();
  if (cleanupOnly) {
    co_await silencePending(std::move(ownPending), settings, moment.now);
    co_return report;
  }

  if (!items.has_value()) {
    // co_await is not allowed inside a catch block, so the error is kept and handled after it.
    // Pending reminders are silenced first if sound is off, then the caller gets the original
    // error.
    std::exception_ptr failure;
    try {
      items = co_await items_();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      co_await silencePending(std::move(ownPending), settings, moment.now);
      std::rethrow_exception(failure);
    }
  }

  // Fetching the items may have taken a while, so the plan starts from a fresh reading and not
  // from start.
  const absl::Time reference = timeOr(moment.now);
  const AlertPlan plan =
      planAlerts(*items, settings, libraryNamespace, reference, moment.zone);
  // The views point into plan.scheduled, so the plan must stay unchanged while this set is in use.
  absl::flat_hash_set<std::string_view> scheduled;
  for (const ReminderAlert& alert : plan.scheduled) scheduled.insert(alert.id);

  // A pending one that is not scheduled stays only while it is firing.
  std::vector<std::string> obsoletePending =
      takeOut(ownPending, [&](const ReminderAlert& alert) {
        if (scheduled.contains(alert.id)) return false;
        // With start at 09:00:00 and reference at 09:00:02, a pending alert for 08:59:30 stays if
        // the plan holds it unchanged, while one for 08:58:50 is removed. The bounds themselves,
        // 08:59:00 and 09:00:02, still count as firing.
        const auto planned = plan.alerts.find(alert.id);
        const bool firing =
            alert.fire >= start - kFiringWindow && alert.fire <= reference &&
            planned != plan.alerts.end() && planned->second == alert;
        return !firing;
      });
  // A shown one stays while the plan still says the same (its sound aside).
  std::vector<std::string> obsoleteDelivered =
      takeOut(ownDelivered, [&](const ReminderAlert& alert) {
        const auto planned = plan.alerts.find(alert.id);
        return planned == plan.alerts.end() ||
               planned->second.fire != alert.fire ||
               planned->second.title != alert.title ||
               planned->second.body != alert.body;
      });
  removeAll(*center_, std::move(obsoletePending), std::move(obsoleteDelivered));

  // Holds pointers into ownPending, which must not grow or shrink from here on. For a repeated
  // identifier the first alert wins.
  absl::flat_hash_map<std::string_view, const ReminderAlert*> pendingById;
  for (const ReminderAlert& alert : ownPending) {
    pendingById.emplace(alert.id, &alert);
  }
  std::vector<const ReminderAlert*> additions;
  for (const ReminderAlert& alert : plan.scheduled) {
    const auto found = pendingById.find(alert.id);
    // Alerts that already match in full are left alone. A changed one, even if only its sound
    // differs, is added under the same identifier without being removed first.
    if (found == pendingById.end() || *found->second != alert) {
      additions.push_back(&alert);
    }
  }

  // One failed add does not stop the rest; a cancel does. Failed identifiers are then removed, so
  // an earlier alert pending under the same one does not stay behind with old content.
  std::vector<std::string> failed;
  for (const ReminderAlert* alert : additions) {
    token.throwIfCancelled();
    ReminderAlert added = *alert;
    try {
      co_await center_->add(std::move(added));
    } catch (const core::Cancelled&) {
      throw;
    } catch (...) {
      failed.push_back(alert->id);
    }
  }
  if (!failed.empty()) {
    center_->remove(std::move(failed), {});
    refuse(
        "Orvanta couldn’t schedule every reminder. Check notification "
        "settings and try again.");
  }

  if (!additions.empty()) {
    // Looks at most twice: if something is missing or different at check 0 it waits 200 ms, and at
    // check 1 it refuses. Without additions there is nothing to confirm and the loop is skipped.
    for (int check = 0;; ++check) {
      const std::vector<ReminderAlert> listed =
          ownAlerts(co_await center_->pendingAlerts(), prefix);
      absl::flat_hash_map<std::string_view, const ReminderAlert*> listedById;
      for (const ReminderAlert& alert : listed) {
        listedById.emplace(alert.id, &alert);
      }
      const absl::Time now = timeOr(moment.now);
      const bool kept = std::all_of(
          plan.scheduled.begin(), plan.scheduled.end(),
          [&](const ReminderAlert& alert) {
            // An alert whose moment has come may already have left the pending list, so its
            // absence is no failure.
            if (alert.fire <= now) return true;
            const auto found = listedById.find(alert.id);
            return found != listedById.end() && *found->second == alert;
          });
      if (kept) break;
      if (check == 1) {
        refuse(
            "Some reminders weren’t kept by the system. Refresh to try "
            "again.");
      }
      // A sleep that did not run to its end is treated as a cancel.
      if (!co_await clock_->sleep(kRecheckWait, token)) {
        throw core::Cancelled();
      }
    }
  }

  for (const ReminderAlert& alert : plan.scheduled) {
    // Time has moved on during the adds and checks when no fixed moment was given, so alerts that
    // fired meanwhile are left out.
    if (alert.fire > timeOr(moment.now))
      report.upcoming.push_back(entry(alert));
  }
  report.later = static_cast<std::int64_t>(plan.later);
  co_return report;
}

// When sound is off, gives each pending alert still to come a silent copy under its own
// identifier. Alerts that are already silent or due are left as they are.
QCoro::Task<> ReminderService::silencePending(
    std::vector<ReminderAlert> alerts, ReminderPreferences preferences,
    std::optional<absl::Time> now) const {
  if (preferences.sound) co_return;
  for (ReminderAlert& alert : alerts) {
    if (!alert.sound || alert.fire <= timeOr(now)) continue;
    // Copied before the alert is moved from, since the removal below still needs it.
    const std::string id = alert.id;
    ReminderAlert quiet = std::move(alert);
    quiet.sound = false;
    bool replaced = true;
    try {
      co_await center_->add(std::move(quiet));
    } catch (...) {
      replaced = false;
    }
    // If the silent copy could not be added, the reminder is dropped so that it does not sound
    // against the settings.
    if (!replaced) center_->remove({id}, {});
  }
}

// Answers a notice for the user, or nothing when there is no need for one. The task edit is
// already saved by then, so a failure to read the settings or to sync becomes the notice and not
// an error that might suggest the edit failed.
QCoro::Task<std::optional<QString>> ReminderService::reconcileAfterEdit(
    core::CancelToken token) const {
  if (!store_.settingsExist()) co_return std::nullopt;
  std::optional<ReminderPreferences> settings;
  try {
    settings = store_.read();
  } catch (...) {
  }
  if (!settings.has_value()) co_return afterEditNotice();
  if (!settings->enabled) co_return std::nullopt;
  std::optional<ReminderAuthorization> authorization;
  try {
    const PlanMoment moment{.zone = engine::calendarFor("")};
    ReminderAction sync = action::Sync{};
    const ReminderReport report =
        co_await run(std::move(sync), false, moment, token);
    authorization = report.authorization;
  } catch (...) {
  }
  // If run threw, authorization is still empty, and an empty optional differs from kAuthorized.
  // This one test therefore covers both a failed sync and missing permission.
  if (authorization != ReminderAuthorization::kAuthorized) {
    co_return afterEditNotice();
  }
  co_return std::nullopt;
}

// Goes straight to reconcile in its cleanup mode: the settings are read but not written, no items
// are fetched and no new reminders are planned.
QCoro::Task<> ReminderService::cleanUpPending(core::CancelToken token) const {
  ReminderPreferences settings = store_.read();
  const ReminderAuthorization authorization =
      co_await center_->authorizationStatus();
  const PlanMoment moment{.zone = engine::calendarFor("")};
  (void)co_await reconcile(std::move(settings), authorization, std::nullopt,
                           moment, true, std::move(token));
}

ReminderService makeReminderService(engine::PairTransport& transport,
                                    const engine::LibraryLocation& location) {
  static core::SystemClock clock;  // stateless
  // The transport is captured by reference, so it must outlive the service and its copies.
  ItemSource items = [&transport] { return outlineItems(transport); };
  return ReminderService(ReminderStore::forLibrary(location.libraryNamespace,
                                                   location.environment),
                         std::make_shared<SystemReminderCenter>(),
                         std::move(items), clock);
}

QString afterEditNotice() {
  return QStringLiteral(
      "Task changes saved. Open Orvanta on this computer to check reminders. "
      "Do not repeat the task change.");
}

}  // namespace orvanta::reminders
