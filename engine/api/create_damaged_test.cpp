// Create bodies damaged at random: every answer is one JSON document with a
// status the route gives, a refusal changes nothing, and an accepted create
// adds one task to a library that still reads soundly.
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/create.h"
#include "api/test_write.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::WriteEngine;

// All rounds share one engine, so later bodies meet a library that holds the tasks of earlier
// accepted ones.
constexpr int kRounds = 300;

// Starting points for DamagedBody. Between them the bodies use every name in the route's member
// list, so damage can land on or beside each one; a new member of the route needs a place here
// too. The parent 0000000a and the project Garden exist in the test's library.
const std::vector<std::string>& seeds() {
  static const std::vector<std::string> bodies = {
      R"({"title":"Buy milk","priority":"A","tags":["shop"],"contexts":["@town"]})",
      R"({"title":"Call","scheduled":"2024-03-20","scheduled_time":{"local":"09:30","timezone":"Europe/Paris","fold":1}})",
      R"({"title":"Pay","deadline":"2024-03-25","deadline_time":{"local":"17:00"},"lead":"3 days"})",
      R"({"title":"Water","scheduled":"2024-03-12","recurrence":"every week","recur_anchor":"scheduled"})",
      R"({"title":"Sub","parent_id":"0000000a","body":["l1","l2"],"deferred":true})",
      R"({"title":"Read","project":"Garden","links":[{"url":"https://example.com/a","label":"A"}],"checklist":[{"title":"one"}]})",
      R"({"title":"Idea","state":"PROPOSED","proposed_by":{"name":"scout","kind":"agent"},"apply_host_context":false})",
      R"({"title":"Note","body":"one\ntwo","state":"TODO","priority":null,"lead":null})",
  };
  return bodies;
}

// Pieces chosen for this route and handed to the shared BodyFragments. 2025 is not a leap year, so
// 2025-02-29 is no real date; 0123abcd has the form of an id but names nothing in the starting
// library; the names ending in a colon can repeat a member or put it in the wrong place.
const std::vector<std::string>& fragments() {
  static const std::vector<std::string> pieces = testing::BodyFragments({
      "-0",
      "\"@\"",
      "\"defer\"",
      "\"2025-02-29\"",
      "\"24:00\"",
      "{\"local\":\"02:30\"}",
      "\"title\":",
      "\"parent_id\":",
      "\"proposed_by\":",
      "\"0123abcd\"",
      "{\"name\":\" x\",\"kind\":null}",
  });
  return pieces;
}

// Whole bodies of random members, each with a good or a bad value, so that
// the member checks are reached and not only the JSON reader.
std::string wellFormed(std::mt19937& rng) {
  // Values are raw JSON text, so strings carry their own escaped quotes. Some are good only in
  // company, such as a time that needs its date, or a project and a parent that exclude each
  // other. `formal_links` is not a member of the route and leads to the unknown-member refusal.
  static const std::vector<std::pair<std::string, std::vector<std::string>>>
      members = {
          {"title", {"\"T\"", "\" \"", "null", "1", "\"a https://x.org\""}},
          {"priority", {"\"A\"", "\"D\"", "null", "[]"}},
          {"tags", {"[\"x\"]", "[\"@x\"]", "[\"defer\"]", "null", "\"x\""}},
          {"contexts", {"[\"@x\"]", "[\"x\"]", "[\"@\"]", "null"}},
          {"deferred", {"true", "false", "null", "\"true\""}},
          {"scheduled", {"\"2024-03-20\"", "\"2024-02-30\"", "null", "\"x\""}},
          {"scheduled_time",
           {"{\"local\":\"09:30\"}", "{\"local\":\"9:30\"}", "null",
            "{\"local\":\"09:30\",\"timezone\":\"Nowhere/X\"}",
            "{\"local\":\"09:30\",\"fold\":2}", "\"09:30\""}},
          {"deadline", {"\"2024-03-25\"", "null", "\"2024-13-01\""}},
          {"deadline_time",
           {"{\"local\":\"17:00\",\"timezone\":\"Asia/Tokyo\"}", "null", "{}"}},
          {"state", {"\"TODO\"", "\"PROPOSED\"", "\"done\"", "null"}},
          {"project", {"\"Garden\"", "\"Nowhere\"", "null", "7"}},
          {"parent_id",
           {"\"0000000a\"", "\"0123abcd\"", "\"00000001\"", "null", "\"A\""}},
          {"recurrence", {"\"every week\"", "\"off\"", "\"x\"", "null"}},
          {"recur_anchor", {"\"scheduled\"", "\"deadline\"", "null"}},
          {"lead", {"\"3 days\"", "\"off\"", "\"soon\"", "null"}},
          {"body", {"\"a\\nb\"", "[\"a\",\"b\"]", "[1]", "null"}},
          {"apply_host_context", {"true", "false", "null", "0"}},
          {"links",
           {"[{\"url\":\"https://example.com\"}]", "[{\"url\":\"ftp://x\"}]",
            "{}", "null"}},
          {"checklist", {"[{\"title\":\"one\"}]", "[1]", "\"x\"", "null"}},
          {"proposed_by",
           {"{\"name\":\"scout\"}", "{\"name\":\"scout\",\"kind\":null}",
            "{\"name\":\"\"}", "{\"name\":\"a\",\"who\":1}", "\"scout\"",
            "null"}},
          {"formal_links", {"[]"}},
      };
  std::string body = "{";
  // Gives one to six members. Names are drawn with repetition, so a body can hold the same name
  // twice. The first draw takes the title outright three times in four and otherwise picks from
  // the whole table.
  const int n = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) {
    // The title mostly, so that more bodies get past the first check.
    const auto& [name, values] =
        i == 0 && rng() % 4 != 0 ? members[0] : members[rng() % members.size()];
    if (i > 0) body += ",";
    // A draw of the first title value alone gives {"title":"T"}.
    body += "\"" + name + "\":" + values[rng() % values.size()];
  }
  return body + "}";
}

// Owns its text, so it can be used after the response it was taken from is gone.
struct Reply {
  int Status = 0;
  std::string Body;
};

// The damaged bytes as the body of an HTTP request, not only those that
// are whole JSON as the bridge would need.
Reply post(WriteEngine& engine, std::string_view body) {
  // The request keeps only a pointer to this source, so it must live until Handle has returned.
  TextBody source(body);
  Request r;
  r.Method = "POST";
  r.Target = "/api/v1/tasks";
  // Content-Length is the size of the damaged bytes, so what is tested is the content and not a
  // body cut off or overlong in transport.
  r.Headers = {{"Host", engine.Address()},
               {"Content-Type", "application/json"},
               {"Content-Length", std::to_string(body.size())}};
  r.Body = &source;
  const Response got = engine.server().Handle(r);
  // An answer without a body becomes "" and is then judged by WholeJSON like any other.
  return {got.Status, got.Body.value_or("")};
}

TEST(CreateDamaged, EveryAnswerIsWholeAndRefusalsWriteNothing) {
  // Holds what the good values refer to: a task 0000000a to be a parent and a section named Garden
  // to be a project. 00000001 is a section's id, which the bodies also try as a parent.
  const std::string lib = std::string(testing::kEmptyLibrary) +
                          Section("00000001", "", "Inbox") +
                          Task("0000000a", "00000001", "TODO", "Dig") +
                          Section("000000f2", "", "Garden");
  WriteEngine engine(lib);
  // 500 is left out on purpose of the check: an answer with any status outside this set fails the
  // round.
  const std::set<int> statuses = {201, 400, 404, 409, 413, 415, 422, 503};
  // A fixed seed makes mt19937 give the same sequence on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(20240312);
  for (int round = 0; round < kRounds; ++round) {
    // About half the rounds build whole JSON to reach the member checks; the others damage a seed
    // and may fail as early as the JSON reader.
    const std::string body =
        rng() % 2 == 0 ? wellFormed(rng)
                       : testing::DamagedBody(rng, seeds(), fragments());
    SCOPED_TRACE(body);
    // Taken anew in each round, since an accepted create changes both the live text and the undo
    // history.
    const testing::LibraryState before = engine.State();
    const int undo = engine.UndoDepth();
    const Reply r = post(engine, body);
    EXPECT_TRUE(statuses.contains(r.Status)) << r.Status << " " << r.Body;
    EXPECT_TRUE(testing::WholeJSON(r.Body)) << r.Body;
    if (r.Status != 201) {
      const testing::LibraryState after = engine.State();
      EXPECT_EQ(after.Live, before.Live);
      EXPECT_EQ(after.Undo, before.Undo);
    } else {
      // One accepted create is one undo step, whatever the number of members in its body.
      EXPECT_EQ(engine.UndoDepth(), undo + 1);
      // An unreadable answer falls back to an empty value rather than ending the run; the request
      // below then has no id to find the task by.
      const std::string id = testing::TextAt(
          json::Decode(r.Body).value_or(json::Decoded{}), {"data", "id"});
      EXPECT_EQ(engine.Request("GET", "/api/v1/tasks/" + id).Status, 200);
    }
  }
}

}  // namespace
}  // namespace zorvil::api
