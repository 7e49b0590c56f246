// Decoding the engine's snapshot document: nlohmann::json::parse alone
// against parse plus decodeSnapshot with every index (the parsed path), and
// the reply line read straight from its text with simdjson On-Demand
// against simdjson's DOM parse of the same bytes, over generated documents
// of 1,000, 10,000 and 100,000 tasks shaped like the engine's (sections,
// projects, the four views, dates with times, delegations, checklists,
// ranks, links, chains and flows), and the read and the DOM parse taken in
// turns.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <sys/resource.h>

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/snapshot.h"
#include "engine/snapshot_reader.h"
#include "snapshot_gen.h"

namespace {

const std::string& document(int tasks) {
  static std::map<int, std::string> documents;
  auto it = documents.find(tasks);
  if (it == documents.end()) {
    it =
        documents.emplace(tasks, orvanta::bench::generateSnapshot(tasks)).first;
  }
  return it->second;
}

// The reply line of a snapshot read holding the document.
const QByteArray& reply(int tasks) {
  static std::map<int, QByteArray> replies;
  auto it = replies.find(tasks);
  if (it == replies.end()) {
    const std::string line = R"({"status":200,"body":{"data":)" +
                             document(tasks) +
                             R"(,"meta":{"store_revision":"s1.abc"}}})";
    it = replies.emplace(tasks, QByteArray::fromStdString(line)).first;
  }
  return it->second;
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    nlohmann::json parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}

void BM_ParseAndDecode(benchmark::State& state) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const orvanta::engine::LibrarySnapshot snapshot =
        orvanta::engine::decodeSnapshot(nlohmann::json::parse(text));
    benchmark::DoNotOptimize(snapshot.items().data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}

// The decoder and its indexes alone, over a document parsed once.
void BM_Decode(benchmark::State& state) {
  const nlohmann::json parsed =
      nlohmann::json::parse(document(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    const orvanta::engine::LibrarySnapshot snapshot =
        orvanta::engine::decodeSnapshot(parsed);
    benchmark::DoNotOptimize(snapshot.items().data());
  }
}

// The indexes alone, over members decoded once.
void BM_Indexes(benchmark::State& state) {
  const orvanta::engine::LibrarySnapshot decoded =
      orvanta::engine::decodeSnapshot(
          nlohmann::json::parse(document(static_cast<int>(state.range(0)))));
  orvanta::engine::LibrarySnapshot::Members members;
  members.items = decoded.items();
  members.folders = decoded.folders();
  members.projects = decoded.projects();
  members.views = decoded.views();
  members.closedCounts = decoded.closedCounts();
  // The copies and the snapshots they become are made and dropped outside
  // the figure.
  std::optional<orvanta::engine::LibrarySnapshot> held;
  for (auto _ : state) {
    state.PauseTiming();
    orvanta::engine::LibrarySnapshot::Members copy = members;
    held.reset();
    state.ResumeTiming();
    held = orvanta::engine::LibrarySnapshot::fromMembers(std::move(copy));
    benchmark::DoNotOptimize(held->indexed().size());
  }
}

// The reader's reply: it owns the reply it was handed, with the room after
// it that the transport leaves.
QByteArray ownReply(const QByteArray& line) {
  QByteArray own;
  own.reserve(line.size() + 64);
  own.append(line.constData(), line.size());
  return own;
}

// Minor page faults of this process so far.
long faultsSoFar() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

using Reading =
    orvanta::engine::SnapshotDecoder::Result<orvanta::engine::LibrarySnapshot>;

// What the snapshot reader does with a reply: read it from its text. The
// snapshot it replaces is dropped outside the figure, as the app frees a
// large one on the thread pool (BM_DropSnapshot). One read comes first,
// untimed: the app reads its library again after every change, so the
// figure is of a read that follows a read of the same library (its task
// count and dropped storage), not of the first.
void BM_ReadText(benchmark::State& state) {
  const QByteArray& line = reply(static_cast<int>(state.range(0)));
  std::optional<Reading> result =
      orvanta::engine::SnapshotDecoder::decodeSnapshotReply(ownReply(line));
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    result.reset();
    QByteArray own = ownReply(line);
    const long before = faultsSoFar();
    state.ResumeTiming();
    result =
        orvanta::engine::SnapshotDecoder::decodeSnapshotReply(std::move(own));
    benchmark::DoNotOptimize(result->body.data->items().data());
    state.PauseTiming();
    faults += faultsSoFar() - before;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(line.size()));
  state.counters["item_bytes"] =
      static_cast<double>(sizeof(orvanta::engine::Item));
  state.counters["faults"] = benchmark::Counter(
      static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

// The read on a thread that has not read before, as the app's reads after
// a pause are: the pool lets an idle thread end after half a minute, and
// what a thread keeps for its next read goes with it.
void BM_ReadTextOnANewThread(benchmark::State& state) {
  const QByteArray& line = reply(static_cast<int>(state.range(0)));
  std::optional<Reading> result =
      orvanta::engine::SnapshotDecoder::decodeSnapshotReply(ownReply(line));
  for (auto _ : state) {
    state.PauseTiming();
    result.reset();
    QByteArray own = ownReply(line);
    state.ResumeTiming();
    std::thread reader([&] {
      result =
          orvanta::engine::SnapshotDecoder::decodeSnapshotReply(std::move(own));
    });
    reader.join();
    benchmark::DoNotOptimize(result->body.data->items().data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(line.size()));
}

// Dropping a snapshot the reader made, which the app does on the pool.
void BM_DropSnapshot(benchmark::State& state) {
  const QByteArray& line = reply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::optional result =
        orvanta::engine::SnapshotDecoder::decodeSnapshotReply(ownReply(line));
    state.ResumeTiming();
    result.reset();
    benchmark::DoNotOptimize(result);
  }
}

// The reply parsed whole and decoded, as the reader did before; the
// snapshot it replaces is dropped outside the figure, as in BM_ReadText.
void BM_ReadParsed(benchmark::State& state) {
  const QByteArray& line = reply(static_cast<int>(state.range(0)));
  std::optional<orvanta::engine::SnapshotDecoder::Result<
      orvanta::engine::LibrarySnapshot>>
      result;
  for (auto _ : state) {
    state.PauseTiming();
    result.reset();
    state.ResumeTiming();
    result = orvanta::engine::SnapshotDecoder::decodeSnapshotReplySlowly(line);
    benchmark::DoNotOptimize(result->body.data->items().data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(line.size()));
}

// simdjson's DOM parse of the same bytes, the measure of parsing at memory
// speed.
void BM_SimdjsonDom(benchmark::State& state) {
  const QByteArray& line = reply(static_cast<int>(state.range(0)));
  const simdjson::padded_string text(line.constData(),
                                     static_cast<std::size_t>(line.size()));
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element element;
    if (parser.parse(text).get(element) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson refused the reply");
      break;
    }
    benchmark::DoNotOptimize(element);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(line.size()));
}

// This thread's processor time in seconds.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         1e-9 * static_cast<double>(now.tv_nsec);
}

// Wall and processor time spent in what was timed.
struct Spent {
  double wall = 0;
  double cpu = 0;

  // Runs `run` and adds its times; gives its wall time.
  template <typename Run>
  double add(Run&& run) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadSeconds();
    run();
    const double seconds =
        std::chrono::duration<double>(Clock::now() - start).count();
    wall += seconds;
    cpu += threadSeconds() - cpuStart;
    return seconds;
  }
};

// The read and the DOM parse of the same bytes taken in turns, so that
// both meet the same load on a shared machine: the figure is the read, and
// `over_dom` its time over the parse's (`cpu_over_dom` of processor time,
// which a busy machine's waits for a core leave out). Each is handed its
// bytes just written, as a reply arrives, right before it runs: a parse of
// bytes written long before would meet them out of the cache where the
// read does not. Which goes first alternates all the same.
void BM_ReadTextAgainstDom(benchmark::State& state) {
  const QByteArray& line = reply(static_cast<int>(state.range(0)));
  const auto size = static_cast<std::size_t>(line.size());
  simdjson::padded_string text(size);
  simdjson::dom::parser parser;
  std::optional<Reading> result =
      orvanta::engine::SnapshotDecoder::decodeSnapshotReply(ownReply(line));
  Spent read;
  Spent dom;
  bool domFirst = true;
  bool parsed = true;
  const auto parse = [&] {
    std::memcpy(text.data(), line.constData(), size);
    dom.add([&] {
      simdjson::dom::element element;
      parsed = parser.parse(text).get(element) == simdjson::SUCCESS;
      benchmark::DoNotOptimize(element);
    });
  };
  for (auto _ : state) {
    result.reset();
    if (domFirst) parse();
    QByteArray own = ownReply(line);
    state.SetIterationTime(read.add([&] {
      result =
          orvanta::engine::SnapshotDecoder::decodeSnapshotReply(std::move(own));
      benchmark::DoNotOptimize(result->body.data->items().data());
    }));
    if (!domFirst) parse();
    if (!parsed) {
      state.SkipWithError("simdjson refused the reply");
      break;
    }
    domFirst = !domFirst;
  }
  state.counters["dom_ms"] =
      benchmark::Counter(dom.wall * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["over_dom"] = dom.wall > 0 ? read.wall / dom.wall : 0;
  state.counters["cpu_over_dom"] = dom.cpu > 0 ? read.cpu / dom.cpu : 0;
}

BENCHMARK(BM_Parse)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_ParseAndDecode)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Decode)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_Indexes)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadParsed)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);
// A read of 100,000 tasks takes about as long as the default minimum
// time, which left one read per repetition.
BENCHMARK(BM_ReadText)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK(BM_ReadTextOnANewThread)
    ->RangeMultiplier(10)
    ->Range(10'000, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseRealTime();
BENCHMARK(BM_DropSnapshot)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonDom)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK(BM_ReadTextAgainstDom)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseManualTime();

}  // namespace
