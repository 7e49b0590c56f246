/*
 * Turns a saved set of filters into the rows of a task list, and converts that set to and from
 * JSON. A list starts from a base, either a fixed list key, "all" or "folder:" plus an id, and the
 * filters narrow what the base supplies. rows() drives the run: matchingGroups() normalizes a
 * copy, fetches the base's groups and applies the tests built by predicates(), then rows() orders
 * and flattens the result. Small constant tables tie the enum values to their stored text and
 * labels, so decoding, encoding, filtering and summaries share one source. Decoding does not check
 * the base or the sort name; validate() does that against a library snapshot.
 */
#include "smartlists/smart_list.h"

#include <QUuid>
#include <algorithm>
#include <array>
#include <memory>

#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"
#include "engine/backend_error.h"
#include "list/day_labels.h"
#include "list/manual_order.h"
#include "list/search.h"

namespace orvanta::smartlists {
namespace {

using Item = engine::Item;

// One text table per enumeration: raw value and label by case, in
// declaration order.
template <typename E>
struct Text {
  E value;
  // Written by toJson() and looked up by decodeEnum(), so changing a raw value makes lists saved
  // with the old one fail to decode.
  std::string_view raw;
  std::string_view label;
};

// The labels are empty because no label() overload exists for Match; summary() expresses the
// choice through its joining text instead.
constexpr std::array<Text<SmartList::Match>, 2> kMatches = {{
    {SmartList::Match::kAll, "all", ""},
    {SmartList::Match::kAny, "any", ""},
}};

// The raw values "A", "B" and "C" are also compared directly with an item's priority in
// predicates(), so they must stay equal to the text that items carry.
constexpr std::array<Text<SmartList::Priority>, 6> kPriorities = {{
    {SmartList::Priority::kAny, "any", "Any priority"},
    {SmartList::Priority::kA, "A", "Priority A"},
    {SmartList::Priority::kB, "B", "Priority B"},
    {SmartList::Priority::kC, "C", "Priority C"},
    {SmartList::Priority::kSet, "set", "Has a priority"},
    {SmartList::Priority::kNone, "none", "No priority"},
}};

constexpr std::array<Text<SmartList::Deadline>, 7> kDeadlines = {{
    {SmartList::Deadline::kAny, "any", "Any deadline"},
    {SmartList::Deadline::kOverdue, "overdue", "Overdue"},
    {SmartList::Deadline::kToday, "today", "Due today"},
    {SmartList::Deadline::kTomorrow, "tomorrow", "Due tomorrow"},
    {SmartList::Deadline::kWeek, "week", "Due in the next 7 days"},
    {SmartList::Deadline::kSet, "set", "Has a deadline"},
    {SmartList::Deadline::kNone, "none", "No deadline"},
}};

// The raw value doubles as the number of days: predicates() parses it with std::stoll. A new entry
// other than kAny therefore needs a numeric raw value, or the parse throws.
constexpr std::array<Text<SmartList::Age>, 4> kAges = {{
    {SmartList::Age::kAny, "any", "Any age"},
    {SmartList::Age::kWeek, "7", "At least 7 days old"},
    {SmartList::Age::kMonth, "30", "At least 30 days old"},
    {SmartList::Age::kQuarter, "90", "At least 90 days old"},
}};

template <typename E, std::size_t N>
const Text<E>& textOf(const std::array<Text<E>, N>& table, E value) {
  for (const Text<E>& entry : table) {
    if (entry.value == value) return entry;
  }
  // A value without an entry falls back to the first one, which is kAny in the filter tables and
  // kAll in kMatches, so the order of the entries matters here.
  return table.front();
}

// The match is exact and case-sensitive: "a" does not find Priority::kA. Unknown text gives
// nullopt, leaving the caller to decide whether that is an error.
template <typename E, std::size_t N>
std::optional<E> valueOf(const std::array<Text<E>, N>& table,
                         std::string_view raw) {
  for (const Text<E>& entry : table) {
    if (entry.raw == raw) return entry.value;
  }
  return std::nullopt;
}

// The fixed lists with the names the sidebar shows, in its order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15>
    kFixedLists = {{
        {"inbox", "Inbox"},
        {"today", "Today"},
        {"upcoming", "Upcoming"},
        {"next", "Next Actions"},
        {"anytime", "Anytime"},
        {"someday", "Someday"},
        {"projects", "Projects"},
        {"agenda", "Agenda"},
        {"quadrants", "Quadrants"},
        {"waiting", "Waiting"},
        {"delegated", "Delegated"},
        {"repeat", "Routines"},
        {"outline", "Outline"},
        {"logbook", "Logbook"},
        {"archive", "Archive"},
    }};

// Unknown text is an error here instead of falling back to kAny, which would silently widen a
// saved list. The exception carries the key so the failing field can be identified.
template <typename E, std::size_t N>
E decodeEnum(const nlohmann::json& object, const std::string& key,
             const std::array<Text<E>, N>& table) {
  const std::string raw = core::required<std::string>(object, key);
  const std::optional<E> value = valueOf(table, raw);
  if (!value.has_value()) {
    throw core::DecodingError(key, core::DecodingError::Problem::kInvalidValue);
  }
  return *value;
}

std::string trimmed(const std::string& text) {
  return std::string(core::trimmedWhitespace(text));
}

bool contains(const std::vector<std::string>& values, const std::string& one) {
  return std::find(values.begin(), values.end(), one) != values.end();
}

}  // namespace

std::string_view rawValue(SmartList::Match value) {
  return textOf(kMatches, value).raw;
}
std::string_view rawValue(SmartList::Priority value) {
  return textOf(kPriorities, value).raw;
}
std::string_view rawValue(SmartList::Deadline value) {
  return textOf(kDeadlines, value).raw;
}
std::string_view rawValue(SmartList::Age value) {
  return textOf(kAges, value).raw;
}

std::optional<SmartList::Match> matchValue(std::string_view raw) {
  return valueOf(kMatches, raw);
}
std::optional<SmartList::Priority> priorityValue(std::string_view raw) {
  return valueOf(kPriorities, raw);
}
std::optional<SmartList::Deadline> deadlineValue(std::string_view raw) {
  return valueOf(kDeadlines, raw);
}
std::optional<SmartList::Age> ageValue(std::string_view raw) {
  return valueOf(kAges, raw);
}

std::string_view label(SmartList::Priority value) {
  return textOf(kPriorities, value).label;
}
std::string_view label(SmartList::Deadline value) {
  return textOf(kDeadlines, value).label;
}
std::string_view label(SmartList::Age value) {
  return textOf(kAges, value).label;
}

// The bases a list may use besides folders. This differs from kFixedLists: "projects" and
// "archive" have names there but are not accepted as bases, while "all" is accepted here and gets
// its title directly in summary().
const std::vector<std::string>& baseKeys() {
  static const std::vector<std::string> keys = {
      "today",     "upcoming", "next",      "anytime", "inbox",
      "someday",   "waiting",  "delegated", "logbook", "agenda",
      "quadrants", "outline",  "repeat",    "all"};
  return keys;
}

// Returns pointers to the snapshot's folders, not copies, so the result must not be used after the
// library is gone. hasValidBase() searches this result, so a folder kind excluded here is also
// refused as a base.
std::vector<const engine::Folder*> baseFolders(
    const engine::LibrarySnapshot& library) {
  std::vector<const engine::Folder*> out;
  for (const engine::Folder& folder : library.folders()) {
    if (folder.kind != "inbox" && folder.kind != "projects_root") {
      out.push_back(&folder);
    }
  }
  return out;
}

std::optional<list::Ordering> sortOrder(std::string_view name) {
  const auto found = sortOrders().find(name);
  if (found == sortOrders().end()) return std::nullopt;
  return found->second;
}

// Reverse lookup by scanning the map's values. If several names share one ordering, the first in
// iteration order wins; an ordering with no name becomes "natural".
std::string sortName(list::Ordering ordering) {
  for (const auto& [key, value] : sortOrders()) {
    if (value == ordering) return key;
  }
  return "natural";
}

std::optional<std::string_view> fixedListName(std::string_view route) {
  for (const auto& [key, name] : kFixedLists) {
    if (key == route) return name;
  }
  return std::nullopt;
}

// Only the id is filled in, and the other fields keep their defaults. The id must be unique
// because rows() builds its manual order key from it.
SmartList SmartList::makeNew() {
  SmartList list;
  list.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  return list;
}

SmartList SmartList::normalized() const {
  SmartList out = *this;
  out.name = trimmed(name);
  out.context = trimmed(context);
  // Filtering compares contexts exactly, so "work" must become "@work" to match. An empty context
  // stays empty, since a lone "@" would switch the filter on.
  if (!out.context.empty() && out.context.front() != '@') {
    out.context.insert(out.context.begin(), '@');
  }
  out.tag = trimmed(tag);
  out.text = trimmed(text);
  return out;
}

// Throws at the first failed check, so only one message is reported at a time. The name is trimmed
// for the test, which means a name of spaces alone is refused; the object itself is not changed.
void SmartList::validate(const engine::LibrarySnapshot& library) const {
  const auto refuse = [](const char* message) {
    throw engine::BackendError(QString::fromUtf8(message), 0);
  };
  if (core::trimmedWhitespace(name).empty()) {
    refuse("Give your Smart List a name.");
  }
  if (!hasValidBase(library)) refuse("Choose an existing list or project.");
  if (!sortOrder(sort).has_value()) refuse("Unknown sort order.");
}

// Accepts a key from baseKeys() or "folder:" followed by the id of an existing folder.
// "folder:abc" is valid only while baseFolders() yields a folder with id "abc", so a list can lose
// its base when the library changes.
bool SmartList::hasValidBase(const engine::LibrarySnapshot& library) const {
  if (contains(baseKeys(), base)) return true;
  constexpr std::string_view kFolder = "folder:";
  if (!std::string_view(base).starts_with(kFolder)) return false;
  const std::string_view id = std::string_view(base).substr(kFolder.size());
  const std::vector<const engine::Folder*> folders = baseFolders(library);
  return std::any_of(
      folders.begin(), folders.end(),
      [id](const engine::Folder* folder) { return folder->id == id; });
}

// Builds one test per active filter; an empty string or kAny adds none. The closures capture
// copies instead of this, so they remain usable after the SmartList is gone. Text is compared as
// stored, so call this on a normalized list.
std::vector<std::function<bool(const Item&)>> SmartList::predicates(
    std::string_view today) const {
  std::vector<std::function<bool(const Item&)>> tests;
  if (!context.empty()) {
    tests.emplace_back([context = context](const Item& item) {
      return contains(item.contexts, context);
    });
  }
  if (!tag.empty()) {
    tests.emplace_back(
        [tag = tag](const Item& item) { return contains(item.tags, tag); });
  }
  if (priority != Priority::kAny) {
    tests.emplace_back([priority = priority](const Item& item) {
      switch (priority) {
        case Priority::kSet:
          return item.priority.has_value();
        case Priority::kNone:
          return !item.priority.has_value();
        default:
          // An item without a priority compares unequal to any text, so it fails here without a
          // separate check.
          return item.priority == rawValue(priority);
      }
    });
  }
  if (age != Age::kAny) {
    const std::string_view days = rawValue(age);
    // With today at 2024-03-15 and a raw value of "7", the cutoff is 2024-03-08, and an item
    // created on that day still passes. Dates are compared as text, which gives the right order
    // only for a year-first, zero-padded form. Items with no creation date fail.
    const std::string cutoff =
        list::addingDays(-std::stoll(std::string(days)), today);
    tests.emplace_back([cutoff](const Item& item) {
      return item.created.has_value() && *item.created <= cutoff;
    });
  }
  if (deadline != Deadline::kAny) {
    const std::string day(today);
    const std::string tomorrow = list::addingDays(1, today);
    // Six days ahead, because today counts as the first of the seven: from 2024-03-15 the range
    // ends on 2024-03-21, both ends included.
    const std::string weekEnd = list::addingDays(6, today);
    tests.emplace_back(
        [deadline = deadline, day, tomorrow, weekEnd](const Item& item) {
          const std::optional<std::string>& due = item.deadline;
          switch (deadline) {
            case Deadline::kOverdue:
              return due.has_value() && *due < day;
            case Deadline::kToday:
              return due == day;
            case Deadline::kTomorrow:
              return due == tomorrow;
            case Deadline::kWeek:
              return due.has_value() && *due >= day && *due <= weekEnd;
            case Deadline::kSet:
              return due.has_value();
            case Deadline::kNone:
              return !due.has_value();
            case Deadline::kAny:
              break;
          }
          return true;
        });
  }
  if (!text.empty()) {
    // The query is built once and shared, so it is not rebuilt for each item, and copying the
    // std::function copies only a pointer.
    auto query = std::make_shared<const list::SearchQuery>(text);
    tests.emplace_back(
        [query](const Item& item) { return query->matches(item); });
  }
  return tests;
}

list::Groups SmartList::matchingGroups(
    const engine::LibrarySnapshot& library) const {
  // Filters run on a normalized copy, so a list edited but not yet normalized still matches as
  // intended and this object stays unchanged.
  const SmartList clean = normalized();
  list::Groups groups;
  if (clean.base == "all") {
    groups.push_back({.id = "",
                      .title = "",
                      .items = list::openItems(library),
                      .section = std::nullopt});
  } else {
    groups = list::rowGroups(library, clean.base, false);
  }
  const auto tests = clean.predicates(library.today());
  const auto keeps = [&tests,
                      any = clean.match == Match::kAny](const Item& item) {
    // Needed for Match::kAny: std::any_of over no tests is false, so a list without filters would
    // otherwise come out empty.
    if (tests.empty()) return true;
    const auto passes = [&item](const auto& test) { return test(item); };
    return any ? std::any_of(tests.begin(), tests.end(), passes)
               : std::all_of(tests.begin(), tests.end(), passes);
  };
  list::Groups out;
  for (list::GroupRows& group : groups) {
    list::Rows kept;
    for (const Item* item : group.items) {
      if (keeps(*item)) kept.push_back(item);
    }
    // A group with no surviving items is dropped, so its heading does not appear over nothing.
    // Kept groups retain their id and title but not their section.
    if (kept.empty()) continue;
    out.push_back({.id = std::move(group.id),
                   .title = std::move(group.title),
                   .items = std::move(kept),
                   .section = std::nullopt});
  }
  return out;
}

// An explicit sort merges the groups first and orders the items across them. Natural order, which
// an unknown sort name also gets, applies the manual order while the groups still exist and
// flattens afterwards. The "smart:" prefix with the id gives each list its own key for that order.
list::Rows SmartList::rows(const engine::LibrarySnapshot& library) const {
  list::Groups groups = matchingGroups(library);
  const std::optional<list::Ordering> order = sortOrder(sort);
  if (order.has_value() && *order != list::Ordering::kNatural) {
    return list::sortedItems(list::uniqueItems(groups), library, *order);
  }
  return list::uniqueItems(list::manualOrder(
      std::move(groups), library, "smart:" + id, list::Ordering::kNatural));
}

std::string SmartList::summary(const engine::LibrarySnapshot& library) const {
  // Stays in place when the base is neither "all", a fixed list nor a folder in the library, for
  // example after its folder was removed.
  std::string title = "Missing project";
  if (base == "all") {
    title = "All Open Tasks";
  } else if (const auto fixed = fixedListName(base)) {
    title = std::string(*fixed);
  } else {
    for (const engine::Folder& folder : library.folders()) {
      if ("folder:" + folder.id == base) {
        title = folder.title;
        break;
      }
    }
  }
  std::vector<std::string> phrases;
  if (!context.empty()) phrases.push_back(context);
  if (!tag.empty()) phrases.push_back("#" + tag);
  if (!text.empty()) phrases.push_back("\u201C" + text + "\u201D");
  if (priority != Priority::kAny) phrases.emplace_back(label(priority));
  if (deadline != Deadline::kAny) phrases.emplace_back(label(deadline));
  if (age != Age::kAny) phrases.emplace_back(label(age));
  if (phrases.empty()) return title;
  // The joint separates the filters only; the title is always followed by a dot. Base "today" with
  // context "@work", priority A and Match::kAny gives "Today · @work or Priority A".
  const std::string joint = match == Match::kAll ? " \u00B7 " : " or ";
  std::string out = title + " \u00B7 " + phrases.front();
  for (std::size_t i = 1; i < phrases.size(); ++i) out += joint + phrases[i];
  return out;
}

// Restores the fields as stored, without trimming. An unknown enum value throws, but an unknown
// base or sort name loads and is refused only by validate().
SmartList SmartList::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) core::wrongKind("an object");
  SmartList out;
  out.id = core::required<std::string>(value, "id");
  out.name = core::required<std::string>(value, "name");
  out.base = core::required<std::string>(value, "base");
  out.match = decodeEnum(value, "match", kMatches);
  out.context = core::required<std::string>(value, "context");
  out.tag = core::required<std::string>(value, "tag");
  out.text = core::required<std::string>(value, "text");
  out.priority = decodeEnum(value, "priority", kPriorities);
  out.deadline = decodeEnum(value, "deadline", kDeadlines);
  out.age = decodeEnum(value, "age", kAges);
  out.sort = core::required<std::string>(value, "sort");
  return out;
}

// Must use the same keys and raw values that fromJson() reads. The ordered type keeps the fields
// in the sequence written here, so the output is stable.
nlohmann::ordered_json SmartList::toJson() const {
  return {{"id", id},
          {"name", name},
          {"base", base},
          {"match", std::string(rawValue(match))},
          {"context", context},
          {"tag", tag},
          {"text", text},
          {"priority", std::string(rawValue(priority))},
          {"deadline", std::string(rawValue(deadline))},
          {"age", std::string(rawValue(age))},
          {"sort", sort}};
}

}  // namespace orvanta::smartlists
