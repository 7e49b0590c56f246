/*
 * Turns a page's task groups into the flat list of lines it shows, and derives the page's other
 * parts from the route and the library. makeLines writes headings and tasks; withCalendarLines
 * then weaves events into that result and must get the same groups and collapsed set, because
 * lines refer to groups by index. rowKeys takes the task keys out of the lines, cursorRow moves
 * among those keys, and rowTaskId gets back from a key to its task. The remaining functions choose
 * texts, buttons, scope and indent by route, with folderRoute deciding what counts as a folder's
 * page.
 */
#include "list/task_lines.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "core/text.h"
#include "list/day_labels.h"

namespace orvanta::list {
namespace {

constexpr std::size_t kTaskIdLength = 8;

// True when the route has the prefix and the library holds the folder. On true, folderId gets a
// view into the route's own text, so it lasts no longer than that text; on false it is left
// untouched. Pass null to ask the question alone.
bool folderRoute(const engine::LibrarySnapshot& library, std::string_view route,
                 std::string_view* folderId) {
  if (!route.starts_with("folder:")) return false;
  std::string_view id = route.substr(7);
  if (library.folder(id) == nullptr) return false;
  if (folderId != nullptr) *folderId = id;
  return true;
}

}  // namespace

Lines makeLines(const Groups& groups, std::string_view route,
                const absl::flat_hash_set<std::string>& collapsed) {
  Lines lines;
  std::size_t size = groups.size();
  for (const GroupRows& group : groups) size += group.items.size();
  lines.reserve(size);
  // Today's own tasks need no heading when they lead the page.
  const bool todayLeads =
      route == "today" && !groups.empty() && groups.front().title == "Today";
  // Set by the first heading written, not the first group: when a leading "Today" goes without
  // one, the next heading still counts as first.
  bool headed = false;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const GroupRows& group = groups[g];
    if (!group.title.empty() && !(todayLeads && group.title == "Today")) {
      lines.push_back({.kind = TaskListLine::Kind::kHeading,
                       .group = g,
                       .first = !headed,
                       .id = absl::StrCat("heading:", group.id)});
      headed = true;
    }
    if (collapsed.contains(group.id)) continue;
    for (std::size_t i = 0; i < group.items.size(); ++i) {
      lines.push_back({.kind = TaskListLine::Kind::kTask,
                       .group = g,
                       .index = i,
                       .id = absl::StrCat(group.id, ":", group.items[i]->id)});
    }
  }
  return lines;
}

Lines withCalendarLines(Lines lines, const Groups& groups,
                        const CalendarLineIds& calendar,
                        const absl::flat_hash_set<std::string>& collapsed) {
  if (!calendar.unchosen && calendar.top.empty() && calendar.byGroup.empty()) {
    return lines;
  }
  Lines out;
  out.reserve(lines.size() + calendar.top.size() + calendar.byGroup.size() + 1);
  if (calendar.unchosen) {
    // The number of groups is one past the last index, which marks a line that belongs to no
    // group; check for it before indexing groups with it.
    out.push_back({.kind = TaskListLine::Kind::kUnchosen,
                   .group = groups.size(),
                   .id = "calendars-unchosen"});
  }
  const auto events = [&out](std::size_t group,
                             const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out.push_back({.kind = TaskListLine::Kind::kEvent,
                     .group = group,
                     .index = i,
                     .id = absl::StrCat("event:", ids[i])});
    }
  };
  events(groups.size(), calendar.top);
  // Marks groups whose first line has been met, so that their events go in once, at that line. A
  // group without a line in `lines` gets no events.
  std::vector<bool> placed(groups.size(), false);
  for (TaskListLine& line : lines) {
    const std::size_t g = line.group;
    const bool own = line.kind == TaskListLine::Kind::kHeading ||
                     line.kind == TaskListLine::Kind::kTask;
    if (!own || g >= groups.size() || placed[g]) {
      out.push_back(std::move(line));
      continue;
    }
    placed[g] = true;
    const auto it = calendar.byGroup.find(groups[g].id);
    const bool shown =
        it != calendar.byGroup.end() && !collapsed.contains(groups[g].id);
    if (line.kind == TaskListLine::Kind::kHeading) {
      out.push_back(std::move(line));
      if (shown) events(g, it->second);
      continue;
    }
    if (shown) events(g, it->second);
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> rowKeys(const Lines& lines) {
  std::vector<std::string> keys;
  for (const TaskListLine& line : lines) {
    if (line.kind == TaskListLine::Kind::kTask) keys.push_back(line.id);
  }
  return keys;
}

// The result is a view into key. Cutting from the end works whatever the group id holds, colons
// included: "y:aaaaaaaa" has 10 characters and is cut at 2.
std::string_view rowTaskId(std::string_view key) {
  return key.size() <= kTaskIdLength ? key
                                     : key.substr(key.size() - kTaskIdLength);
}

std::size_t listedCount(const Groups& groups) {
  absl::flat_hash_set<std::string_view> ids;
  for (const GroupRows& group : groups) {
    for (const engine::Item* item : group.items) ids.insert(item->id);
  }
  return ids.size();
}

std::optional<std::size_t> cursorRow(std::span<const std::string> rows,
                                     const std::optional<std::string>& cursor,
                                     bool up, bool toEdge) {
  if (rows.empty()) return std::nullopt;
  const std::size_t last = rows.size() - 1;
  if (toEdge) return up ? 0 : last;
  // A cursor that names no row, such as a task just folded away, ends up at rows.end() like no
  // cursor at all.
  const auto at =
      cursor ? std::find(rows.begin(), rows.end(), *cursor) : rows.end();
  if (at == rows.end()) return up ? last : 0;
  const auto index = static_cast<std::size_t>(at - rows.begin());
  // The index is unsigned, so 0 must be caught before subtracting or it would wrap to a huge row.
  if (up) return index == 0 ? 0 : index - 1;
  return std::min(index + 1, last);
}

std::vector<const engine::ArchivedSection*> archivedSections(
    const engine::LibrarySnapshot& library, std::string_view route,
    std::string_view search) {
  std::vector<const engine::ArchivedSection*> sections;
  if (route != "archive") return sections;
  for (const engine::ArchivedSection& section : library.archiveFolders()) {
    if (search.empty() || core::localizedContains(section.title, search)) {
      sections.push_back(&section);
    }
  }
  return sections;
}

std::optional<std::string_view> listNote(const engine::LibrarySnapshot& library,
                                         std::string_view route) {
  std::string_view id;
  if (!folderRoute(library, route, &id)) return std::nullopt;
  // Not null, because folderRoute has just found this folder. The returned view points into its
  // body.
  const engine::Folder* folder = library.folder(id);
  if (!folder->body.has_value() || folder->body->empty()) return std::nullopt;
  return *folder->body;
}

// The order of the tests decides. Today without a filter is answered before calendar lines are
// looked at, so it shows the day as complete even beside events; on other routes, and on a
// filtered Today, calendar lines leave the slot empty.
EmptySlot emptySlot(const EmptySlotInputs& inputs) {
  if (inputs.hasGroups || inputs.hasArchivedSections) {
    return EmptySlot::kNothing;
  }
  if (inputs.route == "today" && !inputs.filtering) {
    return EmptySlot::kDayComplete;
  }
  return inputs.hasCalendarLines ? EmptySlot::kNothing : EmptySlot::kEmptyState;
}

std::optional<std::string_view> emptyStateHint(std::string_view route) {
  static constexpr std::pair<std::string_view, std::string_view> kHints[] = {
      {"delegated",
       "Open a task and choose Delegate to assign it to a person or offer it "
       "to an agent."},
      {"repeat",
       "Choose Repeat in a task\u2019s editor for a calendar schedule, or link "
       "several tasks in a sequence."},
      {"next", "Mark a task as Next Action to group it by context."},
      {"someday",
       "Use When \u2192 Someday to put a task on hold without changing its "
       "deadline."},
      {"waiting",
       "Choose Waiting from a task\u2019s State menu to keep track of what "
       "you\u2019re waiting for."},
      {"logbook", "Completed and cancelled tasks appear here."},
      {"archive",
       "Archive completed tasks from the Tasks menu to keep them here."},
      {"upcoming", "Tasks with future start dates and deadlines appear here."},
      {"agenda", "Give a task a start date or a deadline to add it here."},
  };
  for (const auto& [name, text] : kHints) {
    if (name == route) return text;
  }
  return std::nullopt;
}

// Title and description put welcome before filtering, while symbol and action put filtering first.
// With both set, the welcome texts come with the magnifying glass and kClearFilters.
EmptyState emptyState(std::string_view route, bool filtering, bool welcome) {
  EmptyState state;
  if (welcome) {
    state.title = "Welcome to Orvanta";
  } else if (filtering) {
    state.title = "No matching tasks";
  } else if (route == "inbox") {
    state.title = "Inbox cleared";
  } else {
    state.title = "Nothing here yet";
  }
  if (filtering) {
    state.symbol = "magnifyingglass";
  } else if (welcome) {
    state.symbol = "sunrise.fill";
  }
  if (welcome) {
    state.description =
        "Press \u2318N to capture a thought, or add a task below to start "
        "planning your day.";
  } else if (filtering) {
    state.description = "Try a different title, tag or context.";
  } else if (auto hint = emptyStateHint(route)) {
    state.description = std::string(*hint);
  }
  using Action = EmptyState::Action;
  if (filtering) {
    state.action = Action::kClearFilters;
  } else if (!welcome && route == "delegated") {
    state.action = Action::kFindTask;
  } else if (!welcome && route == "repeat") {
    state.action = Action::kNewSequence;
  } else if (route == "archive" || route == "logbook") {
    state.action = Action::kNone;
  } else {
    state.action = Action::kNewTask;
  }
  return state;
}

PageTitleParts pageTitleParts(std::string_view route, std::size_t count,
                              std::string_view today, std::string_view locale) {
  PageTitleParts parts;
  parts.count = count >= 1 && route != "today";
  parts.postcard = route == "logbook";
  parts.review = route == "logbook" && count > 0;
  if (route != "today") return parts;
  const std::optional<absl::Time> noon = noonDate(today);
  if (!noon) return parts;
  // icu::Locale needs a null-terminated string, which a string_view does not promise, hence the
  // copy.
  const icu::Locale where = locale.empty()
                                ? icu::Locale::getDefault()
                                : icu::Locale(std::string(locale).c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(where, status));
  if (U_FAILURE(status)) return parts;
  // The letters name the fields wanted, full weekday, full month and day; the generator picks
  // their order and punctuation for the locale, as in "Thursday, March 5" for en_US.
  const icu::UnicodeString pattern =
      generator->getBestPattern(icu::UnicodeString("EEEEMMMMd"), status);
  if (U_FAILURE(status)) return parts;
  icu::SimpleDateFormat format(pattern, where, status);
  if (U_FAILURE(status)) return parts;
  icu::UnicodeString text;
  // UDate counts milliseconds since the Unix epoch, as ToUnixMillis does. The day written is that
  // of ICU's default time zone, as none is set on the format.
  format.format(static_cast<UDate>(absl::ToUnixMillis(*noon)), text);
  std::string date;
  text.toUTF8String(date);
  parts.date = std::move(date);
  return parts;
}

// Sections add up: the group's own one stays in scope beside the folders that the outline or a
// folder route brings in. For group section "root" on "folder:area" with a child "list", the
// result is area, list and root.
RowScope rowScope(const engine::LibrarySnapshot& library,
                  const GroupRows& group, const RowScopeInputs& inputs) {
  RowScope scope;
  scope.route = std::string(inputs.route);
  scope.today = library.today();
  if (group.section) scope.sections.insert(*group.section);
  if (inputs.route == "outline") {
    for (const engine::Folder& folder : library.folders()) {
      scope.sections.insert(folder.id);
    }
  }
  std::string_view folderId;
  if (folderRoute(library, inputs.route, &folderId)) {
    for (const std::string& id : folderScope(library, folderId)) {
      scope.sections.insert(id);
    }
  }
  if (inputs.route == "next" && !group.title.empty()) {
    scope.context = group.title;
  }
  scope.metadata = inputs.metadata;
  scope.ages = inputs.ages;
  scope.ageFirst = inputs.sort == Ordering::kOldest;
  scope.libraryNamespace = std::string(inputs.libraryNamespace);
  scope.review = group.id == "approvals";
  return scope;
}

double rowIndent(const engine::LibrarySnapshot& library,
                 const engine::Item& item, std::string_view route,
                 Ordering sort, double width) {
  if (sort != Ordering::kNatural) return 0;
  if (route != "outline" && !folderRoute(library, route, nullptr)) return 0;
  // The widths taken off come to 300, so a list of 330 leaves room for 30, and depth 3, which asks
  // for 48, gets 30. Below 300 the difference is negative and max holds the indent at 0.
  const double room = std::max(0.0, width - 8 - 32 - 8 - 12 - 240);
  return std::min(static_cast<double>(item.depth) * 16, room);
}

}  // namespace orvanta::list
