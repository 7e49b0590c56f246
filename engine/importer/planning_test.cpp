/*
 * Takes import text all the way to a proposal and compares the result, or the refusal message,
 * with exact values. Text goes through Read to a Source, and its Plan matches the items against
 * live and archived records under a selection. A fixture holds the library, options and selection;
 * a test changes these between calls, and each call reads and plans afresh. Two tests skip reading
 * and plan a document whose nodes they link by hand, and one feeds the records built from a plan
 * back in as the library. The last test checks the JSON of small view types without planning.
 */
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "importer/importer.h"
#include "importer/plan.h"
#include "importer/proposal.h"
#include "jsonout/writer.h"
#include "record/record.h"

namespace zorvil::importer {
namespace {

using ::testing::ElementsAre;

// A fixed day and timezone keep results independent of the machine's clock. MaxDepth also appears
// in the expected text of the first test as "max_depth":4, so the two must change together.
Environment Env() {
  Environment env;
  env.Today = temporal::Date{2025, 1, 31};
  env.Timezone = "UTC";
  env.MaxDepth = 4;
  return env;
}

// Library records from one JSON object per line. Text that fails to parse is reported with its
// content, but the test goes on with whatever records came back: ASSERT can't be used in a
// function that returns a value.
std::vector<record::Record> Records(std::string_view text) {
  record::Result parsed = record::Parse(text);
  EXPECT_TRUE(parsed.OK()) << text;
  // The move is needed to avoid a copy, since returning a member of a local object doesn't move it
  // implicitly.
  return std::move(parsed.Records);
}

// Works for any type with a const JSON(Writer&) method, which lets one helper compare whole
// proposals as well as single parts of them.
template <typename T>
std::string JSON(const T& value) {
  jsonout::Writer w;
  value.JSON(w);
  return w.Take();
}

// An interchange document of the items given as JSON text.
std::string Doc(std::string_view items) {
  // The items are pasted in unchecked, so a caller with more than one writes the commas between
  // them itself.
  return absl::StrCat(R"({"format":"zorvil-import/1","items":[)",
                      std::string(items), "]}");
}

// The inputs of one planning run. Left alone they mean an empty library, default options and the
// default selection. The methods are const, so a test can run the same setup repeatedly and change
// one field in between.
struct Planning {
  std::vector<record::Record> Live;
  std::vector<record::Record> Archive;
  Options Opts;
  Selection Select;

  // Reading and planning can each refuse, and both refusals come back in the same variant, so
  // callers needn't know which stage stopped.
  std::variant<Plan, Refusal> Run(std::string_view data) const {
    std::variant<Source, Refusal> read = Read(data, Env(), Opts);
    // get_if gives null when the variant holds a Source, and control then falls through to
    // planning.
    if (auto* refused = std::get_if<Refusal>(&read)) return *refused;
    return std::get<Source>(read).Plan(Live, Archive, "s1.x", Select);
  }
  // For tests that expect success. A refusal marks the test as failed without stopping it and
  // yields a default Proposal, which has no items.
  Proposal Propose(std::string_view data) const {
    std::variant<Plan, Refusal> planned = Run(data);
    if (auto* refused = std::get_if<Refusal>(&planned)) {
      ADD_FAILURE() << refused->Reason << ": " << refused->Message;
      return {};
    }
    return std::get<Plan>(planned).Proposal;
  }
  // Turns either result into one string: "reason: message" for a refusal, "planned" for success. A
  // table of cases can then hold both kinds of expectation in one column.
  std::string Refused(std::string_view data) const {
    std::variant<Plan, Refusal> planned = Run(data);
    auto* refused = std::get_if<Refusal>(&planned);
    return refused ? refused->Reason + ": " + refused->Message : "planned";
  }
};

// One CSV row into an empty library, compared as text so that key order and the choice between
// null, an empty list and an empty string are all pinned down.
TEST(Plan, TheSmallestProposalWritesNullsAndEmptyLists) {
  Planning p;
  const Proposal proposal = p.Propose("title,notes\nBuy milk,\n");
  std::string json = JSON(proposal);
  const std::string token = proposal.Token;
  // The token is recomputed from a second read of the same bytes, with the string that Run passes
  // to Plan. It must come out equal, and is then spliced into the expected text rather than
  // written there as a constant.
  EXPECT_EQ(token, std::get<Source>(Read("title,notes\nBuy milk,\n", Env(), {}))
                       .Token("s1.x"));
  // The bracket is part of the search because the counts hold an "items" key too, with a number as
  // its value; without it the search would stop there.
  const size_t items = json.find(R"("items":[)");
  ASSERT_NE(items, std::string::npos);
  // The comparison ends before "mapping", so the mapping and column lists aren't checked here. The
  // single task counts once under will_create and once under will_show_in_inbox.
  EXPECT_EQ(
      json.substr(0, json.find(R"("mapping":)")),
      absl::StrCat(
          R"({"token":")", token,
          R"(","format":"csv","format_detected":true,"destination":{"default":true,)",
          R"("tasks":{"id":null,"title":"Inbox","exists":false},)",
          R"("projects":{"id":null,"title":"Projects","exists":false}},)",
          R"("selection":{"refs":null,"duplicates":"skip","completed":"include","ancestors":"carry"},)",
          R"("counts":{"items":1,"tasks":1,"projects":0,"completed":0,"duplicates":0,)",
          R"("duplicate_tasks":0,"duplicate_projects":0,"duplicates_in_library":0,)",
          R"("duplicates_in_file":0,"untitled_skipped":0,"items_with_losses":0,)",
          R"("losses":0,"warnings":0,"will_create":1,"will_carry":0,"will_detach":0,)",
          R"("will_fill":0,"will_show_in_inbox":1,"will_show_by_date":0},)",
          R"("limits":{"max_bytes":8388608,"max_items":10000,"max_depth":4},)"));
  EXPECT_EQ(
      json.substr(items),
      R"("items":[{"ref":"1","parent_ref":null,"kind":"task","title":"Buy milk",)"
      R"("state":"INBOX","priority":null,"tags":[],"scheduled":null,)"
      R"("deadline":null,"recurrence":null,"notes":"","links":[],)"
      R"("completed":false,"closed":null,"source_id":"csv:7f808c1fd29fab2d",)"
      R"("line":2,"depth":1,"losses":[],"warnings":[],"duplicate":null,)"
      R"("fills":null,"outcome":{"action":"create","reason":null,)"
      R"("under":{"kind":"heading","ref":null,"id":null,"title":"Inbox"},)"
      R"("detached":false,"state":"INBOX","dated":false}}],"losses":[],)"
      R"("file_losses":[],"warnings":[]})");
}

TEST(Plan, Destinations) {
  Planning p;
  // Inbox, Projects and Home are open top-level sections. Old is closed by its state, Held carries
  // a null chain and is refused with the same message as Old, Garden is a project inside Home, and
  // 00000010 is a task.
  p.Live = Records(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"0000000a\",\"title\":\"Inbox\"}\n"
      "{\"type\":\"section\",\"id\":\"0000000b\",\"title\":\"Projects\"}\n"
      "{\"type\":\"section\",\"id\":\"0000000c\",\"title\":\"Home\"}\n"
      "{\"type\":\"section\",\"id\":\"0000000d\",\"title\":\"Old\","
      "\"state\":\"DONE\",\"closed\":\"2024-01-01\"}\n"
      "{\"type\":\"section\",\"id\":\"0000000e\",\"title\":\"Held\","
      "\"chain\":null}\n"
      "{\"type\":\"section\",\"id\":\"0000000f\",\"parent\":\"0000000c\","
      "\"title\":\"Garden\",\"role\":\"project\"}\n"
      "{\"type\":\"task\",\"id\":\"00000010\",\"parent\":\"0000000a\","
      "\"title\":\"t\",\"state\":\"TODO\"}\n");
  const std::string task = Doc(R"({"title":"t"})");
  const std::string area = Doc(R"({"kind":"area","title":"Work"})");
  const std::string project = Doc(R"({"kind":"project","title":"P"})");
  // Shared by four ids that match no section: one digit short, in upper case, a task's id, and an
  // id the library doesn't have.
  constexpr char kNotASection[] =
      "unknown_destination: the destination is not a project or section in "
      "this library";
  // The destination id, the document to import, and the text expected from Refused.
  struct Case {
    std::string into, data, refused;
  } cases[] = {
      {"0000000", task, kNotASection},
      {"0000000A", task, kNotASection},
      {"00000010", task, kNotASection},
      {"000000ff", task, kNotASection},
      {"0000000d", task,
       "unknown_destination: the destination is closed; reopen it or choose "
       "another"},
      {"0000000e", task,
       "unknown_destination: the destination is closed; reopen it or choose "
       "another"},
      {"0000000c", area,
       "unknown_destination: the file has areas, and an area belongs at the "
       "top level; import it without a destination"},
      {"0000000f", project,
       "unknown_destination: the file has projects, and a project goes in an "
       "area or under Projects; choose one of those as the destination"},
      {"0000000c", project, "planned"},
      {"0000000b", project, "planned"},
      {"0000000f", task, "planned"},
  };
  // The fixture is reused and only the destination changes. The trace names the case, since each
  // failure would otherwise point at the same line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.into + " " + c.data);
    p.Opts.Into = c.into;
    EXPECT_EQ(p.Refused(c.data), c.refused);
  }

  // A chosen destination takes the place of both defaults: tasks and projects alike point at this
  // section, and "default" turns false.
  p.Opts.Into = "0000000a";
  Proposal into = p.Propose(task);
  EXPECT_EQ(JSON(into.Destination),
            R"({"default":false,"tasks":{"id":"0000000a","title":"Inbox",)"
            R"("exists":true},"projects":{"id":"0000000a","title":"Inbox",)"
            R"("exists":true}})");
  EXPECT_EQ(into.Items[0].State, "INBOX");
  p.Opts.Into = "0000000c";
  EXPECT_EQ(p.Propose(task).Items[0].State, "TODO");
  // An empty destination brings back the defaults. This library has both sections, so they now
  // carry ids, unlike the nulls of the first test.
  p.Opts.Into = "";
  Proposal home = p.Propose(task);
  EXPECT_EQ(home.Destination.Tasks.ID, "0000000a");
  EXPECT_EQ(home.Destination.Projects.ID, "0000000b");
  // The library's task of that title under Inbox is a duplicate by title.
  ASSERT_TRUE(home.Items[0].Duplicate);
  // The match is a library record, so it has an id and "live", while matched_ref, which points at
  // an item of the file, is null. A duplicate within the file has these the other way round.
  EXPECT_EQ(JSON(*home.Items[0].Duplicate),
            R"({"of":"library","reason":"title","matched_id":"00000010",)"
            R"("matched_in":"live","matched_ref":null,"container":null})");
}

TEST(Plan, OccurrencesAndDuplicatesWithinTheFile) {
  Planning p;
  // Items are numbered with each parent before its children: P is 1, the two "same" tasks are 2
  // and 3, p is 4, x is 5 and y is 6. Item i of the list therefore has ref i + 1.
  const std::string data = Doc(
      R"({"kind":"project","title":"P","children":[{"title":"same"},{"title":"same"}]},)"
      R"({"kind":"project","title":"p","children":[{"title":"x","id":"n1"}]},)"
      R"({"title":"y","id":"n1"})");
  const Proposal first = p.Propose(data);
  ASSERT_EQ(first.Items.size(), 6u);
  // Two tasks of one path: numbered 1 and 2, no duplicates of each other.
  EXPECT_NE(first.Items[1].SourceID, first.Items[2].SourceID);
  EXPECT_FALSE(first.Items[1].Duplicate);
  EXPECT_FALSE(first.Items[2].Duplicate);
  // The second project of one title merges into the first.
  ASSERT_TRUE(first.Items[3].Duplicate);
  // Titles match without regard to case, so "p" is a duplicate of "P", which has ref 1.
  EXPECT_EQ(JSON(*first.Items[3].Duplicate),
            R"({"of":"file","reason":"title","matched_id":null,)"
            R"("matched_in":null,"matched_ref":"1","container":null})");
  EXPECT_EQ(first.Items[3].Outcome.Reason, "merged_into_existing_project");
  // Its child is placed under the first project.
  EXPECT_EQ(first.Items[4].Outcome.Under->Ref, "1");
  // Moving to the surviving project doesn't count as being detached, even though the item's own
  // parent isn't created.
  EXPECT_FALSE(first.Items[4].Outcome.Detached);
  // A repeated native id is a duplicate of the first task that had it.
  ASSERT_TRUE(first.Items[5].Duplicate);
  // x and y have different titles and parents but share the id n1. The id alone decides the source
  // key, so y, the later one, is the duplicate.
  EXPECT_EQ(first.Items[5].Duplicate->Reason, "source_id");
  EXPECT_EQ(first.Items[5].Duplicate->MatchedRef, "5");
  EXPECT_EQ(first.Items[5].SourceID, first.Items[4].SourceID);
  // The project p and the task y. The two "same" tasks add nothing.
  EXPECT_EQ(first.Counts.DuplicatesInFile, 2);
  // The same file planned again gives the same keys.
  const Proposal again = p.Propose(data);
  // The keys must not vary between runs, because a later import recognizes its tasks by them.
  for (size_t i = 0; i < first.Items.size(); ++i) {
    EXPECT_EQ(again.Items[i].SourceID, first.Items[i].SourceID);
  }
}

TEST(Plan, NewProjectsOfOneNameRefuse) {
  Planning p;
  // Names are compared without case or surrounding spaces, and the message shows the trimmed form.
  // A is item 1 and B is item 3, which makes the two projects 2 and 4. Being in different areas
  // they are refused, whereas the top-level pair in the test above is merged.
  EXPECT_EQ(
      p.Refused(Doc(
          R"({"kind":"area","title":"A","children":[{"kind":"project","title":"Garden"}]},)"
          R"({"kind":"area","title":"B","children":[{"kind":"project","title":" GARDEN"}]})")),
      "malformed_source: the file has two projects or areas named "
      "\"GARDEN\" (items 2 and 4); project and area names are unique, so "
      "rename one in the source");
  // Headings of one title in two projects are fine.
  EXPECT_EQ(
      p.Refused(Doc(
          R"({"kind":"project","title":"A","children":[{"kind":"heading","title":"H"}]},)"
          R"({"kind":"project","title":"B","children":[{"kind":"heading","title":"H"}]})")),
      "planned");
}

// An applied import planned again finds every item in the library.
TEST(Plan, AnAppliedFileIsFoundAgain) {
  Planning p;
  const std::string data =
      Doc(R"({"kind":"area","title":"Home","children":[)"
          R"({"kind":"project","title":"Garden","children":[{"title":"dig"},)"
          R"({"title":"sow","completed":true}]}]},)"
          R"({"title":"loose","unfiled":true},{"title":"plain"})");
  // Run is used instead of Propose because Build needs the Plan itself, not only its proposal.
  std::variant<Plan, Refusal> planned = p.Run(data);
  ASSERT_TRUE(std::holds_alternative<Plan>(planned));
  // Ids are seven zeros and a counter, which gives the eight characters of a record id for up to
  // ten records. The counter is captured by reference so that it keeps rising from call to call.
  int next = 0;
  auto built =
      std::get<Plan>(planned).Build({},
                                    [&next]() -> absl::StatusOr<std::string> {
                                      return absl::StrCat("0000000", next++);
                                    },
                                    {});
  ASSERT_TRUE(built.ok());
  std::string text;
  // The records go out as text, one per line, and are parsed again, so the second plan sees a
  // library as it would be read from storage.
  for (const record::Record& r : std::get<Build>(*built).Records) {
    text += *record::DumpRecord(r) + "\n";
  }
  p.Live = Records(text);
  const Proposal again = p.Propose(data);
  for (const Item& item : again.Items) {
    SCOPED_TRACE(item.Title);
    ASSERT_TRUE(item.Duplicate);
    EXPECT_EQ(item.Duplicate->Of, "library");
    // Tasks are recognized by the source key stored on them, projects and areas by title.
    EXPECT_EQ(item.Duplicate->Reason,
              item.Kind == "task" ? "source_id" : "title");
    EXPECT_EQ(item.Outcome.Action, "skip");
  }
  // Skipping everything isn't enough: no existing record may gain a value either, so importing the
  // same file twice changes nothing.
  EXPECT_EQ(again.Counts.WillCreate, 0);
  EXPECT_EQ(again.Counts.WillFill, 0);
}

TEST(Plan, NothingSelected) {
  Planning p;
  // A list that is present but empty selects nothing. Leaving Refs unset is a different choice and
  // prints as null instead of [].
  p.Select.Refs = std::vector<std::string>{};
  const Proposal none = p.Propose(Doc(
      R"({"kind":"project","title":"P","children":[{"title":"a","due":{"date":"2025-02-01"}}]})"));
  // The project isn't carried along either, since no selected item needs it as a parent.
  for (const Item& item : none.Items) {
    EXPECT_EQ(item.Outcome.Action, "skip");
    EXPECT_EQ(item.Outcome.Reason, "not_selected");
  }
  EXPECT_EQ(JSON(none.Selection),
            R"({"refs":[],"duplicates":"skip","completed":"include",)"
            R"("ancestors":"carry"})");
  const Counts& c = none.Counts;
  // One sum covers all six counters. The task has a due date so that a wrongly counted item would
  // show up by date too.
  EXPECT_EQ(c.WillCreate + c.WillCarry + c.WillDetach + c.WillFill +
                c.WillShowInInbox + c.WillShowByDate,
            0);
}

// Only the task is selected: its project comes along, title only.
TEST(Plan, CarriedAncestors) {
  Planning p;
  // Ref 2 is the task; the project before it is 1.
  p.Select.Refs = std::vector<std::string>{"2"};
  const Proposal carried = p.Propose(Doc(
      R"({"kind":"project","title":"P","children":[{"title":"a","due":{"date":"2025-02-01"}}]})"));
  EXPECT_EQ(carried.Items[0].Outcome.Action, "carry");
  EXPECT_EQ(carried.Items[0].Outcome.Reason, "not_selected");
  // The parent is an item of the file, so the kind is "item", where a task without a project goes
  // under a "heading".
  EXPECT_EQ(carried.Items[1].Outcome.Under->Kind, "item");
  EXPECT_EQ(carried.Items[1].Outcome.Under->Title, "P");
  EXPECT_TRUE(carried.Items[1].Outcome.Dated);
  // The carried project is counted here as well as in WillCarry: P and a make two.
  EXPECT_EQ(carried.Counts.WillCreate, 2);
  EXPECT_EQ(carried.Counts.WillCarry, 1);
  EXPECT_EQ(carried.Counts.WillShowByDate, 1);
}

// A document made by hand, planned into an empty library.
Proposal PlanDocument(std::shared_ptr<internal::document> doc) {
  // Read is bypassed, so the caller must supply the format, the node store and the roots that
  // reading would otherwise provide. Library, archive and selection are all left at their
  // defaults.
  Source source;
  source.Doc = std::move(doc);
  source.Env = Env();
  auto planned = source.Plan({}, {}, "s1.x", {});
  if (auto* refused = std::get_if<Refusal>(&planned)) {
    ADD_FAILURE() << refused->Message;
    return {};
  }
  return std::get<Plan>(planned).Proposal;
}

// Losses of the file and of the items are summed by field and kind, then
// by reason, showing the first loss's code and value.
TEST(Plan, LossSums) {
  auto doc = std::make_shared<internal::document>();
  doc->Format = "csv";
  doc->Losses = {{"a", "due", "x", "dropped", "unread", 3}};
  doc->Nodes = std::make_shared<internal::nodeStore>();
  internal::node* item = doc->Nodes->make(nullptr, 0);
  item->Title = "t";
  // Together with the file's loss "a", "b" shares field, kind and reason, giving a count of 2 with
  // the example "x" from the first. "c" has another reason but the same field and kind, raising
  // that summary to 3. "d" has another kind and gets a summary of its own.
  item->Losses = {{"b", "due", "y", "dropped", "unread", 0},
                  {"c", "due", "z", "dropped", "other", 0},
                  {"d", "due", "w", "changed", "unread", 0}};
  item->Warnings = {{"w", "m", "", "", 2}};
  doc->Roots.push_back(item);
  const Proposal p = PlanDocument(doc);
  std::string sums;
  // The summaries are joined without a separator, so their order is checked along with their
  // content.
  for (const LossSummary& s : p.Losses) sums += JSON(s);
  EXPECT_EQ(sums,
            R"({"field":"due","kind":"dropped","count":3,"reasons":[)"
            R"({"code":"a","reason":"unread","count":2,"example":"x"},)"
            R"({"code":"c","reason":"other","count":1,"example":"z"}]})"
            R"({"field":"due","kind":"changed","count":1,"reasons":[)"
            R"({"code":"d","reason":"unread","count":1,"example":"w"}]})");
  // One loss of the file and three of the item. The file's loss belongs to no item, so
  // ItemsWithLosses stays at 1.
  EXPECT_EQ(p.Counts.Losses, 4);
  EXPECT_EQ(p.Counts.Warnings, 1);
  EXPECT_EQ(p.Counts.ItemsWithLosses, 1);
  EXPECT_EQ(JSON(p.FileLosses[0]),
            R"({"code":"a","field":"due","value":"x","kind":"dropped",)"
            R"("reason":"unread","line":3})");
  EXPECT_EQ(JSON(p.Items[0].Warnings[0]),
            R"({"code":"w","message":"m","line":2})");
}

// Outlines nested thousands deep are walked without recursion.
TEST(Plan, DeepOutlines) {
  auto doc = std::make_shared<internal::document>();
  doc->Format = "text";
  doc->Nodes = std::make_shared<internal::nodeStore>();
  // Points at the list that takes the next node. Each round adds a section and steps into its
  // Children, so the chain is built by a loop as well.
  std::vector<internal::node*>* level = &doc->Roots;
  for (int i = 0; i < 9000; ++i) {
    internal::node* section = doc->Nodes->make(nullptr, 0);
    section->Title = "S";
    section->Project = true;
    level->push_back(section);
    level = &level->back()->Children;
  }
  internal::node* leaf = doc->Nodes->make(nullptr, 0);
  leaf->Title = "leaf";
  level->push_back(leaf);
  const Proposal p = PlanDocument(doc);
  // 9000 sections and the leaf.
  ASSERT_EQ(p.Items.size(), 9001u);
  // Sections add nothing to a task's depth: the leaf has depth 1, like a top-level task. Its
  // direct parent is the innermost section, the 9000th item.
  EXPECT_EQ(p.Items.back().Depth, 1);
  EXPECT_EQ(p.Items.back().Outcome.Under->Ref, "9000");
}

TEST(ProposalJSON, RecurrenceAndWhen) {
  // The anchor and the list of next dates are both empty, but are shown differently: the anchor's
  // key is left out, while "next" stays as null.
  RecurrenceView r{"every week", "+1w", "", "every week", {}, true, "assume"};
  EXPECT_EQ(
      JSON(r),
      R"({"source":"every week","rule":"+1w","description":"every week",)"
      R"("next":null,"from_completion":true,"next_assumption":"assume"})");
  // The same view with the three optional parts reversed: the anchor and the dates now appear, and
  // the cleared assumption becomes null.
  r.RecurAnchor = "scheduled";
  r.Next = {"2025-02-01"};
  r.NextAssumption.clear();
  EXPECT_EQ(JSON(r),
            R"({"source":"every week","rule":"+1w","recur_anchor":"scheduled",)"
            R"("description":"every week","next":["2025-02-01"],)"
            R"("from_completion":true,"next_assumption":null})");
  EXPECT_EQ(
      JSON(When{"2025-02-01", "09:30", "Europe/Paris"}),
      R"({"date":"2025-02-01","time":"09:30","timezone":"Europe/Paris"})");
  // Empty time and timezone drop their keys, leaving the bare date. The column below keeps its
  // "field" key with null.
  EXPECT_EQ(JSON(When{"2025-02-01", "", ""}), R"({"date":"2025-02-01"})");
  EXPECT_EQ(JSON(ColumnMapping{"Due", std::nullopt}),
            R"({"column":"Due","field":null})");
  EXPECT_EQ(JSON(Refusal{"too_deep", "m", 0}),
            R"({"reason":"too_deep","message":"m"})");
}

}  // namespace
}  // namespace zorvil::importer
