/*
 * Turns one task into menu entries whose actions carry out the change when chosen; building a menu
 * sends nothing. itemActionEntries copies the task once, then picks groups of entries by whether
 * it is archived, a proposal, closed or open, with the finer choices made in addPrimary and
 * addChanges. Plain field changes and server actions go through patch and post, which spawn the
 * request on the workspace, while the other actions call the workspace directly, open a sheet or
 * fill the clipboard. Since titles, enabled flags, target positions and copied texts are fixed
 * while building, a menu is only as current as the snapshot it was built from.
 */
#include "items/item_actions.h"

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/async.h"
#include "core/clipboard.h"
#include "engine/backend_error.h"
#include "engine/checklist_forms.h"
#include "list/day_labels.h"
#include "ordering/task_drag.h"
#include "ordering/task_position.h"
#include "review/controls.h"
#include "workspace/order_commands.h"
#include "workspace/presentation.h"

namespace orvanta::items {
namespace {

using core::MenuEntry;
using workspace::Workspace;
namespace sheet = workspace::sheet;

// One copy of the task for every entry of a menu.
using Task = std::shared_ptr<const engine::Item>;

// `fields` and `notice` come by value because the request outlives this call: the spawned lambda
// owns them.
void patch(Workspace& ws, const Task& task, nlohmann::ordered_json fields,
           std::string notice) {
  Workspace* w = &ws;
  core::spawn(
      w, [w, task, fields = std::move(fields), notice = std::move(notice)]() {
        // The inner lambda copies its captures, so it does not depend on the outer one still
        // existing when perform calls it.
        return w->perform([w, task, fields, notice] {
          return w->patchTask(*task, fields, notice);
        });
      });
}

// Works as patch does, for changes that are an action of their own: "unreject" is posted to the
// task's path with /unreject added.
void post(Workspace& ws, const Task& task, std::string action,
          std::string notice) {
  Workspace* w = &ws;
  core::spawn(
      w, [w, task, action = std::move(action), notice = std::move(notice)]() {
        return w->perform([w, task, action, notice] {
          return w->postTaskAction(*task, action, notice);
        });
      });
}

std::function<void()> patching(Workspace& ws, const Task& task,
                               nlohmann::ordered_json fields,
                               std::string notice) {
  // Capturing the reference `ws` by reference refers to the workspace itself, not to the
  // parameter, so it stays valid after the return. Each call hands patch fresh copies, so an entry
  // can be chosen more than once.
  return [&ws, task, fields = std::move(fields), notice = std::move(notice)] {
    patch(ws, task, fields, notice);
  };
}

std::function<void()> opening(Workspace& ws, workspace::Presentation sheet) {
  return [&ws, sheet = std::move(sheet)] { ws.setSheet(sheet); };
}

// Replaces what the clipboard holds with `text`; no line break is added.
std::function<void()> copying(QString text) {
  return [text = std::move(text)] {
    // Looked up when the entry is chosen, not when the menu is built, whereas the text was fixed
    // at building.
    if (core::Clipboard* clipboard = core::Clipboard::shared()) {
      clipboard->writeText(text);
    }
  };
}

MenuEntry withSymbol(MenuEntry entry, std::string symbol) {
  entry.symbol = std::move(symbol);
  return entry;
}

// A proposal does not count as closed, so callers that want open tasks must rule out "PROPOSED"
// themselves.
bool isClosed(const engine::Item& item) {
  return item.state == "DONE" || item.state == "CANCELLED";
}

MenuEntry stateMenu(Workspace& ws, const Task& task) {
  static constexpr std::pair<const char*, const char*> kStates[] = {
      {"INBOX", "Inbox"},
      {"TODO", "To Do"},
      {"NEXT", "Next Action"},
      {"WAITING", "Waiting"}};
  std::vector<MenuEntry> entries;
  for (const auto& [state, title] : kStates) {
    entries.push_back(MenuEntry::item(
        title, patching(ws, task, {{"state", state}}, "Task updated"),
        task->state != state));
  }
  entries.push_back(MenuEntry::divider());
  entries.push_back(MenuEntry::item(
      "Cancel Task",
      patching(ws, task, {{"state", "CANCELLED"}}, "Task cancelled")));
  return MenuEntry::submenu("State", std::move(entries));
}

MenuEntry priorityMenu(Workspace& ws, const Task& task) {
  std::vector<MenuEntry> entries;
  for (const char* priority : {"A", "B", "C"}) {
    entries.push_back(MenuEntry::item(
        priority,
        patching(ws, task, {{"priority", priority}}, "Task updated")));
  }
  // The null pointer becomes an explicit {"priority":null}; leaving the key out would send an
  // empty change.
  entries.push_back(MenuEntry::item(
      "None", patching(ws, task, {{"priority", nullptr}}, "Task updated")));
  return MenuEntry::submenu("Priority", std::move(entries));
}

// An entry moving the task to `position`, disabled without one or while a
// write is in flight.
MenuEntry moving(Workspace& ws, const Task& task, std::string title,
                 std::optional<ordering::TaskPosition> position) {
  const bool enabled = position.has_value() && !ws.busy();
  return MenuEntry::item(
      std::move(title),
      [&ws, task, position = std::move(position)] {
        // The entry is disabled without a position, but nothing stops a caller from running its
        // action; the test keeps the empty optional from being read.
        if (position.has_value()) ws.moveTask(*task, *position, false);
      },
      enabled);
}

MenuEntry moveMenu(Workspace& ws, const Task& task) {
  const engine::LibrarySnapshot& library = ws.library();
  std::vector<MenuEntry> entries;
  for (const engine::Folder& folder : library.folders()) {
    // A folder with any state at all is left out, whichever state it is, and so is the root that
    // holds the projects.
    if (folder.state.has_value() || folder.kind == "projects_root") continue;
    std::optional<ordering::TaskPosition> position;
    try {
      position = ordering::positionForDrop(*task, folder.id, library);
    } catch (const engine::BackendError&) {
      // A folder that refuses the task offers no place.
    }
    // Pushed after a refusal too, with no position: the folder stays in the list, disabled.
    entries.push_back(moving(ws, task, folder.title, std::move(position)));
  }
  // Set for a subtask, which may leave its parent for the end of its section, or of the root when
  // it has no section. A refusal again leaves the entry disabled.
  if (task->parentId.has_value()) {
    std::optional<ordering::TaskPosition> position;
    try {
      position = ordering::position(
          library, *task,
          ordering::TaskLanding::end(
              task->sectionId.value_or(std::string(ordering::kRoot))));
    } catch (const engine::BackendError&) {
    }
    entries.push_back(MenuEntry::divider());
    entries.push_back(
        moving(ws, task, "Move to Top Level", std::move(position)));
  }
  return MenuEntry::submenu("Move to", std::move(entries));
}

// A new sequence may start only from a plain one-time task.
bool mayStartSequence(const engine::Item& item) {
  // `chain` is not tested here, because addChanges asks only about tasks outside a sequence.
  // Anything else listed, even a single subtask, rules a new sequence out.
  return !item.flow.has_value() && !item.weatherHold.has_value() &&
         item.childCount == 0 && !item.deadline.has_value() &&
         !item.recurrence.has_value() && !item.lead.has_value() &&
         !item.delegation.has_value() && !item.deferred;
}

void append(std::vector<MenuEntry>& entries, std::vector<MenuEntry> more) {
  for (MenuEntry& entry : more) entries.push_back(std::move(entry));
}

// The entries of an open task that is no proposal.
void addChanges(std::vector<MenuEntry>& entries, Workspace& ws,
                const Task& task) {
  const engine::Item& item = *task;
  const bool inSequence = item.chain.has_value();
  // `inSequence` has to come first, as `chain` may be read only when it is set.
  const bool waitingStep = inSequence && !item.chain->active;
  const bool hasFlow = item.flow.has_value();
  const bool held = item.weatherHold.has_value();
  // A sequence, a flow or a weather hold takes away both subtasks and the State menu.
  if (!inSequence && !hasFlow && !held) {
    entries.push_back(MenuEntry::item(
        "Add Subtask…",
        opening(ws, sheet::Editor{std::nullopt, item.id, "TODO"})));
    entries.push_back(stateMenu(ws, task));
  }
  // Looser than the test above: the active step of a sequence and a task with a flow keep When and
  // Priority, while a step that still waits loses them.
  if (!waitingStep && !held) {
    entries.push_back(MenuEntry::submenu("When", whenEntries(ws, item)));
    entries.push_back(priorityMenu(ws, task));
  }
  append(entries, workspace::orderMenuEntries(ws, item, std::nullopt));
  entries.push_back(moveMenu(ws, task));
  if (!inSequence) {
    entries.push_back(
        MenuEntry::item("Delegate…", opening(ws, sheet::Delegate{item})));
  }
  if (hasFlow || item.acceptsFollowUps()) {
    entries.push_back(withSymbol(
        MenuEntry::item(hasFlow ? "Edit Follow-ups…" : "Add Follow-ups…",
                        opening(ws, sheet::Flow{item})),
        "arrow.triangle.branch"));
  }
  if (inSequence || mayStartSequence(item)) {
    entries.push_back(
        MenuEntry::item(inSequence ? "Edit Sequence…" : "Create Sequence…",
                        opening(ws, sheet::Sequence{item})));
  }
}

// The primary entry: the decisions of a proposal, else returning a
// rejected task to review, else reopening or completing.
void addPrimary(std::vector<MenuEntry>& entries, Workspace& ws,
                const Task& task) {
  const engine::Item& item = *task;
  if (item.state == "PROPOSED") {
    append(entries, review::decisionMenuItems(ws, {item.id}));
    return;
  }
  if (item.rejected.has_value()) {
    entries.push_back(MenuEntry::item("Return to Review", [&ws, task] {
      post(ws, task, "unreject", "Proposal restored");
    }));
    return;
  }
  // These tasks keep the entry, disabled, so the menu still begins with its primary action.
  const bool stuck = (item.chain.has_value() && !item.chain->active) ||
                     item.weatherHold.has_value();
  entries.push_back(MenuEntry::item(
      isClosed(item) ? "Reopen" : "Complete",
      [&ws, task] { ws.toggleCompletion(*task); }, !stuck));
}

}  // namespace

std::vector<MenuEntry> itemActionEntries(Workspace& ws,
                                         const engine::Item& item) {
  // Shared by the actions and const, so none of them can change the task for the others.
  const auto task = std::make_shared<const engine::Item>(item);
  std::vector<MenuEntry> entries;
  if (item.archived) {
    entries.push_back(withSymbol(
        MenuEntry::item("Restore…", opening(ws, sheet::Restore{item.id})),
        "arrow.uturn.backward"));
  } else {
    addPrimary(entries, ws, task);
    entries.push_back(MenuEntry::item(
        "Edit…", opening(ws, sheet::Editor{item, std::nullopt, std::nullopt})));
    // Closed tasks and proposals can still be edited, copied and, if the test further down allows,
    // deleted, but get none of the other changes.
    if (!isClosed(item) && item.state != "PROPOSED") {
      addChanges(entries, ws, task);
    }
    entries.push_back(MenuEntry::divider());
  }
  entries.push_back(
      MenuEntry::item("Copy Task Link", copying(review::taskLinks({item.id}))));
  entries.push_back(MenuEntry::item(
      "Copy as Markdown",
      copying(QString::fromStdString(engine::markdownText(item)))));
  entries.push_back(
      MenuEntry::item("Copy ID", copying(QString::fromStdString(item.id))));
  // Part of a sequence, a flow or a weather hold keeps a task from being deleted here; being
  // closed or a proposal does not.
  if (!item.archived && !item.chain.has_value() && !item.flow.has_value() &&
      !item.weatherHold.has_value()) {
    entries.push_back(MenuEntry::divider());
    MenuEntry remove =
        MenuEntry::item("Delete…", [&ws, task] { ws.confirmDelete(*task); });
    remove.destructive = true;
    entries.push_back(std::move(remove));
  }
  return entries;
}

std::vector<MenuEntry> whenEntries(Workspace& ws, const engine::Item& item) {
  const auto task = std::make_shared<const engine::Item>(item);
  const std::string& today = ws.library().today();
  // `task` is captured by reference because this helper is used only within the function; the
  // lambda it returns outlives it and takes its own share, along with its own copy of the day.
  const auto scheduling = [&ws, &task](std::string day, bool evening) {
    return [&ws, task, day = std::move(day), evening] {
      ws.scheduleItem(*task, day, evening);
    };
  };
  std::vector<MenuEntry> entries;
  entries.push_back(withSymbol(
      MenuEntry::item("Today", scheduling(today, false)), "sun.max"));
  entries.push_back(withSymbol(
      MenuEntry::item("This Evening", scheduling(today, true)), "sunset"));
  // Counts from the library's today, not the system clock: "2026-12-31" gives "2027-01-01". A menu
  // left open past midnight keeps the days it was built with.
  entries.push_back(
      withSymbol(MenuEntry::item("Tomorrow",
                                 scheduling(list::addingDays(1, today), false)),
                 "sunrise"));
  entries.push_back(
      withSymbol(MenuEntry::item("In a Week",
                                 scheduling(list::addingDays(7, today), false)),
                 "calendar"));
  // A step of a sequence cannot be put off this way, and a task already deferred has no use for
  // the entry.
  if (!item.chain.has_value() && !item.deferred) {
    entries.push_back(withSymbol(
        MenuEntry::item("Someday", patching(ws, task, {{"deferred", true}},
                                            "Moved to Someday")),
        "moon.stars"));
  }
  if (!item.available) {
    entries.push_back(MenuEntry::item("Make Available Now", [&ws, task] {
      post(ws, task, "activate", "Activated");
    }));
  }
  entries.push_back(MenuEntry::divider());
  entries.push_back(MenuEntry::item(
      "Choose Dates…",
      opening(ws, sheet::Editor{item, std::nullopt, std::nullopt})));
  return entries;
}

}  // namespace orvanta::items
