// Planning the reminders of 10,000 and 100,000 open tasks with timed starts
// and deadlines, a few all-day ones and a daily summary. The plan looks at
// each task once and keeps only the 60 earliest alerts in order, so the
// larger library should take at most 12x the smaller.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "reminders/alert_planner.h"

namespace {

using orvanta::engine::ClockTime;
using orvanta::engine::Item;
namespace reminders = orvanta::reminders;

const absl::Time kNow = absl::FromUnixSeconds(1'772'700'000);  // March 2026

std::string instant(absl::Time time) {
  return absl::FormatTime("%Y-%m-%d%ET%H:%M:%SZ", time, absl::UTCTimeZone());
}

std::vector<Item> library(int count) {
  std::vector<Item> items;
  items.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Item item;
    char id[9];
    std::snprintf(id, sizeof id, "%08x",
                  static_cast<unsigned>(i * 2654435761u));
    item.id = id;
    item.title = "Task " + std::to_string(i);
    item.state = "TODO";
    // Spread over a year, some in the past.
    const absl::Time start =
        kNow + absl::Minutes((i * 7919) % 525'600) - absl::Hours(24 * 30);
    if (i % 50 == 0) {
      item.scheduled = absl::FormatTime("%Y-%m-%d", start, absl::UTCTimeZone());
    } else {
      item.scheduledTime = ClockTime{.local = "09:00",
                                     .effectiveTimezone = "UTC",
                                     .instant = instant(start),
                                     .timezone = std::nullopt};
      item.deadlineTime = ClockTime{.local = "17:00",
                                    .effectiveTimezone = "UTC",
                                    .instant = instant(start + absl::Hours(8)),
                                    .timezone = std::nullopt};
    }
    items.push_back(std::move(item));
  }
  return items;
}

void BM_PlanAlerts(benchmark::State& state) {
  const std::vector<Item> items = library(static_cast<int>(state.range(0)));
  const reminders::ReminderPreferences settings{
      .enabled = true,
      .leadMinutes = reminders::ReminderLead::kFifteen,
      .summaryTime = "08:00",
      .overrides = {{items[1].id, reminders::ReminderLead::kMuted},
                    {items[2].id, reminders::ReminderLead::kDay}}};
  for (auto _ : state) {
    const reminders::AlertPlan plan = reminders::planAlerts(
        items, settings, "0123456789abcdef01234567", kNow, absl::UTCTimeZone());
    benchmark::DoNotOptimize(plan.scheduled.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_PlanAlerts)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
