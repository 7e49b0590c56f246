/*
 * Drives the chain routes of the write API through a test engine: PUT on a task's path sets an
 * ordered chain, DELETE dissolves the chain that the task is in. The fixture tests start from one
 * small library, send requests with a revision as If-Match, and compare status, JSON, ETag and
 * undo depth. Refusals are rows of a table, each run under a check that the engine is left
 * unchanged. The integer parser behind delay_days is tested directly, and the last test races two
 * HTTP requests that carry one store revision.
 */
#include "api/chain.h"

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

// Ids are eight lower-case hex digits; the table below counts on "0000000A" being refused. The
// JSON bodies spell these ids out again, so a change here must be made there too.
constexpr char kDig[] = "0000000a";
constexpr char kSow[] = "0000000b";
constexpr char kWeed[] = "0000000c";
constexpr char kHeld[] = "0000000d";  // on hold

// One section holding four open tasks, none of them in a chain yet. The "defer" tag on the last is
// what puts it on hold; the "held step" refusal depends on it.
std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task(kDig, "000000f1", "TODO", "Dig") +
         Task(kSow, "000000f1", "TODO", "Sow") +
         Task(kWeed, "000000f1", "TODO", "Weed") +
         Task(kHeld, "000000f1", "TODO", "Wait", R"(,"tags":["defer"])");
}

// The id is pasted in unescaped, so a test can append a query string or pass an id that does not
// exist.
std::string path(std::string_view id) {
  return "/api/v1/chains/" + std::string(id);
}

// Entity tags travel in quotes over HTTP, while engine_.Request takes and returns the revision
// bare. The HTTP test and the weak-tag row therefore add the quotes themselves.
std::string inQuotes(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

// `extra` lands just before the closing brace and must bring its own comma: steps("[]",
// R"(,"repeat":false)") gives {"steps":[],"repeat":false}. The list is raw JSON, so malformed
// shapes can be sent too.
std::string steps(std::string_view list, std::string_view extra = "") {
  return R"({"steps":)" + std::string(list) + std::string(extra) + "}";
}

// GoogleTest builds a new fixture for each test, so every test has its own engine, and revisions
// and undo depth do not carry over.
class Chain : public ::testing::Test {
 protected:
  WriteEngine engine_{library()};

  // Asked anew for each request, because a successful change moves the revision and an old one
  // would be refused with 412. put() uses it so that the precondition holds and only the id and
  // body decide the outcome.
  std::string storeRevision() { return engine_.State().Revision; }
  LineReply put(std::string_view id, std::string_view body) {
    return engine_.Request("PUT", path(id), storeRevision(), body);
  }
  // Reads the flag back through the task's own GET rather than from the chain reply. A reply
  // without the flag counts as not deferred.
  bool deferred(std::string_view id) {
    const LineReply got =
        engine_.Request("GET", "/api/v1/tasks/" + std::string(id));
    const json::Decoded* d = testing::At(got.JSON, {"data", "deferred"});
    return d != nullptr && d->Boolean;
  }
};

// Follows one chain through set, identical set and dissolve. The undo depth is compared with its
// starting value, so the test does not depend on what the engine starts with.
TEST_F(Chain, SetAndDissolve) {
  const int undo = engine_.UndoDepth();
  const LineReply set = put(
      kDig, steps(R"([{"id":"0000000a"},{"id":"0000000b","delay_days":2}])"));
  ASSERT_EQ(set.Status, 200) << set.Body;
  EXPECT_EQ(Compact(testing::At(set.JSON, {"data"})),
            R"({"task_ids":["0000000a","0000000b"]})");
  EXPECT_TRUE(testing::At(set.JSON, {"meta", "changed"})->Boolean);
  // A null result means that the member is absent, not that it is empty.
  EXPECT_EQ(testing::At(set.JSON, {"meta", "effects"}), nullptr);
  // The revision in the body, the ETag and the store must all agree, so that a client can use the
  // reply for its next write without reloading.
  const std::string after = storeRevision();
  EXPECT_EQ(TextAt(set.JSON, {"meta", "store_revision"}), after);
  EXPECT_EQ(set.ETag, after);
  // Only the later step is held back; the current step stays available.
  EXPECT_TRUE(deferred(kSow));
  EXPECT_FALSE(deferred(kDig));
  EXPECT_EQ(engine_.UndoDepth(), undo + 1);

  // The same chain again changes nothing and takes no undo step.
  const LineReply again = put(
      kDig, steps(R"([{"id":"0000000a"},{"id":"0000000b","delay_days":2}])"));
  ASSERT_EQ(again.Status, 200) << again.Body;
  EXPECT_FALSE(testing::At(again.JSON, {"meta", "changed"})->Boolean);
  // The ETag is still the one from the first set, which shows that the repeated request did not
  // move the store.
  EXPECT_EQ(again.ETag, after);
  EXPECT_EQ(engine_.UndoDepth(), undo + 1);

  // The chain was set through kDig but is dissolved through kSow, so the path may name a member
  // other than the first. The reply still lists both tasks in chain order.
  const LineReply dissolved =
      engine_.Request("DELETE", path(kSow), storeRevision());
  ASSERT_EQ(dissolved.Status, 200) << dissolved.Body;
  EXPECT_EQ(Compact(testing::At(dissolved.JSON, {"data"})),
            R"({"task_ids":["0000000a","0000000b"]})");
  EXPECT_TRUE(testing::At(dissolved.JSON, {"meta", "changed"})->Boolean);
  EXPECT_FALSE(deferred(kSow));
  // Three requests but two steps: the set and the dissolve count, the identical set does not.
  EXPECT_EQ(engine_.UndoDepth(), undo + 2);
}

// The same delayed last step is refused with "repeat":false and accepted when repeat is left out,
// which shows that a chain repeats by default.
TEST_F(Chain, RepeatDecidesWhetherTheLastStepMayWait) {
  const std::string delayed_last =
      R"([{"id":"0000000a"},{"id":"0000000b","delay_days":3}])";
  const LineReply once = engine_.ExpectUnchanged(
      [&] { return put(kDig, steps(delayed_last, R"(,"repeat":false)")); });
  EXPECT_EQ(once.Status, 422) << once.Body;
  EXPECT_EQ(TextAt(once.JSON, {"error", "message"}),
            "the last step of a one-time chain has no delay");

  const LineReply repeating = put(kDig, steps(delayed_last));
  ASSERT_EQ(repeating.Status, 200) << repeating.Body;
  // In a repeating chain the last step points back to the first, so the next task after kSow is
  // kDig.
  const LineReply last =
      engine_.Request("GET", "/api/v1/tasks/" + std::string(kSow));
  EXPECT_EQ(TextAt(last.JSON, {"data", "chain", "next_id"}), kDig) << last.Body;
}

// One refused request per check of the route and per refusal of the store;
// none writes a byte or a step.
TEST_F(Chain, EveryRefusalLeavesTheLibraryAlone) {
  // Read once and shared by the rows. That works only because no row changes the store; one
  // accepted write would make this revision stale for the rows after it.
  const std::string revision = storeRevision();
  const std::string two = R"([{"id":"0000000a"},{"id":"0000000b"}])";
  // Opening pieces of the expected details, closed by each row. For example, reason + R"(x"]}})"
  // gives {"fields":{"steps":["x"]}}.
  const std::string fields = R"({"fields":{)";
  const std::string reason = fields + R"("steps":[")";
  const std::string integer = reason + R"(delay_days must be an integer"]}})";
  // Takes raw JSON text, not a number, so that rows can send 2.0, 1e2 or a quoted "2" exactly as
  // written.
  auto delay = [](std::string_view raw) {
    return steps(R"([{"id":"0000000a"},{"id":"0000000b","delay_days":)" +
                 std::string(raw) + "}]");
  };
  // An empty IfMatch stands for a request without the header, as the "no precondition" row shows.
  struct row {
    std::string Name;
    std::string Method;
    std::string Path;
    std::string IfMatch;
    std::string Body;
    int Status;
    std::string Message;  // "" when not compared
    std::string Details;  // "" when not compared
  };
  // Most rows spoil one thing in an otherwise valid request, so that a single check explains the
  // refusal. Delays show where two checks meet: 9223372036854775808 does not fit in 64 bits and
  // fails as "must be an integer", while 9223372036854775807 and -1 are integers and fail later,
  // on the calendar range. The "task revision" row sends a well-formed revision of the wrong kind,
  // hence 412 and not 422.
  const std::vector<row> rows = {
      {"query", "PUT", path(kDig) + "?repeat=false", revision, steps(two), 422,
       "", fields + R"("query":["unknown query field repeat"]}})"},
      {"no precondition", "PUT", path(kDig), "", steps(two), 428,
       "This write requires an If-Match header.", "{}"},
      {"wildcard", "PUT", path(kDig), "*", steps(two), 428,
       std::string(internal::kWildcardRefusal), "{}"},
      {"weak tag", "PUT", path(kDig), "W/" + inQuotes(revision), steps(two),
       422, "If-Match is not a well-formed task revision.", "{}"},
      {"task revision", "PUT", path(kDig), engine_.Revision(kDig), steps(two),
       412, "the task list changed. Reload before editing the chain.", "{}"},
      {"malformed id", "PUT", "/api/v1/chains/0000000A", revision, steps(two),
       400, "The task id is malformed.", ""},
      {"delete with a body", "DELETE", path(kDig), revision, "{}", 400,
       "DELETE requests do not accept a body.", ""},
      {"array body", "PUT", path(kDig), revision, two, 400,
       "The request body must be a JSON object.", ""},
      {"unknown members", "PUT", path(kDig), revision,
       steps(two, R"(,"why":1,"how":2)"), 422, "",
       fields +
           R"("unknown":["unknown request field why","unknown request field how"]}})"},
      {"repeat null", "PUT", path(kDig), revision,
       steps(two, R"(,"repeat":null)"), 422, "",
       fields + R"("repeat":["must be true or false"]}})"},
      {"repeat text", "PUT", path(kDig), revision,
       steps(two, R"(,"repeat":"false")"), 422, "",
       fields + R"("repeat":["must be true or false"]}})"},
      {"no steps", "PUT", path(kDig), revision, R"({"repeat":true})", 422, "",
       reason + R"(must be a list of tasks in order"]}})"},
      {"steps null", "PUT", path(kDig), revision, steps("null"), 422, "",
       reason + R"(must be a list of tasks in order"]}})"},
      {"steps object", "PUT", path(kDig), revision,
       steps(R"({"id":"0000000a"})"), 422, "",
       reason + R"(must be a list of tasks in order"]}})"},
      {"step text", "PUT", path(kDig), revision,
       steps(R"([{"id":"0000000a"},"0000000b"])"), 422, "",
       reason + R"(each step must be a task object"]}})"},
      {"step member", "PUT", path(kDig), revision,
       steps(R"([{"id":"0000000a","title":"x"},{"id":"0000000b"}])"), 422, "",
       fields + R"("unknown":["unknown request field title"]}})"},
      {"step without id", "PUT", path(kDig), revision,
       steps(R"([{"id":"0000000a"},{"delay_days":1}])"), 422, "",
       reason + R"(each step needs a stable task id"]}})"},
      {"step id number", "PUT", path(kDig), revision,
       steps(R"([{"id":10},{"id":"0000000b"}])"), 422, "",
       reason + R"(each step needs a stable task id"]}})"},
      {"step id upper case", "PUT", path(kDig), revision,
       steps(R"([{"id":"0000000A"},{"id":"0000000b"}])"), 422, "",
       reason + R"(each step needs a stable task id"]}})"},
      {"delay fraction", "PUT", path(kDig), revision, delay("1.5"), 422, "",
       integer},
      {"delay 2.0", "PUT", path(kDig), revision, delay("2.0"), 422, "",
       integer},
      {"delay exponent", "PUT", path(kDig), revision, delay("1e2"), 422, "",
       integer},
      {"delay text", "PUT", path(kDig), revision, delay(R"("2")"), 422, "",
       integer},
      {"delay null", "PUT", path(kDig), revision, delay("null"), 422, "",
       integer},
      {"delay past 64 bits", "PUT", path(kDig), revision,
       delay("9223372036854775808"), 422, "", integer},
      {"negative delay", "PUT", path(kDig), revision, delay("-1"), 422,
       "each delay must be a nonnegative number of days within the supported "
       "calendar",
       "{}"},
      {"delay past the calendar", "PUT", path(kDig), revision,
       delay("9223372036854775807"), 422,
       "each delay must be a nonnegative number of days within the supported "
       "calendar",
       "{}"},
      {"one step", "PUT", path(kDig), revision, steps(R"([{"id":"0000000a"}])"),
       422, "supply at least two different tasks, current step first", "{}"},
      {"no steps given", "PUT", path(kDig), revision, steps("[]"), 422,
       "supply at least two different tasks, current step first", "{}"},
      {"another first step", "PUT", path(kWeed), revision, steps(two), 422,
       "supply at least two different tasks, current step first", "{}"},
      {"repeated step", "PUT", path(kDig), revision,
       steps(R"([{"id":"0000000a"},{"id":"0000000b"},{"id":"0000000a"}])"), 422,
       "each task may appear only once and in one chain", "{}"},
      {"held step", "PUT", path(kDig), revision,
       steps(R"([{"id":"0000000a"},{"id":"0000000d"}])"), 422,
       "activate tasks on hold before adding them to a chain", "{}"},
      {"missing step", "PUT", path(kDig), revision,
       steps(R"([{"id":"0000000a"},{"id":"0000dead"}])"), 404,
       "No task with that id.", "{}"},
      {"missing path task", "DELETE", path("0000dead"), revision, "", 404,
       "No task with that id.", "{}"},
      {"dissolve outside a chain", "DELETE", path(kDig), revision, "", 422,
       "select a member of the chain to remove", "{}"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    const LineReply got = engine_.ExpectUnchanged(
        [&] { return engine_.Request(r.Method, r.Path, r.IfMatch, r.Body); });
    testing::ExpectError(got, r.Status, "", r.Message, r.Details);
    // A refusal carries no ETag, so a client cannot mistake it for a new revision.
    EXPECT_EQ(got.ETag, "");
  }
}

TEST(ChainDelay, JSONIntegers) {
  EXPECT_EQ(internal::jsonInteger("0"), 0);
  EXPECT_EQ(internal::jsonInteger("-0"), 0);
  EXPECT_EQ(internal::jsonInteger("-12"), -12);
  EXPECT_EQ(internal::jsonInteger("9223372036854775807"),
            int64_t{9223372036854775807});
  // The lowest value has a magnitude one above the highest, so reading the digits as a positive
  // int64_t and then negating would overflow.
  EXPECT_EQ(internal::jsonInteger("-9223372036854775808"),
            std::numeric_limits<int64_t>::min());
  // The spelling decides, not the value: 2.0 and 1e2 are whole numbers but are refused. "+1" and
  // "01" are not JSON numbers, the two long ones lie one past each end of int64_t, and " 1" shows
  // that white space is not skipped.
  for (std::string_view bad :
       {"", "-", "1.5", "2.0", "1e2", "\"2\"", "null", "true", "+1", "01",
        "9223372036854775808", "-9223372036854775809", " 1"}) {
    EXPECT_EQ(internal::jsonInteger(bad), std::nullopt) << bad;
  }
}

// Both chains want kSow and both requests carry the same revision. Whichever is handled first
// moves the store, and the other must fail on its precondition, before the overlap of the chains
// is reported.
TEST(ChainLoopback, TwoSetsWithOneStoreRevision) {
  WriteEngine engine(library());
  engine.Serve();
  const std::string revision = engine.State().Revision;
  const int undo = engine.UndoDepth();
  const std::vector<std::string> bodies = {
      steps(R"([{"id":"0000000a"},{"id":"0000000b"}])"),
      steps(R"([{"id":"0000000c"},{"id":"0000000b"}])")};
  // heads[i] must be the first step of bodies[i]; otherwise the request would be refused with 422
  // for its order and not for its revision.
  const std::vector<std::string> heads = {kDig, kWeed};
  const std::vector<testing::Reply> replies =
      engine.Concurrently(2, [&](int i) {
        return engine.HTTPRequest("PUT", path(heads[i]), inQuotes(revision),
                                  bodies[i]);
      });
  int ok = 0;
  int stale = 0;
  // Which request wins is not fixed, so outcomes are counted rather than tied to an index. The
  // store can be asked for its revision here because the loser wrote nothing after the winner.
  for (const testing::Reply& r : replies) {
    if (r.Status == 200) {
      ++ok;
      EXPECT_EQ(r.Get("Etag"), inQuotes(engine.State().Revision));
    } else {
      ++stale;
      EXPECT_EQ(r.Status, 412) << r.Body;
      EXPECT_EQ(TextAt(*json::Decode(r.Body), {"error", "message"}),
                "the task list changed. Reload before editing the chain.");
    }
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(stale, 1);
  EXPECT_EQ(engine.UndoDepth(), undo + 1);
}

}  // namespace
}  // namespace zorvil::api
