#include "cli/commands.h"

#include <utility>

#include "core/async.h"
#include "engine/backend_error.h"
#include "imports/things_command.h"

namespace orvanta::cli {
namespace {

QCoro::Task<QByteArray> refuse(QString name) {
  throw engine::BackendError(
      QStringLiteral("The %1 command is not available yet.").arg(name), 0);
  co_return QByteArray();
}

// Reads and converts on the thread pool: a large database takes a while.
QCoro::Task<QByteArray> things(QStringList arguments,
                               const engine::LibraryLocation& location,
                               engine::PairTransport&) {
  const QProcessEnvironment environment = location.environment;
  co_return co_await core::runConcurrently([&arguments, &environment] {
    return imports::things::ThingsCommand::run(arguments, environment);
  });
}

}  // namespace

Command notAvailable(QString name) {
  return
      [name = std::move(name)](QStringList, const engine::LibraryLocation&,
                               engine::PairTransport&) { return refuse(name); };
}

const CommandTable& commandTable() {
  static const auto* table = new CommandTable{
      .view = notAvailable(QStringLiteral("view")),
      .capture = notAvailable(QStringLiteral("capture")),
      .get = notAvailable(QStringLiteral("get")),
      .projects = notAvailable(QStringLiteral("projects")),
      .migrate = notAvailable(QStringLiteral("migrate")),
      .postcard = notAvailable(QStringLiteral("postcard")),
      .attachments = notAvailable(QStringLiteral("attachments")),
      .api = notAvailable(QStringLiteral("api")),
      .settings = notAvailable(QStringLiteral("settings")),
      .reminders = notAvailable(QStringLiteral("reminders")),
      .sync = notAvailable(QStringLiteral("sync")),
      .weather = notAvailable(QStringLiteral("weather")),
      .smartLists = notAvailable(QStringLiteral("smart-lists")),
      .things = things,
      .tools = notAvailable(QStringLiteral("tools")),
      .tool = notAvailable(QStringLiteral("tool")),
      .mcpConfig = notAvailable(QStringLiteral("mcp-config")),
  };
  return *table;
}

}  // namespace orvanta::cli
