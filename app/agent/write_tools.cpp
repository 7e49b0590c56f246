/*
 * Turns a named tool call and its JSON arguments into engine requests and hands back the reply of
 * the last one. runPacketTool finds the coroutine for the name in a fixed table and awaits it; the
 * coroutine builds the path, the body and, for tools that take one, the revision passed as
 * ifMatch. Arguments are read before the request goes out, so a refused one stops the call early,
 * except for the note and revision of releaseTask, which are read after its first request. Nothing
 * is kept between calls.
 */
#include "agent/write_tools.h"

#include <QString>
#include <algorithm>
#include <string_view>
#include <utility>

#include "delegation/agent_names.h"
#include "delegation/targets.h"
#include "engine/backend_error.h"

namespace orvanta::agent {
namespace {

using Json = nlohmann::json;
using Body = nlohmann::ordered_json;

// The size is passed along because a string_view need not end in a null byte.
QString path(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString revision(const std::string& key, const Json& arguments) {
  return QString::fromStdString(requiredRevision(key, arguments));
}

// The members `keys` of `arguments` that are present, unchanged.
Body restrictedTo(const Json& arguments,
                  std::initializer_list<const char*> keys) {
  // Starts as an object, so a call with none of the keys yields {} and not null. The ordered type
  // writes the members in the order of `keys`, whatever their order in `arguments`.
  Body body = Body::object();
  for (const char* key : keys) {
    // Presence is what counts: a member given as null is copied as null, while an absent one stays
    // absent.
    if (const auto it = arguments.find(key); it != arguments.end()) {
      body[key] = Body(*it);
    }
  }
  return body;
}

// Only a JSON true counts; the text "true", the number 1 and an absent member all read as false.
bool keepsClosed(const Json& arguments) {
  const auto it = arguments.find("keep_closed");
  return it != arguments.end() && it->is_boolean() && it->get<bool>();
}

// "/archive/<id>/restore", asking to keep the item closed when it says so.
QString restorePath(const Json& arguments) {
  // With the id "t1" and keep_closed true this gives "/archive/t1/restore?keep_closed=true".
  QString out = path("/archive/" + taskIDArgument(arguments) + "/restore");
  if (keepsClosed(arguments)) out += QStringLiteral("?keep_closed=true");
  return out;
}

// The id of the first step, which names the whole chain.
std::string firstStepID(const Json& arguments) {
  const auto steps = arguments.find("steps");
  // All steps must be objects although only the first is read, so [{"id": "a"}, 3] yields no id
  // from here.
  if (steps != arguments.end() && steps->is_array() && !steps->empty() &&
      std::all_of(steps->begin(), steps->end(),
                  [](const Json& step) { return step.is_object(); })) {
    const auto id = steps->front().find("id");
    if (id != steps->front().end() && id->is_string()) {
      return delegation::checkTaskID(id->get_ref<const std::string&>());
    }
  }
  // Absent or empty steps, a step that is no object and an id that is no text all end here, so
  // checkTaskID also decides the outcome for them.
  return delegation::checkTaskID("");
}

// The worker a release names: the task's assignee as stored when it is a
// worker of the caller's agent, else the caller's agent name.
std::string releaseWorker(const Json& task, const std::string& agent) {
  // A reply that is a plain value or null throws here; an array passes and then falls back to the
  // agent name.
  requireObjectOrArray(task);
  if (!task.is_object()) return agent;
  const auto delegation = task.find("delegation");
  if (delegation == task.end() || !delegation->is_object()) return agent;
  const auto assignee = delegation->find("assignee");
  if (assignee == delegation->end() || !assignee->is_string()) return agent;
  const std::string& text = assignee->get_ref<const std::string&>();
  // The comparison uses the name derived from the assignee, but the stored text is returned whole,
  // so the release names the worker exactly as the task does.
  return delegation::agentNameFromClient(text) == agent ? text : agent;
}

QCoro::Task<engine::Packet> proposeTask(const AgentTools& tools,
                                        Json arguments) {
  Body body = {{"state", "PROPOSED"}, {"apply_host_context", false}};
  // Merging after the fixed members is harmless to them: only title and body get through, so
  // arguments cannot replace the state.
  body.update(restrictedTo(arguments, {"title", "body"}));
  // Without a proposer the member is left out altogether, not sent as null.
  if (tools.proposer) {
    body["proposed_by"] = {{"name", *tools.proposer}, {"kind", "agent"}};
  }
  co_return co_await tools.backend().sendRequest(
      QStringLiteral("/tasks"), QStringLiteral("POST"), std::move(body));
}

QCoro::Task<engine::Packet> editTask(const AgentTools& tools, Json arguments) {
  const QString to = path("/tasks/" + taskIDArgument(arguments));
  // Stays empty when "changes" is absent or no object; the request then goes out without a body
  // instead of with an empty one.
  std::optional<Body> changes;
  if (const auto it = arguments.find("changes");
      it != arguments.end() && it->is_object()) {
    changes = Body(*it);
  }
  const QString ifMatch = revision("revision", arguments);
  co_return co_await tools.backend().sendRequest(to, QStringLiteral("PATCH"),
                                                 std::move(changes), ifMatch);
}

QCoro::Task<engine::Packet> createProject(const AgentTools& tools,
                                          Json arguments) {
  // store_revision is not among the keys: it travels as ifMatch, not in the body.
  Body body = restrictedTo(arguments, {"title", "area_id"});
  const QString ifMatch = revision("store_revision", arguments);
  co_return co_await tools.backend().sendRequest(QStringLiteral("/projects"),
                                                 QStringLiteral("POST"),
                                                 std::move(body), ifMatch);
}

QCoro::Task<engine::Packet> setSequence(const AgentTools& tools,
                                        Json arguments) {
  const QString to = path("/chains/" + firstStepID(arguments));
  // Takes over every argument, unlike restrictedTo, and then drops the one that travels as
  // ifMatch. The revision below is still found because it is read from `arguments`, not from this
  // copy.
  Body body(arguments);
  body.erase("store_revision");
  const QString ifMatch = revision("store_revision", arguments);
  co_return co_await tools.backend().sendRequest(to, QStringLiteral("PUT"),
                                                 std::move(body), ifMatch);
}

QCoro::Task<engine::Packet> setFollowups(const AgentTools& tools,
                                         Json arguments) {
  const QString to = path("/flows/" + taskIDArgument(arguments));
  Body body = restrictedTo(arguments, {"steps", "current_id"});
  const QString ifMatch = revision("revision", arguments);
  co_return co_await tools.backend().sendRequest(to, QStringLiteral("PUT"),
                                                 std::move(body), ifMatch);
}

QCoro::Task<engine::Packet> claimTask(const AgentTools& tools, Json arguments) {
  const QString to = path("/tasks/" + taskIDArgument(arguments) + "/claim");
  // The worker comes from `tools`, so a "worker" member in the arguments has no effect.
  Body body = {{"worker", tools.callerAgentName()}};
  const QString ifMatch = revision("revision", arguments);
  co_return co_await tools.backend().sendRequest(to, QStringLiteral("POST"),
                                                 std::move(body), ifMatch);
}

QCoro::Task<engine::Packet> releaseTask(const AgentTools& tools,
                                        Json arguments) {
  // The only tool here that sends two requests: the GET supplies the assignee, from which the
  // worker of the release is chosen.
  const std::string agent = tools.callerAgentName();
  const engine::Packet task = co_await tools.backend().sendRequest(
      path("/tasks/" + taskIDArgument(arguments)), QStringLiteral("GET"));
  // If the assignee's derived name equals `agent`, the assignee goes into the body; with no
  // delegation, no assignee or another agent's worker, `agent` itself does.
  Body body = {{"worker", releaseWorker(task.data, agent)}};
  body.update(restrictedTo(arguments, {"note"}));
  const QString to = path("/tasks/" + taskIDArgument(arguments) + "/release");
  // Read only now: a missing revision is reported after the task was read.
  const QString ifMatch = revision("revision", arguments);
  co_return co_await tools.backend().sendRequest(to, QStringLiteral("POST"),
                                                 std::move(body), ifMatch);
}

QCoro::Task<engine::Packet> restoreItem(const AgentTools& tools,
                                        Json arguments) {
  const QString to = restorePath(arguments);
  const QString ifMatch = revision("store_revision", arguments);
  // No body: the one option, keep_closed, is already in the query of the path.
  co_return co_await tools.backend().sendRequest(to, QStringLiteral("POST"),
                                                 std::nullopt, ifMatch);
}

QCoro::Task<engine::Packet> previewRestore(const AgentTools& tools,
                                           Json arguments) {
  // Shares restorePath with restoreItem, so both address the same path and query for the same
  // arguments; only the method differs, and no revision is needed to look.
  co_return co_await tools.backend().sendRequest(restorePath(arguments),
                                                 QStringLiteral("GET"));
}

QCoro::Task<engine::Packet> getTask(const AgentTools& tools, Json arguments) {
  co_return co_await tools.backend().sendRequest(
      path("/tasks/" + taskIDArgument(arguments)), QStringLiteral("GET"));
}

QCoro::Task<engine::Packet> captureTask(const AgentTools& tools,
                                        Json arguments) {
  // Posts to the same path as proposeTask but passes all arguments on unchanged, adding neither a
  // state nor a proposer.
  co_return co_await tools.backend().sendRequest(
      QStringLiteral("/tasks"), QStringLiteral("POST"), Body(arguments));
}

using PacketTool = QCoro::Task<engine::Packet> (*)(const AgentTools&, Json);

// The body of the tool `name`, null for a name it is not.
PacketTool packetTool(std::string_view name) {
  // A new tool needs its entry here: isPacketTool and runPacketTool both go by this table, so they
  // cannot disagree about a name.
  static constexpr std::pair<std::string_view, PacketTool> kTools[] = {
      {"preview_restore", previewRestore},
      {"restore_item", restoreItem},
      {"get_task", getTask},
      {"claim_task", claimTask},
      {"release_task", releaseTask},
      {"propose_task", proposeTask},
      {"capture_task", captureTask},
      {"edit_task", editTask},
      {"create_project", createProject},
      {"set_sequence", setSequence},
      {"set_followups", setFollowups},
  };
  for (const auto& [toolName, tool] : kTools) {
    if (toolName == name) return tool;
  }
  return nullptr;
}

}  // namespace

void requireObjectOrArray(const Json& data) {
  if (!data.is_object() && !data.is_array()) {
    throw core::Error(QStringLiteral(
        "The data couldn’t be read because it isn’t in the correct format."));
  }
}

bool isPacketTool(const std::string& name) {
  return packetTool(name) != nullptr;
}

// `name` and `arguments` are taken by value so that they live in the coroutine across its
// suspensions; `tools` is a reference and is not kept alive by it.
QCoro::Task<engine::Packet> runPacketTool(const AgentTools& tools,
                                          std::string name, Json arguments) {
  const PacketTool tool = packetTool(name);
  // Thrown inside the coroutine, so the caller meets it when awaiting the task, not at the call
  // itself.
  if (tool == nullptr) throw AgentTools::UnknownTool();
  co_return co_await tool(tools, std::move(arguments));
}

}  // namespace orvanta::agent
