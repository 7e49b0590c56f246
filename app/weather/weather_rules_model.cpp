/*
 * Holds the state of the weather rules sheet and carries out what the user does there. Edits go
 * through setDraft, which saves the unfinished rule, and through WeatherStore, whose returned list
 * replaces rules_. Checks and city searches run as coroutines on the workspace, so they may
 * outlive the sheet; they reach the model through a QPointer that they test after waiting. Both
 * share busy_, so one cannot start while the other runs. Results come back as status_ or failure_,
 * and feedback picks the one to show.
 */
#include "weather/weather_rules_model.h"

#include <QPointer>
#include <QUuid>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/async.h"
#include "core/characters.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/observed.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/unicode.h"
#include "list/day_labels.h"
#include "weather/app_checks.h"
#include "weather/followups.h"
#include "weather/weather_checks.h"
#include "weather/weather_engine.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

std::string errorText(std::exception_ptr error) {
  return core::describe(std::move(error)).toStdString();
}

std::string trimmed(std::string_view text) {
  return std::string(core::trimmedWhitespace(text));
}

// Replaces every `from` in `text` by `to`.
std::string replacedAll(std::string text, const std::string& from,
                        const std::string& to) {
  // find matches an empty text at any position, so without this the loop below would not end.
  if (from.empty()) return text;
  // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
  // again: "a" by "aa" turns "ba" into "baa" and goes on at position 3.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// The city is written once one is picked; the typed query is kept either way.
nlohmann::ordered_json WeatherDraft::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["title"] = title;
  out["month"] = month;
  out["condition"] = std::string(rawValue(condition));
  out["query"] = query;
  if (city) out["city"] = city->toJson();
  return out;
}

// Throws core::DecodingError on a missing member or unknown condition. The month is not checked
// for its range here; addRule does that.
WeatherDraft WeatherDraft::fromJson(const nlohmann::json& value) {
  WeatherDraft draft;
  draft.title = core::required<std::string>(value, "title");
  draft.month = core::required<int>(value, "month");
  const std::string condition = core::required<std::string>(value, "condition");
  draft.condition = core::withinMember<WeatherCondition>(
      "condition", [&] { return conditionFromJson(condition); });
  draft.query = core::required<std::string>(value, "query");
  draft.city = core::optional<WeatherPlace>(value, "city");
  return draft;
}

std::string WeatherPrompt::title() { return "Weather Rule"; }

// The retry text warns of a duplicate because retry asks for this prompt when it is unknown
// whether the earlier save went through.
std::string WeatherPrompt::message() const {
  if (kind == Kind::remove) {
    return "Stop checking for “" + rule.title +
           "”? Tasks already added will stay in the list.";
  }
  return "Look for “" + rule.title +
         "” in Zorvil first. If the earlier save succeeded, checking again "
         "could create a duplicate.";
}

std::string WeatherPrompt::button() const {
  return kind == Kind::remove ? "Remove Rule" : "Check Again";
}

// workspace, agent and provider are kept as references and must outlive the model. The first and
// last must also outlive the checks and searches started here, which can go on after the model is
// gone.
WeatherRulesModel::WeatherRulesModel(workspace::Workspace& workspace,
                                     system::BackgroundAgentService& agent,
                                     WeatherProvider& provider,
                                     std::function<void()> dismiss,
                                     system::InstalledTest installed,
                                     QObject* parent)
    : QObject(parent),
      workspace_(workspace),
      agent_(agent),
      provider_(provider),
      dismiss_(std::move(dismiss)),
      installed_(std::move(installed)) {}

// The library namespace in the key keeps the drafts of different libraries apart.
QString WeatherRulesModel::draftKey() const {
  return workspace_.location().libraryNamespace +
         QStringLiteral(".weather.draft");
}

// Built anew for each use from the workspace's current location, so the model holds no store that
// could fall behind it.
WeatherStore WeatherRulesModel::store() const {
  return WeatherStore(workspace_.location().libraryNamespace,
                      core::appDataDir(workspace_.location().environment) +
                          QStringLiteral("/Weather"));
}

void WeatherRulesModel::setDraft(WeatherDraft draft) {
  if (draft == draft_) return;
  // Compared before the move below, which overwrites the old query.
  const bool newQuery = draft.query != draft_.query;
  draft_ = std::move(draft);
  // Found cities and the status belong to the old query. A change of title, month, condition or
  // city leaves them alone.
  if (newQuery) {
    setCities({});
    setStatus(std::nullopt);
  }
  saveDraft(draft_);
  emit draftChanged();
}

// An untouched draft is removed rather than stored, so loadSheet finds nothing to restore and can
// open on the list of rules.
void WeatherRulesModel::saveDraft(const WeatherDraft& draft) {
  if (draft == WeatherDraft{}) {
    workspace_.defaults().remove(draftKey());
    return;
  }
  try {
    workspace_.defaults().setBytes(
        draftKey(), QByteArray::fromStdString(core::writeJson(draft.toJson())));
  } catch (const core::Error&) {
    // A draft that does not encode is not kept.
  }
}

void WeatherRulesModel::setAllowFollowups(bool allow) {
  // A false result means nothing changed, so the switch is not saved again and no checks start.
  if (!core::setObserved(this, &WeatherRulesModel::allowFollowupsChanged,
                         allowFollowups_, allow)) {
    return;
  }
  workspace_.defaults().setBool(
      WeatherFollowups::switchKey(workspace_.location().libraryNamespace),
      allow);
  if (allow) {
    // Its own guard and notices; the sheet does not wait for it.
    core::spawn(&workspace_, runWeatherChecks(workspace_, provider_));
  }
}

void WeatherRulesModel::setTypingTitle(bool typing) {
  core::setObserved(this, &WeatherRulesModel::typingTitleChanged, typingTitle_,
                    typing);
}

void WeatherRulesModel::setAgentState(system::BackgroundAgentStatus state) {
  core::setObserved(this, &WeatherRulesModel::agentStateChanged, agentState_,
                    state);
}

void WeatherRulesModel::setRules(std::vector<WeatherRule> rules) {
  core::setObserved(this, &WeatherRulesModel::rulesChanged, rules_,
                    std::move(rules));
}

void WeatherRulesModel::setEditing(bool editing) {
  core::setObserved(this, &WeatherRulesModel::editingChanged, editing_,
                    editing);
}

void WeatherRulesModel::setCities(std::vector<WeatherPlace> cities) {
  core::setObserved(this, &WeatherRulesModel::citiesChanged, cities_,
                    std::move(cities));
}

void WeatherRulesModel::setBusy(bool busy) {
  core::setObserved(this, &WeatherRulesModel::busyChanged, busy_, busy);
}

void WeatherRulesModel::setStatus(std::optional<std::string> status) {
  core::setObserved(this, &WeatherRulesModel::statusChanged, status_,
                    std::move(status));
}

void WeatherRulesModel::setFailure(std::optional<std::string> failure) {
  core::setObserved(this, &WeatherRulesModel::failureChanged, failure_,
                    std::move(failure));
}

void WeatherRulesModel::setPrompt(std::optional<WeatherPrompt> prompt) {
  core::setObserved(this, &WeatherRulesModel::promptChanged, prompt_,
                    std::move(prompt));
}

// Looser than addRule, which also tests the month and the validity of the city before it stores
// anything.
bool WeatherRulesModel::canEnableRule() const {
  return !trimmed(draft_.title).empty() && draft_.city.has_value();
}

// Follow-ups alone are enough, because runCheck releases those before it checks any rule.
bool WeatherRulesModel::canCheckNow() const {
  return allowFollowups_ ||
         std::any_of(rules_.begin(), rules_.end(),
                     [](const WeatherRule& rule) { return rule.enabled; });
}

// Counted with characterCount because one accented letter can take two bytes in UTF-8 and would
// pass a test of the string's size.
bool WeatherRulesModel::canFindCity() const {
  return core::characterCount(trimmed(draft_.query)) >= 2;
}

// A failure hides the status while both are set.
std::optional<std::string> WeatherRulesModel::feedback() const {
  return failure_ ? failure_ : status_;
}

std::optional<WeatherRulesModel::OutcomeLine> WeatherRulesModel::outcomeLine(
    const WeatherRule& rule) const {
  if (!rule.last) return std::nullopt;
  const WeatherOutcome& last = *rule.last;
  const engine::LibrarySnapshot& library = workspace_.library();
  OutcomeLine line;
  // The summary holds the raw day key; here it is replaced by the label the task lists use,
  // relative to the library's today.
  line.text = replacedAll(summary(last), last.day,
                          list::dayLabel(last.day, library.today()));
  // The task may be gone from the library since it was created, and then there is nothing to link
  // to.
  line.link = last.taskId.has_value() && library.item(*last.taskId) != nullptr;
  line.attention = needsAttention(last.state);
  // For a failed check the summary already is the message. For an unconfirmed one it is a fixed
  // text, so the message has to be passed on separately.
  if (last.state == WeatherOutcome::State::unconfirmed)
    line.message = last.message;
  // Attention alone is not enough: a check that failed in March still needs attention in April,
  // but dueDay refuses the retry outside the rule's month.
  line.retry = line.attention &&
               rule.dueDay(workspace_.clockSource().now(), true).has_value();
  return line;
}

std::string WeatherRulesModel::agentText() const {
  return system::WeatherBackground::reportOf(agentState_).message;
}

// Asks the agent for its status only when the installed test exists and passes; otherwise the
// answer is unavailable.
QCoro::Task<system::BackgroundAgentStatus>
WeatherRulesModel::currentAgentState() {
  if (!installed_ || !installed_()) {
    co_return system::BackgroundAgentStatus::kUnavailable;
  }
  co_return co_await agent_.status();
}

QCoro::Task<> WeatherRulesModel::readAgentState() {
  // Taken before the wait, since the sheet may close and delete the model while the status is
  // read.
  const QPointer<WeatherRulesModel> self(this);
  const system::BackgroundAgentStatus state = co_await currentAgentState();
  if (self) setAgentState(state);
}

// The draft and the rules must both be read before the last step, which decides from them whether
// to show the form or the list.
void WeatherRulesModel::loadSheet() {
  // A missing switch counts as off. If the stored value turns the member on, setAllowFollowups
  // also starts the checks.
  setAllowFollowups(workspace_.defaults()
                        .boolValue(WeatherFollowups::switchKey(
                            workspace_.location().libraryNamespace))
                        .value_or(false));
  refreshAgentState();
  if (const auto bytes = workspace_.defaults().bytesValue(draftKey())) {
    // Text that does not parse gives a discarded value instead of an exception, and the draft
    // stays as it is.
    const nlohmann::json json =
        nlohmann::json::parse(bytes->constBegin(), bytes->constEnd(), nullptr,
                              /*allow_exceptions=*/false);
    if (!json.is_discarded()) {
      try {
        setDraft(WeatherDraft::fromJson(json));
      } catch (const core::DecodingError&) {
        // Left alone: the next change of the draft overwrites it.
      }
    }
  }
  // On failure the form is not opened: without the stored list, an empty rules_ would not prove
  // that there are no rules.
  try {
    setRules(store().load());
  } catch (...) {
    setFailure(errorText(std::current_exception()));
    return;
  }
  // The form opens when there is nothing to list or when an unfinished draft was restored.
  setEditing(rules_.empty() || !(draft_ == WeatherDraft{}));
  setTypingTitle(editing_);
}

void WeatherRulesModel::refreshAgentState() {
  core::spawn(this, readAgentState());
}

void WeatherRulesModel::setBackgroundChecks(bool on) {
  setFailure(std::nullopt);
  core::spawn(this, changeBackground(on));
}

QCoro::Task<> WeatherRulesModel::changeBackground(bool on) {
  const QPointer<WeatherRulesModel> self(this);
  const system::WeatherBackground background(agent_, installed_);
  const system::AgentChange change =
      on ? system::AgentChange::kEnable : system::AgentChange::kDisable;
  // Kept for later because C++ does not allow co_await inside a catch block, and the failure path
  // below needs one.
  std::exception_ptr error;
  system::WeatherBackground::Report report;
  try {
    report = co_await background.report(change);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  if (!error) {
    setAgentState(report.status);
    co_return;
  }
  // After an exception the report holds no result, so the status is asked for again and the switch
  // shows the agent's real state beside the failure.
  const system::BackgroundAgentStatus state = co_await currentAgentState();
  if (!self) co_return;
  setAgentState(state);
  setFailure(errorText(error));
}

// The draft is not cleared, so a rule begun earlier appears again in the form.
void WeatherRulesModel::startNewRule() {
  setStatus(std::nullopt);
  setFailure(std::nullopt);
  setEditing(true);
  setTypingTitle(true);
}

void WeatherRulesModel::showRules() {
  setEditing(false);
  setFailure(std::nullopt);
  setStatus(std::nullopt);
}

// Validates, stores, then clears the form. If the store throws, the draft and the open form stay,
// so the user can try again without typing.
void WeatherRulesModel::addRule() {
  const std::string title = trimmed(draft_.title);
  // The city is tested first, which makes the later use of draft_.city valid.
  if (!draft_.city || title.empty() || draft_.month < 1 || draft_.month > 12 ||
      !draft_.city->isValid()) {
    setFailure(
        WeatherError::message(WeatherError::Kind::invalidRule).toStdString());
    return;
  }
  WeatherRule rule;
  rule.id = QUuid::createUuid()
                .toString(QUuid::WithoutBraces)
                .toLower()
                .toStdString();
  rule.title = title;
  rule.month = draft_.month;
  rule.condition = draft_.condition;
  rule.place = *draft_.city;
  rule.enabled = true;
  try {
    setRules(store().apply(WeatherStore::Add{rule}));
  } catch (...) {
    setFailure(errorText(std::current_exception()));
    return;
  }
  // Must come before setStatus: clearing the query makes setDraft drop the status, and with it the
  // message below.
  setDraft(WeatherDraft{});
  setEditing(false);
  setFailure(std::nullopt);
  setStatus("Rule enabled. Checks start in " + core::monthName(rule.month) +
            ".");
  // When the rule is due at once, startCheck clears the message just set and the check reports
  // instead. If something is already running, startCheck returns at once and the message stays.
  if (rule.dueDay(workspace_.clockSource().now(), false)) {
    startCheck(std::nullopt);
  }
}

void WeatherRulesModel::applyEdit(const WeatherStore::Edit& edit) {
  setFailure(std::nullopt);
  setStatus(std::nullopt);
  try {
    setRules(store().apply(edit));
  } catch (...) {
    setFailure(errorText(std::current_exception()));
    return;
  }
  // Removing the last rule leads back to the form, as there is no list left to show.
  setEditing(rules_.empty());
}

void WeatherRulesModel::startCheck(std::optional<std::string> ruleId) {
  if (busy_) return;
  // Set before the coroutine is spawned, so a second click is turned away by the test above.
  setBusy(true);
  setFailure(std::nullopt);
  setStatus(std::nullopt);
  // On the workspace: closing the sheet lets the check finish.
  core::spawn(&workspace_,
              runCheck(this, workspace_, provider_, std::move(ruleId)));
}

// Releases due follow-ups, then checks the rules, then reports. Once the model is gone the work
// goes on with workspace and provider alone and the reports are skipped.
QCoro::Task<> WeatherRulesModel::runCheck(WeatherRulesModel* live,
                                          workspace::Workspace& workspace,
                                          WeatherProvider& provider,
                                          std::optional<std::string> ruleId) {
  // A plain pointer in, guarded from the first line.
  const QPointer<WeatherRulesModel> model(live);
  core::Clock& clock = workspace.clockSource();
  std::exception_ptr error;
  WeatherFollowups::Result released;
  std::vector<WeatherEngine::Checked> checked;
  std::vector<WeatherRule> rules;
  try {
    WeatherFollowups followups(workspace.location().libraryNamespace, provider,
                               workspace.defaults());
    const absl::Time now = clock.now();
    released = co_await followups.release(workspace.transport(), now, true);
    if (!released.released.empty()) {
      (void)co_await workspace.refresh(false, false);
    }
    WeatherEngine engine =
        defaultEngine(workspace.location(), workspace.transport(), provider);
    // Read again because the waits above take time: a run begun at 06:59 may arrive here after
    // 07:00, when a rule has become due.
    const absl::Time checkedAt = clock.now();
    checked = co_await engine.check(checkedAt, ruleId);
    // Loaded inside the try, so an unreadable store is reported like a failed check.
    rules = engine.store().load();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (model) {
      model->setFailure(errorText(error));
      model->setBusy(false);
    }
    co_return;
  }
  if (model) model->setRules(std::move(rules));
  // One notice is shown, in this order: task added, follow-ups ready, cities that failed, nothing
  // due. Rules checked without adding a task give no notice; their outcome shows on their own line
  // through setRules.
  if (std::optional<std::string> added = addedNotice(checked)) {
    if (model) model->setStatus(std::move(added));
    (void)co_await workspace.refresh(false, false);
  } else if (!released.released.empty()) {
    if (model) {
      model->setStatus("Weather matched · " +
                       std::to_string(released.released.size()) + " ready");
    }
  } else if (!released.failures.empty()) {
    if (model) model->setFailure("Couldn’t check every city. Try again later.");
  } else if (checked.empty()) {
    if (model) {
      model->setStatus("No checks due. Each rule runs once per eligible day.");
    }
  }
  // Tested again, as the refresh above is another wait during which the sheet may close.
  if (model) model->setBusy(false);
}

// A failed check is repeated at once. An unconfirmed one may already have saved its task, so the
// user is asked first.
void WeatherRulesModel::retry(const WeatherRule& rule) {
  if (rule.last && rule.last->state == WeatherOutcome::State::unconfirmed) {
    setPrompt(WeatherPrompt{WeatherPrompt::Kind::retry, rule});
    return;
  }
  startCheck(rule.id);
}

void WeatherRulesModel::confirmRemove(const WeatherRule& rule) {
  setPrompt(WeatherPrompt{WeatherPrompt::Kind::remove, rule});
}

void WeatherRulesModel::confirmPrompt(const WeatherPrompt& asked) {
  // Copied first because `asked` may refer to prompt_ itself, which the next line clears.
  const WeatherPrompt prompt = asked;
  setPrompt(std::nullopt);
  if (prompt.kind == WeatherPrompt::Kind::remove) {
    applyEdit(WeatherStore::Remove{prompt.rule.id});
  } else {
    startCheck(prompt.rule.id);
  }
}

void WeatherRulesModel::clearPrompt() { setPrompt(std::nullopt); }

void WeatherRulesModel::searchCities() {
  if (busy_ || !canFindCity()) return;
  setBusy(true);
  setFailure(std::nullopt);
  setStatus(std::nullopt);
  core::spawn(&workspace_,
              runSearch(this, provider_, QString::fromStdString(draft_.query)));
}

// The query comes in by value, so typing during the search does not change what is looked up.
QCoro::Task<> WeatherRulesModel::runSearch(WeatherRulesModel* live,
                                           WeatherProvider& provider,
                                           QString query) {
  const QPointer<WeatherRulesModel> model(live);
  std::vector<WeatherPlace> places;
  std::exception_ptr error;
  try {
    core::CancelToken token;
    places = co_await provider.searchPlaces(std::move(query), token);
  } catch (...) {
    error = std::current_exception();
  }
  // Without a sheet the places have nowhere to go, so nothing is reported.
  if (!model) co_return;
  if (error) {
    model->setFailure(errorText(error));
  } else {
    // Read before the move, after which the content of the vector is unspecified.
    const bool none = places.empty();
    model->setCities(std::move(places));
    if (none) model->setStatus("No cities found. Try a nearby town.");
  }
  model->setBusy(false);
}

// The query does not change, so setDraft keeps the list of cities and it is cleared here. That
// comes last because `place` may be an element of that list.
void WeatherRulesModel::pickCity(const WeatherPlace& place) {
  WeatherDraft draft = draft_;
  draft.city = place;
  setDraft(std::move(draft));
  setCities({});
}

// Keeps the query, so the user can search again without typing it, and setDraft leaves cities and
// status alone.
void WeatherRulesModel::clearCity() {
  // Built field by field: GCC 12 misreads a reset of the copy's city as a
  // read of uninitialised memory.
  setDraft(WeatherDraft{draft_.title, draft_.month, draft_.condition,
                        draft_.query, std::nullopt});
}

// Does nothing when the rule has no task or the task is no longer in the library, the same
// conditions under which outcomeLine offers no link.
void WeatherRulesModel::showTask(const WeatherRule& rule) {
  if (!rule.last || !rule.last->taskId) return;
  const engine::Item* item = workspace_.library().item(*rule.last->taskId);
  if (item == nullptr) return;
  // A copy: closing the sheet may refresh the snapshot it points into.
  const engine::Item task = *item;
  done();
  workspace_.reveal(task);
}

void WeatherRulesModel::done() {
  // The callback is optional; calling an empty std::function would throw.
  if (dismiss_) dismiss_();
}

}  // namespace orvanta::weather
