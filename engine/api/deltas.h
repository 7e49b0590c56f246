// PATCH of one task: plain members replace values, placement moves the
// task, and the delta members add or remove tags and contexts or append to
// the body, relative to what the task holds when the store applies them.
// The whole body becomes one store changeset.
#ifndef ZORVIL_API_DELTAS_H_
#define ZORVIL_API_DELTAS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/answer.h"
#include "api/errors.h"
#include "api/http.h"
#include "api/request.h"
#include "api/server.h"
#include "store/patch.h"

namespace zorvil::api::internal {

// PATCH /api/v1/tasks/<id>.
[[nodiscard]] routeResult updateTask(const Server& server,
                                     const Request& request,
                                     std::string_view id,
                                     std::string_view request_id);

// The checks of the five delta members; one entry per field, its reasons in
// order.
[[nodiscard]] std::optional<httpError> validatePatchDeltas(
    const jsonObject& body);
// The text `append_body` stands for; none when it holds no usable value.
[[nodiscard]] std::optional<std::string> appendedText(const jsonObject& body);
// At most a tag_delta change and then a body_append change.
[[nodiscard]] std::vector<store::Change> deltaChanges(const jsonObject& body);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_DELTAS_H_
