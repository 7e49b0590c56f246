/*
 * Checks the rule's JSON form, its wording, its due days and the task it asks for. The helpers
 * build one rule whose month and time zone vary, and turn a local time in a named zone into an
 * instant, so the tests never read the real clock. Due days and start times run through tables of
 * cases; a failing due-day case prints its label, a failing start time its inputs, and the loop
 * goes on to the next.
 */
#include "weather/weather_rule.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "absl/time/civil_time.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/time_zone.h"

namespace orvanta::weather {
namespace {

using Json = nlohmann::json;
using State = WeatherOutcome::State;

// Name and coordinates stay the same for each zone, because dueDay and scheduledTime read nothing
// of the place but its time zone.
WeatherPlace placeIn(const std::string& zone) {
  return {.id = 2950159,
          .name = "Berlin",
          .country = "Germany",
          .latitude = 52.52,
          .longitude = 13.41,
          .timezone = zone};
}

// enabled and last are left to their defaults, so the rule starts enabled and never checked.
WeatherRule rule(int month, const std::string& zone = "Europe/Berlin") {
  return {.id = "r1",
          .title = "Picnic",
          .month = month,
          .condition = WeatherCondition::dry,
          .place = placeIn(zone)};
}

// The zone is dereferenced at once, so it must be one that loads. The tests for an unknown zone
// give that name to the rule and take the instant from a real zone.
absl::Time localTime(const std::string& zone, int year, int month, int day,
                     int hour, int minute, int second = 0) {
  return absl::FromCivil(
      absl::CivilSecond(year, month, day, hour, minute, second),
      *core::loadTimeZone(zone));
}

// Writes a rule and reads it back, then damages one member at a time, starting from the good text
// again for each.
TEST(WeatherRule, ReadsAndWritesItsMembersInKeyOrder) {
  WeatherRule stored = rule(6);
  stored.last = WeatherOutcome{
      .day = "2025-06-02", .state = State::created, .taskId = "t1"};
  const std::string text = core::writeJson(stored.toJson());
  // Position 1 is directly after the opening brace, so this proves that "condition" is the first
  // key.
  EXPECT_EQ(text.find("\"condition\""), 1u);
  EXPECT_EQ(WeatherRule::fromJson(Json::parse(text)), stored);
  EXPECT_NE(text.find(R"("last":{"day":"2025-06-02","state":"created",)"
                      R"("taskId":"t1"})"),
            std::string::npos)
      << text;

  Json json = Json::parse(text);
  json["last"]["state"] = "done";
  EXPECT_THROW((void)WeatherRule::fromJson(json), core::DecodingError);
  json = Json::parse(text);
  // The capital letter makes this an unknown condition: the match is exact.
  json["condition"] = "Dry";
  EXPECT_THROW((void)WeatherRule::fromJson(json), core::DecodingError);
  for (const char* key :
       {"id", "title", "month", "condition", "place", "enabled"}) {
    json = Json::parse(text);
    json.erase(key);
    EXPECT_THROW((void)WeatherRule::fromJson(json), core::DecodingError) << key;
  }
  // A rule that was never checked has no "last", and a member the reader does not know is ignored.
  json = Json::parse(text);
  json.erase("last");
  json["extra"] = 1;
  EXPECT_FALSE(WeatherRule::fromJson(json).last.has_value());
}

TEST(WeatherRule, PhraseSummaryAndAttention) {
  WeatherRule frost = rule(11);
  frost.condition = WeatherCondition::frost;
  EXPECT_EQ(frost.phrase(), "First freezing day in November");
  frost.condition = WeatherCondition::rain;
  frost.month = 3;
  EXPECT_EQ(frost.phrase(), "First rainy day in March");

  // The two failed cases show the fixed text and then the stored message that replaces it. The
  // unconfirmed case carries "Lost.", which must not appear in the summary.
  const struct {
    WeatherOutcome outcome;
    const char* summary;
    bool attention;
  } cases[] = {
      {{.day = "2025-03-14", .state = State::noMatch},
       "Checked 2025-03-14 \xC2\xB7 No match",
       false},
      {{.day = "2025-03-14", .state = State::failed},
       "Couldn\xE2\x80\x99t check the forecast.",
       true},
      {{.day = "2025-03-14", .state = State::failed, .message = "Offline."},
       "Offline.",
       true},
      {{.day = "2025-03-14", .state = State::unconfirmed, .message = "Lost."},
       "Check Zorvil before retrying. The last save couldn\xE2\x80\x99t be "
       "confirmed.",
       true},
      {{.day = "2025-03-14", .state = State::created, .taskId = "t"},
       "Task added \xC2\xB7 2025-03-14",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary(c.outcome), c.summary);
    EXPECT_EQ(needsAttention(c.outcome.state), c.attention);
  }
}

TEST(WeatherRule, IsDueInItsMonthAtThePlaceFromSevenOnce) {
  // The machine's own zone plays no part.
  setenv("TZ", "America/New_York", 1);
  // The C library takes over a changed TZ for its local time once tzset runs.
  tzset();
  const std::string tokyo = "Asia/Tokyo";
  const absl::Time before = localTime(tokyo, 2025, 3, 1, 6, 59, 59);
  // This instant is 17:00 on 28 February in New York. A check that used the machine's zone would
  // see the wrong month and call the rule not due.
  const absl::Time seven = localTime(tokyo, 2025, 3, 1, 7, 0);
  const absl::Time later = localTime(tokyo, 2025, 3, 5, 18, 0);
  // Builds the March rule in Tokyo with a given last outcome, so a case states just what differs.
  auto with = [&](std::optional<WeatherOutcome> last, bool enabled = true) {
    WeatherRule r = rule(3, tokyo);
    r.last = std::move(last);
    r.enabled = enabled;
    return r;
  };
  auto outcome = [](const char* day, State state) {
    return WeatherOutcome{.day = day, .state = state};
  };
  using Due = std::optional<std::string>;
  // The cases without retry come first, then those with it. The same unconfirmed outcome of 2
  // March appears in both: it blocks the ordinary check and allows the retry.
  const struct {
    const char* what;
    WeatherRule rule;
    absl::Time now;
    bool retry;
    Due due;
  } cases[] = {
      {"06:59 local", with({}), before, false, std::nullopt},
      {"07:00 local", with({}), seven, false, "2025-03-01"},
      {"another month", with({}), localTime(tokyo, 2025, 4, 1, 9, 0), false,
       std::nullopt},
      {"disabled", with({}, false), later, false, std::nullopt},
      {"unknown zone",
       [] {
         // The unknown zone must make the rule not due rather than throw, although month and hour
         // would fit.
         auto r = rule(3, "Mars/Olympus");
         return r;
       }(),
       later, false, std::nullopt},
      {"noMatch today", with(outcome("2025-03-05", State::noMatch)), later,
       false, std::nullopt},
      {"noMatch yesterday", with(outcome("2025-03-04", State::noMatch)), later,
       false, "2025-03-05"},
      {"failed yesterday", with(outcome("2025-03-04", State::failed)), later,
       false, "2025-03-05"},
      {"created this year", with(outcome("2025-03-02", State::created)), later,
       false, std::nullopt},
      {"created last year", with(outcome("2024-03-05", State::created)), later,
       false, "2025-03-05"},
      {"unconfirmed this year", with(outcome("2025-03-02", State::unconfirmed)),
       later, false, std::nullopt},
      {"a later day stored", with(outcome("2025-03-09", State::noMatch)), later,
       false, std::nullopt},
      {"retry unconfirmed", with(outcome("2025-03-02", State::unconfirmed)),
       later, true, "2025-03-05"},
      {"retry failed today", with(outcome("2025-03-05", State::failed)), later,
       true, "2025-03-05"},
      {"retry failed last year", with(outcome("2024-03-05", State::failed)),
       later, true, std::nullopt},
      {"retry noMatch", with(outcome("2025-03-04", State::noMatch)), later,
       true, std::nullopt},
      {"retry created", with(outcome("2025-03-04", State::created)), later,
       true, std::nullopt},
      {"retry without outcome", with({}), later, true, std::nullopt},
      {"retry before seven", with(outcome("2025-03-01", State::failed)), before,
       true, std::nullopt},
      {"retry disabled", with(outcome("2025-03-02", State::failed), false),
       later, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rule.dueDay(c.now, c.retry), c.due) << c.what;
  }
  // EXPECT_EQ does not leave the test, so a failed case still reaches this and the zone set above
  // does not carry over to later tests.
  unsetenv("TZ");
  tzset();
}

TEST(WeatherRule, ScheduledTimeIsTheNextFiveMinuteMarkOfTheDay) {
  const WeatherRule berlin = rule(6);
  const std::string zone = "Europe/Berlin";
  // Two minutes are added to the lead before rounding: 7:03 gives 7:05 and stays there, while
  // 12:00 with 60 gives 13:02 and then 13:05. The leads 120 and -5 show the limits of 60 and 0.
  // Around midnight, 23:57 gives 23:59 and is held at 23:55, but 23:58 falls on the next day and
  // gives 07:00.
  const struct {
    int hour, minute, lead;
    const char* time;
  } cases[] = {
      {7, 12, 15, "07:30"}, {7, 12, 120, "08:15"}, {7, 12, -5, "07:15"},
      {23, 50, 0, "23:55"}, {23, 57, 0, "23:55"},  {23, 58, 0, "07:00"},
      {6, 0, 0, "07:00"},   {7, 3, 0, "07:05"},    {12, 0, 60, "13:05"},
  };
  for (const auto& c : cases) {
    const absl::Time now = localTime(zone, 2025, 6, 3, c.hour, c.minute);
    EXPECT_EQ(berlin.scheduledTime("2025-06-03", now, c.lead), c.time)
        << c.hour << ":" << c.minute << " lead " << c.lead;
  }
  // Another day than the due day.
  EXPECT_EQ(
      berlin.scheduledTime("2025-06-04", localTime(zone, 2025, 6, 3, 12, 0), 0),
      "07:00");
  // Without a usable zone there is no local time to round, so the earliest start is used.
  EXPECT_EQ(
      rule(6, "Mars/Olympus")
          .scheduledTime("2025-06-03", localTime(zone, 2025, 6, 3, 12, 0), 0),
      "07:00");
}

TEST(WeatherRule, TaskBodyNamesTheRuleThePlaceAndTheSource) {
  WeatherRule lyon = rule(6);
  // The region has the same name as the city, and the expected text names Lyon once.
  lyon.place = {.id = 2996944,
                .name = "Lyon",
                .admin1 = "Lyon",
                .country = "France",
                .latitude = 45.75,
                .longitude = 4.85,
                .timezone = "Europe/Paris"};
  // 07:10 plus the fixed two minutes is 07:12, so the task starts at 07:15.
  const absl::Time now = localTime("Europe/Paris", 2025, 6, 1, 7, 10);
  // Comparing the whole text also fixes the order of the keys. Slashes stay unescaped so that the
  // expected address reads as it is.
  EXPECT_EQ(core::writeJson(lyon.taskBody("2025-06-01", now, 0),
                            {.escapeSlashes = false}),
            "{\"title\":\"Picnic\",\"state\":\"TODO\",\"scheduled\":"
            "\"2025-06-01\",\"scheduled_time\":{\"local\":\"07:15\","
            "\"timezone\":\"Europe/Paris\"},\"body\":\"Orvanta \xC2\xB7 First "
            "dry day in June \xC2\xB7 Lyon, France\\nForecast by Open-Meteo "
            "\xC2\xB7 https://open-meteo.com/\"}");
}

}  // namespace
}  // namespace orvanta::weather
