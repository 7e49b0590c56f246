/*
 * Exercises the HTTP routes that hand a task to a person or to the agent pool, and the claim, work
 * reference, note, release and undelegate steps that can follow. The fixture builds an engine from
 * a small library holding an undelegated, a ready, a claimed and a reserved task, and its helpers
 * send writes under the task's current revision. The refusal tables run inside ExpectUnchanged,
 * while the success tests chain requests, so later steps there rely on the state left by earlier
 * ones. The last test serves the same library over loopback and races four clients for one task.
 */
#include "api/delegation.h"

#include <string>
#include <vector>

#include "api/test_write.h"
#include "gmock/gmock.h"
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

constexpr char kPlain[] = "0000000a";     // not delegated
constexpr char kReady[] = "0000000d";     // in the agent pool
constexpr char kClaimed[] = "0000000e";   // claimed by w1
constexpr char kReserved[] = "0000000f";  // in the pool, for scout only
// Spliced into the claimed task and into the expected conflict answers, so a refusal has to repeat
// the stored time exactly.
constexpr char kClaimedAt[] = "2024-03-01T10:00:00Z";

// All four tasks sit in the one section. The last argument of Task is raw JSON that starts with a
// comma, because it continues the members of the task's object; kPlain passes none and so starts
// without a delegation. Changing a status, assignee or agent here changes which refusal the tests
// below get.
std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task(kPlain, "000000f1", "TODO", "Dig") +
         Task(kReady, "000000f1", "TODO", "Scan",
              R"(,"delegation":{"kind":"agent","mode":"research",)"
              R"("status":"ready","at":"2024-03-01T09:00:00Z"})") +
         Task(kClaimed, "000000f1", "TODO", "Sift",
              R"(,"delegation":{"kind":"agent","mode":"research",)"
              R"("status":"claimed","assignee":"w1","at":")" +
                  std::string(kClaimedAt) + R"("})") +
         Task(
             kReserved, "000000f1", "TODO", "Map",
             R"(,"delegation":{"kind":"agent","mode":"research",)"
             R"("status":"ready","at":"2024-03-01T09:00:00Z","agent":"scout"})");
}

// The word is the last path segment: path("0000000d", "claim") gives
// "/api/v1/tasks/0000000d/claim". A query string can be appended to the result, as the first row
// of the refusal table does.
std::string path(std::string_view id, std::string_view word) {
  return "/api/v1/tasks/" + std::string(id) + "/" + std::string(word);
}

// GoogleTest constructs the fixture anew for each test, so a delegation written in one test is not
// seen by the next.
class Delegation : public ::testing::Test {
 protected:
  WriteEngine engine_{library()};

  // An empty if_match means "use the task's current revision", read just before the request. That
  // keeps chained writes from going stale, but it also means this helper cannot send a request
  // without a revision; the tests for a missing one call engine_.Request directly.
  LineReply post(std::string_view id, std::string_view word,
                 std::string_view body, std::string_view if_match = "") {
    return engine_.Request("POST", path(id, word),
                           if_match.empty() ? engine_.Revision(id) : if_match,
                           body);
  }
  // Reads the revision afresh as post does, but has no parameter to override it.
  LineReply put(std::string_view id, std::string_view word,
                std::string_view body) {
    return engine_.Request("PUT", path(id, word), engine_.Revision(id), body);
  }
  static std::string delegation(const LineReply& r) {
    return Compact(testing::At(r.JSON, {"data", "delegation"}));
  }
};

// The requests here carry the current revision, so the 409 answers come from the state of the
// claim and not from a stale If-Match, which would be 412.
TEST_F(Delegation, ClaimOfAClaimedTaskNamesTheHolder) {
  const LineReply taken = engine_.ExpectUnchanged(
      [&] { return post(kClaimed, "claim", R"({"worker":"w2"})"); });
  EXPECT_EQ(taken.Status, 409) << taken.Body;
  EXPECT_EQ(TextAt(taken.JSON, {"error", "code"}), "conflict");
  EXPECT_EQ(TextAt(taken.JSON, {"error", "message"}),
            "already claimed by w1 at " + std::string(kClaimedAt));
  EXPECT_EQ(Compact(testing::At(taken.JSON, {"error", "details"})),
            R"({"holder":"w1","at":")" + std::string(kClaimedAt) + "\"}");

  // This task is ready and unclaimed, yet w2 may not take it because it is kept for scout. The
  // details therefore carry reserved_for and no holder.
  const LineReply reserved = engine_.ExpectUnchanged(
      [&] { return post(kReserved, "claim", R"({"worker":"w2"})"); });
  EXPECT_EQ(reserved.Status, 409) << reserved.Body;
  EXPECT_EQ(TextAt(reserved.JSON, {"error", "message"}), "reserved for scout");
  EXPECT_EQ(Compact(testing::At(reserved.JSON, {"error", "details"})),
            R"({"reserved_for":"scout"})");

  // A release without force has to name the worker that holds the claim. The message quotes the
  // name sent by the client and leaves the stored holder unquoted.
  const LineReply wrong = engine_.ExpectUnchanged(
      [&] { return post(kClaimed, "release", R"({"worker":"w2"})"); });
  EXPECT_EQ(wrong.Status, 409) << wrong.Body;
  EXPECT_EQ(TextAt(wrong.JSON, {"error", "message"}),
            "claim is held by w1, not \"w2\"");
  EXPECT_EQ(TextAt(wrong.JSON, {"error", "details", "holder"}), "w1");
}

// One refused request per check and per refusal of the store; none writes a
// byte or a step.
TEST_F(Delegation, EveryRefusalLeavesTheLibraryAlone) {
  // Read once and shared by the rows below. This works only because no row writes: a row that
  // changed one of these tasks would turn later rows for it into 412 answers.
  const std::string claimed = engine_.Revision(kClaimed);
  const std::string ready = engine_.Revision(kReady);
  const std::string plain = engine_.Revision(kPlain);
  // Path is the whole request target and IfMatch is passed on as it stands, so a row can carry a
  // query string, a weak tag or another task's revision.
  struct row {
    std::string Name;
    std::string Method;
    std::string Path;
    std::string IfMatch;
    std::string Body;
    int Status;
    std::string Code;
    std::string Details;  // "" when not compared
  };
  // The common start of the field errors. A row adds its member and closes both objects, so fields
  // plus "worker":["must be a worker id"]}} becomes {"fields":{"worker":["must be a worker id"]}}.
  const std::string fields = R"({"fields":{)";
  // Rows differ from an acceptable request in one respect, so the status shows which check
  // answered. A missing body is 400 where {} is 422, since {} parses but lacks the worker. Unknown
  // members are reported together in request order: who and why are both listed, and the known
  // kind between them is not. The stale row sends the claimed task's revision for the ready task,
  // which is well formed but belongs elsewhere, giving 412. The last two rows pass the field
  // checks and are refused for what they ask, with empty details.
  const std::vector<row> rows = {
      {"query", "POST", path(kReady, "claim") + "?force=true", ready,
       R"({"worker":"w2"})", 422, "validation_failed",
       fields + R"("query":["unknown query field force"]}})"},
      {"claim without body", "POST", path(kReady, "claim"), ready, "", 400,
       "malformed_request", ""},
      {"claim {}", "POST", path(kReady, "claim"), ready, "{}", 422,
       "validation_failed", fields + R"("worker":["must be a worker id"]}})"},
      {"claim of spaces", "POST", path(kReady, "claim"), ready,
       R"({"worker":"   "})", 422, "validation_failed",
       fields + R"("worker":["must be a worker id"]}})"},
      {"claim null", "POST", path(kReady, "claim"), ready, R"({"worker":null})",
       422, "validation_failed",
       fields + R"("worker":["must be a worker id"]}})"},
      {"claim with force", "POST", path(kReady, "claim"), ready,
       R"({"worker":"w2","force":true})", 422, "validation_failed",
       fields + R"("unknown":["unknown request field force"]}})"},
      {"release worker", "POST", path(kClaimed, "release"), claimed,
       R"({"worker":5})", 422, "validation_failed",
       fields + R"("worker":["must be text"]}})"},
      {"release force", "POST", path(kClaimed, "release"), claimed,
       R"({"worker":"w1","force":"yes"})", 422, "validation_failed",
       fields + R"("force":["must be true or false"]}})"},
      {"release note", "POST", path(kClaimed, "release"), claimed,
       R"({"worker":"w1","note":[]})", 422, "validation_failed",
       fields + R"("note":["must be text"]}})"},
      {"delegate kind", "POST", path(kPlain, "delegate"), plain,
       R"({"kind":1})", 422, "validation_failed",
       fields + R"("kind":["must be text"]}})"},
      {"delegate assignee", "POST", path(kPlain, "delegate"), plain,
       R"({"assignee":true})", 422, "validation_failed",
       fields + R"("assignee":["must be an email address"]}})"},
      {"delegate mode", "POST", path(kPlain, "delegate"), plain,
       R"({"mode":{}})", 422, "validation_failed",
       fields + R"("mode":["must be text"]}})"},
      {"delegate keep_state", "POST", path(kPlain, "delegate"), plain,
       R"({"keep_state":"true"})", 422, "validation_failed",
       fields + R"("keep_state":["must be true or false"]}})"},
      {"delegate agent", "POST", path(kPlain, "delegate"), plain,
       R"({"agent":7})", 422, "validation_failed",
       fields + R"("agent":["must be an agent name or null"]}})"},
      {"delegate note", "POST", path(kPlain, "delegate"), plain,
       R"({"note":false})", 422, "validation_failed",
       fields + R"("note":["must be text or null"]}})"},
      {"delegate unknown", "POST", path(kPlain, "delegate"), plain,
       R"({"who":"x","kind":"agent","why":1})", 422, "validation_failed",
       fields +
           R"("unknown":["unknown request field who","unknown request field why"]}})"},
      {"undelegate body", "POST", path(kReady, "undelegate"), ready, "{}", 400,
       "malformed_request", ""},
      {"work_ref", "PUT", path(kClaimed, "work_ref"), claimed,
       R"({"work_ref":1})", 422, "validation_failed",
       fields + R"("work_ref":["must be text or null"]}})"},
      {"work_ref worker", "PUT", path(kClaimed, "work_ref"), claimed,
       R"({"worker":[]})", 422, "validation_failed",
       fields + R"("worker":["must be a worker id"]}})"},
      {"work_ref unknown", "PUT", path(kClaimed, "work_ref"), claimed,
       R"({"url":"x"})", 422, "validation_failed",
       fields + R"("unknown":["unknown request field url"]}})"},
      {"note {}", "PUT", path(kReady, "delegation_note"), ready, "{}", 422,
       "validation_failed", fields + R"("note":["must be text or null"]}})"},
      {"note number", "PUT", path(kReady, "delegation_note"), ready,
       R"({"note":2})", 422, "validation_failed",
       fields + R"("note":["must be text or null"]}})"},
      {"weak tag", "POST", path(kReady, "claim"), "W/\"" + ready + "\"",
       R"({"worker":"w2"})", 422, "validation_failed", "{}"},
      {"stale", "POST", path(kReady, "claim"), claimed, R"({"worker":"w2"})",
       412, "stale_revision", ""},
      {"missing task", "POST", path("0000dead", "claim"), ready,
       R"({"worker":"w2"})", 404, "not_found", "{}"},
      {"store refuses", "POST", path(kPlain, "claim"), plain,
       R"({"worker":"w2"})", 422, "validation_failed", "{}"},
      {"human agent", "POST", path(kPlain, "delegate"), plain,
       R"({"kind":"human","assignee":"local@domain.tld","agent":"scout"})", 422,
       "validation_failed", "{}"},
  };
  // The trace puts the row's name into a failure, which would otherwise point only at the shared
  // lines of this loop.
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    const LineReply got = engine_.ExpectUnchanged(
        [&] { return engine_.Request(r.Method, r.Path, r.IfMatch, r.Body); });
    // The empty third argument is the message, which this table does not compare; the messages
    // that matter are checked after the loops.
    testing::ExpectError(got, r.Status, r.Code, "", r.Details);
  }

  // Every route wants the task's revision.
  for (const auto& [method, word, body] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"POST", "delegate", "{}"},
           {"POST", "undelegate", ""},
           {"POST", "claim", R"({"worker":"w2"})"},
           {"POST", "release", R"({"worker":"w1"})"},
           {"PUT", "work_ref", "{}"},
           {"PUT", "delegation_note", R"({"note":null})"}}) {
    SCOPED_TRACE(word);
    // The init-captures rebind the structured bindings as plain references, because C++17 does not
    // let a lambda capture such bindings directly.
    const LineReply got = engine_.ExpectUnchanged(
        [&, &method = method, &word = word, &body = body] {
          // Sent without the post helper, which would fill in the revision. The claim by w2 would
          // be a 409 on this task if a revision were given, so expecting 428 also fixes the order:
          // the precondition is checked before the state of the claim.
          return engine_.Request(method, path(kClaimed, word), "", body);
        });
    EXPECT_EQ(got.Status, 428) << got.Body;
    EXPECT_EQ(TextAt(got.JSON, {"error", "code"}), "missing_precondition");
  }

  // The table compares only status and code for a refused body; this repeats the case with a
  // different body to pin the message.
  const LineReply undelegate =
      engine_.Request("POST", path(kReady, "undelegate"), ready, R"({"x":1})");
  EXPECT_EQ(TextAt(undelegate.JSON, {"error", "message"}),
            "Undelegate requests do not accept a body.");
  const LineReply stale = engine_.Request("POST", path(kReady, "claim"),
                                          claimed, "{\"worker\":\"w2\"}");
  // A stale refusal hands back the task as it stands, and its ETag is the current revision, so a
  // client can reload and retry from this one answer.
  EXPECT_EQ(TextAt(stale.JSON, {"error", "details", "current", "id"}), kReady);
  EXPECT_EQ(stale.ETag, ready);
  const LineReply refused = engine_.Request("POST", path(kPlain, "claim"),
                                            plain, R"({"worker":"w2"})");
  EXPECT_EQ(TextAt(refused.JSON, {"error", "message"}),
            "task is not delegated to the agent pool");
}

// The steps on kPlain build on each other: it goes to a person, then to the pool with a note, is
// delegated again without a note, and finally loses the note. Reordering them breaks the checks on
// what is kept.
TEST_F(Delegation, KindDefaultsAndGivenMembers) {
  // An assignee without a kind delegates to a person, who is waited on.
  const LineReply person =
      post(kPlain, "delegate", R"({"assignee":"local@domain.tld"})");
  ASSERT_EQ(person.Status, 200) << person.Body;
  EXPECT_EQ(TextAt(person.JSON, {"data", "delegation", "kind"}), "human");
  EXPECT_EQ(TextAt(person.JSON, {"data", "delegation", "assignee"}),
            "local@domain.tld");
  // The answer's ETag is the revision after the write, so the client can send its next write
  // without another read.
  EXPECT_EQ(person.ETag, engine_.Revision(kPlain));
  EXPECT_TRUE(testing::At(person.JSON, {"meta", "changed"})->Boolean);
  EXPECT_EQ(TextAt(person.JSON, {"data", "state"}), "WAITING");

  // Neither: the agent pool. keep_state null reads as false.
  const LineReply pool = post(kPlain, "delegate",
                              R"({"kind":null,"keep_state":null,)"
                              R"("mode":"research","note":"look"})");
  ASSERT_EQ(pool.Status, 200) << pool.Body;
  // The stored delegation was human with an assignee at this point. The request names neither, and
  // the result is agent, so the default follows from the request and not from what the task held
  // before.
  EXPECT_EQ(TextAt(pool.JSON, {"data", "delegation", "kind"}), "agent");
  EXPECT_EQ(TextAt(pool.JSON, {"data", "delegation", "note"}), "look");

  // Leaving agent out keeps the reservation; null clears it.
  const LineReply kept =
      post(kReserved, "delegate", R"({"kind":"agent","mode":"research"})");
  ASSERT_EQ(kept.Status, 200) << kept.Body;
  EXPECT_EQ(TextAt(kept.JSON, {"data", "delegation", "agent"}), "scout");
  // Same request as the one before except for the explicit null, so the difference in the outcome
  // comes from that member alone.
  const LineReply cleared = post(kReserved, "delegate",
                                 R"({"kind":"agent","mode":"research",)"
                                 R"("agent":null})");
  ASSERT_EQ(cleared.Status, 200) << cleared.Body;
  EXPECT_EQ(TextAt(cleared.JSON, {"data", "delegation", "agent"}), "<missing>");

  // A note given as null clears it; one left out keeps it.
  const LineReply same =
      post(kPlain, "delegate", R"({"kind":"agent","mode":"research"})");
  ASSERT_EQ(same.Status, 200) << same.Body;
  // The text "look" was set by the pool request above; this request carried no note member.
  EXPECT_EQ(TextAt(same.JSON, {"data", "delegation", "note"}), "look");
  const LineReply unnoted = put(kPlain, "delegation_note", R"({"note":null})");
  ASSERT_EQ(unnoted.Status, 200) << unnoted.Body;
  EXPECT_EQ(TextAt(unnoted.JSON, {"data", "delegation", "note"}), "<missing>");
}

// Follows one pool task through its whole course. The ASSERT on each status stops the test at the
// first failed write, since the later steps would only report follow-on errors.
TEST_F(Delegation, ClaimWorkReleaseUndelegate) {
  // Taken before the first write, so the check below shows that a claim is one step to undo, not
  // one for each member it changes.
  const int undo = engine_.UndoDepth();
  const LineReply claim = post(kReady, "claim", R"({"worker":"w2"})");
  ASSERT_EQ(claim.Status, 200) << claim.Body;
  EXPECT_EQ(TextAt(claim.JSON, {"data", "delegation", "status"}), "claimed");
  EXPECT_EQ(TextAt(claim.JSON, {"data", "delegation", "assignee"}), "w2");
  EXPECT_EQ(claim.ETag, engine_.Revision(kReady));
  EXPECT_EQ(engine_.UndoDepth(), undo + 1);

  // Sent with the name of the worker that holds the claim, w2. The clearing request below leaves
  // the worker out and is accepted too, so the member is optional on this route.
  const LineReply ref = put(kReady, "work_ref",
                            R"({"work_ref":"https://example.com/pr/1",)"
                            R"("worker":"w2"})");
  ASSERT_EQ(ref.Status, 200) << ref.Body;
  EXPECT_EQ(TextAt(ref.JSON, {"data", "delegation", "work_ref"}),
            "https://example.com/pr/1");
  // An empty body clears the reference.
  const LineReply unref = put(kReady, "work_ref", "{}");
  ASSERT_EQ(unref.Status, 200) << unref.Body;
  EXPECT_EQ(TextAt(unref.JSON, {"data", "delegation", "work_ref"}),
            "<missing>");

  // This value has a second use: after the release below it must still be "half", which shows that
  // the release note did not overwrite it.
  const LineReply note = put(kReady, "delegation_note", R"({"note":"half"})");
  ASSERT_EQ(note.Status, 200) << note.Body;
  EXPECT_EQ(TextAt(note.JSON, {"data", "delegation", "note"}), "half");

  // The release note goes to the body, not the delegation's note.
  const LineReply release =
      post(kReady, "release", R"({"worker":"w2","note":"done half"})");
  ASSERT_EQ(release.Status, 200) << release.Body;
  EXPECT_EQ(TextAt(release.JSON, {"data", "delegation", "status"}), "ready");
  EXPECT_EQ(TextAt(release.JSON, {"data", "delegation", "note"}), "half");
  // Looks for a substring of the printed body, so the test does not depend on how the body wraps
  // the note.
  EXPECT_THAT(Compact(testing::At(release.JSON, {"data", "body"})),
              ::testing::HasSubstr("done half"));

  // A note of null on release carries no note.
  ASSERT_EQ(post(kReady, "claim", R"({"worker":"w2"})").Status, 200);
  // The body is compared with the one from the first release, which already holds "done half".
  // Equal text means that this claim and release added nothing to it.
  const LineReply quiet =
      post(kReady, "release", R"({"worker":"w2","note":null})");
  ASSERT_EQ(quiet.Status, 200) << quiet.Body;
  EXPECT_EQ(Compact(testing::At(quiet.JSON, {"data", "body"})),
            Compact(testing::At(release.JSON, {"data", "body"})));

  // Force takes back a claim someone else holds.
  const LineReply forced =
      post(kClaimed, "release", R"({"worker":"boss","force":true})");
  // The first test shows the same kind of release refused without force: boss is not the holder,
  // w1, and only the force member makes the difference.
  ASSERT_EQ(forced.Status, 200) << forced.Body;
  EXPECT_EQ(TextAt(forced.JSON, {"data", "delegation", "status"}), "ready");

  // Sent without a body, because this route refuses even {}. The delegation is then still a member
  // of the task but holds null, which is why its kind is looked at and not its absence.
  const LineReply undelegated = engine_.Request(
      "POST", path(kReady, "undelegate"), engine_.Revision(kReady));
  ASSERT_EQ(undelegated.Status, 200) << undelegated.Body;
  EXPECT_EQ(testing::At(undelegated.JSON, {"data", "delegation"})->Kind,
            json::ValueKind::kNull);
}

// Four clients claim one ready task with the same revision. One may win, and the others must learn
// from their refusal who did.
TEST(DelegationLoopback, ConcurrentClaimsOfOneTask) {
  WriteEngine engine(library());
  engine.Serve();
  constexpr int kClients = 4;
  // Read once before the race, so all clients start from the same state and none can succeed by
  // having read a later revision.
  const std::string revision = engine.Revision(kReady);
  const int undo = engine.UndoDepth();
  const std::vector<testing::Reply> replies =
      engine.Concurrently(kClients, [&](int i) {
        // HTTPRequest is given the tag with its quotes, unlike engine_.Request, which takes the
        // bare revision. Client 2 sends {"worker":"w2"}, so the winner can be told from its name.
        return engine.HTTPRequest(
            "POST", path(kReady, "claim"), "\"" + revision + "\"",
            R"({"worker":"w)" + std::to_string(i) + "\"}");
      });
  std::string winner;
  int ok = 0;
  for (const testing::Reply& r : replies) {
    if (r.Status != 200) continue;
    ++ok;
    winner = TextAt(*json::Decode(r.Body), {"data", "delegation", "assignee"});
  }
  // Stops here unless exactly one claim won, because the checks below compare against a single
  // winner.
  ASSERT_EQ(ok, 1);
  // A second pass is needed because a refused reply may come before the winning one in the list,
  // when the winner's name is not yet known.
  for (const testing::Reply& r : replies) {
    if (r.Status == 200) continue;
    const json::Decoded d = *json::Decode(r.Body);
    // Both refusals are allowed for a loser: a conflict names the holder, and a stale revision
    // shows the current task with its assignee. Either way the name must be the winner's.
    if (r.Status == 409) {
      EXPECT_EQ(TextAt(d, {"error", "details", "holder"}), winner) << r.Body;
    } else {
      EXPECT_EQ(r.Status, 412) << r.Body;
      EXPECT_EQ(
          TextAt(d, {"error", "details", "current", "delegation", "assignee"}),
          winner);
    }
  }
  // The refused claims must leave no undo step behind; only the winning one counts.
  EXPECT_EQ(engine.UndoDepth(), undo + 1);
  // Reads the task back, so the stored assignee is checked as well as what the replies said.
  EXPECT_EQ(
      TextAt(engine.Request("GET", "/api/v1/tasks/" + std::string(kReady)).JSON,
             {"data", "delegation", "assignee"}),
      winner);
}

}  // namespace
}  // namespace zorvil::api
