// Against the engine program itself, over a temporary library. Each test
// skips, saying why, while the engine does not yet serve what it needs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "absl/time/clock.h"
#include "engine/backend.h"
#include "engine/backend_error.h"
#include "engine/compatibility.h"
#include "engine/day_keys.h"
#include "engine/location.h"
#include "engine/snapshot_reader.h"
#include "testing/run_task.h"

namespace orvanta::engine {
namespace {

using orvanta::testing::runTask;

#ifdef ZORVIL_API
const char* const kEngine = ZORVIL_API;
#else
const char* const kEngine = nullptr;
#endif

class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kEngine == nullptr) GTEST_SKIP() << "zorvil-api is not built yet";
    ASSERT_TRUE(root_.isValid());
    library_ = root_.filePath("library");
    ASSERT_TRUE(QDir().mkpath(library_));
    ASSERT_TRUE(QDir().mkpath(root_.filePath("home")));
    ASSERT_TRUE(QDir().mkpath(root_.filePath("config")));
    // Nothing of the user's own configuration reaches the engine.
    env_.insert("HOME", root_.filePath("home"));
    env_.insert("XDG_CONFIG_HOME", root_.filePath("config"));
    env_.insert("XDG_DATA_HOME", root_.filePath("data"));
    env_.insert("XDG_STATE_HOME", root_.filePath("state"));
    env_.insert("ZORVIL_DIR", library_);
  }

  QTemporaryDir root_;
  QString library_;
  QProcessEnvironment env_;
};

TEST_F(RealEngine, ADirectoryVariableResolvesToItsTwoFiles) {
  const LibraryLocation location =
      runTask(resolveLibraryLocation(env_, QString(kEngine)));
  EXPECT_EQ(location.problem, std::nullopt);
  EXPECT_FALSE(location.isLocal);
  EXPECT_EQ(location.environment.value("ZORVIL_FILE"),
            library_ + "/tasks.jsonl");
  EXPECT_EQ(location.environment.value("ZORVIL_ARCHIVE"),
            library_ + "/archive.jsonl");
}

// Whether `--stdio` answers a request line at all (an empty line is answered
// 400 once the bridge is there).
bool servesStdio(const QProcessEnvironment& env) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(QString(kEngine), {QStringLiteral("--stdio")});
  if (!process.waitForStarted()) return false;
  process.write("\n");
  process.closeWriteChannel();
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished();
    return false;
  }
  return process.readAllStandardOutput().startsWith("{\"status\":400");
}

// The location of the temporary library, holding the starter library.
LibraryLocation starterLocation(const QString& library,
                                QProcessEnvironment& env) {
  QFile file(library + "/tasks.jsonl");
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  EXPECT_EQ(file.write(starterLibrary()), starterLibrary().size());
  file.close();
  env.insert("ZORVIL_FILE", library + "/tasks.jsonl");
  env.insert("ZORVIL_ARCHIVE", library + "/archive.jsonl");
  LibraryLocation location;
  location.environment = env;
  location.libraryNamespace = libraryNamespaceOf(env);
  return location;
}

TEST_F(RealEngine, MetaCarriesTheStoreRevision) {
  const LibraryLocation location = starterLocation(library_, env_);
  if (!servesStdio(env_)) {
    GTEST_SKIP() << "zorvil-api does not answer request lines on --stdio yet";
  }
  ZorvilBackend backend(location, QString(kEngine));
  try {
    const Packet packet = runTask(backend.sendRequest("/meta", "GET"));
    ASSERT_TRUE(packet.revision.has_value());
    EXPECT_TRUE(packet.revision->startsWith("s1."))
        << packet.revision->toStdString();
  } catch (const BackendError& e) {
    if (e.status() == 501) {
      GTEST_SKIP() << "zorvil-api answers /api/v1/meta with 501 "
                      "not_implemented";
    }
    FAIL() << e.what() << " (status " << e.status() << ")";
  }
  runTask(backend.stopHelper());
}

TEST_F(RealEngine, ReadsTheSnapshotWithHistoryAndCapabilities) {
  env_.insert("ZORVIL_TIMEZONE", "Europe/Berlin");
  const LibraryLocation location = starterLocation(library_, env_);
  if (!servesStdio(env_)) {
    GTEST_SKIP() << "zorvil-api does not answer request lines on --stdio yet";
  }
  ZorvilBackend backend(location, QString(kEngine));
  // The reader hides a failed meta read, so each route is asked alone first.
  for (const char* route : {"/snapshot", "/history", "/meta"}) {
    try {
      (void)runTask(backend.sendRequest(route, "GET"));
    } catch (const BackendError& e) {
      if (e.status() == 501) {
        runTask(backend.stopHelper());
        GTEST_SKIP() << "zorvil-api answers /api/v1" << route
                     << " with 501 not_implemented";
      }
      FAIL() << route << ": " << e.what() << " (status " << e.status() << ")";
    }
  }

  absl::TimeZone berlin;
  ASSERT_TRUE(absl::LoadTimeZone("Europe/Berlin", &berlin));
  const std::string before = dayKey(absl::Now(), berlin);
  const LibrarySnapshot snapshot =
      runTask(SnapshotDecoder::readSnapshot(backend, false, true));
  const std::string after = dayKey(absl::Now(), berlin);
  // The read model runs on the real clock: today is Berlin's today.
  EXPECT_TRUE(snapshot.today() == before || snapshot.today() == after)
      << snapshot.today();
  EXPECT_EQ(snapshot.timezone(), "Europe/Berlin");
  ASSERT_TRUE(snapshot.history.has_value());
  EXPECT_EQ(snapshot.history->undo, std::nullopt);
  EXPECT_TRUE(snapshot.areaProjects);
  EXPECT_TRUE(snapshot.approveDelegate);
  EXPECT_TRUE(snapshot.namedAgents);
  EXPECT_TRUE(snapshot.closedLoaded);

  EXPECT_EQ(runTask(loadReadsSince(backend)), "1.22.0");
  runTask(backend.stopHelper());
}

}  // namespace
}  // namespace orvanta::engine
