// Chain and flow bodies damaged at random: every answer is one JSON document
// with a status the routes give, a refusal changes nothing, and an accepted
// write leaves a library that still reads soundly.
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/chain.h"
#include "api/flow.h"
#include "api/test_write.h"
#include "gtest/gtest.h"
#include "json/json.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::WriteEngine;

constexpr int kRounds = 300;

std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task("0000000a", "000000f1", "TODO", "Dig") +
         Task("0000000b", "000000f1", "TODO", "Sow") +
         Task("0000000c", "000000f1", "TODO", "Weed") +
         Task("0000000d", "000000f1", "TODO", "Plant");
}

struct route {
  std::string Path;
  std::string Task;  // whose revision guards it; "" for the store revision
  std::string Seed;
};

const std::vector<route>& routes() {
  static const std::vector<route> all = {
      {"/api/v1/chains/0000000a", "",
       R"({"steps":[{"id":"0000000a"},{"id":"0000000b","delay_days":2},{"id":"0000000c","delay_days":0}],"repeat":true})"},
      {"/api/v1/chains/0000000c", "",
       R"({"repeat":false,"steps":[{"id":"0000000c","delay_days":1},{"id":"0000000a"}]})"},
      {"/api/v1/flows/0000000d", "0000000d",
       R"({"current_id":"s","steps":[{"id":"s","title":"Sow","next":[{"id":"w","delay_days":7,"weather":{"city":"2950159","condition":"rain"}}],"max_open":2,"checklist":["a","b"]},{"id":"w","title":"Water","next":[]}]})"},
      {"/api/v1/flows/0000000b", "0000000b",
       R"({"current_id":"a","steps":[{"id":"a","title":"One","next":[{"id":"a","delay_days":1}]}]})"},
  };
  return all;
}

const std::vector<std::string>& fragments() {
  static const std::vector<std::string> pieces = testing::BodyFragments({
      "-1",
      "1.5",
      "9223372036854775808",
      "\"\"",
      "\"id\":",
      "\"steps\":",
      "\"delay_days\":",
      "\"next\":",
      "\"weather\":",
      "{\"id\":\"0000000b\"}",
  });
  return pieces;
}

// The seed with one to three member values swapped for values of other
// kinds, so that the body stays JSON and reaches the member checks.
std::string swappedValues(std::mt19937& rng, std::string body) {
  static const std::vector<std::string> values = {
      "null",
      "true",
      "0",
      "-1",
      "1.5",
      "2.0",
      "1e2",
      "\"2\"",
      "[]",
      "{}",
      "[{}]",
      "\"0000000b\"",
      "\" \"",
      "[1]",
      "9223372036854775808",
      R"({"id":"0000000a"})",
      R"([{"id":"0000000a"},{"id":"0000000a"}])"};
  const int swaps = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < swaps; ++i) {
    std::vector<size_t> colons;
    for (size_t at = 0; at < body.size(); ++at) {
      if (body[at] == ':') colons.push_back(at + 1);
    }
    if (colons.empty()) break;
    const size_t start = colons[rng() % colons.size()];
    const size_t end = json::ValueEnd(body, start);
    if (end == std::string::npos) break;
    body.replace(start, end - start, values[rng() % values.size()]);
  }
  return body;
}

TEST(WorkflowDamaged, EveryAnswerIsWholeAndRefusalsWriteNothing) {
  WriteEngine engine(library());
  const std::set<int> statuses = {200, 400, 404, 409, 412,
                                  413, 415, 422, 428, 503};
  std::mt19937 rng(20240312);
  for (int round = 0; round < kRounds; ++round) {
    const route& r = routes()[rng() % routes().size()];
    // Now and then the seed as it is, so that some writes go through and
    // later rounds meet chains and flows already set.
    const int kind = static_cast<int>(rng() % 8);
    const std::string body =
        kind == 0   ? r.Seed
        : kind <= 4 ? testing::DamagedBody(rng, {r.Seed}, fragments())
                    : swappedValues(rng, r.Seed);
    const std::string revision = rng() % 4 == 0   ? "v1.stale"
                                 : r.Task.empty() ? engine.State().Revision
                                                  : engine.Revision(r.Task);
    // Straight to the handler, so that bytes that are no JSON arrive too.
    TextBody bytes(body);
    Request request;
    request.Method = "PUT";
    request.Target = r.Path;
    request.Headers = {{"Host", engine.Address()},
                       {"Content-Type", "application/json"},
                       {"If-Match", "\"" + revision + "\""}};
    request.Body = &bytes;
    SCOPED_TRACE(body);
    const testing::LibraryState before = engine.State();
    const Response reply = engine.server().Handle(request);
    const std::string reply_body = reply.Body.value_or("");
    testing::ExpectRoundAnswer(engine, before, reply.Status, reply_body,
                               statuses, reply.Status == 200);
  }
}

}  // namespace
}  // namespace zorvil::api
