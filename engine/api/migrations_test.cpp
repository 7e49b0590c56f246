/*
 * Posts the two checklist migrations to an engine over a small library and compares the answers,
 * the files and the undo history. The fixture loads live tasks that the conversions treat
 * differently and one archived task. Where a request must change nothing, it runs inside
 * ExpectUnchanged, and some tests compare the undo depth as well.
 */
#include "api/migrations.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "api/test_write.h"
#include "atomic/atomic.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::Compact;
using testing::LineReply;
using testing::TextAt;
using testing::WriteEngine;

constexpr char kChecklists[] = "/api/v1/migrations/checklists";
constexpr char kCancelled[] = "/api/v1/migrations/cancelled-checklist-items";

// For the first migration, 0000000a has an item in its body and 0000000b has both a body item and
// a checklist; for the second, 0000000c has items ending in a cancelled mark. Each migration must
// leave the tasks meant for the other alone.
std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task("0000000a", "000000f1", "TODO", "Shop",
              R"(,"body":"- [ ] milk\nfrom the corner")") +
         // A checklist already there wins over the body's lines.
         Task("0000000b", "000000f1", "TODO", "Pack",
              R"(,"body":"- [ ] socks","checklist":[{"title":"tent"}])") +
         Task("0000000c", "000000f1", "TODO", "Cook",
              R"x(,"checklist":[{"title":"Salt (Cancelled)","done":true},)x"
              R"x({"title":"Pepper (canceled)"},)x"
              R"x({"title":" (cancelled)","done":true}])x");
}

// The archived task has a body item as well, so the first migration must write both files.
constexpr char kArchive[] =
    "{\"type\":\"meta\",\"version\":2}\n"
    R"({"type":"task","id":"000000d1","state":"DONE","title":"Old",)"
    R"("closed":"2024-02-20","archived":"2024-02-21","archived_parent":)"
    R"("root","body":"- [x] bread"})"
    "\n";

class MigrationRoutes : public ::testing::Test {
 protected:
  // The member engine_ exists before this body runs; the archive is added to its library
  // afterwards.
  MigrationRoutes() { engine_.Library().Write("archive.jsonl", kArchive); }

  WriteEngine engine_{library()};

  LineReply post(std::string_view path, std::string_view body = "") {
    return engine_.Request("POST", path, "", body);
  }
  // Shows which step an undo would take back, as the history route names it.
  std::string undoLabel() {
    return TextAt(engine_.Request("GET", "/api/v1/history").JSON,
                  {"data", "undo"});
  }
};

// The state is kept before and after, so that the undo can be checked byte for byte in both files.
TEST_F(MigrationRoutes, ChecklistsMoveOutOfBodiesAndUndoInOneStep) {
  const testing::LibraryState before = engine_.State();
  const LineReply r = post(kChecklists);
  ASSERT_EQ(r.Status, 200) << r.Body;
  const testing::LibraryState after = engine_.State();
  // 0000000b is in neither list: a task whose checklist wins is left as it was and does not count
  // as skipped.
  EXPECT_EQ(Compact(testing::At(r.JSON, {"data"})),
            R"({"migrated_ids":["0000000a","000000d1"],"skipped_ids":[]})");
  EXPECT_EQ(Compact(testing::At(r.JSON, {"meta"})),
            R"({"store_revision":")" + after.Revision + R"(","changed":true})");
  EXPECT_EQ(r.ETag, after.Revision);
  // The item line becomes the checklist and leaves the body, which keeps the rest of its text.
  EXPECT_TRUE(absl::StrContains(
      after.Live, R"("checklist":[{"title":"milk"}],"body":"from the corner")"))
      << after.Live;
  EXPECT_TRUE(absl::StrContains(after.Live, R"("body":"- [ ] socks")"));
  EXPECT_NE(after.Archive, before.Archive);
  EXPECT_EQ(undoLabel(), "migrate checklists");

  // The undo names the revision it applies to, so it needs the one after the migration.
  const LineReply undone =
      engine_.Request("POST", "/api/v1/history/undo", "",
                      R"({"store_revision":")" + after.Revision + "\"}");
  ASSERT_EQ(undone.Status, 200) << undone.Body;
  EXPECT_EQ(TextAt(undone.JSON, {"data", "label"}), "migrate checklists");
  const testing::LibraryState restored = engine_.State();
  EXPECT_EQ(restored.Live, before.Live);
  EXPECT_EQ(restored.Archive, before.Archive);
}

TEST_F(MigrationRoutes, ASecondRunFindsNothingLeft) {
  ASSERT_EQ(post(kChecklists).Status, 200);
  const int depth = engine_.UndoDepth();
  const LineReply again =
      engine_.ExpectUnchanged([&] { return post(kChecklists); });
  ASSERT_EQ(again.Status, 200) << again.Body;
  const std::string revision = engine_.State().Revision;
  // Without a change the outcome brings no revision, so the handler reads the current one; body
  // and tag both carry it.
  EXPECT_EQ(again.Body, R"({"data":{"migrated_ids":[],"skipped_ids":[]},)"
                        R"("meta":{"store_revision":")" +
                            revision + R"(","changed":false}})");
  EXPECT_EQ(again.ETag, revision);
  EXPECT_EQ(engine_.UndoDepth(), depth);
}

// Salt is checked and its ending matches despite the capital, so it turns into a cancelled item
// without the ending, and its done mark goes.
TEST_F(MigrationRoutes, CheckedCancelledItemsBecomeCancelled) {
  const LineReply r = post(kCancelled);
  ASSERT_EQ(r.Status, 200) << r.Body;
  EXPECT_EQ(Compact(testing::At(r.JSON, {"data"})),
            R"({"migrated_ids":["0000000c"],"skipped_ids":[]})");
  const std::string live = engine_.State().Live;
  // Unchecked, or nothing left once the ending goes: left as they were.
  EXPECT_TRUE(absl::StrContains(
      live, R"x("checklist":[{"title":"Salt","cancelled":true},)x"
            R"x({"title":"Pepper (canceled)"},)x"
            R"x({"title":" (cancelled)","done":true}])x"))
      << live;
  EXPECT_EQ(undoLabel(), "convert cancelled checklist items");
}

TEST_F(MigrationRoutes, UnreadableChecklistsAreSkippedAndReported) {
  std::string many;
  // The doubled backslash puts a backslash and an n into the JSON text, where they stand for a
  // line break; a real one would split the record. The 501 items are not cut down: the task is
  // skipped whole and its id reported.
  for (int i = 0; i < 501; ++i) many += "- [ ] item\\n";
  engine_.Library().Write("tasks.jsonl",
                          std::string(testing::kEmptyLibrary) +
                              Section("000000f1", "", "Inbox") +
                              Task("0000000e", "000000f1", "TODO", "Long",
                                   R"(,"body":")" + many + "\""));
  // Without the archive the live task is the sole candidate.
  std::filesystem::remove(engine_.Library().Path("archive.jsonl"));
  const LineReply r =
      engine_.ExpectUnchanged([&] { return post(kChecklists); });
  ASSERT_EQ(r.Status, 200) << r.Body;
  EXPECT_EQ(Compact(testing::At(r.JSON, {"data"})),
            R"({"migrated_ids":[],"skipped_ids":["0000000e"]})");
  EXPECT_EQ(Compact(testing::At(r.JSON, {"meta", "changed"})), "false");
}

// Each refusal leaves both files and the journal as they were.
TEST_F(MigrationRoutes, RefusalsChangeNothing) {
  ASSERT_EQ(post(kCancelled).Status, 200);  // one step to keep
  const int depth = engine_.UndoDepth();
  struct row {
    const char* Name;
    std::function<void()> Arrange;  // run first, when set
    std::string Path;
    std::string Body;
    int Status;
    std::string Code;
    std::string Message;
    std::string Details;
  };
  // Taken after the migration and before the rows, since the last row needs the valid text after
  // the row before it has overwritten the file.
  const std::string live = engine_.State().Live;
  const std::vector<row> rows = {
      {"query", nullptr, std::string(kChecklists) + "?x=1", "", 422,
       "validation_failed", "One or more fields are invalid.",
       R"({"fields":{"query":["unknown query field x"]}})"},
      {"a body", nullptr, kCancelled, "{}", 400, "malformed_request",
       "Checklist migration requests do not accept a body.", "{}"},
      {"a library of a newer schema",
       [&] {
         engine_.Library().Write("tasks.jsonl",
                                 "{\"type\":\"meta\",\"version\":9}\n");
       },
       kChecklists, "", 503, "unsupported_schema_version",
       "The task store declares a schema version this build does not "
       "implement.",
       R"({"supported_version":2})"},
      {"a library that does not validate",
       [&] {
         engine_.Library().Write("tasks.jsonl", live + "{\"type\":\"task\",\n");
       },
       kChecklists, "", 503, "store_invalid",
       "The task list failed structural validation.", "{}"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    // Runs outside ExpectUnchanged, so its own write to the library is not taken for a change made
    // by the request.
    if (r.Arrange) r.Arrange();
    const LineReply reply =
        engine_.ExpectUnchanged([&] { return post(r.Path, r.Body); });
    EXPECT_EQ(reply.Status, r.Status) << reply.Body;
    EXPECT_EQ(TextAt(reply.JSON, {"error", "code"}), r.Code);
    EXPECT_EQ(TextAt(reply.JSON, {"error", "message"}), r.Message);
    EXPECT_EQ(Compact(testing::At(reply.JSON, {"error", "details"})),
              r.Details);
    EXPECT_EQ(reply.ETag, "");
    EXPECT_EQ(engine_.UndoDepth(), depth);
  }
}

// A body of another media type is refused as such, over HTTP.
TEST_F(MigrationRoutes, ABodyOfAnotherTypeIsUnsupported) {
  engine_.Serve();
  // Sent as raw HTTP so that the request can name its own media type; the length 2 covers "hi".
  const std::vector<testing::Reply> replies = engine_.ExpectUnchanged([&] {
    return engine_.Concurrently(1, [&](int) {
      return "POST " + std::string(kChecklists) +
             " HTTP/1.1\r\nHost: " + engine_.Address() +
             "\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi";
    });
  });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].Status, 415) << replies[0].Body;
}

// The store puts both files back when it cannot write the migration with
// its undo step.
TEST_F(MigrationRoutes, AFailedWriteAnswersWithTheFilesAsTheyWere) {
  const int depth = engine_.UndoDepth();
  const LineReply r = engine_.ExpectUnchanged([&] {
    // Fails the rename step for the live file, so the migration cannot be completed. The hook
    // lives inside the lambda and is gone once the request has been answered.
    atomic::ScopedFaultHook hook(
        [](atomic::Step step, const std::string& path) {
          if (step == atomic::Step::kRename &&
              absl::StrContains(path, "tasks.jsonl")) {
            return absl::InternalError("injected");
          }
          return absl::OkStatus();
        });
    return post(kChecklists);
  });
  EXPECT_EQ(r.Status, 503) << r.Body;
  EXPECT_EQ(TextAt(r.JSON, {"error", "code"}), "store_invalid");
  EXPECT_EQ(TextAt(r.JSON, {"error", "message"}),
            "The task list failed structural validation.");
  EXPECT_EQ(engine_.UndoDepth(), depth);
}

}  // namespace
}  // namespace zorvil::api
