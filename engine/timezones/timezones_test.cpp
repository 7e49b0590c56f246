/*
 * Checks identifier lookup, host-zone detection and the mapping of local minutes to instants. Most
 * expectations rest on the zoneinfo files installed on the machine, so they depend on real clock
 * changes such as Paris in March and October 2025. Expected instants are written in UTC, which
 * keeps them independent of the zone rules under test. Tests that need odd files or links build
 * them in their own temporary directory. Loaded zones and the environment are shared by the whole
 * process, so the test that redirects TZDIR uses zone names of its own.
 */
#include "timezones/timezones.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::timezones {
namespace {

namespace fs = std::filesystem;

absl::Time Utc(int y, int mo, int d, int h, int mi) {
  return absl::FromCivil(absl::CivilSecond(y, mo, d, h, mi, 0),
                         absl::UTCTimeZone());
}

// A function that returns a value cannot use ASSERT_TRUE, so a failed load is recorded with
// EXPECT_TRUE and the caller goes on with UTC instead of dereferencing an error.
Zone MustLoad(const std::string& name) {
  auto zone = Load(name);
  EXPECT_TRUE(zone.ok()) << zone.status();
  return zone.ok() ? *zone : absl::UTCTimeZone();
}

// A fresh directory under the test's temporary directory.
fs::path TempDir(const std::string& name) {
  fs::path dir = fs::path(::testing::TempDir()) / ("timezones_" + name);
  // Leftovers of an earlier run would make the later copy_file, mkfifo and create_symlink calls
  // fail, because none of them replaces an existing entry. Each test must pass its own name, or
  // one would delete the other's files.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(GetTest, AcceptsIdentifiersOfTheDatabase) {
  struct Case {
    std::string In, Want;
  } cases[] = {
      {"Europe/Paris", "Europe/Paris"},
      {"  Europe/Paris \n", "Europe/Paris"},
      {"UTC", "UTC"},
      {"Etc/UTC", "Etc/UTC"},
      {"America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"},
  };
  for (const Case& c : cases) {
    auto got = Get(c.In);
    ASSERT_TRUE(got.ok()) << c.In << ": " << got.status();
    EXPECT_EQ(*got, c.Want);
  }
}

// The message shows which step refused the name. Without a slash, anything but "UTC" is turned
// away before the disk is looked at, which is why "GMT" and "EST" fail here. With a slash, every
// later refusal gives the same "unknown" text. The explicit length 14 in the NUL case keeps the
// bytes after "Europe/Paris", which a plain literal would lose.
TEST(GetTest, RefusesWithTheZoneMessages) {
  struct Case {
    std::string In, Message;
  } cases[] = {
      {"", "time zone is required"},
      {" \t ", "time zone is required"},
      {"utc", "\"utc\" is not an IANA time-zone identifier"},
      {"GMT", "\"GMT\" is not an IANA time-zone identifier"},
      {"EST", "\"EST\" is not an IANA time-zone identifier"},
      {" Local ", "\"Local\" is not an IANA time-zone identifier"},
      {"Mars/Olympus", "unknown IANA time zone \"Mars/Olympus\""},
      {"europe/paris", "unknown IANA time zone \"europe/paris\""},
      // A directory of the database is no zone.
      {"America/Argentina", "unknown IANA time zone \"America/Argentina\""},
      // Names that would leave the zoneinfo tree or pick another source.
      {"/etc/passwd", "unknown IANA time zone \"/etc/passwd\""},
      {"\\x/y", "unknown IANA time zone \"\\\\x/y\""},
      {"../zoneinfo/Europe/Paris",
       "unknown IANA time zone \"../zoneinfo/Europe/Paris\""},
      {"Europe/../Europe/Paris",
       "unknown IANA time zone \"Europe/../Europe/Paris\""},
      {"Europe/./Paris", "unknown IANA time zone \"Europe/./Paris\""},
      {"Europe//Paris", "unknown IANA time zone \"Europe//Paris\""},
      {"Europe/", "unknown IANA time zone \"Europe/\""},
      {"file:/usr/share/zoneinfo/Europe/Paris",
       "unknown IANA time zone \"file:/usr/share/zoneinfo/Europe/Paris\""},
      {std::string("Europe/Paris\0x", 14),
       "unknown IANA time zone \"Europe/Paris\\x00x\""},
      // Built into the reader, not part of the database.
      {"Fixed/UTC+01:00", "unknown IANA time zone \"Fixed/UTC+01:00\""},
  };
  for (const Case& c : cases) {
    auto got = Get(c.In);
    ASSERT_FALSE(got.ok()) << c.In;
    EXPECT_EQ(got.status().message(), c.Message);
    EXPECT_TRUE(IsError(got.status()));
    EXPECT_FALSE(IsNonexistentLocalTime(got.status()));
    // Status equality covers the code, the message and the payloads, so this also shows that Load
    // attaches the same error tag as Get.
    EXPECT_EQ(Load(c.In).status(), got.status());
  }
}

TEST(LoadTest, ZoneKeepsTheNameItWasLoadedUnder) {
  EXPECT_EQ(MustLoad(" Europe/Paris ").name(), "Europe/Paris");
  EXPECT_EQ(MustLoad("UTC").name(), "UTC");
  EXPECT_EQ(MustLoad("Etc/UTC").name(), "Etc/UTC");
}

// Zone names become paths; only regular zone files of sane size are read.
TEST(LoadTest, OpensOnlyRegularZoneFilesOfTheZoneDirectory) {
  const fs::path dir = TempDir("tzdir");
  fs::create_directories(dir / "Test");
  // The copy gets a name that the system's directory is not expected to have. A name such as
  // "Europe/Paris" could be answered from the zones already loaded, without TZDIR being consulted
  // at all.
  fs::copy_file("/usr/share/zoneinfo/Europe/Paris", dir / "Test" / "Zone");
  fs::create_directories(dir / "Test" / "Dir");
  // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo((dir / "Test" / "Fifo").c_str(), 0600), 0);
  {
    // The file starts with the right four bytes, so the magic check alone would accept it; at
    // 1,048,580 bytes it is over the limit of 262,144. The enclosing block closes both streams, so
    // their contents are on disk before Load reads them.
    std::ofstream big(dir / "Test" / "Big", std::ios::binary);
    big << "TZif" << std::string(1 << 20, '\0');
    std::ofstream text(dir / "Test" / "Text");
    text << "Europe/Paris\n";
  }
  // The value is copied because setenv may invalidate the pointer getenv returned. After that the
  // pointer serves only to tell a variable that was unset from one that was empty.
  const char* old = std::getenv("TZDIR");
  const std::string saved = old ? old : "";
  setenv("TZDIR", dir.c_str(), 1);

  auto zone = Load("Test/Zone");
  ASSERT_TRUE(zone.ok()) << zone.status();
  EXPECT_EQ(zone->name(), "Test/Zone");
  for (const char* name : {"Test/Fifo", "Test/Big", "Test/Text", "Test/Dir"}) {
    auto refused = Load(name);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.status().message(),
              std::string("unknown IANA time zone \"") + name + "\"");
  }

  if (old) {
    setenv("TZDIR", saved.c_str(), 1);
  } else {
    unsetenv("TZDIR");
  }
}

TEST(DetectTest, PrefersTheTZVariable) {
  const fs::path dir = TempDir("detect_tz");
  fs::create_directories(dir / "zoneinfo" / "America");
  // The contents do not matter: Detect takes only the part of the path after "/zoneinfo/" and
  // loads the zone of that name from the zone directory.
  std::ofstream(dir / "zoneinfo" / "America" / "New_York") << "x";
  const fs::path link = dir / "localtime";
  fs::create_symlink(dir / "zoneinfo" / "America" / "New_York", link);

  Detection d = Detect(" Europe/Paris ", link);
  EXPECT_EQ(d.ID, "Europe/Paris");
  EXPECT_EQ(d.Source, "TZ env");
  EXPECT_FALSE(d.Fallback);

  // A TZ value that names nothing falls back without asking the link.
  for (const char* tz : {"Mars/Olympus", "utc", "   ", ":Europe/Paris"}) {
    // A value of blanks is not empty, so it counts as set: it trims to nothing, Get refuses it and
    // the link is never read. The colon in ":Europe/Paris" is treated as part of the name.
    d = Detect(tz, link);
    EXPECT_EQ(d.ID, "Etc/UTC") << tz;
    EXPECT_EQ(d.Source, "UTC fallback");
    EXPECT_TRUE(d.Fallback);
  }
}

TEST(DetectTest, FollowsTheLocalTimeLink) {
  const fs::path dir = TempDir("detect_link");
  fs::create_directories(dir / "share" / "zoneinfo" / "America");
  std::ofstream(dir / "share" / "zoneinfo" / "America" / "New_York") << "x";
  std::ofstream(dir / "share" / "zoneinfo" / "Mars") << "x";
  fs::create_directories(dir / "share" / "zoneinfo" / "Nowhere");
  // A chain of links is resolved to its end.
  fs::create_symlink(dir / "share" / "zoneinfo" / "America" / "New_York",
                     dir / "middle");
  fs::create_symlink(dir / "middle", dir / "chained");
  fs::create_symlink(dir / "share" / "zoneinfo" / "Mars", dir / "mars");
  fs::create_symlink(dir / "missing", dir / "dangling");
  std::ofstream(dir / "plain") << "TZif";
  std::ofstream(dir / "elsewhere") << "x";
  fs::create_symlink(dir / "elsewhere", dir / "no_zoneinfo");

  Detection d = Detect("", (dir / "chained").string());
  EXPECT_EQ(d.ID, "America/New_York");
  // The source is a fixed text, whatever link path was passed in.
  EXPECT_EQ(d.Source, "host /etc/localtime");
  EXPECT_FALSE(d.Fallback);

  // Each name stops at a different check: "absent" fails lstat, "plain" is not a link, "dangling"
  // fails realpath, "no_zoneinfo" resolves to a path without the marker, and "mars" yields "Mars",
  // which Get refuses for lack of a slash.
  for (const char* name :
       {"mars", "dangling", "plain", "no_zoneinfo", "absent"}) {
    d = Detect("", (dir / name).string());
    EXPECT_EQ(d.ID, "Etc/UTC") << name;
    EXPECT_EQ(d.Source, "UTC fallback");
    EXPECT_TRUE(d.Fallback);
  }
}

TEST(TZDBVersionTest, NamesTheZoneDirectory) {
  // The first existing directory of a fixed list is reported, and TZDIR plays no part.
  EXPECT_EQ(TZDBVersion(), "Zoneinfo DataSource: /usr/share/zoneinfo");
}

TEST(InstantsForTest, FoldGivesBothInstantsEarlierFirst) {
  const Zone paris = MustLoad("Europe/Paris");
  // Read as UTC, 02:30 is probed 26 hours earlier, at itself and 26 hours later. The offsets found
  // are +2, +1 and +1 hours, giving 00:30, 01:30 and 01:30 UTC; the repeat is dropped.
  EXPECT_THAT(InstantsFor(2025, 10, 26, 2, 30, paris),
              ::testing::ElementsAre(Utc(2025, 10, 26, 0, 30),
                                     Utc(2025, 10, 26, 1, 30)));
  // Offsets +1 and +2 give the candidates 01:30 and 00:30 UTC, which Paris shows as 03:30 and
  // 01:30. Neither reads 02:30, so both are discarded.
  EXPECT_THAT(InstantsFor(2025, 3, 30, 2, 30, paris), ::testing::IsEmpty());
  EXPECT_THAT(InstantsFor(2025, 3, 30, 3, 0, paris),
              ::testing::ElementsAre(Utc(2025, 3, 30, 1, 0)));
  // Fields out of range name no local time.
  EXPECT_THAT(InstantsFor(2025, 2, 30, 12, 0, paris), ::testing::IsEmpty());
  // CivilSecond normalises 24:00 to 00:00 on 2 March; the candidate then shows other fields than
  // those asked for and is dropped.
  EXPECT_THAT(InstantsFor(2025, 3, 1, 24, 0, paris), ::testing::IsEmpty());
}

TEST(InstantsForTest, EveryUTCMinuteHasOneInstant) {
  const Zone utc = MustLoad("UTC");
  // With one constant offset all three probes give the same instant, so each sampled minute also
  // tests the removal of duplicates.
  for (int minute = 0; minute < 24 * 60; minute += 7) {
    EXPECT_THAT(
        InstantsFor(2025, 3, 30, minute / 60, minute % 60, utc),
        ::testing::ElementsAre(Utc(2025, 3, 30, minute / 60, minute % 60)));
  }
}

TEST(InstantsForTest, KeptAnswersBelongToTheirZoneAndMinute) {
  // The same minutes in zones with gaps, folds and none, asked again and
  // interleaved, many more than are kept: always what working them out
  // gives.
  const std::vector<Zone> zones = {MustLoad("Europe/Paris"),
                                   MustLoad("America/New_York"),
                                   MustLoad("UTC"), MustLoad("Asia/Kolkata")};
  // A fixed seed makes a failure repeatable.
  std::mt19937 rng(5);
  const auto pick = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  struct Minute {
    int Year, Month, Day, Hour, Min;
  };
  std::vector<Minute> minutes;
  for (int i = 0; i < 3000; ++i) {
    // Around the spring and autumn changes, and days that do not exist.
    minutes.push_back({pick(2024, 2026), pick(1, 2) == 1 ? 3 : 10, pick(25, 32),
                       pick(0, 3), pick(0, 59)});
  }
  for (int round = 0; round < 20000; ++round) {
    const Minute& m = minutes[static_cast<size_t>(pick(0, 2999))];
    // The slot is chosen from the date and time alone, so one minute asked in four zones lands in
    // the same slot and only the stored zone keeps the answers apart. Up to 12,000 pairs compete
    // for 1024 slots, so answers are overwritten often.
    const Zone& zone = zones[static_cast<size_t>(pick(0, 3))];
    ASSERT_EQ(InstantsFor(m.Year, m.Month, m.Day, m.Hour, m.Min, zone),
              internal::InstantsWorkedOut(m.Year, m.Month, m.Day, m.Hour, m.Min,
                                          zone))
        << m.Year << "-" << m.Month << "-" << m.Day << " " << m.Hour << ":"
        << m.Min << " " << zone.name();
  }
}

TEST(UTCForTest, FoldPicksAnInstant) {
  const Zone paris = MustLoad("Europe/Paris");
  struct Case {
    int Year, Month, Day, Fold;
    absl::Time Want;
  } cases[] = {
      {2025, 10, 26, 0, Utc(2025, 10, 26, 0, 30)},
      {2025, 10, 26, 1, Utc(2025, 10, 26, 1, 30)},
      {2025, 10, 26, 7, Utc(2025, 10, 26, 0, 30)},
      // Past the end of the file's transition table the zone's closing
      // rule applies.
      {2040, 10, 28, 0, Utc(2040, 10, 28, 0, 30)},
      {2040, 10, 28, 1, Utc(2040, 10, 28, 1, 30)},
      {2025, 7, 1, 1, Utc(2025, 7, 1, 0, 30)},
  };
  // Only fold 1 takes the last instant, so 7 behaves like 0. On 1 July there is a single instant,
  // and fold 1 returns it too.
  for (const Case& c : cases) {
    auto got = UTCFor(c.Year, c.Month, c.Day, 2, 30, paris, c.Fold);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, c.Want) << c.Year << "-" << c.Month << " fold " << c.Fold;
  }
}

TEST(UTCForTest, GapIsRefusedWithTheFirstValidTime) {
  struct Case {
    std::string Zone;
    int Year, Month, Day, Hour, Minute;
    std::string Message;
  } cases[] = {
      {"Europe/Paris", 2025, 3, 30, 2, 30,
       "2025-03-30 02:30 does not exist in Europe/Paris; first valid time "
       "is 03:00"},
      {"Europe/Paris", 2040, 3, 25, 2, 0,
       "2040-03-25 02:00 does not exist in Europe/Paris; first valid time "
       "is 03:00"},
      // A gap that runs to the end of the date has no later valid minute.
      {"America/Nuuk", 2025, 3, 29, 23, 30,
       "2025-03-29 23:30 does not exist in America/Nuuk"},
  };
  // For 02:30 the search starts at minute 151 of the day and stops at 180, hence "03:00". In Nuuk
  // minutes 1411 to 1439 are all skipped, so the message has no hint.
  for (const Case& c : cases) {
    auto got =
        UTCFor(c.Year, c.Month, c.Day, c.Hour, c.Minute, MustLoad(c.Zone), 0);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message(), c.Message);
    EXPECT_TRUE(IsNonexistentLocalTime(got.status()));
    EXPECT_FALSE(IsError(got.status()));
  }
}

TEST(FirstValidLocalAfterTest, LooksOnlyLaterOnTheSameDate) {
  const Zone paris = MustLoad("Europe/Paris");
  EXPECT_EQ(FirstValidLocalAfter(2025, 3, 30, 2, 0, paris), "03:00");
  EXPECT_EQ(FirstValidLocalAfter(2025, 3, 30, 2, 59, paris), "03:00");
  EXPECT_EQ(FirstValidLocalAfter(2025, 3, 30, 9, 14, paris), "09:15");
  // The search starts one minute after the time given, here at minute 1440, so nothing is left to
  // try on this date.
  EXPECT_EQ(FirstValidLocalAfter(2025, 3, 30, 23, 59, paris), std::nullopt);
  EXPECT_EQ(FirstValidLocalAfter(2025, 3, 29, 23, 0, MustLoad("America/Nuuk")),
            std::nullopt);
}

TEST(EarliestOnTest, FirstExistingMinuteOfTheDate) {
  struct Case {
    std::string Zone;
    int Year, Month, Day;
    absl::Time Want;
  } cases[] = {
      {"Europe/Paris", 2025, 3, 30, Utc(2025, 3, 29, 23, 0)},
      {"UTC", 2025, 3, 30, Utc(2025, 3, 30, 0, 0)},
      // Midnight skipped: clocks go from 00:00 to 01:00 (+03).
      {"Asia/Beirut", 2025, 3, 30, Utc(2025, 3, 29, 22, 0)},
      // The day after the gap that ran to midnight starts normally.
      {"America/Nuuk", 2025, 3, 30, Utc(2025, 3, 30, 1, 0)},
  };
  // Beirut shows the scan at work: minutes 0 to 59 give nothing, and 01:00 at +03 is 22:00 UTC on
  // the day before.
  for (const Case& c : cases) {
    auto got = EarliestOn(c.Year, c.Month, c.Day, MustLoad(c.Zone));
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, c.Want) << c.Zone;
  }
}

TEST(EarliestOnTest, SkippedDateIsRefused) {
  // Samoa went from 29 to 31 December 2011, so all 1440 minutes are tried before the date is
  // refused.
  auto got = EarliestOn(2011, 12, 30, MustLoad("Pacific/Apia"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(),
            "calendar date 2011-12-30 does not exist in Pacific/Apia");
  EXPECT_TRUE(IsNonexistentLocalTime(got.status()));
  // The dates around it exist.
  EXPECT_TRUE(EarliestOn(2011, 12, 29, MustLoad("Pacific/Apia")).ok());
  EXPECT_TRUE(EarliestOn(2011, 12, 31, MustLoad("Pacific/Apia")).ok());
}

}  // namespace
}  // namespace zorvil::timezones
