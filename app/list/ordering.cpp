/*
 * Sorts task rows and supplies the texts shown with them. sortedItems picks a key for the order,
 * and sortedByKey computes that key once per row, sorts the key and pointer pairs and writes the
 * pointers back. Deadlines go through deadlineOrder, which turns each one into a moment so that
 * timed and untimed deadlines compare. The tag and context lists share allOf, which walks the
 * snapshot's items. Nothing is kept between calls.
 */
#include "list/ordering.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/time/civil_time.h"
#include "core/characters.h"
#include "core/text.h"
#include "engine/day_keys.h"
#include "engine/snapshot_clock.h"

namespace orvanta::list {
namespace {

// Indexed by the enum's value, so the texts must follow the enumerators' order: kOldest is 2 and
// gives Longest on List.
constexpr std::string_view kOrderingTexts[] = {
    "List Order", "Nearest Deadline", "Longest on List", "Priority", "Title"};

// A missing text sorts after every digit and letter.
constexpr std::string_view kMissing = "~";

// Sorts `items` stably by the key each one is given once.
template <typename Key, typename KeyOf>
Rows sortedByKey(Rows items, KeyOf&& keyOf) {
  std::vector<std::pair<Key, const engine::Item*>> keyed;
  keyed.reserve(items.size());
  for (const engine::Item* item : items) keyed.emplace_back(keyOf(*item), item);
  // Only the keys are compared; comparing whole pairs would break ties by address and lose the
  // input order.
  std::stable_sort(
      keyed.begin(), keyed.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) items[i] = keyed[i].second;
  return items;
}

template <typename Field>
std::vector<std::string> allOf(const engine::LibrarySnapshot& library,
                               Field field) {
  // The views refer to the library's strings, not to those in out, which move when the vector
  // grows.
  absl::flat_hash_set<std::string_view> seen;
  std::vector<std::string> out;
  for (const engine::Item& item : library.items()) {
    for (const std::string& text : item.*field) {
      if (seen.insert(text).second) out.push_back(text);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::string_view rawValue(Ordering ordering) {
  return kOrderingTexts[static_cast<std::size_t>(ordering)];
}

std::optional<Ordering> ordering(std::string_view raw) {
  for (const Ordering order : kOrderings) {
    if (rawValue(order) == raw) return order;
  }
  return std::nullopt;
}

std::string stateLabel(const engine::Item& item) {
  if (item.state == "TODO") return "To Do";
  if (item.state == "NEXT") return "Next Action";
  if (item.state == "WAITING") return "Waiting";
  return core::capitalizedWords(QString::fromStdString(item.state))
      .toStdString();
}

std::optional<std::string> earliestDay(const engine::Item& item) {
  if (item.scheduled.has_value() && item.deadline.has_value()) {
    // Text order equals date order as long as both are zero-padded: 2026-03-02 comes before
    // 2026-03-04.
    return std::min(*item.scheduled, *item.deadline);
  }
  return item.scheduled.has_value() ? item.scheduled : item.deadline;
}

Rows sortedItems(Rows items, const engine::LibrarySnapshot& library,
                 Ordering order) {
  switch (order) {
    case Ordering::kNatural:
      return items;
    case Ordering::kDeadlines:
      return deadlineOrder(std::move(items), library.timezone());
    case Ordering::kOldest:
      return sortedByKey<std::string_view>(
          std::move(items), [](const engine::Item& item) {
            return item.created.has_value() ? std::string_view(*item.created)
                                            : kMissing;
          });
    case Ordering::kPriority:
      return sortedByKey<std::string_view>(
          std::move(items), [](const engine::Item& item) {
            return item.priority.has_value() ? std::string_view(*item.priority)
                                             : kMissing;
          });
    case Ordering::kTitle:
      // The key is computed from the title, so each pair owns a string here instead of a view into
      // the item.
      return sortedByKey<std::string>(
          std::move(items), [](const engine::Item& item) {
            return core::localizedSortKey(item.title);
          });
  }
  return items;
}

Rows deadlineOrder(Rows items, std::string_view timezone) {
  const absl::TimeZone zone = engine::calendarFor(timezone);
  return sortedByKey<absl::Time>(
      std::move(items), [&zone](const engine::Item& item) {
        if (item.deadlineTime.has_value()) {
          if (const std::optional<absl::Time> instant =
                  engine::dateFromText(item.deadlineTime->instant)) {
            return *instant;
          }
        }
        // Rows without a usable day get the same infinite key, so they end up last in their input
        // order.
        if (!item.deadline.has_value()) return absl::InfiniteFuture();
        // The end of the deadline day is the start of the next one there.
        const std::optional<absl::Time> day =
            engine::dateFromDayKey(*item.deadline);
        if (!day.has_value()) return absl::InfiniteFuture();
        // dateFromDayKey gives a moment in UTC, so its day is read in UTC and only the midnight
        // after it in the given zone. In Paris, 2026-03-05 ends at 23:00 UTC that day, so a
        // deadline timed 23:30 UTC comes after it.
        return absl::FromCivil(absl::ToCivilDay(*day, absl::UTCTimeZone()) + 1,
                               zone);
      });
}

std::vector<std::string> allContexts(const engine::LibrarySnapshot& library) {
  return allOf(library, &engine::Item::contexts);
}

std::vector<std::string> allTags(const engine::LibrarySnapshot& library) {
  return allOf(library, &engine::Item::tags);
}

}  // namespace orvanta::list
