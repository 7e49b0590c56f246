/*
 * Compares the JSON written for tasks, sections, projects and delegations with expected text, and
 * checks the tree index that answers section, depth and count questions. Most task tests build
 * lines of text, turn them into a query model through Unchecked, and write items with a
 * resourceContext into a jsonout::Writer. The result is then compared either with literal member
 * text or with a second route to the same answer: one-by-one writing, the delegation stamp, or the
 * plain walks in reference. The tree index tests skip the model and work on parsed records
 * directly. Random tests use fixed seeds, so a library must outlive the contexts and references
 * taken from it.
 */
#include "api/resource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "api/reads.h"
#include "gtest/gtest.h"
#include "json/json.h"
#include "record/delegation.h"
#include "record/record.h"
#include "taskquery/test_util.h"

namespace zorvil::api::internal {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;

// The clock is pinned to 09:00 on 1 March 2026 in Paris, so fields that depend on today, such as
// availability, do not change with the day the tests run.
temporal::Context context() {
  return taskquery::testing::ContextAt(
      taskquery::testing::At("Europe/Paris", 2026, 3, 1, 9, 0), "Europe/Paris");
}

// A read model over lines the store's checks never saw; `edit` may change
// the items before the snapshot is made.
struct Unchecked {
  // Filled at the end of the constructor. Tests declare the library before the resourceContext
  // made from it, so the model is destroyed after the context.
  std::unique_ptr<taskquery::Queries> Queries;

  // Index 0 is the live file and index 1 the archive throughout. A given edit runs on the task
  // items of both files, so an edit meant for one task has to test the id itself.
  Unchecked(const std::string& live, const std::string& archive,
            const std::function<void(store::Item&)>& edit = nullptr) {
    std::vector<record::Record> records[2];
    std::vector<store::Item> items[2];
    const std::string* texts[2] = {&live, &archive};
    for (int f = 0; f < 2; ++f) {
      records[f] = record::Parse(*texts[f]).Records;
      for (const record::Record& r : records[f]) {
        // Sections do not become items, but they stay in the records handed to the snapshot, where
        // the walks for section and project find them.
        if (r.String("type") != "task") continue;
        items[f].push_back(
            taskquery::testing::ItemOf(r, f == 0 ? "live" : "archive"));
        // The edit changes the item already stored in the vector, not the record it came from. A
        // field set this way therefore differs from the parsed line, which lets tests set values
        // without writing them as text.
        if (edit) edit(items[f].back());
      }
    }
    // The moves come after both loops because the items are built from the records. The two empty
    // revision maps go with lines that were never stored.
    Queries =
        taskquery::New(std::make_shared<store::Snapshot>(
                           std::move(items[0]), std::move(items[1]),
                           std::move(records[0]), std::move(records[1]), true,
                           store::RevisionMap{}, store::RevisionMap{}),
                       context(), {});
  }
};

// The same id may stand in both files, as in the archive test, so a caller who wants the archived
// twin has to name the source.
const store::Item& item(const taskquery::Queries& q, std::string_view id,
                        std::string_view source = store::kSourceLive) {
  return taskquery::testing::ItemWithID(q, id, source);
}

// A failed decode is reported with the text that caused it and yields an empty value, so the
// caller carries on and its own comparison fails too instead of reading a missing result.
json::Decoded decode(std::string_view text) {
  absl::StatusOr<json::Decoded> d = json::Decode(text);
  EXPECT_TRUE(d.ok()) << d.status() << "\n" << text;
  return d.ok() ? *std::move(d) : json::Decoded{};
}

// Takes a fresh writer per call but shares the context, so one test can write many tasks through
// the same context. The error is checked before Take moves the text out.
std::string taskJSON(resourceContext& rc, const store::Item& it) {
  jsonout::Writer w;
  rc.writeTask(w, it);
  EXPECT_TRUE(w.Err().ok()) << w.Err();
  return w.Take();
}

// Follows the order of Map without sorting, so comparing the result with a list checks the order
// of the keys as well as their presence.
std::vector<std::string> keys(const json::Decoded& object) {
  std::vector<std::string> out;
  for (const json::DecodedMember& m : object.Map) out.push_back(m.Key);
  return out;
}

// The member's value as compact text, for comparing with expectations.
std::string member(std::string_view object, std::string_view key) {
  // Values come back as raw JSON, so a string keeps its quotes: the text null means a JSON null,
  // while a string of the same letters would read "null" with quotes.
  absl::StatusOr<std::vector<json::Field>> fields = json::Fields(object);
  EXPECT_TRUE(fields.ok()) << object;
  if (!fields.ok()) return "";
  for (const json::Field& f : *fields) {
    if (f.Key == key) return f.Value;
  }
  // Not valid JSON, so it cannot be mistaken for a value and a missing key shows up plainly in the
  // failure message.
  return "<absent>";
}

// The order is part of what is checked, so a new key must go at the place where writeTask emits
// it. The count is also relied on below: 49 keys with the five optional ones, 44 without.
const std::vector<std::string> kAllKeys = {"id",
                                           "revision",
                                           "source",
                                           "parent_id",
                                           "section_id",
                                           "depth",
                                           "state",
                                           "priority",
                                           "title",
                                           "contexts",
                                           "tags",
                                           "flow",
                                           "flow_origin",
                                           "weather_hold",
                                           "chain",
                                           "deferred",
                                           "scheduled",
                                           "scheduled_time",
                                           "deadline",
                                           "deadline_time",
                                           "available",
                                           "availability_reason",
                                           "availability_blocker_id",
                                           "available_at",
                                           "quadrant",
                                           "recurrence",
                                           "recur_anchor",
                                           "recurrence_human",
                                           "lead",
                                           "lead_human",
                                           "lead_opens",
                                           "lead_opens_at",
                                           "body",
                                           "created",
                                           "updated",
                                           "closed",
                                           "rejected",
                                           "archived",
                                           "archived_on",
                                           "project",
                                           "child_count",
                                           "descendant_count",
                                           "checklist",
                                           "ranks",
                                           "formal_links",
                                           "links",
                                           "delegation",
                                           "agent_ready",
                                           "proposed_by"};

TEST(TaskObjectTest, KeysInOrderAndTheFiveOptionalOnesOnlyWhenSet) {
  // Guards the list itself. If a key is added, the bounds of 44 and 49 in the damaged library test
  // have to move too.
  ASSERT_EQ(kAllKeys.size(), 49u);
  const std::string live = Section("aaaaaaa1", "", "Projects") +
                           Section("aaaaaaa2", "aaaaaaa1", "Garden") +
                           Task("bbbbbbb1", "aaaaaaa2", "TODO", "plain") +
                           Task("bbbbbbb2", "aaaaaaa2", "TODO", "followed");
  // Sets the five optional fields on the second task alone, leaving the first as the case where
  // they are unset.
  Unchecked lib(live, "", [](store::Item& it) {
    if (it.ID != "bbbbbbb2") return;
    // The uneven spacing and the order b before a are deliberate: the expected text further down
    // shows that spaces are dropped while the key order is kept.
    it.Flow = R"({"b":1, "a":[ 2 ]})";
    it.FlowOrigin = R"("bbbbbbb1")";
    it.WeatherHold = R"({"until":"rain"})";
    // The values are positional: next id, delay in days, active, repeating. They appear in that
    // order in the expected chain object.
    it.Chain = record::ChainLink{"bbbbbbb1", 2, true, false};
    it.Ranks = std::string(R"({"next":"V"})");
  });
  resourceContext rc(*lib.Queries);

  std::vector<std::string> without;
  for (const std::string& k : kAllKeys) {
    // Removing the optional keys from the full list, instead of writing a second list, keeps the
    // order of the remaining 44 tied to kAllKeys.
    if (k != "flow" && k != "flow_origin" && k != "weather_hold" &&
        k != "chain" && k != "ranks") {
      without.push_back(k);
    }
  }
  EXPECT_EQ(keys(decode(taskJSON(rc, item(*lib.Queries, "bbbbbbb1")))),
            without);

  const std::string full = taskJSON(rc, item(*lib.Queries, "bbbbbbb2"));
  EXPECT_EQ(keys(decode(full)), kAllKeys);
  EXPECT_EQ(member(full, "flow"), R"({"b":1,"a":[2]})");
  EXPECT_EQ(
      member(full, "chain"),
      R"({"next_id":"bbbbbbb1","delay_days":2,"active":true,"repeating":false})");
  EXPECT_EQ(member(full, "ranks"), R"({"next":"V"})");
}

// One tree serves all the expectations. Task bbbbbbb1 has children 2 and 3, and task 2 has
// children 4, 5 and 6 plus a section that holds task 7. Sections above a task do not add to its
// depth, so bbbbbbb1 has depth 0 although it lies two sections deep.
TEST(TaskObjectTest, LabelsLeadsCountsAndPlaces) {
  const std::string live =
      Section("aaaaaaa1", "", "Projects") +
      Section("aaaaaaa2", "aaaaaaa1", "Garden") +
      Task("bbbbbbb1", "aaaaaaa2", "TODO", "dig",
           R"(,"tags":["@home","defer","x"],"lead":"03d")") +
      Task("bbbbbbb2", "bbbbbbb1", "TODO", "child one", R"(,"lead":"3d")") +
      Task("bbbbbbb3", "bbbbbbb1", "DONE", "child two",
           R"(,"lead":"1w","closed":"2026-02-01")") +
      Task("bbbbbbb4", "bbbbbbb2", "TODO", "grandchild") +
      Task("bbbbbbb5", "bbbbbbb2", "TODO", "grandchild", R"(,"lead":"off")") +
      Task("bbbbbbb6", "bbbbbbb2", "TODO", "grandchild") +
      Section("aaaaaaa3", "bbbbbbb2", "not a task, not counted") +
      Task("bbbbbbb7", "aaaaaaa3", "TODO", "below a section below a task");
  // The checks refuse a section below a task; the walks still answer.
  Unchecked lib(live, "");
  taskquery::Queries& q = *lib.Queries;
  resourceContext rc(q);

  const std::string dig = taskJSON(rc, item(q, "bbbbbbb1"));
  // One list of tags is split three ways: "@home" goes to contexts, "defer" turns into the
  // deferred flag, and what remains, "x", stays in tags.
  EXPECT_EQ(member(dig, "contexts"), R"(["@home"])");
  EXPECT_EQ(member(dig, "tags"), R"(["x"])");
  EXPECT_EQ(member(dig, "deferred"), "true");
  // The lead is shown as stored even when it has no readable form. "03d" gives null for lead_human
  // where "3d" gives "3 days", and "off" behaves like "03d".
  EXPECT_EQ(member(dig, "lead"), R"("03d")");
  EXPECT_EQ(member(dig, "lead_human"), "null");
  EXPECT_EQ(member(dig, "child_count"), "2");
  // Five are tasks 2 to 6. The count goes down through tasks only, so the section below task 2 is
  // left out and task 7 inside it is not reached.
  EXPECT_EQ(member(dig, "descendant_count"), "5");
  // The parent in the line is a section, so it appears as section_id and parent_id stays null. For
  // bbbbbbb4 below, whose parent is a task, parent_id names that task and section_id comes from
  // further up.
  EXPECT_EQ(member(dig, "parent_id"), "null");
  EXPECT_EQ(member(dig, "section_id"), R"("aaaaaaa2")");
  EXPECT_EQ(member(dig, "depth"), "0");
  EXPECT_EQ(member(dig, "checklist"), "[]");
  EXPECT_EQ(member(dig, "body"), "[]");
  EXPECT_EQ(member(dig, "source"), R"("live")");
  EXPECT_EQ(member(dig, "archived"), "false");

  struct Case {
    const char* ID;
    const char* Key;
    const char* Want;
  };
  // Going up differs from going down. Task 7 has the section aaaaaaa3 as its nearest, yet its
  // depth is 2, because the walk continues past that section and counts tasks 2 and 1. The project
  // of bbbbbbb4 is the title of its parent task, not of the section.
  for (const Case& c : std::initializer_list<Case>{
           {"bbbbbbb2", "lead_human", R"("3 days")"},
           {"bbbbbbb3", "lead_human", R"("1 week")"},
           {"bbbbbbb5", "lead_human", "null"},
           {"bbbbbbb5", "lead", R"("off")"},
           {"bbbbbbb2", "child_count", "3"},
           {"bbbbbbb2", "descendant_count", "3"},
           {"bbbbbbb4", "parent_id", R"("bbbbbbb2")"},
           {"bbbbbbb4", "section_id", R"("aaaaaaa2")"},
           {"bbbbbbb4", "depth", "2"},
           {"bbbbbbb4", "project", R"("child one")"},
           {"bbbbbbb3", "closed", R"("2026-02-01")"},
           {"bbbbbbb3", "quadrant", "null"},
           {"bbbbbbb7", "section_id", R"("aaaaaaa3")"},
           {"bbbbbbb7", "depth", "2"},
       }) {
    EXPECT_EQ(member(taskJSON(rc, item(q, c.ID)), c.Key), c.Want)
        << c.ID << " " << c.Key;
  }
}

// Section aaaaaaa1 and task bbbbbbb1 stand in both files with different titles and children, so an
// answer drawn from the wrong file shows up as a wrong project or count.
TEST(TaskObjectTest, ArchivedTasksAreCountedInTheArchiveAlone) {
  const std::string live = Section("aaaaaaa1", "", "Home") +
                           Task("bbbbbbb1", "aaaaaaa1", "TODO", "live twin") +
                           Task("ccccccc9", "bbbbbbb1", "TODO", "live child");
  const std::string archive =
      Section("aaaaaaa1", "", "Old") +
      Task("bbbbbbb1", "aaaaaaa1", "DONE", "archived twin",
           R"(,"closed":"2026-01-04","archived":"2026-01-05")") +
      Task("ccccccc1", "bbbbbbb1", "DONE", "kid", R"(,"closed":"2026-01-04")");
  Unchecked lib(live, archive);
  taskquery::Queries& q = *lib.Queries;
  resourceContext rc(q);
  const std::string old = taskJSON(rc, item(q, "bbbbbbb1", "archive"));
  EXPECT_EQ(member(old, "source"), R"("archive")");
  EXPECT_EQ(member(old, "archived"), "true");
  EXPECT_EQ(member(old, "archived_on"), R"("2026-01-05")");
  EXPECT_EQ(member(old, "project"), R"("Old")");
  // Only ccccccc1 counts. The live child ccccccc9 names the same parent id but belongs to the
  // other file.
  EXPECT_EQ(member(old, "child_count"), "1");
  const std::string kid = taskJSON(rc, item(q, "ccccccc1", "archive"));
  EXPECT_EQ(member(kid, "depth"), "1");
  // The child's line has no archived date of its own; the date shown is the one on its archived
  // parent.
  EXPECT_EQ(member(kid, "archived_on"), R"("2026-01-05")");
  EXPECT_EQ(member(taskJSON(rc, item(q, "bbbbbbb1")), "project"), R"("Home")");
}

// Enough tasks for a list to size its answer by its first objects, in nested
// trees with dates, leads, holds and delegations, in both files.
struct LongLists {
  // Texts[0] is the live file and Texts[1] the archive. Task ids start from 0x100001 in the first
  // and 0x200001 in the second, so the two files share no id.
  std::string Texts[2];

  LongLists() {
    for (int f = 0; f < 2; ++f) {
      Texts[f] = Section(absl::StrFormat("%08x", f), "", "Home");
      // Gives 1499 tasks per file, above the 1000 that the list test asserts.
      for (int n = 1; n < 1500; ++n) {
        // Makes chains of five. Task 1 hangs from the section, 2 from 1, and so on to 5; task 6
        // has remainder 1 again and starts a new chain, so depths run from 0 to 4.
        const std::string parent = absl::StrFormat(
            "%08x", n % 5 == 1 ? f : 0x100000 * (f + 1) + n - 1);
        std::string extra =
            n % 3 == 0 ? R"(,"scheduled":"2026-03-05","lead":"2d")"
                       : R"(,"delegation":{"kind":"agent","status":"ready"})";
        if (n % 11 == 0) extra += R"(,"tags":["defer","@home"])";
        // The test for 7 comes first, so task 28, a multiple of both 7 and 4, is DONE and not
        // NEXT.
        Texts[f] +=
            Task(absl::StrFormat("%08x", 0x100000 * (f + 1) + n), parent,
                 n % 7 == 0   ? "DONE"
                 : n % 4 == 0 ? "NEXT"
                              : "TODO",
                 absl::StrCat("task ", n), extra);
      }
    }
  }
};

TEST(TaskObjectTest, LongListsWrittenTogetherMatchOneByOne) {
  const LongLists texts;
  Unchecked lib(texts.Texts[0], texts.Texts[1]);
  taskquery::Queries& q = *lib.Queries;
  for (const auto* items :
       {&q.Snapshot()->items(), &q.Snapshot()->archive_items()}) {
    // Holds pointers into the snapshot's own lists, in their order, so the model has to live as
    // long as the references are used.
    taskquery::ItemRefs refs;
    for (const store::Item& it : *items) refs.push_back(&it);
    ASSERT_GT(refs.size(), 1000u);
    // Each way of writing gets its own context, so neither can lean on something the other has
    // already worked out.
    resourceContext parts(q);
    jsonout::Writer together;
    parts.writeTasks(together, refs);
    resourceContext single(q);
    jsonout::Writer one_by_one;
    // writeTasks writes the whole array, brackets included, so the loop of single tasks has to add
    // them for the texts to match.
    one_by_one.BeginArray();
    for (const store::Item* it : refs) single.writeTask(one_by_one, *it);
    one_by_one.EndArray();
    EXPECT_EQ(together.String(), one_by_one.String());
  }
}

TEST(TaskObjectTest, ListsWrittenBesideTheViewsMatchOneByOne) {
  // Every availability worked out at once and the lists prepared, then the
  // views, the sections and the projects asked of the model on the pool
  // while this thread writes the lists, as the snapshot does; against a
  // model that works out each task as it is written.
  const LongLists texts;
  // Two models over the same text keep the comparison honest: work done ahead in one cannot fill
  // in answers for the other.
  Unchecked aside_lib(texts.Texts[0], texts.Texts[1]);
  Unchecked lazy_lib(texts.Texts[0], texts.Texts[1]);
  taskquery::Queries& q = *aside_lib.Queries;
  taskquery::Queries& lazy = *lazy_lib.Queries;
  // Done before the background job starts, while this thread is the sole user of the model. The
  // same holds for preparing the two lists below; moving either after the job would let that work
  // overlap with the job's queries.
  q.WorkOutAvailability();
  taskquery::ItemRefs lists[2];
  for (const store::Item& it : q.Snapshot()->items()) lists[0].push_back(&it);
  for (const store::Item& it : q.Snapshot()->archive_items()) {
    lists[1].push_back(&it);
  }
  resourceContext writer(q);
  writer.prepareToWrite(lists[0]);
  writer.prepareToWrite(lists[1]);
  // Carries the job's results back as plain text and counts, so no reference into the model leaves
  // the job.
  struct asked {
    std::vector<std::string> Views;
    size_t Sections = 0;
    size_t Projects = 0;
  };
  // The model is captured by reference, so it must outlive the job. The job uses writers of its
  // own and shares none with the thread that writes the lists.
  pool::Background<asked> job([&q] {
    asked out;
    for (const char* name : {"agenda", "next", "quadrants", "inbox"}) {
      jsonout::Writer w;
      writeViewGroups(w, q.NamedView(name, 0, false).first.Groups);
      out.Views.push_back(w.String());
    }
    out.Sections = q.Sections().size();
    out.Projects = q.ProjectsInFileOrder().size();
    return out;
  });
  jsonout::Writer written[2];
  for (const size_t at : {0, 1}) writer.writeTasks(written[at], lists[at]);
  // Asked for only after both lists are written, which leaves the job and the list writing free to
  // overlap. Calling Get earlier would take that overlap away.
  const asked got = std::move(job.Get());
  const std::vector<std::string>& views = got.Views;
  const size_t sections = got.Sections;
  const size_t projects = got.Projects;

  // The second model is used from this thread alone and without any preparation, which makes its
  // output the yardstick.
  resourceContext single(lazy);
  for (const size_t at : {0, 1}) {
    const auto& items =
        at == 0 ? lazy.Snapshot()->items() : lazy.Snapshot()->archive_items();
    jsonout::Writer one_by_one;
    one_by_one.BeginArray();
    for (const store::Item& it : items) single.writeTask(one_by_one, it);
    one_by_one.EndArray();
    EXPECT_EQ(written[at].String(), one_by_one.String()) << "list " << at;
  }
  // Views were pushed in the order of the names, so the same list of names has to be used here for
  // the index to line up.
  size_t at = 0;
  for (const char* name : {"agenda", "next", "quadrants", "inbox"}) {
    jsonout::Writer w;
    writeViewGroups(w, lazy.NamedView(name, 0, false).first.Groups);
    EXPECT_EQ(views[at++], w.String()) << name;
  }
  EXPECT_EQ(sections, lazy.Sections().size());
  EXPECT_EQ(projects, lazy.ProjectsInFileOrder().size());
}

TEST(UTCInstantTest, SameAsTheGeneralFormatter) {
  // Leap days, the ends of the four-digit years, fractions before 1970 and
  // instants out of that range all read as the delegation stamp reads.
  std::vector<absl::Time> times = {
      absl::UnixEpoch(),
      absl::UnixEpoch() - absl::Nanoseconds(1),
      absl::FromUnixSeconds(951782400),     // 2000-02-29
      absl::FromUnixSeconds(4107542400),    // 2100-03-01
      absl::FromUnixSeconds(-62167219200),  // 0000-01-01
      absl::FromUnixSeconds(-62167219201),
      absl::FromUnixSeconds(-62162121600),  // 0000-02-29
      absl::FromUnixSeconds(253402300799),  // 9999-12-31T23:59:59
      absl::FromUnixSeconds(253402300800),
      absl::InfiniteFuture(),
      absl::InfinitePast(),
  };
  std::mt19937_64 rng(23);
  // The range reaches a little past both ends of years 0000 to 9999, so random instants also fall
  // on either side of the limits listed above.
  std::uniform_int_distribution<int64_t> secs(-62200000000, 253500000000);
  for (int i = 0; i < 20000; ++i) {
    // Adds 0 to 999 milliseconds, which moves forward in time for negative seconds too: -1 s with
    // 500 ms is half a second before the epoch.
    times.push_back(absl::FromUnixSeconds(secs(rng)) +
                    absl::Milliseconds(i % 1000));
  }
  for (const absl::Time t : times) {
    EXPECT_EQ(utcInstant(t), record::DelegationStamp(t)) << t;
  }
}

// Members that are empty strings, null, [] or {} are dropped. An object whose members are all
// dropped still gives {}, whereas an empty object, a value that is no object, and text that does
// not parse give null.
TEST(DelegationTest, KnownKeysFirstEveryValueAText) {
  struct Case {
    const char* Raw;
    const char* Want;
  };
  // In the first case kind moves ahead of status although the input has them the other way round,
  // x follows them, and the number 2 becomes the text "2". Arrays and objects with content keep
  // their raw spelling as text, so "[1, 2]" keeps its space.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"status":"ready","kind":"agent","x":2})",
            R"({"kind":"agent","status":"ready","x":"2"})"},
           {R"({"x":true,"agent":"Bot","note":"","mode":null,"y":[],"z":{}})",
            R"({"agent":"Bot","x":"true"})"},
           {R"({"at":1.5,"w":[1, 2],"v":{"a":1}})",
            R"({"at":"1.5","w":"[1, 2]","v":"{\"a\":1}"})"},
           {R"({"note":"","mode":null})", "{}"},
           {"{}", "null"},
           {"[1]", "null"},
           {"\"agent\"", "null"},
           {"", "null"},
           {"{\"kind\":", "null"},
       }) {
    jsonout::Writer w;
    writeDelegation(w, c.Raw);
    EXPECT_EQ(w.String(), c.Want) << c.Raw;
  }
}

TEST(DelegationTest, TextOfRawValues) {
  struct Case {
    const char* Raw;
    const char* Want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"("a\"b")", "a\"b"},
           {"true", "true"},
           {"false", "false"},
           {"null", ""},
           {"3.0", "3"},
           {"-0", "0"},
           {"1.5", "1.5"},
           {"1e21", "1e+21"},
           {"1e20", "100000000000000000000"},
           {"-9223372036854775808", "-9223372036854775808"},
           {"0.000001", "0.000001"},
           {"1.5e-7", "1.5e-07"},
           {"0.1", "0.1"},
           {"[1,2]", "[1,2]"},
           {"{\"a\":1}", "{\"a\":1}"},
           {"nonsense", "nonsense"},
       }) {
    EXPECT_EQ(delegationText(c.Raw), c.Want) << c.Raw;
  }
}

// Has flags, not emptiness, decide between null and "" for bodies, closing dates and a project's
// parent. Ids differ by type: an empty id is null for a section but "" for a project.
TEST(SectionAndProjectTest, EmptyValuesShowDifferently) {
  taskquery::SectionInfo s;
  s.Title = "Inbox";
  s.Kind = "inbox";
  jsonout::Writer w;
  writeSection(w, s);
  EXPECT_EQ(w.String(),
            R"({"id":null,"title":"Inbox","parent_id":null,"kind":"inbox",)"
            R"("body":null,"state":null,"closed":null})");
  s.ID = "aaaaaaa1";
  // The body text itself stays empty, so the second object shows "" where the first showed null.
  s.HasBody = true;
  s.HasClosed = true;
  s.Closed = "2026-01-02";
  s.State = "DONE";
  jsonout::Writer w2;
  writeSection(w2, s);
  EXPECT_EQ(
      w2.String(),
      R"({"id":"aaaaaaa1","title":"Inbox","parent_id":null,)"
      R"("kind":"inbox","body":"","state":"DONE","closed":"2026-01-02"})");

  taskquery::ProjectView p;
  p.Title = "Garden";
  p.Kind = "project";
  // The flag is set without an id, so parent_id is written as ""; clearing the flag further down
  // turns it into null.
  p.HasParentID = true;
  jsonout::Writer w3;
  writeProject(w3, p);
  EXPECT_EQ(w3.String(),
            R"({"id":"","title":"Garden","parent_id":"","kind":"project",)"
            R"("open_count":0,"next_count":0,"next_date":null,)"
            R"("next_time":null,"next_at":null,"stuck":false,)"
            R"("held_count":0,"body":null,"state":null,"closed":null,)"
            R"("task_ids":[]})");
  p.HasParentID = false;
  p.HasNextDate = true;
  p.NextDate = {2026, 3, 4};
  p.HasNextTime = true;
  // The second value, the time's own zone, is empty and comes out as null, while the effective
  // zone is still given. 09:30 in Paris in early March is one hour ahead of UTC, hence the instant
  // at 08:30.
  p.NextTime = {"09:30", "", 1, "Europe/Paris", "2026-03-04T08:30:00Z"};
  p.HasNextAt = true;
  // The same moment as the instant above, 2026-03-04 08:30 UTC, so next_at and next_time agree.
  p.NextAt = absl::FromUnixSeconds(1772613000);
  p.TaskIDs = {"bbbbbbb1"};
  jsonout::Writer w4;
  writeProject(w4, p);
  EXPECT_EQ(member(w4.String(), "parent_id"), "null");
  EXPECT_EQ(member(w4.String(), "next_date"), R"("2026-03-04")");
  EXPECT_EQ(member(w4.String(), "next_time"),
            R"({"local":"09:30","timezone":null,"fold":1,)"
            R"("effective_timezone":"Europe/Paris",)"
            R"("instant":"2026-03-04T08:30:00Z"})");
  EXPECT_EQ(member(w4.String(), "next_at"), R"("2026-03-04T08:30:00Z")");
  EXPECT_EQ(member(w4.String(), "task_ids"), R"(["bbbbbbb1"])");
}

// ---- treeIndex over files the checks would refuse ----

std::vector<record::Record> records(const std::vector<std::string>& lines) {
  return record::Parse(absl::StrJoin(lines, "\n") + "\n").Records;
}

// Leaves the parent key out when the parent is empty. Nothing is escaped, so type, id and parent
// must not hold quotes or backslashes.
std::string rec(std::string_view type, std::string_view id,
                std::string_view parent) {
  std::string out = R"({"type":")" + std::string(type) + R"(","id":")" +
                    std::string(id) + "\"";
  if (!parent.empty()) out += R"(,"parent":")" + std::string(parent) + "\"";
  return out + "}";
}

TEST(TreeIndexTest, LoopsEndAndDeepChainsNeedNoStack) {
  // Tasks a, c and b form a ring, d is its own parent, e lies properly in section s, and f names a
  // parent that has no record.
  const std::vector<record::Record> loop = records(
      {rec("task", "a", "c"), rec("task", "b", "a"), rec("task", "c", "b"),
       rec("task", "d", "d"), rec("section", "s", ""), rec("task", "e", "s"),
       rec("task", "f", "x")});
  treeIndex index(loop);
  for (const char* id : {"a", "b", "c", "d"}) {
    // Only a bound is checked inside a loop, since where the walk is cut is left open. In the ring
    // of three, a task has at most the two others above it.
    EXPECT_LE(index.taskDepth(id), 2) << id;
  }
  // Going up from a ring never meets a section, so there is none to report.
  EXPECT_EQ(index.section("a"), nullptr);
  EXPECT_EQ(index.section("d"), nullptr);
  EXPECT_EQ(index.section("e")->String("id"), "s");
  EXPECT_EQ(index.childCount("d"), 1);
  EXPECT_LE(index.descendantCount("a"), 3);
  EXPECT_LE(index.descendantCount("d"), 1);
  EXPECT_EQ(index.descendantCount("s"), 1);
  EXPECT_EQ(index.descendantCount(""), 0);
  // One lookup gives what the separate walks give, loops included.
  treeIndex once(loop);
  for (const char* id : {"a", "b", "c", "d", "e", "s", "x", ""}) {
    const treeIndex::placeFacts f = once.factsOf(id);
    // Compares pointers, not ids. Both indexes are built over the same vector, so an equal answer
    // is the very same record.
    EXPECT_EQ(f.Section, index.section(id)) << id;
    EXPECT_EQ(f.Depth, index.taskDepth(id)) << id;
    EXPECT_EQ(f.Children, index.childCount(id)) << id;
    EXPECT_EQ(f.Descendants, index.descendantCount(id)) << id;
  }
  // A parent no record has still counts what lies under it.
  EXPECT_EQ(once.factsOf("x").Children, 1);
  EXPECT_EQ(once.factsOf("x").Descendants, 1);

  // A chain far deeper than any call stack could follow.
  constexpr int kDeep = 200000;
  std::vector<std::string> lines = {rec("section", "s", "")};
  // Task t0 hangs from the section and t1 from t0, on down to t199999. The first task therefore
  // has 199999 descendants, the last has depth 199999, and the section counts all 200000.
  for (int i = 0; i < kDeep; ++i) {
    lines.push_back(rec("task", absl::StrCat("t", i),
                        i == 0 ? "s" : absl::StrCat("t", i - 1)));
  }
  const std::vector<record::Record> chain = records(lines);
  treeIndex deep(chain);
  EXPECT_EQ(deep.descendantCount("t0"), kDeep - 1);
  EXPECT_EQ(deep.taskDepth(absl::StrCat("t", kDeep - 1)), kDeep - 1);
  EXPECT_EQ(deep.section(absl::StrCat("t", kDeep - 1))->String("id"), "s");
  EXPECT_EQ(deep.descendantCount("s"), kDeep);
}

// The walks as plainly stated, for libraries whose parents come earlier
// (repeated ids allowed, so shared subtrees count once per path).
struct reference {
  // Refers to the caller's vector without copying it, so that vector must outlive this object.
  const std::vector<record::Record>& Records;

  // Runs to the end without stopping at the first match, so the last record with a repeated id
  // wins. An empty id finds nothing.
  const record::Record* byID(const std::string& id) const {
    const record::Record* found = nullptr;
    for (const record::Record& r : Records) {
      if (!id.empty() && r.String("id") == id) found = &r;
    }
    return found;
  }
  // Counts the tasks above the record, not the record itself, and passes through sections without
  // counting them. A missing parent ends the walk, but a loop would not, so the records must be
  // free of loops.
  int64_t depth(const std::string& id) const {
    const record::Record* at = byID(id);
    int64_t n = 0;
    while (at != nullptr && !at->String("parent").empty()) {
      at = byID(at->String("parent"));
      if (at != nullptr && at->String("type") == "task") ++n;
    }
    return n;
  }
  // Climbs while the record is a task, so a section's id gives that section itself. A missing
  // record gives "-", matching the mark the test uses for a null section.
  std::string section(const std::string& id) const {
    const record::Record* at = byID(id);
    while (at != nullptr && at->String("type") == "task") {
      at = byID(at->String("parent"));
    }
    return at != nullptr && at->String("type") == "section" ? at->String("id")
                                                            : "-";
  }
  // Without the check for an empty id, tasks that have no parent would count as children of "".
  int64_t children(const std::string& id) const {
    int64_t n = 0;
    for (const record::Record& r : Records) {
      if (!id.empty() && r.String("parent") == id &&
          r.String("type") == "task") {
        ++n;
      }
    }
    return n;
  }
  // Counts by record but descends by id, and through tasks only, so tasks inside a section below
  // are left out. It relies on parents coming earlier to end the recursion.
  int64_t descendants(const std::string& id) const {
    if (id.empty()) return 0;
    int64_t n = 0;
    for (const record::Record& r : Records) {
      if (r.String("parent") == id && r.String("type") == "task") {
        n += 1 + descendants(r.String("id"));
      }
    }
    return n;
  }
};

TEST(TreeIndexTest, RandomLibrariesAgreeWithThePlainWalks) {
  std::mt19937 rng(8115);
  for (int round = 0; round < 200; ++round) {
    const int count = 1 + static_cast<int>(rng() % 25);
    std::vector<std::string> lines;
    std::vector<std::string> ids;
    for (int n = 0; n < count; ++n) {
      // Parents only among earlier ids; a repeated id, which takes the
      // place of the earlier record, has no parent, so no walk loops.
      const bool repeat = !ids.empty() && rng() % 6 == 0;
      std::string id =
          repeat ? ids[rng() % ids.size()] : absl::StrFormat("%08x", n);
      // A record has no parent when it repeats an id, when it is the first, or otherwise one time
      // in four. With ids drawn from earlier lines, the links can only point backwards.
      std::string parent = repeat || ids.empty() || rng() % 4 == 0
                               ? ""
                               : ids[rng() % ids.size()];
      lines.push_back(rec(rng() % 4 == 0 ? "section" : "task", id, parent));
      // Repeated ids are added again, so they are somewhat more likely to be drawn later, both as
      // parents and as further repeats.
      ids.push_back(id);
    }
    const std::vector<record::Record> recs = records(lines);
    const reference plain{recs};
    // Also ids no record has: the empty one and one only a parent could
    // name.
    ids.push_back("");
    ids.push_back("nobody");
    // Walked when asked, and all worked out first.
    for (const bool ahead : {false, true}) {
      // A new index for each way, so answers found on demand are not already there when working
      // everything out first is tested.
      treeIndex index(recs);
      if (ahead) index.workOutAll();
      for (const std::string& id : ids) {
        const record::Record* s = index.section(id);
        EXPECT_EQ(s == nullptr ? "-" : s->String("id"), plain.section(id));
        EXPECT_EQ(index.taskDepth(id), plain.depth(id)) << id;
        EXPECT_EQ(index.childCount(id), plain.children(id)) << id;
        EXPECT_EQ(index.descendantCount(id), plain.descendants(id)) << id;
      }
      // The same through one lookup per id, on an index of its own.
      treeIndex once(recs);
      if (ahead) once.workOutAll();
      for (const std::string& id : ids) {
        const treeIndex::placeFacts f = once.factsOf(id);
        EXPECT_EQ(f.Section == nullptr ? "-" : f.Section->String("id"),
                  plain.section(id));
        // The id and title in the facts must follow the section pointer, and be empty when there
        // is no section.
        EXPECT_EQ(f.SectionID,
                  f.Section == nullptr ? "" : f.Section->String("id"));
        EXPECT_EQ(f.SectionTitle,
                  f.Section == nullptr ? "" : f.Section->String("title"));
        EXPECT_EQ(f.Depth, plain.depth(id)) << id;
        EXPECT_EQ(f.Children, plain.children(id)) << id;
        EXPECT_EQ(f.Descendants, plain.descendants(id)) << id;
      }
    }
  }
}

// ---- the task object over damaged libraries ----

constexpr const char* kValues[] = {
    R"("2026-03-02")",
    R"("2026-02-30")",
    R"({"local":"09:30","timezone":"Europe/Paris","fold":1})",
    R"({"local":"02:30","timezone":"Europe/Paris"})",
    R"({"local":"25:00"})",
    R"("3d")",
    R"("12h")",
    R"("99999999999999999999d")",
    R"("03d")",
    R"({"kind":"agent","status":"ready","agent":"Codex","at":1e400})",
    R"({"kind":"human","assignee":"x@y.z","at":"2026-01-01T00:00:00Z"})",
    R"({"kind":1,"mode":-0.0,"x":1e-300})",
    R"({})",
    R"([])",
    R"(null)",
    R"("Captured [2026-03-05].\nsee https://example.org/x")",
    R"("2026-03-05T10:00:00Z#laptop")",
    R"("FREQ=WEEKLY;BYDAY=MO")",
    R"("   ")",
    R"("")",
    R"(["defer","@home","work","@"])",
    R"({"\u0000":"\ud800"})",
};
constexpr const char* kRules[] = {
    "+1w", ".+3d", "++1m", "  ", "every day", "+0d", "+99999999999999999999y"};
// Keys are paired with values at random, so a date key may get an object or a list. The set
// includes "id" and "parent", which a line may already hold, so the same key can occur twice in a
// line.
constexpr const char* kKeys[] = {
    "scheduled", "scheduled_time", "deadline", "deadline_time", "lead",
    "lead_skip", "delegation",     "body",     "updated",       "recur",
    "archived",  "tags",           "parent",   "closed",        "id"};

TEST(TaskObjectTest, DamagedLibrariesGiveWholeObjects) {
  std::mt19937 rng(20260301);
  // Gives a number from 0 to k - 1, so k must not be 0.
  auto pick = [&](size_t k) { return static_cast<size_t>(rng() % k); };
  for (int round = 0; round < 300; ++round) {
    const int count = 2 + static_cast<int>(pick(20));
    std::string texts[2];
    for (std::string& text : texts) {
      for (int n = 0; n < count; ++n) {
        // One id in four is drawn from the whole range instead of being the line's own number,
        // which makes repeated ids likely. Both files use the same range, so ids also clash
        // between them.
        std::string line = absl::StrFormat(R"({"type":"%s","id":"%08x")",
                                           pick(4) == 0 ? "section" : "task",
                                           pick(4) == 0 ? pick(count) : n);
        // The parent may be any number below count, including a later line or the task itself, so
        // loops and missing parents both arise.
        if (pick(4) != 0) {
          absl::StrAppendFormat(&line, R"(,"parent":"%08x")", pick(count));
        }
        absl::StrAppend(&line, R"(,"state":"TODO","title":"T")");
        for (size_t k = pick(6); k > 0; --k) {
          absl::StrAppend(&line, ",\"", kKeys[pick(std::size(kKeys))],
                          "\":", kValues[pick(std::size(kValues))]);
        }
        line += "}";
        // Overwrites one byte of about one line in eight after the line is complete, so any part
        // may be hit, from a brace or quote to the inside of a value.
        if (pick(8) == 0) line[pick(line.size())] = static_cast<char>(rng());
        text += line + "\n";
      }
    }
    // Puts values straight on the item, so they reach writeTask without having been read from a
    // line.
    Unchecked lib(texts[0], texts[1], [&](store::Item& it) {
      if (pick(3) == 0) it.Delegation = kValues[pick(std::size(kValues))];
      if (pick(5) == 0) it.Flow = kValues[pick(std::size(kValues))];
      if (pick(7) == 0) it.Checklist = "[]";
      if (pick(3) == 0) it.Recur = kRules[pick(std::size(kRules))];
    });
    taskquery::Queries& q = *lib.Queries;
    resourceContext rc(q);
    for (const auto* items :
         {&q.Snapshot()->items(), &q.Snapshot()->archive_items()}) {
      for (const store::Item& it : *items) {
        jsonout::Writer w;
        rc.writeTask(w, it);
        if (!w.Err().ok()) continue;  // recorded, and answered as such
        const json::Decoded d = decode(w.String());
        // Between the 44 keys that are always written and the full 49: damaged values may change
        // what a key holds, but not remove the key.
        EXPECT_GE(d.Map.size(), 44u);
        EXPECT_LE(d.Map.size(), 49u);
        const json::Decoded* depth = json::Member(d, "depth");
        ASSERT_NE(depth, nullptr);
        // With count lines to a file, 2 * count is a loose ceiling: for 5 lines the depth may
        // reach 10. A walk that kept going round a loop would run past it.
        EXPECT_LE(depth->Number, 2 * count);
      }
    }
  }
}

}  // namespace
}  // namespace zorvil::api::internal
