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

parser Parser() {
  Environment env;
  env.Today = temporal::Date{2024, 5, 15};  // a Wednesday
  env.Timezone = "Europe/Berlin";
  return parser(Options{}, env);
}

readResult Read(std::string_view data) { return Parser().parseText(data); }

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

// A one-line file's item.
node Item(std::string line) {
  readResult r = Read(line);
  EXPECT_EQ(r.doc.roots.size(), 1u) << line;
  return std::move(*r.doc.roots.at(0));
}

TEST(LineScanner, EndsAndNumbers) {
  lineScanner lines{"a\nb\r\nc\rd\n\n\re"};
  std::vector<std::pair<std::string, int>> got;
  while (auto l = lines.next()) got.emplace_back(l->text, l->number);
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, int>{"a", 1},
                               std::pair<std::string, int>{"b", 2},
                               std::pair<std::string, int>{"c", 3},
                               std::pair<std::string, int>{"d", 4},
                               std::pair<std::string, int>{"", 5},
                               std::pair<std::string, int>{"", 6},
                               std::pair<std::string, int>{"e", 7}));
  lineScanner ended{"a\r\n"};
  EXPECT_TRUE(ended.next());
  EXPECT_FALSE(ended.next());
  EXPECT_FALSE(lineScanner{""}.next());
}

TEST(TextLines, Grammar) {
  struct Case {
    std::string line;
    bool structured, outlined;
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
    EXPECT_EQ(textStructured("plain\n  " + c.line + "  \n"), c.structured)
        << c.line;
    EXPECT_EQ(textOutlined("plain\n\t" + c.line + "\n"), c.outlined) << c.line;
  }
  EXPECT_EQ(textStripParams(" Call  @due(fri) @Flagged x@tags(a) @other(b) "),
            "Call    x@tags(a) @other(b)");
  EXPECT_EQ(textOnlyParams("Call @due( fri ) @other @DONE @due(x"),
            "@due( fri ) @DONE @due");
  const std::string ats = "Call @due(fri) " + std::string(200, '@');
  EXPECT_EQ(textStripParams(" " + ats), ats);
  EXPECT_EQ(textOnlyParams(ats), "");
  EXPECT_TRUE(textProjectLine("Errands: @due(friday)"));
  EXPECT_FALSE(textProjectLine("Errands"));
}

TEST(Text, HeadingsNest) {
  const readResult r =
      Read("# Home\n## Garden ##\n- Dig\n  - Deeper\n# Work\n- Mail\n");
  ASSERT_FALSE(r.refusal);
  const auto& roots = r.doc.roots;
  EXPECT_THAT(Titles(roots), ElementsAre("Home", "Work"));
  ASSERT_EQ(roots[0]->children.size(), 1u);
  const node& garden = *roots[0]->children[0];
  EXPECT_EQ(garden.title, "Garden");
  EXPECT_TRUE(garden.project);
  EXPECT_THAT(Titles(garden.children), ElementsAre("Dig"));
  EXPECT_THAT(Titles(garden.children[0]->children), ElementsAre("Deeper"));
  EXPECT_EQ(garden.children[0]->children[0]->depth, 2);
  EXPECT_THAT(Titles(roots[1]->children), ElementsAre("Mail"));
  EXPECT_EQ(r.doc.mapping.size(), 6u);
}

TEST(Text, ProjectUnderATaskBecomesATask) {
  const readResult r = Read("- Call\n  Errands: @due(friday)\n    - Milk\n");
  ASSERT_FALSE(r.refusal);
  const node& call = *r.doc.roots.at(0);
  ASSERT_EQ(call.children.size(), 1u);
  const node& errands = *call.children[0];
  EXPECT_EQ(errands.title, "Errands");
  EXPECT_FALSE(errands.project);
  EXPECT_EQ(errands.depth, 2);
  EXPECT_THAT(errands.warnings,
              ElementsAre(Warning{"structure",
                                  "a project cannot sit under a task; it is "
                                  "imported as a task with subtasks",
                                  "project", "Errands", 2}));
  // Read as a project line first: its parameter is a project's.
  EXPECT_THAT(Codes(errands.losses), ElementsAre("project_field"));
  EXPECT_THAT(Titles(errands.children), ElementsAre("Milk"));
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
  ASSERT_FALSE(r.refusal);
  const document& doc = r.doc;
  const node& errands = *doc.roots.at(0);
  EXPECT_TRUE(errands.project);
  EXPECT_EQ(errands.title, "Errands");
  EXPECT_FALSE(errands.due);
  constexpr char kReason[] =
      "a project is imported as a heading; its dates, status and settings "
      "are not kept";
  EXPECT_THAT(
      errands.losses,
      ElementsAre(
          Loss{"project_field", "@due", "2024-06-01", "dropped", kReason, 0},
          Loss{"project_field", "@parallel", "false", "dropped", kReason, 0}));
  EXPECT_THAT(errands.notes, ElementsAre("Pick up at noon"));
  const node& milk = *errands.children.at(0);
  EXPECT_THAT(milk.notes, ElementsAre("semi-skimmed", "two litres"));
  // Only the innermost open item takes notes, and only from deeper lines.
  EXPECT_THAT(Codes(doc.warnings), ElementsAre("structure", "structure"));
  EXPECT_EQ(doc.warnings[0].Value, "Note: call back");
  EXPECT_EQ(doc.warnings[1],
            (Warning{"structure",
                     "line 8 is neither a task nor a note under one; it is not "
                     "imported",
                     "line", "Top: loose", 8}));
  EXPECT_EQ(doc.losses.at(1),
            (Loss{"loose_text", "line", "Top: loose", "dropped",
                  "text that is not a task, a heading or a note under a task "
                  "is not imported",
                  8}));
}

TEST(Text, LooseTextBetweenOpenItems) {
  // Deeper than the outer item but not than the innermost one.
  const readResult r = Read("- A\n        - B\n    between\n");
  EXPECT_THAT(Codes(r.doc.losses), ElementsAre("loose_text"));
  EXPECT_THAT(r.doc.roots[0]->notes, IsEmpty());
}

TEST(Text, PlainTextIsAListOfTasks) {
  const readResult r = Read("Buy milk\n\tSkimmed\nCall Anna: later\r\n\r\n");
  ASSERT_FALSE(r.refusal);
  EXPECT_THAT(Titles(r.doc.roots), ElementsAre("Buy milk", "Call Anna: later"));
  EXPECT_THAT(Titles(r.doc.roots[0]->children), ElementsAre("Skimmed"));
  EXPECT_THAT(r.doc.warnings, IsEmpty());
}

TEST(Text, CheckBoxes) {
  const node open = Item("- [ ] Pay rent");
  EXPECT_FALSE(open.completed);
  EXPECT_THAT(open.warnings, IsEmpty());
  const node done = Item("- [x] Pay rent");
  EXPECT_TRUE(done.completed);
  EXPECT_THAT(done.warnings,
              ElementsAre(Warning{"completion_date_unknown",
                                  "the file does not say when this was "
                                  "completed; it is closed as of today",
                                  "[x]", "", 1}));
  const node dated = Item("[X] Pay rent @done(2024-05-02)");
  EXPECT_EQ(dated.closedOn, "2024-05-02");
  EXPECT_THAT(dated.warnings, IsEmpty());
  const node bare = Item("- Pay rent @done");
  EXPECT_TRUE(bare.completed);
  EXPECT_EQ(bare.warnings.at(0).Field, "@done");
  const node unreadable = Item("- Pay rent @done(whenever)");
  EXPECT_TRUE(unreadable.closedLost);
  EXPECT_THAT(unreadable.warnings, IsEmpty());
  EXPECT_THAT(
      unreadable.losses,
      ElementsAre(Loss{"completion_date", "@done", "whenever", "changed",
                       "the completion date could not be read; the "
                       "task is closed as of today",
                       0}));
}

TEST(Text, Parameters) {
  const node call = Item("- Call Bob @due(friday) about it @someday");
  EXPECT_EQ(call.title, "Call Bob about it @someday");
  EXPECT_EQ(call.due, (When{"2024-05-17", "", ""}));
  EXPECT_THAT(Codes(call.warnings), ElementsAre("relative_date"));

  const node all = Item(
      "- All @defer(2024-05-20) @due(nope) @tags(a b, #c,,) @flagged(no) "
      "@planned(2024-05-21) @autodone(true) @estimate(1h) @parallel(false) "
      "@repeat-anchor-date(datePlanned)");
  EXPECT_EQ(all.title, "All");
  EXPECT_EQ(all.start, (When{"2024-05-20", "", ""}));
  EXPECT_FALSE(all.due);
  EXPECT_THAT(all.tags, ElementsAre("a-b", "c"));
  EXPECT_THAT(Codes(all.losses),
              ElementsAre("date_unreadable", "tag_changed", "tag_changed",
                          "flag", "planned_date", "auto_complete", "duration",
                          "sequential", "repeat_unsupported"));
  EXPECT_EQ(all.losses[0], (Loss{"date_unreadable", "@due", "nope", "dropped",
                                 "it could not be read as a date", 0}));
  EXPECT_EQ(all.losses[3].Value, "true");
  EXPECT_EQ(all.losses[8].Reason,
            "a repeat is counted from the deadline or the start date; one "
            "counted from a planned date is not imported");

  const node many = Item("- " + std::string(201, '@') + " @due(friday)");
  EXPECT_EQ(many.title, std::string(201, '@') + " @due(friday)");
  EXPECT_FALSE(many.due);
  EXPECT_THAT(many.warnings,
              ElementsAre(Warning{"unreadable_value",
                                  "the line holds more than 200 @ signs; none "
                                  "was read as a parameter and the whole line "
                                  "is the title",
                                  "@", "", 1}));
}

TEST(Text, RepeatParameters) {
  const node weekly =
      Item("- Gym @due(2024-05-13) @repeat-rule(FREQ=WEEKLY;BYDAY=WE,MO)");
  ASSERT_TRUE(weekly.recur);
  EXPECT_EQ(weekly.recur->cookie, "w:mon,wed");

  const node anchored = Item(
      "- Gym @defer(2024-05-13) @due(2024-05-14) "
      "@repeat-anchor-date(dateToStart) @repeat-rule(FREQ=DAILY)");
  ASSERT_TRUE(anchored.recur);
  EXPECT_EQ(anchored.recur->anchor, "scheduled");
  EXPECT_EQ(anchored.repeatsFrom, "@defer");

  const node completion = Item(
      "- Water @repeat-schedule-type(from-completion) @due(2024-05-13) "
      "@repeat-rule(FREQ=DAILY;INTERVAL=3)");
  ASSERT_TRUE(completion.recur);
  EXPECT_EQ(completion.recur->cookie, ".+3d");

  const node no_rule =
      Item("- Water @repeat-method(start-after-completion) @due(2024-05-13)");
  EXPECT_THAT(no_rule.losses,
              ElementsAre(Loss{
                  "repeat_without_rule", "@repeat-method", "from completion",
                  "dropped", "there is no repeat rule for it to apply to", 0}));
  const node bad_rule = Item(
      "- Water @repeat-method(due-after-completion) "
      "@repeat-rule(FREQ=DAILY;X)");
  EXPECT_THAT(Codes(bad_rule.losses), ElementsAre("repeat_unreadable"));
  EXPECT_EQ(bad_rule.losses[0].Reason,
            "the rule could not be read: recurrence part \"X\" has no value");

  const node three = Item(
      "- Dates @due(2024-01-01) @repeat-rule(FREQ=YEARLY;BYMONTH=1;"
      "BYMONTHDAY=1) @repeat-rule(FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=4) "
      "@repeat-rule(FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=25)");
  EXPECT_FALSE(three.recur);
  EXPECT_THAT(Codes(three.losses), ElementsAre("repeat_multiple"));
  EXPECT_THAT(three.losses[0].Value, ::testing::HasSubstr("1 more"));
}

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(ZORVIL_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Text, TaskPaperExport) {
  const readResult r = Read(Fixture("taskpaper.txt"));
  ASSERT_FALSE(r.refusal);
  const document& doc = r.doc;
  EXPECT_THAT(doc.warnings, IsEmpty());
  EXPECT_THAT(doc.losses, IsEmpty());
  EXPECT_THAT(Titles(doc.roots), ElementsAre("Home", "Work"));
  const node& home = *doc.roots[0];
  EXPECT_THAT(home.losses, IsEmpty());
  EXPECT_THAT(Titles(home.children),
              ElementsAre("Fix the gate @context(work)", "Water the plants",
                          "Pay rent", "Call the plumber"));

  const node& gate = *home.children[0];
  EXPECT_THAT(gate.tags, ElementsAre("work", "now"));
  EXPECT_EQ(gate.due, (When{"2024-05-01", "17:00", ""}));
  EXPECT_THAT(gate.notes,
              ElementsAre("The hinges are rusty.", "Buy oil first."));
  EXPECT_THAT(gate.losses, IsEmpty());

  const node& water = *home.children[1];
  EXPECT_FALSE(water.recur);
  EXPECT_THAT(water.losses,
              ElementsAre(Loss{"repeat_unsupported", "@repeat-rule",
                               water.losses.at(0).Value, "dropped",
                               "no exact equivalent: a repeat counted from "
                               "completion can only be a plain interval",
                               0}));

  const node& rent = *home.children[2];
  ASSERT_TRUE(rent.recur);
  EXPECT_EQ(rent.recur->cookie, "m:1");

  const node& plumber = *home.children[3];
  EXPECT_TRUE(plumber.completed);
  EXPECT_EQ(plumber.closedOn, "2024-04-02");
  EXPECT_THAT(plumber.warnings, IsEmpty());

  const node& work = *doc.roots[1];
  EXPECT_THAT(Codes(work.losses),
              ElementsAre("project_field", "project_field"));
  EXPECT_EQ(work.losses[0].Field, "@parallel");
  EXPECT_EQ(work.losses[1].Field, "@autodone");
  const node& report = *work.children.at(0);
  EXPECT_EQ(report.start, (When{"2024-05-02", "", ""}));
  EXPECT_EQ(report.due, (When{"2024-05-10", "", ""}));
  EXPECT_THAT(Codes(report.losses), ElementsAre("flag"));
  const node& numbers = *report.children.at(0);
  EXPECT_THAT(Codes(numbers.losses), ElementsAre("duration"));
  EXPECT_THAT(numbers.notes, ElementsAre("Ask finance for Q1."));
  EXPECT_EQ(numbers.line, 12);
}

TEST(Text, DepthAndItemLimits) {
  std::string deep;
  for (int i = 0; i < 6; ++i) deep += std::string(i, ' ') + "- t\n";
  const readResult too_deep = Read(deep);
  ASSERT_TRUE(too_deep.refusal);
  EXPECT_EQ(too_deep.refusal->Reason, "too_deep");
  EXPECT_EQ(too_deep.refusal->Line, 5);

  std::string many;
  for (int i = 0; i < 10005; ++i) many += "- t\n";
  const readResult r = Read(many);
  ASSERT_TRUE(r.refusal);
  EXPECT_EQ(r.refusal->Reason, "too_many_items");
  EXPECT_EQ(r.doc.counts->items, 10001);
}

}  // namespace
}  // namespace zorvil::importer::internal
