/*
 * Holds the window's state and announces its changes: the setters store a value and emit its
 * signal, most of them only when it differs. The constructors bind the engine connection, restore
 * the route and search text from the defaults, and then start watching the values that lines() is
 * computed from. Changes to those values are gathered into one queued linesInputsChanged, after
 * which a listener can call lines() again. setRoute is the widest path: it resets the selection
 * and filters through the other setters, aligns the sort, stores the route and only then emits
 * routeChanged. Controllers are made on first use.
 */
#include "workspace/workspace.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>

#include "core/observed.h"
#include "engine/compatibility.h"
#include "list/day_labels.h"
#include "list/route_lines.h"

namespace orvanta::workspace {
namespace {

constexpr std::string_view kSmartPrefix = "smart:";

// The size is tested first, so that indexes 4 and 7 exist. The fixed width is what lets
// upcomingWindow compare keys as text.
bool isDayKey(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
}

// The controller the factory makes, else the stand-in.
template <typename Controller, typename Factory, typename... Args>
Controller& madeOnce(std::unique_ptr<Controller>& slot, const Factory& factory,
                     Args&... args) {
  if (slot == nullptr) {
    if (factory) slot = factory(args...);
    // Reached when no factory is registered and also when the factory returned null, so the
    // reference below always has an object behind it.
    if (slot == nullptr) slot = std::make_unique<Controller>();
  }
  return *slot;
}

}  // namespace

// `location` is copied, not moved, into the first argument: the backend's argument reads it as
// well, and the order in which arguments are evaluated is not fixed.
Workspace::Workspace(engine::LibraryLocation location, core::Defaults& defaults,
                     core::Clock& clock, std::optional<QString> helper)
    : Workspace(location, defaults, clock,
                std::make_unique<engine::ZorvilBackend>(
                    location, helper.has_value() ? std::move(*helper)
                                                 : core::engineExecutable()),
                nullptr) {}

Workspace::Workspace(engine::LibraryLocation location, core::Defaults& defaults,
                     core::Clock& clock, engine::PairTransport& transport)
    : Workspace(std::move(location), defaults, clock, nullptr, &transport) {}

// Either `owned` or `transport` is set. Members are initialised in the order of their declaration,
// so ownedBackend_ must stay declared before transport_, which may bind to it. `owned` itself is
// already moved from by then.
Workspace::Workspace(engine::LibraryLocation location, core::Defaults& defaults,
                     core::Clock& clock,
                     std::unique_ptr<engine::ZorvilBackend> owned,
                     engine::PairTransport* transport)
    : location_(std::move(location)),
      defaults_(defaults),
      clockSource_(clock),
      ownedBackend_(std::move(owned)),
      transport_(transport != nullptr ? *transport : *ownedBackend_) {
  // Runs before the watching starts, so the restored search text does not queue a
  // linesInputsChanged.
  restoreRouteAndSearch();
  watchLinesInputs();
  // Restoring writes route_ directly, so a window that opens on "archive" does not run this hook;
  // only setRoute does.
  refreshHook_ = [this] {
    core::spawn(this, [this]() -> QCoro::Task<> {
      (void)co_await refresh(false, false);
    });
  };
}

Workspace::~Workspace() {
  // The expiry of the notice ends now, without touching the workspace.
  if (noticeTask_.has_value()) noticeTask_->cancel();
}

// Prefixing the library's namespace keeps the route and search text of different libraries apart
// in the same defaults.
QString Workspace::libraryKey(const char* suffix) const {
  return location_.libraryNamespace + QLatin1String(suffix);
}

void Workspace::restoreRouteAndSearch() {
  const QString startList = defaults_.textValue(QStringLiteral("startList"))
                                .value_or(QStringLiteral("last"));
  std::string search;
  // A missing "startList" counts as "last".
  if (startList == QLatin1String("last")) {
    route_ = defaults_.textValue(libraryKey(".route"))
                 .value_or(QStringLiteral("today"))
                 .toStdString();
    search = defaults_.textValue(libraryKey(".search"))
                 .value_or(QString())
                 .toStdString();
  } else {
    // `search` stays empty on this path, so the call below also replaces the search text stored
    // for this library with an empty one.
    route_ = startList.toStdString();
  }
  // The route is taken as it is; the search goes through its rule, so the
  // stored text is written back.
  storeSearch(std::move(search));
}

void Workspace::watchLinesInputs() {
  const auto changed = [this] {
    // One setRoute can change search, context, tag, sort and route, which makes five signals; the
    // first queues the call and the other four return here.
    if (linesPending_) return;
    linesPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before the emit, so that an input changed by a listener queues another round
          // instead of being lost.
          linesPending_ = false;
          emit linesInputsChanged();
        },
        Qt::QueuedConnection);
  };
  for (const auto signal :
       {&Workspace::smartListsChanged, &Workspace::routeChanged,
        &Workspace::showClosedChanged, &Workspace::contextChanged,
        &Workspace::tagChanged, &Workspace::searchChanged,
        &Workspace::sortChanged}) {
    connect(this, signal, this, changed);
  }
  // Connected apart from the loop because this signal carries a bool and so has another pointer
  // type; Qt lets the slot ignore the argument.
  connect(this, &Workspace::libraryChanged, this, changed);
}

QuickEntryController& Workspace::quickEntry() {
  return madeOnce(quickEntry_, ControllerFactories::shared().quickEntry, *this);
}

ReminderController& Workspace::reminders() {
  return madeOnce(reminders_, ControllerFactories::shared().reminders, *this);
}

SyncController& Workspace::sync() {
  // Built from the connection and the location instead of the whole workspace, but kept after the
  // first read like the others.
  if (sync_ == nullptr) sync_ = makeSyncController(transport_, location_);
  return *sync_;
}

CalendarContext& Workspace::calendar() {
  return madeOnce(calendar_, ControllerFactories::shared().calendar, defaults_);
}

list::Groups Workspace::lines() const {
  std::vector<list::SmartListGroups> lists;
  lists.reserve(smartLists_.size());
  for (const smartlists::SmartList& smartList : smartLists_) {
    // The callback refers to an element of smartLists_, so `lists` must not be kept beyond this
    // call.
    lists.push_back(
        {smartList.id, [&smartList](const engine::LibrarySnapshot& library) {
           return smartList.matchingGroups(library);
         }});
  }
  return list::routeLines(library_, lists, route_, showClosed_, context_, tag_,
                          search_, sort_);
}

std::string Workspace::calendarWindow() const {
  std::vector<std::string> days;
  // All group ids are handed on, including those that are not days; upcomingWindow leaves these
  // out.
  for (list::GroupRows& group : list::rowGroups(library_, "upcoming", false)) {
    days.push_back(std::move(group.id));
  }
  return upcomingWindow(library_.today(), days);
}

QCoro::Task<> Workspace::loadReadsSince() {
  // Becomes null if the workspace is destroyed during the wait, in which case the result is
  // dropped.
  const QPointer<Workspace> alive(this);
  std::optional<QString> reads = co_await engine::loadReadsSince(transport_);
  if (alive != nullptr) setReadsSince(std::move(reads));
}

// Reads the new route from route_, so it must run after route_ has been replaced. Going from
// "smart:x" to "today" resets the sort to natural; going from "today" to "inbox" keeps whatever
// sort was chosen.
void Workspace::syncSortWithRoute(std::string_view previous) {
  if (route_.starts_with(kSmartPrefix)) {
    const std::string_view id =
        std::string_view(route_).substr(kSmartPrefix.size());
    const auto known = std::find_if(
        smartLists_.begin(), smartLists_.end(),
        [id](const smartlists::SmartList& list) { return list.id == id; });
    if (known != smartLists_.end()) {
      // A stored sort that maps to no known order falls back to the natural one.
      setSort(smartlists::sortOrder(known->sort)
                  .value_or(list::Ordering::kNatural));
      return;
    }
  }
  // Also reached by a smart route whose id is not in smartLists_; it takes no order of its own,
  // but one left over from the previous smart list is still dropped.
  if (previous.starts_with(kSmartPrefix) && sort_ != list::Ordering::kNatural) {
    setSort(list::Ordering::kNatural);
  }
}

// ---- Setters ----

void Workspace::setLibrary(engine::LibrarySnapshot library, bool animated) {
  library_ = std::move(library);
  emit libraryChanged(animated);
}

void Workspace::setSmartLists(std::vector<smartlists::SmartList> lists) {
  core::setObserved(this, &Workspace::smartListsChanged, smartLists_,
                    std::move(lists));
}

// With a and b multi-selected, choosing b keeps both and the anchor, while choosing c empties the
// multi-selection and moves the anchor to c. selected_ is stored before the other setters run, so
// their listeners see the new id, and selectedChanged comes last, when all three values agree. The
// rules run even when the id is unchanged.
void Workspace::setSelected(std::optional<std::string> id) {
  const bool changed = selected_ != id;
  selected_ = std::move(id);
  if (!selected_.has_value() || !selection_.contains(*selected_)) {
    setSelection({});
  }
  if (selection_.empty()) setSelectionAnchor(selected_);
  if (changed) emit selectedChanged();
}

void Workspace::setSelection(Ids ids) {
  core::setObserved(this, &Workspace::selectionChanged, selection_,
                    std::move(ids));
}

void Workspace::setSelectionAnchor(std::optional<std::string> id) {
  core::setObserved(this, &Workspace::selectionAnchorChanged, selectionAnchor_,
                    std::move(id));
}

void Workspace::setRoute(std::string route) {
  if (route == route_) return;
  // route_ is replaced first, so listeners of the setters below already see the new route; the old
  // one is kept for syncSortWithRoute.
  const std::string previous = std::exchange(route_, std::move(route));
  setSelected(std::nullopt);
  setVisibleIDs({});
  if (route_ == "projects") setShowInspector(false);
  // This also empties the stored search text, because setSearch writes to the defaults.
  setSearch("");
  setContext("");
  setTag("");
  syncSortWithRoute(previous);
  defaults_.setText(libraryKey(".route"), QString::fromStdString(route_));
  if (route_ == "archive" && refreshHook_) refreshHook_();
  // Emitted last, so that listeners find the selection, filters, sort and stored route already
  // settled.
  emit routeChanged();
}

void Workspace::setSearch(std::string text) {
  // Compared before the move below replaces the old text. The write to the defaults happens on
  // every call, and the signal follows it.
  const bool changed = search_ != text;
  search_ = std::move(text);
  defaults_.setText(libraryKey(".search"), QString::fromStdString(search_));
  if (changed) emit searchChanged();
}

void Workspace::setQuick(std::string text) {
  core::setObserved(this, &Workspace::quickChanged, quick_, std::move(text));
}

void Workspace::setContext(std::string context) {
  core::setObserved(this, &Workspace::contextChanged, context_,
                    std::move(context));
}

void Workspace::setTag(std::string tag) {
  core::setObserved(this, &Workspace::tagChanged, tag_, std::move(tag));
}

void Workspace::setSort(list::Ordering sort) {
  core::setObserved(this, &Workspace::sortChanged, sort_, sort);
}

void Workspace::setShowClosed(bool show) {
  core::setObserved(this, &Workspace::showClosedChanged, showClosed_, show);
}

void Workspace::setShowInspector(bool show) {
  core::setObserved(this, &Workspace::showInspectorChanged, showInspector_,
                    show);
}

void Workspace::setSettingsTab(std::string tab) {
  core::setObserved(this, &Workspace::settingsTabChanged, settingsTab_,
                    std::move(tab));
}

void Workspace::setSheet(std::optional<Presentation> sheet) {
  sheet_ = std::move(sheet);
  emit sheetChanged();
}

void Workspace::setConfirmation(std::optional<Confirmation> confirmation) {
  confirmation_ = std::move(confirmation);
  emit confirmationChanged();
}

void Workspace::setError(std::optional<std::string> error) {
  core::setObserved(this, &Workspace::errorChanged, error_, std::move(error));
}

void Workspace::setLoading(bool loading) {
  core::setObserved(this, &Workspace::loadingChanged, loading_, loading);
}

void Workspace::setFirstLibrary(bool first) {
  core::setObserved(this, &Workspace::firstLibraryChanged, firstLibrary_,
                    first);
}

void Workspace::setImportAvailable(bool available) {
  core::setObserved(this, &Workspace::importAvailableChanged, importAvailable_,
                    available);
}

void Workspace::setReadsSince(std::optional<QString> version) {
  core::setObserved(this, &Workspace::readsSinceChanged, readsSince_,
                    std::move(version));
}

// Approving, reopening and deleting check this flag before they start; completeTask does not, so
// rows can be checked off while a write is saving.
void Workspace::setBusy(bool busy) {
  core::setObserved(this, &Workspace::busyChanged, busy_, busy);
}

// Compared by hand because the signal carries the motion. Setting the same text again emits
// nothing, whatever motion is passed.
void Workspace::setNotice(std::optional<std::string> notice, Motion motion) {
  if (notice_ == notice) return;
  notice_ = std::move(notice);
  emit noticeChanged(motion);
}

void Workspace::setNoticeUndoRevision(std::optional<std::string> revision) {
  core::setObserved(this, &Workspace::noticeUndoRevisionChanged,
                    noticeUndoRevision_, std::move(revision));
}

// Takes the whole set, so callers copy checking_, change the copy and hand it in; editing the
// member directly would skip the signal.
void Workspace::setChecking(Ids ids, Motion motion) {
  if (checking_ == ids) return;
  checking_ = std::move(ids);
  emit checkingChanged(motion);
}

// Read through moving() when a motion is announced, and by finishCompletion, which then skips the
// check mark's wait.
void Workspace::setReduceMotion(bool reduce) {
  core::setObserved(this, &Workspace::reduceMotionChanged, reduceMotion_,
                    reduce);
}

void Workspace::setLastCompleted(std::optional<LastCompleted> completed) {
  lastCompleted_ = std::move(completed);
  emit lastCompletedChanged();
}

// completeTask copies this order at the click, and settleList later looks for the neighbouring row
// in it.
void Workspace::setVisibleIDs(std::vector<std::string> ids) {
  core::setObserved(this, &Workspace::visibleIDsChanged, visibleIDs_,
                    std::move(ids));
}

void Workspace::setCelebrating(bool celebrating, Motion motion) {
  if (celebrating_ == celebrating) return;
  celebrating_ = celebrating;
  emit celebratingChanged(motion);
}

void Workspace::setGeneration(std::int64_t generation) {
  core::setObserved(this, &Workspace::generationChanged, generation_,
                    generation);
}

void Workspace::setClock(std::optional<engine::SnapshotClock> clock) {
  core::setObserved(this, &Workspace::clockChanged, clock_, std::move(clock));
}

// Stores the token without calling cancel() on the one it replaces; the destructor cancels
// whichever is held at the end.
void Workspace::setNoticeTask(std::optional<core::CancelToken> task) {
  noticeTask_ = std::move(task);
  emit noticeTaskChanged();
}

void Workspace::setMigratingChecklists(bool migrating) {
  core::setObserved(this, &Workspace::migratingChecklistsChanged,
                    migratingChecklists_, migrating);
}

// With today the 1st, keys for the 4th and the 20th give the 20th, while the 4th alone gives the
// 8th, the seven-day horizon. An empty list gives the horizon too.
std::string upcomingWindow(std::string_view today,
                           const std::vector<std::string>& ids) {
  std::string latest(today);
  bool found = false;
  for (const std::string& id : ids) {
    if (!isDayKey(id)) continue;
    // The first day key replaces today even when it is earlier, which does no harm because the
    // horizon below is later than both.
    if (!found || id > latest) latest = id;
    found = true;
  }
  std::string horizon = list::addingDays(7, today);
  // Comparing as text gives calendar order because the keys are zero-padded, with the year first.
  return std::max(latest, horizon);
}

}  // namespace orvanta::workspace
