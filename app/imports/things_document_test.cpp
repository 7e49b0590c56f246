/*
 * Checks the conversion of a Things library into an import document, first through ThingsDocument
 * and then through ThingsCommand. The base fixture writes the sample database into a temporary
 * folder and reads it back into library_; the tests build documents from that with a fixed export
 * time and time zone, which keeps the expected text stable. The command fixture inherits this
 * setup, passes the same database as an argument, and compares the output with what ThingsDocument
 * gives for library_. The expected ids, dates and counts come from fillSample(), so a row changed
 * there has to be matched here.
 */
#include "imports/things_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "engine/backend_error.h"
#include "imports/things_command.h"
#include "imports/things_fixtures.h"
#include "imports/things_library.h"

namespace orvanta::imports::things {
namespace {

using fixtures::Db;
using nlohmann::json;

class ThingsDocumentTest : public ::testing::Test {
 protected:
  // A failed ASSERT ends the setup and GoogleTest then skips the test body, so no test runs
  // without its folder.
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    path_ = root_.filePath("main.sqlite");
    {
      // The inner block closes the connection, so the fixture no longer has the file open when
      // read() copies it.
      Db db(path_);
      fixtures::fillSample(db);
    }
    library_ = ThingsLibrary::read(QUrl::fromLocalFile(path_));
  }

  // Declared first and therefore destroyed last; its destructor deletes the folder with the
  // database in it. library_ holds plain values and doesn't need the file once it is read.
  QTemporaryDir root_;
  QString path_;
  ThingsLibrary library_;
  // 1742000000 is 2025-03-15 00:53:20 UTC. The extra 600 ms show that fractions are dropped: the
  // golden text ends in 00:53:20Z, where rounding would give 00:53:21Z.
  const absl::Time exported_ =
      absl::FromUnixSeconds(1742000000) + absl::Milliseconds(600);
};

// Compares the text byte for byte, so key order and spacing count too. Some expected fields aren't
// plain copies of a row: r-inst carries the rule of its template r-tmpl, which isn't listed
// itself; r-alone starts on its next instance date, 2025-03-12, not on its startDate of
// 2025-03-05; r-paused is someday although its start column is 1; t-under sits beneath its heading
// although its row also names an area.
TEST_F(ThingsDocumentTest, TheChosenYearGivesTheGoldenDocument) {
  const ThingsDocument::Built built =
      ThingsDocument::build(library_, {2024}, exported_, absl::UTCTimeZone());
  // Top level: the Inbox to-do, the other loose to-dos, the loose project,
  // then the areas by index; closed rows after open ones, newest first.
  const std::string golden =
      R"({"format":"zorvil-import/1","items":[)"
      R"({"id":"t-inbox","notes":"About the card","title":"Call the bank"},)"
      R"({"due":{"date":"2025-03-14"},"id":"r-alone","recurrence":[)"
      R"({"days_of_week":[{"day":"wednesday"}],"frequency":"weekly"}],)"
      R"("start":{"date":"2025-03-12"},"title":"Take out the bins",)"
      R"("unfiled":true},)"
      R"({"id":"t-some","someday":true,"title":"Learn the cello",)"
      R"("unfiled":true},)"
      R"({"id":"t-any","tags":["errand"],"title":"Pay rent / bills",)"
      R"("unfiled":true},)"
      R"({"id":"r-paused","recurrence":[{"days_of_week":[{"day":"monday"}],)"
      R"("frequency":"weekly"}],"someday":true,"start":{"date":"2025-03-03"},)"
      R"("title":"Stretch","unfiled":true},)"
      R"({"due":{"date":"2025-04-03"},"id":"t-after",)"
      R"("recur_anchor":"scheduled","recurrence":[{"frequency":"daily",)"
      R"("from_completion":true,"interval":3}],)"
      R"("start":{"date":"2025-04-01","time":"09:30"},)"
      R"("title":"Change the filter","unfiled":true},)"
      R"({"id":"p-loose","kind":"project","notes":"Spring work",)"
      R"("title":"Garden"},)"
      R"({"children":[{"children":[{"children":[{"checklist":[)"
      R"({"title":"First"},{"cancelled":true,"title":"Second"},)"
      R"({"completed":true,"title":"Third"}],"id":"t-under",)"
      R"("title":"Write the plan"}],"id":"h-1","kind":"heading",)"
      R"("title":"Before"},{"id":"h-empty","kind":"heading","title":"Later"}],)"
      R"("id":"p-main","kind":"project","title":"Launch"}],"id":"a-zero",)"
      R"("kind":"area","title":"Work"},)"
      R"({"children":[{"id":"r-inst","recurrence":[{"days_of_week":[)"
      R"({"day":"monday"}],"frequency":"weekly"}],)"
      R"("start":{"date":"2025-03-17"},"title":"Water plants"},)"
      R"({"children":[{"completed":true,"completed_at":"2024-01-05",)"
      R"("id":"t-done","title":"Book movers"},{"cancelled":true,)"
      R"("completed_at":"2024-06-10","id":"t-left","title":"Pack books"}],)"
      R"("completed":true,"completed_at":"2024-06-10","id":"p-closed",)"
      R"("kind":"project","title":"Move house"}],"id":"a-one","kind":"area",)"
      R"("title":"Home"}],)"
      R"("source":{"app":"Things 3","exported_at":"2025-03-15T00:53:20Z"}})";
  EXPECT_EQ(built.text, golden);
  // Areas, projects and headings count as items, checklist lines don't: six loose to-dos, p-loose,
  // five items from a-zero down and five from a-one down make 17.
  EXPECT_EQ(built.count, 17);
  EXPECT_EQ(built.count,
            ThingsDocument::count(library_, {2024}, absl::UTCTimeZone()));
  // These are t-trash and t-orphan, which are absent from the golden text and leave their mark in
  // the summary instead.
  EXPECT_EQ(built.summary.trashed, 1);
  EXPECT_EQ(built.summary.orphaned, 1);
}

// An empty set of years leaves the closed rows out. "Pack books" is open in its own row, yet it
// goes with its closed project.
TEST_F(ThingsDocumentTest, WithoutYearsOnlyOpenWorkIsWritten) {
  const ThingsDocument::Built open =
      ThingsDocument::build(library_, {}, exported_, absl::UTCTimeZone());
  EXPECT_EQ(open.count,
            ThingsDocument::count(library_, {}, absl::UTCTimeZone()));
  EXPECT_EQ(open.text.find("Pack books"), std::string::npos);
  EXPECT_EQ(open.text.find("Move house"), std::string::npos);
  EXPECT_EQ(open.text.find("File taxes"), std::string::npos);

  // The summary covers the whole library whatever years are chosen, so both years still appear in
  // the logbook. 2024 has three entries, p-closed, t-done and t-left, the last counted as closed
  // with its project; 2023 has t-old.
  const ThingsDocument::Summary& s = open.summary;
  EXPECT_EQ(s.areas, 2);
  EXPECT_EQ(s.openProjects, 2);
  EXPECT_EQ(s.logbook,
            (std::map<std::int64_t, std::int64_t>{{2023, 1}, {2024, 3}}));
  // t-left is counted here and not among the 8 open to-dos. r-inst and its template count as one
  // repeat, which with r-alone, r-paused and t-after makes 4.
  EXPECT_EQ(s.leftOpen, 1);
  EXPECT_EQ(s.repeating, 4);
  EXPECT_EQ(s.repeatsLost, 0);
  EXPECT_EQ(s.openTodos, 8);
  EXPECT_EQ(ThingsDocument::summary(library_, absl::UTCTimeZone()), s);
}

// The item of `id` anywhere in a parsed document, or null.
const json* findItem(const json& items, const std::string& id) {
  // Depth first, a parent before its children. The result points into `items`, so callers keep the
  // parsed document in a named variable for as long as they use it. An item without an id is
  // compared as "".
  for (const json& item : items) {
    if (item.value("id", "") == id) return &item;
    if (item.contains("children")) {
      if (const json* found = findItem(item["children"], id)) return found;
    }
  }
  return nullptr;
}

// t-left has no stopDate of its own; its day comes from p-closed, which closed on 2024-06-10.
// Comparing the whole object also shows that no further key is written.
TEST_F(ThingsDocumentTest, AClosedProjectsOpenTodoIsCancelledWithItsDay) {
  const ThingsDocument::Built built =
      ThingsDocument::build(library_, {2024}, exported_, absl::UTCTimeZone());
  const json document = json::parse(built.text);
  const json* left = findItem(document["items"], "t-left");
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(*left, (json{{"id", "t-left"},
                         {"title", "Pack books"},
                         {"cancelled", true},
                         {"completed_at", "2024-06-10"}}));
  EXPECT_EQ(built.summary.leftOpen, 1);
  // The year's closed to-do outside the project stays out with 2023.
  EXPECT_EQ(findItem(document["items"], "t-old"), nullptr);

  // In a zone east of UTC the evening's close falls on the next day.
  const ThingsDocument::Built east = ThingsDocument::build(
      library_, {2024}, exported_, absl::FixedTimeZone(13 * 3600));
  // The project closed at 12:00 UTC; 13 hours later is 01:00 on 11 June, so the zone given to
  // build() decides the day.
  const json parsed = json::parse(east.text);
  const json* late = findItem(parsed["items"], "t-left");
  ASSERT_NE(late, nullptr);
  EXPECT_EQ((*late)["completed_at"], "2024-06-11");
}

// Runs the command with the fixture's clock and zone. The environment holds nothing but HOME, set
// to the temporary folder, so a test decides what a search for the database finds.
class ThingsCommandTest : public ThingsDocumentTest {
 protected:
  QByteArray run(const QStringList& arguments) const {
    return ThingsCommand::run(arguments, environment(), exported_,
                              absl::UTCTimeZone());
  }
  // The message of the command's failure, or "" when it succeeded.
  std::string failure(const QStringList& arguments) const {
    // Other exception types pass through and fail the test. The "" of a success matches none of
    // the messages the usage test expects.
    try {
      (void)run(arguments);
      return "";
    } catch (const engine::BackendError& error) {
      EXPECT_EQ(error.status(), 0);
      return error.message().toStdString();
    }
  }
  QProcessEnvironment environment() const {
    QProcessEnvironment env;
    env.insert("HOME", root_.path());
    return env;
  }
};

TEST_F(ThingsCommandTest, TheSummaryReportsTheChosenYears) {
  const QByteArray all =
      run({"--summary", "--logbook", "all", "--database", path_});
  // The expected JSON writes a slash in the path as \/, so /tmp/a is compared as \/tmp\/a.
  const std::string escaped = QString(path_).replace("/", "\\/").toStdString();
  EXPECT_EQ(all.toStdString(),
            "{\"database\":\"" + escaped + "\",\"items\":" +
                std::to_string(ThingsDocument::count(library_, {2023, 2024},
                                                     absl::UTCTimeZone())) +
                ",\"limit\":10000,\"summary\":{\"areas\":2,\"left_open\":1,"
                "\"logbook\":{\"2023\":1,\"2024\":3},\"open_projects\":2,"
                "\"open_todos\":8,\"orphaned\":1,\"repeating\":4,"
                "\"repeating_projects\":0,\"repeats_lost\":0,\"trashed\":1},"
                "\"years\":[2023,2024]}");

  const auto years = [&](const QString& choice) {
    return json::parse(
        run({"--database", path_, "--summary", "--logbook", choice})
            .toStdString())["years"];
  };
  // Years come back in ascending order whatever order they were given in; blanks around a year, a
  // plus sign and one trailing comma are accepted.
  EXPECT_EQ(years("2023, 2024"), json({2023, 2024}));
  EXPECT_EQ(years("2024,2023,"), json({2023, 2024}));
  EXPECT_EQ(years(" +2023\t"), json({2023}));
  EXPECT_EQ(years("none"), json::array());
  // A repeated option takes its last value.
  EXPECT_EQ(json::parse(run({"--database", path_, "--summary", "--logbook",
                             "all", "--logbook", "2023"})
                            .toStdString())["years"],
            json({2023}));

  // The document itself, as the import would send it.
  EXPECT_EQ(
      run({"--database", path_}).toStdString(),
      ThingsDocument::build(library_, {}, exported_, absl::UTCTimeZone()).text);
}

TEST_F(ThingsCommandTest, WordsItCannotReadAreUsageErrors) {
  const std::string logbook = "Use --logbook none, all or YEAR[,YEAR…].";
  const std::string usage =
      "Use things [--database PATH] [--logbook none|all|YEAR[,YEAR…]] "
      "[--summary].";
  // In the logbook group, "," names no year, "2023, " ends in a piece that is blank but not empty,
  // ALL fails because case matters, and the long run of nines doesn't fit in 64 bits. In the last
  // case both options are wrong, and the message tells which one is looked at first.
  const std::vector<std::pair<QStringList, std::string>> cases = {
      {{"--database", path_, "--logbook", ","}, logbook},
      {{"--database", path_, "--logbook", "2023, "}, logbook},
      {{"--database", path_, "--logbook", "ALL"}, logbook},
      {{"--database", path_, "--logbook", "20x3"}, logbook},
      {{"--database", path_, "--logbook", "99999999999999999999"}, logbook},
      {{"--database", path_, "--logbook", "+-1"}, logbook},
      {{"--database", path_, "--logbook"}, logbook},
      {{"--verbose"}, usage},
      {{"--database", path_, "--Summary"}, usage},
      {{"--database"}, "Use --database PATH."},
      {{}, "Things 3 isn’t set up on this computer. Pass --database PATH."},
      // The database is read before the years are.
      {{"--database", root_.filePath("Nowhere.thingsdatabase"), "--logbook",
        ","},
       "There is no Things database at “Nowhere.thingsdatabase”."},
  };
  for (const auto& [arguments, message] : cases) {
    EXPECT_EQ(failure(arguments), message) << arguments.join(' ').toStdString();
  }
}

TEST_F(ThingsCommandTest, ATildeIsTheHomeFolder) {
  QDir(root_.path()).mkpath("copies");
  ASSERT_TRUE(QFile::copy(path_, root_.filePath("copies/main.sqlite")));
  const json report = json::parse(
      run({"--database", "~/copies/main.sqlite", "--summary"}).toStdString());
  EXPECT_EQ(report["database"],
            root_.filePath("copies/main.sqlite").toStdString());
  EXPECT_EQ(report["years"], json::array());

  // The located package under the home's Things container.
  const QString package = root_.filePath(
      "Library/Group Containers/JLMPQHK86H.com.culturedcode.ThingsMac/"
      "Things Database.thingsdatabase");
  ASSERT_TRUE(QDir().mkpath(package));
  ASSERT_TRUE(QFile::copy(path_, package + "/main.sqlite"));
  // Leaving out --database works now that the package is in place; with an empty home, as in the
  // usage test, it is an error.
  const json located = json::parse(run({"--summary"}).toStdString());
  EXPECT_EQ(located["summary"]["open_todos"], 8);
}
}  // namespace
}  // namespace orvanta::imports::things
