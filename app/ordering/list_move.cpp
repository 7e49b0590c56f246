/*
 * Builds a view's new order by moving one row in a copy of its row group. listMove checks the
 * snapshot, task and landing in turn, throws at the first refusal, then reorders the copy and cuts
 * its tail. listMoveToEnd and taskMove run it inside a try block and turn a refusal into an empty
 * result, so their callers cannot tell a refusal from an unchanged order.
 */
#include "ordering/list_move.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "engine/backend_error.h"

namespace orvanta::ordering {
namespace {

[[noreturn]] void refuse(const char* message) {
  throw engine::BackendError(QString::fromUtf8(message), 0);
}

bool isOpen(const engine::Item& item) {
  return item.state != "DONE" && item.state != "CANCELLED" &&
         item.state != "PROPOSED" && !item.archived;
}

bool isRanked(const engine::Item& item, std::string_view view) {
  return item.ranks.has_value() &&
         item.ranks->find(std::string(view)) != item.ranks->end();
}

list::Rows::const_iterator rowOf(const list::Rows& rows, std::string_view id) {
  return std::find_if(rows.begin(), rows.end(),
                      [id](const engine::Item* row) { return row->id == id; });
}

}  // namespace

std::optional<ListMove> listMove(const engine::LibrarySnapshot& library,
                                 const engine::Item& item,
                                 const TaskLanding& landing,
                                 const list::Rows& rows,
                                 std::string_view view) {
  const std::optional<std::string_view> storeRevision =
      currentStoreRevision(library);
  if (!storeRevision.has_value()) {
    refuse("Refresh your list before moving tasks.");
  }
  // The task is looked up again by id because the caller's item may be older than the snapshot;
  // state and archiving are judged on the snapshot's copy.
  const engine::Item* current = library.item(item.id);
  if (current == nullptr || !isOpen(*current)) {
    refuse("This task changed. Start the move again.");
  }
  const auto moved = rowOf(rows, item.id);
  if (moved == rows.end()) refuse("This task changed. Start the move again.");
  if (landing.kind == TaskLanding::Kind::kInside ||
      landing.kind == TaskLanding::Kind::kEnd) {
    refuse("Drop the task beside another task in this list.");
  }
  if (landing.id == item.id || rowOf(rows, landing.id) == rows.end()) {
    refuse("This insertion point is no longer available.");
  }

  list::Rows order = rows;
  // The pointer is taken from rows before the erase. Since moved iterates rows, not order, its
  // distance is what carries the position over to the copy.
  const engine::Item* task = *moved;
  order.erase(order.begin() + std::distance(rows.begin(), moved));
  // Searched after the erase, which shifts later rows. The checks above ensure the target is a
  // different row that is present, so stepping past it for kAfter stays within the list.
  auto at = rowOf(order, landing.id);
  if (landing.kind == TaskLanding::Kind::kAfter) ++at;
  order.insert(at, task);
  if (order == rows) return std::nullopt;

  // Rows behind the last ranked one (or the task) carry no rank for the
  // view and keep following in their order.
  std::size_t keep = order.size();
  // With only a ranked, moving d after a in a b c d gives a d b c, and keep falls from 4 to 2,
  // leaving a and d. The moved task stops the loop at the latest, so ids is never empty.
  while (keep > 0 && order[keep - 1] != task &&
         !isRanked(*order[keep - 1], view)) {
    --keep;
  }
  ListMove move{std::string(view), {}, std::string(*storeRevision)};
  move.ids.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) move.ids.push_back(order[i]->id);
  return move;
}

std::optional<ListMove> listMoveToEnd(const engine::LibrarySnapshot& library,
                                      const engine::Item& item,
                                      const list::Rows& rows,
                                      std::string_view view) {
  // The empty test must come first, since back() needs a row.
  if (rows.empty() || rows.back()->id == item.id) return std::nullopt;
  try {
    return listMove(library, item, TaskLanding::after(rows.back()->id), rows,
                    view);
  } catch (const engine::BackendError&) {
    return std::nullopt;
  }
}

std::optional<TaskMove> taskMove(const engine::LibrarySnapshot& library,
                                 const engine::Item& item,
                                 const TaskLanding& landing,
                                 std::optional<std::string_view> view,
                                 const list::Rows& rows) {
  try {
    if (view.has_value()) {
      std::optional<ListMove> move =
          listMove(library, item, landing, rows, *view);
      if (!move.has_value()) return std::nullopt;
      return TaskMove(std::move(*move));
    }
    return TaskMove(position(library, item, landing));
  } catch (const engine::BackendError&) {
    return std::nullopt;
  }
}

}  // namespace orvanta::ordering
