#pragma once

#include <string>

namespace orvanta::ordering {

// A scope text no other caller in this process gets: "workspace-" and a
// process-wide serial. Any thread.
[[nodiscard]] std::string makeDragScope();

}  // namespace orvanta::ordering
