/*
 * Connects the editor's date reading and field building to one workspace. quickEntryFields gives
 * editor::requestFields a resolver that sends typed dates through the workspace's getDecoded, and
 * newerValueWarning checks finished fields against the state the workspace holds.
 */
#include "workspace/editor_fields.h"

#include <utility>

#include "engine/compatibility.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {

editor::DateResolver dateResolver(Workspace& workspace) {
  return [&workspace](std::string text) -> QCoro::Task<editor::EditorDate> {
    return workspace.getDecoded<editor::EditorDate>(engine::queryPath(
        QStringLiteral("/dates/parse"), QString::fromStdString(text)));
  };
}

QCoro::Task<nlohmann::ordered_json> quickEntryFields(
    editor::EditorDraft draft, std::optional<engine::Item> original,
    Workspace& workspace) {
  return editor::requestFields(std::move(draft), std::move(original),
                               dateResolver(workspace));
}

QCoro::Task<std::optional<engine::ZorvilCompatibility::NewerValue>>
Workspace::newerValueWarning(nlohmann::ordered_json fields) {
  // The fields arrive by value, so runSave can pass its own and still have them for saveTask.
  return engine::newerValueWarning(transport_, location_, defaults_,
                                   std::move(fields), readsSince_);
}

}  // namespace orvanta::workspace
