#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QStringList>

#include "cli/commands.h"
#include "cli/gui_services.h"
#include "engine/location.h"
#include "engine/pair_transport.h"

namespace orvanta::cli {

// Runs the one command that `arguments` (those after "--cli") name and
// answers its output, one JSON document without a newline. Images are drawn
// and decoded through `gui`. Throws the command's failure, or
// engine::BackendError for an unknown command, a wrong argument count or an
// unusable library location.
[[nodiscard]] QCoro::Task<QByteArray> runCommandLine(
    QStringList arguments, const engine::LibraryLocation& location,
    engine::PairTransport& backend, const GuiServices& gui);

// The same with the commands of `table`.
[[nodiscard]] QCoro::Task<QByteArray> runCommandLine(
    const CommandTable& table, QStringList arguments,
    const engine::LibraryLocation& location, engine::PairTransport& backend);

}  // namespace orvanta::cli
