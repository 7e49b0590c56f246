/*
 * Checks the history answers at three levels. Table tests feed made-up store results to the answer
 * builders and compare status and body in full. One test sends requests through a router whose app
 * has no journal. The HistoryRoutes fixture then runs a real library in which renames fill the
 * journal, steps name the revision they were read at, and refused steps must leave the files and
 * the undo depth as they were. The last tests race two undos and send randomly damaged bodies.
 */
#include "api/history.h"

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/test_app.h"
#include "api/test_write.h"
#include "application/store.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using store::HistoryOutcome;
using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::Compact;
using testing::LineReply;
using testing::TextAt;
using testing::WriteEngine;

// A reason that must reach the client word for word. Others in the tables, such as "io error" and
// "disk full", must come out as the general retry message instead.
constexpr char kLock[] = "lock timeout after 5s: /lib/.tasks.lock";

// One section with one task under it. The fixture starts from this text, and the task's id is the
// one that rename writes to.
std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task("0000000a", "000000f1", "TODO", "Dig");
}

// The revision is pasted in without escaping, so it must hold no quote or backslash.
std::string body(const std::string& revision) {
  return R"({"store_revision":")" + revision + "\"}";
}

// A result as the client receives it.
struct answer {
  int Status = 0;
  std::string Body;
  // Whether an entity tag header was sent. History answers must have none, as they carry their
  // revision in the body.
  bool ETag = false;
};
// The request id is fixed to req_1, the same one errorBody writes, so whole bodies can be compared
// as text.
answer answerOf(internal::routeResult result) {
  const Response r = internal::buildResponse(std::move(result), "req_1");
  answer out{r.Status, r.Body.value_or(""), false};
  // The name is matched by exact case, so a header spelled "ETag" would not be counted.
  for (const Header& h : r.Headers) out.ETag |= h.Name == "Etag";
  return out;
}

// The details are pasted as raw JSON, so "{}" becomes an empty object. The code and message are
// quoted but not escaped and must need no escaping.
std::string errorBody(std::string_view code, std::string_view message,
                      std::string_view details) {
  return R"({"error":{"code":")" + std::string(code) + R"(","message":")" +
         std::string(message) + R"(","details":)" + std::string(details) +
         R"(,"request_id":"req_1"}})";
}

// Covers a missing peek, both refusals a peek can carry, and the successes with and without
// labels.
TEST(HistoryAnswers, EveryPeekCase) {
  struct row {
    const char* Name;
    std::optional<store::HistoryPeek> Peek;
    int Status;
    std::string Body;
  };
  // Fields a row leaves out keep their defaults, so a row names just what it is about. The last
  // row pins that an empty label is still a label: Redo set to "" is written as "", where an unset
  // one is written as null.
  const std::vector<row> rows = {
      {"no journal planner", std::nullopt, 501,
       errorBody("not_implemented",
                 "This build cannot read the undo history \u2014 the store has "
                 "no journal planner.",
                 "{}")},
      {"unsupported schema",
       store::HistoryPeek{.StoreRevision = "s1.x", .UnsupportedSchema = true},
       503,
       errorBody("unsupported_schema_version",
                 "The task store declares a schema version this build does "
                 "not implement.",
                 R"({"supported_version":2})")},
      {"lock timeout", store::HistoryPeek{.Unavailable = kLock}, 503,
       errorBody("unavailable", kLock, "{}")},
      {"other unavailability", store::HistoryPeek{.Unavailable = "io error"},
       503,
       errorBody("unavailable", "The task store is unavailable; retry.", "{}")},
      {"nothing either way", store::HistoryPeek{.StoreRevision = "s1.x"}, 200,
       R"({"data":{"undo":null,"redo":null,"store_revision":"s1.x"},)"
       R"("meta":{"store_revision":"s1.x"}})"},
      {"both labels, no revision",
       store::HistoryPeek{.Undo = "edit: Dig", .Redo = ""}, 200,
       R"({"data":{"undo":"edit: Dig","redo":"","store_revision":""},)"
       R"("meta":{"store_revision":null}})"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    const answer a = answerOf(internal::historyPeekAnswer(r.Peek));
    EXPECT_EQ(a.Status, r.Status);
    EXPECT_EQ(a.Body, r.Body);
    EXPECT_FALSE(a.ETag);
  }
}

// Each step result is listed as outcome, label, revision. For kUnavailable the label position
// holds the reason, which is why kLock stands there.
TEST(HistoryAnswers, EveryStepOutcome) {
  struct row {
    const char* Name;
    std::optional<store::HistoryStepResult> Step;
    const char* Verb;
    int Status;
    std::string Body;
  };
  // The verbs vary between rows because the verb becomes part of some messages: "redo" with kEmpty
  // has to read "Nothing to redo."
  const std::vector<row> rows = {
      {"no journal planner", std::nullopt, "redo", 501,
       errorBody("not_implemented",
                 "This build cannot redo \u2014 the store has no journal "
                 "planner.",
                 "{}")},
      {"ok", store::HistoryStepResult{HistoryOutcome::kOK, "edit", "s1.b"},
       "undo", 200,
       R"({"data":{"label":"edit","store_revision":"s1.b"},)"
       R"("meta":{"store_revision":"s1.b"}})"},
      {"ok without a revision",
       store::HistoryStepResult{HistoryOutcome::kOK, "edit", ""}, "undo", 200,
       R"({"data":{"label":"edit","store_revision":""},)"
       R"("meta":{"store_revision":null}})"},
      {"empty", store::HistoryStepResult{HistoryOutcome::kEmpty, "", ""},
       "redo", 409,
       errorBody("conflict", "Nothing to redo.", R"({"reason":"empty"})")},
      {"journal conflict",
       store::HistoryStepResult{HistoryOutcome::kConflict, "edit", ""}, "undo",
       409,
       errorBody("conflict",
                 "The task files changed outside the journal since that edit; "
                 "refusing to undo it.",
                 R"({"reason":"journal_conflict","label":"edit"})")},
      {"stale", store::HistoryStepResult{HistoryOutcome::kStale, "", "s1.now"},
       "undo", 409,
       errorBody(
           "conflict",
           "The store changed since that revision; refetch and retry.",
           R"({"reason":"stale_store_revision","store_revision":"s1.now"})")},
      {"unsupported schema",
       store::HistoryStepResult{HistoryOutcome::kUnsupportedSchema, "", ""},
       "undo", 503,
       errorBody("unsupported_schema_version",
                 "The task store declares a schema version this build does "
                 "not implement.",
                 R"({"supported_version":2})")},
      {"lock timeout",
       store::HistoryStepResult{HistoryOutcome::kUnavailable, kLock, ""},
       "undo", 503, errorBody("unavailable", kLock, "{}")},
      {"other unavailability",
       store::HistoryStepResult{HistoryOutcome::kUnavailable, "disk full", ""},
       "redo", 503,
       errorBody("unavailable", "The task store is unavailable; retry.", "{}")},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    const answer a = answerOf(internal::historyStepAnswer(r.Step, r.Verb));
    EXPECT_EQ(a.Status, r.Status);
    EXPECT_EQ(a.Body, r.Body);
    EXPECT_FALSE(a.ETag);
  }
}

// The builders' 501 is checked again here through Handle, which also proves that the three paths
// are routed and that each passes its own verb.
TEST(HistoryRoutesWithoutJournal, AnswerNotImplementedThroughTheRouter) {
  Options o;
  o.App = testing::BareApp();
  // Reports a sound library without reading a file, so the answers under test do not depend on
  // one.
  o.Read = [] {
    CheckedRead r;
    r.Status = "ok";
    return std::make_pair(std::move(r), absl::OkStatus());
  };
  auto server = New(std::move(o));
  ASSERT_TRUE(server.ok()) << server.status();
  const auto send = [&](std::string method, std::string target,
                        std::string_view text) {
    Request r{
        std::move(method), std::move(target), {{"Host", "127.0.0.1:4747"}}};
    // Declared outside the if because the request keeps only a pointer to it. It has to live until
    // Handle has returned.
    TextBody body(text);
    if (!text.empty()) {
      r.Headers.push_back({"Content-Type", "application/json"});
      r.Body = &body;
    }
    return (*server)->Handle(r);
  };
  const struct {
    std::string Method, Target, Body, Message;
  } rows[] = {
      {"GET", "/api/v1/history", "",
       "This build cannot read the undo history \u2014 the store has no "
       "journal planner."},
      {"POST", "/api/v1/history/undo", body("s1.x"),
       "This build cannot undo \u2014 the store has no journal planner."},
      {"POST", "/api/v1/history/redo", body("s1.x"),
       "This build cannot redo \u2014 the store has no journal planner."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Target);
    const Response r = send(row.Method, row.Target, row.Body);
    EXPECT_EQ(r.Status, 501);
    absl::StatusOr<json::Decoded> d = json::Decode(r.Body.value_or(""));
    ASSERT_TRUE(d.ok()) << d.status();
    EXPECT_EQ(TextAt(*d, {"error", "code"}), "not_implemented");
    EXPECT_EQ(TextAt(*d, {"error", "message"}), row.Message);
  }
}

// The test framework builds a new fixture object for every test, so each starts with its own
// engine and a journal that holds no renames yet.
class HistoryRoutes : public ::testing::Test {
 protected:
  WriteEngine engine_{library()};

  LineReply history() { return engine_.Request("GET", "/api/v1/history"); }
  // Asks the route itself, so the value is the revision at the moment of the call. Tests that need
  // an outdated one store the result before a later rename.
  std::string storeRevision() {
    return TextAt(history().JSON, {"data", "store_revision"});
  }
  // A title change, one step in the journal.
  void rename(std::string_view title) {
    // The task's revision is asked for anew on each call, because the rename before it has changed
    // the task. This lets renames follow one another.
    const LineReply r = engine_.Request(
        "PATCH", "/api/v1/tasks/0000000a", engine_.Revision("0000000a"),
        R"({"title":")" + std::string(title) + "\"}");
    // A failed ASSERT leaves only this helper, and the calling test carries on after it.
    ASSERT_EQ(r.Status, 200) << r.Body;
  }
  // The payload is sent as given, so callers can pass bodies the route must refuse. The empty
  // argument is the place where rename passes a task revision; a step names its revision in the
  // body instead.
  LineReply step(std::string_view verb, std::string_view payload) {
    return engine_.Request("POST", "/api/v1/history/" + std::string(verb), "",
                           payload);
  }
};

TEST_F(HistoryRoutes, AFreshLibraryHasNothingToUndoOrRedo) {
  const LineReply r = history();
  EXPECT_EQ(r.Status, 200) << r.Body;
  EXPECT_EQ(r.ETag, "");
  const std::string revision = TextAt(r.JSON, {"meta", "store_revision"});
  EXPECT_TRUE(revision.starts_with("s1.")) << r.Body;
  // The expected text is built from the revision found in meta, so this also proves that data and
  // meta agree.
  EXPECT_EQ(
      Compact(testing::At(r.JSON, {"data"})),
      R"({"undo":null,"redo":null,"store_revision":")" + revision + "\"}");
  // The peek takes no query fields, and even a harmless x=1 is refused rather than ignored.
  const LineReply query = engine_.Request("GET", "/api/v1/history?x=1");
  EXPECT_EQ(query.Status, 422);
  EXPECT_EQ(Compact(testing::At(query.JSON, {"error", "details"})),
            R"({"fields":{"query":["unknown query field x"]}})");
}

// Follows one edit through the journal: after the rename it can be undone, after the undo it can
// be redone, and the live file is compared at both ends.
TEST_F(HistoryRoutes, UndoAndRedoWalkTheJournal) {
  const testing::LibraryState before = engine_.State();
  rename("Dug");
  const testing::LibraryState written = engine_.State();
  ASSERT_TRUE(written.Undo.has_value());
  // The label is read from the engine and not spelled out, so the test holds whatever wording the
  // store gives an edit.
  const std::string label = *written.Undo;
  LineReply peek = history();
  EXPECT_EQ(TextAt(peek.JSON, {"data", "undo"}), label);
  EXPECT_EQ(testing::At(peek.JSON, {"data", "redo"})->Kind,
            json::ValueKind::kNull);

  // The undo must name the revision the rename left behind; the one from before the rename would
  // be stale.
  const LineReply undone = step("undo", body(written.Revision));
  ASSERT_EQ(undone.Status, 200) << undone.Body;
  EXPECT_EQ(undone.ETag, "");
  const testing::LibraryState after_undo = engine_.State();
  EXPECT_EQ(after_undo.Live, before.Live);
  // The answer carries the revision after the step. A client can use it for its next step without
  // another peek, as the redo below does with the same value.
  EXPECT_EQ(Compact(testing::At(undone.JSON, {"data"})),
            R"({"label":")" + label + R"(","store_revision":")" +
                after_undo.Revision + "\"}");
  EXPECT_EQ(TextAt(undone.JSON, {"meta", "store_revision"}),
            after_undo.Revision);
  // The step has crossed over: the label that stood under undo now stands under redo.
  EXPECT_EQ(after_undo.Redo, label);

  const LineReply redone = step("redo", body(after_undo.Revision));
  ASSERT_EQ(redone.Status, 200) << redone.Body;
  EXPECT_EQ(engine_.State().Live, written.Live);
  EXPECT_EQ(TextAt(redone.JSON, {"data", "label"}), label);
}

// Each refusal leaves both files, the journal and its cursor alone.
TEST_F(HistoryRoutes, RefusedStepsChangeNothing) {
  // Three renames leave steps to undo and none to redo. The undo rows are thus refused for their
  // request and not for an empty journal, while the redo row with a current revision meets an
  // empty side.
  rename("Dug");
  rename("Dog");
  // Taken after the second rename, so the third one makes it outdated.
  const std::string older = storeRevision();
  rename("Dig again");
  const std::string current = storeRevision();
  ASSERT_NE(older, current);

  struct row {
    const char* Name;
    std::string Verb;
    std::string Path;  // of the request line; "" for the verb's route
    std::string Body;
    int Status;
    std::string Message;
    std::string Details;
  };
  const std::string invalid = "One or more fields are invalid.";
  // The first rows fail while the request is checked, with 422 or 400. The last three are well
  // formed and are refused with 409. A leading space is enough for that: the revision is compared
  // untrimmed, so " " before the current one counts as stale. The stale rows must report the
  // current revision, not the one sent.
  const std::vector<row> rows = {
      {"no revision", "undo", "", "{}", 422, invalid,
       R"({"fields":{"store_revision":["is required"]}})"},
      {"empty revision", "undo", "", R"({"store_revision":""})", 422, invalid,
       R"({"fields":{"store_revision":["must be a non-empty string"]}})"},
      {"number", "redo", "", R"({"store_revision":7})", 422, invalid,
       R"({"fields":{"store_revision":["must be a non-empty string"]}})"},
      {"null", "undo", "", R"({"store_revision":null})", 422, invalid,
       R"({"fields":{"store_revision":["must be a non-empty string"]}})"},
      {"unknown member", "undo", "",
       R"({"store_revision":")" + current + R"(","label":"x"})", 422, invalid,
       R"({"fields":{"unknown":["unknown request field label"]}})"},
      {"query", "undo", "/api/v1/history/undo?x=1", body(current), 422, invalid,
       R"({"fields":{"query":["unknown query field x"]}})"},
      {"not an object", "undo", "", "[]", 400,
       "The request body must be a JSON object.", "{}"},
      {"untrimmed revision", "undo", "", body(" " + current), 409,
       "The store changed since that revision; refetch and retry.",
       R"({"reason":"stale_store_revision","store_revision":")" + current +
           "\"}"},
      {"older revision", "undo", "", body(older), 409,
       "The store changed since that revision; refetch and retry.",
       R"({"reason":"stale_store_revision","store_revision":")" + current +
           "\"}"},
      {"nothing to redo", "redo", "", body(current), 409, "Nothing to redo.",
       R"({"reason":"empty"})"},
  };
  // Read once before the loop and compared after every row, so a row that moved the journal cannot
  // be hidden by a later one.
  const int depth = engine_.UndoDepth();
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    const std::string path =
        r.Path.empty() ? "/api/v1/history/" + r.Verb : r.Path;
    // The request runs inside the check, which compares the library around it and hands back the
    // reply for the tests below.
    const LineReply reply = engine_.ExpectUnchanged(
        [&] { return engine_.Request("POST", path, "", r.Body); });
    EXPECT_EQ(reply.Status, r.Status) << reply.Body;
    EXPECT_EQ(TextAt(reply.JSON, {"error", "message"}), r.Message);
    EXPECT_EQ(Compact(testing::At(reply.JSON, {"error", "details"})),
              r.Details);
    EXPECT_EQ(reply.ETag, "");
    EXPECT_EQ(engine_.UndoDepth(), depth);
  }
}

TEST_F(HistoryRoutes, FilesChangedOutsideTheJournalAreLeftAlone) {
  rename("Dug");
  // Saved before the file is overwritten, since the refusal has to name the journal's edit.
  const std::string label = *engine_.State().Undo;
  // Writes the file without going through the engine. The new text has a second task and also the
  // old title "Dig", so it is not what the rename left.
  engine_.Library().Write(
      "tasks.jsonl", library() + Task("0000000b", "000000f1", "TODO", "Sow"));
  const int depth = engine_.UndoDepth();
  // The revision is read after the outside write and is therefore current. The stale check passes,
  // and the refusal can only come from the journal finding other files than it recorded.
  const LineReply r = engine_.ExpectUnchanged(
      [&] { return step("undo", body(storeRevision())); });
  EXPECT_EQ(r.Status, 409) << r.Body;
  EXPECT_EQ(TextAt(r.JSON, {"error", "message"}),
            "The task files changed outside the journal since that edit; "
            "refusing to undo it.");
  EXPECT_EQ(Compact(testing::At(r.JSON, {"error", "details"})),
            R"({"reason":"journal_conflict","label":")" + label + "\"}");
  EXPECT_EQ(engine_.UndoDepth(), depth);
}

// The peek and the step need no sound read of the library first: the
// store answers for a file of a newer schema itself.
TEST_F(HistoryRoutes, AnUnsupportedSchemaIsTheStoresAnswer) {
  // A meta line with version 9, where this build supports version 2.
  engine_.Library().Write("tasks.jsonl", "{\"type\":\"meta\",\"version\":9}\n");
  const std::string details = R"({"supported_version":2})";
  const LineReply peek = history();
  EXPECT_EQ(peek.Status, 503);
  EXPECT_EQ(TextAt(peek.JSON, {"error", "code"}), "unsupported_schema_version");
  EXPECT_EQ(Compact(testing::At(peek.JSON, {"error", "details"})), details);
  // The revision s1.x matches nothing here, yet the answer is the schema refusal and not a stale
  // one: the schema is judged first.
  const LineReply undo =
      engine_.ExpectUnchanged([&] { return step("undo", body("s1.x")); });
  EXPECT_EQ(undo.Status, 503);
  EXPECT_EQ(Compact(testing::At(undo.JSON, {"error", "details"})), details);
}

// Two renames leave two steps, so the losing undo would have something to undo. Only the revision
// it names keeps it from taking a second step.
TEST_F(HistoryRoutes, TwoUndosOfOneRevisionTakeOneStep) {
  rename("Dug");
  rename("Dog");
  const std::string revision = storeRevision();
  const int depth = engine_.UndoDepth();
  engine_.Serve();
  const std::vector<testing::Reply> replies = engine_.Concurrently(2, [&](int) {
    return engine_.HTTPRequest("POST", "/api/v1/history/undo", "",
                               body(revision));
  });
  std::vector<int> statuses;
  for (const testing::Reply& r : replies) statuses.push_back(r.Status);
  // Either request may win, so the statuses are sorted before they are compared.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
  // Read once both requests are answered. As one step was taken, this is the revision the winner
  // left, and the loser must have been told exactly that one.
  const std::string now = storeRevision();
  for (const testing::Reply& r : replies) {
    if (r.Status != 409) continue;
    EXPECT_NE(r.Body.find(R"("details":{"reason":"stale_store_revision",)"
                          R"("store_revision":")" +
                          now + "\"}"),
              std::string::npos)
        << r.Body;
  }
  EXPECT_EQ(engine_.UndoDepth(), depth - 1);
}

// Step bodies damaged at random: every answer is one JSON document with a
// status the routes give, and only a 200 moves the journal, by one step.
TEST_F(HistoryRoutes, DamagedStepBodies) {
  // Gives the random steps a journal of some depth, so that undos can succeed several times and
  // redos have something to return to.
  for (const char* title : {"A", "B", "C", "D"}) rename(title);
  // Pieces that break JSON in different ways: lone brackets and quotes, an escape cut short, a
  // number too large for a double, a byte that is not UTF-8, a repeated key and deep nesting.
  const std::vector<std::string> fragments = {"null",
                                              "{",
                                              "}",
                                              "[",
                                              "]",
                                              ",",
                                              ":",
                                              "\"",
                                              "\\",
                                              "\\u00",
                                              "1e999",
                                              "true",
                                              "\"\"",
                                              "\" \"",
                                              "\"\xff\"",
                                              "\"\xe2\x80\xa8\"",
                                              "\"store_revision\":",
                                              "[[[[[[[["};
  // No 5xx status is in the set, so a damaged body that ends in a server error fails the test.
  const std::set<int> statuses = {200, 400, 409, 413, 415, 422};
  // The fixed seed makes every run draw the same numbers, so a failing round can be repeated.
  std::mt19937 rng(20240312);
  // Taken before the loop, so it is still the current revision until the first step succeeds.
  const std::string older = storeRevision();
  for (int round = 0; round < 300; ++round) {
    // Read again each round, because a 200 in the round before has changed it.
    const std::string current = storeRevision();
    const std::string verb = rng() % 2 == 0 ? "undo" : "redo";
    // Damage starts from a body that would pass, one with the loop's starting revision and one
    // with null, so that some rounds get past the field checks and reach the journal.
    const std::string payload = testing::DamagedBody(
        rng, {body(current), body(older), R"({"store_revision":null})"},
        fragments);
    // A payload that is not one whole JSON value is replaced by an empty one, so just whole values
    // are put into the frame.
    const std::string line =
        WriteEngine::Frame("POST", "/api/v1/history/" + verb, "",
                           testing::WholeJSON(payload) ? payload : "");
    // Prints the exact line sent when a check in this round fails.
    SCOPED_TRACE(line);
    const testing::LibraryState before = engine_.State();
    const int depth = engine_.UndoDepth();
    const LineReply reply = engine_.Line(line);
    EXPECT_TRUE(statuses.contains(reply.Status))
        << reply.Status << " " << reply.Body;
    EXPECT_TRUE(testing::WholeJSON(reply.Body)) << reply.Body;
    if (reply.Status == 200) {
      // With a depth of 3, an undo must leave 2 and a redo 4.
      EXPECT_EQ(engine_.UndoDepth(), depth + (verb == "undo" ? -1 : 1));
      // The step must also leave a library that can still be read.
      EXPECT_EQ(engine_.Request("GET", "/api/v1/meta").Status, 200);
    } else {
      // For any other status the live file, both labels and the depth must be as they were before
      // the line was sent.
      const testing::LibraryState after = engine_.State();
      EXPECT_EQ(after.Live, before.Live);
      EXPECT_EQ(after.Undo, before.Undo);
      EXPECT_EQ(after.Redo, before.Redo);
      EXPECT_EQ(engine_.UndoDepth(), depth);
    }
  }
}

}  // namespace
}  // namespace zorvil::api
