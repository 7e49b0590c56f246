/*
 * Checks what the read model derives from items and from the outline they form: parents and
 * levels, body lines, project names, links, and created, updated, archived and dated values. Some
 * tests load text through Library::Read and look items up by id; others call BuildTree on parsed
 * records or hand items to testing::Unchecked, which allows records the store would refuse.
 * Expected results are mostly written out by hand. Two tests draw random input and take the answer
 * from a second source, a plain model of the outline or Abseil's time parser.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "taskquery/queries.h"
#include "taskquery/test_util.h"
#include "taskquery/tree.h"
#include "updatestamp/updatestamp.h"

namespace zorvil::taskquery {
namespace {

using testing::At;
using testing::ContextAt;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ItemWithID;
using testing::Library;
using testing::Section;
using testing::Task;

constexpr char kInbox[] = "00000001";

// Sets only the fields below and leaves the others at their defaults, so a caller that wants a
// parent, an archive date or another source must set it on the returned item.
store::Item ItemAt(int64_t line, std::string id, std::string title,
                   std::string state = "TODO") {
  store::Item item;
  item.Line = line;
  item.ID = std::move(id);
  item.HasID = true;
  item.Title = std::move(title);
  item.State = std::move(state);
  item.Source = std::string(store::kSourceLive);
  return item;
}

TEST(BuildTreeTest, LinesHangBelowEarlierParents) {
  // Not a library the store would accept: the tree is built over whatever
  // records it gets.
  const record::Result parsed = record::Parse(
      std::string(testing::kMeta) +
      Task("0000000c", "0000000b", "TODO", "Child before its parent") +
      Section("0000000b", "", "Heading \\u00e9", R"(,"role":"project")") +
      Task("0000000d", "0000000b", "DONE", "Task",
           R"(,"role":"project","closed":"2024-01-02")") +
      Section("0000000e", "", "No state", R"(,"closed":"2024-01-02")") +
      Task("0000000f", "0000000f", "TODO", "Its own parent") +
      Section("0000000b", "0000000d", "Same id again") +
      Task("00000010", "0000000b", "TODO", "Below the later one"));
  ASSERT_TRUE(parsed.OK());
  std::vector<store::Item> items;
  for (const record::Record& r : parsed.Records) {
    if (r.String("type") == "task") items.push_back(testing::ItemOf(r, "live"));
  }
  ASSERT_EQ(items.size(), 4u);
  items[1].Title = "Task title";
  const Tree tree = BuildTree(parsed.Records, items);

  // Eight lines were parsed, and the meta line gets no node.
  ASSERT_EQ(tree.Nodes().size(), 7u);
  EXPECT_EQ(tree.NodeAt(1), nullptr);  // the meta line
  const Node* child_first = tree.NodeAt(2);
  ASSERT_NE(child_first, nullptr);
  EXPECT_EQ(child_first->Parent, nullptr);
  EXPECT_EQ(child_first->Level, 1);

  const Node* heading = tree.NodeAt(3);
  // The record holds the JSON escape for this letter; the node must hold its two UTF-8 bytes.
  EXPECT_EQ(heading->Title, "Heading \xC3\xA9");
  EXPECT_TRUE(heading->Section());
  EXPECT_TRUE(heading->Marked);
  EXPECT_EQ(heading->State, "");

  const Node* task = tree.NodeAt(4);
  EXPECT_TRUE(task->Task());
  EXPECT_EQ(task->Title, "Task title");  // the item's, not the record's
  EXPECT_FALSE(task->Marked);
  EXPECT_EQ(task->Parent, heading);
  EXPECT_EQ(task->Level, 2);
  EXPECT_EQ(task->State, "DONE");
  EXPECT_TRUE(task->HasClosed);
  EXPECT_EQ(task->Closed, "2024-01-02");

  // `closed` is read only beside a state.
  EXPECT_FALSE(tree.NodeAt(5)->HasClosed);
  // A line never hangs below itself.
  EXPECT_EQ(tree.NodeAt(6)->Parent, nullptr);

  // A repeated id: the later line takes the id from there on.
  const Node* again = tree.NodeAt(7);
  EXPECT_EQ(again->Parent, task);
  EXPECT_EQ(again->Level, 3);
  EXPECT_EQ(tree.NodeAt(8)->Parent, again);
  EXPECT_EQ(tree.NodeWithID("0000000b"), again);
  EXPECT_THAT(heading->Children, ElementsAre(task));

  std::vector<int64_t> roots;
  for (const Node* n : tree.Roots()) roots.push_back(n->Line);
  EXPECT_THAT(roots, ElementsAre(2, 3, 5, 6));
}

TEST(BuildTreeTest, BodyAndOpenProject) {
  Library lib;
  auto q = lib.Read(
      Section(kInbox, "", "Inbox") + Section("00000002", "", "Projects") +
          Section("00000003", "00000002", "Garden", R"(,"role":"project")") +
          Task("0000000a", "00000003", "DONE", "Done step",
               R"(,"closed":"2024-01-02","body":"one\n\n two ")") +
          Task("0000000b", "0000000a", "TODO", "Open below done") +
          Task("0000000c", "0000000b", "TODO", "Below an open task") +
          Task("0000000e", "0000000c", "PROPOSED", "Proposal",
               R"(,"body":"")") +
          Task("0000000d", "", "TODO", "Top level"),
      "", ContextAt(absl::Now(), "UTC"));
  // A fatal check, since q is dereferenced from here on.
  ASSERT_NE(q, nullptr);
  const store::Item& done = ItemWithID(*q, "0000000a");
  // The body is split at each newline, with the blank line and the outer spaces kept.
  EXPECT_THAT(q->Body(done), ElementsAre("one", "", " two "));
  EXPECT_THAT(q->NodeFor(done)->Body(), ElementsAre("one", "", " two "));
  EXPECT_THAT(q->Body(ItemWithID(*q, "0000000b")), IsEmpty());
  // An empty body gives no lines, not one empty line, just like a task without a body.
  EXPECT_THAT(q->Body(ItemWithID(*q, "0000000e")), IsEmpty());

  // The search starts above the item and stops at the nearest marked section or open task. From
  // 0000000b it passes the DONE task and reaches Garden; from 0000000c it stops at once at the
  // open 0000000b and gives that task's title.
  EXPECT_EQ(q->Project(done), "Garden");
  EXPECT_EQ(q->Project(ItemWithID(*q, "0000000b")), "Garden");
  EXPECT_EQ(q->Project(ItemWithID(*q, "0000000c")), "Open below done");
  EXPECT_EQ(q->Project(ItemWithID(*q, "0000000d")), std::nullopt);

  // An item copied away from its line is found again by its id.
  store::Item moved = ItemWithID(*q, "0000000c");
  moved.Line = 99;
  ASSERT_NE(q->NodeFor(moved), nullptr);
  EXPECT_EQ(q->NodeFor(moved)->Line, ItemWithID(*q, "0000000c").Line);
  // Now neither the line nor the id leads to a node.
  moved.ID = "ffffffff";
  EXPECT_EQ(q->NodeFor(moved), nullptr);
}

// Random outlines against the plain rule: a line hangs below the last
// earlier line carrying its parent's id, and takes the first item of its
// line. In half the rounds few ids, so ids repeat; in the others each line
// has its own, and parents lie anywhere earlier, off the path to the line
// before. Parents are missing or come later, and chains grow deeper than
// the nearby climb; items sometimes out of order, missing or doubled.
TEST(BuildTreeTest, RandomOutlinesFollowTheLastEarlierID) {
  std::mt19937 rng(20261220);
  for (int round = 0; round < 300; ++round) {
    const bool own_ids = round % 2 == 1;
    const int few_ids = 2 + static_cast<int>(rng() % 12);
    // Counting from k + 1 keeps the all-zero id out of the outlines.
    auto id_of = [](int k) { return absl::StrFormat("%08x", k + 1); };
    std::string text = testing::kMeta;
    // At least one line, and up to 60 with own ids or 40 with shared ones.
    const int lines = 1 + static_cast<int>(rng() % (own_ids ? 60 : 40));
    const int ids = own_ids ? lines : few_ids;
    for (int k = 0; k < lines; ++k) {
      // About one line in ten has no id, so nothing can hang below it.
      const std::string id =
          rng() % 10 == 0 ? "" : id_of(own_ids ? k : rng() % ids);
      std::string parent;
      // The range runs two past the ids that lines can carry, so some parents are never found.
      if (rng() % 5 != 0) parent = id_of(rng() % (ids + 2));  // some unknown
      // Replaces the parent drawn above. With own ids this names the line just before, and
      // repeated hits build the deep chains; with few ids it is merely some id in the range.
      if (rng() % 4 == 0 && k > 0) parent = id_of((k - 1) % ids);
      text += rng() % 4 == 0 ? Section(id, parent, "S")
                             : Task(id, parent, "TODO", "T");
    }
    const record::Result parsed = record::Parse(text);
    ASSERT_TRUE(parsed.OK()) << text;
    std::vector<store::Item> items;
    for (const record::Record& r : parsed.Records) {
      // About one task in eight gets no item, so its node must show a null Item.
      if (r.String("type") != "task" || rng() % 8 == 0) continue;
      items.push_back(testing::ItemOf(r, "live"));
      // The second copy has the same line number as the first, so only the order in the vector
      // decides which one the node takes.
      if (rng() % 10 == 0) items.push_back(testing::ItemOf(r, "live"));
    }
    // Must come before first_item is filled, because that map keeps addresses into this vector and
    // depends on its final order.
    if (rng() % 4 == 0) std::shuffle(items.begin(), items.end(), rng);

    // The plain model.
    std::map<int64_t, const store::Item*> first_item;
    for (const store::Item& item : items)
      first_item.try_emplace(item.Line, &item);
    std::map<std::string, int64_t> last_with;  // id -> line
    std::map<int64_t, int64_t> parent_line, level;
    std::map<int64_t, std::vector<int64_t>> children;
    std::vector<int64_t> roots;
    for (const record::Record& r : parsed.Records) {
      if (r.String("type") == "meta") continue;
      // The parent is looked up before this line's own id is recorded below. In the other order, a
      // line naming itself would become its own parent.
      const auto up = last_with.find(r.String("parent"));
      if (up != last_with.end()) {
        parent_line[r.Line] = up->second;
        // The parent is an earlier line, so its level is already known.
        level[r.Line] = level[up->second] + 1;
        children[up->second].push_back(r.Line);
      } else {
        level[r.Line] = 1;
        roots.push_back(r.Line);
      }
      // Empty ids are left out; otherwise a line without a parent would be hung below the last
      // line without an id.
      if (!r.String("id").empty()) last_with[r.String("id")] = r.Line;
    }

    const Tree tree = BuildTree(parsed.Records, items);
    SCOPED_TRACE(text);
    ASSERT_EQ(tree.Nodes().size(), parsed.Records.size() - 1);
    std::vector<int64_t> got_roots;
    for (const Node* n : tree.Roots()) got_roots.push_back(n->Line);
    EXPECT_EQ(got_roots, roots);
    for (const Node& n : tree.Nodes()) {
      // Compares addresses: the lookup must return the node held in the tree, not an equal copy.
      EXPECT_EQ(tree.NodeAt(n.Line), &n);
      const auto item = first_item.find(n.Line);
      EXPECT_EQ(n.Item, item == first_item.end() ? nullptr : item->second)
          << n.Line;
      const auto up = parent_line.find(n.Line);
      // Here -1 means no parent. Comparing line numbers makes a failure print lines instead of
      // addresses.
      EXPECT_EQ(n.Parent == nullptr ? -1 : n.Parent->Line,
                up == parent_line.end() ? -1 : up->second)
          << n.Line;
      EXPECT_EQ(n.Level, level[n.Line]) << n.Line;
      std::vector<int64_t> got_children;
      for (const Node* c : n.Children) got_children.push_back(c->Line);
      // For a line without children the map creates an empty list, which is what a leaf must have.
      EXPECT_EQ(got_children, children[n.Line]) << n.Line;
    }
    // Also asks for the two ids past the range, which no line carries, and expects no node for
    // them.
    for (int k = 0; k < ids + 2; ++k) {
      const auto with = last_with.find(id_of(k));
      const Node* n = tree.NodeWithID(id_of(k));
      EXPECT_EQ(n == nullptr ? -1 : n->Line,
                with == last_with.end() ? -1 : with->second);
    }
    // EXPECT lets the loop go on, so this stops after the first bad outline instead of reporting
    // hundreds.
    if (HasFailure()) return;
  }
}

TEST(ItemFactsTest, LinksOncePerURL) {
  Library lib;
  auto q = lib.Read(
      Section(kInbox, "", "Inbox") +
          Task(
              "0000000a", kInbox, "TODO",
              "Read https://example.org/a and notes.md",
              R"(,"links":[{"url":"https://example.org/a"},{"url":"https://files.example.net/spec.pdf","label":"Spec"}])"
              R"(,"body":"See [[https://example.org/a][the article]]\nand https://example.org/b.\nAlso gh:42")"),
      "", ContextAt(absl::Now(), "UTC"),
      {WithLinkConfig({{"gh", "https://github.com/acme/repo/issues/%s"}}, {}),
       WithDocLinkPatterns({"https://files.example.net/*"})});
  ASSERT_NE(q, nullptr);
  const store::Item& item = ItemWithID(*q, "0000000a");
  const std::vector<links::Link> got = q->Links(item);
  // The address ending in /a stands in the links member, the title and the body, yet counts once,
  // and notes.md in the title gives no link. That leaves a, spec.pdf, b and the expanded gh:42.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].URL, "https://example.org/a");
  EXPECT_EQ(got[0].Source, "formal");
  EXPECT_EQ(got[0].Label, "the article");  // the body's label, kept in place
  EXPECT_EQ(got[1].URL, "https://files.example.net/spec.pdf");
  EXPECT_EQ(got[1].System, "doc");
  EXPECT_EQ(got[1].Label, "Spec");
  // The full stop that ends the sentence in the body is not part of the URL.
  EXPECT_EQ(got[2].URL, "https://example.org/b");
  EXPECT_EQ(got[2].Source, "body");
  EXPECT_EQ(got[2].Label, std::nullopt);
  // The text after the prefix replaces %s in the configured pattern, so gh:42 ends in /42.
  EXPECT_EQ(got[3].URL, "https://github.com/acme/repo/issues/42");
  EXPECT_EQ(got[3].Source, "body");

  EXPECT_TRUE(q->CarriesLink("HTTPS://www.example.org/a/", item));
  EXPECT_FALSE(q->CarriesLink("https://example.org/c", item));
}

TEST(ItemFactsTest, CreatedFromTheFirstValidCapturedLine) {
  struct Case {
    const char* Body;
    std::optional<std::string> Want;
  };
  // The bodies are already JSON-escaped, since they are pasted into the record text as they stand.
  // The first has an impossible 30 February, so the search must go on to the next line. Blanks
  // around the line, one full stop after the bracket and words after a space inside it are
  // accepted; a second full stop, words after the bracket or a letter right after the date are
  // not.
  const std::vector<Case> cases = {
      {R"(Notes\n  Captured [2024-02-30 09:12].\nCaptured [2024-03-05])",
       "2024-03-05"},
      {R"(a\nb\n \tCaptured [2024-03-05 09:12]. )", "2024-03-05"},
      {R"(Captured [2024-03-05 from the phone \u00e9])", "2024-03-05"},
      {R"(Captured 2024-03-05)", std::nullopt},
      {R"(Captured [2024-03-05]..)", std::nullopt},
      {R"(Captured [2024-03-05 x] later)", std::nullopt},
      {R"(Captured [2024-03-05x])", std::nullopt},
      {R"(captured [2024-03-05])", std::nullopt},
      {"", std::nullopt},
  };
  std::string live = Section(kInbox, "", "Inbox");
  for (size_t i = 0; i < cases.size(); ++i) {
    // Adding 16 makes the first id 00000010, which keeps the tasks clear of the inbox's 00000001.
    live += Task(absl::StrFormat("%08x", i + 16), kInbox, "TODO", "Task",
                 absl::StrCat(R"(,"body":")", cases[i].Body, "\""));
  }
  Library lib;
  auto q = lib.Read(live, "", ContextAt(absl::Now(), "UTC"));
  ASSERT_NE(q, nullptr);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(q->Created(ItemWithID(*q, absl::StrFormat("%08x", i + 16))),
              cases[i].Want)
        << cases[i].Body;
  }
}

TEST(ItemFactsTest, UpdatedAt) {
  store::Item item;
  struct Case {
    const char* Stamp;
    std::optional<absl::Time> Want;
  };
  // A stamp needs both a time ending in Z and a part after the # sign; a numeric offset is refused
  // even when that part is there.
  for (const Case& c : std::vector<Case>{
           {"2024-03-05T10:00:00Z#laptop", At("UTC", 2024, 3, 5, 10, 0)},
           {"2024-03-05T10:00:00Z", std::nullopt},
           {"2024-03-05T10:00:00+01:00#laptop", std::nullopt},
           {"", std::nullopt},
       }) {
    item.Updated = c.Stamp;
    // The library is empty, because UpdatedAt is asked about an item that belongs to no snapshot.
    auto q = testing::Unchecked({}, {}, {}, ContextAt(absl::Now(), "UTC"));
    EXPECT_EQ(q->UpdatedAt(item), c.Want) << c.Stamp;
  }
  // Every valid stamp reads as the general RFC 3339 parser reads its time.
  auto q = testing::Unchecked({}, {}, {}, ContextAt(absl::Now(), "UTC"));
  std::mt19937 rng(7);
  const auto pick = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  for (int round = 0; round < 2000; ++round) {
    // The first four rounds pin the years 0, 3333, 6666 and 9999, so both ends of the range are
    // always tried. Days are drawn up to 31 whatever the month, so dates such as 31 April occur.
    const std::string time =
        absl::StrFormat("%04d-%02d-%02dT%02d:%02d:%02dZ",
                        round < 4 ? round * 3333 : pick(0, 9999), pick(1, 12),
                        pick(1, 31), pick(0, 23), pick(0, 59), pick(0, 59));
    item.Updated = time + "#dev";
    absl::Time want;
    std::string error;
    const bool parsed =
        absl::ParseTime(absl::RFC3339_full, time, &want, &error);
    const std::optional<absl::Time> got = q->UpdatedAt(item);
    // Where the stamp check refuses, UpdatedAt must give none, whatever the general parser made of
    // the time.
    if (!updatestamp::Valid(item.Updated)) {
      EXPECT_EQ(got, std::nullopt) << time;
      continue;
    }
    ASSERT_TRUE(parsed) << time;
    EXPECT_EQ(got, want) << time;
  }
}

TEST(ItemFactsTest, ArchivedOnClimbsToTheNearestArchivedAncestor) {
  // Parent cycles never pass the store's checks; built by hand.
  auto item = [](int64_t line, std::string id, std::string parent,
                 std::string archived) {
    // ItemAt marks its items as live, so the source is changed below, and HasParent is kept in
    // step with Parent.
    store::Item i = ItemAt(line, std::move(id), "Task", "DONE");
    i.Parent = std::move(parent);
    i.HasParent = !i.Parent.empty();
    i.Archived = std::move(archived);
    i.Source = std::string(store::kSourceArchive);
    return i;
  };
  const std::vector<store::Item> archive = {
      item(2, "0000000a", "", "2024-01-05"),
      item(3, "0000000b", "0000000a", ""),
      item(4, "0000000c", "0000000b", ""),
      item(5, "0000000d", "0000000e", ""),
      item(6, "0000000e", "0000000d", ""),
      item(7, "0000000f", "ffffffff", ""),
      item(8, "0000000a", "", "2024-02-07"),  // a later copy replaces
  };
  auto q = testing::Unchecked({}, archive, {}, ContextAt(absl::Now(), "UTC"));
  // An item's own date comes first, even though a later copy has taken its id.
  EXPECT_EQ(q->ArchivedOn(archive[0]), "2024-01-05");
  EXPECT_EQ(q->ArchivedOn(archive[2]), "2024-02-07");
  EXPECT_EQ(q->ArchivedOn(archive[3]), std::nullopt);
  // The parent id belongs to no record, so the climb ends without a date.
  EXPECT_EQ(q->ArchivedOn(archive[5]), std::nullopt);
  store::Item live = archive[0];
  live.Source = std::string(store::kSourceLive);
  // The copy still has its archive date, but a live item reports none.
  EXPECT_EQ(q->ArchivedOn(live), std::nullopt);
}

TEST(ItemFactsTest, DatedValuesAndTheirAPITimes) {
  Library lib;
  // 2024-01-15 is winter in Berlin: UTC+1.
  auto q = lib.Read(
      Section(kInbox, "", "Inbox") +
          Task(
              "0000000a", kInbox, "TODO", "Floating",
              R"(,"scheduled":"2024-01-15","scheduled_time":{"local":"09:30"})") +
          Task(
              "0000000b", kInbox, "TODO", "Fixed",
              R"(,"deadline":"2024-01-15","deadline_time":{"local":"09:30","timezone":"Asia/Tokyo","fold":1})") +
          Task("0000000c", kInbox, "TODO", "Date only",
               R"(,"scheduled":"2024-01-15")"),
      "", ContextAt(At("UTC", 2024, 1, 10, 12, 0), "Europe/Berlin"));
  ASSERT_NE(q, nullptr);

  const std::optional<temporal::Value> floating =
      q->ScheduledValue(ItemWithID(*q, "0000000a"));
  ASSERT_TRUE(floating.has_value());
  EXPECT_EQ(floating->LocalTime, "09:30");
  EXPECT_EQ(floating->Timezone, "");
  std::optional<APITime> t = q->APITimeFor(*floating, true);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Local, "09:30");
  EXPECT_EQ(t->Timezone, "");
  EXPECT_EQ(t->Fold, 0);
  // A value without a zone of its own is read in the context's zone, while Timezone stays empty to
  // show that none was stored. 09:30 at UTC+1 is 08:30 UTC.
  EXPECT_EQ(t->EffectiveTimezone, "Europe/Berlin");
  EXPECT_EQ(t->Instant, "2024-01-15T08:30:00Z");
  // With false as the second argument, the same value gives no API time.
  EXPECT_EQ(q->APITimeFor(*floating, false), std::nullopt);

  const std::optional<temporal::Value> fixed =
      q->DeadlineValue(ItemWithID(*q, "0000000b"));
  ASSERT_TRUE(fixed.has_value());
  t = q->APITimeFor(*fixed, true);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Timezone, "Asia/Tokyo");
  EXPECT_EQ(t->EffectiveTimezone, "Asia/Tokyo");
  // The stored fold is passed through although no clock change makes this hour ambiguous. Tokyo is
  // at UTC+9, so 09:30 there is 00:30 UTC.
  EXPECT_EQ(t->Fold, 1);
  EXPECT_EQ(t->Instant, "2024-01-15T00:30:00Z");
  EXPECT_EQ(q->ScheduledValue(ItemWithID(*q, "0000000b")), std::nullopt);

  const std::optional<temporal::Value> day =
      q->ScheduledValue(ItemWithID(*q, "0000000c"));
  ASSERT_TRUE(day.has_value());
  // The value has a date but no local time, so there is no instant to give.
  EXPECT_EQ(q->APITimeFor(*day, true), std::nullopt);
}

TEST(ItemFactsTest, DamagedTimeObjectsLeaveTheDate) {
  store::Item item;
  item.Scheduled = "2024-01-15";
  struct Case {
    std::optional<std::string> Raw;
    const char* Local;
    const char* Zone;
    int Fold;
  };
  // A bad time object costs the whole time, never the date. A repeated member counts with its last
  // value, and a fold written as 1.0 reads as 0 while the time stays. The fold 4294967297 is 2^32
  // + 1, which would pass for 1 if it were cut to 32 bits; like 2, it drops the time. So do an
  // hour with one digit, an unknown zone, a missing local member and an object that is not closed.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "", "", 0},
           {R"({"local":"09:30"})", "09:30", "", 0},
           {R"({"local":"09:30","local":"10:45"})", "10:45", "", 0},
           {R"({"local":"09:30","fold":1})", "09:30", "", 1},
           {R"({"local":"09:30","fold":-0})", "09:30", "", 0},
           {R"({"local":"09:30","fold":1.0})", "09:30", "", 0},
           {R"({"local":"09:30","fold":4294967297})", "", "", 0},
           {R"({"local":"09:30","fold":2})", "", "", 0},
           {R"({"local":"9:30"})", "", "", 0},
           {R"({"local":930})", "", "", 0},
           {R"({"timezone":"Asia/Tokyo"})", "", "", 0},
           {R"({"local":"09:30","timezone":"Mars/Olympus"})", "", "", 0},
           {R"({"local":"09:30","timezone":"Asia/Tokyo"})", "09:30",
            "Asia/Tokyo", 0},
           {R"({"local":"09:30")", "", "", 0},
           {R"("09:30")", "", "", 0},
       }) {
    item.ScheduledTime = c.Raw;
    auto q = testing::Unchecked({}, {}, {}, ContextAt(absl::Now(), "UTC"));
    const std::optional<temporal::Value> v = q->ScheduledValue(item);
    const std::string raw = c.Raw.value_or("none");
    ASSERT_TRUE(v.has_value()) << raw;
    EXPECT_EQ(v->Date.ISO(), "2024-01-15") << raw;
    EXPECT_EQ(v->LocalTime, c.Local) << raw;
    EXPECT_EQ(v->Timezone, c.Zone) << raw;
    EXPECT_EQ(v->Fold, c.Fold) << raw;
  }
  // Without a date, even a well-formed time gives no value.
  item.Scheduled = "";
  item.ScheduledTime = R"({"local":"09:30"})";
  auto q = testing::Unchecked({}, {}, {}, ContextAt(absl::Now(), "UTC"));
  EXPECT_EQ(q->ScheduledValue(item), std::nullopt);
}

}  // namespace
}  // namespace zorvil::taskquery
