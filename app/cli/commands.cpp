#include "cli/commands.h"

#include <utility>

#include "engine/backend_error.h"

namespace orvanta::cli {
namespace {

QCoro::Task<QByteArray> refuse(QString name) {
  throw engine::BackendError(
      QStringLiteral("The %1 command is not available yet.").arg(name), 0);
  co_return QByteArray();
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
      .things = notAvailable(QStringLiteral("things")),
      .tools = notAvailable(QStringLiteral("tools")),
      .tool = notAvailable(QStringLiteral("tool")),
      .mcpConfig = notAvailable(QStringLiteral("mcp-config")),
  };
  return *table;
}

}  // namespace orvanta::cli
