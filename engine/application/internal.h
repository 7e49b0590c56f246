// What the commands of the layer share: the temporal context and "today" of
// an operation, the checked read behind every read result, the refusals of
// an unsupported schema and of a rollback, the lookup of a task by id and
// the delegation key.
#ifndef ZORVIL_APPLICATION_INTERNAL_H_
#define ZORVIL_APPLICATION_INTERNAL_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "application/application.h"
#include "application/outcome.h"
#include "application/read.h"
#include "application/store.h"
#include "store/snapshot.h"
#include "taskquery/queries.h"
#include "temporal/temporal.h"

namespace zorvil::application::internal {

// contextFor and mintDelegationKey are declared with Application, which
// lets them read its sources.

// The civil date "YYYY-MM-DD" of contextFor.
std::string today(const Application& app, const OperationContext* operation);

// A checked read with the read model built over it when it is sound.
struct checkedSnapshot {
  ReadStatus Status = ReadStatus::kUnavailable;
  std::unique_ptr<taskquery::Queries> Queries;  // only with "ok"
  std::string StoreRevision;
  std::vector<store::Entry> Errors;  // not with "ok"
  std::vector<store::Entry> Warnings;
};
checkedSnapshot readChecked(const Application& app,
                            const OperationContext* operation);

// Runs `query` (read model -> optional value) on a checked read: "ok" with
// the value, "not_found" without one, or the read's failure.
template <typename T, typename Query>
ReadResult<T> checkedQuery(const Application& app,
                           const OperationContext* operation, Query query) {
  checkedSnapshot read = readChecked(app, operation);
  ReadResult<T> out;
  out.Status = read.Status;
  out.StoreRevision = std::move(read.StoreRevision);
  out.Errors = std::move(read.Errors);
  out.Warnings = std::move(read.Warnings);
  if (read.Queries != nullptr) {
    std::optional<T> value = query(*read.Queries);
    if (value) {
      out.Data = std::move(value);
    } else {
      out.Status = ReadStatus::kNotFound;
    }
  }
  return out;
}

// A library that cannot be read, or that a newer version wrote, refuses the
// command; none for a sound or merely invalid library.
std::optional<Outcome> unsupportedSchemaRefusal(const Store& store);

// The outcome of a failed write that the store put back; none when it
// reported no rollback.
std::optional<Outcome> rollbackOutcome(const Store& store);

// The first live item with the id, else, with the archive, the first
// archived one.
std::optional<store::Item> findByID(const taskquery::Queries& queries,
                                    std::string_view id, bool include_archive);

}  // namespace zorvil::application::internal

#endif  // ZORVIL_APPLICATION_INTERNAL_H_
