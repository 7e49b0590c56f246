/*
 * Runs the task list over small libraries written as record text and compares the ids it returns,
 * in order, with the ones expected. The clock is fixed at 2024-05-10, 9:00 in Paris, so each date
 * in the fixtures is before, on or after a known today. Most tests pass their text through a
 * Library, turn options into a filter with Make and call List on the result. The last test instead
 * builds its snapshot by hand, to reach parent chains that have no proper end.
 */
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "query/filter.h"
#include "taskquery/queries.h"
#include "taskquery/test_util.h"

namespace zorvil::taskquery {
namespace {

using testing::At;
using testing::ContextAt;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::IDs;
using ::testing::IsEmpty;
using testing::ItemWithID;
using testing::Library;
using testing::Section;
using testing::Task;

constexpr char kParis[] = "Europe/Paris";
constexpr char kInbox[] = "00000001";

// Today is 2024-05-10 for every test here: a task scheduled on the 12th is still to come, one
// scheduled on the 9th is due.
temporal::Context May10() {
  return ContextAt(At(kParis, 2024, 5, 10, 9, 0), kParis);
}

// The options must form a valid filter, because the value is read out right after the check.
query::Filter Make(const query::FilterOptions& options) {
  absl::StatusOr<query::Filter> f = query::NewFilter(options);
  EXPECT_TRUE(f.ok()) << f.status();
  return *f;
}

// Several words are looked for as one phrase joined by a space: "buy" and "milk" find "Buy Milk
// today" but not "milk to buy", which has both words in another order.
TEST(ListTest, TextIsOnePhraseOfTitleOrBody) {
  Library lib;
  // The body's \n sits in a raw string, so it reaches the reader as a JSON escape and splits the
  // body into two lines.
  auto q = lib.Read(Section(kInbox, "", "Inbox") +
                        Task("0000000a", kInbox, "TODO", "Buy Milk today") +
                        Task("0000000b", kInbox, "TODO", "milk to buy") +
                        Task("0000000c", kInbox, "TODO", "Errand",
                             R"(,"body":"Remember to buy\nmilk and bread")") +
                        Task("0000000d", kInbox, "TODO", "\u0130stanbul trip"),
                    "", May10());
  ASSERT_NE(q, nullptr);
  struct Case {
    std::vector<std::string> Text;
    bool Body;
    std::vector<std::string> Want;
  };
  // The same words run with and without body search to show what the body adds: "buymilk" matches
  // only across the line break of 0000000c. The last two cases search for a dotted capital I,
  // which lowers to an i and a combining dot, so both spellings find the same title.
  for (const Case& c : std::vector<Case>{
           {{"buy", "milk"}, false, {"0000000a"}},
           {{"buy", "milk"}, true, {"0000000a"}},
           {{"buymilk"}, true, {"0000000c"}},
           {{"buymilk"}, false, {}},
           {{"MILK"}, false, {"0000000a", "0000000b"}},
           {{"bread"}, true, {"0000000c"}},
           {{"i\u0307stanbul"}, false, {"0000000d"}},
           {{"\u0130STANBUL"}, false, {"0000000d"}},
       }) {
    query::FilterOptions o;
    o.Text = c.Text;
    o.Body = c.Body;
    EXPECT_EQ(IDs(q->List(Make(o))), c.Want)
        << ::testing::PrintToString(c.Text) << " body " << c.Body;
  }
}

// A library with work in every state of hold and date, live and archived.
std::string HoldLibrary() {
  // 0000000b is held by its tag and by a later date, and 0000000d by its date alone. 0000000c and
  // 0000000e carry neither and are unavailable only through their parents. 0000000f and 00000010
  // have the tag but are in states that the open scope leaves out.
  return Section(kInbox, "", "Inbox") +
         Task("0000000a", kInbox, "TODO", "Now") +
         Task("0000000b", kInbox, "NEXT", "Held",
              R"(,"tags":["defer"],"scheduled":"2024-05-17")") +
         Task("0000000c", "0000000b", "WAITING", "Below held") +
         Task("0000000d", kInbox, "INBOX", "Later",
              R"(,"scheduled":"2024-05-12")") +
         Task("0000000e", "0000000d", "TODO", "Below later") +
         Task("0000000f", kInbox, "PROPOSED", "Proposal",
              R"(,"tags":["defer"])") +
         Task("00000010", kInbox, "DONE", "Done and held",
              R"(,"tags":["defer"],"closed":"2024-05-01")") +
         Task("00000011", kInbox, "WAITING", "Also now");
}

std::string HoldArchive() {
  // The two archived tasks differ only in the tag, so a deferred list over all scopes must take
  // the first and leave the second.
  return Task(
             "00000020", "", "DONE", "Archived and held",
             R"(,"tags":["defer"],"closed":"2024-04-01","archived":"2024-04-02")") +
         Task("00000021", "", "DONE", "Archived",
              R"(,"closed":"2024-04-01","archived":"2024-04-02")");
}

// Each case gives the whole expected list, so an item that wrongly slips in fails the test just as
// a lost one does.
TEST(ListTest, HoldAndDateState) {
  Library lib;
  auto q = lib.Read(HoldLibrary(), HoldArchive(), May10());
  ASSERT_NE(q, nullptr);
  struct Case {
    const char* Name;
    query::FilterOptions Options;
    std::vector<std::string> Want;
  };
  // Starts from default options and applies one change, so a case shows only what it sets.
  auto with = [](auto change) {
    query::FilterOptions o;
    change(o);
    return o;
  };
  // The two deferred cases differ on purpose. In the open scope the list equals the unavailable
  // one, children and later dates included. Over all scopes only the items with the tag themselves
  // remain: 0000000c, 0000000d and 0000000e drop out, while the proposal, the done task and the
  // archived one come in.
  for (const Case& c : std::vector<Case>{
           {"default", {}, {"0000000a", "00000011"}},
           {"unavailable",
            with([](auto& o) { o.Unavailable = true; }),
            {"0000000b", "0000000c", "0000000d", "0000000e"}},
           {"deferred, open",
            with([](auto& o) { o.Deferred = true; }),
            {"0000000b", "0000000c", "0000000d", "0000000e"}},
           {"deferred, all",
            with([](auto& o) {
              o.Deferred = true;
              o.Scope = "all";
            }),
            {"0000000b", "0000000f", "00000010", "00000020"}},
           {"someday", with([](auto& o) { o.Someday = true; }), {"0000000b"}},
           {"someday and unavailable",
            with([](auto& o) {
              // Unavailable narrows someday here rather than replacing it; 0000000b is both, so
              // the list stays the same.
              o.Someday = true;
              o.Unavailable = true;
            }),
            {"0000000b"}},
           {"all",
            with([](auto& o) { o.Scope = "all"; }),
            {"0000000a", "0000000b", "0000000c", "0000000d", "0000000e",
             "0000000f", "00000010", "00000011", "00000020", "00000021"}},
           {"archived",
            with([](auto& o) { o.Scope = "archived"; }),
            {"00000020", "00000021"}},
           {"done", with([](auto& o) { o.Scope = "done"; }), {"00000010"}},
           {"done, state todo",
            with([](auto& o) {
              o.Scope = "done";
              o.State = "todo";
            }),
            {}},
           {"state waiting",
            with([](auto& o) { o.State = "waiting"; }),
            {"00000011"}},
       }) {
    EXPECT_EQ(IDs(q->List(Make(c.Options))), c.Want) << c.Name;
  }
}

// The labels differ in small ways, "@home" against "Home", to show that neither the sign nor the
// letter case is ignored.
TEST(ListTest, LabelsPriorityAndRepeats) {
  Library lib;
  auto q = lib.Read(
      Section(kInbox, "", "Inbox") +
          Task("0000000a", kInbox, "TODO", "One",
               R"(,"priority":"B","tags":["@home","work"])") +
          Task(
              "0000000b", kInbox, "TODO", "Two",
              R"(,"priority":"A","tags":["work","Home"],"scheduled":"2024-05-09","recur":"+1w")") +
          Task("0000000c", kInbox, "TODO", "Three",
               R"(,"tags":["@home"],"scheduled":"2024-05-09","recur":"m:15")"),
      "", May10());
  ASSERT_NE(q, nullptr);
  struct Case {
    std::vector<std::string> Contexts;
    std::vector<std::string> Tags;
    // Left unset, the priority does not filter at all.
    std::optional<std::string> Priority;
    bool Recurring;
    std::vector<std::string> Want;
  };
  // The priority "b" finds "B", whereas labels must match exactly: "home" finds nothing. "@home"
  // gives the same two tasks whether asked for as a context or as a tag. Two labels must both be
  // there, which leaves 0000000a alone. Both ways of writing a repeat, "+1w" and "m:15", count as
  // recurring.
  for (const Case& c : std::vector<Case>{
           {{}, {}, "b", false, {"0000000a"}},
           {{"@home"}, {}, std::nullopt, false, {"0000000a", "0000000c"}},
           {{}, {"@home"}, std::nullopt, false, {"0000000a", "0000000c"}},
           {{"@home"}, {"work"}, std::nullopt, false, {"0000000a"}},
           {{}, {"home"}, std::nullopt, false, {}},
           {{}, {}, std::nullopt, true, {"0000000b", "0000000c"}},
           {{}, {"work"}, "A", true, {"0000000b"}},
       }) {
    query::FilterOptions o;
    o.Contexts = c.Contexts;
    o.Tags = c.Tags;
    o.Priority = c.Priority;
    o.Recurring = c.Recurring;
    EXPECT_EQ(IDs(q->List(Make(o))), c.Want)
        << ::testing::PrintToString(c.Contexts)
        << ::testing::PrintToString(c.Tags) << c.Priority.value_or("-");
  }
}

// Readiness, naming an agent and being delegated at all are separate questions, so the fixture has
// a task for each mix of them.
TEST(ListTest, DelegationAndAgents) {
  // Returns a piece of JSON that starts with a comma, to be appended to the fields of a task; more
  // fields may follow it.
  auto delegation = [](std::string_view status, std::string_view agent) {
    std::string d =
        R"(,"delegation":{"kind":"agent","mode":"research","status":")" +
        std::string(status) + R"(","at":"2024-05-01T10:00:00Z")";
    // Only a claimed delegation has an assignee.
    if (status == "claimed") d += R"(,"assignee":"worker-1")";
    // An empty agent leaves the field out altogether, which makes the task one for the pool.
    if (!agent.empty()) d += R"(,"agent":")" + std::string(agent) + "\"";
    return d + "}";
  };
  Library lib;
  // Three tasks must stay out of the agent-ready lists for different reasons: 0000000c is already
  // claimed, 0000000d opens only tomorrow, and 0000000e has no delegation, though its priority is
  // A.
  auto q = lib.Read(
      Section(kInbox, "", "Inbox") +
          Task("0000000a", kInbox, "TODO", "Pool", delegation("ready", "")) +
          Task("0000000b", kInbox, "TODO", "Codex",
               delegation("ready", "codex")) +
          Task("0000000c", kInbox, "TODO", "Claimed",
               delegation("claimed", "codex")) +
          Task("0000000d", kInbox, "TODO", "Later",
               delegation("ready", "") + R"(,"scheduled":"2024-05-11")") +
          Task("0000000e", kInbox, "TODO", "Plain", R"(,"priority":"A")") +
          Task("0000000f", kInbox, "TODO", "Urgent pool",
               delegation("ready", "") + R"(,"priority":"A")"),
      "", May10());
  ASSERT_NE(q, nullptr);
  struct Case {
    std::optional<std::string> Agent;
    bool Delegated;
    std::vector<std::string> Want;
  };
  // "none", "off" and "pool" all ask for tasks without a named agent, whatever the letter case or
  // the space around them. "Any" gives the same list as no agent at all. 0000000f leads through
  // its priority A; 0000000a and 0000000b have none and keep their list order.
  for (const Case& c : std::vector<Case>{
           // Agent-ready lists rank by priority first.
           {std::nullopt, false, {"0000000f", "0000000a", "0000000b"}},
           {"Any", false, {"0000000f", "0000000a", "0000000b"}},
           {" none ", false, {"0000000f", "0000000a"}},
           {"OFF", false, {"0000000f", "0000000a"}},
           {"\tpool", false, {"0000000f", "0000000a"}},
           {"CODEX", false, {"0000000b"}},
           {"claude", false, {}},
       }) {
    query::FilterOptions o;
    o.AgentReady = true;
    o.Agent = c.Agent;
    EXPECT_EQ(IDs(q->List(Make(o))), c.Want) << c.Agent.value_or("-");
  }
  // Delegated is asked for here without agent-ready, so a claimed task counts and nothing is
  // ranked.
  query::FilterOptions o;
  o.Delegated = true;
  o.Unavailable = true;
  // Of the delegated tasks only 0000000d, scheduled for the 11th, is unavailable on the 10th.
  EXPECT_THAT(IDs(q->List(Make(o))), ElementsAre("0000000d"));
  o.Unavailable = false;
  // 0000000f comes last despite its priority A, because this list keeps file order.
  EXPECT_THAT(IDs(q->List(Make(o))),
              ElementsAre("0000000a", "0000000b", "0000000c", "0000000f"));
}

// The window is tested on both sides of its edge: 2024-04-10 lies 30 days before today and is
// listed, 2024-04-09 lies 31 days before and is not.
TEST(ListTest, RejectedWithinThirtyDaysNewestFirst) {
  // Gives the task the same closing and rejection date, as fields that start with a comma.
  auto rejected = [](std::string_view date) {
    return R"(,"closed":")" + std::string(date) + R"(","rejected":")" +
           std::string(date) + "\"";
  };
  Library lib;
  // 0000000c is in both files with one rejection date, so the date cannot order its two copies.
  // 0000000d is cancelled but has no rejection date, and 0000000e is done; neither may appear.
  auto q = lib.Read(
      Section(kInbox, "", "Inbox") +
          Task("0000000a", kInbox, "CANCELLED", "Thirty days",
               rejected("2024-04-10")) +
          Task("0000000b", kInbox, "CANCELLED", "Thirty-one days",
               rejected("2024-04-09")) +
          Task("0000000c", kInbox, "CANCELLED", "Last week",
               rejected("2024-05-03")) +
          Task("0000000d", kInbox, "CANCELLED", "Not rejected",
               R"(,"closed":"2024-05-09")") +
          Task("0000000e", kInbox, "DONE", "Done", R"(,"closed":"2024-05-09")"),
      Task("0000000c", "", "CANCELLED", "Last week",
           rejected("2024-05-03") + R"(,"archived":"2024-05-04")") +
          Task("0000000f", "", "CANCELLED", "Yesterday",
               rejected("2024-05-09") + R"(,"archived":"2024-05-09")"),
      May10());
  ASSERT_NE(q, nullptr);
  query::FilterOptions o;
  o.Scope = "rejected";
  // The references are kept, since the two copies of 0000000c have the same id and only their
  // source tells them apart.
  const ItemRefs got = q->List(Make(o));
  EXPECT_THAT(IDs(got),
              ElementsAre("0000000f", "0000000c", "0000000c", "0000000a"));
  // Stops the test before the indexing below if the list is shorter than expected.
  ASSERT_EQ(got.size(), 4u);
  // Both copies were rejected on 2024-05-03, so the live one must come first even though the
  // newest entry of the list is archived.
  EXPECT_EQ(got[1]->Source, store::kSourceLive);
  EXPECT_EQ(got[2]->Source, store::kSourceArchive);
}

// Four proposals share priority B, so the due date must decide between them, and two of those have
// no date, so list order must decide there.
TEST(ListTest, ProposalsByPriorityThenDue) {
  Library lib;
  auto q = lib.Read(
      Section(kInbox, "", "Inbox") +
          Task("0000000a", kInbox, "PROPOSED", "No priority") +
          Task("0000000b", kInbox, "PROPOSED", "C", R"(,"priority":"C")") +
          Task("0000000c", kInbox, "PROPOSED", "B undated",
               R"(,"priority":"B")") +
          Task("0000000d", kInbox, "PROPOSED", "B due later",
               R"(,"priority":"B","deadline":"2024-05-20")") +
          Task("0000000e", kInbox, "PROPOSED", "B due sooner",
               R"(,"priority":"B","deadline":"2024-05-12")") +
          Task("0000000f", kInbox, "PROPOSED", "A", R"(,"priority":"A")") +
          Task("00000010", kInbox, "PROPOSED", "B undated too",
               R"(,"priority":"B")"),
      "", May10());
  ASSERT_NE(q, nullptr);
  query::FilterOptions o;
  o.Scope = "proposed";
  // Expected are A, then B by deadline (the 12th, the 20th, then the two undated), then C, and
  // last the task without a priority.
  const ItemRefs got = q->List(Make(o));
  EXPECT_THAT(IDs(got),
              ElementsAre("0000000f", "0000000e", "0000000d", "0000000c",
                          "00000010", "0000000b", "0000000a"));
  // Entries 1 and 2 are both B, due on the 12th and the 20th, so the earlier one is before the
  // other.
  EXPECT_TRUE(q->PriorityThenDueBefore(*got[1], *got[2]));
  // Entries 3 and 4 are both B and undated. False in both directions means a tie, which a sort
  // needs in order to keep them as they were.
  EXPECT_FALSE(q->PriorityThenDueBefore(*got[3], *got[4]));
  EXPECT_FALSE(q->PriorityThenDueBefore(*got[4], *got[3]));

  // Ranking leaves its input as it was.
  const ItemRefs reversed(got.rbegin(), got.rend());
  // Fed in reverse, only the tied pair changes places: 00000010 now precedes 0000000c. Ties follow
  // the input, not the id.
  const ItemRefs ranked = q->RankByPriorityThenDue(reversed);
  EXPECT_THAT(IDs(ranked),
              ElementsAre("0000000f", "0000000e", "0000000d", "00000010",
                          "0000000c", "0000000b", "0000000a"));
  EXPECT_EQ(reversed.front(), got.back());
}

// Archived tasks have no live parent, so their place comes from the recorded origin. The test
// checks that the climb crosses from the archive into the live tree.
TEST(ListTest, ProjectReachesArchivedWorkThroughItsOrigin) {
  // Garden lies in Home, 0000000a in Garden and 0000000b below that task; 0000000c sits in the
  // inbox, outside them all.
  const std::string live =
      Section(kInbox, "", "Inbox") +
      Task("0000000c", kInbox, "TODO", "Elsewhere") +
      Section("00000002", "", "Home") +
      Section("00000003", "00000002", "Garden", R"(,"role":"project")") +
      Task("0000000a", "00000003", "TODO", "Dig") +
      Task("0000000b", "0000000a", "TODO", "Deeper");
  // 00000021 records no origin of its own and can reach the garden only through its archived
  // parent 00000020. The last two came from a section that no longer exists and from the top
  // level.
  const std::string archive =
      Task(
          "00000020", "", "DONE", "Archived from the garden",
          R"(,"closed":"2024-04-01","archived":"2024-04-02","archived_parent":"00000003")") +
      Task("00000021", "00000020", "DONE", "Below it",
           R"(,"closed":"2024-04-01")") +
      Task(
          "00000022", "", "DONE", "From a gone section",
          R"(,"closed":"2024-04-01","archived":"2024-04-02","archived_parent":"0000dead")") +
      Task(
          "00000023", "", "DONE", "From the top",
          R"(,"closed":"2024-04-01","archived":"2024-04-02","archived_parent":"root")");
  Library lib;
  auto q = lib.Read(live, archive, May10());
  ASSERT_NE(q, nullptr);
  query::FilterOptions o;
  o.Scope = "all";
  // Home is not itself marked as a project: the filter accepts whatever section lies above the
  // item, at whatever depth.
  o.Project = "00000002";
  EXPECT_THAT(IDs(q->List(Make(o))),
              ElementsAre("0000000a", "0000000b", "00000020", "00000021"));
  // No record has this id, yet the archived task that names it as its origin is found, because ids
  // are compared before a record is needed.
  o.Project = "0000dead";
  EXPECT_THAT(IDs(q->List(Make(o))), ElementsAre("00000022"));

  const store::Item& below = ItemWithID(*q, "00000021", store::kSourceArchive);
  // The climb from 00000021 meets its archived parent first and the live section after it; both
  // count as above it.
  EXPECT_TRUE(q->InSection(below, "00000020"));
  EXPECT_TRUE(q->InSection(below, "00000003"));
  // An empty id stands for no section, even for an item whose climb reaches the top.
  EXPECT_FALSE(q->InSection(below, ""));
  EXPECT_FALSE(q->InSection(ItemWithID(*q, "0000000c"), "00000002"));
  // An item is placeable when its climb ends properly, in a live section or at the top. 00000021
  // gets there through two files, 00000023 through the origin "root".
  EXPECT_FALSE(q->Unplaceable(below));
  EXPECT_FALSE(
      q->Unplaceable(ItemWithID(*q, "00000023", store::kSourceArchive)));
  // The climb ends at an id without a record, so its place is unknown, although the project filter
  // above can still match that id.
  EXPECT_TRUE(
      q->Unplaceable(ItemWithID(*q, "00000022", store::kSourceArchive)));
  EXPECT_FALSE(q->Unplaceable(ItemWithID(*q, "0000000b")));
}

TEST(ListTest, BrokenAncestriesAreUnplaceable) {
  // Cycles and orphans never pass the store's checks; built by hand.
  const record::Result records =
      record::Parse(std::string(testing::kMeta) +
                    Task("0000000a", "0000000b", "DONE", "Cycle one") +
                    Task("0000000b", "0000000a", "DONE", "Cycle two") +
                    Task("0000000c", "", "DONE", "No origin") +
                    Task("0000000d", "0000000c", "DONE", "Below no origin"));
  // Parsing looks at records one by one, so it accepts the cycle and the missing parents.
  ASSERT_TRUE(records.OK());
  std::vector<store::Item> archive;
  for (const record::Record& r : records.Records) {
    // The text also holds the leading meta record, which is no task.
    if (r.String("type") != "task") continue;
    // Items are filled from the parsed records, so both describe the same tasks with the same ids,
    // parents and lines.
    store::Item item;
    item.Line = r.Line;
    item.ID = r.String("id");
    item.Parent = r.String("parent");
    item.State = "DONE";
    item.Source = std::string(store::kSourceArchive);
    archive.push_back(item);
  }
  // There are no live items or records, so nothing in the archive can reach a live section.
  auto q = New(
      std::make_shared<store::Snapshot>(
          std::vector<store::Item>{}, archive, std::vector<record::Record>{},
          records.Records, true, store::RevisionMap{}, store::RevisionMap{}),
      May10(), {});
  // The two tasks of the cycle must get an answer too, so the climb has to notice that it goes
  // round. 0000000d is unplaceable because its parent is.
  for (const store::Item& item : archive) {
    EXPECT_TRUE(q->Unplaceable(item)) << item.ID;
  }
  // The test sees an id before any record is looked up.
  EXPECT_TRUE(q->InSection(archive[0], "0000000b"));
  // The id is nowhere in the cycle, so the climb must give up with false instead of going round
  // for ever.
  EXPECT_FALSE(q->InSection(archive[0], "0000000f"));
}

}  // namespace
}  // namespace zorvil::taskquery
