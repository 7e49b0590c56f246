/*
 * Turns one task into the chips shown under its title. rowMeta pushes the leading chips in display
 * order, taking their wording from stateText and ageText, then adds the trailing markers and
 * leaves the date chips to dateFields. A chip may carry a drop level; dropLevels collects the
 * levels present and fields filters the chips against one of them, so a caller can walk up the
 * levels until the row fits. No state is kept here between calls, though ageText also depends on
 * the process's local time zone.
 */
#include "list/row_meta.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "absl/time/civil_time.h"
#include "engine/checklist_forms.h"
#include "engine/day_keys.h"
#include "list/day_labels.h"
#include "list/search.h"

namespace orvanta::list {
namespace {

using Field = RowMeta::Field;
using Kind = RowMeta::Kind;

// Indexed by the numeric value of RowMeta::Kind, so the order must match the enum: kTag is 6 and
// gives "tag". A kind added in the middle without its name here shifts the later names, and the
// last kind then reads past the end.
constexpr std::string_view kKindNames[] = {
    "priority", "age",       "attribution", "state", "place",    "context",
    "tag",      "checklist", "note",        "link",  "children", "workflow"};

bool isClosedState(const engine::Item& item) {
  return item.state == "DONE" || item.state == "CANCELLED";
}

std::string followUpDelay(std::int64_t days) {
  if (days == 0) return "Same day";
  if (days == 1) return "1 day later";
  return std::to_string(days) + " days later";
}

// " · " and the zone a clock time names, when it names one.
std::string zoneSuffix(const core::Boxed<engine::ClockTime>& time) {
  // The first test guards the second: `time->` needs a value. A missing time and a time without a
  // zone both give an empty suffix.
  if (!time.has_value() || !time->timezone.has_value()) return {};
  return " \u00b7 " + *time->timezone;
}

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty: an empty string matches at every position and the loop
// would not end.
std::string replacedAll(std::string text, std::string_view from,
                        std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The state chip of a task in a sequence, or none.
std::optional<std::string> chainText(const engine::LibrarySnapshot& library,
                                     const engine::Item& item) {
  // Dereferenced without a check, so the caller must have tested item.chain first, as stateText
  // does.
  const engine::Chain& chain = *item.chain;
  if (chain.active) {
    // A next id that resolves to no task falls through to the lookup of the step before, just as
    // an inactive chain does.
    if (const engine::Item* next = library.item(chain.nextId)) {
      if (chain.delayDays == 0) return "Then " + next->title + " immediately";
      return "Then " + next->title + " in " + std::to_string(chain.delayDays) +
             (chain.delayDays == 1 ? " day" : " days");
    }
  }
  if (const engine::Item* before = library.chainedBefore(item.id)) {
    return "After " + before->title;
  }
  return std::nullopt;
}

}  // namespace

std::string_view kindName(RowMeta::Kind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

// The short wording and the drop level are left out, so a chip keeps its identity when its level
// changes. The note marker, having no text, is just "note:".
std::string RowMeta::Field::identity() const {
  return std::string(kindName(kind)) + ":" + text;
}

std::string RowMeta::DateField::identity() const {
  return (deadline ? "due:" : "start:") + text;
}

// The first source that applies wins, so the order of the tests is the precedence: a task with
// both a weather hold and a repeat rule shows the hold.
std::optional<std::string> stateText(const engine::LibrarySnapshot& library,
                                     const engine::Item& item,
                                     std::string_view libraryNamespace,
                                     const core::Defaults& defaults) {
  if (item.weatherHold.has_value()) {
    return item.weatherHold->label(libraryNamespace, defaults);
  }
  if (item.flow.has_value()) {
    // A current id that matches no step falls through to the chain, the repeat rule and the rest.
    if (const engine::TaskFlow::Step* step =
            item.flow->step(item.flow->currentId)) {
      // A single follow-up is named with its delay if its id resolves to a step; otherwise the
      // count below is used.
      if (step->next.size() == 1) {
        if (const engine::TaskFlow::Step* then =
                item.flow->step(step->next[0].id)) {
          return "Then " + then->title + " \u00b7 " +
                 followUpDelay(step->next[0].delayDays);
        }
      }
      return std::to_string(step->next.size()) + " follow-ups";
    }
  }
  // Returns even when chainText finds nothing, so a chained task shows neither its repeat rule nor
  // "Waiting".
  if (item.chain.has_value()) return chainText(library, item);
  if (item.recurrenceHuman.has_value()) return *item.recurrenceHuman;
  // "Waiting" is considered only without a delegation; a delegated task in that state shows its
  // assignee, else the mode, else "Delegate".
  if (!item.delegation.has_value()) {
    if (item.state == "WAITING") return "Waiting";
    return std::nullopt;
  }
  const engine::Delegation& delegation = *item.delegation;
  if (delegation.assignee.has_value()) return delegation.assignee;
  if (delegation.mode.has_value()) return delegation.mode;
  return "Delegate";
}

std::string ageText(const engine::Item& item, std::string_view today) {
  const std::optional<absl::Time> created =
      item.created.has_value() ? noonDate(*item.created) : std::nullopt;
  const std::optional<absl::Time> now = noonDate(today);
  if (!created.has_value() || !now.has_value()) return "Date added unknown";
  const absl::TimeZone zone = absl::LocalTimeZone();
  // Subtracting civil days counts calendar days, not 24-hour spans: March 28 to March 31 is 3 even
  // where a clock change shortens one of them.
  const std::int64_t days =
      absl::ToCivilDay(*now, zone) - absl::ToCivilDay(*created, zone);
  // Also takes a creation day in the future: created March 9 with today March 5 gives -4.
  if (days < 1) return "Added today";
  if (days == 1) return "1 day on list";
  return std::to_string(days) + " days on list";
}

std::vector<RowMeta::DateField> dateFields(const engine::Item& item,
                                           std::string_view route,
                                           std::string_view today) {
  std::vector<RowMeta::DateField> dates;
  if (isClosedState(item)) return dates;
  if (item.scheduled.has_value() &&
      !(route == "today" && !item.scheduledTime.has_value() &&
        *item.scheduled == today)) {
    dates.push_back(
        {false, item.scheduledTime.has_value(),
         dateTimeLabel(*item.scheduled, item.scheduledTime, today),
         RowMeta::Tone::kPlain,
         "Starts " + *item.scheduled + zoneSuffix(item.scheduledTime)});
  }
  if (item.deadline.has_value()) {
    const std::string& deadline = *item.deadline;
    const bool timed = item.deadlineTime.has_value();
    // The label follows "Due " or "Overdue", so "Tomorrow" turns into "Due tomorrow"; the start
    // chip's label stands alone and keeps its capital.
    const std::string label =
        replacedAll(dateTimeLabel(deadline, item.deadlineTime, today),
                    "Tomorrow", "tomorrow");
    RowMeta::DateField chip{
        true,
        timed,
        {},
        RowMeta::Tone::kPlain,
        "Deadline " + deadline + zoneSuffix(item.deadlineTime)};
    // Comparing strings orders the days correctly because "YYYY-MM-DD" has fixed width, largest
    // unit first. The clock time plays no part: a deadline earlier today is still kSoon, not
    // kLate.
    if (deadline < today) {
      chip.text = "Overdue \u00b7 " + label;
      chip.tone = RowMeta::Tone::kLate;
    } else if (deadline > today) {
      chip.text = "Due " + label;
    } else {
      chip.text = timed ? "Due " + label : "Due today";
      chip.tone = RowMeta::Tone::kSoon;
    }
    dates.push_back(std::move(chip));
  }
  return dates;
}

// The drop levels handed out here form one scale: 0 the trailing age, 1 further contexts and tags,
// 2 the first tag, 3 and 4 the second and first context, 5 the link, 6 the checklist or note, 7
// the children. Priority, leading age, attribution, state and place carry none and outlast them
// all.
RowMeta rowMeta(const engine::LibrarySnapshot& library,
                const engine::Item& item, const RowScope& scope,
                const core::Defaults& defaults) {
  RowMeta meta;
  std::vector<Field>& chips = meta.leading;
  const bool proposed = item.state == "PROPOSED";
  if (item.priority.has_value()) {
    chips.push_back({Kind::kPriority, *item.priority, {}, {}});
  }
  if (scope.ageFirst) {
    chips.push_back({Kind::kAge, ageText(item, scope.today), {}, {}});
  }
  if (proposed && item.proposedBy.has_value()) {
    chips.push_back({Kind::kAttribution,
                     "Proposed by " + item.proposedBy->name,
                     "By " + item.proposedBy->name,
                     {}});
  }
  if (std::optional<std::string> state =
          stateText(library, item, scope.libraryNamespace, defaults)) {
    chips.push_back({Kind::kState, std::move(*state), {}, {}});
  } else if (proposed && !item.proposedBy.has_value() && !scope.review) {
    chips.push_back({Kind::kState, "For review", {}, {}});
  }
  if (scope.metadata) {
    // A task without a section counts as "root", so a scope listing "root" hides the place of such
    // tasks.
    if (!scope.sections.contains(item.sectionId.value_or("root"))) {
      if (std::optional<std::string> place = placePath(library, item)) {
        chips.push_back({Kind::kPlace, std::move(*place), {}, {}});
      }
    }
    // Levels run 4, 3, then 1 for each further context. The group's own context is skipped before
    // a level is used, so the first chip shown still gets 4.
    std::int64_t contextDrop = 4;
    for (const std::string& context : item.contexts) {
      if (context == scope.context) continue;
      chips.push_back({Kind::kContext, context, {}, contextDrop});
      contextDrop = contextDrop == 4 ? 3 : 1;
    }
    std::int64_t tagDrop = 2;
    for (const std::string& tag : item.tags) {
      chips.push_back({Kind::kTag, "#" + tag, {}, tagDrop});
      tagDrop = 1;
    }
  }
  // Excluding ageFirst avoids a second age chip. Here the age has level 0 and is the first to go.
  if (scope.ages && !scope.ageFirst) {
    chips.push_back({Kind::kAge, ageText(item, scope.today), {}, 0});
  }

  // The trailing markers: at most two, children over the link.
  const std::size_t trailing = chips.size();
  const std::vector<const engine::ChecklistItem*> entries =
      engine::checklistEntries(item);
  if (!entries.empty()) {
    // Done and cancelled entries both count as closed, and a missing flag counts as open: one done
    // and one cancelled out of five give "2/5".
    const auto closed = std::count_if(
        entries.begin(), entries.end(), [](const engine::ChecklistItem* e) {
          return e->done.value_or(false) || e->cancelled.value_or(false);
        });
    chips.push_back(
        {Kind::kChecklist,
         std::to_string(closed) + "/" + std::to_string(entries.size()),
         {},
         6});
  } else if (!engine::notesWithoutCaptureLine(item).empty()) {
    chips.push_back({Kind::kNote, "", {}, 6});
  }
  if (!item.links.empty()) chips.push_back({Kind::kLink, "", {}, 5});
  if (item.childCount > 0) {
    // Checklist and note exclude each other, so two markers here mean the second is the link. That
    // is why find_if is sure to find one and erase gets a valid iterator.
    if (chips.size() - trailing == 2) {
      chips.erase(
          std::find_if(chips.begin() + trailing, chips.end(),
                       [](const Field& f) { return f.kind == Kind::kLink; }));
    }
    chips.push_back({Kind::kChildren, std::to_string(item.childCount), {}, 7});
  }

  meta.dates = dateFields(item, scope.route, scope.today);
  meta.approve = proposed && !item.archived;
  return meta;
}

std::vector<std::int64_t> dropLevels(const std::vector<RowMeta::Field>& chips) {
  std::vector<std::int64_t> levels;
  for (const Field& chip : chips) {
    if (chip.drop.has_value()) levels.push_back(*chip.drop);
  }
  // unique removes only neighbouring duplicates, so the sort must come first: 0, 1, 2, 4, 1
  // becomes 0, 1, 2, 4.
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  return levels;
}

std::vector<RowMeta::Field> fields(const std::vector<RowMeta::Field>& chips,
                                   std::optional<std::int64_t> keptAt) {
  if (!keptAt.has_value()) return chips;
  // `keptAt` is the highest level left out: at 2 a chip of level 2 goes and one of level 4 stays.
  // The largest value also removes the chips without a level, leaving an empty row.
  const bool keepUnlevelled =
      *keptAt != std::numeric_limits<std::int64_t>::max();
  std::vector<Field> kept;
  for (const Field& chip : chips) {
    if (chip.drop.has_value() ? *chip.drop > *keptAt : keepUnlevelled) {
      kept.push_back(chip);
    }
  }
  return kept;
}

}  // namespace orvanta::list
