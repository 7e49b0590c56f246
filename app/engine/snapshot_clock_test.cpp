/*
 * Tests the day keys, the snapshot clock and the date-time parser at their edges: the seconds
 * around midnight and the boundary, moments at or before the start, names that are no zone, and
 * damaged texts. Helpers build small snapshot documents and decode them with the real decoder, so
 * the clock reads its tasks as it would in the app. The last test feeds thousands of altered texts
 * to the parser and holds what it accepts against Abseil's own reader.
 */
#include "engine/snapshot_clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>

#include "absl/time/civil_time.h"
#include "engine/day_keys.h"

namespace orvanta::engine {
namespace {

using Json = nlohmann::json;

// A name that does not load fails the test but still returns a zone, so the checks after it run
// on.
absl::TimeZone zone(const std::string& name) {
  absl::TimeZone tz;
  EXPECT_TRUE(absl::LoadTimeZone(name, &tz)) << name;
  return tz;
}

absl::Time at(const absl::CivilSecond& civil, const absl::TimeZone& tz) {
  return absl::FromCivil(civil, tz);
}

// The two times are JSON values rather than strings, so that a test can pass nullptr for a task
// without one.
Json task(const std::string& id, Json availableAt, Json leadOpensAt) {
  Json t = Json::parse(R"({"revision":"v1.a.b.c","title":"T","state":"TODO",
    "body":[],"tags":[],"contexts":[],"available":true,"deferred":false,
    "archived":false,"agent_ready":false,"availability_reason":"available",
    "child_count":0,"descendant_count":0,"depth":0,"formal_links":[],
    "links":[]})");
  t["id"] = id;
  t["available_at"] = std::move(availableAt);
  t["lead_opens_at"] = std::move(leadOpensAt);
  return t;
}

LibrarySnapshot snapshot(const std::string& timezone, Json tasks) {
  Json d = Json::parse(R"({"today":"2026-12-16","time_format":24,
    "sections":[],"projects":[],"views":{},"delegation_modes":[],
    "meta_etag":null})");
  d["timezone"] = timezone;
  d["tasks"] = std::move(tasks);
  return LibrarySnapshot::fromJson(d);
}

// Sets TZ for one scope, so the system zone is known to the test.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv gave.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", value, 1);
  }
  ~ScopedTz() {
    // An unset TZ and an empty one are different settings, so a variable that was not there is
    // removed again rather than set to an empty text.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(DayKey, IsTheDayInTheCalendarsZone) {
  const absl::Time late =
      at(absl::CivilSecond(2026, 12, 16, 23, 30, 0), absl::UTCTimeZone());
  // In December Berlin is one hour ahead of UTC, so 23:30 is 00:30 on the next day there. New York
  // is five hours behind, where it is still 18:30 on the 16th.
  EXPECT_EQ(dayKey(late, zone("Europe/Berlin")), "2026-12-17");
  EXPECT_EQ(dayKey(late, zone("America/New_York")), "2026-12-16");
  // A year below 1000 keeps its leading zero, so keys stay ten characters long.
  EXPECT_EQ(
      dayKey(at(absl::CivilSecond(987, 3, 4, 12, 0, 0), absl::UTCTimeZone()),
             absl::UTCTimeZone()),
      "0987-03-04");
}

TEST(SnapshotClockTest, TheDayEndsAtLocalMidnight) {
  const absl::TimeZone berlin = zone("Europe/Berlin");
  const SnapshotClock clock{"2026-12-16", std::nullopt, berlin};
  EXPECT_FALSE(clock.hasRolledOver(
      at(absl::CivilSecond(2026, 12, 16, 23, 59, 59), berlin)));
  EXPECT_TRUE(clock.hasRolledOver(
      at(absl::CivilSecond(2026, 12, 17, 0, 0, 0), berlin)));
}

TEST(SnapshotClockTest, TheBoundaryRollsOverAtItsOwnMoment) {
  const absl::Time boundary =
      at(absl::CivilSecond(2026, 12, 16, 10, 0, 0), absl::UTCTimeZone());
  const SnapshotClock clock{"2026-12-16", boundary, absl::UTCTimeZone()};
  // Both times fall on the clock's own day, so the boundary alone decides the answer.
  EXPECT_FALSE(clock.hasRolledOver(boundary - absl::Seconds(1)));
  EXPECT_TRUE(clock.hasRolledOver(boundary));
}

TEST(SnapshotClockTest, MakeTakesTheDayOfStartAndTheEarliestLaterMoment) {
  const absl::Time start =
      at(absl::CivilSecond(2026, 12, 16, 23, 30, 0), absl::UTCTimeZone());
  // Each task covers one case. The first lies before the start and the last exactly on it, so
  // neither counts. The second has an unreadable availableAt, which must not hide its leadOpensAt.
  // The third is 06:00 UTC on the 17th once its two hours are taken off, earlier than the second's
  // moment on the 18th, and so becomes the boundary.
  const LibrarySnapshot s = snapshot(
      "Europe/Berlin",
      Json::array({
          task("00000001", "2026-12-16T20:00:00Z", nullptr),  // before start
          task("00000002", "next tuesday", "2026-12-18T09:00:00Z"),
          task("00000003", nullptr, "2026-12-17T08:00:00+02:00"),
          task("00000004", "2026-12-16T23:30:00Z", nullptr),  // at start
      }));
  const SnapshotClock clock = SnapshotClock::make(s, start);
  EXPECT_EQ(clock.day, "2026-12-17");  // Berlin, not the snapshot's today
  EXPECT_EQ(clock.calendar, zone("Europe/Berlin"));
  EXPECT_EQ(clock.boundary,
            at(absl::CivilSecond(2026, 12, 17, 6, 0, 0), absl::UTCTimeZone()));

  // With its one moment already past, a snapshot has no boundary, and only the change of day can
  // make it stale.
  const SnapshotClock none = SnapshotClock::make(
      snapshot("UTC", Json::array(
                          {task("00000001", "2026-12-16T20:00:00Z", nullptr)})),
      start);
  EXPECT_EQ(none.boundary, std::nullopt);
}

TEST(SnapshotClockTest, AZoneThatIsNoZoneFallsBackToTheSystemZone) {
  // Has to be set before make() runs, since the fallback takes the system zone at that call.
  ScopedTz tz("Asia/Tokyo");
  const absl::Time start =
      at(absl::CivilSecond(2026, 12, 16, 16, 0, 0), absl::UTCTimeZone());
  // Besides an unknown name and an empty one, these are paths and a "file:" form, which must count
  // as no zone even where such a file exists.
  for (const char* name : {"Mars/Olympus", "", "/etc/localtime",
                           "../zoneinfo/UTC", "Europe/../UTC", "file:UTC"}) {
    SCOPED_TRACE(name);
    const SnapshotClock clock =
        SnapshotClock::make(snapshot(name, Json::array()), start);
    // 16:00 UTC is 01:00 on the 17th in Tokyo, so a fallback to UTC would give the 16th and fail
    // here.
    EXPECT_EQ(clock.day, "2026-12-17");  // Tokyo is 9 hours ahead
    EXPECT_EQ(clock.calendar, absl::LocalTimeZone());
  }
}

TEST(SnapshotClockTest, ClocksAreEqualOnlyInEveryMember) {
  const absl::Time boundary = absl::FromUnixSeconds(1'800'000'000);
  const SnapshotClock base{"2026-12-16", std::nullopt, zone("Europe/Berlin")};
  SnapshotClock same = base;
  // Loaded a second time and through calendarFor(), so equality has to hold between separate loads
  // of one zone.
  same.calendar = calendarFor("Europe/Berlin");
  EXPECT_EQ(base, same);
  SnapshotClock bounded = base;
  bounded.boundary = boundary;
  EXPECT_NE(base, bounded);
  SnapshotClock otherZone = base;
  otherZone.calendar = zone("Europe/Paris");
  EXPECT_NE(base, otherZone);
  SnapshotClock otherDay = base;
  otherDay.day = "2026-12-17";
  EXPECT_NE(base, otherDay);
}

TEST(DateFromText, ReadsInternetDateTimesOnly) {
  const absl::Time noon =
      at(absl::CivilSecond(2026, 12, 16, 12, 0, 0), absl::UTCTimeZone());
  // The first three texts with a time of noon name one moment in different offsets. The refused
  // ones each break one rule, such as a missing zone, a fraction, a lower-case "z", an offset
  // without its colon, or a field out of range that civil time would otherwise carry over, as
  // February 30 into March.
  const struct {
    std::optional<std::string> text;
    std::optional<absl::Time> moment;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"2026-12-16T12:00:00Z", noon},
      {"2026-12-16T13:30:00+01:30", noon},
      {"2026-12-16T07:00:00-05:00", noon},
      {"2024-02-29T00:00:00Z",
       at(absl::CivilSecond(2024, 2, 29, 0, 0, 0), absl::UTCTimeZone())},
      {"", std::nullopt},
      {"2026-12-16", std::nullopt},
      {"2026-12-16T12:00:00", std::nullopt},
      {"2026-12-16T12:00:00.5Z", std::nullopt},
      {"2026-12-16 12:00:00Z", std::nullopt},
      {"2026-12-16T12:00Z", std::nullopt},
      {"2026-12-16T12:00:00+0100", std::nullopt},
      {"2026-02-30T12:00:00Z", std::nullopt},
      {"2026-12-16T24:00:00Z", std::nullopt},
      {"2026-12-16T12:60:00Z", std::nullopt},
      {"2026-13-16T12:00:00Z", std::nullopt},
      {"2026-12-16T12:00:00+24:00", std::nullopt},
      {"+026-12-16T12:00:00Z", std::nullopt},
      {"2026-12-16T12:00:00z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    EXPECT_EQ(dateFromText(c.text), c.moment);
  }
}

// Texts come from the engine's replies: any damaged text reads as none or
// as the moment Abseil's own reader finds in it.
TEST(DateFromText, DamagedTextsReadAsNoneOrTheSameMoment) {
  const std::string good = "2026-12-16T13:30:00+01:30";
  // The fixed seed gives the same texts in every run, so a failure can be repeated.
  std::mt19937 random(132);
  for (int round = 0; round < 5000; ++round) {
    std::string text = good;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // The 17 characters are those a valid text is made of, plus a space and a byte that is not
      // ASCII. Edits may hit one position twice or put back the same character, so some texts stay
      // valid.
      text[random() % text.size()] = "0123456789+-:TZ\xff "[random() % 17];
    }
    // About one text in four is cut to a length from 0 to 24, which can also leave the 20
    // characters of the "Z" form.
    if (random() % 4 == 0) text.resize(random() % text.size());
    const std::optional<absl::Time> moment = dateFromText(text);
    // A refusal is not checked further: the test shows that accepted texts are read rightly, not
    // that every valid one is accepted.
    if (!moment) continue;
    std::string rfc = text;
    // An accepted text of 20 characters ends in "Z", which is written as the equal offset "+00:00"
    // to give both forms one shape for the format below.
    if (rfc.size() == 20) rfc.replace(19, 1, "+00:00");
    absl::Time parsed;
    std::string error;
    ASSERT_TRUE(absl::ParseTime("%Y-%m-%dT%H:%M:%S%Ez", rfc, &parsed, &error))
        << text << ": " << error;
    EXPECT_EQ(*moment, parsed) << text;
  }
}

}  // namespace
}  // namespace orvanta::engine
