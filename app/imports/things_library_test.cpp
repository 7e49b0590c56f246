/*
 * Checks finding and reading Things databases against small databases built on disk for each case.
 * The reading tests write rows through the fixtures' Db, call ThingsLibrary::read and compare
 * either the rows or the whole error, message included. Their fixture points TMPDIR at a folder of
 * its own before the body runs and afterwards expects no private folder left in it, so failed
 * reads are checked for cleanup too. The case without read rights runs in a child process, because
 * it may have to give up root for good. The locate test needs no rows, only folders and file times
 * under an invented home.
 */
#include "imports/things_library.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "imports/things_fixtures.h"
#include "testing/child_process.h"

namespace orvanta::imports::things {
namespace {

using Db = fixtures::Db;
using Reason = ThingsReadError::Reason;
using Task = ThingsLibrary::Task;

constexpr char kPackageName[] = "Things Database.thingsdatabase";

// A read of `url` that must fail: its error.
ThingsReadError readError(const QUrl& url) {
  // Only ThingsReadError is caught, so any other exception leaves the helper and fails the calling
  // test.
  try {
    (void)ThingsLibrary::read(url);
  } catch (const ThingsReadError& e) {
    return e;
  }
  // ADD_FAILURE records the failure and carries on; the FAIL and ASSERT macros return void and
  // would not compile in a function with a result. The error returned below only satisfies the
  // signature.
  ADD_FAILURE() << "read " << url.toString().toStdString();
  return ThingsReadError(Reason::kUnreadable, QString());
}

// Each test gets its own temporary directory, so that it sees every private
// folder a read leaves behind.
class ThingsRead : public ::testing::Test {
 protected:
  // root_ already exists when TMPDIR changes, so it lies in the original temporary directory and
  // temp_ inside it. The package folder is made here but main.sqlite is not: each test decides
  // what stands at database_.
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    temp_ = root_.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(temp_));
    const char* old = std::getenv("TMPDIR");
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    if (old != nullptr) oldTemp_ = old;
    setenv("TMPDIR", QFile::encodeName(temp_).constData(), 1);
    package_ = root_.filePath(kPackageName);
    ASSERT_TRUE(QDir().mkpath(package_));
    database_ = package_ + "/main.sqlite";
  }
  void TearDown() override {
    // An unset TMPDIR is unset again rather than set to an empty string. This also runs after a
    // failed assertion in the test body, so the next test starts from the original environment.
    if (oldTemp_) {
      setenv("TMPDIR", oldTemp_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_TRUE(leftBehind().isEmpty()) << leftBehind().join(" ").toStdString();
  }

  [[nodiscard]] QStringList leftBehind() const {
    return QDir(temp_).entryList({"orvanta-things-*"},
                                 QDir::AllEntries | QDir::Hidden);
  }

  // A database with every table and a few rows of each.
  void makeLibrary(const QString& path) {
    Db db(path);
    db.exec(fixtures::kTables);
    db.run("INSERT INTO TMArea VALUES (?, ?, ?)", {"A1", "Home", 3});
    // NULL title and index: the reader is expected to give "" and 0.
    db.run("INSERT INTO TMArea VALUES (?, NULL, NULL)", {"A2"});
    // Nearly every value differs from the default in Task, so a column that is not read shows up.
    // The start date packs 2024, 5 and 9 at bits 16, 12 and 7, which makes 132666496.
    db.task("T1", "Buy milk",
            {{"type", std::int64_t{0}},
             {"status", std::int64_t{3}},
             {"trashed", std::int64_t{1}},
             {"notes", std::string("two\nlines")},
             {"start", std::int64_t{2}},
             {"startDate", std::int64_t{(2024 << 16) | (5 << 12) | (9 << 7)}},
             {"stopDate", 7.25},
             {"index", std::int64_t{-4}},
             {"area", std::string("A1")},
             {"rt1_recurrenceRule", Db::Blob{"\x01\x02"}},
             {"rt1_instanceCreationPaused", std::int64_t{1}}});
    db.task("P1", "Project", {{"type", std::int64_t{1}}});
    // G1 has index 2 and G2 index 1, so "home" must come before "errand" although G1 is inserted
    // and linked first. G3 and G4 have index 0 and would lead the list if untitled tags were kept.
    db.run("INSERT INTO TMTag VALUES (?, ?, ?)", {"G1", "errand", 2});
    db.run("INSERT INTO TMTag VALUES (?, ?, ?)", {"G2", "home", 1});
    db.run("INSERT INTO TMTag VALUES (?, ?, ?)", {"G3", "", 0});
    db.run("INSERT INTO TMTag VALUES (?, NULL, ?)", {"G4", 0});
    for (const char* tag : {"G1", "G2", "G3", "G4"}) {
      db.run("INSERT INTO TMTaskTag VALUES (?, ?)", {"T1", tag});
    }
    db.run("INSERT INTO TMChecklistItem VALUES (?, ?, ?, ?, ?)",
           {"C1", "T1", "Step", 2, 1});
  }

  QTemporaryDir root_;
  QString temp_;
  std::optional<std::string> oldTemp_;
  QString package_;
  QString database_;
};

TEST_F(ThingsRead, ThePackageAndItsMainFileReadTheSameLibrary) {
  makeLibrary(database_);
  const ThingsLibrary library =
      ThingsLibrary::read(QUrl::fromLocalFile(package_));
  // With both reads equal, the checks below on one library hold for the other.
  EXPECT_EQ(library, ThingsLibrary::read(QUrl::fromLocalFile(database_)));

  ASSERT_EQ(library.areas.size(), 2u);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(library.areas[0], (ThingsLibrary::Area{"A1", "Home", 3}));
  EXPECT_EQ(library.areas[1], (ThingsLibrary::Area{"A2", "", 0}));
  ASSERT_EQ(library.tasks.size(), 2u);
  const Task& t = library.tasks[0];
  EXPECT_EQ(t.id, "T1");
  EXPECT_EQ(t.kind, Task::Kind::kTodo);
  EXPECT_EQ(t.status, Task::Status::kCompleted);
  EXPECT_TRUE(t.trashed);
  EXPECT_EQ(t.notes, "two\nlines");
  EXPECT_EQ(t.start, Task::Start::kSomeday);
  EXPECT_EQ(t.startDate, (2024 << 16) | (5 << 12) | (9 << 7));
  EXPECT_EQ(t.deadline, std::nullopt);
  EXPECT_EQ(t.stopDate, 7.25);
  EXPECT_EQ(t.index, -4);
  EXPECT_EQ(t.area, "A1");
  EXPECT_EQ(t.project, std::nullopt);
  EXPECT_EQ(t.rule, std::string("\x01\x02"));
  EXPECT_TRUE(t.paused);
  // By the tags' own order; tags without a title are left out.
  EXPECT_EQ(t.tags, (std::vector<std::string>{"home", "errand"}));
  EXPECT_EQ(library.tasks[1].kind, Task::Kind::kProject);
  EXPECT_TRUE(library.tasks[1].tags.empty());
  ASSERT_EQ(library.checklist.size(), 1u);
  EXPECT_EQ(library.checklist[0],
            (ThingsLibrary::ChecklistItem{"T1", "Step",
                                          Task::Status::kCancelled, 1}));
}

TEST_F(ThingsRead, OddCodesReadAsTheirDefaults) {
  {
    // The inner block destroys the writing Db before the read starts.
    Db db(database_);
    db.exec(fixtures::kTables);
    // 7, 1 and 5 belong to no enumerator, so each falls back to the field's default. A trashed
    // value of 2 reads as false, and an empty rule blob becomes no rule, which keeps the promise
    // that a rule is never empty.
    db.task("T1", "a",
            {{"type", std::int64_t{7}},
             {"status", std::int64_t{1}},
             {"start", std::int64_t{5}},
             {"trashed", std::int64_t{2}},
             {"rt1_recurrenceRule", Db::Blob{""}}});
    db.task("T2", "b", {{"start", std::int64_t{-1}}});
    db.task("T3", "c");
    // A row without an id is kept with empty strings, not dropped, hence four tasks below.
    db.run("INSERT INTO TMTask (uuid) VALUES (NULL)", {});
  }
  const ThingsLibrary library =
      ThingsLibrary::read(QUrl::fromLocalFile(database_));
  ASSERT_EQ(library.tasks.size(), 4u);
  const Task& odd = library.tasks[0];
  EXPECT_EQ(odd.kind, Task::Kind::kTodo);
  EXPECT_EQ(odd.status, Task::Status::kOpen);
  EXPECT_EQ(odd.start, Task::Start::kAnytime);
  EXPECT_FALSE(odd.trashed);
  EXPECT_EQ(odd.rule, std::nullopt);
  EXPECT_EQ(library.tasks[1].start, Task::Start::kAnytime);
  EXPECT_EQ(library.tasks[2].start, Task::Start::kAnytime);
  EXPECT_EQ(library.tasks[3].id, "");
  EXPECT_EQ(library.tasks[3].title, "");
}

TEST_F(ThingsRead, AMissingFileIsNotFoundByTheGivenName) {
  EXPECT_EQ(
      readError(QUrl::fromLocalFile(root_.filePath("Nowhere.thingsdatabase"))),
      ThingsReadError(Reason::kNotFound,
                      "There is no Things database at "
                      "“Nowhere.thingsdatabase”."));
  // A package folder without its main file names the package.
  EXPECT_EQ(readError(QUrl::fromLocalFile(package_)).message(),
            "There is no Things database at “Things Database.thingsdatabase”.");
}

TEST_F(ThingsRead, ReadsRowsStillInTheWriteAheadLog) {
  makeLibrary(database_);
  // The writer must stay open during the read: when the last connection closes, SQLite moves the
  // log into the main file and deletes it, and the test would prove nothing.
  Db writer(database_);
  writer.exec("PRAGMA journal_mode = WAL");
  // Zero turns off automatic checkpoints, so T9 stays in the log.
  writer.exec("PRAGMA wal_autocheckpoint = 0");
  writer.task("T9", "Only in the log");
  ASSERT_TRUE(QFile::exists(database_ + "-wal"));
  const ThingsLibrary library =
      ThingsLibrary::read(QUrl::fromLocalFile(database_));
  ASSERT_EQ(library.tasks.size(), 3u);
  EXPECT_EQ(library.tasks[2].title, "Only in the log");
}

TEST_F(ThingsRead, DatabasesOfAnotherLayout) {
  const QString notAll = root_.filePath("two.sqlite");
  {
    // Two tables alone are not enough. The message has no detail in brackets, unlike the missing
    // column below, where SQLite's own words are passed on.
    Db db(notAll);
    db.exec(
        "CREATE TABLE TMTask (uuid TEXT); CREATE TABLE TMArea (uuid TEXT);");
  }
  EXPECT_EQ(readError(QUrl::fromLocalFile(notAll)),
            ThingsReadError(Reason::kNotThings,
                            "That file isn’t a Things 3 database."));

  const QString noColumn = root_.filePath("column.sqlite");
  {
    Db db(noColumn);
    std::string tables = fixtures::kTables;
    const std::string column = ",\n  rt1_instanceCreationPaused INTEGER";
    // The text must match kTables exactly. If it is not found, find gives npos and erase throws,
    // so a changed fixture fails here and not as a puzzling read.
    tables.erase(tables.find(column), column.size());
    db.exec(tables.c_str());
  }
  EXPECT_EQ(readError(QUrl::fromLocalFile(noColumn)),
            ThingsReadError(Reason::kNotThings,
                            "This Things database is laid out in a way Orvanta "
                            "doesn’t read (no such column: "
                            "rt1_instanceCreationPaused)."));

  const QString text = root_.filePath("text/main.sqlite");
  QDir().mkpath(root_.filePath("text"));
  QFile file(text);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("These are my notes, not a database.\n");
  file.close();
  const ThingsReadError error = readError(QUrl::fromLocalFile(text));
  EXPECT_EQ(error.reason(), Reason::kNotThings);
  EXPECT_EQ(error.message(),
            "This Things database is laid out in a way Orvanta doesn’t read "
            "(file is not a database).");

  // Without the tag tables the library is read without tags.
  const QString noTags = root_.filePath("tags.sqlite");
  makeLibrary(noTags);
  {
    Db db(noTags);
    db.exec("DROP TABLE TMTaskTag");
  }
  const ThingsLibrary library =
      ThingsLibrary::read(QUrl::fromLocalFile(noTags));
  ASSERT_EQ(library.tasks.size(), 2u);
  EXPECT_TRUE(library.tasks[0].tags.empty());
}

// The exit code tells the parent what happened: 0 the expected error, 1 another reason or message,
// 2 the read succeeded, 3 the rights could not be dropped, 4 a different exception.
ORVANTA_TEST_CHILD(read_unreadable_database) {
  // Root passes permission checks whatever the file mode. Groups go first and the user last, since
  // after setuid the process may no longer change its groups.
  if (geteuid() == 0) {
    // The tests run as root: read as nobody, who has no rights to the file.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
        setuid(65534) != 0) {
      return 3;
    }
  }
  // The fixture's TMPDIR lies in a QTemporaryDir that only its owner can enter, so the
  // unprivileged user needs a place where the private folder can be made.
  setenv("TMPDIR", "/tmp", 1);
  try {
    (void)ThingsLibrary::read(QUrl::fromLocalFile(args.value(0)));
  } catch (const ThingsReadError& e) {
    const QString expected = QStringLiteral(
        "Orvanta isn’t allowed to read the Things database. Allow Orvanta to "
        "read “main.sqlite”, or choose a copy of the database instead.");
    return e.reason() == Reason::kDenied && e.message() == expected ? 0 : 1;
  } catch (...) {
    return 4;
  }
  return 2;
}

TEST_F(ThingsRead, AFileWithoutReadRightsIsDenied) {
  // Reachable by anybody, readable by nobody.
  const QString folder =
      QDir("/tmp").filePath("orvanta-things-test-" + QString::number(getpid()));
  ASSERT_TRUE(QDir().mkpath(folder));
  // Set explicitly, as the umask may have narrowed the mode mkpath gave.
  chmod(QFile::encodeName(folder).constData(), 0755);
  const QString path = folder + "/main.sqlite";
  makeLibrary(path);
  ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0), 0);
  EXPECT_EQ(orvanta::testing::runChild("read_unreadable_database", {path}), 0);
  // Deleting needs rights to the folder, not the file, so mode 0 is no obstacle.
  QDir(folder).removeRecursively();
}

TEST(ThingsLocate, NewestMainFileFirstAndNothingWithoutAContainer) {
  QTemporaryDir home;
  EXPECT_TRUE(ThingsLibrary::locate(home.path()).empty());
  const QString container = home.filePath(
      "Library/Group Containers/"
      "JLMPQHK86H.com.culturedcode.ThingsMac");
  ASSERT_TRUE(QDir().mkpath(container));
  EXPECT_TRUE(ThingsLibrary::locate(home.path()).empty());

  // Makes a package under the container whose main file is `age` seconds old; a negative age
  // leaves the main file out.
  const auto package = [&](const QString& under, int age) {
    const QString path = QDir(container).filePath(under) + "/" + kPackageName;
    QDir().mkpath(path);
    if (age >= 0) {
      QFile main(path + "/main.sqlite");
      EXPECT_TRUE(main.open(QIODevice::WriteOnly));
      main.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-age),
                       QFileDevice::FileModificationTime);
    }
    return QUrl::fromLocalFile(path);
  };
  const QUrl top = package(".", 300);
  const QUrl newer = package("ThingsData-B", 10);
  // Its name sorts before the others, so its last place below shows that the missing main file
  // decides, not the name.
  const QUrl empty = package("ThingsData-A", -1);
  const QUrl older = package("ThingsData-C", 600);
  // Not expected among the four found: its parent folder is not named like the ThingsData ones.
  // The lack of a main file is not the cause, since `empty` lacks one too and is listed.
  QDir().mkpath(QDir(container).filePath("Other-D/") + kPackageName);
  const std::vector<QUrl> found = ThingsLibrary::locate(home.path());
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0], newer);
  // "." leaves a "/./" in the path of `top`, so both sides are cleaned before comparing.
  EXPECT_EQ(QDir::cleanPath(found[1].toLocalFile()),
            QDir::cleanPath(top.toLocalFile()));
  EXPECT_EQ(found[2], older);
  EXPECT_EQ(found[3], empty);
}

TEST(ThingsReadErrorReason, TextsAreTheCaseNames) {
  EXPECT_EQ(reasonText(Reason::kNotFound), "notFound");
  EXPECT_EQ(reasonText(Reason::kDenied), "denied");
  EXPECT_EQ(reasonText(Reason::kNotThings), "notThings");
  EXPECT_EQ(reasonText(Reason::kUnreadable), "unreadable");
}

}  // namespace
}  // namespace orvanta::imports::things
