/*
 * Decides where a dragged task would land and passes the resulting move to the `receive` callback
 * from the inputs. A row turns the pointer position into a landing, then asks the ordering
 * functions whether that landing yields a move. Hovering stores a landing for the feedback line
 * and badge, while `operation` and `drop` work it out afresh from the payload and point. The same
 * move calculation serves the titled actions. End lines carry their parent in their id, which
 * `withEndLines` writes and `endLineParent` reads back.
 */
#include "ordering/drop_targets.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

#include "engine/backend_error.h"
#include "ordering/order_groups.h"

namespace orvanta::ordering {
namespace {

// The inside zone's share of the row and its most, in points at zoom 1;
// below the least the row takes no task inside.
constexpr double kZoneShare = 0.44;
constexpr double kZoneMost = 136;
// Not scaled by zoom, unlike the most. At zoom 1 a row must be about 216 points wide (95 / 0.44)
// to take a task inside, and below a zoom of about 0.7 (95 / 136) no width is enough.
constexpr double kZoneLeast = 95;

// Excludes three states by name, so a state added later counts as open and its rows offer move
// actions.
bool isOpen(const engine::Item& item) {
  return item.state != "DONE" && item.state != "CANCELLED" &&
         item.state != "PROPOSED";
}

std::optional<TaskMove> orderMove(std::optional<ListMove> move) {
  if (!move.has_value()) return std::nullopt;
  return TaskMove(std::move(*move));
}

std::optional<TaskMove> placeMove(std::optional<TaskPosition> position) {
  if (!position.has_value()) return std::nullopt;
  return TaskMove(std::move(*position));
}

// The list move beside a row. A thrown BackendError and an empty result both mean there is no such
// move, so callers need only one check.
std::optional<TaskMove> beside(const engine::LibrarySnapshot& library,
                               const engine::Item& item,
                               const TaskLanding& landing,
                               const ListArrangement& list) {
  try {
    return orderMove(listMove(library, item, landing, list.rows, list.view));
  } catch (const engine::BackendError&) {
    return std::nullopt;
  }
}

// The payload's task as `library` holds it now; null when it does not
// resolve.
const engine::Item* resolveOrNull(const std::optional<TaskDrag>& drag,
                                  const engine::LibrarySnapshot& library,
                                  std::string_view scope) {
  if (!drag.has_value()) return nullptr;
  try {
    return &drag->resolve(library, scope);
  } catch (const engine::BackendError&) {
    return nullptr;
  }
}

// Calls `position` only to learn whether it throws; the computed position is discarded.
bool landsAtEnd(const engine::LibrarySnapshot& library,
                const engine::Item& item, const std::string& parent) {
  try {
    (void)position(library, item, TaskLanding::end(parent));
    return true;
  } catch (const engine::BackendError&) {
    return false;
  }
}

// The one dragged task a hover names, from the snapshot.
const engine::Item* hoveredTask(const engine::LibrarySnapshot& library,
                                std::span<const std::string> ids) {
  return ids.size() == 1 ? library.item(ids.front()) : nullptr;
}

// The item count and the payloads are checked separately, so a drag of two items of which only one
// yields a task payload is still refused.
bool takesOne(bool ownDrag, std::size_t itemCount,
              std::span<const TaskDrag> payloads) {
  return ownDrag && itemCount == 1 && payloads.size() == 1;
}

}  // namespace

std::vector<OrderMove> orderMoves(const engine::LibrarySnapshot& library,
                                  const engine::Item& item,
                                  const Arrangement& arrangement,
                                  bool showClosed, bool inbox) {
  std::vector<OrderMove> moves;
  // In a flat list the neighbours are the rows as displayed. With rows A, B, C and item B, earlier
  // means before A and later means after C. An item missing from the rows gets no move under any
  // title.
  if (const auto* list = std::get_if<ListArrangement>(&arrangement)) {
    moves.reserve(3);
    const auto at = std::find_if(
        list->rows.begin(), list->rows.end(),
        [&item](const engine::Item* row) { return row->id == item.id; });
    std::optional<TaskMove> up;
    std::optional<TaskMove> down;
    std::optional<TaskMove> end;
    if (at != list->rows.end()) {
      if (at != list->rows.begin()) {
        up = beside(library, item, TaskLanding::before((*std::prev(at))->id),
                    *list);
      }
      if (std::next(at) != list->rows.end()) {
        down = beside(library, item, TaskLanding::after((*std::next(at))->id),
                      *list);
      }
      end = orderMove(listMoveToEnd(library, item, list->rows, list->view));
    }
    // A title is kept even when its move is empty, so the result has a fixed set of entries;
    // `actions` filters out the empty ones.
    moves.push_back({std::string(rawValue(Reorder::kEarlier)), std::move(up)});
    moves.push_back({std::string(rawValue(Reorder::kLater)), std::move(down)});
    moves.push_back({kMoveToEnd, std::move(end)});
    return moves;
  }
  moves.reserve(kReorders.size() + 1);
  for (const Reorder reorder : kReorders) {
    moves.push_back(
        {std::string(rawValue(reorder)),
         placeMove(position(library, item, reorder, showClosed, inbox))});
  }
  moves.push_back(
      {kMoveToEnd, placeMove(endPosition(library, item, showClosed, inbox))});
  return moves;
}

// ---- TaskOrderRow ----

TaskOrderRow::TaskOrderRow(TaskOrderRowInputs inputs)
    : in_(std::move(inputs)) {}

// The zone and landing calculations read this size, so it must match the layout before points are
// passed in.
void TaskOrderRow::setSize(double width, double height) {
  width_ = width;
  height_ = height;
}

bool TaskOrderRow::tree() const {
  return std::holds_alternative<TreeArrangement>(in_.arrangement);
}

// Width of the inside zone, capped by zoom: at zoom 1 a 400-point row gives 136 rather than 176,
// and a 250-point row gives 110.
double TaskOrderRow::zone() const {
  return std::min(width_ * kZoneShare, zoom_ * kZoneMost);
}

// Only tree rows wide enough for the zone qualify. The position is computed just to see whether
// the engine refuses it, for which it throws.
bool TaskOrderRow::canDropInside(const engine::Item& dragged) const {
  if (!in_.enabled || !tree() || zone() < kZoneLeast) return false;
  try {
    (void)position(*in_.library, dragged, TaskLanding::inside(item().id));
    return true;
  } catch (const engine::BackendError&) {
    return false;
  }
}

TaskLanding TaskOrderRow::landing(const engine::Item& dragged,
                                  DropPoint at) const {
  // Distance from the trailing edge, which is the right in left-to-right layouts and the left in
  // right-to-left ones. With width 400 and zoom 1, x = 300 gives 100, within the 136-point zone; x
  // = 200 gives 200, outside it.
  const double d =
      direction_ == LayoutDirection::kRightToLeft ? at.x : width_ - at.x;
  if (d >= 0 && d <= zone() && canDropInside(dragged)) {
    return TaskLanding::inside(item().id);
  }
  // Outside the zone, or when the inside is refused, the vertical half decides. The exact middle
  // counts as after.
  return at.y < height_ * 0.5 ? TaskLanding::before(item().id)
                              : TaskLanding::after(item().id);
}

std::optional<TaskMove> TaskOrderRow::move(const engine::Item& dragged,
                                           const TaskLanding& landing) const {
  if (const auto* list = std::get_if<ListArrangement>(&in_.arrangement)) {
    return taskMove(*in_.library, dragged, landing, list->view, list->rows);
  }
  return taskMove(*in_.library, dragged, landing, std::nullopt, {});
}

// The move handed over when the payload no longer resolves, so there is no task to compute a
// landing for. A list row refuses; a tree row names its own container and id with the current
// store revision, or an empty one if there is none.
TaskMove TaskOrderRow::staleDropMove() const {
  if (!tree()) return RefusedMove{};
  return TaskPosition{
      std::string(containerOf(item())), item().id,
      std::string(currentStoreRevision(*in_.library).value_or("")), false};
}

std::optional<TaskDrag> TaskOrderRow::payload() const {
  return TaskDrag::make(item(), in_.scope, *in_.library);
}

// Closed rows still take drops, although `actions` offers them no moves of their own.
bool TaskOrderRow::takesDrops() const {
  return in_.enabled && item().state != "PROPOSED" && !item().archived;
}

const engine::Item* TaskOrderRow::resolved(
    const std::optional<TaskDrag>& drag) const {
  return resolveOrNull(drag, *in_.library, in_.scope);
}

void TaskOrderRow::hover(HoverPhase phase,
                         std::span<const std::string> draggedIds,
                         DropPoint at) {
  // Cleared first, so leaving the row, an unknown task or a landing without a move all remove the
  // previous feedback.
  hovered_.reset();
  if (phase != HoverPhase::kOver || !in_.enabled) return;
  const engine::Item* dragged = hoveredTask(*in_.library, draggedIds);
  if (dragged == nullptr) return;
  TaskLanding landed = landing(*dragged, at);
  if (move(*dragged, landed).has_value()) hovered_ = std::move(landed);
}

DropOperation TaskOrderRow::operation(bool ownDrag,
                                      const std::optional<TaskDrag>& drag,
                                      DropPoint at) const {
  if (!in_.enabled || !ownDrag) return DropOperation::kForbidden;
  const engine::Item* dragged = resolved(drag);
  if (dragged == nullptr) return DropOperation::kForbidden;
  return move(*dragged, landing(*dragged, at)).has_value()
             ? DropOperation::kMove
             : DropOperation::kForbidden;
}

bool TaskOrderRow::drop(bool ownDrag, std::size_t itemCount,
                        std::span<const TaskDrag> payloads, DropPoint at) {
  hovered_.reset();
  if (!takesOne(ownDrag, itemCount, payloads)) return false;
  const TaskDrag& payload = payloads.front();
  const engine::Item* dragged = resolveOrNull(payload, *in_.library, in_.scope);
  // An unresolved payload still counts as handled: the receiver gets it with the stale move, and
  // the result is true.
  if (dragged == nullptr) {
    in_.receive(payload, staleDropMove());
    return true;
  }
  std::optional<TaskMove> found = move(*dragged, landing(*dragged, at));
  if (!found.has_value()) return false;
  in_.receive(payload, std::move(*found));
  return true;
}

std::optional<InsertionFeedback> TaskOrderRow::feedback() const {
  // An inside landing draws no insertion line; `badge` shows that case.
  if (!hovered_.has_value() || hovered_->kind == TaskLanding::Kind::kInside) {
    return std::nullopt;
  }
  InsertionFeedback line;
  line.before =
      hovered_->kind == TaskLanding::Kind::kBefore && hovered_->id == item().id;
  line.atTop = line.before;
  line.nested = tree();
  // Indents the line to the row's depth in a tree: depth 2 gives 2 * 20 + 6 = 46. List rows use 6.
  line.inset = line.nested ? static_cast<double>(item().depth) * 20 + 6 : 6;
  line.label = line.before ? "Before" : "After";
  if (line.nested && item().parentId.has_value()) line.label += " · as subtask";
  return line;
}

std::optional<InsideBadge> TaskOrderRow::badge(
    const std::optional<TaskDrag>& drag) const {
  const engine::Item* dragged = resolved(drag);
  if (dragged == nullptr || !canDropInside(*dragged)) return std::nullopt;
  // The badge appears on a row that could take the task inside, hovered or not; its first value
  // tells whether the inside is the current landing.
  return InsideBadge{hovered_ == TaskLanding::inside(item().id), zone(),
                     "Move into \u201c" + item().title + "\u201d as a subtask"};
}

std::vector<OrderMove> TaskOrderRow::actions() const {
  std::vector<OrderMove> found;
  if (!in_.enabled || !isOpen(item()) || !payload().has_value()) return found;
  for (OrderMove& move : orderMoves(*in_.library, item(), in_.arrangement,
                                    in_.showClosed, in_.inbox)) {
    if (move.move.has_value()) found.push_back(std::move(move));
  }
  return found;
}

bool TaskOrderRow::perform(std::string_view title) const {
  // The moves are computed again at the time of the call, so a title that is no longer offered
  // returns false and nothing is received.
  const std::optional<TaskDrag> drag = payload();
  if (!drag.has_value()) return false;
  for (OrderMove& action : actions()) {
    if (action.title != title) continue;
    // Dereferencing is sound because `actions` returns only entries that hold a move.
    in_.receive(*drag, std::move(*action.move));
    return true;
  }
  return false;
}

// ---- TaskContainerTarget ----

TaskContainerTarget::TaskContainerTarget(TaskContainerTargetInputs inputs)
    : in_(std::move(inputs)) {}

bool TaskContainerTarget::takes(const engine::Item& item) const {
  return landsAtEnd(*in_.library, item, in_.parent);
}

void TaskContainerTarget::hover(HoverPhase phase,
                                std::span<const std::string> draggedIds) {
  const engine::Item* dragged = hoveredTask(*in_.library, draggedIds);
  // Recomputed on each call, so any phase other than over clears the highlight.
  targeted_ = phase == HoverPhase::kOver && in_.enabled && dragged != nullptr &&
              takes(*dragged);
}

DropOperation TaskContainerTarget::operation(
    bool ownDrag, const std::optional<TaskDrag>& drag) const {
  if (!in_.enabled || !ownDrag) return DropOperation::kForbidden;
  const engine::Item* dragged = resolveOrNull(drag, *in_.library, in_.scope);
  return dragged != nullptr && takes(*dragged) ? DropOperation::kMove
                                               : DropOperation::kForbidden;
}

bool TaskContainerTarget::drop(bool ownDrag, std::size_t itemCount,
                               std::span<const TaskDrag> payloads) {
  targeted_ = false;
  if (!in_.enabled || !takesOne(ownDrag, itemCount, payloads)) return false;
  // The payload is passed on without being resolved here, so true means handed over, not that the
  // task was moved.
  in_.receive(
      payloads.front(),
      TaskPosition{in_.parent, std::nullopt,
                   std::string(currentStoreRevision(*in_.library).value_or("")),
                   false});
  return true;
}

// ---- end lines ----

list::Lines withEndLines(list::Lines lines, const list::Groups& groups,
                         const engine::LibrarySnapshot& library,
                         std::string_view route,
                         const absl::flat_hash_set<std::string>& collapsed) {
  using Kind = list::TaskListLine::Kind;
  // Index of the group before which the destination lines go; when it equals the group count they
  // follow the last group.
  const std::size_t endCount = endDropGroupCount(library, groups);
  list::Lines out;
  out.reserve(lines.size() + groups.size() + 4);
  const auto destinations = [&] {
    for (const OrderDestination& destination :
         orderDestinations(library, route, groups)) {
      out.push_back({.kind = Kind::kEnd,
                     .group = groups.size(),
                     .id = "end::" + destination.id});
    }
  };
  auto at = lines.begin();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i == endCount) destinations();
    // Consumes lines in step with the groups, so the input must be ordered by group index. A line
    // out of order stops the cursor, and everything from there on lands after the end lines.
    while (at != lines.end() && at->group == i &&
           (at->kind == Kind::kHeading || at->kind == Kind::kTask)) {
      out.push_back(std::move(*at++));
    }
    // A collapsed group keeps its heading and task lines but gets no end lines.
    if (collapsed.contains(groups[i].id)) continue;
    for (const std::string& parent : orderParents(library, groups[i])) {
      out.push_back({.kind = Kind::kEnd,
                     .group = i,
                     .id = "end:" + groups[i].id + ":" + parent});
    }
  }
  if (endCount == groups.size()) destinations();
  // Lines of other kinds (none are made yet) keep their order at the end.
  std::move(at, lines.end(), std::back_inserter(out));
  return out;
}

std::string_view endLineParent(const list::TaskListLine& line,
                               const list::Groups& groups) {
  const std::string_view id = line.id;
  // Skips the prefix by length, so a colon inside a group id does no harm. For group "g1",
  // "end:g1:t7" skips 4 + 2 + 1 = 7 and yields "t7"; a destination line "end::d3" skips 5 and
  // yields "d3". The groups must be those the line was built with, and the returned view lives
  // only as long as the line's id.
  const std::size_t skip =
      line.group < groups.size() ? 4 + groups[line.group].id.size() + 1 : 5;
  return skip <= id.size() ? id.substr(skip) : std::string_view{};
}

}  // namespace orvanta::ordering
