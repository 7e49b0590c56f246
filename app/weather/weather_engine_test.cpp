/*
 * Runs check() over a real rules file in a temporary folder, with a scripted forecast provider and
 * a capture that notes its calls. The time is a plain member, set to a morning in the month of the
 * rules built here, and tests move it to leave that month or reach the next day. Every run builds
 * a new engine on the same store, so what a later run knows of an earlier one comes from the file.
 * The tests compare the results answered, the outcomes stored, and the requests and captures made.
 */
#include "weather/weather_engine.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <map>

#include "absl/time/civil_time.h"
#include "core/time_zone.h"
#include "testing/run_task.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

using Kind = WeatherError::Kind;
using State = WeatherOutcome::State;

constexpr char kNamespace[] = "0123456789abcdef01234567";
// The date of now_ in Berlin, and the one day that forecastOf() covers.
constexpr char kDay[] = "2025-03-05";

// Places differ in id and name only; the shared time zone gives their rules the same local day.
WeatherPlace placeNamed(std::int64_t id, const std::string& name) {
  return {.id = id,
          .name = name,
          .latitude = 52.5,
          .longitude = 13.4,
          .timezone = "Europe/Berlin"};
}

// Month 3 is the month of now_, and `last` is left unset, so a rule built here is due on the first
// run.
WeatherRule rule(std::string id, WeatherCondition condition,
                 WeatherPlace place = placeNamed(2950159, "Berlin")) {
  return {.id = std::move(id),
          .title = "Walk",
          .month = 3,
          .condition = condition,
          .place = std::move(place)};
}

// A value of 0.0 makes a day that dry rules match and rain rules do not; 1.0 makes one that dry
// rules do not match. Lists not set here, such as snowfall, stay empty.
WeatherForecast forecastOf(double precipitation) {
  WeatherForecast f;
  f.time = {kDay};
  f.precipitation = {{precipitation}};
  f.rain = {{precipitation}};
  f.showers = {{0.0}};
  return f;
}

// Answers forecasts from a script by city, counting the requests.
class FakeProvider final : public WeatherProvider {
 public:
  // check() asks for daily forecasts only; this method and the next just complete the interface.
  QCoro::Task<std::vector<WeatherPlace>> searchPlaces(
      QString, core::CancelToken) override {
    co_return std::vector<WeatherPlace>{};
  }
  QCoro::Task<WeatherPlace> lookupPlace(std::int64_t,
                                        core::CancelToken) override {
    throw WeatherError(Kind::invalidPlace);
  }
  QCoro::Task<WeatherForecast> dailyForecast(WeatherPlace place,
                                             std::string day,
                                             core::CancelToken) override {
    // Counted before the script is consulted, so that failed requests are counted too.
    ++requests[place.id];
    days.push_back(day);
    const auto found = answers.find(place.id);
    if (found == answers.end()) {
      // A city without a script stands for an unreachable service, so clearing `answers` makes
      // every fetch fail.
      throw WeatherError(Kind::serviceUnavailable);
    }
    co_return found->second;
  }

  std::map<std::int64_t, WeatherForecast> answers;
  std::map<std::int64_t, int> requests;
  std::vector<std::string> days;
};

class WeatherEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  void store(const std::vector<WeatherRule>& rules) {
    // Released when this helper returns; if it were still held, the run that follows would end as
    // busy.
    const core::FileLock lock = store_.acquireLock();
    store_.save(rules);
  }
  // Reads the file afresh and without the lock, which lets the capture call it while a run is
  // holding that lock.
  WeatherOutcome stored(const std::string& id) {
    for (const auto& r : store_.load()) {
      if (r.id == id && r.last.has_value()) return *r.last;
    }
    ADD_FAILURE() << "no outcome for " << id;
    return {};
  }
  WeatherEngine engine() {
    return WeatherEngine(
        store_, provider_,
        [this](WeatherRule rule, std::string day) -> QCoro::Task<std::string> {
          captured.push_back({rule.id, day});
          // The outcome is on disk before the task is asked for.
          seenBefore.push_back(stored(rule.id));
          if (captureFails) {
            throw core::Error(QStringLiteral("Lost reply."));
          }
          co_return "task-" + rule.id;
        });
  }
  std::vector<WeatherEngine::Checked> run(
      std::optional<std::string> retry = std::nullopt) {
    // The engine is a temporary that lives until the end of this statement, and runTask finishes
    // the coroutine within it. Keeping the task for a later statement would leave it using a
    // destroyed engine.
    return testing::runTask(engine().check(now_, std::move(retry)));
  }
  Kind failure(std::optional<std::string> retry) {
    try {
      (void)run(std::move(retry));
    } catch (const WeatherError& e) {
      return e.kind();
    }
    ADD_FAILURE() << "no WeatherError";
    // A kind that no test here expects, so the caller's comparison fails as well.
    return Kind::invalidRule;
  }

  QTemporaryDir dir_;
  // dir_ has to stand above folder_, and folder_ above store_, since each is initialized from the
  // one before.
  QString folder_ = dir_.filePath("Weather");
  WeatherStore store_{kNamespace, folder_};
  FakeProvider provider_;
  absl::Time now_ = absl::FromCivil(absl::CivilSecond(2025, 3, 5, 9, 0, 0),
                                    *core::loadTimeZone("Europe/Berlin"));
  std::vector<std::pair<std::string, std::string>> captured;
  std::vector<WeatherOutcome> seenBefore;
  bool captureFails = false;
};

TEST_F(WeatherEngineTest, NothingDueTouchesNoFile) {
  now_ -= absl::Hours(24 * 10);  // February
  EXPECT_TRUE(run().empty());
  // Loading from a folder that does not exist neither fails nor creates it.
  EXPECT_FALSE(QFileInfo::exists(folder_));
  EXPECT_TRUE(provider_.requests.empty());
}

TEST_F(WeatherEngineTest, RulesAtOneCityShareOneFailedRequest) {
  // Berlin has no script, so a and b fail together, while c has a dry day and still gets its task:
  // one city's failure does not stop the run.
  store({rule("a", WeatherCondition::dry), rule("b", WeatherCondition::rain),
         rule("c", WeatherCondition::dry, placeNamed(1, "Elsewhere"))});
  provider_.answers[1] = forecastOf(0.0);
  const auto results = run();
  EXPECT_EQ(provider_.requests[2950159], 1);
  // Two entries for three rules: one request for Berlin and one for the other city.
  EXPECT_EQ(provider_.days, (std::vector<std::string>{kDay, kDay}));
  ASSERT_EQ(results.size(), 3u);
  const std::string message =
      "Open-Meteo is unavailable. Check your connection and try again.";
  for (const char* id : {"a", "b"}) {
    const WeatherOutcome failed{
        .day = kDay, .state = State::failed, .message = message};
    EXPECT_EQ(stored(id), failed) << id;
  }
  EXPECT_EQ(results[0], (WeatherEngine::Checked{"a", stored("a")}));
  EXPECT_EQ(results[1].outcome, stored("b"));
  EXPECT_EQ(results[2].outcome.state, State::created);
  // The outcome has no task id, and the key is left out instead of being written as null.
  EXPECT_EQ(results[0].toJson().dump(),
            R"({"ruleId":"a","outcome":{"day":"2025-03-05","message":)"
            R"("Open-Meteo is unavailable. Check your connection and try )"
            R"(again.","state":"failed"}})");
  // Checked today: not again.
  EXPECT_TRUE(run().empty());
}

TEST_F(WeatherEngineTest, AMatchIsSavedUnconfirmedBeforeTheTaskIsMade) {
  store({rule("a", WeatherCondition::dry), rule("b", WeatherCondition::rain)});
  // No precipitation matches the dry rule a and not the rain rule b, so exactly one capture is
  // expected.
  provider_.answers[2950159] = forecastOf(0.0);
  const auto results = run();
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0], (std::pair<std::string, std::string>{"a", kDay}));
  ASSERT_EQ(seenBefore.size(), 1u);
  // At this point the record has neither a message nor a task id; those come with the second save,
  // after the capture has ended.
  EXPECT_EQ(seenBefore[0],
            (WeatherOutcome{.day = kDay, .state = State::unconfirmed}));
  EXPECT_EQ(stored("a"),
            (WeatherOutcome{
                .day = kDay, .state = State::created, .taskId = "task-a"}));
  EXPECT_EQ(stored("b"),
            (WeatherOutcome{.day = kDay, .state = State::noMatch}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].outcome, stored("a"));
  EXPECT_EQ(results[1].outcome, stored("b"));
}

TEST_F(WeatherEngineTest, AFailedCaptureLeavesTheRuleUnconfirmed) {
  store({rule("a", WeatherCondition::dry)});
  provider_.answers[2950159] = forecastOf(0.0);
  captureFails = true;
  const auto results = run();
  const WeatherOutcome doubt{
      .day = kDay, .state = State::unconfirmed, .message = "Lost reply."};
  EXPECT_EQ(stored("a"), doubt);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].outcome, doubt);

  // Not checked again by itself, not even on a later day.
  now_ += absl::Hours(24);
  EXPECT_TRUE(run().empty());
  // A retry whose forecast fails keeps the doubt on record.
  provider_.answers.clear();
  const auto retried = run("a");
  ASSERT_EQ(retried.size(), 1u);
  // The answer and the file part ways here: the caller learns of the failure of 6 March, while the
  // file keeps the doubt of 5 March.
  EXPECT_EQ(retried[0].outcome.state, State::failed);
  EXPECT_EQ(retried[0].outcome.day, "2025-03-06");
  EXPECT_EQ(stored("a"), doubt);
  // A retry that matches makes the task.
  provider_.answers[2950159] = forecastOf(0.0);
  // now_ has moved on by 24 hours while forecastOf() still writes kDay, so the date is set to the
  // new day for the match to find it.
  provider_.answers[2950159].time = {"2025-03-06"};
  captureFails = false;
  const auto made = run("a");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(stored("a").state, State::created);
}

TEST_F(WeatherEngineTest, RetryNeedsAKnownRuleInItsWindow) {
  store({rule("a", WeatherCondition::dry), rule("b", WeatherCondition::dry)});
  EXPECT_EQ(failure("gone"), Kind::unknownRule);
  EXPECT_EQ(failure("a"), Kind::cannotRetry);  // never checked
  // With 1.0 the dry rule ends as noMatch, a settled answer for the day, so the retry is refused
  // although the rule has now been checked.
  provider_.answers[2950159] = forecastOf(1.0);
  (void)run();
  EXPECT_EQ(stored("a").state, State::noMatch);
  EXPECT_EQ(failure("a"), Kind::cannotRetry);
}

TEST_F(WeatherEngineTest, AnIncompleteForecastIsRecordedFailed) {
  // The snow rule finds no snowfall list, so the match throws after a successful request; the
  // engine records that like a failed fetch.
  store({rule("a", WeatherCondition::snow)});
  provider_.answers[2950159] = forecastOf(0.0);  // no snowfall list
  const auto results = run();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(stored("a"),
            (WeatherOutcome{
                .day = kDay,
                .state = State::failed,
                .message = "Today\xE2\x80\x99s forecast is incomplete. You can "
                           "retry later."}));
}

TEST_F(WeatherEngineTest, ARunWhileTheLockIsHeldIsBusyAndChangesNothing) {
  store({rule("a", WeatherCondition::dry)});
  provider_.answers[2950159] = forecastOf(0.0);
  // Taken by the test itself, which shows that the lock also shuts out a second holder in the same
  // process.
  const core::FileLock lock = store_.acquireLock();
  EXPECT_EQ(failure(std::nullopt), Kind::busy);
  EXPECT_TRUE(provider_.requests.empty());
}

TEST_F(WeatherEngineTest, ACancelledRunStopsBeforeTheNextRule) {
  store({rule("a", WeatherCondition::dry),
         rule("b", WeatherCondition::dry, placeNamed(1, "Elsewhere"))});
  provider_.answers[2950159] = forecastOf(1.0);
  provider_.answers[1] = forecastOf(1.0);
  core::CancelToken token;
  // Cancelled before the run starts: the run still loads and takes the lock, then stops at the
  // checkpoint for the first rule, before a request or a save.
  token.cancel();
  EXPECT_THROW(testing::runTask(engine().check(now_, std::nullopt, token)),
               core::Cancelled);
  EXPECT_TRUE(provider_.requests.empty());
  EXPECT_FALSE(store_.load()[0].last.has_value());
  // The lock went with the run.
  EXPECT_NO_THROW((void)store_.acquireLock());
}

}  // namespace
}  // namespace orvanta::weather
