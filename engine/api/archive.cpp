/*
 * Serves the two halves of an archive sweep: a preview that lists what would move and carries a
 * fingerprint, and the sweep itself, which must be given that fingerprint back. Both check the
 * request before they ask whether the store is ready, and stop at the first error. The sweep's
 * result passes through archiveSweepFailure, which turns a refusal or a failed write into an error
 * answer; only what it lets through is written as a success.
 */
#include "api/archive.h"

#include <string>
#include <utility>

#include "api/envelope.h"
#include "api/read_failure.h"
#include "api/request.h"
#include "api/write.h"
#include "application/tasks.h"

namespace zorvil::api::internal {
namespace {

using store::ArchiveRefusal;

// Begins with a space because it is appended straight to the end of a sentence.
constexpr std::string_view kNoSweep = " \u2014 the store has no archive sweep.";

// The code says what kind of failure it was, while the reason stays write_failed for each of them,
// so a client can recognise a failed write by the reason alone.
httpError writeFailed(std::string_view code) {
  httpError e = errorOf(code);
  e.Details = pairDetails({{"reason", std::string("write_failed")}});
  return e;
}

// The sweep's fingerprint, untouched: a client sends back exactly the text
// it was given.
checked<std::string> fingerprintOf(const jsonObject& body) {
  // A missing field and an unusable one get different messages; the second covers both a value
  // that is not text and an empty string.
  if (!body.has("fingerprint")) {
    httpError e = errorOf("validation_failed");
    e.Details = fieldDetails({{"fingerprint", {"is required"}}});
    return e;
  }
  std::optional<std::string> given = body.text("fingerprint");
  if (!given || given->empty()) {
    httpError e = errorOf("validation_failed");
    e.Details = fieldDetails({{"fingerprint", {"must be a non-empty string"}}});
    return e;
  }
  return *std::move(given);
}

}  // namespace

// Shared by the preview and by the open_descendants refusal, so a client reads blocked roots in
// the same form from both. No blocks give an empty array, not null.
void writeArchiveBlocks(jsonout::Writer& w,
                        const std::vector<store::ArchiveBlock>& blocks) {
  w.BeginArray();
  for (const store::ArchiveBlock& b : blocks) {
    w.BeginObject();
    w.KeyStr("root_id", b.RootID);
    w.KeyStr("root_title", b.RootTitle);
    w.Key("open_ids");
    w.Strings(b.OpenIDs);
    w.Key("open_titles");
    w.Strings(b.OpenTitles);
    w.EndObject();
  }
  w.EndArray();
}

void writeArchivePreview(jsonout::Writer& w,
                         const store::ArchivePreview& preview) {
  w.BeginObject();
  w.KeyInt("roots", preview.Roots);
  w.KeyInt("descendants", preview.Descendants);
  w.KeyInt("records", preview.Total());
  w.Key("candidate_ids");
  w.Strings(preview.CandidateIDs);
  w.KeyInt("open_descendants", preview.OpenDescendants());
  w.Key("blocked");
  writeArchiveBlocks(w, preview.Blocks);
  w.KeyStr("fingerprint", preview.Fingerprint);
  w.EndObject();
}

// Returns nullopt only when there is neither a refusal nor a failed write; every other result
// becomes an error.
std::optional<httpError> archiveSweepFailure(
    std::string_view stage, const store::ArchiveResult& result) {
  switch (result.Refusal) {
    case ArchiveRefusal::kNone:
      // No refusal does not yet mean success: the sweep may have been accepted and then failed. A
      // failure at the validation stage is reported as store_invalid, one at another stage as
      // unavailable.
      if (!result.Failed) return std::nullopt;
      return writeFailed(stage == "validation" ? "store_invalid"
                                               : "unavailable");
    case ArchiveRefusal::kUnavailable:
      // Only the first detail is passed on, and an empty text stands in when there is none, since
      // front() on an empty list is undefined.
      return storeUnavailable(result.Details.empty() ? std::string_view()
                                                     : result.Details.front());
    case ArchiveRefusal::kPreviewChanged: {
      httpError e = errorOf(
          "conflict", "The archive preview changed; refetch it and retry.");
      // Carries the fingerprint from the sweep's own preview, so the client can see which one it
      // now has to match.
      e.Details = pairDetails({{"reason", std::string("preview_changed")},
                               {"fingerprint", result.Preview.Fingerprint}});
      return e;
    }
    case ArchiveRefusal::kArchiveConflict: {
      httpError e =
          errorOf("conflict",
                  "The archive already holds partial or conflicting copies of "
                  "the candidate ids; live tasks were preserved.");
      // The lambda owns a copy of the ids, so it can still run after the result it was built from
      // is gone.
      e.Details =
          pairDetails({{"reason", std::string("archive_conflict")},
                       {"conflicting_ids",
                        valueWriter{[ids = result.Details](jsonout::Writer& w) {
                          w.Strings(ids);
                        }}}});
      return e;
    }
    case ArchiveRefusal::kOpenDescendants: {
      httpError e = errorOf("conflict",
                            "Closed roots still contain open work; complete, "
                            "cancel, move, or unnest it, then retry.");
      // The blocks are copied into the lambda for the same reason as the ids above; the count is
      // worked out here at once.
      e.Details = pairDetails(
          {{"reason", std::string("open_descendants")},
           {"open_descendants", result.Preview.OpenDescendants()},
           {"blocked",
            valueWriter{[blocks = result.Preview.Blocks](jsonout::Writer& w) {
              writeArchiveBlocks(w, blocks);
            }}}});
      return e;
    }
    case ArchiveRefusal::kUnsupportedSchema: {
      httpError e = errorOf("unsupported_schema_version");
      e.Details = pairDetails({{"supported_version", int64_t{2}}});
      return e;
    }
    // A refusal without a case of its own still ends as an error and cannot pass for a finished
    // sweep.
    default:
      return errorOf("unavailable");
  }
}

routeResult archivePreview(const Server& server, const Request& request,
                           std::string_view request_id) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  if (std::optional<httpError> e = ensureStoreReady(server)) return fail(*e);
  checked<application::OperationContext> context =
      operationContext(server, request_id);
  if (httpError* e = std::get_if<httpError>(&context)) return fail(*e);
  const std::optional<store::ArchivePreview> preview =
      application::ArchivePreview(
          *server.options().App,
          &std::get<application::OperationContext>(context));
  // An empty optional means the store has no sweep at all; a preview with Unavailable set means it
  // has one but cannot answer now. The first has to be ruled out before the preview is read.
  if (!preview) {
    return fail(errorOf(
        "not_implemented",
        "This build cannot preview an archive sweep" + std::string(kNoSweep)));
  }
  if (!preview->Unavailable.empty()) {
    return fail(storeUnavailable(preview->Unavailable));
  }
  jsonout::Writer w;
  writeSuccess(
      w, [&](jsonout::Writer& out) { writeArchivePreview(out, *preview); },
      preview->StoreRevision);
  routeResult r;
  r.Body = std::move(w);
  return r;
}

routeResult archiveSweep(const Server& server, const Request& request,
                         std::string_view request_id) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<jsonObject> body = jsonBody(request);
  if (httpError* e = std::get_if<httpError>(&body)) return fail(*e);
  // A misspelt or extra field is reported before the fingerprint is looked at, so a body with only
  // a wrong name is answered for that name, not for the missing field.
  if (std::optional<httpError> e =
          rejectUnknownFields(std::get<jsonObject>(body), {"fingerprint"})) {
    return fail(*e);
  }
  checked<std::string> fingerprint = fingerprintOf(std::get<jsonObject>(body));
  if (httpError* e = std::get_if<httpError>(&fingerprint)) return fail(*e);
  if (std::optional<httpError> e = ensureStoreReady(server)) return fail(*e);
  checked<application::OperationContext> context =
      operationContext(server, request_id);
  if (httpError* e = std::get_if<httpError>(&context)) return fail(*e);

  // The fingerprint goes to the store with the request instead of being compared here, so a
  // changed preview comes back as a refusal in the result.
  const std::optional<application::SweepOutcome> outcome =
      application::ArchiveSweepMatching(
          *server.options().App, std::get<std::string>(fingerprint),
          &std::get<application::OperationContext>(context));
  if (!outcome) {
    return fail(
        errorOf("not_implemented",
                "This build cannot sweep the archive" + std::string(kNoSweep)));
  }
  const store::ArchiveResult& result = outcome->Result;
  // A store that reports no rollback of its own still told the result.
  const std::string_view stage = outcome->RollbackStage.empty()
                                     ? store::StageText(result.RollbackStage)
                                     : std::string_view(outcome->RollbackStage);
  if (std::optional<httpError> e = archiveSweepFailure(stage, result)) {
    return fail(*e);
  }
  static const std::vector<std::string> kNone;
  // The candidates count as moved only if roots were swept. With Roots at 0 the answer has records
  // 0 and an empty moved_ids, even when the preview lists candidates. kNone is a named vector so
  // that both branches are lvalues and the reference binds without a copy.
  const std::vector<std::string>& moved =
      result.Roots > 0 ? result.Preview.CandidateIDs : kNone;
  jsonout::Writer w;
  writeSuccess(
      w,
      [&](jsonout::Writer& out) {
        out.BeginObject();
        out.KeyInt("roots", result.Roots);
        // Counted from the list itself, so records and the length of moved_ids always agree.
        out.KeyInt("records", static_cast<int64_t>(moved.size()));
        out.Key("moved_ids");
        out.Strings(moved);
        out.EndObject();
      },
      result.StoreRevision);
  routeResult r;
  r.Body = std::move(w);
  return r;
}

}  // namespace zorvil::api::internal
