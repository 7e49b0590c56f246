#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "engine/item.h"
#include "engine/snapshot.h"
#include "list/ordering.h"
#include "list/row_groups.h"
#include "list/row_meta.h"

// The lines, title and empty state of a task list page, and the rules of its
// row cursor. Pure functions of their arguments, any thread; none fails.
namespace orvanta::list {

// One line of a page. A task line names a group and an index rather than
// copying the task, so one task may stand in two groups under two keys.
struct TaskListLine {
  enum class Kind { kHeading, kTask, kEnd, kEvent, kUnchosen };
  Kind kind = Kind::kTask;
  std::size_t group = 0;  // heading and task: index into the groups
  std::size_t index = 0;  // task: index into the group's items
  bool first = false;     // heading: no heading line stands before it
  // "heading:" + group id; group id + ":" + task id (the row key);
  // "end:" + group id + ":" + parent id; "event:" + day + "/" + event id;
  // "calendars-unchosen".
  std::string id{};

  friend bool operator==(const TaskListLine&, const TaskListLine&) = default;
};

using Lines = std::vector<TaskListLine>;

// The lines of `groups` in page order: a heading for each titled group
// (none for a leading "Today" group on "today"), then, unless the group id
// is in `collapsed`, one task line per item.
[[nodiscard]] Lines makeLines(
    const Groups& groups, std::string_view route,
    const absl::flat_hash_set<std::string>& collapsed);

// The calendar part of a plain Today or Upcoming page, by the ids of its
// day entries ("<day>/<event id>").
struct CalendarLineIds {
  bool unchosen = false;           // the "no calendar chosen" line is due
  std::vector<std::string> top{};  // the events above every group
  // The events at the head of each group, by group id.
  absl::flat_hash_map<std::string, std::vector<std::string>> byGroup{};
};

// `lines` (of `groups`) with the calendar's lines: the unchosen line and the
// top events first, then each unfolded group's events after its heading, or
// ahead of its first task when it has none. Event lines hold the index of
// their group (the number of groups for the top ones) and their position
// among its events.
[[nodiscard]] Lines withCalendarLines(
    Lines lines, const Groups& groups, const CalendarLineIds& calendar,
    const absl::flat_hash_set<std::string>& collapsed);

// The ids of the task lines, in line order.
[[nodiscard]] std::vector<std::string> rowKeys(const Lines& lines);

// The task id of a row key: its last 8 characters (all of a shorter key).
[[nodiscard]] std::string_view rowTaskId(std::string_view key);

// The number of distinct task ids over all groups.
[[nodiscard]] std::size_t listedCount(const Groups& groups);

// The row a plain or Shift arrow moves the cursor to: with `toEdge`
// (Command) the first row for Up, the last for Down; without a cursor among
// `rows`, the first for Down and the last for Up; else one step, clamped.
// None when `rows` is empty.
[[nodiscard]] std::optional<std::size_t> cursorRow(
    std::span<const std::string> rows, const std::optional<std::string>& cursor,
    bool up, bool toEdge);

// What the page's empty slot holds when nothing is listed.
// The archived sections the "archive" page lists, in library order: those
// whose title holds `search` (ignoring case and diacritics), all of them
// for an empty search; none on every other route.
[[nodiscard]] std::vector<const engine::ArchivedSection*> archivedSections(
    const engine::LibrarySnapshot& library, std::string_view route,
    std::string_view search);

// The note above a list's lines: the body of the folder of a "folder:"
// route when it has one that is not empty.
[[nodiscard]] std::optional<std::string_view> listNote(
    const engine::LibrarySnapshot& library, std::string_view route);

enum class EmptySlot { kNothing, kDayComplete, kEmptyState };

struct EmptySlotInputs {
  std::string_view route{};
  bool filtering = false;  // search, context or tag not empty
  bool hasGroups = false;
  bool hasArchivedSections = false;
  bool hasCalendarLines = false;
};

[[nodiscard]] EmptySlot emptySlot(const EmptySlotInputs& inputs);

struct EmptyState {
  enum class Action { kNone, kClearFilters, kFindTask, kNewSequence, kNewTask };
  std::string title{};
  // A symbol name; empty for the current destination's icon.
  std::string symbol{};
  // The welcome text holds the glyph of the Command key; show it through
  // keyText.
  std::optional<std::string> description{};
  Action action = Action::kNone;

  friend bool operator==(const EmptyState&, const EmptyState&) = default;
};

// The empty state of `route`; `welcome` is a first library on "today".
[[nodiscard]] EmptyState emptyState(std::string_view route, bool filtering,
                                    bool welcome);

// The hint of the routes that have one.
[[nodiscard]] std::optional<std::string_view> emptyStateHint(
    std::string_view route);

// The trailing parts of the page title.
struct PageTitleParts {
  bool count = false;     // the count is shown
  bool postcard = false;  // the postcard button
  bool review = false;    // "Review for Archive…"
  // On "today": the day as the locale writes weekday, month and day.
  std::optional<std::string> date{};

  friend bool operator==(const PageTitleParts&,
                         const PageTitleParts&) = default;
};

// `locale` is an ICU locale name ("en_US"); empty for the default one.
[[nodiscard]] PageTitleParts pageTitleParts(std::string_view route,
                                            std::size_t count,
                                            std::string_view today,
                                            std::string_view locale = {});

// The route's section scope, for rowScope: the folder of a "folder:" route
// when it exists.
struct RowScopeInputs {
  std::string_view route{};
  bool metadata = true;
  bool ages = false;
  Ordering sort = Ordering::kNatural;
  std::string_view libraryNamespace{};
};

// The scope of the rows of `group`.
[[nodiscard]] RowScope rowScope(const engine::LibrarySnapshot& library,
                                const GroupRows& group,
                                const RowScopeInputs& inputs);

// The indent of a row in points at zoom 1: only in the outline or on an
// existing folder's page in list order, depth × 16 and at most the list
// width less 300.
[[nodiscard]] double rowIndent(const engine::LibrarySnapshot& library,
                               const engine::Item& item, std::string_view route,
                               Ordering sort, double width);

}  // namespace orvanta::list
