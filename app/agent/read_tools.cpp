#include "agent/read_tools.h"

#include <QString>
#include <algorithm>
#include <array>
#include <string_view>

#include "engine/backend_error.h"

namespace orvanta::agent {

bool isListingTool(const std::string& name) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "list_tasks",     "search_tasks",    "list_projects",
      "list_structure", "preview_archive", "list_my_delegations"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

QCoro::Task<nlohmann::ordered_json> runListingTool(const AgentTools&,
                                                   std::string name,
                                                   nlohmann::json, PageWindow) {
  throw engine::BackendError(QStringLiteral("The %1 tool is not available yet.")
                                 .arg(QString::fromStdString(name)),
                             0);
  co_return nlohmann::ordered_json();
}

}  // namespace orvanta::agent
