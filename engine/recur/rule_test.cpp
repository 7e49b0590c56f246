/*
 * Checks the recurrence parser through its public entry points and a few internal helpers. The
 * table tests feed typed text to Parse and compare either the canonical text or the exact refusal,
 * so a change of wording in a message shows up here as a failure. The remaining tests pin which
 * strings count as already stored forms, what the parsed schedule holds field by field, and how
 * trimming, lower-casing and quoting treat control characters and invalid UTF-8. The tests share
 * no state and can run in any order.
 */
#include "recur/rule.h"

#include <string>

#include "gtest/gtest.h"

namespace zorvil::recur {
namespace {

using internal::lowerText;
using internal::parseSchedule;
using internal::quoteText;

// One row of a table. Want doesn't say which outcome is expected; ExpectParses picks the field to
// compare from what Parse returned.
struct Case {
  std::string Input;
  std::string Want;  // canonical text, or the message when it refuses
};

// A wrong outcome still fails, because a refusal's text never equals a wanted canonical rule and
// the reverse. If both fields came back empty, the first branch would fail too, since each Want in
// the tables is non-empty. The checks are EXPECT, so one bad row doesn't hide the rows after it.
void ExpectParses(const Case& c, std::string_view prefix) {
  ParseResult got = Parse(c.Input, prefix);
  if (got.Message.empty()) {
    EXPECT_EQ(got.Canonical, c.Want) << "input: " << c.Input;
  } else {
    EXPECT_EQ(got.Message, c.Want) << "input: " << c.Input;
    // A refusal must leave no canonical text behind; this holds the "exactly one is non-empty"
    // rule of ParseResult.
    EXPECT_EQ(got.Canonical, "") << "input: " << c.Input;
  }
}

TEST(Parse, StoredFormsInAnyCase) {
  // Lists come back sorted and without repeats: in "2M:15,1,LAST,2thursday,15" the second 15 goes,
  // plain days come first, then last, then ordinal weekdays, giving "2m:1,15,last,2thu". An
  // interval of 1 is dropped ("1W:MONDAY" is "w:mon"), and leading zeros don't count towards the
  // range, so a 25-digit interval ending in 2 is just 2.
  const Case cases[] = {
      {"  ", "no schedule given"},
      {"", "no schedule given"},
      {" NEVER ", "off"},
      {"clear", "off"},
      {"+1D", "+1d"},
      {".+12W", ".+12w"},
      {"++3m", "++3m"},
      {"2M:15,1,LAST,2thursday,15", "2m:1,15,last,2thu"},
      {"m:lastfri,5fri", "m:5fri,lastfri"},
      {"m:last,31", "m:31,last"},
      {"y:11:4thu,7-4,02-01", "y:02-01,07-04,11:4thu"},
      {"y:02-29", "y:02-29"},
      {"y:05:lastmon,05-01", "y:05-01,05:lastmon"},
      {"W:Fri,MON,mon", "w:mon,fri"},
      {"1W:MONDAY", "w:mon"},
      {"Y:7-4", "y:07-04"},
      {"w:thus", "w:thu"},
      {"w:suns", "w:sun"},
      {"w:tues,weds,thur", "w:tue,wed,thu"},
      {"+w:mon", "+w:mon"},
      {"007w:mon", "7w:mon"},
      {"0000000000000000000000002w:mon", "2w:mon"},
      {"m:31", "m:31"},
      {"\t3m:15\n", "3m:15"},
  };
  // The caller's ".+" must not show up in any of these results: a cookie keeps the prefix it was
  // typed with, so "+1D" stays "+1d", and calendar schedules don't take it.
  for (const Case& c : cases) ExpectParses(c, ".+");
}

TEST(Parse, CalendarRefusals) {
  // Some rows fix which complaint wins when several apply: "++0w:mon" is refused for its prefix,
  // not its zero interval. An empty list is told apart from an empty item: "w:" is unrecognized as
  // a whole, while "w:mon," asks for a day. Quoted text keeps the typed case but not the outer
  // blanks, as " 2M: " shows.
  const Case cases[] = {
      {"y:02-30", R"(invalid yearly date: "02-30")"},
      {"y:13:1mon", R"(invalid month: "13")"},
      {"y:11:9thu", R"(ordinal weekdays run from 1 to 5 or "last": "11:9thu")"},
      {"y:11-3thu",
       R"(unrecognized yearly rule: "11-3thu" (use "y:07-04", "y:11:3thu" or "y:02-01,03-01"))"},
      {"y:11:4xyz", R"(unknown day of week: "xyz")"},
      {"w:mon,,tue", R"(weekly schedules need at least one day, e.g. "w:mon")"},
      {"w:mon,", R"(weekly schedules need at least one day, e.g. "w:mon")"},
      {"w:", R"(unrecognized schedule: "w:")"},
      {" 2M: ", R"(unrecognized schedule: "2M:")"},
      {".+w:mon",
       "\".+\" is an interval prefix; a calendar schedule already advances to "
       "the next occurrence after today \u2014 drop the prefix, or use \"+\" "
       "to advance one occurrence at a time"},
      {"++0w:mon",
       "\"++\" is an interval prefix; a calendar schedule already advances to "
       "the next occurrence after today \u2014 drop the prefix, or use \"+\" "
       "to advance one occurrence at a time"},
      {"0w:mon", "recurrence interval must be at least 1"},
      {"00m:1", "recurrence interval must be at least 1"},
      {"99999999999999999999w:mon",
       R"(recurrence interval is out of range: "99999999999999999999")"},
      {"m:0", "day of month must be 1\u201331: \"0\""},
      {"m:00", "day of month must be 1\u201331: \"00\""},
      {"m:32", "day of month must be 1\u201331: \"32\""},
      {"m:6mon", R"(ordinal weekdays run from 1 to 5 or "last": "6mon")"},
      {"m:99999999999999999999mon",
       R"(ordinal weekdays run from 1 to 5 or "last": "99999999999999999999mon")"},
      {"m:2nd", R"(unknown day of week: "nd")"},
      {"m:lastday", R"(unknown day of week: "day")"},
      {"m:,1", R"(monthly schedules need at least one rule, e.g. "m:15")"},
      {"m:123", R"(unrecognized monthly rule: "123")"},
      {"w:mon, tue", R"(unknown day of week: " tue")"},
      {"w:mon\ntue", "unrecognized schedule: \"w:mon\\ntue\""},
      {"w:funday", R"(unknown day of week: "funday")"},
      {"w:mon,\xFF", R"(unknown day of week: "\xFF")"},
  };
  for (const Case& c : cases) ExpectParses(c, ".+");
}

TEST(Parse, PhrasesWithTheRequestPrefix) {
  // Phrases that name only an interval take the prefix; those that name days become calendar
  // schedules without it. The count of a bare interval may pass 64 bits, as the 30-digit years row
  // shows, but a calendar interval may not. A bare number before a weekday is refused as ambiguous
  // ("2 tuesday") unless the phrase settles it, as "every month on the 2 tuesday" does.
  const Case cases[] = {
      {"every day", ".+1d"},
      {"daily", ".+1d"},
      {"every 3 days", ".+3d"},
      {"2w", ".+2w"},
      {"every 2 weeks", ".+2w"},
      {"biweekly", ".+2w"},
      {"fortnightly", ".+2w"},
      {"quarterly", ".+3m"},
      {"annually", ".+1y"},
      {"every year", ".+1y"},
      {"every 2weeks", ".+2w"},
      {"every 007 days", ".+7d"},
      {"every 123456789012345678901234567890 years",
       ".+123456789012345678901234567890y"},
      {"every 0 days", R"(unrecognized schedule: "every 0 days")"},
      {"every other week", R"(unrecognized schedule: "every other week")"},
      {"every", R"(unrecognized schedule: "every")"},
      {"Every 2\xFFweeks", R"(unrecognized schedule: "Every 2\xFFweeks")"},
      {"+01d", R"(unrecognized schedule: "+01d")"},
      {"+0d", R"(unrecognized schedule: "+0d")"},
      {"every weekday", "w:mon,tue,wed,thu,fri"},
      {"weekends", "w:sat,sun"},
      {"EVERY Monday and Wednesday", "w:mon,wed"},
      {"every weekday and saturday", "w:mon,tue,wed,thu,fri,sat"},
      {"mon/wed/fri", "w:mon,wed,fri"},
      {"every tues & thurs", "w:tue,thu"},
      {"every 2 weeks on monday", "2w:mon"},
      {"every 0 weeks on monday", "recurrence interval must be at least 1"},
      {"every month on monday",
       R"(a list of weekdays needs a weekly schedule, e.g. "every 2 weeks on monday")"},
      {"every day on monday",
       "a daily schedule cannot also name calendar days"},
      {"monthly on the 15th", "m:15"},
      {"the 15th of every month", "m:15"},
      {"monthly on 15", "m:15"},
      {"every 15", R"(unrecognized schedule: "every 15")"},
      {"every 2 months on the 1st and 15th", "2m:1,15"},
      {"on the last day of the month", "m:last"},
      {"every 2nd tuesday", "m:2tue"},
      {"the first and third monday of the month", "m:1mon,3mon"},
      {"the first and last friday", "m:1fri,lastfri"},
      {"last friday of every month", "m:lastfri"},
      {"every month on the 2 tuesday", "m:2tue"},
      {"2 tuesday",
       "2 tuesday is ambiguous: write \"every 2 weeks on tuesday\" for a "
       "cadence, or \"2nd tuesday of the month\" for the 2nd tuesday of each "
       "month"},
      {"11 thu",
       "11 thu is ambiguous: write \"every 11 weeks on thursday\" for a "
       "cadence, or \"11th thursday of the month\" for the 11th thursday of "
       "each month"},
      {"every month on the 32nd", "day of month must be 1\u201331: 32"},
      {"every 6th monday", R"(ordinal weekdays run from 1 to 5 or "last")"},
      {"monthly on the 7 monday",
       R"(ordinal weekdays run from 1 to 5 or "last")"},
      {"every week on the 15th",
       R"(day-of-month rules need a monthly schedule, e.g. "every 2 months on the 15th")"},
      {"every year on july 4", "y:07-04"},
      {"july 4th", "y:07-04"},
      {"jul 4", "y:07-04"},
      {"July4", "y:07-04"},
      {"every 2 years on july 4", "2y:07-04"},
      {"annually on the 4th thursday of november", "y:11:4thu"},
      {"last monday of may", "y:05:lastmon"},
      {"every year on february 1 and march 1", "y:02-01,03-01"},
      {"every year on 25 december and 1 january", "y:01-01,12-25"},
      {"july 4 and december 25 and july 4", "y:07-04,12-25"},
      {"25 december and january",
       R"(unrecognized schedule: "25 december and january")"},
      {"4 july 5", R"(unrecognized schedule: "4 july 5")"},
      {"sept 1", "y:09-01"},
      {"feb 30", "February has no day 30"},
      {"feb 29", "y:02-29"},
      {"november 9th thursday",
       R"(ordinal weekdays run from 1 to 5 or "last")"},
      {"every week on july 4",
       R"(a month name needs a yearly schedule, e.g. "every 2 years on july 4")"},
      {"every 99999999999999999999 weeks on monday",
       R"(recurrence interval is out of range: "99999999999999999999")"},
  };
  for (const Case& c : cases) ExpectParses(c, ".+");
}

TEST(Parse, BareIntervalTakesTheCallersPrefix) {
  ExpectParses({"every 2 weeks", "2w"}, "");
  ExpectParses({"every 2 weeks", "++2w"}, "++");
  ExpectParses({"every 2 weeks on monday", "2w:mon"}, "++");
  // With an empty prefix the result is "2w", which is canonical output but not a stored cookie, so
  // a caller passing "" can't treat it as one.
  EXPECT_FALSE(Cookie(Parse("every 2 weeks", "").Canonical));
}

TEST(Cookie, OnlyStoredForms) {
  for (const char* yes :
       {"+1d", " .+2w ", "++10m", "+3y", "w:mon,wed,fri", "2w:sat,sun",
        "+w:mon", "m:1,15,last", "m:2thu,lastfri", "3m:15", "y:07-04",
        "y:02-01,03-01", "2y:11:4thu", "\tm:5fri,lastfri\n",
        "+123456789012345678901234567890d"}) {
    EXPECT_TRUE(Cookie(yes)) << yes;
  }
  // Most of these would parse, but are not in canonical form: "1w:mon" spells out the default
  // interval, "w:wed,mon" is out of order and "w:mon,mon" repeats a day. "+1d\n+1d" guards against
  // matching a single line instead of the whole text.
  for (const char* no :
       {"+2W", "1w:mon", "w:wed,mon", "w:monday", "02w:mon", "y:7-4", "+01d",
        "+0d", "2w", "off", "", ".+w:mon", "++w:mon", "w:mon,mon", "m:15,1",
        "every day", "+1d\n+1d", "W:MON"}) {
    EXPECT_FALSE(Cookie(no)) << no;
  }
  // Calendar accepts the narrower set: a repeater cookie passes Cookie but not Calendar.
  EXPECT_TRUE(Calendar(" w:mon "));
  EXPECT_FALSE(Calendar("+1d"));
}

TEST(ParseSchedule, Model) {
  auto s = parseSchedule("2m:1,lastfri");
  // ASSERT stops the test here, as the lines below dereference the optional; the size checks guard
  // the indexing in the same way.
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Prefix, "");
  EXPECT_EQ(s->Interval, 2);
  EXPECT_EQ(s->Kind, internal::scheduleKind::monthly);
  ASSERT_EQ(s->Specs.size(), 2u);
  EXPECT_EQ(s->Specs[0], internal::dayOrLastSpec(1));
  EXPECT_EQ(s->Specs[1], internal::ordinalWeekdaySpec(-1, "fri"));
  EXPECT_TRUE(s->Days.empty());
  EXPECT_TRUE(s->Years.empty());

  auto y = parseSchedule("+y:05-01,05:lastmon");
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ(y->Prefix, "+");
  ASSERT_EQ(y->Years.size(), 2u);
  EXPECT_EQ(y->Years[0].Day, 1);
  EXPECT_FALSE(y->Years[0].Ordinal.has_value());
  ASSERT_TRUE(y->Years[1].Ordinal.has_value());
  EXPECT_EQ(y->Years[1].Ordinal->Ordinal, -1);

  // The largest 64-bit interval is kept exactly, and one more yields no schedule instead of
  // wrapping around.
  auto big = parseSchedule("9223372036854775807w:sun");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->Interval, INT64_MAX);
  EXPECT_FALSE(parseSchedule("9223372036854775808w:sun").has_value());
}

TEST(Text, TrimLowerQuote) {
  // The length is given because the literal starts with NUL; without it the string would end
  // before its first character.
  EXPECT_EQ(TrimBlank(std::string("\0\t\n\v\f\r x y \r\n", 13)), "x y");
  EXPECT_EQ(TrimBlank("\xC2\xA0x"), "\xC2\xA0x");  // no-break space stays
  EXPECT_EQ(lowerText("ÉVERY MONDAY"), "évery monday");
  EXPECT_EQ(lowerText("\xC4\xB0"), "i\xCC\x87");  // capital I with dot
  // The literals are split because B and b are hex digits and would otherwise be read as part of
  // the \xFF escape. The invalid byte passes through unchanged while the letters around it are
  // lowered.
  EXPECT_EQ(lowerText("A\xFF"
                      "B"),
            "a\xFF"
            "b");
  // "#{" gets a backslash although neither character is a control character, and a byte that isn't
  // valid UTF-8 is written as \xFF.
  EXPECT_EQ(quoteText("a\t\"#{\xFF"), R"("a\t\"\#{\xFF")");
  EXPECT_EQ(quoteText("\u2028"), R"("\u2028")");
  // Code points above U+FFFF need the braced form, as four hex digits can't hold them.
  EXPECT_EQ(quoteText("\U000E0080"), R"("\u{E0080}")");
}

}  // namespace
}  // namespace zorvil::recur
