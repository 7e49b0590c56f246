#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/access.h"
#include "agent/input.h"

// The fixed catalogue of agent tools. Values are immutable; the shared
// catalogue is built once, safely on first use from any thread, and read
// from any thread afterwards.
namespace orvanta::agent {

struct AgentTool {
  std::string name;
  AgentAccess access;   // the level a connection needs to use it
  std::string summary;  // published as its description
  AgentInput input;     // its whole argument object
};

// The 17 tools in catalogue order, every shared input made once and used
// wherever it is named.
[[nodiscard]] std::vector<AgentTool> buildToolCatalogue();

// buildToolCatalogue() of this process, made on first use.
[[nodiscard]] const std::vector<AgentTool>& toolCatalogue();

// {"name", "description", "inputSchema", "annotations": {"readOnlyHint",
// "openWorldHint"}} of `tool`.
[[nodiscard]] nlohmann::ordered_json descriptor(const AgentTool& tool);

// Whether a connection of level `connection` offers a tool that needs
// `tool`: read-write offers all, every level the read-only tools and its
// own.
[[nodiscard]] bool offersTool(AgentAccess connection, AgentAccess tool);

// Copies of the catalogue's tools that `access` offers, in catalogue order.
[[nodiscard]] std::vector<AgentTool> toolsFor(AgentAccess access);

}  // namespace orvanta::agent
