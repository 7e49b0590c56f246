#include "application/application.h"

#include <utility>

#include "absl/status/status.h"

namespace zorvil::application {
namespace {

// "@" and one or more characters none of which is white space.
bool validHostContext(const std::string& context) {
  if (context.size() < 2 || context[0] != '@') return false;
  for (size_t i = 1; i < context.size(); ++i) {
    switch (context[i]) {
      case ' ':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

absl::StatusOr<std::unique_ptr<Application>> New(
    StoreFactory factory, TemporalContextSource temporal_context,
    std::string host_context, DelegationKeySource delegation_key_source,
    std::vector<taskquery::Option> query_options,
    std::map<std::string, std::string> link_shorthands,
    std::map<std::string, std::string> link_systems,
    std::vector<std::string> doc_link_patterns,
    std::vector<std::string> delegation_agents) {
  if (!factory) {
    return absl::InvalidArgumentError("store factory is required");
  }
  if (!host_context.empty() && !validHostContext(host_context)) {
    return absl::InvalidArgumentError(
        "host_context must be an @context or empty");
  }
  std::unique_ptr<Application> app(new Application());
  app->factory_ = std::move(factory);
  app->temporal_context_ = std::move(temporal_context);
  app->host_context_ = std::move(host_context);
  app->delegation_key_source_ = std::move(delegation_key_source);
  app->query_options_ = std::move(query_options);
  app->link_shorthands_ = std::move(link_shorthands);
  app->link_systems_ = std::move(link_systems);
  app->doc_link_patterns_ = std::move(doc_link_patterns);
  app->delegation_agents_ = std::move(delegation_agents);
  return app;
}

}  // namespace zorvil::application
