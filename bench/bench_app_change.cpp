// A change as the app sees it: a PATCH through ZorvilBackend to the real
// engine (`zorvil-api --stdio`, started as the app starts it) on a generated
// library of 10,000 live and about as many archived tasks, then the
// snapshot read and decoded as the workspace does after a write, timed end
// to end; against the same engine's bare snapshot answer in the same run,
// the two taken in turns.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "engine/backend.h"
#include "engine/location.h"
#include "engine/snapshot_reader.h"
#include "library_gen.h"
#include "testing/run_task.h"

namespace {

using orvanta::engine::HeldTransport;
using orvanta::engine::LibraryLocation;
using orvanta::engine::PairTransport;
using orvanta::engine::SnapshotDecoder;
using orvanta::engine::ZorvilBackend;
using orvanta::testing::runTask;

// One engine over one generated library, for the whole run.
struct Session {
  QTemporaryDir root;
  std::unique_ptr<ZorvilBackend> backend;
  std::string taskId;

  explicit Session(int tasks) {
    const QString library = root.filePath("library");
    QDir().mkpath(library);
    QDir().mkpath(root.filePath("home"));
    const zorvil::bench::GeneratedLibrary generated =
        zorvil::bench::MakeLibrary(tasks);
    write(library + "/tasks.jsonl", generated.Live);
    write(library + "/archive.jsonl", generated.Archive);
    taskId = generated.OpenLeafIDs.at(generated.OpenLeafIDs.size() / 2);

    QProcessEnvironment env;
    env.insert("HOME", root.filePath("home"));
    env.insert("XDG_CONFIG_HOME", root.filePath("config"));
    env.insert("XDG_DATA_HOME", root.filePath("data"));
    env.insert("XDG_STATE_HOME", root.filePath("state"));
    env.insert("ZORVIL_DIR", library);
    const LibraryLocation location = runTask(
        orvanta::engine::resolveLibraryLocation(env, QString(ZORVIL_API)));
    backend = std::make_unique<ZorvilBackend>(location, QString(ZORVIL_API));
    runTask(backend->startHelper());
    engine = engineProcess();
  }

  // The engine is the one child of this process.
  static std::string engineProcess() {
    namespace fs = std::filesystem;
    for (const fs::directory_entry& task :
         fs::directory_iterator("/proc/self/task")) {
      std::ifstream children(task.path() / "children");
      std::string child;
      if (children >> child) return "/proc/" + child;
    }
    return {};
  }

  std::string engine;  // its /proc directory

  static void write(const QString& path, const std::string& text) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text.data(), static_cast<qint64>(text.size()));
  }
};

Session& session() {
  static Session* s = new Session(10'000);
  return *s;
}

// The workspace's read after a write: live tasks, closed ones of today.
orvanta::engine::LibrarySnapshot readSnapshot(ZorvilBackend& backend) {
  return runTask(SnapshotDecoder::readSnapshot(backend, false, false));
}

void BM_Change(benchmark::State& state) {
  Session& s = session();
  std::string revision = readSnapshot(*s.backend).item(s.taskId)->revision;
  int n = 0;
  for (auto _ : state) {
    const nlohmann::ordered_json body = {
        {"title", "Changed " + std::to_string(++n)}};
    runTask(s.backend->sendRequest(QString::fromStdString("/tasks/" + s.taskId),
                                   "PATCH", body,
                                   QString::fromStdString(revision)));
    const orvanta::engine::LibrarySnapshot snapshot = readSnapshot(*s.backend);
    revision = snapshot.item(s.taskId)->revision;
    benchmark::DoNotOptimize(snapshot.items().data());
  }
}

// The write alone.
void BM_Write(benchmark::State& state) {
  Session& s = session();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string revision =
        readSnapshot(*s.backend).item(s.taskId)->revision;
    state.ResumeTiming();
    const nlohmann::ordered_json body = {
        {"title", "Written " + std::to_string(++n)}};
    runTask(s.backend->sendRequest(QString::fromStdString("/tasks/" + s.taskId),
                                   "PATCH", body,
                                   QString::fromStdString(revision)));
  }
}

// The engine's answer to the same snapshot read, as bytes, undecoded.
void BM_SnapshotAnswer(benchmark::State& state) {
  Session& s = session();
  const QByteArray line =
      SnapshotDecoder::Read{"/api/v1/" +
                            SnapshotDecoder::snapshotPath(false, false)}
          .line();
  for (auto _ : state) {
    const QByteArray reply = runTask(s.backend->exchangeLine(line));
    benchmark::DoNotOptimize(reply.data());
    state.SetBytesProcessed(state.bytes_processed() + reply.size());
  }
}

// This thread's processor time in seconds: the app's own work, where the
// wall clock holds the engine's too.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         1e-9 * static_cast<double>(now.tv_nsec);
}

double wallSeconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Wall and this thread's processor time from a start on.
struct Since {
  double wall = wallSeconds();
  double cpu = threadSeconds();

  [[nodiscard]] std::pair<double, double> spent() const {
    return {wallSeconds() - wall, threadSeconds() - cpu};
  }
};

// The exchanges made through a transport, each timed: what the engine and
// the pipe take of a read, apart from its decoding on the pool.
class TimedTransport final : public PairTransport {
 public:
  struct Exchange {
    double wall = 0;
    double cpu = 0;  // of the main thread
    qsizetype bytes = 0;
  };

  explicit TimedTransport(PairTransport& inner) : inner_(inner) {}

  QCoro::Task<QByteArray> exchangeLine(QByteArray request) override {
    co_return co_await timed(inner_, std::move(request));
  }

  QCoro::Task<> exclusive(HeldWork work) override {
    // Named, as a temporary capturing lambda of a co_await is destroyed
    // twice by GCC 12.
    HeldWork timedWork = [this, &work](PairTransport& held) -> QCoro::Task<> {
      HeldTransport timedHeld([this, &held](QByteArray request) {
        return timed(held, std::move(request));
      });
      co_await work(timedHeld);
    };
    co_await inner_.exclusive(std::move(timedWork));
  }

  std::vector<Exchange> exchanges;

 private:
  QCoro::Task<QByteArray> timed(PairTransport& via, QByteArray request) {
    const Since start;
    QByteArray reply = co_await via.exchangeLine(std::move(request));
    const auto [wall, cpu] = start.spent();
    exchanges.push_back({wall, cpu, reply.size()});
    co_return reply;
  }

  PairTransport& inner_;
};

// The time the engine's threads have spent on a core and waiting in a run
// queue for one, in seconds, as the scheduler counts them: a wait that
// grows is the machine's load, not the engine's work.
struct Scheduled {
  double run = 0;
  double wait = 0;
};

Scheduled scheduledOf(const std::string& process) {
  namespace fs = std::filesystem;
  Scheduled out;
  std::error_code error;
  for (const fs::directory_entry& task :
       fs::directory_iterator(process + "/task", error)) {
    std::ifstream stat(task.path() / "schedstat");
    double run = 0;
    double wait = 0;
    if (stat >> run >> wait) {
      out.run += 1e-9 * run;
      out.wait += 1e-9 * wait;
    }
  }
  return out;
}

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  const auto middle =
      samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

// A change and the bare snapshot answer taken in turns, which of them goes
// first alternating, so that both meet the same load and the same engine:
// measured apart, seconds apart, on cores other runs share, their ratio was
// the machine's as much as the app's. The figure is the change; counters
// are medians in milliseconds: of its parts (the write, the snapshot's
// exchange, the other exchanges, and what is left: the decoding on the pool
// that no exchange overlaps, and the hops to it), of the main thread's
// processor time in the snapshot's exchange (the pipe read), of the answer with
// the same parts and the engine's time on a core and waiting for one, and
// `over_answer`, the median change over the median answer.
void BM_ChangeAgainstAnswer(benchmark::State& state) {
  Session& s = session();
  TimedTransport timed(*s.backend);
  std::string revision =
      runTask(SnapshotDecoder::readSnapshot(timed, false, false))
          .item(s.taskId)
          ->revision;
  const QByteArray line =
      SnapshotDecoder::Read{"/api/v1/" +
                            SnapshotDecoder::snapshotPath(false, false)}
          .line();
  // Samples in milliseconds by the counter whose median they give.
  std::map<std::string, std::vector<double>> samples;
  const auto add = [&](const char* counter, double seconds) {
    samples[counter].push_back(1e3 * seconds);
  };
  qsizetype replyBytes = 0;
  const auto answer = [&] {
    timed.exchanges.clear();
    const Scheduled before = scheduledOf(s.engine);
    benchmark::DoNotOptimize(runTask(timed.exchangeLine(line)).data());
    const Scheduled after = scheduledOf(s.engine);
    add("answer_ms", timed.exchanges.at(0).wall);
    add("answer_cpu_ms", timed.exchanges.at(0).cpu);
    add("answer_engine_cpu_ms", after.run - before.run);
    add("answer_engine_wait_ms", after.wait - before.wait);
  };
  bool answerFirst = false;
  int n = 0;
  for (auto _ : state) {
    if (answerFirst) answer();
    const nlohmann::ordered_json body = {
        {"title", "Paired " + std::to_string(++n)}};
    const Since start;
    runTask(s.backend->sendRequest(QString::fromStdString("/tasks/" + s.taskId),
                                   "PATCH", body,
                                   QString::fromStdString(revision)));
    const double written = start.spent().first;
    timed.exchanges.clear();
    const orvanta::engine::LibrarySnapshot snapshot =
        runTask(SnapshotDecoder::readSnapshot(timed, false, false));
    const double changed = start.spent().first;
    revision = snapshot.item(s.taskId)->revision;
    benchmark::DoNotOptimize(snapshot.items().data());
    state.SetIterationTime(changed);

    // The snapshot's exchange comes first; history and meta follow.
    double exchanged = 0;
    for (const TimedTransport::Exchange& e : timed.exchanges) {
      exchanged += e.wall;
    }
    const TimedTransport::Exchange& first = timed.exchanges.at(0);
    add("change_ms", changed);
    add("write_ms", written);
    add("snapshot_ms", first.wall);
    add("others_ms", exchanged - first.wall);
    add("decode_ms", changed - written - exchanged);
    add("pipe_cpu_ms", first.cpu);
    replyBytes = first.bytes;
    if (!answerFirst) answer();
    answerFirst = !answerFirst;
  }
  for (const auto& [counter, taken] : samples) {
    state.counters[counter] = median(taken);
  }
  // The fastest and the slowest answer, and how long the engine waited for
  // a core in each.
  const std::vector<double>& answers = samples["answer_ms"];
  const std::vector<double>& waits = samples["answer_engine_wait_ms"];
  const auto [fastest, slowest] =
      std::minmax_element(answers.begin(), answers.end());
  state.counters["answer_min_ms"] = *fastest;
  state.counters["answer_max_ms"] = *slowest;
  state.counters["min_engine_wait_ms"] =
      waits[static_cast<std::size_t>(fastest - answers.begin())];
  state.counters["max_engine_wait_ms"] =
      waits[static_cast<std::size_t>(slowest - answers.begin())];
  state.counters["reply_mb"] = static_cast<double>(replyBytes) / 1e6;
  const double bare = state.counters["answer_ms"];
  state.counters["over_answer"] =
      bare > 0 ? state.counters["change_ms"] / bare : 0;
}

// Nearly all of the time is the engine's, in its own process: iterations
// are counted by the wall clock, not this thread's CPU time.
BENCHMARK(BM_Change)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_SnapshotAnswer)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();
// Enough pairs for medians that a few slow turns on a shared machine do
// not move.
BENCHMARK(BM_ChangeAgainstAnswer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(31)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
