/*
 * Drives the activate route against a seeded library and compares each reply with what the store
 * then holds: revisions, undo depth and the text of tasks.jsonl. The success tests take one kind
 * of waiting task each, and a table of bad requests shows that refusals change nothing. The last
 * test serves real HTTP and races eight clients on one revision.
 */
#include "api/activate.h"

#include <fstream>
#include <string>
#include <vector>

#include "api/request.h"
#include "api/test_write.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::LineReply;
using testing::TextAt;
using testing::WriteEngine;

// Today is 2024-03-10.
constexpr char kHeld[] = "0000000a";
// Three days before 2024-03-20 is 2024-03-17, still ahead of today, so the task is waiting when
// the test starts.
constexpr char kRent[] = "0000000b";   // a lead time before its deadline
constexpr char kLater[] = "0000000c";  // scheduled for next week
// Never activated itself: its revision serves as a well-formed If-Match value that does not match
// kHeld.
constexpr char kPlain[] = "0000000d";

// Later carries both a scheduled date and a deadline, so its test can tell which of the two
// activation removes.
std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task(kHeld, "000000f1", "TODO", "Wait", R"(,"tags":["defer"])") +
         Task(kRent, "000000f1", "TODO", "Rent",
              R"(,"lead":"3d","deadline":"2024-03-20")") +
         Task(kLater, "000000f1", "TODO", "Later",
              R"(,"scheduled":"2024-03-17","deadline":"2024-03-30")") +
         Task(kPlain, "000000f1", "TODO", "Dig");
}

// The id is not checked, so an unknown one such as 0000dead gives a usable path, and a query can
// be appended to the result.
std::string path(std::string_view id) {
  return "/api/v1/tasks/" + std::string(id) + "/activate";
}

// The task's line in the live file.
std::string lineOf(WriteEngine& engine, std::string_view id) {
  std::ifstream in(engine.Library().Path("tasks.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    // The closing quote is part of the search, so an id matches only as a whole. The match is on
    // raw text and relies on the file having no space after the colon.
    if (line.find("\"id\":\"" + std::string(id) + "\"") != std::string::npos) {
      return line;
    }
  }
  return "";
}

// Each test gets a fresh engine and library, so an activation in one cannot affect another.
class Activate : public ::testing::Test {
 protected:
  WriteEngine engine_{library()};

  // Sends the task's revision as it is at the moment of the call, so the precondition holds and
  // the test sees only the effect of activation.
  LineReply activate(std::string_view id) {
    return engine_.Request("POST", path(id), engine_.Revision(id));
  }
};

TEST_F(Activate, TakesTheTaskOffHold) {
  // Read before the request, so that the later check counts the steps this one activation adds,
  // whatever the depth was at the start.
  const int undo = engine_.UndoDepth();
  const LineReply got = activate(kHeld);
  ASSERT_EQ(got.Status, 200) << got.Body;
  EXPECT_FALSE(testing::At(got.JSON, {"data", "deferred"})->Boolean);
  EXPECT_TRUE(testing::At(got.JSON, {"meta", "changed"})->Boolean);
  EXPECT_EQ(testing::At(got.JSON, {"meta", "effects"}), nullptr);
  // Both revisions are read back after the write: the ETag must name the task's new revision, not
  // the one that was sent.
  EXPECT_EQ(got.ETag, engine_.Revision(kHeld));
  EXPECT_EQ(TextAt(got.JSON, {"meta", "store_revision"}),
            engine_.State().Revision);
  EXPECT_EQ(engine_.UndoDepth(), undo + 1);
  EXPECT_THAT(lineOf(engine_, kHeld),
              ::testing::Not(::testing::HasSubstr("defer")));
}

TEST_F(Activate, ALeadTimeIsSkippedAndTheDatesStay) {
  const LineReply got = activate(kRent);
  ASSERT_EQ(got.Status, 200) << got.Body;
  EXPECT_EQ(TextAt(got.JSON, {"data", "deadline"}), "2024-03-20");
  EXPECT_EQ(TextAt(got.JSON, {"data", "lead"}), "3d");
  // The reply still shows the lead time, so the stored line is where the skip can be seen:
  // lead_skip holds the deadline whose lead time is passed over, here 2024-03-20.
  const std::string line = lineOf(engine_, kRent);
  EXPECT_THAT(line, ::testing::HasSubstr(R"("lead_skip":"2024-03-20")"));
  EXPECT_THAT(line, ::testing::HasSubstr(R"("deadline":"2024-03-20")"));
}

TEST_F(Activate, ALaterDateGoesAndTheDeadlineStays) {
  const LineReply got = activate(kLater);
  ASSERT_EQ(got.Status, 200) << got.Body;
  // The reply keeps the key with a null value, while the stored line drops it altogether.
  EXPECT_EQ(testing::At(got.JSON, {"data", "scheduled"})->Kind,
            json::ValueKind::kNull);
  EXPECT_EQ(TextAt(got.JSON, {"data", "deadline"}), "2024-03-30");
  EXPECT_THAT(lineOf(engine_, kLater),
              ::testing::Not(::testing::HasSubstr("scheduled")));
}

// One refused request per check of the route and per refusal of the store;
// none writes a byte or a step.
TEST_F(Activate, EveryRefusalLeavesTheLibraryAlone) {
  // Read once for the whole table: they stay current because no row may write.
  const std::string held = engine_.Revision(kHeld);
  const std::string plain = engine_.Revision(kPlain);
  struct row {
    std::string Name;
    std::string Path;
    std::string IfMatch;
    std::string Body;
    int Status;
    std::string Message;
  };
  // Apart from the missing task, each row spoils one part of an otherwise good request, so the
  // message shows which check answered. Even an empty object counts as a body, and a revision
  // taken from another task is stale (412) rather than malformed (422).
  const std::vector<row> rows = {
      {"malformed id", "/api/v1/tasks/0000000G/activate", held, "", 400,
       "The task id is malformed."},
      {"query", path(kHeld) + "?now=1", held, "", 422,
       "One or more fields are invalid."},
      {"body", path(kHeld), held, "{}", 400,
       "Activate requests do not accept a body."},
      {"no precondition", path(kHeld), "", "", 428,
       "This write requires an If-Match header."},
      {"wildcard", path(kHeld), "*", "", 428,
       std::string(internal::kWildcardRefusal)},
      {"two tags", path(kHeld), held + "\", \"" + held, "", 422,
       "If-Match is not a well-formed task revision."},
      {"malformed revision", path(kHeld), "v1.x", "", 422,
       "malformed expected_revision"},
      {"stale", path(kHeld), plain, "", 412,
       "The task changed after it was loaded."},
      {"missing task", path("0000dead"), held, "", 404,
       "No task with that id."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    const LineReply got = engine_.ExpectUnchanged(
        [&] { return engine_.Request("POST", r.Path, r.IfMatch, r.Body); });
    EXPECT_EQ(got.Status, r.Status) << got.Body;
    EXPECT_EQ(TextAt(got.JSON, {"error", "message"}), r.Message);
  }
}

// Eight clients hold the same revision, so whichever write comes first makes it stale for the
// other seven: one 200, seven 412 and a single undo step.
TEST(ActivateLoopback, EightActivationsOfOneRevision) {
  WriteEngine engine(library());
  engine.Serve();
  constexpr int kClients = 8;
  // Taken before any client starts; reading it inside the lambda could give a late client the new
  // revision and a second success.
  const std::string revision = engine.Revision(kHeld);
  const int undo = engine.UndoDepth();
  const std::vector<testing::Reply> replies =
      engine.Concurrently(kClients, [&](int) {
        return engine.HTTPRequest("POST", path(kHeld), "\"" + revision + "\"",
                                  "");
      });
  int ok = 0;
  // All replies are in by now, so this is the revision left by the one write that succeeded.
  const std::string now = engine.Revision(kHeld);
  for (const testing::Reply& r : replies) {
    if (r.Status == 200) {
      ++ok;
      EXPECT_EQ(r.Get("Etag"), "\"" + now + "\"");
      continue;
    }
    // A loser is told the current state of the task, already off hold, along with its new ETag, so
    // it need not fetch the task again.
    EXPECT_EQ(r.Status, 412) << r.Body;
    const json::Decoded d = *json::Decode(r.Body);
    EXPECT_EQ(TextAt(d, {"error", "details", "current", "id"}), kHeld);
    EXPECT_FALSE(
        testing::At(d, {"error", "details", "current", "deferred"})->Boolean);
    EXPECT_EQ(r.Get("Etag"), "\"" + now + "\"");
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(engine.UndoDepth(), undo + 1);
}

}  // namespace
}  // namespace zorvil::api
