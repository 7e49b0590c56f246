// Three-way merge of generated libraries in which each side changed about
// 2% of the tasks and added and deleted a few, against parsing the same
// three texts, and its growth from 10,000 to 100,000 tasks; the same for a
// library sync of two such sides with their archives.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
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
#include "store/revision.h"
#include "store/store.h"
#include "store/sync.h"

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

// SyncLibrary merging a shared pair into a local library, both changed
// since the pair they last agreed on, each archive about the size of its
// live file. Each call gets a fresh store and the local files as
// generated, so it knows nothing of the texts beforehand.
struct SyncSetup {
  zorvil::bench::GeneratedLibrary Lib;
  std::string Local;
  zorvil::store::SyncMerge Request;
  std::string Dir;
};

zorvil::store::SyncPair PairOf(const std::string& live,
                               const std::string& archive) {
  return {live, archive,
          zorvil::store::StoreRevisionForContents(live, archive)};
}

SyncSetup MakeSync(int tasks, const std::string& dir) {
  SyncSetup s{zorvil::bench::MakeLibrary(tasks), "", {}, dir};
  s.Local = Change(s.Lib, 0, "Ours");
  s.Request.ExpectedRevision =
      zorvil::store::StoreRevisionForContents(s.Local, s.Lib.Archive);
  s.Request.Base = PairOf(s.Lib.Live, s.Lib.Archive);
  s.Request.Remote = PairOf(Change(s.Lib, 25, "Theirs"), s.Lib.Archive);
  return s;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One merge; the time of the call alone. Empty when it does not install.
std::optional<double> SyncSeconds(const SyncSetup& s) {
  WriteText(s.Dir + "/tasks.jsonl", s.Local);
  WriteText(s.Dir + "/archive.jsonl", s.Lib.Archive);
  std::filesystem::remove_all(s.Dir + "/journal");
  zorvil::store::Options options;
  options.JournalDir = s.Dir + "/journal";
  const zorvil::store::Store store(s.Dir + "/tasks.jsonl",
                                   s.Dir + "/archive.jsonl", options);
  zorvil::store::SyncResult result;
  const double seconds =
      Seconds([&] { result = zorvil::store::SyncLibrary(store, s.Request); });
  if (result.Status != zorvil::store::MutationStatus::kOK) return std::nullopt;
  return seconds;
}

std::string TempDir() {
  std::string dir =
      (std::filesystem::temp_directory_path() / "bench_sync.XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) abort();
  return dir;
}

void BM_SyncLibrary(benchmark::State& state) {
  const std::string dir = TempDir();
  const SyncSetup s = MakeSync(static_cast<int>(state.range(0)), dir);
  // The fastest of each, so that a busy machine weighs on both alike.
  double sync = 1e9, parse = 1e9;
  for (auto _ : state) {
    const std::optional<double> seconds = SyncSeconds(s);
    if (!seconds) {
      state.SkipWithError("the sync did not install");
      break;
    }
    sync = std::min(sync, *seconds);
    parse = std::min(parse, Seconds([&] {
                       const zorvil::store::SyncPair& base = *s.Request.Base;
                       const zorvil::store::SyncPair& remote = s.Request.Remote;
                       for (const std::string* t :
                            {&base.Live, &*base.Archive, &s.Local,
                             &s.Lib.Archive, &remote.Live, &*remote.Archive}) {
                         auto r = zorvil::record::Parse(*t);
                         benchmark::DoNotOptimize(r);
                       }
                     }));
  }
  std::filesystem::remove_all(dir);
  // Goal: at most 8 times the parse of the six texts.
  state.counters["sync_over_parse"] = sync / parse;
}
BENCHMARK(BM_SyncLibrary)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_SyncGrowth(benchmark::State& state) {
  const std::string dir = TempDir();
  const SyncSetup small = MakeSync(10000, dir);
  const SyncSetup large = MakeSync(100000, dir);
  // The fastest of each: a busy machine slows single calls by tens of
  // percent, and more calls give a steadier floor.
  double a = 1e9, b = 1e9;
  for (auto _ : state) {
    const std::optional<double> x = SyncSeconds(small);
    const std::optional<double> y = SyncSeconds(large);
    if (!x || !y) {
      state.SkipWithError("the sync did not install");
      break;
    }
    a = std::min(a, *x);
    b = std::min(b, *y);
  }
  std::filesystem::remove_all(dir);
  // Goal: 100,000 tasks at most 12 times 10,000.
  state.counters["large_over_small"] = b / a;
}
BENCHMARK(BM_SyncGrowth)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
