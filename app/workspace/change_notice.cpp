/*
 * Words the result of a write from the engine's reply, and adds what can be undone or which task
 * comes next. A general write is judged by the reply and the revisions around it, while a
 * completion also looks up items in the re-read library. Both word a repeat's next day the same
 * way, and neither keeps any state.
 */
#include "workspace/change_notice.h"

#include <utility>
#include <vector>

#include "list/day_labels.h"

namespace orvanta::workspace {
namespace {

std::optional<std::string> text(const std::optional<QString>& value) {
  if (!value.has_value()) return std::nullopt;
  return value->toStdString();
}

std::string nextOccurrence(const QString& day, std::string_view today) {
  return "Next occurrence · " + list::dayLabel(day.toStdString(), today);
}

}  // namespace

ChangeNotice writeNotice(std::string_view method, std::string_view path,
                         const engine::Packet& reply,
                         const std::optional<std::string>& before,
                         const std::optional<std::string>& after,
                         std::string_view today,
                         std::optional<std::string> notice) {
  const std::optional<std::string> revision = text(reply.revision);
  // An unset `changed` equals neither true nor false, so the revisions decide: a reply at "r5"
  // after a snapshot at "r5" changed nothing.
  const bool unchanged =
      reply.changed == false ||
      (revision.has_value() && before.has_value() && *revision == *before);
  if (unchanged) return {"No changes", std::nullopt};

  const bool creation =
      method == "POST" && (path == "/tasks" || path == "/projects");
  // Routes that do not report `changed` but whose step can be undone.
  const bool undoable = creation || reply.changed == true ||
                        path == "/archive-sweeps" ||
                        path.starts_with("/archive/");
  ChangeNotice shown;
  // If the reply says "r5" but the re-read says "r6", another write came in between and no undo is
  // offered.
  if (undoable && revision.has_value() && after.has_value() &&
      *revision == *after) {
    shown.undoRevision = revision;
  }
  // The next occurrence takes the place of the caller's text; without either, the text stays
  // unset.
  shown.text = reply.rolledTo.has_value()
                   ? std::optional(nextOccurrence(*reply.rolledTo, today))
                   : std::move(notice);
  return shown;
}

CompletionNotice completionNotice(const engine::Item& completed,
                                  const engine::Packet& reply,
                                  const engine::LibrarySnapshot& library) {
  CompletionNotice shown{"Completed", std::nullopt};
  if (completed.chain.has_value()) {
    // A next step that is not in the library or has no start day falls through to the cases below.
    const engine::Item* next = library.item(completed.chain->nextId);
    if (next != nullptr && next->scheduled.has_value()) {
      const std::string day =
          *next->scheduled == library.today()
              ? std::string("today")
              : list::dayLabel(*next->scheduled, library.today());
      return {next->title + " starts " + day, next->id};
    }
  }
  if (completed.flow.has_value()) {
    std::vector<const engine::Item*> added;
    // The completed task and ids the library lacks are left out. With the completed task, a and b
    // touched, the text is "Added 2 follow-ups" and a is the successor.
    for (const QString& touched : reply.touchedIDs) {
      const std::string id = touched.toStdString();
      if (id == completed.id) continue;
      if (const engine::Item* item = library.item(id)) added.push_back(item);
    }
    if (added.size() == 1) {
      shown.text = "Added " + added.front()->title;
    } else if (added.size() > 1) {
      shown.text = "Added " + std::to_string(added.size()) + " follow-ups";
    }
    if (!added.empty()) shown.successor = added.front()->id;
    // Appended to whichever text stands, so with nothing added it can read "Completed · 2 already
    // open".
    if (!reply.skippedSteps.isEmpty()) {
      shown.text +=
          " · " + std::to_string(reply.skippedSteps.size()) + " already open";
    }
    return shown;
  }
  if (reply.rolledTo.has_value()) {
    shown.text = nextOccurrence(*reply.rolledTo, library.today());
  }
  return shown;
}

}  // namespace orvanta::workspace
