// The common write of Workspace, its notices, perform and undo.
#include <algorithm>
#include <exception>
#include <utility>

#include "core/errors.h"
#include "core/paths.h"
#include "engine/backend_error.h"
#include "sync/link_state.h"
#include "workspace/change_notice.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {
namespace {

constexpr absl::Duration kNoticeLife = absl::Seconds(4);

// Empty when the library carries no history, so callers must handle a missing revision.
std::optional<std::string> storeRevision(
    const engine::LibrarySnapshot& library) {
  if (!library.history.has_value()) return std::nullopt;
  return library.history->storeRevision;
}

// Made outside the coroutine: GCC 12 cannot build a braced JSON value from
// literals inside one.
nlohmann::ordered_json storeRevisionBody(const std::string& revision) {
  return {{"store_revision", revision}};
}

}  // namespace

std::optional<QString> Workspace::precondition(
    const std::optional<std::string>& revision) {
  // The engine refuses an empty precondition; none is sent instead.
  if (!revision.has_value() || revision->empty()) return std::nullopt;
  return QString::fromStdString(*revision);
}

// The order follows lines(): group by group, then item by item. An item shown in two groups would
// be listed twice.
std::vector<std::string> Workspace::listedIDs() const {
  std::vector<std::string> ids;
  for (const list::GroupRows& group : lines()) {
    for (const engine::Item* item : group.items) ids.push_back(item->id);
  }
  return ids;
}

// Runs one write from start to notice: mark busy, send, reload the library, then show what
// changed. The strings are taken by value so the coroutine frame owns them across each suspension.
QCoro::Task<engine::Packet> Workspace::send(
    std::string path, std::string method,
    std::optional<nlohmann::ordered_json> body,
    std::optional<std::string> ifMatch, std::optional<std::string> notice) {
  // Checked before the busy flag is set, with no suspension between, so a second call made while a
  // write is waiting throws instead of overlapping it.
  if (busy_) {
    throw engine::BackendError(
        QStringLiteral("A change is still saving. Try again in a moment."), 0);
  }
  setBusy(true);
  // Must be read before refresh, since the notice compares this revision with the one held after
  // the reload.
  const std::optional<std::string> before = storeRevision(library_);

  std::optional<engine::Packet> reply;
  // C++ forbids co_await inside a catch handler, so the exception is kept here and rethrown once
  // the refresh has run.
  std::exception_ptr failure;
  try {
    reply = co_await transport_.sendRequest(
        QString::fromStdString(path), QString::fromStdString(method),
        std::move(body), precondition(ifMatch));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The lists show what the engine really holds before the error does.
    (void)co_await refresh(false, false);
    setBusy(false);
    std::rethrow_exception(failure);
  }

  // Only a reply whose changed equals false skips the reminders.
  if (reply->changed != false) reminders().queueRefresh(false);
  (void)co_await refresh(false, true);
  ChangeNotice shown =
      writeNotice(method, path, *reply, before, storeRevision(library_),
                  library_.today(), std::move(notice));
  showNotice(std::move(shown.text), std::move(shown.undoRevision));
  setBusy(false);
  co_return std::move(*reply);
}

void Workspace::showNotice(std::optional<std::string> text,
                           std::optional<std::string> undoRevision) {
  // The earlier timer is stopped first, otherwise its expiry could clear the new notice before its
  // four seconds are up.
  if (noticeTask_.has_value()) noticeTask_->cancel();
  setNoticeUndoRevision(std::move(undoRevision));
  setNotice(std::move(text), moving(Motion::kSpring));

  const core::CancelToken expiry;
  setNoticeTask(expiry);
  core::spawn(this, [this, expiry](core::CancelToken alive) -> QCoro::Task<> {
    (void)co_await clockSource_.sleep(kNoticeLife, expiry);
    // A replaced notice never takes its successor away.
    if (expiry.isCancelled() || alive.isCancelled()) co_return;
    dismissNotice(moving(Motion::kSpring));
  });
}

// Also ends the celebration, so the expiry of any notice stops it too.
void Workspace::dismissNotice(Motion motion) {
  setNotice(std::nullopt, motion);
  setCelebrating(false, motion);
}

// Exceptions from the action end here: cancellation is silent, anything else becomes the workspace
// error.
QCoro::Task<> Workspace::perform(std::function<QCoro::Task<>()> action) {
  try {
    co_await action();
  } catch (const core::Cancelled&) {
  } catch (...) {
    setError(core::describe(std::current_exception()).toStdString());
  }
}

void Workspace::undoChange(bool redo, std::optional<std::string> revision) {
  // Without a revision from the caller, the current one is used; if there is none either, the call
  // does nothing.
  if (!revision.has_value()) revision = storeRevision(library_);
  if (!revision.has_value()) return;
  if (library_.history.has_value()) {
    const std::optional<std::string>& label =
        redo ? library_.history->redo : library_.history->undo;
    // An empty label never matches, so only a step with exactly this label needs the link check.
    if (label == "sync library") {
      bool linked = false;
      try {
        linked = sync::isLinked(location_.libraryNamespace,
                                core::appDataDir(location_.environment));
      } catch (const core::Error& failure) {
        // If the link state can't be read, the undo is refused rather than assumed to be unlinked.
        setError(failure.description().toStdString());
        return;
      }
      if (linked) {
        setError(
            "Disconnect in Settings → Sync before undoing or redoing a "
            "whole-library sync.");
        return;
      }
    }
  }
  core::spawn(this, [this, redo, revision = std::move(*revision)]() {
    return perform(
        [this, redo, revision] { return applyUndo(redo, revision); });
  });
}

// The revision travels in the body, not as a precondition. If send throws, the selection and
// celebration steps are skipped and perform reports the error.
QCoro::Task<> Workspace::applyUndo(bool redo, std::string revision) {
  std::string path = redo ? "/history/redo" : "/history/undo";
  std::string notice = redo ? "Change redone" : "Change undone";
  (void)co_await send(std::move(path), "POST", storeRevisionBody(revision),
                      std::nullopt, std::move(notice));
  // With lastCompleted_ holding ("a", "r7"), undoing "r7" selects "a" again if it is listed; a
  // redo, or an undo of "r8", leaves the pair alone.
  if (!redo && lastCompleted_.has_value() &&
      lastCompleted_->second == revision) {
    const std::string id = lastCompleted_->first;
    // Read after send, whose refresh has already reloaded the library, so an item the undo brought
    // back can be found.
    const std::vector<std::string> listed = listedIDs();
    if (std::find(listed.begin(), listed.end(), id) != listed.end()) {
      setSelected(id);
    }
    setLastCompleted(std::nullopt);
  }
  setCelebrating(false);
}

}  // namespace orvanta::workspace
