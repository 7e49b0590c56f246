// The archive sweep over the API: a preview of what a sweep would move
// today and what blocks it, and the sweep itself, which moves only the
// plan whose fingerprint the client names.
#ifndef ZORVIL_API_ARCHIVE_H_
#define ZORVIL_API_ARCHIVE_H_

#include <optional>
#include <string_view>
#include <vector>

#include "api/answer.h"
#include "api/errors.h"
#include "api/http.h"
#include "api/server.h"
#include "jsonout/writer.h"
#include "store/archive.h"

namespace zorvil::api::internal {

// GET /api/v1/archive-preview.
[[nodiscard]] routeResult archivePreview(const Server& server,
                                         const Request& request,
                                         std::string_view request_id);
// POST /api/v1/archive-sweeps.
[[nodiscard]] routeResult archiveSweep(const Server& server,
                                       const Request& request,
                                       std::string_view request_id);

// {"roots":..,"descendants":..,"records":..,"candidate_ids":[..],
// "open_descendants":..,"blocked":[..],"fingerprint":..}
void writeArchivePreview(jsonout::Writer& w,
                         const store::ArchivePreview& preview);
// [{"root_id":..,"root_title":..,"open_ids":[..],"open_titles":[..]},..]
void writeArchiveBlocks(jsonout::Writer& w,
                        const std::vector<store::ArchiveBlock>& blocks);

// None for a sweep that moved its plan (or found nothing to move); else the
// error that answers its refusal or failed write. `stage` is the rollback
// stage the store reported: "validation", "write" or "".
[[nodiscard]] std::optional<httpError> archiveSweepFailure(
    std::string_view stage, const store::ArchiveResult& result);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_ARCHIVE_H_
