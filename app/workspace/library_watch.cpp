/*
 * Keeps the library on show up to date by polling, and decides whether a change notice offers
 * undo. watchLibrary does its start-up reads one after another and then loops until its token is
 * cancelled, while refreshOnActivation starts a separate task in between.
 */
#include "workspace/library_watch.h"

#include <utility>

namespace orvanta::workspace {

QCoro::Task<> watchLibrary(Workspace& workspace,
                           const core::WindowState& windows,
                           core::CancelToken token, StartupRead startupRead) {
  (void)co_await workspace.refresh(false, false);
  if (token.isCancelled()) co_return;
  if (startupRead) co_await startupRead();
  if (token.isCancelled()) co_return;
  co_await workspace.loadReadsSince();
  while (!token.isCancelled()) {
    // A cut-short sleep is no error; the check below ends the loop.
    (void)co_await workspace.clockSource().sleep(absl::Seconds(5), token);
    if (token.isCancelled()) break;
    // The sleep is already behind us here, so a skipped poll waits another 5 s instead of
    // spinning.
    if (!windows.anyWindowOnScreen()) continue;
    // An error stops the poll until something clears it.
    if (workspace.busy() || workspace.error().has_value()) continue;
    (void)co_await workspace.refresh(true, false);
  }
}

void refreshOnActivation(Workspace& workspace) {
  if (workspace.loading() || workspace.busy()) return;
  core::spawn(&workspace, [&workspace]() -> QCoro::Task<> {
    (void)co_await workspace.refresh(true, false);
  });
}

NoticeContent noticeContent(const Workspace& workspace, std::string text) {
  const auto& revision = workspace.noticeUndoRevision();
  const auto& history = workspace.library().history;
  // A workspace without an undo revision or a library without history gives no undo; the presence
  // checks also guard the dereferences after them.
  return {.symbol = QStringLiteral("checkmark.circle.fill"),
          .text = std::move(text),
          .undo = revision.has_value() && history.has_value() &&
                  history->storeRevision == *revision};
}

}  // namespace orvanta::workspace
