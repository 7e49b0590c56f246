#pragma once

#include <QCoroTask>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/tools.h"

// The listing tools of a tool set (list_tasks, search_tasks, list_projects,
// list_structure, preview_archive and list_my_delegations): each answers a
// result object of its own. Called by AgentTools::callTool after the input
// check; errors as callTool's. Main thread.
namespace orvanta::agent {

// Whether `name` is one of the listing tools.
[[nodiscard]] bool isListingTool(const std::string& name);

// Runs the listing tool `name` for `tools` with its checked `arguments` and
// paging window. `tools` must outlive the call.
[[nodiscard]] QCoro::Task<nlohmann::ordered_json> runListingTool(
    const AgentTools& tools, std::string name, nlohmann::json arguments,
    PageWindow page);

}  // namespace orvanta::agent
