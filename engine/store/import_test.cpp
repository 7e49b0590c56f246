/*
 * Runs imports end to end, from request through preview and token to the commit, and checks the
 * result, the library files and the undo label together. The fixture pins the clock, and where
 * needed the ids, so that written files can be compared as exact text. Its Apply helper does what
 * a client does: it previews first and sends the token back, so anything that must change between
 * the two is set up by hand instead. Other tests cover the order in which refusals are reported,
 * how ids are chosen, and the wording of history labels.
 */
#include "store/import.h"

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "jsonout/writer.h"
#include "store/ids.h"
#include "store/library_lock.h"
#include "store/revision.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Library;

// One item with an empty notes column, so its outcome depends on the library and the options
// rather than on the file.
constexpr char kMilk[] = "title,notes\nBuy milk,\n";

// Works for any type with a JSON(writer) method, and lets a nested outcome be compared as one
// string.
template <typename T>
std::string JSON(const T& value) {
  jsonout::Writer w;
  value.JSON(w);
  return w.Take();
}

class ImportTest : public ::testing::Test {
 protected:
  // The "updated" stamp goes into the written line, so the exact file comparison needs a fixed
  // time.
  ImportTest() { lib_.PinStamps(absl::CivilSecond(2025, 1, 31, 10, 0, 0)); }

  // Today is passed in rather than read from the clock. It is also part of what the token covers,
  // so a preview and its apply must use the same day.
  ImportRequest Request(std::string source, bool apply = false) const {
    ImportRequest request;
    request.Source = std::move(source);
    request.Today = temporal::Date{2025, 1, 31};
    request.Timezone = "UTC";
    request.Apply = apply;
    return request;
  }

  // Ids from a counter, from `first` up.
  void PinIDs(int first) {
    // The counter is shared through a pointer, so copies of the source function continue one
    // sequence instead of each starting again.
    auto next = std::make_shared<int>(first);
    lib_.options().IDSource = [next] {
      // Eight hex digits, so a count of 10 gives "0000000a".
      return absl::StrFormat("%08x", (*next)++);
    };
  }

  // The preview's token sent back with an apply.
  ImportResult Apply(const ImportRequest& preview) {
    ImportResult seen = Import(lib_.store(), preview);
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(seen.Status, MutationStatus::kOK) << seen.FirstError();
    ImportRequest apply = preview;
    apply.Apply = true;
    // A preview without a proposal leaves the token empty, so the apply still runs and its result
    // shows what went wrong.
    apply.Token = seen.Proposal ? seen.Proposal->Token : "";
    return Import(lib_.store(), apply);
  }

  std::optional<std::string> Undo() {
    // Only plans the step back and reads its label; the files and the journal's cursor stay where
    // they are.
    auto step = internal::journal(lib_.store()).Plan(-1);
    if (!step) return std::nullopt;
    return step->Label;
  }

  Library lib_;
};

TEST_F(ImportTest, PreviewApplyAndPreviewAgain) {
  const ImportResult preview = Import(lib_.store(), Request(kMilk));
  ASSERT_EQ(preview.Status, MutationStatus::kOK) << preview.FirstError();
  ASSERT_TRUE(preview.Proposal);
  const importer::Proposal& p = *preview.Proposal;
  EXPECT_EQ(p.Format, "csv");
  EXPECT_TRUE(p.FormatDetected);
  ASSERT_EQ(p.Items.size(), 1u);
  EXPECT_EQ(p.Items[0].SourceID, "csv:7f808c1fd29fab2d");
  EXPECT_EQ(p.Items[0].State, "INBOX");
  EXPECT_EQ(JSON(p.Items[0].Outcome),
            R"({"action":"create","reason":null,"under":{"kind":"heading",)"
            R"("ref":null,"id":null,"title":"Inbox"},"detached":false,)"
            R"("state":"INBOX","dated":false})");
  EXPECT_EQ(p.Counts.WillCreate, 1);
  EXPECT_EQ(p.Counts.WillShowInInbox, 1);
  EXPECT_FALSE(preview.StoreRevision.empty());
  EXPECT_THAT(preview.TouchedIDs, IsEmpty());
  EXPECT_THAT(preview.Created, IsEmpty());
  // A preview must not even create the live file, nor leave anything to undo.
  EXPECT_FALSE(lib_.Live().has_value());
  EXPECT_FALSE(Undo().has_value());

  PinIDs(0);
  const ImportResult applied = Apply(Request(kMilk));
  ASSERT_EQ(applied.Status, MutationStatus::kOK) << applied.FirstError();
  // The library was empty, so the import first makes an Inbox, which takes 00000000. The task gets
  // 00000001, and the heading is not counted as touched.
  EXPECT_THAT(applied.TouchedIDs, ElementsAre("00000001"));
  EXPECT_EQ(Undo(), "import: 1 task from CSV");
  EXPECT_EQ(lib_.Live(),
            "{\"type\":\"meta\",\"version\":2}\n"
            "{\"type\":\"section\",\"id\":\"00000000\",\"title\":\"Inbox\"}\n"
            "{\"type\":\"task\",\"id\":\"00000001\",\"parent\":\"00000000\","
            "\"state\":\"INBOX\",\"title\":\"Buy milk\",\"body\":\"Imported "
            "[2025-01-31] from csv (source 7f808c1fd29fab2d).\","
            "\"updated\":\"2025-01-31T10:00:00Z#dev\"}\n");
  ASSERT_EQ(applied.Headings.size(), 1u);
  // The revision returned is that of the files after the commit, so the caller can go on without
  // reading them again.
  EXPECT_EQ(applied.StoreRevision,
            StoreRevisionForContents(lib_.Live(), lib_.Archive()));

  // The written task keeps its source id in the body line, which is how the same file is
  // recognised the second time.
  const ImportResult again = Import(lib_.store(), Request(kMilk));
  ASSERT_EQ(again.Status, MutationStatus::kOK);
  const importer::Item& item = again.Proposal->Items.at(0);
  ASSERT_TRUE(item.Duplicate);
  EXPECT_EQ(item.Duplicate->Of, "library");
  EXPECT_EQ(item.Duplicate->Reason, "source_id");
  EXPECT_EQ(item.Duplicate->MatchedID, "00000001");
  EXPECT_EQ(item.Outcome.Action, "skip");
  EXPECT_EQ(item.Outcome.Reason, "duplicate");
  EXPECT_EQ(again.Proposal->Counts.WillCreate, 0);

  // Nothing left to import: no write, no step.
  const ImportResult nothing = Apply(Request(kMilk));
  // The preview is fine but its one item is a duplicate, so the apply stops before the commit.
  EXPECT_EQ(nothing.Status, MutationStatus::kNoChange);
  EXPECT_THAT(nothing.Skipped,
              ElementsAre(importer::Skipped{"1", "duplicate"}));
  // Still the label of the first import: the empty apply has added no step.
  EXPECT_EQ(Undo(), "import: 1 task from CSV");
}

TEST_F(ImportTest, StaleWhenAnythingTheTokenCoversChanged) {
  lib_.WriteLive(std::string(testing::kMeta) + testing::kInbox);
  const ImportRequest preview = Request(kMilk);
  const ImportResult seen = Import(lib_.store(), preview);
  ASSERT_EQ(seen.Status, MutationStatus::kOK);
  // One token serves all the cases, each of which changes a single thing it was computed from.
  const std::string token = seen.Proposal->Token;

  struct Case {
    std::string name;
    std::function<void(ImportRequest&)> change;
  } cases[] = {
      {"another day", [](ImportRequest& r) { r.Today.Day = 30; }},
      {"another destination",
       [](ImportRequest& r) { r.Options.Into = "00000001"; }},
      {"another file", [](ImportRequest& r) { r.Source += "Bread,\n"; }},
      // Stale comes before the refusal of the file itself.
      {"a file that is refused", [](ImportRequest& r) { r.Source = "x"; }},
      {"another archive",
       [this](ImportRequest&) { lib_.WriteArchive(testing::kMeta); }},
  };
  // The cases share one library, and the archive written by the last one would make any case after
  // it stale for that reason, so it has to stay at the end.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the change is made. Only the live text is compared afterwards, since one case
    // changes the archive on purpose.
    const journal::Snapshot before = lib_.Texts();
    ImportRequest apply = preview;
    apply.Apply = true;
    apply.Token = token;
    c.change(apply);
    const ImportResult result = Import(lib_.store(), apply);
    EXPECT_EQ(result.Status, MutationStatus::kStale);
    // Stale is told by the status alone, even for the file that would otherwise be refused with a
    // message.
    EXPECT_THAT(result.Errors, IsEmpty());
    // Describes the files as they are now, not as the preview saw them.
    EXPECT_EQ(result.StoreRevision,
              StoreRevisionForContents(lib_.Live(), lib_.Archive()));
    EXPECT_EQ(lib_.Live(), before.Org);
    EXPECT_FALSE(Undo().has_value());
  }
}

TEST_F(ImportTest, AnIDSourceOfTakenIDsEndsUnavailable) {
  const std::string live = std::string(testing::kMeta) + testing::kInbox;
  lib_.WriteLive(live);
  // This is the Inbox's own id, so no candidate is ever free, and the search has to end by its
  // limit.
  lib_.options().IDSource = [] { return std::string("00000001"); };
  const ImportResult result = Apply(Request(kMilk));
  EXPECT_EQ(result.Status, MutationStatus::kUnavailable);
  EXPECT_THAT(result.FirstError(), HasSubstr("no unused id"));
  EXPECT_EQ(lib_.Live(), live);
  EXPECT_FALSE(lib_.Archive().has_value());
  EXPECT_FALSE(Undo().has_value());
  // The failure answers with a fresh result, so nothing planned shows up as created.
  EXPECT_THAT(result.Created, IsEmpty());
}

TEST_F(ImportTest, IDsAvoidBothFilesAndEachOther) {
  lib_.WriteLive(std::string(testing::kMeta) + testing::kInbox +
                 testing::TaskLine("00000002", "old"));
  lib_.WriteArchive(std::string(testing::kMeta) +
                    "{\"type\":\"task\",\"id\":\"00000003\",\"title\":"
                    "\"gone\",\"state\":\"DONE\",\"closed\":\"2025-01-01\"}\n");
  // Counting from 0, the first item gets 00000000. The Inbox, the live task and the archived one
  // hold 1, 2 and 3, so the second item gets 00000004.
  PinIDs(0);
  ImportRequest two = Request("title,notes\na,\nb,\n");
  const ImportResult result = Apply(two);
  ASSERT_EQ(result.Status, MutationStatus::kOK) << result.FirstError();
  EXPECT_THAT(result.TouchedIDs, ElementsAre("00000000", "00000004"));
}

TEST(GenID, GivesUpPastTheTakenIDsAndAThousandMore) {
  Library lib;
  int asked = 0;
  lib.options().IDSource = [&asked] {
    ++asked;
    return std::string("0000000a");
  };
  // The source keeps giving an id from the list, so the limit is reached: 2 taken ids plus 1,024
  // make 1,026 requests.
  absl::StatusOr<std::string> id =
      internal::genID(lib.store(), {"0000000a", "0000000b"});
  EXPECT_FALSE(id.ok());
  EXPECT_EQ(asked, 2 + 1024);
}

TEST_F(ImportTest, LibraryStatesComeBeforeThePlan) {
  struct Case {
    std::string name;
    std::optional<std::string> live, archive;
    MutationStatus status;
  } cases[] = {
      {"schema 3 in the live file",
       "{\"type\":\"meta\",\"version\":3}\n{\"bogus\":1}\n", std::nullopt,
       MutationStatus::kUnsupportedSchema},
      {"schema 3 in the archive", testing::kMeta,
       "{\"type\":\"meta\",\"version\":3}\n",
       MutationStatus::kUnsupportedSchema},
      {"an invalid archive", testing::kMeta, "{\"type\":\"task\"}\n",
       MutationStatus::kStoreInvalid},
      {"an invalid live file", "{\"type\":\"task\"}\n", std::nullopt,
       MutationStatus::kStoreInvalid},
      {"an empty live file", "", std::nullopt, MutationStatus::kOK},
  };
  // Each case gets its own library, because an unset optional has to mean that the file does not
  // exist, not that an earlier case's file remains.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    if (c.live) lib.WriteLive(*c.live);
    if (c.archive) lib.WriteArchive(*c.archive);
    const ImportResult result = Import(lib.store(), Request(kMilk));
    // The first case also has a line that is invalid in itself, so it shows that the schema is
    // judged before validity. An empty live file counts as a new library and passes.
    EXPECT_EQ(result.Status, c.status);
    EXPECT_THAT(result.Errors, IsEmpty());
    // A library that cannot be used is reported before planning, so there is no proposal to show.
    EXPECT_EQ(result.Proposal.has_value(), c.status == MutationStatus::kOK);
  }
}

TEST_F(ImportTest, RefusalsOfTheFileAndThePlan) {
  ImportRequest deep = Request("- [ ] a\n  - [ ] b\n    - [ ] c\n");
  lib_.options().MaxDepth = 2;
  ImportResult result = Import(lib_.store(), deep);
  EXPECT_EQ(result.Status, MutationStatus::kTooDeep);
  ASSERT_TRUE(result.Refusal);
  EXPECT_EQ(result.Refusal->Line, 3);
  EXPECT_THAT(result.Errors, ElementsAre(result.Refusal->Message));
  // The revision is set although the file was refused, because the refusal is reported only after
  // the library has been read.
  EXPECT_FALSE(result.StoreRevision.empty());

  ImportRequest nowhere = Request(kMilk);
  // No record has this id, so the destination is refused.
  nowhere.Options.Into = "0000000z";
  result = Import(lib_.store(), nowhere);
  EXPECT_EQ(result.Status, MutationStatus::kInvalid);
  EXPECT_THAT(result.Errors,
              ElementsAre("the destination is not a project or section in "
                          "this library"));
  EXPECT_FALSE(result.Proposal);

  ImportRequest unknownRef = Request(kMilk);
  // The file has one item, with ref "1", so this selection names something that is not there.
  unknownRef.Selection.Refs = std::vector<std::string>{"2"};
  result = Import(lib_.store(), unknownRef);
  EXPECT_EQ(result.Status, MutationStatus::kInvalid);
  EXPECT_EQ(result.Refusal->Reason, "invalid_options");
}

TEST_F(ImportTest, TheFileIsReadBeforeTheLock) {
  // The replacement captures locals by reference, so the real reader must be back in place before
  // the test ends.
  const internal::ImportReader saved = internal::importRead;
  bool free = false;
  internal::importRead = [&](std::string_view data,
                             const importer::Environment& env,
                             const importer::Options& options) {
    // An import holding the lock would make this wait and fail.
    free =
        internal::withFileLock<LockKind::kExclusive>(
            lib_.store(),
            [](const internal::ExclusiveLockHeld&) { return absl::OkStatus(); })
            .ok();
    return importer::Read(data, env, options);
  };
  PinIDs(0);
  // Reads the file twice, for the preview and for the apply, so `free` ends up telling about the
  // apply, the one that takes the exclusive lock.
  const ImportResult result = Apply(Request(kMilk));
  internal::importRead = saved;
  EXPECT_TRUE(free);
  EXPECT_EQ(result.Status, MutationStatus::kOK);
}

TEST_F(ImportTest, AnApplyOfEveryItemUnselectedChangesNothing) {
  ImportRequest none = Request(kMilk);
  // An empty list selects nothing, whereas leaving Refs unset, as most tests here do, takes the
  // item.
  none.Selection.Refs = std::vector<std::string>{};
  const ImportResult result = Apply(none);
  EXPECT_EQ(result.Status, MutationStatus::kNoChange);
  // Unlike a refusal, an import with nothing to do keeps its proposal, which gives the reason for
  // each item.
  ASSERT_TRUE(result.Proposal);
  EXPECT_EQ(result.Proposal->Items[0].Outcome.Reason, "not_selected");
  EXPECT_FALSE(lib_.Live().has_value());
  EXPECT_FALSE(Undo().has_value());
}

TEST(ImportLabel, CountsAndDisplayNames) {
  auto build = [](int tasks, int projects, int filled) {
    importer::Build b;
    for (int i = 0; i < tasks; ++i) b.Created.push_back({.Kind = "task"});
    for (int i = 0; i < projects; ++i) {
      b.Created.push_back({.Kind = "project"});
    }
    // Default entries are enough, since the label uses only how many there are.
    b.Filled.resize(filled);
    return b;
  };
  EXPECT_EQ(internal::importLabel(build(3, 1, 2), "csv"),
            "import: 3 tasks, 1 project, 2 filled in from CSV");
  // "0 tasks" is spelled out here because nothing was filled in; in the next case something was,
  // and the task count is dropped.
  EXPECT_EQ(internal::importLabel(build(0, 2, 0), "ics"),
            "import: 0 tasks, 2 projects from iCalendar");
  EXPECT_EQ(internal::importLabel(build(0, 0, 1), "todoist"),
            "import: 1 filled in from Todoist CSV");
  EXPECT_EQ(internal::importLabel(build(1, 0, 0), "json"),
            "import: 1 task from interchange JSON");
  EXPECT_EQ(internal::importLabel(build(2, 0, 0), "text"),
            "import: 2 tasks from text checklist");
  EXPECT_EQ(internal::importLabel(build(2, 0, 0), "other"),
            "import: 2 tasks from other");
  EXPECT_EQ(plural(0, "task"), "0 tasks");
}

}  // namespace
}  // namespace zorvil::store
