/*
 * Tests the outline, section kinds and section details that the query model gives for small
 * libraries. Most tests write JSON lines through the Library helper, which runs the store's
 * checks, while the deep nesting test builds its records in memory. Outlines are compared as short
 * text lines for shape, then single lines are looked up by id for their counts and fields.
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
using testing::Library;
using testing::Section;
using testing::Task;

// A fixed instant and zone, so no result depends on the day or machine the test runs on.
temporal::Context May10() {
  return ContextAt(At("Europe/Berlin", 2024, 5, 10, 12, 0), "Europe/Berlin");
}

// "id@depth^parent" for each line.
std::vector<std::string> Lines(const std::vector<OutlineNode>& outline) {
  // A line without a parent ends in a bare "^", as in "000000f1@0^".
  std::vector<std::string> lines;
  for (const OutlineNode& n : outline) {
    lines.push_back(n.ID + "@" + std::to_string(n.Depth) + "^" + n.ParentID);
  }
  return lines;
}

// The result refers into the outline passed in, so that outline has to outlive it. On a miss the
// test is marked failed and an empty line comes back, which lets the caller carry on.
const OutlineNode& LineOf(const std::vector<OutlineNode>& outline,
                          std::string_view id) {
  for (const OutlineNode& n : outline) {
    if (n.ID == id) return n;
  }
  ADD_FAILURE() << "no line " << id;
  static const OutlineNode none;
  return none;
}

TEST(OutlineTest, LeftOutLinesHandTheirChildrenUp) {
  Library lib;
  const std::string closed = R"(,"closed":"2024-05-01")";
  const auto q =
      lib.Read(Section("000000f1", "", "Home") +
                   Task("0000000a", "000000f1", "DONE", "Done parent", closed) +
                   Task("0000000b", "0000000a", "TODO", "Open subtask") +
                   Task("0000000c", "000000f1", "PROPOSED", "Proposal") +
                   Task("0000000d", "0000000c", "NEXT", "Under the proposal") +
                   Section("000000f2", "", "Projects") +
                   Section("000000f3", "000000f2", "Shipped",
                           R"(,"state":"DONE","closed":"2024-05-02")") +
                   Task("0000000e", "000000f3", "TODO", "Still open") +
                   Task("0000000f", "000000f3", "CANCELLED", "Dropped", closed),
               "", May10());
  ASSERT_NE(q, nullptr);

  // The done task 0000000a is left out, so its subtask 0000000b moves from depth 2 to depth 1 and
  // names 000000f1 as parent. The same happens below the proposal 0000000c and the shipped project
  // 000000f3.
  const std::vector<OutlineNode> open = q->Outline(false);
  EXPECT_THAT(Lines(open), ElementsAre("000000f1@0^", "0000000b@1^000000f1",
                                       "0000000d@1^000000f1", "000000f2@0^",
                                       "0000000e@1^000000f2"));
  EXPECT_EQ(LineOf(open, "0000000b").Kind, "task");
  ASSERT_NE(LineOf(open, "0000000b").Item, nullptr);
  EXPECT_EQ(LineOf(open, "0000000b").Item->Title, "Open subtask");
  const OutlineNode& root = LineOf(open, "000000f2");
  EXPECT_EQ(root.Kind, "section");
  EXPECT_EQ(root.Section.Kind, "projects_root");
  // Of the three nodes beneath this root, 0000000e is the one shown and open, and 0000000f is the
  // closed task. The project 000000f3 is a section, so it enters neither Shown nor Closed.
  EXPECT_EQ(root.Counts.Shown, 1);
  EXPECT_EQ(root.Counts.Open, 1);
  EXPECT_EQ(root.Counts.Closed, 1);
  // The closed project and its cancelled task.
  EXPECT_EQ(root.Counts.HiddenClosed, 2);

  // Including closed lines does not bring back the proposal, so 0000000d still hangs directly
  // under 000000f1.
  const std::vector<OutlineNode> all = q->Outline(true);
  EXPECT_THAT(
      Lines(all),
      ElementsAre("000000f1@0^", "0000000a@1^000000f1", "0000000b@2^0000000a",
                  "0000000d@1^000000f1", "000000f2@0^", "000000f3@1^000000f2",
                  "0000000e@2^000000f3", "0000000f@2^000000f3"));
  for (const OutlineNode& n : all) EXPECT_EQ(n.Counts.HiddenClosed, 0) << n.ID;
  EXPECT_EQ(LineOf(all, "000000f3").Section.State, "DONE");
  EXPECT_EQ(LineOf(all, "000000f3").Section.Closed, "2024-05-02");
}

TEST(OutlineTest, SectionCountsLeaveProposalsOut) {
  Library lib;
  const auto q =
      lib.Read(Section("000000f1", "", "Errands") +
                   Task("0000000a", "000000f1", "TODO", "Open") +
                   Task("0000000b", "000000f1", "DONE", "Done",
                        R"(,"closed":"2024-05-01")") +
                   Task("0000000c", "000000f1", "PROPOSED", "Proposal"),
               "", May10());
  ASSERT_NE(q, nullptr);
  // Counts is copied out before the temporary outline goes away at the end of the statement;
  // keeping a reference to the line would leave it dangling.
  const OutlineCounts open = LineOf(q->Outline(false), "000000f1").Counts;
  EXPECT_EQ(open.Open, 1);
  EXPECT_EQ(open.Closed, 1);
  EXPECT_EQ(open.Shown, 1);
  EXPECT_EQ(open.HiddenClosed, 1);
  const OutlineCounts all = LineOf(q->Outline(true), "000000f1").Counts;
  // The open and the done task. The proposal enters none of the counts in either mode.
  EXPECT_EQ(all.Shown, 2);
  EXPECT_EQ(all.HiddenClosed, 0);
}

TEST(OutlineTest, DeepNestingNeedsNoRecursion) {
  // Built by hand: the store's checks are not what is tested here.
  constexpr int kDepth = 100000;
  std::vector<record::Record> records;
  std::vector<store::Item> items;
  auto add = [&](std::string_view type, std::string id, std::string parent) {
    record::Record& r = records.emplace_back();
    r.Line = static_cast<int64_t>(records.size()) + 1;
    r.SetString("type", type);
    r.SetString("id", id);
    if (!parent.empty()) r.SetString("parent", parent);
    r.SetString("title", "t");
    if (type == "task") {
      r.SetString("state", "TODO");
      // The item copies its values out of the record, so the state and the other fields must be
      // set by now.
      items.push_back(testing::ItemOf(r, store::kSourceLive));
    }
  };
  add("section", "000000f1", "");
  std::string parent = "000000f1";
  char id[9];
  for (int i = 0; i < kDepth; ++i) {
    // Eight hex digits and the closing null fill the nine bytes. The ids run from 00100000 to
    // 0011869f, clear of the section's 000000f1.
    std::snprintf(id, sizeof id, "%08x", 0x100000 + i);
    add("task", id, parent);
    // Makes the next task a child of this one, giving a single chain 100000 tasks deep.
    parent = id;
  }
  const auto q = testing::Unchecked(items, {}, records, May10());
  const std::vector<OutlineNode> outline = q->Outline(false);
  // The tasks plus the one section at the top.
  ASSERT_EQ(outline.size(), kDepth + 1u);
  EXPECT_EQ(outline.back().Depth, kDepth);
  EXPECT_EQ(outline.front().Counts.Shown, kDepth);
  // The owner lies at the far end of the chain, so this lookup has to cope with the full depth as
  // well.
  EXPECT_EQ(q->ReviewOwner(q->NodeFor(*outline.back().Item))->ID, "000000f1");
  const auto [view, found] = q->SectionView("000000f1");
  ASSERT_TRUE(found);
  EXPECT_EQ(view.OpenCount, kDepth);
}

TEST(SectionsTest, KindsAndInfo) {
  Library lib;
  const auto q = lib.Read(
      Section("000000f1", "", "Inbox") + Section("000000f2", "", " PROJECTS ") +
          Section("000000f3", "000000f2", "Garden") +
          Section("000000f4", "000000f3", "Heading") +
          Section("000000f5", "", "Home", R"(,"body":"notes")") +
          Section("000000f6", "000000f5", "Kitchen", R"(,"role":"project")") +
          Section("000000f7", "000000f5", "Plain") +
          Section("000000f8", "", "Someday / Maybe"),
      Section("000000a1", "", "Old"), May10());
  ASSERT_NE(q, nullptr);
  std::vector<std::string> kinds;
  for (const SectionInfo& s : q->Sections())
    kinds.push_back(s.ID + ":" + s.Kind);
  // The title " PROJECTS " is recognised despite its capitals and spaces. A section directly under
  // that root is a project and one below it a subsection, while 000000f6 is a project through its
  // role although it sits under an area.
  EXPECT_THAT(kinds, ElementsAre("000000f1:inbox", "000000f2:projects_root",
                                 "000000f3:project", "000000f4:subsection",
                                 "000000f5:area", "000000f6:project",
                                 "000000f7:subsection", "000000f8:list"));
  // Index 4 is 000000f5, because the sections keep their file order.
  const SectionInfo home = q->Sections()[4];
  EXPECT_EQ(home.Title, "Home");
  EXPECT_TRUE(home.HasBody);
  EXPECT_EQ(home.Body, "notes");
  EXPECT_FALSE(home.HasClosed);
  EXPECT_EQ(q->Sections()[2].ParentID, "000000f2");

  EXPECT_EQ(q->SectionKind("000000f6"), "project");
  EXPECT_EQ(q->SectionKind(""), std::nullopt);
  EXPECT_EQ(q->SectionKind("000000a1"), std::nullopt);  // archived
  // The plain lookup gives an empty string where SectionKind gives nullopt.
  EXPECT_EQ(q->kindOfID("000000a1"), "");
}

}  // namespace
}  // namespace zorvil::taskquery
