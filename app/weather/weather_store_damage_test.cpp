// The rules file is shared with other processes and can be edited by hand:
// a damaged one must load as a list of rules that pass their checks or fail
// with storage, never anything else, and a change must not write over it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <random>

#include "absl/container/flat_hash_set.h"
#include "weather/weather_error.h"
#include "weather/weather_store.h"

namespace orvanta::weather {
namespace {

using Json = nlohmann::json;
using Kind = WeatherError::Kind;

void collectPointers(const Json& value, const Json::json_pointer& at,
                     std::vector<Json::json_pointer>& out) {
  out.push_back(at);
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      collectPointers(member, at / key, out);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      collectPointers(value[i], at / i, out);
    }
  }
}

Json randomValue(std::mt19937& random) {
  switch (random() % 10) {
    case 0:
      return nullptr;
    case 1:
      return true;
    case 2:
      return 0;
    case 3:
      return 13;
    case 4:
      return 91.5;
    case 5:
      return "";
    case 6:
      return "unconfirmed";
    case 7:
      return "../../etc/localtime";
    case 8:
      return Json::object();
    default:
      return Json::array({1, "a"});
  }
}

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
        bytes = std::string(30'000, '[') + std::string(30'000, ']');
        break;
    }
    return bytes;
  }
  Json document = Json::parse(text);
  for (int changes = 1 + random() % 3; changes > 0; --changes) {
    std::vector<Json::json_pointer> pointers;
    collectPointers(document, Json::json_pointer(), pointers);
    const Json::json_pointer at = pointers[random() % pointers.size()];
    if (at.empty()) continue;
    Json& parent = document[at.parent_pointer()];
    switch (random() % 3) {
      case 0:
        document[at] = randomValue(random);
        break;
      case 1:
        if (parent.is_object()) {
          parent.erase(at.back());
        } else {
          parent.erase(parent.begin() +
                       static_cast<std::ptrdiff_t>(std::stoul(at.back())));
        }
        break;
      default:
        if (parent.is_array()) parent.push_back(document[at]);
        break;
    }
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

  std::mt19937 random(104);
  int loaded = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string bytes = damaged(original, random);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.close();
    SCOPED_TRACE(bytes.substr(0, 400));
    try {
      absl::flat_hash_set<std::string> ids;
      for (const WeatherRule& rule : store.load()) {
        EXPECT_TRUE(rule.month >= 1 && rule.month <= 12);
        EXPECT_FALSE(rule.title.empty());
        EXPECT_TRUE(rule.place.isValid());
        EXPECT_TRUE(ids.insert(rule.id).second);
        (void)summary(rule.last.value_or(WeatherOutcome{}));
      }
      ++loaded;
    } catch (const WeatherError& e) {
      EXPECT_EQ(e.kind(), Kind::storage);
      try {
        (void)store.apply(WeatherStore::Remove{"r1"});
        ADD_FAILURE() << "a change wrote over a damaged file";
      } catch (const WeatherError& again) {
        EXPECT_EQ(again.kind(), Kind::storage);
      }
    }
  }
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace orvanta::weather
