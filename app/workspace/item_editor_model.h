#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "core/async.h"
#include "editor/draft_store.h"
#include "editor/editor_draft.h"
#include "engine/compatibility.h"
#include "engine/item.h"
#include "workspace/presentation.h"

// The task editor sheet without its widgets: the opened task, the draft and
// its stored slot, the conflict with the library, and the save. Main thread
// only; the workspace must outlive the model.
namespace orvanta::workspace {

class Workspace;

class ItemEditorModel : public QObject {
  Q_OBJECT

 public:
  using NewerValue = engine::ZorvilCompatibility::NewerValue;
  using OnSaved = std::function<void(const std::string& id)>;

  // What the opener gives: the task (none for a new task), the draft the
  // form starts from, and for a new task its parent and its state or key
  // suffix (none: the Inbox, automatic).
  struct Opening {
    std::optional<engine::Item> original;
    editor::EditorDraft baseline;
    std::optional<std::string> parentId;
    std::optional<std::string> initialState;
  };
  [[nodiscard]] static Opening opening(const sheet::Editor& editor);
  // The prepared draft, filed under its destination, keyed by the scope.
  [[nodiscard]] static Opening opening(const sheet::Capture& capture);

  // `dismiss` closes the sheet; `onSaved` is told the saved task's id once,
  // after it. Nothing is read from or written to the defaults until
  // restoreStoredDraft().
  ItemEditorModel(Workspace& workspace, Opening opening,
                  std::function<void()> dismiss, OnSaved onSaved,
                  QObject* parent = nullptr);
  ~ItemEditorModel() override;

  [[nodiscard]] Workspace& workspace() const { return workspace_; }
  [[nodiscard]] bool isNew() const { return !original_.has_value(); }
  [[nodiscard]] const std::optional<engine::Item>& original() const {
    return original_;
  }
  [[nodiscard]] const editor::EditorDraft& baseline() const {
    return baseline_;
  }
  [[nodiscard]] const editor::EditorDraft& draft() const { return draft_; }
  // Stores the new value and, unless it is equal, runs draftChanged.
  void setDraft(editor::EditorDraft draft);
  // setDraft of a copy changed by `change`.
  void editDraft(const std::function<void(editor::EditorDraft&)>& change);

  [[nodiscard]] editor::EditorDraftStore& draftStore() { return store_; }

  // The opened task as the library holds it now (not archived), else none;
  // recomputed with each snapshot.
  [[nodiscard]] const std::optional<engine::Item>& currentTask() const {
    return current_;
  }
  [[nodiscard]] bool isCurrent() const;
  [[nodiscard]] bool changed() const { return !(draft_ == baseline_); }
  // Loaded, not saving, current, a title that is not blank, and for an
  // existing task a change.
  [[nodiscard]] bool canSave() const;

  [[nodiscard]] bool loaded() const { return loaded_; }
  [[nodiscard]] bool restored() const { return restored_; }
  [[nodiscard]] bool saving() const { return saving_; }
  [[nodiscard]] const std::optional<QString>& failure() const {
    return failure_;
  }
  [[nodiscard]] bool typingTitle() const { return typingTitle_; }
  void setTypingTitle(bool typing);
  [[nodiscard]] const std::optional<std::string>& scheduledDay() const {
    return scheduledDay_;
  }
  void setScheduledDay(std::optional<std::string> day);
  [[nodiscard]] const std::optional<std::string>& deadlineDay() const {
    return deadlineDay_;
  }
  void setDeadlineDay(std::optional<std::string> day);
  [[nodiscard]] bool confirmDiscard() const { return confirmDiscard_; }
  void setConfirmDiscard(bool shown);
  [[nodiscard]] bool copied() const { return copied_; }
  [[nodiscard]] bool addingLink() const { return addingLink_; }
  void setAddingLink(bool adding);
  // The pending newer-value alert; setting false clears it, true does
  // nothing.
  [[nodiscard]] const std::optional<NewerValue>& newerValue() const {
    return newerValue_;
  }
  [[nodiscard]] bool newerValuePresented() const;
  void setNewerValuePresented(bool presented);

  // Takes the stored draft once (current or not) and focuses the title.
  void restoreStoredDraft();
  // Saves unless canSave() is false: the request fields, the stale check
  // again, the newer-value warning (unless acknowledged), then the
  // workspace's saveTask. Success removes the slot, ends saving, dismisses
  // and tells onSaved; a failure shows its message and stores the draft
  // again.
  void save(bool acknowledgingNewerValues);
  // Removes the slot; a stale draft of a task that still exists reloads
  // the sheet on the current task, anything else closes it.
  void discardDraft();
  // The draft's plain text on the clipboard.
  void copyDraft();
  // A link row with a fresh id and no address, with addingLink set.
  void addLink();
  // Every link with `id` goes; the others keep their order.
  void removeLink(const QUuid& id);

  // The texts that follow the state.
  [[nodiscard]] QString saveTitle() const;   // "Add Task" or "Save"
  [[nodiscard]] QString closeTitle() const;  // "Cancel" or "Close"
  // "Draft restored" or "Draft saved" while changed, else none.
  [[nodiscard]] std::optional<QString> statusText() const;
  // The banner's text while stale, else none.
  [[nodiscard]] std::optional<QString> conflictText() const;
  [[nodiscard]] QString copyTitle() const;  // "Copy Draft" or "Copied"
  [[nodiscard]] QString discardMessage() const;
  static constexpr char kDiscardTitle[] = "Discard your draft?";
  static constexpr char kSaveHelp[] = "Save with Ctrl+Return";

 signals:
  void originalChanged();
  void draftChanged(const editor::EditorDraft& from,
                    const editor::EditorDraft& to);
  void currentTaskChanged();
  void loadedChanged();
  void restoredChanged();
  void savingChanged();
  void failureChanged();
  void typingTitleChanged();
  void scheduledDayChanged();
  void deadlineDayChanged();
  void confirmDiscardChanged();
  void copiedChanged();
  void addingLinkChanged();
  void newerValueChanged();

 private:
  void noticeDraft(const editor::EditorDraft& from,
                   const editor::EditorDraft& to);
  void refreshCurrent();
  [[nodiscard]] QCoro::Task<> runSave(editor::EditorDraft copy,
                                      bool acknowledging,
                                      core::CancelToken token);
  void fail(const editor::EditorDraft& copy, const QString& message);
  void setSaving(bool saving);
  void setFailure(std::optional<QString> failure);
  void setRestored(bool restored);
  void setCopied(bool copied);
  [[nodiscard]] std::optional<std::string> destinationTitle() const;

  Workspace& workspace_;
  std::function<void()> dismiss_;
  OnSaved onSaved_;
  std::optional<engine::Item> original_;
  editor::EditorDraft baseline_;
  editor::EditorDraft draft_;
  editor::EditorDraftStore store_;
  std::optional<engine::Item> current_;
  bool loaded_ = false;
  bool restored_ = false;
  bool saving_ = false;
  std::optional<QString> failure_;
  bool typingTitle_ = false;
  std::optional<std::string> scheduledDay_;
  std::optional<std::string> deadlineDay_;
  bool confirmDiscard_ = false;
  bool copied_ = false;
  bool addingLink_ = false;
  std::optional<NewerValue> newerValue_;
};

}  // namespace orvanta::workspace
