// PATCH bodies damaged at random: every answer is one JSON document with a
// status the route gives, a refusal changes nothing, and an accepted write
// leaves a library that still reads soundly.
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/deltas.h"
#include "api/test_write.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::LineReply;
using testing::WriteEngine;

constexpr int kRounds = 300;

// The bodies the damage starts from; between them they name plain fields, tag and context edits,
// dates, placement, links and a checklist. The static local is built once, on the first call, and
// handed out by reference, so the rounds share it without copying.
const std::vector<std::string>& seeds() {
  static const std::vector<std::string> bodies = {
      R"({"title":"New title","priority":"A"})",
      R"({"add_tags":["x","y"],"remove_contexts":["@home"],"append_body":["a","b"]})",
      R"({"scheduled":"2024-03-20","scheduled_time":{"local":"09:30","timezone":"Europe/Paris","fold":1}})",
      R"({"deadline":null,"scheduled":null,"lead":"3 days","recurrence":"every week"})",
      R"({"placement":{"parent_id":"root","before_id":"0000000b","store_revision":"x"}})",
      R"({"formal_links":[{"url":"https://example.com/a","label":"A"}],"checklist":[{"title":"one"}]})",
      R"({"state":"DONE","deferred":true,"tags":["a"],"contexts":["@b"],"body":["l1","l2"]})",
      R"({"parent_id":null,"recur_anchor":"scheduled"})",
  };
  return bodies;
}

// Pieces offered to the damage beside the seeds: near misses such as 2025-02-29, a day that year
// does not have, and bare member names that can break or repeat a member.
const std::vector<std::string>& fragments() {
  static const std::vector<std::string> pieces = testing::BodyFragments({
      "-0",
      "\"@\"",
      "\"defer\"",
      "\"2025-02-29\"",
      "\"24:00\"",
      "{\"local\":\"02:30\"}",
      "\"*\"",
      "\"title\":",
      "\"add_tags\":",
      "\"placement\":",
  });
  return pieces;
}

TEST(PatchDamaged, EveryAnswerIsWholeAndRefusalsWriteNothing) {
  const std::string lib =
      std::string(testing::kEmptyLibrary) + Section("000000f1", "", "Inbox") +
      Task("0000000a", "000000f1", "TODO", "Dig",
           R"(,"tags":["@home","x"],"scheduled":"2024-03-12")") +
      Task("0000000b", "000000f1", "TODO", "Sow");
  WriteEngine engine(lib);
  const std::set<int> statuses = {200, 400, 404, 409, 412,
                                  413, 415, 422, 428, 503};
  // A fixed seed makes mt19937 yield the same numbers on each run, so a failing round can be
  // repeated. The body and the revision choice draw from this one generator, so an added draw
  // changes the rounds after it.
  std::mt19937 rng(20240310);
  for (int round = 0; round < kRounds; ++round) {
    const std::string body = testing::DamagedBody(rng, seeds(), fragments());
    std::string if_match;
    switch (rng() % 3) {
      case 0:
        // Asked for anew in the round, since an accepted write in an earlier one may have moved
        // the revision.
        if_match = engine.Revision("0000000a");
        break;
      case 1:
        if_match = "*";
        break;
      default:
        // A made-up revision of varying length: "v1." followed by 0 to 69 letters.
        if_match = "v1." + std::string(rng() % 70, 'a');
        break;
    }
    // The bridge takes the body as written only when it is one JSON value.
    const std::string line =
        WriteEngine::Frame("PATCH", "/api/v1/tasks/0000000a", if_match,
                           testing::WholeJSON(body) ? body : "");
    SCOPED_TRACE(line);
    // The engine lives through all the rounds and accepted writes pile up in it, so the state to
    // compare with has to be taken just before the line is sent.
    const testing::LibraryState before = engine.State();
    const LineReply r = engine.Line(line);
    testing::ExpectRoundAnswer(engine, before, r.Status, r.Body, statuses,
                               r.Status == 200, "/api/v1/tasks/0000000a");
  }
}

}  // namespace
}  // namespace zorvil::api
