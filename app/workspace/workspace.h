#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/defaults.h"
#include "engine/backend.h"
#include "engine/compatibility.h"
#include "engine/location.h"
#include "engine/pair_transport.h"
#include "engine/snapshot.h"
#include "engine/snapshot_clock.h"
#include "list/ordering.h"
#include "list/row_groups.h"
#include "ordering/drag_scope.h"
#include "ordering/list_move.h"
#include "ordering/task_drag.h"
#include "ordering/task_position.h"
#include "smartlists/smart_list.h"
#include "workspace/controllers.h"
#include "workspace/places.h"
#include "workspace/presentation.h"

namespace orvanta::workspace {

// The one state object of the window: the engine connection, the library as
// last read, what the window shows and which sheet, confirmation and notice
// are up. Lives on the main thread and is used only there.
//
// Every property has a getter, a setter and a `<name>Changed()` signal. A
// setter stores the value and emits only when it differs, except for
// `library`, `sheet`, `confirmation`, `lastCompleted` and `noticeTask`,
// which emit on every assignment. The setters of `route`, `selected` and
// `search` run their rules on every assignment (`route`'s only on a change):
// see there. Per-library values are kept in the defaults under the library
// namespace followed by ".route" and ".search".
class Workspace : public QObject {
  Q_OBJECT

 public:
  // How a view may show a change of notice, checking or celebrating: the
  // spring of notices, the end of a completion and the celebration, or the
  // ease-out of a check mark. Always none under reduceMotion; views may
  // ignore it.
  enum class Motion { kNone, kSpring, kEaseOut };
  Q_ENUM(Motion)

  // The task completed last from a row, and the store revision of that step.
  using LastCompleted = std::pair<std::string, std::string>;
  using Ids = std::set<std::string>;
  // The answers of the compatibility check's reads.
  using Answer = engine::ZorvilCompatibility::Answer;
  using Meta = engine::ZorvilCompatibility::Meta;

  // The reply data of a task save; `id` is required.
  struct Saved {
    std::string id;
    [[nodiscard]] static Saved fromJson(const nlohmann::json& value);
  };

  // Owns a ZorvilBackend for `location` running `helper` (by default the
  // engine beside the app); no engine is started. `defaults` and `clock`
  // must outlive the workspace.
  Workspace(engine::LibraryLocation location, core::Defaults& defaults,
            core::Clock& clock, std::optional<QString> helper = std::nullopt);
  // Talks to the library through `transport`, which must outlive it.
  Workspace(engine::LibraryLocation location, core::Defaults& defaults,
            core::Clock& clock, engine::PairTransport& transport);
  ~Workspace() override;

  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  [[nodiscard]] const engine::LibraryLocation& location() const {
    return location_;
  }
  // The engine connection every request of the window goes through.
  [[nodiscard]] engine::PairTransport& transport() { return transport_; }
  // The scope text of the drags this workspace's lists start: fixed for
  // its life and given to no other workspace of the process.
  [[nodiscard]] const std::string& dragScope() const { return dragScope_; }
  [[nodiscard]] core::Defaults& defaults() const { return defaults_; }
  [[nodiscard]] core::Clock& clockSource() const { return clockSource_; }

  // The controllers, each made on its first read by its registered factory
  // (ControllerFactories), else an inert stand-in; later reads answer the
  // same one. Making one emits nothing.
  [[nodiscard]] QuickEntryController& quickEntry();
  [[nodiscard]] ReminderController& reminders();
  [[nodiscard]] SyncController& sync();
  [[nodiscard]] CalendarContext& calendar();

  // What the current list shows: routeLines over the smart lists, route,
  // library, showClosed, context, tag, search and sort. Computed on every
  // call; the rows point into library() and stay valid while that snapshot,
  // or a copy of it, lives.
  [[nodiscard]] list::Groups lines() const;

  // The last day the calendar must cover for Upcoming: upcomingWindow of
  // the library's today and the day keys of its Upcoming groups.
  [[nodiscard]] std::string calendarWindow() const;

  // A plain GET of `path` (under "/api/v1", query included) on the
  // workspace's connection, its reply data read as T: no busy guard, no
  // notice, no new snapshot. Waits for any exchange in flight. Throws the
  // exchange's failure, the reply's BackendError or the decoding error. The
  // workspace must outlive the task.
  template <typename T>
  [[nodiscard]] QCoro::Task<T> getDecoded(QString path) {
    return engine::getDecoded<T>(transport_, std::move(path));
  }

  // The newer value the user has yet to accept before `fields` (a task
  // save's request fields) are sent, or none: engine::newerValueWarning on
  // this library with readsSince. Never fails. The workspace must outlive
  // the task.
  [[nodiscard]] QCoro::Task<
      std::optional<engine::ZorvilCompatibility::NewerValue>>
  newerValueWarning(nlohmann::ordered_json fields);

  // Reads the oldest engine version that reads the library into readsSince
  // (none on any failure). The workspace must outlive the task.
  [[nodiscard]] QCoro::Task<> loadReadsSince();

  // Aligns the sort with the route just entered from `previous`: a smart
  // list's route takes that list's order; leaving a smart list's route
  // resets another order to the natural one; other moves keep it.
  void syncSortWithRoute(std::string_view previous);

  // What entering the archive runs to read it: by default a refresh, not
  // awaited.
  void setRefreshHook(std::function<void()> hook) {
    refreshHook_ = std::move(hook);
  }
  // Run by each applied read before anything else, and on every new
  // snapshot with it; nothing until the smart lists are kept by their owner.
  void setReloadSmartListsHook(std::function<void()> hook) {
    reloadSmartListsHook_ = std::move(hook);
  }

  // ---- Reads ----

  // Reads the library again and applies it. With `onlyIfChanged`, and while
  // the snapshot on show is of the current day (clock) and holds what the
  // list needs, only the engine's meta is asked with the snapshot's token
  // and an unchanged library keeps the snapshot. A read whose snapshot lacks
  // the closed tasks or the archive the list needs by then is read again
  // (three times at most). Each call takes a ticket (generation); only the
  // newest one is applied: true when it was, false when it failed (error)
  // or a newer one started. A new snapshot is applied with the clock made
  // at the start of the call, the ".hasContent" flag, firstLibrary, a
  // checklist migration started when none runs, a shown folder that is gone
  // leaving for "projects" and a selection that is gone cleared;
  // libraryChanged carries `animated` (unless reduceMotion) as a hint.
  // Never throws. The workspace must outlive the task.
  [[nodiscard]] QCoro::Task<bool> refresh(bool onlyIfChanged, bool animated);

  // Moves checklists kept in notes into checklists once per library: asks
  // the engine unless a migration runs, no snapshot was read or the
  // ".checklistsMigrated" flag is set; sets the flag when nothing was
  // skipped, else shows the skipped-tasks notice (once per workspace).
  // Failures are silent. Started by refresh.
  [[nodiscard]] QCoro::Task<> migrateChecklists();

  // Shows `item` in its home list, selected, with the inspector open and
  // search, context and tag emptied.
  void reveal(const engine::Item& item);

  // Refreshes, then reveals the task `id`: open, else archived (read from
  // the engine when the archive is not loaded, without applying it); the
  // notice "Task not found in this library" when it is nowhere.
  [[nodiscard]] QCoro::Task<> openTask(std::string id);

  // The selected task of the list on show (the archive on "archive"), or
  // null; it points into library().
  [[nodiscard]] const engine::Item* selectedItem() const;
  [[nodiscard]] bool showsClosedTasks() const;
  [[nodiscard]] bool showsWelcome() const;
  [[nodiscard]] bool isPlainDayList() const;
  // Whether `snapshot` lacks the closed tasks or the archive the view needs.
  [[nodiscard]] bool needsRefresh(
      const engine::LibrarySnapshot& snapshot) const;

  // ---- Changes ----
  // Every spawned action here catches its errors at its edge; the workspace
  // must outlive the tasks these start or return.

  // The common write: one request under "/api/v1" (`path` relative, query
  // included), then the reminders rescheduled (unless the reply says nothing
  // changed), the library re-read and the change notice shown, with its
  // Undo when nothing else changed the library meanwhile. An empty `ifMatch`
  // is sent as none. While another send runs it throws BackendError("A
  // change is still saving. Try again in a moment.", 0) and sends nothing.
  // A failed request re-reads the library (unanimated) and rethrows;
  // `busy` is set from the start until the notice, or until that re-read.
  [[nodiscard]] QCoro::Task<engine::Packet> send(
      std::string path, std::string method,
      std::optional<nlohmann::ordered_json> body,
      std::optional<std::string> ifMatch, std::optional<std::string> notice);

  // Shows `text` (none hides the notice) with Undo valid for
  // `undoRevision`, and takes it away 4 seconds later unless another notice
  // came meanwhile.
  void showNotice(std::optional<std::string> text,
                  std::optional<std::string> undoRevision);
  // Takes the notice and the celebration away now; the undo revision stays
  // until the next notice.
  void dismissNotice() { dismissNotice(Motion::kNone); }

  // Awaits `action`; an error it throws becomes `error` (a cancellation is
  // no error).
  [[nodiscard]] QCoro::Task<> perform(std::function<QCoro::Task<>()> action);

  // Undoes (redoes) the step whose result is `revision`, else the latest;
  // nothing without either. A whole-library sync step is refused with an
  // error while the library is linked for sync here. The request runs in a
  // spawned task through perform.
  void undoChange(bool redo, std::optional<std::string> revision);
  // The request of undoChange through send; after undoing a completion
  // (lastCompleted) its task is selected again when it is listed. Clears
  // the celebration. Throws as send.
  [[nodiscard]] QCoro::Task<> applyUndo(bool redo, std::string revision);

  // ---- Task operations ----

  // The check mark: approves a proposal, reopens a closed task, completes an
  // open one (asking first for one with nested tasks that does not repeat).
  // Nothing for a task being checked, an archived one, a chain step not yet
  // active or one held for weather; approving and reopening wait for no
  // write in flight, else nothing.
  void toggleCompletion(const engine::Item& item);
  // Completes `item` with its own request, outside the busy guard: the id is
  // in `checking` until the notice; the library is read three times from
  // 0.24 s after the click (at once under reduceMotion), the selection moves
  // on, the celebration shows when Today became empty. A failure becomes
  // `error` after an unanimated re-read.
  void completeTask(const engine::Item& item);
  // Asks before deleting `item` (not while busy, nor for an archived task,
  // a chain or flow step, one held for weather, or without a history).
  void confirmDelete(const engine::Item& item);
  // The confirmed deletion at `path` (deletePath).
  [[nodiscard]] QCoro::Task<> deleteTask(engine::Item item, std::string path);
  // "/tasks/<id>?cascade=<nested tasks>&store_revision=<revision>", the
  // revision percent-encoded ("+" too).
  [[nodiscard]] static std::string deletePath(const engine::Item& item,
                                              std::string_view storeRevision);
  // Creates a task (`original` none) or changes one with `fields` (an
  // object of request members); answers its id, read strictly from the
  // reply's data. An existing task without fields answers its id unsent.
  [[nodiscard]] QCoro::Task<std::string> saveTask(
      std::optional<engine::Item> original, nlohmann::ordered_json fields);
  [[nodiscard]] QCoro::Task<> patchTask(engine::Item item,
                                        nlohmann::ordered_json fields,
                                        std::optional<std::string> notice);
  // POST "/tasks/<id>/<action>" without a body ("activate", "weather_ready").
  [[nodiscard]] QCoro::Task<> postTaskAction(engine::Item item,
                                             std::string action,
                                             std::optional<std::string> notice);

  // ---- Moves and view orders ----
  // Each starts its request in a task spawned on the workspace, through
  // send inside perform; the engine's 412 becomes "Your list changed. Start
  // the move again." (status 412). Nothing happens while busy. Local
  // refusals are notices without Undo and send nothing.

  // Moves `item` (as the caller saw it; its revision is the If-Match) to
  // `position` after validatePosition; with `checkRoute`, only where the
  // current list allows tree moves.
  void moveTask(const engine::Item& item, ordering::TaskPosition position,
                bool checkRoute);
  // Saves `move` as its view's manual order, unless the current list is no
  // longer that orderable view (route, sort or a filter changed since).
  void saveViewOrder(ordering::ListMove move);
  // Drops the manual order of `view`; nothing without a store revision.
  void resetViewOrder(const std::string& view);
  // A drop of `drag`, resolved against the library and dragScope(); a drag
  // that no longer resolves is a notice.
  void dropTask(const ordering::TaskDrag& drag,
                ordering::TaskPosition position);
  void dropTask(const ordering::TaskDrag& drag, ordering::TaskMove move);
  // Whether the current list allows tree moves: its own order, no search,
  // tag or context filter, and a tree route.
  [[nodiscard]] bool canArrangeCurrentList() const;
  // The view whose manual order the current list may save: the route when
  // it is orderable, under the natural sort and without filters.
  [[nodiscard]] std::optional<std::string> orderableViewID() const;
  // The orderable view and the rows of the first group of lines() holding
  // `item`; none without such a view or group.
  [[nodiscard]] std::optional<ordering::ListArrangement> arrangement(
      const engine::Item& item) const;

  // What the check mark of a proposal runs with its id: the approval, once
  // the proposals are kept by their owner; nothing until then.
  void setApproveHook(std::function<void(std::vector<std::string> ids)> hook) {
    approveHook_ = std::move(hook);
  }

  // ---- Placement ----
  // What a new task in the list on show starts with, and what a task
  // dropped on a list's row is changed to. Each write starts in a task
  // spawned on the workspace, through patchTask inside perform.

  // Schedules `item` for `day` (a day key), at 18:00 with `evening`;
  // an inbox task becomes TODO. The notice names the day.
  void scheduleItem(const engine::Item& item, std::string_view day,
                    bool evening);
  // Opens the task editor (the capture sheet) on a new task of the list on
  // show, titled with the list's quick text; the quick text's key is handed
  // on unless a stored draft of that editor has another title.
  void startNewTask();
  // The list on show, first match wins: the smart list of the route (teal),
  // the folder of the route (blue; an area with the area symbol), the
  // fixed place of the route, else Today.
  [[nodiscard]] Destination currentDestination() const;
  // The prompt of the list's add bar.
  [[nodiscard]] QString quickAddPrompt() const;
  // A new task of the list on show titled `title`: in the route's folder
  // (as TODO), else with the list's day, state or deferred flag; the tag
  // and context filters become its only tag and context.
  [[nodiscard]] editor::EditorDraft newTaskDraft(std::string title) const;
  // A drop of dragged tasks on a list's row (a place id, or "folder:" and
  // a folder id): nothing unless exactly one task drag and no write in
  // flight; a drag that no longer resolves, or a folder that is gone, is a
  // notice. Today schedules, next, waiting and someday patch, a folder
  // takes the task at its end (nothing when it is there already).
  void dropItem(const std::vector<ordering::TaskDrag>& items,
                std::string_view target);

  // ---- Projects and areas ----
  // Nothing happens without a store revision (isEmptyProject aside). The
  // writes go through send inside perform, in tasks spawned on the
  // workspace, with the store revision as the precondition.

  // Puts a project into `area`, or back under the Projects heading for
  // null. Nothing unless the engine has area projects, for an area, where
  // the project is already, or (null) for one that stands in no area.
  void moveProject(const engine::Project& project, const engine::Project* area);
  // Orders `project` right after (before) `target`, a row of its kind in
  // the same place; nothing otherwise.
  void placeProject(const engine::Project& project,
                    const engine::Project& target, bool after);
  // The project or area holds no task, folder or closed task.
  [[nodiscard]] bool isEmptyProject(const engine::Project& project) const;
  // Asks before removing an empty project or area; removing the list on
  // show goes back to "projects".
  void confirmRemoveProject(const engine::Project& project);
  // Make Lists into Projects for `area`: nothing unless the engine has area
  // projects.
  void placeAll(const engine::Project& area);
  // The trial run at `path` as an exchange of its own (no busy guard,
  // re-read or notice), then the notice that nothing is to be done or the
  // confirmation whose action sends the real request with the trial's
  // store revision. Throws the trial's failure or its reply's decoding
  // error.
  [[nodiscard]] QCoro::Task<> makeListsIntoProjects(std::string path,
                                                    std::string storeRevision);

  // ---- The multi-selection ----
  // Each assigns selection, the anchor and selected in its own order
  // through the setters, so that rule 2 runs on every assignment of
  // selected. Afterwards the multi-selection is empty or holds two or more
  // ids, selected among them.

  // The context click: selects `id` alone unless it is selected or belongs
  // to a multi-selection.
  void select(const std::string& id);
  // A click with Command (`adding`) and/or Shift (`range`): toggles `id`, or
  // selects the shown ids from the anchor (else selected) to it, added to
  // the multi-selection with `adding`. A range that cannot be found in
  // visibleIDs falls back to the toggle, or to a plain click.
  void selectTask(const std::string& id, bool adding, bool range);
  // Multi-selects every shown task; nothing when none is shown.
  void selectAllVisible();
  // A multi-selection of one id becomes that task selected alone.
  void collapseSelection();
  // Keeps only `shown` ids in the multi-selection; selected moves to the
  // first shown one left when it was dropped.
  void restrictSelection(const std::vector<std::string>& shown);
  // After a read: drops the ids no longer known; a vanished selected task
  // gives way to the first shown id left, else the smallest one.
  void reconcileSelection();
  // The ids a command acts on: selected alone, or the multi-selection's
  // shown ids in list order and then its hidden ones in ascending order.
  [[nodiscard]] std::vector<std::string> selectedTaskIDs() const;
  // The library holds the task `id`: live, else in the loaded archive.
  [[nodiscard]] bool isKnownTask(std::string_view id) const;

  // ---- Properties ----

  [[nodiscard]] const engine::LibrarySnapshot& library() const {
    return library_;
  }
  void setLibrary(engine::LibrarySnapshot library, bool animated = false);

  [[nodiscard]] const std::vector<smartlists::SmartList>& smartLists() const {
    return smartLists_;
  }
  void setSmartLists(std::vector<smartlists::SmartList> lists);

  // ---- Smart lists (workspace_smart_lists.cpp) ----

  // The editor's start for a new smart list: an unnamed copy of the smart
  // list on show, else a new list over the list on show ("all" when that is
  // no base) with its search, context and tag filters and the current sort.
  [[nodiscard]] smartlists::SmartList newSmartListTemplate() const;
  // Normalises `list`, checks it against the library and stores it (new
  // without `baseline`), then shows it with the filters cleared, its sort
  // and a notice. Throws the check's and the store's errors and leaves the
  // workspace as it was.
  void saveSmartList(const smartlists::SmartList& list,
                     const std::optional<smartlists::SmartList>& baseline);
  // Reads the stored lists again; a shown list that is gone leaves for
  // "today", a changed one brings its sort. A failure keeps the lists and
  // becomes `error` only while loading.
  void reloadSmartLists();
  // Asks before removing `list`, naming its unsaved changes when it has a
  // draft.
  void confirmRemoveSmartList(const smartlists::SmartList& list);
  // Removes `list` as shown and its draft; a failure becomes `error`.
  void removeSmartList(const smartlists::SmartList& list);

  // Rule 2: the multi-selection is emptied unless it holds the new
  // selected task; an empty one moves the anchor to it.
  [[nodiscard]] const std::optional<std::string>& selected() const {
    return selected_;
  }
  void setSelected(std::optional<std::string> id);

  [[nodiscard]] const Ids& selection() const { return selection_; }
  void setSelection(Ids ids);

  [[nodiscard]] const std::optional<std::string>& selectionAnchor() const {
    return selectionAnchor_;
  }
  void setSelectionAnchor(std::optional<std::string> id);

  // Rule 1, on a change: no task selected, no visible ids, the inspector
  // closed for "projects", search, context and tag emptied, the sort
  // aligned (syncSortWithRoute), the route stored; entering "archive" runs
  // the refresh hook.
  [[nodiscard]] const std::string& route() const { return route_; }
  void setRoute(std::string route);

  // Rule 3: every assignment also stores the text for the library.
  [[nodiscard]] const std::string& search() const { return search_; }
  void setSearch(std::string text);
  void storeSearch(std::string text) { setSearch(std::move(text)); }

  [[nodiscard]] const std::string& quick() const { return quick_; }
  void setQuick(std::string text);

  [[nodiscard]] const std::string& context() const { return context_; }
  void setContext(std::string context);

  [[nodiscard]] const std::string& tag() const { return tag_; }
  void setTag(std::string tag);

  [[nodiscard]] list::Ordering sort() const { return sort_; }
  void setSort(list::Ordering sort);

  [[nodiscard]] bool showClosed() const { return showClosed_; }
  void setShowClosed(bool show);

  [[nodiscard]] bool showInspector() const { return showInspector_; }
  void setShowInspector(bool show);

  [[nodiscard]] const std::string& settingsTab() const { return settingsTab_; }
  void setSettingsTab(std::string tab);

  [[nodiscard]] const std::optional<Presentation>& sheet() const {
    return sheet_;
  }
  void setSheet(std::optional<Presentation> sheet);

  [[nodiscard]] const std::optional<Confirmation>& confirmation() const {
    return confirmation_;
  }
  void setConfirmation(std::optional<Confirmation> confirmation);

  [[nodiscard]] const std::optional<std::string>& error() const {
    return error_;
  }
  void setError(std::optional<std::string> error);

  [[nodiscard]] bool loading() const { return loading_; }
  void setLoading(bool loading);

  [[nodiscard]] bool firstLibrary() const { return firstLibrary_; }
  void setFirstLibrary(bool first);

  [[nodiscard]] bool importAvailable() const { return importAvailable_; }
  void setImportAvailable(bool available);

  [[nodiscard]] const std::optional<QString>& readsSince() const {
    return readsSince_;
  }
  void setReadsSince(std::optional<QString> version);

  [[nodiscard]] bool busy() const { return busy_; }
  void setBusy(bool busy);

  [[nodiscard]] const std::optional<std::string>& notice() const {
    return notice_;
  }
  void setNotice(std::optional<std::string> notice,
                 Motion motion = Motion::kNone);

  [[nodiscard]] const std::optional<std::string>& noticeUndoRevision() const {
    return noticeUndoRevision_;
  }
  void setNoticeUndoRevision(std::optional<std::string> revision);

  [[nodiscard]] const Ids& checking() const { return checking_; }
  void setChecking(Ids ids, Motion motion = Motion::kNone);

  [[nodiscard]] bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduce);

  [[nodiscard]] const std::optional<LastCompleted>& lastCompleted() const {
    return lastCompleted_;
  }
  void setLastCompleted(std::optional<LastCompleted> completed);

  [[nodiscard]] const std::vector<std::string>& visibleIDs() const {
    return visibleIDs_;
  }
  void setVisibleIDs(std::vector<std::string> ids);

  [[nodiscard]] bool celebrating() const { return celebrating_; }
  void setCelebrating(bool celebrating, Motion motion = Motion::kNone);

  // Counts the reads started, so that stale ones are dropped.
  [[nodiscard]] std::int64_t generation() const { return generation_; }
  void setGeneration(std::int64_t generation);

  // The day of the applied snapshot and the moment it stops being current.
  [[nodiscard]] const std::optional<engine::SnapshotClock>& clock() const {
    return clock_;
  }
  void setClock(std::optional<engine::SnapshotClock> clock);

  // Cancels the task that takes the notice away.
  [[nodiscard]] const std::optional<core::CancelToken>& noticeTask() const {
    return noticeTask_;
  }
  void setNoticeTask(std::optional<core::CancelToken> task);

  [[nodiscard]] bool migratingChecklists() const {
    return migratingChecklists_;
  }
  void setMigratingChecklists(bool migrating);

 signals:
  // Once per turn of the event loop in which an input of lines() changed.
  void linesInputsChanged();

  // `animated`: the change may be shown with an animation; views may ignore
  // it.
  void libraryChanged(bool animated);
  void smartListsChanged();
  void selectedChanged();
  void selectionChanged();
  void selectionAnchorChanged();
  void routeChanged();
  void searchChanged();
  void quickChanged();
  void contextChanged();
  void tagChanged();
  void sortChanged();
  void showClosedChanged();
  void showInspectorChanged();
  void settingsTabChanged();
  void sheetChanged();
  void confirmationChanged();
  void errorChanged();
  void loadingChanged();
  void firstLibraryChanged();
  void importAvailableChanged();
  void readsSinceChanged();
  void busyChanged();
  void noticeChanged(Workspace::Motion motion);
  void noticeUndoRevisionChanged();
  void checkingChanged(Workspace::Motion motion);
  void reduceMotionChanged();
  void lastCompletedChanged();
  void visibleIDsChanged();
  void celebratingChanged(Workspace::Motion motion);
  void generationChanged();
  void clockChanged();
  void noticeTaskChanged();
  void migratingChecklistsChanged();

 private:
  Workspace(engine::LibraryLocation location, core::Defaults& defaults,
            core::Clock& clock, std::unique_ptr<engine::ZorvilBackend> owned,
            engine::PairTransport* transport);

  [[nodiscard]] QString libraryKey(const char* suffix) const;
  void restoreRouteAndSearch();
  void watchLinesInputs();
  // Closed tasks are needed: the list shows them, or a smart-list or find
  // sheet is up.
  [[nodiscard]] bool closedTasksNeeded() const;
  void applySnapshot(engine::LibrarySnapshot snapshot, absl::Time now,
                     bool animated);
  void failRead(std::int64_t ticket, std::exception_ptr failure);
  // `motion` unless reduceMotion.
  [[nodiscard]] Motion moving(Motion motion) const {
    return reduceMotion_ ? Motion::kNone : motion;
  }
  void dismissNotice(Motion motion);
  // The precondition sent for `revision`: none for none or "".
  [[nodiscard]] static std::optional<QString> precondition(
      const std::optional<std::string>& revision);
  // The ids of the rows of lines(), in order.
  [[nodiscard]] std::vector<std::string> listedIDs() const;
  // patchTask of `item` in a task spawned through perform.
  void startPatch(engine::Item item, nlohmann::ordered_json fields,
                  std::string notice);
  // send in a task spawned through perform.
  void startProjectWrite(std::string path, std::string method,
                         std::optional<nlohmann::ordered_json> body,
                         std::string ifMatch, std::string notice);
  // Takes `id` out of `checking` with the spring.
  void endChecking(const std::string& id);
  struct Click;
  [[nodiscard]] QCoro::Task<> finishCompletion(engine::Item item, Click click,
                                               core::CancelToken alive);
  // After a completion on the route of its click: the selection moves on
  // (to `successor` when listed) and an emptied Today celebrates.
  void settleList(const Click& click, const std::string& id,
                  const std::optional<std::string>& successor);

  engine::LibraryLocation location_;
  core::Defaults& defaults_;
  core::Clock& clockSource_;
  std::unique_ptr<engine::ZorvilBackend> ownedBackend_;
  const std::string dragScope_ = ordering::makeDragScope();
  engine::PairTransport& transport_;
  std::function<void()> refreshHook_;
  std::function<void()> reloadSmartListsHook_;
  std::function<void(std::vector<std::string>)> approveHook_;
  bool skippedNoticeShown_ = false;
  bool linesPending_ = false;

  engine::LibrarySnapshot library_;
  std::vector<smartlists::SmartList> smartLists_;
  std::optional<std::string> selected_;
  Ids selection_;
  std::optional<std::string> selectionAnchor_;
  std::string route_;
  std::string search_;
  std::string quick_;
  std::string context_;
  std::string tag_;
  list::Ordering sort_ = list::Ordering::kNatural;
  bool showClosed_ = false;
  bool showInspector_ = false;
  std::string settingsTab_ = "General";
  std::optional<Presentation> sheet_;
  std::optional<Confirmation> confirmation_;
  std::optional<std::string> error_;
  bool loading_ = true;
  bool firstLibrary_ = false;
  bool importAvailable_ = false;
  std::optional<QString> readsSince_;
  bool busy_ = false;
  std::optional<std::string> notice_;
  std::optional<std::string> noticeUndoRevision_;
  Ids checking_;
  bool reduceMotion_ = false;
  std::optional<LastCompleted> lastCompleted_;
  std::vector<std::string> visibleIDs_;
  bool celebrating_ = false;
  std::int64_t generation_ = 0;
  std::optional<engine::SnapshotClock> clock_;
  std::optional<core::CancelToken> noticeTask_;
  bool migratingChecklists_ = false;

  // Last, so that they go first: they may hold the workspace and transport.
  std::unique_ptr<QuickEntryController> quickEntry_;
  std::unique_ptr<ReminderController> reminders_;
  std::unique_ptr<SyncController> sync_;
  std::unique_ptr<CalendarContext> calendar_;
};

// The last day the calendar fetches for Upcoming: the later of seven days
// after `today` and the latest of `ids` that is a day key ("YYYY-MM-DD").
[[nodiscard]] std::string upcomingWindow(std::string_view today,
                                         const std::vector<std::string>& ids);

}  // namespace orvanta::workspace
