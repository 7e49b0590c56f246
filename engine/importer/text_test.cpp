/*
 * Checks how indented plain text, headings, check boxes and @parameters are read into a tree of
 * projects and tasks. Input goes as a string through Read, or through Item on top of it for a
 * single line, and a new parser pinned to one day and zone handles each call, so results are
 * repeatable and no state passes between inputs. The checks cover the tree and also the Warnings
 * and Losses that record what was assumed, changed or dropped. The first two tests call the line
 * scanner and the text helpers directly, and one test reads a sample file from the test data
 * directory.
 */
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

// The fixed day and zone make relative input repeatable: "friday" resolves to 2024-05-17, two days
// after the day set here. Moving the day would change expected dates in the tests below.
parser Parser() {
  Environment env;
  env.Today = temporal::Date{2024, 5, 15};  // a Wednesday
  env.Timezone = "Europe/Berlin";
  return parser(Options{}, env);
}

// Each call gets its own parser, so item counts and other parser state from one input cannot
// affect the next.
readResult Read(std::string_view data) { return Parser().parseText(data); }

// A one-line file's item.
node Item(std::string line) {
  readResult r = Read(line);
  // EXPECT is used because the ASSERT macros need a function that returns void. With no root at
  // all, at(0) then throws instead of reading past the end.
  EXPECT_EQ(r.Doc.Roots.size(), 1u) << line;
  // Moved out because r owns the tree and ends with this call.
  return std::move(*r.Doc.Roots.at(0));
}

TEST(LineScanner, EndsAndNumbers) {
  lineScanner lines{"a\nb\r\nc\rd\n\n\re"};
  std::vector<std::pair<std::string, int>> got;
  while (auto l = lines.next()) got.emplace_back(l->Text, l->Number);
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, int>{"a", 1},
                               std::pair<std::string, int>{"b", 2},
                               std::pair<std::string, int>{"c", 3},
                               std::pair<std::string, int>{"d", 4},
                               std::pair<std::string, int>{"", 5},
                               std::pair<std::string, int>{"", 6},
                               std::pair<std::string, int>{"e", 7}));
  // A closing line end does not open an empty last line, so the second call finds nothing.
  lineScanner ended{"a\r\n"};
  EXPECT_TRUE(ended.next());
  EXPECT_FALSE(ended.next());
  // Empty input has no lines, rather than one empty line.
  EXPECT_FALSE(lineScanner{""}.next());
}

// Structured means that a bullet, number or check box starts some line; Outlined means a heading
// of one to six # signs or a title ending in a colon. After that colon only known parameters may
// follow, so "Home: @important" does not count.
TEST(TextLines, Grammar) {
  struct Case {
    std::string Line;
    bool Structured, Outlined;
  } cases[] = {
      {"- [ ] Pay rent", true, false},
      {"[x] Pay rent", true, false},
      {"* [X]\tPay rent", true, false},
      {"- [ ]", true, false},  // a bullet line titled "[ ]"
      {"[ ]", false, false},
      {"1. Buy milk", true, false},
      {"2) Call Anna", true, false},
      {"\xE2\x80\xA2 Dot", true, false},
      {"-Dash", false, false},
      {"12 Buy", false, false},
      {"# Home", false, true},
      {"###### Six", false, true},
      {"####### Seven", false, false},
      {"#Home", false, false},
      {"Errands:", false, true},
      {"Errands: @due(friday) @flagged", false, true},
      {":", false, false},
      {"Note: call back", false, false},
      {"See https://x.example/a:", false, false},
      {"Home: @important", false, false},
      {"- Errands:", true, false},
  };
  for (const Case& c : cases) {
    // The line under test stands second, indented and with trailing spaces, so the answer cannot
    // depend on the first line or on column zero.
    EXPECT_EQ(textStructured("plain\n  " + c.Line + "  \n"), c.Structured)
        << c.Line;
    EXPECT_EQ(textOutlined("plain\n\t" + c.Line + "\n"), c.Outlined) << c.Line;
  }
  // Known names are cut in any letter case, but only where the @ follows white space: @due(fri)
  // and @Flagged go, while x@tags(a) and @other(b) stay. Inner spaces are kept, which leaves four
  // after "Call"; just the two ends are trimmed.
  EXPECT_EQ(textStripParams(" Call  @due(fri) @Flagged x@tags(a) @other(b) "),
            "Call    x@tags(a) @other(b)");
  // The opposite selection, joined by single spaces. A parenthesis that is never closed gives no
  // value, so "@due(x" comes back as a bare @due.
  EXPECT_EQ(textOnlyParams("Call @due( fri ) @other @DONE @due(x"),
            "@due( fri ) @DONE @due");
  // The @ of @due plus 200 more makes 201, one past the limit of 200. Above it nothing on the line
  // is read as a parameter, so one helper returns the whole line and the other returns nothing.
  const std::string ats = "Call @due(fri) " + std::string(200, '@');
  EXPECT_EQ(textStripParams(" " + ats), ats);
  EXPECT_EQ(textOnlyParams(ats), "");
  EXPECT_TRUE(textProjectLine("Errands: @due(friday)"));
  EXPECT_FALSE(textProjectLine("Errands"));
}

// Heading level sets the nesting, and "# Work" closes both Home and Garden. The closing ## is not
// part of Garden's title.
TEST(Text, HeadingsNest) {
  const readResult r =
      Read("# Home\n## Garden ##\n- Dig\n  - Deeper\n# Work\n- Mail\n");
  ASSERT_FALSE(r.Refusal);
  const auto& roots = r.Doc.Roots;
  EXPECT_THAT(Titles(roots), ElementsAre("Home", "Work"));
  ASSERT_EQ(roots[0]->Children.size(), 1u);
  const node& garden = *roots[0]->Children[0];
  EXPECT_EQ(garden.Title, "Garden");
  EXPECT_TRUE(garden.Project);
  EXPECT_THAT(Titles(garden.Children), ElementsAre("Dig"));
  EXPECT_THAT(Titles(garden.Children[0]->Children), ElementsAre("Deeper"));
  // Headings add nothing to the depth: Dig is 1 and Deeper is 2, although two headings stand above
  // them.
  EXPECT_EQ(garden.Children[0]->Children[0]->Depth, 2);
  EXPECT_THAT(Titles(roots[1]->Children), ElementsAre("Mail"));
  EXPECT_EQ(r.Doc.Mapping.size(), 6u);
}

// The project line turns into a task because its parent is one, yet it keeps its own subtasks. The
// depth of 2 counts Call as level 1.
TEST(Text, ProjectUnderATaskBecomesATask) {
  const readResult r = Read("- Call\n  Errands: @due(friday)\n    - Milk\n");
  ASSERT_FALSE(r.Refusal);
  const node& call = *r.Doc.Roots.at(0);
  ASSERT_EQ(call.Children.size(), 1u);
  const node& errands = *call.Children[0];
  EXPECT_EQ(errands.Title, "Errands");
  EXPECT_FALSE(errands.Project);
  EXPECT_EQ(errands.Depth, 2);
  EXPECT_THAT(errands.Warnings,
              ElementsAre(Warning{"structure",
                                  "a project cannot sit under a task; it is "
                                  "imported as a task with subtasks",
                                  "project", "Errands", 2}));
  // Read as a project line first: its parameter is a project's.
  EXPECT_THAT(Codes(errands.Losses), ElementsAre("project_field"));
  EXPECT_THAT(Titles(errands.Children), ElementsAre("Milk"));
}

TEST(Text, ProjectLinesAndNotes) {
  const readResult r = Read(
      "Errands: @parallel(true) @autodone(false) @due(2024-06-01) "
      "@parallel(false)\n"
      "  Pick up at noon\n"
      "\t- Milk\n"
      "\t\tsemi-skimmed\n"
      "\n"
      "\t\t  two litres\n"
      "  Note: call back\n"
      "Top: loose\n");
  ASSERT_FALSE(r.Refusal);
  const document& doc = r.Doc;
  const node& errands = *doc.Roots.at(0);
  EXPECT_TRUE(errands.Project);
  EXPECT_EQ(errands.Title, "Errands");
  EXPECT_FALSE(errands.Due);
  constexpr char kReason[] =
      "a project is imported as a heading; its dates, status and settings "
      "are not kept";
  // Only two of the four settings are reported: @parallel(true) and @autodone(false) ask for
  // nothing that gets lost, so they pass in silence.
  EXPECT_THAT(
      errands.Losses,
      ElementsAre(
          Loss{"project_field", "@due", "2024-06-01", "dropped", kReason, 0},
          Loss{"project_field", "@parallel", "false", "dropped", kReason, 0}));
  // This line came before Milk, while Errands was still the innermost open item. "Note: call back"
  // has the same indent but comes after Milk was opened, so it is loose text.
  EXPECT_THAT(errands.Notes, ElementsAre("Pick up at noon"));
  const node& milk = *errands.Children.at(0);
  // Notes are trimmed, and the blank line between them neither ends the note nor adds an empty
  // one.
  EXPECT_THAT(milk.Notes, ElementsAre("semi-skimmed", "two litres"));
  // Only the innermost open item takes notes, and only from deeper lines.
  EXPECT_THAT(Codes(doc.Warnings), ElementsAre("structure", "structure"));
  EXPECT_EQ(doc.Warnings[0].Value, "Note: call back");
  EXPECT_EQ(doc.Warnings[1],
            (Warning{"structure",
                     "line 8 is neither a task nor a note under one; it is not "
                     "imported",
                     "line", "Top: loose", 8}));
  EXPECT_EQ(doc.Losses.at(1),
            (Loss{"loose_text", "line", "Top: loose", "dropped",
                  "text that is not a task, a heading or a note under a task "
                  "is not imported",
                  8}));
}

TEST(Text, LooseTextBetweenOpenItems) {
  // Deeper than the outer item but not than the innermost one.
  const readResult r = Read("- A\n        - B\n    between\n");
  EXPECT_THAT(Codes(r.Doc.Losses), ElementsAre("loose_text"));
  EXPECT_THAT(r.Doc.Roots[0]->Notes, IsEmpty());
}

// With no bullet, heading or project line in the input, each non-blank line becomes a task and the
// indent alone nests them. "Call Anna: later" is no project line because plain text follows the
// colon.
TEST(Text, PlainTextIsAListOfTasks) {
  const readResult r = Read("Buy milk\n\tSkimmed\nCall Anna: later\r\n\r\n");
  ASSERT_FALSE(r.Refusal);
  EXPECT_THAT(Titles(r.Doc.Roots), ElementsAre("Buy milk", "Call Anna: later"));
  EXPECT_THAT(Titles(r.Doc.Roots[0]->Children), ElementsAre("Skimmed"));
  EXPECT_THAT(r.Doc.Warnings, IsEmpty());
}

// A closed task without a date is a warning, a readable @done date is silent, and an unreadable
// one is a loss. The last case has no warning as well, so the same problem is reported once.
TEST(Text, CheckBoxes) {
  const node open = Item("- [ ] Pay rent");
  EXPECT_FALSE(open.Completed);
  EXPECT_THAT(open.Warnings, IsEmpty());
  const node done = Item("- [x] Pay rent");
  EXPECT_TRUE(done.Completed);
  EXPECT_THAT(done.Warnings,
              ElementsAre(Warning{"completion_date_unknown",
                                  "the file does not say when this was "
                                  "completed; it is closed as of today",
                                  "[x]", "", 1}));
  const node dated = Item("[X] Pay rent @done(2024-05-02)");
  EXPECT_EQ(dated.ClosedOn, "2024-05-02");
  EXPECT_THAT(dated.Warnings, IsEmpty());
  const node bare = Item("- Pay rent @done");
  EXPECT_TRUE(bare.Completed);
  // The field names the mark that closed the task: "@done" here, "[x]" for the check box above.
  EXPECT_EQ(bare.Warnings.at(0).Field, "@done");
  const node unreadable = Item("- Pay rent @done(whenever)");
  EXPECT_TRUE(unreadable.ClosedLost);
  EXPECT_THAT(unreadable.Warnings, IsEmpty());
  EXPECT_THAT(
      unreadable.Losses,
      ElementsAre(Loss{"completion_date", "@done", "whenever", "changed",
                       "the completion date could not be read; the "
                       "task is closed as of today",
                       0}));
}

TEST(Text, Parameters) {
  // @someday is not a known parameter, so it stays in the title, while @due is cut out of the
  // middle. The date was worked out from the current day, hence the warning.
  const node call = Item("- Call Bob @due(friday) about it @someday");
  EXPECT_EQ(call.Title, "Call Bob about it @someday");
  EXPECT_EQ(call.Due, (When{"2024-05-17", "", ""}));
  EXPECT_THAT(Codes(call.Warnings), ElementsAre("relative_date"));

  // Losses come in the order in which the parameters stand on the line, and the indexed checks
  // below rely on that. "a b" and "#c" are each changed to make a valid tag, while the empty
  // entries after the last commas vanish without a report.
  const node all = Item(
      "- All @defer(2024-05-20) @due(nope) @tags(a b, #c,,) @flagged(no) "
      "@planned(2024-05-21) @autodone(true) @estimate(1h) @parallel(false) "
      "@repeat-anchor-date(datePlanned)");
  EXPECT_EQ(all.Title, "All");
  EXPECT_EQ(all.Start, (When{"2024-05-20", "", ""}));
  EXPECT_FALSE(all.Due);
  EXPECT_THAT(all.Tags, ElementsAre("a-b", "c"));
  EXPECT_THAT(Codes(all.Losses),
              ElementsAre("date_unreadable", "tag_changed", "tag_changed",
                          "flag", "planned_date", "auto_complete", "duration",
                          "sequential", "repeat_unsupported"));
  EXPECT_EQ(all.Losses[0], (Loss{"date_unreadable", "@due", "nope", "dropped",
                                 "it could not be read as a date", 0}));
  // A flag is reported as "true" whatever stands in its parentheses, here "no".
  EXPECT_EQ(all.Losses[3].Value, "true");
  EXPECT_EQ(all.Losses[8].Reason,
            "a repeat is counted from the deadline or the start date; one "
            "counted from a planned date is not imported");

  // With the @ of @due this makes 202 signs, so even the well-formed parameter at the end stays in
  // the title and sets no deadline.
  const node many = Item("- " + std::string(201, '@') + " @due(friday)");
  EXPECT_EQ(many.Title, std::string(201, '@') + " @due(friday)");
  EXPECT_FALSE(many.Due);
  EXPECT_THAT(many.Warnings,
              ElementsAre(Warning{"unreadable_value",
                                  "the line holds more than 200 @ signs; none "
                                  "was read as a parameter and the whole line "
                                  "is the title",
                                  "@", "", 1}));
}

TEST(Text, RepeatParameters) {
  const node weekly =
      Item("- Gym @due(2024-05-13) @repeat-rule(FREQ=WEEKLY;BYDAY=WE,MO)");
  ASSERT_TRUE(weekly.Recur);
  // The days come out in week order, although the rule names Wednesday first.
  EXPECT_EQ(weekly.Recur->Cookie, "w:mon,wed");

  const node anchored = Item(
      "- Gym @defer(2024-05-13) @due(2024-05-14) "
      "@repeat-anchor-date(dateToStart) @repeat-rule(FREQ=DAILY)");
  ASSERT_TRUE(anchored.Recur);
  // The anchor parameter moves the repeat from the deadline to the start date, and RepeatsFrom
  // names the parameter that supplied that date.
  EXPECT_EQ(anchored.Recur->Anchor, "scheduled");
  EXPECT_EQ(anchored.RepeatsFrom, "@defer");

  // The schedule type stands before the rule it modifies, so parameters must be combined after the
  // whole line is read. Counting from completion gives the ".+" prefix.
  const node completion = Item(
      "- Water @repeat-schedule-type(from-completion) @due(2024-05-13) "
      "@repeat-rule(FREQ=DAILY;INTERVAL=3)");
  ASSERT_TRUE(completion.Recur);
  EXPECT_EQ(completion.Recur->Cookie, ".+3d");

  const node no_rule =
      Item("- Water @repeat-method(start-after-completion) @due(2024-05-13)");
  EXPECT_THAT(no_rule.Losses,
              ElementsAre(Loss{
                  "repeat_without_rule", "@repeat-method", "from completion",
                  "dropped", "there is no repeat rule for it to apply to", 0}));
  const node bad_rule = Item(
      "- Water @repeat-method(due-after-completion) "
      "@repeat-rule(FREQ=DAILY;X)");
  // The unreadable rule is the only loss; the repeat method is not reported a second time as
  // lacking a rule.
  EXPECT_THAT(Codes(bad_rule.Losses), ElementsAre("repeat_unreadable"));
  EXPECT_EQ(bad_rule.Losses[0].Reason,
            "the rule could not be read: recurrence part \"X\" has no value");

  const node three = Item(
      "- Dates @due(2024-01-01) @repeat-rule(FREQ=YEARLY;BYMONTH=1;"
      "BYMONTHDAY=1) @repeat-rule(FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=4) "
      "@repeat-rule(FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=25)");
  EXPECT_FALSE(three.Recur);
  // Several rules on one task give no repeat at all and one combined loss, not a loss for each
  // rule.
  EXPECT_THAT(Codes(three.Losses), ElementsAre("repeat_multiple"));
  EXPECT_THAT(three.Losses[0].Value, ::testing::HasSubstr("1 more"));
}

std::string Fixture(const std::string& name) {
  // Binary mode keeps the line ends as they are in the file. A file that cannot be opened gives an
  // empty string, so the failure shows up in the caller's checks.
  std::ifstream in(std::string(ZORVIL_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Text, TaskPaperExport) {
  const readResult r = Read(Fixture("taskpaper.txt"));
  ASSERT_FALSE(r.Refusal);
  const document& doc = r.Doc;
  EXPECT_THAT(doc.Warnings, IsEmpty());
  EXPECT_THAT(doc.Losses, IsEmpty());
  EXPECT_THAT(Titles(doc.Roots), ElementsAre("Home", "Work"));
  const node& home = *doc.Roots[0];
  EXPECT_THAT(home.Losses, IsEmpty());
  // @context(work) stays in the title because it is not a known parameter, even though "work" is
  // also among the tags checked below.
  EXPECT_THAT(Titles(home.Children),
              ElementsAre("Fix the gate @context(work)", "Water the plants",
                          "Pay rent", "Call the plumber"));

  const node& gate = *home.Children[0];
  EXPECT_THAT(gate.Tags, ElementsAre("work", "now"));
  EXPECT_EQ(gate.Due, (When{"2024-05-01", "17:00", ""}));
  EXPECT_THAT(gate.Notes,
              ElementsAre("The hinges are rusty.", "Buy oil first."));
  EXPECT_THAT(gate.Losses, IsEmpty());

  const node& water = *home.Children[1];
  EXPECT_FALSE(water.Recur);
  // The expected value is taken from the loss itself, so this match rests on the other fields.
  EXPECT_THAT(water.Losses,
              ElementsAre(Loss{"repeat_unsupported", "@repeat-rule",
                               water.Losses.at(0).Value, "dropped",
                               "no exact equivalent: a repeat counted from "
                               "completion can only be a plain interval",
                               0}));

  const node& rent = *home.Children[2];
  ASSERT_TRUE(rent.Recur);
  EXPECT_EQ(rent.Recur->Cookie, "m:1");

  const node& plumber = *home.Children[3];
  EXPECT_TRUE(plumber.Completed);
  EXPECT_EQ(plumber.ClosedOn, "2024-04-02");
  EXPECT_THAT(plumber.Warnings, IsEmpty());

  const node& work = *doc.Roots[1];
  EXPECT_THAT(Codes(work.Losses),
              ElementsAre("project_field", "project_field"));
  EXPECT_EQ(work.Losses[0].Field, "@parallel");
  EXPECT_EQ(work.Losses[1].Field, "@autodone");
  const node& report = *work.Children.at(0);
  EXPECT_EQ(report.Start, (When{"2024-05-02", "", ""}));
  EXPECT_EQ(report.Due, (When{"2024-05-10", "", ""}));
  EXPECT_THAT(Codes(report.Losses), ElementsAre("flag"));
  const node& numbers = *report.Children.at(0);
  EXPECT_THAT(Codes(numbers.Losses), ElementsAre("duration"));
  EXPECT_THAT(numbers.Notes, ElementsAre("Ask finance for Q1."));
  // Line counts from the top of the sample file, so adding or removing lines above this task
  // changes the number.
  EXPECT_EQ(numbers.Line, 12);
}

TEST(Text, DepthAndItemLimits) {
  std::string deep;
  for (int i = 0; i < 6; ++i) deep += std::string(i, ' ') + "- t\n";
  const readResult too_deep = Read(deep);
  ASSERT_TRUE(too_deep.Refusal);
  EXPECT_EQ(too_deep.Refusal->Reason, "too_deep");
  EXPECT_EQ(too_deep.Refusal->Line, 5);

  std::string many;
  for (int i = 0; i < 10005; ++i) many += "- t\n";
  const readResult r = Read(many);
  ASSERT_TRUE(r.Refusal);
  EXPECT_EQ(r.Refusal->Reason, "too_many_items");
  // Reading stops at the first item past 10000, so the count is 10001 and not the 10005 in the
  // input.
  EXPECT_EQ(r.Doc.Counts->Items, 10001);
}

}  // namespace
}  // namespace zorvil::importer::internal
