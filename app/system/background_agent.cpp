/*
 * Applies a requested change to a background agent and turns the resulting status into a report
 * with text. A request reads the status first, stops there if it is only a query or the agent
 * already stands as asked, and otherwise registers or unregisters and reads the status again to
 * confirm. The install test gates those reads, so a program outside the install folders gets
 * kUnavailable without the agent being asked. That test compares resolved paths, so links and ".."
 * do not change the answer.
 */
#include "system/background_agent.h"

#include <QFile>
#include <QProcessEnvironment>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/errors.h"
#include "core/paths.h"
#include "engine/backend_error.h"

namespace orvanta::system {
namespace {

// Indexed by the enum's value, so the order here must match BackgroundAgentStatus;
// backgroundAgentStatus casts the index back.
constexpr std::string_view kRawValues[] = {"disabled", "enabled",
                                           "requires_approval", "unavailable"};

// `path` with its symbolic links resolved as far as it exists, lexically
// normal, in the local encoding.
std::string resolved(const QString& path) {
  std::error_code error;
  // The weak form accepts a path whose last parts do not exist, where canonical() would report an
  // error.
  std::filesystem::path result = std::filesystem::weakly_canonical(
      std::filesystem::path(QFile::encodeName(path).toStdString()), error);
  // If resolving fails, the path is only tidied as text and its links stay as written.
  if (error) {
    result = std::filesystem::path(QFile::encodeName(path).toStdString())
                 .lexically_normal();
  }
  // A slash left at the end, as in "/opt/", would make isContained look for "/opt//" and miss. A
  // lone "/" is kept.
  std::string text = result.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

[[noreturn]] void refuse(const char* message) {
  throw engine::BackendError(QString::fromUtf8(message), 0);
}

constexpr char kInstalledOnly[] =
    "Background checks require the installed Orvanta app.";
constexpr char kNotConfirmed[] =
    "Orvanta could not confirm the background setting. Check its systemd "
    "user timer and try again.";

// Disabling accepts kUnavailable as well as kDisabled, since both are inactive; enabling accepts
// kRequiresApproval.
bool inState(BackgroundAgentStatus status, AgentChange change) {
  return change == AgentChange::kEnable ? isActive(status) : !isActive(status);
}

// Both references must live until the task ends. updateLoginAgent awaits it at once while its own
// frame holds the by-value `installed`.
QCoro::Task<BackgroundAgentStatus> currentStatus(
    BackgroundAgentService& agent, const InstalledTest& installed) {
  if (!installed()) co_return BackgroundAgentStatus::kUnavailable;
  co_return co_await agent.status();
}

}  // namespace

std::string_view rawValue(BackgroundAgentStatus status) {
  return kRawValues[static_cast<int>(status)];
}

std::optional<BackgroundAgentStatus> backgroundAgentStatus(
    std::string_view raw) {
  for (int i = 0; i < 4; ++i) {
    if (kRawValues[i] == raw) return static_cast<BackgroundAgentStatus>(i);
  }
  return std::nullopt;
}

bool isActive(BackgroundAgentStatus status) {
  return status == BackgroundAgentStatus::kEnabled ||
         status == BackgroundAgentStatus::kRequiresApproval;
}

bool isContained(const QString& file, const QStringList& folders) {
  // Only the folder is compared, so a file is not inside itself: "/opt" has the parent "/", which
  // is not beneath "/opt".
  const std::string parent =
      std::filesystem::path(resolved(file)).parent_path().string();
  for (const QString& folder : folders) {
    const std::string root = resolved(folder);
    if (parent == root) return true;
    // "/" resolves to itself: everything lies beneath it.
    const std::string prefix = root == "/" ? root : root + "/";
    // The slash at the end of the prefix keeps "/optional" from passing as part of "/opt".
    if (parent.starts_with(prefix)) return true;
  }
  return false;
}

bool isInstalled() {
  QStringList folders = {QStringLiteral("/usr"), QStringLiteral("/opt")};
  // If the home folder or the program's own path cannot be found, the program counts as not
  // installed, even for the fixed folders.
  try {
    folders.push_back(core::homeDir(QProcessEnvironment::systemEnvironment()) +
                      QStringLiteral("/.local"));
    return isContained(core::selfExecutable(), folders);
  } catch (const core::Error&) {
    return false;
  }
}

QCoro::Task<BackgroundAgentStatus> updateLoginAgent(
    AgentChange change, BackgroundAgentService& agent,
    InstalledTest installed) {
  const BackgroundAgentStatus current =
      co_await currentStatus(agent, installed);
  if (change == AgentChange::kQuery) co_return current;

  if (current == BackgroundAgentStatus::kUnavailable) {
    if (change == AgentChange::kEnable) refuse(kInstalledOnly);
    // A copy that is not installed may still switch off what an installed
    // one switched on.
    if (isActive(co_await agent.status())) {
      co_await agent.unregisterAgent();
      if (isActive(co_await agent.status())) refuse(kNotConfirmed);
    }
    co_return BackgroundAgentStatus::kUnavailable;
  }
  if (inState(current, change)) co_return current;

  if (change == AgentChange::kEnable) {
    // co_await is not allowed inside a catch block, so the exception is kept here and the status
    // read happens after it.
    std::exception_ptr failure;
    try {
      co_await agent.registerAgent();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // A registration that failed but now waits for approval counts as a result; otherwise the
      // first error goes on unchanged.
      if (installed() &&
          co_await agent.status() == BackgroundAgentStatus::kRequiresApproval) {
        co_return BackgroundAgentStatus::kRequiresApproval;
      }
      std::rethrow_exception(failure);
    }
  } else {
    co_await agent.unregisterAgent();
  }

  // A call that returned without error is not proof: the status must show the change.
  const BackgroundAgentStatus after = co_await currentStatus(agent, installed);
  if (!inState(after, change)) refuse(kNotConfirmed);
  co_return after;
}

nlohmann::ordered_json WeatherBackground::Report::toJson() const {
  return {{"status", std::string(rawValue(status))},
          {"active", active},
          {"registered", registered},
          {"intervalSeconds", intervalSeconds},
          {"message", message}};
}

WeatherBackground::Report WeatherBackground::reportOf(
    BackgroundAgentStatus status) {
  const char* message = "";
  switch (status) {
    case BackgroundAgentStatus::kDisabled:
      message = "Checks run while Orvanta is open.";
      break;
    case BackgroundAgentStatus::kEnabled:
      message =
          "Every 15 minutes while signed in and awake, using this account’s "
          "default library.";
      break;
    case BackgroundAgentStatus::kRequiresApproval:
      message = "Allow Orvanta in system settings to start background checks.";
      break;
    case BackgroundAgentStatus::kUnavailable:
      message = kInstalledOnly;
      break;
  }
  // An agent waiting for approval is registered but not active, so the two flags differ for that
  // status alone.
  return Report{.status = status,
                .active = status == BackgroundAgentStatus::kEnabled,
                .registered = isActive(status),
                .intervalSeconds = 900,
                .message = message};
}

QCoro::Task<WeatherBackground::Report> WeatherBackground::report(
    AgentChange change) const {
  co_return reportOf(co_await updateLoginAgent(change, service_, installed_));
}

}  // namespace orvanta::system
