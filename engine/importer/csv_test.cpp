#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "importer/internal.h"

namespace zorvil::importer::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Environment Env() {
  Environment env;
  env.Today = temporal::Date{2024, 5, 15};
  env.Timezone = "Europe/Berlin";
  return env;
}

readResult Read(std::string_view data,
                std::map<std::string, std::string> columns = {}) {
  Options options;
  options.Format = "csv";
  options.Columns = std::move(columns);
  parser p(options, Env());
  return p.parseCSV(data);
}

std::vector<std::string> Titles(const std::vector<std::unique_ptr<node>>& v) {
  std::vector<std::string> out;
  for (const auto& n : v) out.push_back(n->title);
  return out;
}

std::vector<std::string> Codes(const std::vector<Loss>& v) {
  std::vector<std::string> out;
  for (const Loss& l : v) out.push_back(l.Code);
  return out;
}

std::vector<std::string> Codes(const std::vector<Warning>& v) {
  std::vector<std::string> out;
  for (const Warning& w : v) out.push_back(w.Code);
  return out;
}

std::vector<std::optional<std::string>> Fields(const document& doc) {
  std::vector<std::optional<std::string>> out;
  for (const ColumnMapping& c : doc.columns) out.push_back(c.Field);
  return out;
}

TEST(CSVHeader, KeysAndSuggestions) {
  EXPECT_EQ(csvHeaderKey("Due_Date"), "due date");
  EXPECT_EQ(csvHeaderKey("due-date"), "due date");
  EXPECT_EQ(csvHeaderKey("  DUE  \t DATE "), "due date");
  EXPECT_EQ(csvHeaderKey("_-Task__Name-_"), "task name");
  EXPECT_EQ(csvHeaderKey("ÄRGER"), "ärger");

  // Synonym order beats column order.
  const std::vector<std::string> headers = {"Date", "Due Date", "Title"};
  EXPECT_EQ(suggestColumn(headers, "due", {}), 1u);
  EXPECT_EQ(suggestColumn(headers, "due", {false, true}), 0u);
  EXPECT_EQ(suggestColumn(headers, "due", {true, true}), std::nullopt);
  EXPECT_EQ(suggestColumn(headers, "title", {}), 2u);
  EXPECT_EQ(suggestColumn(headers, "tags", {}), std::nullopt);

  EXPECT_EQ(firstLineDelimiter("a,b;c;d\tx"), ';');
  EXPECT_EQ(firstLineDelimiter("a,b;c"), ',');  // a tie: comma first
  EXPECT_EQ(firstLineDelimiter("a\tb\"\t\t\"\n,,,,"), '\t');
  EXPECT_EQ(firstLineDelimiter("title\n,,,"), std::nullopt);

  const headerCells split = splitHeader("Task;\"Due; date\";x", ';');
  EXPECT_THAT(split.cells, ElementsAre("Task", "Due; date", "x"));
  EXPECT_FALSE(split.refusal);
  EXPECT_THAT(splitHeader("Ta\"sk,Due", ',').cells, IsEmpty());
  EXPECT_FALSE(splitHeader("Ta\"sk,Due", ',').refusal);
  const headerCells wide = splitHeader(std::string(1000, ','), ',');
  ASSERT_TRUE(wide.refusal);
  EXPECT_EQ(wide.refusal->Message,
            "line 1 has more than 1000 columns; that is not a task list");
}

TEST(CSV, ColumnsBySynonym) {
  const readResult r =
      Read("Task,Notes,Due Date\nPay rent,Bank transfer,2024-06-01\n");
  ASSERT_FALSE(r.refusal);
  const document& doc = r.doc;
  EXPECT_THAT(doc.warnings, IsEmpty());
  ASSERT_EQ(doc.columns.size(), 3u);
  EXPECT_EQ(doc.columns[2].Column, "Due Date");
  EXPECT_THAT(Fields(doc), ElementsAre("title", "notes", "due"));
  ASSERT_EQ(doc.roots.size(), 1u);
  const node& task = *doc.roots[0];
  EXPECT_EQ(task.title, "Pay rent");
  EXPECT_THAT(task.notes, ElementsAre("Bank transfer"));
  EXPECT_EQ(task.due, (When{"2024-06-01", "", ""}));
  EXPECT_EQ(task.line, 2);
  EXPECT_EQ(doc.mapping.size(), 6u);
  EXPECT_EQ(doc.mapping[3].Source, "project");
}

TEST(CSV, ExplicitlyUnmappedColumnIsUnknown) {
  const readResult r = Read("title,Due\nCall,2024-06-01\n", {{"due", " - "}});
  ASSERT_FALSE(r.refusal);
  EXPECT_THAT(Fields(r.doc), ElementsAre("title", std::nullopt));
  ASSERT_EQ(r.doc.warnings.size(), 1u);
  EXPECT_EQ(r.doc.warnings[0],
            (Warning{"unknown_column",
                     "column \"Due\" feeds no import field and is not imported",
                     "Due", "", 1}));
  const node& task = *r.doc.roots[0];
  EXPECT_FALSE(task.due);
  EXPECT_THAT(
      task.losses,
      ElementsAre(Loss{"unmapped_column", "Due", "2024-06-01", "dropped",
                       "the column feeds no import field", 0}));
}

TEST(CSV, ColumnMappingChecks) {
  struct Case {
    std::map<std::string, std::string> columns;
    std::string reason, message;
  } cases[] = {
      {{{"title", "  tASK NAME "}}, "", ""},
      {{{"Title", "Task name"}},
       "invalid_options",
       "\"Title\" is not an import field. Fields: title, notes, project, "
       "tags, priority, start, due, completed, url, id."},
      {{{"due", "When"}},
       "invalid_options",
       "the file has no column named \"When\" (for due)"},
      {{{"due", "Task name"}, {"title", "task name"}},
       "invalid_options",
       "column \"task name\" is mapped to two fields"},
      {{{"title", "-"}},
       "malformed_source",
       "no column holds the task title. Name it with a column mapping, for "
       "example title=<header>."},
  };
  for (const Case& c : cases) {
    const readResult r = Read("\nTask name,Extra\nA,b\n", c.columns);
    if (c.reason.empty()) {
      EXPECT_FALSE(r.refusal);
      EXPECT_THAT(Fields(r.doc), ElementsAre("title", std::nullopt));
      continue;
    }
    ASSERT_TRUE(r.refusal) << c.message;
    EXPECT_EQ(r.refusal->Reason, c.reason);
    EXPECT_EQ(r.refusal->Message, c.message);
    // Only the missing title names the header row's line.
    EXPECT_EQ(r.refusal->Line, c.reason == "malformed_source" ? 2 : 0);
  }
}

TEST(CSV, ProjectsByTitleKey) {
  const readResult r = Read(
      "Title,Project\n"
      "Loose,\n"
      "Sweep,Home\n"
      "Other,Work\n"
      "Dust, home \xE2\x80\x8B\n"
      "Last,\n");
  ASSERT_FALSE(r.refusal);
  const document& doc = r.doc;
  EXPECT_THAT(Titles(doc.roots), ElementsAre("Loose", "Home", "Work", "Last"));
  const node& home = *doc.roots[1];
  EXPECT_TRUE(home.project);
  EXPECT_EQ(home.line, 3);
  EXPECT_THAT(Titles(home.children), ElementsAre("Sweep", "Dust"));
  EXPECT_EQ(home.children[1]->depth, 1);
  EXPECT_EQ(doc.counts->items, 7);
}

TEST(CSV, UnknownColumnsAndUnmappedCells) {
  const readResult r = Read(
      "Title,Owner,,Due\n"
      "A,Mara,x,tomorrow\n"
      "B,,,\n"
      "C, Jon ,,,extra\n");
  ASSERT_FALSE(r.refusal);
  const document& doc = r.doc;
  EXPECT_THAT(Codes(doc.warnings), ElementsAre("unknown_column"));
  EXPECT_EQ(doc.warnings[0].Field, "Owner");
  // The empty header feeds nothing and is reported with its cells.
  EXPECT_THAT(doc.roots[0]->losses,
              ElementsAre(Loss{"unmapped_column", "Owner", "Mara", "dropped",
                               "the column feeds no import field", 0},
                          Loss{"unmapped_column", "", "x", "dropped",
                               "the column feeds no import field", 0}));
  EXPECT_THAT(Codes(doc.roots[0]->warnings), ElementsAre("relative_date"));
  EXPECT_THAT(doc.roots[1]->losses, IsEmpty());
  ASSERT_EQ(doc.roots[2]->losses.size(), 1u);
  EXPECT_EQ(doc.roots[2]->losses[0].Value, "Jon");
}

TEST(CSV, UnmappedCellsCountTowardTheReportLimit) {
  std::string data = "Title";
  std::string row = "t";
  for (int i = 0; i < 10; ++i) {
    data += ",x" + std::to_string(i);
    row += ",v";
  }
  data += "\n";
  for (int i = 0; i < 10000; ++i) data += row + "\n";
  const readResult r = Read(data);
  ASSERT_TRUE(r.refusal);
  EXPECT_EQ(r.refusal->Reason, "too_many_losses");
}

TEST(CSV, Priorities) {
  struct Case {
    std::string cell, priority;
    bool recognised;
  } cases[] = {{"1", "A", true},      {" P2 ", "B", true}, {"high", "A", true},
               {"!", "C", true},      {"4", "", true},     {"None", "", true},
               {"Urgent", "A", true}, {"med", "B", true},  {"5", "", false},
               {"soon", "", false}};
  for (const Case& c : cases) {
    const priorityValue p = csvPriority(c.cell);
    EXPECT_EQ(p.priority, c.priority) << c.cell;
    EXPECT_EQ(p.recognised, c.recognised) << c.cell;
  }

  const readResult r =
      Read("Title,Priority\na,1\nb,P2\nc,high\nd,!\ne,4\nf,5\ng,\n");
  ASSERT_FALSE(r.refusal);
  std::vector<std::string> got;
  for (const auto& n : r.doc.roots) got.push_back(n->priority);
  EXPECT_THAT(got, ElementsAre("A", "B", "A", "C", "", "", ""));
  EXPECT_THAT(
      r.doc.roots[5]->losses,
      ElementsAre(Loss{"priority_unreadable", "Priority", "5", "dropped",
                       "it is not a recognised priority; the task is "
                       "imported without one",
                       0}));
  EXPECT_THAT(r.doc.roots[6]->losses, IsEmpty());
  ASSERT_EQ(r.doc.warnings.size(), 1u);
  EXPECT_EQ(r.doc.warnings[0],
            (Warning{"priority_scale_assumed",
                     "numeric priorities were read with 1 as the highest; "
                     "check a few tasks if your source counts the other way",
                     "Priority", "", 1}));

  // Words alone assume no scale.
  EXPECT_THAT(Read("Title,Priority\na,high\nb,-\n").doc.warnings, IsEmpty());
}

TEST(CSV, CompletedCells) {
  const readResult r = Read(
      "Title,Done\n"
      "a,x\n"
      "b,Cancelled\n"
      "c,open\n"
      "d,2024-05-01\n"
      "e,maybe\n"
      "f,1899-12-31\n"
      "g,03/04/2024\n"
      "h,\xE2\x9C\x94\n");
  ASSERT_FALSE(r.refusal);
  const auto& roots = r.doc.roots;
  EXPECT_TRUE(roots[0]->completed);
  EXPECT_THAT(roots[0]->warnings,
              ElementsAre(Warning{"completion_date_unknown",
                                  "the file does not say when this was "
                                  "completed; it is closed as of today",
                                  "Done", "x", 2}));
  EXPECT_TRUE(roots[1]->cancelled);
  EXPECT_FALSE(roots[1]->completed);
  EXPECT_EQ(roots[1]->warnings[0].Message,
            "the file does not say when this was cancelled; it is closed as "
            "of today");
  EXPECT_FALSE(roots[2]->completed);
  EXPECT_THAT(roots[2]->warnings, IsEmpty());
  EXPECT_TRUE(roots[3]->completed);
  EXPECT_EQ(roots[3]->closedOn, "2024-05-01");
  EXPECT_THAT(roots[3]->warnings, IsEmpty());
  EXPECT_FALSE(roots[4]->completed);
  EXPECT_THAT(roots[4]->warnings,
              ElementsAre(Warning{"unreadable_value",
                                  "\"maybe\" does not say whether the task is "
                                  "done; it is imported as open",
                                  "Done", "maybe", 6}));
  // A date that cannot be kept: closed as of today.
  EXPECT_TRUE(roots[5]->completed);
  EXPECT_TRUE(roots[5]->closedLost);
  EXPECT_THAT(Codes(roots[5]->losses), ElementsAre("completion_date"));
  // The trial read's notices come along.
  EXPECT_EQ(roots[6]->closedOn, "2024-03-04");
  EXPECT_THAT(Codes(roots[6]->warnings), ElementsAre("ambiguous_date"));
  EXPECT_EQ(roots[6]->warnings[0].Line, 8);
  EXPECT_TRUE(roots[7]->completed);
}

TEST(CSV, CellsAndRows) {
  const readResult r = Read(
      "Title,Tags,URL,ID,Start,Notes\n"
      ",,,,,\n"
      "  ,  ,,\n"
      "Tagged,\"a, b;c|d;;#e f\",ftp://x.example,T-1,someday\n"
      ",,,,,only notes\n"
      "Short\n"
      "Wide,,https://x.example/a,,,,past,the,header\n");
  ASSERT_FALSE(r.refusal);
  const auto& roots = r.doc.roots;
  EXPECT_THAT(Titles(roots),
              ElementsAre("Tagged", "Untitled", "Short", "Wide"));
  const node& tagged = *roots[0];
  EXPECT_THAT(tagged.tags, ElementsAre("a", "b", "c", "d", "e-f"));
  EXPECT_EQ(tagged.nativeID, "T-1");
  EXPECT_THAT(tagged.notes, ElementsAre("ftp://x.example"));
  EXPECT_THAT(Codes(tagged.losses),
              ElementsAre("tag_changed", "date_unreadable", "link_as_text"));
  EXPECT_EQ(tagged.losses[1],
            (Loss{"date_unreadable", "Start", "someday", "dropped",
                  "it could not be read as a date", 0}));
  EXPECT_THAT(Codes(roots[1]->warnings), ElementsAre("untitled"));
  EXPECT_THAT(roots[1]->notes, ElementsAre("only notes"));
  EXPECT_THAT(roots[2]->losses, IsEmpty());
  ASSERT_EQ(roots[3]->links.size(), 1u);
  EXPECT_THAT(roots[3]->losses, IsEmpty());
}

TEST(CSV, DelimiterAndRefusals) {
  const readResult semi = Read("Task;Due\nA;2024-06-01\n");
  ASSERT_FALSE(semi.refusal);
  EXPECT_EQ(semi.doc.roots[0]->due, (When{"2024-06-01", "", ""}));
  const readResult tabs = Read("Task\tNotes\r\nA\tB, C\r\n");
  ASSERT_FALSE(tabs.refusal);
  EXPECT_THAT(tabs.doc.roots[0]->notes, ElementsAre("B, C"));

  // The first line decides: empty, so commas, and one cell without a title.
  const readResult empty_first = Read("\nTask;Due\nA;b\n");
  ASSERT_TRUE(empty_first.refusal);
  EXPECT_EQ(empty_first.refusal->Reason, "malformed_source");
  EXPECT_EQ(empty_first.refusal->Line, 2);

  const readResult nothing = Read("");
  ASSERT_TRUE(nothing.refusal);
  EXPECT_EQ(nothing.refusal->Message, "the file is empty");
  EXPECT_EQ(nothing.refusal->Line, 0);

  // A header alone reads; the frame refuses an import without tasks.
  const readResult header = Read("Title\n");
  EXPECT_FALSE(header.refusal);
  EXPECT_THAT(header.doc.roots, IsEmpty());

  const readResult stray = Read("Title\nok\nba\"d\n");
  ASSERT_TRUE(stray.refusal);
  EXPECT_EQ(stray.refusal->Message,
            "the file is not readable as delimited text: parse error on line "
            "3, column 3: bare \" in non-quoted-field");
  EXPECT_EQ(stray.refusal->Line, 3);
}

TEST(CSV, ItemLimitStopsAtTheNextRow) {
  std::string data = "Title,Project\n";
  for (int i = 0; i < 9999; ++i) data += "t,\n";
  data += "t,P\nu,\nv,\n";  // the 10000th task makes the 10001st item
  const readResult r = Read(data);
  ASSERT_TRUE(r.refusal);
  EXPECT_EQ(r.refusal->Reason, "too_many_items");
  EXPECT_EQ(r.doc.counts->items, 10001);
}

}  // namespace
}  // namespace zorvil::importer::internal
