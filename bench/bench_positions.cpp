// Every task's four keyboard reorder positions and its Move to End position,
// as the rows of a list ask for them, over the generated documents of
// bench_snapshot (10,000 and 100,000 tasks). The cost per task should not
// grow with the library: 100,000 tasks cost at most 12 times 10,000.
#include <benchmark/benchmark.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/snapshot.h"
#include "ordering/task_position.h"
#include "snapshot_gen.h"

namespace {

using orvanta::engine::LibrarySnapshot;
namespace ordering = orvanta::ordering;

const LibrarySnapshot& snapshot(int tasks) {
  static std::map<int, LibrarySnapshot> snapshots;
  auto it = snapshots.find(tasks);
  if (it == snapshots.end()) {
    LibrarySnapshot library = orvanta::engine::decodeSnapshot(
        nlohmann::json::parse(orvanta::bench::generateSnapshot(tasks)));
    library.history =
        orvanta::engine::UndoLog{std::nullopt, std::nullopt, "s1.bench"};
    it = snapshots.emplace(tasks, std::move(library)).first;
  }
  return it->second;
}

void BM_ReorderAndEndPositions(benchmark::State& state) {
  const LibrarySnapshot& library = snapshot(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t offered = 0;
    for (const auto& item : library.items()) {
      for (const ordering::Reorder command : ordering::kReorders) {
        offered += ordering::position(library, item, command, false, false)
                       .has_value();
      }
      offered += ordering::endPosition(library, item, false, false).has_value();
    }
    benchmark::DoNotOptimize(offered);
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(library.items().size()));
}

BENCHMARK(BM_ReorderAndEndPositions)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
