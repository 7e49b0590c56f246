/*
 * Drives the agent tool set from outside: a test queues or scripts engine replies, runs a tool by
 * name and compares the request lines sent with the JSON that comes back. Most tests share one
 * fixture, whose transport keeps sent requests in a list that the tests index, so replies have to
 * be in place before the call that reads them. Errors are flattened into one outcome value, which
 * lets a test check a refusal's text and status and then that nothing was sent. Helpers such as
 * title clipping, paging and row building are also tested directly, and the last test repeats
 * capture, read and edit against a real engine.
 */
#include "agent/tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/read_tools.h"
#include "core/errors.h"
#include "engine/backend_error.h"
#include "list/list_test_snapshot.h"
#include "reminders/reminder_store.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/scripted_library.h"

namespace orvanta::agent {
namespace {

using Json = nlohmann::json;
using orvanta::testing::FakeTransport;
using orvanta::testing::runTask;

// The refusal expected when no agent name can be made of the client's identity text. It is
// compared whole, so the curly apostrophe has to match byte for byte.
constexpr char kNoQueue[] =
    "Orvanta can’t name this assistant as an agent from its client name, so "
    "it has no queue. Connect with a client that sends clientInfo.";
// The exact value of "reminder_warning" in the result of a change that was saved while the
// reminders could not be checked.
constexpr char kWarning[] =
    "Task changes saved. Open Orvanta on this computer to check reminders. Do "
    "not repeat the task change.";

// A reply line with `data` and `meta`.
QByteArray reply(const Json& data,
                 const Json& meta = {{"store_revision", "s2"}}) {
  // The envelope is the HTTP-like status beside a body holding data and meta. The default meta is
  // why results further down carry "s2" as their store revision; a test that passes an empty
  // object gets a result without one.
  return QByteArray::fromStdString(
      Json{{"status", 200}, {"body", {{"data", data}, {"meta", meta}}}}.dump());
}

// What a call ended in: its result, or the error's description and status
// (-1 for an error that is no BackendError).
struct Outcome {
  // Set on success alone, so testing it for a value is how a test asks whether the call went
  // through.
  std::optional<Json> result;
  std::string error;
  // 0 marks a refusal made before the engine answered, and call() also stores 0 for a success;
  // read it together with `result`. Engine refusals keep their own status, such as 412.
  int status = -1;
  // Kept apart from `error` because an unknown tool and any other core::Error both leave the
  // status at -1.
  bool unknownTool = false;
};

// GoogleTest builds a new fixture for each test, so request indices start at 0 and no queued reply
// leaks from one test into the next.
class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() {
    // The reminder store is found from the environment and the namespace together.
    // writeReminderSettings uses this same location, so the file it writes belongs to the library
    // the tool sets are made for.
    location_.environment = QProcessEnvironment::systemEnvironment();
    location_.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
  }

  // Makes a set over the fixture's transport. The set keeps only a pointer to it, so it must not
  // outlive the test; several sets made in one test add to the same list of requests.
  AgentTools tools(AgentAccess access = AgentAccess::readWrite,
                   std::optional<std::string> proposer = std::nullopt) {
    AgentTools set(transport_, location_, access);
    set.proposer = std::move(proposer);
    return set;
  }

  // Runs a tool to its end and turns the three error kinds into an Outcome. UnknownTool derives
  // from core::Error, so its handler has to stand before the general one or `unknownTool` would
  // stay false. Any other exception leaves this function and fails the test.
  static Outcome call(const AgentTools& set, const std::string& name,
                      const Json& arguments) {
    try {
      const nlohmann::ordered_json result =
          runTask(set.callTool(name, arguments));
      // The result keeps its members in insertion order. Writing it out and parsing it as plain
      // Json drops that order, so the comparisons in the tests do not depend on the order in which
      // a tool adds its members.
      return {Json::parse(result.dump()), "", 0, false};
    } catch (const AgentTools::UnknownTool& e) {
      return {std::nullopt, e.description().toStdString(), -1, true};
    } catch (const engine::BackendError& e) {
      return {std::nullopt, e.message().toStdString(), e.status(), false};
    } catch (const core::Error& e) {
      return {std::nullopt, e.description().toStdString(), -1, false};
    }
  }

  // The library's reminder settings file holding `text`.
  void writeReminderSettings(const QByteArray& text) {
    const reminders::ReminderStore store = reminders::ReminderStore::forLibrary(
        location_.libraryNamespace, location_.environment);
    // A failed ASSERT returns from this helper only; the calling test goes on with the settings
    // missing.
    ASSERT_TRUE(QDir().mkpath(store.root()));
    QFile file(store.file());
    // Truncating lets a second call replace the earlier settings as a whole. The file is closed
    // when `file` goes out of scope, so the text is on disk before the next tool call.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }

  // Each tool set of a test points at this object, and it records every request in the order sent.
  FakeTransport transport_;
  engine::LibraryLocation location_;
};

TEST_F(ToolsTest, ProposeTaskNamesTheClientByItsIdentityText) {
  // The reply is queued first because call() runs the tool to its end and the transport answers
  // from what is already there.
  transport_.reply(reply({{"id", "1a2b3c4d"}}));
  Outcome r = call(tools(AgentAccess::proposeOnly, "Claude Code"),
                   "propose_task", {{"title", "T"}, {"body", "B"}});
  ASSERT_TRUE(r.result) << r.error;
  EXPECT_EQ(*r.result,
            (Json{{"result", {{"id", "1a2b3c4d"}}}, {"store_revision", "s2"}}));
  ASSERT_EQ(transport_.requests().size(), 1u);
  // The caller gave only title and body. The tool adds the PROPOSED state, the false
  // apply_host_context and, from the identity text, proposed_by; the name is sent as written,
  // space and capitals included.
  EXPECT_EQ(
      transport_.sent(0),
      (Json{{"path", "/api/v1/tasks"},
            {"method", "POST"},
            {"body",
             {{"apply_host_context", false},
              {"body", "B"},
              {"proposed_by", {{"kind", "agent"}, {"name", "Claude Code"}}},
              {"state", "PROPOSED"},
              {"title", "T"}}}}));

  // With an empty meta the result has no store_revision, and without a proposer the body has no
  // proposed_by. A proposal still goes through then, unlike claim_task, which refuses a caller
  // with no agent name.
  transport_.reply(reply({{"id", "1a2b3c4d"}}, Json::object()));
  r = call(tools(AgentAccess::readWrite), "propose_task", {{"title", "T"}});
  ASSERT_TRUE(r.result) << r.error;
  EXPECT_EQ(*r.result, (Json{{"result", {{"id", "1a2b3c4d"}}}}));
  EXPECT_EQ(transport_.sent(1)["body"], (Json{{"apply_host_context", false},
                                              {"state", "PROPOSED"},
                                              {"title", "T"}}));
}

// Each tool's one request: path, method, body and precondition.
TEST_F(ToolsTest, EachToolSendsItsRequest) {
  // The null deadline has to reach the engine as an explicit null. Dropping it would turn a
  // request to clear the date into one that does not mention it.
  const Json fields = {{"title", "Buy milk"},
                       {"tags", {"errand"}},
                       {"deadline", nullptr},
                       {"parent_id", "abcdef12"}};
  // The ids are out of alphabetical order on purpose: set_sequence addresses the chain by its
  // first step, so the path below must be /chains/0000000b and not 0000000a.
  const Json steps = {{{"id", "0000000b"}, {"delay_days", 1}},
                      {{"id", "0000000a"}}};
  const Json followups = {{{"id", "a"}, {"title", "A"}}};
  const struct {
    const char* tool;
    Json arguments;
    const char* path;
    const char* method;
    // None means that the request must have no "body" member at all, which is different from an
    // empty or null body.
    std::optional<Json> body;
    // The revision expected as the precondition. It comes from "revision" for a single task and
    // from "store_revision" for tools that work on the whole library, and it is taken out of the
    // body in both cases.
    std::optional<std::string> ifMatch;
  } cases[] = {
      {"capture_task", fields, "/tasks", "POST", fields, std::nullopt},
      {"edit_task",
       {{"id", "abcdef12"}, {"revision", "r1"}, {"changes", fields}},
       "/tasks/abcdef12",
       "PATCH",
       fields,
       "r1"},
      {"create_project",
       {{"title", "P"}, {"store_revision", "s1"}, {"area_id", "0000000c"}},
       "/projects",
       "POST",
       Json{{"title", "P"}, {"area_id", "0000000c"}},
       "s1"},
      {"create_project",
       {{"title", "P"}, {"store_revision", "s1"}},
       "/projects",
       "POST",
       Json{{"title", "P"}},
       "s1"},
      {"set_sequence",
       {{"store_revision", "s1"}, {"steps", steps}, {"repeat", true}},
       "/chains/0000000b",
       "PUT",
       Json{{"steps", steps}, {"repeat", true}},
       "s1"},
      {"set_followups",
       {{"id", "abcdef12"},
        {"revision", "r1"},
        {"current_id", "a"},
        {"steps", followups}},
       "/flows/abcdef12",
       "PUT",
       Json{{"steps", followups}, {"current_id", "a"}},
       "r1"},
      {"claim_task",
       {{"id", "abcdef12"}, {"revision", "r1"}},
       "/tasks/abcdef12/claim",
       "POST",
       Json{{"worker", "claude-code"}},
       "r1"},
      {"restore_item",
       {{"id", "abcdef12"}, {"keep_closed", true}, {"store_revision", "s1"}},
       "/archive/abcdef12/restore?keep_closed=true",
       "POST",
       std::nullopt,
       "s1"},
      {"restore_item",
       {{"id", "abcdef12"}, {"keep_closed", false}, {"store_revision", "s1"}},
       "/archive/abcdef12/restore",
       "POST",
       std::nullopt,
       "s1"},
      {"preview_restore",
       {{"id", "abcdef12"}, {"keep_closed", true}},
       "/archive/abcdef12/restore?keep_closed=true",
       "GET",
       std::nullopt,
       std::nullopt},
      {"preview_restore",
       {{"id", "abcdef12"}},
       "/archive/abcdef12/restore",
       "GET",
       std::nullopt,
       std::nullopt},
      {"get_task",
       {{"id", "abcdef12"}},
       "/tasks/abcdef12",
       "GET",
       std::nullopt,
       std::nullopt},
  };
  // The identity carries a version, yet the claim above expects the worker "claude-code": the part
  // from the slash on is not in the agent name.
  const AgentTools set = tools(AgentAccess::readWrite, "claude-code/2.0");
  for (const auto& c : cases) {
    // Requests of earlier cases stay in the list, so the count before the call is the index of
    // this case's request.
    const std::size_t before = transport_.requests().size();
    transport_.reply(reply({{"id", "abcdef12"}}));
    const Outcome r = call(set, c.tool, c.arguments);
    ASSERT_TRUE(r.result) << c.tool << ": " << r.error;
    // Exactly one more request: none of these tools may read the task first or send twice.
    ASSERT_EQ(transport_.requests().size(), before + 1) << c.tool;
    // Optional members are added only where the case has them. Since whole objects are compared, a
    // tool that sends a stray body or precondition fails as surely as one that leaves it out.
    Json expected = {{"path", std::string("/api/v1") + c.path},
                     {"method", c.method}};
    if (c.body) expected["body"] = *c.body;
    if (c.ifMatch) expected["if_match"] = *c.ifMatch;
    EXPECT_EQ(transport_.sent(before), expected) << c.tool;
  }
}

TEST_F(ToolsTest, ReleaseNamesTheWorkerTheTaskWasClaimedBy) {
  const Json arguments = {
      {"id", "1a2b3c4d"}, {"revision", "r1"}, {"note", "blocked"}};
  // The assignee is sent back exactly as stored when it names the caller's agent, with case and
  // outer spaces ignored for the match: " Claude-Code " goes out with its spaces. For another
  // agent, an assignee that is no text, or a missing delegation, the worker is the caller's own
  // name.
  const struct {
    Json task;
    const char* worker;
  } cases[] = {
      {{{"delegation", {{"assignee", "claude-code/7"}}}}, "claude-code/7"},
      {{{"delegation", {{"assignee", " Claude-Code "}}}}, " Claude-Code "},
      {{{"delegation", {{"assignee", "codex"}}}}, "claude-code"},
      {{{"delegation", {{"assignee", 7}}}}, "claude-code"},
      {{{"delegation", "claude-code"}}, "claude-code"},
      {{{"id", "1a2b3c4d"}}, "claude-code"},
      {Json::array(), "claude-code"},
  };
  const AgentTools set = tools(AgentAccess::readWrite, "claude-code/2.0");
  for (const auto& c : cases) {
    const std::size_t before = transport_.requests().size();
    // Two replies per call, used in order: the first answers the read that finds the assignee, the
    // second the release itself.
    transport_.reply(reply(c.task));
    transport_.reply(reply({{"id", "1a2b3c4d"}, {"state", "TODO"}}));
    const Outcome r = call(set, "release_task", arguments);
    ASSERT_TRUE(r.result) << c.task.dump() << ": " << r.error;
    EXPECT_EQ((*r.result)["result"]["state"], "TODO");
    ASSERT_EQ(transport_.requests().size(), before + 2);
    EXPECT_EQ(transport_.sent(before),
              (Json{{"path", "/api/v1/tasks/1a2b3c4d"}, {"method", "GET"}}));
    // The precondition is the caller's "r1", not something taken from the task just read. A task
    // changed since the caller saw it can thus still be refused by the engine.
    EXPECT_EQ(transport_.sent(before + 1),
              (Json{{"path", "/api/v1/tasks/1a2b3c4d/release"},
                    {"method", "POST"},
                    {"body", {{"note", "blocked"}, {"worker", c.worker}}},
                    {"if_match", "r1"}}))
        << c.task.dump();
  }

  // A task read that is no object or array ends the call before the post.
  const std::size_t before = transport_.requests().size();
  transport_.reply(reply(nullptr));
  Outcome r = call(set, "release_task", arguments);
  EXPECT_EQ(r.error,
            "The data couldn’t be read because it isn’t in the correct "
            "format.");
  // Only the read was sent. The release must not go out with a worker guessed from data that could
  // not be understood.
  EXPECT_EQ(transport_.requests().size(), before + 1);

  // Without a client that names an agent both queue tools refuse first.
  for (const std::optional<std::string>& proposer :
       {std::optional<std::string>(), std::optional<std::string>("!!!")}) {
    for (const char* tool : {"release_task", "claim_task"}) {
      Json checked = arguments;
      // The note belongs to release_task. Without it the claim arguments have the same form as in
      // the request table above, leaving the caller's name as the thing to refuse.
      if (std::string(tool) == "claim_task") checked.erase("note");
      r = call(tools(AgentAccess::readWrite, proposer), tool, checked);
      EXPECT_EQ(r.error, kNoQueue) << tool;
      EXPECT_EQ(r.status, 0);
    }
  }
  // The count is still that of the failed read above, so none of the four refused calls reached
  // the engine, not even release_task with its leading read.
  EXPECT_EQ(transport_.requests().size(), before + 1);
}

TEST_F(ToolsTest, EachLevelOffersItsToolsAndNoOthers) {
  for (const AgentAccess access : kAllAgentAccesses) {
    const AgentTools set = tools(access, "codex");
    std::vector<std::string> offered;
    for (const auto& d : set.toolDescriptors()) {
      offered.push_back(d["name"]);
    }
    std::vector<std::string> expected;
    // The expectation is worked out from the catalogue itself and compared as a list, so order
    // counts as well as content. A tool added to the catalogue needs no change in this loop.
    for (const AgentTool& tool : toolCatalogue()) {
      if (offersTool(access, tool.access)) expected.push_back(tool.name);
    }
    EXPECT_EQ(offered, expected) << rawValue(access).toStdString();
    for (const AgentTool& tool : toolCatalogue()) {
      if (offersTool(access, tool.access)) continue;
      // The arguments are empty on purpose. The lookup has to come before the input check, or a
      // hidden tool would answer with a complaint about its arguments and so reveal that it
      // exists.
      const Outcome r = call(set, tool.name, Json::object());
      EXPECT_TRUE(r.unknownTool) << tool.name << ": " << r.error;
      EXPECT_EQ(r.error,
                "Unknown tool. Check the tools available in this mode.");
    }
  }
  // Fixed numbers, because the loop above would agree with any change to the catalogue or the
  // access rule. Adding a tool to either of these levels means changing the count here knowingly.
  EXPECT_EQ(tools(AgentAccess::readOnly).toolDescriptors().size(), 8u);
  EXPECT_EQ(tools(AgentAccess::proposeOnly).toolDescriptors().size(), 9u);
  // The set is a read and write one that does offer capture_task, so a different capital or a
  // trailing space is all that makes the first two names unknown.
  for (const char* name : {"Capture_task", "capture_task ", "", "tools/call"}) {
    EXPECT_TRUE(call(tools(), name, {{"title", "T"}}).unknownTool) << name;
  }

  // The input check runs before any request.
  const Outcome r = call(
      tools(), "edit_task",
      {{"id", "abcdef12"}, {"revision", "*"}, {"changes", {{"title", "x"}}}});
  // The input check answers here, not requiredRevision: a "*" that got as far as the reader would
  // give "Read the current revision first." instead.
  EXPECT_EQ(r.error,
            "arguments.revision has an invalid format. Copy revision from "
            "get_task.");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(transport_.requests().empty());
}

TEST_F(ToolsTest, ListingToolsReadTheirArgumentsBeforeAnyRequest) {
  const AgentTools set = tools(AgentAccess::readOnly, "codex");
  // A limit out of range is refused, not moved to the nearest allowed value. The check has to do
  // this because pageWindow itself sets no bounds.
  EXPECT_EQ(call(set, "list_tasks", {{"limit", 0}}).error,
            "arguments.limit must be an integer between 1 and 50.");
  // "arguments.query" is 15 characters long, so this compares the argument's name and leaves the
  // rest of the wording open.
  EXPECT_EQ(call(set, "search_tasks", Json::object()).error.substr(0, 15),
            "arguments.query");
  EXPECT_TRUE(transport_.requests().empty());
}

TEST(PageWindow, WholeNumbersOrTheDefaults) {
  // Each argument falls back by itself: with 5.0 and 2.5 the limit is 5, since 5.0 is whole, and
  // the offset is 0. Text, booleans and null count as no number. An offset of -3 comes through as
  // it is, so a range has to be enforced before this reader.
  const struct {
    Json arguments;
    PageWindow page;
  } cases[] = {
      {Json::object(), {20, 0}},
      {{{"limit", 5}, {"offset", 40}}, {5, 40}},
      {{{"limit", 5.0}, {"offset", 2.5}}, {5, 0}},
      {{{"limit", "5"}, {"offset", true}}, {20, 0}},
      {{{"limit", nullptr}, {"offset", -3}}, {20, -3}},
      {Json::array({1, 2}), {20, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pageWindow(c.arguments), c.page) << c.arguments.dump();
  }
}

TEST(ToolReaders, IdsAndRevisions) {
  // The bad ids cover a missing key, a number, capitals, seven and nine characters, a leading
  // space that makes up the eighth, and a letter past f. The space case shows that the text is not
  // trimmed before it is measured.
  const char* id = "Provide an eight-character task ID.";
  for (const Json& bad :
       {Json::object(), Json{{"id", 12345678}}, Json{{"id", "ABCDEF12"}},
        Json{{"id", "abcdef1"}}, Json{{"id", "abcdef123"}},
        Json{{"id", " abcdef1"}}, Json{{"id", "abcdefg1"}}}) {
    try {
      (void)taskIDArgument(bad);
      // Reached only when the reader accepted the id; without it a reader that never throws would
      // pass.
      ADD_FAILURE() << bad.dump();
    } catch (const engine::BackendError& e) {
      EXPECT_EQ(e, engine::BackendError(id, 0)) << bad.dump();
    }
  }
  EXPECT_EQ(taskIDArgument({{"id", "0a1b2c3d"}}), "0a1b2c3d");

  for (const char* key : {"revision", "store_revision"}) {
    for (const Json& bad : {Json(), Json(""), Json("*"), Json(7)}) {
      Json arguments = Json::object();
      // The null entry means that the key is left out altogether, so this loop covers a missing
      // revision as well as an empty one, "*" and a number.
      if (!bad.is_null()) arguments[key] = bad;
      try {
        (void)requiredRevision(key, arguments);
        ADD_FAILURE() << key << " " << bad.dump();
      } catch (const engine::BackendError& e) {
        // The message names the key it was asked for, so a caller can tell a task's revision from
        // the library's.
        EXPECT_EQ(e.message().toStdString(),
                  std::string("Read the current ") + key + " first.");
        EXPECT_EQ(e.status(), 0);
      }
    }
    // Only a lone "*" is refused. "**" is ordinary text to this reader and is returned unchanged.
    EXPECT_EQ(requiredRevision(key, {{key, "**"}}), "**");
  }
}

TEST(PacketResult, CopiesTheEffectsThatAreThere) {
  engine::Packet packet;
  packet.data = Json::array({1});
  // A packet with nothing but data gives a result with nothing but "result": empty effects are
  // left out, not written as null or as empty lists.
  EXPECT_EQ(Json::parse(packetResult(packet).dump()), (Json{{"result", {1}}}));
  packet.data = {{"id", "a"}};
  packet.revision = QStringLiteral("s9");
  // The etag and `changed` are set here but missing from the expected result, because packetResult
  // does not pass either of them on.
  packet.etag = QStringLiteral("\"r\"");
  packet.changed = true;
  packet.touchedIDs = {QStringLiteral("a"), QStringLiteral("b")};
  packet.skippedSteps = {QStringLiteral("c")};
  packet.rolledTo = QStringLiteral("2026-05-02");
  EXPECT_EQ(Json::parse(packetResult(packet).dump()),
            (Json{{"result", {{"id", "a"}}},
                  {"store_revision", "s9"},
                  {"touched_ids", {"a", "b"}},
                  {"skipped_steps", {"c"}},
                  {"rolled_to", "2026-05-02"}}));
  // The effects from above are still set, so data that is null, text or a number must throw even
  // when there is something else to report.
  for (const Json& bare : {Json(), Json("text"), Json(3)}) {
    packet.data = bare;
    EXPECT_THROW((void)packetResult(packet), core::Error) << bare.dump();
  }
}

TEST_F(ToolsTest, EngineRefusalsPassOnUnchanged) {
  transport_.reply(R"({"status":412,"body":{"error":{"message":"stale"}}})");
  Outcome r =
      call(tools(), "claim_task", {{"id", "abcdef12"}, {"revision", "r1"}});
  EXPECT_EQ(r.error, kNoQueue);  // nothing sent, the reply stays queued
  r = call(
      tools(), "edit_task",
      {{"id", "abcdef12"}, {"revision", "r1"}, {"changes", {{"title", "x"}}}});
  // The engine said "stale", but the agent is given this text for a 412. The reply used is the one
  // queued before the refused claim, which also shows that the claim did not consume it.
  EXPECT_EQ(r.error,
            "This item changed elsewhere. Review the latest version before "
            "saving again.");
  EXPECT_EQ(r.status, 412);
  transport_.reply(
      R"({"status":422,"body":{"error":{"message":"no","details":{"fields":{"parent_id":["is unknown"]}}}}})");
  r = call(tools(), "capture_task", {{"title", "T"}});
  // Field errors take the place of the general message "no", and the field name is made readable:
  // parent_id becomes "Parent Id", followed by its own message.
  EXPECT_EQ(r.error, "Parent Id is unknown");
  EXPECT_EQ(r.status, 422);
}

// A change reconciles the library's reminders afterwards, and a notice that
// they could not be checked reaches the agent; a write that changed nothing,
// create_project, proposals and reads do not reconcile.
TEST_F(ToolsTest, ChangesReconcileRemindersAndPassTheirWarningOn) {
  const Json edit = {
      {"id", "abcdef12"}, {"revision", "r1"}, {"changes", {{"title", "x"}}}};
  const struct {
    const char* tool;
    Json arguments;
    // What the reply says about itself decides whether a changing tool reconciles. Only a real
    // false under "changed" stops it; a missing member, or text such as "no", counts as a change.
    Json meta;
    // Whether this case warns when the settings cannot be used. For false cases the key must be
    // missing in all three rounds below.
    bool warns;
  } cases[] = {
      {"capture_task", {{"title", "T"}}, {{"store_revision", "s2"}}, true},
      {"edit_task", edit, {{"changed", true}}, true},
      {"edit_task", edit, {{"changed", "no"}}, true},
      {"edit_task", edit, {{"changed", false}}, false},
      {"create_project",
       {{"title", "P"}, {"store_revision", "s1"}},
       Json::object(),
       false},
      {"propose_task", {{"title", "T"}}, Json::object(), false},
      {"get_task", {{"id", "abcdef12"}}, Json::object(), false},
      {"restore_item",
       {{"id", "abcdef12"}, {"keep_closed", false}, {"store_revision", "s1"}},
       Json::object(),
       true},
  };
  // Runs the whole table once under the settings of the moment. Every call must succeed even when
  // a warning is due, since the change has been saved by then. A failed ASSERT ends this round
  // only, and the next one still runs.
  const auto warnings = [&](bool expectAny) {
    for (const auto& c : cases) {
      transport_.reply(reply({{"id", "abcdef12"}}, c.meta));
      const Outcome r = call(tools(), c.tool, c.arguments);
      ASSERT_TRUE(r.result) << c.tool << ": " << r.error;
      if (expectAny && c.warns) {
        EXPECT_EQ((*r.result)["reminder_warning"], kWarning) << c.tool;
      } else {
        EXPECT_FALSE(r.result->contains("reminder_warning")) << c.tool;
      }
    }
  };
  warnings(false);  // no reminder settings for this library here
  // Reminders are enabled with a lead of -1, and now the changing tools warn. The next settings
  // turn reminders off, and the same calls are silent again.
  writeReminderSettings(
      R"({"enabled":true,"showTitles":false,"leadMinutes":-1,"overrides":{}})");
  warnings(true);
  writeReminderSettings(
      R"({"enabled":false,"showTitles":false,"leadMinutes":0,"overrides":{}})");
  warnings(false);
}

// A copy made for a call keeps the identity it was made with.
TEST_F(ToolsTest, ACallKeepsTheIdentityItStartedWith) {
  AgentTools set = tools(AgentAccess::proposeOnly, "First");
  transport_.reply(reply({{"id", "1a2b3c4d"}}));
  QCoro::Task<nlohmann::ordered_json> started =
      set.callTool("propose_task", {{"title", "T"}});
  // Changed after the call was made but before it is waited for. Were the running call to read the
  // caller's set instead of its own copy, a server moving on to its next client could put the
  // wrong name on a proposal.
  set.proposer = "Second";
  (void)runTask(std::move(started));
  EXPECT_EQ(transport_.sent(0)["body"]["proposed_by"]["name"], "First");
}

// The read tools' rows and pages.

TEST(ReadRows, TitlesAreCutAfter160Scalars) {
  // Takes a string as its unit because std::string(n, c) repeats one byte, and "é" and the emoji
  // are several bytes each.
  const auto repeat = [](const std::string& unit, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += unit;
    return out;
  };
  // Up to 160 scalars stay as they are; from 161 on, the first 160 are kept and the ellipsis is
  // added, which makes 161 in all. Thus 160 "é", which are 320 bytes, are not cut. Counting bytes
  // would shorten such titles early and could split a character.
  const struct {
    std::string title;
    std::string clipped;
  } cases[] = {
      {"", ""},
      {repeat("a", 160), repeat("a", 160)},
      {repeat("a", 161), repeat("a", 160) + "…"},
      {repeat("a", 400), repeat("a", 160) + "…"},
      // Scalars, not bytes: two- and four-byte characters count once.
      {repeat("é", 160), repeat("é", 160)},
      {repeat("é", 161), repeat("é", 160) + "…"},
      {repeat("😀", 161), repeat("😀", 160) + "…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clippedTitle(c.title), c.clipped) << c.title.size();
  }
}

TEST(ReadRows, APageTakesOnlyItsRowsAndSaysWhereTheNextBegins) {
  // The next offset is the offset plus the rows made, and is given only while that is below the
  // total. Limit 2 at offset 3 makes rows 3 and 4 and gives 5; limit 5 at offset 20 ends at
  // exactly 25 and gives none. An offset at or past the total is an empty page, not an error.
  const struct {
    std::size_t total;
    PageWindow page;
    std::vector<std::size_t> rows;
    std::optional<std::size_t> next;
  } cases[] = {
      {25, {20, 0}, {}, 20},  // rows 0..19, filled below
      {25, {20, 20}, {20, 21, 22, 23, 24}, std::nullopt},
      {25, {5, 20}, {20, 21, 22, 23, 24}, std::nullopt},  // ends exactly
      {25, {2, 3}, {3, 4}, 5},
      {25, {20, 25}, {}, std::nullopt},
      {25, {20, 30}, {}, std::nullopt},
      {25, {50, 2147483647}, {}, std::nullopt},
      {0, {20, 0}, {}, std::nullopt},
  };
  // Taken by value because the first case's rows are filled in below and the table is const.
  for (auto c : cases) {
    // Picks out the first case, the one entry whose next page begins at 20.
    if (c.next == 20u) {
      for (std::size_t i = 0; i < 20; ++i) c.rows.push_back(i);
    }
    // Records which rows were asked for. The row maker must not run for anything outside the page,
    // so that a short page of a large library stays cheap.
    std::vector<std::size_t> made;
    const Json result = Json::parse(
        pagedResult(c.total, "tasks", "s1", c.page, [&](std::size_t i) {
          made.push_back(i);
          return Row{{"i", i}};
        }).dump());
    EXPECT_EQ(made, c.rows) << c.page.offset;
    Json rows = Json::array();
    for (const std::size_t i : c.rows) rows.push_back({{"i", i}});
    Json expected = {
        {"tasks", rows}, {"total", c.total}, {"store_revision", "s1"}};
    if (c.next) expected["next_offset"] = *c.next;
    EXPECT_EQ(result, expected) << c.page.offset;
  }
  // A library whose revision is unknown leaves the member out instead of giving a null that a
  // caller might send back.
  const Row unknown = pagedResult(1, "items", std::nullopt, {},
                                  [](auto) { return Row::object(); });
  EXPECT_FALSE(unknown.contains("store_revision"));
}

TEST(ReadRows, RowsCopyWhatTheirSourceHasAndLeaveTheRestOut) {
  using list::testing::taskJson;
  // The barest task: members it lacks are missing from its row, not null, which keeps long lists
  // short for the agent.
  const engine::Item bare = engine::Item::fromJson(taskJson("b0000001"));
  EXPECT_EQ(Json::parse(taskRow(bare).dump()),
            Json::parse(R"({"id":"b0000001","title":"T","state":"TODO",
              "available":true})"));

  const Json time = {{"local", "09:30"},
                     {"effective_timezone", "UTC"},
                     {"instant", "2026-03-05T09:30:00Z"},
                     {"fold", 0}};
  // The two instants differ so that a row with its scheduled and deadline times swapped would
  // fail.
  Json dueTime = time;
  dueTime["instant"] = "2026-03-06T17:00:00Z";
  // Title and project name are both over the limit, so both must be cut. The body and tags are set
  // only to show that a row does not carry them.
  const engine::Item full = engine::Item::fromJson(
      taskJson("b0000002", {{"title", std::string(161, 'x')},
                            {"project", std::string(170, 'p')},
                            {"parent_id", "a0000001"},
                            {"section_id", "a0000001"},
                            {"priority", "A"},
                            {"scheduled", "2026-03-05"},
                            {"scheduled_time", time},
                            {"deadline", "2026-03-06"},
                            {"deadline_time", dueTime},
                            {"available", false},
                            {"availability_reason", "deferred"},
                            {"body", {"secret"}},
                            {"tags", {"t"}}}));
  Json expected = {{"id", "b0000002"},
                   {"title", std::string(160, 'x') + "…"},
                   {"state", "TODO"},
                   {"available", false},
                   {"project", std::string(160, 'p') + "…"},
                   {"parent_id", "a0000001"},
                   {"section_id", "a0000001"},
                   {"priority", "A"},
                   {"scheduled", "2026-03-05"},
                   {"scheduled_at", "2026-03-05T09:30:00Z"},
                   {"deadline", "2026-03-06"},
                   {"deadline_at", "2026-03-06T17:00:00Z"},
                   {"availability_reason", "deferred"}};
  EXPECT_EQ(Json::parse(taskRow(full).dump()), expected);

  // The empty parent comes out as a null parent_id. Project rows keep that member even when there
  // is no parent, while task rows leave it out.
  const auto project = engine::Project::fromJson(
      list::testing::projectJson("a0000002", "Home", "area", "", 3));
  EXPECT_EQ(Json::parse(projectRow(project).dump()),
            Json::parse(R"({"id":"a0000002","title":"Home","kind":"area",
              "parent_id":null,"open_count":3,"next_count":0,
              "stuck":false})"));
  // The structure row is the project row without next_count and stuck.
  EXPECT_EQ(Json::parse(structureRow(project).dump()),
            Json::parse(R"({"id":"a0000002","title":"Home","kind":"area",
              "parent_id":null,"open_count":3})"));
  const auto inArea = engine::Project::fromJson(
      list::testing::projectJson("a0000003", "Kitchen", "project", "a0000002"));
  EXPECT_EQ(structureRow(inArea)["parent_id"], "a0000002");

  const auto section = engine::ArchivedSection::fromJson(Json::parse(
      R"({"id":"a0000009","title":"Old","parent_id":"a0000005",
        "state":"DONE","archived_on":"2026-01-02","task_count":4})"));
  // Parent, state and archive date are in the source but not in the row.
  EXPECT_EQ(Json::parse(archivedSectionRow(section).dump()),
            Json::parse(R"({"id":"a0000009","title":"Old","task_count":4})"));
}

TEST(ReadRows, DelegationRowsCopyOnlyTheListedMembers) {
  // The row is flat: mode, status, agent, note, assignee and work_ref move up from the delegation,
  // while its kind and time are dropped. A null priority is copied as null because the key is
  // there. Members of the wrong type are passed over without an error, so a title of 7 leaves just
  // the id, and an array gives an empty row.
  const struct {
    Json task;
    Json row;
  } cases[] = {
      {Json::parse(R"({"id":"b0000001","revision":"r1","title":"Research",
         "state":"TODO","priority":null,"parent_id":"a0000001",
         "scheduled":"2026-03-05","deadline":"2026-03-09","body":["x"],
         "tags":["t"],"available":true,
         "delegation":{"kind":"agent","status":"claimed","agent":"codex",
           "mode":"research","note":"Look it up","assignee":"codex/1",
           "work_ref":"pr-7","at":"2026-03-05T09:00:00Z"}})"),
       Json::parse(R"({"id":"b0000001","revision":"r1","title":"Research",
         "state":"TODO","priority":null,"parent_id":"a0000001",
         "scheduled":"2026-03-05","deadline":"2026-03-09","mode":"research",
         "status":"claimed","agent":"codex","note":"Look it up",
         "assignee":"codex/1","work_ref":"pr-7"})")},
      // A title that is no text and a delegation that is no object.
      {Json::parse(R"({"id":"b0000002","title":7,"delegation":"agent"})"),
       Json::parse(R"({"id":"b0000002"})")},
      {Json::parse(R"({"title":"Only a title","delegation":{}})"),
       Json::parse(R"({"title":"Only a title"})")},
      {Json::array(), Json::object()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Json::parse(delegationRow(c.task).dump()), c.row) << c.task;
  }
}

TEST(ReadRows, ClaimedWorkIsAgentWorkClaimedByAWorkerOfTheCaller) {
  const auto task = [](const Json& delegation) {
    return Json{{"id", "b0000001"}, {"delegation", delegation}};
  };
  // The one shape that counts as claimed. The cases below change a single member of it at a time,
  // so each false result has one cause.
  const Json claimed = {
      {"kind", "agent"}, {"status", "claimed"}, {"assignee", "codex/run-2"}};
  // Works on a copy, so no case affects the next.
  const auto with = [&](const char* key, const Json& value) {
    Json out = claimed;
    out[key] = value;
    return out;
  };
  // The worker matches by agent name: "codex/run-2" and "Codex" both belong to "codex", and
  // "claude-code/1" does not. A task without a usable delegation is simply not claimed; nothing is
  // thrown.
  const struct {
    Json task;
    bool claimed;
  } cases[] = {
      {task(claimed), true},
      {task(with("assignee", "Codex")), true},
      {task(with("assignee", "claude-code/1")), false},
      {task(with("assignee", nullptr)), false},
      {task(with("kind", "human")), false},
      {task(with("status", "ready")), false},
      {task(with("status", nullptr)), false},
      {task("codex"), false},
      {Json{{"id", "b0000001"}}, false},
      {Json::array(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isClaimed(c.task, "codex"), c.claimed) << c.task;
  }
}

// The read tools over replies shaped by hand.

// A bare GET line: a path and a method, nothing else.
Json getLine(const std::string& path) {
  // Compared as a whole, so a read that carried a body or a precondition would not match.
  return {{"path", path}, {"method", "GET"}};
}

// The refusal for a preview and a snapshot that were taken at different store revisions.
const char kLibraryChanged[] =
    "The library changed. Preview the archive again.";

TEST_F(ToolsTest, ListProjectsPagesOpenRowsOrArchivedSections) {
  using list::testing::projectJson;
  const AgentTools set = tools(AgentAccess::readOnly);
  transport_.reply(reply(
      Json::array({projectJson("a0000002", "Home", "area"),
                   projectJson("a0000003", "Kitchen", "project", "a0000002", 2),
                   projectJson("a0000004", "Garden", "project", "a0000002")}),
      {{"store_revision", "s7"}}));
  // Three projects with a limit of 2: the total still says 3, and the next page begins at 2. The
  // engine sends the full list, so paging is done on this side.
  const Outcome open = call(set, "list_projects", {{"limit", 2}});
  ASSERT_TRUE(open.result) << open.error;
  EXPECT_EQ(transport_.sent(0), getLine("/api/v1/projects"));
  EXPECT_EQ((*open.result)["total"], 3);
  EXPECT_EQ((*open.result)["next_offset"], 2);
  EXPECT_EQ((*open.result)["store_revision"], "s7");
  ASSERT_EQ((*open.result)["projects"].size(), 2u);
  EXPECT_EQ((*open.result)["projects"][0]["parent_id"], nullptr);
  EXPECT_EQ((*open.result)["projects"][1]["open_count"], 2);

  transport_.reply(reply(Json::parse(R"([
      {"id":"a0000009","title":"Old","parent_id":null,"state":"DONE",
       "archived_on":"2026-01-02","task_count":4},
      {"id":"a000000a","title":"Older","parent_id":"a0000009","state":null,
       "archived_on":null,"task_count":0}])"),
                         Json::object()));
  // "archived" switches to another endpoint with smaller rows. Both rows fit the default limit of
  // 20, so there is no next_offset, and the empty meta leaves out the store revision.
  const Outcome archived = call(set, "list_projects", {{"archived", true}});
  ASSERT_TRUE(archived.result) << archived.error;
  EXPECT_EQ(transport_.sent(1), getLine("/api/v1/archive/sections"));
  EXPECT_EQ(*archived.result, Json::parse(R"({"projects":[
      {"id":"a0000009","title":"Old","task_count":4},
      {"id":"a000000a","title":"Older","task_count":0}],"total":2})"));

  // Data that is not a list of rows is the decoder's error.
  transport_.reply(reply(Json{{"id", "a0000002"}}));
  const Outcome wrong = call(set, "list_projects", Json::object());
  EXPECT_FALSE(wrong.result);
  // -1 shows that this is not a BackendError: the engine answered normally, and it was the data
  // that could not be read.
  EXPECT_EQ(wrong.status, -1);
  EXPECT_FALSE(wrong.error.empty());
}

TEST_F(ToolsTest, ListStructurePutsProjectsInTheirAreas) {
  using list::testing::projectJson;
  // P1 and P2 belong under area A, with P3 between them in the reply to show that the grouping
  // keeps reply order. The two DONE entries must vanish. Only areas hold projects, so the project
  // inside list L stays at the top level and keeps its parent_id.
  transport_.reply(reply(Json::array({
      projectJson("a0000001", "A", "area"),
      projectJson("a0000002", "P1", "project", "a0000001", 1),
      projectJson("a0000003", "Done", "project", "a0000001", 0, "DONE"),
      projectJson("a0000004", "P3", "project"),
      projectJson("a0000005", "P2", "project", "a0000001"),
      projectJson("a0000006", "Closed area", "area", "", 0, "DONE"),
      projectJson("a0000007", "L", "list"),
      projectJson("a0000008", "In a list", "project", "a0000007"),
  })));
  const Outcome r =
      call(tools(AgentAccess::readOnly), "list_structure", Json::object());
  ASSERT_TRUE(r.result) << r.error;
  const auto row = [](const char* id, const char* title, const char* kind,
                      const Json& parent, int open = 0) {
    return Json{{"id", id},
                {"title", title},
                {"kind", kind},
                {"parent_id", parent},
                {"open_count", open}};
  };
  // An area is an ordinary structure row with a "projects" list added, and the rows inside still
  // name the area as their parent.
  Json area = row("a0000001", "A", "area", nullptr);
  area["projects"] = {row("a0000002", "P1", "project", "a0000001", 1),
                      row("a0000005", "P2", "project", "a0000001")};
  const Json expected = {
      {"areas", {area}},
      {"projects",
       {row("a0000004", "P3", "project", nullptr),
        row("a0000007", "L", "list", nullptr),
        row("a0000008", "In a list", "project", "a0000007")}},
      {"store_revision", "s2"}};
  EXPECT_EQ(*r.result, expected);
  EXPECT_EQ(transport_.requests().size(), 1u);
}

// A library of three tasks at `revision` whose archive preview answers
// `preview` at `previewRevision`.
testing::ScriptedLibrary archiveLibrary(const std::string& revision,
                                        const std::string& previewRevision,
                                        const Json& preview) {
  using list::testing::taskJson;
  // Takes two revisions so that a test can let the library move between the preview and the
  // reading of its tasks.
  testing::ScriptedLibrary library;
  library.revision = revision;
  library.tasks =
      Json::array({taskJson("b0000001", {{"title", "Closed root"},
                                         {"state", "DONE"},
                                         {"closed", "2026-03-01"}}),
                   taskJson("b0000002", {{"title", "Still open"},
                                         {"parent_id", "b0000001"},
                                         {"depth", 1}}),
                   taskJson("b0000003", {{"title", std::string(170, 'd')},
                                         {"state", "CANCELLED"},
                                         {"closed", "2026-03-02"}})});
  // The preview is a GET, but this script answers it through its `write` hook. The values are
  // captured by copy because the returned library outlives the arguments.
  library.write = [preview, previewRevision](const Json&) {
    return testing::writtenReply(preview, previewRevision);
  };
  return library;
}

// Four candidates against a library of three tasks: b00000ff is in the plan only, which tests the
// row for a task that cannot be looked up. The open child b0000002 blocks its closed root.
const Json kPreview = Json::parse(R"({"roots":2,"descendants":1,"records":4,
    "candidate_ids":["b0000001","b0000002","b0000003","b00000ff"],
    "open_descendants":1,"fingerprint":"fp-1",
    "blocked":[{"root_id":"b0000001","root_title":"Closed root",
      "open_ids":["b0000002"],"open_titles":["Still open"]}]})");

TEST_F(ToolsTest, PreviewArchiveRowsFromOnePreviewAndTheLibraryAtItsRevision) {
  testing::ScriptedLibrary library = archiveLibrary("s1.a", "s1.a", kPreview);
  // The library is captured by reference, so it has to live until the last call, and a change made
  // to it shows in the next answer.
  transport_.respond(
      [&library](const QByteArray& line) { return library.answer(line); });
  const Outcome r =
      call(tools(AgentAccess::readOnly), "preview_archive", {{"limit", 3}});
  ASSERT_TRUE(r.result) << r.error;
  EXPECT_EQ(transport_.sent(0), getLine("/api/v1/archive-preview"));
  // Limit 3 of 4 candidates gives a next_offset of 3. The plan supplies the ids and the blocking:
  // the root shows how many open tasks it has, and the open child names the root it blocks. Title
  // and state come from the library's tasks.
  const Json expected = Json::parse(R"({"items":[
      {"id":"b0000001","title":"Closed root","state":"DONE",
       "open_descendants":1},
      {"id":"b0000002","title":"Still open","state":"TODO",
       "blocks_root_id":"b0000001"},
      {"id":"b0000003","state":"CANCELLED"}],
    "total":4,"store_revision":"s1.a","next_offset":3,"blocked_count":1,
    "records":4})");
  Json want = expected;
  // The library's title has 170 characters, so the row holds the first 160 and the ellipsis.
  want["items"][2]["title"] = std::string(160, 'd') + "…";
  EXPECT_EQ(*r.result, want);
  EXPECT_FALSE(r.result->contains("fingerprint"));

  // A task the library no longer has keeps only its id.
  const Outcome last =
      call(tools(AgentAccess::readOnly), "preview_archive", {{"offset", 3}});
  ASSERT_TRUE(last.result) << last.error;
  EXPECT_EQ((*last.result)["items"], Json::parse(R"([{"id":"b00000ff"}])"));
}

TEST_F(ToolsTest, PreviewArchiveRefusesALibraryThatMovedBetweenItsReads) {
  // The tasks are at s1.b while the preview speaks of s1.a. Joining them could show titles and
  // states that do not belong to the plan, so the tool has to refuse.
  testing::ScriptedLibrary library = archiveLibrary("s1.b", "s1.a", kPreview);
  transport_.respond(
      [&library](const QByteArray& line) { return library.answer(line); });
  const Outcome r =
      call(tools(AgentAccess::readOnly), "preview_archive", Json::object());
  EXPECT_EQ(r.error, kLibraryChanged);
  // Status 0, because both reads succeeded and the refusal is the tool's own.
  EXPECT_EQ(r.status, 0);
  // Once the library holds still, the preview goes through.
  library.revision = "s1.a";
  EXPECT_TRUE(
      call(tools(AgentAccess::readOnly), "preview_archive", Json::object())
          .result);

  // A plan the decoder does not take ends the call before the snapshot.
  const std::size_t before = transport_.requests().size();
  // "records" is text where a number belongs, so decoding the plan fails. The count below shows
  // that the tasks were not fetched for a plan already known to be unusable.
  library.write = [](const Json&) {
    return testing::writtenReply(Json{{"records", "four"}}, "s1.b");
  };
  const Outcome bad =
      call(tools(AgentAccess::readOnly), "preview_archive", Json::object());
  EXPECT_FALSE(bad.result);
  EXPECT_EQ(bad.status, -1);
  EXPECT_EQ(transport_.requests().size(), before + 1);
}

TEST_F(ToolsTest, MyDelegationsReadTheCallersQueueAndThePoolByMode) {
  // The body and tags are there to prove that they stay out of the rows. Without an assignee the
  // member is left out, as it is for work nobody has claimed.
  const auto work = [](const char* id, const char* status, const char* mode,
                       const Json& assignee = nullptr) {
    Json delegation = {{"kind", "agent"}, {"status", status}, {"mode", mode}};
    if (!assignee.is_null()) delegation["assignee"] = assignee;
    return Json{{"id", id},
                {"revision", "r"},
                {"title", "T"},
                {"state", "TODO"},
                {"body", {"b"}},
                {"tags", {"t"}},
                {"delegation", delegation}};
  };
  // Answers by path, not from a queue, so the sequence of reads is proved by the path list below
  // and not by the replies.
  transport_.respond([&](const QByteArray& line) {
    const std::string path = Json::parse(line.toStdString())["path"];
    if (path == "/api/v1/tasks?scope=agent_ready&agent=claude-code") {
      return reply(Json::array({work("b0000001", "ready", "code")}),
                   {{"store_revision", "s5"}});
    }
    if (path == "/api/v1/tasks?scope=delegated") {
      // Of these three only the first belongs in "claimed": the second is held by another agent
      // and the third has no worker yet. This reply carries the default "s2", so the expected "s5"
      // shows that the result's revision is that of the first read.
      return reply(
          Json::array({work("b0000002", "claimed", "code", "claude-code/run-1"),
                       work("b0000003", "claimed", "code", "codex"),
                       work("b0000004", "ready", "code")}));
    }
    // Any other path lands here; the path list below confirms that it is the pool, asked for with
    // agent=none.
    return reply(Json::array({work("b0000005", "ready", "research"),
                              work("b0000006", "ready", "writing")}));
  });
  const AgentTools set = tools(AgentAccess::readOnly, "claude-code/2.1");
  const Outcome r = call(set, "list_my_delegations",
                         {{"include_pool", true}, {"modes", {"research"}}});
  ASSERT_TRUE(r.result) << r.error;
  ASSERT_EQ(transport_.requests().size(), 3u);
  const char* const paths[] = {
      "/api/v1/tasks?scope=agent_ready&agent=claude-code",
      "/api/v1/tasks?scope=delegated",
      "/api/v1/tasks?scope=agent_ready&agent=none"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(transport_.sent(i), getLine(paths[i]));
  }
  const auto row = [](const char* id, const char* status, const char* mode,
                      const Json& assignee = nullptr) {
    Json out = {{"id", id},     {"revision", "r"}, {"state", "TODO"},
                {"title", "T"}, {"mode", mode},    {"status", status}};
    if (!assignee.is_null()) out["assignee"] = assignee;
    return out;
  };
  // The modes narrow the pool alone. The reserved and claimed tasks have the mode "code" and stay,
  // although only "research" was asked for; in the pool the "writing" task is gone.
  const Json expected = {
      {"agent", "claude-code"},
      {"reserved", {row("b0000001", "ready", "code")}},
      {"claimed", {row("b0000002", "claimed", "code", "claude-code/run-1")}},
      {"pool", {row("b0000005", "ready", "research")}},
      {"store_revision", "s5"}};
  EXPECT_EQ(*r.result, expected);

  // A missing "modes" lets the whole pool through, both tasks, while an empty list lets none
  // through. Modes without include_pool have no effect.
  const struct {
    Json arguments;
    std::optional<std::size_t> pool;  // none: no "pool" key
  } cases[] = {
      {Json::object(), std::nullopt},
      {{{"include_pool", false}, {"modes", {"research"}}}, std::nullopt},
      {{{"include_pool", true}}, 2},
      {{{"include_pool", true}, {"modes", Json::array()}}, 0},
  };
  for (const auto& c : cases) {
    const std::size_t before = transport_.requests().size();
    const Outcome o = call(set, "list_my_delegations", c.arguments);
    ASSERT_TRUE(o.result) << o.error;
    // The third read is made only when the pool is wanted.
    EXPECT_EQ(transport_.requests().size() - before, c.pool ? 3u : 2u);
    EXPECT_EQ(o.result->contains("pool"), c.pool.has_value()) << c.arguments;
    if (c.pool) {
      EXPECT_EQ((*o.result)["pool"].size(), *c.pool) << c.arguments;
    }
    EXPECT_EQ((*o.result)["reserved"].size(), 1u);
    EXPECT_EQ((*o.result)["claimed"].size(), 1u);
  }

  // No identity, or one that names no agent: refused before any request.
  const std::size_t before = transport_.requests().size();
  for (const std::optional<std::string>& proposer :
       {std::optional<std::string>(), std::optional<std::string>("/"),
        std::optional<std::string>("none")}) {
    // "/" has nothing before its slash. "none" is the value the pool request uses for its agent,
    // so a client with that name would be reading the shared pool as its own queue.
    const Outcome refused =
        call(tools(AgentAccess::readOnly, proposer), "list_my_delegations",
             {{"include_pool", true}});
    EXPECT_EQ(refused.error, kNoQueue);
    EXPECT_EQ(refused.status, 0);
  }
  EXPECT_EQ(transport_.requests().size(), before);
}

TEST_F(ToolsTest, MyDelegationsStopAtTheFirstFailedRead) {
  transport_.reply(reply(Json::array()));
  // The reserved read succeeded, but its rows are not returned alone: the second read's error ends
  // the call, and the count of 2 shows that the pool was never asked for.
  transport_.reply(QByteArray(R"({"status":503,"body":{"error":)"
                              R"({"message":"The store is busy."}}})"));
  const Outcome r = call(tools(AgentAccess::readOnly, "codex"),
                         "list_my_delegations", {{"include_pool", true}});
  EXPECT_EQ(r.error, "The store is busy.");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(transport_.requests().size(), 2u);

  // Data that is no list of task objects is an empty list; text is not.
  transport_.reply(reply(Json::array({1, 2})));
  transport_.reply(reply(Json{{"id", "b0000001"}}));
  const Outcome odd = call(tools(AgentAccess::readOnly, "codex"),
                           "list_my_delegations", Json::object());
  ASSERT_TRUE(odd.result) << odd.error;
  EXPECT_EQ((*odd.result)["reserved"], Json::array());
  EXPECT_EQ((*odd.result)["claimed"], Json::array());
  // One reply is enough, because text is refused at the first read; -1 marks it as a data error
  // and not as an engine refusal.
  transport_.reply(reply("text"));
  EXPECT_EQ(call(tools(AgentAccess::readOnly, "codex"), "list_my_delegations",
                 Json::object())
                .status,
            -1);
}

TEST(ToolsRealEngine, CaptureEditAndReadBack) {
  // Declared before the tool set, which keeps a pointer to its backend, so the set is destroyed
  // first.
  orvanta::testing::RealEngine engine;
  // The library is written as one JSON object per line, the meta line first and then a section
  // titled Inbox.
  engine.writeLibrary(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n");
  const AgentTools set(engine.backend(), engine.location(),
                       AgentAccess::readWrite);
  // Errors leave this helper uncaught, which `refusal` relies on. The longer wait allows for a
  // real engine behind the call.
  const auto run = [&](const std::string& name, const Json& arguments) {
    return Json::parse(
        runTask(set.callTool(name, arguments), std::chrono::seconds(20))
            .dump());
  };
  const Json captured = run("capture_task", {{"title", "Buy milk"}});
  const std::string id = captured["result"]["id"];
  EXPECT_EQ(captured["result"]["title"], "Buy milk");
  EXPECT_TRUE(captured["store_revision"].is_string());

  const Json read = run("get_task", {{"id", id}});
  EXPECT_EQ(read["result"]["title"], "Buy milk");
  // Kept in a variable because it is sent twice: the first time its revision is current, the
  // second time the edit itself has made it stale.
  const Json edit = {{"id", id},
                     {"revision", read["result"]["revision"]},
                     {"changes", {{"title", "Buy oat milk"}}}};
  const Json edited = run("edit_task", edit);
  EXPECT_EQ(edited["result"]["title"], "Buy oat milk");
  // A saved change must move the library's revision, or callers could not tell that what they hold
  // is out of date.
  EXPECT_NE(edited["store_revision"], captured["store_revision"]);

  using Refusal = std::pair<std::string, int>;
  // Turns an expected error into a text and status pair that can be compared in one step. If the
  // call succeeds, the empty text with -1 matches neither expectation below, on top of the failure
  // already recorded.
  const auto refusal = [&](const std::string& name, const Json& arguments) {
    try {
      (void)run(name, arguments);
      ADD_FAILURE() << name << " succeeded";
      return Refusal("", -1);
    } catch (const engine::BackendError& e) {
      return Refusal(e.message().toStdString(), e.status());
    }
  };
  // The revision read before the edit is stale now.
  EXPECT_EQ(refusal("edit_task", edit),
            Refusal("This item changed elsewhere. Review the latest version "
                    "before saving again.",
                    412));
  // The id is well formed, so it passes the input check, and the 404 comes from the engine's own
  // lookup.
  EXPECT_EQ(refusal("get_task", {{"id", "0000abcd"}}),
            Refusal("No task with that id.", 404));
}

}  // namespace
}  // namespace orvanta::agent
