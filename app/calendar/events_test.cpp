/*
 * Builds calendar events in a fixed Berlin zone and checks how they print, how they are split into
 * per-day entries and how they are put into words. In the day tests, events made by timed() and
 * allDay() go through eventsByDay() with an inclusive range of day keys and a set of calendar ids.
 * spans() then flattens the result into short strings, so one comparison covers day, event id,
 * kind of span, times and order. The text tests skip that step and pair an event with a span by
 * hand through entryOf(). Fixing the zone and naming the locale in the calls keeps the expected
 * values independent of the machine's settings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "absl/time/civil_time.h"
#include "calendar/calendar_values.h"
#include "calendar/day_layout.h"
#include "calendar/event_texts.h"
#include "core/time_zone.h"

namespace orvanta::calendar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The zone is loaded on the first call and shared afterwards. The result is dereferenced
// unchecked, so the tests need a time zone database that knows Europe/Berlin.
const absl::TimeZone& berlin() {
  static const absl::TimeZone zone = *core::loadTimeZone("Europe/Berlin");
  return zone;
}

// Leaving out hour and minute gives midnight in Berlin, so at(2025, 3, 5) serves both as the start
// of March 5 and as the exclusive end of March 4.
absl::Time at(int y, int m, int d, int h = 0, int min = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, min, 0), berlin());
}

// The two times are stored as given, even with the end before the start, because some cases need
// such an event. The calendar id matches kWork; a test about filtering has to change it
// afterwards.
CalendarEvent timed(std::string id, absl::Time start, absl::Time end,
                    std::string title = "Meeting") {
  CalendarEvent event;
  event.id = std::move(id);
  event.calendar = "work";
  event.title = std::move(title);
  event.when = Timed{.start = start, .end = end};
  return event;
}

// Both day keys are inclusive: "2025-03-04" twice is a single day. They stay unparsed strings
// here, which lets a test pass a key such as "soon" that names no day.
CalendarEvent allDay(std::string id, std::string first, std::string last) {
  CalendarEvent event;
  event.id = std::move(id);
  event.calendar = "work";
  event.title = "Trip";
  event.when = AllDay{.first = std::move(first), .last = std::move(last)};
  return event;
}

const std::set<std::string> kWork{"work"};

// Each day's spans, as "day span" texts, in the day's order.
std::vector<std::string> spans(const DayEvents& days) {
  std::vector<std::string> out;
  for (const auto& [day, entries] : days) {
    for (const DayEvent& e : entries) {
      std::string text = day + " " + e.event.id + " ";
      if (const auto* t = std::get_if<span::Timed>(&e.span)) {
        // The end carries no date, so an event from 10:00 to the following midnight reads
        // "10:00-00:00", and a zero-length one at midnight reads "00:00-00:00".
        text += "timed " + absl::FormatTime("%H:%M", t->start, berlin()) + "-" +
                absl::FormatTime("%H:%M", t->end, berlin());
      } else if (const auto* f = std::get_if<span::From>(&e.span)) {
        text += "from " + absl::FormatTime("%H:%M", f->start, berlin());
      } else if (const auto* u = std::get_if<span::Until>(&e.span)) {
        // The day of the month is added because the end may be the midnight after the entry's own
        // day: the March 4 entry of an event ending at March 5, 00:00 reads "until 05 00:00".
        text += "until " + absl::FormatTime("%d %H:%M", u->end, berlin());
      } else {
        text += "allDay";
      }
      out.push_back(text);
    }
  }
  return out;
}

TEST(CalendarValues, DescribeThemselvesOnlyByFixedTexts) {
  const CalendarEvent event =
      timed("secret-id", at(2025, 3, 4, 9), at(2025, 3, 4, 10), "Secret title");
  const DayEvent entry{
      .event = event, .day = "2025-03-04", .span = span::AllDay{}};
  const CalendarSource source{"x", "Private", "A", kGreyTint};
  std::ostringstream out;
  out << event << "|" << entry << "|" << source;
  EXPECT_EQ(out.str(),
            "CalendarEvent(private)|DayEvent(private)|CalendarSource(private)");
  // GoogleTest prints values this way in failure messages, so the fixed text also keeps titles and
  // ids out of test logs.
  EXPECT_EQ(::testing::PrintToString(event), "CalendarEvent(private)");
  const DayEvent abc{allDay("abc", "2025-03-04", "2025-03-04"), "2025-03-04",
                     span::AllDay{}};
  // The day is part of the entry's id, so one event shown on several days has a different id on
  // each of them.
  EXPECT_EQ(abc.id(), "2025-03-04/abc");
}

TEST(StartOfDayKey, ReadsThreeNumbers) {
  EXPECT_EQ(startOfDayKey("2025-3-4", berlin()), at(2025, 3, 4));
  EXPECT_EQ(startOfDayKey("2025-03-04", berlin()), at(2025, 3, 4));
  // Empty pieces between dashes are skipped, so this still yields 2025, 3 and 4. Two numbers, or
  // four, are refused.
  EXPECT_EQ(startOfDayKey("2025--03-04-", berlin()), at(2025, 3, 4));
  EXPECT_EQ(startOfDayKey("2025-03", berlin()), std::nullopt);
  EXPECT_EQ(startOfDayKey("soon", berlin()), std::nullopt);
  EXPECT_EQ(startOfDayKey("", berlin()), std::nullopt);
  EXPECT_EQ(startOfDayKey("2025-03-04-05", berlin()), std::nullopt);
  // A date that doesn't exist gives no result. Abseil's civil types would turn February 30 into
  // March 2, so the parsed numbers have to be checked against the normalised day.
  EXPECT_EQ(startOfDayKey("2025-02-30", berlin()), std::nullopt);
  // Santiago skips its midnight when summer time begins: the day starts at
  // 01:00 local time, the transition.
  const absl::TimeZone santiago = *core::loadTimeZone("America/Santiago");
  const absl::Time start = *startOfDayKey("2024-09-08", santiago);
  EXPECT_EQ(absl::ToCivilSecond(start, santiago),
            absl::CivilSecond(2024, 9, 8, 1, 0, 0));
}

TEST(EventsByDay, SpansOfTimedAndAllDayEvents) {
  // The cases fix where the kinds of span meet. An end at midnight doesn't reach into the new day:
  // March 4, 00:00 to March 5, 00:00 is one all-day entry. Over several days, a last day ending at
  // midnight stays an "until" entry, as in Monday to Wednesday. A zero-length event keeps its
  // entry, while an event or a range that runs backwards, or a range key that is no day, gives
  // nothing.
  const struct {
    const char* name;
    CalendarEvent event;
    // Both ends of the range are inclusive, so equal keys ask for one day. Days outside are cut
    // off without changing the kind of the rest: a three-day event seen from its second day starts
    // with "allDay", not "from".
    const char* first;
    const char* last;
    std::vector<std::string> spans;
  } cases[] = {
      {"one hour",
       timed("a", at(2025, 3, 4, 10), at(2025, 3, 4, 11)),
       "2025-03-01",
       "2025-03-31",
       {"2025-03-04 a timed 10:00-11:00"}},
      {"past midnight",
       timed("a", at(2025, 3, 4, 22), at(2025, 3, 5, 2)),
       "2025-03-01",
       "2025-03-31",
       {"2025-03-04 a from 22:00", "2025-03-05 a until 05 02:00"}},
      {"midnight to midnight",
       timed("a", at(2025, 3, 4), at(2025, 3, 5)),
       "2025-03-01",
       "2025-03-31",
       {"2025-03-04 a allDay"}},
      {"to the next midnight",
       timed("a", at(2025, 3, 4, 10), at(2025, 3, 5)),
       "2025-03-01",
       "2025-03-31",
       {"2025-03-04 a timed 10:00-00:00"}},
      {"Monday to Wednesday midnight",
       timed("a", at(2025, 3, 3), at(2025, 3, 5)),
       "2025-03-01",
       "2025-03-31",
       {"2025-03-03 a allDay", "2025-03-04 a until 05 00:00"}},
      {"zero length at midnight",
       timed("a", at(2025, 3, 4), at(2025, 3, 4)),
       "2025-03-01",
       "2025-03-31",
       {"2025-03-04 a timed 00:00-00:00"}},
      {"three days",
       timed("a", at(2025, 3, 4, 9), at(2025, 3, 6, 17)),
       "2025-03-01",
       "2025-03-31",
       {"2025-03-04 a from 09:00", "2025-03-05 a allDay",
        "2025-03-06 a until 06 17:00"}},
      {"three days from the second",
       timed("a", at(2025, 3, 4, 9), at(2025, 3, 6, 17)),
       "2025-03-05",
       "2025-03-31",
       {"2025-03-05 a allDay", "2025-03-06 a until 06 17:00"}},
      {"end before start",
       timed("a", at(2025, 3, 4, 9), at(2025, 3, 4, 8)),
       "2025-03-01",
       "2025-03-31",
       {}},
      {"all day into the range",
       allDay("a", "2025-02-27", "2025-03-02"),
       "2025-03-01",
       "2025-03-31",
       {"2025-03-01 a allDay", "2025-03-02 a allDay"}},
      {"all day backwards",
       allDay("a", "2025-03-05", "2025-03-04"),
       "2025-03-01",
       "2025-03-31",
       {}},
      {"one day range",
       timed("a", at(2025, 3, 4, 22), at(2025, 3, 6, 2)),
       "2025-03-05",
       "2025-03-05",
       {"2025-03-05 a allDay"}},
      {"range backwards",
       timed("a", at(2025, 3, 4, 10), at(2025, 3, 4, 11)),
       "2025-03-31",
       "2025-03-01",
       {}},
      {"range no day",
       timed("a", at(2025, 3, 4, 10), at(2025, 3, 4, 11)),
       "someday",
       "2025-03-31",
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spans(eventsByDay({c.event}, c.first, c.last, berlin(), kWork)),
              c.spans)
        << c.name;
  }
}

TEST(EventsByDay, ShowsOnlyChosenLiveEvents) {
  // Three events each fail one condition: declined, cancelled, or in a calendar outside the chosen
  // set. They are otherwise ordinary March 4 events, so a dropped condition would show up as an
  // extra entry.
  CalendarEvent declined = timed("d", at(2025, 3, 4, 9), at(2025, 3, 4, 10));
  declined.declined = true;
  CalendarEvent cancelled = allDay("c", "2025-03-04", "2025-03-04");
  cancelled.cancelled = true;
  CalendarEvent home = timed("h", at(2025, 3, 4, 9), at(2025, 3, 4, 10));
  home.calendar = "home";
  const CalendarEvent shown = timed("s", at(2025, 3, 4, 9), at(2025, 3, 4, 10));
  const std::vector<CalendarEvent> events{declined, cancelled, home, shown};
  EXPECT_THAT(
      spans(eventsByDay(events, "2025-03-01", "2025-03-31", berlin(), kWork)),
      ElementsAre("2025-03-04 s timed 09:00-10:00"));
  // An empty set chooses no calendar; it doesn't mean all of them. The result then has no days at
  // all, rather than days with empty lists.
  EXPECT_THAT(eventsByDay(events, "2025-03-01", "2025-03-31", berlin(), {}),
              IsEmpty());
}

TEST(EventsByDay, OrdersEachDay) {
  // All-day entries come first, then those running in from the day before, then the rest by start.
  // Four entries share 09:00: the one running past midnight follows the three that end at 10:00,
  // and "Team 2" precedes "Team 10", which a plain character comparison would reverse.
  const std::vector<CalendarEvent> events{
      timed("late", at(2025, 3, 4, 15), at(2025, 3, 4, 16)),
      timed("from", at(2025, 3, 4, 9), at(2025, 3, 5, 1)),
      timed("t10", at(2025, 3, 4, 9), at(2025, 3, 4, 10), "Team 10"),
      timed("t2", at(2025, 3, 4, 9), at(2025, 3, 4, 10), "Team 2"),
      timed("b", at(2025, 3, 4, 9), at(2025, 3, 4, 10), "team 2"),
      timed("until", at(2025, 3, 3, 20), at(2025, 3, 4, 8)),
      allDay("all", "2025-03-04", "2025-03-04"),
  };
  EXPECT_THAT(
      spans(eventsByDay(events, "2025-03-04", "2025-03-04", berlin(), kWork)),
      ElementsAre(
          "2025-03-04 all allDay", "2025-03-04 until until 04 08:00",
          "2025-03-04 b timed 09:00-10:00", "2025-03-04 t2 timed 09:00-10:00",
          "2025-03-04 t10 timed 09:00-10:00", "2025-03-04 from from 09:00",
          "2025-03-04 late timed 15:00-16:00"));
  const DayEvents days =
      eventsByDay(events, "2025-03-04", "2025-03-04", berlin(), kWork);
  EXPECT_EQ(days.at("2025-03-04").front().id(), "2025-03-04/all");
}

// Many events sharing a start: each day's list is in dayOrder however the
// equal times, titles differing only by case or number and the spans mix.
TEST(EventsByDay, OrdersCrowdedDaysAsDayOrderDoes) {
  std::mt19937 random(11);
  const std::vector<std::string> titles{"Team 2", "team 2", "Team 10",
                                        "Review", "review", "Äpfel"};
  std::vector<CalendarEvent> events;
  for (int i = 0; i < 600; ++i) {
    // Three days and three hours give nine possible starts for 600 events, so equal times are
    // frequent and the later criteria of the order have to decide.
    const absl::Time start = at(2025, 3, 3 + static_cast<int>(random() % 3),
                                8 + static_cast<int>(random() % 3));
    const int kind = static_cast<int>(random() % 4);
    // The random part can repeat, but the loop index keeps ids distinct. Without that, two events
    // could tie completely, and std::sort promises no order among ties.
    const std::string id =
        "e" + std::to_string(random() % 1000) + "-" + std::to_string(i);
    const std::string& title = titles[random() % titles.size()];
    if (kind == 0) {
      events.push_back(allDay(id, "2025-03-04", "2025-03-05"));
      events.back().title = title;
    } else {
      // Twenty hours from a start between 08:00 and 10:00 end between 04:00 and 06:00 the next
      // day, giving a "from" and an "until" entry. One hour stays within its day.
      const absl::Duration length =
          kind == 1 ? absl::Hours(20) : absl::Hours(1);
      events.push_back(timed(id, start, start + length, title));
    }
  }
  const DayEvents days =
      eventsByDay(events, "2025-03-01", "2025-03-31", berlin(), kWork);
  // Without any days the loop below would check nothing and the test would still pass.
  ASSERT_FALSE(days.empty());
  for (const auto& [day, entries] : days) {
    std::vector<DayEvent> sorted = entries;
    // Shuffling first makes the sort start from an unrelated order, so agreement can't come from
    // entries having been left where they were.
    std::shuffle(sorted.begin(), sorted.end(), random);
    std::sort(sorted.begin(), sorted.end(), dayOrder);
    EXPECT_TRUE(sorted == entries) << day;
  }
}

// Texts in en_US; ICU puts thin and narrow no-break spaces into its
// patterns, so the tests compare after turning those into plain spaces.
std::string plain(std::string text) {
  for (const char* odd : {"\u2009", "\u202f"}) {
    for (std::size_t at = text.find(odd); at != std::string::npos;
         at = text.find(odd)) {
      // Both characters take three bytes in UTF-8, hence the 3. Another character added to the
      // list needs the same length, or the count must follow it.
      text.replace(at, 3, " ");
    }
  }
  return text;
}

// The day is fixed and the span is independent of the event's own times, so a test can combine any
// two of them.
DayEvent entryOf(CalendarEvent event, Span span) {
  return DayEvent{.event = std::move(event), .day = "2025-03-04", .span = span};
}

TEST(EventTexts, TimesSpansAndWholeEvents) {
  const absl::Time nine = at(2025, 3, 4, 9);
  const absl::Time ten = at(2025, 3, 4, 10);
  const absl::Time two = at(2025, 3, 4, 14);
  EXPECT_EQ(plain(timeOnlyText(nine, berlin(), "en_US")), "9:00 AM");
  EXPECT_EQ(plain(timeRangeText(nine, ten, berlin(), "en_US")),
            "9:00 – 10:00 AM");
  EXPECT_EQ(plain(timeRangeText(nine, two, berlin(), "en_US")),
            "9:00 AM – 2:00 PM");
  // With the end before the start, the start stands alone instead of a backwards range.
  EXPECT_EQ(plain(timeRangeText(ten, nine, berlin(), "en_US")), "10:00 AM");
  EXPECT_EQ(plain(timeRangeText(at(2025, 3, 4, 23), at(2025, 3, 5, 1), berlin(),
                                "en_US")),
            "11:00 PM – 1:00 AM");
  // Compared without plain(): the German pattern has no spaces around its dash and puts "Uhr" once
  // after both times.
  EXPECT_EQ(timeRangeText(nine, ten, berlin(), "de_DE"), "09:00–10:00 Uhr");

  const CalendarEvent event = timed("a", nine, ten, "Standup");
  const struct {
    Span span;
    const char* text;
    const char* phrase;
  } spansTable[] = {
      {span::Timed{nine, ten}, "9:00 – 10:00 AM", "9:00 AM to 10:00 AM"},
      {span::Timed{nine, nine}, "9:00 AM", "9:00 AM"},
      {span::From{nine}, "From 9:00 AM", "from 9:00 AM"},
      {span::Until{ten}, "Until 10:00 AM", "until 10:00 AM"},
      {span::AllDay{}, "All day", "all day"},
  };
  // The phrase writes both times in full, so AM appears twice where the visible range shares it. A
  // zero-length span gives a single time in both forms.
  for (const auto& s : spansTable) {
    const DayEvent entry = entryOf(event, s.span);
    EXPECT_EQ(plain(spanText(entry, berlin(), "en_US")), s.text);
    EXPECT_EQ(plain(spanPhrase(entry, berlin(), "en_US")), s.phrase);
  }
  const DayEvent entry = entryOf(event, span::Timed{nine, ten});
  EXPECT_EQ(plain(accessibilityText(entry, "Work", berlin(), "en_US")),
            "Event, 9:00 AM to 10:00 AM, Standup, Work calendar");
  EXPECT_EQ(plain(accessibilityText(entry, std::nullopt, berlin(), "en_US")),
            "Event, 9:00 AM to 10:00 AM, Standup");

  // An all-day event with an unreadable day loses its dates but keeps "All day". An end at the
  // next midnight still counts as the same day, so 23:00 to 00:00 names March 4 once, while 22:00
  // to 02:00 names both days.
  const struct {
    CalendarEvent event;
    const char* text;
  } whens[] = {
      {allDay("a", "2025-03-04", "2025-03-06"),
       "Tue, Mar 4 – Thu, Mar 6 · All day"},
      {allDay("a", "2025-03-04", "2025-03-04"), "Tue, Mar 4 · All day"},
      {allDay("a", "soon", "2025-03-04"), "All day"},
      {timed("a", at(2025, 3, 4, 23), at(2025, 3, 5)),
       "Tue, Mar 4 · 11:00 PM – 12:00 AM"},
      {timed("a", nine, ten), "Tue, Mar 4 · 9:00 – 10:00 AM"},
      {timed("a", at(2025, 3, 4, 22), at(2025, 3, 5, 2)),
       "Tue, Mar 4, 10:00 PM – Wed, Mar 5, 2:00 AM"},
  };
  for (const auto& w : whens) {
    // The entry's span is all-day throughout, yet timed events must come out with their times: the
    // text has to be drawn from the event, not from the part that falls on one day.
    EXPECT_EQ(
        plain(whenText(entryOf(w.event, span::AllDay{}), berlin(), "en_US")),
        w.text);
  }
}

}  // namespace
}  // namespace orvanta::calendar
