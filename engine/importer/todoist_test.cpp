#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "importer/internal.h"

namespace zorvil::importer::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kHeader[] =
    "TYPE,CONTENT,DESCRIPTION,PRIORITY,INDENT,AUTHOR,RESPONSIBLE,DATE,"
    "DATE_LANG,TIMEZONE,DURATION,DURATION_UNIT,DEADLINE,DEADLINE_LANG,META,"
    "IS_COLLAPSED\n";

// Today is Wednesday 15 May 2024.
parser Parser() {
  Environment env;
  env.Today = temporal::Date{2024, 5, 15};
  env.Timezone = "Europe/Berlin";
  Options options;
  options.Format = "todoist";
  return parser(options, env);
}

readResult Read(std::string_view data) { return Parser().parseTodoist(data); }

// A task row of the full header: content, then the cells by name.
std::string Task(std::string content,
                 std::map<std::string, std::string> cells = {}) {
  const char* const names[] = {"DESCRIPTION",   "PRIORITY",    "INDENT",
                               "AUTHOR",        "RESPONSIBLE", "DATE",
                               "DATE_LANG",     "TIMEZONE",    "DURATION",
                               "DURATION_UNIT", "DEADLINE",    "DEADLINE_LANG",
                               "META",          "IS_COLLAPSED"};
  std::string row = "task," + content;
  for (const char* name : names) row += "," + cells[name];
  return row + "\n";
}

// The first task of a file made of the header and one task row.
struct OneTask {
  readResult read;
  const node& task() const { return *read.doc.roots.at(0); }
};
OneTask ReadTask(std::string content,
                 std::map<std::string, std::string> cells = {}) {
  return OneTask{Read(kHeader + Task(std::move(content), std::move(cells)))};
}

std::vector<std::string> Titles(const std::vector<std::unique_ptr<node>>& v) {
  std::vector<std::string> out;
  for (const auto& n : v) out.push_back(n->title);
  return out;
}

template <typename T>
std::vector<std::string> Codes(const std::vector<T>& v) {
  std::vector<std::string> out;
  for (const T& x : v) out.push_back(x.Code);
  return out;
}

std::string Fixture(const std::string& name) {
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
    std::string data, message;
    int line;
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
    const readResult r = Read(c.data);
    ASSERT_TRUE(r.refusal) << c.data;
    EXPECT_EQ(r.refusal->Reason, "malformed_source");
    EXPECT_EQ(r.refusal->Message, c.message);
    EXPECT_EQ(r.refusal->Line, c.line);
  }

  const readResult r = Read(" type , Content,CONTENT, Labels ,\ntask,a,b,c,\n");
  ASSERT_FALSE(r.refusal);
  EXPECT_EQ(r.doc.roots[0]->title, "a");  // the first CONTENT counts
  ASSERT_EQ(r.doc.warnings.size(), 1u);
  EXPECT_EQ(r.doc.warnings[0],
            (Warning{"unknown_column",
                     "column \"Labels\" is not part of the Todoist export and "
                     "is not imported",
                     " Labels ", "", 1}));
  EXPECT_EQ(r.doc.mapping.size(), 8u);
}

TEST(Todoist, IndentNests) {
  const readResult r =
      Read(std::string(kHeader) + Task("A", {{"INDENT", "1"}}) +
           Task("B", {{"INDENT", "2"}}) + Task("C", {{"INDENT", "+3"}}) +
           Task("D", {{"INDENT", "02"}}) + Task("E"));
  ASSERT_FALSE(r.refusal);
  const auto& roots = r.doc.roots;
  EXPECT_THAT(Titles(roots), ElementsAre("A", "E"));
  EXPECT_THAT(Titles(roots[0]->children), ElementsAre("B", "D"));
  EXPECT_THAT(Titles(roots[0]->children[0]->children), ElementsAre("C"));
  EXPECT_EQ(roots[0]->children[0]->children[0]->depth, 3);
  EXPECT_THAT(roots[0]->children[0]->warnings, IsEmpty());
}

TEST(Todoist, IndentSkippingALevelNestsOneDown) {
  const std::string past_range = "000099999999999999999999";
  const readResult r =
      Read(std::string(kHeader) + Task("A", {{"INDENT", "1"}}) +
           Task("B", {{"INDENT", "3"}}) + Task("C", {{"INDENT", past_range}}));
  ASSERT_FALSE(r.refusal);
  const node& a = *r.doc.roots[0];
  ASSERT_EQ(a.children.size(), 1u);
  const node& b = *a.children[0];
  EXPECT_THAT(b.warnings,
              ElementsAre(Warning{"structure",
                                  "indent 3 skips a level; the task is nested "
                                  "one level under the task above it",
                                  "INDENT", "3", 3}));
  // Past the 64-bit range: still a level of at least 1.
  ASSERT_EQ(b.children.size(), 1u);
  const node& c = *b.children[0];
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_EQ(c.warnings[0].Value, "99999999999999999999");
  EXPECT_EQ(c.warnings[0].Message,
            "indent 99999999999999999999 skips a level; the task is nested one "
            "level under the task above it");
  // A first task of level 2 has no task above it: the top level.
  const readResult first =
      Read(std::string(kHeader) + Task("A", {{"INDENT", "2"}}));
  EXPECT_EQ(first.doc.roots[0]->depth, 1);
  EXPECT_EQ(first.doc.roots[0]->warnings.size(), 1u);
}

TEST(Todoist, IndentThatIsNoLevelRefuses) {
  for (const std::string cell :
       {"0", "x", "-1", "1.5", "-99999999999999999999", "000"}) {
    const readResult r =
        Read(std::string(kHeader) + Task("A") + Task("B", {{"INDENT", cell}}));
    ASSERT_TRUE(r.refusal) << cell;
    EXPECT_EQ(r.refusal->Reason, "malformed_source");
    EXPECT_EQ(r.refusal->Message,
              "row 3 has INDENT \"" + cell + "\"; expected a level from 1 up");
    EXPECT_EQ(r.refusal->Line, 3);
  }
}

TEST(Todoist, SectionsNotesAndOtherRows) {
  const readResult r = Read(
      std::string(kHeader) + "note,On the project,,,,,,,,,,,,,,\n" +
      "note,,,,,,,,,,,,,,,\n" + Task("Loose") +
      "section,Home,Rooms,,,,,,,,,,,,,true\n" +
      "note,Section note,,,,,,,,,,,,,,\n" + Task("Sweep", {{"META", "x=1"}}) +
      Task("Dust", {{"INDENT", "2"}}) + "note,Use the cloth,,,,,,,,,,,,,,\n" +
      "project,Old,,,,,,,,,,,,,view=board,\n" + "section,Work,,,,,,,,,,,,,,\n" +
      Task("Mail"));
  ASSERT_FALSE(r.refusal);
  const document& doc = r.doc;
  EXPECT_THAT(Titles(doc.roots), ElementsAre("Loose", "Home", "Work"));
  const node& home = *doc.roots[1];
  EXPECT_TRUE(home.project);
  EXPECT_THAT(home.notes, ElementsAre("Rooms", "Section note"));
  EXPECT_THAT(
      home.losses,
      ElementsAre(Loss{"view_setting", "IS_COLLAPSED", "TRUE", "dropped",
                       "whether a project is collapsed is not imported", 0},
                  Loss{"comment", "note", "Section note", "changed",
                       "a Todoist comment is kept as text in the notes", 0}));
  EXPECT_THAT(Titles(home.children), ElementsAre("Sweep"));
  EXPECT_THAT(home.children[0]->children[0]->notes,
              ElementsAre("Use the cloth"));
  EXPECT_THAT(Titles(doc.roots[2]->children), ElementsAre("Mail"));

  EXPECT_THAT(Codes(doc.losses), ElementsAre("orphan_comment", "view_setting",
                                             "unknown_row", "view_setting"));
  EXPECT_EQ(doc.losses[0].Line, 2);
  EXPECT_EQ(doc.losses[1], (Loss{"view_setting", "meta", "x=1", "dropped",
                                 "project view settings are not imported", 7}));
  EXPECT_EQ(doc.losses[2],
            (Loss{"unknown_row", "TYPE", "project: Old", "dropped",
                  "only task, section and note rows are imported", 10}));
  EXPECT_EQ(doc.losses[3].Value, "view=board");
  ASSERT_EQ(doc.warnings.size(), 1u);
  EXPECT_EQ(doc.warnings[0],
            (Warning{"structure",
                     "row 10 has TYPE \"project\", which is not task, section "
                     "or note; the row is not imported",
                     "TYPE", "project", 10}));
}

TEST(Todoist, TaskCells) {
  {
    const OneTask t = ReadTask("Call mom @phone  @home mail@x.example @@x",
                               {{"PRIORITY", "2"}, {"DESCRIPTION", "Sunday"}});
    EXPECT_EQ(t.task().title, "Call mom mail@x.example @@x");
    EXPECT_THAT(t.task().tags, ElementsAre("phone", "home"));
    EXPECT_EQ(t.task().priority, "B");
    EXPECT_THAT(t.task().notes, ElementsAre("Sunday"));
    EXPECT_THAT(t.task().losses, IsEmpty());
  }
  {
    const OneTask t = ReadTask("@defer", {{"PRIORITY", "4"}});
    EXPECT_EQ(t.task().title, "Untitled");
    EXPECT_THAT(Codes(t.task().losses), ElementsAre("reserved_tag"));
    EXPECT_EQ(t.task().priority, "");
  }
  {
    const OneTask t = ReadTask("x", {{"PRIORITY", "5"},
                                     {"AUTHOR", "Mara"},
                                     {"RESPONSIBLE", "Jon"},
                                     {"DURATION", "30"},
                                     {"DURATION_UNIT", "minute"}});
    EXPECT_THAT(
        t.task().losses,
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
    const OneTask t =
        ReadTask("x", {{"DURATION", "30"}, {"DURATION_UNIT", "NONE"}});
    EXPECT_THAT(t.task().losses, IsEmpty());
  }
}

TEST(Todoist, Dates) {
  {
    const OneTask t = ReadTask("a", {{"DATE", "2024-06-01"}});
    EXPECT_EQ(t.task().due, (When{"2024-06-01", "", ""}));
    EXPECT_FALSE(t.task().start);
  }
  {
    const OneTask t =
        ReadTask("a", {{"DATE", "2024-06-01"}, {"DEADLINE", "2024-06-10"}});
    EXPECT_EQ(t.task().start, (When{"2024-06-01", "", ""}));
    EXPECT_EQ(t.task().due, (When{"2024-06-10", "", ""}));
  }
  {
    const OneTask t = ReadTask("a", {{"DATE", "2024-06-01 14:00"},
                                     {"TIMEZONE", "Europe/Berlin"},
                                     {"DEADLINE", "soonish"}});
    EXPECT_EQ(t.task().due, (When{"2024-06-01", "14:00", "Europe/Berlin"}));
    EXPECT_THAT(
        t.task().losses,
        ElementsAre(Loss{"date_unreadable", "DEADLINE", "soonish", "dropped",
                         "it could not be read as a date", 0}));
    EXPECT_THAT(t.task().warnings,
                ElementsAre(Warning{
                    "timezone_assumed",
                    "14:00 is assumed to be a time in Europe/Berlin: TIMEZONE "
                    "is the zone of the Todoist account, and the export gives "
                    "no zone for each task",
                    "TIMEZONE", "Europe/Berlin", 2}));
    ASSERT_EQ(t.read.doc.mapping.size(), 9u);
    EXPECT_EQ(t.read.doc.mapping[8].Rule,
              "assumed, not stated by the file: TIMEZONE is the zone of the "
              "Todoist account (Europe/Berlin), and every timed date is read "
              "as a time in it; a task meant for another zone, or for no zone, "
              "will be off");
  }
  {
    // A stated zone or a date alone assumes nothing.
    const OneTask t = ReadTask(
        "a", {{"DATE", "2024-06-01T14:00Z"}, {"TIMEZONE", "Europe/Berlin"}});
    EXPECT_EQ(t.task().due, (When{"2024-06-01", "14:00", "UTC"}));
    EXPECT_THAT(t.task().warnings, IsEmpty());
    EXPECT_EQ(t.read.doc.mapping.size(), 8u);
  }
  {
    const OneTask t =
        ReadTask("a", {{"DATE", "15. März"}, {"DATE_LANG", "de"}});
    EXPECT_FALSE(t.task().due);
    EXPECT_THAT(t.task().losses,
                ElementsAre(Loss{"date_language", "DATE", "15. März", "dropped",
                                 "it is written in \"de\", and only dates "
                                 "written in English or as numbers are read",
                                 0}));
    const OneTask iso =
        ReadTask("a", {{"DATE", "2024-03-15"}, {"DATE_LANG", "de"}});
    EXPECT_EQ(iso.task().due, (When{"2024-03-15", "", ""}));
    // A German repeat is not read as a repeat.
    const OneTask every =
        ReadTask("a", {{"DATE", "every day"}, {"DATE_LANG", "de"}});
    EXPECT_THAT(Codes(every.task().losses), ElementsAre("date_language"));
    EXPECT_FALSE(every.task().recur);
  }
}

TEST(Todoist, AssumedZonesNote) {
  std::string data = kHeader;
  for (const char* zone :
       {"Europe/Berlin", "Asia/Tokyo", "Europe/Berlin", "America/New_York",
        "Europe/Paris", "Africa/Cairo", "Australia/Sydney", "Europe/Rome"}) {
    data += Task("a", {{"DATE", "2024-06-01 09:00"}, {"TIMEZONE", zone}});
  }
  const readResult r = Read(data);
  ASSERT_EQ(r.doc.mapping.size(), 9u);
  EXPECT_EQ(r.doc.mapping[8].Source, "TIMEZONE");
  EXPECT_EQ(r.doc.mapping[8].Target, "time zone");
  EXPECT_THAT(r.doc.mapping[8].Rule,
              ::testing::HasSubstr("account (Europe/Berlin, Asia/Tokyo, "
                                   "America/New_York, Europe/Paris, "
                                   "Africa/Cairo and 2 more), and"));
}

TEST(Todoist, RecurringDates) {
  {
    const OneTask t = ReadTask("a", {{"DATE", "every day"}});
    const node& n = t.task();
    EXPECT_EQ(n.due, (When{"2024-05-15", "", ""}));
    ASSERT_TRUE(n.recur);
    EXPECT_EQ(n.recur->cookie, "++1d");
    EXPECT_EQ(n.recur->source, "every day");
    EXPECT_THAT(n.warnings,
                ElementsAre(Warning{"recurrence_start_assumed",
                                    "the export does not say when \"every "
                                    "day\" is next due; it starts on "
                                    "2024-05-15",
                                    "DATE", "every day", 2}));
  }
  {
    const OneTask t = ReadTask("a", {{"DATE", "Every!  3 days"}});
    ASSERT_TRUE(t.task().recur);
    EXPECT_EQ(t.task().recur->cookie, ".+3d");
    EXPECT_TRUE(t.task().recur->fromCompletion);
    EXPECT_EQ(ReadTask("a", {{"DATE", "after 2 weeks"}}).task().recur->cookie,
              ".+2w");
    EXPECT_EQ(ReadTask("a", {{"DATE", "ev other week"}}).task().recur->cookie,
              "++2w");
    EXPECT_EQ(ReadTask("a", {{"DATE", "everyday"}}).task().recur->cookie,
              "++1d");
    EXPECT_EQ(ReadTask("a", {{"DATE", "every workday"}}).task().recur->cookie,
              "w:mon,tue,wed,thu,fri");
    EXPECT_EQ(ReadTask("a", {{"DATE", "fortnightly"}}).task().recur->cookie,
              "++2w");
  }
  {
    const OneTask t =
        ReadTask("a", {{"DATE", "every day at 9am starting 2024-07-01"}});
    EXPECT_EQ(t.task().due, (When{"2024-07-01", "09:00", ""}));
    EXPECT_THAT(t.task().warnings, IsEmpty());
    EXPECT_EQ(t.task().recur->cookie, "++1d");
    const OneTask zoned =
        ReadTask("a", {{"DATE", "every day at 9am from 1 July 2024"},
                       {"TIMEZONE", "Europe/Berlin"}});
    EXPECT_EQ(zoned.task().due, (When{"2024-07-01", "09:00", "Europe/Berlin"}));
    EXPECT_THAT(Codes(zoned.task().warnings), ElementsAre("timezone_assumed"));
  }
  {
    const OneTask t =
        ReadTask("a", {{"DATE", "every week until 2024-12-31 for 3 months"},
                       {"DEADLINE", "2024-06-10"}});
    const node& n = t.task();
    EXPECT_EQ(n.start, (When{"2024-05-15", "", ""}));
    EXPECT_EQ(n.due, (When{"2024-06-10", "", ""}));
    EXPECT_EQ(n.repeatsFrom, "DATE");
    ASSERT_TRUE(n.recur);
    EXPECT_EQ(n.recur->anchor, "scheduled");
    constexpr char kEnd[] =
        "the end of a repeat is not kept; this one keeps repeating until you "
        "stop it";
    EXPECT_THAT(n.losses,
                ElementsAre(Loss{"repeat_end", "DATE end", "until 2024-12-31",
                                 "dropped", kEnd, 0},
                            Loss{"repeat_end", "DATE end", "for 3 months",
                                 "dropped", kEnd, 0}));
  }
  {
    const OneTask t = ReadTask("a", {{"DATE", "every! monday"}});
    const node& n = t.task();
    EXPECT_EQ(n.due, (When{"2024-05-20", "", ""}));
    EXPECT_FALSE(n.recur);
    EXPECT_THAT(Codes(n.warnings), ElementsAre("recurrence_start_assumed"));
    EXPECT_THAT(n.losses,
                ElementsAre(Loss{"repeat_unsupported", "DATE", "every! monday",
                                 "dropped",
                                 "a repeat counted from completion can only be "
                                 "a plain interval; the task is imported once, "
                                 "on 2024-05-20",
                                 0}));
  }
  {
    const OneTask t = ReadTask("a", {{"DATE", "every blue moon"}});
    EXPECT_FALSE(t.task().due);
    EXPECT_THAT(t.task().warnings, IsEmpty());
    EXPECT_THAT(t.task().losses,
                ElementsAre(Loss{"repeat_unsupported", "DATE",
                                 "every blue moon", "dropped",
                                 "this repeat has no exact equivalent; the "
                                 "task is imported without a date",
                                 0}));
    const OneTask once = ReadTask(
        "a", {{"DATE", "every blue moon starting 2024-06-02 at noonish"}});
    EXPECT_EQ(once.task().due, (When{"2024-06-02", "", ""}));
    EXPECT_THAT(Codes(once.task().losses),
                ElementsAre("time_unreadable", "repeat_unsupported"));
    EXPECT_EQ(once.task().losses[0].Field, "DATE time");
    EXPECT_EQ(once.task().losses[0].Value, "noonish");
  }
}

TEST(Todoist, OldExport) {
  parser p = Parser();
  const readResult r = p.parseTodoist(Fixture("todoist_old.csv"));
  ASSERT_FALSE(r.refusal) << r.refusal->Message;
  const document& doc = r.doc;
  EXPECT_THAT(doc.warnings, IsEmpty());
  EXPECT_THAT(Titles(doc.roots),
              ElementsAre("Plan the garden", "Build raised bed",
                          "Water the seedlings"));
  const node& plan = *doc.roots[0];
  EXPECT_THAT(plan.tags, ElementsAre("home"));
  ASSERT_EQ(plan.children.size(), 1u);
  const node& seeds = *plan.children[0];
  EXPECT_EQ(seeds.title, "Order seeds");
  EXPECT_THAT(seeds.tags, ElementsAre("shop", "garden"));
  EXPECT_EQ(seeds.priority, "C");
  // A date without a year: the next 4 January, with a warning.
  EXPECT_EQ(seeds.due, (When{"2025-01-04", "", ""}));
  EXPECT_THAT(seeds.warnings,
              ElementsAre(Warning{"relative_date",
                                  "\"4 Jan\" names no year and was read "
                                  "relative to today as 2025-01-04",
                                  "DATE", "4 Jan", 3}));
  EXPECT_THAT(Codes(seeds.losses), ElementsAre("author", "comment"));
  ASSERT_EQ(seeds.notes.size(), 1u);
  EXPECT_EQ(
      seeds.notes[0],
      "Ask the shop about:\n\n- tomatoes\n- runner beans\n\nCloses at 6.");
  // INDENT 3 and 4 below it.
  ASSERT_EQ(seeds.children.size(), 1u);
  EXPECT_EQ(seeds.children[0]->children.at(0)->title, "Check prices");
  EXPECT_EQ(seeds.children[0]->children.at(0)->depth, 4);

  const node& bed = *doc.roots[1];
  EXPECT_EQ(bed.line, 13);
  EXPECT_EQ(bed.priority, "A");
  EXPECT_EQ(bed.due, (When{"2024-03-10", "09:00", "Europe/Berlin"}));
  EXPECT_THAT(Codes(bed.losses), ElementsAre("author", "assignee"));
  EXPECT_THAT(Titles(bed.children), ElementsAre("Buy timber"));

  const node& water = *doc.roots[2];
  ASSERT_TRUE(water.recur);
  EXPECT_EQ(water.recur->cookie, "++1d");
  EXPECT_THAT(water.notes, ElementsAre("Use the rain barrel"));
  EXPECT_EQ(doc.mapping.size(), 9u);
  EXPECT_EQ(p.assumedZones, std::vector<std::string>{"Europe/Berlin"});
}

TEST(Todoist, CurrentExport) {
  const readResult r = Read(Fixture("todoist_current.csv"));
  ASSERT_FALSE(r.refusal) << r.refusal->Message;
  const document& doc = r.doc;
  EXPECT_THAT(doc.warnings, IsEmpty());
  EXPECT_THAT(
      doc.losses,
      ElementsAre(Loss{"view_setting", "meta", "view_style=list", "dropped",
                       "project view settings are not imported", 2}));
  EXPECT_THAT(Titles(doc.roots),
              ElementsAre("Renew passport", "Errands", "Someday"));
  const node& passport = *doc.roots[0];
  EXPECT_EQ(passport.start, (When{"2024-06-01", "", ""}));
  EXPECT_EQ(passport.due, (When{"2024-06-10", "", ""}));

  const node& errands = *doc.roots[1];
  EXPECT_THAT(Codes(errands.losses), ElementsAre("view_setting"));
  EXPECT_THAT(Titles(errands.children),
              ElementsAre("Buy milk", "Return library books"));
  const node& milk = *errands.children[0];
  EXPECT_THAT(milk.tags, ElementsAre("shop"));
  EXPECT_THAT(milk.notes, ElementsAre("Semi-skimmed"));
  EXPECT_THAT(Codes(milk.losses), ElementsAre("author"));
  const node& books = *errands.children[1];
  EXPECT_THAT(books.notes, ElementsAre("Two books:\nthe atlas and the novel"));
  EXPECT_EQ(books.due, (When{"2024-06-03", "14:00", "Europe/Berlin"}));
  EXPECT_THAT(Codes(books.losses), ElementsAre("author", "duration"));
  const node& parcel = *books.children.at(0);
  EXPECT_THAT(parcel.notes, ElementsAre("Counter closes at noon"));
  EXPECT_THAT(Codes(parcel.losses),
              ElementsAre("author", "assignee", "comment"));

  const node& someday = *doc.roots[2];
  EXPECT_THAT(someday.losses, IsEmpty());
  const node& juggle = *someday.children.at(0);
  ASSERT_TRUE(juggle.recur);
  EXPECT_EQ(juggle.recur->cookie, ".+2w");
  EXPECT_EQ(juggle.due, (When{"2024-05-15", "", ""}));
}

}  // namespace
}  // namespace zorvil::importer::internal
