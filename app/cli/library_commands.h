#pragma once

#include "cli/commands.h"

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

}  // namespace orvanta::cli
