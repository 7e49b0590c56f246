// Damaged repeat-rule property lists and damaged database files: each read
// ends in rules or none, a library or a ThingsReadError.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <random>
#include <string>

#include "imports/things_fixtures.h"
#include "imports/things_library.h"
#include "imports/things_rules.h"

namespace orvanta::imports::things {
namespace {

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
  std::mt19937 random(25103);
  int read = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string bytes = damaged(sources[round % 4], random);
    const auto rules = ThingsDocument::rules(bytes);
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
    fixtures::Db db(source);
    db.exec(fixtures::kTables);
    for (int i = 0; i < 40; ++i) {
      const std::string id = "T" + std::to_string(i);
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
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(broken.data(), static_cast<qint64>(broken.size()));
    out.close();
    try {
      (void)ThingsLibrary::read(QUrl::fromLocalFile(path));
      ++libraries;
    } catch (const ThingsReadError&) {
    }
  }
  EXPECT_GT(libraries, 0);
}

}  // namespace
}  // namespace orvanta::imports::things
