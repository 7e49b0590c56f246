/*
 * Tests how a library location is named, resolved, looked up and prepared. The resolving tests run
 * real coroutines through runTask against a fake engine, whose answer and exit status are set with
 * answerPaths and put in place with write before each run. The preparing tests skip resolving and
 * build a default location by hand. Both fixtures work in a temporary folder, so what one test
 * leaves on disk can't reach the next.
 */
#include "engine/location.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <optional>
#include <string>

#include "core/errors.h"
#include "engine/backend_error.h"
#include "sync/link_failure.h"
#include "testing/fake_zorvil_api.h"
#include "testing/run_task.h"

namespace orvanta::engine {
namespace {

using orvanta::testing::FakeZorvilApi;
using orvanta::testing::runTask;

// Both messages are spelled out again instead of shared with location.cpp, so a change of wording
// there shows up as a failing test.
const QString kHelperProblem = QStringLiteral(
    "Orvanta couldn’t locate the Zorvil helper. Reinstall the app to "
    "continue.");
const QString kIncompleteProblem = QStringLiteral(
    "Your Zorvil configuration is incomplete. Set a directory or both file "
    "paths, then reopen Orvanta.");

// A file that can't be opened reads as empty. Comparing with non-empty text therefore also proves
// that the file exists, but an empty result proves nothing.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders as well. A failed ASSERT leaves only this helper, not the calling test,
// which runs on with the failure recorded.
void writeFile(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// Returns -1 when the path can't be read, which no masked mode can equal. The mask 07777 keeps the
// set-id and sticky bits, so a stray one would fail the comparison too.
int modeOf(const QString& path) {
  struct stat info {};
  if (stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

// Sets only the two variables that enter the hash; ZORVIL_DIR has no part in it.
QString hashOf(const QString& file, const QString& archive) {
  QProcessEnvironment env;
  env.insert("ZORVIL_FILE", file);
  env.insert("ZORVIL_ARCHIVE", archive);
  return libraryNamespaceOf(env);
}

// The expected digits are fixed values, not computed here, because the namespace keys stored
// settings and files: a change in the hashing would cut existing libraries off from them.
TEST(LibraryNamespace, FirstTwelveBytesOfTheDigestOfBothPaths) {
  EXPECT_EQ(hashOf("/home/u/Lists/tasks.jsonl", "/home/u/Lists/archive.jsonl"),
            "91e12821e98a7fe863fd3f76");
  // Paths that differ only by dot components name the same library.
  EXPECT_EQ(hashOf("/home/u/./x/../Lists//tasks.jsonl",
                   "/home/u/Lists/./archive.jsonl/"),
            "91e12821e98a7fe863fd3f76");
  // No library variables: the digest of no bytes.
  EXPECT_EQ(libraryNamespaceOf(QProcessEnvironment()),
            "e3b0c44298fc1c149afbf4c8");
  // An empty value is not skipped: it is the current folder.
  QProcessEnvironment env;
  // The variable is present but empty, so it is still hashed: standardizedPath turns "" into the
  // current folder, and the result equals that of naming this folder outright.
  env.insert("ZORVIL_FILE", "");
  EXPECT_EQ(libraryNamespaceOf(env), [] {
    QProcessEnvironment cwd;
    cwd.insert("ZORVIL_FILE", QDir::currentPath());
    return libraryNamespaceOf(cwd);
  }());
  EXPECT_NE(libraryNamespaceOf(env), libraryNamespaceOf(QProcessEnvironment()));
}

TEST(LibraryNamespace, StandardizedPaths) {
  const QString cwd = QDir::currentPath();
  // The edge cases are the root, which keeps its only slash, ".." above the root, which stays at
  // the root, and the empty path, which becomes the current folder.
  const struct {
    QString in, out;
  } cases[] = {
      {"/a/./b/../c/", "/a/c"},  {"//a//b", "/a/b"}, {"/", "/"},  {"/..", "/"},
      {"rel/x", cwd + "/rel/x"}, {"", cwd},          {"./", cwd},
  };
  for (const auto& c : cases)
    EXPECT_EQ(standardizedPath(c.in), c.out) << c.in.toStdString();
}

// Gives each test its own home folder inside a temporary root. root_ must be declared before
// fake_, because members are initialized in that order and fake_ is built from root_.path().
class ResolveLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    home_ = root_.filePath("home");
    // The place expected for the default library when it is derived from HOME. SetUp makes only
    // the home folder, so the default library starts out missing.
    defaultFolder_ = home_ + "/.local/share/Orvanta/Lists";
    ASSERT_TRUE(QDir().mkpath(home_));
  }

  // The given variables go in last and so win over the fake engine's own and over HOME.
  QProcessEnvironment environment(
      std::initializer_list<std::pair<QString, QString>> variables) const {
    QProcessEnvironment env = fake_.environment();
    env.insert("HOME", home_);
    for (const auto& [name, value] : variables) env.insert(name, value);
    return env;
  }

  QTemporaryDir root_;
  QString home_;
  QString defaultFolder_;
  FakeZorvilApi fake_{root_.path()};
};

// Each row is one situation with the outcome expected from resolveLibraryLocation. The rows follow
// its branches: an existing default file, no usable answer, an unconfigured engine, a configured
// pair of paths, and last an incomplete configuration.
TEST_F(ResolveLocation, TheRulesInOrder) {
  const QString missingEngine = root_.filePath("no-such-engine");
  const QByteArray unconfigured = R"({"configured":false,"partial":false})";
  const QByteArray configured =
      R"({"configured":true,"partial":false,"file":"/lib/t.jsonl",)"
      R"("archive":"/lib/a.jsonl","extra":1})";
  // kMissing passes a path where no program exists, so the launch itself fails; kAnswers runs the
  // fake engine, which may still exit with a failure or print something unreadable.
  enum Engine { kMissing, kAnswers };
  const struct {
    const char* name;
    std::vector<std::pair<QString, QString>> variables;
    bool defaultFileExists;
    Engine engine;
    QByteArray answer;
    int exitStatus;
    // Expected:
    std::optional<QString> problem;
    bool isLocal;
    // A leading "D" stands for the default folder, whose real path is known only at run time. None
    // means that the rule doesn't replace the variable: it keeps the value from the row, or stays
    // absent if the row doesn't set it.
    std::optional<QString> dir, file, archive;
  } cases[] = {
      {"default file found, engine missing",
       {},
       true,
       kMissing,
       {},
       0,
       {},
       true,
       "D",
       "D/tasks.jsonl",
       "D/archive.jsonl"},
      {"default file found wins over the engine's answer",
       {},
       true,
       kAnswers,
       configured,
       0,
       {},
       true,
       "D",
       "D/tasks.jsonl",
       "D/archive.jsonl"},
      {"empty library variables count as absent and are replaced",
       {{"ZORVIL_DIR", ""}, {"ZORVIL_FILE", ""}},
       true,
       kMissing,
       {},
       0,
       {},
       true,
       "D",
       "D/tasks.jsonl",
       "D/archive.jsonl"},
      {"no default file, engine missing",
       {},
       false,
       kMissing,
       {},
       0,
       kHelperProblem,
       false,
       {},
       {},
       {}},
      {"no default file, engine fails",
       {},
       false,
       kAnswers,
       unconfigured,
       1,
       kHelperProblem,
       false,
       {},
       {},
       {}},
      {"no default file, answer undecodable",
       {},
       false,
       kAnswers,
       R"({"configured":false})",
       0,
       kHelperProblem,
       false,
       {},
       {},
       {}},
      {"no default file, answer not JSON",
       {},
       false,
       kAnswers,
       "configured",
       0,
       kHelperProblem,
       false,
       {},
       {},
       {}},
      {"unconfigured engine: the default library",
       {},
       false,
       kAnswers,
       unconfigured,
       0,
       {},
       true,
       "D",
       "D/tasks.jsonl",
       "D/archive.jsonl"},
      {"the engine's configured library",
       {},
       false,
       kAnswers,
       configured,
       0,
       {},
       false,
       {},
       "/lib/t.jsonl",
       "/lib/a.jsonl"},
      {"a directory variable: the engine's paths, the variable kept",
       {{"ZORVIL_DIR", "/lib"}, {"ZORVIL_FILE", ""}},
       true,
       kAnswers,
       configured,
       0,
       {},
       false,
       "/lib",
       "/lib/t.jsonl",
       "/lib/a.jsonl"},
      {"only a file variable: incomplete",
       {{"ZORVIL_FILE", "/x/t.jsonl"}},
       true,
       kAnswers,
       R"({"configured":false,"partial":true})",
       0,
       kIncompleteProblem,
       false,
       {},
       "/x/t.jsonl",
       {}},
      {"a variable set and an unconfigured answer: incomplete",
       {{"ZORVIL_DIR", "/lib"}},
       false,
       kAnswers,
       unconfigured,
       0,
       kIncompleteProblem,
       false,
       "/lib",
       {},
       {}},
      {"a file without an archive: incomplete",
       {},
       false,
       kAnswers,
       R"({"configured":true,"partial":false,"file":"/lib/t.jsonl"})",
       0,
       kIncompleteProblem,
       false,
       {},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one home folder, so a file left by the row before must go first, or a "no
    // default file" row would find it.
    QFile::remove(defaultFolder_ + "/tasks.jsonl");
    if (c.defaultFileExists) writeFile(defaultFolder_ + "/tasks.jsonl", "x");
    // Set for kMissing rows as well, where it has no effect because another path is run.
    fake_.answerPaths(c.answer, c.exitStatus);
    fake_.write();
    QProcessEnvironment env = fake_.environment();
    env.insert("HOME", home_);
    for (const auto& [name, value] : c.variables) env.insert(name, value);

    const LibraryLocation location = runTask(resolveLibraryLocation(
        env,
        c.engine == kMissing ? missingEngine : FakeZorvilApi::executable()));

    EXPECT_EQ(location.problem, c.problem);
    EXPECT_EQ(location.isLocal, c.isLocal);
    auto expand = [&](const std::optional<QString>& value) {
      // Only a "D" at the very start is replaced: "D/tasks.jsonl" becomes the default folder's
      // tasks.jsonl, while "/lib/t.jsonl" stays as it is.
      return value ? std::optional<QString>(QString(*value).replace(
                         QRegularExpression("^D"), defaultFolder_))
                   : std::nullopt;
    };
    auto variable = [&](const char* name) -> std::optional<QString> {
      // Keeps an absent variable apart from an empty one, since value() alone would give an empty
      // string for both.
      if (!location.environment.contains(name)) return std::nullopt;
      return location.environment.value(name);
    };
    // Variables the case set and the rule did not replace keep their value.
    auto expected = [&](const char* name, const std::optional<QString>& v) {
      // The rule's own value comes first, then the row's. In the row with ZORVIL_DIR "/lib" and an
      // incomplete answer, dir repeats the row's value, so both ways lead to "/lib".
      if (v) return expand(v);
      for (const auto& [n, value] : c.variables) {
        if (n == name) return std::optional<QString>(value);
      }
      return std::optional<QString>();
    };
    EXPECT_EQ(variable("ZORVIL_DIR"), expected("ZORVIL_DIR", c.dir));
    EXPECT_EQ(variable("ZORVIL_FILE"), expected("ZORVIL_FILE", c.file));
    EXPECT_EQ(variable("ZORVIL_ARCHIVE"),
              expected("ZORVIL_ARCHIVE", c.archive));
    // The namespace must match the environment handed back, not the one passed in, since the rules
    // may have changed the paths in between.
    EXPECT_EQ(location.libraryNamespace,
              libraryNamespaceOf(location.environment));
    // Everything else is handed on as it was.
    EXPECT_EQ(location.environment.value("HOME"), home_);
    EXPECT_EQ(location.environment.value("FAKE_ZORVIL_SCRIPT"),
              env.value("FAKE_ZORVIL_SCRIPT"));
  }
}

TEST_F(ResolveLocation, AsksTheEngineEveryTimeWithTheEnvironmentAsGiven) {
  // With the default file in place the answer can't change the outcome, so a recorded start shows
  // that the engine is asked regardless.
  writeFile(defaultFolder_ + "/tasks.jsonl", "x");
  fake_.answerPaths(R"({"configured":false,"partial":false})");
  fake_.write();
  // The empty ZORVIL_DIR is later replaced by the default folder. Finding it still empty in the
  // recorded start proves that the lookup ran with the environment from before that change.
  const QProcessEnvironment env = environment({{"ZORVIL_DIR", ""}});
  const LibraryLocation location =
      runTask(resolveLibraryLocation(env, FakeZorvilApi::executable()));
  EXPECT_TRUE(location.isLocal);

  const auto starts = fake_.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].argv, QStringList{"--paths-json"});
  // Comparing whole maps catches variables that were added or dropped on the way, not just changed
  // values.
  std::map<QString, QString> given;
  for (const QString& name : env.keys()) given[name] = env.value(name);
  EXPECT_EQ(starts[0].environment, given);
}

TEST_F(ResolveLocation, AnEmptyHomeIsThePasswordEntrysHome) {
  // This test looks into the real home folder of the user running it. The unconfigured answer
  // makes the result the same whether or not a default library exists there, because both branches
  // choose the default folder.
  fake_.answerPaths(R"({"configured":false,"partial":false})");
  fake_.write();
  QProcessEnvironment env = fake_.environment();
  env.insert("HOME", "");
  const LibraryLocation location =
      runTask(resolveLibraryLocation(env, FakeZorvilApi::executable()));
  const QString home = QFile::decodeName(getpwuid(getuid())->pw_dir);
  ASSERT_FALSE(home.isEmpty());
  EXPECT_TRUE(location.isLocal);
  EXPECT_EQ(location.environment.value("ZORVIL_DIR"),
            home + "/.local/share/Orvanta/Lists");
  // The variable itself is handed on unchanged.
  EXPECT_TRUE(location.environment.contains("HOME"));
  EXPECT_EQ(location.environment.value("HOME"), "");
}

// Calls lookupLibraryPaths directly, because resolveLibraryLocation folds its errors into one
// problem and would hide which of them was thrown.
TEST_F(ResolveLocation, LookupFailures) {
  const QProcessEnvironment env = environment({});
  // The JSON is readable, so only the exit status of 3 can cause the failure: the status is
  // checked before the output is parsed.
  fake_.answerPaths(R"({"configured":true,"partial":false})", 3);
  fake_.write();
  try {
    (void)runTask(lookupLibraryPaths(env, FakeZorvilApi::executable()));
    // Reached only when nothing was thrown; without it a lookup that wrongly succeeds would pass
    // unnoticed.
    ADD_FAILURE() << "a failing lookup answered";
  } catch (const BackendError& e) {
    EXPECT_EQ(e, BackendError("Library lookup failed.", 0));
  }

  // "yes" is a string where a bool is required, and it is rejected, not converted.
  fake_.answerPaths(R"({"configured":"yes","partial":false})");
  fake_.write();
  EXPECT_THROW(
      (void)runTask(lookupLibraryPaths(env, FakeZorvilApi::executable())),
      core::DecodingError);

  // A launch failure is the platform's own error, not a BackendError.
  try {
    (void)runTask(lookupLibraryPaths(env, root_.filePath("missing")));
    ADD_FAILURE() << "a missing engine answered";
  } catch (const BackendError&) {
    ADD_FAILURE() << "a launch failure became a BackendError";
  } catch (const core::Error& e) {
    EXPECT_FALSE(e.description().isEmpty());
  }

  // A null path reads as none. The pair is taken over as reported, even with configured and
  // partial both true; judging it is left to resolveLibraryLocation.
  fake_.answerPaths(
      R"({"configured":true,"partial":true,"file":null,"archive":"/a"})");
  fake_.write();
  EXPECT_EQ(runTask(lookupLibraryPaths(env, FakeZorvilApi::executable())),
            (LibraryLocation::Pair{true, true, std::nullopt, "/a"}));
}

// Builds by hand the location that resolving to the default library would give. XDG_DATA_HOME
// points into the temporary root, so the folders and the sync state looked up there stay inside
// it.
class PrepareLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    // SetUp doesn't create "data", so its absence after a call shows that prepareLibrary made
    // nothing.
    folder_ = root_.filePath("data/Orvanta/Lists");
    location_.environment.insert("XDG_DATA_HOME", root_.filePath("data"));
    location_.environment.insert("HOME", root_.filePath("home"));
    location_.environment.insert("ZORVIL_DIR", folder_);
    location_.environment.insert("ZORVIL_FILE", folder_ + "/tasks.jsonl");
    location_.environment.insert("ZORVIL_ARCHIVE", folder_ + "/archive.jsonl");
    location_.libraryNamespace = libraryNamespaceOf(location_.environment);
    location_.isLocal = true;
    // Under this umask an ordinary new folder would get 0755, so the 0700 expected below has to
    // come from the code under test. The mask belongs to the whole process, which is why TearDown
    // puts it back.
    oldMask_ = umask(0022);
  }
  void TearDown() override { umask(oldMask_); }

  QTemporaryDir root_;
  QString folder_;
  LibraryLocation location_;
  mode_t oldMask_ = 0;
};

TEST_F(PrepareLibrary, MakesPrivateFoldersAndCopiesTheStarter) {
  // Called without an argument, so this also checks the contents of the app's own
  // starterLibrary().
  location_.prepareLibrary();
  EXPECT_EQ(readFile(folder_ + "/tasks.jsonl"),
            "{\"type\":\"meta\",\"version\":2}\n"
            "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n");
  EXPECT_EQ(modeOf(folder_ + "/tasks.jsonl"), 0600);
  // Every folder it made, parents included, is the user's alone.
  EXPECT_EQ(modeOf(root_.filePath("data")), 0700);
  EXPECT_EQ(modeOf(root_.filePath("data/Orvanta")), 0700);
  EXPECT_EQ(modeOf(folder_), 0700);
  EXPECT_FALSE(QFile::exists(folder_ + "/archive.jsonl"));

  // An existing library is left as it is, and so is an existing folder.
  writeFile(folder_ + "/tasks.jsonl", "mine");
  ASSERT_TRUE(QFile::setPermissions(
      folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                   QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                   QFileDevice::ExeGroup));
  location_.prepareLibrary();
  EXPECT_EQ(readFile(folder_ + "/tasks.jsonl"), "mine");
  // 0750 is the mode set just above; a second call that forced 0700 on existing folders would fail
  // here.
  EXPECT_EQ(modeOf(folder_), 0750);

  // A library removed while the app runs is made again.
  ASSERT_TRUE(QFile::remove(folder_ + "/tasks.jsonl"));
  // The text differs from the app's own starter, which shows that the argument is what gets
  // copied.
  location_.prepareLibrary(QByteArray("starter\n"));
  EXPECT_EQ(readFile(folder_ + "/tasks.jsonl"), "starter\n");
}

TEST_F(PrepareLibrary, RefusalsTouchNothing) {
  LibraryLocation withProblem = location_;
  withProblem.problem = "No library.";
  try {
    withProblem.prepareLibrary();
    ADD_FAILURE() << "prepared a location with a problem";
  } catch (const BackendError& e) {
    EXPECT_EQ(e, BackendError("No library.", 0));
  }
  EXPECT_FALSE(QFile::exists(root_.filePath("data")));

  LibraryLocation elsewhere = location_;
  // The variables still name the default folder, so isLocal alone holds prepareLibrary back, and
  // it returns without an error.
  elsewhere.isLocal = false;
  elsewhere.prepareLibrary();
  EXPECT_FALSE(QFile::exists(root_.filePath("data")));

  try {
    location_.prepareLibrary(std::nullopt);
    ADD_FAILURE() << "prepared without a starter";
  } catch (const BackendError& e) {
    EXPECT_EQ(e, BackendError("The starter library is missing. Reinstall "
                              "Orvanta to create a new list.",
                              0));
  }
  // Only the file is checked here, not "data" as above: the folders are made before the missing
  // starter is noticed.
  EXPECT_FALSE(QFile::exists(folder_ + "/tasks.jsonl"));
}

TEST_F(PrepareLibrary, ALinkedLibraryIsNeverReplacedByAnEmptyOne) {
  // This file alone marks the library as linked, and it lies under the namespace that SetUp
  // derived from the same paths. tasks.jsonl itself is never written, so the call meets a linked
  // library without its file.
  writeFile(root_.filePath("data/Orvanta/Sync/" + location_.libraryNamespace +
                           "/last.sealed"),
            "sealed");
  EXPECT_THROW(
      {
        try {
          location_.prepareLibrary();
        } catch (const sync::LinkFailure& e) {
          // The code is checked in an inner catch and the exception thrown on, because
          // EXPECT_THROW sees only the type.
          EXPECT_EQ(e.code(), "archive_missing");
          throw;
        }
      },
      sync::LinkFailure);
  EXPECT_FALSE(QFile::exists(folder_ + "/tasks.jsonl"));
}

TEST_F(PrepareLibrary, AFolderThatCannotBeMadeIsThePlatformsError) {
  // A plain file stands where the parent folder of Lists has to be, so making the folders must
  // fail, and the file must survive that.
  writeFile(root_.filePath("data/Orvanta"), "a file");
  EXPECT_THROW(location_.prepareLibrary(), core::PlatformError);
  EXPECT_EQ(readFile(root_.filePath("data/Orvanta")), "a file");
}

}  // namespace
}  // namespace orvanta::engine
