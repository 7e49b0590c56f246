#pragma once

// The task editor's draft, for the code that only passes one along (the
// workspace's capture sheet). The draft model itself defines it.
namespace orvanta::editor {

struct EditorDraft;

}  // namespace orvanta::editor
