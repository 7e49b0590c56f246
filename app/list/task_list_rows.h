#pragma once

#include <QCoroTask>
#include <optional>
#include <string>

#include "engine/pair_transport.h"
#include "engine/snapshot.h"
#include "list/ordering.h"

namespace orvanta::list {

// The tasks of one list as the command line and the agent tools page
// through them. The rows point into `snapshot`.
struct TaskListRows {
  engine::LibrarySnapshot snapshot;
  Rows items;
  std::string storeRevision;
  std::string today;
};

// Reads the library (the archive only for "archive", closed tasks of every
// day) and takes the tasks of `view` (one of listViewNames or "folder:" and
// a section id; every live task when none) as the list groups them, each
// once, those matching `query`, in the order named `order` (a key of
// orderingsByName). Throws engine::BackendError (status 0) "Unknown sort
// order.", "Unknown list.", "Unknown folder." or "The list could not be
// read." (a read without history), and passes the read's failures on.
[[nodiscard]] QCoro::Task<TaskListRows> taskListRows(
    engine::PairTransport& transport, std::optional<std::string> view,
    std::string order, std::string query);

}  // namespace orvanta::list
