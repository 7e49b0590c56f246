/*
 * Checks the pinned sources of time, host name and ids that make a run repeatable. Most cases are
 * tables of input text with the expected result or exact error message. The id tests draw several
 * values in a row because the order, and the point where listed tokens give way to counting, is
 * what matters. The last test depends on state shared between calls, so its steps must stay in
 * order.
 */
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/time/time.h"
#include "determinism/clock.h"
#include "determinism/env.h"
#include "determinism/ids.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::determinism {
namespace {

Env With(std::string name, std::string value) {
  Env env;
  env.Set(std::move(name), std::move(value));
  return env;
}

absl::Time UTC(int y, int mo, int d, int h, int mi, int s) {
  return absl::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s),
                         absl::UTCTimeZone());
}

TEST(ParseISO8601Test, ReadsInstants) {
  // The first five cases are different spellings of this one instant; for example 07:00 at -01:30
  // is 08:30 UTC.
  const absl::Time base = UTC(2025, 3, 7, 8, 30, 0);
  struct Case {
    const char* Text;
    absl::Time Want;
  } cases[] = {
      {"2025-03-07T09:30:00+01:00", base},
      {"2025-03-07T09:30:00+0100", base},
      {"2025-03-07T09:30:00+01", base},
      {"2025-03-07t07:00:00-01:30", base},
      {"  2025-03-07T08:30:00z ", base},
      {"2025-03-07T09:30:00.5Z",
       UTC(2025, 3, 7, 9, 30, 0) + absl::Milliseconds(500)},
      {"2025-03-07T09:30:00.123456789999Z",
       UTC(2025, 3, 7, 9, 30, 0) + absl::Nanoseconds(123456789)},
      // Out-of-range fields carry over.
      {"2025-02-30T00:00:00Z", UTC(2025, 3, 2, 0, 0, 0)},
      {"2025-03-07T24:00:00Z", UTC(2025, 3, 8, 0, 0, 0)},
      {"2025-03-07T09:59:60Z", UTC(2025, 3, 7, 10, 0, 0)},
      {"2025-13-01T00:00:00Z", UTC(2026, 1, 1, 0, 0, 0)},
      {"-0001-01-01T00:00:00Z", UTC(-1, 1, 1, 0, 0, 0)},
      {"12025-01-01T00:00:00Z", UTC(12025, 1, 1, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    absl::StatusOr<absl::Time> got = ParseISO8601(c.Text);
    ASSERT_TRUE(got.ok()) << c.Text << ": " << got.status();
    EXPECT_EQ(*got, c.Want) << c.Text;
  }
}

// The expectation uses the process's own zone, so the test holds wherever it runs.
TEST(ParseISO8601Test, WithoutZoneReadsLocalTime) {
  absl::StatusOr<absl::Time> got = ParseISO8601("2025-03-07T09:30:00");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, absl::FromCivil(absl::CivilSecond(2025, 3, 7, 9, 30, 0),
                                  absl::LocalTimeZone()));
}

// Near misses of the accepted form: a space for the "T", missing digits or seconds, an empty
// fraction, half an offset. The last year overflows int64_t and is refused, not saturated.
TEST(ParseISO8601Test, RefusesOtherForms) {
  for (const char* text :
       {"2025-03-07 09:30:00Z", "2025-03-07", "2025-3-07T09:30:00Z",
        "2025-03-07T09:30Z", "2025-03-07T09:30:00.Z", "2025-03-07T09:30:00+1",
        "2025-03-07T09:30:00+01:", "2025-03-07T09:30:00+01:0",
        "2025-03-07T09:30:00UTC", "T09:30:00Z", "",
        "99999999999999999999-01-01T00:00:00Z"}) {
    absl::StatusOr<absl::Time> got = ParseISO8601(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.status().message(), "not an ISO8601 instant");
  }
}

TEST(NowTest, PinsTheStoreClock) {
  absl::StatusOr<std::optional<absl::Time>> now =
      Now(With("ZORVIL_PIN_NOW", " 2025-03-07T09:30:00+01:00\n"));
  ASSERT_TRUE(now.ok());
  ASSERT_TRUE(now->has_value());
  EXPECT_EQ(**now, UTC(2025, 3, 7, 8, 30, 0));

  ClockFn clock = Clock(With("ZORVIL_PIN_NOW", "2025-03-07T09:30:00Z"));
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock(), UTC(2025, 3, 7, 9, 30, 0));
  // A second call must give the same instant, because a pinned clock does not advance.
  EXPECT_EQ(clock(), UTC(2025, 3, 7, 9, 30, 0));
}

// Now tells a blank value (success without an instant) from a bad one (an error), while Clock is
// empty for both. The error quotes the value after trimming.
TEST(NowTest, BlankOrBadValueLeavesTheSystemClock) {
  for (const char* blank : {"", "  \t"}) {
    absl::StatusOr<std::optional<absl::Time>> now =
        Now(With("ZORVIL_PIN_NOW", blank));
    ASSERT_TRUE(now.ok());
    EXPECT_FALSE(now->has_value());
    EXPECT_FALSE(Clock(With("ZORVIL_PIN_NOW", blank)));
  }
  Env bad = With("ZORVIL_PIN_NOW", " 2025-03-07 09:30:00Z ");
  absl::StatusOr<std::optional<absl::Time>> now = Now(bad);
  ASSERT_FALSE(now.ok());
  EXPECT_EQ(now.status().message(),
            "ZORVIL_PIN_NOW must be an ISO8601 instant with an offset, got "
            "\"2025-03-07 09:30:00Z\"");
  EXPECT_FALSE(Clock(bad));
}

TEST(HostnameTest, PinnedOrSystem) {
  EXPECT_EQ(Hostname(With("ZORVIL_PIN_HOSTNAME", "  Build-01.lan "))(),
            "Build-01.lan");
  // Asks the system directly, so the blank and unset cases are compared with the real name of the
  // host.
  char buf[300] = {};
  ASSERT_EQ(gethostname(buf, sizeof(buf) - 1), 0);
  EXPECT_EQ(Hostname(With("ZORVIL_PIN_HOSTNAME", "   "))(), buf);
  EXPECT_EQ(Hostname(Env())(), buf);
}

// Takes ids one after another from the caller's sequence and moves it forward, so a second Draw
// would continue, not restart.
std::vector<std::string> Draw(IDSequence& seq, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(seq.Call());
  return out;
}

// Listed tokens come out first, in lower case, and counting then goes on from the last one:
// "deadbeef" is followed by "deadbef0". "seq" stands for 00000000, duplicates are kept, empty
// tokens at the end are ignored, and "ffffffff" wraps to 00000000.
TEST(IDSequenceTest, TokensThenCounting) {
  struct Case {
    const char* Text;
    std::vector<std::string> Want;
  } cases[] = {
      {"SEQ,DEADBEEF,", {"00000000", "deadbeef", "deadbef0", "deadbef1"}},
      {"seq", {"00000000", "00000001", "00000002"}},
      {"deadbeef,seq", {"deadbeef", "00000000", "00000001"}},
      {"0000000a", {"0000000a", "0000000b", "0000000c"}},
      {"ffffffff", {"ffffffff", "00000000"}},
      {" 00000005 , 00000005,,", {"00000005", "00000005", "00000006"}},
  };
  for (const Case& c : cases) {
    auto seq = NewIDSequence(c.Text, 8, "ZORVIL_PIN_IDS");
    ASSERT_TRUE(seq.ok()) << c.Text << ": " << seq.status();
    EXPECT_EQ(Draw(**seq, c.Want.size()), c.Want) << c.Text;
  }
}

// An empty token is refused between others, and a trailing token holding just a space is refused
// as well; only truly empty ones at the end are dropped. When nothing but commas is given, the
// list counts as empty.
TEST(IDSequenceTest, RefusesBadTokens) {
  struct Case {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"abc",
       "ZORVIL_PIN_IDS token must be 8 hex characters or \"seq\", got \"abc\""},
      {"00000001,,00000002",
       "ZORVIL_PIN_IDS token must be 8 hex characters or \"seq\", got \"\""},
      {"00000001, ",
       "ZORVIL_PIN_IDS token must be 8 hex characters or \"seq\", got \" \""},
      {"0000000g",
       "ZORVIL_PIN_IDS token must be 8 hex characters or \"seq\", got "
       "\"0000000g\""},
      {",,,", "ZORVIL_PIN_IDS is empty"},
  };
  for (const Case& c : cases) {
    auto seq = NewIDSequence(c.Text, 8, "ZORVIL_PIN_IDS");
    ASSERT_FALSE(seq.ok()) << c.Text;
    EXPECT_EQ(seq.status().message(), c.Message);
  }
}

TEST(IDSequenceTest, ThreadsNeverShareAnId) {
  auto seq = NewIDSequence("00000005", 8, "X");
  ASSERT_TRUE(seq.ok());
  // Sized up front so that each thread writes to its own element and the captured references stay
  // valid. The vectors are read only after the joins.
  std::vector<std::vector<std::string>> got(8);
  std::vector<std::thread> threads;
  for (auto& out : got) {
    threads.emplace_back([&out, &seq] { out = Draw(**seq, 500); });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& out : got) all.insert(out.begin(), out.end());
  // A set drops duplicates, so a size of 4000 proves that no id was handed out twice.
  EXPECT_EQ(all.size(), 8u * 500u);
}

TEST(SharedIDSourceTest, SameValueSharesOneSequence) {
  auto none = SharedIDSource(With("ZORVIL_PIN_IDS", "  "));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);

  auto a = SharedIDSource(With("ZORVIL_PIN_IDS", "00000100"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ((*a)->Call(), "00000100");
  auto b = SharedIDSource(With("ZORVIL_PIN_IDS", " 00000100 "));
  ASSERT_TRUE(b.ok());
  // Values are compared after trimming, so this is the same object and it continues at 101 instead
  // of repeating 100.
  EXPECT_EQ(b->get(), a->get());
  EXPECT_EQ((*b)->Call(), "00000101");

  // A bad value is refused and leaves the slot alone.
  EXPECT_FALSE(SharedIDSource(With("ZORVIL_PIN_IDS", "xyz")).ok());
  // Getting 102 shows that the refused value neither replaced the sequence nor used up an id.
  auto c = SharedIDSource(With("ZORVIL_PIN_IDS", "00000100"));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ((*c)->Call(), "00000102");

  // Another value starts afresh.
  auto d = SharedIDSource(With("ZORVIL_PIN_IDS", "seq"));
  ASSERT_TRUE(d.ok());
  EXPECT_NE(d->get(), a->get());
  EXPECT_EQ((*d)->Call(), "00000000");
}

}  // namespace
}  // namespace zorvil::determinism
