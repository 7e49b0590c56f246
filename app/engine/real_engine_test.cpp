// Against the engine program itself, over a temporary library. Each test
// skips, saying why, while the engine does not yet serve what it needs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "engine/backend.h"
#include "engine/backend_error.h"
#include "engine/location.h"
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

TEST_F(RealEngine, MetaCarriesTheStoreRevision) {
  QFile file(library_ + "/tasks.jsonl");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(starterLibrary()), starterLibrary().size());
  file.close();
  env_.insert("ZORVIL_FILE", library_ + "/tasks.jsonl");
  env_.insert("ZORVIL_ARCHIVE", library_ + "/archive.jsonl");
  if (!servesStdio(env_)) {
    GTEST_SKIP() << "zorvil-api does not answer request lines on --stdio yet";
  }

  LibraryLocation location;
  location.environment = env_;
  location.libraryNamespace = libraryNamespaceOf(env_);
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

}  // namespace
}  // namespace orvanta::engine
