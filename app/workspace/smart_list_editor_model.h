#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/item.h"
#include "engine/snapshot.h"
#include "smartlists/smart_list.h"

// The smart list editor sheet without its widgets: the list it opened on,
// the draft with the version it started from, the stored draft slot, the
// conflict with the stored lists, and the save. Sends no engine request.
// Main thread only; the workspace must outlive the model.
namespace orvanta::workspace {

class Workspace;

class SmartListEditorModel : public QObject {
  Q_OBJECT

 public:
  // `list` is the stored list to edit, none for a new one; `dismiss` closes
  // the sheet. Nothing is read from or written to the defaults until load().
  SmartListEditorModel(Workspace& workspace,
                       std::optional<smartlists::SmartList> list,
                       std::function<void()> dismiss,
                       QObject* parent = nullptr);

  [[nodiscard]] Workspace& workspace() const { return workspace_; }
  [[nodiscard]] const std::optional<smartlists::SmartList>& list() const {
    return list_;
  }
  [[nodiscard]] const smartlists::SmartList& draft() const { return draft_; }
  // The version the draft started from; none until loaded and after a save.
  [[nodiscard]] const std::optional<smartlists::SmartList>& baseline() const {
    return baseline_;
  }
  // The message of the last failed save, until the draft changes.
  [[nodiscard]] const std::optional<QString>& failure() const {
    return failure_;
  }
  [[nodiscard]] bool confirmDiscard() const { return confirmDiscard_; }
  void setConfirmDiscard(bool shown);

  // Loaded and the draft differs from its baseline.
  [[nodiscard]] bool hasDraftChanges() const;
  // Loaded over a stored list that the workspace now holds otherwise (or
  // no longer holds).
  [[nodiscard]] bool changedElsewhere() const;
  // Loaded, a name that is not blank, a valid base, and for a stored list a
  // change or a conflict.
  [[nodiscard]] bool canSave() const;

  // Once, while there is no baseline: the stored draft of the slot, else
  // the list (a new list: the workspace's template) as both draft and
  // baseline.
  void load();
  // A new draft value; unless equal, clears the failure and keeps or
  // removes the stored draft by whether it differs from the baseline.
  void setDraft(smartlists::SmartList draft);
  void editDraft(const std::function<void(smartlists::SmartList&)>& change);

  // Unless canSave(): nothing. Stores the draft through the workspace (as a
  // new list with a fresh id when changed elsewhere); success removes the
  // slot and dismisses, a failure keeps the draft, shows the message and
  // reloads the workspace's smart lists.
  void save();
  // Dismisses; the stored draft stays.
  void cancel();
  // Removes the stored draft and dismisses without saving.
  void discard();

  // "New Smart List" or "Edit Smart List".
  [[nodiscard]] QString title() const;
  // "Save as New", "Create List" or "Save".
  [[nodiscard]] QString primaryTitle() const;
  // The footer's text: the failure, the conflict, or the base's state.
  [[nodiscard]] QString statusText() const;
  [[nodiscard]] bool statusIsFailure() const { return failure_.has_value(); }

  static constexpr char kDraftSaved[] = "Draft saved";
  static constexpr char kDiscardTitle[] = "Discard this draft?";
  static constexpr char kDiscardMessage[] =
      "Only unsaved changes to this Smart List will be removed.";
  static constexpr char kDiscardButton[] = "Discard Draft";

 signals:
  void draftChanged();
  void baselineChanged();
  void failureChanged();
  void confirmDiscardChanged();
  // The workspace's smart lists or library changed: the conflict, the
  // base's validity and the preview may differ.
  void storedChanged();

 private:
  void setFailure(std::optional<QString> failure);
  void setBaseline(std::optional<smartlists::SmartList> baseline);
  [[nodiscard]] std::optional<std::string> slotId() const;

  Workspace& workspace_;
  std::optional<smartlists::SmartList> list_;
  std::function<void()> dismiss_;
  smartlists::SmartList draft_ = smartlists::SmartList::makeNew();
  std::optional<smartlists::SmartList> baseline_;
  std::optional<QString> failure_;
  bool confirmDiscard_ = false;
};

// The texts and choices the editor's filter column and preview show, from
// the headless values. Pure; any thread.
namespace smart_list_editor {

// One entry of the "Start with" picker; `divider` entries carry nothing.
struct BaseChoice {
  std::string value;
  std::string title;
  bool folder = false;
  bool divider = false;
};
// "All Open Tasks", the fixed lists that may be a base in the sidebar's
// order, a divider, the base folders as "folder:" + id, and "Missing
// project" for `current` while it is not a valid base.
[[nodiscard]] std::vector<BaseChoice> baseChoices(
    const engine::LibrarySnapshot& library, const std::string& current);

// The "Sort by" choices: sort name and title, in menu order.
struct SortChoice {
  std::string_view value;
  std::string_view title;
};
[[nodiscard]] const std::vector<SortChoice>& sortChoices();

// "1 task", else the number and " tasks".
[[nodiscard]] QString countText(std::size_t count);
// "+ n more" for the tasks past the first five; empty for five or fewer.
[[nodiscard]] QString moreText(std::size_t count);
// The rows a preview shows of `count` matches.
inline constexpr std::size_t kPreviewRows = 5;
// The project and "Due " + the day ("Due today", "Due tomorrow", "Due Mar
// 5"), joined by " · "; empty when both are missing.
[[nodiscard]] QString detailText(const engine::Item& task,
                                 std::string_view today);
// What an empty preview says for the base `base`.
[[nodiscard]] QString emptyText(const std::string& base);
// Whether the task shows as closed (a checked circle).
[[nodiscard]] bool showsClosed(const engine::Item& task);

}  // namespace smart_list_editor

}  // namespace orvanta::workspace
