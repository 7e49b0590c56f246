/*
 * Runs the writes that create areas and remove or move sections against a test library, and checks
 * what they answer and what they leave in the live file. A test writes a live text, calls the
 * write through the fixture's store, then compares status, messages and touched ids, and mostly
 * the resulting text too. Steps inside a test build on each other: the file is not reset between
 * calls, so their order matters. An empty expected revision lets a write go ahead whatever was
 * written before it.
 */
#include "store/sections.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "outline/outline.h"
#include "record/record.h"
#include "store/test_util.h"
#include "store/write_test_util.h"

namespace zorvil::store {
namespace {

using testing::ChildLine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kMeta;
using testing::Library;
using ::testing::Pair;
using testing::ProjectLine;
using testing::SectionLine;
using testing::UndoLabel;

// One task record with its closing newline, so that records can be joined with +. The id and
// parent are pasted in unescaped and must need no JSON escaping.
std::string Task(std::string id, std::string parent) {
  return R"({"type":"task","id":")" + id + R"(","parent":")" + parent +
         R"(","title":"T","state":"TODO"})" + "\n";
}

// A library whose ids count up from 00000000.
class SectionsTest : public ::testing::Test {
 protected:
  // Pinned before any write, so the first section a test creates has the id 00000000 and the next
  // 00000001.
  SectionsTest() { lib_.PinIDs(); }

  Store store() const { return lib_.store(); }
  // Worked out anew at each call, so it has to be asked for after the last write it should match.
  std::string Revision() const { return *store().StoreRevision(); }
  std::vector<record::Record> Records() const {
    return record::Parse(lib_.Live().value_or("")).Records;
  }

  Library lib_;
};

TEST_F(SectionsTest, CreateAreaRefusesBlankAndBuiltInTitles) {
  // The file holds no sections at all, so the built-in titles below are refused because of the
  // ReservedList callback and not because a heading already has them.
  lib_.WriteLive(kMeta);
  MutationResult blank =
      CreateAreaAt(store(), " \t", "", outline::ReservedList);
  EXPECT_EQ(blank.Status, "invalid");
  EXPECT_THAT(blank.Errors, ElementsAre("title cannot be blank"));
  // The field's message leaves out the word "title", which the entry in Errors carries; the other
  // refusals use one text for both.
  EXPECT_THAT(blank.FieldErrors,
              ElementsAre(Pair("title", ElementsAre("cannot be blank"))));

  struct Case {
    const char* title;
    const char* message;
  };
  // The match ignores case and outer spaces, while the message quotes the title trimmed but in the
  // caller's own case: "  next actions " is reported as "next actions".
  for (const Case& c : {
           Case{"  next actions ",
                "\"next actions\" is a built-in list, not an area"},
           Case{"Someday/Maybe",
                "\"Someday/Maybe\" is a built-in list, not an area"},
           Case{"inbox", "\"inbox\" is a built-in list, not an area"},
           Case{"PROJECTS", "\"PROJECTS\" is a built-in list, not an area"},
       }) {
    MutationResult result =
        CreateAreaAt(store(), c.title, "", outline::ReservedList);
    EXPECT_EQ(result.Status, "invalid") << c.title;
    EXPECT_THAT(result.Errors, ElementsAre(c.message));
    EXPECT_THAT(result.FieldErrors,
                ElementsAre(Pair("title", ElementsAre(c.message))));
  }
  // None of the refused writes has touched the file.
  EXPECT_EQ(lib_.Live(), kMeta);
}

TEST_F(SectionsTest, CreateAreaAppendsAndRefusesTakenTitles) {
  MutationResult first =
      CreateAreaAt(store(), " Home ", "", outline::ReservedList);
  ASSERT_EQ(first.Status, "ok") << first.FirstError();
  EXPECT_THAT(first.TouchedIDs, ElementsAre("00000000"));
  EXPECT_EQ(first.Summary.CreatedID, "00000000");
  // The title is stored trimmed, and the area's record comes after everything already there.
  EXPECT_EQ(lib_.Live(), std::string(kMeta) + SectionLine("00000000", "Home"));
  EXPECT_EQ(UndoLabel(lib_), "create area: Home");

  // The added ids start at 00000005 to keep clear of those the pinned counter gives out next. The
  // project's title holds a JSON escape, so a clash with it is only found on the decoded text.
  lib_.WriteLive(*lib_.Live() + ChildLine("00000005", "00000000", "Work") +
                 ProjectLine("00000006", "00000000", "Gar\\u00dfen") +
                 SectionLine("00000007", "Next"));
  // A heading's title does not count.
  MutationResult heading =
      CreateAreaAt(store(), "work", "", outline::ReservedList);
  ASSERT_EQ(heading.Status, "ok") << heading.FirstError();
  EXPECT_THAT(heading.TouchedIDs, ElementsAre("00000001"));
  // rfind gives the start of the last record, so this compares everything from there to the end of
  // the file and proves the area went in after "Next".
  EXPECT_EQ(lib_.Live()->substr(lib_.Live()->rfind("{\"type\"")),
            SectionLine("00000001", "work"));
  // Simple case folding: the sharp s is not "ss".
  EXPECT_EQ(CreateAreaAt(store(), "GARSSEN", "", outline::ReservedList).Status,
            "ok");
  // "WORK" now clashes with the area "work" made above, not with the list inside Home. Its length
  // of 7 is passed because the leading NUL would otherwise end the string. The bytes E1 BA 9E are
  // the capital sharp s, which folds to the small one in the project's title. That literal is
  // split because the E after \x9E would be read as another hex digit.
  const std::vector<std::pair<std::string, std::string>> taken = {
      {"HOME", "\"HOME\""},
      {std::string("\0 WORK\r", 7), "\"WORK\""},
      {"GAR\xE1\xBA\x9E"
       "EN ",
       "\"GAR\xE1\xBA\x9E"
       "EN\""},
  };
  for (const auto& [title, quoted] : taken) {
    MutationResult result =
        CreateAreaAt(store(), title, "", outline::ReservedList);
    const std::string message =
        "a project or area named " + quoted + " already exists";
    EXPECT_EQ(result.Status, "invalid") << quoted;
    EXPECT_THAT(result.Errors, ElementsAre(message));
    EXPECT_THAT(result.FieldErrors,
                ElementsAre(Pair("title", ElementsAre(message))));
  }
}

TEST_F(SectionsTest, RemoveEmptySection) {
  // Two headings differ only in case, to show that the second, 00000003, is protected like the
  // first. Home holds both a task and a list, and only 00000006 and 00000007 are empty sections
  // that may go.
  const std::string live =
      std::string(kMeta) + SectionLine("00000001", "Inbox") +
      SectionLine("00000002", "Projects") +
      SectionLine("00000003", "projects") + SectionLine("00000004", "Home") +
      Task("00000005", "00000004") + ChildLine("00000007", "00000004", "H") +
      SectionLine("00000006", "Empty");
  lib_.WriteLive(live);
  struct Case {
    const char* id;
    const char* status;
    const char* message;
  };
  // 00000005 exists but is a task, so it is answered like an unknown id: not_found, with no
  // message.
  for (const Case& c : {
           Case{"00000001", "conflict",
                "The Inbox is where unfiled captures land; it cannot be "
                "renamed, moved, removed, closed, or archived."},
           Case{"00000003", "conflict",
                "The Projects heading holds every project; it cannot be "
                "renamed, moved, removed, closed, or archived."},
           Case{"00000004", "conflict",
                "only an empty project or area can be removed; move or "
                "archive what it holds first"},
           Case{"00000005", "not_found", nullptr},
           Case{"", "not_found", nullptr},
           Case{"0000000f", "not_found", nullptr},
       }) {
    MutationResult result = RemoveEmptySectionAt(store(), c.id, "");
    EXPECT_EQ(result.Status, c.status) << c.id;
    if (c.message) {
      EXPECT_THAT(result.Errors, ElementsAre(c.message));
    } else {
      EXPECT_THAT(result.Errors, IsEmpty());
    }
  }
  EXPECT_EQ(lib_.Live(), live);

  // 00000006 could be removed, so the revision alone stops this call. The file is left as it was,
  // and the next call succeeds with the current one.
  EXPECT_EQ(RemoveEmptySectionAt(store(), "00000006", "stale-revision").Status,
            "stale");
  MutationResult removed =
      RemoveEmptySectionAt(store(), "00000006", Revision());
  ASSERT_EQ(removed.Status, "ok") << removed.FirstError();
  EXPECT_THAT(removed.TouchedIDs, ElementsAre("00000006"));
  EXPECT_EQ(UndoLabel(lib_), "remove section: Empty");
  // An empty list inside an area can be removed as well, not just a top-level section.
  EXPECT_EQ(RemoveEmptySectionAt(store(), "00000007", "").Status, "ok");
  EXPECT_EQ(lib_.Live(),
            testing::Canonical(kMeta + SectionLine("00000001", "Inbox") +
                               SectionLine("00000002", "Projects") +
                               SectionLine("00000003", "projects") +
                               SectionLine("00000004", "Home") +
                               Task("00000005", "00000004")));
}

TEST_F(SectionsTest, RemoveAndMoveRefuseANewerSchemaFirst) {
  lib_.WriteLive(R"({"type":"meta","version":3})"
                 "\n" +
                 SectionLine("0000000a", "Home") +
                 SectionLine("0000000b", "Work"));
  // Each call would be valid on a file of the expected version. The move also passes a revision
  // that does not match, and still gets unsupported_schema: the version is judged before the
  // revision.
  for (MutationResult result :
       {RemoveEmptySectionAt(store(), "0000000a", ""),
        MoveSectionAt(store(), "0000000a", "0000000b", true, "stale"),
        CreateAreaAt(store(), "Away", "", outline::ReservedList)}) {
    EXPECT_EQ(result.Status, "unsupported_schema");
    EXPECT_THAT(result.Errors,
                ElementsAre("unsupported meta version 3 (expected 2)"));
  }
}

TEST_F(SectionsTest, MoveSection) {
  const std::string inbox = SectionLine("00000001", "Inbox");
  // Each block is a section with its whole subtree, so the file expected after a move is the same
  // blocks joined in another order.
  const std::string home = SectionLine("00000002", "Home") +
                           ProjectLine("00000003", "00000002", "Garden") +
                           Task("00000004", "00000003");
  const std::string work = SectionLine("00000005", "Work") +
                           ProjectLine("00000006", "00000005", "Job") +
                           Task("00000007", "00000006");
  lib_.WriteLive(kMeta + inbox + home + work);

  struct Case {
    const char* id;
    const char* target;
    const char* status;
    const char* message;
  };
  // 00000003 and 00000006 are both projects but in different areas, so they are not siblings.
  // 00000004 is a task and therefore not found as a section.
  for (const Case& c : {
           Case{"00000001", "00000002", "conflict",
                "The Inbox is where unfiled captures land; it cannot be "
                "renamed, moved, removed, closed, or archived."},
           Case{"00000002", "0000000f", "invalid",
                "no section \"0000000f\" to move beside"},
           Case{"00000002", "00000002", "invalid",
                "a project or area moves before or after another one in the "
                "same place"},
           Case{"00000003", "00000006", "invalid",
                "a project or area moves before or after another one in the "
                "same place"},
           Case{"00000004", "00000002", "not_found", nullptr},
       }) {
    MutationResult result = MoveSectionAt(store(), c.id, c.target, true, "");
    EXPECT_EQ(result.Status, c.status) << c.id;
    if (c.message) {
      EXPECT_THAT(result.Errors, ElementsAre(c.message));
      // An invalid move is blamed on the target field; a conflict concerns the moved section
      // itself.
      if (std::string(c.status) == "invalid") {
        EXPECT_THAT(result.FieldErrors,
                    ElementsAre(Pair("target", ElementsAre(c.message))));
      }
    }
  }

  // Home already stands just before Work, so nothing is written and no new store revision is
  // given.
  MutationResult stays =
      MoveSectionAt(store(), "00000002", "00000005", false, "");
  EXPECT_EQ(stays.Status, "no_change");
  EXPECT_THAT(stays.TouchedIDs, ElementsAre("00000002"));
  EXPECT_EQ(stays.StoreRevision, "");

  MutationResult moved =
      MoveSectionAt(store(), "00000002", "00000005", true, "");
  ASSERT_EQ(moved.Status, "ok") << moved.FirstError();
  EXPECT_THAT(moved.TouchedIDs, ElementsAre("00000002"));
  EXPECT_EQ(UndoLabel(lib_), "move section: Home");
  // The project and the task under Home have moved along with it.
  EXPECT_EQ(lib_.Live(), testing::Canonical(kMeta + inbox + work + home));

  // Beside the Inbox is allowed.
  ASSERT_EQ(MoveSectionAt(store(), "00000002", "00000001", false, "").Status,
            "ok");
  // The Inbox cannot be moved itself, yet Home has gone from last place to ahead of it.
  EXPECT_EQ(lib_.Live(), testing::Canonical(kMeta + home + inbox + work));
}

}  // namespace
}  // namespace zorvil::store
