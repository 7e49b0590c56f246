#pragma once

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "cli/commands.h"
#include "cli/gui_services.h"
#include "engine/snapshot.h"

// The commands that read or change the library through the engine. Each
// runs on the main thread and throws engine::BackendError for bad arguments
// (status 0) and for the engine's refusals.
namespace orvanta::cli {

// view [LIST] [SORT]: the tasks of LIST (default "today") in the order SORT
// (default "natural"), as a compact JSON array.
[[nodiscard]] Command viewCommand();
// get ID: the engine's task object.
[[nodiscard]] Command getCommand();
// projects: the engine's project rows.
[[nodiscard]] Command projectsCommand();
// migrate cancelled-checklist-items: the engine's {migrated_ids, skipped_ids}.
[[nodiscard]] Command migrateCommand();
// api: prepares the library, then runs the engine on this process's own
// standard streams with "--stdio" and throws ExitStatus with its status
// (128 and the signal number after a signal).
[[nodiscard]] Command apiCommand();

// The day postcard of the day key `day` counted from `snapshot`: the
// images subsystem's. May throw core::Error.
using MakePostcard = std::function<Postcard(const std::string& day,
                                            const engine::LibrarySnapshot&)>;
// The postcard until the images subsystem lands: throws "The postcard
// command is not available yet.".
[[nodiscard]] Postcard postcardNotAvailable(const std::string& day,
                                            const engine::LibrarySnapshot&);
// The images subsystem's postcard of `day`.
[[nodiscard]] Postcard dayPostcard(const std::string& day,
                                   const engine::LibrarySnapshot& snapshot);
// postcard [YYYY-MM-DD] [--png FILE]: reads the whole library (archive and
// every closed task), checks the day (default the library's today, never
// later) and the arguments, then answers the card as {date, completed}.
// With --png it first writes the card's PNG, drawn by `gui`, to a new file
// at FILE; an existing file or link there fails with the system's words.
[[nodiscard]] Command postcardCommand(MakePostcard make, GuiServices gui);

// The attachments command proper (list, add, remove, export, help) over
// the attachment folder `directory` of the library `libraryNamespace`,
// answering its JSON reply: the images subsystem's. Throws core::Error.
using RunAttachments = std::function<QCoro::Task<QByteArray>(
    QStringList arguments, QString libraryNamespace, QString directory,
    const GuiServices& gui)>;
// The attachments command of the images subsystem, decoding through `gui`.
[[nodiscard]] QCoro::Task<QByteArray> runAttachments(QStringList arguments,
                                                     QString libraryNamespace,
                                                     QString directory,
                                                     const GuiServices& gui);
// The folder of every library's attachments: appDataDir + "/Attachments".
[[nodiscard]] QString attachmentsDirectory(
    const QProcessEnvironment& environment);
// attachments ...: for add, remove, list and export with a task id, checks
// the id (lower-cased) and asks the engine that the task exists (a live one
// for add and remove); then runs `run` with the arguments as given.
[[nodiscard]] Command attachmentsCommand(RunAttachments run, GuiServices gui);

}  // namespace orvanta::cli
