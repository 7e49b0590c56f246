#include "weather/app_checks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/clock.h"
#include "core/defaults.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"
#include "weather/followups.h"
#include "weather/weather_checks.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

constexpr char kNamespace[] = "0123456789abcdef01234567";

class AppChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    reportedWeatherFailures().clear();
    ASSERT_TRUE(QDir().mkpath(dir_.filePath("data/Orvanta/Weather")));
  }

  static engine::LibraryLocation locationIn(const QString& data) {
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    location.environment.insert("XDG_DATA_HOME", data);
    return location;
  }
  void writeRules(const QByteArray& bytes) {
    QFile file(dir_.filePath("data/Orvanta/Weather/") + kNamespace + ".json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  void run(core::CancelToken token = {}) {
    workspace_.showNotice(std::nullopt, std::nullopt);
    testing::runTask(runWeatherChecks(workspace_, token));
  }

  QTemporaryDir dir_;
  core::MemoryDefaults defaults_;
  core::FakeClock clock_;
  testing::FakeTransport transport_;
  workspace::Workspace workspace_{locationIn(dir_.filePath("data")), defaults_,
                                  clock_, transport_};
};

TEST_F(AppChecksTest, ABrokenRulesFileIsShownOnceUntilACheckGetsThrough) {
  const std::string storage =
      WeatherError::message(WeatherError::Kind::storage).toStdString();
  writeRules("not json");
  run();
  EXPECT_EQ(workspace_.notice(), storage);
  run();
  EXPECT_EQ(workspace_.notice(), std::nullopt);

  writeRules("[]");
  run();
  EXPECT_EQ(workspace_.notice(), std::nullopt);
  EXPECT_FALSE(reportedWeatherFailures().contains(kNamespace));
  writeRules("[{}]");
  run();
  EXPECT_EQ(workspace_.notice(), storage);
  // Follow-ups switched off: the engine was never asked.
  EXPECT_TRUE(transport_.requests().empty());
}

TEST_F(AppChecksTest, BusyAndCancelledRunsShowNothing) {
  writeRules("not json");
  workspace_.setBusy(true);
  run();
  workspace_.setBusy(false);
  EXPECT_EQ(workspace_.notice(), std::nullopt);
  EXPECT_TRUE(reportedWeatherFailures().empty());

  defaults_.setBool(WeatherFollowups::switchKey(kNamespace), true);
  nlohmann::json task = list::testing::taskJson(
      "t1", {{"scheduled", "2025-06-01"},
             {"weather_hold", {{"city", "1"}, {"condition", "dry"}}}});
  transport_.reply(QByteArray::fromStdString(nlohmann::json{
      {"status", 200},
      {"body",
       {{"data", {{"today", "2025-06-01"}, {"nodes", {{{"task", task}}}}}}}}}
                                                 .dump()));
  core::CancelToken token;
  token.cancel();
  run(token);
  EXPECT_EQ(workspace_.notice(), std::nullopt);
  EXPECT_TRUE(reportedWeatherFailures().empty());
  EXPECT_EQ(transport_.requests().size(), 1u);

  // A failed release skips the rule check and is shown once.
  transport_.reply(R"({"status":500,"body":{"error":{"message":"Gone."}}})");
  run();
  EXPECT_EQ(workspace_.notice(), "Gone.");
}

TEST(AddedNotice, CountsTheCreatedOutcomes) {
  using State = WeatherOutcome::State;
  const auto checked = [](std::vector<State> states) {
    std::vector<WeatherEngine::Checked> out;
    for (const State s : states) out.push_back({"r", {.day = "d", .state = s}});
    return out;
  };
  EXPECT_EQ(addedNotice({}), std::nullopt);
  EXPECT_EQ(addedNotice(checked({State::noMatch, State::failed})),
            std::nullopt);
  EXPECT_EQ(addedNotice(checked({State::noMatch, State::created})),
            "Weather rule added a task.");
  EXPECT_EQ(
      addedNotice(checked({State::created, State::created, State::created})),
      "Weather rules added 3 tasks.");
}

}  // namespace
}  // namespace orvanta::weather
