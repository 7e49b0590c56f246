#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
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

// The sixteen columns here must stay in step with the name list in Task: TYPE and CONTENT come
// first, then the fourteen named cells in the same order. If only one of the two changes, cells
// land under the wrong column.
constexpr char kHeader[] =
    "TYPE,CONTENT,DESCRIPTION,PRIORITY,INDENT,AUTHOR,RESPONSIBLE,DATE,"
    "DATE_LANG,TIMEZONE,DURATION,DURATION_UNIT,DEADLINE,DEADLINE_LANG,META,"
    "IS_COLLAPSED\n";

// Today is Wednesday 15 May 2024.
parser Parser() {
  // The date is pinned so that results worked out from today do not change with the clock. For
  // example, "every day" must start on 2024-05-15 and "every! monday" must give 2024-05-20, the
  // first Monday after that Wednesday.
  Environment env;
  env.Today = temporal::Date{2024, 5, 15};
  env.Timezone = "Europe/Berlin";
  Options options;
  options.Format = "todoist";
  return parser(options, env);
}

// Both the parser and, at many call sites, the text are temporaries that are gone once the full
// expression ends. The tests go on reading the result afterwards, so it must not point into either
// of them.
readResult Read(std::string_view data) { return Parser().parseTodoist(data); }

// A task row of the full header: content, then the cells by name.
std::string Task(std::string content,
                 std::map<std::string, std::string> cells = {}) {
  // The order is that of kHeader after CONTENT, because cells are placed by position and not by
  // name. A key that is missing from this list is silently ignored, so a misspelled column name in
  // a test behaves like an empty cell.
  const char* const names[] = {"DESCRIPTION",   "PRIORITY",    "INDENT",
                               "AUTHOR",        "RESPONSIBLE", "DATE",
                               "DATE_LANG",     "TIMEZONE",    "DURATION",
                               "DURATION_UNIT", "DEADLINE",    "DEADLINE_LANG",
                               "META",          "IS_COLLAPSED"};
  // Nothing is quoted or escaped here. A comma, quote or line break in the content or in a cell
  // would change the shape of the row, so inputs that need one have to be written out by hand or
  // kept in a fixture.
  std::string row = "task," + content;
  // The map is taken by value because operator[] inserts an empty string for each name the caller
  // left out. That gives every row its full sixteen cells.
  for (const char* name : names) row += "," + cells[name];
  return row + "\n";
}

// The first task of a file made of the header and one task row.
struct OneTask {
  readResult Read;
  // The reference points into Read, so the OneTask must outlive it: keep it in a named variable,
  // or use the node within the same expression. If the read was refused or gave no roots, at(0)
  // throws and the test fails there instead of reading past the end.
  const node& task() const { return *Read.Doc.Roots.at(0); }
};
OneTask ReadTask(std::string content,
                 std::map<std::string, std::string> cells = {}) {
  return OneTask{Read(kHeader + Task(std::move(content), std::move(cells)))};
}

std::string Fixture(const std::string& name) {
  // Binary mode keeps the line endings exactly as they are in the file. A file that cannot be
  // opened gives an empty string, which then shows up as a refusal in the test that reads it.
  std::ifstream in(std::string(ZORVIL_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string data = s.str();
  // The reading frame drops the byte order mark before any reader runs.
  if (data.rfind("\xEF\xBB\xBF", 0) == 0) data.erase(0, 3);
  return data;
}

TEST(Todoist, HeaderChecks) {
  struct Case {
    std::string Data, Message;
    int Line;
  } cases[] = {
      {"", "the file is empty", 0},
      {"\nTYPE,DESCRIPTION\n",
       "the header row has no CONTENT column, so this is not a Todoist CSV "
       "export",
       2},
      {"Title,Notes\n",
       "the header row has no TYPE column, so this is not a Todoist CSV export",
       1},
  };
  for (const Case& c : cases) {
    const readResult r = Read(c.Data);
    ASSERT_TRUE(r.Refusal) << c.Data;
    EXPECT_EQ(r.Refusal->Reason, "malformed_source");
    EXPECT_EQ(r.Refusal->Message, c.Message);
    EXPECT_EQ(r.Refusal->Line, c.Line);
  }

  // Header names match regardless of case and surrounding spaces. The repeated CONTENT and the
  // unnamed last column cause no warning; only Labels does.
  const readResult r = Read(" type , Content,CONTENT, Labels ,\ntask,a,b,c,\n");
  ASSERT_FALSE(r.Refusal);
  EXPECT_EQ(r.Doc.Roots[0]->Title, "a");  // the first CONTENT counts
  ASSERT_EQ(r.Doc.Warnings.size(), 1u);
  // The message quotes the trimmed name, while the third member keeps the header cell as written,
  // spaces included.
  EXPECT_EQ(r.Doc.Warnings[0],
            (Warning{"unknown_column",
                     "column \"Labels\" is not part of the Todoist export and "
                     "is not imported",
                     " Labels ", "", 1}));
  // Eight mapping entries are the baseline even for this short header. A ninth appears only once a
  // time zone had to be assumed, which the date tests rely on.
  EXPECT_EQ(r.Doc.Mapping.size(), 8u);
}

TEST(Todoist, IndentNests) {
  // The levels are 1, 2, 3, 2 and empty. D goes back to level 2 and so becomes a sibling of B, not
  // a child of C, and E with no INDENT counts as top level. A plus sign and a leading zero are
  // accepted as part of the number.
  const readResult r =
      Read(std::string(kHeader) + Task("A", {{"INDENT", "1"}}) +
           Task("B", {{"INDENT", "2"}}) + Task("C", {{"INDENT", "+3"}}) +
           Task("D", {{"INDENT", "02"}}) + Task("E"));
  ASSERT_FALSE(r.Refusal);
  const auto& roots = r.Doc.Roots;
  EXPECT_THAT(Titles(roots), ElementsAre("A", "E"));
  EXPECT_THAT(Titles(roots[0]->Children), ElementsAre("B", "D"));
  EXPECT_THAT(Titles(roots[0]->Children[0]->Children), ElementsAre("C"));
  EXPECT_EQ(roots[0]->Children[0]->Children[0]->Depth, 3);
  EXPECT_THAT(roots[0]->Children[0]->Warnings, IsEmpty());
}

// A level that is too deep is repaired with a warning instead of being refused. B asks for level 3
// directly under A at level 1, so it becomes A's child at the next level down.
TEST(Todoist, IndentSkippingALevelNestsOneDown) {
  // Four zeros followed by twenty nines. The nines alone exceed what 64 bits can hold, so the
  // reader has to accept the level without relying on a plain integer conversion.
  const std::string past_range = "000099999999999999999999";
  const readResult r =
      Read(std::string(kHeader) + Task("A", {{"INDENT", "1"}}) +
           Task("B", {{"INDENT", "3"}}) + Task("C", {{"INDENT", past_range}}));
  ASSERT_FALSE(r.Refusal);
  const node& a = *r.Doc.Roots[0];
  ASSERT_EQ(a.Children.size(), 1u);
  const node& b = *a.Children[0];
  EXPECT_THAT(b.Warnings,
              ElementsAre(Warning{"structure",
                                  "indent 3 skips a level; the task is nested "
                                  "one level under the task above it",
                                  "INDENT", "3", 3}));
  // Past the 64-bit range: still a level of at least 1.
  ASSERT_EQ(b.Children.size(), 1u);
  const node& c = *b.Children[0];
  ASSERT_EQ(c.Warnings.size(), 1u);
  // Leading zeros are gone from the reported value, but the digits are otherwise kept in full, not
  // clamped to some largest number.
  EXPECT_EQ(c.Warnings[0].Value, "99999999999999999999");
  EXPECT_EQ(c.Warnings[0].Message,
            "indent 99999999999999999999 skips a level; the task is nested one "
            "level under the task above it");
  // A first task of level 2 has no task above it: the top level.
  const readResult first =
      Read(std::string(kHeader) + Task("A", {{"INDENT", "2"}}));
  EXPECT_EQ(first.Doc.Roots[0]->Depth, 1);
  EXPECT_EQ(first.Doc.Roots[0]->Warnings.size(), 1u);
}

// A cell that is not a whole number of at least 1 refuses the entire file, not just its row,
// because the nesting of the task would be unknown. "000" is zero once its leading zeros are
// ignored, and the long negative number must be refused like -1 despite its size.
TEST(Todoist, IndentThatIsNoLevelRefuses) {
  for (const std::string cell :
       {"0", "x", "-1", "1.5", "-99999999999999999999", "000"}) {
    const readResult r =
        Read(std::string(kHeader) + Task("A") + Task("B", {{"INDENT", cell}}));
    ASSERT_TRUE(r.Refusal) << cell;
    EXPECT_EQ(r.Refusal->Reason, "malformed_source");
    // The cell is quoted exactly as written. B is in row 3 because the header is row 1 and A is
    // row 2.
    EXPECT_EQ(r.Refusal->Message,
              "row 3 has INDENT \"" + cell + "\"; expected a level from 1 up");
    EXPECT_EQ(r.Refusal->Line, 3);
  }
}

// A note belongs to the section or task last seen above it. The rows are numbered from the header
// as 1: the loose notes are 2 and 3, Home is 5, Sweep is 7, the project row is 10 and Mail is 12.
TEST(Todoist, SectionsNotesAndOtherRows) {
  const readResult r = Read(
      std::string(kHeader) + "note,On the project,,,,,,,,,,,,,,\n" +
      "note,,,,,,,,,,,,,,,\n" + Task("Loose") +
      "section,Home,Rooms,,,,,,,,,,,,,true\n" +
      "note,Section note,,,,,,,,,,,,,,\n" + Task("Sweep", {{"META", "x=1"}}) +
      Task("Dust", {{"INDENT", "2"}}) + "note,Use the cloth,,,,,,,,,,,,,,\n" +
      "project,Old,,,,,,,,,,,,,view=board,\n" + "section,Work,,,,,,,,,,,,,,\n" +
      Task("Mail"));
  ASSERT_FALSE(r.Refusal);
  const document& doc = r.Doc;
  // Loose comes before the first section and stays a root. Each section becomes a root of its own,
  // and the tasks after it go beneath it until the next section.
  EXPECT_THAT(Titles(doc.Roots), ElementsAre("Loose", "Home", "Work"));
  const node& home = *doc.Roots[1];
  EXPECT_TRUE(home.Project);
  // The section's description comes first, followed by the text of the note row.
  EXPECT_THAT(home.Notes, ElementsAre("Rooms", "Section note"));
  EXPECT_THAT(
      home.Losses,
      ElementsAre(Loss{"view_setting", "IS_COLLAPSED", "TRUE", "dropped",
                       "whether a project is collapsed is not imported", 0},
                  Loss{"comment", "note", "Section note", "changed",
                       "a Todoist comment is kept as text in the notes", 0}));
  EXPECT_THAT(Titles(home.Children), ElementsAre("Sweep"));
  EXPECT_THAT(home.Children[0]->Children[0]->Notes,
              ElementsAre("Use the cloth"));
  EXPECT_THAT(Titles(doc.Roots[2]->Children), ElementsAre("Mail"));

  // The note on row 2 has nothing above it to attach to, so its loss goes to the document. The
  // empty note on row 3 leaves no trace. Row 10 gives two losses, first for its type and then for
  // its META cell.
  EXPECT_THAT(Codes(doc.Losses), ElementsAre("orphan_comment", "view_setting",
                                             "unknown_row", "view_setting"));
  EXPECT_EQ(doc.Losses[0].Line, 2);
  // META is treated as a setting of the project even when it stands on a task row, so the loss is
  // on the document and not on Sweep.
  EXPECT_EQ(doc.Losses[1], (Loss{"view_setting", "meta", "x=1", "dropped",
                                 "project view settings are not imported", 7}));
  EXPECT_EQ(doc.Losses[2],
            (Loss{"unknown_row", "TYPE", "project: Old", "dropped",
                  "only task, section and note rows are imported", 10}));
  EXPECT_EQ(doc.Losses[3].Value, "view=board");
  ASSERT_EQ(doc.Warnings.size(), 1u);
  EXPECT_EQ(doc.Warnings[0],
            (Warning{"structure",
                     "row 10 has TYPE \"project\", which is not task, section "
                     "or note; the row is not imported",
                     "TYPE", "project", 10}));
}

TEST(Todoist, TaskCells) {
  {
    // Only a word that starts with a single @ becomes a tag. The @ inside the mail address and the
    // doubled @@x stay in the title, and the gaps left by removed tags close up to one space.
    const OneTask t = ReadTask("Call mom @phone  @home mail@x.example @@x",
                               {{"PRIORITY", "2"}, {"DESCRIPTION", "Sunday"}});
    EXPECT_EQ(t.task().Title, "Call mom mail@x.example @@x");
    EXPECT_THAT(t.task().Tags, ElementsAre("phone", "home"));
    EXPECT_EQ(t.task().Priority, "B");
    EXPECT_THAT(t.task().Notes, ElementsAre("Sunday"));
    EXPECT_THAT(t.task().Losses, IsEmpty());
  }
  {
    // The title is nothing but a tag, so removing it leaves no text and the placeholder is used.
    // Priority 4 becomes an empty priority without a loss, unlike 5 in the next case, which is out
    // of range.
    const OneTask t = ReadTask("@defer", {{"PRIORITY", "4"}});
    EXPECT_EQ(t.task().Title, "Untitled");
    EXPECT_THAT(Codes(t.task().Losses), ElementsAre("reserved_tag"));
    EXPECT_EQ(t.task().Priority, "");
  }
  {
    const OneTask t = ReadTask("x", {{"PRIORITY", "5"},
                                     {"AUTHOR", "Mara"},
                                     {"RESPONSIBLE", "Jon"},
                                     {"DURATION", "30"},
                                     {"DURATION_UNIT", "minute"}});
    EXPECT_THAT(
        t.task().Losses,
        ElementsAre(
            Loss{"priority_unreadable", "PRIORITY", "5", "dropped",
                 "Todoist priorities run from 1 to 4", 0},
            Loss{"author", "AUTHOR", "Mara", "dropped",
                 "who created a task is not imported", 0},
            Loss{"assignee", "RESPONSIBLE", "Jon", "dropped",
                 "an assignee is not imported; hand the task to a person "
                 "after importing",
                 0},
            Loss{"duration", "DURATION", "30 minute", "dropped",
                 "duration is not imported", 0}));
  }
  {
    // The unit NONE means there is no duration to lose, even though the number cell is filled in.
    const OneTask t =
        ReadTask("x", {{"DURATION", "30"}, {"DURATION_UNIT", "NONE"}});
    EXPECT_THAT(t.task().Losses, IsEmpty());
  }
}

TEST(Todoist, Dates) {
  {
    // A When is compared as date, time and zone. On its own, DATE is the due date.
    const OneTask t = ReadTask("a", {{"DATE", "2024-06-01"}});
    EXPECT_EQ(t.task().Due, (When{"2024-06-01", "", ""}));
    EXPECT_FALSE(t.task().Start);
  }
  {
    // With a readable DEADLINE present, the deadline takes over as the due date and DATE moves to
    // the start.
    const OneTask t =
        ReadTask("a", {{"DATE", "2024-06-01"}, {"DEADLINE", "2024-06-10"}});
    EXPECT_EQ(t.task().Start, (When{"2024-06-01", "", ""}));
    EXPECT_EQ(t.task().Due, (When{"2024-06-10", "", ""}));
  }
  {
    // The deadline cannot be read, so DATE stays the due date instead of moving to the start. The
    // failed cell is still reported as a loss.
    const OneTask t = ReadTask("a", {{"DATE", "2024-06-01 14:00"},
                                     {"TIMEZONE", "Europe/Berlin"},
                                     {"DEADLINE", "soonish"}});
    EXPECT_EQ(t.task().Due, (When{"2024-06-01", "14:00", "Europe/Berlin"}));
    EXPECT_THAT(
        t.task().Losses,
        ElementsAre(Loss{"date_unreadable", "DEADLINE", "soonish", "dropped",
                         "it could not be read as a date", 0}));
    EXPECT_THAT(t.task().Warnings,
                ElementsAre(Warning{
                    "timezone_assumed",
                    "14:00 is assumed to be a time in Europe/Berlin: TIMEZONE "
                    "is the zone of the Todoist account, and the export gives "
                    "no zone for each task",
                    "TIMEZONE", "Europe/Berlin", 2}));
    ASSERT_EQ(t.Read.Doc.Mapping.size(), 9u);
    EXPECT_EQ(t.Read.Doc.Mapping[8].Rule,
              "assumed, not stated by the file: TIMEZONE is the zone of the "
              "Todoist account (Europe/Berlin), and every timed date is read "
              "as a time in it; a task meant for another zone, or for no zone, "
              "will be off");
  }
  {
    // A stated zone or a date alone assumes nothing.
    const OneTask t = ReadTask(
        "a", {{"DATE", "2024-06-01T14:00Z"}, {"TIMEZONE", "Europe/Berlin"}});
    EXPECT_EQ(t.task().Due, (When{"2024-06-01", "14:00", "UTC"}));
    EXPECT_THAT(t.task().Warnings, IsEmpty());
    EXPECT_EQ(t.Read.Doc.Mapping.size(), 8u);
  }
  {
    // The language matters only for dates written in words: the numeric date below is read
    // although DATE_LANG is also "de".
    const OneTask t =
        ReadTask("a", {{"DATE", "15. März"}, {"DATE_LANG", "de"}});
    EXPECT_FALSE(t.task().Due);
    EXPECT_THAT(t.task().Losses,
                ElementsAre(Loss{"date_language", "DATE", "15. März", "dropped",
                                 "it is written in \"de\", and only dates "
                                 "written in English or as numbers are read",
                                 0}));
    const OneTask iso =
        ReadTask("a", {{"DATE", "2024-03-15"}, {"DATE_LANG", "de"}});
    EXPECT_EQ(iso.task().Due, (When{"2024-03-15", "", ""}));
    // A German repeat is not read as a repeat.
    const OneTask every =
        ReadTask("a", {{"DATE", "every day"}, {"DATE_LANG", "de"}});
    EXPECT_THAT(Codes(every.task().Losses), ElementsAre("date_language"));
    EXPECT_FALSE(every.task().Recur);
  }
}

// Eight rows name seven different zones, as Berlin occurs twice. The note lists the first five in
// order of first use and counts the other two.
TEST(Todoist, AssumedZonesNote) {
  std::string data = kHeader;
  for (const char* zone :
       {"Europe/Berlin", "Asia/Tokyo", "Europe/Berlin", "America/New_York",
        "Europe/Paris", "Africa/Cairo", "Australia/Sydney", "Europe/Rome"}) {
    data += Task("a", {{"DATE", "2024-06-01 09:00"}, {"TIMEZONE", zone}});
  }
  const readResult r = Read(data);
  ASSERT_EQ(r.Doc.Mapping.size(), 9u);
  EXPECT_EQ(r.Doc.Mapping[8].Source, "TIMEZONE");
  EXPECT_EQ(r.Doc.Mapping[8].Target, "time zone");
  EXPECT_THAT(r.Doc.Mapping[8].Rule,
              ::testing::HasSubstr("account (Europe/Berlin, Asia/Tokyo, "
                                   "America/New_York, Europe/Paris, "
                                   "Africa/Cairo and 2 more), and"));
}

TEST(Todoist, RecurringDates) {
  {
    // The cell gives no first date, so the repeat starts today and a warning says so.
    const OneTask t = ReadTask("a", {{"DATE", "every day"}});
    const node& n = t.task();
    EXPECT_EQ(n.Due, (When{"2024-05-15", "", ""}));
    ASSERT_TRUE(n.Recur);
    EXPECT_EQ(n.Recur->Cookie, "++1d");
    EXPECT_EQ(n.Recur->Source, "every day");
    EXPECT_THAT(n.Warnings,
                ElementsAre(Warning{"recurrence_start_assumed",
                                    "the export does not say when \"every "
                                    "day\" is next due; it starts on "
                                    "2024-05-15",
                                    "DATE", "every day", 2}));
  }
  {
    // Cookies starting with ".+" count from completion and come from "every!" or "after"; those
    // with "++" come from plain repeats. Capitals and doubled spaces make no difference, "other"
    // doubles the interval, and workdays become a list of weekdays instead of an interval.
    const OneTask t = ReadTask("a", {{"DATE", "Every!  3 days"}});
    ASSERT_TRUE(t.task().Recur);
    EXPECT_EQ(t.task().Recur->Cookie, ".+3d");
    EXPECT_TRUE(t.task().Recur->FromCompletion);
    EXPECT_EQ(ReadTask("a", {{"DATE", "after 2 weeks"}}).task().Recur->Cookie,
              ".+2w");
    EXPECT_EQ(ReadTask("a", {{"DATE", "ev other week"}}).task().Recur->Cookie,
              "++2w");
    EXPECT_EQ(ReadTask("a", {{"DATE", "everyday"}}).task().Recur->Cookie,
              "++1d");
    EXPECT_EQ(ReadTask("a", {{"DATE", "every workday"}}).task().Recur->Cookie,
              "w:mon,tue,wed,thu,fri");
    EXPECT_EQ(ReadTask("a", {{"DATE", "fortnightly"}}).task().Recur->Cookie,
              "++2w");
  }
  {
    // A stated start replaces today, so nothing is assumed and there is no warning. The zone stays
    // empty because the TIMEZONE cell is empty; the zone set in the environment is not filled in.
    const OneTask t =
        ReadTask("a", {{"DATE", "every day at 9am starting 2024-07-01"}});
    EXPECT_EQ(t.task().Due, (When{"2024-07-01", "09:00", ""}));
    EXPECT_THAT(t.task().Warnings, IsEmpty());
    EXPECT_EQ(t.task().Recur->Cookie, "++1d");
    const OneTask zoned =
        ReadTask("a", {{"DATE", "every day at 9am from 1 July 2024"},
                       {"TIMEZONE", "Europe/Berlin"}});
    EXPECT_EQ(zoned.task().Due, (When{"2024-07-01", "09:00", "Europe/Berlin"}));
    EXPECT_THAT(Codes(zoned.task().Warnings), ElementsAre("timezone_assumed"));
  }
  {
    // The deadline rule holds for repeats too: the first occurrence becomes the start, and the
    // repeat is anchored to the scheduled date instead of the due date. Each end clause is
    // reported separately.
    const OneTask t =
        ReadTask("a", {{"DATE", "every week until 2024-12-31 for 3 months"},
                       {"DEADLINE", "2024-06-10"}});
    const node& n = t.task();
    EXPECT_EQ(n.Start, (When{"2024-05-15", "", ""}));
    EXPECT_EQ(n.Due, (When{"2024-06-10", "", ""}));
    EXPECT_EQ(n.RepeatsFrom, "DATE");
    ASSERT_TRUE(n.Recur);
    EXPECT_EQ(n.Recur->Anchor, "scheduled");
    constexpr char kEnd[] =
        "the end of a repeat is not kept; this one keeps repeating until you "
        "stop it";
    EXPECT_THAT(n.Losses,
                ElementsAre(Loss{"repeat_end", "DATE end", "until 2024-12-31",
                                 "dropped", kEnd, 0},
                            Loss{"repeat_end", "DATE end", "for 3 months",
                                 "dropped", kEnd, 0}));
  }
  {
    // Counting from completion works for intervals such as 3 days but not for a weekday. The next
    // Monday is kept as a single due date, and the repeat itself is dropped.
    const OneTask t = ReadTask("a", {{"DATE", "every! monday"}});
    const node& n = t.task();
    EXPECT_EQ(n.Due, (When{"2024-05-20", "", ""}));
    EXPECT_FALSE(n.Recur);
    EXPECT_THAT(Codes(n.Warnings), ElementsAre("recurrence_start_assumed"));
    EXPECT_THAT(n.Losses,
                ElementsAre(Loss{"repeat_unsupported", "DATE", "every! monday",
                                 "dropped",
                                 "a repeat counted from completion can only be "
                                 "a plain interval; the task is imported once, "
                                 "on 2024-05-20",
                                 0}));
  }
  {
    // Without a stated start there is no date to fall back on, so none is made up and no start is
    // assumed. In the second read the stated start survives as the due date, while the unreadable
    // time and the repeat are each lost.
    const OneTask t = ReadTask("a", {{"DATE", "every blue moon"}});
    EXPECT_FALSE(t.task().Due);
    EXPECT_THAT(t.task().Warnings, IsEmpty());
    EXPECT_THAT(t.task().Losses,
                ElementsAre(Loss{"repeat_unsupported", "DATE",
                                 "every blue moon", "dropped",
                                 "this repeat has no exact equivalent; the "
                                 "task is imported without a date",
                                 0}));
    const OneTask once = ReadTask(
        "a", {{"DATE", "every blue moon starting 2024-06-02 at noonish"}});
    EXPECT_EQ(once.task().Due, (When{"2024-06-02", "", ""}));
    EXPECT_THAT(Codes(once.task().Losses),
                ElementsAre("time_unreadable", "repeat_unsupported"));
    EXPECT_EQ(once.task().Losses[0].Field, "DATE time");
    EXPECT_EQ(once.task().Losses[0].Value, "noonish");
  }
}

TEST(Todoist, OldExport) {
  // The parser is kept in a variable because its AssumedZones are checked after the read.
  parser p = Parser();
  const readResult r = p.parseTodoist(Fixture("todoist_old.csv"));
  // The streamed message is evaluated only if the assertion fails, which is when Refusal holds a
  // value.
  ASSERT_FALSE(r.Refusal) << r.Refusal->Message;
  const document& doc = r.Doc;
  // Only document warnings are empty here; the seeds task below has a warning of its own.
  EXPECT_THAT(doc.Warnings, IsEmpty());
  EXPECT_THAT(Titles(doc.Roots),
              ElementsAre("Plan the garden", "Build raised bed",
                          "Water the seedlings"));
  const node& plan = *doc.Roots[0];
  EXPECT_THAT(plan.Tags, ElementsAre("home"));
  ASSERT_EQ(plan.Children.size(), 1u);
  const node& seeds = *plan.Children[0];
  EXPECT_EQ(seeds.Title, "Order seeds");
  EXPECT_THAT(seeds.Tags, ElementsAre("shop", "garden"));
  EXPECT_EQ(seeds.Priority, "C");
  // A date without a year: the next 4 January, with a warning.
  EXPECT_EQ(seeds.Due, (When{"2025-01-04", "", ""}));
  EXPECT_THAT(seeds.Warnings,
              ElementsAre(Warning{"relative_date",
                                  "\"4 Jan\" names no year and was read "
                                  "relative to today as 2025-01-04",
                                  "DATE", "4 Jan", 3}));
  EXPECT_THAT(Codes(seeds.Losses), ElementsAre("author", "comment"));
  // The comment stays one note, with its blank lines and list lines intact, and is not split into
  // several.
  ASSERT_EQ(seeds.Notes.size(), 1u);
  EXPECT_EQ(
      seeds.Notes[0],
      "Ask the shop about:\n\n- tomatoes\n- runner beans\n\nCloses at 6.");
  // INDENT 3 and 4 below it.
  ASSERT_EQ(seeds.Children.size(), 1u);
  EXPECT_EQ(seeds.Children[0]->Children.at(0)->Title, "Check prices");
  EXPECT_EQ(seeds.Children[0]->Children.at(0)->Depth, 4);

  const node& bed = *doc.Roots[1];
  EXPECT_EQ(bed.Line, 13);
  EXPECT_EQ(bed.Priority, "A");
  EXPECT_EQ(bed.Due, (When{"2024-03-10", "09:00", "Europe/Berlin"}));
  EXPECT_THAT(Codes(bed.Losses), ElementsAre("author", "assignee"));
  EXPECT_THAT(Titles(bed.Children), ElementsAre("Buy timber"));

  const node& water = *doc.Roots[2];
  ASSERT_TRUE(water.Recur);
  EXPECT_EQ(water.Recur->Cookie, "++1d");
  EXPECT_THAT(water.Notes, ElementsAre("Use the rain barrel"));
  EXPECT_EQ(doc.Mapping.size(), 9u);
  // The zone is recorded on the parser, and the ninth mapping entry goes with it.
  EXPECT_EQ(p.AssumedZones, std::vector<std::string>{"Europe/Berlin"});
}

TEST(Todoist, CurrentExport) {
  const readResult r = Read(Fixture("todoist_current.csv"));
  ASSERT_FALSE(r.Refusal) << r.Refusal->Message;
  const document& doc = r.Doc;
  EXPECT_THAT(doc.Warnings, IsEmpty());
  EXPECT_THAT(
      doc.Losses,
      ElementsAre(Loss{"view_setting", "meta", "view_style=list", "dropped",
                       "project view settings are not imported", 2}));
  EXPECT_THAT(Titles(doc.Roots),
              ElementsAre("Renew passport", "Errands", "Someday"));
  const node& passport = *doc.Roots[0];
  EXPECT_EQ(passport.Start, (When{"2024-06-01", "", ""}));
  EXPECT_EQ(passport.Due, (When{"2024-06-10", "", ""}));

  const node& errands = *doc.Roots[1];
  EXPECT_THAT(Codes(errands.Losses), ElementsAre("view_setting"));
  EXPECT_THAT(Titles(errands.Children),
              ElementsAre("Buy milk", "Return library books"));
  const node& milk = *errands.Children[0];
  EXPECT_THAT(milk.Tags, ElementsAre("shop"));
  EXPECT_THAT(milk.Notes, ElementsAre("Semi-skimmed"));
  EXPECT_THAT(Codes(milk.Losses), ElementsAre("author"));
  const node& books = *errands.Children[1];
  // A line break within the text is kept inside the one note.
  EXPECT_THAT(books.Notes, ElementsAre("Two books:\nthe atlas and the novel"));
  EXPECT_EQ(books.Due, (When{"2024-06-03", "14:00", "Europe/Berlin"}));
  EXPECT_THAT(Codes(books.Losses), ElementsAre("author", "duration"));
  const node& parcel = *books.Children.at(0);
  EXPECT_THAT(parcel.Notes, ElementsAre("Counter closes at noon"));
  EXPECT_THAT(Codes(parcel.Losses),
              ElementsAre("author", "assignee", "comment"));

  const node& someday = *doc.Roots[2];
  EXPECT_THAT(someday.Losses, IsEmpty());
  // at(0) throws if the section has no children, so a missing task fails the test instead of
  // reading out of range.
  const node& juggle = *someday.Children.at(0);
  ASSERT_TRUE(juggle.Recur);
  EXPECT_EQ(juggle.Recur->Cookie, ".+2w");
  // No start is stated, so the first due date is the pinned today, for a repeat counted from
  // completion just as for a plain one.
  EXPECT_EQ(juggle.Due, (When{"2024-05-15", "", ""}));
}

}  // namespace
}  // namespace zorvil::importer::internal
