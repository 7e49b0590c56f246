// Where new and dropped tasks go, and which list the window shows.
#include <QString>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "editor/draft_store.h"
#include "editor/editor_draft.h"
#include "engine/backend_error.h"
#include "list/day_labels.h"
#include "ordering/task_drag.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {
namespace {

constexpr std::string_view kFolderPrefix = "folder:";
constexpr std::string_view kSmartPrefix = "smart:";
// The scope of a project row's drag: never a task to place.
constexpr std::string_view kProjectPlacement = "project-placement";

// Per list, what a new task starts with and what a task dropped on the
// list's sidebar row gets. Routes not listed set nothing and take no drop.
struct Placement {
  enum class Day { kNone, kToday, kTomorrow };
  enum class Drop { kNone, kSchedule, kPatch, kFolderEnd };

  std::string_view route;  // "folder:" stands for every folder route
  // The new task.
  Day day = Day::kNone;
  std::string_view state;  // empty: left to the editor
  bool deferred = false;
  // The drop: kSchedule for today, else the patch {"state": dropState} or
  // {"deferred": true} with `notice`.
  Drop drop = Drop::kNone;
  std::string_view dropState;
  std::string_view notice;
};

using Day = Placement::Day;
using Drop = Placement::Drop;

// Routes must be unique, as placementOf returns the first match. The empty dropState of "someday"
// is what turns its patch into {"deferred": true}; "next" sends {"state": "NEXT"}.
constexpr Placement kPlacements[] = {
    // route, new task: day, state, deferred; drop: kind, state, notice
    {"inbox", Day::kNone, "", false, Drop::kNone, "", ""},
    {"today", Day::kToday, "", false, Drop::kSchedule, "", ""},
    {"upcoming", Day::kTomorrow, "", false, Drop::kNone, "", ""},
    {"next", Day::kNone, "NEXT", false, Drop::kPatch, "NEXT", "Marked as next"},
    {"anytime", Day::kNone, "TODO", false, Drop::kNone, "", ""},
    {"someday", Day::kNone, "TODO", true, Drop::kPatch, "", "Moved to Someday"},
    {"waiting", Day::kNone, "WAITING", false, Drop::kPatch, "WAITING",
     "Waiting"},
    {kFolderPrefix, Day::kNone, "TODO", false, Drop::kFolderEnd, "", ""},
};

const Placement* placementOf(std::string_view route) {
  // "folder:abc" is looked up as "folder:". A smart list's route has no row and gives null.
  const std::string_view key =
      route.starts_with(kFolderPrefix) ? kFolderPrefix : route;
  for (const Placement& placement : kPlacements) {
    if (placement.route == key) return &placement;
  }
  return nullptr;
}

QString text(std::string_view bytes) {
  // The length is passed because a string_view need not end in a zero byte.
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The folder the route names, or null.
const engine::Folder* routeFolder(const engine::LibrarySnapshot& library,
                                  std::string_view route) {
  if (!route.starts_with(kFolderPrefix)) return nullptr;
  return library.folder(route.substr(kFolderPrefix.size()));
}

nlohmann::ordered_json scheduleFields(std::string_view day, bool evening,
                                      bool inbox) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  fields["scheduled"] = std::string(day);
  if (evening) {
    // The double braces make a JSON object, {"local": "18:00"}; single braces would make an array
    // of two strings.
    fields["scheduled_time"] = {{"local", "18:00"}};
  } else {
    fields["scheduled_time"] = nullptr;
  }
  fields["deferred"] = false;
  if (inbox) fields["state"] = "TODO";
  return fields;
}

nlohmann::ordered_json dropFields(const Placement& placement) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  if (placement.dropState.empty()) {
    fields["deferred"] = true;
  } else {
    fields["state"] = std::string(placement.dropState);
  }
  return fields;
}

}  // namespace

void Workspace::startPatch(engine::Item item, nlohmann::ordered_json fields,
                           std::string notice) {
  // The spawned closure owns its own copies, so the caller's item need not outlive the call. The
  // callable given to perform copies them once more and so doesn't refer back to that closure.
  core::spawn(this, [this, item = std::move(item), fields = std::move(fields),
                     notice = std::move(notice)]() {
    return perform([this, item, fields, notice] {
      return patchTask(item, fields, notice);
    });
  });
}

void Workspace::scheduleItem(const engine::Item& item, std::string_view day,
                             bool evening) {
  startPatch(item, scheduleFields(day, evening, item.state == "INBOX"),
             "Scheduled for " + list::dayLabel(day, library_.today()));
}

// Tried in order: smart list, folder, built-in place, then the second primary destination. A smart
// route whose id is not in smartLists_ falls through the loop to the later steps instead of
// failing.
Destination Workspace::currentDestination() const {
  const std::string_view route = route_;
  if (route.starts_with(kSmartPrefix)) {
    const std::string_view id = route.substr(kSmartPrefix.size());
    for (const smartlists::SmartList& list : smartLists_) {
      if (list.id == id) {
        return Destination{
            text(route), text(list.name),
            QStringLiteral("line.3.horizontal.decrease.circle.fill"),
            Tint::teal};
      }
    }
  }
  if (const engine::Folder* folder = routeFolder(library_, route)) {
    return Destination{text(route), text(folder->title),
                       folder->kind == "area"
                           ? QStringLiteral("square.stack.3d.up.fill")
                           : QStringLiteral("folder.fill"),
                       Tint::blue};
  }
  if (std::optional<Destination> place = Destination::forRoute(text(route))) {
    return *std::move(place);
  }
  return Destination::primary()[1];
}

// The texts have to agree with kPlacements: "upcoming" says tomorrow because newTaskDraft
// schedules for that day. Routes without a row and folder routes whose folder is gone fall to the
// Inbox text, and their drafts get no day or state from the table either.
QString Workspace::quickAddPrompt() const {
  if (route_ == "today") return QStringLiteral("Add to Today");
  if (route_ == "upcoming") return QStringLiteral("Add for tomorrow");
  if (route_ == "next" || route_ == "anytime" || route_ == "someday" ||
      route_ == "waiting") {
    return QStringLiteral("Add to ") + currentDestination().name;
  }
  if (const engine::Folder* folder = routeFolder(library_, route_)) {
    return QStringLiteral("Add to ") + text(folder->title);
  }
  return QStringLiteral("Add to Inbox");
}

editor::EditorDraft Workspace::newTaskDraft(std::string title) const {
  const Placement* placement = placementOf(route_);
  // A folder route sets its folder and state only while the folder exists.
  const engine::Folder* folder = routeFolder(library_, route_);
  // `placement` can't be null where it is read: a folder was found, so the route has the folder
  // prefix, which has a row.
  editor::EditorDraft draft =
      folder != nullptr
          ? editor::EditorDraft::fromItem(nullptr, folder->id,
                                          std::string(placement->state))
          : editor::EditorDraft::fromItem(nullptr);
  if (placement != nullptr && placement->drop != Drop::kFolderEnd) {
    switch (placement->day) {
      case Day::kToday:
        draft.scheduled = library_.today();
        break;
      case Day::kTomorrow:
        draft.scheduled = list::addingDays(1, library_.today());
        break;
      case Day::kNone:
        break;
    }
    if (!placement->state.empty()) draft.state = placement->state;
    if (placement->deferred) draft.deferred = true;
  }
  draft.title = std::move(title);
  // The active filters become the draft's labels, so the new task fits the filtered list it was
  // started from.
  if (!tag_.empty()) draft.tags = editor::EditorDraft::Labels{{tag_}, {}};
  if (!context_.empty()) {
    draft.contexts = editor::EditorDraft::Labels{{context_}, {}};
  }
  return draft;
}

void Workspace::startNewTask() {
  // Text kept per library and route: on "today" the key ends in ".quick.today". It becomes the
  // draft's title, empty if nothing was kept.
  const QString quickKey =
      location_.libraryNamespace + QStringLiteral(".quick.") + text(route_);
  const QString quick = defaults_.textValue(quickKey).value_or(QString());
  auto draft = std::make_shared<const editor::EditorDraft>(
      newTaskDraft(quick.toStdString()));
  // The key is made from the library, the draft's destination and the route. The stored draft
  // serves here just to decide `handOn`; the sheet gets the new one.
  const editor::EditorDraftStore store(
      editor::draftKey(
          location_.libraryNamespace,
          editor::draft_identity::capture(draft->destination, route_)
              .toStdString()),
      defaults_);
  const std::optional<editor::EditorDraft> stored = store.load();
  // The quick text's key goes with the sheet if no draft is stored or the stored title equals that
  // text: "Buy milk" in both passes the key, a stored "Call home" against "Buy milk" passes none.
  // Worked out before `draft` is moved into the sheet, which leaves it null.
  const bool handOn = !stored.has_value() || stored->title == draft->title;
  setSheet(
      sheet::Capture{std::move(draft), "capture." + route_,
                     handOn ? std::optional<QString>(quickKey) : std::nullopt});
}

void Workspace::dropItem(const std::vector<ordering::TaskDrag>& items,
                         std::string_view target) {
  // Several items, a project row or a busy workspace end the drop without a notice; a drag that
  // can't be resolved gets one.
  if (items.size() != 1 || items.front().scope == kProjectPlacement || busy_) {
    return;
  }
  const engine::Item* task = nullptr;
  try {
    task = &items.front().resolve(library_, dragScope_);
  } catch (const engine::BackendError& refusal) {
    showNotice(refusal.message().toStdString(), std::nullopt);
    return;
  }
  const Placement* placement = placementOf(target);
  switch (placement != nullptr ? placement->drop : Drop::kNone) {
    case Drop::kFolderEnd: {
      std::optional<ordering::TaskPosition> position;
      try {
        // The prefix can be cut without a test: kFolderEnd occurs in the folder row alone, which
        // placementOf returns just for targets that start with it.
        position = ordering::positionForDrop(
            *task, target.substr(kFolderPrefix.size()), library_);
      } catch (const engine::BackendError& refusal) {
        showNotice(refusal.message().toStdString(), std::nullopt);
        return;
      }
      // No position means nothing is moved and no notice appears. The false leaves out the check
      // of the route, since the target is a sidebar row and not the list on show.
      if (position.has_value()) moveTask(*task, *std::move(position), false);
      return;
    }
    case Drop::kSchedule:
      scheduleItem(*task, library_.today(), false);
      return;
    case Drop::kPatch:
      startPatch(*task, dropFields(*placement), std::string(placement->notice));
      return;
    case Drop::kNone:
      return;
  }
}

}  // namespace orvanta::workspace
