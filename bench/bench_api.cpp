// The engine's front over loopback: how many health answers one and sixteen
// keep-alive connections get, what a conditional meta poll answered 304
// costs beside the light store-revision read it rests on, the snapshot
// document beside the checked read it rests on, a PATCH of one task beside
// the store passes it rests on, a create in a long-lived engine beside the
// I/O floor of such a write, a create among busy readers beside one on an
// idle engine, and a PATCH followed by the snapshot the app asks for next.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "api/http_server.h"
#include "api/server.h"
#include "api/store_changesets.h"
#include "api/test_client.h"
#include "application/application.h"
#include "io_floor.h"
#include "library_gen.h"
#include "store/changeset.h"
#include "store/revision.h"
#include "store/store.h"

namespace {

using zorvil::api::Options;
using zorvil::api::Request;
using zorvil::api::Response;
using zorvil::api::Server;

std::string Scratch() {
  static const std::string* dir = [] {
    auto* d =
        new std::string((std::filesystem::temp_directory_path() /
                         ("zorvil-bench-api-" + std::to_string(::getpid())))
                            .string());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Scratch(), ignored);
    });
    return d;
  }();
  return *dir;
}

// User and system time of every thread of this process so far.
double ProcessCPUSeconds() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The same of the calling thread alone.
double ThreadCPUSeconds() {
  struct rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
             1e6;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - start)
      .count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

absl::Status WriteFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return absl::ErrnoToStatus(errno, path);
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) return absl::ErrnoToStatus(errno, path);
  return absl::OkStatus();
}

zorvil::store::Store StoreAt(const std::string& dir) {
  zorvil::store::Options o;
  o.JournalDir = dir + "/journal";
  return zorvil::store::Store(dir + "/tasks.jsonl", dir + "/archive.jsonl", o);
}

// The engine's wiring over the library in `dir`, on `port`: as the engine
// does, every request's store is a copy of one, so what the store keeps
// between requests lives as long as the server.
std::unique_ptr<Server> EngineOver(const std::string& dir, int port) {
  const zorvil::store::Store library = StoreAt(dir);
  const zorvil::api::StoreFactory factory = [library] { return library; };
  const zorvil::application::TemporalContextSource clock =
      zorvil::application::ClockTemporalContext("Etc/UTC", 12);
  auto app = zorvil::application::New(
      [factory] {
        return std::make_unique<zorvil::application::StoreHandle>(factory());
      },
      clock, "", nullptr, {}, {}, {}, {}, {});
  if (!app.ok()) return nullptr;
  Options o;
  o.App = std::move(*app);
  o.Read = zorvil::api::NewStoreReader(factory, clock, {});
  o.Check = zorvil::api::NewStoreChecker(factory);
  o.Ready = zorvil::api::NewStoreReadiness(factory);
  o.WriteReady = zorvil::api::NewWriteReadiness(factory);
  o.Model = zorvil::api::NewReadModel({});
  o.Changesets = zorvil::api::StoreChangesets(factory);
  o.TemporalContext = clock;
  o.Port = port;
  auto server = zorvil::api::New(std::move(o));
  return server.ok() ? std::move(*server) : nullptr;
}

// One engine serving HTTP for the whole run; health never reads the
// library, so none is needed.
class Loopback {
 public:
  Loopback() {
    absl::StatusOr<zorvil::api::Listener> listener = zorvil::api::Listen(0);
    if (!listener.ok()) return;
    port_ = listener->Port();
    server_ = EngineOver(Scratch() + "/nowhere", port_);
    if (server_ == nullptr) return;
    http_ = std::make_unique<zorvil::api::HTTPServer>(*server_,
                                                      std::move(*listener));
    served_ = std::async(std::launch::async, [this] { return http_->Serve(); });
  }
  int port() const { return port_; }
  bool ok() const { return http_ != nullptr; }

 private:
  int port_ = 0;
  std::unique_ptr<Server> server_;
  std::unique_ptr<zorvil::api::HTTPServer> http_;
  std::future<absl::Status> served_;
};

// Requests per second of GET /healthz, each benchmark thread on its own
// keep-alive connection.
void BM_HealthzKeepAlive(benchmark::State& state) {
  static Loopback* loopback = new Loopback();  // lives as long as the run
  if (!loopback->ok()) {
    state.SkipWithError("no loopback server");
    return;
  }
  zorvil::api::testing::Client c(loopback->port());
  const std::string request = absl::StrCat(
      "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:", loopback->port(),
      "\r\n\r\n");
  for (auto _ : state) {
    std::optional<zorvil::api::testing::Reply> r;
    if (!c.Send(request) || !(r = c.Read()) || r->Status != 200) {
      state.SkipWithError("healthz did not answer 200");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HealthzKeepAlive)->Threads(1)->Threads(16)->UseRealTime();

// A generated library on disk, kept for the whole run.
struct Library {
  std::string Dir;
  int Tasks = 0;
  std::vector<std::string> OpenLeafIDs;
};

const Library& LibraryOf(int tasks) {
  static std::map<int, Library>* made = new std::map<int, Library>();
  auto it = made->find(tasks);
  if (it != made->end()) return it->second;
  Library lib;
  lib.Dir = absl::StrCat(Scratch(), "/library-", tasks);
  std::filesystem::create_directories(lib.Dir);
  const zorvil::bench::GeneratedLibrary g = zorvil::bench::MakeLibrary(tasks);
  lib.Tasks = g.LiveTasks + g.ArchiveTasks;
  lib.OpenLeafIDs = g.OpenLeafIDs;
  if (!WriteFile(lib.Dir + "/tasks.jsonl", g.Live).ok() ||
      !WriteFile(lib.Dir + "/archive.jsonl", g.Archive).ok()) {
    lib.Dir.clear();
  }
  return made->emplace(tasks, std::move(lib)).first->second;
}

Request MetaRequest(std::string condition) {
  Request r;
  r.Method = "GET";
  r.Target = "/api/v1/meta";
  r.Headers = {{"Host", "127.0.0.1:4747"}};
  if (!condition.empty()) r.Headers.push_back({"If-None-Match", condition});
  return r;
}

// GET /api/v1/meta whose If-None-Match still names the current tag.
void BM_MetaNotModified(benchmark::State& state) {
  const Library& lib = LibraryOf(static_cast<int>(state.range(0)));
  std::unique_ptr<Server> server =
      lib.Dir.empty() ? nullptr : EngineOver(lib.Dir, 4747);
  if (server == nullptr) {
    state.SkipWithError("no library");
    return;
  }
  const Response first = server->Handle(MetaRequest(""));
  const std::string tag(first.Get("ETag"));
  if (first.Status != 200 || tag.empty()) {
    state.SkipWithError("meta did not answer 200 with a tag");
    return;
  }
  const Request conditional = MetaRequest(tag);
  for (auto _ : state) {
    const Response r = server->Handle(conditional);
    if (r.Status != 304) {
      state.SkipWithError("meta did not answer 304");
      break;
    }
  }
  state.counters["tasks"] = lib.Tasks;
}
BENCHMARK(BM_MetaNotModified)->Arg(10000)->Unit(benchmark::kMicrosecond);

// GET /api/v1/meta with no condition on unchanged files, in a long-lived
// engine; at most twice BM_ReadAndHashBothFiles.
void BM_MetaUnconditional(benchmark::State& state) {
  const Library& lib = LibraryOf(static_cast<int>(state.range(0)));
  std::unique_ptr<Server> server =
      lib.Dir.empty() ? nullptr : EngineOver(lib.Dir, 4747);
  if (server == nullptr) {
    state.SkipWithError("no library");
    return;
  }
  const Request plain = MetaRequest("");
  for (auto _ : state) {
    const Response r = server->Handle(plain);
    if (r.Status != 200) {
      state.SkipWithError("meta did not answer 200");
      break;
    }
  }
  state.counters["tasks"] = lib.Tasks;
}
BENCHMARK(BM_MetaUnconditional)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The floor of an unconditional meta: both files read and their store
// revision digested, with no lock.
void BM_ReadAndHashBothFiles(benchmark::State& state) {
  const Library& lib = LibraryOf(static_cast<int>(state.range(0)));
  if (lib.Dir.empty()) {
    state.SkipWithError("no library");
    return;
  }
  for (auto _ : state) {
    std::optional<std::string> live, archive;
    for (auto [name, text] : {std::pair{"/tasks.jsonl", &live},
                              std::pair{"/archive.jsonl", &archive}}) {
      std::FILE* f = std::fopen((lib.Dir + name).c_str(), "rb");
      if (f == nullptr) continue;
      std::string bytes;
      char buf[1 << 16];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
        bytes.append(buf, n);
      }
      std::fclose(f);
      *text = std::move(bytes);
    }
    benchmark::DoNotOptimize(
        zorvil::store::StoreRevisionForContents(live, archive));
  }
  state.counters["tasks"] = lib.Tasks;
}
BENCHMARK(BM_ReadAndHashBothFiles)->Arg(10000)->Unit(benchmark::kMicrosecond);

// POST /api/v1/tasks in a long-lived engine, one more task each time,
// alternated with the I/O floor of such a write on the same library and
// disk (io_floor.h: both files read; the live file, its journal blob and
// the journal index written), so that load weighs on both alike: a create
// at 10,000 tasks at most twice the floor. The floor runs untimed; the
// counters give the medians of both and their ratio.
void BM_CreateLongLived(benchmark::State& state) {
  const Library& lib = LibraryOf(static_cast<int>(state.range(0)));
  std::unique_ptr<Server> server =
      lib.Dir.empty() ? nullptr : EngineOver(lib.Dir, 4747);
  if (server == nullptr) {
    state.SkipWithError("no library");
    return;
  }
  // Beside the library, so on the same disk, where the engine reads nothing.
  const std::string floor_dir = lib.Dir + "-floor";
  std::error_code ignored;
  std::filesystem::create_directories(floor_dir + "/journal/blobs", ignored);
  const std::string index = zorvil::bench::FloorIndex("capture: a task");
  std::string live, archive;
  const std::string text = R"({"title":"Call the plumber","priority":"A"})";
  std::vector<double> creates, floors;
  double floor_cpu = 0;
  // The whole process's CPU, pool threads included, against the wall time.
  const double cpu_before = ProcessCPUSeconds();
  for (auto _ : state) {
    zorvil::api::TextBody body(text);
    Request r;
    r.Method = "POST";
    r.Target = "/api/v1/tasks";
    r.Headers = {{"Host", "127.0.0.1:4747"},
                 {"Content-Type", "application/json"}};
    r.Body = &body;
    const auto start = std::chrono::steady_clock::now();
    const Response answer = server->Handle(r);
    creates.push_back(MillisecondsSince(start));
    if (answer.Status != 201) {
      state.SkipWithError("the create was refused");
      break;
    }
    state.PauseTiming();
    const double cpu_at = ThreadCPUSeconds();
    const auto floor_start = std::chrono::steady_clock::now();
    const bool ok =
        zorvil::bench::LiveWriteFloor(lib.Dir, floor_dir, index, live, archive);
    floors.push_back(MillisecondsSince(floor_start));
    floor_cpu += ThreadCPUSeconds() - cpu_at;
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("file I/O failed");
      break;
    }
  }
  // The floor ran on this thread alone.
  const double cpu = ProcessCPUSeconds() - cpu_before - floor_cpu;
  double wall_ms = 0;
  for (double ms : creates) wall_ms += ms;
  const double create_ms = Median(creates);
  const double floor_ms = Median(floors);
  state.counters["process_cpu_ms"] =
      benchmark::Counter(cpu * 1e3 / static_cast<double>(state.iterations()));
  state.counters["cpu_per_wall"] = wall_ms > 0 ? cpu * 1e3 / wall_ms : 0;
  state.counters["create_median_ms"] = create_ms;
  state.counters["floor_median_ms"] = floor_ms;
  state.counters["per_floor"] = floor_ms > 0 ? create_ms / floor_ms : 0;
  state.counters["tasks"] = lib.Tasks;
}
BENCHMARK(BM_CreateLongLived)->Arg(10000)->Unit(benchmark::kMillisecond);

// The store's light read of the same library: both files hashed under the
// shared lock.
void BM_StoreRevision(benchmark::State& state) {
  const Library& lib = LibraryOf(static_cast<int>(state.range(0)));
  if (lib.Dir.empty()) {
    state.SkipWithError("no library");
    return;
  }
  const zorvil::store::Store store = StoreAt(lib.Dir);
  for (auto _ : state) {
    absl::StatusOr<std::string> revision = store.StoreRevision();
    if (!revision.ok()) {
      state.SkipWithError(std::string(revision.status().message()).c_str());
      break;
    }
    benchmark::DoNotOptimize(revision);
  }
  state.counters["tasks"] = lib.Tasks;
}
BENCHMARK(BM_StoreRevision)->Arg(10000)->Unit(benchmark::kMicrosecond);

// ---- The snapshot document ----
// GET /api/v1/snapshot with the archive and today's closed work, as the
// app asks after every change, through the request handler; beside it the
// store's checked read of the same library, which the answer rests on.
// The engine's first answer reads the files; it is timed apart, and the
// timed loop holds the answers of unchanged files, each followed by an
// untimed checked read of its own, so that both medians and their ratios
// come from one run. The answer should cost at most 1.5 times the read at
// 10,000 tasks, and 100,000 tasks at most 12 times 10,000.

void BM_SnapshotAnswer(benchmark::State& state) {
  const Library& lib = LibraryOf(static_cast<int>(state.range(0)));
  const std::unique_ptr<Server> server =
      lib.Dir.empty() ? nullptr : EngineOver(lib.Dir, 4747);
  if (server == nullptr) {
    state.SkipWithError("no engine over the library");
    return;
  }
  Request r;
  r.Method = "GET";
  r.Target = "/api/v1/snapshot?archive=true&closed=today";
  r.Headers = {{"Host", "127.0.0.1:4747"}};
  const auto checked_read = [&lib] {
    const auto start = std::chrono::steady_clock::now();
    absl::StatusOr<zorvil::store::CheckedRead> read =
        StoreAt(lib.Dir).CheckedReadSnapshot();
    return read.ok() && read->OK() ? MillisecondsSince(start) : -1.0;
  };
  const auto first_start = std::chrono::steady_clock::now();
  const bool first_ok = [&] {
    const Response first = server->Handle(r);
    return first.Status == 200 && first.Body;
  }();
  const double first_ms = MillisecondsSince(first_start);
  if (!first_ok) {
    state.SkipWithError("the snapshot was refused");
    return;
  }
  size_t bytes = 0;
  std::vector<double> answers, reads;
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_at = ProcessCPUSeconds();
    const auto start = std::chrono::steady_clock::now();
    const Response answer = server->Handle(r);
    answers.push_back(MillisecondsSince(start));
    cpu += ProcessCPUSeconds() - cpu_at;
    if (answer.Status != 200 || !answer.Body) {
      state.SkipWithError("the snapshot was refused");
      return;
    }
    bytes = answer.Body->size();
    benchmark::DoNotOptimize(answer);
    state.PauseTiming();
    reads.push_back(checked_read());
    state.ResumeTiming();
    if (reads.back() < 0) {
      state.SkipWithError("the checked read failed");
      return;
    }
  }
  const double answer_ms = Median(answers);
  const double read_ms = Median(reads);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["first_answer_ms"] = first_ms;
  state.counters["answer_median_ms"] = answer_ms;
  state.counters["checked_read_median_ms"] = read_ms;
  state.counters["per_checked_read"] = read_ms > 0 ? answer_ms / read_ms : 0;
  state.counters["first_per_checked_read"] =
      read_ms > 0 ? first_ms / read_ms : 0;
  state.counters["process_cpu_ms"] = benchmark::Counter(
      cpu * 1e3 / static_cast<double>(std::max<size_t>(answers.size(), 1)));
}
BENCHMARK(BM_SnapshotAnswer)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_SnapshotCheckedRead(benchmark::State& state) {
  const Library& lib = LibraryOf(static_cast<int>(state.range(0)));
  if (lib.Dir.empty()) {
    state.SkipWithError("no library");
    return;
  }
  for (auto _ : state) {
    absl::StatusOr<zorvil::store::CheckedRead> read =
        StoreAt(lib.Dir).CheckedReadSnapshot();
    if (!read.ok() || !read->OK()) {
      state.SkipWithError("the checked read failed");
      return;
    }
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_SnapshotCheckedRead)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// ---- PATCH of one task ----

// A title no write of this run has set yet, so every write changes it.
std::string NextTitle() {
  static int64_t written = 0;
  return absl::StrCat("Title ", ++written);
}

// A PATCH of one task's title, which the engine answers 200 with a new
// revision.
Request TitlePatch(const std::string& id, const std::string& revision,
                   zorvil::api::TextBody& body) {
  Request r;
  r.Method = "PATCH";
  r.Target = "/api/v1/tasks/" + id;
  r.Headers = {{"Host", "127.0.0.1:4747"},
               {"Content-Type", "application/json"},
               {"If-Match", "\"" + revision + "\""}};
  r.Body = &body;
  return r;
}

// The revision a 200 answer tags, without its quotes; empty for any other
// answer.
std::string UnquotedTag(const Response& r) {
  const std::string_view etag = r.Get("ETag");
  if (r.Status != 200 || etag.size() < 2) return {};
  return std::string(etag.substr(1, etag.size() - 2));
}

// Task `id`'s revision as the engine answers it now; empty when it does not
// answer 200.
std::string TaskRevision(Server& server, const std::string& id) {
  Request get;
  get.Method = "GET";
  get.Target = "/api/v1/tasks/" + id;
  get.Headers = {{"Host", "127.0.0.1:4747"}};
  return UnquotedTag(server.Handle(get));
}

// A long-lived engine over the library of `state.range(0)` tasks, and its
// first (or last) open leaf task with that task's revision; no server once
// the state is skipped.
struct PatchStart {
  const Library* lib = nullptr;
  std::unique_ptr<Server> server;
  std::string id;
  std::string revision;

  // PATCHes a title no write of this run has set yet; false when the
  // engine does not answer 200 with a new revision.
  bool PatchNewTitle() {
    const std::string text = absl::StrCat(R"({"title":")", NextTitle(), "\"}");
    zorvil::api::TextBody body(text);
    revision = UnquotedTag(server->Handle(TitlePatch(id, revision, body)));
    return !revision.empty();
  }
};

PatchStart StartPatching(benchmark::State& state, bool last) {
  PatchStart start;
  start.lib = &LibraryOf(static_cast<int>(state.range(0)));
  const Library& lib = *start.lib;
  if (!lib.Dir.empty() && !lib.OpenLeafIDs.empty()) {
    start.server = EngineOver(lib.Dir, 4747);
  }
  if (start.server == nullptr) {
    state.SkipWithError("no library");
    return start;
  }
  start.id = last ? lib.OpenLeafIDs.back() : lib.OpenLeafIDs.front();
  start.revision = TaskRevision(*start.server, start.id);
  if (start.revision.empty()) {
    state.SkipWithError("the task did not answer 200");
    start.server.reset();
  }
  return start;
}

// PATCH {"title":..} through the request handler, a new title each time so
// that every request writes: its checks, two checked reads, the changeset
// and the answer from the store's read-back.
void BM_PatchTitle(benchmark::State& state) {
  PatchStart start = StartPatching(state, /*last=*/false);
  if (start.server == nullptr) return;
  const Library& lib = *start.lib;
  // The whole process's CPU, pool threads included, against the wall time.
  const double cpu_before = ProcessCPUSeconds();
  const auto wall_start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!start.PatchNewTitle()) {
      state.SkipWithError("PATCH did not answer 200");
      break;
    }
  }
  const double cpu_ms = (ProcessCPUSeconds() - cpu_before) * 1e3;
  const double wall_ms = MillisecondsSince(wall_start);
  state.counters["process_cpu_ms"] =
      benchmark::Counter(cpu_ms / static_cast<double>(state.iterations()));
  state.counters["cpu_per_wall"] = wall_ms > 0 ? cpu_ms / wall_ms : 0;
  state.counters["tasks"] = lib.Tasks;
}
BENCHMARK(BM_PatchTitle)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The store passes such a PATCH rests on, alone: two checked reads and the
// changeset, each through a new store of the library as the engine makes
// them.
void BM_PatchTitleStorePasses(benchmark::State& state) {
  const Library& lib = LibraryOf(static_cast<int>(state.range(0)));
  if (lib.Dir.empty() || lib.OpenLeafIDs.empty()) {
    state.SkipWithError("no library");
    return;
  }
  const zorvil::temporal::Context context =
      zorvil::application::ClockTemporalContext("Etc/UTC", 12)();
  zorvil::store::Changeset changeset;
  changeset.ID = lib.OpenLeafIDs.front();
  changeset.Context = context;
  changeset.Today = context.LocalDate().ISO();
  for (auto _ : state) {
    for (int read = 0; read < 2; ++read) {
      absl::StatusOr<zorvil::store::CheckedRead> checked =
          StoreAt(lib.Dir).CheckedReadSnapshot();
      if (!checked.ok() || !checked->OK()) {
        state.SkipWithError("the checked read failed");
        return;
      }
      benchmark::DoNotOptimize(checked);
    }
    changeset.Changes = {
        {"title", zorvil::store::PatchValue::OfText(NextTitle())}};
    const zorvil::store::MutationResult r =
        zorvil::store::ApplyChangeset(StoreAt(lib.Dir), changeset);
    if (r.Status != zorvil::store::MutationStatus::kOK) {
      state.SkipWithError("the changeset did not write");
      break;
    }
  }
  state.counters["tasks"] = lib.Tasks;
}
BENCHMARK(BM_PatchTitleStorePasses)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// A PATCH of one task's title and then GET of `target`, a snapshot, in a
// long-lived engine: each half's wall time and the whole process's CPU per
// change. The snapshot after a write should cost no more than the snapshot
// of unchanged files (BM_SnapshotAnswer).
void PatchThenSnapshot(benchmark::State& state, const char* target) {
  PatchStart start = StartPatching(state, /*last=*/true);
  if (start.server == nullptr) return;
  const Library& lib = *start.lib;
  Server* server = start.server.get();
  Request snapshot;
  snapshot.Method = "GET";
  snapshot.Target = target;
  snapshot.Headers = {{"Host", "127.0.0.1:4747"}};
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  double patch_ms = 0, snapshot_ms = 0, snapshot_cpu = 0;
  const double cpu_before = ProcessCPUSeconds();
  for (auto _ : state) {
    const auto began = Clock::now();
    const bool patched_ok = start.PatchNewTitle();
    const auto patched = Clock::now();
    if (!patched_ok) {
      state.SkipWithError("PATCH did not answer 200");
      break;
    }
    const double cpu_at = ProcessCPUSeconds();
    const Response answer = server->Handle(snapshot);
    snapshot_cpu += ProcessCPUSeconds() - cpu_at;
    if (answer.Status != 200 || !answer.Body) {
      state.SkipWithError("the snapshot was refused");
      break;
    }
    benchmark::DoNotOptimize(answer);
    patch_ms += ms(patched - began);
    snapshot_ms += ms(Clock::now() - patched);
  }
  const double n =
      static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["patch_ms"] = patch_ms / n;
  state.counters["snapshot_ms"] = snapshot_ms / n;
  // On a shared machine the wall time waits for cores; this does not.
  state.counters["snapshot_cpu_ms"] = snapshot_cpu * 1e3 / n;
  state.counters["process_cpu_ms"] =
      (ProcessCPUSeconds() - cpu_before) * 1e3 / n;
  state.counters["tasks"] = lib.Tasks;
}

void BM_PatchThenSnapshot(benchmark::State& state) {
  PatchThenSnapshot(state, "/api/v1/snapshot?archive=true&closed=today");
}
BENCHMARK(BM_PatchThenSnapshot)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// The same with the snapshot the app reads after every change: live tasks
// and the work closed today, no archive.
void BM_PatchThenAppSnapshot(benchmark::State& state) {
  PatchThenSnapshot(state, "/api/v1/snapshot?closed=today");
}
BENCHMARK(BM_PatchThenAppSnapshot)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// POST /api/v1/tasks over loopback on a 10,000-task library: the median
// latency of creates on an idle engine, then while sixteen clients read
// (the open tasks and the meta, without pause) and three more create, and
// the ratio of the two medians, measured in one run; beside them how many
// reads were answered a second while the loaded creates ran, and their
// median latency; then the creates among the four writers alone.
void BM_CreateAmongReaders(benchmark::State& state) {
  constexpr int kReaders = 16;
  constexpr int kOtherWriters = 3;
  constexpr int kCreates = 40;
  const std::string dir = absl::StrCat(Scratch(), "/among-readers");
  std::filesystem::create_directories(dir);
  const zorvil::bench::GeneratedLibrary g = zorvil::bench::MakeLibrary(10000);
  absl::StatusOr<zorvil::api::Listener> listener = zorvil::api::Listen(0);
  if (!WriteFile(dir + "/tasks.jsonl", g.Live).ok() ||
      !WriteFile(dir + "/archive.jsonl", g.Archive).ok() || !listener.ok()) {
    state.SkipWithError("no library or no port");
    return;
  }
  const int port = listener->Port();
  std::unique_ptr<Server> server = EngineOver(dir, port);
  if (server == nullptr) {
    state.SkipWithError("no engine");
    return;
  }
  zorvil::api::HTTPServer http(*server, std::move(*listener));
  std::future<absl::Status> served =
      std::async(std::launch::async, [&http] { return http.Serve(); });
  const std::string host = absl::StrCat("Host: 127.0.0.1:", port, "\r\n");
  std::atomic<int> failed{0};
  // Milliseconds per create; none when it was not answered 201.
  const auto create = [&](zorvil::api::testing::Client& c, int n) {
    const std::string body = absl::StrCat("{\"title\":\"load ", n, "\"}");
    const auto start = std::chrono::steady_clock::now();
    std::optional<zorvil::api::testing::Reply> r;
    if (!c.Send(absl::StrCat("POST /api/v1/tasks HTTP/1.1\r\n", host,
                             "Content-Type: application/json\r\n"
                             "Content-Length: ",
                             body.size(), "\r\n\r\n", body)) ||
        !(r = c.Read(false, 30000)) || r->Status != 201) {
      ++failed;
      return -1.0;
    }
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now() - start)
        .count();
  };
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  // The creates' median latency while `readers` clients read without pause
  // and three more create; the reads answered while the timed creates ran
  // go to `reads` and how many a second to `reads_per_s`.
  const auto among = [&](zorvil::api::testing::Client& c, int readers,
                         int first, int others_first,
                         std::vector<double>* reads, double* reads_per_s) {
    std::vector<double> timed_creates;
    std::atomic<bool> stop{false};
    // The reads answered while the timed creates ran, and how long each
    // took.
    std::atomic<bool> timing{false};
    std::mutex reads_mu;
    std::vector<std::thread> load;
    for (int r = 0; r < readers; ++r) {
      load.emplace_back([&, r] {
        zorvil::api::testing::Client reader(port);
        std::vector<double> mine;
        for (int i = 0; !stop.load(); ++i) {
          const char* target =
              (r + i) % 2 == 0 ? "/api/v1/tasks?scope=open" : "/api/v1/meta";
          const bool timed = timing.load();
          const auto start = std::chrono::steady_clock::now();
          std::optional<zorvil::api::testing::Reply> got;
          if (!reader.Send(absl::StrCat("GET ", target, " HTTP/1.1\r\n", host,
                                        "\r\n")) ||
              !(got = reader.Read(false, 30000)) || got->Status != 200) {
            ++failed;
            return;
          }
          if (timed && timing.load()) {
            mine.push_back(std::chrono::duration<double, std::milli>(
                               std::chrono::steady_clock::now() - start)
                               .count());
          }
        }
        std::lock_guard<std::mutex> hold(reads_mu);
        reads->insert(reads->end(), mine.begin(), mine.end());
      });
    }
    for (int w = 0; w < kOtherWriters; ++w) {
      load.emplace_back([&, w] {
        zorvil::api::testing::Client writer(port);
        for (int i = 0; !stop.load(); ++i) {
          create(writer, others_first + 1000 * (w + 1) + i);
        }
      });
    }
    // The others are at work before the first create is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    timing = true;
    const auto timed_from = std::chrono::steady_clock::now();
    for (int i = 0; i < kCreates; ++i) {
      timed_creates.push_back(create(c, first + i));
    }
    timing = false;
    const double timed_s = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - timed_from)
                               .count();
    stop = true;
    for (std::thread& t : load) t.join();
    if (reads_per_s != nullptr) {
      *reads_per_s =
          timed_s > 0 ? static_cast<double>(reads->size()) / timed_s : 0;
    }
    return median(timed_creates);
  };
  double idle = 0, loaded = 0, writers = 0, reads_per_s = 0, read_ms = 0;
  for (auto _ : state) {
    zorvil::api::testing::Client c(port);
    std::vector<double> alone;
    for (int i = 0; i < kCreates; ++i) alone.push_back(create(c, i));
    idle = median(alone);
    std::vector<double> reads;
    loaded = among(c, kReaders, 100, 0, &reads, &reads_per_s);
    read_ms = median(reads);
    writers = among(c, 0, 10100, 10000, &reads, nullptr);
  }
  http.Shutdown(absl::Seconds(1));
  served.wait();
  if (failed.load() > 0) {
    state.SkipWithError("a request was not answered as it should be");
    return;
  }
  state.counters["idle_median_ms"] = idle;
  state.counters["loaded_median_ms"] = loaded;
  state.counters["ratio"] = idle > 0 ? loaded / idle : 0;
  state.counters["reads_per_s"] = reads_per_s;
  state.counters["read_median_ms"] = read_ms;
  // The four writers without readers: what they cost each other, against
  // which the loaded median shows what the readers add.
  state.counters["writers_median_ms"] = writers;
  state.counters["writers_ratio"] = idle > 0 ? writers / idle : 0;
}
BENCHMARK(BM_CreateAmongReaders)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
