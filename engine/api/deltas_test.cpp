/*
 * Exercises the PATCH of a task against a small fixed library, checking status, error code,
 * details, read-back and undo history. Most tests send requests straight to an engine through the
 * fixture's patch; DeltaChanges calls deltaChanges by itself, and the last test serves the engine
 * and sends from several threads. Each write needs a revision that is current at that moment, so
 * tests read it just before the call or take it from the ETag of the previous answer. Refusals run
 * inside ExpectUnchanged.
 */
#include "api/deltas.h"

#include <set>
#include <string>
#include <thread>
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
using testing::Texts;
using ::testing::UnorderedElementsAreArray;
using testing::WriteEngine;

// kPath repeats this id, so the two have to change together.
constexpr char kTask[] = "0000000a";
const std::string kPath = "/api/v1/tasks/0000000a";

// Today is 2024-03-10 (the pinned clock).
std::string library() {
  // The second argument of Task is the parent. Dig has a child, which the cycle and depth cases
  // need; Weekly repeats; L1 to L4 form a chain, each below the one before. Tests rely on these
  // ids, titles and dates.
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task("0000000a", "000000f1", "TODO", "Dig",
              R"(,"tags":["old"],"body":"first")") +
         Task("0000000b", "0000000a", "TODO", "Child") +
         Task("0000000c", "000000f1", "TODO", "Weekly",
              R"(,"scheduled":"2030-01-07","recur":"+1w")") +
         Task("00000001", "000000f1", "TODO", "L1") +
         Task("00000002", "00000001", "TODO", "L2") +
         Task("00000003", "00000002", "TODO", "L3") +
         Task("00000004", "00000003", "TODO", "L4");
}

// GoogleTest builds a new fixture for each test, so every test starts from an untouched library
// and may leave its own changed.
class UpdateTask : public ::testing::Test {
 protected:
  WriteEngine engine_{library()};

  // The revision is passed bare, without the quotes an If-Match header carries on the wire.
  LineReply patch(std::string_view if_match, std::string_view body,
                  std::string_view path = kPath) {
    return engine_.Request("PATCH", path, if_match, body);
  }
  // Asks the engine afresh on each call, so a value kept from before a write can serve as the
  // stale one.
  std::string storeRevision() {
    return TextAt(engine_.Request("GET", "/api/v1/meta").JSON,
                  {"meta", "store_revision"});
  }
};

// The title makes the first body more than deltas, so "*" is refused with 428 although add_tags
// alone would pass.
TEST_F(UpdateTask, WildcardOnlyForDeltas) {
  const LineReply mixed = engine_.ExpectUnchanged(
      [&] { return patch("*", R"({"add_tags":["x"],"title":"y"})"); });
  EXPECT_EQ(mixed.Status, 428);
  EXPECT_EQ(TextAt(mixed.JSON, {"error", "code"}), "missing_precondition");
  EXPECT_EQ(TextAt(mixed.JSON, {"error", "message"}),
            internal::kWildcardRefusal);

  // The body below makes two changes, a tag_delta and a body_append, yet the undo depth may grow
  // by one only, since both travel in one changeset.
  const int undo = engine_.UndoDepth();
  const LineReply added =
      patch("*", R"({"add_tags":["x"],"append_body":["a","b"]})");
  ASSERT_EQ(added.Status, 200) << added.Body;
  EXPECT_EQ(Texts(testing::At(added.JSON, {"data", "tags"})),
            (std::vector<std::string>{"old", "x"}));
  // The task held "first", and the two appended lines follow it as lines of their own.
  EXPECT_EQ(Texts(testing::At(added.JSON, {"data", "body"})),
            (std::vector<std::string>{"first", "a", "b"}));
  EXPECT_EQ(added.ETag, engine_.Revision(kTask));
  EXPECT_EQ(engine_.UndoDepth(), undo + 1);

  // A current revision is sent so that neither the precondition nor the wildcard rule can be what
  // refuses the empty body.
  const LineReply empty = engine_.ExpectUnchanged(
      [&] { return patch(engine_.Revision(kTask), "{}"); });
  EXPECT_EQ(empty.Status, 422);
  EXPECT_EQ(Compact(testing::At(empty.JSON, {"error", "details"})),
            R"({"fields":{"changes":["must contain at least one field"]}})");
}

// Two revisions are in play: the task's own in If-Match and the store's inside placement. Only the
// second is out of date here.
TEST_F(UpdateTask, StalePlacementShowsTheCurrentTask) {
  const std::string old_store = storeRevision();
  ASSERT_EQ(patch(engine_.Revision("0000000b"), R"({"title":"Kid"})",
                  "/api/v1/tasks/0000000b")
                .Status,
            200);
  // Read after the child was renamed, so If-Match is current and the 412 can come only from the
  // old store revision in the placement.
  const std::string revision = engine_.Revision(kTask);
  const LineReply r = engine_.ExpectUnchanged([&] {
    return patch(revision,
                 R"({"placement":{"parent_id":"root","store_revision":")" +
                     old_store + "\"}}");
  });
  EXPECT_EQ(r.Status, 412);
  EXPECT_EQ(TextAt(r.JSON, {"error", "code"}), "stale_revision");
  EXPECT_EQ(TextAt(r.JSON, {"error", "message"}),
            "The task list changed. Review the order before moving this task.");
  // The refusal carries the task as it stands and its revision as the ETag, not just an error
  // code.
  EXPECT_EQ(TextAt(r.JSON, {"error", "details", "current", "id"}), kTask);
  EXPECT_EQ(TextAt(r.JSON, {"error", "details", "current", "title"}), "Dig");
  EXPECT_EQ(r.ETag, revision);
}

// Closing does not leave the task done: with "+1w" the date goes from 2030-01-07 to 2030-01-14,
// and the answer reports that step as an effect.
TEST_F(UpdateTask, ClosingARepeatingTaskRollsIt) {
  const LineReply done = patch(engine_.Revision("0000000c"),
                               R"({"state":"DONE"})", "/api/v1/tasks/0000000c");
  ASSERT_EQ(done.Status, 200) << done.Body;
  EXPECT_TRUE(testing::At(done.JSON, {"meta", "changed"})->Boolean);
  EXPECT_EQ(Compact(testing::At(done.JSON, {"meta", "effects"})),
            R"({"rolled":{"from":"2030-01-07","to":"2030-01-14"}})");
  EXPECT_EQ(TextAt(done.JSON, {"data", "scheduled"}), "2030-01-14");
  EXPECT_EQ(TextAt(done.JSON, {"meta", "store_revision"}), storeRevision());

  // Setting the title it already has succeeds but counts as no change: there are no effects and no
  // new undo step.
  const int undo = engine_.UndoDepth();
  const LineReply same =
      patch(engine_.Revision("0000000c"), R"({"title":"Weekly"})",
            "/api/v1/tasks/0000000c");
  ASSERT_EQ(same.Status, 200) << same.Body;
  EXPECT_FALSE(testing::At(same.JSON, {"meta", "changed"})->Boolean);
  EXPECT_EQ(testing::At(same.JSON, {"meta", "effects"}), nullptr);
  EXPECT_EQ(engine_.UndoDepth(), undo);
}

// Every delta value here is good, so only the clashes are left to report. contexts is absent and
// goes unmentioned, while the empty remove_contexts still clashes. The fields come out in the
// order of the checks, with append_body last.
TEST_F(UpdateTask, CombinedDeltasListEachFieldOnce) {
  const LineReply r = engine_.ExpectUnchanged([&] {
    return patch(engine_.Revision(kTask),
                 R"({"tags":["a"],"deferred":true,"add_tags":["x"],)"
                 R"("remove_contexts":[],"body":"b","append_body":"c"})");
  });
  EXPECT_EQ(r.Status, 422);
  EXPECT_EQ(
      Compact(testing::At(r.JSON, {"error", "details"})),
      R"({"fields":{"add_tags":["cannot be combined with tags",)"
      R"("cannot be combined with deferred"],"remove_contexts":["cannot be )"
      R"(combined with tags","cannot be combined with deferred"],)"
      R"("append_body":["cannot be combined with body"]}})");
}

TEST_F(UpdateTask, DeltaChecks) {
  // Details is the expected "fields" object in compact form, so each row also proves that no other
  // field is reported.
  struct row {
    std::string Body;
    std::string Details;
  };
  const std::vector<row> rows = {
      {R"({"add_tags":null})",
       R"({"add_tags":["must be a list of text values"]})"},
      {R"({"add_tags":["a",null]})",
       R"({"add_tags":["must be a list of text values"]})"},
      {R"({"remove_tags":["@home"]})",
       R"({"remove_tags":["must contain ordinary tags only"]})"},
      {R"({"add_tags":["defer"]})",
       R"({"add_tags":["must contain ordinary tags only"]})"},
      {R"({"add_tags":[""]})",
       R"({"add_tags":["must contain ordinary tags only"]})"},
      {R"({"add_contexts":["@"]})",
       R"({"add_contexts":["each context must start with @"]})"},
      {R"({"remove_contexts":["home"]})",
       R"({"remove_contexts":["each context must start with @"]})"},
      {R"({"add_tags":["a","b"],"remove_tags":["c","b","a"]})",
       R"({"remove_tags":["cannot remove b, which add_tags adds"]})"},
      {R"({"add_contexts":["@a"],"remove_contexts":["@a"]})",
       R"({"remove_contexts":["cannot remove @a, which add_contexts adds"]})"},
      {R"({"append_body":"  "})",
       R"({"append_body":["must be non-empty text or a non-empty list of text lines"]})"},
      {R"({"append_body":[]})",
       R"({"append_body":["must be non-empty text or a non-empty list of text lines"]})"},
      {R"({"append_body":null})",
       R"({"append_body":["must be non-empty text or a non-empty list of text lines"]})"},
      {R"({"append_body":3})",
       R"({"append_body":["must be non-empty text or a non-empty list of text lines"]})"},
  };
  // The refused rows write nothing, so all of them run against the same library.
  for (const row& r : rows) {
    SCOPED_TRACE(r.Body);
    const LineReply got = engine_.ExpectUnchanged(
        [&] { return patch(engine_.Revision(kTask), r.Body); });
    EXPECT_EQ(got.Status, 422);
    EXPECT_EQ(Compact(testing::At(got.JSON, {"error", "details", "fields"})),
              r.Details);
  }
  // An empty add list still makes a tag change, which leaves the tags.
  const LineReply empty = patch("*", R"({"add_tags":[]})");
  // The wildcard is allowed since the body holds a delta only. Success without a change shows that
  // an empty list is valid input, unlike null.
  EXPECT_EQ(empty.Status, 200) << empty.Body;
  EXPECT_FALSE(testing::At(empty.JSON, {"meta", "changed"})->Boolean);
}

// The members are deliberately out of order: the result follows the order of the code, tags before
// contexts and the append last, not that of the body.
TEST(DeltaChanges, OneTagDeltaThenTheAppend) {
  internal::checked<internal::jsonObject> body = internal::parseJSONObject(
      R"({"append_body":["x","y"],"remove_contexts":["@b"],"add_tags":["t"],)"
      R"("add_contexts":["@a"],"remove_tags":["u"]})");
  // Has to stop the test on failure, because std::get would throw if the body had not parsed.
  ASSERT_TRUE(std::holds_alternative<internal::jsonObject>(body));
  const std::vector<store::Change> changes =
      internal::deltaChanges(std::get<internal::jsonObject>(body));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].Field, "tag_delta");
  EXPECT_EQ(changes[0].Value.Add, (std::vector<std::string>{"t", "@a"}));
  EXPECT_EQ(changes[0].Value.Remove, (std::vector<std::string>{"u", "@b"}));
  EXPECT_EQ(changes[1].Field, "body_append");
  EXPECT_EQ(changes[1].Value.Text(), "x\ny");
}

// Each row is turned away by a different check, from the query string to the store's limits, and
// all must leave the library as it was.
TEST_F(UpdateTask, EveryRefusalLeavesTheLibraryAlone) {
  const std::string revision = engine_.Revision(kTask);
  const std::string l4 = engine_.Revision("00000004");
  // An older revision of the task: its title changed after it was read.
  const std::string older = engine_.Revision("0000000b");
  // Has to succeed before the rows run, as it is what makes the older revision stale.
  ASSERT_EQ(patch(older, R"({"title":"Kid"})", "/api/v1/tasks/0000000b").Status,
            200);
  struct row {
    std::string Name;
    std::string Path;
    std::string IfMatch;
    std::string Body;
    int Status;
    std::string Code;
  };
  // The unknown task gets 404 even with a revision that belongs to Dig, since the task is looked
  // up first. The cycle cases put Dig below its own child and L4 below itself. For the depth case
  // Dig would stand at the fifth level below the section and its child at the sixth. The body [1]
  // is valid JSON but no object, hence 400 and not 422.
  const std::vector<row> rows = {
      {"query", kPath + "?x=1", revision, R"({"title":"n"})", 422,
       "validation_failed"},
      {"precondition", kPath, "", R"({"title":"n"})", 428,
       "missing_precondition"},
      {"body", kPath, revision, "[1]", 400, "malformed_request"},
      {"validation", kPath, revision, R"({"title":"  "})", 422,
       "validation_failed"},
      {"unknown task", "/api/v1/tasks/0000dead", revision, R"({"title":"n"})",
       404, "not_found"},
      {"stale", "/api/v1/tasks/0000000b", older, R"({"title":"n"})", 412,
       "stale_revision"},
      {"store refuses the revision", kPath, "v1.bad", R"({"title":"n"})", 422,
       "validation_failed"},
      {"cycle", kPath, revision, R"({"parent_id":"0000000b"})", 409, "cycle"},
      {"cycle by placement", "/api/v1/tasks/00000004", l4,
       R"({"placement":{"parent_id":"00000004"}})", 409, "cycle"},
      {"too deep", kPath, revision, R"({"parent_id":"00000004"})", 409,
       "too_deep"},
  };
  // As no row writes, the revisions read at the top stay good from one row to the next.
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    const LineReply got = engine_.ExpectUnchanged(
        [&] { return patch(r.IfMatch, r.Body, r.Path); });
    EXPECT_EQ(got.Status, r.Status) << got.Body;
    EXPECT_EQ(TextAt(got.JSON, {"error", "code"}), r.Code);
  }
  const LineReply missing =
      patch(revision, R"({"title":"n"})", "/api/v1/tasks/0000dead");
  EXPECT_EQ(TextAt(missing.JSON, {"error", "message"}),
            "No live task with that id.");
  EXPECT_EQ(Compact(testing::At(missing.JSON, {"error", "details"})),
            R"({"field":"id","id":"0000dead"})");
  // The row above checks only the code, which other refusals share; the message shows that the
  // revision was the cause.
  const LineReply malformed = patch("v1.bad", R"({"title":"n"})");
  EXPECT_EQ(TextAt(malformed.JSON, {"error", "message"}),
            "malformed expected_revision");

  // A library that fails its checks refuses before anything is tried.
  engine_.Library().Write("tasks.jsonl",
                          library() + Task("0000000a", "", "TODO", "Twin"));
  // The file now holds two tasks with the id 0000000a. This step comes last because the library
  // stays broken from here on, and the wildcard keeps revisions out of the question.
  const LineReply invalid = engine_.ExpectUnchanged(
      [&] { return patch("*", R"({"add_tags":["x"]})"); });
  EXPECT_EQ(invalid.Status, 503);
  EXPECT_EQ(TextAt(invalid.JSON, {"error", "code"}), "store_invalid");
}

TEST_F(UpdateTask, PlainMembersBecomeOneChangeset) {
  // Several values are read back in another form than they were sent: "every 2 weeks" as ".+2w"
  // and "3 days" as "3d". The time is sent along with its date.
  const LineReply r = patch(
      engine_.Revision(kTask),
      R"({"title":"New","priority":"B","body":["a","b"],"contexts":["@home"],)"
      R"("deferred":true,"scheduled":"2024-03-20","scheduled_time":)"
      R"({"local":"09:30","timezone":"Europe/Paris"},"recurrence":"every 2 weeks",)"
      R"("lead":"3 days","formal_links":[{"url":"https://example.com/a"}],)"
      R"("checklist":[{"title":"one"}],"state":"NEXT"})");
  ASSERT_EQ(r.Status, 200) << r.Body;
  const json::Decoded& d = r.JSON;
  EXPECT_EQ(TextAt(d, {"data", "title"}), "New");
  EXPECT_EQ(TextAt(d, {"data", "priority"}), "B");
  EXPECT_EQ(Texts(testing::At(d, {"data", "body"})),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Texts(testing::At(d, {"data", "contexts"})),
            (std::vector<std::string>{"@home"}));
  EXPECT_TRUE(testing::At(d, {"data", "deferred"})->Boolean);
  EXPECT_EQ(TextAt(d, {"data", "scheduled"}), "2024-03-20");
  EXPECT_EQ(TextAt(d, {"data", "scheduled_time", "local"}), "09:30");
  EXPECT_EQ(TextAt(d, {"data", "scheduled_time", "timezone"}), "Europe/Paris");
  EXPECT_EQ(TextAt(d, {"data", "recurrence"}), ".+2w");
  EXPECT_EQ(TextAt(d, {"data", "lead"}), "3d");
  EXPECT_EQ(TextAt(d, {"data", "formal_links"}), "");
  EXPECT_EQ(Compact(testing::At(d, {"data", "formal_links"})),
            R"([{"url":"https://example.com/a"}])");
  EXPECT_EQ(TextAt(d, {"data", "state"}), "NEXT");
  // One label for the whole body shows that it was a single changeset. The fields stand in an
  // order of their own, not the body's, scheduled_time has no entry, and the title is the one from
  // before the write.
  EXPECT_EQ(engine_.Library().Store().PeekHistory().Undo.value_or(""),
            "edit title, priority, links, checklist, body, contexts, "
            "deferred, scheduled, recurrence, lead, state: Dig");

  // Moving the date keeps its time; clearing both dates of a task that has
  // one clears that one.
  const LineReply moved = patch(r.ETag, R"({"scheduled":"2024-03-21"})");
  ASSERT_EQ(moved.Status, 200) << moved.Body;
  EXPECT_EQ(TextAt(moved.JSON, {"data", "scheduled_time", "local"}), "09:30");
  // Uses the ETag of the previous answer, which is the task's revision after that write, so no
  // read is needed in between.
  const LineReply cleared =
      patch(moved.ETag, R"({"scheduled":null,"deadline":null})");
  ASSERT_EQ(cleared.Status, 200) << cleared.Body;
  EXPECT_EQ(testing::At(cleared.JSON, {"data", "scheduled"})->Kind,
            json::ValueKind::kNull);
  EXPECT_EQ(testing::At(cleared.JSON, {"data", "deadline"})->Kind,
            json::ValueKind::kNull);
  // Only scheduled is named, because the task had no deadline to clear, and the label now ends in
  // the title set earlier.
  EXPECT_EQ(engine_.Library().Store().PeekHistory().Undo.value_or(""),
            "remove scheduled: New");
}

// The answer, worked out from the write's own read-back, shows the task as
// a read of the library does: a task with children, one deep below others
// (one of them on hold), and one whose close rolls it on.
TEST_F(UpdateTask, TheAnswerShowsTheTaskAsAReadDoes) {
  // Puts L2 on hold, so that L4, closed below, has an ancestor in that state.
  ASSERT_EQ(patch(engine_.Revision("00000002"), R"({"deferred":true})",
                  "/api/v1/tasks/00000002")
                .Status,
            200);
  // The repeating task comes twice, so its second close starts from a task that has already rolled
  // on. The child comes last, after its parent was closed.
  for (const std::string id : {"0000000a", "00000004", "00000002", "0000000c",
                               "0000000c", "0000000b"}) {
    SCOPED_TRACE(id);
    const std::string path = "/api/v1/tasks/" + id;
    const LineReply written =
        patch(engine_.Revision(id), R"({"state":"DONE"})", path);
    ASSERT_EQ(written.Status, 200) << written.Body;
    // Read straight after the write, with nothing in between that could alter the task, so any
    // difference lies in how the answer was built.
    const LineReply read = engine_.Request("GET", path);
    EXPECT_EQ(Compact(testing::At(written.JSON, {"data"})),
              Compact(testing::At(read.JSON, {"data"})));
    EXPECT_EQ(written.ETag, read.ETag);
    EXPECT_EQ(TextAt(written.JSON, {"meta", "store_revision"}),
              storeRevision());
  }
}

TEST(UpdateTaskLoopback, ConcurrentClients) {
  WriteEngine engine(library());
  engine.Serve();
  constexpr int kClients = 8;
  // All clients of the first round share this one revision, so after the first success it is stale
  // for the others.
  const std::string revision = engine.Revision(kTask);
  const int undo = engine.UndoDepth();

  // Sends one request per client at once and returns the replies by client number.
  const auto run = [&](const std::string& if_match, auto body_of) {
    // Sized before the threads start, and each thread writes only its own slot, so the vector
    // needs no lock.
    std::vector<testing::Reply> replies(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
      // The index is captured by value because the loop goes on changing it. The rest may be
      // references, as run joins the threads before it returns.
      threads.emplace_back([&, i] {
        testing::Client c(engine.Port());
        // A failed ASSERT leaves only this lambda, so the thread still ends and can be joined; its
        // slot then keeps a default reply.
        ASSERT_TRUE(c.Connected());
        ASSERT_TRUE(
            c.Send(engine.HTTPRequest("PATCH", kPath, if_match, body_of(i))));
        std::optional<testing::Reply> r = c.Read();
        ASSERT_TRUE(r.has_value());
        replies[i] = *r;
      });
    }
    for (std::thread& t : threads) t.join();
    return replies;
  };

  // Unlike patch in the fixture, this builds a real HTTP request, so the revision is put in
  // quotes.
  const std::vector<testing::Reply> titles =
      run("\"" + revision + "\"",
          [](int i) { return R"({"title":"t)" + std::to_string(i) + "\"}"; });
  std::string winner;
  int ok = 0;
  for (const testing::Reply& r : titles) {
    if (r.Status != 200) continue;
    ++ok;
    winner = TextAt(*json::Decode(r.Body), {"data", "title"});
  }
  // Exactly one title may win. The test stops otherwise, since the checks below compare with a
  // single winner.
  ASSERT_EQ(ok, 1);
  for (const testing::Reply& r : titles) {
    if (r.Status == 200) continue;
    EXPECT_EQ(r.Status, 412) << r.Body;
    // A loser is shown the title that beat it, so the 412 reflects the task after the winning
    // write, not as the client last knew it.
    EXPECT_EQ(
        TextAt(*json::Decode(r.Body), {"error", "details", "current", "title"}),
        winner);
  }
  // Eight requests leave one undo step; the seven refused ones add none.
  EXPECT_EQ(engine.UndoDepth(), undo + 1);

  // With the wildcard no client can be stale, and each tag is added to what the task holds at that
  // moment, so all eight succeed and none overwrites another.
  const std::vector<testing::Reply> tags = run("*", [](int i) {
    return R"({"add_tags":["c)" + std::to_string(i) + "\"]}";
  });
  std::vector<std::string> want = {"old"};
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(tags[i].Status, 200) << tags[i].Body;
    want.push_back("c" + std::to_string(i));
  }
  const LineReply after = engine.Request("GET", kPath);
  // The order depends on which thread got in first, so only the set is compared: old and c0 to c7.
  EXPECT_THAT(Texts(testing::At(after.JSON, {"data", "tags"})),
              UnorderedElementsAreArray(want));
  // One step from the title round and eight from the tags, nine in all.
  EXPECT_EQ(engine.UndoDepth(), undo + 1 + kClients);
}

}  // namespace
}  // namespace zorvil::api
