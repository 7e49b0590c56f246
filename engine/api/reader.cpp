#include <utility>

#include "api/server.h"

namespace zorvil::api {

Reader NewStoreReader(StoreFactory factory,
                      application::TemporalContextSource temporal_context,
                      std::vector<taskquery::Option> query_options) {
  return [factory = std::move(factory),
          temporal_context = std::move(temporal_context),
          query_options = std::move(
              query_options)]() -> std::pair<CheckedRead, absl::Status> {
    const store::Store s = factory();
    absl::StatusOr<store::CheckedRead> read = s.CheckedReadSnapshot();
    if (!read.ok()) {
      CheckedRead failed;
      failed.Status =
          std::string(store::StatusText(store::ReadStatus::kUnavailable));
      return {std::move(failed), read.status()};
    }
    CheckedRead out;
    if (read->OK()) {
      out.Queries =
          taskquery::New(read->Snapshot, temporal_context(), query_options);
    }
    out.Revision = std::move(read->StoreRevision);
    out.Status = std::string(store::StatusText(read->Status));
    out.Errors = std::move(read->Errors);
    return {std::move(out), absl::OkStatus()};
  };
}

}  // namespace zorvil::api
