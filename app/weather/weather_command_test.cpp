#include "weather/weather_command.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "core/errors.h"
#include "engine/backend_error.h"
#include "testing/fake_transport.h"
#include "testing/http_stand_in.h"
#include "testing/run_task.h"
#include "testing/weather_fixtures.h"
#include "weather/followups.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

namespace fixtures = testing::weather_fixtures;

using Json = nlohmann::json;
using testing::HttpStandIn;

constexpr char kNamespace[] = "0123456789abcdef01234567";
constexpr const char* kBerlin = fixtures::kBerlinAnswer;
// One text answers a bad month, condition, city id or title alike, so all rows of the add test can
// share it.
constexpr char kInvalidRule[] =
    "Give the rule a title, month, condition and city.";

// Answers unavailable and does nothing on registering, which keeps the tests away from the
// machine's real background services.
class NoAgent final : public system::BackgroundAgentService {
 public:
  QCoro::Task<system::BackgroundAgentStatus> status() override {
    co_return system::BackgroundAgentStatus::kUnavailable;
  }
  QCoro::Task<> registerAgent() override { co_return; }
  QCoro::Task<> unregisterAgent() override { co_return; }
};

// The failure text of the task.
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
  // Catches core::Error only; an exception of another type leaves this helper and ends the test as
  // an uncaught one.
  try {
    (void)testing::runTask(std::move(task));
  } catch (const core::Error& e) {
    return e.description().toStdString();
  }
  // Reached only when the task ended without throwing.
  ADD_FAILURE() << "no failure";
  return {};
}

class WeatherCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(standIn_.listening());
    standIn_.answer("/v1/get", {.body = kBerlin});
  }

  QCoro::Task<QByteArray> respond(QStringList words) {
    return WeatherCommand::respond(std::move(words), engine_, background_);
  }
  // An answer that is not JSON throws here, before any comparison is made.
  Json reply(QStringList words) {
    return Json::parse(
        testing::runTask(respond(std::move(words))).toStdString());
  }

  // The order of these members matters: provider_ takes its addresses from standIn_, and engine_
  // keeps a reference to provider_, so each must be built before and destroyed after the one that
  // uses it.
  QTemporaryDir dir_;
  HttpStandIn standIn_;
  core::FakeClock clock_;
  OpenMeteo provider_{clock_, standIn_.base() + QStringLiteral("/v1/"),
                      standIn_.base() + QStringLiteral("/v1/forecast")};
  WeatherEngine engine_{
      WeatherStore(kNamespace, dir_.filePath("Weather")), provider_,
      [](WeatherRule, std::string) -> QCoro::Task<std::string> {
        co_return "t1";
      }};
  NoAgent agent_;
  system::WeatherBackground background_{agent_, [] { return false; }};
};

TEST_F(WeatherCommandTest, HelpAndWordsThatNameNoSubcommand) {
  const Json attribution = {
      {"cities", "GeoNames · https://www.geonames.org/"},
      {"forecast",
       "Daily conditions derived from Open-Meteo · https://open-meteo.com/"},
      {"license", "CC BY 4.0 · https://creativecommons.org/licenses/by/4.0/"}};
  for (const QStringList& words :
       {QStringList{}, QStringList{"help"}, QStringList{"--help"}}) {
    const Json help = reply(words);
    EXPECT_EQ(help["attribution"], attribution);
    ASSERT_EQ(help["usage"].size(), 14u);
    EXPECT_EQ(help["usage"][0], "weather search CITY");
    // Just attribution and usage: a member without a value is absent and not written as null.
    EXPECT_EQ(help.size(), 2u);
  }
  // Slashes are written as they are, keys sorted.
  EXPECT_TRUE(testing::runTask(respond({"help"}))
                  .startsWith("{\"attribution\":{\"cities\":\"GeoNames · "
                              "https://www.geonames.org/\""));
  // Joins the lines with a newline between them and none at the end, the exact text of the help
  // failure.
  std::string lines;
  for (const auto& line : WeatherCommand::usage()) {
    lines += (lines.empty() ? "" : "\n") + line;
  }
  // Words are matched by case and by count: "List" is not "list", and "check" takes no further
  // word.
  for (const QStringList& words :
       {QStringList{"help", "me"}, QStringList{"background"},
        QStringList{"List"}, QStringList{"check", "now"}}) {
    EXPECT_EQ(failureOf(respond(words)), lines)
        << words.join(' ').toStdString();
  }
  // A wrong word after "background" gets its own text, while "background" alone got the help lines
  // above.
  EXPECT_EQ(failureOf(respond({"background", "start"})),
            "Use weather background status, enable or disable.");
  const Json status = reply({"background", "status"});
  EXPECT_EQ(status["background"]["status"], "unavailable");
  EXPECT_EQ(status["background"]["interval_seconds"], 900);
  EXPECT_EQ(failureOf(respond({"background", "enable"})),
            "Background checks require the installed Orvanta app.");
}

TEST_F(WeatherCommandTest, AddChecksItsWordsBeforeAnyRequest) {
  // Each row spoils one word of a valid add: months 13 and 0 lie outside 1 to 12, "Rain" has the
  // wrong case, " 3" starts with a blank, the city id is 0 or no number, and the last title is
  // empty once trimmed.
  for (const QStringList& words : {
           QStringList{"add", "13", "rain", "2950159", "Walk"},
           QStringList{"add", "3", "Rain", "2950159", "Walk"},
           QStringList{"add", "0", "rain", "2950159", "Walk"},
           QStringList{"add", " 3", "rain", "2950159", "Walk"},
           QStringList{"add", "3", "rain", "0", "Walk"},
           QStringList{"add", "3", "rain", "abc", "Walk"},
           QStringList{"add", "3", "rain", "2950159", " \n "},
       }) {
    EXPECT_EQ(failureOf(respond(words)), kInvalidRule)
        << words.join('|').toStdString();
  }
  EXPECT_TRUE(standIn_.requests().empty());
  EXPECT_EQ(reply({"list"})["rules"], Json::array());
}

TEST_F(WeatherCommandTest, AddStoresTheTrimmedRuleOnce) {
  // "03" is read as month 3, and the blanks around the title are dropped before it is stored.
  const Json added = reply({"add", "03", "rain", "2950159", "  Walk "});
  ASSERT_EQ(added["rules"].size(), 1u);
  const Json& rule = added["rules"][0];
  EXPECT_EQ(rule["month"], 3);
  EXPECT_EQ(rule["title"], "Walk");
  EXPECT_EQ(rule["condition"], "rain");
  EXPECT_EQ(rule["enabled"], true);
  EXPECT_EQ(rule["place"]["name"], "Berlin");
  EXPECT_EQ(rule["id"].get<std::string>().size(), 36u);
  // "+3" is month 3 as well and "walk" differs from "Walk" only in case, so this counts as the
  // same rule.
  EXPECT_EQ(failureOf(respond({"add", "+3", "rain", "2950159", "walk"})),
            "That weather rule already exists.");

  // The id is made by the add, so the later commands have to take it from the reply.
  const std::string id = rule["id"];
  const QString qid = QString::fromStdString(id);
  EXPECT_EQ(reply({"disable", qid})["rules"][0]["enabled"], false);
  EXPECT_EQ(reply({"enable", qid})["rules"][0]["enabled"], true);
  EXPECT_EQ(reply({"remove", qid})["rules"], Json::array());
  EXPECT_EQ(failureOf(respond({"remove", qid})),
            "This rule no longer exists. Refresh your list.");
}

TEST_F(WeatherCommandTest, ALookupWithoutAValidPlaceRefusesTheRule) {
  // Only the time zone is changed, to a name no zone has, so the request itself succeeds and the
  // refusal comes from the place it answers.
  standIn_.answer("/v1/get", {.body = QByteArray(kBerlin).replace(
                                  "Europe/Berlin", "Mars/Base")});
  EXPECT_EQ(failureOf(respond({"add", "3", "rain", "2950159", "Walk"})),
            "Choose a city from the search results.");
}

TEST_F(WeatherCommandTest, CheckWithoutDueRulesListsTheRules) {
  const Json checked = reply({"check"});
  // The run did take place, so its list is written as an empty array and not left out.
  EXPECT_EQ(checked["checked"], Json::array());
  EXPECT_EQ(checked["rules"], Json::array());
  // A retry skips the early return for nothing due and gets as far as looking for the id.
  EXPECT_EQ(failureOf(respond({"retry", "nope"})),
            "This rule no longer exists. Refresh your list.");
}

// The switch lives in the settings file under the library environment's
// XDG_CONFIG_HOME, a folder of the test's own.
class WeatherRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    location_.libraryNamespace = kNamespace;
    location_.environment.insert("HOME", dir_.path());
    location_.environment.insert("XDG_DATA_HOME", dir_.filePath("data"));
    location_.environment.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
  }

  QCoro::Task<QByteArray> run(QStringList words) {
    return WeatherCommand::run(std::move(words), location_, transport_);
  }

  QTemporaryDir dir_;
  engine::LibraryLocation location_;
  testing::FakeTransport transport_;
};

TEST_F(WeatherRunTest, FollowupsSwitchWithoutTheEngine) {
  // The switch takes exactly one more word out of three: none, two or an unknown one are refused
  // alike.
  for (const QStringList& words :
       {QStringList{"followups"}, QStringList{"followups", "status", "extra"},
        QStringList{"followups", "on"}}) {
    EXPECT_EQ(failureOf(run(words)),
              "Use weather followups status, enable or disable.");
  }
  // Compared as raw text, because parsing into Json would sort the keys and hide their order.
  EXPECT_EQ(testing::runTask(run({"followups", "status"})),
            R"({"enabled":false,"released":[],"failures":[]})");
  EXPECT_EQ(testing::runTask(run({"followups", "enable"})),
            R"({"enabled":true,"released":[],"failures":[]})");
  // A separate run sees the switch on, so enable has stored it and not merely answered it.
  EXPECT_EQ(testing::runTask(run({"followups", "status"})),
            R"({"enabled":true,"released":[],"failures":[]})");
  EXPECT_TRUE(transport_.requests().empty());
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("data/Orvanta/Weather")));
}

TEST_F(WeatherRunTest, CheckAddsTheReleaseWhenSwitchedOn) {
  const QByteArray off = testing::runTask(run({"check"}));
  EXPECT_TRUE(
      off.startsWith(R"({"attribution":{"cities":"GeoNames · https://)"))
      << off.toStdString();
  EXPECT_TRUE(transport_.requests().empty());

  (void)testing::runTask(run({"followups", "enable"}));
  // An empty node list leaves the release with nothing to do, so both of its lists stay empty.
  transport_.reply(R"({"status":200,"body":{"data":{"today":"2025-06-01",)"
                   R"("nodes":[]}}})");
  const QByteArray on = testing::runTask(run({"check"}));
  const Json parsed = Json::parse(on.toStdString());
  EXPECT_EQ(parsed["followups"],
            Json::parse(R"({"enabled":true,"released":[],"failures":[]})"));
  // With the follow-ups added, slashes are escaped and the new member stands last, unlike the
  // reply above; the parsed value shows neither, hence the checks on the bytes.
  EXPECT_TRUE(on.contains(R"(https:\/\/)")) << on.toStdString();
  EXPECT_TRUE(on.endsWith(
      R"("followups":{"enabled":true,"released":[],"failures":[]}})"));
  ASSERT_EQ(transport_.requests().size(), 1u);

  // A failed release request fails the whole command with the service's text; it does not end up
  // in the `failures` list.
  transport_.reply(R"({"status":500,"body":{"error":{"message":"Gone."}}})");
  EXPECT_EQ(failureOf(run({"check"})), "Gone.");
}

}  // namespace
}  // namespace orvanta::weather
