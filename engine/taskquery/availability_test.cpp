/*
 * Tests when a task counts as available: what holds it back, which date gate applies and which
 * item is named as the blocker. Most tests build a small library as text, read it with the clock
 * set to 10 May 2024 in Paris, and ask the resulting Queries object about single items. Since that
 * object keeps its answers, a different time of day needs a fresh read. The last tests cover
 * readiness for agents and the agenda's sort key, which rest on the same dates.
 */
#include <memory>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "taskquery/queries.h"
#include "taskquery/test_util.h"

namespace zorvil::taskquery {
namespace {

using testing::At;
using testing::ContextAt;
using testing::ItemWithID;
using testing::Library;
using testing::Section;
using testing::Task;

constexpr char kParis[] = "Europe/Paris";
constexpr char kInbox[] = "00000001";

// Expected instants are written in UTC, so a mistake in the Paris offset shows up as a wrong hour
// and is not repeated on both sides.
absl::Time UTC(int64_t y, int m, int d, int hh, int mm) {
  return At("UTC", y, m, d, hh, mm);
}

// Four hours before 18:00 in Paris is 14:00 there, or 12:00 UTC. An hour lead gates at a clock
// time, while a day lead gates at the start of a date.
TEST(AvailabilityTest, HourLeadBeforeATimedDeadline) {
  const std::string live =
      Section(kInbox, "", "Inbox") +
      Task(
          "0000000a", kInbox, "TODO", "Call the bank",
          R"(,"deadline":"2024-05-10","deadline_time":{"local":"18:00"},"lead":"4h")");
  Library lib;
  {
    auto q =
        lib.Read(live, "", ContextAt(At(kParis, 2024, 5, 10, 9, 0), kParis));
    ASSERT_NE(q, nullptr);
    const Availability& a = q->AvailabilityFor(ItemWithID(*q, "0000000a"));
    EXPECT_EQ(a.Reason, kScheduled);
    EXPECT_EQ(a.BlockerID, "0000000a");
    EXPECT_EQ(a.AvailableAt, UTC(2024, 5, 10, 12, 0));
    EXPECT_EQ(a.Scheduled.ISO(), "2024-05-10");
    ASSERT_TRUE(a.Value.has_value());
    EXPECT_EQ(a.Value->Date.ISO(), "2024-05-10");
    // The value shown is the moment the gate opens, in the context's zone, and not the deadline's
    // own 18:00.
    EXPECT_EQ(a.Value->LocalTime, "14:00");
    EXPECT_EQ(a.Value->Timezone, "Europe/Paris");
    EXPECT_EQ(a.Value->Fold, 0);
    EXPECT_EQ(q->LeadOpensAt(ItemWithID(*q, "0000000a")),
              UTC(2024, 5, 10, 12, 0));
  }
  {
    // A gate that opens at this very instant holds nothing back.
    auto q =
        lib.Read(live, "", ContextAt(At(kParis, 2024, 5, 10, 14, 0), kParis));
    ASSERT_NE(q, nullptr);
    const Availability& a = q->AvailabilityFor(ItemWithID(*q, "0000000a"));
    EXPECT_EQ(a.Reason, kAvailable);
    EXPECT_EQ(a.BlockerID, "");
    EXPECT_FALSE(a.Value.has_value());
  }
}

// The skip matches the scheduled date, which anchors the lead because there is no deadline.
// effectiveGate then returns no gate at all and does not fall back to the scheduled date;
// otherwise the plain-parent case would be kScheduled until 11 May.
TEST(AvailabilityTest, SkippedLeadLeavesOnlyTheParentsToHoldOrGate) {
  // Tomorrow is 2024-05-11; the lead of that occurrence was set aside.
  const std::string skipped =
      R"(,"scheduled":"2024-05-11","lead":"1d","lead_skip":"2024-05-11")";
  struct Case {
    const char* Name;
    std::string ParentExtra;
    std::string_view Reason;
    std::string Blocker;
  };
  // The child has the same fields in all three cases, so any hold or gate must come down the chain
  // from its parent, which is then the blocker.
  const std::vector<Case> cases = {
      {"plain parent", "", kAvailable, ""},
      {"parent on hold", R"(,"tags":["defer"])", kAncestorOnHold, "0000000a"},
      {"parent scheduled later", R"(,"scheduled":"2024-05-12")",
       kAncestorScheduled, "0000000a"},
  };
  for (const Case& c : cases) {
    Library lib;
    auto q =
        lib.Read(Section(kInbox, "", "Inbox") +
                     Task("0000000a", kInbox, "TODO", "Parent", c.ParentExtra) +
                     Task("0000000b", "0000000a", "TODO", "Child", skipped),
                 "", ContextAt(At(kParis, 2024, 5, 10, 9, 0), kParis));
    ASSERT_NE(q, nullptr) << c.Name;
    const store::Item& child = ItemWithID(*q, "0000000b");
    const Availability& a = q->AvailabilityFor(child);
    EXPECT_EQ(a.Reason, c.Reason) << c.Name;
    EXPECT_EQ(a.BlockerID, c.Blocker) << c.Name;
    // A skipped lead has no opening time of its own, whatever the parent does.
    EXPECT_FALSE(q->LeadOpensAt(child).has_value()) << c.Name;
  }
}

// The reasons are tried in a fixed order: closed, then proposed, then a hold on the item or a
// parent task, and dates last. Task 0000000a has both a hold and a later date, and answers kOnHold
// with no gate value. Task 0000000d shows that a finished task is itself kClosed, yet its tag
// still holds the open task below it, because the chain reads tags without looking at the state.
TEST(AvailabilityTest, HoldsComeFirst) {
  const std::string live =
      Section(kInbox, "", "Inbox") +
      Task("0000000a", kInbox, "TODO", "Held",
           R"(,"tags":["defer"],"scheduled":"2024-05-17")") +
      Task("0000000b", "0000000a", "NEXT", "Below the held one") +
      Task("0000000c", kInbox, "PROPOSED", "Proposal", R"(,"tags":["defer"])") +
      Task("0000000d", kInbox, "DONE", "Finished and held",
           R"(,"tags":["defer"],"closed":"2024-05-01")") +
      Task("0000000e", "0000000d", "TODO", "Open below finished") +
      Task("0000000f", kInbox, "CANCELLED", "Dropped",
           R"(,"closed":"2024-05-01")") +
      // Contexts are not tags: "@defer" holds nothing.
      Task("00000010", kInbox, "TODO", "Context", R"(,"tags":["@defer"])");
  const std::string archive = Task("0000000a", "", "TODO", "Archive copy");
  Library lib;
  auto q =
      lib.Read(live, archive, ContextAt(At(kParis, 2024, 5, 10, 9, 0), kParis));
  ASSERT_NE(q, nullptr);
  struct Case {
    const char* ID;
    std::string_view Source;
    std::string_view Reason;
    const char* Blocker;
  };
  for (const Case& c : std::vector<Case>{
           {"0000000a", store::kSourceLive, kOnHold, "0000000a"},
           {"0000000b", store::kSourceLive, kAncestorOnHold, "0000000a"},
           {"0000000c", store::kSourceLive, kProposed, ""},
           {"0000000d", store::kSourceLive, kClosed, ""},
           {"0000000e", store::kSourceLive, kAncestorOnHold, "0000000d"},
           {"0000000f", store::kSourceLive, kClosed, ""},
           {"00000010", store::kSourceLive, kAvailable, ""},
           {"0000000a", store::kSourceArchive, kClosed, ""},
       }) {
    const Availability& a = q->AvailabilityFor(ItemWithID(*q, c.ID, c.Source));
    EXPECT_EQ(a.Reason, c.Reason) << c.ID << " " << c.Source;
    EXPECT_EQ(a.BlockerID, c.Blocker) << c.ID << " " << c.Source;
    EXPECT_FALSE(a.Value.has_value()) << c.ID;
  }
}

// A gate counts only while it is strictly later than now, 07:00 UTC. Of the gates on an item and
// its parent tasks the latest wins, and on a tie the item nearest to the one asked about is the
// blocker.
TEST(AvailabilityTest, TheLatestGateAheadWins) {
  // Paris is two hours ahead of UTC in May.
  const std::string live =
      Section(kInbox, "", "Inbox") +
      Task("0000a001", kInbox, "TODO", "Today",
           R"(,"scheduled":"2024-05-10")") +
      Task("0000a002", kInbox, "TODO", "Tomorrow",
           R"(,"scheduled":"2024-05-11")") +
      Task("0000a003", kInbox, "TODO", "Tomorrow, two days' lead",
           R"(,"scheduled":"2024-05-11","lead":"2d")") +
      Task("0000a004", kInbox, "TODO", "Due in ten days, three days' lead",
           R"(,"deadline":"2024-05-20","lead":"3d")") +
      Task("0000a005", kInbox, "TODO", "Parent in five days",
           R"(,"scheduled":"2024-05-15")") +
      Task("0000a006", "0000a005", "TODO", "Child in two days",
           R"(,"scheduled":"2024-05-12")") +
      Task("0000a007", kInbox, "TODO", "Parent in two days",
           R"(,"scheduled":"2024-05-12")") +
      Task("0000a008", "0000a007", "TODO", "Child on the same day",
           R"(,"scheduled":"2024-05-12")") +
      Task("0000a009", kInbox, "TODO", "At this minute",
           R"(,"scheduled":"2024-05-10","scheduled_time":{"local":"09:00"})") +
      Task(
          "0000a00a", kInbox, "TODO", "Tokyo morning",
          R"(,"scheduled":"2024-05-11","scheduled_time":{"local":"08:00","timezone":"Asia/Tokyo"})");
  Library lib;
  auto q = lib.Read(live, "", ContextAt(At(kParis, 2024, 5, 10, 9, 0), kParis));
  ASSERT_NE(q, nullptr);
  struct Case {
    const char* ID;
    std::string_view Reason;
    const char* Blocker;
    const char* Date;  // gate value's date; "" without a gate
    // The default absl::Time() is also what AvailableAt holds when nothing gates the item.
    absl::Time Opens;
    const char* Local;
  };
  // A lead replaces the scheduled date: 0000a003 opens two days before 11 May, on the 9th, which
  // is past. For 0000a004, 20 May less three days is the 17th, and midnight in Paris is 22:00 UTC
  // the evening before. The parent's 15 May beats the child's 12 May in 0000a006, while equal
  // dates leave 0000a008 as its own blocker. For 0000a00a, 08:00 in Tokyo is 23:00 UTC the day
  // before.
  for (const Case& c : std::vector<Case>{
           {"0000a001", kAvailable, "", "", absl::Time(), ""},
           {"0000a002", kScheduled, "0000a002", "2024-05-11",
            UTC(2024, 5, 10, 22, 0), ""},
           {"0000a003", kAvailable, "", "", absl::Time(), ""},
           {"0000a004", kScheduled, "0000a004", "2024-05-17",
            UTC(2024, 5, 16, 22, 0), ""},
           {"0000a006", kAncestorScheduled, "0000a005", "2024-05-15",
            UTC(2024, 5, 14, 22, 0), ""},
           {"0000a008", kScheduled, "0000a008", "2024-05-12",
            UTC(2024, 5, 11, 22, 0), ""},
           {"0000a009", kAvailable, "", "", absl::Time(), ""},
           {"0000a00a", kScheduled, "0000a00a", "2024-05-11",
            UTC(2024, 5, 10, 23, 0), "08:00"},
       }) {
    const Availability& a = q->AvailabilityFor(ItemWithID(*q, c.ID));
    EXPECT_EQ(a.Reason, c.Reason) << c.ID;
    EXPECT_EQ(a.BlockerID, c.Blocker) << c.ID;
    EXPECT_EQ(a.AvailableAt, c.Opens) << c.ID;
    if (std::string_view(c.Date).empty()) {
      EXPECT_FALSE(a.Value.has_value()) << c.ID;
      // Without a gate there is no value to look into, so the checks below would read an empty
      // optional.
      continue;
    }
    EXPECT_EQ(a.Scheduled.ISO(), c.Date) << c.ID;
    ASSERT_TRUE(a.Value.has_value()) << c.ID;
    EXPECT_EQ(a.Value->Date.ISO(), c.Date) << c.ID;
    EXPECT_EQ(a.Value->LocalTime, c.Local) << c.ID;
  }
}

TEST(AvailabilityTest, SectionsNeitherHoldNorGate) {
  // Checked libraries refuse tags and dates on sections; older writers
  // left them, and they must not hold the tasks below back.
  record::Result parsed =
      record::Parse(std::string(testing::kMeta) +
                    Section(kInbox, "", "Later",
                            R"(,"tags":["defer"],"scheduled":"2024-06-01")") +
                    Task("0000000a", kInbox, "TODO", "Below"));
  ASSERT_TRUE(parsed.OK());
  store::Item task;
  // The line ties the item to its record: the meta line is first, the section second and the task
  // third.
  task.Line = 3;
  task.ID = "0000000a";
  task.HasID = true;
  task.State = "TODO";
  task.Title = "Below";
  task.Parent = kInbox;
  task.HasParent = true;
  task.Source = std::string(store::kSourceLive);
  // Built without the library's checks, which would refuse this section. The chain steps over
  // nodes that are not tasks, so neither the tag nor the June date reaches the task.
  auto q = testing::Unchecked({task}, {}, std::move(parsed.Records),
                              ContextAt(At(kParis, 2024, 5, 10, 9, 0), kParis));
  EXPECT_EQ(q->AvailabilityFor(task).Reason, kAvailable);
}

// The answers are compared by address, to show that the stored one is handed out again and not an
// equal one worked out anew.
TEST(AvailabilityTest, AnswersOncePerItemAndRequest) {
  Library lib;
  auto q = lib.Read(
      Section(kInbox, "", "Inbox") + Task("0000000a", kInbox, "TODO", "One",
                                          R"(,"scheduled":"2024-05-11")"),
      "", ContextAt(At(kParis, 2024, 5, 10, 9, 0), kParis));
  ASSERT_NE(q, nullptr);
  const store::Item& own = ItemWithID(*q, "0000000a");
  const Availability& first = q->AvailabilityFor(own);
  // A copy at the same place is the same item for the cache, even when a
  // caller changed other fields of it.
  store::Item copy = own;
  // Line, id and title decide which item is meant, so the emptied date is ignored and the
  // snapshot's own item is judged.
  copy.Scheduled = "";
  EXPECT_EQ(&q->AvailabilityFor(copy), &first);
  EXPECT_EQ(&q->AvailabilityFor(own), &first);
  // Another title makes another key, judged on its own values.
  copy.Title = "Renamed";
  // With no item of that title in the snapshot, the copy is judged as passed in, and its empty
  // date leaves nothing to gate it.
  const Availability& other = q->AvailabilityFor(copy);
  EXPECT_NE(&other, &first);
  EXPECT_EQ(other.Reason, kAvailable);
  // Reads the first answer after another was added: references given out earlier must stay valid
  // as the store of answers grows.
  EXPECT_EQ(first.Reason, kScheduled);
}

// Ready takes all of these at once: a live, open task, an agent delegation with status "ready",
// and nothing holding or gating it. Each task after the first fails on one of them.
TEST(AvailabilityTest, AgentReady) {
  const std::string ready =
      R"(,"delegation":{"kind":"agent","mode":"research","status":"ready","at":"2024-05-01T10:00:00Z"})";
  const std::string live =
      Section(kInbox, "", "Inbox") +
      Task("0000000a", kInbox, "TODO", "Ready", ready) +
      Task(
          "0000000b", kInbox, "TODO", "Claimed",
          R"(,"delegation":{"kind":"agent","mode":"research","status":"claimed","assignee":"w-1","at":"2024-05-01T10:00:00Z"})") +
      Task(
          "0000000c", kInbox, "TODO", "Human",
          R"(,"delegation":{"kind":"human","status":"delegated","assignee":"sam@example.org","at":"2024-05-01T10:00:00Z"})") +
      Task("0000000d", kInbox, "TODO", "Ready but later",
           ready + R"(,"scheduled":"2024-05-11")") +
      Task("0000000e", kInbox, "TODO", "Not delegated");
  // Carries the same ready marker as its live namesake, so only the source can turn it down.
  const std::string archive = Task("0000000a", "", "TODO", "Ready", ready);
  Library lib;
  auto q =
      lib.Read(live, archive, ContextAt(At(kParis, 2024, 5, 10, 9, 0), kParis));
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(q->AgentReady(ItemWithID(*q, "0000000a")));
  EXPECT_FALSE(q->AgentReady(ItemWithID(*q, "0000000b")));
  EXPECT_FALSE(q->AgentReady(ItemWithID(*q, "0000000c")));
  EXPECT_FALSE(q->AgentReady(ItemWithID(*q, "0000000d")));
  EXPECT_FALSE(q->AgentReady(ItemWithID(*q, "0000000e")));
  EXPECT_FALSE(
      q->AgentReady(ItemWithID(*q, "0000000a", store::kSourceArchive)));

  // Markers that are not one well-formed object count as none.
  store::Item item = ItemWithID(*q, "0000000a");
  // The marker is read from the item passed in, while availability still comes from the snapshot,
  // where this task is free. Each refusal is therefore due to the marker: no fields, not an
  // object, cut short, text after the end, a key given twice, or a status that is not a string.
  for (const char* raw : {"{}", "null", "[1]", R"({"kind":"agent")",
                          R"({"kind":"agent","status":"ready"} x)",
                          R"({"kind":"agent","status":"ready","kind":"human"})",
                          R"({"kind":"agent","status":["ready"]})"}) {
    item.Delegation = raw;
    EXPECT_FALSE(q->AgentReady(item)) << raw;
  }
  item.Delegation = R"( {"status":"ready","kind":"\u0061gent"} )";
  EXPECT_TRUE(q->AgentReady(item));
}

// The deadline decides if there is one, then the scheduled date, then a far-off constant. Task
// 0000000a is due until midnight at the end of 20 May in Paris, which is 22:00 UTC that day.
TEST(AvailabilityTest, AgendaSortKey) {
  Library lib;
  auto q = lib.Read(
      Section(kInbox, "", "Inbox") +
          Task("0000000a", kInbox, "TODO", "Due",
               R"(,"deadline":"2024-05-20")") +
          Task("0000000b", kInbox, "TODO", "Undated") +
          Task(
              "0000000c", kInbox, "TODO", "Due at noon and scheduled",
              R"(,"scheduled":"2024-05-12","deadline":"2024-05-20","deadline_time":{"local":"12:00"})") +
          Task("0000000d", kInbox, "TODO", "Scheduled",
               R"(,"scheduled":"2024-05-12")"),
      "", ContextAt(At(kParis, 2024, 5, 10, 9, 0), kParis));
  ASSERT_NE(q, nullptr);
  // A date-only deadline is due until the end of its day.
  EXPECT_EQ(q->agendaSortKey(ItemWithID(*q, "0000000a")),
            UTC(2024, 5, 20, 22, 0));
  // With no dates the key is the end of the year 9999, which puts undated work after dated work.
  EXPECT_EQ(q->agendaSortKey(ItemWithID(*q, "0000000b")),
            UTC(9999, 12, 31, 0, 0));
  // Noon in Paris is 10:00 UTC; the earlier scheduled date plays no part once there is a deadline.
  EXPECT_EQ(q->agendaSortKey(ItemWithID(*q, "0000000c")),
            UTC(2024, 5, 20, 10, 0));
  // A scheduled date counts from the start of its day, unlike a deadline, so 12 May in Paris
  // begins at 22:00 UTC on the 11th.
  EXPECT_EQ(q->agendaSortKey(ItemWithID(*q, "0000000d")),
            UTC(2024, 5, 11, 22, 0));
}

}  // namespace
}  // namespace zorvil::taskquery
