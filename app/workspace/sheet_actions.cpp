/*
 * Settles the selection and the add bar's text once a sheet has saved a task, and reads a separate
 * library for the postcard browser. afterCapture ends in afterSave, so both kinds of save select
 * the task in the same way.
 */
#include "workspace/sheet_actions.h"

#include "editor/editor_draft.h"
#include "engine/snapshot_reader.h"

namespace orvanta::workspace {

void afterSave(Workspace& workspace, const std::string& id) {
  const engine::Item* item = workspace.library().item(id);
  if (item == nullptr) {
    workspace.setSelected(id);
    return;
  }
  for (const list::GroupRows& group : workspace.lines()) {
    for (const engine::Item* row : group.items) {
      if (row->id == id) {
        workspace.setSelected(id);
        return;
      }
    }
  }
  workspace.reveal(*item);
}

void afterCapture(Workspace& workspace, const sheet::Capture& capture,
                  const std::string& id) {
  if (capture.quickTextKey.has_value() && capture.draft != nullptr) {
    const QString& key = *capture.quickTextKey;
    const std::optional<QString> stored = workspace.defaults().textValue(key);
    // The match is exact, so text that differs from the saved title, even by a trailing space,
    // stays stored and in the bar.
    if (stored.has_value() &&
        *stored == QString::fromStdString(capture.draft->title)) {
      workspace.defaults().remove(key);
      // Has to be built just as QuickEntryBar::quickKey builds it, or the bar on show would keep
      // its text.
      const QString current = workspace.location().libraryNamespace +
                              QStringLiteral(".quick.") +
                              QString::fromStdString(workspace.route());
      if (key == current) workspace.setQuick("");
    }
  }
  afterSave(workspace, id);
}

QCoro::Task<engine::LibrarySnapshot> fetchPostcardLibrary(
    Workspace& workspace) {
  co_return co_await engine::SnapshotDecoder::readSnapshot(
      workspace.transport(), true, true);
}

}  // namespace orvanta::workspace
