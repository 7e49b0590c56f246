/*
 * Checks task deletion through the server: a plain delete, a cascade, the refusals and a race
 * between clients. The fixture hands requests straight to the server's handler so that headers and
 * bodies can be set at will, and uses the engine's ordinary requests to read revisions and tasks
 * for comparison. Tests that expect a list of deleted tasks capture it before deleting, since it
 * cannot be read afterwards. Undo depth is compared around the writes, so a delete counts as one
 * step and a refusal as none.
 */
#include "api/delete.h"

#include <algorithm>
#include <string>
#include <vector>

#include "api/request.h"
#include "api/test_write.h"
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

constexpr char kTrip[] = "0000000a";   // one DONE and one TODO subtask
constexpr char kAlone[] = "0000000d";  // no subtasks
constexpr char kChained[] = "000000e1";

// The second argument of Task is the parent: Pack and Book hang under Trip, which gives it two
// descendants, one of them open. The chained task names 000000e2 as its next step, and that is
// what makes the store refuse to delete it.
std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("00000001", "", "Inbox") +
         Task(kTrip, "00000001", "TODO", "Trip") +
         Task("0000000b", kTrip, "DONE", "Pack") +
         Task("0000000c", kTrip, "TODO", "Book", R"(,"priority":"A")") +
         Task(kAlone, "00000001", "TODO", "Alone") +
         Task(
             kChained, "00000001", "TODO", "First",
             R"(,"chain":{"next_id":"000000e2","delay_days":0,"active":true,"repeating":false})") +
         Task(
             "000000e2", "00000001", "TODO", "Second",
             R"(,"chain":{"next_id":"","delay_days":0,"active":false,"repeating":false},"tags":["defer"])");
}

// The query is appended as it is, so callers include the question mark.
std::string path(std::string_view id, std::string_view query = "") {
  return "/api/v1/tasks/" + std::string(id) + std::string(query);
}

class DeleteTask : public ::testing::Test {
 protected:
  WriteEngine engine_{library()};

  // A DELETE spoken to the server directly, so that any header and body
  // can be sent; `if_match` is sent as written.
  LineReply send(std::string_view target, std::string_view if_match,
                 std::string_view body = "",
                 std::string_view type = "application/json") {
    // Declared outside the condition below because the request keeps a pointer to it, which must
    // stay valid until Handle returns.
    TextBody source(body);
    Request r;
    r.Method = "DELETE";
    r.Target = std::string(target);
    r.Headers = {{"Host", engine_.Address()}};
    if (!if_match.empty())
      r.Headers.push_back({"If-Match", std::string(if_match)});
    // Without a body neither content header is sent, so the type is ignored then; the table's rows
    // with an empty body rely on this.
    if (!body.empty()) {
      r.Headers.push_back({"Content-Type", std::string(type)});
      r.Headers.push_back({"Content-Length", std::to_string(body.size())});
      r.Body = &source;
    }
    const Response got = engine_.server().Handle(r);
    LineReply out;
    out.Status = got.Status;
    // Kept as the header has it, with its quotes, so tests compare it with quoted(id) and not with
    // the bare revision.
    out.ETag = std::string(got.Get("Etag"));
    out.Body = got.Body.value_or("");
    // Text that does not decode leaves an empty document, so a test fails on its comparison
    // instead of dereferencing a missing value. A 204 skips this altogether.
    if (!out.Body.empty())
      out.JSON = json::Decode(out.Body).value_or(json::Decoded{});
    return out;
  }
  // If-Match takes an entity tag, which is the revision inside double quotes.
  std::string quoted(std::string_view id) {
    return "\"" + engine_.Revision(id) + "\"";
  }
  std::string storeRevision() {
    return TextAt(engine_.Request("GET", "/api/v1/meta").JSON,
                  {"meta", "store_revision"});
  }
  // The task as a read shows it, to compare with what a cascade answers.
  std::string taskNow(std::string_view id) {
    return Compact(
        testing::At(engine_.Request("GET", path(id)).JSON, {"data"}));
  }
};

TEST_F(DeleteTask, PlainDeleteAnswersNoContent) {
  const int undo = engine_.UndoDepth();
  const LineReply r = send(path(kAlone), quoted(kAlone));
  EXPECT_EQ(r.Status, 204) << r.Body;
  EXPECT_EQ(r.Body, "");
  // The task is gone, so there is no revision left to report.
  EXPECT_EQ(r.ETag, "");
  EXPECT_EQ(engine_.Request("GET", path(kAlone)).Status, 404);
  EXPECT_EQ(engine_.UndoDepth(), undo + 1);
}

TEST_F(DeleteTask, DescendantsNeedACascade) {
  // Used for both requests below. The refused delete must leave the revision valid, or the cascade
  // would answer 412.
  const std::string revision = quoted(kTrip);
  const LineReply refused =
      engine_.ExpectUnchanged([&] { return send(path(kTrip), revision); });
  EXPECT_EQ(refused.Status, 409) << refused.Body;
  EXPECT_EQ(TextAt(refused.JSON, {"error", "code"}), "conflict");
  EXPECT_EQ(TextAt(refused.JSON, {"error", "message"}),
            "The task has descendants; retry with cascade=true to delete "
            "them.");
  EXPECT_EQ(Compact(testing::At(refused.JSON, {"error", "details"})),
            R"({"descendants":2,"open_descendants":1})");

  // Read before the delete and joined in the order expected of the answer, the task first and then
  // its subtasks. The comparison is on the whole text, so a changed member or order fails it.
  const std::string before = "[" + taskNow(kTrip) + "," + taskNow("0000000b") +
                             "," + taskNow("0000000c") + "]";
  const int undo = engine_.UndoDepth();
  const LineReply r = send(path(kTrip, "?cascade=true"), revision);
  ASSERT_EQ(r.Status, 200) << r.Body;
  EXPECT_EQ(Compact(testing::At(r.JSON, {"data", "deleted"})), before);
  // The store revision is read after the delete, so the answer must carry the new one and not the
  // one the client started from.
  EXPECT_EQ(Compact(testing::At(r.JSON, {"meta"})),
            R"({"store_revision":")" + storeRevision() + "\"}");
  EXPECT_EQ(r.ETag, "");
  // Three tasks were removed, yet one undo step covers them all.
  EXPECT_EQ(engine_.UndoDepth(), undo + 1);
  for (std::string_view id : {kTrip, "0000000b", "0000000c"}) {
    EXPECT_EQ(engine_.Request("GET", path(id)).Status, 404) << id;
  }
}

// A task without subtasks still gets 200 and a list of one when a cascade is asked for, where a
// plain delete gives 204. The request also carries the current store revision, which shows that a
// matching one is accepted.
TEST_F(DeleteTask, CascadeOfALeafAnswersTheLeaf) {
  const std::string before = "[" + taskNow(kAlone) + "]";
  const LineReply r =
      send(path(kAlone, "?cascade=true&store_revision=" + storeRevision()),
           quoted(kAlone));
  ASSERT_EQ(r.Status, 200) << r.Body;
  EXPECT_EQ(Compact(testing::At(r.JSON, {"data", "deleted"})), before);
}

// One request per check and per refusal of the store; none writes a byte
// or a step.
TEST_F(DeleteTask, EveryRefusalLeavesTheLibraryAlone) {
  struct row {
    std::string Name;
    std::string Target;
    std::string IfMatch;
    std::string Body;
    std::string Type;
    int Status;
    std::string Code;
    std::string Message;  // "" when not compared
    std::string Details;  // "" when not compared
  };
  // The valid tag for kAlone, used where the fault under test lies elsewhere in the request.
  const std::string alone = quoted(kAlone);
  const std::string fields = R"({"fields":{)";
  const std::string invalid = "One or more fields are invalid.";
  const std::string stale = "The task changed after it was loaded.";
  // The same unwanted body is 400 as JSON but 415 as plain text. A weak tag is refused while
  // reading the header, whereas "v1.x" in quotes gets past that and is refused with a different
  // message. The missing task is sent with another task's revision and still gives 404, so
  // existence is decided before the revision is compared. A chain step is refused even with
  // cascade=true, since a cascade covers descendants and not chain links.
  const std::vector<row> rows = {
      {"JSON body", path(kAlone), alone, "{}", "application/json", 400,
       "malformed_request", "DELETE requests do not accept a body.", "{}"},
      {"other body", path(kAlone), alone, "x", "text/plain", 415,
       "unsupported_media_type", "", ""},
      {"no If-Match", path(kAlone), "", "", "", 428, "missing_precondition",
       "This write requires an If-Match header.", "{}"},
      {"wildcard", path(kAlone), "*", "", "", 428, "missing_precondition",
       std::string(internal::kWildcardRefusal), "{}"},
      {"weak tag", path(kAlone), "W/" + alone, "", "", 422, "validation_failed",
       "If-Match is not a well-formed task revision.", "{}"},
      {"unknown query", path(kAlone, "?force=true"), alone, "", "", 422,
       "validation_failed", invalid,
       fields + R"("query":["unknown query field force"]}})"},
      {"repeated query", path(kAlone, "?cascade=true&cascade=true"), alone, "",
       "", 400, "malformed_request",
       "Query parameters may be supplied only once.", ""},
      {"cascade yes", path(kAlone, "?cascade=yes"), alone, "", "", 422,
       "validation_failed", invalid,
       fields + R"("cascade":["must be true or false"]}})"},
      {"cascade 1", path(kAlone, "?cascade=1"), alone, "", "", 422,
       "validation_failed", invalid,
       fields + R"("cascade":["must be true or false"]}})"},
      {"cascade empty", path(kAlone, "?cascade="), alone, "", "", 422,
       "validation_failed", invalid,
       fields + R"("cascade":["must be true or false"]}})"},
      {"store revision empty", path(kAlone, "?store_revision="), alone, "", "",
       422, "validation_failed", invalid,
       fields + R"("store_revision":["must be a non-empty revision"]}})"},
      {"store revision blank", path(kAlone, "?store_revision=%20"), alone, "",
       "", 422, "validation_failed", invalid,
       fields + R"("store_revision":["must be a non-empty revision"]}})"},
      // The store's refusals.
      {"stale store revision", path(kAlone, "?store_revision=s1.stale"), alone,
       "", "", 412, "stale_revision", stale, ""},
      {"stale task revision", path(kAlone), quoted("0000000c"), "", "", 412,
       "stale_revision", stale, ""},
      {"malformed revision", path(kAlone), "\"v1.x\"", "", "", 422,
       "validation_failed", "malformed expected_revision", "{}"},
      {"no such task", path("0123abcd"), alone, "", "", 404, "not_found",
       "No task with that id.", "{}"},
      {"a section", path("00000001"), alone, "", "", 422, "validation_failed",
       "delete targets tasks", "{}"},
      {"a chain step", path(kChained, "?cascade=true"), quoted(kChained), "",
       "", 422, "validation_failed",
       "clear the chain, flow or weather hold before deleting its steps", "{}"},
      {"descendants", path(kTrip), quoted(kTrip), "", "", 409, "conflict", "",
       ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    // Taken anew for each row, so a failure is pinned to the row that added a step.
    const int undo = engine_.UndoDepth();
    const LineReply got = engine_.ExpectUnchanged(
        [&] { return send(r.Target, r.IfMatch, r.Body, r.Type); });
    EXPECT_EQ(engine_.UndoDepth(), undo);
    testing::ExpectError(got, r.Status, r.Code, r.Message, r.Details);
  }
}

// Both stale refusals carry the task as it stands and its revision.
TEST_F(DeleteTask, StaleRefusalsShowTheCurrentTask) {
  for (const std::string& target :
       {path(kAlone, "?store_revision=s1.stale"), path(kAlone)}) {
    SCOPED_TRACE(target);
    // Makes one thing stale at a time. The plain target gets the tag of another task; the target
    // with a store revision gets the right tag, so only the store revision can be the cause.
    const std::string if_match =
        target == path(kAlone) ? quoted("0000000c") : quoted(kAlone);
    const LineReply r = send(target, if_match);
    EXPECT_EQ(r.Status, 412) << r.Body;
    // The refused delete left the task in place, so it can be read after the reply and compared.
    EXPECT_EQ(Compact(testing::At(r.JSON, {"error", "details", "current"})),
              taskNow(kAlone));
    EXPECT_EQ(r.ETag, quoted(kAlone));
  }
}

// Eight clients delete the same task with the same valid tag, over real connections.
TEST(DeleteTaskLoopback, ConcurrentDeletesRemoveTheTaskOnce) {
  WriteEngine engine(library());
  engine.Serve();
  const std::string revision = "\"" + engine.Revision(kAlone) + "\"";
  const int undo = engine.UndoDepth();
  constexpr int kClients = 8;
  const std::vector<testing::Reply> replies =
      engine.Concurrently(kClients, [&](int) {
        return engine.HTTPRequest("DELETE", path(kAlone), revision, "");
      });
  int deleted = 0;
  for (const testing::Reply& r : replies) {
    if (r.Status == 204) {
      ++deleted;
      continue;
    }
    // The losers sent a revision that was right when they read it, but the task no longer exists
    // when their turn comes, so the answer is 404 and not 412.
    EXPECT_EQ(r.Status, 404) << r.Body;
    EXPECT_NE(r.Body.find(R"("message":"No task with that id.")"),
              std::string::npos)
        << r.Body;
  }
  EXPECT_EQ(deleted, 1);
  // Seven refusals must add nothing to the undo history.
  EXPECT_EQ(engine.UndoDepth(), undo + 1);
}

}  // namespace
}  // namespace zorvil::api
