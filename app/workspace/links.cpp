/*
 * Parses link text and turns it into one workspace call: a capture link acts directly, a task link
 * spawns openTask's coroutine.
 */
#include "workspace/links.h"

#include "core/async.h"

namespace orvanta::workspace {

void handleURL(Workspace& workspace, std::string_view text) {
  const std::optional<Link> link = parseLink(text);
  if (!link.has_value()) return;
  if (link->kind == Link::Kind::kCapture) {
    workspace.startNewTask();
    return;
  }
  core::spawn(&workspace, workspace.openTask(link->taskId));
}

}  // namespace orvanta::workspace
