/*
 * Keeps the draft of a chain of tasks while it is edited and sends it as one write. load() fills
 * the steps from the library and then lets a stored draft replace them; later edits are written
 * back under draftKey_ and announced with changed(). The draft carries the library revision it was
 * based on, and stale() compares the two to decide whether saving is allowed. createStep() and
 * commitChain() wait on the workspace and check afterwards that the model still exists. Once a
 * commit or cancel() sets finished_, saveDraft() stores nothing more.
 */
#include "flows/sequence_editor_model.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QUuid>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/errors.h"
#include "list/day_labels.h"
#include "list/search.h"
#include "ordering/step_order.h"
#include "workspace/workspace.h"

namespace orvanta::flows {

namespace {

constexpr char kLibraryChanged[] =
    "The library changed. Reopen the sequence before adding a task.";
constexpr char kAddedElsewhere[] =
    "Task added. Reopen the sequence to review your latest lists.";

// Ten characters leave room for a plain year-month-day only, and the parse turns down days that do
// not exist, such as 30 February.
bool isDayKey(const std::string& key) {
  return key.size() == 10 &&
         QDate::fromString(QString::fromStdString(key), Qt::ISODate).isValid();
}

bool blankText(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f';
  });
}

// QString also strips Unicode spaces, which blankText() does not know, so createStep() trims first
// and tests the result.
std::string trimmed(const std::string& text) {
  return QString::fromStdString(text).trimmed().toStdString();
}

// Made outside the coroutines: GCC 12 cannot build braced JSON values in one.
nlohmann::ordered_json newTaskBody(const std::string& title,
                                   const std::optional<std::string>& parent) {
  nlohmann::ordered_json body = {{"title", title}, {"state", "TODO"}};
  if (parent) body["parent_id"] = *parent;
  return body;
}

// A step's delay is the gap after it. Steps with delays 2 and 5 are sent as 2 and 0 when the chain
// runs once, and as 2 and 5 when it repeats.
nlohmann::ordered_json chainBody(const std::vector<SequenceStep>& steps,
                                 bool repeating) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // A one-time chain takes no delay on its last step.
    const std::int64_t days =
        !repeating && i + 1 == steps.size() ? 0 : steps[i].days;
    list.push_back({{"id", steps[i].id}, {"delay_days", days}});
  }
  return {{"steps", std::move(list)}, {"repeat", repeating}};
}

std::int64_t clampedDelay(std::int64_t days) {
  return std::clamp<std::int64_t>(days, 0, SequenceEditorModel::kMaxDelay);
}

// One of the two is set: the reply, or the text of the failure the write
// ended in. A cancellation still ends the caller.
struct SendOutcome {
  std::optional<engine::Packet> reply;
  std::optional<QString> failure;
};

// The arguments are taken by value so that the coroutine owns them while it waits; only the
// workspace is a reference and has to outlive the call.
QCoro::Task<SendOutcome> sendDescribed(
    workspace::Workspace& workspace, std::string path, std::string method,
    std::optional<nlohmann::ordered_json> body,
    std::optional<std::string> ifMatch, std::optional<std::string> notice) {
  SendOutcome outcome;
  try {
    outcome.reply = co_await workspace.send(std::move(path), std::move(method),
                                            std::move(body), std::move(ifMatch),
                                            std::move(notice));
  } catch (const core::Cancelled&) {
    // Caught ahead of the catch-all, or a cancellation would be shown as an error.
    throw;
  } catch (...) {
    outcome.failure = core::describe(std::current_exception());
  }
  co_return outcome;
}

}  // namespace

// Without an item the model builds a new chain, and its draft goes under the shared key ending in
// "new"; with one, the task's id keeps the drafts of different tasks apart.
SequenceEditorModel::SequenceEditorModel(workspace::Workspace& workspace,
                                         std::optional<engine::Item> item,
                                         std::function<void()> dismiss,
                                         QObject* parent)
    : QObject(parent),
      workspace_(workspace),
      item_(std::move(item)),
      dismiss_(std::move(dismiss)),
      draftKey_(
          workspace.location().libraryNamespace + QStringLiteral(".sequence.") +
          (item_ ? QString::fromStdString(item_->id) : QStringLiteral("new"))),
      dragScope_(
          QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()) {
  // What stale(), canSave() and candidates() answer depends on the workspace, so its signals are
  // passed on as changed().
  connect(&workspace_, &workspace::Workspace::libraryChanged, this,
          &SequenceEditorModel::changed);
  connect(&workspace_, &workspace::Workspace::busyChanged, this,
          &SequenceEditorModel::changed);
}

std::string SequenceEditorModel::currentRevision() const {
  const auto& history = workspace_.library().history;
  return history ? history->storeRevision : std::string();
}

// Reads the task as the library has it now and falls back to the copy from opening when it is
// gone.
std::vector<SequenceStep> SequenceEditorModel::libraryChain() const {
  if (!item_) return {};
  const engine::Item* fresh = workspace_.library().item(item_->id);
  return chainSteps(fresh != nullptr ? *fresh : *item_, workspace_.library());
}

void SequenceEditorModel::load() {
  if (loaded_) return;
  loaded_ = true;
  const engine::LibrarySnapshot& library = workspace_.library();
  revision_ = currentRevision();
  previewDay_ = isDayKey(library.today()) ? library.today()
                                          : QDateTime::currentDateTimeUtc()
                                                .date()
                                                .toString(Qt::ISODate)
                                                .toStdString();
  if (item_) {
    steps_ = chainSteps(*item_, library);
    repeating_ = !item_->chain || isRepeating(*item_->chain);
  }
  // Recorded before a stored draft is applied, so saveDraft() measures changes against the library
  // and not against that draft.
  opening_ = std::pair(steps_, repeating_);

  if (const auto bytes = workspace_.defaults().bytesValue(draftKey_)) {
    // With exceptions off, unreadable bytes give a discarded value, which fails is_object() below
    // and leaves the library's steps in place.
    const nlohmann::json value =
        nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    // All four fields must be present with the right type before one of them is used, so a draft
    // is taken whole or not at all.
    if (value.is_object() && value.contains("revision") &&
        value.contains("steps") && value.contains("query") &&
        value.contains("repeating") && value["revision"].is_string() &&
        value["query"].is_string() && value["repeating"].is_boolean()) {
      if (auto steps = SequenceStep::readList(value["steps"])) {
        // The stored revision replaces the current one, so a draft made on an older library opens
        // as stale.
        revision_ = value["revision"].get<std::string>();
        steps_ = std::move(*steps);
        query_ = value["query"].get<std::string>();
        repeating_ = value["repeating"].get<bool>();
      }
    }
  }
  if (!steps_.empty()) {
    const engine::Item* first = library.item(steps_.front().id);
    // The dates are compared as text, which works for year-first dates. The scheduled value may go
    // on with a time, so its first ten characters become the preview day.
    if (first != nullptr && first->scheduled &&
        *first->scheduled > library.today()) {
      const std::string day = first->scheduled->substr(0, 10);
      if (isDayKey(day)) previewDay_ = day;
    }
  }
  showPicker_ = steps_.size() < 2 || !query_.empty();
  emit changed();
}

void SequenceEditorModel::saveDraft() {
  // After a commit or cancel a late edit must not bring the draft back, and without a revision a
  // draft could not be checked for staleness on the next opening.
  if (finished_ || revision_.empty()) return;
  core::Defaults& defaults = workspace_.defaults();
  if (opening_ && query_.empty() && steps_ == opening_->first &&
      repeating_ == opening_->second) {
    defaults.remove(draftKey_);
    return;
  }
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  for (const SequenceStep& step : steps_) steps.push_back(step.toJson());
  const nlohmann::ordered_json draft = {{"revision", revision_},
                                        {"steps", std::move(steps)},
                                        {"query", query_},
                                        {"repeating", repeating_}};
  // Invalid UTF-8 in a typed query would not encode: clear instead.
  const std::string text =
      draft.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The replace handler puts a substitute character where bytes are broken, so dump() does not
  // throw and the rest of the query is kept.
  defaults.setBytes(draftKey_, QByteArray::fromStdString(text));
}

void SequenceEditorModel::setRepeating(bool repeating) {
  if (repeating_ == repeating) return;
  repeating_ = repeating;
  saveDraft();
  emit changed();
}

void SequenceEditorModel::setQuery(std::string query) {
  if (query_ == query) return;
  query_ = std::move(query);
  saveDraft();
  emit changed();
}

void SequenceEditorModel::setShowPicker(bool shown) {
  if (showPicker_ == shown) return;
  showPicker_ = shown;
  emit changed();
}

void SequenceEditorModel::setPreviewDay(std::string day) {
  if (previewDay_ == day || !isDayKey(day)) return;
  previewDay_ = std::move(day);
  emit changed();
}

void SequenceEditorModel::setEnding(bool shown) {
  if (ending_ == shown) return;
  ending_ = shown;
  emit changed();
}

void SequenceEditorModel::setDiscarding(bool shown) {
  if (discarding_ == shown) return;
  discarding_ = shown;
  emit changed();
}

void SequenceEditorModel::setSteps(std::vector<SequenceStep> steps) {
  editSteps(std::move(steps));
}

// The shared path for changes to the steps: callers hand in an altered copy, and one equal to the
// current steps is neither stored nor announced.
void SequenceEditorModel::editSteps(std::vector<SequenceStep> steps) {
  if (steps == steps_) return;
  steps_ = std::move(steps);
  saveDraft();
  emit changed();
}

void SequenceEditorModel::setError(std::optional<QString> error) {
  if (error_ == error) return;
  error_ = std::move(error);
  emit changed();
}

// A library without history counts as stale, which blocks saving.
bool SequenceEditorModel::stale() const {
  const auto& history = workspace_.library().history;
  return !history || history->storeRevision != revision_;
}

bool SequenceEditorModel::saveAllowed() const {
  return !workspace_.busy() && !stale();
}

bool SequenceEditorModel::canSave() const {
  return steps_.size() >= 2 && saveAllowed();
}

std::optional<QString> SequenceEditorModel::staleNotice() const {
  if (error_ || revision_.empty() || !stale()) return std::nullopt;
  return QStringLiteral("Your lists changed. This draft is preserved.");
}

std::vector<const engine::Item*> SequenceEditorModel::candidates() const {
  const engine::LibrarySnapshot& library = workspace_.library();
  const std::vector<SequenceStep> own = libraryChain();
  const auto isStep = [](const std::vector<SequenceStep>& steps,
                         const std::string& id) {
    return std::any_of(steps.begin(), steps.end(),
                       [&id](const SequenceStep& s) { return s.id == id; });
  };
  const list::SearchQuery search(query_);
  std::vector<const engine::Item*> out;
  for (const engine::Item& task : library.items()) {
    if (out.size() == kCandidateLimit) break;
    if (isStep(steps_, task.id)) continue;
    if (task.state == "DONE" || task.state == "CANCELLED" ||
        task.state == "PROPOSED") {
      continue;
    }
    if (task.flow || task.weatherHold || task.childCount != 0 ||
        task.deadline) {
      continue;
    }
    // Only a chain's first step may have a date of its own, so scheduled tasks are offered only
    // while the draft is empty.
    if (!steps_.empty() && task.scheduled) continue;
    if (task.recurrence || task.lead || task.delegation) continue;
    const bool free = !task.chain && !task.deferred;
    // A task in a chain or deferred is offered only if it belongs to this task's own chain, so a
    // step removed from the draft can be picked again.
    if (!free && !(item_ && isStep(own, task.id))) continue;
    if (!search.matches(task)) continue;
    out.push_back(&task);
  }
  return out;
}

// Adds the delays of the steps before this one. From a Monday with delays 2 and 3, step 0 falls on
// Monday, step 1 on Wednesday and step 2 on Saturday.
std::string SequenceEditorModel::projectedDay(std::size_t at) const {
  std::string day = previewDay_;
  for (std::size_t i = 0; i < at && i < steps_.size(); ++i) {
    day = list::addingDays(steps_[i].days, day);
  }
  return day;
}

QString SequenceEditorModel::stepTitle(const std::string& id) const {
  const engine::Item* task = workspace_.library().item(id);
  if (task == nullptr) return QStringLiteral("Missing task");
  return QString::fromStdString(task->title);
}

QString SequenceEditorModel::title() const {
  return repeating_ ? QStringLiteral("Repeating Sequence")
                    : QStringLiteral("Task Sequence");
}

// Does not look for duplicates; candidates() leaves out tasks that are already steps. The query is
// cleared before the one saveDraft(), so the stored draft has both changes.
void SequenceEditorModel::addStep(const std::string& id) {
  std::vector<SequenceStep> steps = steps_;
  steps.push_back({id, 0});
  steps_ = std::move(steps);
  query_.clear();
  showPicker_ = steps_.size() < 2;
  saveDraft();
  emit changed();
}

void SequenceEditorModel::removeFirstStep() {
  // Only a new chain may lose its first step this way; the empty check also keeps begin() + 1 in
  // range.
  if (item_ || steps_.empty()) return;
  std::vector<SequenceStep> steps(steps_.begin() + 1, steps_.end());
  editSteps(std::move(steps));
}

void SequenceEditorModel::moveStepEarlier(const std::string& id) {
  const auto at = std::find_if(steps_.begin(), steps_.end(),
                               [&id](const auto& s) { return s.id == id; });
  // The first step keeps its place: in A, B, C the step C can move ahead of B, but B cannot move
  // ahead of A.
  if (at == steps_.end() || at - steps_.begin() < 2) return;
  if (auto moved =
          ordering::movingStep(id, std::optional((at - 1)->id), steps_)) {
    editSteps(std::move(*moved));
  }
}

void SequenceEditorModel::moveStepLater(const std::string& id) {
  if (auto moved =
          ordering::nudgingStep(id, ordering::StepNudge::kDown, steps_)) {
    editSteps(std::move(*moved));
  }
}

void SequenceEditorModel::moveStepToEnd(const std::string& id) {
  if (auto moved =
          ordering::movingStep(id, std::optional<std::string>(), steps_)) {
    editSteps(std::move(*moved));
  }
}

void SequenceEditorModel::removeStep(const std::string& id) {
  std::vector<SequenceStep> steps = steps_;
  std::erase_if(steps, [&id](const SequenceStep& s) { return s.id == id; });
  editSteps(std::move(steps));
}

void SequenceEditorModel::setDelay(std::int64_t days, const std::string& id) {
  std::vector<SequenceStep> steps = steps_;
  for (SequenceStep& step : steps) {
    if (step.id == id) {
      step.days = clampedDelay(days);
      break;
    }
  }
  editSteps(std::move(steps));
}

void SequenceEditorModel::incrementDelay(std::size_t at) {
  if (at >= steps_.size()) return;
  std::vector<SequenceStep> steps = steps_;
  // At the limit the value stays the same, so editSteps() sees no change.
  steps[at].days = std::min(steps[at].days + 1, kMaxDelay);
  editSteps(std::move(steps));
}

void SequenceEditorModel::decrementDelay(std::size_t at) {
  if (at >= steps_.size()) return;
  std::vector<SequenceStep> steps = steps_;
  steps[at].days = std::max<std::int64_t>(steps[at].days - 1, 0);
  editSteps(std::move(steps));
}

QCoro::Task<> SequenceEditorModel::createStep() {
  const std::string title = trimmed(query_);
  // creating_ stays set while the write runs, so a second call cannot create the task twice.
  if (blankText(title) || creating_) co_return;
  const QPointer<SequenceEditorModel> alive(this);
  creating_ = true;
  emit changed();
  std::optional<std::string> parent;
  if (!steps_.empty()) {
    const engine::Item* first = workspace_.library().item(steps_.front().id);
    // The new task joins the section of the first step, if that has one.
    if (first != nullptr && first->sectionId) parent = first->sectionId;
  }
  std::optional<QString> failure;
  if (stale()) {
    failure = QString::fromLatin1(kLibraryChanged);
  } else {
    std::string path = "/tasks";
    std::string method = "POST";
    std::optional<nlohmann::ordered_json> body = newTaskBody(title, parent);
    std::optional<std::string> notice = std::string("Task added");
    SendOutcome sent = co_await sendDescribed(
        workspace_, std::move(path), std::move(method), std::move(body),
        std::nullopt, std::move(notice));
    // The model may be gone after the wait, so no member is touched before this check.
    if (alive == nullptr) co_return;
    failure = std::move(sent.failure);
    if (const std::optional<engine::Packet>& reply = sent.reply) {
      const nlohmann::json& data = reply->data;
      const auto id = data.is_object() ? data.find("id") : data.end();
      if (!data.is_object() || id == data.end() || !id->is_string()) {
        failure = QStringLiteral("The reply has no task id.");
      } else if (reply->revision &&
                 reply->revision->toStdString() == currentRevision()) {
        // This editor's own write does not make the draft stale.
        revision_ = currentRevision();
        steps_.push_back({id->get<std::string>(), 0});
        query_.clear();
        showPicker_ = steps_.size() < 2;
        saveDraft();
      } else {
        // The task exists by now, but the library's revision is not the one this write produced,
        // so the draft keeps its old revision and steps.
        failure = QString::fromLatin1(kAddedElsewhere);
      }
    }
  }
  if (failure) error_ = std::move(failure);
  creating_ = false;
  emit changed();
}

QCoro::Task<> SequenceEditorModel::commitChain(bool ending) {
  if (steps_.empty()) co_return;
  const QPointer<SequenceEditorModel> alive(this);
  std::string path = "/chains/" + steps_.front().id;
  // Copied because steps_ can change during the wait.
  const std::string first = steps_.front().id;
  std::optional<nlohmann::ordered_json> body;
  if (!ending) body = chainBody(steps_, repeating_);
  std::string method = ending ? "DELETE" : "PUT";
  std::optional<std::string> notice =
      std::string(ending ? "Sequence ended" : kSavedNotice);
  // Sends the revision the draft was based on, not the latest, so the write is conditional on the
  // lists the draft was made from.
  std::optional<std::string> ifMatch = revision_;
  SendOutcome sent = co_await sendDescribed(
      workspace_, std::move(path), std::move(method), std::move(body),
      std::move(ifMatch), std::move(notice));
  if (alive == nullptr) co_return;
  if (sent.failure) {
    // The stored draft and finished_ are left alone, so the user can try again.
    setError(std::move(sent.failure));
    co_return;
  }
  if (!item_) {
    if (const engine::Item* task = workspace_.library().item(first)) {
      workspace_.reveal(*task);
    }
  }
  // Set before changed() and dismiss_() run, so nothing they trigger can store the draft again.
  finished_ = true;
  workspace_.defaults().remove(draftKey_);
  emit changed();
  // Comes last because the callback may delete this model.
  if (dismiss_) dismiss_();
}

void SequenceEditorModel::cancel() {
  finished_ = true;
  workspace_.defaults().remove(draftKey_);
  emit changed();
  if (dismiss_) dismiss_();
}

void SequenceEditorModel::startNewDraft() {
  discarding_ = false;
  const engine::Item* fresh =
      item_ ? workspace_.library().item(item_->id) : nullptr;
  if (fresh != nullptr) {
    steps_ = chainSteps(*fresh, workspace_.library());
    repeating_ = !fresh->chain || isRepeating(*fresh->chain);
  } else {
    steps_.clear();
    repeating_ = true;
  }
  query_.clear();
  error_.reset();
  revision_ = currentRevision();
  opening_ = std::pair(steps_, repeating_);
  // Steps and query now equal the opening state set above, so with a revision this call removes
  // the old draft instead of writing one.
  saveDraft();
  // No revision (no history): the old draft still goes.
  if (revision_.empty()) workspace_.defaults().remove(draftKey_);
  emit changed();
}

// A delay of 2 leaves one full day in between, so the count shown is one less than the delay: 5
// gives 4. A delay of 1 needs no note.
QString delayNote(std::int64_t days) {
  if (days <= 0) return QStringLiteral("Immediately");
  if (days == 1) return {};
  if (days == 2) return QStringLiteral("1 full day between");
  return QString::number(days - 1) + QStringLiteral(" full days between");
}

QString delayUnit(std::int64_t days) {
  return days == 1 ? QStringLiteral("day") : QStringLiteral("days");
}

}  // namespace orvanta::flows
