#include "api/restore.h"

#include <string>
#include <vector>

#include "api/test_app.h"
#include "api/test_write.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::At;
using testing::Compact;
using ::testing::HasSubstr;
using testing::LineReply;
using ::testing::Not;
using testing::Reply;
using testing::TextAt;
using testing::WriteEngine;

constexpr char kSeeds[] = "0000000d";  // archived from Garden
constexpr char kShed[] = "000000e1";   // an archived section
constexpr char kStray[] = "000000e5";  // its former parent is gone
constexpr char kDig[] = "0000000c";    // live
constexpr char kClosed[] = R"(,"closed":"2024-02-20")";

std::string live() {
  return std::string(testing::kEmptyLibrary) + testing::kInboxSection +
         Section("0000000a", "", "Projects") +
         Section("0000000b", "0000000a", "Garden") +
         Task(kDig, "0000000b", "TODO", "Dig");
}

std::string archive() {
  return std::string(testing::kEmptyLibrary) +
         Task(kSeeds, "", "DONE", "Buy seeds",
              R"(,"closed":"2024-02-20","archived":"2024-02-21",)"
              R"("archived_parent":"0000000b")") +
         Section(
             kShed, "", "Shed",
             R"(,"state":"DONE","closed":"2024-02-22","archived":"2024-02-22",)"
             R"("archived_parent":"0000000a")") +
         Task("000000e2", kShed, "DONE", "Paint", kClosed) +
         Section("000000e3", kShed, "Tools") +
         Task("000000e4", "000000e3", "DONE", "Oil", kClosed) +
         Task(kStray, "", "CANCELLED", "Fence",
              R"(,"closed":"2024-02-20","archived":"2024-02-23",)"
              R"("archived_parent":"0000ffff")");
}

std::string restorePath(std::string_view id, std::string_view query = "") {
  return "/api/v1/archive/" + std::string(id) + "/restore" + std::string(query);
}

class Restore : public ::testing::Test {
 protected:
  Restore() { engine_.Library().Write("archive.jsonl", archive()); }

  std::string revision() { return engine_.State().Revision; }
  LineReply plan(std::string_view id, std::string_view query = "") {
    return engine_.Request("GET", restorePath(id, query));
  }
  LineReply apply(std::string_view id, std::string_view if_match,
                  std::string_view query = "") {
    return engine_.Request("POST", restorePath(id, query), if_match);
  }

  WriteEngine engine_{live()};
};

TEST_F(Restore, ArchivedSectionsListTheArchiveInFileOrder) {
  const LineReply r = engine_.ExpectUnchanged(
      [&] { return engine_.Request("GET", "/api/v1/archive/sections"); });
  ASSERT_EQ(r.Status, 200) << r.Body;
  EXPECT_EQ(Compact(At(r.JSON, {"data"})),
            R"([{"id":"000000e1","title":"Shed","parent_id":null,)"
            R"("state":"DONE","archived_on":"2024-02-22","task_count":2},)"
            R"({"id":"000000e3","title":"Tools","parent_id":"000000e1",)"
            R"("state":null,"archived_on":"2024-02-22","task_count":1}])");
  EXPECT_EQ(TextAt(r.JSON, {"meta", "store_revision"}), revision());
  EXPECT_EQ(r.ETag, revision());

  const LineReply queried =
      engine_.Request("GET", "/api/v1/archive/sections?x=1");
  EXPECT_EQ(queried.Status, 422);
  EXPECT_EQ(Compact(At(queried.JSON, {"error", "details"})),
            R"({"fields":{"query":["unknown query field x"]}})");
}

TEST_F(Restore, AnArchiveWithoutSectionsListsNone) {
  engine_.Library().Write(
      "archive.jsonl",
      std::string(testing::kEmptyLibrary) +
          Task(kSeeds, "", "DONE", "Buy seeds",
               R"(,"closed":"2024-02-20","archived":"2024-02-21")"));
  const LineReply r = engine_.Request("GET", "/api/v1/archive/sections");
  ASSERT_EQ(r.Status, 200) << r.Body;
  EXPECT_EQ(Compact(At(r.JSON, {"data"})), "[]");
}

TEST_F(Restore, APlanWritesNothingAndIgnoresABody) {
  const LineReply r = engine_.ExpectUnchanged([&] {
    return engine_.Request("GET", restorePath(kSeeds), "",
                           R"({"anything":[1,2]})");
  });
  ASSERT_EQ(r.Status, 200) << r.Body;
  EXPECT_EQ(Compact(At(r.JSON, {"data"})),
            R"({"id":"0000000d","title":"Buy seeds","kind":"task",)"
            R"("original_parent_id":"0000000b","destination_id":"0000000b",)"
            R"("destination_title":"Garden","fallback":false,"state":"TODO",)"
            R"("descendant_count":0,"task_ids":["0000000d"],)"
            R"("keep_closed":false,"restored":false})");
  EXPECT_EQ(TextAt(r.JSON, {"meta", "store_revision"}), revision());
  EXPECT_EQ(r.ETag, revision());

  const LineReply fallback = engine_.ExpectUnchanged(
      [&] { return plan(kStray, "?keep_closed=true"); });
  ASSERT_EQ(fallback.Status, 200) << fallback.Body;
  EXPECT_EQ(Compact(At(fallback.JSON, {"data", "fallback"})), "true");
  EXPECT_EQ(TextAt(fallback.JSON, {"data", "destination_title"}), "Inbox");
  EXPECT_EQ(TextAt(fallback.JSON, {"data", "state"}), "CANCELLED");
  EXPECT_EQ(Compact(At(fallback.JSON, {"data", "keep_closed"})), "true");
}

TEST_F(Restore, AnApplyMovesTheTreeBackAsOneUndoStep) {
  const int undo = engine_.UndoDepth();
  const LineReply r = apply(kShed, revision());
  ASSERT_EQ(r.Status, 200) << r.Body;
  EXPECT_EQ(Compact(At(r.JSON, {"data", "restored"})), "true");
  EXPECT_EQ(Compact(At(r.JSON, {"data", "task_ids"})),
            R"(["000000e2","000000e4"])");
  const testing::LibraryState after = engine_.State();
  EXPECT_EQ(TextAt(r.JSON, {"meta", "store_revision"}), after.Revision);
  EXPECT_EQ(r.ETag, after.Revision);
  EXPECT_THAT(after.Live, HasSubstr(R"("id":"000000e4")"));
  EXPECT_THAT(after.Archive, Not(HasSubstr(R"("id":"000000e1")")));
  EXPECT_EQ(after.Undo, "restore: Shed");
  EXPECT_EQ(engine_.UndoDepth(), undo + 1);
}

TEST_F(Restore, RefusalsWriteNothing) {
  const std::string current = revision();
  struct Case {
    std::string Method;
    std::string Path;
    std::string IfMatch;  // bare, as the bridge carries it
    std::string Body;
    int Status;
    std::string Message;
    std::string Details;
  };
  const std::string table = "One or more fields are invalid.";
  const std::vector<Case> cases = {
      {"POST", restorePath("0000000D"), current, "", 400,
       "The task id is malformed.", "{}"},
      {"GET", restorePath("xyz"), "", "", 400, "The task id is malformed.",
       "{}"},
      {"GET", restorePath(kSeeds, "?keep_closed=yes"), "", "", 422, table,
       R"({"fields":{"keep_closed":["must be true or false"]}})"},
      {"POST", restorePath(kSeeds, "?cascade=true"), current, "", 422, table,
       R"({"fields":{"query":["unknown query field cascade"]}})"},
      {"POST", restorePath(kSeeds), current, R"({"a":1})", 400,
       "Restore requests do not accept a body.", "{}"},
      {"POST", restorePath(kSeeds), "", "", 428,
       "This write requires an If-Match header.", "{}"},
      {"POST", restorePath(kSeeds), "*", "", 428,
       "If-Match: * is accepted only on a PATCH whose members are all deltas "
       "(add_tags, remove_tags, add_contexts, remove_contexts, append_body); "
       "send the task's revision.",
       "{}"},
      {"POST", restorePath(kSeeds), "v1.old", "", 412,
       "The library changed. Preview the restore again.", "{}"},
      {"GET", restorePath(kDig), "", "", 404,
       "No archived task or section with that id.", "{}"},
      {"POST", restorePath(kDig), current, "", 404,
       "No archived task or section with that id.", "{}"},
      {"POST", restorePath("0000abcd"), current, "", 404,
       "No archived task or section with that id.", "{}"},
  };
  const int undo = engine_.UndoDepth();
  for (const Case& c : cases) {
    const LineReply r = engine_.ExpectUnchanged(
        [&] { return engine_.Request(c.Method, c.Path, c.IfMatch, c.Body); });
    EXPECT_EQ(r.Status, c.Status) << c.Method << " " << c.Path << "\n"
                                  << r.Body;
    EXPECT_EQ(TextAt(r.JSON, {"error", "message"}), c.Message) << c.Path;
    EXPECT_EQ(Compact(At(r.JSON, {"error", "details"})), c.Details) << c.Path;
  }
  EXPECT_EQ(engine_.UndoDepth(), undo);
}

TEST_F(Restore, AnIfMatchThatIsNoQuotedValueIsRefused) {
  // Over HTTP the header goes as sent: the bridge would quote it.
  engine_.Serve();
  const std::vector<Reply> replies = engine_.ExpectUnchanged([&] {
    return engine_.Concurrently(1, [&](int) {
      return engine_.HTTPRequest("POST", restorePath(kSeeds),
                                 "W/\"" + revision() + "\"", "");
    });
  });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].Status, 422);
  EXPECT_THAT(replies[0].Body,
              HasSubstr("If-Match is not a well-formed task revision."));
}

TEST_F(Restore, APlannerRefusalIsAConflictInItsOwnWords) {
  // The archived task's id is live again, so it cannot come back.
  engine_.Library().Write("tasks.jsonl",
                          live() + Task(kSeeds, "0000000b", "TODO", "Again"));
  const LineReply r =
      engine_.ExpectUnchanged([&] { return apply(kSeeds, revision()); });
  EXPECT_EQ(r.Status, 409) << r.Body;
  EXPECT_EQ(TextAt(r.JSON, {"error", "code"}), "conflict");
  EXPECT_EQ(TextAt(r.JSON, {"error", "message"}),
            "a restored id already exists in the live library");
  EXPECT_EQ(Compact(At(r.JSON, {"error", "details"})), "{}");
}

TEST_F(Restore, AnUnsoundLibraryIsRefused) {
  engine_.Library().Write("tasks.jsonl", live() + "{not json\n");
  for (std::string_view method : {"GET", "POST"}) {
    const LineReply r = engine_.ExpectUnchanged(
        [&] { return engine_.Request(method, restorePath(kSeeds), "v1.any"); });
    EXPECT_EQ(r.Status, 503) << r.Body;
    EXPECT_EQ(TextAt(r.JSON, {"error", "code"}), "store_invalid") << method;
  }
  const LineReply sections = engine_.Request("GET", "/api/v1/archive/sections");
  EXPECT_EQ(sections.Status, 503) << sections.Body;
}

TEST_F(Restore, ConcurrentRestoresOfOneRevisionApplyOnce) {
  const std::string current = revision();
  engine_.Serve();
  const std::vector<Reply> replies = engine_.Concurrently(2, [&](int) {
    return engine_.HTTPRequest("POST", restorePath(kSeeds),
                               "\"" + current + "\"", "");
  });
  std::vector<int> statuses;
  for (const Reply& r : replies) statuses.push_back(r.Status);
  EXPECT_THAT(statuses, ::testing::UnorderedElementsAre(200, 412));
  EXPECT_EQ(engine_.State().Undo, "restore: Buy seeds");
  EXPECT_EQ(engine_.UndoDepth(), 1);
}

TEST(RestoreBareStore, AStoreWithoutARestoreAnswers501) {
  testing::TestLibrary lib;
  Options o;
  o.App = testing::BareApp();
  o.Read = NewStoreReader([&lib] { return lib.Store(); },
                          testing::TestLibrary::PinnedContext(), {});
  absl::StatusOr<std::unique_ptr<Server>> s = New(std::move(o));
  ASSERT_TRUE(s.ok()) << s.status();
  const Response r = testing::Get(**s, restorePath(kSeeds));
  EXPECT_EQ(r.Status, 501);
  EXPECT_THAT(*r.Body, HasSubstr("this build cannot restore an archived task "
                                 "\u2014 the store does not implement it "
                                 "yet"));
}

}  // namespace
}  // namespace zorvil::api
