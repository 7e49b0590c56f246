/*
 * Runs one editing session over a baseline, a working draft and a stored slot that follows the
 * draft. An opening() supplies the start values, and restoreStoredDraft() must run before edits
 * reach the slot or a save is possible. Edits then go through setDraft and noticeDraft, while each
 * library change recomputes the current task for isCurrent(). save() starts a coroutine that can
 * stop at a stale task, a newer-value warning or an error, and the sheet stays open in those
 * cases.
 */
#include "workspace/item_editor_model.h"

#include <QUuid>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/clipboard.h"
#include "core/errors.h"
#include "core/observed.h"
#include "workspace/editor_fields.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {

namespace {

// True for an empty string too, since all_of holds on an empty range. Only ASCII whitespace
// counts, so a title made of a no-break space is not blank.
bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f';
  });
}

// An opened task is identified by its id alone; parent and initial state matter only for a new
// task.
QString slotIdentity(const ItemEditorModel::Opening& opening) {
  if (opening.original.has_value()) {
    return editor::draft_identity::task(opening.original->id);
  }
  return editor::draft_identity::newTask(opening.parentId,
                                         opening.initialState);
}

}  // namespace

ItemEditorModel::Opening ItemEditorModel::opening(const sheet::Editor& editor) {
  if (editor.task.has_value()) {
    return {editor.task, editor::EditorDraft::fromItem(&*editor.task),
            editor.parentId, editor.state};
  }
  return {std::nullopt,
          editor::EditorDraft::fromItem(nullptr, editor.parentId, editor.state),
          editor.parentId, editor.state};
}

ItemEditorModel::Opening ItemEditorModel::opening(
    const sheet::Capture& capture) {
  // The prepared draft is copied, so the one the capture points to stays as it is.
  editor::EditorDraft draft = capture.draft != nullptr
                                  ? *capture.draft
                                  : editor::EditorDraft::fromItem(nullptr);
  // Read before the draft is moved into the result, which would leave nothing reliable to read.
  std::optional<std::string> parent = draft.destination;
  return {std::nullopt, std::move(draft), std::move(parent),
          capture.draftScope};
}

// The initialisers depend on the order in which the class declares its members. original_ and
// baseline_ are moved out of `opening` first, so draft_ copies baseline_ and the slot key is built
// from original_, not from the emptied opening. parentId and initialState are still intact at that
// point.
ItemEditorModel::ItemEditorModel(Workspace& workspace, Opening opening,
                                 std::function<void()> dismiss, OnSaved onSaved,
                                 QObject* parent)
    : QObject(parent),
      workspace_(workspace),
      dismiss_(std::move(dismiss)),
      onSaved_(std::move(onSaved)),
      original_(std::move(opening.original)),
      baseline_(std::move(opening.baseline)),
      draft_(baseline_),
      store_(editor::draftKey(
                 workspace.location().libraryNamespace,
                 slotIdentity(
                     {original_, {}, opening.parentId, opening.initialState})
                     .toStdString()),
             workspace.defaults()) {
  // Fills current_ at once, so that isCurrent() can compare before the first libraryChanged
  // arrives.
  refreshCurrent();
  connect(&workspace_, &Workspace::libraryChanged, this,
          [this] { refreshCurrent(); });
}

ItemEditorModel::~ItemEditorModel() = default;

// noticeDraft runs before the signal, so a draftChanged listener already sees the restored, copied
// and failure states that belong to the new draft. An equal draft returns early and leaves a shown
// failure standing.
void ItemEditorModel::setDraft(editor::EditorDraft draft) {
  if (draft == draft_) return;
  editor::EditorDraft from = std::exchange(draft_, std::move(draft));
  noticeDraft(from, draft_);
  emit draftChanged(from, draft_);
}

void ItemEditorModel::editDraft(
    const std::function<void(editor::EditorDraft&)>& change) {
  // The change works on a copy: if it throws, draft_ is untouched, and if it alters nothing,
  // setDraft emits nothing.
  editor::EditorDraft next = draft_;
  change(next);
  setDraft(std::move(next));
}

void ItemEditorModel::noticeDraft(const editor::EditorDraft& from,
                                  const editor::EditorDraft& to) {
  // Before the load a write would replace the stored draft that restoreStoredDraft() has yet to
  // read.
  if (!loaded_ || saving_) return;
  // Every change rewrites the slot; back at the baseline there is none.
  if (to == baseline_) {
    store_.save(std::nullopt);
  } else {
    store_.save(to);
  }
  // Only a change that starts from a differing draft clears the mark. With baseline A and restored
  // draft B, an edit to C has B as `from`, so statusText() goes from "Draft restored" to "Draft
  // saved".
  if (!(from == baseline_)) setRestored(false);
  // The clipboard holds the earlier text, so the button returns to "Copy Draft".
  setCopied(false);
  setFailure(std::nullopt);
}

// Looks the opened task up by id in the snapshot. An archived match is passed over, so archiving
// the task elsewhere empties current_ just as its removal does. For a new task current_ stays
// empty.
void ItemEditorModel::refreshCurrent() {
  std::optional<engine::Item> current;
  if (original_.has_value()) {
    for (const engine::Item& item : workspace_.library().items()) {
      if (item.id == original_->id && !item.archived) {
        current = item;
        break;
      }
    }
  }
  (void)core::setObserved(this, &ItemEditorModel::currentTaskChanged, current_,
                          std::move(current));
}

bool ItemEditorModel::isCurrent() const {
  return draft_.isCurrent(original_ ? &*original_ : nullptr,
                          current_ ? &*current_ : nullptr);
}

bool ItemEditorModel::canSave() const {
  // A new task needs no change: a prepared capture draft with a title can be saved as it was
  // opened.
  return loaded_ && !saving_ && isCurrent() && !blank(draft_.title) &&
         (isNew() || changed());
}

void ItemEditorModel::setTypingTitle(bool typing) {
  (void)core::setObserved(this, &ItemEditorModel::typingTitleChanged,
                          typingTitle_, typing);
}

void ItemEditorModel::setScheduledDay(std::optional<std::string> day) {
  (void)core::setObserved(this, &ItemEditorModel::scheduledDayChanged,
                          scheduledDay_, std::move(day));
}

void ItemEditorModel::setDeadlineDay(std::optional<std::string> day) {
  (void)core::setObserved(this, &ItemEditorModel::deadlineDayChanged,
                          deadlineDay_, std::move(day));
}

void ItemEditorModel::setConfirmDiscard(bool shown) {
  (void)core::setObserved(this, &ItemEditorModel::confirmDiscardChanged,
                          confirmDiscard_, shown);
}

void ItemEditorModel::setAddingLink(bool adding) {
  (void)core::setObserved(this, &ItemEditorModel::addingLinkChanged,
                          addingLink_, adding);
}

bool ItemEditorModel::newerValuePresented() const {
  return engine::newerValuePresented(newerValue_);
}

void ItemEditorModel::setNewerValuePresented(bool presented) {
  // Presence is compared before and after, so dismissing with no alert pending emits nothing.
  const bool was = newerValue_.has_value();
  engine::dismissNewerValue(newerValue_, presented);
  if (was != newerValue_.has_value()) emit newerValueChanged();
}

void ItemEditorModel::restoreStoredDraft() {
  if (loaded_) return;
  if (std::optional<editor::EditorDraft> stored = store_.load()) {
    // The baseline stays: a stale draft brings up the banner at once.
    const editor::EditorDraft from = std::exchange(draft_, std::move(*stored));
    // Set before draftChanged, so that a listener reading statusText() gets the restored wording.
    setRestored(true);
    if (!(from == draft_)) emit draftChanged(from, draft_);
  }
  // From here on edits reach the slot and canSave() can hold. A second call returns at the top, so
  // it cannot put the stored draft over newer edits.
  loaded_ = true;
  emit loadedChanged();
  setTypingTitle(true);
}

void ItemEditorModel::save(bool acknowledgingNewerValues) {
  if (!canSave()) return;
  // Set before the task is spawned, so a second save() in the meantime fails canSave() and
  // returns.
  setSaving(true);
  setFailure(std::nullopt);
  editor::EditorDraft copy = draft_;
  core::spawn(
      this,
      [this, copy = std::move(copy),
       acknowledgingNewerValues](core::CancelToken token) {
        // The copy is passed by value and so lives in the coroutine's own frame, independent of
        // this lambda.
        return runSave(copy, acknowledgingNewerValues, std::move(token));
      },
      [this, copy = draft_](std::exception_ptr error) {
        fail(copy, core::describe(error));
      });
}

// The token is checked after each co_await and before a member is used again, because the task may
// have been cancelled during the wait. Errors are not caught here; they are left to the handler in
// save(), which calls fail().
QCoro::Task<> ItemEditorModel::runSave(editor::EditorDraft copy,
                                       bool acknowledging,
                                       core::CancelToken token) {
  nlohmann::ordered_json fields =
      co_await quickEntryFields(copy, original_, workspace_);
  token.throwIfCancelled();
  // The snapshot may have moved on while the dates were read.
  if (!isCurrent()) {
    // Ends without a failure message, since conflictText() has a text for a stale task.
    setSaving(false);
    co_return;
  }
  const std::optional<NewerValue> warning =
      co_await workspace_.newerValueWarning(fields);
  token.throwIfCancelled();
  if (warning.has_value()) {
    if (!acknowledging) {
      // The save stops here with the stored draft untouched. save(true) starts again from the
      // request fields and passes this point.
      newerValue_ = warning;
      emit newerValueChanged();
      setSaving(false);
      co_return;
    }
    // The key is made from the library namespace and the warned version. It is set before
    // saveTask, so it remains set even if that save fails.
    workspace_.defaults().setBool(
        engine::warnedNewerValuesKey(workspace_.location().libraryNamespace,
                                     warning->version),
        true);
  }
  const std::string id =
      co_await workspace_.saveTask(original_, std::move(fields));
  token.throwIfCancelled();
  // Emptied only after saveTask has returned, so an error before this leaves the stored draft in
  // place.
  store_.save(std::nullopt);
  store_.setDestinationQuery(QString());
  // The sheet is gone after this: nothing of the model is touched again.
  // Saving ends first, or the dialog would refuse to close.
  const OnSaved onSaved = onSaved_;
  setSaving(false);
  if (dismiss_) dismiss_();
  if (onSaved) onSaved(id);
}

void ItemEditorModel::fail(const editor::EditorDraft& copy,
                           const QString& message) {
  // The message stays until an edit, another save() or a reload by discardDraft() clears it.
  setFailure(message);
  setSaving(false);
  // Kept whatever it is, so that a close after the failure loses nothing.
  store_.save(copy);
}

void ItemEditorModel::discardDraft() {
  store_.save(std::nullopt);
  store_.setDestinationQuery(QString());
  setConfirmDiscard(false);
  if (!isCurrent() && current_.has_value()) {
    // original_ comes first because the baseline is built from it. All three values are replaced
    // before the first signal, so a listener never sees the new task beside the old draft, and
    // changed() is false by then.
    original_ = current_;
    baseline_ = editor::EditorDraft::fromItem(&*original_);
    const editor::EditorDraft from = std::exchange(draft_, baseline_);
    emit originalChanged();
    setRestored(false);
    setFailure(std::nullopt);
    emit draftChanged(from, draft_);
    return;
  }
  if (dismiss_) dismiss_();
}

// Folders are searched before tasks. An id found in neither, or only on an archived task, gives
// none.
std::optional<std::string> ItemEditorModel::destinationTitle() const {
  if (!draft_.destination.has_value()) return std::nullopt;
  const engine::LibrarySnapshot& library = workspace_.library();
  if (const engine::Folder* folder = library.folder(*draft_.destination)) {
    return folder->title;
  }
  for (const engine::Item& item : library.items()) {
    if (item.id == *draft_.destination && !item.archived) return item.title;
  }
  return std::nullopt;
}

void ItemEditorModel::copyDraft() {
  core::Clipboard* clipboard = core::Clipboard::shared();
  if (clipboard == nullptr) {
    // Without a shared clipboard nothing was written, so an earlier "Copied" is taken back too.
    setCopied(false);
    return;
  }
  clipboard->writeText(
      QString::fromStdString(draft_.plainText(destinationTitle())));
  setCopied(true);
}

void ItemEditorModel::addLink() {
  // Set before the edit, so that draftChanged listeners already see it when the new row arrives.
  setAddingLink(true);
  editDraft([](editor::EditorDraft& draft) {
    // The fresh id lets removeLink() pick out this row, as two empty rows are otherwise alike.
    draft.links.push_back({QUuid::createUuid(), {}, {}});
  });
}

// An unknown id erases nothing, so the draft stays equal and setDraft neither writes nor emits.
void ItemEditorModel::removeLink(const QUuid& id) {
  editDraft([&id](editor::EditorDraft& draft) {
    std::erase_if(draft.links, [&id](const editor::EditorDraft::Link& link) {
      return link.id == id;
    });
  });
}

QString ItemEditorModel::saveTitle() const {
  return isNew() ? QStringLiteral("Add Task") : QStringLiteral("Save");
}

QString ItemEditorModel::closeTitle() const {
  return changed() ? QStringLiteral("Close") : QStringLiteral("Cancel");
}

std::optional<QString> ItemEditorModel::statusText() const {
  // Comes before the restored mark: a restored draft that equals the baseline shows no status.
  if (!changed()) return std::nullopt;
  return restored_ ? QStringLiteral("Draft restored")
                   : QStringLiteral("Draft saved");
}

std::optional<QString> ItemEditorModel::conflictText() const {
  if (isCurrent()) return std::nullopt;
  // An empty current_ stands for an archived task as well as a missing one.
  return current_.has_value()
             ? QStringLiteral("This task changed elsewhere.")
             : QStringLiteral("This task is no longer available.");
}

QString ItemEditorModel::copyTitle() const {
  return copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy Draft");
}

QString ItemEditorModel::discardMessage() const {
  return isCurrent() ? QStringLiteral("This will remove your unsaved changes.")
                     : QStringLiteral("The latest saved task will be kept.");
}

void ItemEditorModel::setSaving(bool saving) {
  (void)core::setObserved(this, &ItemEditorModel::savingChanged, saving_,
                          saving);
}

void ItemEditorModel::setFailure(std::optional<QString> failure) {
  (void)core::setObserved(this, &ItemEditorModel::failureChanged, failure_,
                          std::move(failure));
}

void ItemEditorModel::setRestored(bool restored) {
  (void)core::setObserved(this, &ItemEditorModel::restoredChanged, restored_,
                          restored);
}

void ItemEditorModel::setCopied(bool copied) {
  (void)core::setObserved(this, &ItemEditorModel::copiedChanged, copied_,
                          copied);
}

}  // namespace orvanta::workspace
