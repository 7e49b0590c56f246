/*
 * Tests planning and building an import against a library kept as JSON lines. Most build tests
 * make a plan by hand in a fixture, add nodes and entries parents first, run the build with a
 * counting id source and compare the records and reports that come out. Others check the pieces
 * the build rests on: stamp lines, the library index and the fills of containers that earlier
 * imports left. Expected ids follow from the order in which the build asks for them, and expected
 * stamps from the fixture's fixed day and format. The last test draws random libraries and plans
 * and checks only counts and id uniqueness.
 */
#include "importer/plan.h"

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::importer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A text that does not parse is reported as a failure, but the test goes on with whatever records
// came back, so a later index into them may be the second thing to go wrong.
std::vector<record::Record> Records(std::string_view text) {
  record::Result parsed = record::Parse(text);
  EXPECT_TRUE(parsed.OK()) << text;
  return std::move(parsed.Records);
}

// Records are compared by their dumped text, which covers every field at once. A failed dump is
// recorded and gives an empty string.
std::string Line(const record::Record& r) {
  auto text = record::DumpRecord(r);
  EXPECT_TRUE(text.ok()) << text.status();
  return text.ok() ? *text : "";
}

// A plan made by hand, items added parents first.
struct Fixture {
  // Entries hold raw pointers to these nodes. Each node has its own allocation, so the pointers
  // stay valid while this vector grows.
  std::vector<std::unique_ptr<node>> Nodes;
  Plan P;

  // The day and format here turn up in the expected texts: a new stamp reads "Imported
  // [2025-03-07] from csv", and an item finished without a date of its own closes on 2025-03-07.
  Fixture() {
    P.Env.Today = temporal::Date{2025, 3, 7};
    P.Format = "csv";
    P.RootAllowed = true;
    P.Inbox = true;
    // Tests hold references to entries while adding more.
    P.Entries.reserve(20010);
  }

  entry& Add(const std::function<void(node&)>& shape, int parent = kNone) {
    auto item = std::make_unique<node>();
    item->Line = static_cast<int>(Nodes.size()) + 2;
    shape(*item);
    entry e;
    e.Node = item.get();
    e.Index = static_cast<int>(P.Entries.size());
    e.Ref = std::to_string(e.Index + 1);
    e.Parent = parent;
    e.SourceKey = hashKey({P.Format, e.Ref});
    Nodes.push_back(std::move(item));
    P.Entries.push_back(std::move(e));
    return P.Entries.back();
  }
  // Returns the entry's index, ready to be passed as the parent of a later item.
  int Task(std::string title, int parent = kNone) {
    return Add([&](node& n) { n.Title = title; }, parent).Index;
  }
  int Section(std::string title, int parent = kNone) {
    return Add(
               [&](node& n) {
                 n.Title = title;
                 n.Project = true;
               },
               parent)
        .Index;
  }

  // Ids 0000000a, 0000000b, ... from a counter.
  IDSource Counter() {
    // The count is shared by pointer because std::function copies its callable; copies of one
    // source must go on counting instead of handing out the same id twice. A new source starts
    // again at 10, so two builds in one test use the same ids. The buffer holds eight digits and
    // the closing zero byte.
    auto next = std::make_shared<int>(10);
    return [next]() -> absl::StatusOr<std::string> {
      char buf[9];
      snprintf(buf, sizeof buf, "%08x", (*next)++);
      return std::string(buf);
    };
  }

  // For builds that must succeed. An error status or a refusal is recorded as a failure, with the
  // refusal's text, and an empty build is returned so that the caller can continue.
  importer::Build Run(const std::vector<record::Record>& live,
                      const Selection& selection = {}) {
    auto built = P.Build(live, Counter(), selection);
    EXPECT_TRUE(built.ok()) << built.status();
    if (!built.ok()) return {};
    if (auto* refusal = std::get_if<Refusal>(&*built)) {
      ADD_FAILURE() << refusal->Reason << ": " << refusal->Message;
      return {};
    }
    return std::get<importer::Build>(std::move(*built));
  }
  // The counterpart for builds that must be refused: a build that goes through is the failure
  // here, and an empty refusal stands in for the missing one.
  Refusal Refuse(const std::vector<record::Record>& live,
                 const Selection& selection = {}) {
    auto built = P.Build(live, Counter(), selection);
    EXPECT_TRUE(built.ok()) << built.status();
    if (!built.ok()) return {};
    auto* refusal = std::get_if<Refusal>(&*built);
    EXPECT_NE(refusal, nullptr);
    return refusal ? *refusal : Refusal{};
  }
};

std::vector<std::string> Lines(const importer::Build& built) {
  std::vector<std::string> out;
  for (const auto& r : built.Records) out.push_back(Line(r));
  return out;
}

// Works for any report type with a JSON method that takes a writer.
template <typename T>
std::string JSON(const T& report) {
  jsonout::Writer w;
  report.JSON(w);
  return w.Take();
}

// An empty parent ref or parent id is written as null, while carried_for is left out altogether
// when empty. Empty sets and kept lists still appear, as [].
TEST(Reports, JSONForms) {
  EXPECT_EQ(
      JSON(Created{"2", "0000000b", "task", "1", false, "", false, "0000000a"}),
      R"({"ref":"2","id":"0000000b","kind":"task","parent_ref":"1",)"
      R"("carried":false,"detached":false,"parent_id":"0000000a"})");
  EXPECT_EQ(JSON(Created{"1", "0000000c", "project", "", true, "completed",
                         true, ""}),
            R"({"ref":"1","id":"0000000c","kind":"project","parent_ref":null,)"
            R"("carried":true,"carried_for":"completed","detached":true,)"
            R"("parent_id":null})");
  EXPECT_EQ(JSON(Filled{"3", "abc", "task", {}, {}}),
            R"({"ref":"3","id":"abc","kind":"task","sets":[],"kept":[]})");
  EXPECT_EQ(JSON(Skipped{"4", "duplicate"}),
            R"({"ref":"4","reason":"duplicate"})");
  EXPECT_EQ(JSON(CreatedHeading{"0000000d", "Inbox"}),
            R"({"id":"0000000d","title":"Inbox"})");
}

TEST(Stamps, WrittenAndReadBack) {
  // The key is the first 8 bytes of the hash, hence 16 hex digits. The zero byte between the texts
  // keeps lists such as "ab","c" and "a","bc" apart.
  const std::string key = hashKey({"a", "b"});
  EXPECT_EQ(key, "59b271ae1bbcb1d3");  // SHA-256 of "a\0b"
  EXPECT_EQ(importStamp("2025-03-07", "csv", key),
            "Imported [2025-03-07] from csv (source 59b271ae1bbcb1d3).");
  EXPECT_EQ(taskContainerStamp("2025-03-07", "ics", key),
            "Imported [2025-03-07] from ics (source 59b271ae1bbcb1d3) as a "
            "container, with its title only.");
  // A section's container stamp carries no source key, unlike that of a task.
  EXPECT_EQ(projectContainerStamp("2025-03-07", "json"),
            "Imported [2025-03-07] from json as a container, with its title "
            "only.");

  auto plain = readStamp(importStamp("2025-03-07", "csv", key));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Format, "csv");
  EXPECT_EQ(plain->SourceKey, key);
  EXPECT_FALSE(plain->Container);
  auto box = readStamp(taskContainerStamp("2025-03-07", "ics", key));
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->Container);

  // Each line differs from a valid stamp in one spot: a space after it, a space before it, no full
  // stop, a one-digit month, a format in capitals, an empty format, a capital hex digit, a key of
  // 15 digits. Reading back is exact, so a line the user has edited no longer counts as a stamp.
  for (std::string_view no : {
           "Imported [2025-03-07] from csv (source 59b271ae1bbcb1d3). ",
           " Imported [2025-03-07] from csv (source 59b271ae1bbcb1d3).",
           "Imported [2025-03-07] from csv (source 59b271ae1bbcb1d3)",
           "Imported [2025-3-07] from csv (source 59b271ae1bbcb1d3).",
           "Imported [2025-03-07] from CSV (source 59b271ae1bbcb1d3).",
           "Imported [2025-03-07] from  (source 59b271ae1bbcb1d3).",
           "Imported [2025-03-07] from csv (source 59B271ae1bbcb1d3).",
           "Imported [2025-03-07] from csv (source 59b271ae1bbcb1d).",
       }) {
    EXPECT_FALSE(readStamp(no)) << no;
  }
  // The prefix test is looser than reading a whole stamp: what follows the closing parenthesis
  // does not matter.
  EXPECT_EQ(stampPrefix("Imported [2025-03-07] from ics (source "
                        "59b271ae1bbcb1d3) and then some"),
            "ics");
  // Without a source key and its parenthesis there is no prefix, so the container line of a
  // section gives none.
  EXPECT_FALSE(stampPrefix("Imported [2025-03-07] from ics as a container"));

  // The stamp must be the whole first line of the body. Text below it does no harm, one extra
  // character on the line does, and a task with the very same line is not a project container.
  auto sections = Records(
      R"({"type":"section","id":"s1","title":"A","body":"Imported [2025-01-02] from todoist as a container, with its title only.\nmine"}
{"type":"section","id":"s2","title":"B","body":"Imported [2025-01-02] from todoist as a container, with its title only.!"}
{"type":"task","id":"t1","title":"C","body":"Imported [2025-01-02] from todoist as a container, with its title only."}
)");
  EXPECT_EQ(projectContainer(sections[0]), "todoist");
  EXPECT_EQ(projectContainer(sections[1]), "");
  EXPECT_EQ(projectContainer(sections[2]), "");
}

// The record's first line has other words after the parenthesis, so the match must rest on the
// stamp prefix and not on a complete stamp.
TEST(Stamps, DistinctOccurrence) {
  auto recs = Records(
      R"({"type":"task","id":"t1","title":"Pay","body":"Imported [2025-01-02] from ics (source 0123456789abcdef) whatever\nnotes"}
)");
  node item;
  item.Title = "Pay";
  item.NativeID = "uid-2";
  item.Completed = true;
  EXPECT_TRUE(distinctOccurrence(item, "ics", recs[0]));
  // The title and the finished state are the same as before; only the format differs, and that is
  // enough to make it an ordinary duplicate again.
  EXPECT_FALSE(distinctOccurrence(item, "csv", recs[0]));
  item.Completed = false;
  EXPECT_FALSE(distinctOccurrence(item, "ics", recs[0]));
  // The item is cancelled now but has lost its native id, and without one it cannot be told apart
  // from the earlier task.
  item.Cancelled = true;
  item.NativeID.clear();
  EXPECT_FALSE(distinctOccurrence(item, "ics", recs[0]));
}

TEST(WriteWhen, DatesAndTimeObjects) {
  auto recs = Records(
      R"({"type":"task","id":"t1","title":"A","scheduled_time":{"local":"08:00"}}
)");
  record::Record r = recs[0];
  writeWhen(r, "scheduled", When{"2025-04-01", "", ""});
  EXPECT_EQ(r.String("scheduled"), "2025-04-01");
  // A date without a time leaves an existing time object as it was. Callers that replace a date
  // must deal with the old time themselves.
  EXPECT_EQ(*r.Get("scheduled_time"), R"({"local":"08:00"})");
  writeWhen(r, "deadline", When{"2025-04-02", "09:30", ""});
  EXPECT_EQ(*r.Get("deadline_time"), R"({"local":"09:30"})");
  // The time object is written anew and not merged: the old 08:00 goes, and the zone appears only
  // because one was given.
  writeWhen(r, "scheduled", When{"2025-04-03", "10:00", "Europe/Berlin"});
  EXPECT_EQ(*r.Get("scheduled_time"),
            R"({"local":"10:00","timezone":"Europe/Berlin"})");
  writeWhen(r, "due", std::nullopt);
  EXPECT_FALSE(r.Has("due"));
  // Either sign is enough for a closed record: a close date without a state here, a CANCELLED
  // state without a date below. A literal false in the closed field is not a close date.
  EXPECT_TRUE(closedRecord(Records(R"({"type":"task","closed":"2025-01-01"})"
                                   "\n")[0]));
  EXPECT_FALSE(
      closedRecord(Records(R"({"type":"task","closed":false,"state":"TODO"})"
                           "\n")[0]));
  EXPECT_TRUE(closedRecord(Records(R"({"type":"task","state":"CANCELLED"})"
                                   "\n")[0]));
}

// The library holds one example of each thing the index must tell apart: a repeated title, a
// closed section, a proposed task, a chained task and a parent that does not exist. The meta
// record has no id, which leaves twelve live records by id.
TEST(Library, IndexesAndHostingTest) {
  const auto live = Records(
      R"({"type":"meta","version":2}
{"type":"section","id":"p","title":"Projects"}
{"type":"section","id":"home","title":"Home"}
{"type":"section","id":"proj","parent":"home","role":"project","title":"Garden"}
{"type":"section","id":"dup","parent":"home","title":" garden "}
{"type":"section","id":"shut","parent":"home","title":"Old","state":"DONE"}
{"type":"task","id":"t1","parent":"proj","state":"TODO","title":"Dig"}
{"type":"task","id":"t2","parent":"t1","state":"TODO","title":"Spade","body":"Imported [2025-01-02] from csv (source 0123456789abcdef) as a container, with its title only."}
{"type":"task","id":"t3","parent":"shut","state":"TODO","title":"Under closed"}
{"type":"task","id":"t4","parent":"t1","state":"PROPOSED","title":"Proposed"}
{"type":"task","id":"t5","parent":"proj","state":"TODO","title":"Chained","chain":null}
{"type":"task","id":"t6","parent":"t5","state":"TODO","title":"Below chain"}
{"type":"task","id":"t7","parent":"gone","state":"TODO","title":"Orphan"}
)");
  const auto archive = Records(
      R"({"type":"task","id":"a1","state":"DONE","title":"Old","body":"Imported [2024-01-02] from csv (source fedcba9876543210).\nnotes"}
{"type":"task","id":"a2","state":"DONE","title":"Again","body":"Imported [2024-01-02] from csv (source 0123456789abcdef)."}
)");
  const library index = indexLibrary(live, archive);
  EXPECT_EQ(index.ByID.size(), 12u);
  EXPECT_FALSE(index.ByID.contains("a1"));
  // The first of two sections with one title wins; a closed one is left out.
  EXPECT_EQ(index.Children.at("home").at(titleKey(true, "GARDEN")), "proj");
  EXPECT_FALSE(index.Children.at("home").contains(titleKey(true, "Old")));
  EXPECT_EQ(index.Children.at("proj").at(titleKey(false, "dig")), "t1");
  // The kind is part of the title key, so a section named "dig" does not match the task "Dig"
  // under the same parent.
  EXPECT_FALSE(index.Children.at("proj").contains(titleKey(true, "dig")));
  // Live first, then the archive; the first stamp wins a key.
  EXPECT_EQ(index.Sources.at("0123456789abcdef").ID, "t2");
  EXPECT_TRUE(index.Sources.at("0123456789abcdef").Container);
  EXPECT_EQ(index.Sources.at("fedcba9876543210").File, "archive");
  // The projects root is no name; a project is, a plain subsection is not.
  EXPECT_FALSE(index.Namespace.contains("projects"));
  EXPECT_EQ(index.Namespace.at("home"), "home");
  EXPECT_EQ(index.Namespace.at("garden"), "proj");

  // Depth counts the tasks on the way up, the record itself included, and skips sections: t2, t1,
  // proj, home gives 2. One record that cannot host spoils everything below it, as the closed
  // section does for t3 and the chained t5 for t6. Depth is still counted there. A missing parent
  // also rules out hosting, and an unknown id has depth 0.
  struct {
    std::string ID;
    bool Hosts;
    int Depth;
  } cases[] = {
      {"t2", true, 2},    {"proj", true, 0}, {"t3", false, 1},
      {"shut", false, 0}, {"t4", false, 2},  {"t6", false, 2},
      {"t5", false, 1},   {"t7", false, 1},  {"nothere", false, 0},
  };
  // Twice: the second answers come from what the first walks remembered.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      EXPECT_EQ(index.hosts(c.ID), c.Hosts) << c.ID;
      EXPECT_EQ(index.taskDepth(c.ID), c.Depth) << c.ID;
    }
  }
}

// A walk upward covers at most 1,000 records, and what lies beyond has no effect on the answer.
// The tests on either side of that limit also check that a remembered chain gives the same result
// as a full walk.
TEST(Library, LongChainsStopAtAThousand) {
  // 1,200 tasks, each under the one before; the first sits under a closed
  // section.
  std::string text =
      R"({"type":"section","id":"closed","title":"X","closed":"2025-01-01"})"
      "\n";
  for (int i = 0; i < 1200; ++i) {
    absl::StrAppend(&text, R"({"type":"task","id":"t)", i, R"(","parent":")",
                    i == 0 ? std::string("closed") : absl::StrCat("t", i - 1),
                    R"(","state":"TODO","title":"T"})", "\n");
  }
  const auto live = Records(text);
  const library index = indexLibrary(live, {});
  // Visit the middle first so later walks meet a remembered chain.
  EXPECT_FALSE(index.hosts("t500"));
  EXPECT_EQ(index.taskDepth("t500"), 501);
  // From t998 down to t501 there are 498 records, and the closed section is record 502 of the
  // chain of t500. 498 + 502 = 1000, the last place that still counts; starting one task lower
  // puts it out of reach.
  EXPECT_FALSE(index.hosts("t998"));  // the closed section is record 1000
  EXPECT_TRUE(index.hosts("t999"));   // it is record 1001
  // There are 1,200 tasks on this chain, but the count stops with the walk.
  EXPECT_EQ(index.taskDepth("t1199"), 1000);
  EXPECT_TRUE(index.hosts("t1199"));

  // A loop of parents has no end either.
  const auto loop = Records(
      R"({"type":"task","id":"a","parent":"b","state":"TODO","title":"A"}
{"type":"task","id":"b","parent":"a","state":"TODO","title":"B"}
)");
  const library looped = indexLibrary(loop, {});
  // Neither task is closed or otherwise unfit, so the walk goes round until the limit and finds
  // nothing against hosting. The depth is the limit itself, because every step met a task.
  EXPECT_TRUE(looped.hosts("a"));
  EXPECT_EQ(looped.taskDepth("a"), 1000);
}

// ---- Fills ----

struct FillCase : Fixture {
  // Gives a value to the fields a task fill can set apart from the state. The second link has no
  // label, to show that the label is then left out of the stored link.
  entry& Full() {
    return Add([](node& n) {
      n.Title = "Call";
      n.Priority = "A";
      n.Tags = {"work", "phone"};
      n.Start = When{"2025-03-10", "09:00", "Europe/Berlin"};
      n.Recur = internal::recurrence{"FREQ=WEEKLY", "+1w", "", {}, false};
      n.Links = {{"https://example.com/a", "A"}, {"https://example.com/b", ""}};
      checklist::Item item;
      item.Title = "dial";
      n.Checklist = {item};
      n.Notes = {"first", "second"};
    });
  }
};

// Both library tasks still have only the stamp line as their body, so nothing in them is the
// user's own and every value of the file goes in. They differ only in their state.
TEST(FillTask, UntouchedContainerTakesEverything) {
  FillCase fx;
  const entry& e = fx.Full();
  const std::string box = taskContainerStamp("2025-01-01", "csv", e.SourceKey);
  const auto lib = Records(absl::StrCat(
      R"({"type":"task","id":"t1","state":"TODO","title":"Call","body":")", box,
      R"("}
{"type":"task","id":"t2","state":"INBOX","title":"Call","body":")",
      box,
      R"("}
)"));
  fill f = fx.P.fillTask(e, lib[0]);
  EXPECT_EQ(f.ID, "t1");
  EXPECT_THAT(f.Sets, ElementsAre("priority", "tags", "scheduled", "recurrence",
                                  "links", "checklist", "notes"));
  EXPECT_THAT(f.Kept, IsEmpty());
  EXPECT_THAT(f.Losses, IsEmpty());
  // Compares the whole row, which also shows that the container stamp gives way to an ordinary
  // stamp of the import day with the notes below it. Read back by a later import, the task is then
  // no container any more.
  EXPECT_EQ(
      Line(f.Row),
      Line(Records(absl::StrCat(
          R"({"type":"task","id":"t1","state":"TODO","title":"Call","priority":"A","tags":["work","phone"],"scheduled":"2025-03-10","scheduled_time":{"local":"09:00","timezone":"Europe/Berlin"},"recur":"+1w","links":[{"url":"https://example.com/a","label":"A"},{"url":"https://example.com/b"}],"checklist":)",
          checklist::Encode(e.Node->Checklist), R"(,"body":")",
          importStamp("2025-03-07", "csv", e.SourceKey), R"(\nfirst\nsecond"})",
          "\n"))[0]));

  fill inbox = fx.P.fillTask(e, lib[1]);
  EXPECT_THAT(inbox.Sets,
              ElementsAre("state", "priority", "tags", "scheduled",
                          "recurrence", "links", "checklist", "notes"));
  EXPECT_EQ(inbox.Row.String("state"), "TODO");
}

TEST(FillTask, WhatTheUserChangedIsKept) {
  Fixture fx;
  entry& e = fx.Add([](node& n) {
    n.Title = "Call";
    n.Priority = "B";
    n.Due = When{"2025-03-10", "", ""};
    n.Start = When{"2025-03-09", "", ""};
    n.Recur = internal::recurrence{"every week", "+1w", "", {}, false};
    n.Completed = true;
    n.Notes = {"file notes"};
  });
  // The first task was changed in every field the file has a value for, the second was only
  // delegated, and the third is as the import left it.
  const auto lib = Records(
      R"({"type":"task","id":"t1","state":"WAITING","title":"Ring","priority":"A","deadline":"2025-03-10","deadline_time":{"local":"08:00"},"lead":"1d","body":"Imported [2025-01-01] from csv (source 0123456789abcdef) as a container, with its title only.\nmy notes"}
{"type":"task","id":"t2","state":"INBOX","title":"Call","delegation":{"to":"x"},"body":"Imported [2025-01-01] from csv (source 0123456789abcdef) as a container, with its title only."}
{"type":"task","id":"t3","state":"INBOX","title":"Call","body":"Imported [2025-01-01] from csv (source 0123456789abcdef) as a container, with its title only."}
)");
  fill f = fx.P.fillTask(e, lib[0]);
  EXPECT_THAT(f.Sets, IsEmpty());
  // The scheduled date is kept out although the task has none: the user's deadline stops both
  // dates of the file, and with them the repeat. The deadline is listed even though both sides
  // name the same day. Each kept field has one loss, in the same order.
  EXPECT_THAT(f.Kept, ElementsAre("title", "priority", "scheduled", "deadline",
                                  "recurrence", "state", "notes"));
  ASSERT_EQ(f.Losses.size(), 7u);
  EXPECT_EQ(f.Losses[0], (Loss{"kept_on_task", "title", "Call", "dropped",
                               "the task was renamed to \"Ring\" after it was "
                               "brought along; that is kept and the file's "
                               "title is not applied",
                               0}));
  EXPECT_EQ(f.Losses[3].Reason,
            "the task was given a date of its own (2025-03-10) after it was "
            "brought along; that is kept and the file's value is not applied");
  EXPECT_EQ(f.Losses[4].Reason,
            "the task was given a date of its own after it was brought along, "
            "and a repeat is counted from the task's dates; the file's repeat "
            "is not applied");
  EXPECT_EQ(f.Losses[5].Reason,
            "the task was moved to WAITING after it was brought along; it is "
            "left open");
  // Nothing of the file was applied, yet the stamp is still exchanged for an ordinary one, with
  // the user's notes left below it.
  EXPECT_EQ(f.Row.String("body"),
            importStamp("2025-03-07", "csv", e.SourceKey) + "\nmy notes");
  EXPECT_EQ(f.Row.String("state"), "WAITING");

  // Delegation blocks only the change of state. The other fields were left alone by the user, so
  // the file's values for them are not in the kept list.
  fill delegated = fx.P.fillTask(e, lib[1]);
  EXPECT_THAT(delegated.Kept, ElementsAre("state"));
  EXPECT_EQ(delegated.Losses[0].Reason,
            "the task was handed to someone after it was brought along; it is "
            "left open");

  // The file marks the item as completed but gives no close date, so the import day is used.
  fill closes = fx.P.fillTask(e, lib[2]);
  EXPECT_THAT(closes.Sets, ElementsAre("state", "priority", "scheduled",
                                       "deadline", "recurrence", "notes"));
  EXPECT_EQ(closes.Row.String("state"), "DONE");
  EXPECT_EQ(closes.Row.String("closed"), "2025-03-07");
}

TEST(FillProject, NotesAndState) {
  Fixture fx;
  entry& plain = fx.Add([](node& n) {
    n.Title = "Garden";
    n.Project = true;
  });
  entry& noted = fx.Add([](node& n) {
    n.Title = "Garden";
    n.Project = true;
    n.Notes = {"file"};
    n.Completed = true;
    n.ClosedOn = "2025-02-02";
  });
  // The two sections differ only in the line the user wrote below the stamp.
  const auto lib = Records(
      R"({"type":"section","id":"s1","title":"Garden","body":"Imported [2025-01-01] from csv as a container, with its title only."}
{"type":"section","id":"s2","title":"Garden","body":"Imported [2025-01-01] from csv as a container, with its title only.\nmine"}
)");
  // The stamp line is removed, not replaced as it is on a task. As nothing remains, the body field
  // goes away entirely instead of staying as an empty text.
  fill bare = fx.P.fillProject(plain, lib[0]);
  EXPECT_FALSE(bare.Row.Has("body"));
  EXPECT_THAT(bare.Sets, IsEmpty());
  EXPECT_THAT(bare.Kept, IsEmpty());
  // Only the stamp goes; the user's line becomes the whole body. The file has no notes to turn
  // down, so nothing is listed as kept.
  fill mine = fx.P.fillProject(plain, lib[1]);
  EXPECT_EQ(mine.Row.String("body"), "mine");
  EXPECT_THAT(mine.Kept, IsEmpty());
  // State and notes are decided separately: the user's text keeps the file's notes out, but the
  // section is still closed, on the file's own date and not the import day.
  fill done = fx.P.fillProject(noted, lib[1]);
  EXPECT_THAT(done.Sets, ElementsAre("state"));
  EXPECT_THAT(done.Kept, ElementsAre("notes"));
  EXPECT_EQ(done.Row.String("closed"), "2025-02-02");
  fill first = fx.P.fillProject(noted, lib[0]);
  EXPECT_THAT(first.Sets, ElementsAre("state", "notes"));
}

// ---- Build ----

TEST(Build, SelectionChecks) {
  Fixture fx;
  fx.Task("A");
  fx.Task("B");
  const auto live = Records(R"({"type":"meta","version":2}
{"type":"task","id":"x","state":"TODO","title":"Old"}
)");
  Selection none;
  // An empty list selects nothing, whereas no list at all takes the default. The live records must
  // then come out unchanged and in order.
  none.Refs = std::vector<std::string>{};
  importer::Build built = fx.Run(live, none);
  EXPECT_THAT(built.Created, IsEmpty());
  EXPECT_THAT(built.Skipped, ElementsAre(Skipped{"1", "not_selected"},
                                         Skipped{"2", "not_selected"}));
  EXPECT_EQ(Lines(built),
            (std::vector<std::string>{Line(live[0]), Line(live[1])}));
  // With an empty library even an import of nothing produces the meta record.
  built = fx.Run({}, none);
  ASSERT_EQ(built.Records.size(), 1u);
  EXPECT_EQ(Line(built.Records[0]), R"({"type":"meta","version":2})");

  // Options are matched exactly, with no trimming and no change of case. Of several unknown refs
  // only the first is named, and a quote in it is escaped in the message.
  struct {
    Selection S;
    std::string Message;
  } refused[] = {
      {{std::nullopt, " keep", "", ""}, "duplicates must be skip or keep"},
      {{std::nullopt, "Skip", "", ""}, "duplicates must be skip or keep"},
      {{std::nullopt, "", "all", ""}, "completed must be include or exclude"},
      {{std::nullopt, "", "", "carry "}, "ancestors must be carry or flat"},
      {{std::vector<std::string>{"1", "9"}, "", "", ""},
       "\"9\" is not an item of this proposal"},
      {{std::vector<std::string>{"x\"", "9"}, "", "", ""},
       "\"x\\\"\" is not an item of this proposal"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(fx.Refuse(live, c.S), (Refusal{"invalid_options", c.Message, 0}));
  }
}

TEST(Build, TooDeepAndPlacementUnderExistingSections) {
  Fixture fx;
  fx.P.Env.MaxDepth = 0;
  int call = fx.Task("Call");
  // "Call" at depth 1 is already over a limit of 0, but the refusal names "Dial" at depth 2 and
  // gives that item's line in the file.
  fx.Task("Dial", call);
  EXPECT_EQ(fx.Refuse({}),
            (Refusal{"too_deep",
                     "\"Dial\" would be nested 2 tasks deep and this library "
                     "allows 0 (max_depth). Raise the limit or choose a "
                     "different selection; nothing was imported.",
                     fx.P.Entries[1].Node->Line}));

  // Under a live task of depth 3 a new task has depth 4.
  const auto chain = Records(
      R"({"type":"task","id":"t1","state":"TODO","title":"1"}
{"type":"task","id":"t2","parent":"t1","state":"TODO","title":"2"}
{"type":"task","id":"t3","parent":"t2","state":"TODO","title":"3"}
)");
  // The host only serves the item's children; the item itself needs a
  // parent entry that resolves to it.
  Fixture under;
  // The three live tasks reach the limit exactly, so they are accepted as they are, and only the
  // new leaf at 3 + 1 = 4 goes over it.
  under.P.Env.MaxDepth = 3;
  under.Add([](node& n) { n.Title = "3"; }).Host = "t3";
  under.P.Entries[0].Duplicate = true;
  under.Task("Leaf", 0);
  auto refusal = under.Refuse(chain);
  EXPECT_EQ(refusal.Reason, "too_deep");
  EXPECT_THAT(refusal.Message, ::testing::HasSubstr("nested 4 tasks deep"));

  // New children of an existing section follow its subtree.
  Fixture fx2;
  fx2.P.Inbox = false;
  fx2.Add([](node& n) {
       n.Title = "Home";
       n.Project = true;
     })
      .Host = "home";
  // A duplicate section is not created, but its host receives its children; hence it is skipped as
  // merged and not as a plain duplicate.
  fx2.P.Entries[0].Duplicate = true;
  int call2 = fx2.Task("Call", 0);
  fx2.Task("Dial", call2);
  const auto live = Records(
      R"({"type":"section","id":"home","title":"Home"}
{"type":"task","id":"h1","parent":"home","state":"TODO","title":"Old"}
{"type":"task","id":"h2","parent":"h1","state":"TODO","title":"Older"}
{"type":"section","id":"work","title":"Work"}
)");
  importer::Build built = fx2.Run(live);
  EXPECT_THAT(built.Skipped,
              ElementsAre(Skipped{"1", "merged_into_existing_project"}));
  // The parent ref is empty because entry 1 was not created, while the parent id names the live
  // section. It is not detached either: the task did land in the place the file gave it.
  EXPECT_THAT(
      built.Created,
      ElementsAre(
          Created{"2", "0000000a", "task", "", false, "", false, "home"},
          Created{"3", "0000000b", "task", "2", false, "", false, "0000000a"}));
  std::vector<std::string> ids;
  for (const auto& r : built.Records) ids.push_back(r.String("id"));
  // New records go after everything already below the section, nested tasks included, and before
  // the next section. Placing them directly after "home" would change the order of the tasks the
  // user has there.
  EXPECT_THAT(ids,
              ElementsAre("home", "h1", "h2", "0000000a", "0000000b", "work"));
  EXPECT_EQ(built.Records[3].String("state"), "TODO");
  EXPECT_EQ(built.Records[3].String("body"),
            importStamp("2025-03-07", "csv", fx2.P.Entries[1].SourceKey));
}

TEST(Build, CarryingFlatAndTheInbox) {
  auto shape = [](Fixture& fx) {
    fx.P.RootAllowed = false;
    // A completed project with an open task inside: leaving out completed items then raises the
    // question of where the open task should go.
    int area = fx.Add([](node& n) {
                   n.Title = "Old stuff";
                   n.Project = true;
                   n.Completed = true;
                 }).Index;
    fx.Task("Open", area);
    fx.Task("Top one");
    fx.Task("Top two");
  };
  Selection exclude;
  exclude.Completed = "exclude";
  {
    Fixture fx;
    shape(fx);
    importer::Build built = fx.Run({}, exclude);
    ASSERT_EQ(built.Created.size(), 4u);
    // The project comes along only to hold its open task, and the report says which rule would
    // have left it out. As sections may not stand at the root here, it goes under a new Projects
    // heading.
    EXPECT_EQ(built.Created[0], (Created{"1", "0000000b", "project", "", true,
                                         "completed", false, "0000000a"}));
    EXPECT_THAT(built.Headings,
                ElementsAre(CreatedHeading{"0000000a", "Projects"},
                            CreatedHeading{"0000000d", "Inbox"}));
    EXPECT_EQ(built.Records[2].String("body"),
              projectContainerStamp("2025-03-07", "csv"));
    std::vector<std::string> ids;
    for (const auto& r : built.Records) ids.push_back(r.String("id"));
    // Ids follow the order of the output: heading, project, "Open", the Inbox heading, then the
    // two top tasks. The empty first id belongs to the meta record.
    EXPECT_THAT(ids, ElementsAre("", "0000000a", "0000000b", "0000000c",
                                 "0000000d", "0000000e", "0000000f"));
    EXPECT_EQ(built.Records[5].String("state"), "INBOX");
  }
  {
    Fixture fx;
    shape(fx);
    // Completed items are still excluded from before; only the treatment of ancestors changes.
    exclude.Ancestors = "flat";
    importer::Build built = fx.Run({}, exclude);
    EXPECT_THAT(built.Skipped, ElementsAre(Skipped{"1", "completed"}));
    // With its project skipped, the task is marked as detached and goes to the Inbox. That heading
    // is now the first thing to need an id, so it takes 0000000a and the task 0000000b.
    EXPECT_EQ(built.Created[0], (Created{"2", "0000000b", "task", "", false, "",
                                         true, "0000000a"}));
    EXPECT_THAT(built.Headings,
                ElementsAre(CreatedHeading{"0000000a", "Inbox"}));
    EXPECT_EQ(built.Records.back().String("title"), "Top two");
  }
}

// A section from which every item was skipped or placed elsewhere is not written. "Fresh" loses
// its only branch to the library's Garden, and "All skipped" holds nothing but a duplicate.
TEST(Build, EmptySectionsAreDropped) {
  Fixture fx;
  fx.P.RootAllowed = false;
  int fresh = fx.Section("Fresh");
  // A duplicate with a host, whose kept child goes under the library item.
  entry& dup = fx.Add(
      [](node& n) {
        n.Title = "Garden";
        n.Project = true;
      },
      fresh);
  dup.Host = "garden";
  dup.Duplicate = true;
  fx.Task("Weed", dup.Index);
  int all = fx.Section("All skipped");
  entry& twice = fx.Add([](node& n) { n.Title = "Again"; }, all);
  twice.Duplicate = true;
  // This section was empty in the file already. That is its true content and not a result of
  // skipping, so it is created.
  fx.Section("Nothing inside");
  const auto live = Records(
      R"({"type":"section","id":"garden","title":"Garden"}
)");
  importer::Build built = fx.Run(live);
  EXPECT_THAT(
      built.Skipped,
      ElementsAre(Skipped{"1", "empty_project"},
                  Skipped{"2", "merged_into_existing_project"},
                  Skipped{"4", "empty_project"}, Skipped{"5", "duplicate"}));
  ASSERT_EQ(built.Created.size(), 2u);
  EXPECT_EQ(built.Created[0].Ref, "3");
  EXPECT_EQ(built.Created[0].ParentID, "garden");
  // "Weed" reaches the library's Garden, the section its own parent was matched with, so it is not
  // detached although "Fresh" further up is gone.
  EXPECT_FALSE(built.Created[0].Detached);
  EXPECT_EQ(built.Created[1].Ref, "6");
  EXPECT_THAT(built.Headings,
              ElementsAre(CreatedHeading{"0000000a", "Projects"}));
  std::vector<std::string> titles;
  for (const auto& r : built.Records) titles.push_back(r.String("title"));
  EXPECT_THAT(titles,
              ElementsAre("Garden", "Weed", "Projects", "Nothing inside"));

  // Without the empty section, the Projects heading loses its only section
  // and is neither written nor listed.
  Selection some;
  // Leaves out ref 6, the section that was empty in the file.
  some.Refs = std::vector<std::string>{"1", "2", "3", "4", "5"};
  built = fx.Run(live, some);
  EXPECT_THAT(built.Headings, IsEmpty());
  titles.clear();
  for (const auto& r : built.Records) titles.push_back(r.String("title"));
  EXPECT_THAT(titles, ElementsAre("Garden", "Weed"));
}

TEST(Build, FillsReplaceTheirRecordsAndHostChildren) {
  Fixture fx;
  entry& e = fx.Add([](node& n) {
    n.Title = "Call";
    n.Priority = "A";
  });
  fx.Task("Dial", 0);
  const auto live = Records(absl::StrCat(
      R"({"type":"task","id":"t1","state":"TODO","title":"Call","body":")",
      taskContainerStamp("2025-01-01", "csv", e.SourceKey), R"("}
{"type":"task","id":"t9","state":"TODO","title":"Other"}
)"));
  // Both are needed: the fill supplies the new row for t1, and the host tells the build where the
  // child "Dial" belongs.
  fx.P.Entries[0].Host = "t1";
  fx.P.Entries[0].Fill = fx.P.fillTask(fx.P.Entries[0], live[0]);
  importer::Build built = fx.Run(live);
  EXPECT_THAT(built.Filled,
              ElementsAre(Filled{"1", "t1", "task", {"priority"}, {}}));
  // Two live records and one new task make three. The filled row takes the place of the old one,
  // with the child directly after it.
  ASSERT_EQ(built.Records.size(), 3u);
  EXPECT_EQ(built.Records[0].String("priority"), "A");
  EXPECT_EQ(built.Records[1].String("title"), "Dial");
  EXPECT_EQ(built.Records[1].String("parent"), "t1");
  EXPECT_EQ(built.Records[2].String("id"), "t9");
  // The build works on copies, so the caller's records still have their old values.
  EXPECT_EQ(live[0].String("priority"), "");
}

TEST(Build, RecordFields) {
  Fixture fx;
  fx.P.RootAllowed = true;
  fx.Add([](node& n) {
    n.Title = "Someday";
    n.Unfiled = true;
    n.Someday = true;
    // The item has the tag "defer" already, so being a someday item does not add it a second time.
    n.Tags = {"defer", "x"};
    n.Completed = true;
    n.Due = When{"2025-05-01", "", ""};
    n.Recur = internal::recurrence{"src", "+1m", "scheduled", {}, false};
  });
  fx.Add([](node& n) {
    n.Title = "Loose";
    n.Unfiled = true;
    n.Someday = true;
  });
  fx.Add([](node& n) {
    n.Title = "Area";
    n.Project = true;
    n.Area = true;
  });
  // The parent is index 2, the area above. Ids are given in order from 0000000a, so the area has
  // 0000000c, which is what the parent field must hold. Notes of a section are stored without a
  // stamp line.
  fx.Add(
      [](node& n) {
        n.Title = "Proj";
        n.Project = true;
        n.ExplicitProject = true;
        n.Notes = {"a", "b"};
      },
      2);
  importer::Build built = fx.Run({});
  std::vector<std::string> lines = Lines(built);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(
      lines[1],
      Line(Records(absl::StrCat(
          R"({"type":"task","id":"0000000a","state":"DONE","title":"Someday","tags":["defer","x"],"deadline":"2025-05-01","recur":"+1m","recur_anchor":"scheduled","closed":"2025-03-07","body":")",
          importStamp("2025-03-07", "csv", fx.P.Entries[0].SourceKey), R"("})",
          "\n"))[0]));
  EXPECT_EQ(built.Records[2].String("state"), "TODO");
  EXPECT_EQ(*built.Records[2].Get("tags"), R"(["defer"])");
  EXPECT_FALSE(built.Records[2].Has("parent"));
  EXPECT_FALSE(built.Records[3].Has("parent"));
  EXPECT_EQ(built.Records[4].String("role"), "project");
  EXPECT_EQ(built.Records[4].String("body"), "a\nb");
  EXPECT_EQ(built.Records[4].String("parent"), "0000000c");
}

// A walk that called itself for each level would need 20,000 nested calls here. Sections do not
// count as task depth, so the leaf has depth 1 and stays within the limit of 2.
TEST(Build, DeepOutlinesUseNoRecursion) {
  Fixture fx;
  fx.P.Env.MaxDepth = 2;
  int parent = kNone;
  for (int i = 0; i < 20000; ++i) parent = fx.Section("S", parent);
  fx.Task("Leaf", parent);
  importer::Build built = fx.Run({});
  ASSERT_EQ(built.Created.size(), 20001u);
  // The meta record, the Projects heading the outline goes under, and it.
  EXPECT_EQ(built.Records.size(), 20003u);
  EXPECT_EQ(built.Records.back().String("title"), "Leaf");
}

// Random libraries (missing and looping parents, closed and chained
// records) and random plans over them: Build and the index never fail, and
// no record is lost or written twice.
TEST(Build, RandomPlansKeepEveryRecord) {
  // The fixed seed makes a failing round repeatable. The standard fixes the generator's numbers
  // but not how the distribution uses them, so another standard library may draw other cases.
  std::mt19937 rng(41);
  // Gives 0 to n - 1, so n must be at least 1. Callers with a count that may be zero check it
  // first.
  auto pick = [&rng](int n) {
    return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(rng));
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<record::Record> live;
    std::vector<std::string> ids;
    const int records = pick(25);
    for (int i = 0; i < records; ++i) {
      record::Record r;
      const int kind = pick(10);
      r.SetString("type", kind == 0 ? "meta" : kind < 5 ? "section" : "task");
      // Three more names than records are in play, so some ids occur twice, and a parent may be
      // missing, the record itself or part of a loop.
      const std::string id = absl::StrCat("r", pick(records + 3));
      r.SetString("id", id);
      if (pick(3) > 0) {
        r.SetString("parent", absl::StrCat("r", pick(records + 3)));
      }
      // Also puts values that are not strings into the parent field.
      if (pick(6) == 0) r.Set("parent", pick(2) ? "null" : "false");
      // Two titles in three are "Inbox", the name the build uses for a heading of its own, so the
      // library often holds a record with that title.
      r.SetString("title", pick(3) ? "Inbox" : absl::StrCat("T", pick(4)));
      if (pick(8) == 0) r.SetString("closed", "2025-01-01");
      if (pick(8) == 0) r.SetString("state", "PROPOSED");
      if (pick(10) == 0) r.Set("chain", "{}");
      if (kind != 0) ids.push_back(id);
      live.push_back(std::move(r));
    }
    const library index = indexLibrary(live, {});
    for (const std::string& id : ids) {
      (void)index.hosts(id);
      // Holds for loops as well, since the walk ends at its limit.
      EXPECT_LE(index.taskDepth(id), 1000);
    }

    Fixture fx;
    fx.P.RootAllowed = pick(2);
    fx.P.Inbox = pick(2);
    fx.P.Env.MaxDepth = pick(6);
    auto liveID = [&]() { return ids.empty() ? "" : ids[pick(ids.size())]; };
    if (pick(2)) fx.P.Tasks = liveID();
    if (pick(2)) fx.P.Projects = liveID();
    const int entries = pick(30);
    for (int i = 0; i < entries; ++i) {
      // A parent has a lower index than its child, which keeps the parents-first order. The first
      // entry has nothing before it and stands at the top.
      const int parent = i == 0 || pick(3) == 0 ? kNone : pick(i);
      entry& e = fx.Add(
          [&](node& n) {
            n.Title = absl::StrCat("I", pick(5));
            n.Project = pick(3) == 0;
            n.Area = n.Project && pick(3) == 0;
            n.ExplicitProject = n.Project && pick(2);
            n.Completed = pick(4) == 0;
            n.Cancelled = pick(8) == 0;
            n.Unfiled = pick(5) == 0;
            n.Someday = pick(5) == 0;
            if (pick(3) == 0) n.Start = When{"2025-01-02", "", ""};
          },
          parent);
      if (pick(3) == 0) e.Host = liveID();
      if (i > 0 && pick(5) == 0) e.Twin = pick(i);
      e.Duplicate = pick(3) == 0;
    }
    // A fill needs a host that the library holds, each filled once.
    absl::flat_hash_set<std::string> filledIDs;
    for (entry& e : fx.P.Entries) {
      auto found = index.ByID.find(e.Host);
      // The insertion comes last on purpose: an id is marked as filled only once the host is found
      // and the draw has chosen it. Two fills of one record would replace it twice while being
      // counted as two.
      if (found == index.ByID.end() || pick(3) != 0 ||
          !filledIDs.insert(e.Host).second) {
        continue;
      }
      e.Fill = e.Node->Project ? fx.P.fillProject(e, *found->second)
                               : fx.P.fillTask(e, *found->second);
    }
    Selection selection;
    if (pick(3) == 0) {
      selection.Refs = std::vector<std::string>{};
      for (const entry& e : fx.P.Entries) {
        if (pick(2)) selection.Refs->push_back(e.Ref);
      }
    }
    selection.Duplicates = pick(2) ? "keep" : "";
    selection.Completed = pick(2) ? "exclude" : "include";
    selection.Ancestors = pick(2) ? "flat" : "carry";

    auto built = fx.P.Build(live, fx.Counter(), selection);
    // All options and refs drawn above are valid, so too much depth is the only reason left for a
    // refusal.
    ASSERT_TRUE(built.ok());
    if (auto* refusal = std::get_if<Refusal>(&*built)) {
      EXPECT_EQ(refusal->Reason, "too_deep");
      continue;
    }
    const auto& out = std::get<importer::Build>(*built);
    // Every entry must be accounted for once, as created, filled or skipped.
    EXPECT_EQ(out.Created.size() + out.Filled.size() + out.Skipped.size(),
              fx.P.Entries.size());
    // Fills replace records and so add nothing. With an empty library, two created items and one
    // heading, the sum is 0 + 1 + 2 + 1 = 4, the extra 1 being the meta record.
    EXPECT_EQ(out.Records.size(), live.size() + (live.empty() ? 1 : 0) +
                                      out.Created.size() + out.Headings.size());
    absl::flat_hash_map<std::string, int> seen;
    for (const auto& r : out.Records) ++seen[r.String("id")];
    for (const Created& c : out.Created) {
      // Counter ids have eight digits and random ones begin with "r", so they cannot meet. A
      // parent may be a live record whose id was drawn more than once, which is why the check
      // below asks only for at least one.
      EXPECT_EQ(seen[c.ID], 1) << c.ID;
      if (!c.ParentID.empty()) {
        EXPECT_GE(seen[c.ParentID], 1);
      }
    }
    for (const CreatedHeading& h : out.Headings) EXPECT_EQ(seen[h.ID], 1);
  }
}

}  // namespace
}  // namespace zorvil::importer
