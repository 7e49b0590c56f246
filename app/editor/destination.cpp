/*
 * Looks up the draft's destination in the library for the button, and builds the searchable rows
 * of the popover. The id comes through the binding and the library through a callback on each
 * call, so nothing about the chosen place is cached. The rows are rebuilt whenever they are needed
 * and the highlight is a bare index into them, which is why opening and typing set it back to 0.
 * Typed text is mirrored into the draft store until choose() ends the search.
 */
#include "editor/destination.h"

#include <algorithm>
#include <utility>

#include "core/key_text.h"
#include "core/text.h"

namespace orvanta::editor {

EditorDestination::EditorDestination(Binding destination, Id editingID,
                                     EditorDraftStore& store, Library library,
                                     QObject* parent)
    : QObject(parent),
      destination_(std::move(destination)),
      editingID_(std::move(editingID)),
      store_(store),
      library_(std::move(library)) {}

const engine::Folder* EditorDestination::chosenFolder() const {
  const Id id = destination();
  if (!id) return nullptr;
  for (const engine::Folder& folder : library_().folders()) {
    if (folder.id == *id) return &folder;
  }
  return nullptr;
}

// An archived task does not count, so the title falls through to "Choose a destination". A
// finished one still resolves here although rows() no longer offers it.
const engine::Item* EditorDestination::chosenTask() const {
  const Id id = destination();
  if (!id) return nullptr;
  for (const engine::Item& item : library_().items()) {
    if (!item.archived && item.id == *id) return &item;
  }
  return nullptr;
}

QString EditorDestination::title() const {
  if (!destination()) return QStringLiteral("Inbox");
  if (const engine::Folder* folder = chosenFolder()) {
    return QString::fromStdString(folder->title);
  }
  if (const engine::Item* task = chosenTask()) {
    return QString::fromStdString(task->title);
  }
  return QStringLiteral("Choose a destination");
}

QString EditorDestination::symbol() const {
  // The symbol looks for a task before a folder, the title the other way.
  if (chosenTask()) return QStringLiteral("arrow.turn.down.right");
  if (!destination()) return QStringLiteral("tray");
  // An id that matches nothing also ends at the folder symbol.
  const engine::Folder* folder = chosenFolder();
  if (folder && folder->kind == "inbox") return QStringLiteral("tray");
  return QStringLiteral("folder");
}

QString EditorDestination::accessibleName() const {
  return QStringLiteral("File under ") + title();
}

QString EditorDestination::helpText() {
  return core::keyText(QStringLiteral("File in a list, project or task (⇧⌘M)"));
}

void EditorDestination::setShowing(bool showing) {
  // A repeated call must not reload the query or move the highlight of an open popover.
  if (showing == showing_) return;
  showing_ = showing;
  if (showing_) {
    query_ = store_.destinationQuery();
    highlight_ = 0;
  }
  emit changed();
}

void EditorDestination::setQuery(const QString& query) {
  query_ = query;
  store_.setDestinationQuery(query);
  highlight_ = 0;
  emit changed();
}

bool EditorDestination::matches(std::string_view text) const {
  if (query_.isEmpty()) return true;
  const QByteArray query = query_.toUtf8();
  return core::localizedContains(
      text, std::string_view(query.constData(), query.size()));
}

std::vector<EditorDestination::Row> EditorDestination::rows() const {
  const engine::LibrarySnapshot& library = library_();
  std::vector<Row> rows;
  // This row without an id is offered only for a new task in a library with no folders. Otherwise
  // an inbox can appear only as a folder of that kind.
  if (library.folders().empty() && !editingID_ && matches("Inbox")) {
    rows.push_back({std::nullopt, QStringLiteral("tray"),
                    QStringLiteral("Inbox"), std::nullopt, true});
  }
  for (const engine::Folder& folder : library.folders()) {
    if (folder.state || folder.kind == "projects_root" ||
        !matches(folder.title)) {
      continue;
    }
    rows.push_back({folder.id,
                    folder.kind == "inbox" ? QStringLiteral("tray")
                                           : QStringLiteral("folder"),
                    QString::fromStdString(folder.title), std::nullopt, true});
  }
  for (const engine::Item& item : library.items()) {
    if (item.archived || item.state == "DONE" || item.state == "CANCELLED" ||
        item.chain || (editingID_ && item.id == *editingID_) ||
        !matches(item.title)) {
      continue;
    }
    rows.push_back({item.id, QStringLiteral("arrow.turn.down.right"),
                    QString::fromStdString(item.title),
                    item.project ? std::optional<QString>(
                                       QString::fromStdString(*item.project))
                                 : std::nullopt,
                    false});
  }
  return rows;
}

EditorDestination::Id EditorDestination::highlightedID() const {
  const std::vector<Row> all = rows();
  if (highlight_ < 0 || highlight_ >= static_cast<int>(all.size())) {
    return std::nullopt;
  }
  return all[highlight_].id;
}

bool EditorDestination::isHighlighted(const Row& row) const {
  return row.id == highlightedID();
}

bool EditorDestination::isChosen(const Row& row) const {
  return row.id == destination();
}

bool EditorDestination::moveHighlight(int delta, bool modified) {
  if (modified) return false;
  const int count = static_cast<int>(rows().size());
  // The outer max covers an empty list, where count - 1 is -1 and the result must be 0. With three
  // rows, highlight 2 and delta 1, min(3, 2) stays at 2 and nothing is emitted.
  const int next = std::max(0, std::min(highlight_ + delta, count - 1));
  if (next != highlight_) {
    highlight_ = next;
    emit changed();
  }
  return true;
}

void EditorDestination::submit() {
  const std::vector<Row> all = rows();
  // The range is checked here instead of going through highlightedID(), whose none also stands for
  // the Inbox row. An empty result must not file the task in the Inbox.
  if (highlight_ < 0 || highlight_ >= static_cast<int>(all.size())) return;
  choose(all[highlight_].id);
}

void EditorDestination::choose(const Id& id) {
  destination_.set(id);
  showing_ = false;
  store_.setDestinationQuery(QString());
  query_.clear();
  emit changed();
}

}  // namespace orvanta::editor
