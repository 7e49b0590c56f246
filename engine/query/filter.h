// The selection of the task list: scope, state, priority, labels, text,
// section, hold and date state, delegation and agent. Built and checked
// once by NewFilter, then only read.
#ifndef ZORVIL_QUERY_FILTER_H_
#define ZORVIL_QUERY_FILTER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace zorvil::query {

// The agent restriction that admits only tasks reserved for no named
// agent. No agent name can equal it.
inline constexpr std::string_view kPoolAgent{"\0pool", 5};

// What a caller asks for; none means not given.
struct FilterOptions {
  std::optional<std::string> Scope;
  bool Deferred = false;
  bool Unavailable = false;
  bool Someday = false;
  bool Recurring = false;
  bool Body = false;
  bool Delegated = false;
  bool AgentReady = false;
  std::optional<std::string> Agent;
  std::vector<std::string> Contexts;
  std::vector<std::string> Tags;
  std::optional<std::string> Priority;
  std::optional<std::string> State;
  std::vector<std::string> Text;
  std::string Project;  // a section id; "" for none
};

class Filter {
 public:
  // "open", "proposed", "done", "archived", "all" or "rejected".
  const std::string& Scope() const { return scope_; }
  bool DeferredOnly() const { return deferred_; }
  bool UnavailableOnly() const { return unavailable_; }
  bool SomedayOnly() const { return someday_; }
  bool RecurringOnly() const { return recurring_; }
  // Text also searches the body.
  bool BodySearch() const { return body_; }
  bool DelegatedOnly() const { return delegated_; }
  bool AgentReadyOnly() const { return agentReady_; }
  // "" for no restriction, kPoolAgent, or an agent name.
  const std::string& Agent() const { return agent_; }
  const std::vector<std::string>& Contexts() const { return contexts_; }
  const std::vector<std::string>& Tags() const { return tags_; }
  // "A", "B", "C" or "" for none.
  const std::string& Priority() const { return priority_; }
  // The section id the items must lie in; "" for none.
  const std::string& Project() const { return project_; }
  // The states the filter admits, in state order; empty when the asked
  // state lies outside the scope.
  std::vector<std::string_view> States() const;
  // The words joined by single spaces, lower-cased with Downcase.
  const std::string& TextQuery() const { return textQuery_; }
  bool RejectedOnly() const { return scope_ == "rejected"; }
  bool IncludeArchive() const;
  // A copy restricted to another section ("" lifts the restriction).
  [[nodiscard]] Filter InProject(std::string id) const;

 private:
  friend absl::StatusOr<Filter> NewFilter(const FilterOptions& options);
  Filter() = default;

  std::string scope_;
  bool deferred_ = false;
  bool unavailable_ = false;
  bool someday_ = false;
  bool recurring_ = false;
  bool body_ = false;
  bool delegated_ = false;
  bool agentReady_ = false;
  std::string agent_;
  std::vector<std::string> contexts_;
  std::vector<std::string> tags_;
  std::string priority_;
  std::string state_;
  std::string textQuery_;
  std::string project_;
};

// The filter the options describe, or the first refusal among them.
absl::StatusOr<Filter> NewFilter(const FilterOptions& options);

}  // namespace zorvil::query

#endif  // ZORVIL_QUERY_FILTER_H_
