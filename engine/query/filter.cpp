/*
 * Turns the raw options of a task listing into a checked Filter and answers which states it admits
 * and whether it reaches into the archive. NewFilter runs its checks in a fixed order and returns
 * at the first refusal; only after the last one does it fill a Filter, with priority and state
 * upper-cased and the search text lower-cased. Scope and state are kept apart, and States
 * intersects them on each call.
 */
#include "query/filter.h"

#include <unicode/uchar.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "json/text.h"
#include "query/downcase.h"
#include "record/delegation.h"
#include "record/schema.h"

namespace zorvil::query {
namespace {

// Matched exactly, so Open is refused. A scope added here without its own branch in States admits
// every state, as archived and all do.
constexpr std::array<std::string_view, 6> kScopes = {
    "open", "proposed", "done", "archived", "all", "rejected"};

// Every character through its simple upper-case mapping; bytes that are
// not UTF-8 stay as they are.
std::string upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const int n = json::NextRune(text, i, &c);
    if (n == 0) {
      // One byte is copied and the next is tried as a new character, so bad input still moves the
      // loop on.
      out.push_back(text[i++]);
      continue;
    }
    json::AppendUTF8(out,
                     static_cast<uint32_t>(u_toupper(static_cast<UChar32>(c))));
    i += n;
  }
  return out;
}

absl::Status refuse(const std::string& message) {
  return absl::InvalidArgumentError(message);
}

// The agent restriction: "" for none, kPoolAgent, or the trimmed name.
absl::StatusOr<std::string> agentRestriction(const FilterOptions& options) {
  if (!options.Agent) return std::string();
  if (!options.AgentReady) {
    return refuse("--agent is only valid with --agent-ready");
  }
  const std::string_view name = json::TrimUnicodeSpace(*options.Agent);
  if (json::EqualFold(name, "any")) return std::string();
  // Asked before the name check, so a clear word becomes kPoolAgent instead of being judged as a
  // name.
  if (record::AgentClearWord(name)) return std::string(kPoolAgent);
  if (std::string message = record::AgentNameError(name); !message.empty()) {
    return refuse(message);
  }
  return std::string(name);
}

}  // namespace

std::vector<std::string_view> Filter::States() const {
  std::vector<std::string_view> admitted;
  if (scope_ == "open") {
    admitted = {"INBOX", "TODO", "NEXT", "WAITING"};
  } else if (scope_ == "proposed") {
    admitted = {"PROPOSED"};
  } else if (scope_ == "done") {
    admitted = {"DONE", "CANCELLED"};
  } else if (scope_ == "rejected") {
    admitted = {"CANCELLED"};
  } else {
    admitted.assign(record::kStateNames.begin(), record::kStateNames.end());
  }
  if (state_.empty()) return admitted;
  // The view from the list is returned, not one of state_, so the result does not hang on this
  // Filter's lifetime.
  for (std::string_view s : admitted) {
    if (s == state_) return {s};
  }
  return {};
}

bool Filter::IncludeArchive() const {
  return scope_ == "archived" || scope_ == "all" || scope_ == "rejected";
}

Filter Filter::InProject(std::string id) const {
  Filter copy = *this;
  copy.project_ = std::move(id);
  return copy;
}

absl::StatusOr<Filter> NewFilter(const FilterOptions& options) {
  // Only a missing scope means open; a given empty one fails the lookup below.
  const std::string scope = options.Scope.value_or("open");
  bool known = false;
  for (std::string_view s : kScopes) known = known || s == scope;
  if (!known) return refuse(absl::StrCat("unknown task scope: ", scope));
  if (options.Deferred && options.Someday) {
    return refuse("--deferred and --someday are mutually exclusive");
  }
  if (options.Unavailable && scope != "open") {
    return refuse("--unavailable is only valid with --open");
  }
  if (options.Delegated && options.AgentReady) {
    return refuse("--delegated and --agent-ready are mutually exclusive");
  }
  if (options.AgentReady && scope != "open") {
    return refuse("--agent-ready is only valid with --open");
  }
  absl::StatusOr<std::string> agent = agentRestriction(options);
  if (!agent.ok()) return agent.status();
  std::string priority;
  if (options.Priority) {
    // Upper-cased before the comparison, so b is stored as B, while a given empty priority is
    // refused.
    priority = upper(*options.Priority);
    if (priority != "A" && priority != "B" && priority != "C") {
      return refuse("priority must be one of A, B, C");
    }
  }
  std::string state;
  if (options.State) {
    state = upper(*options.State);
    if (!record::IsTaskState(state)) {
      std::string message = "state must be one of ";
      for (size_t i = 0; i < record::kStateNames.size(); ++i) {
        if (i > 0) message += ", ";
        message += record::kStateNames[i];
      }
      return refuse(message);
    }
  }

  Filter f;
  f.scope_ = scope;
  f.deferred_ = options.Deferred;
  f.unavailable_ = options.Unavailable;
  f.someday_ = options.Someday;
  f.recurring_ = options.Recurring;
  f.body_ = options.Body;
  f.delegated_ = options.Delegated;
  f.agentReady_ = options.AgentReady;
  f.agent_ = *std::move(agent);
  f.contexts_ = options.Contexts;
  f.tags_ = options.Tags;
  f.priority_ = std::move(priority);
  f.state_ = std::move(state);
  // Joined first, so Buy and MILK become the one phrase buy milk; no words give an empty query.
  f.textQuery_ = Downcase(absl::StrJoin(options.Text, " "));
  f.project_ = options.Project;
  return f;
}

}  // namespace zorvil::query
