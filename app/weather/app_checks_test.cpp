/*
 * Tests the periodic weather run on a workspace with a fake transport, then the follow-up release
 * and task capture against a real engine, and last the wording of the notice for added tasks.
 * AppChecksTest keeps the library's data in a temporary folder, so a test chooses what the rules
 * file holds and reads the outcome from the notice, the failure set and the recorded requests.
 */
#include "weather/app_checks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "absl/time/civil_time.h"
#include "core/clock.h"
#include "core/defaults.h"
#include "core/time_zone.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/http_stand_in.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/weather_fixtures.h"
#include "weather/followups.h"
#include "weather/weather_checks.h"
#include "weather/weather_error.h"
#include "weather/weather_store.h"

namespace orvanta::weather {
namespace {

namespace fixtures = testing::weather_fixtures;

using Json = nlohmann::json;
using fixtures::berlin;
using fixtures::heldTask;
using fixtures::kJuneMorning;
using fixtures::StandInWeather;

// Names the library in the rules file name, the defaults keys and the failure set, so these have
// to agree.
constexpr char kNamespace[] = "0123456789abcdef01234567";

// Wraps `data` in the reply envelope of a successful engine request: status 200 and a body with
// data and meta.
QByteArray okLine(const Json& data) {
  return QByteArray::fromStdString(
      Json{{"status", 200},
           {"body", {{"data", data}, {"meta", {{"store_revision", "s1"}}}}}}
          .dump());
}

class AppChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The set is static and outlives each fixture; an entry left by an earlier test would silence
    // the first failure here.
    reportedWeatherFailures().clear();
    // QFile does not create folders, so this one must exist before writeRules opens its file.
    ASSERT_TRUE(QDir().mkpath(dir_.filePath("data/Orvanta/Weather")));
  }

  // Static because the initialiser of workspace_ calls it while the fixture is still being built.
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
  // Clears the notice first, so an empty notice afterwards means that this run showed nothing, and
  // not that an old one was left standing.
  void run(core::CancelToken token = {}) {
    workspace_.showNotice(std::nullopt, std::nullopt);
    testing::runTask(runWeatherChecks(workspace_, token));
  }

  // The order matters: workspace_ is initialised from the members above it, so it comes last and
  // is destroyed first.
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
  // Both runs fail on the same file. The first puts the library in the failure set and shows the
  // message, the second finds it there and stays silent.
  writeRules("not json");
  run();
  EXPECT_EQ(workspace_.notice(), storage);
  run();
  EXPECT_EQ(workspace_.notice(), std::nullopt);

  // An empty list is a valid rules file, so the check gets through and removes the library from
  // the set. The next broken file is then shown again.
  writeRules("[]");
  run();
  EXPECT_EQ(workspace_.notice(), std::nullopt);
  EXPECT_FALSE(reportedWeatherFailures().contains(kNamespace));
  // Valid JSON this time, but the rule has no fields; it ends in the same storage message.
  writeRules("[{}]");
  run();
  EXPECT_EQ(workspace_.notice(), storage);
  // Follow-ups switched off: the engine was never asked.
  EXPECT_TRUE(transport_.requests().empty());
}

TEST_F(AppChecksTest, BusyAndCancelledRunsShowNothing) {
  writeRules("not json");
  // The rules file is broken, so a run that went past the busy test would have left a notice.
  workspace_.setBusy(true);
  run();
  workspace_.setBusy(false);
  EXPECT_EQ(workspace_.notice(), std::nullopt);
  EXPECT_TRUE(reportedWeatherFailures().empty());

  // With the switch on, release reads the outline. The task below is due on the outline's day and
  // its city reads as 1, so the loop reaches its first cancellation test.
  defaults_.setBool(WeatherFollowups::switchKey(kNamespace), true);
  nlohmann::json task = list::testing::taskJson(
      "t1", {{"scheduled", "2025-06-01"},
             {"weather_hold", {{"city", "1"}, {"condition", "dry"}}}});
  transport_.reply(QByteArray::fromStdString(nlohmann::json{
      {"status", 200},
      {"body",
       {{"data", {{"today", "2025-06-01"}, {"nodes", {{{"task", task}}}}}}}}}
                                                 .dump()));
  // The outline request does not take the token, so one request still goes out; the cancellation
  // is noticed at the first city and ends the run quietly.
  core::CancelToken token;
  token.cancel();
  run(token);
  EXPECT_EQ(workspace_.notice(), std::nullopt);
  EXPECT_TRUE(reportedWeatherFailures().empty());
  EXPECT_EQ(transport_.requests().size(), 1u);

  // A failed release skips the rule check and is shown once.
  transport_.reply(R"({"status":500,"body":{"error":{"message":"Gone."}}})");
  run();
  // The rules file is still broken, so the engine's message instead of the storage one shows that
  // the rule check was not reached.
  EXPECT_EQ(workspace_.notice(), "Gone.");
}

TEST_F(AppChecksTest, ReleasesAndACreatedTaskEachRefreshAndTellOnce) {
  StandInWeather weather;
  ASSERT_TRUE(weather.listening());
  clock_ = core::FakeClock(kJuneMorning);
  defaults_.setBool(QString(kNamespace) + ".checklistsMigrated", true);
  defaults_.setBool(WeatherFollowups::switchKey(kNamespace), true);
  {
    // The block limits the lock's life: it is held for the save and given up before the run
    // starts.
    const WeatherStore store(kNamespace, dir_.filePath("data/Orvanta/Weather"));
    const core::FileLock lock = store.acquireLock();
    store.save({{.id = "r1",
                 .title = "Walk",
                 .month = 6,
                 .condition = WeatherCondition::dry,
                 .place = berlin()}});
  }
  int snapshots = 0;
  // The later notice replaces the release notice, so it is copied at the moment the new task is
  // posted.
  std::optional<std::string> noticeBeforeCapture;
  std::vector<std::string> writes;
  // Answers by path: the outline holds two tasks for one city, snapshot requests count the
  // refreshes, and POSTs are recorded in the order they arrive.
  transport_.respond([&](const QByteArray& request) -> QByteArray {
    const Json line = Json::parse(request.toStdString());
    const std::string path = line.at("path");
    if (path == "/api/v1/views/outline") {
      return okLine({{"today", "2025-06-01"},
                     {"nodes",
                      {{{"task", heldTask("t1", "2950159")}},
                       {{"task", heldTask("t2", "2950159")}}}}});
    }
    if (path.starts_with("/api/v1/snapshot")) {
      ++snapshots;
      return okLine(list::testing::documentOf(Json::array(), Json::object(),
                                              "Europe/Berlin"));
    }
    if (line.at("method") == "POST") {
      writes.push_back(path);
      if (path == "/api/v1/tasks") {
        noticeBeforeCapture = workspace_.notice();
        return okLine({{"id", "w1"}});
      }
      // "/api/v1/tasks/" has 14 characters, so two characters from there give "t1" out of
      // "/api/v1/tasks/t1/weather_ready".
      return okLine(heldTask(path.substr(14, 2), "2950159"));
    }
    return okLine(Json::object());
  });

  testing::runTask(runWeatherChecks(workspace_, weather.provider()));
  EXPECT_EQ(writes, (std::vector<std::string>{"/api/v1/tasks/t1/weather_ready",
                                              "/api/v1/tasks/t2/weather_ready",
                                              "/api/v1/tasks"}));
  // One refresh follows the two releases and one follows the created task, not one for each task.
  EXPECT_EQ(snapshots, 2);
  EXPECT_EQ(noticeBeforeCapture, "Weather matched · 2 ready");
  EXPECT_EQ(workspace_.notice(), "Weather rule added a task.");
}

TEST(WeatherRealEngine, AHeldTaskIsReleasedAndAMatchedRuleMakesItsTask) {
  // 08:00 UTC is 10:00 in Berlin in June, so both places have the same day, 2025-06-01.
  testing::RealEngine engine({.pinNow = QStringLiteral("2025-06-01T08:00:00Z"),
                              .timezone = QStringLiteral("Europe/Berlin")});
  engine.writeLibrary(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n"
      "{\"type\":\"task\",\"id\":\"c0000001\",\"parent\":\"a0000001\","
      "\"state\":\"TODO\",\"title\":\"Mow\",\"tags\":[\"defer\"],"
      "\"scheduled\":\"2025-06-01\","
      "\"weather_hold\":{\"city\":\"2950159\",\"condition\":\"dry\"},"
      "\"flow_origin\":{\"flow_id\":\"0000000c\",\"step_id\":\"m\"}}\n");
  core::FakeClock clock(kJuneMorning);
  StandInWeather weather;
  ASSERT_TRUE(weather.listening());
  core::MemoryDefaults defaults;
  defaults.setBool(WeatherFollowups::switchKey(kNamespace), true);
  constexpr auto kWait = std::chrono::seconds(20);

  // The defaults are fresh and hold no check time for the city, so the run goes ahead without
  // `force`.
  WeatherFollowups followups(kNamespace, weather.provider(), defaults);
  const WeatherFollowups::Result result = testing::runTask(
      followups.release(engine.backend(), clock.now(), false), kWait);
  EXPECT_EQ(result.released, std::vector<std::string>{"c0000001"});
  EXPECT_TRUE(result.failures.empty());
  // The task is read back from the engine, which shows that the release took away both the hold
  // and the "defer" tag there.
  const Json mowed = testing::runTask(engine.backend().sendRequest(
                                          QStringLiteral("/tasks/c0000001"),
                                          QStringLiteral("GET")),
                                      kWait)
                         .data;
  EXPECT_FALSE(mowed.contains("weather_hold")) << mowed.dump();
  EXPECT_EQ(mowed.at("tags"), Json::array()) << mowed.dump();

  const WeatherRule walk{.id = "r1",
                         .title = "Walk",
                         .month = 6,
                         .condition = WeatherCondition::dry,
                         .place = berlin()};
  const std::string id =
      testing::runTask(captureWeatherTask(walk, "2025-06-01", engine.backend(),
                                          engine.location()),
                       kWait);
  const Json walked =
      testing::runTask(
          engine.backend().sendRequest(QString::fromStdString("/tasks/" + id),
                                       QStringLiteral("GET")),
          kWait)
          .data;
  EXPECT_EQ(walked.at("title"), "Walk");
  EXPECT_EQ(walked.at("scheduled"), "2025-06-01");
  EXPECT_EQ(walked.at("scheduled_time").at("timezone"), "Europe/Berlin")
      << walked.dump();
}

TEST(AddedNotice, CountsTheCreatedOutcomes) {
  using State = WeatherOutcome::State;
  // Builds results that differ only in their state; the id and day are fillers.
  const auto checked = [](std::vector<State> states) {
    std::vector<WeatherEngine::Checked> out;
    for (const State s : states) out.push_back({"r", {.day = "d", .state = s}});
    return out;
  };
  // No created outcome gives no notice, one gives the singular text and three give the plural with
  // the count. Other states do not add to it.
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
