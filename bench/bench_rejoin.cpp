// Rejoin of a generated library with a shared copy in which every 50th task
// was retitled later: the review, and the join that installs the library's
// versions, against parsing the four texts both read, at 10,000 and 100,000
// tasks. Each call gets a fresh store over the files as generated.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "benchmark/benchmark.h"
#include "library_gen.h"
#include "record/record.h"
#include "store/rejoin.h"
#include "store/revision.h"
#include "store/store.h"

namespace {

namespace store = zorvil::store;

// The steady clock is not moved by adjustments to the system time. Whatever f returns is dropped,
// so callers pass results out through captured references.
double Seconds(auto f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// Dir is a real directory that the struct does not remove by itself; BM_Rejoin deletes it after
// its loop.
struct Setup {
  zorvil::bench::GeneratedLibrary Device;
  store::RejoinRequest Request;
  std::string Dir;
};

// Every 50th task retitled, edited after the device's last edit.
std::string Shared(const std::string& live) {
  // SkipEmpty drops the empty piece after the final newline, and the return puts one newline back,
  // so lines that are not retitled keep their bytes.
  std::vector<std::string> lines =
      absl::StrSplit(live, '\n', absl::SkipEmpty());
  int tasks = 0;
  for (std::string& line : lines) {
    if (line.find("\"type\":\"task\"") == std::string::npos) continue;
    // Only task lines are counted, and the count rises before the test: tasks 50, 100, 150 and so
    // on are changed, 200 of 10,000.
    if (++tasks % 50 != 0) continue;
    line = absl::StrReplaceAll(line, {{"\"title\":\"", "\"title\":\"Shared "}});
  }
  return absl::StrCat(absl::StrJoin(lines, "\n"), "\n");
}

std::string TempDir() {
  std::string dir =
      (std::filesystem::temp_directory_path() / "bench_rejoin.XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in the string's own buffer, so dir must be mutable
  // and is returned as changed.
  if (mkdtemp(dir.data()) == nullptr) abort();
  return dir;
}

Setup Make(int tasks) {
  Setup s{zorvil::bench::MakeLibrary(tasks), {}, TempDir()};
  const std::string live = Shared(s.Device.Live);
  // Taken from the same two texts that Fresh writes, so it matches the files each store starts
  // from. Both sides share one archive; only the live texts differ.
  s.Request.ExpectedRevision =
      store::StoreRevisionForContents(s.Device.Live, s.Device.Archive);
  s.Request.Remote = {live, s.Device.Archive,
                      store::StoreRevisionForContents(live, s.Device.Archive)};
  s.Request.Prefer = "library";
  return s;
}

store::Store Fresh(const Setup& s) {
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // the store is made. Every call reuses the same paths, so an earlier store must be finished with
  // by then.
  std::ofstream(s.Dir + "/tasks.jsonl", std::ios::binary | std::ios::trunc)
      << s.Device.Live;
  std::ofstream(s.Dir + "/archive.jsonl", std::ios::binary | std::ios::trunc)
      << s.Device.Archive;
  // Clears what an earlier pass left in the journal, so that each store starts without one.
  std::filesystem::remove_all(s.Dir + "/journal");
  store::Options options;
  options.JournalDir = s.Dir + "/journal";
  return store::Store(s.Dir + "/tasks.jsonl", s.Dir + "/archive.jsonl",
                      options);
}

void BM_Rejoin(benchmark::State& state) {
  Setup s = Make(static_cast<int>(state.range(0)));
  // The fastest of each, so that a busy machine weighs on all alike.
  double review = 1e9, join = 1e9, parse = 1e9;
  for (auto _ : state) {
    store::RejoinResult reviewed;
    // Fresh runs inside the timed call, so this figure includes writing the files; the store for
    // the join is made before its timing starts.
    const double r =
        Seconds([&] { reviewed = store::RejoinReview(Fresh(s), s.Request); });
    if (reviewed.Status != "ok" || !reviewed.Review.Plan.OK) {
      state.SkipWithError("the review planned no join");
      break;
    }
    // The join needs the token of this pass's review, so the review must come first.
    s.Request.Token = reviewed.Review.Token;
    const store::Store joining = Fresh(s);
    store::RejoinResult joined;
    const double j =
        Seconds([&] { joined = store::RejoinJoin(joining, s.Request); });
    // Leaving the loop here still reaches the removal of the directory below.
    if (joined.Status != "ok") {
      state.SkipWithError("the join did not install");
      break;
    }
    review = std::min(review, r);
    join = std::min(join, j);
    // Both archives are parsed although their text is equal, since each side brings its own.
    parse =
        std::min(parse, Seconds([&] {
                   for (const std::string* t :
                        {&s.Device.Live, &s.Device.Archive,
                         &s.Request.Remote.Live, &*s.Request.Remote.Archive}) {
                     auto parsed = zorvil::record::Parse(*t);
                     benchmark::DoNotOptimize(parsed);
                   }
                 }));
  }
  std::filesystem::remove_all(s.Dir);
  state.counters["review_ms"] = review * 1e3;
  state.counters["join_ms"] = join * 1e3;
  // A ratio of the two fastest times, which may come from different passes: 0.3 s against 0.1 s
  // gives 3.
  state.counters["review_over_parse"] = review / parse;
  state.counters["join_over_parse"] = join / parse;
}
BENCHMARK(BM_Rejoin)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
