/*
 * Builds the commands whose work is done by the sync, weather, agent, reminder and settings code.
 * Each factory captures the functions it was given and returns a closure that starts a coroutine
 * with copies of them. Sync and weather share one wrapper, which brings reminders up to date after
 * the words that change tasks. The two tool commands turn text into JSON and back around
 * AgentToolCalls, while the client configuration and the settings never touch the engine. Where a
 * location and backend are used, they are references that must outlive the task.
 */
#include "cli/service_commands.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "agent/access.h"
#include "agent/tools.h"
#include "core/defaults.h"
#include "core/json.h"
#include "engine/backend_error.h"
#include "platform/autostart.h"
#include "reminders/reminder_service.h"
#include "system/settings_command.h"

namespace orvanta::cli {
namespace {

// Sorted keys make the text independent of the order in which a tool filled in its result.
QByteArray toolDocument(const nlohmann::ordered_json& value) {
  return QByteArray::fromStdString(
      core::writeJson(value, {.sortedKeys = true, .escapeSlashes = false}));
}

// `run`, then `reconcile` when it succeeded and the first argument is one
// of `changing`.
QCoro::Task<QByteArray> runReconciling(Command run, Reconcile reconcile,
                                       QStringList changing,
                                       QStringList arguments,
                                       const engine::LibraryLocation& location,
                                       engine::PairTransport& backend) {
  // Worked out first because the next step moves `arguments` away. With no arguments it is false
  // and nothing is reconciled.
  const bool changes =
      !arguments.isEmpty() && changing.contains(arguments.front());
  // An exception from `run` leaves here, which is what limits reconciling to commands that
  // succeeded.
  QByteArray output = co_await run(std::move(arguments), location, backend);
  if (changes) co_await reconcile(backend, location);
  co_return output;
}

// Only the first argument is compared with `changing`, and the match is exact and case-sensitive.
Command reconciling(Command run, Reconcile reconcile, QStringList changing) {
  return [run = std::move(run), reconcile = std::move(reconcile),
          changing = std::move(changing)](
             QStringList arguments, const engine::LibraryLocation& location,
             engine::PairTransport& backend) {
    return runReconciling(run, reconcile, changing, std::move(arguments),
                          location, backend);
  };
}

// The command line's tool set: read-write, with no client to name.
QCoro::Task<nlohmann::ordered_json> descriptors(
    engine::PairTransport& backend, const engine::LibraryLocation& location) {
  // Made anew for each call, so no tool state is carried from one command to the next.
  const agent::AgentTools tools(backend, location,
                                agent::AgentAccess::readWrite);
  co_return tools.toolDescriptors();
}

QCoro::Task<nlohmann::ordered_json> call(
    engine::PairTransport& backend, const engine::LibraryLocation& location,
    QString name, nlohmann::json arguments) {
  const agent::AgentTools tools(backend, location,
                                agent::AgentAccess::readWrite);
  // Awaited here instead of handing on the inner task, so that `tools` stays alive in this frame
  // until the call has finished.
  co_return co_await tools.callTool(name.toStdString(), std::move(arguments));
}

QCoro::Task<QByteArray> listTools(AgentToolCalls tools,
                                  const engine::LibraryLocation& location,
                                  engine::PairTransport& backend) {
  nlohmann::ordered_json descriptors =
      co_await tools.descriptors(backend, location);
  // A braced pair that starts with a string becomes an object member, so this is {"tools": ...}
  // and not a nested array.
  co_return toolDocument({{"tools", std::move(descriptors)}});
}

QCoro::Task<QByteArray> tool(AgentToolCalls tools, ReadInput input,
                             QStringList arguments,
                             const engine::LibraryLocation& location,
                             engine::PairTransport& backend) {
  const QString name = arguments.value(0);
  // Lets a tool that needs no arguments be called by its name alone.
  QByteArray text = QByteArrayLiteral("{}");
  if (arguments.size() > 1) {
    // `input` is called only for "-", since reading standard input can block until its end.
    text = arguments[1] == QLatin1String("-") ? input() : arguments[1].toUtf8();
  }
  nlohmann::json parsed;
  try {
    // The parser's own message is passed on as a core::Error, so callers need not know the JSON
    // library's exception types.
    parsed = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw core::Error(QString::fromUtf8(e.what()));
  }
  // Valid JSON is not enough: "[1]", "3" and "null" all parse but carry no named arguments. The
  // refusal comes before the tool is called.
  if (!parsed.is_object()) {
    throw engine::BackendError(
        QStringLiteral("Supply a JSON object of tool arguments."), 0);
  }
  co_return toolDocument(
      co_await tools.call(backend, location, name, std::move(parsed)));
}

}  // namespace

QCoro::Task<> reconcileRemindersAfterCommand(
    engine::PairTransport& backend, const engine::LibraryLocation& location) {
  // Kept as a local so that the service outlives the await below.
  const reminders::ReminderService service =
      reminders::makeReminderService(backend, location);
  (void)co_await service.reconcileAfterEdit();
}

// The order must follow the fields of AgentToolCalls: first the descriptors, then the call.
AgentToolCalls agentToolCalls() { return {descriptors, call}; }

QByteArray readStandardInput() {
  QByteArray bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    // One read may return less than the buffer holds, as is usual with a pipe, so the bytes are
    // gathered until the end.
    if (n > 0) {
      // Appended by length, so zero bytes in the input are kept.
      bytes.append(buffer, n);
    } else if (n == 0 || errno != EINTR) {
      // Zero means the end of input and is tested before errno, which has meaning only after a
      // failed read. An interrupted read is tried again.
      return bytes;
    }
  }
}

Command syncCommand(Command run, Reconcile reconcile) {
  return reconciling(std::move(run), std::move(reconcile),
                     {QStringLiteral("join"), QStringLiteral("now"),
                      QStringLiteral("undo-join")});
}

Command weatherCommand(Command run, Reconcile reconcile) {
  return reconciling(std::move(run), std::move(reconcile),
                     {QStringLiteral("check"), QStringLiteral("retry")});
}

Command toolsCommand(AgentToolCalls tools) {
  return [tools = std::move(tools)](QStringList,
                                    const engine::LibraryLocation& location,
                                    engine::PairTransport& backend) {
    return listTools(tools, location, backend);
  };
}

Command toolCommand(AgentToolCalls tools, ReadInput input) {
  return [tools = std::move(tools), input = std::move(input)](
             QStringList arguments, const engine::LibraryLocation& location,
             engine::PairTransport& backend) {
    return tool(tools, input, std::move(arguments), location, backend);
  };
}

Command mcpConfigCommand() {
  // This lambda is itself a coroutine, which is sound because it captures nothing: its frame would
  // not keep captures alive once the closure is gone.
  return [](QStringList arguments, const engine::LibraryLocation&,
            engine::PairTransport&) -> QCoro::Task<QByteArray> {
    co_return agent::mcpClientConfig(agent::parseAccessFlags(arguments));
  };
}

Command settingsCommand() {
  return [](QStringList arguments, const engine::LibraryLocation&,
            engine::PairTransport&) -> QCoro::Task<QByteArray> {
    // Both objects are opened for this one command and live until its result has been built.
    core::SettingsDefaults defaults(core::SettingsDefaults::standardPath());
    platform::LoginItem loginItem;
    co_return system::runSettingsCommand(arguments, defaults, loginItem);
  };
}

}  // namespace orvanta::cli
