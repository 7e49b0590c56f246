/*
 * Turns the rows of a library into a tree of entries and then into JSON text. Making a Converter
 * does the first half: it resolves ids to row indexes, decides which rows have a place, files them
 * in lists and fills the summary. Its items() does the second half, sorting those lists and
 * building entries for open work and for closed work of the chosen years. The public functions at
 * the end each make a fresh Converter; build() also writes the text, count() only adds up entry
 * sizes, and summary() stops after construction.
 */
#include "imports/things_document.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/time/civil_time.h"
#include "core/json.h"
#include "imports/things_rules.h"

namespace orvanta::imports::things {
namespace {

using Task = ThingsLibrary::Task;
using Entry = ThingsDocument::Entry;
using Rule = ThingsDocument::Rule;
using Summary = ThingsDocument::Summary;
using Rows = std::vector<std::size_t>;  // indexes into the library's tasks

constexpr char kFormat[] = "zorvil-import/1";
constexpr char kApp[] = "Things 3";

bool isOpen(const Task& row) { return row.status == Task::Status::kOpen; }

// The instant of a stop date; none for a value no instant has.
std::optional<absl::Time> instantOf(const std::optional<double>& seconds) {
  // Infinities and NaN are refused here. A finite value beyond absl's range, such as 1e300,
  // saturates to an infinite time instead of overflowing.
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  return absl::UnixEpoch() + absl::Seconds(*seconds);
}

// The largest size_t, which no row index reaches. It must be compared against before it is used as
// an index.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The rows of one conversion, every map made once: the Part's converter.
// Ids are looked up once, while it is made; from then on rows, their
// containers and their lists are reached by index.
class Converter {
 public:
  // The order of the passes matters. Links between rows must be complete before open instances are
  // found, and those before the last loop, because a template may stand earlier in the library
  // than its instance. The library and the years are held by reference and must outlive the
  // converter.
  Converter(const ThingsLibrary& library, const std::set<std::int64_t>& years,
            const absl::TimeZone& zone)
      : library_(library), years_(years), zone_(zone) {
    const std::vector<Task>& tasks = library_.tasks;
    const std::size_t n = tasks.size();
    summary_.areas = static_cast<std::int64_t>(library_.areas.size());

    // Of two rows with one id the later one stands for the id.
    absl::flat_hash_map<std::string_view, std::size_t> byID;
    byID.reserve(n);
    for (std::size_t i = 0; i < n; ++i) byID[tasks[i].id] = i;
    // Gives kNone both for a row without a reference and for a reference to an unknown id. Where
    // the difference counts, the code below also tests the row's own optional.
    const auto find = [&byID](const std::optional<std::string>& id) {
      if (!id) return kNone;
      const auto found = byID.find(*id);
      return found == byID.end() ? kNone : found->second;
    };
    owner_.resize(n);
    project_.resize(n);
    heading_.resize(n);
    model_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      // With rows 0 and 2 both named "x1", owner_ is 2 for both. Lists are filed under index 2, so
      // a lookup has to go through owner_ or row 0 would find its lists empty.
      owner_[i] = byID.find(tasks[i].id)->second;
      project_[i] = find(tasks[i].project);
      heading_[i] = find(tasks[i].heading);
      model_[i] = find(tasks[i].repeatingTemplate);
    }

    checklists_.resize(n);
    for (std::size_t c = 0; c < library_.checklist.size(); ++c) {
      // A checklist item whose task id names no row is dropped without being counted.
      const auto found = byID.find(library_.checklist[c].task);
      if (found != byID.end()) checklists_[found->second].push_back(c);
    }
    instance_.assign(n, kNone);
    for (std::size_t i = 0; i < n; ++i) {
      const Task& row = tasks[i];
      // Only an open to-do or project outside the trash can stand for its template. If several
      // name the same template, the last one is kept.
      if (row.kind != Task::Kind::kHeading && isOpen(row) && !row.trashed) {
        if (model_[i] != kNone) instance_[model_[i]] = i;
      }
    }
    // Of two areas with one id, the first holds the rows.
    absl::flat_hash_map<std::string_view, std::size_t> areaOf;
    areaHome_.resize(library_.areas.size());
    for (std::size_t a = 0; a < library_.areas.size(); ++a) {
      // emplace() leaves an existing key alone, so areas 0 and 1 with the same id both get home 0
      // and later show the same rows.
      areaHome_[a] = areaOf.emplace(library_.areas[a].id, a).first->second;
    }

    closing_.resize(n);
    rules_.resize(n);
    kind_.resize(n);
    inbox_.resize(n);
    inProject_.resize(n);
    inHeading_.resize(n);
    inArea_.resize(library_.areas.size());
    for (std::size_t i = 0; i < n; ++i) {
      const Task& row = tasks[i];
      kind_[i] = row.kind;
      inbox_[i] = row.start == Task::Start::kInbox;
      // Trash is tested first and ends the row's turn, so a trashed row isn't counted as orphaned
      // too. Rows skipped in this loop enter no list and therefore never become entries.
      if (row.trashed) {
        ++summary_.trashed;
        continue;
      }
      if (row.project) {
        // The row names a project here, so kNone means the id is unknown, not that there is no
        // project.
        if (project_[i] == kNone || tasks[project_[i]].trashed) {
          ++summary_.orphaned;
          continue;
        }
      }
      if (row.heading) {
        // A heading in a trashed project takes its rows with it, even though the heading itself
        // isn't in the trash.
        const std::size_t h = heading_[i];
        const std::size_t itsProject = h == kNone ? kNone : project_[h];
        if (h == kNone || tasks[h].trashed ||
            (itsProject != kNone && tasks[itsProject].trashed)) {
          ++summary_.orphaned;
          continue;
        }
      }
      if (row.rule) {
        if (row.kind == Task::Kind::kProject) {
          ++summary_.repeatingProjects;
        } else {
          ++summary_.repeating;
          if (row.kind == Task::Kind::kTodo && !rulesOf(i)) {
            ++summary_.repeatsLost;
          }
        }
        // The open instance stands for its template.
        if (instance_[owner_[i]] != kNone) continue;
      }
      closing_[i] = closingYear(i);
      if (row.kind != Task::Kind::kHeading) {
        // An open to-do in a project closed in 2021 adds one to logbook[2021] and one to leftOpen,
        // and nothing to openTodos.
        if (const std::optional<std::int64_t>& year = closing_[i]) {
          ++summary_.logbook[*year];
          if (isOpen(row)) ++summary_.leftOpen;
        } else if (row.kind == Task::Kind::kProject) {
          ++summary_.openProjects;
        } else {
          ++summary_.openTodos;
        }
      }
      // A row goes into exactly one list, and the heading wins over the project, the project over
      // the area. An area id that names no area isn't an orphan: the row joins the loose ones.
      if (row.heading) {
        inHeading_[heading_[i]].push_back(i);
      } else if (row.project) {
        inProject_[project_[i]].push_back(i);
      } else if (const auto area =
                     row.area ? areaOf.find(*row.area) : areaOf.end();
                 area != areaOf.end()) {
        inArea_[area->second].push_back(i);
      } else {
        loose_.push_back(i);
      }
    }
  }

  [[nodiscard]] const Summary& summary() const { return summary_; }

  [[nodiscard]] std::vector<Entry> items() {
    std::vector<Entry> out;
    // The loose rows are sorted once and walked three times, which puts inbox to-dos first, then
    // other to-dos, then projects, each group keeping the sorted order. Loose headings match none
    // of the passes and are left out.
    const Rows loose = ordered(loose_);
    out.reserve(loose.size() + library_.areas.size());
    for (std::size_t i : loose) {
      if (kind_[i] == Task::Kind::kTodo && inbox_[i]) {
        append(out, todoEntry(i, true, true));
      }
    }
    for (std::size_t i : loose) {
      if (kind_[i] == Task::Kind::kTodo && !inbox_[i]) {
        append(out, todoEntry(i, true, false));
      }
    }
    for (std::size_t i : loose) {
      if (kind_[i] == Task::Kind::kProject) append(out, projectEntry(i));
    }

    // Sorts indexes instead of areas, since the library is const and areaHome_ and inArea_ go by
    // the original positions.
    std::vector<std::size_t> areas(library_.areas.size());
    for (std::size_t a = 0; a < areas.size(); ++a) areas[a] = a;
    std::stable_sort(
        areas.begin(), areas.end(), [this](std::size_t x, std::size_t y) {
          const ThingsLibrary::Area& a = library_.areas[x];
          const ThingsLibrary::Area& b = library_.areas[y];
          return a.index != b.index ? a.index < b.index : a.id < b.id;
        });
    for (std::size_t a : areas) {
      const ThingsLibrary::Area& area = library_.areas[a];
      Entry entry;
      entry.id = area.id;
      entry.kind = "area";
      entry.title = area.title;
      const Rows rows = ordered(inArea_[areaHome_[a]]);
      entry.children.reserve(rows.size());
      for (std::size_t i : rows) {
        if (kind_[i] == Task::Kind::kTodo) {
          adopt(entry, todoEntry(i, false, false));
        }
      }
      for (std::size_t i : rows) {
        if (kind_[i] == Task::Kind::kProject) {
          adopt(entry, projectEntry(i));
        }
      }
      // An area is written even when it has no children, whatever years were chosen.
      out.push_back(std::move(entry));
    }
    return out;
  }

 private:
  static void append(std::vector<Entry>& out, std::optional<Entry> entry) {
    if (entry) out.push_back(std::move(*entry));
  }
  // Keeps the parent's size equal to 1 plus the sizes of its children, which count() and build()
  // rely on.
  static void adopt(Entry& parent, std::optional<Entry> child) {
    if (!child) return;
    parent.size += child->size;
    parent.children.push_back(std::move(*child));
  }

  // The rules of row `i`'s own rule bytes, read once.
  const std::optional<std::vector<Rule>>& rulesOf(std::size_t i) {
    std::optional<std::optional<std::vector<Rule>>>& cached = rules_[i];
    if (!cached) cached = ThingsDocument::rules(library_.tasks[i].rule);
    return *cached;
  }

  [[nodiscard]] std::int64_t yearOf(const std::optional<double>& stop) const {
    // Closed work without a usable stop date falls into year 0, and is written only if the
    // caller's years contain 0.
    const std::optional<absl::Time> at = instantOf(stop);
    return at ? absl::ToCivilYear(*at, zone_).year() : 0;
  }

  // The project row `i` belongs to, through its heading when it has one.
  [[nodiscard]] const Task* projectOf(std::size_t i) const {
    // Once the heading is found, its project decides, even if that is none; the row's own project
    // isn't tried after that.
    std::size_t p = heading_[i] != kNone ? project_[heading_[i]] : project_[i];
    return p == kNone ? nullptr : &library_.tasks[p];
  }

  // None for open work, else the year that closes it.
  [[nodiscard]] std::optional<std::int64_t> closingYear(std::size_t i) const {
    const Task& row = library_.tasks[i];
    // A closed project decides the year for its to-dos and headings, whatever their own state. A
    // to-do completed in 2019 inside a project closed in 2021 counts for 2021, so choosing 2021
    // brings the project with its contents.
    if (row.kind != Task::Kind::kProject) {
      const Task* project = projectOf(i);
      if (project != nullptr && !isOpen(*project)) {
        return yearOf(project->stopDate);
      }
    }
    if (isOpen(row)) return std::nullopt;
    return yearOf(row.stopDate);
  }

  // What orders a row in its list, gathered once so that sorting reads no
  // row: open rows first, then later stop dates (none counting as 0), then
  // index and id.
  // The id's first bytes decide most ties without reading the row again.
  struct SortKey {
    bool closed;
    double stop;
    std::int64_t index;
    std::uint64_t idStart;  // the first 8 bytes, big-endian, zero-padded
    std::string_view id;
    std::size_t row;
  };
  // Big-endian packing makes comparing two integers the same as comparing the first eight bytes:
  // "x1" gives 0x7831000000000000. The cast to unsigned char keeps bytes from 0x80 up from being
  // sign-extended over the others. Ids that agree in these bytes are settled by the full
  // comparison in precedes().
  static std::uint64_t startOf(std::string_view id) {
    std::uint64_t start = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      const auto byte = b < id.size() ? static_cast<unsigned char>(id[b]) : 0u;
      start = start << 8 | byte;
    }
    return start;
  }
  static bool precedes(const SortKey& a, const SortKey& b) {
    if (a.closed != b.closed) return !a.closed;
    // Stop dates count only among closed rows, the latest first; two open rows go straight on to
    // the index.
    if (a.closed && a.stop != b.stop) return a.stop > b.stop;
    if (a.index != b.index) return a.index < b.index;
    if (a.idStart != b.idStart) return a.idStart < b.idStart;
    return a.id < b.id;
  }

  [[nodiscard]] Rows ordered(const Rows& rows) const {
    std::vector<SortKey> keys;
    keys.reserve(rows.size());
    for (std::size_t i : rows) {
      const Task& row = library_.tasks[i];
      // Closed here means having a closing year, so an open to-do in a closed project sorts among
      // the closed ones. The id is a view into the library, not a copy.
      keys.push_back({closing_[i].has_value(), row.stopDate.value_or(0),
                      row.index, startOf(row.id), row.id, i});
    }
    std::stable_sort(
        keys.begin(), keys.end(),
        [](const SortKey& a, const SortKey& b) { return precedes(a, b); });
    Rows out;
    out.reserve(keys.size());
    for (const SortKey& key : keys) out.push_back(key.row);
    return out;
  }

  [[nodiscard]] std::optional<std::string> dayText(
      const std::optional<double>& stop) const {
    const std::optional<absl::Time> at = instantOf(stop);
    if (!at) return std::nullopt;
    const absl::CivilDay day = absl::ToCivilDay(*at, zone_);
    // Large enough for extreme years: 20 characters for a 64-bit number, 11 for each int, two
    // dashes and the terminator make 45.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d",
                  static_cast<long long>(day.year()), day.month(), day.day());
    return std::string(buffer);
  }

  void markClosed(Entry& entry, const Task& row) const {
    // Any status other than open and cancelled counts as completed. The day stays empty when the
    // stop date has no instant, but the flag is set all the same.
    if (isOpen(row)) return;
    if (row.status == Task::Status::kCancelled) {
      entry.cancelled = true;
    } else {
      entry.completed = true;
    }
    entry.completedAt = dayText(row.stopDate);
  }

  [[nodiscard]] bool chosen(std::size_t i) const {
    // Work without a closing year is open and always chosen. closing_ holds the project's year for
    // rows in a closed project, so they are chosen together with it.
    return !closing_[i] || years_.contains(*closing_[i]);
  }

  std::optional<Entry> projectEntry(std::size_t p) {
    const Task& project = library_.tasks[p];
    // Leaving the project out leaves out its to-dos and headings too, as they are reached only
    // from here.
    if (!chosen(p)) return std::nullopt;
    Entry entry;
    entry.id = project.id;
    entry.kind = "project";
    entry.title = project.title;
    if (!project.notes.empty()) entry.notes = project.notes;
    markClosed(entry, project);

    // To-dos directly in the project come before the headings, so the sorted rows are walked
    // twice. Nesting ends below a heading, where only to-dos are taken, so rows that refer to each
    // other in a loop can't cause endless recursion.
    const Rows rows = ordered(inProject_[owner_[p]]);
    entry.children.reserve(rows.size());
    for (std::size_t i : rows) {
      if (kind_[i] == Task::Kind::kTodo) {
        adopt(entry, todoEntry(i, false, false));
      }
    }
    for (std::size_t h : rows) {
      if (kind_[h] != Task::Kind::kHeading) continue;
      const Task& heading = library_.tasks[h];
      Entry item;
      item.id = heading.id;
      item.kind = "heading";
      item.title = heading.title;
      if (!heading.notes.empty()) item.notes = heading.notes;
      const Rows under = ordered(inHeading_[owner_[h]]);
      item.children.reserve(under.size());
      for (std::size_t i : under) {
        adopt(item, todoEntry(i, false, false));
      }
      // An empty heading is kept only while it and its project are both open. One whose closed
      // to-dos all belong to other years is dropped if either is closed.
      if (!item.children.empty() || (isOpen(heading) && isOpen(project))) {
        entry.size += item.size;
        entry.children.push_back(std::move(item));
      }
    }
    return entry;
  }

  std::optional<Entry> todoEntry(std::size_t i, bool topLevel, bool inbox) {
    if (kind_[i] != Task::Kind::kTodo || !chosen(i)) return std::nullopt;
    const Task& row = library_.tasks[i];
    // The days as the document writes them; none when they do not decode.
    const auto text = [](const std::optional<std::int64_t>& packed) {
      return packed ? dateText(*packed) : std::nullopt;
    };
    // Remembers that a start day was stored even if it doesn't decode; such a row gets no start,
    // but it isn't taken for a someday item below.
    bool hasStartDay = row.startDate.has_value();
    std::optional<std::string> startText = text(row.startDate);
    std::optional<std::string> dueText = text(row.deadline);

    // Null means there is nothing to repeat; a pointer to an empty optional means that rule bytes
    // were read but gave no rules.
    const std::optional<std::vector<Rule>>* rules = nullptr;
    if (row.rule) {
      if (instance_[owner_[i]] != kNone) return std::nullopt;
      rules = &rulesOf(i);
      // For a template, the next instance replaces the row's own start day, and the due day
      // follows from it.
      if (row.nextInstance) {
        hasStartDay = true;
        startText = dateText(*row.nextInstance);
        const std::int64_t offset = dueOffset(row.rule);
        // The smallest value must be caught before the negation below, which would overflow on it;
        // it means no due day. An offset of 0 keeps the row's own deadline, and -2 shifts the next
        // instance by +2.
        if (offset == std::numeric_limits<std::int64_t>::min()) {
          dueText = std::nullopt;
        } else if (offset != 0) {
          dueText = text(shiftDay(*row.nextInstance, -offset));
        }
      }
    } else if (isOpen(row) && row.repeatingTemplate) {
      // An open instance carries its template's rules, provided the template is found, has rule
      // bytes and isn't in the trash.
      if (model_[i] != kNone) {
        const Task& model = library_.tasks[model_[i]];
        if (model.rule && !model.trashed) rules = &rulesOf(model_[i]);
      }
    }

    Entry entry;
    entry.id = row.id;
    entry.title = row.title;
    if (!row.notes.empty()) entry.notes = row.notes;
    if (!row.tags.empty()) entry.tags = row.tags;
    // A reminder time is written only as part of a start day; without one it is dropped.
    if (startText) {
      entry.start = ThingsDocument::When{std::move(*startText), std::nullopt};
      if (row.reminderTime) entry.start->time = timeText(*row.reminderTime);
    }
    if (dueText) {
      entry.due = ThingsDocument::When{std::move(*dueText), std::nullopt};
    }
    markClosed(entry, row);

    const Task* project = projectOf(i);
    // Three cases: a closed row keeps what markClosed() set; an open row in a closed project is
    // written as cancelled on the project's closing day; only truly open work gets recurrence and
    // someday.
    if (!isOpen(row)) {
      entry.unfiled = topLevel && !inbox;
    } else if (project != nullptr && !isOpen(*project)) {
      entry.cancelled = true;
      entry.completedAt = dayText(project->stopDate);
    } else {
      if (rules != nullptr && *rules) entry.recurrence = **rules;
      // Needs a start, a due day and at least one rule counted from completion. Comparing the
      // optional with true treats a missing value as false.
      if (entry.start && entry.due && entry.recurrence &&
          std::any_of(
              entry.recurrence->begin(), entry.recurrence->end(),
              [](const Rule& rule) { return rule.fromCompletion == true; })) {
        entry.recurAnchor = "scheduled";
      }
      // Paused matters only on a row with a rule of its own, and there it makes the item someday
      // even if it has a start day.
      entry.someday = (!hasStartDay && row.start == Task::Start::kSomeday) ||
                      (row.rule && row.paused);
      entry.unfiled = topLevel && !inbox;
    }

    if (!checklists_[owner_[i]].empty()) {
      // Copied because rows with the same id share the list through owner_. The stable sort keeps
      // library order among items of equal index.
      Rows items = checklists_[owner_[i]];
      std::stable_sort(
          items.begin(), items.end(), [this](std::size_t a, std::size_t b) {
            return library_.checklist[a].index < library_.checklist[b].index;
          });
      std::vector<ThingsDocument::Check> checks;
      checks.reserve(items.size());
      for (std::size_t c : items) {
        const ThingsLibrary::ChecklistItem& item = library_.checklist[c];
        checks.push_back({item.title, item.status == Task::Status::kCompleted,
                          item.status == Task::Status::kCancelled});
      }
      entry.checklist = std::move(checks);
    }
    return entry;
  }

  const ThingsLibrary& library_;
  const std::set<std::int64_t>& years_;
  const absl::TimeZone zone_;
  Summary summary_;
  // Per row: the rows its id, its project, its heading and its template
  // name (kNone for none), and by the row that stands for an id, its open
  // instance, checklist items and the rows placed in it.
  std::vector<std::size_t> owner_;
  std::vector<std::size_t> project_;
  std::vector<std::size_t> heading_;
  std::vector<std::size_t> model_;
  std::vector<std::size_t> instance_;
  std::vector<Rows> checklists_;
  std::vector<Rows> inProject_;
  std::vector<Rows> inHeading_;
  // Per area: the first area of its id, and the rows placed in an area.
  std::vector<std::size_t> areaHome_;
  std::vector<Rows> inArea_;
  Rows loose_;
  // Per row: the year that closes it, and its own rules once read.
  std::vector<std::optional<std::int64_t>> closing_;
  std::vector<std::optional<std::optional<std::vector<Rule>>>> rules_;
  // Per row, packed for the passes over sorted lists: its kind and whether
  // it starts in the inbox.
  std::vector<Task::Kind> kind_;
  std::vector<char> inbox_;
};

std::int64_t sizeOf(const std::vector<Entry>& items) {
  std::int64_t total = 0;
  // Top-level sizes already include what is nested: an area holding one project with two to-dos
  // counts 4.
  for (const Entry& entry : items) total += entry.size;
  return total;
}

nlohmann::ordered_json whenJson(const ThingsDocument::When& when) {
  nlohmann::ordered_json out = {{"date", when.date}};
  if (when.time) out["time"] = *when.time;
  return out;
}

// The text writeJson gives for document.toJson(), sorted and with "/" as
// it is, written one item at a time: the JSON tree of the whole document
// would take more memory than its text. Its members are "format", "items"
// and "source", in that (sorted) order.
std::string written(const ThingsDocument::Document& document) {
  // The fixed pieces of text below replace the writer's sorting at the top level, so a new
  // top-level member must be put in its sorted place by hand. Within each item the writer sorts
  // the keys itself.
  constexpr core::JsonWriteOptions kOptions{.sortedKeys = true,
                                            .escapeSlashes = false};
  const auto json = [&kOptions](const nlohmann::ordered_json& value) {
    return core::writeJson(value, kOptions);
  };
  std::string text = "{\"format\":" + json(document.format) + ",\"items\":[";
  bool first = true;
  for (const Entry& entry : document.items) {
    if (!first) text += ',';
    first = false;
    text += json(entry.toJson());
  }
  text += "],\"source\":";
  text += json({{"app", document.source.app},
                {"exported_at", document.source.exportedAt}});
  text += '}';
  return text;
}

}  // namespace

nlohmann::ordered_json ThingsDocument::Summary::toJson() const {
  // Starts as an object so that an empty logbook is written as {} and not as null.
  nlohmann::ordered_json years = nlohmann::ordered_json::object();
  for (const auto& [year, count] : logbook) years[std::to_string(year)] = count;
  return {{"areas", areas},
          {"openProjects", openProjects},
          {"openTodos", openTodos},
          {"logbook", std::move(years)},
          {"repeating", repeating},
          {"repeatsLost", repeatsLost},
          {"repeatingProjects", repeatingProjects},
          {"leftOpen", leftOpen},
          {"orphaned", orphaned},
          {"trashed", trashed}};
}

nlohmann::ordered_json ThingsDocument::Entry::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (id) out["id"] = *id;
  if (kind) out["kind"] = *kind;
  out["title"] = title;
  if (notes) out["notes"] = *notes;
  if (tags) out["tags"] = *tags;
  if (start) out["start"] = whenJson(*start);
  if (due) out["due"] = whenJson(*due);
  if (completed) out["completed"] = true;
  if (cancelled) out["cancelled"] = true;
  if (someday) out["someday"] = true;
  if (unfiled) out["unfiled"] = true;
  if (completedAt) out["completed_at"] = *completedAt;
  if (recurrence) {
    nlohmann::ordered_json rules = nlohmann::ordered_json::array();
    for (const Rule& rule : *recurrence) rules.push_back(rule.toJson());
    out["recurrence"] = std::move(rules);
  }
  if (recurAnchor) out["recur_anchor"] = *recurAnchor;
  // An empty checklist is left out just like a missing one.
  if (checklist && !checklist->empty()) {
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const Check& check : *checklist) {
      nlohmann::ordered_json c = {{"title", check.title}};
      if (check.completed) c["completed"] = true;
      if (check.cancelled) c["cancelled"] = true;
      checks.push_back(std::move(c));
    }
    out["checklist"] = std::move(checks);
  }
  if (!children.empty()) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    // Recurses through the children; entries made by the converter are at most four levels deep,
    // from area through project and heading to to-do.
    for (const Entry& child : children) items.push_back(child.toJson());
    out["children"] = std::move(items);
  }
  return out;
}

// Builds the whole tree in memory, which build() avoids by calling written(). Both must describe
// the same members, so a change here has to be made there as well.
nlohmann::ordered_json ThingsDocument::Document::toJson() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Entry& entry : items) list.push_back(entry.toJson());
  return {{"format", format},
          {"source", {{"app", source.app}, {"exported_at", source.exportedAt}}},
          {"items", std::move(list)}};
}

ThingsDocument::Built ThingsDocument::build(const ThingsLibrary& library,
                                            const std::set<std::int64_t>& years,
                                            absl::Time exportedAt,
                                            const absl::TimeZone& zone) {
  Converter converter(library, years, zone);
  Document document{kFormat, {kApp, ""}, converter.items()};
  // The export instant is written in UTC whatever `zone` is, so the epoch gives
  // 1970-01-01T00:00:00Z. `zone` affects only the days and years taken from stop dates.
  document.source.exportedAt =
      absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", exportedAt, absl::UTCTimeZone());
  Built built;
  built.count = sizeOf(document.items);
  built.summary = converter.summary();
  built.text = written(document);
  return built;
}

std::int64_t ThingsDocument::count(const ThingsLibrary& library,
                                   const std::set<std::int64_t>& years,
                                   const absl::TimeZone& zone) {
  // Builds the same entries as build() and so applies the same choice of rows, but makes no JSON.
  Converter converter(library, years, zone);
  return sizeOf(converter.items());
}

ThingsDocument::Summary ThingsDocument::summary(const ThingsLibrary& library,
                                                const absl::TimeZone& zone) {
  static const std::set<std::int64_t> kNoYears;
  // The constructor never looks at the years, so an empty set gives the full summary. The result
  // is copied out before the temporary converter it belongs to is destroyed.
  return Converter(library, kNoYears, zone).summary();
}

}  // namespace orvanta::imports::things
