// The command layer between the API and the store. It keeps no library
// state: every step of a command makes a fresh store handle, so requests
// share only the settings fixed when the layer was built.
#ifndef ZORVIL_APPLICATION_APPLICATION_H_
#define ZORVIL_APPLICATION_APPLICATION_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "application/store.h"
#include "taskquery/queries.h"
#include "temporal/temporal.h"

namespace zorvil::application {

// Makes a new store handle; nothing is opened or read until it is used.
using StoreFactory = std::function<std::unique_ptr<Store>()>;
using TemporalContextSource = std::function<temporal::Context()>;
// Pins the delegation keys; absent in the engine.
using DelegationKeySource = std::function<std::string()>;

class Application;

// Fails with "store factory is required" or "host_context must be an
// @context or empty".
absl::StatusOr<std::unique_ptr<Application>> New(
    StoreFactory factory, TemporalContextSource temporal_context,
    std::string host_context, DelegationKeySource delegation_key_source,
    std::vector<taskquery::Option> query_options,
    std::map<std::string, std::string> link_shorthands,
    std::map<std::string, std::string> link_systems,
    std::vector<std::string> doc_link_patterns,
    std::vector<std::string> delegation_agents);

// Complete when New returns and never changed afterwards, so every request
// may use it at once.
class Application {
 public:
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const std::string& HostContext() const { return host_context_; }
  const std::map<std::string, std::string>& LinkShorthands() const {
    return link_shorthands_;
  }
  const std::map<std::string, std::string>& LinkSystems() const {
    return link_systems_;
  }
  const std::vector<std::string>& DocLinkPatterns() const {
    return doc_link_patterns_;
  }
  const std::vector<std::string>& DelegationAgents() const {
    return delegation_agents_;
  }

 private:
  Application() = default;
  friend absl::StatusOr<std::unique_ptr<Application>> New(
      StoreFactory, TemporalContextSource, std::string, DelegationKeySource,
      std::vector<taskquery::Option>, std::map<std::string, std::string>,
      std::map<std::string, std::string>, std::vector<std::string>,
      std::vector<std::string>);

  StoreFactory factory_;
  TemporalContextSource temporal_context_;
  std::string host_context_;
  DelegationKeySource delegation_key_source_;
  std::vector<taskquery::Option> query_options_;
  std::map<std::string, std::string> link_shorthands_;
  std::map<std::string, std::string> link_systems_;
  std::vector<std::string> doc_link_patterns_;
  std::vector<std::string> delegation_agents_;
};

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_APPLICATION_H_
