#pragma once

#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "editor/editor_draft_fwd.h"
#include "engine/item.h"
#include "engine/outline.h"
#include "smartlists/smart_list.h"

// The sheets of the library window and its confirmation dialog, as the
// workspace holds them. Values; no equality of their own (a new assignment
// always shows). Main thread, as the workspace.
namespace orvanta::workspace {

namespace sheet {

// The task editor for `task`, or for a new task under `parentId` starting
// in `state`.
struct Editor {
  std::optional<engine::Item> task;
  std::optional<std::string> parentId;
  std::optional<std::string> state;
};
// The task editor for a new task from a draft: `draftScope` is "capture."
// and the route, `quickTextKey` the defaults key of the add bar's text the
// draft came from.
struct Capture {
  std::shared_ptr<const editor::EditorDraft> draft;
  std::string draftScope;
  std::optional<QString> quickTextKey;
};
struct Project {
  std::optional<engine::Folder> project;  // none: a new project
};
struct ProjectInArea {
  std::string areaId;
};
struct Delegate {
  engine::Item task;
};
struct ApproveDelegate {
  std::vector<std::string> ids;  // the proposals
};
struct Restore {
  std::string id;  // an archived item
};
struct Sequence {
  std::optional<engine::Item> task;  // none: a new sequence
};
struct Flow {
  engine::Item task;
};
struct SmartList {
  std::optional<smartlists::SmartList> list;  // none: a new smart list
};
struct Area {};
struct Archive {};
struct Find {};
struct Shortcuts {};
struct Weather {};
struct Postcard {};
struct ImportTasks {};

}  // namespace sheet

// The sheet shown over the library window.
using Presentation =
    std::variant<sheet::Editor, sheet::Capture, sheet::Project,
                 sheet::ProjectInArea, sheet::Delegate, sheet::ApproveDelegate,
                 sheet::Restore, sheet::Sequence, sheet::Flow, sheet::SmartList,
                 sheet::Area, sheet::Archive, sheet::Find, sheet::Shortcuts,
                 sheet::Weather, sheet::Postcard, sheet::ImportTasks>;

// What tells one sheet from the next: "edit-" and the task's id or "new",
// "quick", "project-" and the folder's id or "new", "project-new-in-" and
// the area, "approve-delegate-" and the ids sorted and joined with ","...
// Only those ids enter it.
[[nodiscard]] std::string presentationID(const Presentation& presentation);

// A question to the user before an action. Made with a fresh random id.
struct Confirmation {
  Confirmation(std::string title, std::string detail, std::string button,
               bool destructive, std::function<void()> action);

  QUuid id;
  std::string title;
  std::string detail;  // shown under the title
  std::string button;  // the confirming button's title
  bool destructive = false;
  std::function<void()> action;  // run when the user confirms
};

}  // namespace orvanta::workspace
