// A change as the app sees it: a PATCH through ZorvilBackend to the real
// engine (`zorvil-api --stdio`, started as the app starts it) on a generated
// library of 10,000 live and about as many archived tasks, then the
// snapshot read and decoded as the workspace does after a write, timed end
// to end; against the same engine's bare snapshot answer in the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/backend.h"
#include "engine/location.h"
#include "engine/snapshot_reader.h"
#include "library_gen.h"
#include "testing/run_task.h"

namespace {

using orvanta::engine::LibraryLocation;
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
  }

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

// Nearly all of the time is the engine's, in its own process: iterations
// are counted by the wall clock, not this thread's CPU time.
BENCHMARK(BM_Change)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_SnapshotAnswer)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
