#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "importer/internal.h"
#include "importer/testing_util.h"

namespace zorvil::importer::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Today is Wednesday 15 May 2024 in Berlin.
parser Parser() {
  // Today and Timezone feed the results: a completion instant is turned into a Berlin date.
  // MaxDepth is far above the nesting of the cases that use this parser, so the depth test has to
  // build its own.
  Environment env;
  env.Today = temporal::Date{2024, 5, 15};
  env.Timezone = "Europe/Berlin";
  env.MaxDepth = 10;
  Options options;
  options.Format = "ics";
  return parser(options, env);
}

// Calls parseICS directly, so the size, encoding and format checks of the public Read do not run
// here, and neither does ownFirstLines.
readResult Read(std::string_view text) { return Parser().parseICS(text); }

// A calendar of the given lines, CR LF ended.
std::string Calendar(std::initializer_list<std::string_view> lines) {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y\r\n";
  for (std::string_view l : lines) {
    out.append(l);
    out += "\r\n";
  }
  return out + "END:VCALENDAR\r\n";
}

// One to-do of the given properties.
std::string Todo(std::initializer_list<std::string_view> lines) {
  std::string out = "BEGIN:VTODO\r\n";
  for (std::string_view l : lines) {
    out.append(l);
    out += "\r\n";
  }
  // No line break at the end, because Calendar adds one after each element it is given.
  return out + "END:VTODO";
}

// Keeps the whole read result beside the accessor, so a test can look at the refusal, the document
// and the first root together. item() uses at(0), so a result with no root throws instead of
// reading past the end.
struct OneTodo {
  readResult read;
  const node& item() const { return *read.Doc.Roots.at(0); }
};
OneTodo ReadTodo(std::initializer_list<std::string_view> lines) {
  return OneTodo{Read(Calendar({Todo(lines)}))};
}

// Both \n and \N give a line break, an unknown escape such as \x loses its backslash, and a lone
// backslash at the end stays because there is nothing after it to escape.
TEST(ICS, TextEscapesAndLists) {
  struct Case {
    std::string value, text;
  } cases[] = {
      {"plain", "plain"},
      {R"(a\nb\Nc)", "a\nb\nc"},
      {R"(\\ \; \, \x)", R"(\ ; , x)"},
      {R"(end\)", R"(end\)"},
  };
  for (const Case& c : cases) EXPECT_EQ(icsText(c.value), c.text) << c.value;

  std::vector<std::string> parts;
  // Only an unescaped comma splits, and the parts are unescaped as well. In "a\\,b" the two
  // backslashes form one escaped backslash, so the comma after them does separate; in "work\,play"
  // it does not. Empty parts are passed on, so dropping them is up to the caller.
  icsList(R"(home,,work\,play,a\\,b)",
          [&](std::string_view p) { parts.emplace_back(p); });
  EXPECT_THAT(parts, ElementsAre("home", "", "work,play", "a\\", "b"));
}

// Unfolding removes the line break and exactly one space or tab, so "Buy", " milk" and "\tand
// bread" join without a gap. The input mixes CR LF, LF and a lone CR, and each of them ends a
// line.
TEST(ICS, LogicalLines) {
  icsReader reader(
      "SUMMARY;LANGUAGE=en:Buy\r\n milk\r\n\tand bread\r\n"
      "\r\n   \r\n"
      "dtstart ; tzid = \"Europe/Berlin\" ;X;tzid=\"A:B\":20240105\n"
      "DESCRIPTION:\"quoted: colon\"\rX-Y:1");
  icsReader::result a = reader.next();
  ASSERT_TRUE(a.OK);
  EXPECT_EQ(a.Logical.Name, "SUMMARY");
  EXPECT_EQ(a.Logical.Value, "Buymilkand bread");
  EXPECT_EQ(a.Logical.Number, 1);
  EXPECT_EQ(a.Logical.Params.at("LANGUAGE"), "en");

  icsReader::result b = reader.next();
  ASSERT_TRUE(b.OK);
  EXPECT_EQ(b.Logical.Name, "DTSTART");
  EXPECT_EQ(b.Logical.Number, 6);
  // A quoted colon is no separator; a repeated parameter keeps its last
  // value; one without "=" is empty.
  EXPECT_EQ(b.Logical.Params.at("TZID"), "A:B");
  EXPECT_EQ(b.Logical.Params.at("X"), "");
  EXPECT_EQ(b.Logical.Value, "20240105");

  icsReader::result c = reader.next();
  EXPECT_EQ(c.Logical.Name, "DESCRIPTION");
  EXPECT_EQ(c.Logical.Value, "\"quoted: colon\"");
  EXPECT_EQ(reader.next().Logical.Number, 8);
  EXPECT_FALSE(reader.next().OK);
}

// Line is 0 when the trouble belongs to the file as a whole, such as an empty or cut-off one, and
// otherwise the line that caused it. A cut-off file is reported with its innermost open component,
// VTODO rather than VCALENDAR. A to-do inside another is found even with a VALARM between them. A
// long component name is cut to 240 bytes in the message, followed by its full length.
TEST(ICS, Refusals) {
  struct Case {
    std::string text, message;
    int line;
  } cases[] = {
      {"", "the file is empty", 0},
      {"\r\n  \r\n\t\n", "the file is empty", 0},
      {"BEGIN:VCALENDAR\nno colon here\n",
       "line 2 is not an iCalendar property (it has no colon)", 2},
      {"BEGIN:VCALENDAR\nBEGIN:VTODO\nSUMMARY:x\nEND:VEVENT\n",
       "END:VEVENT on line 4 closes nothing that is open", 4},
      {"END:vcalendar\n", "END:VCALENDAR on line 1 closes nothing that is open",
       1},
      {"BEGIN:VCALENDAR\nBEGIN:VTODO\nBEGIN:VALARM\nBEGIN:VTODO\n",
       "line 4 opens a VTODO inside another VTODO; iCalendar does not nest "
       "to-dos",
       4},
      {"BEGIN:VCALENDAR\nBEGIN:VTODO\nSUMMARY:x\n",
       "the file ends inside VTODO; it looks cut off", 0},
      {"BEGIN:VCALENDAR\nBEGIN:" + std::string(300, 'Q') + "\n",
       "the file ends inside " + std::string(240, 'Q') +
           "\xE2\x80\xA6 (300 bytes in all); it looks cut off",
       0},
  };
  for (const Case& c : cases) {
    const readResult r = Read(c.text);
    // ASSERT rather than EXPECT, because the lines below dereference the refusal.
    ASSERT_TRUE(r.Refusal) << c.text;
    EXPECT_EQ(r.Refusal->Reason, "malformed_source");
    EXPECT_EQ(r.Refusal->Message, c.message);
    EXPECT_EQ(r.Refusal->Line, c.line);
  }
}

TEST(ICS, FoldedSummaryAndMapping) {
  // One leading space goes from each continuation line, so " bank about" joins directly to "the",
  // while the two spaces before "the loan" leave one.
  const OneTodo t = ReadTodo({"SUMMARY:Call the", " bank about", "  the loan"});
  ASSERT_FALSE(t.read.Refusal);
  EXPECT_EQ(t.item().Title, "Call thebank about the loan");
  // The to-do's line is that of its BEGIN:VTODO, right after the three header lines.
  EXPECT_EQ(t.item().Line, 4);
  EXPECT_EQ(t.read.Doc.Mapping.size(), 10u);
  // The literal is split before 4 and 9 because a hex escape takes in every hex digit that follows
  // it; "\x934" would be read as one escape. The bytes are an en dash and a right arrow in UTF-8.
  EXPECT_EQ(t.read.Doc.Mapping[5].Rule,
            "1\xE2\x80\x93"
            "4 \xE2\x86\x92 A, 5 \xE2\x86\x92 B, 6\xE2\x80\x93"
            "9 \xE2\x86\x92 C, 0 or absent \xE2\x86\x92 no priority");
}

TEST(ICS, Dates) {
  // Each line is read as the only date of a to-do. A When holds date, time and zone. Z beats a
  // TZID, so the zone becomes UTC. Seconds other than zero are dropped with a loss, and 60 is
  // accepted as a leap second while 61 makes the value unreadable. An unknown zone name keeps the
  // time without a zone and warns; an empty TZID does not warn. The year limit applies once there
  // is a time: 18500101 is kept, 18500101T100000 is not.
  struct Case {
    std::string line;
    std::optional<When> due;
    std::vector<std::string> losses;
    std::vector<std::string> warnings;
  } cases[] = {
      {"DUE;VALUE=DATE:20240105", When{"2024-01-05", "", ""}, {}, {}},
      // A date alone is not settled: no year limit.
      {"DUE:18500101", When{"1850-01-01", "", ""}, {}, {}},
      {"DUE;TZID=Europe/Berlin:20240105T093000",
       When{"2024-01-05", "09:30", "Europe/Berlin"},
       {},
       {}},
      {"DUE;TZID=Europe/Berlin:20240105T093000Z",
       When{"2024-01-05", "09:30", "UTC"},
       {},
       {}},
      {"DUE:20240105T093045", When{"2024-01-05", "09:30", ""}, {"seconds"}, {}},
      {"DUE:20240105T235960", When{"2024-01-05", "23:59", ""}, {"seconds"}, {}},
      {"DUE;TZID=EST:20240105T093000",
       When{"2024-01-05", "09:30", ""},
       {},
       {"unknown_timezone"}},
      {"DUE;TZID=:20240105T093000", When{"2024-01-05", "09:30", ""}, {}, {}},
      {"DUE: 20240105 ", When{"2024-01-05", "", ""}, {}, {}},
      // Spring forward in Berlin: the date stays without the time.
      {"DUE;TZID=Europe/Berlin:20240331T023000",
       When{"2024-03-31", "", ""},
       {"time_unreadable"},
       {}},
      {"DUE:18500101T100000", std::nullopt, {"date_out_of_range"}, {}},
      {"DUE:2024-01-05", std::nullopt, {"date_unreadable"}, {}},
      {"DUE:20240230", std::nullopt, {"date_unreadable"}, {}},
      {"DUE:20240105T240000", std::nullopt, {"date_unreadable"}, {}},
      {"DUE:20240105T093061", std::nullopt, {"date_unreadable"}, {}},
      {"DUE:20240105T0930", std::nullopt, {"date_unreadable"}, {}},
      {"DUE:20240105Z", std::nullopt, {"date_unreadable"}, {}},
  };
  for (const Case& c : cases) {
    const OneTodo t = ReadTodo({"SUMMARY:x", c.line});
    ASSERT_FALSE(t.read.Refusal) << c.line;
    EXPECT_EQ(t.item().Due, c.due) << c.line;
    EXPECT_EQ(Codes(t.item().Losses), c.losses) << c.line;
    EXPECT_EQ(Codes(t.item().Warnings), c.warnings) << c.line;
  }
  // Compares the whole record once, since the table looks only at codes. The value kept is the raw
  // text, so the user can see what was dropped.
  const OneTodo t = ReadTodo({"SUMMARY:x", "DUE:2024-01-05"});
  EXPECT_EQ(t.item().Losses[0],
            (Loss{"date_unreadable", "DUE", "2024-01-05", "dropped",
                  "it could not be read as an iCalendar date", 0}));
  const OneTodo z = ReadTodo({"SUMMARY:x",
                              "DTSTART;TZID=Mars/X:20240105T0930"
                              "00"});
  // The warning names the property and the parameter, which tells a bad zone on the start from one
  // on the deadline.
  EXPECT_EQ(z.item().Warnings[0].Field, "DTSTART TZID");

  // A start and a deadline: a repeat counts from the start.
  const OneTodo both = ReadTodo(
      {"SUMMARY:x", "DTSTART:20240601", "DUE:20240605", "RRULE:FREQ=WEEKLY"});
  EXPECT_EQ(both.item().RepeatsFrom, "DTSTART");
  ASSERT_TRUE(both.item().Recur);
  EXPECT_EQ(both.item().Recur->Anchor, "scheduled");
}

TEST(ICS, StatusCompletionAndPriority) {
  // A COMPLETED property alone marks the to-do as done, even when its value is unreadable or too
  // early; only the closing date is then missing. STATUS without COMPLETED closes it too, but
  // warns that the date is unknown. Of two STATUS lines the first counts, so NEEDS-ACTION wins
  // over COMPLETED. Priorities 1 to 4 give A, 5 gives B and 6 to 9 give C; 0 means none. The
  // twenty-digit priority does not fit in 64 bits and must be reported, not wrapped to some valid
  // number.
  struct Case {
    std::vector<std::string_view> lines;
    bool completed, cancelled;
    std::string closedOn, priority;
    std::vector<std::string> losses, warnings;
  } cases[] = {
      {{"STATUS:COMPLETED"},
       true,
       false,
       "",
       "",
       {},
       {"completion_date_unknown"}},
      {{"STATUS: cancelled "},
       false,
       true,
       "",
       "",
       {},
       {"completion_date_unknown"}},
      // An instant late on 14 May UTC is the 15th in Berlin.
      {{"COMPLETED:20240514T230000Z"}, true, false, "2024-05-15", "", {}, {}},
      {{"COMPLETED;TZID=Asia/Tokyo:20240105T233000"},
       true,
       false,
       "2024-01-05",
       "",
       {},
       {}},
      {{"COMPLETED:18991231T100000Z"},
       true,
       false,
       "",
       "",
       {"completion_date"},
       {}},
      {{"COMPLETED:soon"},
       true,
       false,
       "",
       "",
       {},
       {"completion_date_unknown"}},
      {{"STATUS:NEEDS-ACTION", "STATUS:COMPLETED"},
       false,
       false,
       "",
       "",
       {"repeated_property"},
       {}},
      {{"STATUS:IN-PROCESS"}, false, false, "", "", {"status"}, {}},
      {{"STATUS:Paused"}, false, false, "", "", {"status_unknown"}, {}},
      {{"PRIORITY:5"}, false, false, "", "B", {}, {}},
      {{"PRIORITY: +1"}, false, false, "", "A", {}, {}},
      {{"PRIORITY:9"}, false, false, "", "C", {}, {}},
      {{"PRIORITY:0"}, false, false, "", "", {}, {}},
      {{"PRIORITY:10"}, false, false, "", "", {"priority_unreadable"}, {}},
      {{"PRIORITY:-1"}, false, false, "", "", {"priority_unreadable"}, {}},
      {{"PRIORITY:high"}, false, false, "", "", {"priority_unreadable"}, {}},
      {{"PRIORITY:99999999999999999999"},
       false,
       false,
       "",
       "",
       {"priority_unreadable"},
       {}},
  };
  for (const Case& c : cases) {
    // Put together by hand because the lines are in a vector, and ReadTodo takes an
    // initializer_list, which cannot be built from a run-time list. The bare LF ends also mix with
    // the CR LF that Calendar writes.
    std::string todo = "BEGIN:VTODO\nSUMMARY:x\n";
    for (std::string_view l : c.lines) todo += std::string(l) + "\n";
    const readResult r = Read(Calendar({todo + "END:VTODO"}));
    ASSERT_FALSE(r.Refusal) << c.lines[0];
    const node& n = *r.Doc.Roots.at(0);
    EXPECT_EQ(n.Completed, c.completed) << c.lines[0];
    EXPECT_EQ(n.Cancelled, c.cancelled) << c.lines[0];
    EXPECT_EQ(n.ClosedOn, c.closedOn) << c.lines[0];
    EXPECT_EQ(n.Priority, c.priority) << c.lines[0];
    EXPECT_EQ(Codes(n.Losses), c.losses) << c.lines[0];
    EXPECT_EQ(Codes(n.Warnings), c.warnings) << c.lines[0];
  }
  const OneTodo done = ReadTodo({"SUMMARY:x", "STATUS:COMPLETED"});
  // The line is 4, where the to-do begins, not 6, where STATUS stands.
  EXPECT_EQ(done.item().Warnings[0],
            (Warning{"completion_date_unknown",
                     "the file does not say when this was finished; it is "
                     "closed as of today",
                     "COMPLETED", "", 4}));
  const OneTodo twice = ReadTodo({"SUMMARY:First", "SUMMARY:Second"});
  EXPECT_EQ(twice.item().Title, "First");
  EXPECT_EQ(twice.item().Losses[0],
            (Loss{"repeated_property", "SUMMARY", "Second", "dropped",
                  "the to-do already has a SUMMARY; this one is not used", 0}));
}

// The expected losses are in a fixed order, and the checks by index below depend on it. UID,
// DTSTAMP and the X-APPLE-SORT-ORDER line give no loss at all.
TEST(ICS, PropertiesAndTheirLosses) {
  const OneTodo t = ReadTodo({
      "SUMMARY:Plan\\, then act",
      "DESCRIPTION:Line one\\nLine two",
      "LOCATION:  Town\\nHall ",
      "CATEGORIES:home,work\\,play,,#two words",
      "URL: https://example.com/a ",
      "UID: abc-1 ",
      "RELATED-TO;RELTYPE=SIBLING:xyz",
      "CREATED:20240101T000000Z",
      "LAST-MODIFIED:20240102T000000Z",
      "DTSTAMP:20240102T000000Z",
      "X-APPLE-SORT-ORDER:5",
      "GEO:1;2",
      "BEGIN:VALARM",
      "SUMMARY:inside an alarm",
      "TRIGGER:-PT15M",
      "END:VALARM",
      "BEGIN:VALARM",
      "END:VALARM",
  });
  ASSERT_FALSE(t.read.Refusal);
  const node& n = t.item();
  EXPECT_EQ(n.Title, "Plan, then act");
  // The location survives as a note with its white space reduced to single spaces, and is still
  // listed as a loss because it has no field of its own.
  EXPECT_THAT(n.Notes,
              ElementsAre("Line one\nLine two", "Location: Town Hall"));
  // The empty category is dropped without a loss. "#two words" becomes "two-words", which is the
  // one tag_changed entry.
  EXPECT_THAT(n.Tags, ElementsAre("home", "work,play", "two-words"));
  ASSERT_EQ(n.Links.size(), 1u);
  EXPECT_EQ(n.Links[0].URL, "https://example.com/a");
  EXPECT_EQ(n.NativeID, "abc-1");
  EXPECT_EQ(Codes(n.Losses),
            (std::vector<std::string>{"location", "tag_changed", "relation",
                                      "created_date", "modified_date",
                                      "unsupported_property", "alarm"}));
  EXPECT_EQ(n.Losses[0].Value, "Town Hall");
  EXPECT_EQ(n.Losses[2].Value, "SIBLING xyz");
  EXPECT_EQ(n.Losses[5], (Loss{"unsupported_property", "GEO", "1;2", "dropped",
                               "this iCalendar property is not imported", 0}));
  // Both alarms share a single loss that carries the count, and the empty one counts too. The
  // SUMMARY inside the first alarm must not reach the to-do, or a repeated_property loss would
  // show up.
  EXPECT_EQ(
      n.Losses[6],
      (Loss{"alarm", "VALARM", "2 alarm(s)", "dropped",
            "alarms are not imported; set a reminder after importing", 0}));
}

TEST(ICS, UntitledAndRepeatRules) {
  const OneTodo untitled = ReadTodo({"DESCRIPTION:only notes"});
  EXPECT_EQ(untitled.item().Title, "Untitled");
  EXPECT_EQ(Codes(untitled.item().Warnings),
            std::vector<std::string>{"untitled"});

  // Three of the four rules can be read. With more than one readable rule none is chosen, so Recur
  // stays empty. The value names the first two and counts the rest; the unreadable "FREQ=" has its
  // own loss and is not part of "1 more".
  const OneTodo three =
      ReadTodo({"SUMMARY:x", "DUE:20240601", "RRULE:FREQ=DAILY",
                "RRULE:FREQ=WEEKLY", "RRULE:FREQ=MONTHLY", "RRULE:FREQ="});
  EXPECT_FALSE(three.item().Recur);
  EXPECT_EQ(Codes(three.item().Losses),
            (std::vector<std::string>{"repeat_unreadable", "repeat_multiple"}));
  EXPECT_EQ(three.item().Losses[1].Value, "FREQ=DAILY + FREQ=WEEKLY + 1 more");

  // The rule's day of the month, 1, is also the day of the due date, so the rule is kept with
  // nothing lost.
  const OneTodo one = ReadTodo(
      {"SUMMARY:x", "DUE:20240601", "RRULE:FREQ=MONTHLY;BYMONTHDAY=1"});
  ASSERT_TRUE(one.item().Recur);
  EXPECT_THAT(one.item().Losses, IsEmpty());
}

// Only components that stand directly in the calendar are counted: the VALARM inside a VEVENT and
// X-INSIDE inside the to-do are not, and VTIMEZONE gives no warning. Names are matched without
// regard to case, so "begin:vevent" makes the second VEVENT.
TEST(ICS, SkippedComponents) {
  std::string calendar =
      "BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nBEGIN:STANDARD\nEND:STANDARD\n"
      "BEGIN:DAYLIGHT\nEND:DAYLIGHT\nEND:VTIMEZONE\n"
      "BEGIN:VJOURNAL\nEND:VJOURNAL\nBEGIN:VEVENT\nBEGIN:VALARM\nEND:VALARM\n"
      "END:VEVENT\nbegin:vevent\nend:VEVENT\n"
      "BEGIN:VTODO\nSUMMARY:t\nBEGIN:X-INSIDE\nEND:X-INSIDE\nEND:VTODO\n";
  for (int i = 0; i < 22; ++i) {
    calendar += "BEGIN:X-" + std::to_string(100 + i) + "\nEND:X-" +
                std::to_string(100 + i) + "\n";
  }
  calendar += "BEGIN:X-121\nEND:X-121\nEND:VCALENDAR\n";
  const readResult r = Read(calendar);
  ASSERT_FALSE(r.Refusal);
  const std::vector<Warning>& w = r.Doc.Warnings;
  // There are 24 kinds: VEVENT, VJOURNAL and X-100 to X-121. Twenty get a warning each and one
  // more warning covers the rest. The order agrees with the names, not with the file, where
  // VJOURNAL comes first, nor with the counts, as X-121 occurs twice and is still in the rest.
  ASSERT_EQ(w.size(), 21u);
  EXPECT_EQ(w[0], (Warning{"skipped_components",
                           "2 VEVENT component(s) are not to-dos and are not "
                           "imported",
                           "VEVENT", "2", 0}));
  EXPECT_EQ(w[1].Field, "VJOURNAL");
  EXPECT_EQ(w[2].Field, "X-100");
  EXPECT_EQ(w[19].Field, "X-117");
  // The 5 counts components, not kinds: X-118, X-119 and X-120 once each, and X-121 twice.
  EXPECT_EQ(w[20], (Warning{"skipped_components",
                            "5 more component(s) of other kinds are not "
                            "to-dos and are not imported",
                            "", "5", 0}));
}

TEST(ICS, ParentLinks) {
  // C, A and B name each other in a ring; D leads into it; E names itself;
  // F names a to-do that is not there; G and H share a UID.
  const readResult r = Read(Calendar({
      Todo({"UID:A", "SUMMARY:A", "RELATED-TO:B"}),
      Todo({"UID:B", "SUMMARY:B", "RELATED-TO;RELTYPE=PARENT:C"}),
      Todo({"UID:C", "SUMMARY:C", "RELATED-TO:A"}),
      Todo({"UID:D", "SUMMARY:D", "RELATED-TO:C"}),
      Todo({"UID:E", "SUMMARY:E", "RELATED-TO:E"}),
      Todo({"UID:F", "SUMMARY:F", "RELATED-TO:nowhere"}),
      Todo({"UID:G", "SUMMARY:G"}),
      Todo({"UID:G", "SUMMARY:H"}),
      Todo({"SUMMARY:I", "RELATED-TO: G "}),
  }));
  ASSERT_FALSE(r.Refusal);
  const auto& roots = r.Doc.Roots;
  // The ring is cut at A, its first member in the file, so A becomes a root and the other links
  // hold: C under A, then B and D under C. Of the two to-dos with UID G the first one gets the
  // child, and the spaces around " G " are ignored.
  EXPECT_THAT(Titles(roots), ElementsAre("A", "E", "F", "G", "H"));
  const node& a = *roots[0];
  EXPECT_THAT(a.Warnings,
              ElementsAre(Warning{"structure",
                                  "the parent chain loops back to this to-do; "
                                  "the task is imported at the top level",
                                  "RELATED-TO", "B", a.Line}));
  ASSERT_THAT(Titles(a.Children), ElementsAre("C"));
  EXPECT_THAT(Titles(a.Children[0]->Children), ElementsAre("B", "D"));
  // Roots have depth 1, so A is 1, C is 2 and B is 3.
  EXPECT_EQ(a.Children[0]->Children[0]->Depth, 3);
  EXPECT_EQ(roots[1]->Warnings[0].Message,
            "the to-do names itself as its parent; the task is imported at the "
            "top level");
  EXPECT_EQ(roots[2]->Warnings[0].Message,
            "the parent to-do is not in this file; the task is imported at the "
            "top level");
  EXPECT_THAT(Titles(roots[3]->Children), ElementsAre("I"));
  EXPECT_THAT(roots[3]->Children[0]->Warnings, IsEmpty());
}

// The result has one flag per to-do, true where its parent link must be cut. In each ring only the
// lowest index is flagged: 0 for 0, 1, 2 and 4 for 4, 5. Index 3 is not flagged, since a to-do
// that names itself gets its own message, and 6 only leads into a ring, so its link can stay.
TEST(ICS, LoopBreaksCutEachCycleOnce) {
  // Parents by index: 0->1->2->0, 3->3 (itself), 4->5->4, 6->0 leads in.
  const char* const parents[] = {"1", "2", "0", "3", "5", "4", "0", ""};
  nodeStore nodes;
  std::vector<icsTodo> todos;
  absl::flat_hash_map<std::string, size_t> byUID;
  for (size_t i = 0; i < std::size(parents); ++i) {
    // The parent text is the decimal index of another entry, which is also the key stored in
    // byUID.
    todos.push_back(icsTodo{nodes.make(nullptr, 0), parents[i]});
    byUID[std::to_string(i)] = i;
  }
  EXPECT_EQ(icsLoopBreaks(todos, byUID),
            (std::vector<bool>{true, false, false, false, true, false, false,
                               false}));
}

TEST(ICS, NestingIsBoundedByTheLibrary) {
  Environment env;
  env.Today = temporal::Date{2024, 5, 15};
  // Two levels are allowed and the chain has three, so "bottom" is the one that does not fit.
  env.MaxDepth = 2;
  parser p(Options{}, env);
  const readResult r = p.parseICS(Calendar({
      Todo({"UID:1", "SUMMARY:top"}),
      Todo({"UID:2", "SUMMARY:middle", "RELATED-TO:1"}),
      Todo({"UID:3", "SUMMARY:bottom", "RELATED-TO:2"}),
  }));
  ASSERT_TRUE(r.Refusal);
  EXPECT_EQ(r.Refusal->Reason, "too_deep");
  EXPECT_EQ(r.Refusal->Line, 13);
}

// The file holds 10,002 to-dos. As parseICS is called directly, it has to hand back the refusal
// itself; the later look at Counts in the public Read plays no part here.
TEST(ICS, TooManyToDosStopsAtTheNextLine) {
  std::string calendar = "BEGIN:VCALENDAR\n";
  for (int i = 0; i < 10001; ++i) {
    calendar += "BEGIN:VTODO\nSUMMARY:t\nEND:VTODO\n";
  }
  calendar += "BEGIN:VTODO\nSUMMARY:never\nEND:VTODO\nEND:VCALENDAR\n";
  const readResult r = Read(calendar);
  ASSERT_TRUE(r.Refusal);
  EXPECT_EQ(r.Refusal->Reason, "too_many_items");
}

}  // namespace
}  // namespace zorvil::importer::internal
