// Building the import document of generated Things libraries of 10,000 and
// 100,000 rows: the larger should take at most 12x the smaller.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "absl/time/time.h"
#include "imports/things_document.h"
#include "imports/things_fixtures.h"
#include "imports/things_library.h"

namespace {

using orvanta::imports::things::ThingsDocument;
using orvanta::imports::things::ThingsLibrary;
using Task = ThingsLibrary::Task;

// Areas, projects with headings, loose and filed to-dos, closed rows over
// ten years, repeating rows and checklists, in one fixed mix.
ThingsLibrary generated(int rows) {
  namespace fx = orvanta::imports::things::fixtures;
  const std::string weekly = fx::Plist()
                                 .integer("fu", 256)
                                 .integer("fa", 1)
                                 .offsets({{{"wd", 2}}})
                                 .binary();
  ThingsLibrary library;
  // The added one keeps the divisor of the remainders below above zero: 10,000 rows give 6 areas
  // and 100,000 give 51.
  const int areas = rows / 2000 + 1;
  for (int a = 0; a < areas; ++a) {
    library.areas.push_back({"area-" + std::to_string(a),
                             "Area " + std::to_string(a), (a * 7) % areas});
  }
  // The latest project and heading, under which to-dos are filed. Row 0 sets the first and row 1
  // the second, so both are filled before row 2, the first to-do.
  std::string project;
  std::string heading;
  for (int i = 0; i < rows; ++i) {
    Task row;
    row.id = "row-" + std::to_string(i);
    row.title = "Row " + std::to_string(i) + " / with a slash";
    row.index = (i * 31) % 997;
    if (i % 50 == 0) {
      row.kind = Task::Kind::kProject;
      row.area = "area-" + std::to_string(i % areas);
      project = row.id;
    } else if (i % 50 == 1) {
      row.kind = Task::Kind::kHeading;
      row.project = project;
      heading = row.id;
    } else {
      // Where a to-do belongs: row 4 goes straight into the project, row 5 names only the heading,
      // row 2 only an area; row 3 starts in the inbox and row 7 in someday.
      switch (i % 4) {
        case 0:
          row.project = project;
          break;
        case 1:
          row.heading = heading;
          break;
        case 2:
          row.area = "area-" + std::to_string(i % areas);
          break;
        default:
          row.start = i % 8 == 3 ? Task::Start::kInbox : Task::Start::kSomeday;
      }
      row.notes = i % 3 == 0 ? "A note for row " + std::to_string(i) : "";
      // The date is packed into one integer, the year from bit 16, the month in bits 12 to 15, the
      // day in bits 7 to 11: row 5 gets 2025-06-06. Days stop at 28, which every month has.
      row.startDate = (2025 << 16) | ((i % 12 + 1) << 12) | ((i % 28 + 1) << 7);
      if (i % 20 == 5) row.rule = weekly;
      if (i % 6 == 0) row.tags = {"home", "errand"};
    }
    if (i % 10 == 7) {
      row.status = Task::Status::kCompleted;
      // Whole days from 1.5e9, so row 7 gets 1.5e9 + 7 * 86400. Read as Unix seconds, the dates
      // run from 2017 into 2027, the span of years both benchmarks pass.
      row.stopDate = 1.5e9 + static_cast<double>(i % 3650) * 86400;
    }
    library.tasks.push_back(std::move(row));
    if (i % 10 == 4) {
      // The row has been moved from, so its id is read back from the library. The positions run 3,
      // 2, 1, against the order of insertion.
      for (int c = 0; c < 3; ++c) {
        library.checklist.push_back({library.tasks.back().id,
                                     "Step " + std::to_string(c),
                                     Task::Status::kOpen, 3 - c});
      }
    }
  }
  return library;
}

const ThingsLibrary& library(int rows) {
  // Both benchmarks share one library per size, made at first use and outside the timed loops. A
  // std::map keeps its elements in place, so a returned reference survives later insertions.
  static std::map<int, ThingsLibrary> made;
  auto found = made.find(rows);
  if (found == made.end()) found = made.emplace(rows, generated(rows)).first;
  return found->second;
}

void BM_Build(benchmark::State& state) {
  const ThingsLibrary& rows = library(static_cast<int>(state.range(0)));
  std::set<std::int64_t> years;
  for (std::int64_t y = 2017; y <= 2027; ++y) years.insert(y);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ThingsDocument::build(
        rows, years, absl::FromUnixSeconds(1742000000), absl::UTCTimeZone()));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Build)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_Count(benchmark::State& state) {
  const ThingsLibrary& rows = library(static_cast<int>(state.range(0)));
  std::set<std::int64_t> years;
  for (std::int64_t y = 2017; y <= 2027; ++y) years.insert(y);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ThingsDocument::count(rows, years, absl::UTCTimeZone()));
  }
}
BENCHMARK(BM_Count)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
