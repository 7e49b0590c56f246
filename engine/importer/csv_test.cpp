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

// A fixed day and zone keep relative dates such as "tomorrow" and closings "as of today"
// independent of the machine's clock.
Environment Env() {
  Environment env;
  env.Today = temporal::Date{2024, 5, 15};
  env.Timezone = "Europe/Berlin";
  return env;
}

// Makes a new parser for each call, so counts and limits start afresh. The result is inspected
// after the parser is gone and must not depend on it.
readResult Read(std::string_view data,
                std::map<std::string, std::string> columns = {}) {
  Options options;
  options.Format = "csv";
  options.Columns = std::move(columns);
  parser p(options, Env());
  return p.parseCSV(data);
}

// One entry per column in file order; nullopt stands for a column that feeds no field.
std::vector<std::optional<std::string>> Fields(const document& doc) {
  std::vector<std::optional<std::string>> out;
  for (const ColumnMapping& c : doc.Columns) out.push_back(c.Field);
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
  // "due date" comes before "date" in the synonym list, so column 1 wins although column 0 would
  // match as well.
  EXPECT_EQ(suggestColumn(headers, "due", {}), 1u);
  // With column 1 taken the search falls back to "date" in column 0. The vector is shorter than
  // the headers, which is allowed.
  EXPECT_EQ(suggestColumn(headers, "due", {false, true}), 0u);
  EXPECT_EQ(suggestColumn(headers, "due", {true, true}), std::nullopt);
  EXPECT_EQ(suggestColumn(headers, "title", {}), 2u);
  EXPECT_EQ(suggestColumn(headers, "tags", {}), std::nullopt);

  // One comma, two semicolons and one tab.
  EXPECT_EQ(firstLineDelimiter("a,b;c;d\tx"), ';');
  EXPECT_EQ(firstLineDelimiter("a,b;c"), ',');  // a tie: comma first
  // Only the first tab counts: the other two are inside quotes, and the commas are on the second
  // line.
  EXPECT_EQ(firstLineDelimiter("a\tb\"\t\t\"\n,,,,"), '\t');
  EXPECT_EQ(firstLineDelimiter("title\n,,,"), std::nullopt);

  // The semicolon inside the quotes belongs to the cell, so there are three cells and not four.
  const headerCells split = splitHeader("Task;\"Due; date\";x", ';');
  EXPECT_THAT(split.Cells, ElementsAre("Task", "Due; date", "x"));
  EXPECT_FALSE(split.Refusal);
  // A stray quote gives no cells but also no refusal, while too many columns, below, do give one.
  EXPECT_THAT(splitHeader("Ta\"sk,Due", ',').Cells, IsEmpty());
  EXPECT_FALSE(splitHeader("Ta\"sk,Due", ',').Refusal);
  // 1000 delimiters make 1001 cells, one more than the limit.
  const headerCells wide = splitHeader(std::string(1000, ','), ',');
  ASSERT_TRUE(wide.Refusal);
  EXPECT_EQ(wide.Refusal->Message,
            "line 1 has more than 1000 columns; that is not a task list");
}

TEST(CSV, ColumnsBySynonym) {
  const readResult r =
      Read("Task,Notes,Due Date\nPay rent,Bank transfer,2024-06-01\n");
  ASSERT_FALSE(r.Refusal);
  const document& doc = r.Doc;
  EXPECT_THAT(doc.Warnings, IsEmpty());
  ASSERT_EQ(doc.Columns.size(), 3u);
  EXPECT_EQ(doc.Columns[2].Column, "Due Date");
  EXPECT_THAT(Fields(doc), ElementsAre("title", "notes", "due"));
  ASSERT_EQ(doc.Roots.size(), 1u);
  const node& task = *doc.Roots[0];
  EXPECT_EQ(task.Title, "Pay rent");
  EXPECT_THAT(task.Notes, ElementsAre("Bank transfer"));
  EXPECT_EQ(task.Due, (When{"2024-06-01", "", ""}));
  EXPECT_EQ(task.Line, 2);
  // The notes on how values are read are present whichever columns the file has; this one has no
  // priority column, for example.
  EXPECT_EQ(doc.Mapping.size(), 6u);
  EXPECT_EQ(doc.Mapping[3].Source, "project");
}

// Without the option, "Due" would be matched by its synonym. The spaces around the hyphen check
// that the value is trimmed. The column is then reported twice over: once as a warning on the
// document, and as a loss on the task whose cell held a value.
TEST(CSV, ExplicitlyUnmappedColumnIsUnknown) {
  const readResult r = Read("title,Due\nCall,2024-06-01\n", {{"due", " - "}});
  ASSERT_FALSE(r.Refusal);
  EXPECT_THAT(Fields(r.Doc), ElementsAre("title", std::nullopt));
  ASSERT_EQ(r.Doc.Warnings.size(), 1u);
  EXPECT_EQ(r.Doc.Warnings[0],
            (Warning{"unknown_column",
                     "column \"Due\" feeds no import field and is not imported",
                     "Due", "", 1}));
  const node& task = *r.Doc.Roots[0];
  EXPECT_FALSE(task.Due);
  EXPECT_THAT(
      task.Losses,
      ElementsAre(Loss{"unmapped_column", "Due", "2024-06-01", "dropped",
                       "the column feeds no import field", 0}));
}

TEST(CSV, ColumnMappingChecks) {
  // An empty Reason marks a mapping that must be accepted. In the case with two fields on one
  // column, "due" sorts before "title" in the map and takes the column first, so it is the title
  // mapping that is refused.
  struct Case {
    std::map<std::string, std::string> Columns;
    std::string Reason, Message;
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
    const readResult r = Read("\nTask name,Extra\nA,b\n", c.Columns);
    if (c.Reason.empty()) {
      EXPECT_FALSE(r.Refusal);
      EXPECT_THAT(Fields(r.Doc), ElementsAre("title", std::nullopt));
      continue;
    }
    ASSERT_TRUE(r.Refusal) << c.Message;
    EXPECT_EQ(r.Refusal->Reason, c.Reason);
    EXPECT_EQ(r.Refusal->Message, c.Message);
    // Only the missing title names the header row's line.
    EXPECT_EQ(r.Refusal->Line, c.Reason == "malformed_source" ? 2 : 0);
  }
}

TEST(CSV, ProjectsByTitleKey) {
  // The "Dust" row spells the project in lower case, with a leading space and a trailing
  // zero-width space, and must still join "Home".
  const readResult r = Read(
      "Title,Project\n"
      "Loose,\n"
      "Sweep,Home\n"
      "Other,Work\n"
      "Dust, home \xE2\x80\x8B\n"
      "Last,\n");
  ASSERT_FALSE(r.Refusal);
  const document& doc = r.Doc;
  // A project stands where its first row was, so "Home" comes before "Work" and "Dust" does not
  // appear among the roots.
  EXPECT_THAT(Titles(doc.Roots), ElementsAre("Loose", "Home", "Work", "Last"));
  const node& home = *doc.Roots[1];
  EXPECT_TRUE(home.Project);
  // The line of "Sweep", the first row that names the project.
  EXPECT_EQ(home.Line, 3);
  EXPECT_THAT(Titles(home.Children), ElementsAre("Sweep", "Dust"));
  EXPECT_EQ(home.Children[1]->Depth, 1);
  // Five tasks and two projects.
  EXPECT_EQ(doc.Counts->Items, 7);
}

TEST(CSV, UnknownColumnsAndUnmappedCells) {
  // The header has four columns, the third of them without a name. The last row has a fifth cell,
  // which has no header at all.
  const readResult r = Read(
      "Title,Owner,,Due\n"
      "A,Mara,x,tomorrow\n"
      "B,,,\n"
      "C, Jon ,,,extra\n");
  ASSERT_FALSE(r.Refusal);
  const document& doc = r.Doc;
  EXPECT_THAT(Codes(doc.Warnings), ElementsAre("unknown_column"));
  EXPECT_EQ(doc.Warnings[0].Field, "Owner");
  // The empty header feeds nothing and is reported with its cells.
  EXPECT_THAT(doc.Roots[0]->Losses,
              ElementsAre(Loss{"unmapped_column", "Owner", "Mara", "dropped",
                               "the column feeds no import field", 0},
                          Loss{"unmapped_column", "", "x", "dropped",
                               "the column feeds no import field", 0}));
  // The relative date is accepted with a warning and is not among the losses above.
  EXPECT_THAT(Codes(doc.Roots[0]->Warnings), ElementsAre("relative_date"));
  EXPECT_THAT(doc.Roots[1]->Losses, IsEmpty());
  // Only "Jon" is lost: the cell past the header is not reported.
  ASSERT_EQ(doc.Roots[2]->Losses.size(), 1u);
  EXPECT_EQ(doc.Roots[2]->Losses[0].Value, "Jon");
}

TEST(CSV, UnmappedCellsCountTowardTheReportLimit) {
  std::string data = "Title";
  std::string row = "t";
  // Ten columns that match no synonym, each with a value in each row.
  for (int i = 0; i < 10; ++i) {
    data += ",x" + std::to_string(i);
    row += ",v";
  }
  data += "\n";
  // 10000 rows with ten lost values make 100000 reports. The number of tasks stays just within the
  // item limit, so the refusal has to come from the losses.
  for (int i = 0; i < 10000; ++i) data += row + "\n";
  const readResult r = Read(data);
  ASSERT_TRUE(r.Refusal);
  EXPECT_EQ(r.Refusal->Reason, "too_many_losses");
}

TEST(CSV, Priorities) {
  // "4" and "None" are recognised and mean no priority, while "5" and "soon" are not recognised.
  // Both give an empty string, so only the flag tells them apart.
  struct Case {
    std::string Cell, Priority;
    bool Recognised;
  } cases[] = {{"1", "A", true},      {" P2 ", "B", true}, {"high", "A", true},
               {"!", "C", true},      {"4", "", true},     {"None", "", true},
               {"Urgent", "A", true}, {"med", "B", true},  {"5", "", false},
               {"soon", "", false}};
  for (const Case& c : cases) {
    const priorityValue p = csvPriority(c.Cell);
    EXPECT_EQ(p.Priority, c.Priority) << c.Cell;
    EXPECT_EQ(p.Recognised, c.Recognised) << c.Cell;
  }

  // The same values through a whole import, plus an empty cell in the last row, which must not
  // count as a loss.
  const readResult r =
      Read("Title,Priority\na,1\nb,P2\nc,high\nd,!\ne,4\nf,5\ng,\n");
  ASSERT_FALSE(r.Refusal);
  std::vector<std::string> got;
  for (const auto& n : r.Doc.Roots) got.push_back(n->Priority);
  EXPECT_THAT(got, ElementsAre("A", "B", "A", "C", "", "", ""));
  EXPECT_THAT(
      r.Doc.Roots[5]->Losses,
      ElementsAre(Loss{"priority_unreadable", "Priority", "5", "dropped",
                       "it is not a recognised priority; the task is "
                       "imported without one",
                       0}));
  EXPECT_THAT(r.Doc.Roots[6]->Losses, IsEmpty());
  // Three cells hold plain numbers (1, 4 and 5), yet the scale is mentioned once.
  ASSERT_EQ(r.Doc.Warnings.size(), 1u);
  EXPECT_EQ(r.Doc.Warnings[0],
            (Warning{"priority_scale_assumed",
                     "numeric priorities were read with 1 as the highest; "
                     "check a few tasks if your source counts the other way",
                     "Priority", "", 1}));

  // Words alone assume no scale.
  EXPECT_THAT(Read("Title,Priority\na,high\nb,-\n").Doc.Warnings, IsEmpty());
}

TEST(CSV, CompletedCells) {
  // One row for each outcome: done, cancelled, open, a plain date, an unknown word, a date out of
  // range, an ambiguous date and a check mark. The root at index i comes from line i + 2.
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
  ASSERT_FALSE(r.Refusal);
  const auto& roots = r.Doc.Roots;
  EXPECT_TRUE(roots[0]->Completed);
  EXPECT_THAT(roots[0]->Warnings,
              ElementsAre(Warning{"completion_date_unknown",
                                  "the file does not say when this was "
                                  "completed; it is closed as of today",
                                  "Done", "x", 2}));
  EXPECT_TRUE(roots[1]->Cancelled);
  // Cancelled and completed are separate flags; a cancelled task must not carry both.
  EXPECT_FALSE(roots[1]->Completed);
  EXPECT_EQ(roots[1]->Warnings[0].Message,
            "the file does not say when this was cancelled; it is closed as "
            "of today");
  EXPECT_FALSE(roots[2]->Completed);
  EXPECT_THAT(roots[2]->Warnings, IsEmpty());
  EXPECT_TRUE(roots[3]->Completed);
  EXPECT_EQ(roots[3]->ClosedOn, "2024-05-01");
  EXPECT_THAT(roots[3]->Warnings, IsEmpty());
  // An unknown word leaves the task open and is reported as a warning, not as a loss.
  EXPECT_FALSE(roots[4]->Completed);
  EXPECT_THAT(roots[4]->Warnings,
              ElementsAre(Warning{"unreadable_value",
                                  "\"maybe\" does not say whether the task is "
                                  "done; it is imported as open",
                                  "Done", "maybe", 6}));
  // A date that cannot be kept: closed as of today.
  EXPECT_TRUE(roots[5]->Completed);
  EXPECT_TRUE(roots[5]->ClosedLost);
  EXPECT_THAT(Codes(roots[5]->Losses), ElementsAre("completion_date"));
  // The trial read's notices come along.
  EXPECT_EQ(roots[6]->ClosedOn, "2024-03-04");
  EXPECT_THAT(Codes(roots[6]->Warnings), ElementsAre("ambiguous_date"));
  // The date was read on a scratch node, so this line shows that the node was given the row's own
  // line.
  EXPECT_EQ(roots[6]->Warnings[0].Line, 8);
  EXPECT_TRUE(roots[7]->Completed);
}

TEST(CSV, CellsAndRows) {
  // Six rows follow the header, but the first two hold nothing except delimiters and spaces and
  // make no task. "Short" has fewer cells than the header and "Wide" has more.
  const readResult r = Read(
      "Title,Tags,URL,ID,Start,Notes\n"
      ",,,,,\n"
      "  ,  ,,\n"
      "Tagged,\"a, b;c|d;;#e f\",ftp://x.example,T-1,someday\n"
      ",,,,,only notes\n"
      "Short\n"
      "Wide,,https://x.example/a,,,,past,the,header\n");
  ASSERT_FALSE(r.Refusal);
  const auto& roots = r.Doc.Roots;
  EXPECT_THAT(Titles(roots),
              ElementsAre("Tagged", "Untitled", "Short", "Wide"));
  const node& tagged = *roots[0];
  // The empty part between the two semicolons gives no tag, and "#e f" is changed to "e-f", which
  // is the first loss below.
  EXPECT_THAT(tagged.Tags, ElementsAre("a", "b", "c", "d", "e-f"));
  EXPECT_EQ(tagged.NativeID, "T-1");
  // The address was not kept as a link and turns up in the notes instead.
  EXPECT_THAT(tagged.Notes, ElementsAre("ftp://x.example"));
  // Losses follow the order in which fields are handled, not the order of columns: the start date
  // is read before the link although its column comes later.
  EXPECT_THAT(Codes(tagged.Losses),
              ElementsAre("tag_changed", "date_unreadable", "link_as_text"));
  EXPECT_EQ(tagged.Losses[1],
            (Loss{"date_unreadable", "Start", "someday", "dropped",
                  "it could not be read as a date", 0}));
  // A row with notes alone is not blank, so it becomes a task with a substitute title and a
  // warning.
  EXPECT_THAT(Codes(roots[1]->Warnings), ElementsAre("untitled"));
  EXPECT_THAT(roots[1]->Notes, ElementsAre("only notes"));
  EXPECT_THAT(roots[2]->Losses, IsEmpty());
  ASSERT_EQ(roots[3]->Links.size(), 1u);
  EXPECT_THAT(roots[3]->Losses, IsEmpty());
}

TEST(CSV, DelimiterAndRefusals) {
  const readResult semi = Read("Task;Due\nA;2024-06-01\n");
  ASSERT_FALSE(semi.Refusal);
  EXPECT_EQ(semi.Doc.Roots[0]->Due, (When{"2024-06-01", "", ""}));
  // The tab is chosen from the header, so the comma in the second line is part of the note. The
  // line endings are CRLF, and no carriage return may be left in the text.
  const readResult tabs = Read("Task\tNotes\r\nA\tB, C\r\n");
  ASSERT_FALSE(tabs.Refusal);
  EXPECT_THAT(tabs.Doc.Roots[0]->Notes, ElementsAre("B, C"));

  // The first line decides: empty, so commas, and one cell without a title.
  const readResult empty_first = Read("\nTask;Due\nA;b\n");
  ASSERT_TRUE(empty_first.Refusal);
  EXPECT_EQ(empty_first.Refusal->Reason, "malformed_source");
  EXPECT_EQ(empty_first.Refusal->Line, 2);

  const readResult nothing = Read("");
  ASSERT_TRUE(nothing.Refusal);
  EXPECT_EQ(nothing.Refusal->Message, "the file is empty");
  // With no row at all there is no line to name.
  EXPECT_EQ(nothing.Refusal->Line, 0);

  // A header alone reads; the frame refuses an import without tasks.
  const readResult header = Read("Title\n");
  EXPECT_FALSE(header.Refusal);
  EXPECT_THAT(header.Doc.Roots, IsEmpty());

  const readResult stray = Read("Title\nok\nba\"d\n");
  ASSERT_TRUE(stray.Refusal);
  EXPECT_EQ(stray.Refusal->Message,
            "the file is not readable as delimited text: parse error on line "
            "3, column 3: bare \" in non-quoted-field");
  EXPECT_EQ(stray.Refusal->Line, 3);
}

TEST(CSV, ItemLimitStopsAtTheNextRow) {
  std::string data = "Title,Project\n";
  // 9999 tasks without a project, so each counts as one item.
  for (int i = 0; i < 9999; ++i) data += "t,\n";
  data += "t,P\nu,\nv,\n";  // the 10000th task makes the 10001st item
  const readResult r = Read(data);
  ASSERT_TRUE(r.Refusal);
  EXPECT_EQ(r.Refusal->Reason, "too_many_items");
  // The limit is passed while the last "t" row is handled, through its project "P". The rows "u"
  // and "v" are not counted, otherwise this would be 10003.
  EXPECT_EQ(r.Doc.Counts->Items, 10001);
}

}  // namespace
}  // namespace zorvil::importer::internal
