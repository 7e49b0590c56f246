#pragma once

#include <QCoroTask>
#include <string>

#include "engine/snapshot.h"
#include "workspace/presentation.h"
#include "workspace/workspace.h"

// What the sheets of the library window do after their work, headless so
// the menus, the window and the tests share it. Main thread.
namespace orvanta::workspace {

// After the task editor saved task `id`: selects it where the list on show
// lists it, else reveals it in its home list; an id the snapshot does not
// hold yet is only selected. Cannot fail.
void afterSave(Workspace& workspace, const std::string& id);

// After the editor of a `capture` sheet saved task `id`: the add bar's text
// stored under the sheet's quick-text key is removed when it is exactly the
// draft's title, and the bar on show is emptied when that key is the current
// list's; then as afterSave.
void afterCapture(Workspace& workspace, const sheet::Capture& capture,
                  const std::string& id);

// The postcard browser's own read: the whole library with the archive and
// every closed task, over the workspace's connection. Leaves
// Workspace::library() alone. Throws the reader's failure. The workspace
// must outlive the task.
[[nodiscard]] QCoro::Task<engine::LibrarySnapshot> fetchPostcardLibrary(
    Workspace& workspace);

}  // namespace orvanta::workspace
