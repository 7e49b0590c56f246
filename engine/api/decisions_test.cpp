#include "api/decisions.h"

#include <algorithm>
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

std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task("000000a1", "000000f1", "PROPOSED", "Trip") +
         Task("000000a2", "000000a1", "PROPOSED", "Pack") +
         Task("000000b1", "000000f1", "PROPOSED", "Idea", R"(,"body":"A")") +
         Task("000000b2", "000000f1", "PROPOSED", "Plan") +
         Task("000000b3", "000000f1", "PROPOSED", "Note") +
         Task("000000c1", "000000f1", "TODO", "Chore");
}

std::string taskPath(std::string_view id, std::string_view word) {
  return "/api/v1/tasks/" + std::string(id) + "/" + std::string(word);
}

class Decisions : public ::testing::Test {
 protected:
  WriteEngine engine_{library()};

  LineReply decide(std::string_view id, std::string_view word,
                   std::string_view body = "", std::string_view query = "") {
    return engine_.Request("POST", taskPath(id, word) + std::string(query),
                           engine_.Revision(id), body);
  }
  std::string state(std::string_view id) {
    return TextAt(
        engine_.Request("GET", "/api/v1/tasks/" + std::string(id)).JSON,
        {"data", "state"});
  }
};

TEST_F(Decisions, SingleDecisions) {
  const int undo = engine_.UndoDepth();
  const LineReply done = decide("000000b1", "approve", "", "?complete=true");
  ASSERT_EQ(done.Status, 200) << done.Body;
  EXPECT_EQ(TextAt(done.JSON, {"data", "state"}), "DONE");
  EXPECT_EQ(done.ETag, engine_.Revision("000000b1"));
  EXPECT_EQ(engine_.UndoDepth(), undo + 1);

  const LineReply delegated =
      decide("000000b2", "approve",
             R"({"delegate":{"kind":"agent","mode":"refine"}})");
  ASSERT_EQ(delegated.Status, 200) << delegated.Body;
  EXPECT_EQ(TextAt(delegated.JSON, {"data", "delegation", "kind"}), "agent");
  EXPECT_EQ(TextAt(delegated.JSON, {"data", "delegation", "mode"}), "refine");
  EXPECT_EQ(engine_.UndoDepth(), undo + 2);

  // A null delegate with complete approves and completes.
  const LineReply plain =
      decide("000000b3", "approve", R"({"delegate":null})", "?complete=true");
  ASSERT_EQ(plain.Status, 200) << plain.Body;
  EXPECT_EQ(TextAt(plain.JSON, {"data", "state"}), "DONE");

  const LineReply rejected =
      decide("000000a2", "reject", R"({"notes":["too far","later"]})");
  ASSERT_EQ(rejected.Status, 200) << rejected.Body;
  EXPECT_EQ(TextAt(rejected.JSON, {"data", "state"}), "CANCELLED");
  EXPECT_EQ(Compact(testing::At(rejected.JSON, {"data", "body"})),
            R"(["too far","later"])");
  const LineReply back = decide("000000a2", "unreject");
  ASSERT_EQ(back.Status, 200) << back.Body;
  EXPECT_EQ(TextAt(back.JSON, {"data", "state"}), "PROPOSED");
  const LineReply quiet = decide("000000a2", "reject", R"({"notes":[]})");
  ASSERT_EQ(quiet.Status, 200) << quiet.Body;
  EXPECT_EQ(Compact(testing::At(quiet.JSON, {"data", "body"})),
            R"(["too far","later"])");
}

TEST_F(Decisions, SingleRefusalsLeaveTheLibraryAlone) {
  const std::string a1 = engine_.Revision("000000a1");
  const std::string a2 = engine_.Revision("000000a2");
  const std::string c1 = engine_.Revision("000000c1");
  const std::string fields = R"({"fields":{)";
  struct row {
    std::string Name;
    std::string Path;
    std::string IfMatch;
    std::string Body;
    int Status;
    std::string Code;
    std::string Message;  // "" when not compared
    std::string Details;  // "" when not compared
  };
  const std::vector<row> rows = {
      {"complete and delegate",
       taskPath("000000a2", "approve") + "?complete=true", a2,
       R"({"delegate":{"kind":"agent"}})", 422, "validation_failed", "",
       fields +
           R"("delegate":["cannot be combined with complete=true: a completed task cannot be delegated"]}})"},
      {"complete word", taskPath("000000a2", "approve") + "?complete=yes", a2,
       "", 422, "validation_failed", "",
       fields + R"("complete":["must be true or false"]}})"},
      {"reject query", taskPath("000000a2", "reject") + "?complete=false", a2,
       "", 422, "validation_failed", "",
       fields + R"("query":["unknown query field complete"]}})"},
      {"unreject body", taskPath("000000a2", "unreject"), a2, "{}", 400,
       "malformed_request",
       "Task proposal action requests do not accept a body.", ""},
      {"approve member", taskPath("000000a2", "approve"), a2,
       R"({"notes":"x"})", 422, "validation_failed", "",
       fields + R"("unknown":["unknown request field notes"]}})"},
      {"reject notes null element", taskPath("000000a2", "reject"), a2,
       R"({"notes":[null]})", 422, "validation_failed", "",
       fields + R"("notes":["must be text or an ordered list of text"]}})"},
      {"reject notes number", taskPath("000000a2", "reject"), a2,
       R"({"notes":3})", 422, "validation_failed", "",
       fields + R"("notes":["must be text or an ordered list of text"]}})"},
      {"delegate member", taskPath("000000a2", "approve"), a2,
       R"({"delegate":{"agent":1}})", 422, "validation_failed", "",
       fields + R"("agent":["must be an agent name or null"]}})"},
      {"no precondition", taskPath("000000a2", "approve"), "", "", 428,
       "missing_precondition", "", ""},
      {"stale", taskPath("000000a2", "approve"), a1, "", 412, "stale_revision",
       "", ""},
      {"not a proposal", taskPath("000000c1", "approve"), c1, "", 422,
       "validation_failed", "task is TODO, not PROPOSED", "{}"},
      {"undecided beneath", taskPath("000000a1", "approve"), a1, "", 409,
       "conflict", "", ""},
      {"unreject a proposal", taskPath("000000a2", "unreject"), a2, "", 422,
       "validation_failed", "task is PROPOSED, not a rejected proposal", ""},
      {"missing", taskPath("0000dead", "reject"), a2, "", 404, "not_found",
       "No task with that id.", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    const LineReply got = engine_.ExpectUnchanged(
        [&] { return engine_.Request("POST", r.Path, r.IfMatch, r.Body); });
    EXPECT_EQ(got.Status, r.Status) << got.Body;
    EXPECT_EQ(TextAt(got.JSON, {"error", "code"}), r.Code);
    if (!r.Message.empty()) {
      EXPECT_EQ(TextAt(got.JSON, {"error", "message"}), r.Message);
    }
    if (!r.Details.empty()) {
      EXPECT_EQ(Compact(testing::At(got.JSON, {"error", "details"})),
                r.Details);
    }
  }
  const LineReply stale =
      engine_.Request("POST", taskPath("000000a2", "approve"), a1, "");
  EXPECT_EQ(TextAt(stale.JSON, {"error", "details", "current", "id"}),
            "000000a2");
  EXPECT_EQ(stale.ETag, a2);
}

}  // namespace
}  // namespace zorvil::api
