/*
 * Carries one import from the source text, through a reviewed proposal, to the applied result.
 * start() asks the engine for a first preview, accept() stores a proposal with everything derived
 * from it, and commit() applies it with the proposal's token. Once there is a request, changing
 * the selection, destination, columns or date order goes through scheduleRefresh(), which waits a
 * moment and then previews again. A generation number, raised by start(), refuse(), reset() and
 * each scheduled refresh, lets a late preview answer be recognised and dropped. canImport() is
 * false from such a change until a new proposal has been accepted.
 */
#include "imports/import_session.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "core/errors.h"
#include "core/observed.h"
#include "imports/import_texts.h"

namespace orvanta::imports {

namespace {

// The one refusal reason for which start() tries again with the fallback format.
constexpr char kUnsupportedFormat[] = "unsupported_format";

}  // namespace

// Keeps the refs in item order and lists each parent's children in that order too. For a, b under
// a, and c under b, refs is {a, b, c} and children is {a: [b], b: [c]}.
ImportOutline ImportOutline::of(const std::vector<ImportItem>& items) {
  ImportOutline outline;
  outline.refs.reserve(items.size());
  for (const ImportItem& item : items) {
    outline.refs.push_back(item.ref);
    if (item.parentRef) outline.children[*item.parentRef].push_back(item.ref);
  }
  return outline;
}

// Returns the ref itself first, then its descendants level by level. A ref without children, or
// one the outline does not know, gives just itself.
std::vector<std::string> ImportOutline::subtree(const std::string& ref) const {
  std::vector<std::string> taken{ref};
  std::unordered_set<std::string> seen{ref};
  // A work list rather than recursion: deep trees cost no stack.
  for (std::size_t next = 0; next < taken.size(); ++next) {
    const auto found = children.find(taken[next]);
    if (found == children.end()) continue;
    for (const std::string& child : found->second) {
      // The seen set lets each ref in once, so the loop ends even if a and b name each other as
      // parent.
      if (seen.insert(child).second) taken.push_back(child);
    }
  }
  return taken;
}

// Leaves refs unset when nothing is excluded and otherwise lists what remains. With refs {a, b, c}
// and b excluded it sends {a, c}; with all three excluded it sends an empty list, which is not the
// same as an unset one.
ImportChoice selectObject(const ImportSelection& selection,
                          const ImportOutline& outline) {
  ImportChoice choice;
  if (!selection.excluded.empty()) {
    std::vector<std::string> refs;
    refs.reserve(outline.refs.size());
    for (const std::string& ref : outline.refs) {
      if (!selection.excluded.contains(ref)) refs.push_back(ref);
    }
    choice.refs = std::move(refs);
  }
  choice.duplicates = selection.keepDuplicates ? "keep" : "skip";
  choice.completed = selection.includeCompleted ? "include" : "exclude";
  choice.ancestors = "carry";
  return choice;
}

// Picks the place to show after an import. A destination named in the request wins, then the
// proposal's own counts if it has both, and last the rows that were really created.
QString landingRoute(const ImportRequest& request,
                     const ImportProposal& proposal,
                     const ImportResult& result) {
  if (request.into) return "folder:" + QString::fromStdString(*request.into);

  const auto byWhatWasMade = [&result]() -> QString {
    const bool filled = result.filled && !result.filled->empty();
    return !result.created.empty() || filled ? "projects" : "inbox";
  };
  const std::optional<std::int64_t>& inbox = proposal.counts.willShowInInbox;
  const std::optional<std::int64_t>& dated = proposal.counts.willShowByDate;
  if (inbox && dated) {
    const std::int64_t i = *inbox;
    const std::int64_t b = *dated;
    // What neither the inbox nor the dated view will show. With 10 tasks, 4 in the inbox and 3
    // dated, 3 are elsewhere and the inbox wins. A task counted in both views can push this below
    // zero.
    const std::int64_t elsewhere = importableTaskCount(proposal) - i - b;
    if (elsewhere >= 0) {
      if (i > 0 && i >= b && i >= elsewhere) return "inbox";
      // No comparison with i is needed: if the line above did not return and this holds, b is
      // larger than i. For example, i = 3, b = 4 and 3 elsewhere gives "upcoming".
      if (b > 0 && b >= elsewhere) return "upcoming";
      return byWhatWasMade();
    }
    // Reached when the two counts add up to more than the total, such as 4 and 3 for 5 tasks. The
    // remainder means nothing then, so only the two are compared, with a tie going to the inbox.
    if (i > 0) return i >= b ? "inbox" : "upcoming";
    return b > 0 ? "upcoming" : byWhatWasMade();
  }

  const auto byCreated = [&result]() -> QString {
    return result.created.empty() ? "inbox" : "projects";
  };
  const std::optional<std::string>& parent = proposal.destination.tasks.id;
  if (!parent) return byCreated();
  // Collects the created rows, other than projects, that sit directly under the destination for
  // tasks.
  std::unordered_set<std::string> refs;
  for (const ImportResult::Created& created : result.created) {
    if (created.kind != "project" && created.parentId == parent) {
      refs.insert(created.ref);
    }
  }
  if (refs.empty()) return byCreated();
  for (const ImportItem& item : proposal.items) {
    if (!refs.contains(item.ref)) continue;
    // A single row that is not a newly created INBOX item is enough to open the folder instead of
    // the inbox.
    if (item.state != "INBOX" || item.outcome.action != "create") {
      return "folder:" + QString::fromStdString(*parent);
    }
  }
  return "inbox";
}

// The session has to be owned by a shared_ptr from the start, because start(), commit() and
// scheduleRefresh() take shared or weak pointers to it from inside.
std::shared_ptr<ImportSession> ImportSession::create(ImportEngine engine,
                                                     absl::Duration debounce,
                                                     core::Clock& clock) {
  return std::shared_ptr<ImportSession>(
      new ImportSession(engine, debounce, clock));
}

ImportSession::ImportSession(ImportEngine engine, absl::Duration debounce,
                             core::Clock& clock)
    : engine_(engine), debounce_(debounce), clock_(clock) {}

// The waiting task holds only a weak pointer, so it does not keep the session alive and has to be
// told to stop here.
ImportSession::~ImportSession() { cancelPending(); }

std::int64_t ImportSession::advanceGeneration() {
  ++generation_;
  emit generationChanged();
  return generation_;
}

void ImportSession::cancelPending() {
  // pending_ is emptied before cancel() runs, so anything the cancelling sets off already finds no
  // wait pending.
  if (pending_) std::exchange(pending_, std::nullopt)->cancel();
}

// Reads a new source. The request stays local until a preview succeeds, so a failed start leaves
// the earlier request, proposal and step in place and only reports the refusal or problem.
QCoro::Task<> ImportSession::start(std::string text, QString name,
                                   std::optional<std::string> format,
                                   std::optional<std::string> fallbackFormat) {
  // Keeps the session alive across the awaits below, even if its last outside owner lets go
  // meanwhile.
  const std::shared_ptr<ImportSession> self = shared_from_this();
  cancelPending();
  const std::int64_t generation = advanceGeneration();
  ImportRequest request{std::move(text), std::move(format), {}, {}, {}};
  setReading(true);
  setRefusal(std::nullopt);
  setProblem(std::nullopt);
  setStaleNote(std::nullopt);

  std::optional<ImportProposal> answer;
  // C++ does not allow co_await inside a catch block, so the exception is stored here and dealt
  // with after it.
  std::exception_ptr failure;
  try {
    answer = co_await engine_.preview(request);
  } catch (...) {
    failure = std::current_exception();
  }
  // The fallback is tried only when the caller named no format. Rethrowing is how the stored
  // exception's type is found out; any other failure leaves retry false and is reported further
  // down.
  if (failure && !request.format && fallbackFormat) {
    bool retry = false;
    try {
      std::rethrow_exception(failure);
    } catch (const ImportFailure& error) {
      const ImportRefusal* refusal = error.refusal();
      retry = refusal != nullptr && refusal->reason() == kUnsupportedFormat;
    } catch (...) {
    }
    if (retry) {
      request.format = std::move(fallbackFormat);
      // Cleared so that, if the second attempt fails too, its error is the one reported.
      failure = nullptr;
      try {
        answer = co_await engine_.preview(request);
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }

  // If a second start() has raised the number from 1 to 2 while the first was waiting, the first
  // answer is dropped here without touching any state.
  if (generation_ == generation) {
    if (answer) {
      ImportSelection selection;
      // The two tests differ for values they do not know: anything but "keep" skips duplicates,
      // while anything but "exclude" includes completed tasks.
      selection.keepDuplicates = answer->selection.duplicates == "keep";
      selection.includeCompleted = answer->selection.completed != "exclude";
      setRequest(std::move(request));
      setSourceName(std::move(name));
      // Comes before accept(), which prunes the current selection; otherwise the exclusions of the
      // previous source would be carried into this one.
      setSelection(std::move(selection));
      accept(std::move(*answer));
      setStep(Step::kReview);
    } else {
      try {
        std::rethrow_exception(failure);
      } catch (const ImportFailure& error) {
        if (const ImportRefusal* refusal = error.refusal()) {
          setRefusal(*refusal);
        } else {
          setProblem(error.description());
        }
      } catch (...) {
        setProblem(core::describe(std::current_exception()));
      }
    }
    if (reading_) setReading(false);
  }
}

// Shows a refusal found without a preview. Raising the generation makes a preview still under way
// drop its answer, so it cannot replace this refusal.
void ImportSession::refuse(ImportRefusal refusal) {
  cancelPending();
  advanceGeneration();
  setReading(false);
  setProblem(std::nullopt);
  setRefusal(std::move(refusal));
}

// Goes back to the source step. The generation is raised before the state is cleared, so no late
// preview can fill it again. The facts and the source name are kept.
void ImportSession::reset() {
  cancelPending();
  advanceGeneration();
  setStep(Step::kSource);
  setProposal(std::nullopt);
  setRequest(std::nullopt);
  setRefusal(std::nullopt);
  setProblem(std::nullopt);
  setStaleNote(std::nullopt);
  setOutline({});
  setSelection({});
  setColumns({});
  setWarningGroups({});
  setReading(false);
  setUpdating(false);
  setSettled(false);
  importable_ = false;
}

// importable_ is worked out in accept(), while the other flags follow the refresh and commit under
// way.
bool ImportSession::canImport() const {
  return proposal_ && settled_ && !updating_ && !importing_ && importable_;
}

// Gives a result only when the apply succeeded. After a stale token it shows a fresh proposal and
// still returns nothing, so the caller has to commit again.
QCoro::Task<std::optional<ImportSession::Done>> ImportSession::commit() {
  if (!canImport() || !request_ || !proposal_) co_return std::nullopt;
  const std::shared_ptr<ImportSession> self = shared_from_this();
  // Set before the first await, so a second commit() during the apply fails canImport() and
  // returns at once.
  setImporting(true);
  setProblem(std::nullopt);
  setStaleNote(std::nullopt);
  // Copies, so that the preview after a stale apply uses the same request and choices even if the
  // session's own have changed during the wait.
  const ImportRequest request = *request_;
  const ImportChoice select = selectObject(selection_, outline_);

  std::optional<ImportEngine::Applied> applied;
  std::exception_ptr failure;
  bool stale = false;
  try {
    applied = co_await engine_.apply(request, proposal_->token, select);
  } catch (const ImportFailure& error) {
    stale = error.isStale();
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }

  if (applied) {
    setImporting(false);
    // The proposal on screen is the one the apply's token came from.
    co_return Done{resultMessage(*applied), applied->revision, applied->changed,
                   landingRoute(request, *proposal_, applied->result)};
  }
  // The proposal stays settled after such a failure, so the same import can be tried again.
  if (!stale) {
    setProblem(failureText(failure));
    setImporting(false);
    co_return std::nullopt;
  }

  // The token was made for a library that has changed since: show what the
  // same request and choices give now, and let the user apply again.
  std::optional<ImportProposal> fresh;
  try {
    fresh = co_await engine_.preview(request, select);
  } catch (...) {
    failure = std::current_exception();
  }
  if (fresh) {
    // Copied first because accept() replaces proposal_, and the note compares the two.
    std::optional<ImportProposal> old = proposal_;
    accept(std::move(*fresh));
    if (old) setStaleNote(staleReviewMessage(*old, *proposal_));
  } else {
    // The token in hand is known to be stale, so importing stays closed until a later refresh is
    // accepted.
    setSettled(false);
    setProblem(failureText(failure));
  }
  setImporting(false);
  co_return std::nullopt;
}

// Installs a proposal and all that depends on it. The outline, columns, warning groups and
// importable_ are worked out first, because the proposal is moved away by setProposal().
void ImportSession::accept(ImportProposal proposal) {
  ImportOutline outline = ImportOutline::of(proposal.items);
  if (!selection_.excluded.empty()) {
    const std::unordered_set<std::string> present(outline.refs.begin(),
                                                  outline.refs.end());
    ImportSelection selection = selection_;
    // Drops exclusions for items the new proposal no longer has: {b, x} becomes {b} when only a
    // and b remain.
    std::erase_if(selection.excluded, [&present](const std::string& ref) {
      return !present.contains(ref);
    });
    setSelection(std::move(selection));
  }

  std::vector<ColumnChoice> columns;
  columns.reserve(proposal.columns.size());
  for (const ImportProposal::Column& column : proposal.columns) {
    columns.push_back({column.column, column.field});
  }

  std::vector<WarningGroup> groups;
  // Maps a warning code to its index in groups; an index stays right when the vector grows, which
  // a pointer would not.
  std::unordered_map<std::string, std::size_t> groupOf;
  const auto add = [&groups, &groupOf](const ImportWarning& warning) {
    // A new code is given the index its group is about to take. Codes d, m, d give d a count of 2
    // and m a count of 1, and each group keeps its first message.
    const auto [at, fresh] = groupOf.try_emplace(warning.code, groups.size());
    if (fresh) {
      groups.push_back({warning.code, 1, warning.message});
    } else {
      ++groups[at->second].count;
    }
  };
  for (const ImportWarning& warning : proposal.warnings) add(warning);
  for (const ImportItem& item : proposal.items) {
    for (const ImportWarning& warning : item.warnings) add(warning);
  }

  importable_ = importButtonTitle(proposal).enabled;
  setProposal(std::move(proposal));
  setOutline(std::move(outline));
  setColumns(std::move(columns));
  setWarningGroups(std::move(groups));
  // Comes last, so canImport() cannot turn true before the rest of the new state is in place.
  setSettled(true);
}

// Turns a stored exception into one line, adding advice to a refusal. The byte limit comes from
// the current proposal, or from the default if there is none. The pointer must not be null, as it
// is rethrown.
QString ImportSession::failureText(std::exception_ptr error) const {
  try {
    std::rethrow_exception(error);
  } catch (const ImportFailure& failure) {
    if (const ImportRefusal* refusal = failure.refusal()) {
      const std::int64_t limit =
          proposal_ ? proposal_->limits.maxBytes : kDefaultImportLimit;
      return refusal->message() + ' ' +
             refusalAdvice(refusal->reason(), refusal->line(), limit);
    }
    return failure.description();
  } catch (...) {
    return core::describe(std::current_exception());
  }
}

// The whole subtree follows the state of ref itself. If a has children b and c and only c is
// excluded, the first toggle of a excludes all three and the second brings all three back, c
// included.
void ImportSession::toggle(const std::string& ref) {
  ImportSelection selection = selection_;
  const bool bringBack = selection.excluded.contains(ref);
  for (std::string& member : outline_.subtree(ref)) {
    if (bringBack) {
      selection.excluded.erase(member);
    } else {
      selection.excluded.insert(std::move(member));
    }
  }
  setSelection(std::move(selection));
  scheduleRefresh();
}

// With false, every ref in the outline is excluded, so selectObject() then sends an empty list.
void ImportSession::setAll(bool included) {
  ImportSelection selection = selection_;
  selection.excluded.clear();
  if (!included) {
    selection.excluded.insert(outline_.refs.begin(), outline_.refs.end());
  }
  setSelection(std::move(selection));
  scheduleRefresh();
}

void ImportSession::setKeepDuplicates(bool keep) {
  if (selection_.keepDuplicates == keep) return;
  ImportSelection selection = selection_;
  selection.keepDuplicates = keep;
  setSelection(std::move(selection));
  scheduleRefresh();
}

void ImportSession::setIncludeCompleted(bool include) {
  if (selection_.includeCompleted == include) return;
  ImportSelection selection = selection_;
  selection.includeCompleted = include;
  setSelection(std::move(selection));
  scheduleRefresh();
}

void ImportSession::setDestination(std::optional<std::string> place) {
  const std::optional<std::string> current =
      request_ ? request_->into : std::nullopt;
  // Choosing the place already set starts no new preview. Without a request the current place
  // counts as none.
  if (place == current) return;
  if (request_) {
    ImportRequest request = *request_;
    request.into = std::move(place);
    setRequest(std::move(request));
  }
  scheduleRefresh();
}

void ImportSession::setColumn(const std::string& column,
                              std::optional<std::string> field) {
  auto entry = std::find_if(columns_.begin(), columns_.end(),
                            [&column](const ColumnChoice& choice) {
                              return choice.column == column;
                            });
  // An unknown column, or one that already has this field, changes nothing.
  if (entry == columns_.end() || entry->field == field) return;

  std::vector<ColumnChoice> columns = columns_;
  // entry points into columns_, not the copy, so its position is carried over as an index.
  const auto index = entry - columns_.begin();
  // A field is fed by one column at most. If A has the title and B is given it, A is left with
  // none. Clearing a column skips this, as many columns may have no field.
  if (field) {
    for (ColumnChoice& other : columns) {
      if (other.field == field) other.field = std::nullopt;
    }
  }
  columns[index].field = std::move(field);

  if (request_) {
    std::map<std::string, std::string> map;
    // The request names every import field, with "-" for one that no column feeds, so a cleared
    // field is stated outright and not just left out.
    for (const char* key : kImportFields) {
      const auto feeding = std::find_if(
          columns.begin(), columns.end(),
          [key](const ColumnChoice& choice) { return choice.field == key; });
      map.emplace(key, feeding == columns.end() ? "-" : feeding->column);
    }
    ImportRequest request = *request_;
    request.columns = std::move(map);
    setRequest(std::move(request));
  }
  setColumns(std::move(columns));
  scheduleRefresh();
}

std::string ImportSession::dateOrder() const {
  if (request_ && request_->dateOrder) return *request_->dateOrder;
  if (facts_ && facts_->dateOrder) return *facts_->dateOrder;
  return "mdy";
}

void ImportSession::chooseDateOrder(const std::string& order) {
  // Compares with the order in force, so picking the one that already applies through the facts or
  // the "mdy" default stores nothing.
  if (!request_ || order == dateOrder()) return;
  ImportRequest request = *request_;
  request.dateOrder = order;
  setRequest(std::move(request));
  scheduleRefresh();
}

// Each call cancels the wait before it, so a burst of quick edits ends in one preview. Until that
// is accepted, updating_ and settled_ keep canImport() false.
void ImportSession::scheduleRefresh() {
  if (!request_) return;
  cancelPending();
  const std::int64_t generation = advanceGeneration();
  setUpdating(true);
  setSettled(false);
  setStaleNote(std::nullopt);
  const core::CancelToken token;
  pending_ = token;
  // The wait holds the session only weakly: one let go meanwhile is
  // destroyed, which cancels the wait.
  const std::weak_ptr<ImportSession> weak = weak_from_this();
  // The clock and the delay are captured by themselves, so the wait does not have to reach through
  // a session that may be gone.
  core::Clock* clock = &clock_;
  const absl::Duration wait = debounce_;
  core::spawn(this, [weak, generation, token, clock, wait]() -> QCoro::Task<> {
    if (!co_await clock->sleep(wait, token)) co_return;
    // From here the strong pointer keeps the session alive until refresh() has finished.
    const std::shared_ptr<ImportSession> self = weak.lock();
    if (!self || token.isCancelled()) co_return;
    co_await self->refresh(generation);
  });
}

// Previews the request and selection as they stand after the wait. The generation is checked
// before the call, to save a needless one, and again after it, because the session may have moved
// on meanwhile.
QCoro::Task<> ImportSession::refresh(std::int64_t generation) {
  if (generation_ != generation || !request_) co_return;
  std::optional<ImportProposal> answer;
  std::exception_ptr failure;
  try {
    answer =
        co_await engine_.preview(*request_, selectObject(selection_, outline_));
  } catch (...) {
    failure = std::current_exception();
  }
  // Returns without clearing updating_, since a newer refresh clears it when it finishes itself.
  if (generation_ != generation) co_return;
  if (answer) {
    accept(std::move(*answer));
    setProblem(std::nullopt);
  } else {
    // The old proposal stays on screen, but settled_ is still false from scheduleRefresh(), so it
    // cannot be imported.
    setProblem(failureText(failure));
  }
  setUpdating(false);
}

// This setter and those below hand the member and its signal to core::setObserved(). State that
// the panels follow should be changed through them and not assigned directly.
void ImportSession::setStep(Step step) {
  core::setObserved(this, &ImportSession::stepChanged, step_, step);
}
void ImportSession::setFacts(std::optional<ImportEngine::Facts> facts) {
  core::setObserved(this, &ImportSession::factsChanged, facts_,
                    std::move(facts));
}
void ImportSession::setReading(bool value) {
  core::setObserved(this, &ImportSession::readingChanged, reading_, value);
}
void ImportSession::setRefusal(std::optional<ImportRefusal> value) {
  core::setObserved(this, &ImportSession::refusalChanged, refusal_,
                    std::move(value));
}
void ImportSession::setProblem(std::optional<QString> value) {
  core::setObserved(this, &ImportSession::problemChanged, problem_,
                    std::move(value));
}
void ImportSession::setStaleNote(std::optional<QString> value) {
  core::setObserved(this, &ImportSession::staleNoteChanged, staleNote_,
                    std::move(value));
}
void ImportSession::setSourceName(QString value) {
  core::setObserved(this, &ImportSession::sourceNameChanged, sourceName_,
                    std::move(value));
}
void ImportSession::setProposal(std::optional<ImportProposal> value) {
  core::setObserved(this, &ImportSession::proposalChanged, proposal_,
                    std::move(value));
}
void ImportSession::setOutline(ImportOutline value) {
  core::setObserved(this, &ImportSession::outlineChanged, outline_,
                    std::move(value));
}
void ImportSession::setSelection(ImportSelection value) {
  core::setObserved(this, &ImportSession::selectionChanged, selection_,
                    std::move(value));
}
void ImportSession::setColumns(std::vector<ColumnChoice> value) {
  core::setObserved(this, &ImportSession::columnsChanged, columns_,
                    std::move(value));
}
void ImportSession::setWarningGroups(std::vector<WarningGroup> value) {
  core::setObserved(this, &ImportSession::warningGroupsChanged, warningGroups_,
                    std::move(value));
}
void ImportSession::setUpdating(bool value) {
  core::setObserved(this, &ImportSession::updatingChanged, updating_, value);
}
void ImportSession::setImporting(bool value) {
  core::setObserved(this, &ImportSession::importingChanged, importing_, value);
}
void ImportSession::setRequest(std::optional<ImportRequest> value) {
  core::setObserved(this, &ImportSession::requestChanged, request_,
                    std::move(value));
}
void ImportSession::setSettled(bool value) {
  core::setObserved(this, &ImportSession::settledChanged, settled_, value);
}

// Looks at the items' losses only, not the file's own. The rows hold pointers into proposal_, so
// they must not be kept once it is replaced or reset.
std::vector<ImportSession::LossRow> ImportSession::lossRows(
    const std::string& field, const std::string& kind) const {
  std::vector<LossRow> rows;
  if (!proposal_) return rows;
  for (const ImportItem& item : proposal_->items) {
    for (const ImportLoss& loss : item.losses) {
      if (loss.field == field && loss.kind == kind)
        rows.push_back({&item, &loss});
    }
  }
  return rows;
}

// File warnings come first and have a null item, so callers must check it. The walk matches the
// one in accept(), so a code gives as many rows as its group counts. These rows also point into
// proposal_.
std::vector<ImportSession::WarningRow> ImportSession::warningRows(
    const std::string& code) const {
  std::vector<WarningRow> rows;
  if (!proposal_) return rows;
  for (const ImportWarning& warning : proposal_->warnings) {
    if (warning.code == code) rows.push_back({nullptr, &warning});
  }
  for (const ImportItem& item : proposal_->items) {
    for (const ImportWarning& warning : item.warnings) {
      if (warning.code == code) rows.push_back({&item, &warning});
    }
  }
  return rows;
}

}  // namespace orvanta::imports
