/*
 * Builds the titled groups of a list from a snapshot. rowGroups dispatches on the route: a view
 * the engine supplies comes first, then the built-in names, then a folder id behind its prefix.
 * The built-in builders walk the tasks in snapshot order, so rows keep that order inside a group
 * unless a step sorts them. Open, closed and held are judged by the small predicates at the top,
 * which the builders share. Rows are pointers and the lookup keys are views into the snapshot, so
 * the snapshot has to outlive them; ids and titles are copied into the groups.
 */
#include "list/row_groups.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/time/civil_time.h"
#include "engine/snapshot_clock.h"
#include "list/day_labels.h"
#include "list/section_titles.h"

namespace orvanta::list {
namespace {

using engine::Item;

constexpr std::string_view kFolderPrefix = "folder:";

bool isClosed(const Item& item) {
  return item.state == "DONE" || item.state == "CANCELLED";
}

// Not the opposite of isClosed: a proposal is neither open nor closed, so builders that can show
// closed tasks have to leave proposals out themselves.
bool isOpen(const Item& item) {
  return !isClosed(item) && item.state != "PROPOSED";
}

bool isHeld(const Item& item) {
  return item.availabilityReason == "on_hold" ||
         item.availabilityReason == "ancestor_on_hold";
}

// The smaller of the start and the deadline, without copying either.
std::optional<std::string_view> earliest(const Item& item) {
  if (item.scheduled.has_value() && item.deadline.has_value()) {
    // Naming the type lets the two strings be compared as views. Days written as YYYY-MM-DD sort
    // as text in calendar order, so 2026-03-04 wins over 2026-03-06.
    return std::min<std::string_view>(*item.scheduled, *item.deadline);
  }
  if (item.scheduled.has_value()) return *item.scheduled;
  if (item.deadline.has_value()) return *item.deadline;
  return std::nullopt;
}

GroupRows group(std::string id, std::string title, Rows items = {}) {
  return {std::move(id), std::move(title), std::move(items), std::nullopt};
}

// One untitled group of the open tasks that pass `keep`.
template <typename Keep>
Groups flatGroup(const engine::LibrarySnapshot& library, Keep keep) {
  GroupRows only = group("", "");
  for (const Item& item : library.items()) {
    if (isOpen(item) && keep(item)) only.items.push_back(&item);
  }
  Groups groups;
  groups.push_back(std::move(only));
  return groups;
}

Groups todayGroups(const engine::LibrarySnapshot& library) {
  const std::string_view today = library.today();
  const absl::TimeZone systemZone = absl::LocalTimeZone();
  Rows overdue, rest, evening;
  for (const Item& item : library.items()) {
    if (!isOpen(item) || isHeld(item)) continue;
    const std::optional<std::string_view> day = earliest(item);
    // No date, or a first day still ahead: not for today. A task that starts tomorrow but was due
    // yesterday passes, because the earlier day counts.
    if (!day.has_value() || *day > today) continue;
    // A passed deadline makes a task overdue, a passed start does not: one that began weeks ago
    // goes on to the other two groups. Tested before the evening rule, so an overdue task with an
    // evening time is listed as overdue.
    if (item.deadline.has_value() && *item.deadline < today) {
      overdue.push_back(&item);
    } else if (isThisEvening(item, today, systemZone)) {
      evening.push_back(&item);
    } else {
      rest.push_back(&item);
    }
  }
  Groups groups;
  groups.push_back(
      group("Overdue", "Overdue",
            deadlineOrder(std::move(overdue), library.timezone())));
  groups.push_back(group("Today", "Today", std::move(rest)));
  groups.push_back(group("This Evening", "This Evening", std::move(evening)));
  return groups;
}

Groups upcomingGroups(const engine::LibrarySnapshot& library) {
  const std::string_view today = library.today();
  absl::flat_hash_map<std::string_view, Rows> byDay;
  for (const Item& item : library.items()) {
    if (!isOpen(item) || isHeld(item)) continue;
    const std::optional<std::string_view> day = earliest(item);
    if (day.has_value() && *day > today) byDay[*day].push_back(&item);
  }
  std::vector<std::pair<std::string_view, Rows>> days(
      std::make_move_iterator(byDay.begin()),
      std::make_move_iterator(byDay.end()));
  // The hash map has no order of its own. Each day occurs once, so the sort needs no rule for
  // ties, and rows within a day are already in snapshot order.
  std::sort(days.begin(), days.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Groups groups;
  groups.reserve(days.size());
  for (auto& [day, items] : days) {
    groups.push_back(
        group(std::string(day), dayLabel(day, today), std::move(items)));
  }
  return groups;
}

// One group per closing day, newest first, tasks without one last.
Groups closedDayGroups(const engine::LibrarySnapshot& library,
                       const std::vector<Item>& source, bool closedOnly) {
  absl::flat_hash_map<std::string_view, Rows> byDay;
  for (const Item& item : source) {
    if (closedOnly && !isClosed(item)) continue;
    // The empty string stands for no closing day. In the descending sort below it comes after
    // 2025-12-01 and any other day, which puts "Earlier" at the end.
    byDay[item.closed.has_value() ? std::string_view(*item.closed) : ""]
        .push_back(&item);
  }
  std::vector<std::pair<std::string_view, Rows>> days(
      std::make_move_iterator(byDay.begin()),
      std::make_move_iterator(byDay.end()));
  std::sort(days.begin(), days.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  Groups groups;
  groups.reserve(days.size());
  for (auto& [day, items] : days) {
    groups.push_back(
        group(std::string(day),
              day.empty() ? "Earlier" : dayLabel(day, library.today()),
              std::move(items)));
  }
  return groups;
}

Groups outlineGroups(const engine::LibrarySnapshot& library, bool showClosed) {
  absl::flat_hash_map<std::string_view, Rows> bySection;
  Rows unfiled;
  for (const Item& item : library.items()) {
    if (item.state == "PROPOSED" || (!showClosed && isClosed(item))) continue;
    if (!item.sectionId.has_value() || item.sectionId->empty()) {
      unfiled.push_back(&item);
    } else {
      // A section id that no folder has still gets an entry, but the folder loop below does not
      // ask for it, so such a task is not shown, not even as unfiled.
      bySection[*item.sectionId].push_back(&item);
    }
  }
  Groups groups;
  groups.reserve(library.folders().size() + 1);
  for (const engine::Folder& folder : library.folders()) {
    GroupRows section = group(folder.id, folder.title);
    if (const auto it = bySection.find(folder.id); it != bySection.end()) {
      // A second folder with the same id gets the tasks again.
      section.items = it->second;
    }
    groups.push_back(std::move(section));
  }
  groups.push_back(group("Unfiled", "Unfiled", std::move(unfiled)));
  return groups;
}

// The scope of `folderId` as views into the folders (and the id itself).
absl::flat_hash_set<std::string_view> scopeOf(
    const engine::LibrarySnapshot& library, std::string_view folderId) {
  // The id is in scope before the walk, so a project's own page works although the loop skips
  // projects, and an unknown id is still in its own scope.
  absl::flat_hash_set<std::string_view> scope = {folderId};
  for (const engine::Folder& folder : library.folders()) {
    // A skipped project is not added, so folders below it are not reached through it either.
    if (folder.kind == "project") continue;
    // The walk goes forward once, so a parent has to be in the set before its child is met. A
    // folder without a parent is looked up as "", which matches when the id asked for is empty.
    if (scope.contains(folder.parentId.value_or(""))) scope.insert(folder.id);
  }
  return scope;
}

std::string_view sectionOf(const Item& item) {
  return item.sectionId.has_value() ? std::string_view(*item.sectionId) : "";
}

Groups folderGroups(const engine::LibrarySnapshot& library,
                    std::string_view folderId, bool showClosed) {
  const absl::flat_hash_set<std::string_view> scope =
      scopeOf(library, folderId);
  absl::flat_hash_map<std::string_view, GroupRows*> sections;
  Groups groups;
  for (const engine::Folder& folder : library.folders()) {
    if (!scope.contains(folder.id)) continue;
    groups.push_back(
        group(folder.id, folder.id == folderId ? "" : folder.title));
  }
  if (groups.empty()) return groups;
  // Pointers are taken once the vector is complete; a repeated id keeps
  // the first group.
  for (GroupRows& section : groups) sections.try_emplace(section.id, &section);
  for (const Item& item : library.items()) {
    if (item.state == "PROPOSED" || (!showClosed && isClosed(item))) continue;
    if (const auto it = sections.find(sectionOf(item)); it != sections.end()) {
      it->second->items.push_back(&item);
    }
  }
  return groups;
}

Groups delegatedGroups(const engine::LibrarySnapshot& library) {
  GroupRows ready = group("Ready", "Ready");
  GroupRows handedOff = group("Handed Off", "Handed Off");
  for (const Item& item : library.items()) {
    if (!isOpen(item)) continue;
    // Ready wins: a task that is both agent-ready and delegated is listed once, there.
    if (item.agentReady) {
      ready.items.push_back(&item);
    } else if (item.delegation.has_value()) {
      handedOff.items.push_back(&item);
    }
  }
  Groups groups;
  groups.push_back(std::move(ready));
  groups.push_back(std::move(handedOff));
  return groups;
}

Groups repeatGroups(const engine::LibrarySnapshot& library) {
  GroupRows repeating = group("Repeating", "Repeating");
  GroupRows sequence = group("In Sequence", "In Sequence");
  GroupRows followUps = group("Follow-ups", "Follow-ups");
  GroupRows weather = group("Waiting for Weather", "Waiting for Weather");
  for (const Item& item : library.items()) {
    if (!isOpen(item)) continue;
    // The tests are independent, so a task that repeats and is part of a chain is in two groups.
    // Weather and follow-ups exclude each other: a flow with a weather hold goes under weather.
    if (item.recurrence.has_value()) repeating.items.push_back(&item);
    if (item.chain.has_value()) sequence.items.push_back(&item);
    if (item.flow.has_value() && !item.weatherHold.has_value()) {
      followUps.items.push_back(&item);
    }
    if (item.weatherHold.has_value()) weather.items.push_back(&item);
  }
  Groups groups;
  groups.push_back(std::move(repeating));
  groups.push_back(std::move(sequence));
  groups.push_back(std::move(followUps));
  groups.push_back(std::move(weather));
  return groups;
}

Rows lookedUp(const engine::LibrarySnapshot& library,
              const std::vector<std::string>& ids) {
  Rows rows;
  rows.reserve(ids.size());
  for (const std::string& id : ids) {
    // An id the library does not know gives null and is skipped, so the group can be shorter than
    // its id list.
    if (const Item* item = library.item(id)) rows.push_back(item);
  }
  return rows;
}

Groups engineViewGroups(const engine::LibrarySnapshot& library,
                        const engine::Perspective& view) {
  // Approvals go to the top wherever the view lists them, and are added after parentTitles has
  // run, so their title takes no part in telling the others apart.
  std::optional<GroupRows> approvals = approvalGroup(library, view);
  Groups titled = parentTitles(library, viewGroups(library, view));
  if (!approvals.has_value()) return titled;
  Groups groups;
  groups.reserve(titled.size() + 1);
  groups.push_back(std::move(*approvals));
  std::move(titled.begin(), titled.end(), std::back_inserter(groups));
  return groups;
}

}  // namespace

Rows openItems(const engine::LibrarySnapshot& library) {
  Rows rows;
  for (const Item& item : library.items()) {
    if (isOpen(item)) rows.push_back(&item);
  }
  return rows;
}

absl::flat_hash_set<std::string> folderScope(
    const engine::LibrarySnapshot& library, std::string_view folderId) {
  const absl::flat_hash_set<std::string_view> scope =
      scopeOf(library, folderId);
  // Copied into owned strings, since the views would tie the result to the snapshot and to the
  // caller's folderId.
  return absl::flat_hash_set<std::string>(scope.begin(), scope.end());
}

Rows folderItems(const engine::LibrarySnapshot& library,
                 std::string_view folderId) {
  const absl::flat_hash_set<std::string_view> scope =
      scopeOf(library, folderId);
  Rows rows;
  for (const Item& item : library.items()) {
    if (item.state != "PROPOSED" && scope.contains(sectionOf(item))) {
      rows.push_back(&item);
    }
  }
  return rows;
}

bool isThisEvening(const Item& item, std::string_view today) {
  return isThisEvening(item, today, absl::LocalTimeZone());
}

bool isThisEvening(const Item& item, std::string_view today,
                   const absl::TimeZone& systemZone) {
  // Both are needed: a time of day, and a start on today's date; an earlier start with an evening
  // time does not count.
  if (!item.scheduledTime.has_value() || item.scheduled != today) return false;
  const engine::ClockTime& time = *item.scheduledTime;
  if (time.timezone.has_value()) {
    if (const std::optional<absl::Time> instant =
            engine::dateFromText(time.instant)) {
      // A time of 02:30 in Tokyo with the instant 17:30 UTC is 18:30 in Berlin on a winter day, so
      // there it is judged by the hour 18.
      const absl::CivilHour local = absl::ToCivilHour(*instant, systemZone);
      char day[16];
      std::snprintf(day, sizeof day, "%04d-%02d-%02d",
                    static_cast<int>(local.year()), local.month(), local.day());
      // Half past midnight on the next day would fail the hour test, so a later day is settled
      // first.
      if (today < std::string_view(day)) return true;
      return local.hour() >= 18;
    }
  }
  // Two-digit hours make text order the order of the clock: "17:59" is below "18:00".
  return time.local >= "18:00";
}

std::optional<GroupRows> approvalGroup(const engine::LibrarySnapshot& library,
                                       const engine::Perspective& view) {
  absl::flat_hash_set<std::string_view> listed;
  for (const engine::Grouping& grouping : view.groups) {
    if (grouping.block != "approvals") continue;
    listed.insert(grouping.taskIds.begin(), grouping.taskIds.end());
  }
  if (listed.empty()) return std::nullopt;
  GroupRows approvals = group("approvals", "For Review");
  absl::flat_hash_set<std::string_view> taken;
  const auto take = [&](const std::string& id) {
    taken.insert(id);
    if (const Item* item = library.item(id)) approvals.items.push_back(item);
  };
  for (const std::string& id : view.taskIds) {
    if (listed.contains(id)) take(id);
  }
  for (const engine::Grouping& grouping : view.groups) {
    if (grouping.block != "approvals") continue;
    // Ids the first pass placed, and repeats across blocks, are skipped. With the view listing p2
    // p1 and the block p1 p3 p2, the rows are p2 p1 p3.
    for (const std::string& id : grouping.taskIds) {
      if (!taken.contains(id)) take(id);
    }
  }
  return approvals;
}

Groups viewGroups(const engine::LibrarySnapshot& library,
                  const engine::Perspective& view) {
  Groups groups;
  for (const engine::Grouping& grouping : view.groups) {
    if (grouping.block == "approvals") continue;
    // Block and key are joined without a separator: "x" and "k" give "xk", and without a block the
    // key stands alone. This keeps a plain grouping "k" apart from the one in block "x".
    const std::string id = grouping.block.value_or("") + grouping.key;
    Rows items = lookedUp(library, grouping.taskIds);
    // An inbox block whose tasks are all gone leaves no group after the split, while another block
    // keeps its empty group.
    if (grouping.block == "inbox") {
      Groups split = groupedBySection(items, grouping.label, id);
      std::move(split.begin(), split.end(), std::back_inserter(groups));
    } else {
      groups.push_back(group(id, grouping.label, std::move(items)));
    }
  }
  return groups;
}

Groups rowGroups(const engine::LibrarySnapshot& library, std::string_view route,
                 bool showClosed) {
  if (const auto view = library.views().find(std::string(route));
      view != library.views().end()) {
    return engineViewGroups(library, view->second);
  }
  if (route == "today") return todayGroups(library);
  if (route == "upcoming") return upcomingGroups(library);
  if (route == "anytime") {
    return flatGroup(library, [](const Item& item) {
      // Deferral and holds are not asked about here; a deferred task that is available is in this
      // list and can be in Someday too.
      return item.available && item.state != "INBOX";
    });
  }
  if (route == "waiting") {
    return flatGroup(library,
                     [](const Item& item) { return item.state == "WAITING"; });
  }
  if (route == "someday") {
    return flatGroup(library, [](const Item& item) {
      // Deferred tasks with a chain or a weather hold are left to the repeat list.
      return item.deferred && !item.chain.has_value() &&
             !item.weatherHold.has_value();
    });
  }
  if (route == "delegated") return delegatedGroups(library);
  if (route == "repeat") return repeatGroups(library);
  if (route == "logbook")
    return closedDayGroups(library, library.items(), true);
  if (route == "archive") {
    return closedDayGroups(library, library.archive(), false);
  }
  if (route == "outline") return outlineGroups(library, showClosed);
  if (route.starts_with(kFolderPrefix)) {
    return folderGroups(library, route.substr(kFolderPrefix.size()),
                        showClosed);
  }
  return {};
}

}  // namespace orvanta::list
