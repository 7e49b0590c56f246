/*
 * Tests the follow-up routes against a small library of two tasks, one plain and one held for
 * weather. The fixture tests send requests through WriteEngine and look at the reply, the task's
 * revision and the undo depth together, because a change must move all three and a refusal none.
 * The last test goes over HTTP instead, where the exact bytes and the content type of the body
 * matter.
 */
#include "api/flow.h"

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
using testing::Compact;
using testing::LineReply;
using testing::TextAt;
using testing::WriteEngine;

constexpr char kPlant[] = "0000000a";
constexpr char kMow[] = "0000000b";  // held until it rains
// Leaves out max_open, checklist and the last step's next, which the reply to a PUT fills in. The
// refusal tests edit this text, so the fragments they replace must stay in it.
constexpr char kSowWater[] =
    R"({"current_id":"s","steps":[{"id":"s","title":"Sow","next":[{"id":"w","delay_days":7}]},{"id":"w","title":"Water"}]})";

// Plant has neither flow nor hold, so it serves for setting a flow and for the "no hold" refusal.
// Mow starts deferred, with a hold to release.
std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task(kPlant, "000000f1", "TODO", "Plant") +
         Task(kMow, "000000f1", "TODO", "Mow",
              R"(,"tags":["defer"],"scheduled":"2024-03-12",)"
              R"("weather_hold":{"city":"1","condition":"rain"},)"
              R"("flow_origin":{"flow_id":"0000000c","step_id":"m"})");
}

// The id is pasted in unchecked, which lets the refusal rows send malformed ones.
std::string flowPath(std::string_view id) {
  return "/api/v1/flows/" + std::string(id);
}
std::string readyPath(std::string_view id) {
  return "/api/v1/tasks/" + std::string(id) + "/weather_ready";
}

// GoogleTest makes a new fixture for each test, so each starts from a fresh library and no
// revision or undo step carries over.
class Flow : public ::testing::Test {
 protected:
  WriteEngine engine_{library()};
};

// Sets a flow, clears it, and clears it again. Each request reads the revision afresh, since the
// write before it may have changed it.
TEST_F(Flow, SetAndClear) {
  const int undo = engine_.UndoDepth();
  const LineReply set = engine_.Request("PUT", flowPath(kPlant),
                                        engine_.Revision(kPlant), kSowWater);
  ASSERT_EQ(set.Status, 200) << set.Body;
  // Defaults appear as written members: max_open 0, an empty checklist, and an empty next for "w".
  EXPECT_EQ(
      Compact(testing::At(set.JSON, {"data", "flow"})),
      R"({"current_id":"s","steps":[{"id":"s","title":"Sow","next":[{"id":"w","delay_days":7}],"max_open":0,"checklist":[]},{"id":"w","title":"Water","next":[],"max_open":0,"checklist":[]}]})");
  // The task becomes the origin of its own flow: flow_id is its id and step_id the current step.
  EXPECT_EQ(Compact(testing::At(set.JSON, {"data", "flow_origin"})),
            R"({"flow_id":"0000000a","step_id":"s"})");
  EXPECT_TRUE(testing::At(set.JSON, {"meta", "changed"})->Boolean);
  EXPECT_EQ(testing::At(set.JSON, {"meta", "effects"}), nullptr);
  // The reply's tag is already the new revision, so a client can use it for its next write.
  EXPECT_EQ(set.ETag, engine_.Revision(kPlant));
  EXPECT_EQ(engine_.UndoDepth(), undo + 1);

  const LineReply cleared =
      engine_.Request("DELETE", flowPath(kPlant), engine_.Revision(kPlant));
  ASSERT_EQ(cleared.Status, 200) << cleared.Body;
  EXPECT_EQ(testing::At(cleared.JSON, {"data", "flow"}), nullptr);
  // Clearing takes flow_origin away along with the flow.
  EXPECT_EQ(testing::At(cleared.JSON, {"data", "flow_origin"}), nullptr);
  EXPECT_EQ(engine_.UndoDepth(), undo + 2);

  // A task without a flow is no error.
  const LineReply again =
      engine_.Request("DELETE", flowPath(kPlant), engine_.Revision(kPlant));
  ASSERT_EQ(again.Status, 200) << again.Body;
  // Nothing was there to clear, so the request succeeds without adding an undo step: the depth
  // stays at undo + 2.
  EXPECT_FALSE(testing::At(again.JSON, {"meta", "changed"})->Boolean);
  EXPECT_EQ(engine_.UndoDepth(), undo + 2);
}

TEST_F(Flow, WeatherReadyReleasesTheHoldOnce) {
  const LineReply ready =
      engine_.Request("POST", readyPath(kMow), engine_.Revision(kMow));
  ASSERT_EQ(ready.Status, 200) << ready.Body;
  EXPECT_FALSE(testing::At(ready.JSON, {"data", "deferred"})->Boolean);
  EXPECT_EQ(testing::At(ready.JSON, {"data", "weather_hold"}), nullptr);
  EXPECT_EQ(ready.ETag, engine_.Revision(kMow));

  // The current revision is sent again, so this refusal is about the missing hold and not about a
  // stale task.
  const LineReply again = engine_.ExpectUnchanged([&] {
    return engine_.Request("POST", readyPath(kMow), engine_.Revision(kMow));
  });
  EXPECT_EQ(again.Status, 422) << again.Body;
  EXPECT_EQ(TextAt(again.JSON, {"error", "message"}),
            "this task has no weather hold");
}

// One refused request per check of the routes and per refusal of the store;
// none writes a byte or a step.
TEST_F(Flow, EveryRefusalLeavesTheLibraryAlone) {
  const std::string plant = engine_.Revision(kPlant);
  const std::string mow = engine_.Revision(kMow);
  // Replaces the first occurrence of `from` in kSowWater. It must occur there: otherwise find
  // gives npos and replace throws std::out_of_range.
  auto flowWith = [](std::string_view from, std::string_view to) {
    std::string flow = kSowWater;
    flow.replace(flow.find(from), from.size(), to);
    return flow;
  };
  struct row {
    std::string Name;
    std::string Method;
    std::string Path;
    std::string IfMatch;
    std::string Body;
    int Status;
    std::string Message;  // "" when not compared
  };
  // The ids "0000000A" and "0000000" fail on an upper-case letter and on length, while "0000dead"
  // is well formed and reaches the lookup, hence 404 and not 400. The "stale" row sends Mow's
  // revision for Plant. The rows with 422 and a message about flows, weather or holds come from
  // the store, the others from the route's own checks or the revision.
  const std::vector<row> rows = {
      {"malformed flow id", "PUT", flowPath("0000000A"), plant, kSowWater, 400,
       "The task id is malformed."},
      {"malformed clear id", "DELETE", flowPath("plant"), plant, "", 400,
       "The task id is malformed."},
      {"malformed ready id", "POST", readyPath("0000000"), mow, "", 400,
       "The task id is malformed."},
      {"query", "PUT", flowPath(kPlant) + "?x=1", plant, kSowWater, 422,
       "One or more fields are invalid."},
      {"no precondition", "PUT", flowPath(kPlant), "", kSowWater, 428,
       "This write requires an If-Match header."},
      {"wildcard", "DELETE", flowPath(kPlant), "*", "", 428,
       std::string(internal::kWildcardRefusal)},
      {"two tags", "POST", readyPath(kMow), "\"" + mow + "\", \"" + mow + "\"",
       "", 422, "If-Match is not a well-formed task revision."},
      {"array", "PUT", flowPath(kPlant), plant, "[]", 400,
       "The request body must be a JSON object."},
      {"clear with a body", "DELETE", flowPath(kPlant), plant, "{}", 400,
       "This action's requests do not accept a body."},
      {"ready with a body", "POST", readyPath(kMow), mow, R"({"city":"1"})",
       400, "This action's requests do not accept a body."},
      {"other member", "PUT", flowPath(kPlant), plant,
       flowWith(R"("current_id")", R"("why":1,"current_id")"), 422,
       "expected a flow with current_id and steps"},
      {"no steps", "PUT", flowPath(kPlant), plant, R"({"current_id":"s"})", 422,
       "the current step must have at least one follow-up"},
      {"weather", "PUT", flowPath(kPlant), plant,
       flowWith(R"("delay_days":7)",
                R"("delay_days":7,"weather":{"city":"1","condition":"hail"})"),
       422,
       "weather needs a numeric city id and clear, dry, rain, snow or frost"},
      {"stale", "PUT", flowPath(kPlant), mow, kSowWater, 412,
       "The task changed after it was loaded."},
      {"missing task", "PUT", flowPath("0000dead"), plant, kSowWater, 404,
       "No task with that id."},
      {"missing ready task", "POST", readyPath("0000dead"), mow, "", 404,
       "No task with that id."},
      {"no hold", "POST", readyPath(kPlant), plant, "", 422,
       "this task has no weather hold"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    // Since no row may change the library, the two revisions read at the start stay valid for the
    // whole table.
    const LineReply got = engine_.ExpectUnchanged(
        [&] { return engine_.Request(r.Method, r.Path, r.IfMatch, r.Body); });
    EXPECT_EQ(got.Status, r.Status) << got.Body;
    EXPECT_EQ(TextAt(got.JSON, {"error", "message"}), r.Message);
  }

  // A stale write shows the task as it stands, and its revision.
  const LineReply stale =
      engine_.Request("PUT", flowPath(kPlant), mow, kSowWater);
  EXPECT_EQ(TextAt(stale.JSON, {"error", "details", "current", "id"}), kPlant);
  // The tag is Plant's current revision, not the one that was sent, so the client can retry with
  // it.
  EXPECT_EQ(stale.ETag, plant);
}

// Over HTTP the body reaches the store byte for byte, so what follows the
// object is the strict flow parser's to refuse; a body of another type never
// gets that far.
TEST(FlowLoopback, TheBodyGoesToTheStoreAsSent) {
  WriteEngine engine(library());
  engine.Serve();
  // The header value is written out in full here, so the quotes of an entity tag are added by
  // hand.
  const std::string revision = "\"" + engine.Revision(kPlant) + "\"";
  const testing::LibraryState before = engine.State();
  const std::string trailing = std::string(kSowWater) + " []";
  std::string plain =
      engine.HTTPRequest("PUT", flowPath(kPlant), revision, kSowWater);
  // 16 is the length of "application/json". Only a header changes, so the body keeps its length.
  plain.replace(plain.find("application/json"), 16, "text/plain");
  // The two requests run at once, and the replies are matched by index: 0 has trailing text after
  // the object, 1 has the wrong content type.
  const std::vector<testing::Reply> replies =
      engine.Concurrently(2, [&](int i) {
        return i == 0 ? engine.HTTPRequest("PUT", flowPath(kPlant), revision,
                                           trailing)
                      : plain;
      });
  EXPECT_EQ(replies[0].Status, 422) << replies[0].Body;
  EXPECT_THAT(
      replies[0].Body,
      ::testing::HasSubstr("expected a flow with current_id and steps"));
  EXPECT_EQ(replies[1].Status, 415) << replies[1].Body;
  EXPECT_THAT(replies[1].Body,
              ::testing::HasSubstr("Request bodies must be application/json."));
  // Both the live file and the undo state must be as they were before the two refusals.
  EXPECT_EQ(engine.State().Live, before.Live);
  EXPECT_EQ(engine.State().Undo, before.Undo);

  // White space around the object is accepted. The revision from the start still works because
  // neither refused request changed the task.
  const std::vector<testing::Reply> set = engine.Concurrently(1, [&](int) {
    return engine.HTTPRequest("PUT", flowPath(kPlant), revision,
                              std::string(" \n") + kSowWater + "\n");
  });
  EXPECT_EQ(set[0].Status, 200) << set[0].Body;
}

}  // namespace
}  // namespace zorvil::api
