/*
 * Runs the reconciliation of a base, a local and a remote library on small texts of one JSON
 * record per line. Helpers write single records, the joined lines are parsed into records or
 * libraries, and results are reduced to id lists that show order and placement. The tests go from
 * single steps, such as weaving siblings or joining starter headings, to whole calls of
 * reconcileLibrary, where an empty optional is a refusal. Libraries are passed by mutable
 * reference and may come back with other ids, so the order of calls within a test matters.
 */
#include "store/sync_merge.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/sync_library.h"

namespace zorvil::store::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Has no id, so it shows up as "" at the front of the lists IDs returns and puts the first real
// record at index 1. Used alone as an archive, it stands for a file that exists but holds no
// items.
constexpr char kMeta[] = "{\"type\":\"meta\",\"version\":2}\n";

// The extra text is pasted in raw after the title, so it must start with a comma, as in ,"x":1.
// Titles are not escaped either. The key order and the closing newline count: the deep nesting
// test compares the writer's output with these lines byte for byte.
std::string Section(const std::string& id, const std::string& title,
                    const std::string& parent = "",
                    const std::string& extra = "") {
  std::string out = absl::StrCat(R"({"type":"section","id":")", id, "\"");
  // A top-level record gets no parent key at all, rather than an empty one.
  if (!parent.empty()) absl::StrAppend(&out, R"(,"parent":")", parent, "\"");
  absl::StrAppend(&out, R"(,"title":")", title, "\"", extra, "}\n");
  return out;
}

// The extra text comes before the state in the parameters, so a caller that wants DONE has to pass
// extra as well, even when it is empty.
std::string Task(const std::string& id, const std::string& parent,
                 const std::string& title, const std::string& extra = "",
                 const std::string& state = "TODO") {
  std::string out = absl::StrCat(R"({"type":"task","id":")", id, "\"");
  if (!parent.empty()) absl::StrAppend(&out, R"(,"parent":")", parent, "\"");
  absl::StrAppend(&out, R"(,"state":")", state, R"(","title":")", title, "\"",
                  extra, "}\n");
  return out;
}

// A task as the archive holds the root of an archived tree.
std::string Archived(const std::string& id, const std::string& from,
                     const std::string& title) {
  // There is no parent key: the former parent is kept under archived_parent, so ChildIDs never
  // lists such a root under the heading it came from.
  return absl::StrCat(R"({"type":"task","id":")", id,
                      R"(","state":"DONE","title":")", title,
                      R"(","closed":"2025-01-02","archived":"2025-01-03",)",
                      R"("archived_parent":")", from, "\"}\n");
}

// A non-void function cannot use ASSERT_TRUE, so a text that fails to parse is reported with its
// content and the test carries on with whatever records came back.
SyncRecords Parse(const std::string& text) {
  record::Result parsed = record::Parse(text);
  EXPECT_TRUE(parsed.OK()) << text;
  // A member of a local variable is not moved on return by itself; without std::move the records
  // would be copied.
  return std::move(parsed.Records);
}

// Leaving the archive out means the library has no archive file. That differs from passing kMeta,
// which gives it an archive without items; the Placement cases rely on the latter.
syncLibrary Lib(const std::string& live,
                const std::optional<std::string>& archive = std::nullopt) {
  return syncLibrary::Of(
      Parse(live), archive ? std::optional(Parse(*archive)) : std::nullopt);
}

std::vector<std::string> IDs(const SyncRecords& records) {
  std::vector<std::string> out;
  for (const record::Record& r : records) out.push_back(r.String("id"));
  return out;
}

// Direct children only, in file order, which is what the tests read as the order of siblings.
std::vector<std::string> ChildIDs(const SyncRecords& records,
                                  std::string_view parent) {
  std::vector<std::string> out;
  for (const record::Record& r : records) {
    if (r.String("parent") == parent) out.push_back(r.String("id"));
  }
  return out;
}

using IDList = std::vector<std::string>;

TEST(WeaveSiblings, Table) {
  struct Case {
    IDList Base, Local, Remote;
    // nullopt means the two orders cannot be woven and the weave refuses.
    std::optional<IDList> Want;
  };
  // In the fourth row the local side dropped b, yet b is in the result: weaving settles order only
  // and does not carry out deletions. In the last row the base is empty, so nothing tells which
  // side moved x or y, and opposite orders refuse.
  const Case cases[] = {
      // One side changed: that side's order.
      {{"a", "b"}, {"a", "b"}, {"b", "a", "c"}, IDList{"b", "a", "c"}},
      {{"a", "b"}, {"b", "a"}, {"a", "b"}, IDList{"b", "a"}},
      // Both added at the front: the remote's first, then the local's.
      {{"a", "b"},
       {"l", "a", "b"},
       {"r", "a", "b"},
       IDList{"r", "l", "a", "b"}},
      // Both added, one also dropped a shared id.
      {{"a", "b"}, {"a", "l"}, {"a", "b", "r"}, IDList{"a", "b", "r", "l"}},
      // Shared ids in different orders on the two sides.
      {{"a", "b", "c"}, {"b", "a", "c"}, {"a", "c", "b"}, std::nullopt},
      {{}, {"x", "y"}, {"y", "x"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(weaveSiblings(c.Base, c.Local, c.Remote), c.Want)
        << ::testing::PrintToString(c.Local) << " / "
        << ::testing::PrintToString(c.Remote);
  }
}

// Each side puts one new task above the shared 1 and 2. Both additions claim the same place, and
// the remote's 0000000d goes before the local's 0000000c.
TEST(ReconcileLibrary, BothSidesAddAtTheTopOfOneProject) {
  const std::string head =
      absl::StrCat(kMeta, Section("0000000a", "Projects"),
                   Section("0000000b", "Garden", "0000000a"));
  const std::string shared =
      Task("00000001", "0000000b", "Dig") + Task("00000002", "0000000b", "Sow");
  syncLibrary base = Lib(head + shared);
  syncLibrary local =
      Lib(head + Task("0000000c", "0000000b", "Local") + shared);
  syncLibrary remote =
      Lib(head + Task("0000000d", "0000000b", "Remote") + shared);
  std::optional<ReconciledLibrary> got = reconcileLibrary(base, local, remote);
  // ASSERT rather than EXPECT, because the lines below dereference the optional and a refusal
  // leaves it empty.
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(ChildIDs(*got->Live.Records, "0000000b"),
              ElementsAre("0000000d", "0000000c", "00000001", "00000002"));
  // Text and records are handed on together, so writing the records again must give the very same
  // text.
  EXPECT_EQ(got->Live.Text, *record::Dump(*got->Live.Records));
  EXPECT_FALSE(got->Archive.has_value());  // neither side has one
}

TEST(ReconcileLibrary, SharedSiblingsReorderedDifferentlyRefuse) {
  const std::string head = absl::StrCat(kMeta, Section("0000000b", "Garden"));
  // Each digit becomes one task: "213" gives 00000002, 00000001, 00000003, all under Garden.
  auto lib = [&](std::string_view order) {
    std::string text = head;
    for (char c : order) {
      text += Task(absl::StrCat("0000000", std::string(1, c)), "0000000b",
                   std::string(1, c));
    }
    return Lib(text);
  };
  // Local moves 2 before 1 and remote moves 3 before 2, while both keep 1 before 3. Those three
  // demands form a circle, so no order can honour both sides.
  syncLibrary base = lib("123");
  syncLibrary local = lib("213");
  syncLibrary remote = lib("132");
  EXPECT_FALSE(reconcileLibrary(base, local, remote).has_value());
  // One side reordering alone is taken.
  syncLibrary same = lib("123");
  // base and local serve again after the refusal. Reconciling changes records only to join starter
  // headings, and Garden is not one, so local still reads 2, 1, 3.
  std::optional<ReconciledLibrary> got = reconcileLibrary(base, local, same);
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(ChildIDs(*got->Live.Records, "0000000b"),
              ElementsAre("00000002", "00000001", "00000003"));
}

// The titles differ in case and still match. The local heading gives up 00000001 for the remote's
// 00000009, takes over its extra field, and the local task is pointed at the new id.
TEST(UnifyStarterHeadings, FirstLinkAdoptsTheRemoteInbox) {
  syncLibrary base = syncLibrary::Empty();
  syncLibrary local = Lib(absl::StrCat(kMeta, Section("00000001", "inbox"),
                                       Task("0000000c", "00000001", "Mine")));
  syncLibrary remote =
      Lib(absl::StrCat(kMeta, Section("00000009", "Inbox", "", R"(,"x":1)"),
                       Task("0000000d", "00000009", "Theirs")));
  ASSERT_TRUE(unifyStarterHeadings(base, local, remote));
  EXPECT_EQ((*local.Live)[1].String("id"), "00000009");
  // Get returns the raw JSON of a field, here the number 1 as text.
  EXPECT_EQ((*local.Live)[1].Get("x"), "1");
  EXPECT_EQ((*local.Live)[2].String("parent"), "00000009");

  // Both sides now hold 00000009, so the merge sees one heading added on both sides and the two
  // tasks as its children, the remote's first.
  std::optional<ReconciledLibrary> got =
      reconcileLibrary(syncLibrary::Empty(), local, remote);
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(ChildIDs(*got->Live.Records, "00000009"),
              ElementsAre("0000000d", "0000000c"));

  // The same in one go: what the reconciliation knew of the local ids
  // before the headings became one is not used after.
  syncLibrary fresh = Lib(absl::StrCat(kMeta, Section("00000001", "inbox"),
                                       Task("0000000c", "00000001", "Mine")));
  // Asks for the index before the headings are joined, so that an index kept past the change would
  // still find 00000001 in the check after the reconciliation.
  EXPECT_TRUE(fresh.LiveIndex().Contains("00000001"));
  got = reconcileLibrary(syncLibrary::Empty(), fresh, remote);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(fresh.LiveIndex().Contains("00000001"));
  EXPECT_THAT(IDs(*got->Live.Records),
              ElementsAre("", "00000009", "0000000d", "0000000c"));
}

TEST(SyncIndex, IDsParentsAndPlaces) {
  // Positions: 0 meta, 1 section a, 2 task b, 3 a task whose id is an escaped c, 4 a task with a
  // number for an id, 5 a second record with the id of position 1.
  const SyncRecords records = Parse(absl::StrCat(
      kMeta, Section("0000000a", "A"), Task("0000000b", "0000000a", "B"),
      R"({"type":"task","id":"\u0063","title":"C"})", "\n",
      R"({"type":"task","id":7,"title":"D"})", "\n",
      Section("0000000a", "A again")));
  const SyncIndex index(records);
  ASSERT_EQ(index.size(), 6u);
  EXPECT_EQ(index.parent(2), "0000000a");
  EXPECT_EQ(index.id(3), "c");
  // An id that is not a JSON string reads as empty.
  EXPECT_EQ(index.id(4), "");
  // A later record of an id wins; the empty id finds the meta record and
  // is never contained.
  EXPECT_EQ(index.Find("0000000a"), 5u);
  EXPECT_EQ(index.Get("c"), &records[3]);
  // Position 4 has an empty id too, yet the answer is 0: the rule that a later record wins does
  // not hold for the empty id.
  EXPECT_EQ(index.Find(""), 0u);
  EXPECT_FALSE(index.Contains(""));
  EXPECT_EQ(index.Find("0000000z"), SyncIndex::npos);
  // Position 5 repeats the id of position 1 and so is the last one for it.
  EXPECT_FALSE(index.Last(1));
  EXPECT_TRUE(index.Last(5));
  // No later record shares position 4's id, but an empty id never counts as last.
  EXPECT_FALSE(index.Last(4));

  // A library's index follows its records when a change copies them.
  syncLibrary lib =
      Lib(absl::StrCat(kMeta, Section("0000000a", "A")),
          absl::StrCat(kMeta, Archived("0000000b", "0000000a", "B")));
  EXPECT_EQ(lib.sourceOf("0000000b"), kSourceArchive);
  EXPECT_EQ(lib.sourceOf("0000000a"), kSourceLive);
  lib.MutableLive()[1].SetString("id", "0000000e");
  // An id found in neither file gives an empty source, so the old id must be gone from the index
  // as soon as the record is renamed.
  EXPECT_EQ(lib.sourceOf("0000000a"), "");
  EXPECT_EQ(lib.sourceOf("0000000e"), kSourceLive);
  EXPECT_TRUE(lib.validFiles());
  // front() is the archive's meta record. It gets the id that the live section was given above,
  // and the check that just passed must now fail.
  lib.MutableArchive()->front().SetString("id", "0000000e");
  EXPECT_FALSE(lib.validFiles());
}

TEST(UnifyStarterHeadings, TypesAreReadDecoded) {
  // A heading whose type is written with an escape is a section all the
  // same.
  syncLibrary local = Lib(absl::StrCat(
      kMeta, R"({"type":"sec\u0074ion","id":"00000001","title":"Inbox"})", "\n",
      Task("0000000c", "00000001", "Mine")));
  syncLibrary remote =
      Lib(absl::StrCat(kMeta, Section("00000009", "Inbox"),
                       Task("0000000d", "00000009", "Theirs")));
  ASSERT_TRUE(unifyStarterHeadings(syncLibrary::Empty(), local, remote));
  EXPECT_EQ((*local.Live)[2].String("parent"), "00000009");
}

TEST(UnifyStarterHeadings, BothHeadingsOfTwoFirstLinks) {
  // Both headings are found as the files stood: joining the Inboxes first
  // changes neither where the Projects headings are nor what they are.
  syncLibrary local = Lib(absl::StrCat(
      kMeta, Section("00000001", "Inbox"), Task("0000000c", "00000001", "Mine"),
      R"({"type":"sec\u0074ion","id":"00000002","title":"projects"})", "\n",
      Section("0000000e", "Garden", "00000002", R"(,"role":"project")")));
  syncLibrary remote = Lib(absl::StrCat(
      kMeta, Section("00000009", "Inbox"),
      Section("0000000a", "Projects", "", R"(,"x":1)"),
      Section("0000000f", "House", "0000000a", R"(,"role":"project")")));
  ASSERT_TRUE(unifyStarterHeadings(syncLibrary::Empty(), local, remote));
  // Only ids change; the records stay where the local file had them. 00000001 became 00000009 and
  // 00000002 became 0000000a, with the children following their headings.
  EXPECT_THAT(IDs(*local.Live),
              ElementsAre("", "00000009", "0000000c", "0000000a", "0000000e"));
  EXPECT_EQ((*local.Live)[2].String("parent"), "00000009");
  EXPECT_EQ((*local.Live)[3].Get("x"), "1");
  EXPECT_EQ((*local.Live)[4].String("parent"), "0000000a");

  // Two Projects headings on one side still refuse after the Inboxes join.
  syncLibrary twice = Lib(absl::StrCat(kMeta, Section("00000001", "Inbox"),
                                       Section("00000002", "Projects"),
                                       Section("00000003", "PROJECTS")));
  syncLibrary other = Lib(absl::StrCat(kMeta, Section("00000009", "Inbox"),
                                       Section("0000000a", "Projects")));
  EXPECT_FALSE(unifyStarterHeadings(syncLibrary::Empty(), twice, other));
}

TEST(UnifyStarterHeadings, Refusals) {
  const syncLibrary base = syncLibrary::Empty();
  struct Case {
    std::string Name, Local, Remote;
    // The value unifyStarterHeadings should return. True means not refused, which includes having
    // nothing to join.
    bool OK;
  };
  // In the third row the local Inbox lies under Home, so there is no pair to join and the call
  // passes. In the fourth, 00000001 is the Inbox on one side and Other on the other side, so a
  // join would mix up two different sections.
  const Case cases[] = {
      {"both customised under different ids",
       Section("00000001", "Inbox", "", R"(,"notes":"a")"),
       Section("00000002", "Inbox", "", R"(,"notes":"b")"), false},
      {"two inboxes on one side",
       Section("00000001", "Inbox") + Section("00000003", "INBOX"),
       Section("00000002", "Inbox"), false},
      {"a section with a parent is no starter heading",
       Section("00000003", "Home") + Section("00000001", "Inbox", "00000003"),
       Section("00000002", "Inbox"), true},
      {"the target's id taken on the other side", Section("00000001", "Inbox"),
       Section("00000002", "Inbox") + Section("00000001", "Other"), false},
  };
  for (const Case& c : cases) {
    syncLibrary local = Lib(kMeta + c.Local);
    syncLibrary remote = Lib(kMeta + c.Remote);
    EXPECT_EQ(unifyStarterHeadings(base, local, remote), c.OK) << c.Name;
  }
  // A base that knows either id refuses a merge of two headings.
  syncLibrary known = Lib(absl::StrCat(kMeta, Section("00000001", "Inbox")));
  syncLibrary local = Lib(absl::StrCat(kMeta, Section("00000001", "Inbox")));
  syncLibrary remote = Lib(absl::StrCat(kMeta, Section("00000002", "Inbox")));
  EXPECT_FALSE(unifyStarterHeadings(known, local, remote));
}

TEST(ReconcileLibrary, Placement) {
  const std::string head = absl::StrCat(kMeta, Section("0000000b", "Garden"));
  // Closed and DONE with the same date as in a1, so that t1 and a1 are one task before and after
  // archiving.
  const std::string t1 =
      Task("00000001", "0000000b", "One", R"(,"closed":"2025-01-02")", "DONE");
  const std::string t2 = Task("00000002", "0000000b", "Two");
  const std::string a1 = Archived("00000001", "0000000b", "One");
  const std::string a3 = Archived("00000003", "0000000b", "Three");
  const std::string t3 = Task("00000003", "0000000b", "Three");
  const std::string arch = kMeta;

  // Archived here, untouched there: archived.
  {
    // Task 1 is live in the base and on the remote but archived locally. Only one side moved it,
    // so that move stands and the task leaves the live file.
    syncLibrary base = Lib(head + t1 + t2, arch);
    syncLibrary local = Lib(head + t2, arch + a1);
    syncLibrary remote = Lib(head + t1 + t2, arch);
    std::optional<ReconciledLibrary> got =
        reconcileLibrary(base, local, remote);
    ASSERT_TRUE(got.has_value());
    EXPECT_THAT(IDs(*got->Live.Records),
                ElementsAre("", "0000000b", "00000002"));
    ASSERT_TRUE(got->Archive.has_value());
    EXPECT_THAT(IDs(*got->Archive->Records), ElementsAre("", "00000001"));
  }
  // Archived here, edited there: the live merge sees an edit against a
  // deletion.
  {
    syncLibrary base = Lib(head + t1 + t2, arch);
    syncLibrary local = Lib(head + t2, arch + a1);
    syncLibrary remote = Lib(head +
                                 Task("00000001", "0000000b", "One renamed",
                                      R"(,"closed":"2025-01-02")", "DONE") +
                                 t2,
                             arch);
    EXPECT_FALSE(reconcileLibrary(base, local, remote).has_value());
  }
  // The remote archived one item and restored another: refused.
  {
    // The local side changed nothing, so a plain three-way merge could simply take the remote.
    // Task 1 going out and task 3 coming back on the same side is refused all the same.
    syncLibrary base = Lib(head + t1 + t2, arch + a3);
    syncLibrary local = Lib(head + t1 + t2, arch + a3);
    syncLibrary remote = Lib(head + t2 + t3, arch + a1);
    EXPECT_FALSE(reconcileLibrary(base, local, remote).has_value());
  }
  // Archiving here while the remote restores another: passes.
  {
    // The same two moves as above, but one on each side: 1 is archived by the local, 3 restored by
    // the remote. Both are carried out, leaving 1 as the archive's only item.
    syncLibrary base = Lib(head + t1 + t2, arch + a3);
    syncLibrary local = Lib(head + t2, arch + a3 + a1);
    syncLibrary remote = Lib(head + t1 + t2 + t3, arch);
    std::optional<ReconciledLibrary> got =
        reconcileLibrary(base, local, remote);
    ASSERT_TRUE(got.has_value());
    EXPECT_THAT(IDs(*got->Live.Records),
                ElementsAre("", "0000000b", "00000002", "00000003"));
    EXPECT_THAT(IDs(*got->Archive->Records), ElementsAre("", "00000001"));
  }
}

// One id with one title is a section here and a task there. With an empty base neither kind is the
// earlier one, so there is nothing to choose by.
TEST(ReconcileLibrary, KindsMustAgree) {
  syncLibrary base = syncLibrary::Empty();
  syncLibrary local = Lib(absl::StrCat(kMeta, Section("00000001", "Home")));
  syncLibrary remote = Lib(absl::StrCat(kMeta, Task("00000001", "", "Home")));
  EXPECT_FALSE(reconcileLibrary(base, local, remote).has_value());
}

TEST(PreservesSyncEdits, FieldRules) {
  const std::string head = absl::StrCat(kMeta, Section("0000000b", "Garden"));
  // Builds the same small file each time, varying only the fields and state of task 00000001, so a
  // result can depend on nothing else.
  auto lib = [&](const std::string& extra, const std::string& state = "TODO") {
    return Parse(head + Task("00000001", "0000000b", "Water", extra, state));
  };
  const std::string flow = R"(,"flow":[{"title":"Next","delay":"1d"}])";
  struct Case {
    std::string Name, Base, Local, Remote, Merged;
    bool OK;
  };
  const std::string cl0 = R"(,"checklist":[{"title":"a"},{"title":"b"}])";
  const std::string cl_a =
      R"(,"checklist":[{"title":"a","done":true},{"title":"b"}])";
  const std::string cl_b =
      R"(,"checklist":[{"title":"a"},{"title":"b","done":true}])";
  const std::string cl_ab =
      R"(,"checklist":[{"title":"a","done":true},{"title":"b","done":true}])";
  // The next two lines are a repeating task before and after a roll: +1w moves the date from
  // 2025-01-06 to 2025-01-13.
  const std::string rec = R"(,"recur":"+1w","scheduled":"2025-01-06")";
  const std::string rolled = R"(,"recur":"+1w","scheduled":"2025-01-13")";
  // The third row fails although the merge equals the remote, because the local "A" is gone. In
  // the last two rows the remote rolled while the local ticked a: the remote's unticked list is
  // expected whole, and a merge that carries the local tick into the new round fails.
  const Case cases[] = {
      {"one side's edit kept", "", R"(,"priority":"A")", "",
       R"(,"priority":"A")", true},
      {"one side's edit lost", "", R"(,"priority":"A")", "", "", false},
      {"both edited one field differently", "", R"(,"priority":"A")",
       R"(,"priority":"B")", R"(,"priority":"B")", false},
      {"ticked items merged item by item", cl0, cl_a, cl_b, cl_ab, true},
      {"ticked items: one side's tick lost", cl0, cl_a, cl_b, cl_b, false},
      {"a roll takes its side's checklist whole", rec + cl0, rec + cl_a,
       rolled + cl0, rolled + cl0, true},
      {"a roll: the other side's tick is not expected", rec + cl0, rec + cl_a,
       rolled + cl0, rolled + cl_a, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preservesSyncEdits(lib(c.Base), lib(c.Local), lib(c.Remote),
                                 lib(c.Merged)),
              c.OK)
        << c.Name;
  }
  // A task with a follow-up flow completed on both sides.
  const std::string done = flow + R"(,"closed":"2025-01-02")";
  // Both sides and the merge are identical here, so no field edit is lost. It is completing a task
  // with a flow on both sides that makes the answer false; the next check has one side complete it
  // and passes.
  EXPECT_FALSE(preservesSyncEdits(lib(flow), lib(done, "DONE"),
                                  lib(done, "DONE"), lib(done, "DONE")));
  EXPECT_TRUE(preservesSyncEdits(lib(flow), lib(done, "DONE"), lib(flow),
                                 lib(done, "DONE")));
}

TEST(MovedMissingSibling, ReorderedThenMovedAway) {
  const std::string head = absl::StrCat(kMeta, Section("0000000b", "Garden"),
                                        Section("0000000c", "Shed"));
  const SyncRecords base = Parse(head + Task("00000001", "0000000b", "1") +
                                 Task("00000002", "0000000b", "2"));
  // The side put 2 before 1; the merge moved 2 to the shed.
  const SyncRecords side = Parse(head + Task("00000002", "0000000b", "2") +
                                 Task("00000001", "0000000b", "1"));
  // Task 2 has left Garden, so the side's choice of 2 before 1 can no longer be seen among
  // Garden's children.
  const SyncRecords merged = Parse(head + Task("00000001", "0000000b", "1") +
                                   Task("00000002", "0000000c", "2"));
  EXPECT_TRUE(movedMissingSibling(base, side, merged));
  // Not reordered on that side: fine.
  EXPECT_FALSE(movedMissingSibling(base, base, merged));
}

// Each section is the child of the one before, 20000 levels deep. A walk that called itself once
// per level could run out of stack.
TEST(ReconcileOrder, DeepNestingNeedsNoDeepStack) {
  std::string text = kMeta;
  std::string parent;
  for (int i = 1; i <= 20000; ++i) {
    // Eight lowercase hex digits, from 00000001 to 00004e20, so every id is distinct. The first
    // section has an empty parent and is therefore top-level.
    const std::string id = absl::StrFormat("%08x", i);
    text += Section(id, absl::StrCat("S", i), parent);
    parent = id;
  }
  const SyncRecords records = Parse(text);
  // All three sides and the merge are the same records, so there is nothing to reorder and the
  // input text must come back unchanged.
  std::optional<SyncFile> got =
      reconcileOrder(records, records, records, records);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Text, text);
}

TEST(CanonicalFields, ChecklistAndRanks) {
  std::map<std::string, std::string> f = {
      {"checklist", R"([ {"done":false, "title":"a"} ])"},
      {"ranks", R"({"today":"V","next":"A"})"}};
  canonicalChecklistField(f);
  canonicalRanksField(f);
  // The spacing is gone and so is "done":false, since an item without the key counts as not done.
  EXPECT_EQ(f["checklist"], R"([{"title":"a"}])");
  // The keys come out sorted, next before today, so two sides that wrote them in different orders
  // end up with equal values.
  EXPECT_EQ(f["ranks"], R"({"next":"A","today":"V"})");
  std::map<std::string, std::string> empty = {{"checklist", "[]"},
                                              {"ranks", "{}"}};
  canonicalChecklistField(empty);
  canonicalRanksField(empty);
  // The keys themselves are removed, not just emptied.
  EXPECT_TRUE(empty.empty());
  std::map<std::string, std::string> bad = {{"checklist", "[1]"},
                                            {"ranks", R"({"Bad":"0"})"}};
  canonicalChecklistField(bad);
  canonicalRanksField(bad);
  // operator[] would add an empty string for a missing key, so this comparison also fails if the
  // unreadable value had been dropped.
  EXPECT_EQ(bad["checklist"], "[1]");
  EXPECT_EQ(bad["ranks"], R"({"Bad":"0"})");
}

}  // namespace
}  // namespace zorvil::store::internal
