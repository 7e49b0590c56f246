/*
 * Checks how task moments are validated, turned into instants and read back from stored text,
 * using zones whose clock changes make local times vanish or repeat. NewContext gets a fixed now,
 * so no result depends on the machine's clock. Values come either from NewValue, which validates,
 * or from direct initialisation, which lets unchecked times reach Instant. Failures are compared
 * by their full message, so a change of wording fails here.
 */
#include "temporal/temporal.h"

#include <string>

#include "absl/time/civil_time.h"
#include "gtest/gtest.h"
#include "timezones/timezones.h"

namespace zorvil::temporal {
namespace {

absl::Time Utc(int y, int mo, int d, int h, int mi) {
  return absl::FromCivil(absl::CivilSecond(y, mo, d, h, mi, 0),
                         absl::UTCTimeZone());
}

Context Ctx(const std::string& zone, absl::Time now = Utc(2025, 3, 7, 12, 0)) {
  auto context = NewContext(now, zone, 24);
  EXPECT_TRUE(context.ok()) << context.status();
  return *context;
}

TEST(NewValueTest, ChecksRunInOrder) {
  const Date d{2025, 5, 1};
  // The row with two faults shows which check comes first: an empty time with a zone and fold 5
  // reports the zone without a time, not the fold. A zone of three blanks is refused, while an
  // empty zone means a floating value.
  struct Case {
    std::string Local, Zone;
    int Fold;
    std::string Message;
  } cases[] = {
      {"9:30", "Europe/Paris", 0, "local time must use HH:MM minute precision"},
      {"24:00", "", 0, "local time must use HH:MM minute precision"},
      {"12:60", "", 0, "local time must use HH:MM minute precision"},
      {"12:30:00", "", 0, "local time must use HH:MM minute precision"},
      {" 12:30", "", 0, "local time must use HH:MM minute precision"},
      {"", "Europe/Paris", 5, "time zone requires a local time"},
      {"09:30", "", 2, "fold must be 0 or 1"},
      {"09:30", "Europe/Paris", -1, "fold must be 0 or 1"},
      {"09:30", "   ", 0, "time zone is required"},
      {"09:30", "utc", 0, "\"utc\" is not an IANA time-zone identifier"},
      {"09:30", "Europe/Pariss", 0, "unknown IANA time zone \"Europe/Pariss\""},
  };
  for (const Case& c : cases) {
    auto got = NewValue(d, c.Local, c.Zone, c.Fold, true);
    ASSERT_FALSE(got.ok()) << c.Local << " " << c.Zone;
    EXPECT_EQ(got.status().message(), c.Message);
  }
}

TEST(NewValueTest, ResolveChecksTheTimeExistsInItsZone) {
  // Paris clocks jump from 02:00 to 03:00 on this date, so 02:30 never occurs there.
  const Date gap{2025, 3, 30};
  auto refused = NewValue(gap, "02:30", "Europe/Paris", 0, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(),
            "2025-03-30 02:30 does not exist in Europe/Paris; first valid "
            "time is 03:00");
  // This failure can be told from the others by the status itself, without matching its message.
  EXPECT_TRUE(timezones::IsNonexistentLocalTime(refused.status()));

  // Without resolving, and for floating values, the texts are kept as given.
  auto kept = NewValue(gap, "02:30", " Europe/Paris ", 1, false);
  ASSERT_TRUE(kept.ok()) << kept.status();
  // The blanks around the zone survive here, whereas NewContext stores its identifier trimmed.
  EXPECT_EQ(kept->Timezone, " Europe/Paris ");
  EXPECT_EQ(kept->Fold, 1);
  // A floating time passes even with resolve set, because it has no zone of its own to be checked
  // against.
  EXPECT_TRUE(NewValue(gap, "02:30", "", 0, true).ok());
}

TEST(ValueTest, Kinds) {
  const Value all_day{{2025, 5, 1}, "", "", 0};
  const Value floating{{2025, 5, 1}, "09:00", "", 0};
  const Value fixed{{2025, 5, 1}, "09:00", "Europe/Paris", 0};
  // An all-day value has no zone either, so Floating has to test the time as well as the missing
  // zone.
  EXPECT_TRUE(all_day.AllDay() && !all_day.Fixed() && !all_day.Floating());
  EXPECT_TRUE(!floating.AllDay() && !floating.Fixed() && floating.Floating());
  EXPECT_TRUE(!fixed.AllDay() && fixed.Fixed() && !fixed.Floating());
  EXPECT_EQ(all_day.TimeMetadata(), std::nullopt);
  auto meta = fixed.TimeMetadata();
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->LocalTime, "09:00");
  EXPECT_EQ(meta->Timezone, "Europe/Paris");
  EXPECT_EQ(meta->Fold, 0);
}

// In May 09:00 is UTC+2 in Paris, giving 07:00 UTC, and UTC-4 in New York, giving 13:00 UTC. On 26
// October 02:30 happens twice in Paris; fold 1 takes the second, at UTC+1, so 01:30 UTC, where
// fold 0 would mean 00:30 UTC.
TEST(ValueTest, InstantResolvesInTheEffectiveZone) {
  const Context paris = Ctx("Europe/Paris");
  const Context utc = Ctx("UTC");
  struct Case {
    temporal::Value Value;
    const temporal::Context* Context;
    absl::Time Want;
  } cases[] = {
      // Floating: the reader's zone.
      {{{2025, 5, 1}, "09:00", "", 0}, &paris, Utc(2025, 5, 1, 7, 0)},
      {{{2025, 3, 30}, "02:30", "", 0}, &utc, Utc(2025, 3, 30, 2, 30)},
      // Fixed: its own zone, whatever the reader's.
      {{{2025, 5, 1}, "09:00", "America/New_York", 0},
       &paris,
       Utc(2025, 5, 1, 13, 0)},
      // A zone that does not load falls back to the reader's.
      {{{2025, 5, 1}, "09:00", "Mars/Olympus", 0}, &utc, Utc(2025, 5, 1, 9, 0)},
      {{{2025, 10, 26}, "02:30", "Europe/Paris", 1},
       &utc,
       Utc(2025, 10, 26, 1, 30)},
      // All-day: the first minute of the date in the reader's zone.
      {{{2025, 3, 30}, "", "", 0}, &paris, Utc(2025, 3, 29, 23, 0)},
  };
  for (const Case& c : cases) {
    auto got = c.Value.Instant(*c.Context);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, c.Want) << c.Value.Date.ISO() << " " << c.Value.LocalTime;
    EXPECT_EQ(*c.Value.ReleaseInstant(*c.Context), *got);
  }
}

TEST(ValueTest, InstantFailures) {
  auto gap = Value{{2025, 3, 30}, "02:30", "", 0}.Instant(Ctx("Europe/Paris"));
  ASSERT_FALSE(gap.ok());
  EXPECT_EQ(gap.status().message(),
            "2025-03-30 02:30 does not exist in Europe/Paris; first valid "
            "time is 03:00");
  // Direct initialisation skips NewValue, so Instant has to refuse a malformed time itself.
  auto bad = Value{{2025, 3, 30}, "noon", "", 0}.Instant(Ctx("UTC"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(),
            "local time must use HH:MM minute precision");
  // Samoa skipped this whole day when it crossed the date line, so even an all-day value has no
  // first minute to resolve to.
  auto skipped = Value{{2011, 12, 30}, "", "", 0}.Instant(Ctx("Pacific/Apia"));
  ASSERT_FALSE(skipped.ok());
  EXPECT_EQ(skipped.status().message(),
            "calendar date 2011-12-30 does not exist in Pacific/Apia");
}

TEST(ValueTest, DueBoundaryIsTheEndOfAnAllDayDate) {
  const Context beirut = Ctx("Asia/Beirut");
  // 2025-03-30 begins at 01:00 in Beirut.
  auto due = Value{{2025, 3, 29}, "", "", 0}.DueBoundary(beirut);
  ASSERT_TRUE(due.ok()) << due.status();
  // The end of 29 March is the first minute of 30 March, 01:00 at UTC+3, hence 22:00 UTC. Midnight
  // itself does not exist that night.
  EXPECT_EQ(*due, Utc(2025, 3, 29, 22, 0));
  auto timed = Value{{2025, 3, 29}, "18:00", "", 0}.DueBoundary(beirut);
  ASSERT_TRUE(timed.ok());
  EXPECT_EQ(*timed, Utc(2025, 3, 29, 16, 0));
}

TEST(ValueTest, WithDateChecksTheNewDate) {
  const Value v{{2025, 3, 29}, "02:30", "Europe/Paris", 0};
  // The time is valid on 29 March, but the move lands in the gap and is refused, not shifted to
  // 03:00.
  auto gap = v.WithDate({2025, 3, 30});
  ASSERT_FALSE(gap.ok());
  EXPECT_EQ(gap.status().message(),
            "2025-03-30 02:30 does not exist in Europe/Paris; first valid "
            "time is 03:00");
  auto moved = v.WithDate({2025, 3, 31});
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*moved, (Value{{2025, 3, 31}, "02:30", "Europe/Paris", 0}));
  auto all_day = Value{{2025, 3, 29}, "", "", 0}.WithDate({2025, 3, 30});
  ASSERT_TRUE(all_day.ok());
  EXPECT_TRUE(all_day->AllDay());
}

TEST(FromRecordTest, DamagedTimeDegradesToTheDate) {
  // One bad time part drops time, zone and fold together: fold 3 beside a good 09:00 leaves the
  // plain date. An unpadded date such as 2025-5-1 gives nothing, even with a valid time.
  struct Case {
    std::string Date, Local, Zone;
    int Fold;
    bool Resolve;
    std::optional<Value> Want;
  } cases[] = {
      {"2025-05-01", "09:00", "Europe/Paris", 1, true,
       Value{{2025, 5, 1}, "09:00", "Europe/Paris", 1}},
      {"2025-05-01", "25:00", "", 0, false, Value{{2025, 5, 1}, "", "", 0}},
      {"2025-05-01", "09:00", "Europe/Pariss", 0, false,
       Value{{2025, 5, 1}, "", "", 0}},
      {"2025-05-01", "", "Europe/Paris", 0, false,
       Value{{2025, 5, 1}, "", "", 0}},
      {"2025-05-01", "09:00", "", 3, false, Value{{2025, 5, 1}, "", "", 0}},
      // A stored time in a gap stays as stored unless resolving.
      {"2025-03-30", "02:30", "Europe/Paris", 0, false,
       Value{{2025, 3, 30}, "02:30", "Europe/Paris", 0}},
      {"2025-03-30", "02:30", "Europe/Paris", 0, true,
       Value{{2025, 3, 30}, "", "", 0}},
      {"2025-5-1", "09:00", "", 0, false, std::nullopt},
      {"2025-02-29", "", "", 0, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromRecord(c.Date, c.Local, c.Zone, c.Fold, c.Resolve), c.Want)
        << c.Date << " " << c.Local << " " << c.Zone;
  }
  EXPECT_TRUE(ValidLocal("00:00"));
  EXPECT_TRUE(ValidLocal("23:59"));
  EXPECT_FALSE(ValidLocal("24:00"));
  EXPECT_FALSE(ValidLocal("9:30"));
  EXPECT_FALSE(ValidLocal("09:3a"));
}

TEST(ContextTest, NewContextAndLocalReadings) {
  auto context = NewContext(Utc(2025, 3, 7, 23, 30), " Europe/Paris ", 12);
  ASSERT_TRUE(context.ok());
  EXPECT_EQ(context->TimezoneID, "Europe/Paris");
  EXPECT_EQ(context->TimeFormat, 12);
  EXPECT_EQ(context->Now, Utc(2025, 3, 7, 23, 30));
  // 23:30 UTC on 7 March is 00:30 on 8 March in Paris, so the local date is a day ahead of the UTC
  // one.
  EXPECT_EQ(context->LocalDate(), (Date{2025, 3, 8}));
  EXPECT_EQ(context->LocalNow().cs, absl::CivilSecond(2025, 3, 8, 0, 30, 0));

  // Identifiers are matched by case: "UTC" loads in the tests above, "utc" does not.
  auto refused = NewContext(Utc(2025, 3, 7, 0, 0), "utc", 24);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(),
            "\"utc\" is not an IANA time-zone identifier");
}

}  // namespace
}  // namespace zorvil::temporal
