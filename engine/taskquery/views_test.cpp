/*
 * Checks the urgency rules and the named views (next, inbox, agenda, quadrants) on small libraries
 * written out by hand. The view tests join Section and Task records into one text, read it through
 * Library with May10() as the clock, and ask NamedView for items and groups. Urgent and Quadrant
 * are called directly on bare items with an explicit date, so they need no library. IDs, Keys and
 * GroupOf reduce a result to short strings, which ElementsAre compares in order.
 */
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "taskquery/queries.h"
#include "taskquery/test_util.h"
#include "taskquery/viewquery.h"

namespace zorvil::taskquery {
namespace {

using testing::At;
using testing::ContextAt;
using ::testing::ElementsAre;
using testing::IDs;
using testing::ItemWithID;
using testing::Library;
using testing::Section;
using testing::Task;

// Noon in Berlin on 2024-05-10.
temporal::Context May10() {
  // The clock is fixed because the dates in the tests below are written relative to this day.
  return ContextAt(At("Europe/Berlin", 2024, 5, 10, 12, 0), "Europe/Berlin");
}

std::vector<std::string> Keys(const NamedViewResult& view) {
  std::vector<std::string> keys;
  // A view without blocks gives keys that start with the bar, such as "|today", beside
  // "inbox|Zebra" from a view with blocks.
  for (const ViewGroup& g : view.Groups) keys.push_back(g.Block + "|" + g.Key);
  return keys;
}

// Returns the first group with this key, whatever its block, as a reference into view; the view
// must outlive the result.
const ViewGroup& GroupOf(const NamedViewResult& view, std::string_view key) {
  for (const ViewGroup& g : view.Groups) {
    if (g.Key == key) return g;
  }
  // ADD_FAILURE lets the function go on to return a value, which the fatal ASSERT macros do not
  // allow here. The static empty group keeps the returned reference valid.
  ADD_FAILURE() << "no group " << key;
  static const ViewGroup none;
  return none;
}

TEST(UrgencyTest, DeadlinesTagsAndQuadrants) {
  const temporal::Date today{2024, 5, 10};
  struct Case {
    const char* name;
    std::vector<std::string> tags;
    std::string priority;
    std::string deadline;
    bool urgent;
    std::string quadrant;
  };
  // With a window of 3 days from 2024-05-10, a deadline on the 13th is urgent and one on the 14th
  // is not, while a past one stays urgent. Priority A or B or the important tag makes an item
  // important. Important alone gives Q2, urgent alone Q3, both Q1.
  const Case cases[] = {
      {"deadline 3 days ahead", {}, "", "2024-05-13", true, "Q3"},
      {"deadline 4 days ahead", {}, "", "2024-05-14", false, "Q4"},
      {"past deadline", {}, "", "2024-04-01", true, "Q3"},
      {"tagged urgent, no deadline", {"urgent"}, "", "", true, "Q3"},
      {"context @urgent is a tag too", {"@urgent"}, "", "", false, "Q4"},
      {"A, deadline 10 days away", {}, "A", "2024-05-20", false, "Q2"},
      {"urgent tag, priority C", {"urgent"}, "C", "", true, "Q3"},
      {"priority C alone", {}, "C", "", false, "Q4"},
      {"important, deadline today",
       {"important"},
       "",
       "2024-05-10",
       true,
       "Q1"},
      {"B counts as important", {}, "B", "2024-05-11", true, "Q1"},
  };
  for (const Case& c : cases) {
    store::Item item;
    item.AllTags = c.tags;
    item.Priority = c.priority;
    item.Deadline = c.deadline;
    EXPECT_EQ(Urgent(today, 3, item), c.urgent) << c.name;
    EXPECT_EQ(Quadrant(today, 3, item), c.quadrant) << c.name;
  }
}

// The finished task is in no quadrant and QuadrantFor gives nullopt for it, yet quadrants without
// items still appear as groups.
TEST(NamedViewTest, QuadrantsAlwaysFourGroupsInOrder) {
  Library lib;
  const auto q = lib.Read(
      Section("000000f1", "", "Inbox") +
          Task("0000000a", "000000f1", "TODO", "Call", R"(,"priority":"A")") +
          Task("0000000b", "000000f1", "DONE", "Done",
               R"(,"closed":"2024-05-01")"),
      "", May10());
  // A fatal check, since q is dereferenced on the next line.
  ASSERT_NE(q, nullptr);
  const auto [view, found] = q->NamedView("quadrants", 0, false);
  ASSERT_TRUE(found);
  std::vector<std::string> labels;
  for (const ViewGroup& g : view.Groups) labels.push_back(g.Label);
  EXPECT_THAT(labels, ElementsAre("Q1 \u00b7 Important + Urgent  (do now)",
                                  "Q2 \u00b7 Important, Not Urgent  (schedule)",
                                  "Q3 \u00b7 Urgent, Not Important  (delegate)",
                                  "Q4 \u00b7 Neither  (eliminate)"));
  EXPECT_THAT(IDs(view.Items), ElementsAre("0000000a"));
  EXPECT_THAT(IDs(GroupOf(view, "Q2").Items), ElementsAre("0000000a"));
  EXPECT_TRUE(GroupOf(view, "Q1").Items.empty());

  EXPECT_EQ(q->QuadrantFor(ItemWithID(*q, "0000000a")), "Q2");
  EXPECT_EQ(q->QuadrantFor(ItemWithID(*q, "0000000b")), std::nullopt);
}

// A task with two contexts stands in both groups but only once in the view's items, as 0000000a
// does. Priority A comes before B and B before none, which puts 0000000c first although it is
// third in the file.
TEST(NamedViewTest, NextGroupsByContextAndSortsByPriority) {
  Library lib;
  const auto q =
      lib.Read(Section("000000f1", "", "Next Actions") +
                   Task("0000000a", "000000f1", "NEXT", "Two contexts",
                        R"(,"priority":"B","tags":["@home","@phone"])") +
                   Task("0000000b", "000000f1", "NEXT", "No context") +
                   Task("0000000c", "000000f1", "NEXT", "Home A",
                        R"(,"priority":"A","tags":["@home"])") +
                   Task("0000000d", "000000f1", "TODO", "Not next"),
               "", May10());
  ASSERT_NE(q, nullptr);
  const auto [view, found] = q->NamedView("next", 0, false);
  ASSERT_TRUE(found);
  EXPECT_THAT(IDs(view.Items), ElementsAre("0000000c", "0000000a", "0000000b"));
  EXPECT_THAT(Keys(view), ElementsAre("|(no context)", "|@home", "|@phone"));
  EXPECT_THAT(IDs(GroupOf(view, "@home").Items),
              ElementsAre("0000000c", "0000000a"));
  EXPECT_THAT(IDs(GroupOf(view, "@phone").Items), ElementsAre("0000000a"));
  EXPECT_THAT(IDs(GroupOf(view, "(no context)").Items),
              ElementsAre("0000000b"));
  EXPECT_EQ(GroupOf(view, "@home").Label, "@home");
}

// When an item has both dates the deadline decides: 0000000c starts today but is due tomorrow, so
// it lands in tomorrow. A start that has passed counts as today, while a passed deadline is
// overdue.
TEST(NamedViewTest, AgendaBucketsByPrimaryDate) {
  Library lib;
  const auto q = lib.Read(
      Section("000000f1", "", "Home") +
          Task("0000000a", "000000f1", "TODO", "Started yesterday",
               R"(,"scheduled":"2024-05-09")") +
          Task("0000000b", "000000f1", "TODO", "Due yesterday",
               R"(,"deadline":"2024-05-09")") +
          Task("0000000c", "000000f1", "TODO", "Due tomorrow",
               R"(,"deadline":"2024-05-11","scheduled":"2024-05-10")") +
          Task("0000000d", "000000f1", "TODO", "Starts next week",
               R"(,"scheduled":"2024-05-17")") +
          Task("0000000e", "000000f1", "TODO", "Undated"),
      "", May10());
  ASSERT_NE(q, nullptr);
  const auto [view, found] = q->NamedView("agenda", 0, false);
  ASSERT_TRUE(found);
  // The later group is listed even though the task starting on the 17th is held back until the
  // last argument is true.
  EXPECT_THAT(Keys(view),
              ElementsAre("|overdue", "|today", "|tomorrow", "|later"));
  // The deadline ends its day, so yesterday's start sorts before it.
  EXPECT_THAT(IDs(view.Items), ElementsAre("0000000a", "0000000b", "0000000c"));
  EXPECT_THAT(IDs(GroupOf(view, "overdue").Items), ElementsAre("0000000b"));
  EXPECT_THAT(IDs(GroupOf(view, "today").Items), ElementsAre("0000000a"));
  EXPECT_THAT(IDs(GroupOf(view, "tomorrow").Items), ElementsAre("0000000c"));
  EXPECT_TRUE(GroupOf(view, "later").Items.empty());

  const auto [all, ok] = q->NamedView("agenda", 0, true);
  ASSERT_TRUE(ok);
  EXPECT_THAT(IDs(GroupOf(all, "later").Items), ElementsAre("0000000d"));
  EXPECT_EQ(GroupOf(all, "later").Label, "Later");
}

// Alpha's proposal is due on the 11th, a day before Zebra's dated task, yet Zebra leads the inbox
// block, so the proposal's deadline does not move its project forward. The view's items start with
// the proposal and then keep file order.
TEST(NamedViewTest, InboxPutsProjectGroupsInProjectOrderAndInboxLast) {
  Library lib;
  const auto q =
      lib.Read(Section("000000f1", "", "Inbox") +
                   Task("0000000a", "000000f1", "INBOX", "Loose") +
                   Section("000000f2", "", "Projects") +
                   Section("000000f3", "000000f2", "Zebra") +
                   // Zebra's dated task puts it first in the projects view.
                   Task("0000000c", "000000f3", "TODO", "Dated",
                        R"(,"deadline":"2024-05-12")") +
                   Task("0000000d", "000000f3", "INBOX", "In zebra") +
                   Section("000000f4", "000000f2", "Alpha") +
                   Task("0000000b", "000000f4", "INBOX", "In alpha") +
                   Task("0000000e", "000000f4", "PROPOSED", "Proposal",
                        R"(,"deadline":"2024-05-11")"),
               "", May10());
  ASSERT_NE(q, nullptr);
  const auto [view, found] = q->NamedView("inbox", 0, false);
  ASSERT_TRUE(found);
  EXPECT_THAT(IDs(view.Items),
              ElementsAre("0000000e", "0000000a", "0000000d", "0000000b"));
  EXPECT_THAT(Keys(view), ElementsAre("approvals|Alpha", "inbox|Zebra",
                                      "inbox|Alpha", "inbox|Inbox"));
  // Looking up by key alone works here because Inbox occurs once; Alpha heads a group in both
  // blocks, and GroupOf would return the approvals one.
  EXPECT_THAT(IDs(GroupOf(view, "Inbox").Items), ElementsAre("0000000a"));
}

// An unknown name, the empty one included, is reported through found and leaves the groups empty,
// even when unavailable items are asked for.
TEST(NamedViewTest, OtherNamesAreNotFound) {
  Library lib;
  const auto q = lib.Read(Section("000000f1", "", "Inbox"), "", May10());
  ASSERT_NE(q, nullptr);
  for (const char* name : {"outline", "today", "projects", ""}) {
    const auto [view, found] = q->NamedView(name, 0, true);
    EXPECT_FALSE(found) << name;
    EXPECT_TRUE(view.Groups.empty()) << name;
  }
}

}  // namespace
}  // namespace zorvil::taskquery
