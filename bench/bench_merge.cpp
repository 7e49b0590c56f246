// Three-way merge of generated libraries in which each side changed about
// 2% of the tasks and added and deleted a few, against parsing the same
// three texts, and its growth from 10,000 to 100,000 tasks.
#include <chrono>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "benchmark/benchmark.h"
#include "library_gen.h"
#include "merge/merge.h"
#include "record/record.h"

namespace {

struct Sides {
  std::string Base, Ours, Theirs;
};

// Retitles every 50th task from `offset`, drops a few open leaves and
// appends a few top-level tasks.
std::string Change(const zorvil::bench::GeneratedLibrary& lib, int offset,
                   const std::string& tag) {
  std::vector<std::string> lines =
      absl::StrSplit(lib.Live, '\n', absl::SkipEmpty());
  absl::flat_hash_set<std::string> dropped;
  for (size_t k = static_cast<size_t>(offset) + 7; k < lib.OpenLeafIDs.size();
       k += lib.OpenLeafIDs.size() / 5 + 1) {
    dropped.insert(lib.OpenLeafIDs[k]);
  }
  std::string out;
  int task = 0;
  for (const std::string& line : lines) {
    if (line.find("\"type\":\"task\"") != std::string::npos) {
      bool drop = false;
      for (const auto& id : dropped) {
        if (line.find("\"id\":\"" + id + "\"") != std::string::npos)
          drop = true;
      }
      if (drop) continue;
      if (task++ % 50 == offset) {
        std::string changed = line;
        const size_t at = changed.find("\"title\":\"");
        if (at != std::string::npos) changed.insert(at + 9, tag + " ");
        absl::StrAppend(&out, changed, "\n");
        continue;
      }
    }
    absl::StrAppend(&out, line, "\n");
  }
  for (int k = 0; k < 5; ++k) {
    absl::StrAppend(&out, R"({"type":"task","id":")", tag == "Ours" ? "f" : "e",
                    absl::StrFormat("%07x", k),
                    R"(","state":"TODO","title":"New )", tag, " ", k, "\"}\n");
  }
  return out;
}

Sides MakeSides(int tasks) {
  const auto lib = zorvil::bench::MakeLibrary(tasks);
  return {lib.Live, Change(lib, 0, "Ours"), Change(lib, 25, "Theirs")};
}

double Seconds(auto f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

double MergeSeconds(const Sides& s) {
  return Seconds([&] {
    auto r = zorvil::merge::Merge(s.Base, s.Ours, s.Theirs);
    if (!r.OK()) abort();
    benchmark::DoNotOptimize(r);
  });
}

void BM_Merge(benchmark::State& state) {
  const Sides s = MakeSides(static_cast<int>(state.range(0)));
  {
    auto r = zorvil::merge::Merge(s.Base, s.Ours, s.Theirs);
    if (!r.OK()) {
      state.SkipWithError(r.Failure.c_str());
      return;
    }
  }
  double merge = 0, parse = 0;
  for (auto _ : state) {
    merge = MergeSeconds(s);
    parse = Seconds([&] {
      for (const auto* t : {&s.Base, &s.Ours, &s.Theirs}) {
        auto r = zorvil::record::Parse(*t);
        benchmark::DoNotOptimize(r);
      }
    });
  }
  // Goal: at most 5 times the parse of the three texts.
  state.counters["merge_over_parse"] = merge / parse;
}
BENCHMARK(BM_Merge)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MergeGrowth(benchmark::State& state) {
  const Sides small = MakeSides(10000);
  const Sides large = MakeSides(100000);
  double a = 0, b = 0;
  for (auto _ : state) {
    a = MergeSeconds(small);
    b = MergeSeconds(large);
  }
  // Goal: 100,000 tasks at most 12 times 10,000.
  state.counters["large_over_small"] = b / a;
}
BENCHMARK(BM_MergeGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
