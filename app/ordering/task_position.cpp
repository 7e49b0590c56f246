#include "ordering/task_position.h"

#include <QString>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "engine/backend_error.h"

namespace orvanta::ordering {
namespace {

using engine::Item;
using engine::LibrarySnapshot;
// The checks read tasks they look up through their briefs.
using Brief = LibrarySnapshot::Brief;

[[noreturn]] void refuse(const char* message) {
  throw engine::BackendError(QString::fromUtf8(message), 0);
}

bool isClosed(const Item& item) {
  return item.state == "DONE" || item.state == "CANCELLED";
}

bool isMovable(const Item& item) {
  return !isClosed(item) && item.state != "PROPOSED" && !item.archived;
}

// Of a brief, a placing or a placed task.
template <typename Flagged>
bool isMovable(const Flagged& task) {
  return !task.closed && !task.proposed && !task.archived;
}

bool canHoldSubtasks(const Brief& task) {
  return isMovable(task) && !task.stepped;
}

bool isBlank(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      // Other kinds of white space only through Qt's table.
      return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
          .trimmed()
          .isEmpty();
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' &&
        c != '\f') {
      return false;
    }
  }
  return true;
}

// What siblings() gives for the task of `brief`, read from its indexes
// instead of its slot.
std::optional<Siblings> siblingsOf(const Brief& task, bool showClosed,
                                   bool inbox,
                                   const engine::SiblingOrder& order) {
  const engine::SiblingOrder::Lists* lists = &order.open;
  std::int64_t index = task.open;
  if (inbox) {
    lists = &order.inbox;
    index = task.inbox;
  } else if (showClosed) {
    lists = &order.all;
    index = task.all;
  }
  if (index < 0) return std::nullopt;
  const auto list = lists->find(task.container);
  if (list == lists->end()) return std::nullopt;
  const auto at = static_cast<std::size_t>(index);
  if (at >= list->second.size()) return std::nullopt;
  return Siblings{list->second, at};
}

// The id after the task of `brief` in its container's list of every task,
// if any.
std::optional<std::string> followingInAll(const Brief& task,
                                          const engine::SiblingOrder& order) {
  const auto all = siblingsOf(task, true, false, order);
  if (!all.has_value() || all->index + 1 >= all->ids.size()) {
    return std::nullopt;
  }
  return std::string(all->ids[all->index + 1]);
}

// What the checks read of one task found by place, from its placing or
// from what a placing holds of its neighbours.
struct Placed {
  std::int32_t place = -1;
  std::uint32_t container = 0;  // of library.container()
  // The task after it in its container's list of every task, as the
  // snapshot keeps it: null where it is not known. A task filled in from
  // its own place has it beside that place (ownFollowing), read only by
  // the moves that need it. (No entry is copied: the flags of a copy are
  // put together a bit at a time.)
  const LibrarySnapshot::Entry* following = nullptr;
  bool ownFollowing = false;
  bool hasParent = false;
  bool closed = false;
  bool proposed = false;
  bool archived = false;
  bool stepped = false;
};

std::string_view idOf(const LibrarySnapshot& library, const Placed& task) {
  return library.idAt(static_cast<std::size_t>(task.place));
}

// The flags a placing, an entry and a placed task all carry.
template <typename From>
void takeFlags(const From& from, Placed& task) {
  task.hasParent = from.hasParent;
  task.closed = from.closed;
  task.proposed = from.proposed;
  task.archived = from.archived;
  task.stepped = from.stepped;
}

template <typename Flagged>
bool canHoldSubtasksAt(const Flagged& task) {
  return !task.closed && !task.proposed && !task.archived && !task.stepped;
}

std::int32_t containerAt(const LibrarySnapshot& library, const Placed& task) {
  return library.container(task.container).at;
}

// Placed tasks are filled in where they are read: a copy of one just
// filled in would wait for its parts to be stored.

// Fills `task` with the task at `place`.
void placeAt(const LibrarySnapshot& library, std::int32_t place, Placed& task) {
  const LibrarySnapshot::Placing& placing =
      library.placingAt(static_cast<std::size_t>(place));
  task.place = place;
  task.container = placing.container;
  task.following = nullptr;
  task.ownFollowing = true;
  takeFlags(placing, task);
}

// Fills `task` with the task of an entry next to `owner`'s own in a list
// of its container; false where the list ends. Only a task of another
// container reads its placing.
bool placeEntry(const LibrarySnapshot& library,
                const LibrarySnapshot::Entry& entry, const Placed& owner,
                Placed& task) {
  if (entry.place < 0) return false;
  task.place = entry.place;
  task.following = nullptr;
  task.ownFollowing = false;
  takeFlags(entry, task);
  task.container =
      entry.inList
          ? owner.container
          : library.placingAt(static_cast<std::size_t>(entry.place)).container;
  return true;
}

// Fills `next` with the task after `task` in its container's list of every
// task; false for none.
bool placeFollowing(const LibrarySnapshot& library, const Placed& task,
                    Placed& next) {
  const LibrarySnapshot::Entry* following = task.following;
  if (task.ownFollowing) {
    const LibrarySnapshot::Near& all =
        library.allNear(static_cast<std::size_t>(task.place));
    following = all.listed() ? &all.after : nullptr;
  }
  return following != nullptr && placeEntry(library, *following, task, next);
}

// The walk of isWithinSubtree over places: whether `start` is the task at
// `task` or lies under it. A start of no task (-1) is never inside.
bool isWithinSubtreeAt(const LibrarySnapshot& library, const Placed& start,
                       std::int32_t task) {
  if (start.place == task) return true;
  if (start.place < 0 || !start.hasParent) return false;
  constexpr int kShallow = 64;
  absl::flat_hash_set<std::int32_t> seen;
  std::int32_t current = containerAt(library, start);
  for (int step = 1;; ++step) {
    if (current == task) return true;
    if (step >= kShallow && !seen.insert(current).second) return true;
    if (current < 0) return false;
    const LibrarySnapshot::Placing& placing =
        library.placingAt(static_cast<std::size_t>(current));
    if (!placing.hasParent) return false;
    current = library.container(placing.container).at;
  }
}

bool isWithinSubtreeAt(const LibrarySnapshot& library, std::int32_t start,
                       std::int32_t task) {
  if (start < 0) return false;
  Placed placed;
  placeAt(library, start, placed);
  return isWithinSubtreeAt(library, placed, task);
}

// What position(library, item, landing) gives for one of the snapshot's
// own tasks (`self` is its place), with the landing's task given by place
// (null for kEnd), and none for a refusal. The ids it would look up are
// all places already, so no id is hashed or compared. Placed tasks are
// read where they were filled in: a copy of one just filled in waits for
// its parts to be stored.
std::optional<TaskPosition> positionAt(const LibrarySnapshot& library,
                                       const Item& item, const Placed& self,
                                       TaskLanding::Kind kind,
                                       const Placed* target) {
  const auto revision = currentStoreRevision(library);
  if (!revision.has_value()) return std::nullopt;

  // The task item(id) gives, whose checks count.
  const std::int32_t current =
      library.foundAt(static_cast<std::size_t>(self.place));
  std::int32_t parent = -1;
  // Whose container the position names, unless it lands inside `target`.
  const Placed* holder = &self;
  switch (kind) {
    case TaskLanding::Kind::kInside:
      parent = target->place;
      break;
    case TaskLanding::Kind::kEnd:
      parent = containerAt(library, self);
      break;
    case TaskLanding::Kind::kBefore:
    case TaskLanding::Kind::kAfter: {
      const Placed& landing = *target;
      // One id has one place: the landing's task is this one's by id.
      if (landing.place == current || landing.proposed || landing.archived) {
        return std::nullopt;
      }
      holder = &landing;
      parent = containerAt(library, landing);
      break;
    }
  }
  // The task the position names to land before: the landing's own, or
  // the one after it.
  Placed following;
  const Placed* before = kind == TaskLanding::Kind::kBefore ? target : nullptr;
  if (kind == TaskLanding::Kind::kAfter &&
      placeFollowing(library, *target, following)) {
    before = &following;
  }
  if (before != nullptr && before->place == current) {
    before = placeFollowing(library, self, following) ? &following : nullptr;
  }

  // The checks of validatePosition, in its order.
  const LibrarySnapshot::Placing& found =
      library.placingAt(static_cast<std::size_t>(current));
  if (current == self.place
          ? !isMovable(self)
          : library.items()[static_cast<std::size_t>(current)].revision !=
                    item.revision ||
                !isMovable(found)) {
    return std::nullopt;
  }
  const bool holds =
      kind == TaskLanding::Kind::kInside ? canHoldSubtasksAt(*target)
      : parent >= 0                      ? canHoldSubtasksAt(
                                               library.placingAt(static_cast<std::size_t>(parent)))
                    : library.container(holder->container).open;
  if (!holds) return std::nullopt;
  if (before != nullptr) {
    if (before->container != holder->container || before->proposed ||
        before->archived || isWithinSubtreeAt(library, *before, current)) {
      return std::nullopt;
    }
  }
  if (kind == TaskLanding::Kind::kInside
          ? isWithinSubtreeAt(library, *target, current)
          : isWithinSubtreeAt(library, parent, current)) {
    return std::nullopt;
  }

  TaskPosition result;
  result.parent = kind == TaskLanding::Kind::kInside
                      ? std::string(idOf(library, *target))
                      : std::string(library.containerText(holder->container));
  if (before != nullptr) result.before = std::string(idOf(library, *before));
  result.storeRevision = std::string(*revision);
  return result;
}

// What lies around the task in the list position() and endPosition()
// read; none when it is not in that list.
const LibrarySnapshot::Near* visibleNear(const LibrarySnapshot& library,
                                         std::size_t place,
                                         const LibrarySnapshot::Placing& self,
                                         bool showClosed, bool inbox) {
  const LibrarySnapshot::Near& near = inbox        ? library.inboxNear(place)
                                      : showClosed ? library.allNear(place)
                                                   : self.open;
  return near.listed() ? &near : nullptr;
}

}  // namespace

std::string_view rawValue(Reorder reorder) {
  switch (reorder) {
    case Reorder::kEarlier:
      return "Move Up";
    case Reorder::kLater:
      return "Move Down";
    case Reorder::kIndent:
      return "Indent";
    case Reorder::kOutdent:
      return "Outdent";
  }
  return {};
}

std::optional<Reorder> reorder(std::string_view raw) {
  for (const Reorder candidate : kReorders) {
    if (rawValue(candidate) == raw) return candidate;
  }
  return std::nullopt;
}

std::string_view containerOf(const Item& item) {
  if (item.parentId.has_value()) return *item.parentId;
  if (item.sectionId.has_value()) return *item.sectionId;
  return kRoot;
}

std::optional<std::string_view> currentStoreRevision(
    const LibrarySnapshot& library) {
  if (!library.history.has_value()) return std::nullopt;
  const std::string& revision = library.history->storeRevision;
  if (isBlank(revision)) return std::nullopt;
  return revision;
}

std::optional<Siblings> siblings(const Item& item, bool showClosed, bool inbox,
                                 const engine::SiblingOrder& order) {
  const auto slot = order.taskSlots.find(item.id);
  if (slot == order.taskSlots.end()) return std::nullopt;
  if (slot->second.container != containerOf(item)) return std::nullopt;
  const engine::SiblingOrder::Lists* lists = &order.open;
  // -1 where the task has no place in the list shown.
  std::int64_t index = slot->second.open.value_or(-1);
  if (inbox) {
    lists = &order.inbox;
    index = slot->second.inbox.value_or(-1);
  } else if (showClosed) {
    lists = &order.all;
    index = slot->second.all;
  }
  if (index < 0) return std::nullopt;
  const auto list = lists->find(slot->second.container);
  if (list == lists->end()) return std::nullopt;
  const auto at = static_cast<std::size_t>(index);
  if (at >= list->second.size()) return std::nullopt;
  return Siblings{list->second, at};
}

TaskPosition position(const LibrarySnapshot& library, const Item& item,
                      const TaskLanding& landing) {
  const auto revision = currentStoreRevision(library);
  if (!revision.has_value()) refuse("Refresh your list before moving tasks.");

  TaskPosition result;
  result.storeRevision = std::string(*revision);
  switch (landing.kind) {
    case TaskLanding::Kind::kInside:
    case TaskLanding::Kind::kEnd:
      result.parent = landing.id;
      break;
    case TaskLanding::Kind::kBefore:
    case TaskLanding::Kind::kAfter: {
      const Item* found = library.item(landing.id);
      if (found == nullptr) {
        refuse("This insertion point is no longer available.");
      }
      const Brief target = library.brief(*found);
      if (target.id == item.id || target.proposed || target.archived) {
        refuse("This insertion point is no longer available.");
      }
      result.parent = std::string(target.container);
      if (landing.kind == TaskLanding::Kind::kBefore) {
        result.before = std::string(target.id);
      } else {
        result.before = followingInAll(target, library.siblings());
      }
      // Below the task just above it: the place it already has.
      if (result.before == item.id) {
        result.before = followingInAll(library.brief(item), library.siblings());
      }
      break;
    }
  }
  validatePosition(library, result, item);
  return result;
}

std::optional<TaskPosition> position(const LibrarySnapshot& library,
                                     const Item& item, Reorder command,
                                     bool showClosed, bool inbox) {
  // The snapshot's own task is read through its placing: in a large
  // library each further line of it read is one more trip to memory.
  if (const auto at = library.placeOf(item); at.has_value()) {
    const LibrarySnapshot::Placing& placing = library.placingAt(*at);
    if (placing.closed || placing.proposed) return std::nullopt;
    const LibrarySnapshot::Near* visible =
        visibleNear(library, *at, placing, showClosed, inbox);
    if (visible == nullptr) return std::nullopt;
    Placed self;
    placeAt(library, static_cast<std::int32_t>(*at), self);
    Placed landing;
    switch (command) {
      case Reorder::kEarlier:
      case Reorder::kIndent: {
        if (!placeEntry(library, visible->before, self, landing)) {
          return std::nullopt;
        }
        return positionAt(library, item, self,
                          command == Reorder::kEarlier
                              ? TaskLanding::Kind::kBefore
                              : TaskLanding::Kind::kInside,
                          &landing);
      }
      case Reorder::kLater: {
        if (!placeEntry(library, visible->after, self, landing)) {
          return std::nullopt;
        }
        // What follows it in the list of every task is kept only for a
        // task of this container.
        if (visible->after.inList) landing.following = &visible->afterNext;
        return positionAt(library, item, self, TaskLanding::Kind::kAfter,
                          &landing);
      }
      case Reorder::kOutdent: {
        const std::int32_t parent = containerAt(library, self);
        if (parent < 0) return std::nullopt;
        placeAt(library, parent, landing);
        return positionAt(library, item, self, TaskLanding::Kind::kAfter,
                          &landing);
      }
    }
    return std::nullopt;
  }
  const Brief self = library.brief(item);
  if (self.closed || self.proposed) return std::nullopt;
  const auto visible = siblingsOf(self, showClosed, inbox, library.siblings());
  if (!visible.has_value()) return std::nullopt;
  const std::size_t index = visible->index;
  std::optional<TaskLanding> landing;
  switch (command) {
    case Reorder::kEarlier:
      if (index > 0)
        landing = TaskLanding::before(std::string(visible->ids[index - 1]));
      break;
    case Reorder::kLater:
      if (index + 1 < visible->ids.size()) {
        landing = TaskLanding::after(std::string(visible->ids[index + 1]));
      }
      break;
    case Reorder::kIndent:
      if (index > 0)
        landing = TaskLanding::inside(std::string(visible->ids[index - 1]));
      break;
    case Reorder::kOutdent: {
      if (library.item(self.container) != nullptr) {
        landing = TaskLanding::after(std::string(self.container));
      }
      break;
    }
  }
  if (!landing.has_value()) return std::nullopt;
  try {
    return position(library, item, *landing);
  } catch (const engine::BackendError&) {
    return std::nullopt;
  }
}

std::optional<TaskPosition> endPosition(const LibrarySnapshot& library,
                                        const Item& item, bool showClosed,
                                        bool inbox) {
  if (const auto at = library.placeOf(item); at.has_value()) {
    const LibrarySnapshot::Near* visible =
        visibleNear(library, *at, library.placingAt(*at), showClosed, inbox);
    if (visible == nullptr || visible->after.place < 0) return std::nullopt;
    Placed self;
    placeAt(library, static_cast<std::int32_t>(*at), self);
    return positionAt(library, item, self, TaskLanding::Kind::kEnd, nullptr);
  }
  const Brief self = library.brief(item);
  const auto visible = siblingsOf(self, showClosed, inbox, library.siblings());
  if (!visible.has_value() || visible->index + 1 >= visible->ids.size()) {
    return std::nullopt;
  }
  try {
    return position(library, item,
                    TaskLanding::end(std::string(self.container)));
  } catch (const engine::BackendError&) {
    return std::nullopt;
  }
}

void validatePosition(const LibrarySnapshot& library,
                      const TaskPosition& position, const Item& item) {
  const auto revision = currentStoreRevision(library);
  if (!revision.has_value() || *revision != position.storeRevision) {
    refuse("Your list changed. Start the move again.");
  }

  // The snapshot's own task that stands for its id needs no lookup, and
  // has its own revision.
  const Brief self = library.brief(item);
  const Item* current = self.standsForId ? &item : library.item(item.id);
  if (current == nullptr ||
      (current == &item
           ? !isMovable(self)
           : current->revision != item.revision || !isMovable(*current))) {
    refuse("This task changed. Start the move again.");
  }

  if (const Item* parent = library.item(position.parent); parent != nullptr) {
    if (!canHoldSubtasks(library.brief(*parent))) {
      refuse("This task cannot contain subtasks.");
    }
  } else if (!acceptsTasks(library, position.parent)) {
    refuse("This destination is no longer available.");
  }

  if (position.before.has_value()) {
    const Item* found = library.item(*position.before);
    if (found == nullptr) {
      refuse("This insertion point changed. Start the move again.");
    }
    const Brief before = library.brief(*found);
    if (before.container != position.parent || before.proposed ||
        before.archived) {
      refuse("This insertion point changed. Start the move again.");
    }
    if (isWithinSubtree(library, *position.before, *current)) {
      refuse("A task cannot move relative to its own subtree.");
    }
  }

  if (isWithinSubtree(library, position.parent, *current)) {
    refuse("A task cannot move inside its own subtasks.");
  }
}

nlohmann::ordered_json placementBody(const TaskPosition& position) {
  nlohmann::ordered_json placement = nlohmann::ordered_json::object();
  placement["parent_id"] = position.parent;
  if (position.before.has_value()) {
    placement["before_id"] = *position.before;
  } else {
    placement["before_id"] = nullptr;
  }
  placement["store_revision"] = position.storeRevision;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["placement"] = std::move(placement);
  if (position.makeTodo) body["state"] = "TODO";
  return body;
}

bool canHoldSubtasks(const Item& item) {
  return isMovable(item) && !item.chain.has_value() && !item.flow.has_value() &&
         !item.weatherHold.has_value();
}

bool acceptsTasks(const LibrarySnapshot& library, std::string_view id) {
  if (id == kRoot) return true;
  if (const Item* task = library.item(id); task != nullptr) {
    return canHoldSubtasks(*task);
  }
  const engine::Folder* folder = library.folder(id);
  return folder != nullptr && !folder->state.has_value();
}

bool isWithinSubtree(const LibrarySnapshot& library, std::string_view id,
                     const Item& item) {
  // Trees are shallow; ids are remembered only on a long walk, where a
  // cycle may be.
  constexpr int kShallow = 64;
  absl::flat_hash_set<std::string_view> seen;
  std::string_view current = id;
  for (int step = 0;; ++step) {
    if (current == item.id) return true;
    if (step >= kShallow && !seen.insert(current).second) return true;
    const Item* task = library.item(current);
    if (task == nullptr) return false;
    const Brief brief = library.brief(*task);
    if (!brief.hasParent) return false;
    current = brief.container;
  }
}

bool isInProject(const LibrarySnapshot& library, std::string_view folderId) {
  absl::flat_hash_set<std::string_view> seen;
  std::string_view current = folderId;
  while (true) {
    if (!seen.insert(current).second) return false;
    const engine::Folder* folder = library.folder(current);
    if (folder == nullptr) return false;
    if (folder->kind == "project") return true;
    if (!folder->parentId.has_value()) return false;
    current = *folder->parentId;
  }
}

bool canArrange(const LibrarySnapshot& library, std::string_view route,
                list::Ordering sort, bool filtered) {
  if (filtered || sort != list::Ordering::kNatural) return false;
  if (route.starts_with("smart:")) return false;
  if (route == "outline" || route == "inbox") return true;
  constexpr std::string_view kFolder = "folder:";
  if (!route.starts_with(kFolder)) return false;
  const std::string_view id = route.substr(kFolder.size());
  if (const engine::Folder* folder = library.folder(id);
      folder != nullptr && !folder->state.has_value()) {
    return true;
  }
  const Item* task = library.item(id);
  return task != nullptr && canHoldSubtasks(*task);
}

}  // namespace orvanta::ordering
