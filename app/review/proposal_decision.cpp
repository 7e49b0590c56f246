/*
 * Turns a list of task ids into one decision on proposals and sends it. The constructor does the
 * selecting once, against one snapshot, and copies the tasks it needs; titles, checks, request and
 * notes are then derived from what it stored. decide runs the checks in order, asks a question
 * where one is due and otherwise starts the write. A confirmed question starts the same write with
 * the decision it was asked about, so the revisions sent are those of the first snapshot.
 */
#include "review/proposal_decision.h"

#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/async.h"
#include "core/characters.h"
#include "delegation/agent_names.h"
#include "workspace/presentation.h"

namespace orvanta::review {
namespace {

using engine::Item;
using IdSet = absl::flat_hash_set<std::string_view>;

constexpr std::string_view kProposed = "PROPOSED";

// The same text for one and for several: "Approve" or "Approve 3 Proposals".
std::string counted(std::size_t n, std::string_view one,
                    std::string_view before, std::string_view after) {
  // Zero takes the singular text too, so an empty decision is titled "Approve", not "Approve 0
  // Proposals".
  if (n < 2) return std::string(one);
  std::string text(before);
  text += std::to_string(n);
  text += after;
  return text;
}

std::string quotedTitle(const Item& item) {
  return "“" + shortenedTitle(item.title) + "”";
}

std::string includedPart(int added) {
  return "Includes " + std::to_string(added) +
         (added == 1 ? " proposed subtask." : " proposed subtasks.");
}

// The skipped tasks that completing the proposals also completes.
std::size_t completedCount(const std::vector<Item>& skipped,
                           const std::vector<Item>& cascade) {
  IdSet completes;
  for (const Item& item : cascade) completes.insert(item.id);
  return static_cast<std::size_t>(std::count_if(
      skipped.begin(), skipped.end(),
      [&](const Item& item) { return completes.contains(item.id); }));
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

// The outer callable owns the decision and the inner one copies it, so the write does not depend
// on the caller's object, which may be gone by the time it runs.
void startSending(workspace::Workspace& ws, ProposalDecision decision) {
  core::spawn(&ws, [&ws, decision = std::move(decision)]() {
    return ws.perform([&ws, decision] { return sendDecision(ws, decision); });
  });
}

}  // namespace

// Selects in three steps: splits the ids into proposals and skipped tasks, walks down from the
// proposals through their subtasks, then fills `proposals` and `cascade` in one pass over the
// library, which gives them its order. The sets hold views into `library`, while the members get
// copies of the items. A delegation passed with another verb than kApprove is dropped here, so
// later code can use `delegate` without checking the verb.
ProposalDecision::ProposalDecision(
    ProposalVerb verb, const std::vector<std::string>& ids,
    const engine::LibrarySnapshot& library,
    std::optional<delegation::DelegateIntent> delegate)
    : verb(verb),
      delegate(verb == ProposalVerb::kApprove ? std::move(delegate)
                                              : std::nullopt) {
  const auto& indexed = library.indexed();
  IdSet named;
  std::vector<std::string_view> stack;
  for (const std::string& id : ids) {
    const auto found = indexed.find(id);
    // Drops ids the snapshot lacks, and repeats: with "p2" named twice, the second insert fails
    // and p2 counts once.
    if (found == indexed.end() || !named.insert(found->first).second) continue;
    const Item& task = *found->second;
    if (task.state == kProposed && !task.archived) {
      stack.push_back(task.id);
    } else {
      skipped.push_back(task);
    }
  }
  // Starts with the named proposals, so that a subtask that was named as well is not counted in
  // addedDescendants.
  IdSet chosen(stack.begin(), stack.end());
  IdSet cascading;
  if (!stack.empty()) {
    absl::flat_hash_map<std::string_view, std::vector<const Item*>> children;
    for (const Item& item : library.items()) {
      if (item.parentId.has_value()) children[*item.parentId].push_back(&item);
    }
    IdSet visited;
    while (!stack.empty()) {
      const std::string_view id = stack.back();
      stack.pop_back();
      // A task can be reached twice, by its own name and from its parent. The check also ends the
      // walk should the parent links form a ring.
      if (!visited.insert(id).second) continue;
      const auto found = children.find(id);
      if (found == children.end()) continue;
      for (const Item* child : found->second) {
        if (child->state == kProposed) {
          if (chosen.insert(child->id).second) ++addedDescendants;
        } else if (child->state != "DONE" && child->state != "CANCELLED") {
          cascading.insert(child->id);
        }
        // Pushed whatever its state, so the walk also finds a proposed or open task that lies
        // below a done or cancelled one.
        stack.push_back(child->id);
      }
    }
  }
  const bool completing = verb == ProposalVerb::kApproveAndComplete;
  // A task can be in both `skipped` and `cascade`: an open one that was named and lies below a
  // chosen proposal. completedCount relies on this overlap.
  for (const Item& item : library.items()) {
    if (chosen.contains(item.id)) {
      proposals.push_back(item);
    } else if (completing && cascading.contains(item.id)) {
      cascade.push_back(item);
    }
  }
}

std::string ProposalDecision::buttonTitle() const {
  const std::size_t n = proposals.size();
  switch (verb) {
    case ProposalVerb::kApprove:
      return counted(n, "Approve", "Approve ", " Proposals");
    case ProposalVerb::kApproveAndComplete:
      return counted(n, "Approve and Complete", "Approve and Complete ", "");
    case ProposalVerb::kReject:
      return counted(n, "Reject", "Reject ", " Proposals");
  }
  return {};
}

std::string ProposalDecision::compactTitle() const {
  const std::size_t n = proposals.size();
  switch (verb) {
    case ProposalVerb::kApprove:
      return counted(n, "Approve", "Approve ", "");
    case ProposalVerb::kApproveAndComplete:
      return counted(n, "Approve and Complete", "Approve and Complete ", "");
    case ProposalVerb::kReject:
      return counted(n, "Reject", "Reject ", "");
  }
  return {};
}

std::string ProposalDecision::approveDelegateTitle() const {
  return counted(proposals.size(), "Approve and Delegate To", "Approve ",
                 " and Delegate To");
}

std::optional<std::string> ProposalDecision::problem() const {
  // The count includes added subtasks, so 200 named proposals with one more below them make 201
  // and fail. It is checked before the delegation, so one problem is reported at a time. The text
  // spells out 200 and must change with kMaxProposals.
  if (proposals.size() > kMaxProposals) {
    return "Decide at most 200 proposals at once. This selection holds " +
           std::to_string(proposals.size()) + ".";
  }
  if (!delegate.has_value()) return std::nullopt;
  return delegation::intentProblem(*delegate);
}

std::optional<Question> ProposalDecision::confirmation() const {
  // A cascade that is not empty implies at least one proposal, since the walk starts from
  // proposals, so the question never speaks of zero.
  if (verb != ProposalVerb::kApproveAndComplete || cascade.empty()) {
    return std::nullopt;
  }
  const std::size_t k = cascade.size();
  return Question{
      proposals.size() == 1
          ? "Approve and complete " + quotedTitle(proposals.front()) + "?"
          : "Approve and complete " + std::to_string(proposals.size()) +
                " proposals?",
      "This also completes " + std::to_string(k) +
          (k == 1 ? " subtask." : " subtasks."),
      "Approve and Complete"};
}

std::string ProposalDecision::path() const {
  // Added subtasks count here: one named proposal with a proposed subtask already goes to the
  // batch route. An empty decision would go there as well, so decide returns before sending one.
  if (proposals.size() != 1) return "/proposals/decisions";
  const std::string task = "/tasks/" + proposals.front().id;
  switch (verb) {
    case ProposalVerb::kApprove:
      return task + "/approve";
    case ProposalVerb::kApproveAndComplete:
      return task + "/approve?complete=true";
    case ProposalVerb::kReject:
      return task + "/reject";
  }
  return {};
}

// A single proposal needs neither action nor items, because its route carries the verb and
// sendDecision passes its revision separately. A batch states them in the body, with one revision
// for each item.
std::optional<nlohmann::ordered_json> ProposalDecision::body() const {
  std::optional<nlohmann::ordered_json> delegation;
  if (delegate.has_value()) {
    delegation = delegation::requestBody(*delegate, false, false);
  }
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (proposals.size() == 1) {
    if (!delegation.has_value()) return std::nullopt;
    body["delegate"] = std::move(*delegation);
    return body;
  }
  body["action"] = verb == ProposalVerb::kReject ? "reject" : "approve";
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const Item& item : proposals) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["id"] = item.id;
    entry["revision"] = item.revision;
    items.push_back(std::move(entry));
  }
  body["items"] = std::move(items);
  if (verb == ProposalVerb::kApproveAndComplete) body["complete"] = true;
  if (delegation.has_value()) body["delegate"] = std::move(*delegation);
  return body;
}

std::string ProposalDecision::noticeText() const {
  const std::size_t n = proposals.size();
  const std::string many = std::to_string(n) + " proposals ";
  switch (verb) {
    case ProposalVerb::kApprove:
      if (delegate.has_value()) {
        const std::string target = delegation::decisionTargetLabel(*delegate);
        return n == 1 ? "Approved → " + target : many + "approved → " + target;
      }
      return n == 1 ? "Proposal approved" : many + "approved";
    case ProposalVerb::kApproveAndComplete:
      return n == 1 ? "Completed" : many + "completed";
    case ProposalVerb::kReject:
      return n == 1 ? "Proposal rejected" : many + "rejected";
  }
  return {};
}

std::optional<std::string> ProposalDecision::scopeNote() const {
  std::vector<std::string> parts;
  if (addedDescendants >= 1) parts.push_back(includedPart(addedDescendants));
  const std::size_t m = skipped.size();
  // Stays 0 unless the verb is kApproveAndComplete, as `cascade` is empty otherwise. With o1 and
  // t1 skipped and only o1 in the cascade, m is 2 and completed is 1, which gives "1 of them".
  const std::size_t completed = completedCount(skipped, cascade);
  if (m == 1) {
    parts.push_back(quotedTitle(skipped.front()) + " is not a proposal. " +
                    (completed == 0 ? "These decisions leave it as it is."
                                    : "Approve and Complete also completes "
                                      "it."));
  } else if (m >= 2) {
    std::string part = std::to_string(m) + " selected tasks are not proposals.";
    if (completed == 0) {
      part += " These decisions leave them as they are.";
    } else if (completed < m) {
      part += " Approve and Complete also completes " +
              std::to_string(completed) + " of them.";
    } else {
      part += " Approve and Complete also completes them.";
    }
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return std::nullopt;
  return joined(parts);
}

std::string shortenedTitle(std::string_view title) {
  // A character takes at least one byte, so a short title needs no count.
  if (title.size() <= 40 || core::characterCount(title) <= 40) {
    return std::string(title);
  }
  std::string head = core::leadingCharacters(title, 38);
  const auto first = head.find_first_not_of(' ');
  // Without this return a head of nothing but spaces would make substr throw.
  if (first == std::string::npos) return "…";
  head = head.substr(first, head.find_last_not_of(' ') - first + 1);
  return head + "…";
}

// Builds two decisions to compare the verbs: the approval gives the counts, the completing one
// tells which skipped tasks it would complete. `skipped` is the same in both, as the verb does not
// affect it.
std::optional<std::string> reviewNote(const std::vector<std::string>& ids,
                                      const engine::LibrarySnapshot& library) {
  const ProposalDecision approve(ProposalVerb::kApprove, ids, library,
                                 std::nullopt);
  const ProposalDecision complete(ProposalVerb::kApproveAndComplete, ids,
                                  library, std::nullopt);
  const std::size_t completed =
      completedCount(complete.skipped, complete.cascade);
  // Past this line at least one task was skipped, so the else branch below means two or more.
  if (completed == 0) return approve.scopeNote();
  std::vector<std::string> parts;
  if (approve.addedDescendants >= 1) {
    parts.push_back(includedPart(approve.addedDescendants));
  }
  const std::size_t m = approve.skipped.size();
  if (m == 1) {
    parts.push_back(quotedTitle(approve.skipped.front()) +
                    " is not a proposal. Approve and Reject leave it as it "
                    "is; Approve and Complete also completes it.");
  } else {
    parts.push_back(std::to_string(m) +
                    " selected tasks are not proposals. Approve and Complete "
                    "also completes " +
                    (completed == m ? std::string("them")
                                    : std::to_string(completed) + " of them") +
                    "; the other decisions leave them as they are.");
  }
  return joined(parts);
}

std::vector<std::string> sentences(std::string_view text) {
  std::vector<std::string> result;
  const auto add = [&](std::string_view piece) {
    const auto first = piece.find_first_not_of(" \t");
    if (first == std::string_view::npos) return;
    const auto last = piece.find_last_not_of(" \t");
    result.emplace_back(piece.substr(first, last - first + 1));
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' || text[i] == ';') {
      add(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  // Takes what follows the last delimiter; when the text ends with one, this is empty and `add`
  // drops it.
  add(text.substr(start));
  return result;
}

QString warnedNamedAgentsKey(const engine::LibraryLocation& location) {
  return location.libraryNamespace +
         QStringLiteral(".warned-named-agents-1.26");
}

// Only reads the flag, an unset one counting as not confirmed; decide sets it when the question is
// accepted.
std::optional<Question> namedAgentWarning(
    const delegation::DelegateIntent& intent,
    const engine::LibraryLocation& location, const core::Defaults& defaults) {
  const auto* agent = std::get_if<delegation::AgentTarget>(&intent.to);
  if (agent == nullptr || location.isLocal ||
      defaults.boolValue(warnedNamedAgentsKey(location)).value_or(false)) {
    return std::nullopt;
  }
  return Question{
      "Reserve for " + delegation::agentDisplayName(agent->name) + "?",
      "This library is shared with Zorvil. A task reserved for one agent "
      "stays reserved only while every computer and server that edits it "
      "runs Zorvil 1.26 or later: older versions can drop the reservation "
      "or let another agent claim it. The list stays readable either way. "
      "Check zorvil version before you continue.",
      "Reserve"};
}

void decide(workspace::Workspace& ws, ProposalVerb verb,
            const std::vector<std::string>& ids,
            std::optional<delegation::DelegateIntent> delegate) {
  ProposalDecision decision(verb, ids, ws.library(), std::move(delegate));
  if (decision.proposals.empty() || ws.busy()) return;
  if (std::optional<std::string> problem = decision.problem()) {
    ws.setError(std::move(problem));
    return;
  }
  // At most one of the two questions can apply: this one needs kApproveAndComplete, and the
  // warning below needs a delegation, which the constructor keeps for kApprove only. Returning
  // here therefore skips no warning.
  if (std::optional<Question> question = decision.confirmation()) {
    // The action holds its own copy of the decision, so a library refreshed while the question is
    // open changes neither the tasks nor the revisions sent.
    ws.setConfirmation(workspace::Confirmation(
        std::move(question->title), std::move(question->detail),
        std::move(question->button), false,
        [&ws, decision] { startSending(ws, decision); }));
    return;
  }
  if (decision.delegate.has_value()) {
    if (std::optional<Question> warning = namedAgentWarning(
            *decision.delegate, ws.location(), ws.defaults())) {
      ws.setConfirmation(workspace::Confirmation(
          std::move(warning->title), std::move(warning->detail),
          std::move(warning->button), false, [&ws, decision] {
            // Set here and not when the question is shown, so a user who declines is asked again
            // next time.
            ws.defaults().setBool(warnedNamedAgentsKey(ws.location()), true);
            startSending(ws, decision);
          }));
      return;
    }
  }
  startSending(ws, std::move(decision));
}

// Takes the decision by value, so that it lives in the coroutine's frame across the co_await; a
// reference could outlast the caller's object.
QCoro::Task<> sendDecision(workspace::Workspace& ws,
                           ProposalDecision decision) {
  // Every argument is a local: GCC 12 mishandles temporaries built inside
  // a co_await's operand.
  std::string path = decision.path();
  std::string method = "POST";
  std::optional<nlohmann::ordered_json> body = decision.body();
  std::optional<std::string> ifMatch;
  if (decision.proposals.size() == 1) {
    ifMatch = decision.proposals.front().revision;
  }
  std::optional<std::string> notice = decision.noticeText();
  co_await ws.send(std::move(path), std::move(method), std::move(body),
                   std::move(ifMatch), std::move(notice));
}

void approveAndDelegate(workspace::Workspace& ws,
                        const std::vector<std::string>& ids) {
  // Built without a delegation, since the target is still to be chosen in the sheet; problem() can
  // then report only the count.
  const ProposalDecision decision(ProposalVerb::kApprove, ids, ws.library(),
                                  std::nullopt);
  if (!ws.library().approveDelegate || decision.proposals.empty() ||
      ws.busy()) {
    return;
  }
  if (std::optional<std::string> problem = decision.problem()) {
    ws.setError(std::move(problem));
    return;
  }
  // The sheet gets the ids as passed, including tasks that are not proposals, and not the decision
  // built here.
  ws.setSheet(workspace::sheet::ApproveDelegate{ids});
}

void connectDecisions(workspace::Workspace& ws) {
  // Going through decide gives the check mark the same checks as the other ways to approve; the
  // hook keeps a reference to `ws`.
  ws.setApproveHook([&ws](std::vector<std::string> ids) {
    decide(ws, ProposalVerb::kApprove, ids, std::nullopt);
  });
}

}  // namespace orvanta::review
