// One import end to end over a CSV file of 10,000 items (the largest import):
// the row reader alone, Read, a preview into an empty library and an apply
// into libraries of 10,000 and 100,000 tasks. Read should stay within 8
// times the row reader and grow linearly with the rows; a preview within 3
// times Read; an apply at 100,000 tasks within 12 times one at 10,000.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <variant>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "importer/importer.h"
#include "importer/internal.h"
#include "library_gen.h"
#include "store/import.h"
#include "store/store.h"

namespace {

using zorvil::importer::Environment;
using zorvil::store::Import;
using zorvil::store::ImportRequest;
using zorvil::store::ImportResult;
using zorvil::store::MutationStatus;
using zorvil::store::Store;

// Times an import stage by stage over one generated CSV text, kept by size so that the stages read
// the same bytes. Preview and apply both go through Import: a request as Request makes it is a
// preview, and BM_ImportApply turns it into an apply by setting Apply and the Token of a preview
// it ran before its loop. An apply changes the library, so the files are written anew before each
// one, with the clock paused. The libraries lie in a scratch directory that is removed at exit.
constexpr int kProjects = 40;

// Rows of the seven columns an export of another task list has, filed in
// 40 projects: `items` items in all, projects included.
std::string CSV(int items) {
  std::mt19937 random(7);
  std::string out = "title,notes,project,tags,priority,due,completed\n";
  // The projects count as items themselves, so 1,000 items make 960 rows and 10,000 make 9,960. At
  // least 80 items are needed for each project to be named by a row.
  for (int i = 0; i < items - kProjects; ++i) {
    absl::StrAppend(&out, "Task number ", i, ",");
    if (random() % 3 == 0) {
      // About a third of the rows hold a comma, doubled quotes and a line break inside one quoted
      // field, so a row can span two lines and the reader can't just split at line ends.
      out += "\"Notes, with \"\"quotes\"\"\nand a second line\",";
    } else {
      out += "short note,";
    }
    absl::StrAppend(&out, "Project ", i % kProjects, ",");
    out += random() % 2 ? "\"home,work\"," : "errand,";
    out += "ABC"[random() % 3];
    // Gives days from 2025-01-10 to 2025-09-19, which exist in each of these months.
    absl::StrAppend(&out, ",2025-0", 1 + random() % 9, "-1", random() % 10,
                    ",");
    out += random() % 5 == 0 ? "yes\n" : "\n";
  }
  return out;
}

const std::string& CachedCSV(int rows) {
  static auto* cache = new std::map<int, std::string>();
  auto found = cache->find(rows);
  if (found == cache->end()) found = cache->emplace(rows, CSV(rows)).first;
  return found->second;
}

// The day and zone are fixed, so that the work doesn't depend on when or where the benchmark runs.
Environment Env() {
  Environment env;
  env.Today = zorvil::temporal::Date{2025, 1, 31};
  env.Timezone = "UTC";
  env.MaxDepth = 4;
  return env;
}

ImportRequest Request(const std::string& data) {
  ImportRequest request;
  request.Source = data;
  request.Today = Env().Today;
  request.Timezone = Env().Timezone;
  return request;
}

void BM_ImportRowReader(benchmark::State& state) {
  const std::string& data = CachedCSV(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A reader is used up by one pass over the text, so each iteration makes its own; the making
    // is timed too.
    auto made = zorvil::importer::internal::newRows(data, ',');
    size_t fields = 0;
    for (;;) {
      auto row = made.Rows->next();
      if (!row.OK) break;
      fields += row.Fields->size();
    }
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_ImportRowReader)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

void BM_ImportRead(benchmark::State& state) {
  const std::string& data = CachedCSV(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto read = zorvil::importer::Read(data, Env(), {});
    // Read returns a variant that holds a Source on success. Anything else ends the run, so that a
    // quick refusal isn't reported as a fast read.
    if (!std::holds_alternative<zorvil::importer::Source>(read)) {
      state.SkipWithError("the file was refused");
      break;
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_ImportRead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The lambda runs once per process, so all benchmarks share one directory, each under its own
// name. That subdirectory is emptied on every call, since the benchmark library may call a
// function several times while it settles the iteration count.
std::string Scratch(const std::string& name) {
  static const std::string* dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = absl::StrCat(tmp != nullptr && *tmp ? tmp : "/tmp",
                                       "/zorvil-bench-import-XXXXXX");
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a writable
    // string and is copied only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
      perror("mkdtemp");
      exit(1);
    }
    // Static, so that the exit handler, which can't capture, reaches it, and on the heap without a
    // delete, so that it still exists when the handler runs.
    static const std::string* made = new std::string(pattern);
    // Each run writes libraries of up to 100,000 tasks: leave none behind.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*made, ignored);
    });
    return made;
  }();
  const std::string path = absl::StrCat(*dir, "/", name);
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  std::filesystem::create_directories(path, ignored);
  return path;
}

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands first so that the file is closed after a short write too; buffered data may also
  // fail to reach the disk only at this point.
  return fclose(f) == 0 && ok;
}

Store StoreIn(const std::string& dir) {
  zorvil::store::Options options;
  options.JournalDir = dir + "/journal";
  options.Device = "bench";
  options.UndoLimit = 3;
  return Store(dir + "/tasks.jsonl", dir + "/archive.jsonl", options);
}

void BM_ImportPreviewEmpty(benchmark::State& state) {
  const std::string& data = CachedCSV(10000);
  const std::string dir = Scratch("preview");
  // The directory was just emptied and no library is written to it. One store serves all
  // iterations, as the request is never turned into an apply.
  const Store store = StoreIn(dir);
  const ImportRequest request = Request(data);
  for (auto _ : state) {
    ImportResult result = Import(store, request);
    if (result.Status != MutationStatus::kOK) {
      state.SkipWithError(result.FirstError().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ImportPreviewEmpty)->Unit(benchmark::kMillisecond);

void BM_ImportApply(benchmark::State& state) {
  const std::string& data = CachedCSV(10000);
  const zorvil::bench::GeneratedLibrary lib =
      zorvil::bench::MakeLibrary(static_cast<int>(state.range(0)));
  const std::string dir = Scratch(absl::StrCat("apply-", state.range(0)));
  const std::string live = dir + "/tasks.jsonl";
  const std::string archive = dir + "/archive.jsonl";
  if (!WriteFile(live, lib.Live) || !WriteFile(archive, lib.Archive)) {
    state.SkipWithError("writing the library failed");
    return;
  }
  ImportRequest request = Request(data);
  // The preview sees the same bytes the loop restores before each apply, so its one token serves
  // all iterations. The status is checked before Proposal is read.
  const ImportResult preview = Import(StoreIn(dir), request);
  if (preview.Status != MutationStatus::kOK) {
    state.SkipWithError(preview.FirstError().c_str());
    return;
  }
  request.Apply = true;
  request.Token = preview.Proposal->Token;
  for (auto _ : state) {
    state.PauseTiming();
    // Without this the second apply would meet a library that already holds the imported items,
    // and the library would grow with the iterations.
    if (!WriteFile(live, lib.Live) || !WriteFile(archive, lib.Archive)) {
      state.SkipWithError("restoring the library failed");
      break;
    }
    // Made while the clock is paused, so that the time covers Import alone.
    const Store store = StoreIn(dir);
    state.ResumeTiming();
    ImportResult result = Import(store, request);
    if (result.Status != MutationStatus::kOK) {
      state.SkipWithError(result.FirstError().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  // The live tasks before the import, without the items it adds.
  state.counters["tasks"] = static_cast<double>(lib.LiveTasks);
}
BENCHMARK(BM_ImportApply)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
