/*
 * Runs an agent's tool calls and describes the tools it may use. The access level given at
 * construction fixes one tool list, which serves both the descriptors and the lookup for each
 * call. A call is looked up, its arguments are validated, and it then goes to either the listing
 * path or the packet path. Packet replies are turned into ordered JSON, and some edits are
 * followed by a reminder check whose warning joins the reply. The remaining functions read single
 * arguments and the caller's agent name.
 */
#include "agent/tools.h"

#include <QString>
#include <utility>

#include "agent/input.h"
#include "agent/read_tools.h"
#include "agent/write_tools.h"
#include "delegation/agent_names.h"
#include "delegation/targets.h"
#include "engine/backend_error.h"

namespace orvanta::agent {
namespace {

using Json = nlohmann::json;
using Result = nlohmann::ordered_json;

Result texts(const QStringList& values) {
  // Starting from an explicit array makes an empty list come out as [] instead of null.
  Result out = Result::array();
  for (const QString& value : values) out.push_back(value.toStdString());
  return out;
}

// The result points into `tools`, so it is valid only while that vector lives unchanged; null
// means no exact name match.
const AgentTool* lookUp(const std::vector<AgentTool>& tools,
                        const std::string& name) {
  for (const AgentTool& tool : tools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

// Whether a change by `tool` answered by `packet` calls for a reminder
// check: a read-write tool other than create_project, unless the reply says
// nothing changed.
bool reconcilesAfter(const AgentTool& tool, const engine::Packet& packet) {
  // A reply that leaves `changed` unset counts as a change, so only an explicit false skips the
  // check.
  return tool.access == AgentAccess::readWrite &&
         tool.name != "create_project" && packet.changed.value_or(true);
}

// `tools` is the call's own copy: the server may change its proposer for
// the next call while this one still waits.
QCoro::Task<Result> run(AgentTools tools, std::string name, Json arguments) {
  const AgentTool* tool = lookUp(tools.available(), name);
  // A tool left out for this access level fails here just as a misspelt name does, before its
  // arguments are looked at.
  if (tool == nullptr) throw AgentTools::UnknownTool();
  tool->input.validate(arguments, "arguments");
  // The page has to be read before `arguments` is moved into either path below.
  const PageWindow page = pageWindow(arguments);
  if (isListingTool(name)) {
    co_return co_await runListingTool(tools, std::move(name),
                                      std::move(arguments), page);
  }
  if (!isPacketTool(name)) throw AgentTools::UnknownTool();
  // `name` is copied here, while the listing path can move it because it returns at once.
  const engine::Packet packet =
      co_await runPacketTool(tools, name, std::move(arguments));
  Result result = packetResult(packet);
  if (reconcilesAfter(*tool, packet)) {
    if (const std::optional<QString> warning =
            co_await tools.reminders().reconcileAfterEdit()) {
      // The edit is already done by now, so a warning is added beside its result and the call
      // still succeeds.
      result["reminder_warning"] = warning->toStdString();
    }
  }
  co_return result;
}

}  // namespace

// A missing key, or a value `wholeNumber` gives nothing for, leaves that field at its `PageWindow`
// default. With {"limit": 20, "offset": "x"}, a text offset that yields no number would leave only
// `limit` changed.
PageWindow pageWindow(const Json& arguments) {
  PageWindow page;
  if (!arguments.is_object()) return page;
  const auto read = [&arguments](const char* key, std::int64_t& out) {
    const auto it = arguments.find(key);
    if (it == arguments.end()) return;
    if (const std::optional<std::int64_t> number = wholeNumber(*it)) {
      out = *number;
    }
  };
  read("limit", page.limit);
  read("offset", page.offset);
  return page;
}

AgentTools::UnknownTool::UnknownTool()
    : core::Error(QStringLiteral(
          "Unknown tool. Check the tools available in this mode.")) {}

// Only a pointer to `backend` is kept, so it must outlive this object and every copy, including
// those held by waiting calls. A reminder service is built from `backend` and `location` only when
// none is passed in.
AgentTools::AgentTools(engine::PairTransport& backend,
                       const engine::LibraryLocation& location,
                       AgentAccess access,
                       std::optional<reminders::ReminderService> reminders)
    : backend_(&backend),
      available_(
          std::make_shared<const std::vector<AgentTool>>(toolsFor(access))),
      reminders_(reminders
                     ? std::move(*reminders)
                     : reminders::makeReminderService(backend, location)) {}

// Throws both when no proposer is set and when the proposer's client name maps to no agent.
std::string AgentTools::callerAgentName() const {
  std::optional<std::string> name;
  if (proposer) name = delegation::agentNameFromClient(*proposer);
  if (!name) {
    throw engine::BackendError(
        QStringLiteral("Orvanta can’t name this assistant as an agent from "
                       "its client name, so it has no queue. Connect with a "
                       "client that sends clientInfo."),
        0);
  }
  return *name;
}

Result AgentTools::toolDescriptors() const {
  Result out = Result::array();
  for (const AgentTool& tool : available()) out.push_back(descriptor(tool));
  return out;
}

QCoro::Task<Result> AgentTools::callTool(std::string name,
                                         Json arguments) const {
  return run(*this, std::move(name), std::move(arguments));
}

std::string taskIDArgument(const Json& arguments) {
  const auto it = arguments.find("id");
  if (it == arguments.end() || !it->is_string()) {
    // A missing or non-text id is treated exactly like an empty one, so `checkTaskID` alone
    // decides the outcome.
    return delegation::checkTaskID("");
  }
  return delegation::checkTaskID(it->get_ref<const std::string&>());
}

std::string requiredRevision(const std::string& key, const Json& arguments) {
  const auto it = arguments.find(key);
  if (it != arguments.end() && it->is_string()) {
    const std::string& revision = it->get_ref<const std::string&>();
    // An empty revision or "*" names no particular revision, so both are refused like a missing
    // key, and the caller must read the current value first.
    if (!revision.empty() && revision != "*") return revision;
  }
  throw engine::BackendError(QStringLiteral("Read the current %1 first.")
                                 .arg(QString::fromStdString(key)),
                             0);
}

Result packetResult(const engine::Packet& packet) {
  requireObjectOrArray(packet.data);
  // The payload always sits under "result"; the keys below appear only when the packet carries
  // them, so an absent "touched_ids" means the list was empty.
  Result result = {{"result", Result(packet.data)}};
  if (packet.revision)
    result["store_revision"] = packet.revision->toStdString();
  if (!packet.touchedIDs.isEmpty()) {
    result["touched_ids"] = texts(packet.touchedIDs);
  }
  if (!packet.skippedSteps.isEmpty()) {
    result["skipped_steps"] = texts(packet.skippedSteps);
  }
  if (packet.rolledTo) result["rolled_to"] = packet.rolledTo->toStdString();
  return result;
}

}  // namespace orvanta::agent
