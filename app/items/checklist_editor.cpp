/*
 * Keeps the editing state of one task's checklist and turns the user's actions into writes through
 * the workspace. A change is made on a copy of the list, which is then sent whole as the
 * "checklist" field; the held item changes only when setItem brings a new one. New entries go
 * through saveTask and changes to existing rows through patchTask, both wrapped in the workspace's
 * perform. The text being typed is also stored in the workspace's defaults, so a later editor for
 * the same task can pick it up.
 */
#include "items/checklist_editor.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/async.h"
#include "engine/checklist_forms.h"

namespace orvanta::items {
namespace {

// Lives as long as the program, so items() can return a reference even when the task has no
// checklist.
const std::vector<engine::ChecklistItem> kNone;

// An unset flag and a false one both count as not set.
bool isTrue(const std::optional<bool>& flag) { return flag == true; }

nlohmann::ordered_json fieldsOf(
    const std::vector<engine::ChecklistItem>& list) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  fields["checklist"] = engine::jsonObjects(list);
  return fields;
}

// saveTask of `task` with `fields`; `saved` is set once it went through.
QCoro::Task<> addItem(workspace::Workspace* ws, engine::Item task,
                      nlohmann::ordered_json fields, bool* saved) {
  // If the save throws, the flag below is never set, which is how add() learns of the failure.
  co_await ws->saveTask(std::move(task), std::move(fields));
  *saved = true;
}

}  // namespace

ChecklistEditor::ChecklistEditor(workspace::Workspace& ws, engine::Item item,
                                 QObject* parent)
    : QObject(parent), ws_(ws), item_(std::move(item)) {
  // The text typed for this task before opens the field with it.
  draft_ = ws_.defaults().textValue(draftKey()).value_or(QString());
  adding_ = !draft_.isEmpty();
  // rowsEnabled() and canSave() depend on the workspace being busy, so its signal is passed on as
  // a change of this editor.
  connect(&ws_, &workspace::Workspace::busyChanged, this,
          &ChecklistEditor::changed);
}

void ChecklistEditor::setItem(engine::Item item) {
  // Replacing the item invalidates references handed out by items(). A row being edited is
  // remembered by position only, which is why editedItem() checks it against the current list.
  item_ = std::move(item);
  emit changed();
}

const std::vector<engine::ChecklistItem>& ChecklistEditor::items() const {
  return item_.checklist.has_value() ? *item_.checklist : kNone;
}

std::string ChecklistEditor::progress() const {
  const std::vector<const engine::ChecklistItem*> entries =
      engine::checklistEntries(item_);
  std::size_t finished = 0;
  for (const engine::ChecklistItem* entry : entries) {
    // Cancelled entries count as finished: one done, one cancelled and one open give "2 of 3".
    if (isTrue(entry->done) || isTrue(entry->cancelled)) ++finished;
  }
  return std::to_string(finished) + " of " + std::to_string(entries.size());
}

bool ChecklistEditor::readOnly() const {
  return item_.state == "DONE" || item_.state == "CANCELLED" ||
         item_.state == "PROPOSED";
}

bool ChecklistEditor::rowsEnabled() const {
  return !item_.archived && !ws_.busy();
}

QString ChecklistEditor::draftKey() const {
  // Library and task id together keep the drafts of different tasks apart.
  return ws_.location().libraryNamespace + QStringLiteral(".checklist.") +
         QString::fromStdString(item_.id);
}

void ChecklistEditor::setDraft(QString text) {
  if (text == draft_) return;
  draft_ = std::move(text);
  // Written on every change of the text, so the draft is already stored if the view closes without
  // submitting.
  ws_.defaults().setText(draftKey(), draft_);
}

void ChecklistEditor::startAdding(bool heading) {
  addingHeading_ = heading;
  adding_ = true;
  focused_ = true;
  // The change is announced first, so its listeners have run before focus is asked for.
  emit changed();
  emit focusRequested();
}

void ChecklistEditor::stopAdding() {
  // The draft is left alone, so the typed text is still there when adding starts again.
  adding_ = false;
  focused_ = false;
  emit changed();
}

void ChecklistEditor::submitDraft() {
  const std::string text = draft_.trimmed().toStdString();
  // Blank text or a busy workspace leaves the draft as it is, so nothing typed is lost.
  if (text.empty() || ws_.busy()) return;
  engine::ChecklistItem added;
  if (addingHeading_) {
    added.heading = text;
  } else {
    added.title = text;
  }
  std::vector<engine::ChecklistItem> list = items();
  list.push_back(std::move(added));
  workspace::Workspace* ws = &ws_;
  // Key, task and fields are fixed now, because the editor may show another item, or be gone, by
  // the time the save ends.
  const QString key = draftKey();
  core::spawn(this, [this, ws, key, task = item_,
                     fields = fieldsOf(list)](core::CancelToken alive) {
    return add(ws, key, task, fields, std::move(alive));
  });
}

QCoro::Task<> ChecklistEditor::add(workspace::Workspace* ws, QString key,
                                   engine::Item task,
                                   nlohmann::ordered_json fields,
                                   core::CancelToken alive) {
  bool saved = false;
  // The pointer leads into this coroutine's frame, which stays alive while perform is awaited
  // below.
  bool* done = &saved;
  // A named action: no temporary lives in the awaited expression.
  std::function<QCoro::Task<>()> action = [ws, task, fields, done] {
    return addItem(ws, task, fields, done);
  };
  co_await ws->perform(std::move(action));
  // After a failed save the draft stays both in the field and in the store for another try.
  if (!saved) co_return;
  // The stored text goes with the add, even when the view went meanwhile.
  ws->defaults().remove(key);
  // From here on members are touched, which is allowed only while the editor still exists;
  // everything above uses the parameters alone.
  if (alive.isCancelled()) co_return;
  // adding_ stays true, so the emptied field is ready for the next entry.
  draft_.clear();
  focused_ = true;
  emit changed();
  emit focusRequested();
}

void ChecklistEditor::toggleDone(std::size_t position) {
  std::vector<engine::ChecklistItem> list = items();
  if (position >= list.size()) return;
  engine::ChecklistItem& entry = list[position];
  if (!entry.heading.has_value()) {
    // The flag is either true or absent, never false. Done and cancelled exclude each other, so
    // setting or clearing one resets the other.
    entry.done = isTrue(entry.done) ? std::nullopt : std::optional(true);
    entry.cancelled.reset();
  }
  saveList(std::move(list), "Checklist updated");
}

void ChecklistEditor::toggleCancelled(std::size_t position) {
  std::vector<engine::ChecklistItem> list = items();
  if (position >= list.size()) return;
  engine::ChecklistItem& entry = list[position];
  if (!entry.heading.has_value()) {
    entry.cancelled =
        isTrue(entry.cancelled) ? std::nullopt : std::optional(true);
    entry.done.reset();
  }
  saveList(std::move(list), "Checklist updated");
}

void ChecklistEditor::removeItem(std::size_t position) {
  std::vector<engine::ChecklistItem> list = items();
  // A position from an outdated view may lie past the end, where erasing would be undefined.
  if (position >= list.size()) return;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
  saveList(std::move(list), "Checklist item removed");
}

void ChecklistEditor::beginEdit(std::size_t position) {
  if (position >= items().size()) return;
  const engine::ChecklistItem& shown = items()[position];
  // An entry shows its heading if it has one, else its title; saveEdit() makes the same choice
  // when it writes the text back.
  editTitle_ = QString::fromStdString(
      shown.heading.value_or(shown.title.value_or(std::string())));
  editNote_ = QString::fromStdString(shown.note.value_or(std::string()));
  editing_ = position;
  emit changed();
}

const engine::ChecklistItem* ChecklistEditor::editedItem() const {
  if (!editing_.has_value() || *editing_ >= items().size()) return nullptr;
  return &items()[*editing_];
}

bool ChecklistEditor::canSave() const {
  return editedItem() != nullptr && !editTitle_.trimmed().isEmpty() &&
         !ws_.busy();
}

void ChecklistEditor::saveEdit() {
  const engine::ChecklistItem* edited = editedItem();
  if (edited == nullptr || editTitle_.trimmed().isEmpty()) {
    // The list no longer has that position: nothing to change.
    cancelEdit();
    return;
  }
  std::vector<engine::ChecklistItem> list = items();
  // The position is valid here: editedItem() has just checked it, and the copy has the same
  // length.
  engine::ChecklistItem& target = list[*editing_];
  const std::string title = editTitle_.trimmed().toStdString();
  if (target.heading.has_value()) {
    target.heading = title;
  } else {
    target.title = title;
    // Only titles have a note to save. A blank note is removed rather than stored empty, and any
    // other is kept exactly as typed, unlike the trimmed title.
    if (editNote_.trimmed().isEmpty()) {
      target.note.reset();
    } else {
      target.note = editNote_.toStdString();
    }
  }
  saveList(std::move(list), "Checklist updated");
  // The row closes at once, without waiting for the write; saveList() has already taken its own
  // copy of the list.
  cancelEdit();
}

void ChecklistEditor::cancelEdit() {
  editing_.reset();
  emit changed();
}

void ChecklistEditor::saveList(std::vector<engine::ChecklistItem> list,
                               std::string notice) {
  workspace::Workspace* ws = &ws_;
  // On the workspace: the write outlives the view that asked for it.
  core::spawn(ws, [ws, task = item_, fields = fieldsOf(list),
                   notice = std::move(notice)]() {
    // The action copies what it needs, so it depends neither on the editor nor on the lambda
    // around it.
    return ws->perform([ws, task, fields, notice] {
      return ws->patchTask(task, fields, notice);
    });
  });
}

}  // namespace orvanta::items
