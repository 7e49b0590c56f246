/*
 * The store is run against real files in a temporary folder that each test gets for itself, and
 * the tests read or replace the file directly to compare its bytes with what the store reports.
 * Expected errors are reduced to their kind so that they can be compared like values. For the
 * lock, a second process runs the child function and tells by its exit code how its add ended.
 */
#include "weather/weather_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/files.h"
#include "testing/child_process.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

using Json = nlohmann::json;
using Kind = WeatherError::Kind;

constexpr char kNamespace[] = "0123456789abcdef01234567";

WeatherPlace berlin() {
  return {.id = 2950159,
          .name = "Berlin",
          .country = "Germany",
          .latitude = 52.52437,
          .longitude = 13.41053,
          .timezone = "Europe/Berlin"};
}

// The place defaults to Berlin, so two rules built here differ only in what the test spells out.
// There is no outcome yet.
WeatherRule rule(std::string id, std::string title, int month,
                 WeatherCondition condition, WeatherPlace place = berlin()) {
  return {.id = std::move(id),
          .title = std::move(title),
          .month = month,
          .condition = condition,
          .place = std::move(place)};
}

// Runs the call and answers the kind of the WeatherError it throws; an exception of another type
// passes through. If nothing is thrown, the failure is recorded and invalidRule returned, a kind
// that no comparison here expects.
template <typename F>
Kind failure(F&& call) {
  try {
    call();
  } catch (const WeatherError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no WeatherError";
  return Kind::invalidRule;
}

QByteArray contents(const QString& path) {
  QFile file(path);
  // EXPECT and not ASSERT, since ASSERT returns without a value and only compiles in a void
  // function.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

void write(const QString& path, const QByteArray& bytes) {
  // A test may write the file before the store has made its folder.
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Tries an add in a second process while the test holds the lock: 0 when it
// failed with busy at once.
ORVANTA_TEST_CHILD(addWhileLocked) {
  // The arguments are the namespace and then the folder, as the lock test passes them.
  const WeatherStore store(args.at(0), args.at(1));
  try {
    (void)store.apply(
        WeatherStore::Add{rule("r9", "Other", 4, WeatherCondition::snow)});
  } catch (const WeatherError& e) {
    // 2 stands for some other WeatherError, and 1 below for an add that went through.
    return e.kind() == Kind::busy ? 0 : 2;
  }
  return 1;
}

class WeatherStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // The order of these members matters: folder_ is built from dir_ and store_ from folder_. The
  // temporary folder is destroyed last, and "Weather" inside it does not exist until something
  // makes it.
  QTemporaryDir dir_;
  QString folder_ = dir_.filePath("Weather");
  WeatherStore store_{kNamespace, folder_};
};

TEST_F(WeatherStoreTest, WritesOnePrettySortedArrayWithSlashesAsTheyAre) {
  EXPECT_EQ(store_.file(), folder_ + "/" + kNamespace + ".json");
  EXPECT_EQ(store_.lockFile(), folder_ + "/" + kNamespace + ".lock");
  const auto rules = store_.apply(
      WeatherStore::Add{rule("r1", "Picnic", 6, WeatherCondition::dry)});
  ASSERT_EQ(rules.size(), 1u);
  const QByteArray text = contents(store_.file());
  EXPECT_TRUE(text.contains("\"Europe/Berlin\"")) << text.toStdString();
  EXPECT_TRUE(text.startsWith("[\n  {\n    \"condition\": \"dry\",\n"))
      << text.toStdString();

  const Json document = Json::parse(text.toStdString());
  ASSERT_TRUE(document.is_array());
  ASSERT_EQ(document.size(), 1u);
  // Shows which members are written, not their order. "last" is absent because the rule has no
  // outcome.
  std::vector<std::string> keys;
  for (const auto& [key, value] : document[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"condition", "enabled", "id",
                                            "month", "place", "title"}));
  // nlohmann's object is sorted: check the file's own order of the place.
  const QByteArray place = text.mid(text.indexOf("\"place\""));
  // Each key must be found after the one before. A missing key gives -1 and fails the same
  // comparison.
  qsizetype at = 0;
  for (const char* key : {"\"country\"", "\"id\"", "\"latitude\"",
                          "\"longitude\"", "\"name\"", "\"timezone\""}) {
    const qsizetype next = place.indexOf(key);
    EXPECT_GT(next, at) << key;
    at = next;
  }
  // berlin() sets no admin1, and an unset one is left out of the file.
  EXPECT_FALSE(place.contains("admin1"));
  EXPECT_EQ(store_.load(), rules);

  // A member written by hand is gone after the next change.
  QByteArray edited = text;
  edited.replace("\"enabled\": true", "\"enabled\": true, \"note\": 1");
  write(store_.file(), edited);
  // An unknown member is ignored on reading and does not count as damage.
  EXPECT_EQ(store_.load(), rules);
  (void)store_.apply(WeatherStore::Enable{"r1", false});
  EXPECT_FALSE(contents(store_.file()).contains("note"));
}

TEST_F(WeatherStoreTest, ADamagedFileLoadsAsStorageWithNoPartialList) {
  EXPECT_TRUE(store_.load().empty());  // no file
  write(store_.file(), "[]");
  EXPECT_TRUE(store_.load().empty());

  (void)store_.apply(
      WeatherStore::Add{rule("r1", "Picnic", 6, WeatherCondition::dry)});
  (void)store_.apply(
      WeatherStore::Add{rule("r2", "Skiing", 1, WeatherCondition::snow)});
  const Json good = Json::parse(contents(store_.file()).toStdString());
  // Changes only the second rule and leaves the first one good, so a load that kept what it could
  // would answer r1 instead of failing.
  auto damaged = [&](const std::function<void(Json&)>& change) {
    Json document = good;
    change(document[1]);
    return QByteArray::fromStdString(document.dump());
  };
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"zero bytes", ""},
      {"not JSON", "[{"},
      {"an object", "{}"},
      {"month 13", damaged([](Json& r) { r["month"] = 13; })},
      {"month 0", damaged([](Json& r) { r["month"] = 0; })},
      {"empty title", damaged([](Json& r) { r["title"] = ""; })},
      {"place id 0", damaged([](Json& r) { r["place"]["id"] = 0; })},
      {"latitude 91", damaged([](Json& r) { r["place"]["latitude"] = 91; })},
      {"unknown zone",
       damaged([](Json& r) { r["place"]["timezone"] = "Mars/Olympus"; })},
      {"shared id", damaged([](Json& r) { r["id"] = "r1"; })},
      {"state done", damaged([](Json& r) {
         // The day is good here, so only the unknown state can cause the failure; the next case
         // has a good state and lacks the day.
         r["last"] = {{"day", "2025-01-02"}, {"state", "done"}};
       })},
      {"outcome without day", damaged([](Json& r) {
         r["last"] = {{"state", "failed"}};
       })},
      {"unknown condition", damaged([](Json& r) { r["condition"] = "hail"; })},
      {"enabled as text", damaged([](Json& r) { r["enabled"] = "yes"; })},
  };
  for (const auto& c : cases) {
    write(store_.file(), c.bytes);
    EXPECT_EQ(failure([&] { (void)store_.load(); }), Kind::storage) << c.what;
    // A change refuses to write over it.
    EXPECT_EQ(failure([&] { (void)store_.apply(WeatherStore::Remove{"r1"}); }),
              Kind::storage)
        << c.what;
    // Compared byte for byte, so even a rewrite with the same meaning would show.
    EXPECT_EQ(contents(store_.file()), c.bytes) << c.what;
  }
  // The file of the last case is still in place, so this load fails as it did in the loop. The
  // escaped bytes in the expected text are the UTF-8 form of a curly apostrophe.
  try {
    (void)store_.load();
  } catch (const WeatherError& e) {
    EXPECT_EQ(e.description(),
              QString::fromUtf8("Orvanta couldn\xE2\x80\x99t read or save the "
                                "weather rules on this computer."));
  }
}

TEST_F(WeatherStoreTest, AddRefusesARuleAlikeIgnoringTheTitlesCase) {
  // Differs from berlin() in its id alone, which shows that places are compared by id and not by
  // name.
  WeatherPlace other = berlin();
  other.id = 2950158;
  (void)store_.apply(
      WeatherStore::Add{rule("r1", "rain WALK", 3, WeatherCondition::rain)});
  const QByteArray before = contents(store_.file());
  EXPECT_EQ(failure([&] {
              (void)store_.apply(WeatherStore::Add{
                  rule("r2", "Rain walk", 3, WeatherCondition::rain)});
            }),
            Kind::duplicate);
  EXPECT_EQ(contents(store_.file()), before);

  (void)store_.apply(
      WeatherStore::Add{rule("r3", "Rain walk", 3, WeatherCondition::snow)});
  (void)store_.apply(
      WeatherStore::Add{rule("r4", "Rain walk", 4, WeatherCondition::rain)});
  // One difference is enough to be accepted: r3 has another condition, r4 another month and r5
  // another place.
  const auto rules = store_.apply(WeatherStore::Add{
      rule("r5", "Rain walk", 3, WeatherCondition::rain, other)});
  std::vector<std::string> ids;
  for (const auto& r : rules) ids.push_back(r.id);
  // The refused r2 is missing, and accepted rules stand in the order they were added.
  EXPECT_EQ(ids, (std::vector<std::string>{"r1", "r3", "r4", "r5"}));
}

TEST_F(WeatherStoreTest, EnableKeepsTheOutcomeAndRemoveKeepsTheOrder) {
  for (const char* id : {"r1", "r2", "r3"}) {
    (void)store_.apply(WeatherStore::Add{
        rule(id, std::string("Rule ") + id, 3, WeatherCondition::rain)});
  }
  auto rules = store_.load();
  // Set through save, because no edit changes the outcome of a stored rule.
  rules[1].last = WeatherOutcome{.day = "2025-03-02",
                                 .state = WeatherOutcome::State::failed,
                                 .message = "Offline."};
  {
    // The block gives the lock back before the next apply, which would otherwise be busy.
    const core::FileLock lock = store_.acquireLock();
    store_.save(rules);
  }
  rules = store_.apply(WeatherStore::Enable{"r2", false});
  EXPECT_FALSE(rules[1].enabled);
  rules = store_.apply(WeatherStore::Enable{"r2", true});
  EXPECT_TRUE(rules[1].enabled);
  ASSERT_TRUE(rules[1].last.has_value());
  // The outcome has been through two rewrites of the file by now, one for each Enable.
  EXPECT_EQ(rules[1].last->message, "Offline.");

  EXPECT_EQ(failure([&] {
              (void)store_.apply(WeatherStore::Enable{"gone", true});
            }),
            Kind::unknownRule);
  EXPECT_EQ(failure([&] { (void)store_.apply(WeatherStore::Remove{"gone"}); }),
            Kind::unknownRule);
  rules = store_.apply(WeatherStore::Remove{"r2"});
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].id, "r1");
  EXPECT_EQ(rules[1].id, "r3");
  (void)store_.apply(WeatherStore::Remove{"r1"});
  (void)store_.apply(WeatherStore::Remove{"r3"});
  // Removing the last rule leaves a file with an empty array; the file itself is not deleted.
  EXPECT_EQ(contents(store_.file()).trimmed(), "[]");
}

TEST_F(WeatherStoreTest, AChangeWhileAnotherHoldsTheLockIsBusyAtOnce) {
  (void)store_.apply(
      WeatherStore::Add{rule("r1", "Picnic", 6, WeatherCondition::dry)});
  const QByteArray before = contents(store_.file());
  {
    const core::FileLock lock = store_.acquireLock();
    EXPECT_EQ(testing::runChild("addWhileLocked", {kNamespace, folder_}), 0);
    // The lock also keeps out a second attempt from the process that holds it.
    EXPECT_EQ(failure([&] { (void)store_.acquireLock(); }), Kind::busy);
  }
  EXPECT_EQ(contents(store_.file()), before);
  // With the lock released the same add succeeds, so the 0 above was due to the lock and not to
  // the child's setup.
  EXPECT_EQ(testing::runChild("addWhileLocked", {kNamespace, folder_}), 1);
}

TEST_F(WeatherStoreTest, TheNamespaceIsLettersDigitsDashesAndUnderscores) {
  for (const char* bad : {"ab/cd", "", "a b", "..", "a.json", "a\\b"}) {
    EXPECT_EQ(
        failure([&] { (void)WeatherStore(QString::fromUtf8(bad), folder_); }),
        Kind::storage)
        << bad;
  }
  // The names were refused before anything touched the disk.
  EXPECT_FALSE(QFileInfo::exists(folder_));
  // The bytes spell an a with two dots and the Arabic-Indic digit three: letters and digits beyond
  // ASCII are accepted.
  const WeatherStore unicode(QString::fromUtf8("B\xC3\xA4r-\xD9\xA3_x"),
                             folder_);
  EXPECT_TRUE(unicode.load().empty());
  // Reading makes no folder either; only taking the lock does.
  EXPECT_FALSE(QFileInfo::exists(folder_));
}

TEST_F(WeatherStoreTest, ALockFolderThatCannotBeMadePassesOnTheSystemsError) {
  // A plain file now sits where the parent folder would have to be, so the folder cannot be made.
  // apply fails with the same error because it takes the lock before it loads.
  write(dir_.filePath("file"), "x");
  const WeatherStore blocked(kNamespace, dir_.filePath("file/Weather"));
  EXPECT_THROW((void)blocked.acquireLock(), core::PlatformError);
  EXPECT_THROW((void)blocked.apply(WeatherStore::Remove{"r1"}),
               core::PlatformError);
}

}  // namespace
}  // namespace orvanta::weather
