// The store's read and write paths on generated libraries of 1,000, 10,000
// and 100,000 tasks with an archive of about the same size, next to the
// floor every write stands on: the file I/O that one commit needs, done
// directly on the same bytes. After the run the ratios the store is held to
// are printed:
//   - a write at 10,000 tasks against the I/O floor of the same run, and
//     the archive sweep and a restore against the floor of writing both
//     files;
//   - every operation at 100,000 tasks against 10,000 (linear growth: 10x,
//     12x allowed);
//   - a checked read at 10,000 tasks against the parse of the same files.
// Memory is measured at each size: the heap a store keeps between calls
// (a read, writes, an undo), and the peak resident memory of a commit, both
// against the bytes of the two files.
// Deep parent chains (10,000 and 100,000 levels) are read and written
// apart, without ratios.
//
// Files go to a fresh directory under $TMPDIR (default /tmp), which should
// sit on the disk the library would live on.
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "benchmark/benchmark.h"
#include "check/check.h"
#include "io_floor.h"
#include "library_gen.h"
#include "record/record.h"
#include "store/archive.h"
#include "store/changeset.h"
#include "store/create.h"
#include "store/restore.h"
#include "store/revision.h"
#include "store/store.h"
#include "store/task_revision.h"
#include "store/values.h"

namespace {

using zorvil::bench::FloorIndex;
using zorvil::bench::GeneratedLibrary;
using zorvil::bench::LiveWriteFloor;
using zorvil::bench::LockRoundTrip;
using zorvil::bench::ReadAll;
using zorvil::bench::Replace;
using zorvil::store::Store;

constexpr char kToday[] = "2024-06-03";

// The generated files in the canonical form the engine writes.
struct Texts {
  std::string Live;
  std::string Archive;
  int Tasks = 0;
  std::vector<std::string> OpenLeaves;  // ids of open tasks without children
};

const Texts& Library(int tasks) {
  static auto* cache = new std::map<int, Texts>();
  auto it = cache->find(tasks);
  if (it != cache->end()) return it->second;
  GeneratedLibrary lib = zorvil::bench::MakeLibrary(tasks);
  auto canonical = [](const std::string& text) {
    absl::StatusOr<std::string> out =
        zorvil::record::Dump(zorvil::record::Parse(text).Records);
    return out.ok() ? *std::move(out) : text;
  };
  Texts texts{canonical(lib.Live), canonical(lib.Archive), lib.LiveTasks,
              std::move(lib.OpenLeafIDs)};
  return cache->emplace(tasks, std::move(texts)).first->second;
}

std::string Scratch() {
  static const std::string* dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = absl::StrCat(tmp != nullptr && *tmp ? tmp : "/tmp",
                                       "/zorvil-bench-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
      perror("mkdtemp");
      exit(1);
    }
    return new std::string(pattern);
  }();
  return *dir;
}

absl::Status WriteFile(const std::string& path, std::string_view text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return absl::ErrnoToStatus(errno, path);
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0 || !ok) return absl::ErrnoToStatus(errno, path);
  return absl::OkStatus();
}

// A library on disk in its own directory, with an empty journal.
struct Fixture {
  std::string Dir;
  std::unique_ptr<zorvil::store::Store> Store;
};

std::optional<Fixture> Prepare(benchmark::State& state, const Texts& texts,
                               const char* name) {
  Fixture f;
  f.Dir = absl::StrCat(Scratch(), "/", name, "-", texts.Tasks);
  std::error_code ignored;
  std::filesystem::remove_all(f.Dir, ignored);
  std::filesystem::create_directories(f.Dir, ignored);
  const std::string live = f.Dir + "/tasks.jsonl";
  const std::string archive = f.Dir + "/archive.jsonl";
  for (const auto& [path, text] :
       {std::pair{&live, &texts.Live}, std::pair{&archive, &texts.Archive}}) {
    if (absl::Status s = WriteFile(*path, *text); !s.ok()) {
      state.SkipWithError(std::string(s.message()).c_str());
      return std::nullopt;
    }
  }
  zorvil::store::Options options;
  options.JournalDir = f.Dir + "/journal";
  options.Device = "bench";
  options.UndoLimit = 3;  // keeps the journal's blobs few at 100,000 tasks
  f.Store = std::make_unique<Store>(live, archive, std::move(options));
  return f;
}

void Cleanup(const Fixture& f) {
  std::error_code ignored;
  std::filesystem::remove_all(f.Dir, ignored);
}

void PerTask(benchmark::State& state, int tasks) {
  state.counters["tasks"] = tasks;
}

// ---- Reads ----

void BM_Parse(benchmark::State& state) {
  const Texts& texts = Library(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    zorvil::record::Result live = zorvil::record::Parse(texts.Live);
    zorvil::record::Result archive = zorvil::record::Parse(texts.Archive);
    benchmark::DoNotOptimize(live);
    benchmark::DoNotOptimize(archive);
  }
  state.SetBytesProcessed(
      state.iterations() *
      static_cast<int64_t>(texts.Live.size() + texts.Archive.size()));
  PerTask(state, texts.Tasks);
}

// Validation alone, of both files parsed beforehand.
void BM_Validate(benchmark::State& state) {
  const Texts& texts = Library(static_cast<int>(state.range(0)));
  const zorvil::record::Result live = zorvil::record::Parse(texts.Live);
  const zorvil::record::Result archive = zorvil::record::Parse(texts.Archive);
  for (const zorvil::record::Result* parsed : {&live, &archive}) {
    zorvil::check::Result found = zorvil::check::CheckParsedWith(
        parsed->Records, parsed->Errors, nullptr);
    if (!found.OK() || !found.Warnings.empty()) {
      state.SkipWithError(
          absl::StrCat(
              "generated library has findings: ",
              found.OK() ? found.Warnings[0].Message : found.Errors[0].Message,
              " at line ",
              found.OK() ? found.Warnings[0].Line : found.Errors[0].Line)
              .c_str());
      return;
    }
  }
  for (auto _ : state) {
    zorvil::check::Result a =
        zorvil::check::CheckParsedWith(live.Records, live.Errors, nullptr);
    zorvil::check::Result b = zorvil::check::CheckParsedWith(
        archive.Records, archive.Errors, nullptr);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
  PerTask(state, texts.Tasks);
}

// Both files read, parsed and validated under the shared lock, with every
// task revision and item of both.
void BM_CheckedRead(benchmark::State& state) {
  const Texts& texts = Library(static_cast<int>(state.range(0)));
  std::optional<Fixture> f = Prepare(state, texts, "read");
  if (!f) return;
  for (auto _ : state) {
    absl::StatusOr<zorvil::store::CheckedRead> read =
        f->Store->CheckedReadSnapshot();
    if (!read.ok() || !read->OK()) {
      state.SkipWithError(
          read.ok()
              ? absl::StrCat(
                    std::string(zorvil::store::StatusText(read->Status)), ": ",
                    read->Errors.empty() ? "" : read->Errors[0].Message)
                    .c_str()
              : std::string(read.status().message()).c_str());
      break;
    }
    benchmark::DoNotOptimize(read);
  }
  PerTask(state, texts.Tasks);
  Cleanup(*f);
}

// ---- Writes ----

// Marks the run failed unless the write succeeded.
bool WriteFailed(benchmark::State& state,
                 const zorvil::store::MutationResult& result) {
  if (result.Status == zorvil::store::MutationStatus::kOK) return false;
  state.SkipWithError(
      absl::StrCat(std::string(zorvil::store::StatusText(result.Status)), ": ",
                   result.FirstError())
          .c_str());
  return true;
}

void BM_CreateTask(benchmark::State& state) {
  const Texts& texts = Library(static_cast<int>(state.range(0)));
  std::optional<Fixture> f = Prepare(state, texts, "create");
  if (!f) return;
  int n = 0;
  auto create = [&] {
    zorvil::store::CreateCommand command;
    command.Title = absl::StrCat("Call the printer about invoice ", ++n);
    return !WriteFailed(state,
                        zorvil::store::CreateTask(*f->Store, command, kToday));
  };
  // As for changesets: timed from the second write of the store on.
  if (!create()) {
    Cleanup(*f);
    return;
  }
  for (auto _ : state) {
    if (!create()) break;
  }
  PerTask(state, texts.Tasks);
  Cleanup(*f);
}

// Completing a task: a changeset of the one field "state" set to DONE,
// guarded by the task revision the caller read, as a client sends it. Each
// iteration completes another open task without subtasks, so no change
// alters the revision of a task completed later.
void BM_Changeset(benchmark::State& state) {
  const Texts& texts = Library(static_cast<int>(state.range(0)));
  std::optional<Fixture> f = Prepare(state, texts, "changeset");
  if (!f) return;
  absl::StatusOr<zorvil::store::CheckedRead> read =
      f->Store->CheckedReadSnapshot();
  if (!read.ok() || !read->OK()) {
    state.SkipWithError("the generated library does not read");
    Cleanup(*f);
    return;
  }
  const zorvil::store::RevisionMap& revisions =
      read->Snapshot->revisions(zorvil::store::kSourceLive);
  size_t next = 0;
  auto complete = [&] {
    if (next == texts.OpenLeaves.size()) {
      state.SkipWithError("no open task left to complete");
      return false;
    }
    const std::string& id = texts.OpenLeaves[next++];
    zorvil::store::Changeset changeset;
    changeset.ID = id;
    changeset.Changes = {{"state", zorvil::store::PatchValue::OfText("DONE")}};
    auto it = revisions.find(zorvil::record::RawString(id));
    if (it != revisions.end()) changeset.ExpectedRevision = it->second;
    changeset.Today = kToday;
    return !WriteFailed(state,
                        zorvil::store::ApplyChangeset(*f->Store, changeset));
  };
  // A running engine has written before: the first write of a fresh store
  // works out the journal's digests of both files, which later writes know.
  if (!complete()) {
    Cleanup(*f);
    return;
  }
  for (auto _ : state) {
    if (!complete()) break;
  }
  PerTask(state, texts.Tasks);
  Cleanup(*f);
}

// One undo of a capture; the redo that sets up the next one is not timed.
void BM_Undo(benchmark::State& state) {
  const Texts& texts = Library(static_cast<int>(state.range(0)));
  std::optional<Fixture> f = Prepare(state, texts, "undo");
  if (!f) return;
  zorvil::store::CreateCommand command;
  command.Title = "Call the printer about the invoice";
  if (WriteFailed(state,
                  zorvil::store::CreateTask(*f->Store, command, kToday))) {
    Cleanup(*f);
    return;
  }
  // As for writes, timed from the second step on: the first works out the
  // store revision of the state it restores, which a running engine has
  // computed when it read that state.
  zorvil::store::HistoryStepResult warm = f->Store->GuardedHistoryStep(-1, "");
  if (warm.Outcome != zorvil::store::HistoryOutcome::kOK ||
      f->Store->GuardedHistoryStep(+1, "").Outcome !=
          zorvil::store::HistoryOutcome::kOK) {
    state.SkipWithError("the first undo and redo failed");
    Cleanup(*f);
    return;
  }
  for (auto _ : state) {
    zorvil::store::HistoryStepResult undo =
        f->Store->GuardedHistoryStep(-1, "");
    state.PauseTiming();
    zorvil::store::HistoryStepResult redo =
        f->Store->GuardedHistoryStep(+1, "");
    if (undo.Outcome != zorvil::store::HistoryOutcome::kOK ||
        redo.Outcome != zorvil::store::HistoryOutcome::kOK) {
      state.SkipWithError(
          absl::StrCat(
              "undo ", std::string(zorvil::store::OutcomeText(undo.Outcome)),
              ", redo ", std::string(zorvil::store::OutcomeText(redo.Outcome)))
              .c_str());
      break;
    }
    state.ResumeTiming();
  }
  PerTask(state, texts.Tasks);
  Cleanup(*f);
}

// ---- The I/O floor ----

// Read both files; write the live file, its journal blob and the journal
// index; the lock's holder record.
void BM_IOFloor(benchmark::State& state) {
  const Texts& texts = Library(static_cast<int>(state.range(0)));
  std::optional<Fixture> f = Prepare(state, texts, "floor");
  if (!f) return;
  const std::string blobs = f->Dir + "/journal/blobs";
  std::error_code ignored;
  std::filesystem::create_directories(blobs, ignored);
  const std::string index = FloorIndex("capture: a task");
  std::string live, archive;
  for (auto _ : state) {
    const bool ok = LiveWriteFloor(f->Dir, f->Dir, index, live, archive);
    if (!ok) {
      state.SkipWithError("file I/O failed");
      break;
    }
  }
  PerTask(state, texts.Tasks);
  Cleanup(*f);
}

// The floor of a write to both files: BM_IOFloor's I/O plus replacing the
// archive file and writing its journal blob.
void BM_IOFloorTwoFiles(benchmark::State& state) {
  const Texts& texts = Library(static_cast<int>(state.range(0)));
  std::optional<Fixture> f = Prepare(state, texts, "floor2");
  if (!f) return;
  const std::string blobs = f->Dir + "/journal/blobs";
  std::error_code ignored;
  std::filesystem::create_directories(blobs, ignored);
  const std::string index = FloorIndex("archive sweep");
  std::string live, archive;
  for (auto _ : state) {
    const bool ok = LockRoundTrip(f->Dir + "/.tasks.jsonl.lock") &&
                    ReadAll(f->Dir + "/tasks.jsonl", live) &&
                    ReadAll(f->Dir + "/archive.jsonl", archive) &&
                    Replace(f->Dir, "archive.jsonl", archive) &&
                    Replace(f->Dir, "tasks.jsonl", live) &&
                    Replace(blobs, std::string(64, 'c'), live) &&
                    Replace(blobs, std::string(64, 'd'), archive) &&
                    Replace(f->Dir + "/journal", "index.json", index);
    if (!ok) {
      state.SkipWithError("file I/O failed");
      break;
    }
  }
  PerTask(state, texts.Tasks);
  Cleanup(*f);
}

// Puts the generated files back, untimed, and answers a store that has read
// neither; none (the benchmark stopped) when the files cannot be written.
std::optional<Store> FreshStore(benchmark::State& state, const Fixture& f,
                                const Texts& texts) {
  state.PauseTiming();
  const std::string live = f.Dir + "/tasks.jsonl";
  const std::string archive = f.Dir + "/archive.jsonl";
  if (!WriteFile(live, texts.Live).ok() ||
      !WriteFile(archive, texts.Archive).ok()) {
    state.SkipWithError("restoring the files failed");
    return std::nullopt;
  }
  std::optional<Store> store(std::in_place, live, archive, f.Store->options());
  state.ResumeTiming();
  return store;
}

// One sweep of every closed task into the archive, each from the generated
// files with a store that has read neither (put back untimed).
void BM_ArchiveSweep(benchmark::State& state) {
  const Texts& texts = Library(static_cast<int>(state.range(0)));
  std::optional<Fixture> f = Prepare(state, texts, "sweep");
  if (!f) return;
  int64_t moved = 0;
  for (auto _ : state) {
    std::optional<Store> store = FreshStore(state, *f, texts);
    if (!store) break;
    zorvil::store::ArchiveResult swept =
        zorvil::store::ArchiveSweep(*store, kToday, std::nullopt);
    if (!swept.OK() || swept.Roots == 0) {
      state.SkipWithError(
          absl::StrCat("sweep ",
                       std::string(zorvil::store::RefusalText(swept.Refusal)),
                       " ", swept.RollbackMessage, " roots ", swept.Roots)
              .c_str());
      break;
    }
    moved = static_cast<int64_t>(swept.Preview.CandidateIDs.size());
  }
  state.counters["moved"] = static_cast<double>(moved);
  PerTask(state, texts.Tasks);
  Cleanup(*f);
}

// One archived project of the generated archive (the first) restored under
// its former area with the current store revision, each from the generated
// files with a store that has read neither (put back untimed).
void BM_Restore(benchmark::State& state) {
  const Texts& texts = Library(static_cast<int>(state.range(0)));
  std::optional<Fixture> f = Prepare(state, texts, "restore");
  if (!f) return;
  std::string project;
  for (const zorvil::record::Record& r :
       zorvil::record::Parse(texts.Archive).Records) {
    if (r.String("type") == "section") {
      project = r.String("id");
      break;
    }
  }
  const std::string revision =
      zorvil::store::StoreRevisionForContents(texts.Live, texts.Archive);
  int64_t moved = 0;
  for (auto _ : state) {
    std::optional<Store> store = FreshStore(state, *f, texts);
    if (!store) break;
    zorvil::store::RestoreResult restored = zorvil::store::RestoreArchived(
        *store, {project, false, false, revision});
    if (!restored.Result.Changed()) {
      state.SkipWithError(absl::StrCat("restore ",
                                       std::string(zorvil::store::StatusText(
                                           restored.Result.Status)),
                                       " ", restored.Result.FirstError())
                              .c_str());
      break;
    }
    moved = static_cast<int64_t>(restored.Result.TouchedIDs.size());
  }
  state.counters["moved"] = static_cast<double>(moved);
  PerTask(state, texts.Tasks);
  Cleanup(*f);
}

// ---- Deep parent chains ----

// A live file whose tasks each sit under the one before: a chain as deep
// as the file is long, which only hand edits or imports make. Each task's
// subtree holds every task after it.
const Texts& Chain(int depth) {
  static auto* cache = new std::map<int, Texts>();
  auto it = cache->find(depth);
  if (it != cache->end()) return it->second;
  Texts texts;
  texts.Live = "{\"type\":\"meta\",\"version\":2}\n";
  absl::StrAppend(&texts.Live,
                  "{\"type\":\"section\",\"id\":\"00000001\","
                  "\"title\":\"Inbox\"}\n");
  std::string parent = "00000001";
  for (int i = 0; i < depth; ++i) {
    const std::string id = absl::StrFormat("%08x", 0x10000000 + i);
    absl::StrAppend(&texts.Live, "{\"type\":\"task\",\"id\":\"", id,
                    "\",\"parent\":\"", parent, "\",\"state\":\"TODO\",",
                    "\"title\":\"Step ", i, "\"}\n");
    texts.OpenLeaves.push_back(id);
    parent = id;
  }
  texts.Archive = "{\"type\":\"meta\",\"version\":2}\n";
  texts.Tasks = depth;
  return cache->emplace(depth, std::move(texts)).first->second;
}

void BM_DeepChainRead(benchmark::State& state) {
  const Texts& texts = Chain(static_cast<int>(state.range(0)));
  std::optional<Fixture> f = Prepare(state, texts, "chain-read");
  if (!f) return;
  for (auto _ : state) {
    absl::StatusOr<zorvil::store::CheckedRead> read =
        f->Store->CheckedReadSnapshot();
    if (!read.ok() || !read->OK()) {
      state.SkipWithError("the chain does not read");
      break;
    }
    benchmark::DoNotOptimize(read);
  }
  PerTask(state, texts.Tasks);
  Cleanup(*f);
}

// A title change of the task halfway down, guarded by its revision.
void BM_DeepChainChangeset(benchmark::State& state) {
  const Texts& texts = Chain(static_cast<int>(state.range(0)));
  std::optional<Fixture> f = Prepare(state, texts, "chain-changeset");
  if (!f) return;
  const std::string& id = texts.OpenLeaves[texts.OpenLeaves.size() / 2];
  int n = 0;
  for (auto _ : state) {
    // The revision a client read; a checked read of the chain would cost
    // more than the write.
    state.PauseTiming();
    std::string live;
    if (!ReadAll(f->Dir + "/tasks.jsonl", live)) {
      state.SkipWithError("the chain cannot be read back");
      break;
    }
    const std::vector<zorvil::record::Record> records =
        zorvil::record::Parse(live).Records;
    const absl::StatusOr<std::string> revision =
        zorvil::store::internal::taskRevisionAt(records, 2 + texts.Tasks / 2);
    state.ResumeTiming();
    if (!revision.ok()) {
      state.SkipWithError("no revision for the task halfway down");
      break;
    }
    zorvil::store::Changeset changeset;
    changeset.ID = id;
    changeset.Changes = {{"title", zorvil::store::PatchValue::OfText(
                                       absl::StrCat("Halfway ", ++n))}};
    changeset.ExpectedRevision = *revision;
    changeset.Today = kToday;
    if (WriteFailed(state,
                    zorvil::store::ApplyChangeset(*f->Store, changeset))) {
      break;
    }
  }
  PerTask(state, texts.Tasks);
  Cleanup(*f);
}

// ---- Memory ----

// Bytes the allocator has handed out and not had back.
int64_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// The heap once the frees the engine leaves to its pool threads are done:
// the figure has not moved for a while.
int64_t SettledHeap() {
  int64_t last = HeapInUse();
  for (int still = 0; still < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t now = HeapInUse();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
int64_t StatusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      return std::stoll(line.substr(key.size() + 1)) * 1024;
    }
  }
  return -1;
}

// Resident memory after the heap has given its free pages back.
int64_t TrimmedResident() {
  SettledHeap();
  malloc_trim(0);
  return StatusBytes("VmRSS");
}

// The peak resident memory of `op` above `base`: the peak is set back to
// the resident memory of now before it runs.
template <typename Op>
std::optional<int64_t> PeakOf(int64_t base, Op op) {
  TrimmedResident();
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    if (!clear.flush()) return std::nullopt;
  }
  if (!op()) return std::nullopt;
  return StatusBytes("VmHWM") - base;
}

// The memory figures of one size, in bytes.
struct MemoryFigures {
  int64_t Files = 0;
  int64_t Retained = 0;  // the most the store kept after any call
  std::optional<int64_t> ChangesetPeak;
  std::optional<int64_t> CreatePeak;
  std::optional<int64_t> UndoPeak;
};

std::map<int, MemoryFigures>& MemoryResults() {
  static auto* results = new std::map<int, MemoryFigures>();
  return *results;
}

// One store through a checked read, writes and an undo. After each call,
// its result dropped, the heap still in use above what it was before the
// store existed is what the store keeps; the peaks are over the resident
// memory of the process before the store existed, so they count what the
// store kept from earlier calls too.
// The calls on one store, with their figures.
bool MeasureCalls(benchmark::State& state, const Texts& texts,
                  MemoryFigures& figures) {
  figures.Files =
      static_cast<int64_t>(texts.Live.size() + texts.Archive.size());
  const int64_t heap_before = SettledHeap();
  const int64_t resident_before = TrimmedResident();
  std::optional<Fixture> f = Prepare(state, texts, "memory");
  if (!f) return false;
  auto kept = [&] {
    figures.Retained = std::max(figures.Retained, SettledHeap() - heap_before);
  };
  std::map<std::string, std::string> revisions;
  {
    absl::StatusOr<zorvil::store::CheckedRead> read =
        f->Store->CheckedReadSnapshot();
    if (!read.ok() || !read->OK()) {
      state.SkipWithError("the generated library does not read");
      Cleanup(*f);
      return false;
    }
    const zorvil::store::RevisionMap& map =
        read->Snapshot->revisions(zorvil::store::kSourceLive);
    for (size_t i = 0; i < 2 && i < texts.OpenLeaves.size(); ++i) {
      const std::string& id = texts.OpenLeaves[i];
      auto it = map.find(zorvil::record::RawString(id));
      if (it != map.end()) revisions[id] = it->second;
    }
  }
  kept();
  size_t next = 0;
  auto complete = [&] {
    const std::string& id = texts.OpenLeaves[next++];
    zorvil::store::Changeset changeset;
    changeset.ID = id;
    changeset.Changes = {{"state", zorvil::store::PatchValue::OfText("DONE")}};
    changeset.ExpectedRevision = revisions[id];
    changeset.Today = kToday;
    return !WriteFailed(state,
                        zorvil::store::ApplyChangeset(*f->Store, changeset));
  };
  // The first write of a store also works out what later writes know.
  bool ok = complete();
  if (ok) {
    kept();
    figures.ChangesetPeak = PeakOf(resident_before, complete);
    kept();
    figures.CreatePeak = PeakOf(resident_before, [&] {
      zorvil::store::CreateCommand command;
      command.Title = "Call the printer about the invoice";
      return !WriteFailed(
          state, zorvil::store::CreateTask(*f->Store, command, kToday));
    });
    kept();
    figures.UndoPeak = PeakOf(resident_before, [&] {
      return f->Store->GuardedHistoryStep(-1, "").Outcome ==
             zorvil::store::HistoryOutcome::kOK;
    });
    kept();
  }
  Cleanup(*f);
  return ok && figures.ChangesetPeak && figures.CreatePeak && figures.UndoPeak;
}

// The revisions a snapshot after a title change answers: an index over
// the records after the change takes over from the index before, whose
// every revision was asked, then is asked each task's revision, by id key
// alone (1) or with the record that likely has it (0). Both answer alike;
// the second looks up no key.
void BM_RevisionsAfterATitleEdit(benchmark::State& state) {
  using zorvil::store::internal::EarlierIndex;
  using zorvil::store::internal::FileRevisionIndex;
  const bool by_key = state.range(1) != 0;
  const zorvil::bench::GeneratedLibrary g =
      zorvil::bench::MakeLibrary(static_cast<int>(state.range(0)));
  zorvil::record::Result parsed = zorvil::record::Parse(g.Live);
  auto before = std::make_shared<const std::vector<zorvil::record::Record>>(
      std::move(parsed.Records));
  std::vector<std::optional<std::string>> keys;
  size_t edited = before->size();
  for (size_t j = 0; j < before->size(); ++j) {
    const zorvil::record::Record& r = (*before)[j];
    keys.push_back(zorvil::store::internal::canonicalIfAny(
        zorvil::store::internal::rawField(r, "id")));
    if (edited == before->size() && j >= before->size() / 2 &&
        r.StringIs("type", "task")) {
      edited = j;
    }
  }
  auto earlier = std::make_shared<const EarlierIndex>(
      EarlierIndex{before, std::make_shared<const FileRevisionIndex>(*before)});
  if (edited == before->size() || !earlier->Index->All().ok()) {
    state.SkipWithError("no task to edit");
    return;
  }
  std::vector<zorvil::record::Record> after = *before;
  after[edited].Set("title", zorvil::record::RawString("Renamed"));
  for (auto _ : state) {
    const FileRevisionIndex carried(after, earlier);
    for (size_t j = 0; j < keys.size(); ++j) {
      if (!keys[j]) continue;
      benchmark::DoNotOptimize(by_key ? carried.ForKey(*keys[j])
                                      : carried.ForKeyNear(*keys[j], j));
    }
  }
}
BENCHMARK(BM_RevisionsAfterATitleEdit)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

// A store through a checked read, writes and an undo. After each call, its
// result dropped, the heap still in use above what it was before the store
// existed is what the store keeps. The peaks are over the resident memory
// of the process before the store existed, so they count what the store
// kept from earlier calls too.
void BM_Memory(benchmark::State& state) {
  const Texts& texts = Library(static_cast<int>(state.range(0)));
  // What the engine sets up once per process is not the store's.
  static const bool warmed = [&] {
    MemoryFigures ignored;
    return MeasureCalls(state, Library(1000), ignored);
  }();
  if (!warmed) return;
  MemoryFigures figures;
  for (auto _ : state) {
    if (!MeasureCalls(state, texts, figures)) {
      if (!state.error_occurred()) state.SkipWithError("not measured");
      return;
    }
  }
  constexpr double kMB = 1 << 20;
  state.counters["files_MB"] = static_cast<double>(figures.Files) / kMB;
  state.counters["kept_MB"] = static_cast<double>(figures.Retained) / kMB;
  state.counters["commit_peak_MB"] =
      static_cast<double>(*figures.ChangesetPeak) / kMB;
  MemoryResults()[static_cast<int>(state.range(0))] = figures;
  PerTask(state, texts.Tasks);
}

BENCHMARK(BM_Memory)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One run each. A read gives every task its revision, which digests every
// subtree: at 100,000 levels that is minutes, so it is measured at 10,000
// only. A write computes the one revision it compares.
void ChainDepth(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

BENCHMARK(BM_DeepChainRead)->Arg(10000)->Apply(ChainDepth);
BENCHMARK(BM_DeepChainChangeset)->Arg(10000)->Arg(100000)->Apply(ChainDepth);

// Three repetitions of each, of which the fastest counts: a shared
// machine adds noise, never speed. Slow operations run few iterations at
// the largest size.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000);
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
  b->Repetitions(3)->DisplayAggregatesOnly(true);
  b->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  });
}

BENCHMARK(BM_Parse)->Apply(Sizes);
BENCHMARK(BM_Validate)->Apply(Sizes);
BENCHMARK(BM_CheckedRead)->Apply(Sizes);
BENCHMARK(BM_CreateTask)->Apply(Sizes);
BENCHMARK(BM_Changeset)->Apply(Sizes);
BENCHMARK(BM_Undo)->Apply(Sizes);
BENCHMARK(BM_IOFloor)->Apply(Sizes);
BENCHMARK(BM_IOFloorTwoFiles)->Apply(Sizes);
BENCHMARK(BM_ArchiveSweep)->Apply(Sizes);
BENCHMARK(BM_Restore)->Apply(Sizes);

// Keeps the fastest repetition's seconds per iteration of every benchmark
// for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Aggregate ||
          run.aggregate_name != "min" || run.iterations == 0) {
        continue;
      }
      seconds_[{run.run_name.function_name, run.run_name.args}] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }

  std::optional<double> Seconds(const std::string& name,
                                const std::string& arg) const {
    auto it = seconds_.find({name, arg});
    if (it == seconds_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::pair<std::string, std::string>, double> seconds_;
};

void PrintRatio(const char* what, std::optional<double> a,
                std::optional<double> b, double limit) {
  if (!a || !b || *b <= 0) {
    printf("  %-44s not measured\n", what);
    return;
  }
  const double ratio = *a / *b;
  if (limit > 0) {
    printf("  %-44s %7.2f  (target <= %g: %s)\n", what, ratio, limit,
           ratio <= limit ? "met" : "MISSED");
  } else {
    printf("  %-44s %7.2f\n", what, ratio);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto at = [&](const char* name, const char* arg) {
    return reporter.Seconds(name, arg);
  };
  printf("\nRatios (real time, this run):\n");
  PrintRatio("changeset / I/O floor at 10,000 tasks",
             at("BM_Changeset", "10000"), at("BM_IOFloor", "10000"), 3);
  PrintRatio("CreateTask / I/O floor at 10,000 tasks",
             at("BM_CreateTask", "10000"), at("BM_IOFloor", "10000"), 0);
  PrintRatio("Undo / I/O floor at 10,000 tasks", at("BM_Undo", "10000"),
             at("BM_IOFloor", "10000"), 0);
  PrintRatio("archive sweep / two-file I/O floor at 10,000 tasks",
             at("BM_ArchiveSweep", "10000"), at("BM_IOFloorTwoFiles", "10000"),
             3);
  PrintRatio("restore / two-file I/O floor at 10,000 tasks",
             at("BM_Restore", "10000"), at("BM_IOFloorTwoFiles", "10000"), 3);
  PrintRatio("checked read / parse at 10,000 tasks",
             at("BM_CheckedRead", "10000"), at("BM_Parse", "10000"), 4);
  for (const char* name :
       {"BM_Parse", "BM_Validate", "BM_CheckedRead", "BM_CreateTask",
        "BM_Changeset", "BM_Undo", "BM_IOFloor", "BM_IOFloorTwoFiles",
        "BM_ArchiveSweep", "BM_Restore"}) {
    PrintRatio(absl::StrCat(name, " 100,000 / 10,000").c_str(),
               at(name, "100000"), at(name, "10000"), 12);
  }
  printf("\nMemory (measured, this run):\n");
  auto mb = [](int64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
  };
  for (const auto& [tasks, m] : MemoryResults()) {
    const double files = static_cast<double>(m.Files);
    printf(
        "  %6d tasks: files %.1f MB; kept between calls %.1f MB (%.2fx, "
        "target <= 1: %s)\n",
        tasks, mb(m.Files), mb(m.Retained), m.Retained / files,
        m.Retained <= m.Files ? "met" : "MISSED");
    for (const auto& [what, peak] :
         {std::pair{"changeset", m.ChangesetPeak},
          std::pair{"create", m.CreatePeak}, std::pair{"undo", m.UndoPeak}}) {
      if (!peak) {
        printf("      peak of %-9s not measured\n", what);
        continue;
      }
      const double ratio = static_cast<double>(*peak) / files;
      if (tasks == 100000 && std::string(what) != "undo") {
        printf("      peak of %-9s %7.1f MB (%.2fx, target <= 6: %s)\n", what,
               mb(*peak), ratio, ratio <= 6 ? "met" : "MISSED");
      } else {
        printf("      peak of %-9s %7.1f MB (%.2fx)\n", what, mb(*peak), ratio);
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(Scratch(), ignored);
  return 0;
}
