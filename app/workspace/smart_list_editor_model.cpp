/*
 * Holds the state behind an editor sheet: the list it opened on, the draft being edited and the
 * baseline that draft started from. load() has to run first, because without a baseline canSave()
 * is false and setDraft() leaves the draft slot alone. After that, an edit goes through
 * setDraft(), which compares draft and baseline and fills or clears the slot, and save() hands the
 * draft to the workspace. A conflict is not stored but worked out on demand by comparing the
 * baseline with the workspace's current lists. The free functions at the end turn library data and
 * counts into picker entries and texts.
 */
#include "workspace/smart_list_editor_model.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <utility>

#include "core/errors.h"
#include "list/day_labels.h"
#include "smartlists/smart_list_store.h"
#include "workspace/places.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {

namespace {

// An empty name counts as blank, since all_of holds for an empty range. Just these six ASCII
// characters are tested, so a name made of a no-break space is not blank.
bool blankName(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f';
  });
}

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

SmartListEditorModel::SmartListEditorModel(
    Workspace& workspace, std::optional<smartlists::SmartList> list,
    std::function<void()> dismiss, QObject* parent)
    : QObject(parent),
      workspace_(workspace),
      list_(std::move(list)),
      dismiss_(std::move(dismiss)) {
  // Conflict and base validity are computed when asked for, so passing the signal on is enough to
  // have views ask again.
  connect(&workspace_, &Workspace::smartListsChanged, this,
          &SmartListEditorModel::storedChanged);
  connect(&workspace_, &Workspace::libraryChanged, this,
          &SmartListEditorModel::storedChanged);
}

// Drafts are kept per list id; without an id, new lists share one slot.
std::optional<std::string> SmartListEditorModel::slotId() const {
  if (list_) return list_->id;
  return std::nullopt;
}

void SmartListEditorModel::setConfirmDiscard(bool shown) {
  if (confirmDiscard_ == shown) return;
  confirmDiscard_ = shown;
  emit confirmDiscardChanged();
}

bool SmartListEditorModel::hasDraftChanges() const {
  return baseline_.has_value() && draft_ != *baseline_;
}

bool SmartListEditorModel::changedElsewhere() const {
  if (!list_ || !baseline_) return false;
  // The comparison uses the baseline, not list_. A draft kept with tag "errand" and reopened after
  // the stored list got tag "x" therefore shows the conflict at once.
  const std::vector<smartlists::SmartList>& stored = workspace_.smartLists();
  const auto it = std::find_if(
      stored.begin(), stored.end(),
      [this](const smartlists::SmartList& l) { return l.id == list_->id; });
  return it == stored.end() || *it != *baseline_;
}

bool SmartListEditorModel::canSave() const {
  if (!baseline_ || blankName(draft_.name)) return false;
  if (!draft_.hasValidBase(workspace_.library())) return false;
  // A new list may be saved exactly as the template filled it in, once it has a name; a stored one
  // needs something to write.
  return !list_ || hasDraftChanges() || changedElsewhere();
}

void SmartListEditorModel::load() {
  // A second call would replace edits made since the first.
  if (baseline_) return;
  const QString& ns = workspace_.location().libraryNamespace;
  std::optional<smartlists::SmartListDraft> stored =
      smartlists::SmartListDraft::load(ns, slotId(), workspace_.defaults());
  if (stored) {
    draft_ = std::move(stored->value);
    setBaseline(std::move(stored->baseline));
  } else {
    smartlists::SmartList start =
        list_ ? *list_ : workspace_.newSmartListTemplate();
    // Copied before the move below empties `start`. The draft is also set before the baseline, so
    // a slot on baselineChanged already sees the matching pair.
    draft_ = start;
    setBaseline(std::move(start));
  }
  emit draftChanged();
}

void SmartListEditorModel::setDraft(smartlists::SmartList draft) {
  // An equal value leaves the failure message standing and emits nothing, so a view that writes
  // back what it was just shown causes no loop.
  if (draft == draft_) return;
  draft_ = std::move(draft);
  if (baseline_) {
    setFailure(std::nullopt);
    std::optional<smartlists::SmartListDraft> keep;
    // Undoing an edit by hand makes both sides equal again; `keep` then stays empty and the slot
    // is removed.
    if (hasDraftChanges())
      keep = smartlists::SmartListDraft{*baseline_, draft_};
    smartlists::SmartListDraft::store(keep,
                                      workspace_.location().libraryNamespace,
                                      slotId(), workspace_.defaults());
  }
  emit draftChanged();
}

void SmartListEditorModel::editDraft(
    const std::function<void(smartlists::SmartList&)>& change) {
  // The change works on a copy, because setDraft() needs the old draft to tell whether anything
  // differs.
  smartlists::SmartList copy = draft_;
  change(copy);
  setDraft(std::move(copy));
}

void SmartListEditorModel::save() {
  if (!canSave()) return;
  const bool elsewhere = changedElsewhere();
  smartlists::SmartList value = draft_;
  // With a conflict the draft becomes a separate list: the fresh id and the empty `expected` keep
  // the other version from being overwritten. Otherwise `expected` is the list as opened, so the
  // store can detect a change the workspace has not read yet.
  if (elsewhere) value.id = smartlists::SmartList::makeNew().id;
  const std::optional<smartlists::SmartList> expected =
      elsewhere ? std::nullopt : list_;
  try {
    workspace_.saveSmartList(value, expected);
  } catch (const core::Error& e) {
    setFailure(e.description());
    // A conflict the store found shows as changed elsewhere.
    workspace_.reloadSmartLists();
    return;
  }
  // Cleared before the slot is emptied, so a late setDraft() changes the draft in memory but
  // cannot fill the slot again.
  setBaseline(std::nullopt);
  smartlists::SmartListDraft::store(std::nullopt,
                                    workspace_.location().libraryNamespace,
                                    slotId(), workspace_.defaults());
  // Comes last, as closing the sheet may end the model's use; no member is touched afterwards.
  if (dismiss_) dismiss_();
}

void SmartListEditorModel::cancel() {
  if (dismiss_) dismiss_();
}

void SmartListEditorModel::discard() {
  setConfirmDiscard(false);
  smartlists::SmartListDraft::store(std::nullopt,
                                    workspace_.location().libraryNamespace,
                                    slotId(), workspace_.defaults());
  if (dismiss_) dismiss_();
}

QString SmartListEditorModel::title() const {
  return list_ ? QStringLiteral("Edit Smart List")
               : QStringLiteral("New Smart List");
}

QString SmartListEditorModel::primaryTitle() const {
  if (changedElsewhere()) return QStringLiteral("Save as New");
  return list_ ? QStringLiteral("Save") : QStringLiteral("Create List");
}

QString SmartListEditorModel::statusText() const {
  // A failure hides the conflict text until the next edit clears it.
  if (failure_) return *failure_;
  if (changedElsewhere()) {
    return QStringLiteral("Changed elsewhere. Save a copy to keep your edits.");
  }
  if (draft_.hasValidBase(workspace_.library())) {
    return QStringLiteral("This list updates as your tasks change.");
  }
  return QStringLiteral("Choose another project. This one is missing.");
}

void SmartListEditorModel::setFailure(std::optional<QString> failure) {
  if (failure_ == failure) return;
  failure_ = std::move(failure);
  emit failureChanged();
}

void SmartListEditorModel::setBaseline(
    std::optional<smartlists::SmartList> baseline) {
  if (baseline_ == baseline) return;
  baseline_ = std::move(baseline);
  emit baselineChanged();
}

namespace smart_list_editor {

std::vector<BaseChoice> baseChoices(const engine::LibrarySnapshot& library,
                                    const std::string& current) {
  std::vector<BaseChoice> out;
  out.push_back({"all", "All Open Tasks", false, false});
  const std::vector<std::string>& keys = smartlists::baseKeys();
  for (const Destination& place : Destination::all()) {
    const std::string id = place.id.toStdString();
    // The order comes from the destinations, while baseKeys() merely decides which of them may be
    // a base.
    if (std::find(keys.begin(), keys.end(), id) != keys.end()) {
      out.push_back({id, place.name.toStdString(), false, false});
    }
  }
  out.push_back({"", "", false, true});
  for (const engine::Folder* folder : smartlists::baseFolders(library)) {
    out.push_back({"folder:" + folder->id, folder->title, true, false});
  }
  // A throwaway list lets the picker apply the same validity rule as canSave().
  smartlists::SmartList probe;
  probe.base = current;
  if (!probe.hasValidBase(library))
    out.push_back({current, "Missing project", false, false});
  return out;
}

const std::vector<SortChoice>& sortChoices() {
  // Built once on first use; the views point at string literals, so the returned reference stays
  // valid.
  static const std::vector<SortChoice> choices = {
      {"natural", "List Order"},
      {"deadlines", "Nearest Deadline"},
      {"oldest", "Longest on List"},
      {"priority", "Priority"},
      {"title", "Title"},
  };
  return choices;
}

QString countText(std::size_t count) {
  if (count == 1) return QStringLiteral("1 task");
  return QLocale().toString(static_cast<qulonglong>(count)) +
         QStringLiteral(" tasks");
}

QString moreText(std::size_t count) {
  // The guard also protects the unsigned subtraction, which would wrap for 3 - 5. For 12 matches
  // the result is "+ 7 more".
  if (count <= kPreviewRows) return {};
  return QStringLiteral("+ ") +
         QLocale().toString(static_cast<qulonglong>(count - kPreviewRows)) +
         QStringLiteral(" more");
}

QString detailText(const engine::Item& task, std::string_view today) {
  QStringList parts;
  if (task.project && !task.project->empty()) parts << qs(*task.project);
  if (task.deadline && !task.deadline->empty()) {
    std::string day = list::dayLabel(*task.deadline, today);
    // Just these two words are lowered to follow "Due"; a date such as "Mar 20" keeps its capital.
    if (day == "Today" || day == "Tomorrow") {
      day[0] = static_cast<char>(day[0] - 'A' + 'a');
    }
    parts << QStringLiteral("Due ") + qs(day);
  }
  return parts.join(QStringLiteral(" · "));
}

QString emptyText(const std::string& base) {
  if (base == "all") return QStringLiteral("No tasks match these filters yet.");
  return QStringLiteral(
      "No matches yet. Try fewer filters or start with All Open Tasks.");
}

bool showsClosed(const engine::Item& task) {
  return task.state == "DONE" || task.state == "CANCELLED";
}

}  // namespace smart_list_editor

}  // namespace orvanta::workspace
