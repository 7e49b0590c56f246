/*
 * Carries a write request from its first checks to its answer. A request gets an operation context
 * and a store check; the outcome of the write then goes to mutationFailure, which gives one error
 * for a refusal, or to taskWriteResponse, which finds the task again and renders it with an etag
 * header. The library after the write comes from the outcome's own snapshot when that is usable,
 * else from a fresh read. Failures travel as the httpError side of a checked value, so callers
 * test that side first. Nothing is kept between calls.
 */
#include "api/write.h"

#include <memory>
#include <optional>
#include <utility>

#include "api/envelope.h"
#include "api/focus.h"
#include "api/read_failure.h"
#include "api/reads.h"
#include "json/text.h"
#include "pool/pool.h"
#include "store/store.h"

namespace zorvil::api::internal {
namespace {

using store::MutationStatus;

// Nothing is escaped, so the text must hold no quotes itself. v1.abc becomes "v1.abc" with its
// quotes, the form patchPrecondition takes back from If-Match.
std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // A text shorter than the prefix gives a shorter piece, which compares unequal; starting at 0,
  // substr cannot throw.
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

checked<application::OperationContext> operationContext(
    const Server& server, std::string_view request_id) {
  absl::StatusOr<application::OperationContext> made =
      application::NewOperationContext(request_id, "api", "");
  // "api" is an accepted source, so a blank request id is what NewOperationContext can refuse
  // here.
  if (!made.ok()) return errorOf("unavailable");
  // With the time pinned in the operation, contextFor returns this value instead of reading a
  // clock again, so one write sees one "now".
  return made->WithTemporalContext(server.options().TemporalContext());
}

checked<CheckedRead> readWithModel(const Server& server) {
  checked<CheckedRead> read = readLibrary(server);
  // A failed read leaves got null and passes through with its own error; only an "ok" read without
  // a model is replaced.
  if (const CheckedRead* got = std::get_if<CheckedRead>(&read);
      got != nullptr && got->Queries == nullptr) {
    return errorOf("unavailable");
  }
  return read;
}

checked<CheckedRead> readSnapshot(const Server& server) {
  std::pair<CheckedRead, absl::Status> got = checker(server)();
  // Two things can fail: the call itself, told by the status, and the library it read, told by
  // OK(). readFailure gets both.
  if (!got.second.ok() || !got.first.OK()) {
    return readFailure(got.first, got.second);
  }
  CheckedRead& read = got.first;
  // The checker may bring a model in place of a snapshot; the model's own snapshot then serves.
  if (read.Snapshot == nullptr && read.Queries != nullptr) {
    read.Snapshot = read.Queries->Snapshot();
  }
  if (read.Snapshot == nullptr) return errorOf("unavailable");
  // read is a reference into the pair, so it would not be moved on return without std::move.
  return std::move(read);
}

std::optional<httpError> ensureStoreReady(const Server& server) {
  // Only the outcome of the read counts here, not its model nor the store
  // revision.
  std::pair<CheckedRead, absl::Status> got = writeReadiness(server)();
  if (!got.second.ok() || !got.first.OK()) {
    return readFailure(got.first, got.second);
  }
  return std::nullopt;
}

namespace {

// Whether the answer reads the store's read-back rather than the files.
bool readBackUsable(const application::Outcome& outcome) {
  // Both are needed, since the revision goes into the answer's meta. A snapshot without a revision
  // counts as no read-back.
  return outcome.ReadSnapshot != nullptr && !outcome.StoreRevision.empty();
}

}  // namespace

checked<libraryAfter> queriesAfter(const Server& server,
                                   const application::Outcome& outcome) {
  libraryAfter out;
  if (readBackUsable(outcome)) {
    out.Queries =
        taskquery::New(outcome.ReadSnapshot, server.options().TemporalContext(),
                       server.options().QueryOptions);
    out.Revision = outcome.StoreRevision;
    return out;
  }
  // readWithModel has already turned a missing model into an error, so Queries is not null on
  // success and resourceAfter may dereference it.
  checked<CheckedRead> read = readWithModel(server);
  if (httpError* e = std::get_if<httpError>(&read)) return std::move(*e);
  CheckedRead& got = std::get<CheckedRead>(read);
  out.Queries = std::move(got.Queries);
  out.Revision = std::move(got.Revision);
  return out;
}

checked<taskAfter> resourceAfter(const Server& server, std::string_view task_id,
                                 const application::Outcome& outcome) {
  taskAfter out;
  // The task's object reads only the records around it: over a large
  // read-back, far less than the items and the outline of every record.
  std::optional<focusedTask> focused;
  if (readBackUsable(outcome)) {
    // focusOn may decline and give nothing; the whole library is then used below. A result with a
    // null Task is different: it means the id was not found.
    focused = focusOn(outcome.ReadSnapshot, task_id,
                      server.options().TemporalContext(),
                      server.options().QueryOptions);
  }
  if (focused) {
    if (focused->Task == nullptr) {
      return errorOf("not_found", "No task with that id.");
    }
    // Called while focused is still complete, because the lines below move its parts away.
    out.Context = focused->context();
    out.Library.Queries = std::move(focused->Queries);
    out.Library.Revision = outcome.StoreRevision;
    out.Revisions = std::move(focused->Library);
    // Task is a plain pointer that owns nothing, so it is to be used only while the snapshots held
    // beside it in out live.
    out.Task = focused->Task;
    return out;
  }
  // The task is written with the live index of the read-back, which needs
  // only its records: it is built while the read model is.
  std::optional<pool::Background<std::unique_ptr<treeIndex>>> index;
  // The same test as in queriesAfter, so index and model come from one snapshot. Without a
  // read-back the snapshot is not known until the fresh read ends, and no index is started.
  if (readBackUsable(outcome)) {
    // The lambda holds its own share of the snapshot, so the records stay alive while the
    // background work reads them.
    index.emplace([snapshot = outcome.ReadSnapshot] {
      return std::make_unique<treeIndex>(snapshot->live_records());
    });
  }
  checked<libraryAfter> library = queriesAfter(server, outcome);
  if (httpError* e = std::get_if<httpError>(&library)) return std::move(*e);
  out.Library = std::move(std::get<libraryAfter>(library));
  out.Revisions = out.Library.Queries->Snapshot();
  // Only the live source is searched, so a task that now stands in the archive alone is answered
  // as not found.
  out.Task = findInSource(*out.Library.Queries, task_id, store::kSourceLive);
  if (out.Task == nullptr) {
    return errorOf("not_found", "No task with that id.");
  }
  // Built on the Queries object that out already owns. That object is on the heap, so returning
  // out moves the pointer and leaves this reference valid.
  out.Context = std::make_unique<resourceContext>(*out.Library.Queries);
  if (index) out.Context->takeLiveIndex(*std::move(index));
  return out;
}

// Does not look for a refusal: the outcome must have passed mutationFailure first. kOK gives
// "changed" true, kNoChange false.
routeResult taskWriteResponse(const Server& server, std::string_view task_id,
                              const application::Outcome& outcome) {
  checked<taskAfter> after = resourceAfter(server, task_id, outcome);
  if (httpError* e = std::get_if<httpError>(&after)) return fail(*e);
  taskAfter& a = std::get<taskAfter>(after);
  jsonout::Writer w;
  writeSuccessWithEffects(
      w, [&](jsonout::Writer& out) { a.Context->writeTask(out, *a.Task); },
      a.Library.Revision, outcome.Status == MutationStatus::kOK,
      outcome.EffectsFor(task_id));
  routeResult r;
  r.Body = std::move(w);
  r.Headers["etag"] = quoted(a.revision());
  return r;
}

void writeEffects(jsonout::Writer& w, const application::Effects& effects) {
  // With nothing to report this would write an empty object, which is why writeSuccessWithEffects
  // asks Any() first.
  w.BeginObject();
  if (effects.Roll) {
    w.Key("rolled");
    w.BeginObject();
    w.KeyStr("from", effects.Roll->From);
    w.KeyStr("to", effects.Roll->To);
    w.EndObject();
  }
  if (!effects.SkippedSteps.empty()) {
    w.Key("skipped_steps");
    w.Strings(effects.SkippedSteps);
  }
  if (!effects.TouchedIDs.empty()) {
    w.Key("touched_ids");
    w.Strings(effects.TouchedIDs);
  }
  w.EndObject();
}

void writeSuccessWithEffects(jsonout::Writer& w,
                             absl::FunctionRef<void(jsonout::Writer&)> data,
                             std::string_view store_revision, bool changed,
                             const application::Effects& effects) {
  w.BeginObject();
  w.Key("data");
  // The callback must write exactly one JSON value, as the key before it is already out.
  data(w);
  w.Key("meta");
  w.BeginObject();
  // An empty revision is written as null, not as an empty string.
  w.KeyStrOrNull("store_revision", store_revision);
  w.KeyBool("changed", changed);
  if (effects.Any()) {
    w.Key("effects");
    writeEffects(w, effects);
  }
  w.EndObject();
  w.EndObject();
}

std::string delegationConflictMessage(std::string_view text) {
  if (json::TrimUnicodeSpace(text).empty()) return errorMessage("conflict");
  // The text goes out untrimmed; trimming only decides whether it is blank.
  return std::string(text);
}

httpError staleRefusal(const Server& server, std::string_view task_id,
                       bool moving) {
  httpError e = errorOf(
      "stale_revision",
      moving ? "The task list changed. Review the order before moving this "
               "task."
             : "");
  if (task_id.empty()) return e;
  checked<CheckedRead> got = readWithModel(server);
  // The refusal stands even when the library cannot be read: the answer is then a 412 without etag
  // and details.
  if (!std::holds_alternative<CheckedRead>(got)) return e;
  // The details are written after this returns, so they keep the read.
  std::shared_ptr<taskquery::Queries> q =
      std::move(std::get<CheckedRead>(got).Queries);
  const store::Item* task = findInSource(*q, task_id, store::kSourceLive);
  if (task == nullptr) return e;
  // Tag and details come from the same read, so the revision in the header fits the task in the
  // body.
  e.Headers["etag"] = quoted(q->Snapshot()->RevisionFor(*task));
  e.Details =
      pairDetails({{"current", valueWriter{[q, task](jsonout::Writer& w) {
                      resourceContext rc(*q);
                      rc.writeTask(w, *task);
                    }}}});
  return e;
}

std::optional<httpError> mutationFailure(const Server& server,
                                         const failureFlags& flags,
                                         const application::Outcome& outcome) {
  if (outcome.OK()) return std::nullopt;
  // All errors are searched before the status is looked at, but the message is the first one.
  // Errors "first" and "this build cannot undo" give not_implemented with the message "first".
  for (const std::string& error : outcome.Errors) {
    if (startsWith(error, "this build cannot")) {
      return errorOf("not_implemented", outcome.FirstError());
    }
  }
  const std::string first = outcome.FirstError();
  switch (outcome.Status) {
    case MutationStatus::kCycle:
      return errorOf("cycle");
    case MutationStatus::kStale:
      return staleRefusal(server, flags.TaskID, flags.Moving);
    case MutationStatus::kInvalid:
      return errorOf("validation_failed",
                     flags.FirstErrorAsMessage ? first : "");
    case MutationStatus::kConflict: {
      const application::DelegationSummary* d = flags.Delegation;
      // The order of the three conflict tests matters: a reservation wins over a holder, and both
      // win over the count of descendants.
      if (d != nullptr && !d->ReservedFor.empty()) {
        httpError e = errorOf("conflict", delegationConflictMessage(first));
        e.Details = pairDetails({{"reserved_for", d->ReservedFor}});
        return e;
      }
      if (d != nullptr && !d->Holder.empty()) {
        httpError e = errorOf("conflict", delegationConflictMessage(first));
        e.Details = pairDetails({{"holder", d->Holder}, {"at", d->At}});
        return e;
      }
      if (outcome.Summary.Descendants > 0) {
        httpError e = errorOf(
            "conflict",
            "The task has descendants; retry with cascade=true to delete "
            "them.");
        e.Details = pairDetails(
            {{"descendants", outcome.Summary.Descendants},
             {"open_descendants", outcome.Summary.OpenDescendants}});
        return e;
      }
      return errorOf("conflict");
    }
    case MutationStatus::kTooDeep: {
      httpError e = errorOf("too_deep");
      e.Details = pairDetails({{"max_depth", server.options().MaxDepth}});
      return e;
    }
    case MutationStatus::kNotFound: {
      // When the write named a parent, the missing id is taken to be the parent's and not the
      // task's.
      if (flags.ParentID.empty()) return errorOf("not_found");
      httpError e =
          errorOf("not_found", "parent_id does not identify a live task.");
      e.Details = pairDetails({{"parent_id", flags.ParentID}});
      return e;
    }
    case MutationStatus::kStoreInvalid:
      return errorOf("store_invalid");
    case MutationStatus::kUnsupportedSchema: {
      httpError e = errorOf("unsupported_schema_version");
      e.Details = pairDetails({{"supported_version", int64_t{2}}});
      return e;
    }
    default:
      // Also takes statuses without a case of their own, such as kSyncDetached.
      return storeUnavailable(first);
  }
}

checked<patchCondition> patchPrecondition(const Request& request) {
  // Trimmed first, so " * " is a wildcard too. An absent or empty header is not, and goes on to
  // ifMatch to be refused.
  if (json::TrimUnicodeSpace(request.Get("If-Match")) == "*") {
    return patchCondition{"", true};
  }
  checked<std::string> revision = ifMatch(request);
  if (httpError* e = std::get_if<httpError>(&revision)) return std::move(*e);
  return patchCondition{std::move(std::get<std::string>(revision)), false};
}

}  // namespace zorvil::api::internal
