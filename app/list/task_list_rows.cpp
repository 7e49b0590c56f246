/*
 * Turns a view, a sort order name and a search text into an ordered list of item pointers. The
 * order and the list name are checked before the library is read, so a bad one costs no request; a
 * folder id can only be checked against the snapshot. The rows are then collected, filtered and
 * sorted, and go back together with the snapshot they point into.
 */
#include "list/task_list_rows.h"

#include <QString>
#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "engine/backend_error.h"
#include "engine/snapshot_reader.h"
#include "list/list_names.h"
#include "list/row_groups.h"
#include "list/search.h"

namespace orvanta::list {
namespace {

constexpr std::string_view kFolderPrefix = "folder:";

[[noreturn]] void refuse(const char* message) {
  throw engine::BackendError(QString::fromUtf8(message), 0);
}

}  // namespace

QCoro::Task<TaskListRows> taskListRows(engine::PairTransport& transport,
                                       std::optional<std::string> view,
                                       std::string order, std::string query) {
  const auto ordering = orderingsByName().find(order);
  if (ordering == orderingsByName().end()) refuse("Unknown sort order.");
  if (view && !view->starts_with(kFolderPrefix) &&
      std::find(listViewNames.begin(), listViewNames.end(), *view) ==
          listViewNames.end()) {
    refuse("Unknown list.");
  }

  TaskListRows out;
  out.snapshot = co_await engine::SnapshotDecoder::readSnapshot(
      transport, view == "archive", true);
  const engine::LibrarySnapshot& library = out.snapshot;
  // The revision below is taken from the history, so a snapshot without one cannot be answered.
  if (!library.history) refuse("The list could not be read.");
  out.storeRevision = library.history->storeRevision;
  out.today = library.today();

  Rows rows;
  if (!view) {
    rows.reserve(library.items().size());
    for (const engine::Item& item : library.items()) rows.push_back(&item);
  } else {
    if (view->starts_with(kFolderPrefix)) {
      const std::string_view id =
          std::string_view(*view).substr(kFolderPrefix.size());
      const auto& folders = library.folders();
      if (std::none_of(folders.begin(), folders.end(),
                       [&](const engine::Folder& f) { return f.id == id; })) {
        refuse("Unknown folder.");
      }
    }
    // An id met again in a later group is skipped, so an item keeps its first place. The set holds
    // views of ids that live in the snapshot, not copies.
    absl::flat_hash_set<std::string_view> seen;
    for (const GroupRows& group : rowGroups(library, *view, false)) {
      for (const engine::Item* item : group.items) {
        if (seen.insert(item->id).second) rows.push_back(item);
      }
    }
  }
  if (!query.empty()) {
    // The search is built once for all rows; an empty query skips this step and keeps every row.
    const SearchQuery search(query);
    std::erase_if(
        rows, [&](const engine::Item* item) { return !search.matches(*item); });
  }
  out.items = sortedItems(std::move(rows), library, ordering->second);
  co_return out;
}

}  // namespace orvanta::list
