/*
 * Checks how sections are classified and which outline problems are reported, on small lists
 * written as JSON lines. Section builds one line of text, the lines are joined in list order, and
 * Parse turns them into the records handed to the functions under test. Order matters in the
 * fixtures, since the first top-level Projects section becomes the root. The tests share no state,
 * so each can be changed alone.
 */
#include "outline/outline.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"

namespace zorvil::outline {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// A failed parse is recorded with EXPECT, because ASSERT cannot be used in a function that returns
// a value. The test therefore runs on with whatever records came back.
std::vector<record::Record> Parse(const std::string& text) {
  record::Result parsed = record::Parse(text);
  EXPECT_TRUE(parsed.OK()) << text;
  return parsed.Records;
}

// The title goes in unescaped, so a caller must write JSON escapes itself. `more` holds further
// fields and must begin with a comma: role text after title "A" gives
// `"title":"A","role":"project"}`.
std::string Section(std::string id, std::string title, std::string more = "") {
  return R"({"type":"section","id":")" + id + R"(","title":")" + title + "\"" +
         more + "}\n";
}

TEST(OutlineTest, TitlePredicates) {
  EXPECT_TRUE(InboxTitle(" \u00a0INBOX\t"));
  EXPECT_TRUE(ProjectsTitle("Projects "));
  EXPECT_FALSE(ProjectsTitle("Project"));
  for (const char* title :
       {"Inbox", "Next Actions", "next", "Waiting For", "waiting",
        "Someday / Maybe", "SOMEDAY/MAYBE", " someday\n"}) {
    EXPECT_TRUE(ReservedList(title)) << title;
  }
  // The slash is part of the reserved name, so this title makes an ordinary area in the kinds test
  // below.
  EXPECT_FALSE(ReservedList("Someday Maybe"));
  EXPECT_FALSE(ReservedList("Projects"));
  // U+0130 becomes a plain "i" here; full Unicode lower-casing would add a combining dot and the
  // strings would differ.
  EXPECT_EQ(norm("  \u0130STANBUL\u2003"), "istanbul");
}

TEST(OutlineTest, Marked) {
  // Case, a leading space and a JSON boolean each defeat the exact match, yet all four lines must
  // still parse.
  const auto records = Parse(Section("00000001", "A", R"(,"role":"project")") +
                             Section("00000002", "B", R"(,"role":"Project")") +
                             Section("00000003", "C", R"(,"role":" project")") +
                             Section("00000004", "D", R"(,"role":true)"));
  EXPECT_TRUE(Marked(records[0]));
  EXPECT_FALSE(Marked(records[1]));
  EXPECT_FALSE(Marked(records[2]));
  EXPECT_FALSE(Marked(records[3]));
}

TEST(OutlineTest, KindsOfAnOutline) {
  // Section 00000008 is a project because it is marked and sits in an area; 00000009 is marked
  // too, but its parent is a project, so it stays a subsection. A parent id that matches nothing
  // also gives a subsection, while a false or null parent counts as top-level.
  const auto records = Parse(
      Section("00000001", "  INBOX ") +         //
      Section("00000002", "Someday / Maybe") +  //
      Section("00000003", "Someday Maybe") +    //
      Section("00000004", "Projects") +         //
      Section("00000005", "projects") +         // an area
      Section("00000006", "Under root", R"(,"parent":"00000004")") +
      Section("00000007", "Plain", R"(,"parent":"00000003")") +
      Section("00000008", "Marked",
              R"(,"parent":"00000003","role":"project")") +
      Section("00000009", "Deep", R"(,"parent":"00000008","role":"project")") +
      Section("0000000a", "Lost", R"(,"parent":"ffffffff")") +
      Section("0000000b", "False parent", R"(,"parent":false)") +
      Section("0000000c", "Null parent", R"(,"parent":null)") +
      Section("0000000d", "In inbox",
              R"(,"parent":"00000001","role":"project")") +
      Section("0000000e", "In list", R"(,"parent":"00000002")") +
      R"({"type":"task","id":"0000000f","parent":"00000003","title":"T"})"
      "\n");
  EXPECT_EQ(RootID(records), "00000004");
  // The match is exact, so it also proves that the task 0000000f gets no entry.
  EXPECT_THAT(
      Kinds(records),
      UnorderedElementsAre(
          Pair("00000001", kInbox), Pair("00000002", kList),
          Pair("00000003", kArea), Pair("00000004", kProjectsRoot),
          Pair("00000005", kArea), Pair("00000006", kProject),
          Pair("00000007", kSubsection), Pair("00000008", kProject),
          Pair("00000009", kSubsection), Pair("0000000a", kSubsection),
          Pair("0000000b", kArea), Pair("0000000c", kArea),
          Pair("0000000d", kSubsection), Pair("0000000e", kSubsection)));
  EXPECT_EQ(TopKind(records[0], ""), kInbox);
  // This record names 00000003 as its parent and is a subsection in the map above; the null
  // argument decides, not the stored field.
  EXPECT_EQ(Kind(records[6], nullptr, "00000004"), kArea);
}

TEST(OutlineTest, NoRootWithoutATopLevelProjectsSection) {
  const auto records =
      Parse(Section("00000001", "Home") +
            Section("00000002", "Projects", R"(,"parent":"00000001")"));
  EXPECT_EQ(RootID(records), "");
  EXPECT_EQ(Kinds(records).at("00000002"), kSubsection);
}

TEST(OutlineTest, PlacementProblems) {
  // 00000005 and 00000006 are the two valid placements, in an area and under the root, and must
  // not show up. The other five are a project inside a project, in the inbox, in a starter list,
  // at top level and under an unknown parent.
  const auto records = Parse(
      Section("00000001", "Inbox") + Section("00000002", "Next Actions") +
      Section("00000003", "Home") + Section("00000004", "Projects") +
      Section("00000005", "P", R"(,"parent":"00000003","role":"project")") +
      Section("00000006", "R", R"(,"parent":"00000004","role":"project")") +
      Section("00000007", " Nested ",
              R"(,"parent":"00000005","role":"project")") +
      Section("00000008", "In inbox",
              R"(,"parent":"00000001","role":"project")") +
      Section("00000009", "In list",
              R"(,"parent":"00000002","role":"project")") +
      Section("0000000a", "Top", R"(,"role":"project")") +
      Section("0000000b", "Lost", R"(,"parent":"ffffffff","role":"project")"));
  // The map iterates in key order, so the equal-length ids fix the sequence. The message shows "
  // Nested " trimmed.
  EXPECT_THAT(
      Problems(records),
      ElementsAre(
          Pair("placement:00000007",
               "the project \"Nested\" is no longer in an area or under "
               "Projects"),
          Pair("placement:00000008",
               "the project \"In inbox\" is no longer in an area or under "
               "Projects"),
          Pair("placement:00000009",
               "the project \"In list\" is no longer in an area or under "
               "Projects"),
          Pair("placement:0000000a",
               "the project \"Top\" is no longer in an area or under "
               "Projects"),
          Pair("placement:0000000b",
               "the project \"Lost\" is no longer in an area or under "
               "Projects")));
}

TEST(OutlineTest, TitleProblems) {
  // The area "Home" and the project " home " clash across kinds once normalised. The two "Notes"
  // are subsections and do not count.
  const auto records = Parse(
      Section("00000001", "Home") + Section("00000002", "Projects") +
      Section("00000003", " home ", R"(,"parent":"00000002")") +
      Section("00000004", "Notes", R"(,"parent":"00000001")") +
      Section("00000005", "Notes", R"(,"parent":"00000003")") +
      Section("00000006", "projects") +  // an area; the root is out of scope
      Section("00000007", "Say \\\"hi\\\"") +
      Section("00000008", "say \\\"HI\\\""));
  EXPECT_THAT(
      Problems(records),
      ElementsAre(
          Pair("title:home", "two projects or areas are named \"Home\""),
          Pair("title:say \"hi\"",
               "two projects or areas are named \"Say \"hi\"\"")));
}

TEST(OutlineTest, ArchiveListsHaveNoProblems) {
  // Without the last field this list would have both a title and a placement problem. The field's
  // presence is what counts, even when its value is false.
  const auto records =
      Parse(Section("00000001", "Home") + Section("00000002", "home") +
            Section("00000003", "X", R"(,"role":"project","archived":false)"));
  EXPECT_THAT(Problems(records), IsEmpty());
}

// A long list is read on several threads: the problems are those of its
// sections alone, and one archived record anywhere makes it an archive.
TEST(OutlineTest, LongListsGiveTheirSectionsProblems) {
  std::string tasks;
  // Every task is titled "Home" like the area, so counting tasks as sections would raise a false
  // duplicate.
  for (int k = 0; k < 3000; ++k) {
    tasks += R"({"type":"task","id":"t)" + std::to_string(k) +
             R"(","parent":"00000001","state":"TODO","title":"Home"})" + "\n";
  }
  const std::string sections =
      Section("00000001", "Home") + Section("00000002", "Projects") +
      Section("00000003", "X", R"(,"parent":"00000001","role":"project")");
  // The second "home" comes after all 3000 tasks, so the clash is found only if sections from both
  // ends of the list are brought together.
  EXPECT_THAT(Problems(Parse(sections + tasks + Section("00000004", "home"))),
              ElementsAre(Pair("title:home",
                               "two projects or areas are named \"Home\"")));
  // Here the archive mark is a null on the very last record, and on a task rather than a section.
  EXPECT_THAT(
      Problems(Parse(sections + tasks + Section("00000004", "home") +
                     R"({"type":"task","id":"z","archived":null})" + "\n")),
      IsEmpty());
}

TEST(OutlineTest, NewProblems) {
  const std::string base = Section("00000001", "Inbox");
  const std::string in_base =
      Section("00000002", "A") + Section("00000003", "a");
  const std::string both = Section("00000004", "B") + Section("00000005", "b");
  const std::string one = Section("00000006", "C") + Section("00000007", "c");
  const std::string none = Section("00000008", "Top", R"(,"role":"project")");
  // The merged list has four problems: A was already in the base, B is in both sides, C is in ours
  // only, and Top is in none of the three. Only the last two are new.
  const auto merged = Parse(base + in_base + both + one + none);
  // Messages sort by their text, so "the project" precedes "two projects".
  EXPECT_THAT(
      NewProblems(merged, Parse(base + in_base), Parse(base + both + one),
                  Parse(base + both)),
      ElementsAre("the project \"Top\" is no longer in an area or under "
                  "Projects",
                  "two projects or areas are named \"C\""));
  EXPECT_THAT(NewProblems(merged, merged, {}, {}), IsEmpty());
}

}  // namespace
}  // namespace zorvil::outline
