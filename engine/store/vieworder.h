// The manual order of a view, kept as each task's rank for the view in its
// `ranks` field: replacing the order of a view, or clearing it.
#ifndef ZORVIL_STORE_VIEWORDER_H_
#define ZORVIL_STORE_VIEWORDER_H_

#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace zorvil::store {

inline constexpr size_t kMaxOrderedTasks = 5000;

// Ranks the listed live tasks for the view in the listed order, rewriting
// only the tasks whose rank changes.
MutationResult OrderViewAt(const Store &store, std::string_view view,
                           const std::vector<std::string> &task_ids,
                           std::string_view expected);
// Removes the view's rank from every live task.
MutationResult ClearViewOrderAt(const Store &store, std::string_view view,
                                std::string_view expected);

} // namespace zorvil::store

#endif // ZORVIL_STORE_VIEWORDER_H_
