#include "imports/things_document.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  return absl::UnixEpoch() + absl::Seconds(*seconds);
}

// The rows of one conversion, every map made once: the Part's converter.
class Converter {
 public:
  Converter(const ThingsLibrary& library, const std::set<std::int64_t>& years,
            const absl::TimeZone& zone)
      : library_(library),
        years_(years),
        zone_(zone),
        closing_(library.tasks.size()),
        rules_(library.tasks.size()) {
    const std::vector<Task>& tasks = library_.tasks;
    summary_.areas = static_cast<std::int64_t>(library_.areas.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) byID_[tasks[i].id] = i;
    for (std::size_t i = 0; i < library_.checklist.size(); ++i) {
      checklists_[library_.checklist[i].task].push_back(i);
    }
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      const Task& row = tasks[i];
      if (row.kind != Task::Kind::kHeading && isOpen(row) && !row.trashed &&
          row.repeatingTemplate) {
        instance_[*row.repeatingTemplate] = i;
      }
    }
    std::unordered_set<std::string_view> areaIDs;
    for (const ThingsLibrary::Area& area : library_.areas) {
      areaIDs.insert(area.id);
    }
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      closing_[i] = closingYear(tasks[i]);
    }

    for (std::size_t i = 0; i < tasks.size(); ++i) {
      const Task& row = tasks[i];
      if (row.trashed) {
        ++summary_.trashed;
        continue;
      }
      if (row.project) {
        const Task* project = find(*row.project);
        if (project == nullptr || project->trashed) {
          ++summary_.orphaned;
          continue;
        }
      }
      if (row.heading) {
        const Task* heading = find(*row.heading);
        const Task* itsProject = heading != nullptr && heading->project
                                     ? find(*heading->project)
                                     : nullptr;
        if (heading == nullptr || heading->trashed ||
            (itsProject != nullptr && itsProject->trashed)) {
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
        if (instance_.contains(row.id)) continue;
      }
      if (row.kind != Task::Kind::kHeading) {
        if (const std::optional<std::int64_t>& year = closing_[i]) {
          ++summary_.logbook[*year];
          if (isOpen(row)) ++summary_.leftOpen;
        } else if (row.kind == Task::Kind::kProject) {
          ++summary_.openProjects;
        } else {
          ++summary_.openTodos;
        }
      }
      if (row.heading) {
        inHeading_[*row.heading].push_back(i);
      } else if (row.project) {
        inProject_[*row.project].push_back(i);
      } else if (row.area && areaIDs.contains(*row.area)) {
        inArea_[*row.area].push_back(i);
      } else {
        loose_.push_back(i);
      }
    }
  }

  [[nodiscard]] const Summary& summary() const { return summary_; }

  [[nodiscard]] std::vector<Entry> items() {
    const std::vector<Task>& tasks = library_.tasks;
    std::vector<Entry> out;
    const Rows loose = ordered(loose_);
    for (std::size_t i : loose) {
      if (tasks[i].kind == Task::Kind::kTodo &&
          tasks[i].start == Task::Start::kInbox) {
        append(out, todoEntry(i, true, true));
      }
    }
    for (std::size_t i : loose) {
      if (tasks[i].kind == Task::Kind::kTodo &&
          tasks[i].start != Task::Start::kInbox) {
        append(out, todoEntry(i, true, false));
      }
    }
    for (std::size_t i : loose) {
      if (tasks[i].kind == Task::Kind::kProject) append(out, projectEntry(i));
    }

    std::vector<const ThingsLibrary::Area*> areas;
    areas.reserve(library_.areas.size());
    for (const ThingsLibrary::Area& area : library_.areas) {
      areas.push_back(&area);
    }
    std::stable_sort(areas.begin(), areas.end(), [](auto* a, auto* b) {
      return a->index != b->index ? a->index < b->index : a->id < b->id;
    });
    for (const ThingsLibrary::Area* area : areas) {
      Entry entry;
      entry.id = area->id;
      entry.kind = "area";
      entry.title = area->title;
      const Rows rows = ordered(listOf(inArea_, area->id));
      for (std::size_t i : rows) {
        if (tasks[i].kind == Task::Kind::kTodo) {
          adopt(entry, todoEntry(i, false, false));
        }
      }
      for (std::size_t i : rows) {
        if (tasks[i].kind == Task::Kind::kProject) {
          adopt(entry, projectEntry(i));
        }
      }
      out.push_back(std::move(entry));
    }
    return out;
  }

 private:
  using Lists = std::unordered_map<std::string_view, Rows>;

  static void append(std::vector<Entry>& out, std::optional<Entry> entry) {
    if (entry) out.push_back(std::move(*entry));
  }
  static void adopt(Entry& parent, std::optional<Entry> child) {
    if (!child) return;
    parent.size += child->size;
    parent.children.push_back(std::move(*child));
  }
  static const Rows& listOf(const Lists& lists, std::string_view id) {
    static const Rows kNone;
    const auto found = lists.find(id);
    return found == lists.end() ? kNone : found->second;
  }

  [[nodiscard]] const Task* find(std::string_view id) const {
    const auto found = byID_.find(id);
    return found == byID_.end() ? nullptr : &library_.tasks[found->second];
  }

  // The rules of row `i`'s own rule bytes, read once.
  const std::optional<std::vector<Rule>>& rulesOf(std::size_t i) {
    std::optional<std::optional<std::vector<Rule>>>& cached = rules_[i];
    if (!cached) cached = ThingsDocument::rules(library_.tasks[i].rule);
    return *cached;
  }

  [[nodiscard]] std::int64_t yearOf(const std::optional<double>& stop) const {
    const std::optional<absl::Time> at = instantOf(stop);
    return at ? absl::ToCivilYear(*at, zone_).year() : 0;
  }

  // The project a row belongs to, through its heading when it has one.
  [[nodiscard]] const Task* projectOf(const Task& row) const {
    if (row.heading) {
      if (const Task* heading = find(*row.heading)) {
        return heading->project ? find(*heading->project) : nullptr;
      }
    }
    return row.project ? find(*row.project) : nullptr;
  }

  // None for open work, else the year that closes it.
  [[nodiscard]] std::optional<std::int64_t> closingYear(const Task& row) const {
    if (row.kind != Task::Kind::kProject) {
      const Task* project = projectOf(row);
      if (project != nullptr && !isOpen(*project)) {
        return yearOf(project->stopDate);
      }
    }
    if (isOpen(row)) return std::nullopt;
    return yearOf(row.stopDate);
  }

  [[nodiscard]] bool precedes(std::size_t a, std::size_t b) const {
    const bool aOpen = !closing_[a];
    const bool bOpen = !closing_[b];
    if (aOpen != bOpen) return aOpen;
    const Task& x = library_.tasks[a];
    const Task& y = library_.tasks[b];
    if (!aOpen) {
      const double xs = x.stopDate.value_or(0);
      const double ys = y.stopDate.value_or(0);
      if (xs != ys) return xs > ys;
    }
    if (x.index != y.index) return x.index < y.index;
    return x.id < y.id;
  }

  [[nodiscard]] Rows ordered(const Rows& rows) const {
    Rows out = rows;
    std::stable_sort(
        out.begin(), out.end(),
        [this](std::size_t a, std::size_t b) { return precedes(a, b); });
    return out;
  }

  [[nodiscard]] std::optional<std::string> dayText(
      const std::optional<double>& stop) const {
    const std::optional<absl::Time> at = instantOf(stop);
    if (!at) return std::nullopt;
    const absl::CivilDay day = absl::ToCivilDay(*at, zone_);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d",
                  static_cast<long long>(day.year()), day.month(), day.day());
    return std::string(buffer);
  }

  void markClosed(Entry& entry, const Task& row) const {
    if (isOpen(row)) return;
    if (row.status == Task::Status::kCancelled) {
      entry.cancelled = true;
    } else {
      entry.completed = true;
    }
    entry.completedAt = dayText(row.stopDate);
  }

  [[nodiscard]] bool chosen(std::size_t i) const {
    return !closing_[i] || years_.contains(*closing_[i]);
  }

  std::optional<Entry> projectEntry(std::size_t p) {
    const Task& project = library_.tasks[p];
    if (!chosen(p)) return std::nullopt;
    Entry entry;
    entry.id = project.id;
    entry.kind = "project";
    entry.title = project.title;
    if (!project.notes.empty()) entry.notes = project.notes;
    markClosed(entry, project);

    const Rows rows = ordered(listOf(inProject_, project.id));
    for (std::size_t i : rows) {
      if (library_.tasks[i].kind == Task::Kind::kTodo) {
        adopt(entry, todoEntry(i, false, false));
      }
    }
    for (std::size_t h : rows) {
      const Task& heading = library_.tasks[h];
      if (heading.kind != Task::Kind::kHeading) continue;
      Entry item;
      item.id = heading.id;
      item.kind = "heading";
      item.title = heading.title;
      if (!heading.notes.empty()) item.notes = heading.notes;
      for (std::size_t i : ordered(listOf(inHeading_, heading.id))) {
        adopt(item, todoEntry(i, false, false));
      }
      if (!item.children.empty() || (isOpen(heading) && isOpen(project))) {
        entry.size += item.size;
        entry.children.push_back(std::move(item));
      }
    }
    return entry;
  }

  std::optional<Entry> todoEntry(std::size_t i, bool topLevel, bool inbox) {
    const Task& row = library_.tasks[i];
    if (row.kind != Task::Kind::kTodo || !chosen(i)) return std::nullopt;
    // The days as the document writes them; none when they do not decode.
    const auto text = [](const std::optional<std::int64_t>& packed) {
      return packed ? dateText(*packed) : std::nullopt;
    };
    bool hasStartDay = row.startDate.has_value();
    std::optional<std::string> startText = text(row.startDate);
    std::optional<std::string> dueText = text(row.deadline);

    const std::optional<std::vector<Rule>>* rules = nullptr;
    if (row.rule) {
      if (instance_.contains(row.id)) return std::nullopt;
      rules = &rulesOf(i);
      if (row.nextInstance) {
        hasStartDay = true;
        startText = dateText(*row.nextInstance);
        const std::int64_t offset = dueOffset(row.rule);
        if (offset == std::numeric_limits<std::int64_t>::min()) {
          dueText = std::nullopt;
        } else if (offset != 0) {
          dueText = text(shiftDay(*row.nextInstance, -offset));
        }
      }
    } else if (isOpen(row) && row.repeatingTemplate) {
      const auto found = byID_.find(*row.repeatingTemplate);
      if (found != byID_.end()) {
        const Task& model = library_.tasks[found->second];
        if (model.rule && !model.trashed) rules = &rulesOf(found->second);
      }
    }

    Entry entry;
    entry.id = row.id;
    entry.title = row.title;
    if (!row.notes.empty()) entry.notes = row.notes;
    if (!row.tags.empty()) entry.tags = row.tags;
    if (startText) {
      entry.start = ThingsDocument::When{std::move(*startText), std::nullopt};
      if (row.reminderTime) entry.start->time = timeText(*row.reminderTime);
    }
    if (dueText) {
      entry.due = ThingsDocument::When{std::move(*dueText), std::nullopt};
    }
    markClosed(entry, row);

    const Task* project = projectOf(row);
    if (!isOpen(row)) {
      entry.unfiled = topLevel && !inbox;
    } else if (project != nullptr && !isOpen(*project)) {
      entry.cancelled = true;
      entry.completedAt = dayText(project->stopDate);
    } else {
      if (rules != nullptr && *rules) entry.recurrence = **rules;
      if (entry.start && entry.due && entry.recurrence &&
          std::any_of(
              entry.recurrence->begin(), entry.recurrence->end(),
              [](const Rule& rule) { return rule.fromCompletion == true; })) {
        entry.recurAnchor = "scheduled";
      }
      entry.someday = (!hasStartDay && row.start == Task::Start::kSomeday) ||
                      (row.rule && row.paused);
      entry.unfiled = topLevel && !inbox;
    }

    const auto found = checklists_.find(row.id);
    if (found != checklists_.end()) {
      Rows items = found->second;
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
  std::unordered_map<std::string_view, std::size_t> byID_;
  std::unordered_map<std::string_view, Rows> checklists_;
  std::unordered_map<std::string_view, std::size_t> instance_;
  Lists inProject_;
  Lists inHeading_;
  Lists inArea_;
  Rows loose_;
  // Per row: the year that closes it, and its own rules once read.
  std::vector<std::optional<std::int64_t>> closing_;
  std::vector<std::optional<std::optional<std::vector<Rule>>>> rules_;
};

std::int64_t sizeOf(const std::vector<Entry>& items) {
  std::int64_t total = 0;
  for (const Entry& entry : items) total += entry.size;
  return total;
}

nlohmann::ordered_json whenJson(const ThingsDocument::When& when) {
  nlohmann::ordered_json out = {{"date", when.date}};
  if (when.time) out["time"] = *when.time;
  return out;
}

}  // namespace

nlohmann::ordered_json ThingsDocument::Summary::toJson() const {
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
    for (const Entry& child : children) items.push_back(child.toJson());
    out["children"] = std::move(items);
  }
  return out;
}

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
  document.source.exportedAt =
      absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", exportedAt, absl::UTCTimeZone());
  Built built;
  built.count = sizeOf(document.items);
  built.summary = converter.summary();
  built.text = core::writeJson(document.toJson(),
                               {.sortedKeys = true, .escapeSlashes = false});
  return built;
}

std::int64_t ThingsDocument::count(const ThingsLibrary& library,
                                   const std::set<std::int64_t>& years,
                                   const absl::TimeZone& zone) {
  Converter converter(library, years, zone);
  return sizeOf(converter.items());
}

ThingsDocument::Summary ThingsDocument::summary(const ThingsLibrary& library,
                                                const absl::TimeZone& zone) {
  static const std::set<std::int64_t> kNoYears;
  return Converter(library, kNoYears, zone).summary();
}

}  // namespace orvanta::imports::things
