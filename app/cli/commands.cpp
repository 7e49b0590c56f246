/*
 * Fills the table of command-line commands that a dispatcher runs, wiring the separate subsystems
 * to one call shape: arguments, library location, engine connection. Factory functions supply much
 * of the table, and small local adapters cover subsystems that take other parameters. Capture,
 * sync and weather are also handed the step that reconciles reminders afterwards. Results come
 * back as a task of bytes, and failures travel as exceptions to whoever awaits that task.
 */
#include "cli/commands.h"

#include <utility>

#include "cli/capture.h"
#include "cli/library_commands.h"
#include "cli/service_commands.h"
#include "core/async.h"
#include "engine/backend_error.h"
#include "imports/things_command.h"
#include "reminders/reminders_command.h"
#include "smartlists/smart_list_command.h"
#include "synclink/sync_command.h"
#include "weather/weather_command.h"

namespace orvanta::cli {
namespace {

QCoro::Task<QByteArray> refuse(QString name) {
  // The co_return below is never reached, but it makes this function a coroutine. Without it the
  // error would leave at the call itself instead of through the awaited task.
  throw notAvailableError(name);
  co_return QByteArray();
}

// Reads and converts on the thread pool: a large database takes a while.
QCoro::Task<QByteArray> things(QStringList arguments,
                               const engine::LibraryLocation& location,
                               engine::PairTransport&) {
  const QProcessEnvironment environment = location.environment;
  // The lambda refers to variables in this coroutine's frame, so the task has to be awaited here;
  // handing it back unawaited would leave the references dangling.
  co_return co_await core::runConcurrently([&arguments, &environment] {
    return imports::things::ThingsCommand::run(arguments, environment);
  });
}

QCoro::Task<QByteArray> sync(QStringList arguments,
                             const engine::LibraryLocation& location,
                             engine::PairTransport& backend) {
  co_return co_await synclink::SyncCommand::run(std::move(arguments), backend,
                                                location);
}

}  // namespace

ExitStatus::ExitStatus(int status)
    : core::Error(
          QStringLiteral("The command ended with status %1.").arg(status)),
      status_(status) {}

engine::BackendError notAvailableError(const QString& name) {
  return engine::BackendError(
      QStringLiteral("The %1 command is not available yet.").arg(name), 0);
}

Command notAvailable(QString name) {
  // The closure keeps its own name and copies it into each refusal, so one Command can be run
  // repeatedly.
  return
      [name = std::move(name)](QStringList, const engine::LibraryLocation&,
                               engine::PairTransport&) { return refuse(name); };
}

CommandTable commandTable(const GuiServices& gui) {
  // Designated initializers must follow the declaration order of CommandTable. A member left out
  // becomes an empty std::function, which throws std::bad_function_call when called.
  return CommandTable{
      .view = viewCommand(),
      .capture = captureCommand(reconcileRemindersAfterCommand),
      .get = getCommand(),
      .projects = projectsCommand(),
      .migrate = migrateCommand(),
      .postcard = postcardCommand(dayPostcard, gui),
      .attachments = attachmentsCommand(runAttachments, gui),
      .api = apiCommand(),
      .settings = settingsCommand(),
      .reminders =
          [](QStringList arguments, const engine::LibraryLocation& location,
             engine::PairTransport& backend) {
            return reminders::runRemindersCommand(std::move(arguments),
                                                  location, backend);
          },
      .sync = syncCommand(sync, reconcileRemindersAfterCommand),
      .weather = weatherCommand(&weather::WeatherCommand::run,
                                reconcileRemindersAfterCommand),
      .smartLists = &smartlists::SmartListCommand::run,
      .things = things,
      .tools = toolsCommand(agentToolCalls()),
      .tool = toolCommand(agentToolCalls(), readStandardInput),
      .mcpConfig = mcpConfigCommand(),
  };
}

}  // namespace orvanta::cli
