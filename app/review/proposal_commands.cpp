/*
 * Builds three menu commands that decide the proposals of the current selection. Two decisions
 * over the same ids, computed on each call, supply the titles, the presence and the enabled state.
 * The actions do not keep those decisions: they hold the workspace and a copy of the ids, so
 * running one computes a new decision from the library of that moment.
 */
#include "review/proposal_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "review/proposal_decision.h"

namespace orvanta::review {

std::vector<workspace::MenuCommand> proposalCommands(workspace::Workspace& ws) {
  const std::vector<std::string> ids = ws.selectedTaskIDs();
  const ProposalDecision complete(ProposalVerb::kApproveAndComplete, ids,
                                  ws.library(), std::nullopt);
  const ProposalDecision reject(ProposalVerb::kReject, ids, ws.library(),
                                std::nullopt);
  // The verb has no part in choosing the proposals, so the reject decision's list stands for the
  // three commands.
  const bool any = !reject.proposals.empty();
  // Without a delegation every verb has the same problem.
  const bool enabled = any && !ws.sheet().has_value() && !ws.busy() &&
                       !reject.problem().has_value();
  auto command = [&](std::string id, std::string title, auto action) {
    workspace::MenuCommand made;
    made.menu = workspace::Menu::kTasks;
    made.id = std::move(id);
    made.title = std::move(title);
    made.enabled = enabled;
    made.present = any;
    made.action = [&ws, ids, action] { action(ws, ids); };
    return made;
  };

  std::vector<workspace::MenuCommand> commands;
  commands.push_back(command(
      "approveAndComplete",
      complete.buttonTitle() + (complete.confirmation() ? "…" : ""),
      [](workspace::Workspace& w, const std::vector<std::string>& chosen) {
        decide(w, ProposalVerb::kApproveAndComplete, chosen, std::nullopt);
      }));
  const std::size_t n = reject.proposals.size();
  commands.push_back(command(
      "approveAndDelegate",
      n == 1 ? "Approve and Delegate…"
             : "Approve " + std::to_string(n) + " and Delegate…",
      [](workspace::Workspace& w, const std::vector<std::string>& chosen) {
        approveAndDelegate(w, chosen);
      }));
  // These two lines change the command pushed just above, so they must run before the next
  // push_back.
  commands.back().shortcut = "Ctrl+D";
  commands.back().present = any && ws.library().approveDelegate;
  // One proposal would give the bare "Reject", so a noun is added; three give "Reject 3
  // Proposals".
  commands.push_back(command(
      "rejectProposals",
      reject.buttonTitle() == "Reject" ? "Reject Proposal"
                                       : reject.buttonTitle(),
      [](workspace::Workspace& w, const std::vector<std::string>& chosen) {
        decide(w, ProposalVerb::kReject, chosen, std::nullopt);
      }));
  return commands;
}

}  // namespace orvanta::review
