#pragma once

#include <QCoroTask>
#include <nlohmann/json.hpp>
#include <optional>

#include "editor/editor_draft.h"
#include "editor/request_fields.h"
#include "engine/item.h"

namespace orvanta::workspace {

class Workspace;

// Reads a typed date through `workspace`: GET "/dates/parse" with the text as
// its input. The workspace must outlive the resolver and its tasks.
[[nodiscard]] editor::DateResolver dateResolver(Workspace& workspace);

// editor::requestFields with the dates read through `workspace`, for the
// quick-entry panel. Throws what requestFields throws. Main thread; the
// workspace must outlive the task.
[[nodiscard]] QCoro::Task<nlohmann::ordered_json> quickEntryFields(
    editor::EditorDraft draft, std::optional<engine::Item> original,
    Workspace& workspace);

}  // namespace orvanta::workspace
