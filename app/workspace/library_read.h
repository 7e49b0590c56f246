#pragma once

#include <QCoroTask>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/pair_transport.h"
#include "engine/snapshot.h"

namespace orvanta::workspace {

// Reads the library. With `token` (the entity tag of the snapshot on show)
// it first asks the engine's meta whether anything changed and answers none
// for "not modified"; any other success, or no token, reads the whole
// snapshot with the archive and all closed tasks as asked. Both exchanges
// run inside one exclusive section of `transport`. Throws what the
// exchanges throw (BackendError for a refusal, also of the conditional
// request). `transport` must outlive the task.
[[nodiscard]] QCoro::Task<std::optional<engine::LibrarySnapshot>> readLibrary(
    engine::PairTransport& transport, std::optional<std::string> token,
    bool archive, bool closed);

// The reply of the checklist migration: the tasks whose checklists moved
// out of their notes, and those left as they were.
struct Moved {
  std::vector<std::string> migratedIds;
  std::vector<std::string> skippedIds;

  // Both lists present, of texts; throws core::DecodingError otherwise.
  [[nodiscard]] static Moved fromJson(const nlohmann::json& value);
};

// The notice for `count` tasks that keep their checklist in their notes.
[[nodiscard]] std::string skippedChecklistsNotice(std::size_t count);

}  // namespace orvanta::workspace
