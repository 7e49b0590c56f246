/*
 * Carries a task through a drag as JSON in the mime data and checks at the drop that it may still
 * be moved. TaskDrag::make starts a drag only for an open task in a library with a store revision,
 * toMimeData and fromMimeData pack and unpack it, and resolve looks the task up again in the
 * library given at the drop. positionForDrop then works out the place for a drop on a folder. The
 * process token is shared by the whole run and ties a drag to it.
 */
#include "ordering/task_drag.h"

#include <QString>
#include <QUuid>
#include <array>
#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "engine/backend_error.h"

namespace orvanta::ordering {
namespace {

// Splits a "v1.a.b.c" revision into its four parts; false for any other.
bool revisionParts(std::string_view text,
                   std::array<std::string_view, 4>& parts) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    // Checked before the write: a fifth part, as in "v1.a.b.c.d", is refused here instead of
    // landing outside the array.
    if (count == parts.size()) return false;
    parts[count++] = text.substr(start, dot == std::string_view::npos
                                            ? std::string_view::npos
                                            : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return count == parts.size() && parts[0] == "v1";
}

bool isOpen(const engine::Item& item) {
  // Any other state counts as open, "INBOX" included.
  return item.state != "DONE" && item.state != "CANCELLED" &&
         item.state != "PROPOSED" && !item.archived;
}

}  // namespace

const std::string& currentProcess() {
  // Created at the first call and kept until the process ends, so a drag from another running
  // instance carries a different token.
  static const std::string token = QUuid::createUuid()
                                       .toString(QUuid::WithoutBraces)
                                       .toUpper()
                                       .toStdString();
  return token;
}

std::string makeDragScope() {
  // Atomic, so calls from several threads still get different numbers; the first scope is
  // "workspace-1".
  static std::atomic<std::uint64_t> serial{0};
  return "workspace-" + std::to_string(++serial);
}

bool sameTaskRevision(std::string_view a, std::string_view b) {
  std::array<std::string_view, 4> first;
  std::array<std::string_view, 4> second;
  if (revisionParts(a, first) && revisionParts(b, second)) {
    // The third part is left out: "v1.a.b.c" and "v1.a.x.c" count as the same task revision. If
    // either text has another form, the whole texts must match.
    return first[1] == second[1] && first[3] == second[3];
  }
  return a == b;
}

std::optional<TaskDrag> TaskDrag::make(const engine::Item& item,
                                       std::string_view scope,
                                       const engine::LibrarySnapshot& library) {
  if (!isOpen(item) || !currentStoreRevision(library).has_value()) {
    return std::nullopt;
  }
  return TaskDrag{item.id, item.revision, std::string(scope), currentProcess()};
}

QByteArray TaskDrag::toJson() const {
  const nlohmann::json object = {{"id", id},
                                 {"revision", revision},
                                 {"scope", scope},
                                 {"process", process}};
  const std::string text = object.dump();
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<TaskDrag> TaskDrag::fromJson(const QByteArray& bytes) {
  // Parsing without exceptions gives a discarded value for malformed bytes, which the object test
  // below turns into none.
  const nlohmann::json object =
      nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!object.is_object()) return std::nullopt;
  TaskDrag drag;
  for (auto [name, field] :
       {std::pair{"id", &drag.id}, std::pair{"revision", &drag.revision},
        std::pair{"scope", &drag.scope}, std::pair{"process", &drag.process}}) {
    const auto member = object.find(name);
    // All four members must be present as strings; other members are ignored.
    if (member == object.end() || !member->is_string()) return std::nullopt;
    *field = member->get<std::string>();
  }
  return drag;
}

const engine::Item& TaskDrag::resolve(const engine::LibrarySnapshot& library,
                                      std::string_view scope) const {
  const engine::Item* task = nullptr;
  // A foreign process, another scope or a library without a store revision leaves `task` null, so
  // these cases end in the same error as a missing or changed task.
  if (process == currentProcess() && this->scope == scope &&
      currentStoreRevision(library).has_value()) {
    task = library.item(id);
  }
  if (task == nullptr || !sameTaskRevision(task->revision, revision) ||
      !isOpen(*task)) {
    throw engine::BackendError(
        QStringLiteral("Your list changed. Start the move again."), 0);
  }
  return *task;
}

std::unique_ptr<QMimeData> toMimeData(const TaskDrag& drag) {
  auto data = std::make_unique<QMimeData>();
  data->setData(QString::fromLatin1(kTaskOrderMimeType), drag.toJson());
  return data;
}

std::optional<TaskDrag> fromMimeData(const QMimeData* data) {
  const QString type = QString::fromLatin1(kTaskOrderMimeType);
  if (data == nullptr || !data->hasFormat(type)) return std::nullopt;
  return TaskDrag::fromJson(data->data(type));
}

std::optional<TaskPosition> positionForDrop(
    const engine::Item& item, std::string_view folderId,
    const engine::LibrarySnapshot& library) {
  // Tested before the folder is looked up, so a drop on the task's own folder is no move and never
  // an error.
  if (folderId == containerOf(item)) return std::nullopt;
  const engine::Folder* folder = library.folder(folderId);
  // The projects root is refused with the same message as a missing folder.
  if (folder == nullptr || folder->kind == "projects_root") {
    throw engine::BackendError(
        QStringLiteral("This folder is no longer available."), 0);
  }
  TaskPosition result =
      position(library, item, TaskLanding::end(std::string(folderId)));
  // Only an inbox task dropped into a project gets this set; for any other drop it is false.
  result.makeTodo = item.state == "INBOX" && isInProject(library, folderId);
  return result;
}

}  // namespace orvanta::ordering
