#include "agent/tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "engine/backend_error.h"
#include "reminders/reminder_store.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"

namespace orvanta::agent {
namespace {

using Json = nlohmann::json;
using orvanta::testing::FakeTransport;
using orvanta::testing::runTask;

constexpr char kNoQueue[] =
    "Orvanta can’t name this assistant as an agent from its client name, so "
    "it has no queue. Connect with a client that sends clientInfo.";
constexpr char kWarning[] =
    "Task changes saved. Open Orvanta on this computer to check reminders. Do "
    "not repeat the task change.";

// A reply line with `data` and `meta`.
QByteArray reply(const Json& data,
                 const Json& meta = {{"store_revision", "s2"}}) {
  return QByteArray::fromStdString(
      Json{{"status", 200}, {"body", {{"data", data}, {"meta", meta}}}}.dump());
}

// What a call ended in: its result, or the error's description and status
// (-1 for an error that is no BackendError).
struct Outcome {
  std::optional<Json> result;
  std::string error;
  int status = -1;
  bool unknownTool = false;
};

class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() {
    location_.environment = QProcessEnvironment::systemEnvironment();
    location_.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
  }

  AgentTools tools(AgentAccess access = AgentAccess::readWrite,
                   std::optional<std::string> proposer = std::nullopt) {
    AgentTools set(transport_, location_, access);
    set.proposer = std::move(proposer);
    return set;
  }

  static Outcome call(const AgentTools& set, const std::string& name,
                      const Json& arguments) {
    try {
      const nlohmann::ordered_json result =
          runTask(set.callTool(name, arguments));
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
    ASSERT_TRUE(QDir().mkpath(store.root()));
    QFile file(store.file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }

  FakeTransport transport_;
  engine::LibraryLocation location_;
};

TEST_F(ToolsTest, ProposeTaskNamesTheClientByItsIdentityText) {
  transport_.reply(reply({{"id", "1a2b3c4d"}}));
  Outcome r = call(tools(AgentAccess::proposeOnly, "Claude Code"),
                   "propose_task", {{"title", "T"}, {"body", "B"}});
  ASSERT_TRUE(r.result) << r.error;
  EXPECT_EQ(*r.result,
            (Json{{"result", {{"id", "1a2b3c4d"}}}, {"store_revision", "s2"}}));
  ASSERT_EQ(transport_.requests().size(), 1u);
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
  const Json fields = {{"title", "Buy milk"},
                       {"tags", {"errand"}},
                       {"deadline", nullptr},
                       {"parent_id", "abcdef12"}};
  const Json steps = {{{"id", "0000000b"}, {"delay_days", 1}},
                      {{"id", "0000000a"}}};
  const Json followups = {{{"id", "a"}, {"title", "A"}}};
  const struct {
    const char* tool;
    Json arguments;
    const char* path;
    const char* method;
    std::optional<Json> body;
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
  const AgentTools set = tools(AgentAccess::readWrite, "claude-code/2.0");
  for (const auto& c : cases) {
    const std::size_t before = transport_.requests().size();
    transport_.reply(reply({{"id", "abcdef12"}}));
    const Outcome r = call(set, c.tool, c.arguments);
    ASSERT_TRUE(r.result) << c.tool << ": " << r.error;
    ASSERT_EQ(transport_.requests().size(), before + 1) << c.tool;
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
    transport_.reply(reply(c.task));
    transport_.reply(reply({{"id", "1a2b3c4d"}, {"state", "TODO"}}));
    const Outcome r = call(set, "release_task", arguments);
    ASSERT_TRUE(r.result) << c.task.dump() << ": " << r.error;
    EXPECT_EQ((*r.result)["result"]["state"], "TODO");
    ASSERT_EQ(transport_.requests().size(), before + 2);
    EXPECT_EQ(transport_.sent(before),
              (Json{{"path", "/api/v1/tasks/1a2b3c4d"}, {"method", "GET"}}));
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
  EXPECT_EQ(transport_.requests().size(), before + 1);

  // Without a client that names an agent both queue tools refuse first.
  for (const std::optional<std::string>& proposer :
       {std::optional<std::string>(), std::optional<std::string>("!!!")}) {
    for (const char* tool : {"release_task", "claim_task"}) {
      Json checked = arguments;
      if (std::string(tool) == "claim_task") checked.erase("note");
      r = call(tools(AgentAccess::readWrite, proposer), tool, checked);
      EXPECT_EQ(r.error, kNoQueue) << tool;
      EXPECT_EQ(r.status, 0);
    }
  }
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
    for (const AgentTool& tool : toolCatalogue()) {
      if (offersTool(access, tool.access)) expected.push_back(tool.name);
    }
    EXPECT_EQ(offered, expected) << rawValue(access).toStdString();
    for (const AgentTool& tool : toolCatalogue()) {
      if (offersTool(access, tool.access)) continue;
      const Outcome r = call(set, tool.name, Json::object());
      EXPECT_TRUE(r.unknownTool) << tool.name << ": " << r.error;
      EXPECT_EQ(r.error,
                "Unknown tool. Check the tools available in this mode.");
    }
  }
  EXPECT_EQ(tools(AgentAccess::readOnly).toolDescriptors().size(), 8u);
  EXPECT_EQ(tools(AgentAccess::proposeOnly).toolDescriptors().size(), 9u);
  for (const char* name : {"Capture_task", "capture_task ", "", "tools/call"}) {
    EXPECT_TRUE(call(tools(), name, {{"title", "T"}}).unknownTool) << name;
  }

  // The input check runs before any request.
  const Outcome r = call(
      tools(), "edit_task",
      {{"id", "abcdef12"}, {"revision", "*"}, {"changes", {{"title", "x"}}}});
  EXPECT_EQ(r.error,
            "arguments.revision has an invalid format. Copy revision from "
            "get_task.");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(transport_.requests().empty());
}

TEST_F(ToolsTest, ListingToolsAreNotAvailableYetButReadTheirArgumentsFirst) {
  const AgentTools set = tools(AgentAccess::readOnly, "codex");
  for (const char* name :
       {"list_tasks", "search_tasks", "list_projects", "list_structure",
        "preview_archive", "list_my_delegations"}) {
    const Json arguments = std::string(name) == "search_tasks"
                               ? Json{{"query", "milk"}}
                               : Json::object();
    const Outcome r = call(set, name, arguments);
    EXPECT_EQ(r.error,
              std::string("The ") + name + " tool is not available yet.");
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(call(set, "list_tasks", {{"limit", 0}}).error,
            "arguments.limit must be an integer between 1 and 50.");
  EXPECT_TRUE(transport_.requests().empty());
}

TEST(PageWindow, WholeNumbersOrTheDefaults) {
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
  const char* id = "Provide an eight-character task ID.";
  for (const Json& bad :
       {Json::object(), Json{{"id", 12345678}}, Json{{"id", "ABCDEF12"}},
        Json{{"id", "abcdef1"}}, Json{{"id", "abcdef123"}},
        Json{{"id", " abcdef1"}}, Json{{"id", "abcdefg1"}}}) {
    try {
      (void)taskIDArgument(bad);
      ADD_FAILURE() << bad.dump();
    } catch (const engine::BackendError& e) {
      EXPECT_EQ(e, engine::BackendError(id, 0)) << bad.dump();
    }
  }
  EXPECT_EQ(taskIDArgument({{"id", "0a1b2c3d"}}), "0a1b2c3d");

  for (const char* key : {"revision", "store_revision"}) {
    for (const Json& bad : {Json(), Json(""), Json("*"), Json(7)}) {
      Json arguments = Json::object();
      if (!bad.is_null()) arguments[key] = bad;
      try {
        (void)requiredRevision(key, arguments);
        ADD_FAILURE() << key << " " << bad.dump();
      } catch (const engine::BackendError& e) {
        EXPECT_EQ(e.message().toStdString(),
                  std::string("Read the current ") + key + " first.");
        EXPECT_EQ(e.status(), 0);
      }
    }
    EXPECT_EQ(requiredRevision(key, {{key, "**"}}), "**");
  }
}

TEST(PacketResult, CopiesTheEffectsThatAreThere) {
  engine::Packet packet;
  packet.data = Json::array({1});
  EXPECT_EQ(Json::parse(packetResult(packet).dump()), (Json{{"result", {1}}}));
  packet.data = {{"id", "a"}};
  packet.revision = QStringLiteral("s9");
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
  EXPECT_EQ(r.error,
            "This item changed elsewhere. Review the latest version before "
            "saving again.");
  EXPECT_EQ(r.status, 412);
  transport_.reply(
      R"({"status":422,"body":{"error":{"message":"no","details":{"fields":{"parent_id":["is unknown"]}}}}})");
  r = call(tools(), "capture_task", {{"title", "T"}});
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
    Json meta;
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
  set.proposer = "Second";
  (void)runTask(std::move(started));
  EXPECT_EQ(transport_.sent(0)["body"]["proposed_by"]["name"], "First");
}

TEST(ToolsRealEngine, CaptureEditAndReadBack) {
  orvanta::testing::RealEngine engine;
  engine.writeLibrary(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n");
  const AgentTools set(engine.backend(), engine.location(),
                       AgentAccess::readWrite);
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
  const Json edit = {{"id", id},
                     {"revision", read["result"]["revision"]},
                     {"changes", {{"title", "Buy oat milk"}}}};
  const Json edited = run("edit_task", edit);
  EXPECT_EQ(edited["result"]["title"], "Buy oat milk");
  EXPECT_NE(edited["store_revision"], captured["store_revision"]);

  using Refusal = std::pair<std::string, int>;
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
  EXPECT_EQ(refusal("get_task", {{"id", "0000abcd"}}),
            Refusal("No task with that id.", 404));
}

}  // namespace
}  // namespace orvanta::agent
