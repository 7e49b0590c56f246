#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The background agents (reminders, sync, weather checks) as every feature
// sees them: their state, the change a caller asks for and the one routine
// that applies it. Nothing here keeps state; every answer is read afresh.
namespace orvanta::system {

// The state of one agent. Written and read as its raw value ("disabled",
// "enabled", "requires_approval", "unavailable").
enum class BackgroundAgentStatus {
  kDisabled,
  kEnabled,
  kRequiresApproval,
  kUnavailable,
};

[[nodiscard]] std::string_view rawValue(BackgroundAgentStatus status);
// None for any other text.
[[nodiscard]] std::optional<BackgroundAgentStatus> backgroundAgentStatus(
    std::string_view raw);

// Registered with the system, approved or not: enabled or requiresApproval.
[[nodiscard]] bool isActive(BackgroundAgentStatus status);

// What a caller asks of an agent: only its status, to switch it on, or off.
enum class AgentChange { kQuery, kEnable, kDisable };

// One agent as the system knows it. Call and resume on one thread.
class BackgroundAgentService {
 public:
  virtual ~BackgroundAgentService() = default;

  // Never throws: every problem reads as kUnavailable.
  [[nodiscard]] virtual QCoro::Task<BackgroundAgentStatus> status() = 0;
  // Throw the system's error (a core::Error with its message).
  [[nodiscard]] virtual QCoro::Task<> registerAgent() = 0;
  [[nodiscard]] virtual QCoro::Task<> unregisterAgent() = 0;
};

// Whether the folder holding `file` (symbolic links resolved) is one of
// `folders` (each resolved too) or lies beneath one.
[[nodiscard]] bool isContained(const QString& file, const QStringList& folders);

// Whether the running program is installed: its file lies under /usr, /opt
// or the user's ~/.local. Only an installed program switches agents on.
[[nodiscard]] bool isInstalled();

using InstalledTest = std::function<bool()>;

// Reads, switches on or switches off `agent` and answers its resulting
// status. Not installed reads as kUnavailable; switching on then throws
// engine::BackendError "Background checks require the installed Orvanta
// app.", and a change the status does not show afterwards throws "Orvanta
// could not confirm the background setting. Check its systemd user timer and
// try again." (both status 0). Other errors are the agent's, unchanged.
// `agent` must outlive the task.
[[nodiscard]] QCoro::Task<BackgroundAgentStatus> updateLoginAgent(
    AgentChange change, BackgroundAgentService& agent,
    InstalledTest installed = isInstalled);

// The weather checks' agent and its switch.
class WeatherBackground {
 public:
  struct Report {
    BackgroundAgentStatus status = BackgroundAgentStatus::kUnavailable;
    bool active = false;      // status is enabled
    bool registered = false;  // isActive(status)
    int intervalSeconds = 900;
    std::string message;

    // Camel-case keys in field order; the commands print it with
    // core::commandLineJson.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
  };

  // `service` must outlive this value and its tasks.
  explicit WeatherBackground(BackgroundAgentService& service,
                             InstalledTest installed = isInstalled)
      : service_(service), installed_(std::move(installed)) {}

  // Applies `change` through updateLoginAgent and reports the status after
  // it; throws what updateLoginAgent throws, and then makes no report.
  [[nodiscard]] QCoro::Task<Report> report(AgentChange change) const;

  // The report of `status` as it stands.
  [[nodiscard]] static Report reportOf(BackgroundAgentStatus status);

 private:
  BackgroundAgentService& service_;
  InstalledTest installed_;
};

}  // namespace orvanta::system
