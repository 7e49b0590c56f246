// The per-day layout of a refresh, eventsByDay, over 10,000 and 100,000
// generated events spread over a year in one zone: mostly one-hour events,
// some crossing midnight, some all-day ones, a few declined or of a calendar
// not chosen, and equal times with titles that differ only by number.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "calendar/day_layout.h"
#include "core/time_zone.h"

namespace {

namespace calendar = orvanta::calendar;

// Lays generated events out by day and times only that layout. events() builds the list for a
// count once, from a fixed seed, and keeps it, so that generation stays out of the timed loop and
// each run meets the same input. zone() serves both the generator and eventsByDay, so events are
// placed and read in one zone, or both in UTC if Europe/Berlin can't be loaded.
const absl::TimeZone& zone() {
  static const absl::TimeZone z = orvanta::core::loadTimeZone("Europe/Berlin")
                                      .value_or(absl::UTCTimeZone());
  return z;
}

const std::vector<calendar::CalendarEvent>& events(int count) {
  static std::map<int, std::vector<calendar::CalendarEvent>> made;
  auto it = made.find(count);
  if (it != made.end()) return it->second;
  std::mt19937 random(7);
  std::vector<calendar::CalendarEvent> out;
  out.reserve(static_cast<std::size_t>(count));
  const absl::CivilDay first(2025, 1, 1);
  for (int i = 0; i < count; ++i) {
    const absl::CivilDay day = first + static_cast<int>(random() % 365);
    calendar::CalendarEvent event;
    event.id = "event-" + std::to_string(i) + "@1740000000";
    event.calendar = random() % 10 == 0 ? "other" : "work";
    event.title = "Team " + std::to_string(random() % 50);
    event.declined = random() % 50 == 0;
    const int kind = static_cast<int>(random() % 10);
    if (kind == 0) {
      // The last day is zero to two days after the first, so an event from December 31 can end on
      // January 2, past the range the benchmark asks for.
      const absl::CivilDay last = day + static_cast<int>(random() % 3);
      event.when = calendar::AllDay{.first = absl::FormatCivilTime(day),
                                    .last = absl::FormatCivilTime(last)};
    } else {
      // The hour is added in civil time, so 0 to 23 stays within the day even when a clock change
      // makes it 23 or 25 hours long.
      const absl::Time start = absl::FromCivil(
          absl::CivilHour(day) + static_cast<int>(random() % 24), zone());
      // Five hours cross midnight from a start at 20:00 or later; one from 19:00 ends just at
      // midnight.
      const absl::Duration length = kind == 1 ? absl::Hours(5) : absl::Hours(1);
      event.when = calendar::Timed{.start = start, .end = start + length};
    }
    out.push_back(std::move(event));
  }
  return made.emplace(count, std::move(out)).first->second;
}

void BM_EventsByDay(benchmark::State& state) {
  const auto& all = events(static_cast<int>(state.range(0)));
  const std::set<std::string> chosen{"work"};
  std::size_t entries = 0;
  for (auto _ : state) {
    const calendar::DayEvents days =
        calendar::eventsByDay(all, "2025-01-01", "2025-12-31", zone(), chosen);
    // Reset on each pass, so the counter holds one layout's entries and not their sum over the
    // iterations.
    entries = 0;
    for (const auto& [day, list] : days) entries += list.size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_EventsByDay)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
