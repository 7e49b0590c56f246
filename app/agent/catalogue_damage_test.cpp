// Tool arguments and engine replies come from outside: every damaged
// argument object must end in acceptance or in one of the checks' refusals,
// and every damaged call in a result or an error, never anything else.
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <exception>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "agent/catalogue.h"
#include "agent/read_tools.h"
#include "agent/tools.h"
#include "core/errors.h"
#include "engine/backend_error.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/run_task.h"

namespace orvanta::agent {
namespace {

using Json = nlohmann::json;

// One valid argument object per tool, each reaching deep into its schema.
std::vector<std::pair<std::string, Json>> validArguments() {
  // Built once and placed inside `fields`, so damage can also land in a nested object: at
  // arguments.scheduled_time.local for capture_task and at arguments.changes.scheduled_time.local
  // for edit_task.
  const Json time = {{"local", "09:30"}, {"fold", 0}, {"timezone", "UTC"}};
  // Holds all 14 fields that capture_task knows, the number SchemaShapes in catalogue_test.cpp
  // expects. capture_task takes them as its whole argument object and edit_task as `changes`. The
  // two null deadlines are valid values of nullable fields, not gaps.
  const Json fields = {
      {"title", "Buy milk"},
      {"body", "Notes"},
      {"checklist",
       {{{"title", "a"}, {"done", true}, {"note", "n"}}, {{"heading", "H"}}}},
      {"scheduled", "2026-05-01"},
      {"scheduled_time", time},
      {"deadline", nullptr},
      {"deadline_time", nullptr},
      {"parent_id", "abcdef12"},
      {"priority", "A"},
      {"state", "TODO"},
      {"contexts", {"@home"}},
      {"tags", {"errand"}},
      {"recurrence", "weekly"},
      {"lead", "3d"}};
  // Both tests walk this list rather than the catalogue, so a new tool is exercised only once it
  // has an entry here. The two steps of set_sequence are the fewest its schema takes, and the
  // single step of set_followups leads back to itself, which keeps the sample short while still
  // reaching steps[0].next[0].weather.condition.
  return {
      {"list_tasks",
       {{"limit", 20},
        {"offset", 0},
        {"view", "folder:abcdef12"},
        {"order", "natural"}}},
      {"search_tasks", {{"query", "milk"}, {"view", "today"}}},
      {"get_task", {{"id", "abcdef12"}}},
      {"list_projects", {{"limit", 1}, {"archived", true}}},
      {"list_structure", Json::object()},
      {"preview_archive", {{"offset", 10}}},
      {"preview_restore", {{"id", "abcdef12"}, {"keep_closed", false}}},
      {"list_my_delegations",
       {{"include_pool", true}, {"modes", {"research"}}}},
      {"propose_task", {{"title", "Idea"}, {"body", ""}}},
      {"capture_task", fields},
      {"edit_task",
       {{"id", "abcdef12"}, {"revision", "r1"}, {"changes", fields}}},
      {"create_project",
       {{"title", "P"}, {"store_revision", "s1"}, {"area_id", "abcdef12"}}},
      {"set_sequence",
       {{"store_revision", "s1"},
        {"steps",
         {{{"id", "abcdef12"}, {"delay_days", 1}}, {{"id", "abcdef13"}}}},
        {"repeat", false}}},
      {"set_followups",
       {{"id", "abcdef12"},
        {"revision", "r1"},
        {"current_id", "a"},
        {"steps",
         {{{"id", "a"},
           {"title", "A"},
           {"checklist", {"one"}},
           {"max_open", 2},
           {"next",
            {{{"id", "a"},
              {"delay_days", 3},
              {"weather", {{"city", "2950159"}, {"condition", "rain"}}}}}}}}}}},
      {"claim_task", {{"id", "abcdef12"}, {"revision", "r1"}}},
      {"release_task", {{"id", "abcdef12"}, {"revision", "r1"}, {"note", "x"}}},
      {"restore_item",
       {{"id", "abcdef12"}, {"keep_closed", true}, {"store_revision", "s1"}}},
  };
}

// Wraps a text in arrays and objects by turns: depth 2 gives {"k": ["leaf"]}, and depth 0 the bare
// text.
Json deeplyNested(int depth) {
  Json value = "leaf";
  for (int i = 0; i < depth; ++i) {
    // The value is moved into its new wrapper. Copying it would copy every inner level again at
    // each step, so the work would grow with the square of the depth, far too much for the 100000
    // levels DeepNesting asks for.
    value = (i % 2 == 0) ? Json::array({std::move(value)})
                         : Json{{"k", std::move(value)}};
  }
  return value;
}

// The near misses of tool arguments: blank, long, multi-line and odd texts,
// ids in the wrong case, whole numbers written as fractions, deep values.
const std::vector<Json>& argumentExtras() {
  // Made on first use and kept until the process ends. The values sit around the limits of the
  // schemas: 600 characters pass the 500 of a title but not the 32768 of a body, 40000 pass both,
  // 2147483648 is one more than the largest offset, and 1e19 does not fit a signed 64-bit integer.
  // 5.0 is a whole number and so a valid limit.
  static const auto* extras = new std::vector<Json>{
      " \t\u3000\u2028",
      std::string(600, 'x'),
      std::string(40000, 'y'),
      "line\nbreak",
      "end\n",
      "e\u0301\u200b\U0001F600@",
      "ABCDEF12",
      "folder:abcdef12",
      "@",
      5.0,
      1e19,
      -0.0,
      2147483648LL,
      Json::array({nullptr, 1, "@x"}),
      deeplyNested(300),
  };
  return *extras;
}

// One to four changes: the shared structural damage, array elements
// repeated, or a member added to an object under a name its schema may or
// may not know.
Json damaged(Json document, std::mt19937& random) {
  // The remainder is 0 to 3, so one to four changes are tried. Some attempts change nothing, for
  // instance when the place picked is a text and `pick` is 2 or 3, so a damaged document can still
  // equal the valid one.
  for (int changes = 1 + static_cast<int>(random() % 4); changes > 0;
       --changes) {
    const unsigned pick = random() % 4;
    if (pick < 2) {
      // Picks 0 and 1, half of the attempts, take this way.
      testing::damageJson(document, random, argumentExtras());
      continue;
    }
    // The places are listed again for every change, because an earlier one may have removed or
    // replaced them. The list must not be empty, as its size is the divisor below.
    const auto pointers = testing::jsonPointers(document);
    Json& target = document[pointers[random() % pointers.size()]];
    if (pick == 2 && target.is_array() && !target.empty()) {
      // Past the largest item counts.
      for (int i = static_cast<int>(random() % 70); i > 0; --i) {
        // Up to 69 copies of the first element are added. The two steps of set_sequence exceed
        // their maximum of 64 once 63 copies are added, while fewer copies leave a longer list
        // that is still within the count.
        target.push_back(target.front());
      }
    } else if (target.is_object()) {
      // "title", "id" and "changes" are fields of some tools, so there the new value replaces a
      // good one or fills a known field with the wrong kind. The others test the unknown-field
      // refusal with an empty name, a non-ASCII name and one long enough to be shortened.
      const std::string names[] = {"title",
                                   "zzz",
                                   "",
                                   "id",
                                   "changes",
                                   "\u00e9\u00e9",
                                   std::string(200, 'k')};
      // The divisor must equal the number of names above. Indexing by name adds the member or
      // overwrites the one already there.
      target[names[random() % 7]] =
          testing::randomJsonValue(random, argumentExtras());
    }
  }
  return document;
}

// Validates 300 damaged variants per tool directly against its input, with no transport involved.
// Only BackendError is caught, so any other exception ends the test as a failure.
TEST(ToolArgumentDamage, EveryOutcomeIsAcceptanceOrARefusal) {
  // Each alternative is the wording of one check, and regex_match needs the whole message to fit,
  // so a new or reworded refusal must be added here. The path part admits no space, as in
  // arguments.steps[0].next[0].id. Unknown names are cut to 64 characters, which take at most 256
  // bytes in UTF-8, and this regex counts bytes.
  const std::regex refusal(
      R"(arguments[^ ]* must be nonblank text of at most \d+ characters\.)"
      R"(|arguments[^ ]* must be text of at most \d+ characters\.)"
      R"(|arguments[^ ]* must be one of [^.]+\.)"
      R"(|arguments[^ ]* has an invalid format\. .+)"
      R"(|arguments[^ ]* must be true or false\.)"
      R"(|arguments[^ ]* must be an integer between -?\d+ and \d+\.)"
      R"(|arguments[^ ]* must be an array of \d+ to \d+ items\.)"
      R"(|arguments[^ ]* must be an object\.)"
      R"(|arguments[^ ]*\.[a-z_]+ is required\.)"
      R"(|Supply at least 1 field in arguments[^ ]*\.)"
      R"(|Unknown field in arguments[^ ]*: .{0,256}\.)");
  // The fixed seed makes the draws the same in each run, so a failure can be repeated. All tools
  // share one sequence: adding a sample or a draw changes the damage of those that follow.
  std::mt19937 random(94);
  const auto tools = validArguments();
  for (const auto& [name, valid] : tools) {
    const AgentTool* tool = nullptr;
    for (const AgentTool& t : toolCatalogue()) {
      // The pointer leads into the shared catalogue, not to a copy, so it stays valid for the rest
      // of the test.
      if (t.name == name) tool = &t;
    }
    ASSERT_NE(tool, nullptr) << name;
    // The sample itself has to pass. Otherwise its own mistake would be refused in round after
    // round and the damage would hardly reach the deeper checks.
    EXPECT_NO_THROW(tool->input.validate(valid, "arguments")) << name;
    int accepted = 0;
    for (int round = 0; round < 300; ++round) {
      const Json arguments = damaged(valid, random);
      try {
        tool->input.validate(arguments, "arguments");
        ++accepted;
      } catch (const engine::BackendError& e) {
        // The checks run before anything is sent, so there is no reply status to report and the
        // error carries 0.
        EXPECT_EQ(e.status(), 0);
        const std::string message = e.message().toStdString();
        EXPECT_TRUE(std::regex_match(message, refusal))
            << name << ": " << message.substr(0, 300);
      }
    }
    // At least one round must be refused; if all 300 pass, either the damage or the validation
    // does nothing.
    EXPECT_LT(accepted, 300) << name;
  }
}

// A value nested far deeper than any schema is refused at its kind.
TEST(ToolArgumentDamage, DeepNesting) {
  // The value stands where a text belongs. The expected message is the one for a wrong kind at
  // arguments.title, so the check must answer from the outermost value without descending 100000
  // levels.
  Json arguments = {{"title", deeplyNested(100000)}};
  for (const AgentTool& t : toolCatalogue()) {
    if (t.name != "capture_task") continue;
    try {
      t.input.validate(arguments, "arguments");
      ADD_FAILURE() << "accepted";
    } catch (const engine::BackendError& e) {
      EXPECT_EQ(e.message(),
                "arguments.title must be nonblank text of at most 500 "
                "characters.");
    }
  }
}

// A request line as the engine reads it: one JSON object on one line, a
// route under /api/v1 with one of the four methods, an object body and a
// usable precondition when there is one.
void expectValidRequest(const QByteArray& line, const std::string& tool) {
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with the next
  // request.
  ASSERT_FALSE(line.contains('\n')) << tool;
  // Parsing without exceptions turns bad text into a discarded value, which is not an object, so
  // the next line reports it together with the text.
  const Json request = Json::parse(line.toStdString(), nullptr, false);
  ASSERT_TRUE(request.is_object()) << tool << ": " << line.toStdString();
  for (const auto& [key, value] : request.items()) {
    EXPECT_TRUE(key == "path" || key == "method" || key == "body" ||
                key == "if_match")
        << tool << ": " << key;
  }
  ASSERT_TRUE(request.contains("path") && request["path"].is_string());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(request["path"].get<std::string>().rfind("/api/v1/", 0), 0u);
  // A missing method becomes "", which is none of the four, and so fails below.
  const std::string method = request.value("method", "");
  EXPECT_TRUE(method == "GET" || method == "POST" || method == "PATCH" ||
              method == "PUT")
      << tool << ": " << method;
  if (request.contains("body")) {
    EXPECT_TRUE(request["body"].is_object()) << tool;
  }
  if (request.contains("if_match")) {
    ASSERT_TRUE(request["if_match"].is_string()) << tool;
    const std::string revision = request["if_match"];
    // In HTTP an If-Match of "*" matches whatever revision exists, so a request carrying it would
    // no longer be tied to the revision the caller read.
    EXPECT_TRUE(!revision.empty() && revision != "*") << tool;
  }
}

// The data and store revision a valid reply to `path` carries: the task
// object the packet tools read, or the lists, plan and snapshot documents
// of the listing tools.
std::pair<Json, std::string> replyData(const std::string& path) {
  using list::testing::projectJson;
  using list::testing::taskJson;
  const Json delegated = {{"kind", "agent"},
                          {"status", "claimed"},
                          {"mode", "research"},
                          {"at", "2026-03-05T09:00:00Z"},
                          {"assignee", "claude-code/7"}};
  // The parent id is that of the second task in the snapshot below, so the relation can be
  // resolved there.
  const Json task = taskJson(
      "abcdef12", {{"delegation", delegated}, {"parent_id", "abcdef13"}});
  // Matched by prefix so that a query may follow the path. Most other routes are compared whole.
  if (path.starts_with("/api/v1/snapshot")) {
    Json document = list::testing::documentOf(
        {task, taskJson("abcdef13", {{"title", "Milk"},
                                     {"state", "DONE"},
                                     {"closed", "2026-03-01"}})});
    document["sections"] = {
        list::testing::sectionJson("abcdef12", "Home", "area")};
    document["projects"] = {projectJson("abcdef12", "Home", "area")};
    document["archive"] = Json::array();
    document["archive_sections"] = Json::array();
    return {document, "s2"};
  }
  if (path == "/api/v1/history") {
    return {{{"undo", "x"}, {"redo", nullptr}, {"store_revision", "s2"}}, "s2"};
  }
  if (path == "/api/v1/meta") {
    return {{{"version", "1"}, {"capabilities", Json::object()}}, "s2"};
  }
  if (path == "/api/v1/projects") {
    return {{projectJson("abcdef12", "Home", "area"),
             projectJson("abcdef13", "P", "project", "abcdef12", 2)},
            "s2"};
  }
  if (path == "/api/v1/archive/sections") {
    return {Json::parse(R"([{"id":"abcdef14","title":"Old","parent_id":null,
        "state":"DONE","archived_on":null,"task_count":2}])"),
            "s2"};
  }
  if (path == "/api/v1/archive-preview") {
    return {Json::parse(R"({"records":2,"candidate_ids":["abcdef13","x"],
        "fingerprint":"f","blocked":[{"root_id":"abcdef13",
        "root_title":"Milk","open_ids":["abcdef12"],
        "open_titles":["T"]}]})"),
            "s2"};
  }
  // The question mark separates the list query from a path such as /api/v1/tasks/ID, which falls
  // through to the single task below. That one also answers any path not named here.
  if (path.starts_with("/api/v1/tasks?")) return {{task}, "s2"};
  return {{{"id", "abcdef12"},
           {"title", "T"},
           {"revision", "r2"},
           {"delegation", {{"kind", "agent"}, {"assignee", "claude-code/7"}}}},
          "s2"};
}

// A successful reply to `request` with every member a tool reads, damaged
// or not.
QByteArray replyLine(const QByteArray& request, std::mt19937& random) {
  // A request that is not an object gets the reply for an empty path instead of an exception in
  // here; expectValidRequest reports the malformed line later.
  const Json sent = Json::parse(request.toStdString(), nullptr, false);
  auto [data, revision] = replyData(
      sent.is_object() ? sent.value("path", std::string()) : std::string());
  Json reply = {{"status", 200},
                {"etag", "\"r2\""},
                {"body",
                 {{"data", std::move(data)},
                  {"meta",
                   {{"store_revision", revision},
                    {"changed", true},
                    {"effects",
                     {{"touched_ids", {"abcdef12"}},
                      {"skipped_steps", {"x"}},
                      {"rolled", {{"to", "2026-05-02"}}}}}}}}}};
  // Of eight picks, 0 to 2 send the reply intact, 3 cuts it short, 4 makes it an error, and 5 to 7
  // damage its structure.
  const unsigned pick = random() % 8;
  if (pick < 3) return QByteArray::fromStdString(reply.dump()) + '\n';
  if (pick == 3) {
    const std::string text = reply.dump();
    // The length kept is at most one less than the whole, so the closing brace is always missing
    // and the text may even be empty. No line end is added either.
    return QByteArray::fromStdString(text.substr(0, random() % text.size()));
  }
  if (pick == 4) {
    // Gives 400 to 599. The `data` and `meta` of the success stay in the body beside the error.
    reply["status"] = 400 + static_cast<int>(random() % 200);
    reply["body"]["error"] = {{"message", "no"},
                              {"details", {{"fields", {{"a_b", {"bad"}}}}}}};
  }
  for (int changes = 1 + static_cast<int>(random() % 3); changes > 0;
       --changes) {
    testing::damageJson(reply, random);
  }
  return QByteArray::fromStdString(reply.dump()) + '\n';
}

// Sends 120 calls per tool through AgentTools and a fake transport whose replies may be damaged as
// well, then checks each request the call left behind.
TEST(ToolCallDamage, EveryRequestIsOneLineAndEveryCallEndsInAResultOrAnError) {
  std::mt19937 random(95);
  testing::FakeTransport transport;
  // Arguments and replies draw from the same generator, so the number of requests a call makes
  // also shifts the damage of later rounds. `random` is declared before the transport and
  // therefore outlives this handler.
  transport.respond([&random](const QByteArray& request) {
    return replyLine(request, random);
  });
  engine::LibraryLocation location;
  location.environment = QProcessEnvironment::systemEnvironment();
  location.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
  // Read-write is the one level that offers all the tools sampled.
  AgentTools tools(transport, location, AgentAccess::readWrite);
  const std::optional<std::string> proposers[] = {
      std::nullopt, "claude-code/2.0", "Claude Code", "\u00e9"};

  const auto samples = validArguments();
  for (const auto& [name, valid] : samples) {
    const bool listing = isListingTool(name);
    // A snapshot read is three pairs of reads at most, and the meta read.
    const bool snapshot = name == "list_tasks" || name == "search_tasks";
    const std::size_t mostRequests = snapshot                        ? 7
                                     : name == "preview_archive"     ? 8
                                     : name == "list_my_delegations" ? 3
                                                                     : 2;
    int results = 0;
    for (int round = 0; round < 120; ++round) {
      tools.proposer = proposers[random() % 4];
      // Round 0 sends the sample unchanged, but its replies may still be damaged, so even that
      // call may end in an error.
      const Json arguments = round == 0 ? valid : damaged(valid, random);
      // The transport keeps the requests of all rounds and tools; this mark separates those of the
      // current call.
      const std::size_t before = transport.requests().size();
      try {
        const nlohmann::ordered_json result =
            testing::runTask(tools.callTool(name, arguments));
        EXPECT_TRUE(result.is_object() &&
                    (listing || result.contains("result")))
            << name;
        ++results;
      } catch (const core::Error&) {
        // A refusal, a reply that does not read, or the engine's error.
      } catch (const std::exception& e) {
        // Any other exception, such as a JSON type error from a member read without a check, is a
        // failure. It is recorded and the rounds go on.
        ADD_FAILURE() << name << ": " << e.what();
      }
      const auto& requests = transport.requests();
      EXPECT_LE(requests.size() - before, mostRequests) << name;
      // Runs after failed calls too, since a request sent before the error must be as well formed
      // as any other.
      for (std::size_t i = before; i < requests.size(); ++i) {
        expectValidRequest(requests[i].line, name);
      }
    }
    // Without this, a tool that failed on every round would pass.
    EXPECT_GT(results, 0) << name;
  }
}

}  // namespace
}  // namespace orvanta::agent
