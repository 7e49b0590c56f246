/*
 * Holds the title and place of a task being typed and turns them into a saved task. Each accepted
 * edit goes to the draft store at once, so a model built later starts from it. submit() hands a
 * copy of the draft to a coroutine that builds the request fields, saves the task and then empties
 * the model and the stored draft. saving_ keeps the two apart: while it is set, edits and further
 * submits are ignored.
 */
#include "system/quick_entry_panel_model.h"

#include <exception>
#include <utility>

#include "core/async.h"
#include "core/errors.h"
#include "core/observed.h"
#include "workspace/editor_fields.h"

namespace orvanta::system {
namespace {

struct PlaceRow {
  std::string_view value;
  const char* title;
  std::string_view symbol;
};

const PlaceRow& rowOf(QuickEntryPlace place) {
  // The enum value is the index, so the rows must stand in enum order: kTomorrow is 2 and picks
  // the third row.
  static const std::array<PlaceRow, 3> rows = {{
      {"", "Inbox", "tray.fill"},
      {"today", "Today", "sun.max.fill"},
      {"tomorrow", "Tomorrow", "sunrise.fill"},
  }};
  return rows[static_cast<std::size_t>(place)];
}

bool blank(const QString& text) { return text.trimmed().isEmpty(); }

}  // namespace

std::string_view placeValue(QuickEntryPlace place) {
  return rowOf(place).value;
}

QString placeTitle(QuickEntryPlace place) {
  return QString::fromUtf8(rowOf(place).title);
}

std::string_view placeSymbol(QuickEntryPlace place) {
  return rowOf(place).symbol;
}

QuickEntryPlace quickEntryPlace(std::string_view value) {
  if (value == "today") return QuickEntryPlace::kToday;
  if (value == "tomorrow") return QuickEntryPlace::kTomorrow;
  return QuickEntryPlace::kInbox;
}

QuickEntryPanelModel::QuickEntryPanelModel(workspace::Workspace& workspace,
                                           core::Defaults& defaults,
                                           QObject* parent)
    : QObject(parent),
      workspace_(&workspace),
      store_(editor::draftKey(workspace.location().libraryNamespace,
                              editor::draft_identity::kQuickEntry),
             defaults) {
  // Sets the fields directly, since the setters would write the draft straight back. With no
  // stored draft the title stays empty and the place is the Inbox.
  if (const std::optional<editor::EditorDraft> stored = store_.load()) {
    title_ = QString::fromStdString(stored->title);
    place_ = quickEntryPlace(stored->scheduled);
  }
}

bool QuickEntryPanelModel::addEnabled() const {
  return !saving_ && !blank(title_);
}

QString QuickEntryPanelModel::addTitle() const {
  return saving_ ? QStringLiteral("Adding…") : QStringLiteral("Add");
}

editor::EditorDraft QuickEntryPanelModel::draft() const {
  // Starts from the editor's draft for no item, so whatever the panel has no field for keeps that
  // draft's values.
  editor::EditorDraft draft = editor::EditorDraft::fromItem(nullptr);
  draft.title = title_.toStdString();
  draft.scheduled = std::string(placeValue(place_));
  return draft;
}

void QuickEntryPanelModel::setTitle(const QString& title) {
  if (saving_ || title == title_) return;
  // Blankness is compared before and after, so typing "a" into an empty title emits
  // controlsChanged, and going on to "ab" does not.
  const bool wasBlank = blank(title_);
  title_ = title;
  storeDraft();
  setProblem(std::nullopt);
  if (wasBlank != blank(title_)) emit controlsChanged();
}

void QuickEntryPanelModel::setPlace(QuickEntryPlace place) {
  if (saving_ || place == place_) return;
  place_ = place;
  storeDraft();
  setProblem(std::nullopt);
}

void QuickEntryPanelModel::submit() {
  if (!addEnabled() || workspace_.isNull()) return;
  // Set before the task is spawned, so a second submit already stops at addEnabled().
  setSaving(true);
  core::spawn(
      this,
      [this, draft = draft()](core::CancelToken token) {
        return save(draft, std::move(token));
      },
      [this](std::exception_ptr error) {
        setSaving(false);
        setProblem(core::describe(error));
      });
}

QCoro::Task<> QuickEntryPanelModel::save(editor::EditorDraft draft,
                                         core::CancelToken token) {
  nlohmann::ordered_json fields = co_await workspace::quickEntryFields(
      std::move(draft), std::nullopt, *workspace_);
  // The token ends the task once the model is gone.
  token.throwIfCancelled();
  // The workspace may have gone during the wait above, so the pointer is checked again before use.
  if (workspace_.isNull()) throw core::Cancelled();
  (void)co_await workspace_->saveTask(std::nullopt, std::move(fields));
  token.throwIfCancelled();
  // Saving no draft removes the stored one. The fields are then reset directly, because saving_ is
  // still set and the setters would ignore the call.
  store_.save(std::nullopt);
  store_.setDestinationQuery(QString());
  title_.clear();
  place_ = QuickEntryPlace::kInbox;
  setProblem(std::nullopt);
  // Comes after the title is cleared, so listeners to controlsChanged find Add disabled.
  setSaving(false);
  emit saved();
}

void QuickEntryPanelModel::storeDraft() { store_.save(draft()); }

void QuickEntryPanelModel::setProblem(std::optional<QString> problem) {
  (void)core::setObserved(this, &QuickEntryPanelModel::problemChanged, problem_,
                          std::move(problem));
}

void QuickEntryPanelModel::setSaving(bool saving) {
  (void)core::setObserved(this, &QuickEntryPanelModel::controlsChanged, saving_,
                          saving);
}

}  // namespace orvanta::system
