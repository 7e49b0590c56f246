// The rules file is shared with other processes and can be edited by hand:
// a damaged one must load as a list of rules that pass their checks or fail
// with storage, never anything else, and a change must not write over it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <random>

#include "absl/container/flat_hash_set.h"
#include "testing/json_damage.h"
#include "weather/weather_error.h"
#include "weather/weather_store.h"

namespace orvanta::weather {
namespace {

using Json = nlohmann::json;
using Kind = WeatherError::Kind;

// Near misses of the rules file's own values.
const std::vector<Json>& nearMisses() {
  // 13 is one past the last month and 91.5 lies beyond the highest latitude, so both have the
  // right type and a wrong value. The array stands where a single value is expected.
  static const std::vector<Json> kValues = {
      13, 91.5, "unconfirmed", "../../etc/localtime", Json::array({1, "a"})};
  return kValues;
}

// About one time in three the raw bytes are broken; otherwise the text is parsed and changed one
// to three times, which gets past the parser and exercises the checks on the rules. The text must
// not be empty, because its size is used as a divisor.
std::string damaged(const std::string& text, std::mt19937& random) {
  if (random() % 3 == 0) {
    std::string bytes = text;
    switch (random() % 3) {
      case 0:
        bytes.resize(random() % bytes.size());
        break;
      case 1:
        bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
        break;
      default:
        // Well-formed JSON, but 30,000 arrays deep: the reader has to cope with depth here rather
        // than with bad syntax.
        bytes = std::string(30'000, '[') + std::string(30'000, ']');
        break;
    }
    return bytes;
  }
  Json document = Json::parse(text);
  for (int changes = 1 + random() % 3; changes > 0; --changes) {
    testing::damageJson(document, random, nearMisses());
  }
  return document.dump(1);
}

TEST(WeatherStoreDamage, ADamagedFileLoadsCheckedRulesOrFailsWithStorage) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const WeatherStore store("0123456789abcdef01234567", dir.filePath("Weather"));
  const WeatherPlace berlin{.id = 2950159,
                            .name = "Berlin",
                            .admin1 = "Land Berlin",
                            .latitude = 52.5,
                            .longitude = 13.4,
                            .timezone = "Europe/Berlin"};
  (void)store.apply(WeatherStore::Add{{.id = "r1",
                                       .title = "Picnic",
                                       .month = 6,
                                       .condition = WeatherCondition::dry,
                                       .place = berlin}});
  auto rules =
      store.apply(WeatherStore::Add{{.id = "r2",
                                     .title = "Skiing",
                                     .month = 1,
                                     .condition = WeatherCondition::snow,
                                     .place = berlin}});
  // An outcome on the second rule gives the damage a nested, optional object to hit as well.
  rules[1].last = WeatherOutcome{.day = "2025-01-02",
                                 .state = WeatherOutcome::State::failed,
                                 .message = "Offline."};
  {
    const core::FileLock lock = store.acquireLock();
    store.save(rules);
  }
  QFile file(store.file());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string original = file.readAll().toStdString();
  file.close();

  // The fixed seed yields the same numbers on every run, so a failing round can be repeated.
  std::mt19937 random(104);
  int loaded = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string bytes = damaged(original, random);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.close();
    // Cut to 400 bytes because the nested case alone is 60,000 long.
    SCOPED_TRACE(bytes.substr(0, 400));
    try {
      absl::flat_hash_set<std::string> ids;
      // Damage may leave a valid file, so loading is allowed; the rules must then still meet the
      // conditions that load enforces.
      for (const WeatherRule& rule : store.load()) {
        EXPECT_TRUE(rule.month >= 1 && rule.month <= 12);
        EXPECT_FALSE(rule.title.empty());
        EXPECT_TRUE(rule.place.isValid());
        EXPECT_TRUE(ids.insert(rule.id).second);
        (void)summary(rule.last.value_or(WeatherOutcome{}));
      }
      ++loaded;
    } catch (const WeatherError& e) {
      // Once load has failed, the remove must fail in the same way: apply loads before it looks
      // for the id, so the answer is storage and not unknownRule.
      EXPECT_EQ(e.kind(), Kind::storage);
      try {
        (void)store.apply(WeatherStore::Remove{"r1"});
        ADD_FAILURE() << "a change wrote over a damaged file";
      } catch (const WeatherError& again) {
        EXPECT_EQ(again.kind(), Kind::storage);
      }
    }
  }
  // Without one round that loads, the checks on loaded rules would not have run at all.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace orvanta::weather
