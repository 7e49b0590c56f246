// Next occurrences of common repeat rules anchored decades back: each must
// cost microseconds, whatever the distance to today.
#include <string>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "benchmark/benchmark.h"
#include "recur/civil.h"
#include "recur/next.h"
#include "recur/roll.h"
#include "recur/rule.h"
#include "temporal/temporal.h"

namespace {

using zorvil::recur::BigInt;
using zorvil::recur::CivilDate;

// 1994-03-07 is a Monday and 2024-05-10 a Friday, 11,022 days later. A search that walked day by
// day from the anchor would show up plainly here. 11,022 is 3 times 3,674, so for the three-day
// rule today lies exactly on the anchor's grid.
const CivilDate kAnchor{BigInt(1994), 3, 7};
const CivilDate kToday{BigInt(2024), 5, 10};

void BM_NextDate(benchmark::State& state, const char* rule) {
  for (auto _ : state) {
    auto next = zorvil::recur::NextDate(rule, kAnchor, kToday);
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK_CAPTURE(BM_NextDate, daily_catching_up, "++1d");
BENCHMARK_CAPTURE(BM_NextDate, every_3_days_catching_up, "++3d");
BENCHMARK_CAPTURE(BM_NextDate, monthly_catching_up, "++1m");
BENCHMARK_CAPTURE(BM_NextDate, weekly_on_days, "w:mon,wed,fri");
BENCHMARK_CAPTURE(BM_NextDate, weekly_one_hop, "+w:mon,wed,fri");
BENCHMARK_CAPTURE(BM_NextDate, monthly_last_weekday, "m:lastfri");
BENCHMARK_CAPTURE(BM_NextDate, yearly_ordinal_weekday, "y:11:4thu");

void BM_NextTemporalDate(benchmark::State& state, const char* rule) {
  absl::TimeZone zone;
  absl::LoadTimeZone("Europe/Paris", &zone);
  // The clock stands at 10:00 Paris time, half an hour past the value's 09:30, so today's time of
  // day has already gone by. Zone and context are built once, ahead of the loop, and stay out of
  // the figure.
  auto context = zorvil::temporal::NewContext(
      absl::FromCivil(absl::CivilMinute(2024, 5, 10, 10, 0), zone),
      "Europe/Paris", 24);
  zorvil::temporal::Value value;
  // The same day as kAnchor, here with a plain integer year.
  value.Date = {1994, 3, 7};
  value.LocalTime = "09:30";
  value.Timezone = "Europe/Paris";
  for (auto _ : state) {
    auto next =
        zorvil::recur::NextTemporalDate(rule, true, nullptr, value, *context);
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK_CAPTURE(BM_NextTemporalDate, daily_catching_up, "++1d");
BENCHMARK_CAPTURE(BM_NextTemporalDate, weekly_on_days, "w:mon,wed,fri");
BENCHMARK_CAPTURE(BM_NextTemporalDate, monthly_last_weekday, "m:lastfri");

void BM_Parse(benchmark::State& state, const char* text) {
  for (auto _ : state) {
    auto parsed = zorvil::recur::Parse(text, ".+");
    benchmark::DoNotOptimize(parsed);
  }
}
// The list is out of order, names 15 twice and mixes upper and lower case, so the parser gets text
// that is not in a tidy form.
BENCHMARK_CAPTURE(BM_Parse, schedule, "2M:15,1,LAST,2thursday,15");
BENCHMARK_CAPTURE(BM_Parse, phrase, "the first and third monday of the month");

void BM_Cookie(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zorvil::recur::Cookie("m:1,15,last"));
  }
}
BENCHMARK(BM_Cookie);

}  // namespace
