#include "calendar/day_layout.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <tuple>
#include <type_traits>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/node_hash_map.h"
#include "absl/time/civil_time.h"
#include "core/text.h"

namespace orvanta::calendar {
namespace {

// The key read as three whole numbers between "-"s, empty pieces and pieces
// that are no number dropped; none unless exactly three remain and they form
// a date (out-of-range parts are not carried over).
std::optional<absl::CivilDay> civilDay(std::string_view key) {
  long long parts[3] = {0, 0, 0};
  int count = 0;
  while (!key.empty()) {
    const std::size_t dash = key.find('-');
    const std::string_view piece = key.substr(0, dash);
    key = dash == std::string_view::npos ? std::string_view()
                                         : key.substr(dash + 1);
    if (piece.empty()) continue;
    long long value = 0;
    const auto [end, error] =
        std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) continue;
    if (count == 3) return std::nullopt;
    parts[count++] = value;
  }
  if (count != 3 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 ||
      parts[2] > 31 || parts[0] < -1'000'000 || parts[0] > 1'000'000) {
    return std::nullopt;
  }
  const absl::CivilDay day(parts[0], static_cast<int>(parts[1]),
                           static_cast<int>(parts[2]));
  if (day.month() != parts[1] || day.day() != parts[2]) return std::nullopt;
  return day;
}

std::string keyOf(absl::CivilDay day) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d",
                static_cast<long long>(day.year()), day.month(), day.day());
  return buffer;
}

// The first moment of `day`: its midnight, or when the zone skips that, the
// transition that starts the day.
absl::Time startOfDay(absl::CivilDay day, const absl::TimeZone& zone) {
  const absl::TimeZone::TimeInfo info = zone.At(absl::CivilSecond(day));
  return info.kind == absl::TimeZone::TimeInfo::SKIPPED ? info.trans : info.pre;
}

// The sort key of dayOrder without the titles and ids.
std::tuple<int, absl::Time, absl::Time> timeKey(const Span& span) {
  struct Key {
    std::tuple<int, absl::Time, absl::Time> operator()(const span::AllDay&) {
      return {0, absl::InfinitePast(), absl::InfinitePast()};
    }
    std::tuple<int, absl::Time, absl::Time> operator()(const span::Until& s) {
      return {1, s.end, s.end};
    }
    std::tuple<int, absl::Time, absl::Time> operator()(const span::From& s) {
      return {2, s.start, absl::InfiniteFuture()};
    }
    std::tuple<int, absl::Time, absl::Time> operator()(const span::Timed& s) {
      return {2, s.start, s.end};
    }
  };
  return std::visit(Key{}, span);
}

// The days being filled: small entries (the event's position and the span,
// kept as its time key) until the end, where each day is sorted and each
// entry made once.
class Layout {
 public:
  Layout(const std::vector<CalendarEvent>& events, absl::CivilDay first,
         absl::CivilDay last)
      : events_(events), first_(first), last_(last) {}

  [[nodiscard]] absl::CivilDay first() const { return first_; }
  [[nodiscard]] absl::CivilDay last() const { return last_; }

  void add(std::size_t event, absl::CivilDay day, const Span& span) {
    const auto [rank, early, late] = timeKey(span);
    days_[day - first_].push_back(
        Entry{.early = early,
              .late = late,
              .event = static_cast<std::uint32_t>(event),
              .rank = static_cast<std::uint8_t>(rank),
              .shape = static_cast<std::uint8_t>(span.index())});
  }

  [[nodiscard]] DayEvents finish() && {
    std::vector<std::int64_t> offsets;
    offsets.reserve(days_.size());
    for (const auto& [offset, entries] : days_) offsets.push_back(offset);
    std::sort(offsets.begin(), offsets.end());
    DayEvents out;
    for (const std::int64_t offset : offsets) {
      std::vector<Entry>& entries = days_[offset];
      const absl::CivilDay day = first_ + offset;
      sortDay(entries);
      std::vector<DayEvent> list;
      list.reserve(entries.size());
      DayKey key = keyOf(day);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // The ids' texts live apart from the events.
        if (i + kAhead < entries.size()) {
          __builtin_prefetch(events_[entries[i + kAhead].event].id.data());
        }
        const Entry& e = entries[i];
        list.emplace_back(Made{events_[e.event], key, e});
      }
      out.emplace_hint(out.end(), std::move(key), std::move(list));
    }
    return out;
  }

 private:
  // timeKey's parts, with the span's alternative to make it again.
  struct Entry {
    absl::Time early;
    absl::Time late;
    std::uint32_t event;
    std::uint8_t rank;
    std::uint8_t shape;
    // The title's collation key, set only in runs of equal times.
    const std::string* title = nullptr;
  };

  // A DayEvent built in its place in the list, with no temporary to move.
  struct Made {
    const CalendarEvent& event;
    const DayKey& day;
    const Entry& entry;
    // Implicit: emplace_back converts it.
    operator DayEvent() const {
      return DayEvent{.event = event, .day = day, .span = spanOf(entry)};
    }
  };

  static constexpr std::size_t kAhead = 4;

  // The events of a large set are far apart and met out of order.
  static void prefetch(const CalendarEvent* event) {
    const char* bytes = reinterpret_cast<const char*>(event);
    for (std::size_t at = 0; at < sizeof(CalendarEvent); at += 64) {
      __builtin_prefetch(bytes + at);
    }
  }

  static bool earlier(const Entry& a, const Entry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.early != b.early) return a.early < b.early;
    return a.late < b.late;
  }

  static bool sameTime(const Entry& a, const Entry& b) {
    return a.rank == b.rank && a.early == b.early && a.late == b.late;
  }

  static_assert(
      std::is_same_v<std::variant_alternative_t<0, Span>, span::Timed> &&
      std::is_same_v<std::variant_alternative_t<1, Span>, span::From> &&
      std::is_same_v<std::variant_alternative_t<2, Span>, span::Until>);
  static Span spanOf(const Entry& e) {
    switch (e.shape) {
      case 0:
        return span::Timed{.start = e.early, .end = e.late};
      case 1:
        return span::From{.start = e.early};
      case 2:
        return span::Until{.end = e.early};
      default:
        return span::AllDay{};
    }
  }

  // dayOrder, with each title's collation key made once: by time first, then
  // only the runs of equal times by title and id (and by position, so equal
  // entries keep one order).
  void sortDay(std::vector<Entry>& entries) {
    std::sort(entries.begin(), entries.end(), earlier);
    // Title keys for the entries that share their time with a neighbour;
    // every event is asked for ahead, as the copy reads them all next.
    const std::size_t count = entries.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kAhead < count) prefetch(&events_[entries[i + kAhead].event]);
      if ((i > 0 && sameTime(entries[i - 1], entries[i])) ||
          (i + 1 < count && sameTime(entries[i], entries[i + 1]))) {
        entries[i].title = &titleKey(entries[i].event);
      }
    }
    for (auto run = entries.begin(); run != entries.end();) {
      auto end = std::find_if(run + 1, entries.end(), [&](const Entry& e) {
        return !sameTime(e, *run);
      });
      if (end - run > 1) {
        std::sort(run, end, [&](const Entry& a, const Entry& b) {
          if (a.title != b.title) {
            const int order = a.title->compare(*b.title);
            if (order != 0) return order < 0;
          }
          const int ids = events_[a.event].id.compare(events_[b.event].id);
          if (ids != 0) return ids < 0;
          return a.event < b.event;
        });
      }
      run = end;
    }
  }

  // The collation key of a title, made once per title.
  const std::string& titleKey(std::uint32_t event) {
    const std::string& title = events_[event].title;
    auto [it, added] = titleKeys_.try_emplace(title);
    if (added) it->second = core::localizedSortKey(title);
    return it->second;
  }

  const std::vector<CalendarEvent>& events_;
  absl::CivilDay first_;
  absl::CivilDay last_;
  // Entries under their day's distance from the first.
  absl::flat_hash_map<std::int64_t, std::vector<Entry>> days_;
  // Stable addresses: node map.
  absl::node_hash_map<std::string, std::string> titleKeys_;
};

void layTimed(std::size_t index, const Timed& when, const absl::TimeZone& zone,
              Layout& layout) {
  if (when.end < when.start) return;
  const absl::CivilDay startDay = absl::ToCivilDay(when.start, zone);
  const absl::CivilDay endDay = absl::ToCivilDay(when.end, zone);
  absl::CivilDay lastDay = endDay;
  if (when.end > when.start && startDay < endDay &&
      when.end == startOfDay(endDay, zone)) {
    lastDay = endDay - 1;
  }
  const bool startsAtMidnight = startOfDay(startDay, zone) == when.start;
  const bool singleDay = startDay == lastDay;
  const absl::CivilDay from = std::max(layout.first(), startDay);
  const absl::CivilDay to = std::min(layout.last(), lastDay);
  for (absl::CivilDay day = from; day <= to; ++day) {
    Span span = span::AllDay{};
    if (singleDay) {
      if (!startsAtMidnight || startOfDay(day + 1, zone) != when.end) {
        span = span::Timed{.start = when.start, .end = when.end};
      }
    } else if (day == startDay) {
      if (!startsAtMidnight) span = span::From{.start = when.start};
    } else if (day == lastDay) {
      span = span::Until{.end = when.end};
    }
    layout.add(index, day, span);
  }
}

void layAllDay(std::size_t index, const AllDay& when, Layout& layout) {
  const std::optional<absl::CivilDay> first = civilDay(when.first);
  const std::optional<absl::CivilDay> last = civilDay(when.last);
  if (!first.has_value() || !last.has_value() || *last < *first) return;
  const absl::CivilDay to = std::min(layout.last(), *last);
  for (absl::CivilDay day = std::max(layout.first(), *first); day <= to;
       ++day) {
    layout.add(index, day, span::AllDay{});
  }
}

}  // namespace

std::optional<absl::Time> startOfDayKey(std::string_view key,
                                        const absl::TimeZone& zone) {
  const std::optional<absl::CivilDay> day = civilDay(key);
  if (!day.has_value()) return std::nullopt;
  return startOfDay(*day, zone);
}

DayEvents eventsByDay(const std::vector<CalendarEvent>& events,
                      std::string_view first, std::string_view last,
                      const absl::TimeZone& zone,
                      const std::set<std::string>& calendars) {
  const std::optional<absl::CivilDay> firstDay = civilDay(first);
  const std::optional<absl::CivilDay> lastDay = civilDay(last);
  if (!firstDay.has_value() || !lastDay.has_value() || *lastDay < *firstDay ||
      calendars.empty()) {
    return {};
  }
  Layout layout(events, *firstDay, *lastDay);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const CalendarEvent& event = events[i];
    if (event.declined || event.cancelled ||
        !calendars.contains(event.calendar)) {
      continue;
    }
    if (const auto* timed = std::get_if<Timed>(&event.when)) {
      layTimed(i, *timed, zone, layout);
    } else {
      layAllDay(i, std::get<AllDay>(event.when), layout);
    }
  }
  return std::move(layout).finish();
}

bool dayOrder(const DayEvent& a, const DayEvent& b) {
  const auto keyA = timeKey(a.span);
  const auto keyB = timeKey(b.span);
  if (keyA != keyB) return keyA < keyB;
  const int titles = core::localizedCompare(a.event.title, b.event.title);
  if (titles != 0) return titles < 0;
  return a.event.id < b.event.id;
}

}  // namespace orvanta::calendar
