#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/clock.h"
#include "engine/backend.h"
#include "engine/location.h"
#include "engine/pair_transport.h"
#include "reminders/reminder_center.h"
#include "reminders/reminder_service.h"
#include "system/background_agent.h"

// The reminder background agent: a systemd user timer that runs
// `Orvanta --cli reminders background check` about once a minute, so the
// default library's pending notifications follow its changes while the app
// is closed. Main thread (or the command's); every answer is read afresh.
namespace orvanta::reminders {

// What the agent reaches of the system. Each part left empty is the real
// one: the desktop's centre, the Reminders systemd units, isInstalled, the
// password entry's home and the system clock.
struct BackgroundSystem {
  std::shared_ptr<ReminderCenter> center{};
  std::shared_ptr<system::BackgroundAgentService> agent{};
  system::InstalledTest installed{};
  std::function<QString()> accountHome{};  // throws when there is none
  core::Clock* clock = nullptr;
};

class ReminderBackground {
 public:
  // Raw values "status", "enable", "disable", "check".
  enum class Operation { kStatus, kEnable, kDisable, kCheck };

  struct Report {
    system::BackgroundAgentStatus status =
        system::BackgroundAgentStatus::kUnavailable;
    bool registered = false;  // isActive(status)
    bool active = false;      // enabled and nothing stands in its way
    bool canEnable = false;
    bool checked = false;  // a check brought the notifications in step
    int intervalSeconds = 60;
    QString message;

    // Camel-case keys in field order, status as its raw value.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Report&, const Report&) = default;
  };

  // For the library `backend` serves. Sends nothing and cannot fail.
  explicit ReminderBackground(engine::ZorvilBackend& backend,
                              BackgroundSystem system = {});
  // For `location`'s library over `transport`, asking the engine program at
  // `executable` where the default library lies. `transport` must outlive
  // this value and its tasks.
  ReminderBackground(engine::PairTransport& transport,
                     const engine::LibraryLocation& location,
                     QString executable, BackgroundSystem system = {});

  [[nodiscard]] const ReminderService& reminders() const { return reminders_; }

  // Runs `operation` and reports where the agent stands after it. Enable
  // throws BackendError (status 0) with the message its report would carry
  // when anything stands in the way, registering nothing. Errors of the
  // agent's switch, the settings lock and the service pass on unchanged;
  // a settings file that does not read is reported in fixed words.
  [[nodiscard]] QCoro::Task<Report> report(Operation operation) const;

  // The report of an agent in `status` with the problem `message` (none:
  // nothing stands in the way).
  [[nodiscard]] static Report makeReport(system::BackgroundAgentStatus status,
                                         std::optional<QString> message,
                                         bool checked);

 private:
  struct Filled {};
  ReminderBackground(engine::PairTransport& transport,
                     const engine::LibraryLocation& location,
                     QString executable, BackgroundSystem system, Filled);

  // What stands in the way of an agent in `status`, none when nothing
  // does; a check does its clean-up or its sync on the way.
  [[nodiscard]] QCoro::Task<std::optional<QString>> obstacle(
      Operation operation, system::BackgroundAgentStatus status) const;
  // The service's clean-up under the settings lock.
  [[nodiscard]] QCoro::Task<> cleanUp() const;

  ReminderService reminders_;
  std::shared_ptr<ReminderCenter> center_;
  std::shared_ptr<system::BackgroundAgentService> agent_;
  std::function<QCoro::Task<bool>()> isDefaultLibrary_;
  std::function<bool()> libraryAvailable_;
  system::InstalledTest installed_;
  core::Clock* clock_;
};

// The operation a command word names exactly, else none.
[[nodiscard]] std::optional<ReminderBackground::Operation> backgroundOperation(
    const QString& word);

// Whether `location` is the account's default library: the environment's
// HOME (when set) is `accountHome`, and the library that an environment of
// only that HOME (and XDG_DATA_HOME, when set) resolves to, asking the
// engine at `engine`, has the same namespace. No account home: false.
[[nodiscard]] QCoro::Task<bool> isDefaultLibrary(
    engine::LibraryLocation location, QString engine,
    std::optional<QString> accountHome);

// Whether something is at the location's ZORVIL_FILE.
[[nodiscard]] bool libraryAvailable(const engine::LibraryLocation& location);

}  // namespace orvanta::reminders
