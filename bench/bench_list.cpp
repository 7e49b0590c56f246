// The rows of a list, read afresh as every redraw reads them, against
// reading the snapshot they come from (nlohmann::json::parse plus
// decodeSnapshot of the same document), over the generated documents of
// bench_snapshot (1,000, 10,000 and 100,000 tasks): rowGroups of "today",
// "upcoming", "outline" and a project's page, routeLines of "today" and of
// "outline" with a two-word search, and quick find's searchItems.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/snapshot.h"
#include "list/route_lines.h"
#include "list/row_groups.h"
#include "list/search.h"
#include "snapshot_gen.h"

namespace {

using orvanta::engine::LibrarySnapshot;
namespace list = orvanta::list;

const std::string& document(int tasks) {
  static std::map<int, std::string> documents;
  auto it = documents.find(tasks);
  if (it == documents.end()) {
    it =
        documents.emplace(tasks, orvanta::bench::generateSnapshot(tasks)).first;
  }
  return it->second;
}

const LibrarySnapshot& snapshot(int tasks) {
  static std::map<int, LibrarySnapshot> snapshots;
  auto it = snapshots.find(tasks);
  if (it == snapshots.end()) {
    // The day labels read the system zone; fix it for every run.
    setenv("TZ", "Europe/Paris", 1);
    it = snapshots
             .emplace(tasks, orvanta::engine::decodeSnapshot(
                                 nlohmann::json::parse(document(tasks))))
             .first;
  }
  return it->second;
}

std::size_t rowCount(const list::Groups& groups) {
  std::size_t rows = 0;
  for (const list::GroupRows& group : groups) rows += group.items.size();
  return rows;
}

// The page of the first project.
std::string projectRoute(const LibrarySnapshot& library) {
  for (const auto& folder : library.folders()) {
    if (folder.kind == "project") return "folder:" + folder.id;
  }
  return "folder:";
}

void BM_ParseAndDecode(benchmark::State& state) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const LibrarySnapshot decoded =
        orvanta::engine::decodeSnapshot(nlohmann::json::parse(text));
    benchmark::DoNotOptimize(decoded.items().data());
  }
}

void rowGroupsOf(benchmark::State& state, const std::string& route) {
  const LibrarySnapshot& library = snapshot(static_cast<int>(state.range(0)));
  const std::string path =
      route == "folder" ? projectRoute(library) : std::string(route);
  std::size_t rows = 0;
  for (auto _ : state) {
    const list::Groups groups = list::rowGroups(library, path, false);
    rows = rowCount(groups);
    benchmark::DoNotOptimize(groups.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_RowGroupsToday(benchmark::State& state) { rowGroupsOf(state, "today"); }
void BM_RowGroupsUpcoming(benchmark::State& state) {
  rowGroupsOf(state, "upcoming");
}
void BM_RowGroupsOutline(benchmark::State& state) {
  rowGroupsOf(state, "outline");
}
void BM_RowGroupsFolder(benchmark::State& state) {
  rowGroupsOf(state, "folder");
}

void routeLinesOf(benchmark::State& state, std::string_view route,
                  std::string_view search) {
  const LibrarySnapshot& library = snapshot(static_cast<int>(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) {
    const list::Groups groups = list::routeLines(
        library, {}, route, false, "", "", search, list::Ordering::kNatural);
    rows = rowCount(groups);
    benchmark::DoNotOptimize(groups.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_RouteLinesToday(benchmark::State& state) {
  routeLinesOf(state, "today", "");
}
void BM_RouteLinesOutlineSearch(benchmark::State& state) {
  routeLinesOf(state, "outline", "report cafe");
}

// A query no task matches reads every task.
void BM_SearchItems(benchmark::State& state) {
  const LibrarySnapshot& library = snapshot(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const auto found = list::searchItems(library.items(), "report cafe", 60);
    benchmark::DoNotOptimize(found.data());
  }
}

#define LIST_BENCHMARK(name)                                    \
  BENCHMARK(name)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit( \
      benchmark::kMillisecond)

LIST_BENCHMARK(BM_ParseAndDecode);
LIST_BENCHMARK(BM_RowGroupsToday);
LIST_BENCHMARK(BM_RowGroupsUpcoming);
LIST_BENCHMARK(BM_RowGroupsOutline);
LIST_BENCHMARK(BM_RowGroupsFolder);
LIST_BENCHMARK(BM_RouteLinesToday);
LIST_BENCHMARK(BM_RouteLinesOutlineSearch);
LIST_BENCHMARK(BM_SearchItems);

}  // namespace
