// The read model on generated libraries of 10,000 and 100,000 live tasks
// with an archive of about the same size: building it over a checked
// snapshot, and building it and answering one task list, as the first
// request over new bytes does. Each iteration starts from a fresh read
// model with a snapshot model of its own, so nothing cached by an earlier
// list helps a later one. Beside them, a request's model over a snapshot
// whose shared model an earlier request built.
//
// The snapshot is read once, outside the timing, from files in a fresh
// directory under $TMPDIR (default /tmp).
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "benchmark/benchmark.h"
#include "library_gen.h"
#include "query/filter.h"
#include "store/store.h"
#include "taskquery/queries.h"
#include "temporal/temporal.h"

namespace {

using zorvil::taskquery::Queries;
using zorvil::taskquery::SnapshotModel;

std::shared_ptr<const zorvil::store::Snapshot> SnapshotOf(int tasks) {
  static auto* cache =
      new std::map<int, std::shared_ptr<const zorvil::store::Snapshot>>();
  auto it = cache->find(tasks);
  if (it != cache->end()) return it->second;
  const zorvil::bench::GeneratedLibrary lib = zorvil::bench::MakeLibrary(tasks);
  const char* tmp = getenv("TMPDIR");
  std::string dir = absl::StrCat(tmp != nullptr && *tmp ? tmp : "/tmp",
                                 "/zorvil-bench-taskquery-XXXXXX");
  if (mkdtemp(dir.data()) == nullptr) abort();
  const std::string live = dir + "/tasks.jsonl";
  const std::string archive = dir + "/archive.jsonl";
  FILE* f = fopen(live.c_str(), "w");
  fwrite(lib.Live.data(), 1, lib.Live.size(), f);
  fclose(f);
  f = fopen(archive.c_str(), "w");
  fwrite(lib.Archive.data(), 1, lib.Archive.size(), f);
  fclose(f);
  const zorvil::store::Store store(live, archive, {});
  absl::StatusOr<zorvil::store::CheckedRead> read = store.CheckedReadSnapshot();
  std::filesystem::remove_all(dir);
  if (!read.ok() || !read->OK()) abort();
  return cache->emplace(tasks, read->Snapshot).first->second;
}

zorvil::temporal::Context Context() {
  absl::TimeZone paris;
  absl::LoadTimeZone("Europe/Paris", &paris);
  absl::StatusOr<zorvil::temporal::Context> c = zorvil::temporal::NewContext(
      absl::FromCivil(absl::CivilMinute(2024, 6, 3, 9, 0), paris),
      "Europe/Paris", 24);
  if (!c.ok()) abort();
  return *c;
}

std::vector<zorvil::taskquery::Option> Options() {
  return {
      zorvil::taskquery::WithLinkConfig({{"gh", "https://github.com/%s"}}, {}),
      zorvil::taskquery::WithDocLinkPatterns({"*.md"}),
      zorvil::taskquery::WithUrgentDays(3)};
}

void BM_New(benchmark::State& state) {
  const auto snapshot = SnapshotOf(static_cast<int>(state.range(0)));
  const zorvil::temporal::Context context = Context();
  const auto options = Options();
  for (auto _ : state) {
    std::unique_ptr<Queries> q = zorvil::taskquery::New(
        snapshot, std::make_shared<const SnapshotModel>(*snapshot), context,
        options);
    benchmark::DoNotOptimize(q->Tree().Roots().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_New)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A later request's read model over the same snapshot: its model is shared.
void BM_NewOverKeptSnapshot(benchmark::State& state) {
  const auto snapshot = SnapshotOf(static_cast<int>(state.range(0)));
  const zorvil::temporal::Context context = Context();
  const auto options = Options();
  benchmark::DoNotOptimize(zorvil::taskquery::ModelOf(snapshot));
  for (auto _ : state) {
    std::unique_ptr<Queries> q =
        zorvil::taskquery::New(snapshot, context, options);
    benchmark::DoNotOptimize(q->Tree().Roots().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NewOverKeptSnapshot)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// New and one List with the filter the options describe.
void RunList(benchmark::State& state,
             const zorvil::query::FilterOptions& options) {
  const auto snapshot = SnapshotOf(static_cast<int>(state.range(0)));
  const zorvil::temporal::Context context = Context();
  const auto query_options = Options();
  absl::StatusOr<zorvil::query::Filter> filter =
      zorvil::query::NewFilter(options);
  if (!filter.ok()) abort();
  size_t listed = 0;
  for (auto _ : state) {
    std::unique_ptr<Queries> q = zorvil::taskquery::New(
        snapshot, std::make_shared<const SnapshotModel>(*snapshot), context,
        query_options);
    listed = q->List(*filter).size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["listed"] = static_cast<double>(listed);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The default list: every open live task, judged by its availability.
void BM_ListOpen(benchmark::State& state) { RunList(state, {}); }
BENCHMARK(BM_ListOpen)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Held and not-yet-open work.
void BM_ListUnavailable(benchmark::State& state) {
  zorvil::query::FilterOptions o;
  o.Unavailable = true;
  RunList(state, o);
}
BENCHMARK(BM_ListUnavailable)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// Both files, searched by a phrase in titles and bodies.
void BM_ListAllText(benchmark::State& state) {
  zorvil::query::FilterOptions o;
  o.Scope = "all";
  o.Text = {"second", "line"};
  o.Body = true;
  RunList(state, o);
}
BENCHMARK(BM_ListAllText)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// Both files, restricted to the first area: every item climbs its
// ancestry, archived ones back through their origin.
void BM_ListAllInArea(benchmark::State& state) {
  zorvil::query::FilterOptions o;
  o.Scope = "all";
  // The first area is the library's third id (after the inbox and its
  // first task), as the generator hands them out.
  o.Project = zorvil::bench::gen_internal::ID(
      static_cast<uint32_t>(3 + state.range(0) / 100));
  RunList(state, o);
}
BENCHMARK(BM_ListAllInArea)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// Proposals, ranked by priority then due date.
void BM_ListProposed(benchmark::State& state) {
  zorvil::query::FilterOptions o;
  o.Scope = "proposed";
  RunList(state, o);
}
BENCHMARK(BM_ListProposed)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
