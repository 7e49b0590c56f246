/*
 * Looks up one project view by section id through checkedQuery, which turns an empty optional into
 * "not_found".
 */
#include "application/project_read.h"

#include <optional>
#include <utility>

#include "application/internal.h"

namespace zorvil::application {

ReadResult<taskquery::ProjectView> ProjectResult(
    const Application& app, const OperationContext* operation,
    std::string_view section_id) {
  return internal::checkedQuery<taskquery::ProjectView>(
      app, operation,
      [section_id](taskquery::Queries& queries)
          -> std::optional<taskquery::ProjectView> {
        auto [view, found] = queries.ProjectView(section_id);
        if (!found) return std::nullopt;
        // The explicit move is needed because a structured binding is not moved implicitly on
        // return.
        return std::move(view);
      });
}

}  // namespace zorvil::application
