#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/item.h"
#include "engine/snapshot.h"
#include "list/manual_order.h"
#include "list/ordering.h"
#include "ordering/task_position.h"

// What a drop or an order command asks for, and the rules that turn a
// landing in a flat list into a new manual order of its view. Pure
// functions of their arguments, any one thread; each is one pass over one
// row group. Refusals are engine::BackendError with status 0.
namespace orvanta::ordering {

// A new manual order of one flat view: the leading part of one row group.
struct ListMove {
  std::string view;              // "today", "smart:<id>"...
  std::vector<std::string> ids;  // in their new order
  std::string storeRevision;     // the library's when it was computed

  friend bool operator==(const ListMove&, const ListMove&) = default;
};

// A drop its target refused.
struct RefusedMove {
  friend bool operator==(const RefusedMove&, const RefusedMove&) = default;
};

// place (a tree move), order (a view order) or refused.
using TaskMove = std::variant<TaskPosition, ListMove, RefusedMove>;

// How a row may be arranged: in the manual order of `view`, among `rows`
// (its group's items in shown order), or in the tree.
struct ListArrangement {
  std::string view;
  list::Rows rows;

  friend bool operator==(const ListArrangement&,
                         const ListArrangement&) = default;
};
struct TreeArrangement {
  friend bool operator==(const TreeArrangement&,
                         const TreeArrangement&) = default;
};
using Arrangement = std::variant<ListArrangement, TreeArrangement>;

// The fixed views whose manual order the engine keeps; every "smart:"
// route is orderable too (isOrderableView).
inline constexpr const auto& orderableViews = list::kOrderableViews;
using list::isOrderableView;

// The order of `view` after `item` lands before or after one of `rows`,
// cut after its last task that is `item` or ranked for the view; none when
// nothing changes. Throws engine::BackendError (status 0) without a store
// revision, when the task is gone, closed, proposed, archived or not among
// the rows, for a landing inside or at the end, and when the target is the
// task itself or not among the rows.
[[nodiscard]] std::optional<ListMove> listMove(
    const engine::LibrarySnapshot& library, const engine::Item& item,
    const TaskLanding& landing, const list::Rows& rows, std::string_view view);

// The move after the last row; none when there are no rows, the task is
// the last one, or listMove refuses.
[[nodiscard]] std::optional<ListMove> listMoveToEnd(
    const engine::LibrarySnapshot& library, const engine::Item& item,
    const list::Rows& rows, std::string_view view);

// With a view, listMove as an order; without, position() as a place. None
// when nothing changes or the rule refuses.
[[nodiscard]] std::optional<TaskMove> taskMove(
    const engine::LibrarySnapshot& library, const engine::Item& item,
    const TaskLanding& landing, std::optional<std::string_view> view,
    const list::Rows& rows);

}  // namespace orvanta::ordering
