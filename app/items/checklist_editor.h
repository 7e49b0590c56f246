#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "engine/checklist_item.h"
#include "engine/item.h"
#include "workspace/workspace.h"

// The checklist of the inspector's task without its widgets: the add
// field's text (kept in the defaults under "<namespace>.checklist.<id>"
// until it was added), the add and edit modes, and the changes, each sent at
// once as the whole list through the workspace (in a task spawned on this
// object, inside perform). The list shown is always the task as last read.
// Main thread, as the workspace, which must outlive the editor.
namespace orvanta::items {

class ChecklistEditor : public QObject {
  Q_OBJECT

 public:
  // Restores the add text stored for `item`.
  ChecklistEditor(workspace::Workspace& ws, engine::Item item,
                  QObject* parent = nullptr);

  // The same task as read again: the modes and texts stay.
  void setItem(engine::Item item);
  [[nodiscard]] const engine::Item& item() const { return item_; }
  [[nodiscard]] const std::vector<engine::ChecklistItem>& items() const;

  // "<done or cancelled> of <entries>", headings left out.
  [[nodiscard]] std::string progress() const;
  // A closed task or a proposal offers no add controls.
  [[nodiscard]] bool readOnly() const;
  // An archived task's rows are disabled and have no menu.
  [[nodiscard]] bool archived() const { return item_.archived; }
  // Entry rows take clicks: not archived, no write in flight.
  [[nodiscard]] bool rowsEnabled() const;

  [[nodiscard]] const QString& draft() const { return draft_; }
  [[nodiscard]] bool adding() const { return adding_; }
  [[nodiscard]] bool addingHeading() const { return addingHeading_; }
  [[nodiscard]] bool focused() const { return focused_; }
  [[nodiscard]] const std::optional<std::size_t>& editing() const {
    return editing_;
  }
  [[nodiscard]] const QString& editTitle() const { return editTitle_; }
  [[nodiscard]] const QString& editNote() const { return editNote_; }
  // The defaults key of the add text.
  [[nodiscard]] QString draftKey() const;

  // Every change of the add text, stored as it is.
  void setDraft(QString text);
  void setFocused(bool focused) { focused_ = focused; }
  void startAdding(bool heading);
  // Hides the field; the text stays.
  void stopAdding();
  // Adds the trimmed text as an entry or heading; nothing for a blank text
  // or while a write is in flight. Only a successful add empties the text
  // and removes its stored copy.
  void submitDraft();

  void toggleDone(std::size_t position);
  void toggleCancelled(std::size_t position);
  void removeItem(std::size_t position);

  // The edit sheet of the item at `position`.
  void beginEdit(std::size_t position);
  void setEditTitle(QString text) { editTitle_ = std::move(text); }
  void setEditNote(QString text) { editNote_ = std::move(text); }
  // The item being edited, when the list still has its position.
  [[nodiscard]] const engine::ChecklistItem* editedItem() const;
  // Save is offered: a title that is not blank, no write in flight.
  [[nodiscard]] bool canSave() const;
  // Writes the sheet into the item and closes the sheet; nothing is sent
  // when the list no longer has that position.
  void saveEdit();
  void cancelEdit();

 signals:
  // Anything shown changed.
  void changed();
  // The add field is to take the keyboard focus.
  void focusRequested();

 private:
  void saveList(std::vector<engine::ChecklistItem> list, std::string notice);
  // The add's write; afterwards the text is emptied unless `alive` says the
  // editor went meanwhile.
  QCoro::Task<> add(workspace::Workspace* ws, QString key, engine::Item task,
                    nlohmann::ordered_json fields, core::CancelToken alive);

  workspace::Workspace& ws_;
  engine::Item item_;
  QString draft_;
  bool adding_ = false;
  bool addingHeading_ = false;
  bool focused_ = false;
  std::optional<std::size_t> editing_;
  QString editTitle_;
  QString editNote_;
};

}  // namespace orvanta::items
