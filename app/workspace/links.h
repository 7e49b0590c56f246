#pragma once

#include <string_view>

#include "workspace/link_text.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {

// Acts on a link: "capture" starts a new task in the list on show at once;
// "task" starts reading the library again and revealing the task, without
// waiting (openTask's notice when it is nowhere). Anything else is ignored
// silently.
void handleURL(Workspace& workspace, std::string_view text);

}  // namespace orvanta::workspace
