/*
 * Reads one small library at a fixed noon and checks the project views built from it: counts, next
 * dates, kinds, and which sections are found at all. The fixture's ids tie the tests together,
 * since both the single lookups and the two list orders are traced through the same sections. The
 * last test needs no library and sorts views made by hand.
 */
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "taskquery/queries.h"
#include "taskquery/test_util.h"

namespace zorvil::taskquery {
namespace {

using testing::At;
using testing::ContextAt;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Library;
using testing::Section;
using testing::Task;

// A fixed clock and zone, so that the instants expected below do not depend on the machine.
temporal::Context May10() {
  return ContextAt(At("Europe/Berlin", 2024, 5, 10, 12, 0), "Europe/Berlin");
}

// Joins id and kind, so one comparison checks order and kind together.
std::vector<std::string> IDsOf(const std::vector<ProjectView>& views) {
  std::vector<std::string> ids;
  for (const ProjectView& v : views) ids.push_back(v.ID + ":" + v.Kind);
  return ids;
}

// An area holding only a project, a project of TODO work, a dated project
// with a held task, a closed project and a new empty area.
std::string Fixture() {
  return Section("000000f1", "", "Inbox") +
         Section("000000f2", "", "Projects") +
         Section("000000f3", "000000f2", "todo only") +
         Task("0000000a", "000000f3", "TODO", "Plan") +
         Task("0000000b", "000000f3", "WAITING", "Quote") +
         Section("000000f6", "000000f2", "Shipped",
                 R"(,"state":"DONE","closed":"2024-05-02")") +
         Section("000000f4", "", "Home") +
         Section("000000f5", "000000f4", "Kitchen", R"(,"role":"project")") +
         Task("0000000c", "000000f5", "NEXT", "Paint",
              R"(,"deadline":"2024-05-20","scheduled":"2024-05-12")") +
         Task("0000000d", "000000f5", "NEXT", "Later",
              R"(,"deadline":"2024-05-25")") +
         Task("0000000e", "000000f5", "TODO", "Held", R"(,"tags":["defer"])") +
         Task("0000000f", "0000000e", "NEXT", "Below held",
              R"(,"deadline":"2024-05-11")") +
         Task("00000010", "000000f5", "DONE", "Done",
              R"(,"closed":"2024-05-01")") +
         Task("00000011", "00000010", "NEXT", "Under done") +
         Section("000000f7", "", "Garden") +
         Section("000000f8", "", "Next Actions");
}

TEST(ProjectViewTest, CountsDatesAndStuck) {
  Library lib;
  const auto q = lib.Read(Fixture(), "", May10());
  ASSERT_NE(q, nullptr);

  const auto [todo, todo_found] = q->ProjectView("000000f3");
  ASSERT_TRUE(todo_found);
  EXPECT_EQ(todo.Kind, "project");
  // The WAITING task is open too. With no NEXT among the two, the project is stuck.
  EXPECT_EQ(todo.OpenCount, 2);
  EXPECT_EQ(todo.NextCount, 0);
  EXPECT_TRUE(todo.Stuck);
  EXPECT_FALSE(todo.HasNextDate);

  const auto [kitchen, kitchen_found] = q->ProjectView("000000f5");
  ASSERT_TRUE(kitchen_found);
  // "Under done" counts although its parent is closed. The deferred task and the one below it are
  // the two held.
  EXPECT_THAT(kitchen.TaskIDs, ElementsAre("0000000c", "0000000d", "00000011"));
  EXPECT_EQ(kitchen.NextCount, 3);
  EXPECT_EQ(kitchen.HeldCount, 2);
  EXPECT_FALSE(kitchen.Stuck);
  // The deadline takes part, not the earlier start; the held task's
  // earlier deadline does not count.
  ASSERT_TRUE(kitchen.HasNextDate);
  EXPECT_EQ(kitchen.NextDate.ISO(), "2024-05-20");
  // The deadline is a date alone, so there is no time to show, yet it still has an instant: the
  // end of 20 May, which is midnight on the 21st.
  EXPECT_FALSE(kitchen.HasNextTime);
  ASSERT_TRUE(kitchen.HasNextAt);
  EXPECT_EQ(kitchen.NextAt, At("Europe/Berlin", 2024, 5, 21, 0, 0));

  // The area's only open work lies in its project.
  const auto [home, home_found] = q->ProjectView("000000f4");
  ASSERT_TRUE(home_found);
  EXPECT_EQ(home.Kind, "area");
  EXPECT_EQ(home.OpenCount, 0);
  EXPECT_THAT(home.TaskIDs, IsEmpty());
  EXPECT_FALSE(home.Stuck);
  // With an OpenCount of 0, this is what lets the area be found.
  EXPECT_TRUE(q->HoldsOpenProject("000000f4"));
  EXPECT_THAT(q->ProjectIDsIn("000000f4"), ElementsAre("000000f5"));

  const auto [shipped, shipped_found] = q->ProjectView("000000f6");
  ASSERT_TRUE(shipped_found);
  // It has no NEXT task, but a closed project cannot be stuck.
  EXPECT_FALSE(shipped.Stuck);

  // A new, empty area is found, with every count 0.
  const auto [garden, garden_found] = q->ProjectView("000000f7");
  ASSERT_TRUE(garden_found);
  EXPECT_EQ(garden.OpenCount, 0);
  EXPECT_TRUE(q->SectionEmpty("000000f7"));

  const auto [list, list_found] = q->ProjectView("000000f8");
  ASSERT_TRUE(list_found);
  EXPECT_EQ(list.Kind, "list");
  // A list without tasks is stuck: the rule excepts areas, not lists.
  EXPECT_TRUE(list.Stuck);

  // The inbox, the projects root, an empty id and an unknown one.
  for (const char* id : {"000000f1", "000000f2", "", "00000099"}) {
    EXPECT_FALSE(q->ProjectView(id).second) << id;
  }
  // SectionView answers for the first two of those, since it takes any live section.
  EXPECT_EQ(q->SectionView("000000f1").first.Kind, "list");
  EXPECT_EQ(q->SectionView("000000f2").first.Kind, "area");
  EXPECT_FALSE(q->SectionView("").second);
}

TEST(ProjectViewTest, ListsInReviewAndFileOrder) {
  Library lib;
  const auto q = lib.Read(Fixture(), "", May10());
  ASSERT_NE(q, nullptr);
  // Kitchen leads because it has a date, and the area follows the projects. Garden is missing,
  // having no open task and no project.
  EXPECT_THAT(
      IDsOf(q->ProjectsIncluding(false)),
      ElementsAre("000000f5:project", "000000f3:project", "000000f4:area"));
  // The closed project joins after the open ones but still ahead of the area.
  EXPECT_THAT(IDsOf(q->ProjectsIncluding(true)),
              ElementsAre("000000f5:project", "000000f3:project",
                          "000000f6:project", "000000f4:area"));
  // Home stands before Kitchen in the text, but areas follow all projects here. Garden is listed,
  // as nothing is filtered.
  EXPECT_THAT(
      IDsOf(q->ProjectsInFileOrder()),
      ElementsAre("000000f3:project", "000000f6:project", "000000f5:project",
                  "000000f4:area", "000000f7:area"));
  EXPECT_THAT(IDsOf(q->ProjectList(true)), IDsOf(q->ProjectsInFileOrder()));
  EXPECT_THAT(IDsOf(q->ProjectList(false)), IDsOf(q->ProjectsIncluding(true)));
}

TEST(ProjectViewTest, ReviewOrderFallsBackToTitleBytes) {
  std::vector<ProjectView> views(4);
  views[0] = {.ID = "a", .Title = "beta", .Kind = "project"};
  views[1] = {.ID = "b", .Title = "Beta", .Kind = "project"};
  views[2] = {.ID = "c", .Title = "alpha", .Kind = "area"};
  views[3] = {.ID = "d",
              .Title = "zeta",
              .Kind = "project",
              .NextDate = {2024, 5, 1},
              .HasNextDate = true};
  std::vector<std::string> ids;
  for (const ProjectView& v : sortProjects(views)) ids.push_back(v.ID);
  // The dated project leads despite its title. "Beta" precedes "beta" because capitals have lower
  // byte values, and the area comes last although "alpha" sorts before "beta".
  EXPECT_THAT(ids, ElementsAre("d", "b", "a", "c"));
  // Blanks around a reserved title do not stop it from matching.
  EXPECT_TRUE(ReservedListTitle("  Someday/Maybe "));
  EXPECT_FALSE(ReservedListTitle("Projects"));
}

}  // namespace
}  // namespace zorvil::taskquery
