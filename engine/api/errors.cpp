/*
 * Turns error codes into statuses, messages and response bodies. errorOf looks a code up in one
 * constant table and builds an httpError, to which callers can add details and headers.
 * errorResponse then renders that error as the JSON envelope, with the unavailable error in place
 * of a failure that is not an API error.
 */
#include "api/errors.h"

#include <array>

#include "jsonout/writer.h"

namespace zorvil::api::internal {
namespace {

struct tableEntry {
  std::string_view Code;
  int Status;
  std::string_view Message;
};

constexpr std::array<tableEntry, 16> kErrorTable = {{
    {"malformed_request", 400, "The request is malformed."},
    {"forbidden_origin", 403, "This origin is not allowed to mutate tasks."},
    {"not_found", 404, "No task with that id."},
    {"conflict", 409, "The requested change conflicts with the current task."},
    {"cycle", 409, "A task cannot be moved under itself or a descendant."},
    {"too_deep", 409, "Nesting the task would exceed the maximum depth."},
    {"stale_revision", 412, "The task changed after it was loaded."},
    {"payload_too_large", 413, "The request body is too large."},
    {"import_refused", 422, "The file cannot be imported."},
    {"unsupported_media_type", 415, "Request bodies must be application/json."},
    {"validation_failed", 422, "One or more fields are invalid."},
    {"missing_precondition", 428, "This write requires an If-Match header."},
    {"unsupported_schema_version", 503,
     "The task store declares a schema version this build does not "
     "implement."},
    {"store_invalid", 503, "The task list failed structural validation."},
    {"unavailable", 503, "The task store is unavailable; retry."},
    {"not_implemented", 501,
     "This build does not implement that operation yet."},
}};

// Scans the table in order and returns a pointer into it, valid for the whole run, or null for an
// unknown code.
const tableEntry* find(std::string_view code) {
  for (const tableEntry& e : kErrorTable) {
    if (e.Code == code) return &e;
  }
  return nullptr;
}

}  // namespace

std::string httpError::Error() const {
  return std::to_string(Status) + " " + Code + ": " + Message;
}

std::string errorMessage(std::string_view code) {
  if (const tableEntry* e = find(code)) return std::string(e->Message);
  return "Unspecified error: " + std::string(code) + ".";
}

httpError errorOf(std::string_view code, std::string message) {
  const tableEntry* e = find(code);
  httpError err;
  // A code outside the table still gives a complete error: claim_conflict becomes status 500 with
  // the message "Unspecified error: claim_conflict."
  err.Status = e != nullptr ? e->Status : 500;
  err.Code = std::string(code);
  err.Message = message.empty() ? errorMessage(code) : std::move(message);
  return err;
}

errorAnswer errorResponse(const failure& error, std::string_view request_id) {
  const httpError* api = std::get_if<httpError>(&error);
  // The text of a non-API failure is dropped here, so its internal wording does not reach the
  // client. With an API error the fallback stays a blank object that is not used.
  const httpError fallback =
      api != nullptr ? httpError{} : errorOf("unavailable");
  // Both possible targets outlive this reference: error belongs to the caller and fallback to this
  // call.
  const httpError& e = api != nullptr ? *api : fallback;
  jsonout::Writer w;
  writeError(w, e.Code, e.Message, request_id, e.Details);
  return {e.Status, e.Headers, w.Take()};
}

}  // namespace zorvil::api::internal
