#pragma once

#include <QCoroTask>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/defaults.h"
#include "delegation/targets.h"
#include "engine/item.h"
#include "engine/location.h"
#include "engine/snapshot.h"
#include "workspace/workspace.h"

// Deciding proposals: which tasks a decision over a list of ids covers, its
// checks, titles, request and notice, and the workspace operations that ask
// first and send it. The value type and the free texts are pure and safe
// from any thread; the workspace operations run on its (main) thread.
namespace orvanta::review {

enum class ProposalVerb { kApprove, kApproveAndComplete, kReject };
inline constexpr std::array<ProposalVerb, 3> kProposalVerbs{
    ProposalVerb::kApprove, ProposalVerb::kApproveAndComplete,
    ProposalVerb::kReject};

// A question asked before sending.
struct Question {
  std::string title;
  std::string detail;
  std::string button;
  friend bool operator==(const Question&, const Question&) = default;
};

// One decision over the proposals among some task ids, as of one snapshot.
struct ProposalDecision {
  // Ids the snapshot does not know are ignored; the proposed subtasks of
  // the named proposals, at any depth, are added. The delegation is kept
  // for kApprove only.
  ProposalDecision(ProposalVerb verb, const std::vector<std::string>& ids,
                   const engine::LibrarySnapshot& library,
                   std::optional<delegation::DelegateIntent> delegate);

  ProposalVerb verb;
  std::vector<engine::Item> proposals;  // in the snapshot's order
  std::vector<engine::Item> skipped;    // named non-proposals, as named
  int addedDescendants = 0;             // proposed subtasks added
  // kApproveAndComplete: the open subtasks completing also completes.
  std::vector<engine::Item> cascade;
  std::optional<delegation::DelegateIntent> delegate;

  [[nodiscard]] std::string buttonTitle() const;
  [[nodiscard]] std::string compactTitle() const;
  [[nodiscard]] std::string approveDelegateTitle() const;
  // Why it cannot be sent: too many proposals, or a delegation that
  // cannot be sent.
  [[nodiscard]] std::optional<std::string> problem() const;
  // Asked before completing subtasks with the proposals.
  [[nodiscard]] std::optional<Question> confirmation() const;
  // Under "/api/v1": one proposal's own route, else the batch.
  [[nodiscard]] std::string path() const;
  // None for one proposal without a delegation.
  [[nodiscard]] std::optional<nlohmann::ordered_json> body() const;
  [[nodiscard]] std::string noticeText() const;
  // What the decision adds and leaves out, or none.
  [[nodiscard]] std::optional<std::string> scopeNote() const;
};

// The most proposals one request decides.
inline constexpr std::size_t kMaxProposals = 200;

// A title of more than 40 characters (grapheme clusters) as its first 38,
// spaces at both ends removed, and "…".
[[nodiscard]] std::string shortenedTitle(std::string_view title);

// The note of the review controls over `ids`: the approval's scope note,
// or one that tells which decisions complete the tasks that are not
// proposals.
[[nodiscard]] std::optional<std::string> reviewNote(
    const std::vector<std::string>& ids,
    const engine::LibrarySnapshot& library);

// `text` split after each "." and ";", pieces trimmed of spaces and tabs,
// empty ones left out.
[[nodiscard]] std::vector<std::string> sentences(std::string_view text);

// The flag set once the user confirmed the reserved-agent warning.
[[nodiscard]] QString warnedNamedAgentsKey(
    const engine::LibraryLocation& location);

// The warning before reserving work for a named agent in a library shared
// with other tools (not the app's own), until it was confirmed there once.
[[nodiscard]] std::optional<Question> namedAgentWarning(
    const delegation::DelegateIntent& intent,
    const engine::LibraryLocation& location, const core::Defaults& defaults);

// Decides the proposals among `ids`: nothing without proposals or while
// busy; a problem becomes the workspace's error; otherwise it asks first
// when the decision or the warning says so, then sends in a spawned task
// whose error becomes the workspace's error.
void decide(workspace::Workspace& ws, ProposalVerb verb,
            const std::vector<std::string>& ids,
            std::optional<delegation::DelegateIntent> delegate);

// The decision's one write through the workspace's common write, its
// single proposal's revision as the precondition. Throws as that write.
// The workspace must outlive the task.
[[nodiscard]] QCoro::Task<> sendDecision(workspace::Workspace& ws,
                                         ProposalDecision decision);

// Opens the delegation sheet to approve the proposals among `ids`, when
// the engine approves and delegates in one request and there are
// proposals; not while busy; a problem becomes the workspace's error.
void approveAndDelegate(workspace::Workspace& ws,
                        const std::vector<std::string>& ids);

// Makes the check mark of a proposal in `ws` approve it through decide.
// Run once when the app's workspace is made.
void connectDecisions(workspace::Workspace& ws);

}  // namespace orvanta::review
