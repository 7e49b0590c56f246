// Delegation and proposal bodies damaged at random: every answer is one
// JSON document with a status the routes give, a refusal changes nothing,
// and an accepted write leaves a library that still reads soundly.
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/decisions.h"
#include "api/delegation.h"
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

struct route {
  std::string Method;
  std::string Path;  // of one task, or of the batch
  std::string Seed;
};

// Some tasks of each kind, so that a damaged body often still names one
// the store can act on.
std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task("0000000d", "000000f1", "TODO", "Scan",
              R"(,"delegation":{"kind":"agent","mode":"research",)"
              R"("status":"ready","at":"2024-03-01T09:00:00Z"})") +
         Task("000000b1", "000000f1", "PROPOSED", "Idea") +
         Task("000000b2", "000000b1", "PROPOSED", "Plan");
}

std::vector<route> routes(WriteEngine& engine) {
  const std::string b1 = engine.Revision("000000b1");
  const std::string b2 = engine.Revision("000000b2");
  const std::string items = R"([{"id":"000000b1","revision":")" + b1 +
                            R"("},{"id":"000000b2","revision":")" + b2 +
                            R"("}])";
  return {
      {"POST", "/api/v1/tasks/0000000d/delegate",
       R"({"kind":"agent","mode":"research","agent":"scout","note":"n","keep_state":false})"},
      {"POST", "/api/v1/tasks/0000000d/delegate",
       R"({"assignee":"local@domain.tld","agent":null,"note":null})"},
      {"POST", "/api/v1/tasks/0000000d/claim", R"({"worker":"w1"})"},
      {"POST", "/api/v1/tasks/0000000d/release",
       R"({"worker":"w1","force":true,"note":"back"})"},
      {"PUT", "/api/v1/tasks/0000000d/work_ref",
       R"({"work_ref":"https://example.com/1","worker":"w1"})"},
      {"PUT", "/api/v1/tasks/0000000d/delegation_note", R"({"note":"half"})"},
      {"POST", "/api/v1/tasks/000000b2/approve",
       R"({"delegate":{"kind":"agent","mode":"refine"}})"},
      {"POST", "/api/v1/tasks/000000b2/reject", R"({"notes":["a","b"]})"},
      {"POST", "/api/v1/proposals/decisions",
       R"({"action":"approve","complete":false,"notes":[""],"items":)" + items +
           "}"},
      {"POST", "/api/v1/proposals/decisions",
       R"({"action":"reject","notes":"no","items":)" + items + "}"},
  };
}

const std::vector<std::string>& fragments() {
  static const std::vector<std::string> pieces = testing::BodyFragments({
      "\"\"",
      "\"  \"",
      "\"id\":",
      "\"items\":",
      "\"delegate\":",
      "\"notes\":",
      "\"worker\":",
      "{\"id\":\"000000b1\"}",
  });
  return pieces;
}

TEST(DelegationDamaged, EveryAnswerIsWholeAndRefusalsWriteNothing) {
  WriteEngine engine(library());
  const std::set<int> statuses = {200, 400, 404, 409, 412,
                                  413, 415, 422, 428, 503};
  std::mt19937 rng(20240311);
  for (int round = 0; round < kRounds; ++round) {
    // Read again each round, so that batches name current revisions.
    const std::vector<route> all = routes(engine);
    const route& r = all[rng() % all.size()];
    const std::string body = testing::DamagedBody(rng, {r.Seed}, fragments());
    const bool batch = r.Path.ends_with("/decisions");
    const std::string task = r.Path.substr(14, 8);
    // Batches carry no If-Match; sometimes a task write sends a stale one.
    const std::string if_match = batch            ? ""
                                 : rng() % 4 == 0 ? "v1.stale"
                                                  : engine.Revision(task);
    const std::string line = WriteEngine::Frame(
        r.Method, r.Path, if_match, testing::WholeJSON(body) ? body : "");
    SCOPED_TRACE(line);
    const testing::LibraryState before = engine.State();
    const LineReply reply = engine.Line(line);
    testing::ExpectRoundAnswer(engine, before, reply.Status, reply.Body,
                               statuses, reply.Status == 200);
  }
}

}  // namespace
}  // namespace zorvil::api
