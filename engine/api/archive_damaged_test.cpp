// Archive sweep and restore bodies damaged at random: every answer is one
// JSON document with a status the routes give, a refusal changes nothing,
// and an accepted write leaves a library that still reads soundly.
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/archive.h"
#include "api/test_write.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::LineReply;
using testing::TextAt;
using testing::WriteEngine;

// Both tests run this many rounds on a generator with a fixed seed, so a failing round can be met
// again by running the test once more.
constexpr int kRounds = 300;

// The closed 0000000a with the closed 0000000b under it gives the sweep something to move. The
// open 0000000c has to stay live, and the restore test also uses it as a target that is not in the
// archive.
std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task("0000000a", "000000f1", "DONE", "Ship",
              R"(,"closed":"2024-03-01")") +
         Task("0000000b", "0000000a", "DONE", "Pack",
              R"(,"closed":"2024-03-01")") +
         Task("0000000c", "000000f1", "TODO", "Write");
}

const std::vector<std::string>& fragments() {
  static const std::vector<std::string> pieces = testing::BodyFragments({
      "\"\"",
      "\"  \"",
      "\"fingerprint\":",
      "\"roots\":",
      "{\"a\":1}",
  });
  return pieces;
}

TEST(ArchiveDamaged, EverySweepAnswerIsWholeAndRefusalsWriteNothing) {
  WriteEngine engine(library());
  const std::set<int> statuses = {200, 400, 409, 413, 415, 422, 503};
  std::mt19937 rng(20240312);
  for (int round = 0; round < kRounds; ++round) {
    // Read again each round: once a sweep has been accepted the plan is different, and the old
    // fingerprint would only lead to refusals.
    const std::string print =
        TextAt(engine.Request("GET", "/api/v1/archive-preview").JSON,
               {"data", "fingerprint"});
    const std::string seed = R"({"fingerprint":")" + print + "\"}";
    // The seed is a valid body, so light damage can still leave a request that the route accepts.
    const std::string body = testing::DamagedBody(rng, {seed}, fragments());
    const std::string line =
        WriteEngine::Frame("POST", "/api/v1/archive-sweeps", "",
                           testing::WholeJSON(body) ? body : "");
    SCOPED_TRACE(line);
    const testing::LibraryState before = engine.State();
    const LineReply reply = engine.Line(line);
    // The last argument tells whether the round counts as an accepted write. A 200 counts even
    // after an earlier round has emptied the plan.
    testing::ExpectRoundAnswer(engine, before, reply.Status, reply.Body,
                               statuses, reply.Status == 200);
  }
}

// Four records, so that rounds can aim at different ones. Each names as its archived parent the
// section 000000f1 that library() creates.
std::string archive() {
  std::string out = testing::kEmptyLibrary;
  for (const char* id : {"000000e1", "000000e2", "000000e3", "000000e4"}) {
    out += Task(id, "", "DONE", "Old",
                R"(,"closed":"2024-02-20","archived":"2024-02-21",)"
                R"("archived_parent":"000000f1")");
  }
  return out;
}

// Restore requests with damaged bodies, queries and ids: a plan never
// writes, and neither does a refused apply.
TEST(ArchiveDamaged, EveryRestoreAnswerIsWholeAndRefusalsWriteNothing) {
  WriteEngine engine(library());
  engine.Library().Write("archive.jsonl", archive());
  // Compared with the sweep's set this adds 404, 412 and 428, since a target may name nothing
  // archived and an apply depends on its If-Match.
  const std::set<int> statuses = {200, 400, 404, 409, 412,
                                  413, 415, 422, 428, 503};
  const std::vector<std::string> bodies = {"{}", "[]", "null", "\"\"",
                                           R"({"keep_closed":true})"};
  const std::vector<std::string> targets = {
      "000000e1/restore?keep_closed=true", "000000e2/restore",
      "000000e3/restore?keep_closed=false", "000000e4/restore",
      "0000000c/restore"};
  std::mt19937 rng(20240313);
  for (int round = 0; round < kRounds; ++round) {
    const bool apply = rng() % 2 == 0;
    std::string body = testing::DamagedBody(rng, bodies, fragments());
    // A broken body is always dropped, and a whole one in a third of the cases, so that plain
    // requests without a body are tried too.
    if (!testing::WholeJSON(body) || rng() % 3 == 0) body.clear();
    std::string target = targets[rng() % targets.size()];
    if (rng() % 3 == 0)
      target = testing::DamagedBody(rng, {target}, {"?", "&"});
    const std::string revision = engine.State().Revision;
    // The draws are nested: 1/4 of the rounds are stale, 3/4 * 1/8 = 3/32 use the wildcard, and
    // the other 21/32 carry the current revision.
    const std::string if_match = rng() % 4 == 0   ? "v1.stale"
                                 : rng() % 8 == 0 ? "*"
                                                  : revision;
    const std::string line =
        WriteEngine::Frame(apply ? "POST" : "GET", "/api/v1/archive/" + target,
                           apply ? if_match : "", body);
    SCOPED_TRACE(line);
    const testing::LibraryState before = engine.State();
    const LineReply reply = engine.Line(line);
    // Status alone is not enough here, because a GET that answers 200 is only a plan and must
    // leave the library as it was.
    const bool wrote = apply && reply.Status == 200;
    testing::ExpectRoundAnswer(engine, before, reply.Status, reply.Body,
                               statuses, wrote);
    if (wrote) {
      // Put the archive back, so later rounds still find something.
      engine.Library().Write("tasks.jsonl", library());
      engine.Library().Write("archive.jsonl", archive());
    }
  }
}

}  // namespace
}  // namespace zorvil::api
