// The rows of a smart list over all open tasks with a tag and a two-word text
// filter, over the generated snapshots of bench_snapshot with 10,000 and
// 100,000 tasks. The filters are built once per evaluation and each task is
// tested once, so the larger library should take at most 12x the smaller.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/snapshot.h"
#include "smartlists/smart_list.h"
#include "snapshot_gen.h"

namespace {

using orvanta::engine::LibrarySnapshot;
using orvanta::smartlists::SmartList;

const LibrarySnapshot& snapshot(int tasks) {
  static std::map<int, LibrarySnapshot> snapshots;
  auto it = snapshots.find(tasks);
  if (it == snapshots.end()) {
    setenv("TZ", "Europe/Paris", 1);
    it = snapshots
             .emplace(tasks,
                      orvanta::engine::decodeSnapshot(nlohmann::json::parse(
                          orvanta::bench::generateSnapshot(tasks))))
             .first;
  }
  return it->second;
}

void BM_Rows(benchmark::State& state) {
  const LibrarySnapshot& library = snapshot(static_cast<int>(state.range(0)));
  SmartList list = SmartList::makeNew();
  list.name = "Work";
  list.tag = "work";
  list.text = "number ordinary";
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto found = list.rows(library);
    rows = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Rows)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
