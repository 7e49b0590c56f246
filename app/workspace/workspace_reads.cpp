// The reads of Workspace: refresh, the checklist migration and navigation.
#include <QPointer>
#include <algorithm>
#include <utility>
#include <variant>

#include "core/async.h"
#include "core/errors.h"
#include "engine/packet.h"
#include "engine/snapshot_reader.h"
#include "workspace/library_read.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {
namespace {

constexpr std::string_view kFolderPrefix = "folder:";
constexpr std::string_view kSmartPrefix = "smart:";
// Bounds the loop in refresh: with extra at 0, 1 and 2 a lacking snapshot is read again, and at 3
// the loop takes what it has. Without the bound, a list that keeps changing could hold a refresh
// forever.
constexpr int kExtraReads = 3;

// Nothing in it yet: no open task, closed count, project or undo step.
bool isEmpty(const engine::LibrarySnapshot& snapshot) {
  const bool noClosed =
      !snapshot.closedCounts().has_value() || snapshot.closedCounts()->empty();
  const bool noSteps =
      !snapshot.history.has_value() || (!snapshot.history->undo.has_value() &&
                                        !snapshot.history->redo.has_value());
  return snapshot.items().empty() && noClosed && snapshot.projects().empty() &&
         noSteps;
}

// The result points into the snapshot's archive, so it holds only until that snapshot is replaced
// or destroyed. Null when the id is not there.
const engine::Item* archivedItem(const engine::LibrarySnapshot& snapshot,
                                 std::string_view id) {
  const auto& archive = snapshot.archive();
  const auto found =
      std::find_if(archive.begin(), archive.end(),
                   [id](const engine::Item& item) { return item.id == id; });
  return found == archive.end() ? nullptr : &*found;
}

}  // namespace

bool Workspace::closedTasksNeeded() const {
  if (showsClosedTasks()) return true;
  // The archive sheet checks its candidates, closed on any day, against
  // the snapshot.
  return sheet_.has_value() &&
         (std::holds_alternative<sheet::SmartList>(*sheet_) ||
          std::holds_alternative<sheet::Find>(*sheet_) ||
          std::holds_alternative<sheet::Archive>(*sheet_));
}

QCoro::Task<bool> Workspace::refresh(bool onlyIfChanged, bool animated) {
  // Each refresh takes the next generation. A refresh started while this one waits raises
  // generation_, and this one then ends with false and applies nothing.
  const std::int64_t ticket = generation_ + 1;
  setGeneration(ticket);
  const absl::Time now = clockSource_.now();
  // Without a clock, or once it has rolled over, no token is sent: an unchanged reply would keep a
  // snapshot made for the earlier time.
  const bool dayCurrent = clock_.has_value() && !clock_->hasRolledOver(now);
  bool closed = closedTasksNeeded();
  bool archive = route_ == "archive";

  std::optional<std::string> token;
  // An unchanged reply brings no data, so the token is sent just when library_ already holds the
  // parts the list needs.
  if (onlyIfChanged && dayCurrent && (!archive || library_.archiveLoaded()) &&
      (!closed || library_.closedLoaded)) {
    token = library_.token();
  }

  // The read may end after the workspace went; it then touches nothing.
  const QPointer<Workspace> alive(this);
  std::optional<engine::LibrarySnapshot> read;
  std::exception_ptr failure;
  try {
    read = co_await readLibrary(transport_, std::move(token), archive, closed);
  } catch (...) {
    failure = std::current_exception();
  }
  for (int extra = 0;; ++extra) {
    if (alive == nullptr) co_return false;
    // Handled after the liveness check, and failRead compares the ticket, so a read that failed
    // after being overtaken shows no error.
    if (failure) {
      failRead(ticket, failure);
      co_return false;
    }
    if (generation_ != ticket) co_return false;
    // The list may have moved on meanwhile: what it needs is asked again.
    const engine::LibrarySnapshot& candidate = read ? *read : library_;
    closed = closedTasksNeeded();
    archive = route_ == "archive";
    const bool lacking = (closed && !candidate.closedLoaded) ||
                         (archive && !candidate.archiveLoaded());
    if (extra == kExtraReads || !lacking) break;
    try {
      // Read in full and without a token: the library may well be unchanged and still lack the
      // part asked for.
      read = co_await engine::SnapshotDecoder::readSnapshot(transport_, archive,
                                                            closed);
    } catch (...) {
      failure = std::current_exception();
    }
  }

  if (reloadSmartListsHook_) reloadSmartListsHook_();
  if (read.has_value()) applySnapshot(std::move(*read), now, animated);
  setLoading(false);
  co_return true;
}

void Workspace::failRead(std::int64_t ticket, std::exception_ptr failure) {
  if (generation_ != ticket) return;
  setError(core::describe(std::move(failure)).toStdString());
  setLoading(false);
}

void Workspace::applySnapshot(engine::LibrarySnapshot snapshot, absl::Time now,
                              bool animated) {
  // The key is set by the first snapshot with content and not reset here, so a library emptied
  // later is empty but no longer first.
  const QString contentKey = libraryKey(".hasContent");
  const bool empty = isEmpty(snapshot);
  if (!empty) defaults_.setBool(contentKey, true);
  const bool first = empty && !defaults_.boolValue(contentKey).value_or(false);
  // Both before either signal, so that observers of one see the other.
  library_ = std::move(snapshot);
  setFirstLibrary(first);
  emit libraryChanged(animated && !reduceMotion_);

  // Made from library_, since snapshot was moved from above.
  setClock(engine::SnapshotClock::make(library_, now));
  // migrateChecklists refreshes while its flag is still set, and that refresh comes back here; the
  // check keeps it from starting a second migration.
  if (!migratingChecklists_) {
    core::spawn(this, [this] { return migrateChecklists(); });
  }
  if (route_.starts_with(kFolderPrefix)) {
    const std::string_view id =
        std::string_view(route_).substr(kFolderPrefix.size());
    const auto& folders = library_.folders();
    if (std::none_of(folders.begin(), folders.end(),
                     [id](const engine::Folder& f) { return f.id == id; })) {
      setRoute("projects");
    }
  }
  // After the route rule, since a route change drops the selection. selectedItem looks only where
  // the route does, so an id that reconcileSelection keeps can still be cleared on the next line.
  reconcileSelection();
  if (selectedItem() == nullptr) setSelected(std::nullopt);
}

QCoro::Task<> Workspace::migrateChecklists() {
  const QString flag = libraryKey(".checklistsMigrated");
  if (migratingChecklists_ || !library_.history.has_value() ||
      defaults_.boolValue(flag).value_or(false)) {
    co_return;
  }
  setMigratingChecklists(true);
  std::optional<Moved> moved;
  bool changed = false;
  try {
    const engine::Packet reply = co_await transport_.sendRequest(
        QStringLiteral("/migrations/checklists"), QStringLiteral("POST"));
    // A reply that does not decode throws before moved is set and is then handled like a failed
    // request.
    moved = Moved::fromJson(reply.data);
    changed = reply.changed.value_or(false);
  } catch (const std::exception&) {
    // Silent: tried again after the next new snapshot.
  }
  if (!moved.has_value()) {
    setMigratingChecklists(false);
    co_return;
  }
  // The flag is set only when nothing was skipped; otherwise the next new snapshot asks again.
  if (moved->skippedIds.empty()) {
    defaults_.setBool(flag, true);
  } else if (!skippedNoticeShown_) {
    // Once per run: shown again after each new snapshot, it would take the
    // place (and the Undo) of every change notice.
    skippedNoticeShown_ = true;
    showNotice(skippedChecklistsNotice(moved->skippedIds.size()), std::nullopt);
  }
  // Refreshed before the flag is cleared, so that applySnapshot does not start the migration anew.
  if (changed) (void)co_await refresh(false, false);
  setMigratingChecklists(false);
}

void Workspace::reveal(const engine::Item& item) {
  // Copied first: the item may live in the snapshot the route rule replaces.
  const std::string id = item.id;
  std::string route;
  // The order decides: an archived task that is DONE goes to the archive, and a PROPOSED one with
  // a section to the inbox.
  if (item.archived) {
    route = "archive";
  } else if (item.state == "PROPOSED") {
    route = "inbox";
  } else if (item.state == "DONE" || item.state == "CANCELLED") {
    route = "logbook";
  } else if (item.sectionId.has_value()) {
    route = std::string(kFolderPrefix) + *item.sectionId;
  } else {
    route = "outline";
  }
  // A route change drops the selection, so the task is selected after it. An unchanged route keeps
  // its filters, which is why they are cleared here too: one left over could hide the task.
  setRoute(std::move(route));
  storeSearch("");
  setContext("");
  setTag("");
  setSelected(id);
  setShowInspector(true);
}

// Searches the refreshed tasks, then the archive if loaded, then a separate full read. The refresh
// result is ignored: after a failure the snapshot at hand is searched.
QCoro::Task<> Workspace::openTask(std::string id) {
  (void)co_await refresh(false, false);
  if (const engine::Item* open = library_.item(id)) {
    reveal(engine::Item(*open));
    co_return;
  }
  if (const engine::Item* archived = archivedItem(library_, id)) {
    reveal(engine::Item(*archived));
    co_return;
  }
  if (!library_.archiveLoaded()) {
    std::optional<engine::Item> found;
    try {
      const engine::LibrarySnapshot whole =
          co_await engine::SnapshotDecoder::readSnapshot(transport_, true,
                                                         true);
      // Copied, because the full snapshot is not applied and ends with this block.
      if (const engine::Item* item = archivedItem(whole, id)) found = *item;
    } catch (const std::exception&) {
      // Reported as not found.
    }
    if (found.has_value()) {
      reveal(*found);
      co_return;
    }
  }
  showNotice("Task not found in this library", std::nullopt);
}

const engine::Item* Workspace::selectedItem() const {
  if (!selected_.has_value()) return nullptr;
  if (route_ == "archive") return archivedItem(library_, *selected_);
  return library_.item(*selected_);
}

bool Workspace::showsClosedTasks() const {
  if (route_ == "logbook") return true;
  // A smart list over the logbook shows closed tasks whatever showClosed_ says; over another base
  // it shows none.
  if (route_.starts_with(kSmartPrefix)) {
    const std::string_view id =
        std::string_view(route_).substr(kSmartPrefix.size());
    return std::any_of(smartLists_.begin(), smartLists_.end(),
                       [id](const smartlists::SmartList& list) {
                         return list.id == id && list.base == "logbook";
                       });
  }
  return showClosed_ &&
         (route_ == "outline" || route_.starts_with(kFolderPrefix));
}

bool Workspace::showsWelcome() const {
  return firstLibrary_ && route_ == "today" && !loading_ &&
         !error_.has_value() && search_.empty();
}

bool Workspace::isPlainDayList() const {
  return (route_ == "today" || route_ == "upcoming") && search_.empty() &&
         context_.empty() && tag_.empty() && sort_ == list::Ordering::kNatural;
}

bool Workspace::needsRefresh(const engine::LibrarySnapshot& snapshot) const {
  if (closedTasksNeeded() && !snapshot.closedLoaded) return true;
  return route_ == "archive" && !snapshot.archiveLoaded();
}

}  // namespace orvanta::workspace
