#include "weather/followups.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/backend_error.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/run_task.h"
#include "testing/weather_fixtures.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

namespace fixtures = testing::weather_fixtures;

using Json = nlohmann::json;
using Result = WeatherFollowups::Result;
using fixtures::berlin;
using fixtures::heldTask;

}  // namespace
// GoogleTest finds PrintTo by argument-dependent lookup in the namespace of the printed type. It
// would not be found in the unnamed namespace, which is therefore closed around it.
void PrintTo(const WeatherFollowups::Result& r, std::ostream* os) {
  *os << r.toJson().dump();
}
namespace {

constexpr char kNamespace[] = "0123456789abcdef01234567";
// The tests expect this moment to be stored as 1748764800, which is 08:00 UTC and 10:00 in Berlin,
// well past the 07:00 local limit tested below.
const absl::Time kNow = fixtures::kJuneMorning;

// The status travels inside the line next to the body. From 300 on, the error object replaces the
// data, so whatever was passed as data is dropped.
QByteArray reply(int status, const Json& data) {
  Json body = {{"data", data}};
  if (status >= 300) body = {{"error", {{"message", "refused"}}}};
  return QByteArray::fromStdString(
      Json{{"status", status}, {"body", body}}.dump());
}

class FollowupsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. The switch is turned on for each test,
  // so a test of the switched-off state has to remove the key again.
  void SetUp() override {
    ASSERT_TRUE(weather_.listening());
    defaults_.setBool(WeatherFollowups::switchKey(kNamespace), true);
    transport_.respond([this](const QByteArray& line) {
      const Json request = Json::parse(line.toStdString());
      const std::string path = request.at("path");
      if (path == "/api/v1/views/outline") {
        return reply(200, {{"name", "outline"},
                           {"today", today_},
                           {"include_closed", false},
                           {"nodes", nodes_}});
      }
      // Cuts the id out from between prefix and suffix: "/api/v1/tasks/t1/weather_ready" has 30
      // characters, less 14 in front and 14 behind leaves 2, "t1".
      const std::string id =
          path.substr(std::string("/api/v1/tasks/").size(),
                      path.size() - std::string("/api/v1/tasks/").size() -
                          std::string("/weather_ready").size());
      // An id without an entry is accepted with 200, so tests list just the refusals.
      const auto status = statuses_.find(id);
      return reply(status == statuses_.end() ? 200 : status->second,
                   Json::object());
    });
  }

  void hold(Json task) {
    nodes_.push_back({{"kind", "task"}, {"id", task["id"]}, {"task", task}});
  }
  // Builds a new WeatherFollowups for each call, so whatever one run passes to the next has to go
  // through defaults_.
  Result run(absl::Time now = kNow, bool force = false) {
    WeatherFollowups followups(kNamespace, weather_.provider(), defaults_);
    return testing::runTask(followups.release(transport_, now, force));
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : transport_.requests()) {
      out.push_back(Json::parse(r.line.toStdString()).at("path"));
    }
    return out;
  }
  std::optional<double> checkedAt(std::int64_t city) const {
    return defaults_.doubleValue(
        WeatherFollowups::checkedKey(kNamespace, city));
  }

  core::MemoryDefaults defaults_;
  testing::FakeTransport transport_;
  fixtures::StandInWeather weather_;
  // The outline's own date, independent of kNow. Tasks scheduled after it are left alone, while
  // the date at the city follows from kNow.
  std::string today_ = "2025-06-01";
  Json nodes_ = Json::array();
  std::map<std::string, int> statuses_;
};

// With the switch key gone, not even the outline is fetched.
TEST_F(FollowupsTest, SwitchedOffAsksNothing) {
  defaults_.remove(WeatherFollowups::switchKey(kNamespace));
  hold(heldTask("t1", "2950159"));
  EXPECT_EQ(run(), (Result{false, {}, {}}));
  EXPECT_TRUE(transport_.requests().empty());
  EXPECT_TRUE(weather_.lookups().empty());
}

TEST_F(FollowupsTest, ReleasesWithTheRevisionAndNoBody) {
  // A node with a null task is passed over and does not make the outline unreadable.
  nodes_.push_back({{"kind", "section"}, {"id", "s"}, {"task", nullptr}});
  hold(list::testing::taskJson("plain", {{"scheduled", "2025-06-01"}}));
  hold(heldTask("t1", "2950159"));
  hold(heldTask("later", "2950159", "dry", "2025-06-02"));
  hold(heldTask("unscheduled", "2950159", "dry", std::nullopt));
  EXPECT_EQ(run(), (Result{true, {"t1"}, {}}));
  ASSERT_EQ(transport_.requests().size(), 2u);
  EXPECT_EQ(Json::parse(transport_.requests()[0].line.toStdString()),
            Json::parse(R"({"path":"/api/v1/views/outline","method":"GET"})"));
  EXPECT_EQ(Json::parse(transport_.requests()[1].line.toStdString()),
            Json::parse(R"({"path":"/api/v1/tasks/t1/weather_ready",
                            "method":"POST","if_match":"rev-t1"})"));
  EXPECT_EQ(weather_.forecasts(), std::vector<std::string>{"2025-06-01"});
  // The stored time is the `now` given to the run, not the time of the machine.
  EXPECT_EQ(checkedAt(2950159), 1748764800.0);
  EXPECT_EQ(WeatherFollowups::Result({true, {"a"}, {"b"}}).toJson().dump(),
            R"({"enabled":true,"released":["a"],"failures":["b"]})");
}

// The interval is 1800 seconds: a check 1799 seconds old still holds the city back, one exactly
// 1800 seconds old does not. The fake outline keeps listing t1 after its release, so later runs
// can release it again.
TEST_F(FollowupsTest, TheIntervalSkipsARecentCityUnlessForced) {
  hold(heldTask("t1", "2950159"));
  const QString key = WeatherFollowups::checkedKey(kNamespace, 2950159);
  defaults_.setDouble(key, 1748764800.0 - 1799);
  EXPECT_EQ(run(), (Result{true, {}, {}}));
  EXPECT_TRUE(weather_.lookups().empty());
  defaults_.setDouble(key, 1748764800.0 + 60);  // a time ahead is recent too
  EXPECT_EQ(run(), (Result{true, {}, {}}));
  EXPECT_EQ(run(kNow, /*force=*/true), (Result{true, {"t1"}, {}}));
  // The forced run replaced the time ahead with its own.
  EXPECT_EQ(checkedAt(2950159), 1748764800.0);
  defaults_.setDouble(key, 1748764800.0 - 1800);
  EXPECT_EQ(run(), (Result{true, {"t1"}, {}}));
}

// The hour is judged at the city, so the place has to be looked up before the run can tell that it
// is too early.
TEST_F(FollowupsTest, BeforeSevenLocalOnlyThePlaceIsAsked) {
  hold(heldTask("t1", "2950159"));
  // 06:59 in Berlin (UTC+2).
  EXPECT_EQ(run(absl::FromUnixSeconds(1748753940)), (Result{true, {}, {}}));
  EXPECT_EQ(weather_.lookups(), std::vector<std::int64_t>{2950159});
  EXPECT_TRUE(weather_.forecasts().empty());
  // A time stored here would block the next run, which comes 60 seconds later at 07:00 and so
  // within the interval.
  EXPECT_FALSE(checkedAt(2950159).has_value());
  EXPECT_EQ(run(absl::FromUnixSeconds(1748754000)), (Result{true, {"t1"}, {}}));
}

// Tasks refused with 404 or 412 appear in neither list, while a 500 counts as a failure. A city
// that cannot be looked up reports its held tasks, including one scheduled earlier.
TEST_F(FollowupsTest, RefusedReleasesAndFailedCities) {
  hold(heldTask("gone", "2950159"));
  hold(heldTask("stale", "2950159"));
  hold(heldTask("broken", "2950159"));
  hold(heldTask("ok", "2950159"));
  hold(heldTask("wet", "2950159", "rain"));
  hold(heldTask("odd", "2950159", "windy"));
  hold(heldTask("nowhere", "777"));
  hold(heldTask("nowhere-later", "777", "dry", "2025-05-30"));
  // None of these texts leads to a lookup or an entry in the result. The last one is too large for
  // a 64-bit integer.
  for (const char* bad : {"abc", "", "0", "-5", "99999999999999999999"}) {
    hold(heldTask(std::string("bad") + bad, bad));
  }
  statuses_ = {{"gone", 404}, {"stale", 412}, {"broken", 500}};
  EXPECT_EQ(run(),
            (Result{true, {"ok"}, {"nowhere", "nowhere-later", "broken"}}));
  // Tasks of one city share a single lookup, and 777 is asked first although it was held later.
  EXPECT_EQ(weather_.lookups(), (std::vector<std::int64_t>{777, 2950159}));
}

TEST_F(FollowupsTest, AMatchFailureReportsTheWholeCityAndStoresNoTime) {
  today_ = "2025-06-02";  // t3 is held, but not due at the city yet
  hold(heldTask("t1", "2950159"));
  hold(heldTask("t2", "2950159", "frost"));  // needs a low the forecast lacks
  hold(heldTask("t3", "2950159", "dry", "2025-06-02"));
  // t1 stands in both lists: its release went through, yet the failed match of t2 reports each
  // held task of the city.
  EXPECT_EQ(run(), (Result{true, {"t1"}, {"t1", "t2", "t3"}}));
  EXPECT_FALSE(checkedAt(2950159).has_value());
  weather_.forecast.reset();
  EXPECT_EQ(run(), (Result{true, {}, {"t1", "t2", "t3"}}));
}

// The city text is read as a number, so the three spellings give one lookup, and the name is
// stored under the plain decimal form alone.
TEST_F(FollowupsTest, SpellingsOfOneCityAreOneCity) {
  hold(heldTask("plus", "+1234"));
  hold(heldTask("zero", "01234"));
  hold(heldTask("exact", "1234"));
  EXPECT_EQ(run(), (Result{true, {"plus", "zero", "exact"}, {}}));
  EXPECT_EQ(weather_.lookups(), std::vector<std::int64_t>{1234});
  EXPECT_EQ(
      defaults_.textValue(WeatherFollowups::cityNameKey(kNamespace, "1234")),
      QStringLiteral("Berlin, Germany"));
  EXPECT_FALSE(
      defaults_.textValue(WeatherFollowups::cityNameKey(kNamespace, "+1234"))
          .has_value());
  EXPECT_FALSE(
      defaults_.textValue(WeatherFollowups::cityNameKey(kNamespace, "01234"))
          .has_value());
}

TEST_F(FollowupsTest, AnUnreadableOutlineIsThrown) {
  for (const Json& data :
       {Json{{"nodes", Json::array()}}, Json{{"today", "2025-06-01"}},
        Json{{"today", "2025-06-01"}, {"nodes", {{{"task", {{"id", 3}}}}}}}}) {
    // This reply answers the outline request, the first one of a run.
    transport_.reply(reply(200, data));
    EXPECT_THROW(run(), core::DecodingError) << data.dump();
  }
  transport_.reply(reply(500, Json::object()));
  EXPECT_THROW(run(), engine::BackendError);
}

// A damaged outline reply is thrown or read; a run never ends otherwise.
TEST_F(FollowupsTest, DamagedOutlinesAreThrownOrRead) {
  hold(heldTask("t1", "2950159"));
  hold(heldTask("t2", "+1234", "rain"));
  const Json data = {{"today", today_}, {"nodes", nodes_}};
  // The fixed seed yields the same random numbers each time, so a failing round can be repeated.
  std::mt19937 random(105);
  for (int round = 0; round < 300; ++round) {
    Json damaged = data;
    // Makes one to three changes: round 0 makes 1, round 2 makes 3, round 3 makes 1 again.
    for (int n = 1 + round % 3; n > 0; --n) {
      testing::damageJson(damaged, random, {"2025-06-01", "~", "-1", "abc"});
    }
    transport_.reply(reply(200, damaged));
    try {
      // Forced, because a check time stored by an earlier round would otherwise make later rounds
      // skip the city.
      const Result result = run(kNow, /*force=*/true);
      EXPECT_TRUE(result.enabled);
    } catch (const core::Error&) {
    }
  }
}

// The token is cancelled before the start. The outline request is still recorded, but no release
// follows it.
TEST_F(FollowupsTest, ACancelledRunThrows) {
  hold(heldTask("t1", "2950159"));
  core::CancelToken token;
  token.cancel();
  WeatherFollowups followups(kNamespace, weather_.provider(), defaults_);
  EXPECT_THROW(
      testing::runTask(followups.release(transport_, kNow, false, token)),
      core::Cancelled);
  EXPECT_EQ(transport_.requests().size(), 1u);
}

}  // namespace
}  // namespace orvanta::weather
