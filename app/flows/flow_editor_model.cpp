/*
 * Runs the follow-up editor's state and its city search, with `changed` telling the view to read
 * everything again. Edits replace the whole draft through `setDraft()`, and `draftChanged()` then
 * stores it or removes the stored copy. `restoreDraft()` has to run first, because nothing is
 * stored or sent before `loaded_` is set. Saving checks the draft, sends it through the workspace
 * in a coroutine and closes the sheet on success. The city search is a second coroutine, which a
 * cancel token keeps from touching a search object that is gone.
 */
#include "flows/flow_editor_model.h"

#include <QPointer>
#include <exception>
#include <utility>

#include "core/clipboard.h"
#include "core/errors.h"
#include "engine/task_flow.h"
#include "weather/followups.h"

namespace orvanta::flows {
// Members are set in the order they are declared, so `item_` is ready for the store and the draft.
// `baseline_` must be a copy of `draft_`: a second `FlowDraft::make()` would give the links new
// ids, and an untouched draft would count as changed.
FlowEditorModel::FlowEditorModel(workspace::Workspace& workspace,
                                 engine::Item item,
                                 std::function<void()> dismiss, QObject* parent)
    : QObject(parent),
      workspace_(workspace),
      item_(std::move(item)),
      dismiss_(std::move(dismiss)),
      store_(workspace.location().libraryNamespace.toStdString(), item_.id,
             workspace.defaults()),
      draft_(FlowDraft::make(item_.revision, item_.title, item_.flow,
                             item_.flowOrigin
                                 ? std::optional(item_.flowOrigin->stepId)
                                 : std::nullopt)),
      baseline_(draft_),
      selection_(draft_.currentId) {
  connect(&workspace_, &workspace::Workspace::libraryChanged, this,
          &FlowEditorModel::changed);
  connect(&workspace_, &workspace::Workspace::busyChanged, this,
          &FlowEditorModel::changed);
}

FlowEditorModel::~FlowEditorModel() = default;

std::string FlowEditorModel::scope() const {
  return workspace_.location().libraryNamespace.toStdString();
}

// Compares with the draft's revision, not the item's. A restored draft made from "r1" therefore
// counts as changed when the task is at "r2", and cannot be saved over it.
bool FlowEditorModel::taskChanged() const {
  const engine::Item* now = workspace_.library().item(item_.id);
  return now == nullptr || now->revision != draft_.revision;
}

bool FlowEditorModel::canSave() const {
  return loaded_ && hasChanges() && !taskChanged() && !workspace_.busy() &&
         !saving_;
}

bool FlowEditorModel::canStop() const {
  return item_.flow.has_value() && !taskChanged() && !workspace_.busy() &&
         !saving_;
}

void FlowEditorModel::restoreDraft() {
  if (loaded_) return;
  if (std::optional<FlowDraft> stored = store_.load()) {
    const FlowDraft before = draft_;
    draft_ = std::move(*stored);
    selection_ = draft_.currentId;
    restored_ = true;
    // Set before `draftChanged()`, which together with `restored_` recognises the restore by its
    // starting point, the baseline, and leaves the stored copy and the mark alone.
    loaded_ = true;
    draftChanged(before);
  }
  loaded_ = true;
  emit changed();
}

void FlowEditorModel::setDraft(FlowDraft draft) {
  if (draft == draft_) return;
  const FlowDraft before = std::exchange(draft_, std::move(draft));
  draftChanged(before);
  emit changed();
}

void FlowEditorModel::draftChanged(const FlowDraft& before) {
  if (!loaded_ || saving_) return;
  // The restore itself: "Draft restored" stays until the next edit.
  if (restored_ && before == baseline_) return;
  // An edit that brings the draft back to the baseline removes the stored copy, so the next
  // opening has nothing to restore.
  store_.save(hasChanges() ? std::optional(draft_) : std::nullopt);
  failure_.reset();
  restored_ = false;
  copied_ = false;
}

void FlowEditorModel::setSelection(std::string id) {
  if (id == selection_) return;
  selection_ = std::move(id);
  emit changed();
}

void FlowEditorModel::save(bool stopping) {
  // Asked again here because the task or the busy flag may have changed since the button was
  // drawn.
  if (!loaded_ || taskChanged() || saving_ || workspace_.busy()) return;
  std::optional<nlohmann::ordered_json> body;
  if (!stopping) {
    try {
      body = draft_.makeFlow().toJson();
    } catch (const FlowDraft::Problem& problem) {
      // Selecting the failing step puts the message beside the place to correct. The other
      // failures below name no step, so the selection stays.
      selection_ = problem.stepId();
      failure_ = QString::fromStdString(problem.message());
      emit changed();
      return;
    } catch (const std::exception&) {
      failure_ =
          QStringLiteral("Couldn\u2019t prepare these follow-ups for saving.");
      emit changed();
      return;
    }
  }
  saving_ = true;
  emit changed();
  // The task is started on the workspace, not on the model, so closing the sheet does not end a
  // write under way. Everything the request needs is copied or moved into the lambda for the same
  // reason.
  workspace::Workspace* ws = &workspace_;
  FlowEditorModel* model = this;
  std::string path = "/flows/" + item_.id;
  std::string method = stopping ? "DELETE" : "PUT";
  std::string revision = draft_.revision;
  std::string notice = stopping ? "Follow-ups stopped" : "Follow-ups saved";
  core::spawn(ws,
              [ws, model, path = std::move(path), method = std::move(method),
               body = std::move(body), revision = std::move(revision),
               notice = std::move(notice)]() -> QCoro::Task<> {
                const QPointer<FlowEditorModel> alive(model);
                std::exception_ptr failure;
                try {
                  (void)co_await ws->send(path, method, body, revision, notice);
                } catch (...) {
                  failure = std::current_exception();
                }
                // The model may have been destroyed during the wait; from here on it is used only
                // if the pointer still holds.
                if (!alive) co_return;
                if (failure) {
                  model->saving_ = false;
                  model->failure_ = core::describe(failure);
                  emit model->changed();
                  co_return;
                }
                // `saving_` stays set after a success, so no second write can start and no late
                // edit is stored again while the sheet closes.
                model->store_.save(std::nullopt);
                if (model->dismiss_) model->dismiss_();
              });
}

void FlowEditorModel::remove(const std::string& stepId) {
  selection_ = draft_.currentId;
  FlowDraft next = draft_;
  next.removeStep(stepId);
  // `removeStep()` leaves the draft alone for the current or an unknown step. `setDraft()` would
  // then return without a signal, and the new selection would go unnoticed.
  if (next == draft_) {
    emit changed();
    return;
  }
  setDraft(std::move(next));
}

void FlowEditorModel::discardDraft() {
  loaded_ = false;  // nothing is stored again
  store_.save(std::nullopt);
  emit changed();
  if (dismiss_) dismiss_();
}

void FlowEditorModel::copyDraft() {
  if (core::Clipboard* clipboard = core::Clipboard::shared()) {
    clipboard->clear();
    clipboard->writeText(QString::fromStdString(
        draft_.plainText(scope(), workspace_.defaults())));
  }
  copied_ = true;
  emit changed();
}

FlowCitySearch::FlowCitySearch(
    std::shared_ptr<weather::WeatherProvider> provider,
    core::Defaults& defaults, std::string scope, QObject* parent)
    : QObject(parent),
      provider_(std::move(provider)),
      defaults_(defaults),
      scope_(std::move(scope)) {}

// Cancelling here is what protects the coroutine's plain `self` pointer: it tests the token before
// using it.
FlowCitySearch::~FlowCitySearch() {
  if (running_) running_->cancel();
}

bool FlowCitySearch::searchable(const std::string& query) {
  return QString::fromStdString(query).trimmed().size() >= 2;
}

void FlowCitySearch::search(const std::string& query) {
  // `request_` marks a search in flight until its answer or a reset clears it, so a second call
  // meanwhile does nothing.
  if (request_ || !searchable(query)) return;
  cities_.clear();
  status_.reset();
  request_ = query;
  const core::CancelToken token;
  running_ = token;
  emit changed();
  std::shared_ptr<weather::WeatherProvider> provider = provider_;
  FlowCitySearch* self = this;
  const QString text = QString::fromStdString(query);
  core::spawn(this, [provider, self, text, token]() -> QCoro::Task<> {
    std::vector<weather::WeatherPlace> found;
    std::exception_ptr failure;
    try {
      found = co_await provider->searchPlaces(text, token);
    } catch (...) {
      failure = std::current_exception();
    }
    // A cancelled search changes nothing (the search may be gone too).
    if (token.isCancelled()) co_return;
    if (failure) {
      self->status_ = core::describe(failure);
    } else {
      self->cities_ = std::move(found);
      self->status_ =
          self->cities_.empty()
              ? std::optional(QStringLiteral("No matches. Try a nearby town."))
              : std::nullopt;
    }
    self->request_.reset();
    self->running_.reset();
    emit self->changed();
  });
}

void FlowCitySearch::resetSearch() {
  if (running_) running_->cancel();
  running_.reset();
  // Noted before the clearing, so that resetting an already empty search sends no signal.
  const bool had = request_ || !cities_.empty() || status_;
  request_.reset();
  cities_.clear();
  status_.reset();
  if (had) emit changed();
}

std::string FlowCitySearch::pick(const weather::WeatherPlace& place) {
  const std::string city = std::to_string(place.id);
  // An invalid place stores no name, yet its id text is still returned.
  if (place.isValid()) {
    defaults_.setText(weather::WeatherFollowups::cityNameKey(
                          QString::fromStdString(scope_), city),
                      QString::fromStdString(place.displayName()));
  }
  cities_.clear();
  emit changed();
  return city;
}

}  // namespace orvanta::flows
