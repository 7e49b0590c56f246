#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

#include "cli/commands.h"
#include "cli/service_commands.h"

namespace orvanta::cli {

// One capture request to the engine: `body` (JSON text) is sent only when
// it is an object, text that is not JSON throws before anything is sent.
// Answers {"data": the reply's data}; throws the reply's BackendError.
[[nodiscard]] QCoro::Task<QByteArray> captureSend(
    QString method, QString path, std::optional<QByteArray> body,
    engine::PairTransport& transport);

// After a capture wrote: tells the app the library changed (on the main
// thread), then brings the reminders up to date. Answers the reminder
// notice, if any.
[[nodiscard]] QCoro::Task<std::optional<QString>> captureAfterWrite(
    engine::PairTransport& transport, const engine::LibraryLocation& location);

// capture TITLE [--list NAME] [--start YYYY-MM-DD[THH:MM]]: adds the task
// (the start read in the system's zone), reconciles the reminders when it
// has a start, and answers the engine's task object.
[[nodiscard]] Command captureCommand(Reconcile reconcile);

}  // namespace orvanta::cli
