#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <string>

#include "core/async.h"
#include "core/window_state.h"
#include "workspace/workspace.h"

// The library window's timed refresh and its change notice, as models.
// Main thread; the workspace and the window state must outlive the tasks.
namespace orvanta::workspace {

// What the window's start-up reads after its first read, before
// loadReadsSince: whether the engine offers imports (the imports' client
// fills it in). Must not throw.
using StartupRead = std::function<QCoro::Task<>()>;

// The window task: the first full read of the library, then `startupRead`
// (when set) and loadReadsSince, then every 5 s of the continuous clock
// (counted from the end of the last poll) refresh(onlyIfChanged) while some
// window is on screen, no change is saving and no error is shown. Ends
// quietly once `token` is cancelled; never throws.
[[nodiscard]] QCoro::Task<> watchLibrary(Workspace& workspace,
                                         const core::WindowState& windows,
                                         core::CancelToken token,
                                         StartupRead startupRead = {});

// The application became active: unless a read or a change is under way, a
// refresh(onlyIfChanged) in a task of the workspace's, even while an error
// is shown.
void refreshOnActivation(Workspace& workspace);

// The row of the change notice.
struct NoticeContent {
  QString symbol;    // "checkmark.circle.fill", drawn green
  std::string text;  // verbatim, at most two lines
  // Undo is offered only while nothing else changed the library since the
  // noticed change: its revision is still the snapshot's.
  bool undo = false;

  friend bool operator==(const NoticeContent&, const NoticeContent&) = default;
};

// The notice row for `text` over the workspace's undo revision and library.
[[nodiscard]] NoticeContent noticeContent(const Workspace& workspace,
                                          std::string text);

}  // namespace orvanta::workspace
