/*
 * Switches, checks and reports sync that runs while the app is closed. `run` weighs two separate
 * facts, the agent's status and the opt-in marker in the link's directory, and leaves with an
 * early report or refusal when either, or the library itself, rules the work out. Link work comes
 * after those tests, and its failures are turned by `stateOf` into a reason and a message.
 * Enabling throws that message, while `status` and `check` return it in a report.
 * `backgroundReply` wraps `run` for the command line.
 */
#include "synclink/sync_background.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <exception>
#include <utility>

#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "engine/backend_error.h"
#include "engine/location.h"
#include "platform/systemd_agent.h"
#include "reminders/reminder_service.h"
#include "sync/link_failure.h"
#include "sync/link_settings.h"

namespace orvanta::synclink {
namespace {

using Status = system::BackgroundAgentStatus;
using Case = sync::LinkFailure::Case;

// `reason` is a fixed word for programs and `message` a sentence for people. Both point at string
// literals, so a State can be copied freely. Several states share the reason "disabled" and differ
// in the message alone.
struct State {
  const char* reason;
  const char* message;
};

constexpr State kReady{"ready",
                       "Orvanta syncs this connection about once a minute "
                       "while this computer is awake and you’re signed in, "
                       "even after quitting."};
constexpr State kDisabled{
    "disabled",
    "Keep this connected library in sync after you quit Orvanta. Reminders "
    "and weather checks have separate settings."};
// Answer to a `check` that finds the agent not enabled or the marker missing.
constexpr State kCheckOff{"disabled",
                          "Sync after quitting is off for this connection."};
constexpr State kSwitchedOff{"disabled", "Sync runs while Orvanta is open."};
constexpr State kApproval{
    "requires_approval",
    "Allow Orvanta in system settings to start background sync."};
constexpr State kUnavailable{
    "unavailable", "Background sync requires the installed Orvanta app."};
constexpr State kAlternate{
    "alternate_library",
    "Background sync applies only to this computer’s default library."};
constexpr State kUnreadableLibrary{
    "missing_files",
    "Orvanta can’t read the library. Open Orvanta to check its location."};

constexpr char kEnableFailed[] =
    "Orvanta couldn’t enable background sync. Open the installed Orvanta app "
    "and check its systemd user timer.";

// The reason and message of a failure of the link work.
State stateOf(std::exception_ptr error) {
  Case failure;
  try {
    std::rethrow_exception(error);
  } catch (const sync::LinkFailure& e) {
    failure = e.failureCase();
  } catch (...) {
    failure = Case::invalidCode;  // read as unreadable below
  }
  // The switch has no default, so a compiler can point out a new Case that is not placed here;
  // until it is, it falls through to "unreadable".
  switch (failure) {
    case Case::interrupted:
      return {"incomplete", "Open Orvanta to finish or reset this connection."};
    case Case::missingFiles:
      return {"missing_files",
              "A local list file is missing. Open Orvanta to check the "
              "library."};
    // Both mean that someone else holds the library for now, so they share one reason and promise
    // a later try.
    case Case::busy:
    case Case::concurrent:
      return {"concurrent",
              "Another operation is using the library. Background sync will "
              "try later."};
    case Case::keychain:
      return {"keychain_locked",
              "Unlock this computer’s keyring, then check the connection in "
              "Orvanta."};
    case Case::network:
    case Case::unavailable:
      return {"unreachable",
              "Orvanta couldn’t reach the sync service. It will try again "
              "later."};
    case Case::notConnected:
      return {"unpaired",
              "Connect a library before turning on sync after quitting."};
    case Case::invalid:
    case Case::missing:
    case Case::conflict:
    case Case::limit:
    case Case::auth:
      return {"needs_attention",
              "Sync paused to protect your tasks. Open Orvanta and choose "
              "Sync Now to review the connection."};
    // These share the closing answer with exceptions that are no LinkFailure.
    case Case::invalidCode:
    case Case::alreadyConnected:
    case Case::reviewStale:
    case Case::rejoinBlocked:
    case Case::undoUnavailable:
      break;
  }
  return {"unreadable",
          "Orvanta couldn’t verify this library. Open Orvanta to review the "
          "connection."};
}

// Being noreturn, it can end a branch without a return after it. The messages hold typographic
// apostrophes, hence fromUtf8.
[[noreturn]] void refuse(const char* message) {
  throw engine::BackendError(QString::fromUtf8(message), 0);
}

// A report of `status` with every flag but `optedIn` false.
SyncBackground::Report earlyReport(Status status, bool optedIn, State state) {
  // `registered` follows the status, so a report that stops early still shows an active agent.
  // `canEnable` stays false on this path, whatever the status.
  return {.status = status,
          .registered = system::isActive(status),
          .optedIn = optedIn,
          .reason = state.reason,
          .message = state.message};
}

// True for a file of exactly one byte, 0x01. A missing, empty, longer or unreadable file counts as
// not opted in. It takes no lock, so a caller that acts on the answer must read again inside a
// transaction.
bool optedInMarker(const LibraryLink& link) {
  try {
    return core::readFileIfPresent(
               link.directory() +
               QLatin1String(LibraryLink::kBackgroundFile)) ==
           QByteArray(1, '\x01');
  } catch (const core::Error&) {
    return false;
  }
}

// Releases the transaction on every way out.
class Transaction {
 public:
  // When beginTransaction throws, the object was never built and the destructor does not run, so
  // no end is sent without a begin.
  explicit Transaction(LibraryLink& link)
      : link_(link), guard_(link.beginTransaction()) {}
  ~Transaction() { link_.endTransaction(std::move(guard_)); }
  // A copy would end the same transaction twice.
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

 private:
  LibraryLink& link_;
  core::FileLock guard_;
};

// Resolves the location again from an environment holding just HOME and, if set, XDG_DATA_HOME,
// and compares namespaces. Any other variable that led this run to a different library therefore
// shows as a mismatch. The parameters are values because the coroutine can outlive its caller's
// arguments.
QCoro::Task<bool> isDefault(engine::LibraryLocation location, QString engine) {
  const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
  const QString home = core::homeDir(process);
  // A location without HOME passes this test; one with a HOME other than this process's is not the
  // default.
  if (location.environment.contains(QStringLiteral("HOME")) &&
      location.environment.value(QStringLiteral("HOME")) != home) {
    co_return false;
  }
  if (location.problem) co_return false;
  QProcessEnvironment only;
  only.insert(QStringLiteral("HOME"), home);
  // Copied only when set, so that an unset variable is not turned into an empty one.
  if (process.contains(QStringLiteral("XDG_DATA_HOME"))) {
    only.insert(QStringLiteral("XDG_DATA_HOME"),
                process.value(QStringLiteral("XDG_DATA_HOME")));
  }
  const engine::LibraryLocation fresh =
      co_await engine::resolveLibraryLocation(std::move(only), engine);
  co_return !fresh.problem &&
      fresh.libraryNamespace == location.libraryNamespace;
}

QCoro::Task<std::optional<QString>> reconcileAfterEdit(
    engine::ZorvilBackend& backend) {
  const reminders::ReminderService service =
      reminders::makeReminderService(backend, backend.location());
  // Awaited here, not passed on as a task, because `service` lives in this frame.
  co_return co_await service.reconcileAfterEdit();
}

// Fits a Reconcile to the link's change hook, which takes no notice. `reconcile` is held by
// reference and must last until the task ends.
QCoro::Task<> dropNotice(const SyncBackground::Reconcile& reconcile) {
  (void)co_await reconcile();
}

}  // namespace

nlohmann::ordered_json SyncBackground::Report::toJson() const {
  nlohmann::ordered_json out = {{"status", std::string(rawValue(status))},
                                {"registered", registered},
                                {"optedIn", optedIn},
                                {"active", active},
                                {"canEnable", canEnable},
                                {"checked", checked},
                                {"changedLocally", changedLocally},
                                {"uploaded", uploaded},
                                {"intervalSeconds", intervalSeconds},
                                {"reason", reason},
                                {"message", message}};
  if (reminderWarning) out["reminderWarning"] = *reminderWarning;
  return out;
}

SyncBackground SyncBackground::make(engine::ZorvilBackend& backend) {
  const engine::LibraryLocation& location = backend.location();
  SyncBackground made;
  made.agent = std::make_unique<platform::SystemdUserAgent>(
      QString::fromLatin1(platform::kSyncAgent));
  made.link = makeLibraryLink(
      backend, sync::LinkSettings::forLibrary(location.libraryNamespace,
                                              location.environment, false));
  // Copies the location and program path, so this test does not lean on `backend`;
  // `reconcileReminders` below does, by reference.
  made.isDefaultLibrary = [location, engine = backend.executable()] {
    return isDefault(location, engine);
  };
  made.libraryAvailable = [environment = location.environment] {
    // The file is looked up anew on each call, so one that disappears after `make` is noticed. An
    // unset or empty variable counts as unavailable.
    const QString file = environment.value(QStringLiteral("ZORVIL_FILE"));
    if (file.isEmpty()) return false;
    const QFileInfo info(file);
    return info.isFile() && info.isReadable();
  };
  made.reconcileReminders = [&backend] { return reconcileAfterEdit(backend); };
  return made;
}

std::optional<SyncBackground::Action> SyncBackground::actionOf(
    const QString& word) {
  if (word == QLatin1String("status")) return Action::status;
  if (word == QLatin1String("enable")) return Action::enable;
  if (word == QLatin1String("check")) return Action::check;
  if (word == QLatin1String("disable")) return Action::disable;
  return std::nullopt;
}

QCoro::Task<SyncBackground::Report> SyncBackground::run(Action action) {
  // Handled before the library tests, so sync can be switched off for a library that is unreadable
  // or not the default. The agent goes first: if that throws, the marker is left alone.
  if (action == Action::disable) {
    const Status status = co_await system::updateLoginAgent(
        system::AgentChange::kDisable, *agent, installed);
    // Without a directory there is no marker to clear, and no transaction is begun.
    if (QFileInfo(link->directory()).isDir()) {
      const Transaction held(*link);
      link->clearBackgroundOptIn();
    }
    co_return earlyReport(status, false, kSwitchedOff);
  }

  // The agent is not asked when the program is not installed.
  const Status status =
      installed() ? co_await agent->status() : Status::kUnavailable;
  // An unlocked reading, used for the early reports and to decide whether a check goes on.
  const bool firstMarker = optedInMarker(*link);
  const bool enabling = action == Action::enable;
  if (status == Status::kUnavailable) {
    if (enabling) refuse(kUnavailable.message);
    co_return earlyReport(status, firstMarker, kUnavailable);
  }
  // With the agent enabled but no marker, a check ends here as "disabled", without touching the
  // link. `status` and `enable` pass on to the library tests.
  if (action == Action::check && !(status == Status::kEnabled && firstMarker)) {
    co_return earlyReport(
        status, firstMarker,
        status == Status::kRequiresApproval ? kApproval : kCheckOff);
  }
  if (!co_await isDefaultLibrary()) {
    if (enabling) refuse(kAlternate.message);
    co_return earlyReport(status, firstMarker, kAlternate);
  }
  if (!libraryAvailable()) {
    if (enabling) refuse(kUnreadableLibrary.message);
    co_return earlyReport(status, firstMarker, kUnreadableLibrary);
  }

  // Stays empty unless a sync ran, which is what `checked` and, for a check, `optedIn` report
  // below.
  std::optional<LinkReceipt> receipt;
  bool optedIn = false;
  std::exception_ptr failure;
  try {
    if (action == Action::check) {
      if (optedInMarker(*link)) {
        const Transaction held(*link);
        // Read again now that the transaction is held: `disable` clears the marker inside a
        // transaction of its own and may have done so since the first reading.
        if (optedInMarker(*link)) {
          // Repeated for the same reason, as the library may have moved while the earlier steps
          // waited. The failure is caught below and reported as "missing_files".
          if (!co_await isDefaultLibrary() || !libraryAvailable()) {
            throw sync::LinkFailure(Case::missingFiles);
          }
          LibraryLink::ChangeHook hook = [this] {
            return dropNotice(reconcileReminders);
          };
          // Awaited while `held` is in scope, so the transaction covers the whole sync.
          receipt = co_await link->syncNow(std::move(hook));
        }
      }
      optedIn = receipt.has_value();
    } else {
      // `status` passes false and `enable` true.
      optedIn = co_await link->backgroundOptIn(enabling);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const State state = stateOf(failure);
    if (enabling) refuse(state.message);
    co_return earlyReport(status, firstMarker, state);
  }

  Status now = status;
  if (enabling) {
    bool registered = true;
    try {
      // The link's opt-in comes before the agent, so a link that fails has already led to a
      // refusal and the agent is unchanged.
      now = co_await system::updateLoginAgent(system::AgentChange::kEnable,
                                              *agent, installed);
    } catch (...) {
      registered = false;
    }
    if (!registered) refuse(kEnableFailed);
  }

  // An enabled agent with the opt-in gives `active` and "ready"; an enabled agent without it gives
  // "disabled". With no receipt, `checked`, `changedLocally` and `uploaded` are false.
  Report report{.status = now,
                .registered = system::isActive(now),
                .optedIn = optedIn,
                .active = now == Status::kEnabled && optedIn,
                .canEnable = now != Status::kUnavailable,
                .checked = receipt.has_value(),
                .changedLocally = receipt && receipt->changedLocally,
                .uploaded = receipt && receipt->uploaded,
                .reason = "",
                .message = ""};
  const State state = now == Status::kRequiresApproval ? kApproval
                      : report.active                  ? kReady
                                                       : kDisabled;
  report.reason = state.reason;
  report.message = state.message;
  if (report.changedLocally) {
    // The hook threw its notice away, so reminders are reconciled once more here to get one for
    // the report.
    if (const std::optional<QString> notice = co_await reconcileReminders()) {
      report.reminderWarning = notice->toStdString();
    }
  }
  co_return report;
}

QCoro::Task<QByteArray> SyncBackground::backgroundReply(QStringList arguments) {
  // No word, or more than one, counts the same as an unknown word.
  const std::optional<Action> action =
      arguments.size() == 1 ? actionOf(arguments.front()) : std::nullopt;
  if (!action) refuse("Use sync background status, enable, check or disable.");
  const Report report = co_await run(*action);
  const nlohmann::ordered_json reply = {{"background", report.toJson()}};
  co_return QByteArray::fromStdString(core::commandLineJson(reply));
}

}  // namespace orvanta::synclink
