/*
 * Chooses the command that the first argument names and runs it with the remaining ones.
 * runCommandLine first settles whether the library location is usable, since only a few commands
 * may start without it, and then asks commandFor to match the name and argument count against the
 * table. Help is tried only when no command matched, and whatever is left becomes an error. Output
 * and failures of the chosen command pass through unchanged.
 */
#include "cli/command_line.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/json.h"
#include "engine/backend_error.h"

namespace orvanta::cli {
namespace {

// command_line_test.cpp compares this document byte for byte, so a change to the text or its order
// must be made there too.
QByteArray usageDocument() {
  const nlohmann::ordered_json usage = {
      {"usage",
       nlohmann::ordered_json::array({
           "view "
           "[today|upcoming|next|anytime|inbox|someday|waiting|delegated|"
           "logbook|agenda|quadrants|outline|repeat|archive|folder:ID] "
           "[natural|deadlines|oldest|priority|title]",
           "capture TITLE [--list NAME] [--start YYYY-MM-DD[THH:MM]]",
           "get ID",
           "migrate cancelled-checklist-items",
           "settings [set KEY VALUE]",
           "projects",
           "api",
           "attachments --help",
           "postcard [YYYY-MM-DD] [--png FILE]",
           "sync --help",
           "smart-lists --help",
           "weather --help",
           "reminders --help",
           "things [--database PATH] [--logbook none|all|YEAR[,YEAR…]] "
           "[--summary]",
           "tools",
           "tool NAME [JSON|-]",
           "mcp-config [--read-only|--propose-only]",
           "--mcp [--read-only|--propose-only] (instead of --cli)",
       })},
  };
  return QByteArray::fromStdString(core::writeJson(usage));
}

// The command that `name` followed by `rest` starts once the location is
// known to be usable; none when it is not a command.
const Command* commandFor(const CommandTable& table, const QString& name,
                          const QStringList& rest) {
  // Names match exactly, including case. Where no count is tested, the command receives whatever
  // arguments follow. The pointer returned points into the table, which must outlive its use.
  const qsizetype count = rest.size();
  if (name == QLatin1String("postcard")) return &table.postcard;
  if (name == QLatin1String("sync")) return &table.sync;
  if (name == QLatin1String("smart-lists")) return &table.smartLists;
  if (name == QLatin1String("settings")) return &table.settings;
  if (name == QLatin1String("mcp-config")) return &table.mcpConfig;
  if (name == QLatin1String("tools") && count == 0) return &table.tools;
  // Takes a tool name and at most one further argument.
  if (name == QLatin1String("tool") && (count == 1 || count == 2)) {
    return &table.tool;
  }
  if (name == QLatin1String("reminders")) return &table.reminders;
  if (name == QLatin1String("weather")) return &table.weather;
  if (name == QLatin1String("attachments")) return &table.attachments;
  if (name == QLatin1String("api")) return &table.api;
  // Guarantees the title that capture() reads as its first argument.
  if (name == QLatin1String("capture") && count >= 1) return &table.capture;
  if (name == QLatin1String("get") && count == 1) return &table.get;
  if (name == QLatin1String("projects")) return &table.projects;
  // The count is tested before front(), which must not be called on an empty list.
  if (name == QLatin1String("migrate") && count == 1 &&
      rest.front() == QLatin1String("cancelled-checklist-items")) {
    return &table.migrate;
  }
  if (name == QLatin1String("view") && count <= 2) return &table.view;
  return nullptr;
}

}  // namespace

QCoro::Task<QByteArray> runCommandLine(QStringList arguments,
                                       const engine::LibraryLocation& location,
                                       engine::PairTransport& backend,
                                       const GuiServices& gui) {
  // The table lives in this coroutine's frame. Awaiting the inner task here, not merely returning
  // it, keeps the table alive while the command runs.
  const CommandTable table = commandTable(gui);
  co_return co_await runCommandLine(table, std::move(arguments), location,
                                    backend);
}

QCoro::Task<QByteArray> runCommandLine(const CommandTable& table,
                                       QStringList arguments,
                                       const engine::LibraryLocation& location,
                                       engine::PairTransport& backend) {
  // Must come before takeFirst(), which needs at least one argument.
  if (arguments.isEmpty()) {
    if (location.problem) throw engine::BackendError(*location.problem, 0);
    co_return usageDocument();
  }
  // Removes the name, so the command sees only what follows it.
  const QString name = arguments.takeFirst();
  // Looks only at the word right after the name: "reminders background --once" counts, "reminders
  // --once background" does not.
  const bool background =
      !arguments.isEmpty() && arguments.front() == QLatin1String("background");

  // Only these run while the library location is unusable.
  const Command* command = nullptr;
  if (name == QLatin1String("reminders") && background) {
    command = &table.reminders;
  } else if (name == QLatin1String("sync") && background) {
    command = &table.sync;
  } else if (name == QLatin1String("things")) {
    command = &table.things;
  } else {
    // Comes before the lookup, so with an unusable location even help, an unknown name or a wrong
    // count reports the location's problem.
    if (location.problem) throw engine::BackendError(*location.problem, 0);
    command = commandFor(table, name, arguments);
  }
  if (command != nullptr) {
    // The command gets location and backend by reference; they must stay valid until its task
    // ends.
    co_return co_await (*command)(std::move(arguments), location, backend);
  }
  // Words after help are ignored, so "help extra" still answers the usage.
  if (name == QLatin1String("help") || name == QLatin1String("--help")) {
    co_return usageDocument();
  }
  // A wrong count ends here as well: "get" without an ID gives the same message as an unknown
  // word.
  throw engine::BackendError(QStringLiteral("Use --cli help for commands."), 0);
}

}  // namespace orvanta::cli
