/*
 * Picks the run mode from the first argument and carries out the two modes that need no window.
 * startProgram makes one engine backend, lets either the agent server or the command line work on
 * it, and keeps the outcome in locals. Then reminder changes settle, the output or error line is
 * written and the engine is stopped, in that order. ProgramContext supplies the environment and
 * every output, so the same path runs against the process or a test.
 */
#include "main/program.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "agent/access.h"
#include "agent/server.h"
#include "cli/command_line.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/paths.h"
#include "engine/location.h"
#include "main/gui_services.h"
#include "reminders/reminder_notifications.h"
#include "reminders/system_reminder_center.h"
#include "sync/link_failure.h"

namespace orvanta::main {
namespace {

const QString kCommandLineSwitch = QStringLiteral("--cli");
const QString kAgentSwitch = QStringLiteral("--mcp");

// Writes all of `bytes` to `fd`; a reader that went away loses them.
void writeAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<std::size_t>(left));
    // A signal that interrupts the write only repeats it; on another error the rest of the bytes
    // is dropped.
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // write may take only part: of 10 bytes with 4 taken, the next round offers the remaining 6.
    p += n;
    left -= n;
  }
}

}  // namespace

Mode modeOf(const QStringList& arguments) {
  // front() needs a non-empty list, so this check comes first.
  if (arguments.isEmpty()) return Mode::window;
  if (arguments.front() == kCommandLineSwitch) return Mode::commandLine;
  if (arguments.front() == kAgentSwitch) return Mode::agentServer;
  return Mode::window;
}

ProgramContext ProgramContext::ofProcess() {
  return ProgramContext{
      .environment = QProcessEnvironment::systemEnvironment(),
      .engine = core::engineExecutable(),
      .writeOutput = [](const QByteArray& bytes) { writeAll(1, bytes); },
      .writeError = [](const QByteArray& bytes) { writeAll(2, bytes); },
      .gui = processGuiServices(),
      .agentInput = 0,
      .agentOutput = 1,
  };
}

QByteArray errorLine(std::exception_ptr error) {
  // The ordered object keeps insertion order, so "error" stays ahead of "code".
  nlohmann::ordered_json line = {
      {"error", core::describe(error).toStdString()}};
  // An exception_ptr shows its type only when rethrown; other types leave the line without a code.
  try {
    std::rethrow_exception(error);
  } catch (const sync::LinkFailure& failure) {
    line["code"] = failure.code().toStdString();
  } catch (...) {
  }
  QByteArray bytes;
  try {
    bytes = QByteArray::fromStdString(core::writeJson(line));
  } catch (const core::Error&) {
  }
  return bytes + '\n';
}

QCoro::Task<> stopEngine(engine::ZorvilBackend& backend) {
  co_await backend.stopHelper();
  co_await engine::waitForReleasedEngines();
}

QCoro::Task<int> startProgram(QStringList arguments, ProgramContext context) {
  const bool agentServer = modeOf(arguments) == Mode::agentServer;
  // The switch itself goes, so the parsers below see only what follows it. The list must not be
  // empty.
  arguments.removeFirst();
  // No engine runs yet: the first request starts it.
  engine::ZorvilBackend backend(co_await engine::resolveLibraryLocation(
                                    context.environment, context.engine),
                                context.engine);

  std::optional<QByteArray> output;
  std::optional<int> exitStatus;
  // co_await is not allowed inside a catch handler, so the handlers only record the outcome and
  // the awaiting cleanup follows them.
  std::exception_ptr failure;
  try {
    if (agentServer) {
      agent::OrvantaMCP server(backend, backend.location(),
                               agent::parseAccessFlags(arguments));
      co_await server.serveMCP(context.agentInput, context.agentOutput);
    } else {
      output = co_await cli::runCommandLine(
          std::move(arguments), backend.location(), backend, context.gui);
    }
  } catch (const cli::ExitStatus& done) {
    // An ExitStatus is a chosen ending, not a failure: it is returned as it stands and no line is
    // written for it.
    exitStatus = done.status();
  } catch (...) {
    failure = std::current_exception();
  }

  // Reminder changes still under way would be lost with the process.
  co_await reminders::settleChanges(reminders::notificationCenter());
  if (exitStatus) {
    co_await stopEngine(backend);
    co_return *exitStatus;
  }
  if (failure) {
    const QByteArray line = errorLine(failure);
    if (agentServer) {
      // In agent mode standard output carries the server's replies, so the error line goes to
      // standard error.
      context.writeError(line);
    } else {
      context.writeOutput(line);
    }
  } else if (output) {
    // Only the command line sets output; an agent server that ends normally writes nothing here.
    context.writeOutput(*output + '\n');
  }
  co_await stopEngine(backend);
  co_return failure ? 1 : 0;
}

void installNotificationDelegate() {
  std::shared_ptr<reminders::NotificationCenter> center =
      reminders::notificationCenter();
  if (center == nullptr) return;
  try {
    reminders::ReminderNotifications::shared().install(std::move(center));
  } catch (const core::Error& e) {
    // The window works without clicked reminders.
    qWarning("Orvanta: clicked reminders are not taken: %s", e.what());
  }
}

}  // namespace orvanta::main
