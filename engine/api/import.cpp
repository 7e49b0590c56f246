/*
 * Answers a request to preview or to apply an import; both take the same path and differ by the
 * `apply` flag. importTasks makes the cheap checks, takes a slot, reads and parses the body, has
 * importRequestOf turn it into a store request and runs that through application::Import. Its
 * result becomes either an error or the proposal's document. The helpers return the first error
 * they meet, and that ends the request. The slots are shared by all requests and guarded by a
 * mutex; one is held from before the body is read, which bounds the bodies in memory.
 */
#include "api/import.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/envelope.h"
#include "api/validate.h"
#include "api/write.h"
#include "application/followups.h"
#include "application/outcome.h"
#include "importer/plan.h"
#include "json/text.h"
#include "jsonout/writer.h"
#include "store/import.h"

namespace zorvil::api::internal {
namespace {

using store::MutationStatus;

constexpr std::string_view kSlotsTaken =
    "Too many imports are being read at once; try again in a moment.";
constexpr std::string_view kStaleImport =
    "The library, the file or the options changed since the preview. "
    "Preview the import again.";
constexpr std::string_view kNotJSON = "The request body is not valid JSON.";
constexpr std::string_view kMustBeString = "must be a string";

// The token belongs to an apply alone, so a preview that sends one is refused for an unknown
// field.
const std::vector<std::string_view>& allowedMembers(bool apply) {
  static const std::vector<std::string_view> preview = {
      "source", "format", "into", "columns", "date_order", "select"};
  static const std::vector<std::string_view> applied = {
      "source", "format", "into", "columns", "date_order", "select", "token"};
  return apply ? applied : preview;
}

// An explicit null counts as absent, so a client may send every member and leave some null.
bool given(const jsonObject& object, std::string_view name) {
  return object.has(name) && !object.isNull(name);
}

// A member that replaces `into` when it is present and not null, and must
// then be a string.
std::optional<httpError> optionalText(const jsonObject& object,
                                      std::string_view name, std::string field,
                                      std::string& into) {
  // `into` is left as it was, so a default set by the caller stands.
  if (!given(object, name)) return std::nullopt;
  std::optional<std::string> text = object.text(name);
  if (!text) return invalidField(std::move(field), std::string(kMustBeString));
  into = *std::move(text);
  return std::nullopt;
}

// Leaves the map empty when no columns are given. Field names are passed on unchecked, and a bad
// header refuses the whole object with the same message as a value that is no object.
std::optional<httpError> readColumns(const jsonObject& body,
                                     std::map<std::string, std::string>& into) {
  if (!given(body, "columns")) return std::nullopt;
  const auto refused = [] {
    return invalidField(
        "columns",
        "must be an object mapping an import field to a column header");
  };
  const std::optional<jsonObject> columns = body.object("columns");
  if (!columns) return refused();
  for (const std::string& field : columns->Keys) {
    // A null header is no header.
    std::optional<std::string> header =
        columns->isNull(field) ? std::nullopt : columns->text(field);
    if (!header) return refused();
    into[field] = *std::move(header);
  }
  return std::nullopt;
}

// Unknown members are refused before any value is read. Strings are taken as they are, without
// checking here that they name a known choice.
std::optional<httpError> readSelection(const jsonObject& body,
                                       importer::Selection& into) {
  if (!given(body, "select")) return std::nullopt;
  const std::optional<jsonObject> select = body.object("select");
  if (!select) return invalidField("select", "must be an object");
  if (std::optional<httpError> e = rejectUnknownFields(
          *select, {"refs", "duplicates", "completed", "ancestors"})) {
    return e;
  }
  if (given(*select, "refs")) {
    std::optional<std::vector<std::string>> refs = select->stringList("refs");
    if (!refs) {
      return invalidField("select.refs", "must be a list of proposal refs");
    }
    into.Refs = *std::move(refs);
  }
  // Pairs each member with the field it fills, so a wrong type is reported under its full name,
  // such as "select.duplicates".
  for (const auto& [name, member] : {std::pair<std::string_view, std::string*>{
                                         "duplicates", &into.Duplicates},
                                     {"completed", &into.Completed},
                                     {"ancestors", &into.Ancestors}}) {
    if (std::optional<httpError> e = optionalText(
            *select, name, "select." + std::string(name), *member)) {
      return e;
    }
  }
  return std::nullopt;
}

// The body's members as the store's request, or the first refused member.
checked<store::ImportRequest> importRequestOf(const Server& server,
                                              const jsonObject& body,
                                              bool apply) {
  store::ImportRequest out;
  out.Apply = apply;
  std::optional<std::string> source =
      given(body, "source") ? body.text("source") : std::nullopt;
  // Absent, null and not a string all end here; an empty string passes.
  if (!source) {
    return invalidField("source", "must be the text of the file to import");
  }
  out.Source = *std::move(source);
  // Set before the loop, so the server's date order holds unless the request names its own.
  out.Options.DateOrder = server.options().DateOrder;
  // The order of the checks decides which error a client with several mistakes sees: source, these
  // three, columns, token, then select.
  for (const auto& [name, member] : {std::pair<std::string_view, std::string*>{
                                         "format", &out.Options.Format},
                                     {"into", &out.Options.Into},
                                     {"date_order", &out.Options.DateOrder}}) {
    if (std::optional<httpError> e =
            optionalText(body, name, std::string(name), *member)) {
      return std::move(*e);
    }
  }
  if (std::optional<httpError> e = readColumns(body, out.Options.Columns)) {
    return std::move(*e);
  }
  if (apply) {
    std::optional<std::string> token =
        given(body, "token") ? body.text("token") : std::nullopt;
    // Trimmed only to find a blank token; what is passed on is the text as sent.
    if (!token || json::TrimUnicodeSpace(*token).empty()) {
      return invalidField("token",
                          "must be the token of the proposal being applied");
    }
    out.Token = *std::move(token);
  }
  if (std::optional<httpError> e = readSelection(body, out.Selection)) {
    return std::move(*e);
  }
  return out;
}

}  // namespace

// With a limit of 0 or less every acquire is refused.
importSlots::importSlots(int64_t limit) : limit_(limit) {}

// Takes a slot if one is free and returns the function that gives it back. It never waits: a full
// house is answered at once with an error that asks for a retry after a second. The returned
// function uses this object, which must outlive it.
checked<importSlots::release> importSlots::acquire() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (open_ < limit_) {
      ++open_;
      // Shared by all copies of the function, so a slot is given back once however often they are
      // called. With 2 slots open, calling two copies of one release leaves 1, not 0.
      auto freed = std::make_shared<bool>(false);
      return release([this, freed] {
        std::lock_guard<std::mutex> lock(mu_);
        if (*freed) return;
        *freed = true;
        --open_;
      });
    }
  }
  httpError e = errorOf("unavailable", std::string(kSlotsTaken));
  e.Details =
      pairDetails({{"reason", std::string("import_limit")}, {"limit", limit_}});
  e.Headers["retry-after"] = "1";
  return e;
}

int64_t importSlots::open() {
  std::lock_guard<std::mutex> lock(mu_);
  return open_;
}

// Reasons without a code of their own become "import_refused"; the exact reason is in the details
// either way.
httpError importRefusal(const Server& server,
                        const importer::Refusal& refusal) {
  std::string_view code = "import_refused";
  if (refusal.Reason == importer::kTooDeep) {
    code = "too_deep";
  } else if (refusal.Reason == importer::kTooLarge) {
    code = "payload_too_large";
  } else if (refusal.Reason == importer::kUnknownDestination) {
    code = "not_found";
  }
  httpError e = errorOf(code, refusal.Message);
  std::vector<detailPair> details = {{"reason", refusal.Reason}};
  // A line of 0 means that the refusal concerns no particular line, so none is reported.
  if (refusal.Line > 0) details.push_back({"line", int64_t{refusal.Line}});
  if (refusal.Reason == importer::kTooDeep) {
    details.push_back({"max_depth", server.options().MaxDepth});
  }
  e.Details = pairDetails(std::move(details));
  return e;
}

routeResult importTasks(const Server& server, const Request& request,
                        bool apply) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  // A request of the wrong type costs neither a slot nor a read.
  if (mediaType(request) != "application/json") {
    return fail(errorOf("unsupported_media_type"));
  }
  // Taken before the body is read; a slot taken later would let any number of bodies into memory.
  checked<importSlots::release> slot = server.ImportSlots().acquire();
  if (httpError* e = std::get_if<httpError>(&slot)) {
    // Dropped as it comes, so the busy answer holds no body in memory.
    discardBodyWithin(request, kImportBodyLimit);
    return fail(*e);
  }
  // Declared before the body and the result, so on every return it is destroyed after them and the
  // slot is freed last.
  const slotHold hold(std::get<importSlots::release>(std::move(slot)));

  // Read only now, from the request's own stream, so that the slots bound
  // the bodies held at once.
  checked<jsonObject> parsed = [&]() -> checked<jsonObject> {
    // Inside the lambda, so the raw bytes are freed once parsed and only the object stays for the
    // import.
    checked<std::optional<std::string>> read =
        readBodyWithin(request, kImportBodyLimit);
    if (httpError* e = std::get_if<httpError>(&read)) return std::move(*e);
    const std::optional<std::string>& bytes =
        std::get<std::optional<std::string>>(read);
    if (!bytes) return errorOf("malformed_request", std::string(kNotJSON));
    return parseJSONObject(*bytes);
  }();
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  const jsonObject& body = std::get<jsonObject>(parsed);
  if (std::optional<httpError> e =
          rejectUnknownFields(body, allowedMembers(apply))) {
    return fail(*e);
  }
  checked<store::ImportRequest> made = importRequestOf(server, body, apply);
  if (httpError* e = std::get_if<httpError>(&made)) return fail(*e);

  const store::ImportResult result = application::Import(
      *server.options().App, std::get<store::ImportRequest>(std::move(made)));
  // Looked at before the status, as a refusal carries its own reason and line.
  if (result.Refusal) return fail(importRefusal(server, *result.Refusal));
  // Answered ahead of the general failures so that the client is told to preview again.
  if (result.Status == MutationStatus::kStale) {
    return fail(errorOf("stale_revision", std::string(kStaleImport)));
  }
  // Seen through its base, the import result goes through the same failure mapping as other
  // mutations.
  const application::Outcome outcome(
      static_cast<const store::MutationResult&>(result));
  if (std::optional<httpError> e =
          mutationFailure(server, {.FirstErrorAsMessage = true}, outcome)) {
    return fail(*e);
  }
  // Both documents are made from the proposal the file was planned into.
  if (!result.Proposal) return fail(errorOf("unavailable"));

  jsonout::Writer w;
  if (apply) {
    const application::ImportAppliedDocument applied =
        application::ImportApplied(result);
    writeSuccessWithEffects(w, [&](jsonout::Writer& out) { applied.JSON(out); },
                            result.StoreRevision,
                            result.Status == MutationStatus::kOK, {});
  } else {
    writeSuccess(
        w, [&](jsonout::Writer& out) { result.Proposal->JSON(out); },
        result.StoreRevision);
  }
  routeResult r;
  r.Body = std::move(w);
  // HTTP wants an entity tag in quotes: revision abc is sent as "abc".
  r.Headers["etag"] = "\"" + result.StoreRevision + "\"";
  return r;
}

}  // namespace zorvil::api::internal
