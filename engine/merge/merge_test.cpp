#include "merge/merge.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "json/json.h"
#include "record/record.h"

namespace zorvil::merge {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The version has to be the schema the merge reads, or ours and theirs are refused before their
// records are compared. The newline belongs to it, because this string is also the whole expected
// text once every record has been deleted.
const std::string kMeta = "{\"type\":\"meta\",\"version\":2}\n";

// An empty list gives the meta line alone, which is a valid side without records. That differs
// from an empty string, which is accepted for the base only.
std::string lib(std::vector<std::string> lines) {
  std::string out = kMeta;
  for (auto& l : lines) out += l + "\n";
  return out;
}

// Takes extra as raw JSON members without a leading comma and puts them last. An extra that names
// a title therefore puts that key in the line twice, with T first.
std::string task(const std::string& id, const std::string& extra) {
  const bool stated = extra.find("\"state\"") != std::string::npos;
  return R"({"type":"task","id":")" + id + R"(",)" +
         (stated ? "" : R"("state":"TODO",)") + R"("title":"T")" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// Keeps the order of the events, so a comparison with ElementsAre also pins the order in which
// decisions were taken. Conflicts and confidence are not shown and need their own checks.
std::vector<std::string> decisions(const Result& r) {
  std::vector<std::string> out;
  for (const auto& e : r.Events) out.push_back(e.ID + " " + e.Decision);
  return out;
}

// Ours has dropped b and added c, theirs has swapped a and b and added d. The dropped b stays
// because theirs still holds it, and theirs' swap does not change the base order a, b.
TEST(Merge, TagUnionKeepsBaseOrderThenSortedAdditions) {
  auto r = Merge(lib({task("0000000b", R"("tags":["a","b"])")}),
                 lib({task("0000000b", R"("tags":["a","c"])")}),
                 lib({task("0000000b", R"("tags":["b","a","d"])")}));
  ASSERT_TRUE(r.OK()) << r.Failure;
  EXPECT_THAT(r.Text, HasSubstr(R"("tags":["a","b","c","d"])"));
  // A record both sides changed gets its merged_fields event even when nothing conflicted, and the
  // lists of conflicts are then empty.
  ASSERT_EQ(r.Events.size(), 1u);
  EXPECT_EQ(r.Events[0].ID, "0000000b");
  EXPECT_EQ(r.Events[0].Decision, "merged_fields");
  EXPECT_THAT(r.Events[0].Conflicts, IsEmpty());
  EXPECT_THAT(r.Events[0].LowConfidence, IsEmpty());
  EXPECT_EQ(r.Events[0].Delegation, nullptr);
}

// Returns one JSON member without a comma on either side, so a caller that puts it after another
// member has to write the comma.
std::string claim(const std::string& who, const std::string& at) {
  return R"("delegation":{"kind":"agent","mode":"implement","status":"claimed","assignee":")" +
         who + R"(","at":")" + at + R"("})";
}

// Both sides claim a delegation that was ready in the base, a1 at 10:00 and a2 at 10:05. As a1 is
// also ours, the text alone would not show that time decided; the reason earlier_claim does.
TEST(Merge, EarlierClaimHolds) {
  const std::string base =
      R"("state":"TODO","delegation":{"kind":"agent","mode":"implement","status":"ready","at":"2025-03-01T09:00:00Z"})";
  auto r = Merge(
      lib({task("0000000b", base)}),
      lib({task("0000000b",
                R"("state":"TODO",)" + claim("a1", "2025-03-01T10:00:00Z"))}),
      lib({task("0000000b",
                R"("state":"TODO",)" + claim("a2", "2025-03-01T10:05:00Z"))}));
  ASSERT_TRUE(r.OK()) << r.Failure;
  EXPECT_THAT(r.Text, HasSubstr(R"("assignee":"a1")"));
  ASSERT_EQ(r.Events.size(), 1u);
  EXPECT_THAT(r.Events[0].Conflicts, ElementsAre("delegation"));
  // Has to be an ASSERT, since the next check dereferences the pointer.
  ASSERT_NE(r.Events[0].Delegation, nullptr);
  EXPECT_EQ(*r.Events[0].Delegation,
            (DelegationEvent{"earlier_claim", "a1", ""}));
}

// Ours moves today from r1 to r3 and theirs moves next from r2 to r4. Each view takes the one side
// that changed it, so two edits inside the same ranks field are no conflict.
TEST(Merge, RanksMergeViewByView) {
  auto r =
      Merge(lib({task("0000000b", R"("ranks":{"next":"r2","today":"r1"})")}),
            lib({task("0000000b", R"("ranks":{"next":"r2","today":"r3"})")}),
            lib({task("0000000b", R"("ranks":{"next":"r4","today":"r1"})")}));
  ASSERT_TRUE(r.OK()) << r.Failure;
  EXPECT_THAT(r.Text, HasSubstr(R"("ranks":{"next":"r4","today":"r3"})"));
  ASSERT_EQ(r.Events.size(), 1u);
  EXPECT_THAT(r.Events[0].Conflicts, IsEmpty());
}

// Theirs is empty, so it deletes both records, while ours has retitled the task and left the
// section alone.
TEST(Merge, EditUnderDeletedSectionRestoresIt) {
  const std::string section =
      R"({"type":"section","id":"0000000a","title":"Garden"})";
  const std::string edited =
      R"({"type":"task","id":"0000000b","parent":"0000000a","state":"TODO","title":"Dig"})";
  auto r = Merge(
      lib({section,
           R"({"type":"task","id":"0000000b","parent":"0000000a","state":"TODO","title":"T"})"}),
      lib({section, edited}), lib({}));
  ASSERT_TRUE(r.OK()) << r.Failure;
  // The section is first decided as deleted, because ours did not touch it. Only after every row
  // is decided are the ancestors of kept records restored, which is why the same id appears again
  // at the end.
  EXPECT_THAT(decisions(r),
              ElementsAre("0000000a deleted_by_theirs",
                          "0000000b kept_ours_edit_over_theirs_delete",
                          "0000000a restored_ancestor_for_edited_descendant"));
  EXPECT_EQ(r.Text, lib({section, edited}));
}

TEST(Merge, DecisionTable) {
  const std::string a = task("00000001", ""), b = task("00000002", "");
  // Empty base: everything is added.
  auto r = Merge("", lib({a}), lib({b}));
  ASSERT_TRUE(r.OK()) << r.Failure;
  EXPECT_THAT(decisions(r),
              ElementsAre("00000001 added_ours", "00000002 added_theirs"));
  EXPECT_EQ(r.Text, lib({a, b}));
  // Identical sides and an empty base: no events.
  r = Merge("", lib({a}), lib({a}));
  ASSERT_TRUE(r.OK());
  // Equal lines return from the record decision before anything is noted.
  EXPECT_THAT(r.Events, IsEmpty());
  // Both delete; ours deletes what theirs only reranked and restamped.
  const std::string reranked =
      task("00000002",
           R"("ranks":{"today":"V"},"updated":"2025-01-01T00:00:00Z#dev")");
  r = Merge(lib({a, b}), lib({}), lib({reranked}));
  ASSERT_TRUE(r.OK()) << r.Failure;
  // The rows run through ours, then theirs' new ids, then what only the base holds. Ours is empty
  // here, so 00000002 comes first through theirs and 00000001 follows from the base. Changes to
  // ranks and updated alone do not count as an edit that would save the record.
  EXPECT_THAT(decisions(r),
              ElementsAre("00000002 deleted_by_ours", "00000001 deleted"));
  EXPECT_EQ(r.Text, kMeta);
  // A real edit survives the other side's delete, whole.
  const std::string retitled =
      R"({"type":"task","id":"00000002","state":"TODO","title":"New","ranks":{"today":"V"}})";
  r = Merge(lib({a, b}), lib({a}), lib({a, retitled}));
  ASSERT_TRUE(r.OK()) << r.Failure;
  EXPECT_THAT(decisions(r),
              ElementsAre("00000002 kept_theirs_edit_over_ours_delete"));
  EXPECT_EQ(r.Text, lib({a, retitled}));
}

TEST(Merge, FieldRules) {
  // The first three strings are the extra members given to task, and want is a fragment of the
  // merged text rather than the whole of it.
  struct Case {
    std::string base, ours, theirs, want;
    std::vector<std::string> conflicts, low;
  };
  // The order inside want is the writer's: in the DONE case the inputs have title before state,
  // the output state before title. In the last case ours changes only the date and theirs adds
  // only a time, so a merge of each field alone would give 2025-01-05 at 09:00, a pair neither
  // side wrote. With updated directly after the date, want leaves no room for the time.
  const std::vector<Case> cases = {
      // Both retitle; no stamps: ours, low confidence.
      {R"("title":"A")",
       R"("title":"B")",
       R"("title":"C")",
       R"("title":"B")",
       {"title"},
       {"title"}},
      // The later stamp wins.
      {R"("title":"A")",
       R"("title":"B","updated":"2025-01-01T00:00:00Z#a")",
       R"("title":"C","updated":"2025-01-02T00:00:00Z#a")",
       R"("title":"C")",
       {"title"},
       {}},
      // A completion beats a reopening whatever the stamps.
      {R"("state":"TODO")",
       R"("state":"DONE","closed":"2025-01-01","updated":"2025-01-01T00:00:00Z#a")",
       R"("state":"NEXT","updated":"2025-01-02T00:00:00Z#a")",
       R"("state":"DONE","title":"T","closed":"2025-01-01")",
       {"state"},
       {}},
      // The body that extends the other wins without conflict.
      {R"("body":"B")",
       R"("body":"B one")",
       R"("body":"B one two")",
       R"("body":"B one two")",
       {},
       {}},
      // A date never travels without its time.
      {R"("scheduled":"2025-01-01")",
       R"("scheduled":"2025-01-05","updated":"2025-01-03T00:00:00Z#a")",
       R"("scheduled":"2025-01-01","scheduled_time":{"local":"09:00"},"updated":"2025-01-02T00:00:00Z#a")",
       R"("scheduled":"2025-01-05","updated")",
       {"scheduled"},
       {}},
  };
  for (const auto& c : cases) {
    auto r =
        Merge(lib({task("0000000b", c.base)}), lib({task("0000000b", c.ours)}),
              lib({task("0000000b", c.theirs)}));
    ASSERT_TRUE(r.OK()) << r.Failure;
    EXPECT_THAT(r.Text, HasSubstr(c.want)) << c.ours;
    EXPECT_THAT(r.Text, ::testing::Not(HasSubstr("scheduled_time"))) << c.ours;
    ASSERT_EQ(r.Events.size(), 1u);
    EXPECT_EQ(r.Events[0].Conflicts, c.conflicts) << c.ours;
    EXPECT_EQ(r.Events[0].LowConfidence, c.low) << c.ours;
  }
}

TEST(Merge, Failures) {
  const std::string sec = R"({"type":"section","id":"0000000a","title":"S"})";
  const std::string p1 = R"({"type":"section","id":"00000001","title":"P1"})";
  const std::string p2 = R"({"type":"section","id":"00000002","title":"P2"})";
  // The same section as sec, now with a parent, so base, ours and theirs can each give it a
  // different place.
  auto under = [](const std::string& parent) {
    return R"({"type":"section","id":"0000000a","title":"S","parent":")" +
           parent + "\"}";
  };
  // Listed twice in one side, it still parses, and the repeated id is found only by the side's
  // check.
  const std::string dup = task("00000009", "");
  struct Case {
    std::string base, ours, theirs, failure;
  };
  // An empty ours fails here although an empty base is allowed. The expected strings stop after
  // the prefix where the rest comes from the parser or the check, so their wording can change
  // without breaking this test.
  const std::vector<Case> cases = {
      {"", "", lib({}), "ours is invalid: "},
      {"", lib({}), "x\xff", "theirs is not valid UTF-8"},
      {"", lib({}), kMeta + "{\n", "theirs cannot be parsed: line 2: "},
      {"", "{\"type\":\"meta\",\"version\":1}\n", lib({}),
       "ours is schema v1; this binary reads schema v2 only"},
      {lib({p1, p2, sec}), lib({p1, under("00000001"), p2}),
       lib({p1, p2, under("00000002")}),
       "both sides moved the same section to different places (0000000a); "
       "resolve it by hand"},
      // A side that does not pass its check is reported before anything
      // found later: a side after it, or the merge itself.
      {"", lib({dup, dup}), "x\xff", "ours is invalid: "},
      {lib({p1, p2, sec, dup, dup}), lib({p1, under("00000001"), p2}),
       lib({p1, p2, under("00000002")}), "base is invalid: "},
  };
  for (const auto& c : cases) {
    auto r = Merge(c.base, c.ours, c.theirs);
    EXPECT_THAT(r.Failure, HasSubstr(c.failure));
    // A failure is returned in a fresh result, so no text and no events already decided come with
    // it.
    EXPECT_TRUE(r.Text.empty());
    EXPECT_TRUE(r.Events.empty());
  }
  // An older base is read by its own rules.
  auto r = Merge("{\"type\":\"meta\",\"version\":1}\n", lib({}), lib({}));
  // The same version 1 header was refused above as ours. Only the base may be older than the
  // schema the merge reads.
  EXPECT_TRUE(r.OK()) << r.Failure;
}

TEST(Merge, OrderingConflictFollowsOurs) {
  const std::string a = task("00000001", ""), b = task("00000002", ""),
                    c = task("00000003", "");
  auto r = Merge(lib({a, b, c}), lib({c, a, b}), lib({b, c, a}));
  ASSERT_TRUE(r.OK()) << r.Failure;
  // The event carries root instead of a record id, because an ordering conflict belongs to a
  // parent and these tasks have none.
  EXPECT_THAT(decisions(r), ElementsAre("root ours_ordering_conflict"));
  EXPECT_EQ(r.Text, lib({c, a, b}));
  // One side reordering alone is no conflict.
  r = Merge(lib({a, b, c}), lib({a, b, c}), lib({b, c, a}));
  EXPECT_THAT(r.Events, IsEmpty());
  // It is theirs that moved a to the end, yet the result stays in ours' order and the move is not
  // reported.
  EXPECT_EQ(r.Text, lib({a, b, c}));
}

// The fields and line of every record, as the tests compare them.
std::vector<std::string> shown(const std::vector<record::Record>& records) {
  // The line number is part of the string, so the result's records must be numbered as a parse of
  // the merged text numbers them, not as they stood in their sides.
  std::vector<std::string> out;
  for (const record::Record& r : records) {
    std::string line = std::to_string(r.Line);
    for (const json::Field& f : r.Fields) line += " " + f.Key + "=" + f.Value;
    out.push_back(line);
  }
  return out;
}

TEST(Merge, ReadSidesMergeAsTheirTexts) {
  const std::string a = task("00000001", ""), b = task("00000002", ""),
                    c = task("00000003", "");
  const std::string p1 = R"({"type":"section","id":"00000001","title":"P1"})";
  const std::string p2 = R"({"type":"section","id":"00000002","title":"P2"})";
  const std::string sec = R"({"type":"section","id":"0000000a","title":"S"})";
  const std::string moved =
      R"({"type":"section","id":"0000000a","title":"S","parent":"00000001"})";
  const std::string moved_too =
      R"({"type":"section","id":"0000000a","title":"S","parent":"00000002"})";
  const std::string dup = task("00000009", "");
  // A "line" key is the merge's to drop, from its own copy.
  const std::string lined = task("00000002", R"("line":7,"title":"L")");
  struct Case {
    std::string base, ours, theirs;
  };
  // The fifth case fails on competing section moves and the seventh on a repeated id, so failures
  // are compared between the two overloads as well as merged texts.
  const std::vector<Case> cases = {
      {"", lib({a}), lib({b})},
      {lib({a, b}), lib({a}), lib({a, task("00000002", R"("title":"N")")})},
      {lib({a, b, c}), lib({c, a, b}), lib({b, c, a})},
      {lib({task("0000000b", R"("tags":["a"])")}),
       lib({task("0000000b", R"("tags":["a","c"])")}),
       lib({task("0000000b", R"("tags":["b","a"])")})},
      {lib({p1, p2, sec}), lib({p1, moved, p2}), lib({p1, p2, moved_too})},
      {lib({a, b}), lib({a, lined}), lib({a, b, c})},
      {lib({a}), lib({a, dup, dup}), lib({a})},
      {"{\"type\":\"meta\",\"version\":1}\n", lib({a}), lib({b})},
  };
  for (const Case& k : cases) {
    const Result want = Merge(k.base, k.ours, k.theirs);
    // These parses must outlive the merges below, as a Side only points at the records.
    const record::Result base = record::Parse(k.base);
    const record::Result ours = record::Parse(k.ours);
    const record::Result theirs = record::Parse(k.theirs);
    // The base as text, the sides as records.
    const Result got = Merge(Side{k.base}, Side{k.ours, &ours.Records},
                             Side{k.theirs, &theirs.Records});
    EXPECT_EQ(got.Failure, want.Failure) << k.ours;
    EXPECT_EQ(got.Text, want.Text) << k.ours;
    EXPECT_EQ(decisions(got), decisions(want)) << k.ours;
    if (want.OK()) {
      // The text overload does not fill Records, so the wanted ones are parsed from its text.
      EXPECT_EQ(shown(got.Records), shown(record::Parse(want.Text).Records))
          << k.ours;
    } else {
      EXPECT_THAT(got.Records, IsEmpty());
    }
    // All three read.
    const Result all =
        Merge(Side{k.base, &base.Records}, Side{k.ours, &ours.Records},
              Side{k.theirs, &theirs.Records});
    EXPECT_EQ(all.Failure, want.Failure) << k.ours;
    EXPECT_EQ(all.Text, want.Text) << k.ours;
  }
  // A side the caller vouches for is not checked again: duplicates only
  // its check would find are merged away.
  const std::string twice_text = lib({a, dup, dup});
  const record::Result twice = record::Parse(twice_text);
  EXPECT_THAT(Merge(lib({a}), twice_text, lib({a})).Failure,
              HasSubstr("ours is invalid: "));
  // Checked is set for ours, which skips the check that failed just above. The index then holds
  // the repeated id once, and the merged output passes its own check.
  const Result r = Merge(Side{lib({a})}, Side{twice_text, &twice.Records, true},
                         Side{lib({a})});
  EXPECT_TRUE(r.OK()) << r.Failure;
  EXPECT_EQ(r.Text, lib({a, dup}));
}

// Thousands of records are merged on several threads: each side's changes
// to different records, its additions, deletions and moves among siblings
// all arrive, as a merge of one record at a time gives them.
TEST(Merge, LargeSidesTakeEachOthersChanges) {
  constexpr int kTasks = 4000;
  // Eight hex digits starting at 16, so id(0) is 00000010 and id(40) is 00000038. The highest,
  // 00000faf, stays clear of the added ids, which begin with a or b.
  auto id = [](int k) { return absl::StrFormat("%08x", k + 16); };
  // Sections, each with a run of tasks, some of them nested one deep.
  std::vector<std::string> base;
  std::vector<int> task_of;  // the task number of each line; -1 otherwise
  int section = -1;
  // Every fortieth number is a section, which gives 100 sections with 39 tasks each. Each number
  // adds exactly one line, so base[k] is the line of number k, and the second half of the test
  // relies on that.
  for (int k = 0; k < kTasks; ++k) {
    if (k % 40 == 0) {
      section = k;
      base.push_back(absl::StrCat(R"({"type":"section","id":")", id(k),
                                  R"(","title":"S)", k, "\"}"));
      task_of.push_back(-1);
      continue;
    }
    // Remainders 31 to 39 all hang under the task with remainder 30. For k = 75 the remainder is
    // 35, so the parent is 75 - 1 - 4 = 70; a smaller remainder goes directly under the section.
    const std::string parent =
        k % 40 > 30 ? id(k - 1 - (k % 40 - 31)) : id(section);
    base.push_back(absl::StrCat(R"({"type":"task","id":")", id(k),
                                R"(","parent":")", parent,
                                R"(","state":"TODO","title":"T)", k, "\"}"));
    task_of.push_back(k);
  }
  // Repeats the parent rule used for the base, so that the title is the only difference. It is for
  // task numbers only, since it always writes a task.
  auto retitled = [&](int k, const char* tag) {
    return absl::StrCat(
        R"({"type":"task","id":")", id(k), R"(","parent":")",
        k % 40 > 30 ? id(k - 1 - (k % 40 - 31)) : id(k - k % 40),
        R"(","state":"TODO","title":")", tag, k, "\"}");
  };
  std::vector<std::string> ours;
  std::vector<std::string> theirs;
  std::vector<std::string> want;  // ours' order with theirs' changes
  for (size_t i = 0; i < base.size(); ++i) {
    // For a section this is -1, which the tests of k >= 0 below keep out of the swaps.
    const int k = task_of[i];
    // Leaves at the start of a run, swapped with their next sibling by ours.
    const bool swapped = k >= 0 && k % 40 == 2 && k % 80 == 2;
    if (k >= 0 && k % 40 == 3 && k % 80 == 3) continue;  // placed with 2
    std::vector<std::string> ours_here, theirs_here, want_here;
    for (size_t j :
         swapped ? std::vector<size_t>{i + 1, i} : std::vector<size_t>{i}) {
      // For a section this is -1, and its remainders are -1 too, so none of the conditions below
      // match and sections pass unchanged.
      const int t = task_of[j];
      std::string o = base[j], h = base[j], w = base[j];
      // Ours retitles remainders 1 of 10 and theirs remainders 6, while the drops are 20 and 25 of
      // 40 and the swaps 2 and 3. No record is touched by both sides, and a dropped task has no
      // children that could bring it back.
      if (t % 10 == 1) o = w = retitled(t, "Ours ");
      if (t % 10 == 6) h = w = retitled(t, "Theirs ");
      const bool ours_drops = t % 40 == 20;
      const bool theirs_drops = t % 40 == 25;
      if (!ours_drops) ours_here.push_back(o);
      if (!theirs_drops) theirs_here.push_back(h);
      if (!ours_drops && !theirs_drops) want_here.push_back(w);
    }
    // The loop ran in ours' order, 3 before 2, so theirs is turned back to the base order. Both
    // entries are present, because theirs drops neither of them.
    if (swapped) std::swap(theirs_here[0], theirs_here[1]);
    for (auto* list : {&ours, &theirs, &want}) {
      auto& here = list == &ours     ? ours_here
                   : list == &theirs ? theirs_here
                                     : want_here;
      list->insert(list->end(), here.begin(), here.end());
    }
  }
  // One letter and seven hex digits make an id of the usual eight characters. Without a parent
  // these tasks stand at the root, where theirs' additions are expected after ours'.
  auto added = [&](const char* who, int n) {
    return absl::StrCat(R"({"type":"task","id":")", who,
                        absl::StrFormat("%07x", n),
                        R"(","state":"TODO","title":"New"})");
  };
  for (int n = 0; n < 3; ++n) {
    ours.push_back(added("a", n));
    want.push_back(added("a", n));
  }
  for (int n = 0; n < 3; ++n) {
    theirs.push_back(added("b", n));
    want.push_back(added("b", n));
  }
  const Result r = Merge(lib(base), lib(ours), lib(theirs));
  ASSERT_TRUE(r.OK()) << r.Failure;
  // The wanted lines go through Parse and Dump as well, so both texts have the writer's form and
  // the comparison is about records and their order.
  EXPECT_EQ(r.Text, *record::Dump(record::Parse(lib(want)).Records));
  for (const Event& e : r.Events) {
    EXPECT_THAT(e.Conflicts, IsEmpty()) << e.ID;
    EXPECT_NE(e.Decision, "ours_ordering_conflict") << e.ID;
  }

  // Theirs drops the last section with its tasks while ours edits one of
  // them: the section comes back for it, the others stay deleted. An id
  // written with an escape is one id all the same.
  const int last = (kTasks - 1) / 40 * 40;
  // The raw string leaves the escape in the JSON, where it stands for the letter a, so the id is
  // abcdef01. The base lacks the record and both sides add it.
  const std::string escaped =
      R"({"type":"task","id":"\u0061bcdef01","state":"TODO","title":"E"})";
  std::vector<std::string> ours_edit{escaped}, theirs_drop{escaped},
      kept{escaped};
  for (int k = 0; k < kTasks; ++k) {
    // The last section is number 3960 and the edited task 3965, a direct child, so that section is
    // the only ancestor it needs.
    const std::string line = k == last + 5 ? retitled(k, "Ours ") : base[k];
    ours_edit.push_back(line);
    if (k < last) theirs_drop.push_back(line);
    if (k < last || k == last || k == last + 5) kept.push_back(line);
  }
  const Result restored = Merge(lib(base), lib(ours_edit), lib(theirs_drop));
  ASSERT_TRUE(restored.OK()) << restored.Failure;
  EXPECT_EQ(restored.Text, *record::Dump(record::Parse(lib(kept)).Records));
  // Contains is enough here, as the deleted tasks of that section leave events of their own.
  EXPECT_THAT(decisions(restored),
              ::testing::Contains(absl::StrCat(
                  id(last), " restored_ancestor_for_edited_descendant")));
}

TEST(ChecklistItemwise, TicksAndNotesFromBothSides) {
  const std::string base = R"([{"title":"a"},{"title":"b"},{"title":"c"}])";
  // Ours ticks a, theirs adds a note to b and ticks c, so each item has a change from one side at
  // most.
  auto c = ChecklistItemwise(
      base, R"([{"title":"a","done":true},{"title":"b"},{"title":"c"}])",
      R"([{"title":"a"},{"title":"b","note":"n"},{"title":"c","done":true}])");
  ASSERT_TRUE(c.OK);
  EXPECT_EQ(
      c.Value,
      R"([{"title":"a","done":true},{"title":"b","note":"n"},{"title":"c","done":true}])");
  // Both sides change b, one to done and the other to cancelled, and the item-wise merge declines
  // instead of choosing.
  EXPECT_FALSE(
      ChecklistItemwise(
          base, R"([{"title":"a"},{"title":"b","done":true},{"title":"c"}])",
          R"([{"title":"a"},{"title":"b","cancelled":true},{"title":"c"}])")
          .OK);
  // Items missing from one side also make it decline, even when the other side equals the base.
  EXPECT_FALSE(ChecklistItemwise(base, base + "", R"([{"title":"a"}])").OK);
}

TEST(RanksSettled, ConflictingViewMayTakeEitherSide) {
  const std::string b = R"({"today":"r1","next":"r2"})";
  const std::string o = R"({"today":"r3","next":"r2"})";
  const std::string t = R"({"today":"r5","next":"r4"})";
  // Both sides changed today, so r3 and r5 are each accepted. Only theirs changed next, so it must
  // be r4; the old r2 and a missing next are refused below.
  EXPECT_TRUE(RanksSettled(b, o, t, R"({"today":"r5","next":"r4"})"));
  EXPECT_TRUE(RanksSettled(b, o, t, R"({"today":"r3","next":"r4"})"));
  EXPECT_FALSE(RanksSettled(b, o, t, R"({"today":"r3","next":"r2"})"));
  EXPECT_FALSE(RanksSettled(b, o, t, R"({"today":"r3"})"));
}

}  // namespace
}  // namespace zorvil::merge
