#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

#include "absl/time/time.h"
#include "engine/location.h"
#include "engine/pair_transport.h"
#include "reminders/reminder_background.h"
#include "reminders/reminder_service.h"
#include "reminders/reminder_settings.h"

// `Orvanta --cli reminders …`: this computer's reminder settings of the
// command line's library, what is scheduled, the test notification, one
// task's preview and the background agent, each answered as one JSON line
// (keys sorted and in snake case, "/" as it is). Refusals are
// engine::BackendError (status 0); every other failure passes on unchanged.
// Actions never prompt for permission. Main thread (the command's).
namespace orvanta::reminders {

// The command: `words` are those after "reminders". `backend` must outlive
// the task.
[[nodiscard]] QCoro::Task<QByteArray> runRemindersCommand(
    QStringList words, const engine::LibraryLocation& location,
    engine::PairTransport& backend);

// The same with the system's parts of `system` (tests); the settings
// verbs use its centre and clock too.
[[nodiscard]] QCoro::Task<QByteArray> runRemindersCommand(
    QStringList words, const engine::LibraryLocation& location,
    engine::PairTransport& backend, BackgroundSystem system);

// `reminders background OP`: {"background": report}. `agent` must outlive
// the task.
[[nodiscard]] QCoro::Task<QByteArray> runBackgroundCommand(
    QStringList words, const ReminderBackground& agent);

// Every other form, at `now` (none: the service's clock). `service` must
// outlive the task.
[[nodiscard]] QCoro::Task<QByteArray> runReminderSettingsCommand(
    QStringList words, const ReminderService& service,
    std::optional<absl::Time> now);

// The 17 lines of `reminders --help`.
[[nodiscard]] const QStringList& remindersUsage();

// A decimal number of minutes ("+30" too) naming a lead a user may choose.
// Throws BackendError("Choose a reminder time listed in reminders --help.",
// 0) for anything else, -1 included.
[[nodiscard]] ReminderLead parseLeadMinutes(const QString& text);

}  // namespace orvanta::reminders
