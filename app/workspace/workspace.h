#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/defaults.h"
#include "engine/backend.h"
#include "engine/location.h"
#include "engine/pair_transport.h"
#include "engine/snapshot.h"
#include "engine/snapshot_clock.h"
#include "list/ordering.h"
#include "list/row_groups.h"
#include "smartlists/smart_list.h"
#include "workspace/controllers.h"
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
  // The task completed last from a row, and the store revision of that step.
  using LastCompleted = std::pair<std::string, std::string>;
  using Ids = std::set<std::string>;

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

  // Reads the oldest engine version that reads the library into readsSince
  // (none on any failure). The workspace must outlive the task.
  [[nodiscard]] QCoro::Task<> loadReadsSince();

  // Aligns the sort with the route just entered from `previous`: a smart
  // list's route takes that list's order; leaving a smart list's route
  // resets another order to the natural one; other moves keep it.
  void syncSortWithRoute(std::string_view previous);

  // What entering the archive runs to read it (none until the library
  // reads are there).
  void setRefreshHook(std::function<void()> hook) {
    refreshHook_ = std::move(hook);
  }

  // ---- Properties ----

  [[nodiscard]] const engine::LibrarySnapshot& library() const {
    return library_;
  }
  void setLibrary(engine::LibrarySnapshot library);

  [[nodiscard]] const std::vector<smartlists::SmartList>& smartLists() const {
    return smartLists_;
  }
  void setSmartLists(std::vector<smartlists::SmartList> lists);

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
  void setNotice(std::optional<std::string> notice);

  [[nodiscard]] const std::optional<std::string>& noticeUndoRevision() const {
    return noticeUndoRevision_;
  }
  void setNoticeUndoRevision(std::optional<std::string> revision);

  [[nodiscard]] const Ids& checking() const { return checking_; }
  void setChecking(Ids ids);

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
  void setCelebrating(bool celebrating);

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

  void libraryChanged();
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
  void noticeChanged();
  void noticeUndoRevisionChanged();
  void checkingChanged();
  void reduceMotionChanged();
  void lastCompletedChanged();
  void visibleIDsChanged();
  void celebratingChanged();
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

  engine::LibraryLocation location_;
  core::Defaults& defaults_;
  core::Clock& clockSource_;
  std::unique_ptr<engine::ZorvilBackend> ownedBackend_;
  engine::PairTransport& transport_;
  std::function<void()> refreshHook_;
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
