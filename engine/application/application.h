// The command layer between the API and the store. It keeps no library
// state: every step of a command makes a fresh store handle, so requests
// share only the settings fixed when the layer was built.
#ifndef ZORVIL_APPLICATION_APPLICATION_H_
#define ZORVIL_APPLICATION_APPLICATION_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/status/statusor.h"
#include "application/read.h"
#include "application/store.h"
#include "links/links.h"
#include "record/delegation.h"
#include "taskquery/queries.h"
#include "temporal/temporal.h"

namespace zorvil::application {

// Makes a new store handle; nothing is opened or read until it is used.
using StoreFactory = std::function<std::unique_ptr<Store>()>;
using TemporalContextSource = std::function<temporal::Context()>;
// Contexts at the clock's current time in `zone` with `time_format`; UTC
// when the zone cannot be loaded.
[[nodiscard]] TemporalContextSource ClockTemporalContext(std::string zone,
                                                         int time_format);
// Pins the delegation keys; absent in the engine, which draws them from the
// secure random source. Called from any request.
using DelegationKeySource = std::function<absl::StatusOr<std::string>()>;

// Who issues a write: "cli", "tui" or "api".
using OperationSource = std::string;

class OperationContext;

// The operation id and source are required; all three are trimmed.
absl::StatusOr<OperationContext> NewOperationContext(
    std::string_view operation_id, std::string_view source,
    std::string_view actor);

// The identity of one write, made per request and never shared. Commands
// take it by pointer; none stands for a write without one.
class OperationContext {
 public:
  const std::string& OperationID() const { return operationID_; }
  const OperationSource& Source() const { return source_; }
  const std::string& Actor() const { return actor_; }
  // The clock and zone of this operation, when it brings its own.
  const std::optional<temporal::Context>& TemporalContext() const {
    return temporal_;
  }
  OperationContext WithProjectRevision(std::string revision) const;
  OperationContext WithTemporalContext(temporal::Context context) const;
  // The store revision that guards a project or area write; "" when the
  // write is unguarded.
  const std::string& expectedProjectRevision() const {
    return projectRevision_;
  }

 private:
  OperationContext() = default;
  friend absl::StatusOr<OperationContext> NewOperationContext(std::string_view,
                                                              std::string_view,
                                                              std::string_view);

  std::string projectRevision_;
  std::string operationID_;
  OperationSource source_;
  std::string actor_;
  std::optional<temporal::Context> temporal_;
};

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

namespace internal {
// The operation's own clock and zone, else the layer's source, else now in
// UTC.
temporal::Context contextFor(const Application& app,
                             const OperationContext* operation);
// The key source's answer, else 16 hexadecimal digits from the secure
// random source. A failure of either is the error "zorvil: secure random
// unavailable for delegation key: <why>", which a command answers as
// "unavailable" without writing anything.
absl::StatusOr<std::string> mintDelegationKey(const Application& app);
}  // namespace internal

// A formal link a shorthand or URL stands for.
struct ExpandedLink {
  std::string URL;
  std::string Label;  // the text as given, for a shorthand; else ""
};

// Complete when New returns and never changed afterwards, so every request
// may use it at once.
class Application {
 public:
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const std::string& HostContext() const { return hostContext_; }
  const std::map<std::string, std::string>& LinkShorthands() const {
    return linkShorthands_;
  }
  const std::map<std::string, std::string>& LinkSystems() const {
    return linkSystems_;
  }
  const std::vector<std::string>& DocLinkPatterns() const {
    return docLinkPatterns_;
  }
  const std::vector<std::string>& DelegationAgents() const {
    return delegationAgents_;
  }
  const std::vector<taskquery::Option>& QueryOptions() const {
    return queryOptions_;
  }

  // A fresh store handle, for one step of one command.
  std::unique_ptr<Store> NewStore() const { return factory_(); }

  // The read model over an unchecked read; the read's error unchanged.
  absl::StatusOr<std::unique_ptr<taskquery::Queries>> Queries(
      bool include_archive, const OperationContext* operation) const;

  // The store's vocabulary, else refine, research, implement.
  std::shared_ptr<const record::ModeVocabulary> DelegationModes() const;

  // A valid formal URL as itself, or a link shorthand ("name:reference")
  // whose expansion is one; none otherwise.
  std::optional<ExpandedLink> ExpandFormalLink(std::string_view text) const;

  // The status, store revision, errors and warnings of a checked read.
  ReadResult<std::monostate> ReadStatusResult(
      const OperationContext* operation) const;

  // The store revision now: the store's light read when it offers one,
  // else a checked read; "task store unavailable" when that has none.
  absl::StatusOr<std::string> StoreRevision() const;

 private:
  Application() = default;
  friend absl::StatusOr<std::unique_ptr<Application>> New(
      StoreFactory, TemporalContextSource, std::string, DelegationKeySource,
      std::vector<taskquery::Option>, std::map<std::string, std::string>,
      std::map<std::string, std::string>, std::vector<std::string>,
      std::vector<std::string>);
  friend temporal::Context internal::contextFor(const Application&,
                                                const OperationContext*);
  friend absl::StatusOr<std::string> internal::mintDelegationKey(
      const Application&);

  StoreFactory factory_;
  TemporalContextSource temporalContext_;
  std::string hostContext_;
  DelegationKeySource delegationKeySource_;
  std::vector<taskquery::Option> queryOptions_;
  std::map<std::string, std::string> linkShorthands_;
  std::map<std::string, std::string> linkSystems_;
  std::vector<std::string> docLinkPatterns_;
  std::vector<std::string> delegationAgents_;
  links::Templates linkTemplates_;  // the shorthands, as expansion takes them
};

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_APPLICATION_H_
