/*
 * Drives the single and the batch decision routes against a small library and checks status,
 * message, details, ETag and what was stored. The fixture's helpers read a task's present revision
 * just before they send it, so a test that wants a stale one has to save it beforehand. Undo depth
 * serves as the measure of how many writes took place. Refusals run inside ExpectUnchanged, and
 * two tests go over real HTTP, one for an empty header and one for two clients at once.
 */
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

constexpr char kBatchPath[] = "/api/v1/proposals/decisions";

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

// A revision of the right form that no task has.
std::string unknownRevision() {
  // Three parts of 64 characters satisfy the check of form, so a request using this gets past the
  // body checks and is refused by the store.
  const std::string part(64, 'a');
  return "v1." + part + "." + part + "." + part;
}

// Pastes both values in without escaping, so they must not contain quotes or backslashes.
std::string item(std::string_view id, std::string_view revision) {
  return R"({"id":")" + std::string(id) + R"(","revision":")" +
         std::string(revision) + "\"}";
}

std::string taskPath(std::string_view id, std::string_view word) {
  return "/api/v1/tasks/" + std::string(id) + "/" + std::string(word);
}

// Takes the text of each element, or of one member of each when a key is given. A null list comes
// back empty, so a missing list shows up as a failed comparison and not as a crash.
std::vector<std::string> ids(const json::Decoded* list,
                             std::string_view key = "") {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  for (const json::Decoded& d : list->List) {
    out.push_back(key.empty() ? d.Text : TextAt(d, {key}));
  }
  return out;
}

class Decisions : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so each starts from the same library and
  // decisions do not leak from one into the next.
  WriteEngine engine_{library()};

  // An empty if_match sends no header at all; otherwise the route would refuse every batch sent
  // this way.
  LineReply batch(std::string_view body, std::string_view if_match = "") {
    return engine_.Request("POST", kBatchPath, if_match, body);
  }
  // Reads each revision at the time of the call, so the text must be built after any change to
  // those tasks. Anything beyond the opening bracket means an element is already there and a comma
  // is due.
  std::string items(std::initializer_list<std::string_view> task_ids) {
    std::string out = "[";
    for (std::string_view id : task_ids) {
      if (out.size() > 1) out += ",";
      out += item(id, engine_.Revision(id));
    }
    return out + "]";
  }
  // Sends the task's present revision as If-Match, so the answer turns on the decision itself and
  // not on a stale or missing revision.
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

// Each row spoils one part of a batch body, or several where their order or grouping is the point,
// and expects the exact details of the refusal.
TEST_F(Decisions, BatchBodyChecks) {
  std::string many = "[";
  for (int i = 0; i < 201; ++i) {
    if (i > 0) many += ",";
    char id[9];
    // Eight hex digits and the terminating zero fill the nine bytes. The ids run from 00001000 for
    // i = 0 to 000010c8 for i = 200, all different, so none is refused as a duplicate.
    std::snprintf(id, sizeof id, "%08x", 0x1000 + i);
    many += item(id, unknownRevision());
  }
  many += "]";
  // Cuts before the last object and closes the list again, which leaves 200 of the 201 items.
  // Inside an item a comma is followed by a quote, so the search can only stop between two items.
  const std::string two_hundred = many.substr(0, many.rfind(",{")) + "]";
  // Names a real proposal at its present revision, so a row using it fails only for the fault it
  // is named after.
  const std::string good = items({"000000b1"});
  // The shared opening of the expected details; each row adds its fields and closes both braces.
  const std::string fields = R"({"fields":{)";
  struct row {
    std::string Name;
    std::string Body;
    std::string Details;
  };
  // Where a body has faults in several elements, the expected text lists them in request order and
  // skips the good ones. In the row with five elements the first is right, so the indexes start at
  // 1.
  const std::vector<row> rows = {
      {"201 items", R"({"action":"approve","items":)" + many + "}",
       fields + R"("items":["must list at most 200 proposals"]}})"},
      {"unknown members",
       R"({"action":"approve","why":1,"items":)" + good + R"(,"who":2})",
       fields +
           R"("unknown":["unknown request field why","unknown request field who"]}})"},
      {"no action", R"({"items":)" + good + "}",
       fields + R"("action":["is required"]}})"},
      {"action case", R"({"action":"Approve","items":)" + good + "}",
       fields + R"("action":["must be approve or reject"]}})"},
      {"action kind", R"({"action":1,"items":)" + good + "}",
       fields + R"("action":["must be approve or reject"]}})"},
      {"complete null",
       R"({"action":"approve","complete":null,"items":)" + good + "}",
       fields + R"("complete":["must be true or false"]}})"},
      {"complete with reject",
       R"({"action":"reject","complete":true,"items":)" + good + "}",
       fields + R"("complete":["is only allowed when action is approve"]}})"},
      {"no items", R"({"action":"approve"})",
       fields + R"("items":["is required"]}})"},
      {"items null", R"({"action":"approve","items":null})",
       fields + R"("items":["must be a list of proposals"]}})"},
      {"items object", R"({"action":"approve","items":{}})",
       fields + R"("items":["must be a list of proposals"]}})"},
      {"items empty", R"({"action":"approve","items":[]})",
       fields + R"("items":["must list at least one proposal"]}})"},
      {"every element's faults",
       R"({"action":"approve","items":[)" +
           item("000000b1", engine_.Revision("000000b1")) +
           R"(,{"id":"000000b2"},)" + item("B3", unknownRevision()) +
           R"(,{"id":"000000a1","revision":null},5]})",
       fields +
           R"("items[1].revision":["must be the revision the task was read at"],)"
           R"("items[2].id":["must be a stable task id"],)"
           R"("items[3].revision":["must be the revision the task was read at"],)"
           R"("items[4]":["must be an object with id and revision"]}})"},
      {"unknown member and bad id",
       R"({"action":"approve","items":[{"title":"x","id":7,"revision":"  "},)"
       R"({"id":"000000b1","revision":"v1.abc"}]})",
       fields +
           R"("items[0]":["unknown request field title"],)"
           R"("items[0].id":["must be a stable task id"],)"
           R"("items[0].revision":["must be the revision the task was read at"],)"
           R"("items[1].revision":["is not a well-formed task revision"]}})"},
      {"approve note",
       R"({"action":"approve","notes":["","x"],"items":)" + good + "}",
       fields + R"("notes":["are only allowed when action is reject"]}})"},
      {"notes with null",
       R"({"action":"reject","notes":["a",null],"items":)" + good + "}",
       fields + R"("notes":["must be text or an ordered list of text"]}})"},
      {"delegate text",
       R"({"action":"approve","delegate":"bot","items":)" + good + "}",
       fields +
           R"("delegate":["must be an object like the delegate route's body"]}})"},
      {"delegate member",
       R"({"action":"approve","delegate":{"who":1},"items":)" + good + "}",
       fields + R"("unknown":["unknown request field who"]}})"},
      {"delegate reader",
       R"({"action":"approve","delegate":{"kind":2},"items":)" + good + "}",
       fields + R"("kind":["must be text"]}})"},
      {"delegate with reject",
       R"({"action":"reject","delegate":{"kind":"agent"},"items":)" + good +
           "}",
       fields + R"("delegate":["is only allowed when action is approve"]}})"},
      {"delegate with complete",
       R"({"action":"approve","complete":true,"delegate":{},"items":)" + good +
           "}",
       fields +
           R"("delegate":["cannot be combined with complete: a completed task cannot be delegated"]}})"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    const LineReply got =
        engine_.ExpectUnchanged([&] { return batch(r.Body); });
    EXPECT_EQ(got.Status, 422) << got.Body;
    EXPECT_EQ(TextAt(got.JSON, {"error", "code"}), "validation_failed");
    // Compares the whole of the details, so a surplus fault or another order fails as well as a
    // missing one.
    EXPECT_EQ(Compact(testing::At(got.JSON, {"error", "details"})), r.Details);
  }

  // 200 pass the body checks; the store then finds none of them.
  const LineReply passed = engine_.ExpectUnchanged([&] {
    return batch(R"({"action":"approve","items":)" + two_hundred + "}");
  });
  // A 404 and not a 422 proves that 200 items are within the limit. None of the ids exists, so all
  // 200 come back as refused.
  EXPECT_EQ(passed.Status, 404) << passed.Body;
  EXPECT_EQ(testing::At(passed.JSON, {"error", "details", "ids"})->List.size(),
            200u);

  // An If-Match is refused before the body is read.
  const LineReply guarded = engine_.ExpectUnchanged(
      [&] { return batch("[1]", engine_.Revision("000000b1")); });
  EXPECT_EQ(guarded.Status, 422);
  EXPECT_EQ(TextAt(guarded.JSON, {"error", "message"}),
            "If-Match is not used on a batch; send each proposal's revision "
            "in items.");
  // This refusal names no field, so its details are an empty object.
  EXPECT_EQ(Compact(testing::At(guarded.JSON, {"error", "details"})), "{}");

  const LineReply queried = engine_.ExpectUnchanged([&] {
    return engine_.Request("POST", std::string(kBatchPath) + "?dry=1", "",
                           R"({"action":"approve","items":)" + good + "}");
  });
  // The body here is a good one; the unknown query field alone stops the batch.
  EXPECT_EQ(Compact(testing::At(queried.JSON, {"error", "details"})),
            R"({"fields":{"query":["unknown query field dry"]}})");
}

// Needs a real connection and a request edited by hand, because the helpers take an empty if_match
// to mean no header.
TEST_F(Decisions, EmptyIfMatchOverHTTPIsStillRefused) {
  engine_.Serve();
  testing::Client c(engine_.Port());
  ASSERT_TRUE(c.Connected());
  std::string request = engine_.HTTPRequest(
      "POST", kBatchPath, "",
      R"({"action":"approve","items":)" + items({"000000b1"}) + "}");
  // Puts the header line in front of an existing one, so the head stays well formed and the body
  // with its length is untouched.
  request.insert(request.find("Content-Type"), "If-Match: \r\n");
  ASSERT_TRUE(c.Send(request));
  const std::optional<testing::Reply> r = c.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, 422) << r->Body;
  // The batch was otherwise valid, so without the refusal this task would have been approved.
  EXPECT_EQ(state("000000b1"), "PROPOSED");
}

// Goes through stale, duplicate, missing and undecided refusals in turn. The saved revisions of b1
// and b3 stay good throughout, since no batch here writes anything.
TEST_F(Decisions, BatchRefusalsWriteNothing) {
  const std::string b1 = engine_.Revision("000000b1");
  const std::string b3 = engine_.Revision("000000b3");
  // b2 is edited after it was read.
  const std::string b2 = engine_.Revision("000000b2");
  // The edit gives b2 a new revision, so the one saved above is stale from here on. The status is
  // asserted because the cases below mean nothing without it.
  ASSERT_EQ(engine_
                .Request("PATCH", "/api/v1/tasks/000000b2", b2,
                         R"({"title":"Plan B"})")
                .Status,
            200);

  const LineReply stale = engine_.ExpectUnchanged([&] {
    return batch(R"({"action":"approve","items":[)" + item("000000b1", b1) +
                 "," + item("000000b2", b2) + "," + item("000000b3", b3) +
                 "]}");
  });
  EXPECT_EQ(stale.Status, 412) << stale.Body;
  EXPECT_EQ(TextAt(stale.JSON, {"error", "code"}), "stale_revision");
  EXPECT_EQ(TextAt(stale.JSON, {"error", "message"}),
            "One or more of these proposals changed after they were loaded. "
            "Nothing was written.");
  // Only the task that caused the refusal is listed, although b1 and b3 were held back with it.
  EXPECT_EQ(ids(testing::At(stale.JSON, {"error", "details", "ids"})),
            (std::vector<std::string>{"000000b2"}));
  const json::Decoded* refused =
      testing::At(stale.JSON, {"error", "details", "items"});
  ASSERT_NE(refused, nullptr);
  ASSERT_EQ(refused->List.size(), 1u);
  EXPECT_EQ(TextAt(refused->List[0], {"code"}), "stale_revision");
  // The title set by the edit shows that the task was read afresh and does not come from what the
  // client had seen.
  EXPECT_EQ(TextAt(refused->List[0], {"current", "title"}), "Plan B");
  for (std::string_view id : {"000000b1", "000000b2", "000000b3"}) {
    EXPECT_EQ(state(id), "PROPOSED");
  }

  // Each of the two elements is right by itself, so the body checks pass and the store has to
  // notice the repetition.
  const LineReply twice = engine_.ExpectUnchanged([&] {
    return batch(R"({"action":"reject","items":[)" + item("000000b1", b1) +
                 "," + item("000000b1", b1) + "]}");
  });
  EXPECT_EQ(twice.Status, 422) << twice.Body;
  EXPECT_EQ(TextAt(twice.JSON, {"error", "code"}), "validation_failed");
  EXPECT_THAT(twice.Body,
              ::testing::HasSubstr("task is listed more than once"));
  // An invalid status has no sentence of its own, so the general one is used, with the verb of the
  // action. The reason is found in the item's message.
  EXPECT_EQ(TextAt(twice.JSON, {"error", "message"}),
            "One or more of these tasks cannot be rejected. Nothing was "
            "written.");

  // A missing task outranks a stale one; only stale items carry current.
  const LineReply missing = engine_.ExpectUnchanged([&] {
    return batch(R"({"action":"approve","items":[)" + item("000000b2", b2) +
                 "," + item("0000dead", unknownRevision()) + "]}");
  });
  EXPECT_EQ(missing.Status, 404) << missing.Body;
  EXPECT_EQ(TextAt(missing.JSON, {"error", "message"}),
            "One or more of these tasks do not exist. Nothing was written.");
  const json::Decoded* both =
      testing::At(missing.JSON, {"error", "details", "items"});
  ASSERT_NE(both, nullptr);
  // The codes follow the items of the request, although the status of the answer as a whole comes
  // from the second one.
  EXPECT_EQ(ids(both, "code"),
            (std::vector<std::string>{"stale_revision", "not_found"}));
  // TextAt gives empty text for a member that is there but is not text, and the marker for one
  // that is absent. The pair therefore says that the stale item has a current task and the missing
  // one has none.
  EXPECT_EQ(ids(both, "current"), (std::vector<std::string>{"", "<missing>"}));

  // A parent approved without its undecided child.
  const LineReply beneath = engine_.ExpectUnchanged([&] {
    // The child a2 is left out on purpose; a later test sends both together and succeeds.
    return batch(R"({"action":"approve","items":)" + items({"000000a1"}) + "}");
  });
  EXPECT_EQ(beneath.Status, 409) << beneath.Body;
  EXPECT_EQ(TextAt(beneath.JSON, {"error", "message"}),
            "One or more of these proposals have undecided proposals beneath "
            "them; decide those first or include them. Nothing was written.");
  const json::Decoded* blocked =
      testing::At(beneath.JSON, {"error", "details", "items"});
  ASSERT_NE(blocked, nullptr);
  ASSERT_EQ(blocked->List.size(), 1u);
  EXPECT_EQ(TextAt(blocked->List[0], {"code"}), "conflict");
  EXPECT_EQ(Compact(testing::At(blocked->List[0], {"proposed_descendant_ids"})),
            R"(["000000a2"])");
  // A fresh copy of the task goes only with stale items, so a conflict has none.
  EXPECT_EQ(testing::At(blocked->List[0], {"current"}), nullptr);
}

// Three batches succeed one after the other on different tasks. Each must add exactly one undo
// step, however many tasks it decides.
TEST_F(Decisions, BatchDecidesInOneStep) {
  const int undo = engine_.UndoDepth();
  // The ids are sent in the reverse of their library order, so the comparison below can tell
  // request order from stored order. The two blank notes must be dropped and not refused.
  const LineReply approved =
      batch(R"({"action":"approve","notes":["",""],"items":)" +
            items({"000000b2", "000000b1"}) + "}");
  ASSERT_EQ(approved.Status, 200) << approved.Body;
  EXPECT_EQ(ids(testing::At(approved.JSON, {"data", "tasks"}), "id"),
            (std::vector<std::string>{"000000b2", "000000b1"}));
  EXPECT_EQ(ids(testing::At(approved.JSON, {"data", "tasks"}), "state"),
            (std::vector<std::string>{"INBOX", "INBOX"}));
  EXPECT_TRUE(testing::At(approved.JSON, {"meta", "changed"})->Boolean);
  // The batch touched no task beyond the two it named, so no effects are reported.
  EXPECT_EQ(testing::At(approved.JSON, {"meta", "effects"}), nullptr);
  // A batch is tagged with the revision of the store, unlike a single decision, whose tag is the
  // task's own.
  EXPECT_EQ(approved.ETag, TextAt(approved.JSON, {"meta", "store_revision"}));
  // No note reached the body.
  EXPECT_EQ(
      Compact(testing::At(
          testing::At(approved.JSON, {"data", "tasks"})->List[1], {"body"})),
      R"(["A"])");
  // Two tasks were approved, yet one undo takes both back.
  EXPECT_EQ(engine_.UndoDepth(), undo + 1);

  // Sends the note as plain text; the body compared below shows it stored as a list of one.
  const LineReply rejected =
      batch(R"({"action":"reject","notes":"not now","items":)" +
            items({"000000b3"}) + "}");
  ASSERT_EQ(rejected.Status, 200) << rejected.Body;
  // Empty text and not the missing marker: the member exists and is a list, so taking its first
  // element is possible.
  EXPECT_EQ(TextAt(rejected.JSON, {"data", "tasks"}), "");
  const json::Decoded& note =
      testing::At(rejected.JSON, {"data", "tasks"})->List[0];
  EXPECT_EQ(TextAt(note, {"state"}), "CANCELLED");
  EXPECT_EQ(Compact(testing::At(note, {"body"})), R"(["not now"])");

  // Parent and child are decided together, which lifts the conflict that a1 alone runs into. The
  // delegation leaves out its kind and is still accepted.
  const LineReply delegated =
      batch(R"({"action":"approve","delegate":{"mode":"refine"},"items":)" +
            items({"000000a1", "000000a2"}) + "}");
  ASSERT_EQ(delegated.Status, 200) << delegated.Body;
  EXPECT_EQ(TextAt(testing::At(delegated.JSON, {"data", "tasks"})->List[0],
                   {"delegation", "mode"}),
            "refine");
  // One step for each of the three batches so far.
  EXPECT_EQ(engine_.UndoDepth(), undo + 3);
}

// Runs approve, reject and unreject through the single route on tasks that do not depend on each
// other, except a2, which is taken through several decisions in a row.
TEST_F(Decisions, SingleDecisions) {
  const int undo = engine_.UndoDepth();
  const LineReply done = decide("000000b1", "approve", "", "?complete=true");
  ASSERT_EQ(done.Status, 200) << done.Body;
  EXPECT_EQ(TextAt(done.JSON, {"data", "state"}), "DONE");
  // The tag is the decided task's new revision, so a client can use it for its next write without
  // reading the task again.
  EXPECT_EQ(done.ETag, engine_.Revision("000000b1"));
  // Approving and completing go in as one write, so there is one step to undo and not two.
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
  // Brings back the task rejected just above. Sending the same request for one still proposed is
  // refused, as the next test shows.
  const LineReply back = decide("000000a2", "unreject");
  ASSERT_EQ(back.Status, 200) << back.Body;
  EXPECT_EQ(TextAt(back.JSON, {"data", "state"}), "PROPOSED");
  const LineReply quiet = decide("000000a2", "reject", R"({"notes":[]})");
  ASSERT_EQ(quiet.Status, 200) << quiet.Body;
  // The notes of the first rejection are still there after unreject, and an empty list neither
  // adds to them nor clears them.
  EXPECT_EQ(Compact(testing::At(quiet.JSON, {"data", "body"})),
            R"(["too far","later"])");
}

// The revisions are read once and used by many rows. That works because no row changes the
// library; a row that succeeded would make the ones after it stale.
TEST_F(Decisions, SingleRefusalsLeaveTheLibraryAlone) {
  const std::string a1 = engine_.Revision("000000a1");
  const std::string a2 = engine_.Revision("000000a2");
  const std::string c1 = engine_.Revision("000000c1");
  const std::string fields = R"({"fields":{)";
  struct row {
    std::string Name;
    std::string Path;
    // Empty sends no header, which is what the row about the missing precondition needs.
    std::string IfMatch;
    std::string Body;
    int Status;
    std::string Code;
    std::string Message;  // "" when not compared
    std::string Details;  // "" when not compared
  };
  // Each row needs a usable revision to get as far as the check it is about. The stale row sends
  // a1's revision for a2, which has the right form but belongs to another task. The row for the
  // missing task borrows a2's, since without any it would stop at 428 and not reach 404.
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
    testing::ExpectError(got, r.Status, r.Code, r.Message, r.Details);
  }
  // Sends the stale case once more to look into its answer, which the table does not compare.
  const LineReply stale =
      engine_.Request("POST", taskPath("000000a2", "approve"), a1, "");
  EXPECT_EQ(TextAt(stale.JSON, {"error", "details", "current", "id"}),
            "000000a2");
  // The refusal is tagged with the task's present revision, so a client can look at the current
  // task and try again without another read.
  EXPECT_EQ(stale.ETag, a2);
}

// Two clients send the same batch at the same revision. Whichever is written first changes the
// revision, so the other must be refused as stale and not decide the task a second time.
TEST(DecisionsLoopback, ConcurrentBatchesDecideOnce) {
  WriteEngine engine(library());
  engine.Serve();
  const std::string body = R"({"action":"approve","items":[)" +
                           item("000000b1", engine.Revision("000000b1")) + "]}";
  const int undo = engine.UndoDepth();
  const std::vector<testing::Reply> replies = engine.Concurrently(
      2, [&](int) { return engine.HTTPRequest("POST", kBatchPath, "", body); });
  std::vector<int> statuses = {replies[0].Status, replies[1].Status};
  // Either client may win, so the statuses are sorted and compared without regard to who came
  // first.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 412})) << replies[0].Body << "\n"
                                                    << replies[1].Body;
  // One step shows that the loser wrote nothing, which its status alone would not prove.
  EXPECT_EQ(engine.UndoDepth(), undo + 1);
  EXPECT_EQ(TextAt(engine.Request("GET", "/api/v1/tasks/000000b1").JSON,
                   {"data", "state"}),
            "INBOX");
}

}  // namespace
}  // namespace zorvil::api
