#pragma once

#include <QByteArray>
#include <QMimeData>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/item.h"
#include "engine/snapshot.h"
#include "ordering/drag_scope.h"
#include "ordering/task_position.h"

// What a dragged task row carries, and how a drop proves it still describes
// the task as the library holds it now. Main thread, except the pure
// functions (sameTaskRevision, the JSON and MIME forms, currentProcess,
// which any thread may call).
namespace orvanta::ordering {

// The MIME type of the payload; drops take it only from drags of this
// process.
inline constexpr char kTaskOrderMimeType[] = "application/x-orvanta.task-order";

// This process run's token: an upper-case UUID text made on first use.
[[nodiscard]] const std::string& currentProcess();

// Whether two task revisions name the same task content and lifecycle:
// "v1.<content>.<location>.<lifecycle>" texts ignore the location, any
// other pair must be equal.
[[nodiscard]] bool sameTaskRevision(std::string_view a, std::string_view b);

struct TaskDrag {
  std::string id;
  std::string revision;
  std::string scope;    // the workspace the drag started in
  std::string process;  // currentProcess() of the run that started it

  // The payload of a row of `item`: none for a closed, proposed or
  // archived task, or without a store revision.
  [[nodiscard]] static std::optional<TaskDrag> make(
      const engine::Item& item, std::string_view scope,
      const engine::LibrarySnapshot& library);

  // The object with the four string members.
  [[nodiscard]] QByteArray toJson() const;
  // None unless `bytes` is a JSON object with the four string members.
  [[nodiscard]] static std::optional<TaskDrag> fromJson(
      const QByteArray& bytes);

  // The task the payload names, as `library` holds it now. Throws
  // engine::BackendError "Your list changed. Start the move again." unless
  // the payload is of this run and `scope`, and the task is still open with
  // a matching revision.
  [[nodiscard]] const engine::Item& resolve(
      const engine::LibrarySnapshot& library, std::string_view scope) const;

  friend bool operator==(const TaskDrag&, const TaskDrag&) = default;
};

// Mime data holding the payload under kTaskOrderMimeType.
[[nodiscard]] std::unique_ptr<QMimeData> toMimeData(const TaskDrag& drag);
// The payload in `data`; none for null, other types or damaged bytes.
[[nodiscard]] std::optional<TaskDrag> fromMimeData(const QMimeData* data);

// Where `item` goes when dropped on the sidebar folder `folderId`: after
// the folder's last child, also set to "TODO" for an inbox task landing in
// a project. None when the task already sits there. Throws
// engine::BackendError "This folder is no longer available." for a folder
// that is gone or the projects root, and position()'s refusals.
[[nodiscard]] std::optional<TaskPosition> positionForDrop(
    const engine::Item& item, std::string_view folderId,
    const engine::LibrarySnapshot& library);

}  // namespace orvanta::ordering
