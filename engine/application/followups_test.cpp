/*
 * Exercises the follow-up and import commands, mostly against scripted stores that record what
 * reaches them. FullFake stands for a store with the needed capabilities and BaseFake for one
 * without, both sharing a Script whose recorded calls and requests are then compared. The last
 * test leaves the fakes and runs preview, apply and summary in turn over a task file on disk.
 */
#include "application/followups.h"

#include <memory>
#include <string>
#include <vector>

#include "application/command_test_util.h"
#include "atomic/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::application {
namespace {

using testing::AppOver;
using testing::BaseFake;
using ::testing::ElementsAre;
using testing::FactoryOf;
using testing::FullFake;
using ::testing::IsEmpty;
using testing::Script;
using testing::StatusOf;

TEST(ChangeFollowups, TheRevisionIsCheckedFirstThenTheOperation) {
  auto s = std::make_shared<Script>();
  std::unique_ptr<Application> app = AppOver(FactoryOf<FullFake>(s));
  // Both the revision and the operation are wrong here, so the single error shows which check
  // comes first.
  Outcome out = ChangeFollowups(*app, "t1", "", "bogus", "");
  EXPECT_EQ(StatusOf(out), "invalid");
  EXPECT_THAT(out.Errors, ElementsAre("a task revision is required"));
  out = ChangeFollowups(*app, "t1", "r1", "bogus", "");
  EXPECT_THAT(out.Errors, ElementsAre("unknown follow-up operation"));
  // Neither refusal may leave a trace in the script, since both are made before the store is given
  // a changeset.
  EXPECT_THAT(s->Calls, IsEmpty());

  std::unique_ptr<Application> bare = AppOver(FactoryOf<BaseFake>(s));
  out = ChangeFollowups(*bare, "t1", "r1", "set", "{}");
  EXPECT_EQ(StatusOf(out), "unavailable");
  EXPECT_THAT(out.Errors,
              ElementsAre("this build cannot edit follow-ups \u2014 the store "
                          "does not implement it yet"));

  // The irregular spacing would be lost if the text were parsed and written again, so equality
  // below proves it passes through verbatim.
  const std::string flow = R"({ "steps" : [1] })";
  for (const char* operation : {"set", "clear", "weather-ready"}) {
    EXPECT_EQ(StatusOf(ChangeFollowups(*app, "t1", "r1", operation, flow)),
              "ok");
  }
  // Asserted rather than expected, because the loop below indexes three changesets in the order
  // the operations ran.
  ASSERT_EQ(s->Changesets.size(), 3u);
  struct Want {
    std::string Field;
    store::ValueKind Kind;
    std::string Text;
  } want[] = {{"flow", store::ValueKind::kText, flow},
              {"flow", store::ValueKind::kNone, ""},
              {"weather_ready", store::ValueKind::kNone, ""}};
  for (size_t i = 0; i < 3; ++i) {
    const store::Changeset& c = s->Changesets[i];
    ASSERT_EQ(c.Changes.size(), 1u);
    EXPECT_EQ(c.Changes[0].Field, want[i].Field);
    EXPECT_EQ(c.Changes[0].Value.Kind, want[i].Kind);
    EXPECT_EQ(c.Changes[0].Value.Text(), want[i].Text);
    EXPECT_EQ(c.ExpectedRevision, "r1");
    // The label and the coalescing key are left at their defaults by ChangeFollowups.
    EXPECT_EQ(c.HistoryLabel, "");
    EXPECT_EQ(c.CoalesceKey, "");
    EXPECT_EQ(c.Today, "2025-03-14");
    EXPECT_EQ(c.Context.TimezoneID, "Etc/UTC");
  }
}

TEST(Import, TheLayerDatesTheRequest) {
  auto s = std::make_shared<Script>();
  s->Imported.Status = store::MutationStatus::kOK;
  std::unique_ptr<Application> app = AppOver(FactoryOf<FullFake>(s));
  store::ImportRequest request;
  request.Source = "a,b\n";
  // Date and zone deliberately differ from the application's, so the recorded call tells which of
  // the two was used.
  request.Today = temporal::Date{1999, 1, 1};
  request.Timezone = "Europe/Paris";
  request.Apply = true;
  request.Token = "tok";
  EXPECT_EQ(StatusOf(Import(*app, request)), "ok");
  EXPECT_THAT(s->Calls, ElementsAre("import 2025-03-14 Etc/UTC"));
  EXPECT_EQ(s->Imports[0].Source, "a,b\n");
  EXPECT_EQ(s->Imports[0].Token, "tok");

  std::unique_ptr<Application> bare = AppOver(FactoryOf<BaseFake>(s));
  // The same request can be sent again because Import takes it by value and changes only its own
  // copy.
  store::ImportResult refused = Import(*bare, request);
  EXPECT_EQ(StatusOf(refused), "unavailable");
  EXPECT_THAT(refused.Errors,
              ElementsAre("this build cannot import tasks \u2014 the store "
                          "does not implement it yet"));
  // Only status and errors come from the refusal; the optional parts of the import result stay
  // unset.
  EXPECT_FALSE(refused.Proposal.has_value());
  EXPECT_FALSE(refused.Refusal.has_value());
}

TEST(ImportApplied, CountsWhatWasCreatedInOrder) {
  store::ImportResult result;
  result.Status = store::MutationStatus::kOK;
  importer::Proposal proposal;
  proposal.Format = "csv";
  proposal.Selection.Duplicates = "skip";
  result.Proposal = proposal;
  // Two tasks around one project, with only the first task carried, give created 3, projects 1,
  // tasks 2 and carried 1. The ids must keep this sequence and not be grouped by kind.
  importer::Created task1{"r1", "0000000a", "task"};
  task1.Carried = true;
  importer::Created project{"r2", "0000000b", "project"};
  importer::Created task2{"r3", "0000000c", "task"};
  result.Created = {task1, project, task2};
  result.Skipped = {{"r4", "duplicate"}};

  const ImportAppliedDocument doc = ImportApplied(result);
  EXPECT_EQ(doc.Counts.Carried, 1);
  EXPECT_EQ(doc.Counts.Created, 3);
  EXPECT_EQ(doc.Counts.CreatedProjects, 1);
  EXPECT_EQ(doc.Counts.CreatedTasks, 2);
  EXPECT_EQ(doc.Counts.Detached, 0);
  EXPECT_EQ(doc.Counts.Skipped, 1);
  EXPECT_THAT(doc.CreatedIDs, ElementsAre("0000000a", "0000000b", "0000000c"));

  jsonout::Writer w;
  doc.JSON(w);
  const std::string text = w.String();
  // The keys in byte order, the counters in theirs.
  std::vector<size_t> at;
  // Each fragment is searched from the start of the text, so ascending positions prove the key
  // order. The bracket in "created":[ keeps it from matching the counter "created":3, which comes
  // earlier.
  for (const char* key :
       {"\"counts\":{\"carried\":1,\"created\":3,\"created_projects\":1,"
        "\"created_tasks\":2,\"detached\":0,\"filled\":0,\"skipped\":1}",
        "\"created\":[", "\"created_headings\":[]",
        "\"created_ids\":[\"0000000a\",\"0000000b\",\"0000000c\"]",
        "\"filled\":[]", "\"format\":\"csv\"", "\"selection\":{",
        "\"skipped\":[{"}) {
    at.push_back(text.find(key));
    EXPECT_NE(at.back(), std::string::npos) << key << " in " << text;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;

  // A result without a proposal must still give a complete document, with empty arrays and not
  // missing keys.
  jsonout::Writer empty;
  ImportApplied(store::ImportResult{}).JSON(empty);
  EXPECT_NE(empty.String().find("\"created_ids\":[]"), std::string::npos)
      << empty.String();
}

TEST(Import, APreviewedFileIsAppliedThroughTheEnginesHandle) {
  atomic::testing::TempDir dir;
  atomic::testing::WriteFile(dir / "tasks.jsonl",
                             R"({"type":"meta","version":2}
{"type":"section","id":"00000001","title":"Inbox"}
)");
  const std::string path = dir.path();
  std::unique_ptr<Application> app = testing::DiskApp(path);
  store::ImportRequest request;
  // A header and two rows whose notes are empty, hence the two tasks expected after applying.
  request.Source = "title,notes\nBuy milk,\nBake,\n";
  const store::ImportResult preview = Import(*app, request);
  ASSERT_EQ(StatusOf(preview), "ok") << preview.FirstError();
  // Stops the test here if there is no proposal, since its token and format are dereferenced
  // below.
  ASSERT_TRUE(preview.Proposal.has_value());
  request.Apply = true;
  // The token comes from the preview of the same source, linking the second call to the proposal
  // made by the first.
  request.Token = preview.Proposal->Token;
  const store::ImportResult applied = Import(*app, request);
  ASSERT_EQ(StatusOf(applied), "ok") << applied.FirstError();
  const ImportAppliedDocument doc = ImportApplied(applied);
  EXPECT_EQ(doc.Counts.Created, 2);
  EXPECT_EQ(doc.Counts.CreatedTasks, 2);
  EXPECT_EQ(doc.Format, preview.Proposal->Format);
  ASSERT_EQ(doc.CreatedIDs.size(), 2u);
  // Looks up the second id in the file itself, showing that the import was written to disk and not
  // just reported.
  EXPECT_NE(
      atomic::testing::ReadFile(dir / "tasks.jsonl").find(doc.CreatedIDs[1]),
      std::string::npos);
}

}  // namespace
}  // namespace zorvil::application
