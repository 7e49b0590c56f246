#include <memory>
#include <utility>

#include "absl/functional/function_ref.h"
#include "api/server.h"
#include "heap/heap.h"
#include "pool/spare.h"

namespace zorvil::api {

namespace {

// A checked read of a new store; with `model`, the read model over a good
// one. An outcome alone comes without the store revision when `revision`
// is false.
std::pair<CheckedRead, absl::Status> checkedRead(
    const StoreFactory& factory,
    absl::FunctionRef<std::unique_ptr<taskquery::Queries>(
        std::shared_ptr<const store::Snapshot>)>
        model,
    bool outcome_only = false, bool revision = true) {
  const store::Store s = factory();
  absl::StatusOr<store::CheckedRead> read =
      !outcome_only ? s.CheckedReadSnapshot()
      : revision    ? s.CheckedReadOutcome()
                    : s.CheckedReadReadiness();
  // A process that ends after this request keeps no read: the texts and
  // findings the read just let go of are handed back before the answer is
  // built on top of them.
  if (!outcome_only && pool::SpareWorkSkipped()) heap::ReturnFreedNow();
  if (!read.ok()) {
    CheckedRead failed;
    failed.Status =
        std::string(store::StatusText(store::ReadStatus::kUnavailable));
    return {std::move(failed), read.status()};
  }
  CheckedRead out;
  if (read->OK() && read->Snapshot != nullptr) {
    out.Snapshot = read->Snapshot;
    out.Queries = model(std::move(read->Snapshot));
  }
  out.Revision = std::move(read->StoreRevision);
  out.Status = std::string(store::StatusText(read->Status));
  out.Errors = std::move(read->Errors);
  return {std::move(out), absl::OkStatus()};
}

// The outcome of a checked read alone, with the store revision or not.
Reader outcomeOf(StoreFactory factory, bool revision) {
  return [factory = std::move(factory), revision] {
    return checkedRead(
        factory,
        [](std::shared_ptr<const store::Snapshot>) {
          return std::unique_ptr<taskquery::Queries>();
        },
        /*outcome_only=*/true, revision);
  };
}

}  // namespace

Reader NewStoreReader(StoreFactory factory,
                      application::TemporalContextSource temporal_context,
                      std::vector<taskquery::Option> query_options) {
  return [factory = std::move(factory),
          temporal_context = std::move(temporal_context),
          query_options = std::move(query_options)] {
    return checkedRead(
        factory, [&](std::shared_ptr<const store::Snapshot> snapshot) {
          return taskquery::New(std::move(snapshot), temporal_context(),
                                query_options);
        });
  };
}

ModelMaker NewReadModel(std::vector<taskquery::Option> query_options) {
  return [query_options = std::move(query_options)](
             std::shared_ptr<const store::Snapshot> snapshot,
             temporal::Context context) {
    return taskquery::New(std::move(snapshot), std::move(context),
                          query_options);
  };
}

Reader NewStoreChecker(StoreFactory factory) {
  return [factory = std::move(factory)] {
    return checkedRead(factory, [](std::shared_ptr<const store::Snapshot>) {
      return std::unique_ptr<taskquery::Queries>();
    });
  };
}

Reader NewStoreReadiness(StoreFactory factory) {
  return outcomeOf(std::move(factory), /*revision=*/true);
}

Reader NewWriteReadiness(StoreFactory factory) {
  return outcomeOf(std::move(factory), /*revision=*/false);
}

}  // namespace zorvil::api
