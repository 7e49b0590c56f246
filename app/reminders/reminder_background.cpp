/*
 * Answers status, enable, disable and check requests for the agent that refreshes reminders in the
 * background. Each request first queries or disables the agent, then looks for the first obstacle
 * to refreshing this library, and finally turns status and obstacle into a report. Enabling waits
 * until no obstacle is found. A check also syncs the reminders, or cleans up pending ones when
 * reminders are off or the library is gone. The system parts a caller leaves out are filled in
 * before any member is built from them.
 */
#include "reminders/reminder_background.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <array>
#include <utility>

#include "core/errors.h"
#include "core/paths.h"
#include "engine/backend_error.h"
#include "engine/snapshot_clock.h"
#include "platform/systemd_agent.h"
#include "reminders/system_reminder_center.h"

namespace orvanta::reminders {
namespace {

using Status = system::BackgroundAgentStatus;
using Operation = ReminderBackground::Operation;

// The texts below hold characters outside ASCII, such as the curly apostrophe, so they must be
// decoded as UTF-8.
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

constexpr char kDisabledText[] =
    "Keep reminders in step with changes from Zorvil, even after you quit "
    "Orvanta.";
constexpr char kEnabledText[] =
    "Orvanta checks the default library about once a minute while this "
    "computer is awake and you’re signed in.";
constexpr char kApprovalText[] =
    "Allow Orvanta in system settings to start background checks.";
constexpr char kUnavailableText[] =
    "Background checks require the installed Orvanta app.";
constexpr char kNotDefaultText[] =
    "Background refresh applies only to this computer’s default library.";
constexpr char kUnreadableText[] =
    "Orvanta couldn’t read the reminder settings for this library.";
constexpr char kOffText[] =
    "Turn on reminders for this computer to use background refresh.";
constexpr char kMissingText[] =
    "Orvanta can’t find the library. Open your task list to check its "
    "location.";
constexpr char kNotAllowedText[] =
    "Allow Orvanta notifications in system settings to use background "
    "refresh.";

// The order must match the values of Operation, because backgroundOperation casts the index:
// "disable" at index 2 becomes the operation with value 2.
constexpr std::array<const char*, 4> kOperationWords = {"status", "enable",
                                                        "disable", "check"};

// Replaces only the parts left unset, so a caller can supply some and take the defaults for the
// rest. The clock is static because the object keeps a bare pointer to it.
BackgroundSystem filled(BackgroundSystem system) {
  static core::SystemClock clock;  // stateless
  if (!system.center) system.center = std::make_shared<SystemReminderCenter>();
  if (!system.agent) {
    system.agent = std::make_shared<platform::SystemdUserAgent>(
        QString::fromLatin1(platform::kRemindersAgent));
  }
  if (!system.installed) system.installed = system::isInstalled;
  if (!system.accountHome) system.accountHome = core::accountHomeDir;
  if (system.clock == nullptr) system.clock = &clock;
  return system;
}

std::optional<QString> accountHomeOf(const std::function<QString()>& home) {
  try {
    return home();
  } catch (const core::Error&) {
    return std::nullopt;  // no account home: no default library either
  }
}

}  // namespace

nlohmann::ordered_json ReminderBackground::Report::toJson() const {
  return nlohmann::ordered_json{
      {"status", std::string(system::rawValue(status))},
      {"registered", registered},
      {"active", active},
      {"canEnable", canEnable},
      {"checked", checked},
      {"intervalSeconds", intervalSeconds},
      {"message", message.toStdString()},
  };
}

ReminderBackground::ReminderBackground(engine::ZorvilBackend& backend,
                                       BackgroundSystem system)
    : ReminderBackground(backend, backend.location(), backend.executable(),
                         std::move(system)) {}

ReminderBackground::ReminderBackground(engine::PairTransport& transport,
                                       const engine::LibraryLocation& location,
                                       QString executable,
                                       BackgroundSystem system)
    : ReminderBackground(transport, location, std::move(executable),
                         filled(std::move(system)), Filled{}) {}

// Expects a system that went through filled: it dereferences the clock, and one center serves both
// reminders_ and center_. The tag keeps this overload apart from the one that delegates to it. The
// transport is captured by reference and must outlive this object, while the location is copied.
ReminderBackground::ReminderBackground(engine::PairTransport& transport,
                                       const engine::LibraryLocation& location,
                                       QString executable,
                                       BackgroundSystem system, Filled)
    : reminders_(
          ReminderStore::forLibrary(location.libraryNamespace,
                                    location.environment),
          system.center, [&transport] { return outlineItems(transport); },
          *system.clock),
      center_(system.center),
      agent_(system.agent),
      isDefaultLibrary_([location, executable = std::move(executable),
                         home = system.accountHome] {
        // The account home is looked up on each call, not once at construction.
        return isDefaultLibrary(location, executable, accountHomeOf(home));
      }),
      libraryAvailable_([location] { return libraryAvailable(location); }),
      installed_(system.installed),
      clock_(system.clock) {}

// The message is the obstacle, if there is one. With kEnabled and an obstacle, active and
// canEnable are false and the obstacle's text is shown, while registered still follows the status
// alone.
ReminderBackground::Report ReminderBackground::makeReport(
    Status status, std::optional<QString> message, bool checked) {
  Report report;
  report.status = status;
  report.registered = system::isActive(status);
  report.checked = checked;
  report.canEnable = !message && status != Status::kUnavailable;
  report.active = !message && status == Status::kEnabled;
  switch (status) {
    case Status::kDisabled:
      report.message = message ? *message : text(kDisabledText);
      break;
    case Status::kEnabled:
      report.message = message ? *message : text(kEnabledText);
      break;
    // Here and for kUnavailable the status text wins over the obstacle's, though an obstacle still
    // turns canEnable off.
    case Status::kRequiresApproval:
      report.message = text(kApprovalText);
      break;
    case Status::kUnavailable:
      report.message = text(kUnavailableText);
      break;
  }
  return report;
}

QCoro::Task<> ReminderBackground::cleanUp() const {
  const core::CancelToken token;
  co_await reminders_.store().withLock(
      *clock_, token, [this] { return reminders_.cleanUpPending(); });
}

// Gives the text of the first obstacle, or none when refresh may go ahead, so the order of the
// tests decides what the user reads. The cleanup and the sync run only for kCheck.
QCoro::Task<std::optional<QString>> ReminderBackground::obstacle(
    Operation operation, Status status) const {
  const bool check = operation == Operation::kCheck;
  if (status == Status::kUnavailable) co_return text(kUnavailableText);
  // Comes before any cleanup, so a check on another library leaves that library's reminders alone.
  if (!co_await isDefaultLibrary_()) co_return text(kNotDefaultText);

  std::optional<ReminderPreferences> settings;
  try {
    settings = reminders_.store().read();
  } catch (const core::Error&) {
    // Shown in fixed words whatever went wrong.
  }
  if (!settings) co_return text(kUnreadableText);
  if (!settings->enabled) {
    // Without stored settings the check leaves here without taking the store's lock.
    if (check && reminders_.store().settingsExist()) co_await cleanUp();
    co_return text(kOffText);
  }
  if (!libraryAvailable_()) {
    if (check) co_await cleanUp();
    co_return text(kMissingText);
  }

  ReminderAuthorization authorization = ReminderAuthorization::kUnavailable;
  // A check uses the permission its own sync reports, so the sync has already run by the time a
  // missing permission is noticed. Other operations just ask the center.
  if (check) {
    const ReminderAction sync = action::Sync{};
    const PlanMoment moment{.zone = engine::calendarFor("")};
    const ReminderReport synced = co_await reminders_.run(sync, false, moment);
    authorization = synced.authorization;
  } else {
    authorization = co_await center_->authorizationStatus();
  }
  if (authorization != ReminderAuthorization::kAuthorized) {
    co_return text(kNotAllowedText);
  }
  co_return std::nullopt;
}

QCoro::Task<ReminderBackground::Report> ReminderBackground::report(
    Operation operation) const {
  // Enabling starts as a mere query, so that a refusal below leaves the agent unchanged. Disabling
  // acts at once, so that no obstacle can keep the agent on.
  const system::AgentChange change = operation == Operation::kDisable
                                         ? system::AgentChange::kDisable
                                         : system::AgentChange::kQuery;
  Status status =
      co_await system::updateLoginAgent(change, *agent_, installed_);
  // An agent that is not enabled ends the check before obstacle, so neither sync nor cleanup runs.
  if (operation == Operation::kCheck && status != Status::kEnabled) {
    co_return makeReport(status, std::nullopt, false);
  }

  const std::optional<QString> problem = co_await obstacle(operation, status);
  if (problem) {
    Report refused = makeReport(status, problem, false);
    // Only enabling fails with an error. The others return the refusal as a report, in which
    // checked is false even if a check has cleaned up.
    if (operation == Operation::kEnable) {
      throw engine::BackendError(refused.message, 0);
    }
    co_return refused;
  }
  if (operation == Operation::kCheck) {
    co_return makeReport(status, std::nullopt, true);
  }
  if (operation == Operation::kEnable) {
    // The status is taken anew, so if the agent now waits for approval, the report says so instead
    // of claiming it is enabled.
    status = co_await system::updateLoginAgent(system::AgentChange::kEnable,
                                               *agent_, installed_);
  }
  co_return makeReport(status, std::nullopt, false);
}

// The match is exact and case-sensitive: "check" is found, "Check" is not.
std::optional<Operation> backgroundOperation(const QString& word) {
  for (std::size_t i = 0; i < kOperationWords.size(); ++i) {
    if (word == QLatin1String(kOperationWords[i])) {
      return static_cast<Operation>(i);
    }
  }
  return std::nullopt;
}

// Works out which library the account would get by default and compares namespaces. The parameters
// are taken by value because the coroutine can outlive its caller's arguments.
QCoro::Task<bool> isDefaultLibrary(engine::LibraryLocation location,
                                   QString engine,
                                   std::optional<QString> accountHome) {
  if (!accountHome || accountHome->isEmpty()) co_return false;
  const QString home = QStringLiteral("HOME");
  const QString xdgData = QStringLiteral("XDG_DATA_HOME");
  // An unset HOME passes; one that differs from the account's, say /home/a against /home/b, is
  // refused without resolving anything.
  const QString ownHome = location.environment.value(home);
  if (!ownHome.isEmpty() && engine::standardizedPath(ownHome) !=
                                engine::standardizedPath(*accountHome)) {
    co_return false;
  }
  // Built from nothing, so other variables of the location, such as ZORVIL_FILE, cannot steer the
  // result towards the library being tested. XDG_DATA_HOME is kept because it can move the default
  // data folder.
  QProcessEnvironment only;
  only.insert(home, *accountHome);
  if (!location.environment.value(xdgData).isEmpty()) {
    only.insert(xdgData, location.environment.value(xdgData));
  }
  const std::optional<QString> program = std::move(engine);
  const engine::LibraryLocation standard =
      co_await engine::resolveLibraryLocation(std::move(only), program);
  co_return !standard.problem &&
      standard.libraryNamespace == location.libraryNamespace;
}

// Looks at the location's own environment, not the process's. The disk is asked on each call, so a
// file removed later is noticed.
bool libraryAvailable(const engine::LibraryLocation& location) {
  const QString file =
      location.environment.value(QStringLiteral("ZORVIL_FILE"));
  return !file.isEmpty() && QFileInfo::exists(file);
}

}  // namespace orvanta::reminders
