#pragma once

#include <QCoroTask>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/tools.h"
#include "engine/packet.h"

// The tools that answer the reply of their last engine request through
// packetResult: get_task, preview_restore and the nine write tools. Called
// by AgentTools::callTool after the input check; errors as callTool's.
// Main thread.
namespace orvanta::agent {

// Whether `name` is one of these tools.
[[nodiscard]] bool isPacketTool(const std::string& name);

// Sends the requests of the tool `name` for `tools` with its checked
// `arguments` and answers the last reply. `tools` must outlive the call.
[[nodiscard]] QCoro::Task<engine::Packet> runPacketTool(
    const AgentTools& tools, std::string name, nlohmann::json arguments);

// Throws the JSON reader's core::Error unless `data` is an object or an
// array: what a tool reads of a reply must be one.
void requireObjectOrArray(const nlohmann::json& data);

}  // namespace orvanta::agent
