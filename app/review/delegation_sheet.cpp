/*
 * Runs a sheet that either delegates one task or approves a set of proposals and hands them on;
 * the purpose decides which, and task() is null when approving. sheet_ holds the edited values
 * with the revision they were started from, and setSheet stores and announces its changes. The
 * target, the modes and the problems are worked out at each call from sheet_ and the workspace's
 * current library, so they follow changes to either. appear() puts the stored or a fresh draft in
 * place of the blank one. Writes end in runWrite, which drops the stored draft and closes the
 * sheet on success and keeps both on failure.
 */
#include "review/delegation_sheet.h"

#include <QPointer>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/async.h"
#include "core/characters.h"
#include "core/errors.h"
#include "core/observed.h"
#include "core/text.h"

namespace orvanta::review {

using delegation::DelegateDraft;
using delegation::DelegateIntent;
using delegation::DelegateTo;
using delegation::PersonTarget;
using delegation::PoolTarget;

namespace {

constexpr char kNotice[] = "Delegation updated";

bool isBlank(std::string_view text) {
  return core::trimmedWhitespace(text).empty();
}

// An empty string counts as no text, so it gives submitDelegation nothing to clear.
bool hasText(const std::optional<std::string>& text) {
  return text.has_value() && !text->empty();
}

}  // namespace

// Everything a send needs, gathered before the coroutine starts, so that it need not ask the model
// again. It holds either a request (path, method, body, ifMatch) or a decision. The draft's key
// travels along because the stored draft must be removed even when the model is gone by then.
struct DelegationSheetModel::Write {
  std::string path;
  std::optional<nlohmann::ordered_json> body;
  std::optional<std::string> ifMatch;
  std::optional<ProposalDecision> decision;  // set: sent by sendDecision
  std::string method = "POST";
  QString key;
};

DelegationSheetModel::DelegationSheetModel(workspace::Workspace& workspace,
                                           DelegationPurpose purpose,
                                           std::function<void()> dismiss,
                                           QObject* parent)
    : QObject(parent),
      workspace_(workspace),
      purpose_(std::move(purpose)),
      dismiss_(std::move(dismiss)),
      sheet_(DelegateSheetDraft::fresh(DelegateDraft{}, std::nullopt)) {
  // Much of what the sheet shows is computed from the library and the busy flag, so a change of
  // either is passed on as one signal to read it again.
  connect(&workspace_, &workspace::Workspace::libraryChanged, this,
          &DelegationSheetModel::inputsChanged);
  connect(&workspace_, &workspace::Workspace::busyChanged, this,
          &DelegationSheetModel::inputsChanged);
}

bool DelegationSheetModel::approving() const {
  return std::holds_alternative<ApprovePurpose>(purpose_);
}

// Points at the item the purpose holds, not at the one in the current library. Its revision is
// therefore the one the sheet was given, and that is what goes out as ifMatch.
const engine::Item* DelegationSheetModel::task() const {
  const auto* delegate = std::get_if<DelegatePurpose>(&purpose_);
  return delegate == nullptr ? nullptr : &delegate->task;
}

// Rebuilt from the current library at each call, so its proposals and problem can differ between
// two calls. It is empty only for the delegate purpose, which is why callers dereference it once
// they know they are approving.
std::optional<ProposalDecision> DelegationSheetModel::approvalDecision() const {
  const auto* approve = std::get_if<ApprovePurpose>(&purpose_);
  if (approve == nullptr) return std::nullopt;
  return ProposalDecision(ProposalVerb::kApprove, approve->ids,
                          workspace_.library(), std::nullopt);
}

std::vector<delegation::DelegateTargets::Entry> DelegationSheetModel::choices()
    const {
  return delegation::targetChoices(workspace_.library());
}

std::string DelegationSheetModel::defaultModeOf(
    const DelegateTo& target) const {
  return delegation::defaultMode(target, workspace_.library().modes(),
                                 choices())
      .value_or("");
}

// The values a sheet starts from when no draft is stored. An approval begins with the first chip
// and its default mode; a task begins with its present delegation, or a blank draft if it has
// none.
DelegateDraft DelegationSheetModel::freshDraft() const {
  DelegateDraft draft;
  if (approving()) {
    const std::vector<DelegateTo> targets =
        delegation::chipTargets(std::nullopt, choices());
    // orderedTargets always holds the pool.
    draft.to = delegation::targetKey(targets.front());
    draft.mode = defaultModeOf(targets.front());
    return draft;
  }
  const engine::Item& item = *task();
  if (!item.delegation) return draft;
  if (const auto current = delegation::currentTarget(item)) {
    draft.to = delegation::targetKey(*current);
  }
  draft.mode = item.delegation->mode.value_or("");
  draft.note = item.delegation->note.value_or("");
  draft.reference = item.delegation->workRef.value_or("");
  return draft;
}

// Identifies the state a draft was based on. An approval joins the proposals' revisions with
// commas, as in "r-p1,r-p2", so a proposal that is revised, added or dropped changes the string
// and makes an older draft stale.
std::string DelegationSheetModel::draftRevision() const {
  if (const engine::Item* item = task()) return item->revision;
  const ProposalDecision decision = *approvalDecision();
  std::string joined;
  for (const engine::Item& proposal : decision.proposals) {
    if (!joined.empty()) joined += ',';
    joined += proposal.revision;
  }
  return joined;
}

QString DelegationSheetModel::draftKey() const {
  QString key = workspace_.location().libraryNamespace;
  if (const engine::Item* item = task()) {
    return key + QStringLiteral(".delegate.") +
           QString::fromStdString(item->id);
  }
  std::vector<std::string> ids = std::get<ApprovePurpose>(purpose_).ids;
  // Sorting makes the key independent of the order of selection: ids b, a and ids a, b both end in
  // ".approve-delegate.a,b" and find the same draft.
  std::sort(ids.begin(), ids.end());
  std::string joined;
  for (const std::string& id : ids) {
    if (!joined.empty()) joined += ',';
    joined += id;
  }
  return key + QStringLiteral(".approve-delegate.") +
         QString::fromStdString(joined);
}

std::vector<DelegateTo> DelegationSheetModel::chipTargets() const {
  std::optional<DelegateTo> current;
  if (const engine::Item* item = task()) {
    current = delegation::currentTarget(*item);
  }
  return delegation::chipTargets(current, choices());
}

// Typed text outranks the chips, as in selectedTarget, so no chip shows as chosen while the other
// field holds more than spaces.
bool DelegationSheetModel::chipOn(const DelegateTo& target) const {
  return isBlank(sheet_.value.other) &&
         sheet_.value.to == delegation::targetKey(target);
}

delegation::TypedTarget DelegationSheetModel::selectedTarget() const {
  if (!isBlank(sheet_.value.other)) {
    return delegation::parseOtherTarget(sheet_.value.other);
  }
  // The stored key is matched against the chips offered now. A target that is no longer among them
  // gives an empty result, and sheetIntent then has nothing to send.
  for (DelegateTo& target : chipTargets()) {
    if (delegation::targetKey(target) == sheet_.value.to) {
      return {std::move(target), {}};
    }
  }
  return {};
}

std::optional<DelegateIntent> DelegationSheetModel::sheetIntent() const {
  delegation::TypedTarget selected = selectedTarget();
  if (!selected.target) return std::nullopt;
  // Read before the target is moved into the intent on the next statement; afterwards the
  // variant's content could not be relied on.
  const bool person = std::holds_alternative<PersonTarget>(*selected.target);
  DelegateIntent intent{std::move(*selected.target), std::nullopt,
                        sheet_.value.note, sheet_.value.keepState};
  // An empty mode in the draft becomes no mode in the intent, which keeps "None" apart from the
  // explicit mode "open".
  if (!sheet_.value.mode.empty()) intent.mode = sheet_.value.mode;
  // When approving, the choice counts only for a person, the one target for which keepStateLabel
  // offers it. A tick set earlier for a person is ignored once the target is an agent or the pool,
  // but stays in the draft.
  if (approving() && !person) intent.keepState = false;
  return intent;
}

// The intent's own problem comes before the approval's. A missing target is not reported here;
// canSubmit refuses it without a message.
std::optional<std::string> DelegationSheetModel::sheetProblem() const {
  if (const auto intent = sheetIntent()) {
    if (auto problem = delegation::intentProblem(*intent)) return problem;
  }
  if (approving()) return approvalDecision()->problem();
  return std::nullopt;
}

bool DelegationSheetModel::canSubmit() const {
  if (workspace_.busy() || stale_) return false;
  const auto intent = sheetIntent();
  if (!intent || delegation::intentProblem(*intent)) return false;
  if (approving()) {
    const ProposalDecision decision = *approvalDecision();
    if (decision.problem() || decision.proposals.empty()) return false;
  }
  return true;
}

bool DelegationSheetModel::delegated() const {
  const engine::Item* item = task();
  return item != nullptr && item->delegation.has_value();
}

bool DelegationSheetModel::canWriteDelegation() const {
  return delegated() && !workspace_.busy() && !stale_;
}

std::vector<DelegationSheetModel::ModeOption>
DelegationSheetModel::modeOptions() const {
  const delegation::TypedTarget selected = selectedTarget();
  if (!selected.target) return {};
  std::vector<ModeOption> options;
  // The first option depends on the target: an agent gets "Agent decides", a person gets "None"
  // for the empty mode, and the pool gets neither.
  const bool pool = std::holds_alternative<PoolTarget>(*selected.target);
  if (std::holds_alternative<delegation::AgentTarget>(*selected.target)) {
    options.push_back({"Agent decides", "open"});
  } else if (!pool) {
    options.push_back({"None", ""});
  }
  std::optional<std::string> current;
  if (const engine::Item* item = task(); item && item->delegation) {
    current = item->delegation->mode;
  }
  for (const std::string& mode :
       delegation::modeChoices(pool, workspace_.library().modes(), current)) {
    // "open" is listed above as "Agent decides" for an agent and is not offered to the other
    // targets, so it must not appear again under its raw name.
    if (mode == "open") continue;
    options.push_back(
        {core::capitalizedWords(QString::fromStdString(mode)).toStdString(),
         mode});
  }
  return options;
}

std::string DelegationSheetModel::title() const {
  return approving() ? "Approve and Delegate" : "Delegate";
}

std::string DelegationSheetModel::subject() const {
  if (const engine::Item* item = task()) {
    return delegation::delegationSubject(item, nullptr);
  }
  const ProposalDecision decision = *approvalDecision();
  return delegation::delegationSubject(nullptr, &decision.proposals);
}

std::string DelegationSheetModel::effect() const {
  const std::optional<DelegateTo> target = selectedTarget().target;
  if (!approving()) {
    return delegation::delegationEffect(target, nullptr,
                                        sheet_.value.keepState);
  }
  const ProposalDecision decision = *approvalDecision();
  return delegation::delegationEffect(target, &decision.proposals,
                                      sheet_.value.keepState);
}

std::optional<std::string> DelegationSheetModel::keepStateLabel() const {
  if (!approving()) return "Keep current state";
  const std::optional<DelegateTo> target = selectedTarget().target;
  if (target && std::holds_alternative<PersonTarget>(*target)) {
    return "Leave in To Do instead of Waiting";
  }
  return std::nullopt;
}

std::string DelegationSheetModel::staleDetail() const {
  return approving() ? "These proposals changed after this draft was started."
                     : "This task changed after this draft was started. "
                       "Saving it would replace the newer delegation.";
}

// Loads the stored draft for this key or falls back to a fresh one, and takes over whether it was
// restored and whether its revision is out of date.
void DelegationSheetModel::appear() {
  core::SheetDraftState<DelegateDraft> state = core::loadDelegateDraft(
      draftKey(), freshDraft(), draftRevision(), workspace_.defaults());
  // The loaded draft is what the defaults hold already: no store.
  loaded_ = false;
  setSheet(std::move(state.draft));
  loaded_ = true;
  setRestored(state.restored);
  setStale(state.stale);
}

// An equal draft is neither stored nor announced, so setters may be called with unchanged values
// without causing a loop of signals.
void DelegationSheetModel::setSheet(DelegateSheetDraft sheet) {
  if (sheet == sheet_) return;
  sheet_ = std::move(sheet);
  if (loaded_) {
    delegation::saveDelegateDraft(draftKey(), workspace_.defaults(), sheet_);
  }
  emit sheetChanged();
}

void DelegationSheetModel::setValue(DelegateDraft value) {
  DelegateSheetDraft sheet = sheet_;
  sheet.value = std::move(value);
  setSheet(std::move(sheet));
}

void DelegationSheetModel::setStale(bool stale) {
  core::setObserved(this, &DelegationSheetModel::staleChanged, stale_, stale);
}

void DelegationSheetModel::setRestored(bool restored) {
  core::setObserved(this, &DelegationSheetModel::restoredChanged, restored_,
                    restored);
}

void DelegationSheetModel::setError(std::optional<std::string> error) {
  core::setObserved(this, &DelegationSheetModel::errorChanged, error_,
                    std::move(error));
}

void DelegationSheetModel::setAsking(std::optional<Question> asking) {
  core::setObserved(this, &DelegationSheetModel::askingChanged, asking_,
                    std::move(asking));
}

void DelegationSheetModel::selectChip(const DelegateTo& target) {
  DelegateDraft value = sheet_.value;
  value.to = delegation::targetKey(target);
  // The typed text has to go, since selectedTarget would otherwise keep preferring it to the chip.
  // The mode is reset as well, as the old one was picked for another target.
  value.other.clear();
  value.mode = defaultModeOf(target);
  setValue(std::move(value));
}

void DelegationSheetModel::setOtherText(std::string text) {
  // Parsed from the old text before it is replaced, for the comparison of names below.
  const std::optional<DelegateTo> old =
      delegation::otherTarget(sheet_.value.other);
  DelegateDraft value = sheet_.value;
  value.other = std::move(text);
  // Typing drops the chosen chip. Erasing the text does not bring it back: the key stays empty,
  // and no target is selected until the user picks one again.
  if (!isBlank(value.other)) value.to.clear();
  if (const auto target = delegation::otherTarget(value.other)) {
    // Only another name takes its default: a change of case or of the
    // spaces around it keeps the mode the user picked.
    if (!old || delegation::targetKey(*old) != delegation::targetKey(*target)) {
      value.mode = defaultModeOf(*target);
    }
  }
  setValue(std::move(value));
}

void DelegationSheetModel::setMode(std::string mode) {
  DelegateDraft value = sheet_.value;
  value.mode = std::move(mode);
  setValue(std::move(value));
}

void DelegationSheetModel::setNote(std::string note) {
  DelegateDraft value = sheet_.value;
  value.note = std::move(note);
  setValue(std::move(value));
}

void DelegationSheetModel::setReference(std::string reference) {
  DelegateDraft value = sheet_.value;
  value.reference = std::move(reference);
  setValue(std::move(value));
}

void DelegationSheetModel::setKeepState(bool keep) {
  DelegateDraft value = sheet_.value;
  value.keepState = keep;
  setValue(std::move(value));
}

// Sends the sheet after its checks, which run in a fixed order: stale draft, usable intent,
// changed proposals, then the question about a named agent. Each check may return without sending.
// A task goes out as a request and an approval as a decision.
void DelegationSheetModel::submitDelegation() {
  // A stale draft waits for the user's choice, whatever asks to send it.
  if (stale_) return;
  const std::optional<DelegateIntent> intent = sheetIntent();
  if (!intent || delegation::intentProblem(*intent)) return;
  // Compared as optionals, so a draft that carries no revision also counts as changed. A task
  // skips this check and sends its revision as ifMatch instead.
  if (approving() && std::optional(draftRevision()) != sheet_.revision) {
    // The proposals changed while the sheet was open: the user chooses
    // first.
    setStale(true);
    return;
  }
  // The first call may put the question and stop. A second call made while the question is still
  // held counts as the answer and goes on to send.
  if (!asking_) {
    if (auto warning = namedAgentWarning(*intent, workspace_.location(),
                                         workspace_.defaults())) {
      setAsking(std::move(warning));
      return;
    }
  }
  setAsking(std::nullopt);
  Write write;
  write.key = draftKey();
  if (const engine::Item* item = task()) {
    const auto& current = item->delegation;
    // These flags tell requestBody that the task has a note or an agent at present, which the
    // intent alone does not show.
    const bool clearNote = current && hasText(current->note);
    const bool clearAgent = current && hasText(current->agent);
    write.path = "/tasks/" + item->id + "/delegate";
    write.body = delegation::requestBody(*intent, clearNote, clearAgent);
    write.ifMatch = item->revision;
    start(std::move(write));
    return;
  }
  // Built again from the current library, this time with the intent, which approvalDecision leaves
  // out. Its problem is therefore checked once more before anything is sent.
  ProposalDecision decision(ProposalVerb::kApprove,
                            std::get<ApprovePurpose>(purpose_).ids,
                            workspace_.library(), intent);
  if (decision.proposals.empty() || decision.problem()) return;
  write.decision = std::move(decision);
  start(std::move(write));
}

// Records that the user has been warned in this library, then submits again. asking_ is left set
// on purpose, as it lets submitDelegation pass the question; the checks for a stale draft and
// changed proposals still apply.
void DelegationSheetModel::confirmNamedAgent() {
  workspace_.defaults().setBool(warnedNamedAgentsKey(workspace_.location()),
                                true);
  submitDelegation();
}

void DelegationSheetModel::clearAsking() { setAsking(std::nullopt); }

// Writes the reference by itself; edits to the target, mode or note are not sent. On success the
// whole stored draft is dropped and the sheet closes, as after the other writes.
void DelegationSheetModel::saveWorkRef() {
  const engine::Item* item = task();
  if (item == nullptr || stale_) return;
  Write write;
  write.key = draftKey();
  write.method = "PUT";
  write.path = "/tasks/" + item->id + "/work_ref";
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // An emptied field is sent as an explicit null rather than as an empty string or a missing key.
  if (sheet_.value.reference.empty()) {
    body["work_ref"] = nullptr;
  } else {
    body["work_ref"] = sheet_.value.reference;
  }
  write.body = std::move(body);
  write.ifMatch = item->revision;
  start(std::move(write));
}

void DelegationSheetModel::removeDelegation() {
  const engine::Item* item = task();
  if (item == nullptr || stale_) return;
  Write write;
  write.key = draftKey();
  // The request has no body and keeps the default method, POST; the task's id and revision are all
  // it carries.
  write.path = "/tasks/" + item->id + "/undelegate";
  write.ifMatch = item->revision;
  start(std::move(write));
}

// Cancelling discards the stored draft, so the next sheet for the same key starts fresh.
void DelegationSheetModel::cancelSheet() {
  workspace_.defaults().remove(draftKey());
  if (dismiss_) dismiss_();
}

// Keeps the user's values but pairs them with the present starting values and revision, so the
// changed-proposals check in submitDelegation passes until something changes again.
void DelegationSheetModel::keepDraft() {
  setSheet({sheet_.value, freshDraft(), draftRevision()});
  setStale(false);
}

// The opposite choice to keepDraft: the user's values are replaced by the present ones, so the
// sheet no longer counts as restored either.
void DelegationSheetModel::useCurrent() {
  setSheet(DelegateSheetDraft::fresh(freshDraft(), draftRevision()));
  setStale(false);
  setRestored(false);
}

// The workspace is passed on its own because runWrite is static and may still need it after the
// model is destroyed.
void DelegationSheetModel::start(Write write) {
  core::spawn(this, runWrite(this, workspace_, std::move(write)));
}

QCoro::Task<> DelegationSheetModel::runWrite(DelegationSheetModel* live,
                                             workspace::Workspace& workspace,
                                             Write write) {
  // A plain pointer in, guarded from the first line.
  const QPointer<DelegationSheetModel> model(live);
  try {
    if (write.decision) {
      co_await sendDecision(workspace, std::move(*write.decision));
    } else {
      std::optional<std::string> notice = kNotice;
      co_await workspace.send(std::move(write.path), std::move(write.method),
                              std::move(write.body), std::move(write.ifMatch),
                              std::move(notice));
    }
  } catch (const core::Cancelled&) {
    throw;
  } catch (...) {
    // The sheet may have been closed during the send, so the model is checked first. Returning
    // here leaves the stored draft in place for another try.
    if (model) {
      model->setError(core::describe(std::current_exception()).toStdString());
    }
    co_return;
  }
  // Runs whether or not the model still exists, since the write went through and the draft has
  // served its purpose.
  workspace.defaults().remove(write.key);
  // Dismissing comes last because it may destroy the model; nothing touches the model afterwards.
  if (model && model->dismiss_) model->dismiss_();
}

}  // namespace orvanta::review
