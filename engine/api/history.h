// The undo history over the API: what undo and redo would do, and one step
// back or forward, guarded by the store revision the client last read. The
// store answers for an unreadable library itself, so these routes take no
// readiness check and no operation context.
#ifndef ZORVIL_API_HISTORY_H_
#define ZORVIL_API_HISTORY_H_

#include <optional>
#include <string>
#include <string_view>

#include "api/answer.h"
#include "api/http.h"
#include "api/server.h"
#include "jsonout/writer.h"
#include "store/store.h"

namespace zorvil::api::internal {

// GET /api/v1/history
[[nodiscard]] routeResult getHistory(const Server& server,
                                     const Request& request);
// POST /api/v1/history/undo (direction -1, verb "undo") and
// /api/v1/history/redo (+1, "redo").
[[nodiscard]] routeResult historyStep(const Server& server,
                                      const Request& request, int direction,
                                      std::string_view verb);

// The answer to a peek; none is a store without a journal planner.
[[nodiscard]] routeResult historyPeekAnswer(
    const std::optional<store::HistoryPeek>& peek);
// The answer to a step; none is a store without a journal planner.
[[nodiscard]] routeResult historyStepAnswer(
    const std::optional<store::HistoryStepResult>& step, std::string_view verb);

// {"undo":..,"redo":..,"store_revision":..}
void writeHistoryPeek(jsonout::Writer& w, const store::HistoryPeek& peek);
// The label as a string, or null.
void writeOptionalLabel(jsonout::Writer& w,
                        const std::optional<std::string>& label);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_HISTORY_H_
