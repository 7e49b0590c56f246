// Damaged repeat-rule property lists and damaged database files: each read
// ends in rules or none, a library or a ThingsReadError.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>

#include "absl/time/time.h"
#include "core/json.h"
#include "imports/things_document.h"
#include "imports/things_fixtures.h"
#include "imports/things_library.h"
#include "imports/things_rules.h"

namespace orvanta::imports::things {
namespace {

// Applies one to six random edits to its own copy, so the caller's source stays whole for the next
// round. Two draws in five overwrite a byte; erasing, inserting and cutting off the tail get one
// in five each. A cut at position 0 empties the string, and the loop then ends early because the
// modulo needs a size above zero.
std::string damaged(std::string bytes, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 6);
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const std::size_t at = random() % bytes.size();
    switch (random() % 5) {
      case 0:
      case 1:
        bytes[at] = static_cast<char>(random() % 256);
        break;
      case 2:
        // The count may reach past the end; erase() then stops at the last byte, so only `at` has
        // to be in range.
        bytes.erase(at, 1 + random() % 16);
        break;
      case 3:
        bytes.insert(at, 1 + random() % 4, static_cast<char>(random() % 256));
        break;
      default:
        bytes.resize(at);
        break;
    }
  }
  return bytes;
}

TEST(ThingsDamaged, PropertyListsEndInRulesOrNone) {
  fixtures::Plist yearly;
  yearly.integer("fu", 4)
      .integer("fa", 2)
      .integer("rc", 3)
      .real("ed", 1.7e9)
      .integer("ts", -2)
      .offsets({{{"mo", 0}, {"dy", 0}}, {{"mo", 6}, {"wd", 2}, {"wdo", 1}}});
  fixtures::Plist weekly;
  weekly.integer("fu", 256).integer("fa", 1).offsets(
      {{{"wd", 1}}, {{"wd", 3}}});
  const std::string sources[] = {yearly.binary(), yearly.xml(), weekly.binary(),
                                 weekly.xml()};
  // The fixed seed repeats the same damage when the same build is run again, so a failing round
  // can be found.
  std::mt19937 random(25103);
  int read = 0;
  // Round r damages source r % 4, so each of the four sources gets 1000 of the 4000 rounds.
  for (int round = 0; round < 4000; ++round) {
    const std::string bytes = damaged(sources[round % 4], random);
    const auto rules = ThingsDocument::rules(bytes);
    // No rules is an accepted answer for damaged bytes. What must not come back is a list that is
    // present but empty.
    if (rules) {
      EXPECT_FALSE(rules->empty());
      ++read;
    }
    (void)dueOffset(bytes);
  }
  // Most damage leaves something readable, or the test damages too much.
  EXPECT_GT(read, 0);
}

TEST(ThingsDamaged, DatabaseFilesEndInALibraryOrAnError) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString source = root.filePath("source.sqlite");
  {
    // The fixture lives only in this block, so it is destroyed before the file is opened below and
    // copied as plain bytes.
    fixtures::Db db(source);
    db.exec(fixtures::kTables);
    for (int i = 0; i < 40; ++i) {
      const std::string id = "T" + std::to_string(i);
      // The type cycles through 0, 1 and 2 over the 40 rows, and each row also gets a tag link and
      // a checklist item, so the damage has several tables to hit.
      db.task(
          id, "Task " + std::to_string(i),
          {{"type", std::int64_t{i % 3}},
           {"notes", std::string(50, 'n')},
           {"rt1_recurrenceRule", fixtures::Db::Blob{std::string(20, 'r')}}});
      db.run("INSERT INTO TMTaskTag VALUES (?, ?)", {id, "G1"});
      db.run("INSERT INTO TMChecklistItem VALUES (?, ?, ?, ?, ?)",
             {"C" + id, id, "Step", std::int64_t{3}, std::int64_t{i}});
    }
    db.run("INSERT INTO TMTag VALUES (?, ?, ?)",
           {"G1", "tag", std::int64_t{0}});
    db.run("INSERT INTO TMArea VALUES (?, ?, ?)",
           {"A1", "Area", std::int64_t{0}});
  }
  QFile in(source);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray original = in.readAll();
  const std::string bytes(original.constData(),
                          static_cast<std::size_t>(original.size()));
  const QString path = root.filePath("main.sqlite");
  std::mt19937 random(25101);
  int libraries = 0;
  for (int round = 0; round < 150; ++round) {
    const std::string broken = damaged(bytes, random);
    QFile out(path);
    // One path serves all rounds. Truncate drops the previous round's bytes, which would otherwise
    // remain behind a shorter file, and close() hands over what QFile still buffers before the
    // library is read.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(broken.data(), static_cast<qint64>(broken.size()));
    out.close();
    // ThingsReadError is the one accepted failure; an exception of another type leaves the test
    // body and fails the test.
    try {
      (void)ThingsLibrary::read(QUrl::fromLocalFile(path));
      ++libraries;
    } catch (const ThingsReadError&) {
    }
  }
  // Guards against damage so heavy that no file can be read, which would leave only the error path
  // tested.
  EXPECT_GT(libraries, 0);
}

// Libraries whose rows point anywhere: at themselves, at each other in
// loops, at rows of the wrong kind, at ids used twice or by no row, with
// dates and stop instants of any value. Each converts to a document that
// reads back, whose count is what build() counted.
TEST(ThingsDamaged, AnyRowsConvertToADocument) {
  std::mt19937 random(25102);
  const auto pick = [&random](int n) { return static_cast<int>(random() % n); };
  // The infinities have no instant and are filed as if there were no stop date, while 1e300 is
  // finite and saturates in absl's time type.
  const double stops[] = {0,
                          -1e300,
                          1e300,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          1.7e9,
                          -62135596800.0};
  const std::string rule = fixtures::Plist()
                               .integer("fu", 256)
                               .integer("fa", 1)
                               .integer("ts", std::numeric_limits<int>::min())
                               .offsets({{{"wd", 1}}})
                               .binary();
  for (int round = 0; round < 300; ++round) {
    ThingsLibrary library;
    const int rows = 1 + pick(40);
    // Rows draw their ids from x0 to x(rows-1), so ids repeat. References draw from a slightly
    // larger range, so some name no row, and areas share the same names.
    const auto someID = [&](int n) { return "x" + std::to_string(pick(n)); };
    // The bound is drawn again before each pass, so short lists are more likely: the first pass
    // runs three times in four, the second then one time in two, and a fourth can't happen.
    for (int a = 0; a < pick(4); ++a) {
      library.areas.push_back({someID(rows + 3), "Area", pick(3) - 1});
    }
    for (int i = 0; i < rows; ++i) {
      ThingsLibrary::Task row;
      row.id = someID(rows);
      row.kind = static_cast<ThingsLibrary::Task::Kind>(pick(3));
      row.status = static_cast<ThingsLibrary::Task::Status>(
          std::array<int, 3>{0, 2, 3}[pick(3)]);
      row.trashed = pick(8) == 0;
      row.title = pick(2) ? "a/b" : "";
      row.start = static_cast<ThingsLibrary::Task::Start>(pick(3));
      // A 32-bit draw shifted left by at most 30 stays below 2^62, so the signed value can't
      // overflow.
      if (pick(2))
        row.startDate = static_cast<std::int64_t>(random()) << pick(31);
      if (pick(2)) row.deadline = -static_cast<std::int64_t>(random());
      if (pick(2)) row.reminderTime = static_cast<std::int64_t>(random());
      if (pick(2)) row.stopDate = stops[pick(7)];
      row.index = pick(3);
      if (pick(2)) row.area = someID(rows + 3);
      if (pick(2)) row.project = someID(rows + 2);
      if (pick(3) == 0) row.heading = someID(rows + 2);
      if (pick(3) == 0) row.rule = pick(2) ? rule : std::string("junk");
      if (pick(3) == 0) row.repeatingTemplate = someID(rows + 2);
      if (pick(3) == 0) {
        // Shifts of 0 to 63 cover the range from the largest 64-bit value down to 0.
        row.nextInstance = std::numeric_limits<std::int64_t>::max() >> pick(64);
      }
      row.paused = pick(2);
      library.tasks.push_back(std::move(row));
    }
    for (int c = 0; c < pick(5); ++c) {
      library.checklist.push_back({someID(rows + 1), "Step",
                                   ThingsLibrary::Task::Status::kOpen,
                                   pick(3)});
    }
    // Closed rows without a usable stop date are filed under year 0, so a third of the draws ask
    // for that year.
    std::set<std::int64_t> years;
    for (int y = 0; y < pick(4); ++y)
      years.insert(pick(3) == 0 ? 0 : 1970 + pick(60));

    const ThingsDocument::Built built = ThingsDocument::build(
        library, years, absl::FromUnixSeconds(0), absl::UTCTimeZone());
    // The last argument turns parse exceptions off; bad text then gives a discarded value, and the
    // assertion can print it.
    const auto document = nlohmann::json::parse(built.text, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << built.text;
    // Written a piece at a time, it is still the writer's sorted text.
    EXPECT_EQ(built.text,
              core::writeJson(nlohmann::ordered_json::parse(built.text),
                              {.sortedKeys = true, .escapeSlashes = false}));
    std::int64_t written = 0;
    // A lambda can't name itself, so it is handed in as `self` to recurse into children.
    const auto tally = [&written](const nlohmann::json& items,
                                  auto& self) -> void {
      for (const nlohmann::json& item : items) {
        ++written;
        if (item.contains("children")) self(item["children"], self);
      }
    };
    tally(document["items"], tally);
    EXPECT_EQ(built.count, written);
    // Both calls make a converter of their own. summary() is given no years, so its equality also
    // shows that the chosen years don't change the summary.
    EXPECT_EQ(built.count,
              ThingsDocument::count(library, years, absl::UTCTimeZone()));
    EXPECT_EQ(built.summary,
              ThingsDocument::summary(library, absl::UTCTimeZone()));
  }
}

}  // namespace
}  // namespace orvanta::imports::things
