// Bodies of the project, placement and view-order routes damaged at random:
// every answer is one JSON document (or none, for a removal) with a status
// the routes give, a refusal changes nothing, and an accepted write leaves
// a library that still reads soundly.
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/projects.h"
#include "api/test_write.h"
#include "gtest/gtest.h"
#include "store/damage_test_util.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::LineReply;
using testing::WriteEngine;

constexpr int kRounds = 300;

// One well-formed request before damage. An empty Body marks a route that is normally called
// without one.
struct seed {
  std::string Method;
  std::string Path;
  std::string Body;
};

const std::vector<seed>& seeds() {
  // Built once on first use; the returned reference stays valid for the whole run. The section and
  // task ids match the library set up in the test, so damage starts from requests that name things
  // that exist.
  static const std::vector<seed> all = {
      {"POST", "/api/v1/projects",
       R"({"title":"Home","kind":"project","area_id":"000000e1"})"},
      {"POST", "/api/v1/projects", R"({"title":"Errands","kind":"area"})"},
      {"PATCH", "/api/v1/projects/000000a1", R"({"title":"Yard"})"},
      {"POST", "/api/v1/projects/000000a2/move", R"({"before":"000000a1"})"},
      {"POST", "/api/v1/projects/000000a1/place", R"({"area_id":"000000e1"})"},
      {"POST", "/api/v1/projects/000000a1/place", R"({"area_id":null})"},
      {"POST", "/api/v1/projects/000000e1/place_all", R"({"dry_run":true})"},
      {"POST", "/api/v1/projects/000000a1/complete", ""},
      {"POST", "/api/v1/projects/000000a1/archive?force=false", ""},
      {"DELETE", "/api/v1/projects/000000a2", ""},
      {"POST", "/api/v1/views/next/order",
       R"({"task_ids":["0000000b","0000000a"],"store_revision":"s1.x"})"},
      {"DELETE", "/api/v1/views/next/order?store_revision=s1.x", ""},
  };
  return all;
}

TEST(ProjectsDamaged, EveryAnswerIsWholeAndRefusalsWriteNothing) {
  // The library mixes a project with a task, an empty project, and an area holding a project, so
  // the seeds meet different kinds of target.
  const std::string lib = std::string(testing::kEmptyLibrary) +
                          Section("000000f1", "", "Inbox") +
                          Section("000000f2", "", "Projects") +
                          Section("000000a1", "000000f2", "Garden") +
                          Task("0000000a", "000000a1", "TODO", "Dig") +
                          Section("000000a2", "000000f2", "Empty") +
                          Section("000000e1", "", "Work") +
                          Section("000000e2", "000000e1", "Reports") +
                          Task("0000000b", "000000e2", "NEXT", "Plan");
  WriteEngine engine(lib);
  const std::set<int> statuses = {200, 201, 204, 400, 404, 409,
                                  412, 413, 415, 422, 428};
  // The fixed seed repeats the same draws on each run. An added or removed draw shifts all later
  // rounds.
  std::mt19937 rng(20240310);
  for (int round = 0; round < kRounds; ++round) {
    const seed& s = seeds()[rng() % seeds().size()];
    // A seed with a body is always damaged. One without keeps its empty body about half the time,
    // so the body-less routes are also tried as they are meant to be called.
    const std::string body = s.Body.empty() && rng() % 2 == 0
                                 ? s.Body
                                 : store::testing::Damage(s.Body, rng);
    std::string if_match;
    // The four cases are about equally likely: the current revision, the wildcard, a damaged
    // revision, and none at all.
    switch (rng() % 4) {
      case 0:
        if_match = engine.State().Revision;
        break;
      case 1:
        if_match = "*";
        break;
      case 2:
        if_match = store::testing::Damage(engine.State().Revision, rng);
        break;
      default:
        break;
    }
    // The bridge takes the body as written only when it is one JSON value.
    const std::string line = WriteEngine::Frame(
        s.Method, s.Path, if_match, testing::WholeJSON(body) ? body : "");
    SCOPED_TRACE(line);
    // Taken afresh in each round, because the engine is shared and an accepted write in an earlier
    // round may have changed the library.
    const testing::LibraryState before = engine.State();
    const LineReply r = engine.Line(line);
    EXPECT_TRUE(statuses.contains(r.Status)) << r.Status << " " << r.Body;
    if (r.Status == 204) {
      EXPECT_EQ(r.Body, "");
    } else {
      EXPECT_TRUE(testing::WholeJSON(r.Body)) << r.Body;
    }
    // A refusal must leave the live file, the archive and the undo data as they were; comparing
    // the live file alone would miss a write to the other two.
    if (r.Status >= 400) {
      const testing::LibraryState after = engine.State();
      EXPECT_EQ(after.Live, before.Live);
      EXPECT_EQ(after.Archive, before.Archive);
      EXPECT_EQ(after.Undo, before.Undo);
    } else {
      // An accepted write may change the library, so there is no earlier state to compare with; a
      // further read must still succeed.
      EXPECT_EQ(engine.Request("GET", "/api/v1/meta").Status, 200);
    }
  }
}

}  // namespace
}  // namespace zorvil::api
