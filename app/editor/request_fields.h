#pragma once

#include <QCoroTask>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "editor/editor_draft.h"
#include "engine/item.h"

namespace orvanta::editor {

// Reads a typed date (trimmed) through the engine. May throw whatever the
// read throws.
using DateResolver = std::function<QCoro::Task<EditorDate>(std::string text)>;

// The body of the request that saves `draft`: for a new task (no original)
// every filled field, for an existing one only the fields that differ from
// the draft made from `original`; snake_case keys, null clearing a field.
// Changed dates are resolved through `resolver` one after the other, the
// start first.
//
// Throws EditorInputError "This draft belongs to an earlier version of the
// task." before any request when the draft is not current for `original`,
// and "Start: ..." or "Deadline: ..." for a date the engine cannot read (the
// later date is then not resolved); the resolver's own failures come through
// unchanged. Main thread.
[[nodiscard]] QCoro::Task<nlohmann::ordered_json> requestFields(
    EditorDraft draft, std::optional<engine::Item> original,
    DateResolver resolver);

}  // namespace orvanta::editor
