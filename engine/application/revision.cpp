/*
 * Answers a store revision query from a store obtained for this one call, directly when that store
 * can report its own revision and otherwise out of a checked read.
 */
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "application/application.h"

namespace zorvil::application {

absl::StatusOr<std::string> Application::StoreRevision() const {
  const std::unique_ptr<Store> store = NewStore();
  if (const auto* reader = dynamic_cast<const RevisionReader*>(store.get())) {
    return reader->StoreRevision();
  }
  absl::StatusOr<store::CheckedRead> read = store->CheckedReadSnapshot();
  if (!read.ok()) return read.status();
  // An empty revision would otherwise pass for a successful answer.
  if (read->StoreRevision.empty()) {
    return absl::UnavailableError("task store unavailable");
  }
  return std::move(read->StoreRevision);
}

}  // namespace zorvil::application
