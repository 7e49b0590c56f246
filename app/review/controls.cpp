/*
 * Builds menus for deciding proposals and copying task links. decisionMenuItems makes one
 * ProposalDecision per verb from the current library to get titles and problems, and
 * selectionActions puts the copy item below its result. The decisions serve only to describe the
 * entries: an action keeps the verb, the ids and perhaps a delegate intent, and hands them to
 * decide when it is chosen. Titles and enabled flags are therefore fixed when the menu is built,
 * and a changed library or busy state needs a new menu.
 */
#include "review/controls.h"

#include <optional>
#include <utility>

#include "delegation/targets.h"
#include "review/proposal_decision.h"

namespace orvanta::review {
namespace {

using core::MenuEntry;
using workspace::Workspace;

ProposalDecision decisionOf(const Workspace& ws, ProposalVerb verb,
                            const std::vector<std::string>& ids) {
  return ProposalDecision(verb, ids, ws.library(), std::nullopt);
}

// "…" when the decision asks before it is sent.
std::string askingTitle(const ProposalDecision& decision) {
  std::string title = decision.buttonTitle();
  if (decision.confirmation().has_value()) title += "…";
  return title;
}

// The ids and the intent are held by value, so the action stays usable after the caller's vectors
// are gone. The workspace is held by reference.
std::function<void()> deciding(
    Workspace& ws, ProposalVerb verb, std::vector<std::string> ids,
    std::optional<delegation::DelegateIntent> delegate = std::nullopt) {
  return [&ws, verb, ids = std::move(ids), delegate = std::move(delegate)] {
    decide(ws, verb, ids, delegate);
  };
}

void addSentences(std::vector<MenuEntry>& entries, const std::string& text) {
  entries.push_back(MenuEntry::divider());
  for (std::string& line : sentences(text)) {
    entries.push_back(MenuEntry::text(std::move(line)));
  }
}

}  // namespace

std::vector<MenuEntry> decisionMenuItems(Workspace& ws,
                                         const std::vector<std::string>& ids) {
  const ProposalDecision approve = decisionOf(ws, ProposalVerb::kApprove, ids);
  // The empty result doubles as the sign that there is nothing to decide; selectionActions relies
  // on it to leave out its divider.
  if (approve.proposals.empty()) return {};
  const ProposalDecision complete =
      decisionOf(ws, ProposalVerb::kApproveAndComplete, ids);
  const ProposalDecision reject = decisionOf(ws, ProposalVerb::kReject, ids);
  // The approval's problem stands for all three verbs, so rejecting is disabled along with
  // approving.
  const std::optional<std::string> problem = approve.problem();
  const bool enabled = !ws.busy() && !problem.has_value();

  std::vector<MenuEntry> entries;
  entries.push_back(MenuEntry::item(approve.buttonTitle(),
                                    deciding(ws, ProposalVerb::kApprove, ids),
                                    enabled));
  entries.push_back(MenuEntry::item(
      askingTitle(complete),
      deciding(ws, ProposalVerb::kApproveAndComplete, ids), enabled));
  const engine::LibrarySnapshot& library = ws.library();
  if (library.approveDelegate) {
    const std::string header = approve.approveDelegateTitle();
    std::vector<MenuEntry> targets;
    const delegation::DelegateTargets choices{
        delegation::targetChoices(library)};
    for (delegation::DelegateIntent& intent :
         delegation::recentIntents(library.modes(), 3, choices)) {
      // The label is read from the intent before the intent is moved into the action. That is why
      // the entry starts with an empty action and receives the real one below.
      MenuEntry target =
          MenuEntry::item(delegation::targetLabel(intent), {}, enabled);
      target.accessibleName = header + " " + target.title;
      target.action =
          deciding(ws, ProposalVerb::kApprove, ids, std::move(intent));
      targets.push_back(std::move(target));
    }
    targets.push_back(MenuEntry::item(
        "Choose…", [&ws, ids] { approveAndDelegate(ws, ids); }, enabled));
    // The section takes no enabled flag, so its children carry it one by one.
    entries.push_back(MenuEntry::section(header, std::move(targets)));
  }
  entries.push_back(MenuEntry::divider());
  MenuEntry rejecting = MenuEntry::item(
      reject.buttonTitle(), deciding(ws, ProposalVerb::kReject, ids), enabled);
  rejecting.destructive = true;
  entries.push_back(std::move(rejecting));

  // These lines depend on the problem and not on `enabled`: a menu that is disabled merely because
  // the workspace is busy gives no reason.
  if (problem.has_value()) addSentences(entries, *problem);
  if (const std::optional<std::string> note = reviewNote(ids, library)) {
    addSentences(entries, *note);
  }
  return entries;
}

// The copy item covers the whole selection, proposals or not: three proposals and one plain task
// give "Copy 4 Task Links". The title must be made before the ids are moved into the action.
std::vector<MenuEntry> selectionActions(Workspace& ws) {
  std::vector<std::string> ids = ws.selectedTaskIDs();
  std::vector<MenuEntry> entries = decisionMenuItems(ws, ids);
  if (!entries.empty()) entries.push_back(MenuEntry::divider());
  const std::string title =
      "Copy " + std::to_string(ids.size()) + " Task Links";
  entries.push_back(
      MenuEntry::item(title, [ids = std::move(ids)] { copyTaskLinks(ids); }));
  return entries;
}

std::string decisionMenuHelp(const engine::LibrarySnapshot& library) {
  return library.approveDelegate
             ? "Approve and Complete, Approve and Delegate, or Reject"
             : "Approve and Complete, or Reject";
}

QString taskLinks(const std::vector<std::string>& ids) {
  QString text;
  for (const std::string& id : ids) {
    // The line feed goes before each link but the first, which leaves none at the end. No ids give
    // an empty string.
    if (!text.isEmpty()) text += u'\n';
    text += QStringLiteral("orvanta://task/") + QString::fromStdString(id);
  }
  return text;
}

void copyTaskLinks(core::Clipboard& clipboard,
                   const std::vector<std::string>& ids) {
  // writeText clears the clipboard first.
  clipboard.writeText(taskLinks(ids));
}

void copyTaskLinks(const std::vector<std::string>& ids) {
  if (core::Clipboard* clipboard = core::Clipboard::shared()) {
    copyTaskLinks(*clipboard, ids);
  }
}

}  // namespace orvanta::review
