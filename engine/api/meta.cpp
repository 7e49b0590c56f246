// The plain SHA-256 functions are deprecated in favour of the provider
// interface; see metaDigestFor. Suppressed before any OpenSSL header is read.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "api/meta.h"

#include <openssl/sha.h>

#include <array>
#include <optional>
#include <utility>

#include "api/envelope.h"
#include "api/events.h"
#include "api/read_failure.h"
#include "api/request.h"
#include "buildinfo/buildinfo.h"
#include "record/schema.h"
#include "taskquery/queries.h"
#include "timezones/timezones.h"

namespace zorvil::api::internal {
namespace {

// Each name is written with the value true, in this order, so a change of names or order changes
// the document, its digest and the entity tag. A new name needs 24 raised; a size larger than the
// list would compile and write members with an empty key.
constexpr std::array<std::string_view, 24> kCapabilities = {
    "projects",
    "undo",
    "redo",
    "archive_sweep",
    "events",
    "views",
    "activate",
    "patch_deltas",
    "date_parse",
    "lead_explain",
    "outline",
    "link_filter",
    "archive_fallback",
    "chains",
    "flows",
    "archive_restore",
    "snapshot",
    "import",
    "area_projects",
    "snapshot_closed",
    "batch_decisions",
    "project_filter",
    "approve_delegate",
    "named_agents",
};

void keyStrings(jsonout::Writer& w, std::string_view key,
                const std::vector<std::string>& texts) {
  w.Key(key);
  w.Strings(texts);
}

// The states of one class, in the order of all states.
std::vector<std::string> statesWhere(bool (*in)(std::string_view)) {
  std::vector<std::string> out;
  for (std::string_view s : record::kStateNames) {
    if (in(s)) out.emplace_back(s);
  }
  return out;
}

bool proposed(std::string_view s) {
  return s == record::StateName(record::State::kProposed);
}
bool open(std::string_view s) { return record::IsOpenState(s); }
bool closed(std::string_view s) { return record::IsClosedState(s); }

// The object stands alone, without the data and meta envelope, and the status code and headers
// stay at the defaults of routeResult.
routeResult bare(std::string_view status) {
  routeResult r;
  r.Body.emplace();
  r.Body->BeginObject();
  r.Body->KeyStr("status", status);
  r.Body->EndObject();
  return r;
}

// The revision, ".", and the digest; "" without a revision.
std::string metaTag(std::string_view revision, std::string_view digest) {
  // No tag is built from the digest alone, since it would say nothing about the library. An empty
  // tag is not matched by noneMatch, even for "*".
  if (revision.empty()) return "";
  std::string tag(revision);
  tag += '.';
  tag += digest;
  return tag;
}

// The 200 and the 304 share these headers. The quotes go on here; tags are compared without them.
// With no-cache a client may keep the answer but must ask again before reusing it.
headerMap metaHeaders(std::string_view tag) {
  return {{"cache-control", "no-cache"},
          {"etag", "\"" + std::string(tag) + "\""}};
}

// Body stays unset, so the 304 carries its tag and no document.
routeResult notModified(std::string_view tag) {
  routeResult r;
  r.Status = 304;
  r.Headers = metaHeaders(tag);
  return r;
}

}  // namespace

// The empty list of allowed names makes a query field an error, answered before the fixed body.
routeResult health(const Request& request) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  return bare("ok");
}

routeResult readiness(const Server& server, const Request& request) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  // Only the outcome of the read counts, not its model.
  const auto [read, error] = outcomeReader(server)();
  if (!error.ok() || !read.OK()) return fail(readFailure(read, error));
  return bare("ready");
}

// The text is hashed as it stands, so equal settings must give equal bytes: the members keep a
// fixed order, and nothing that varies between calls may go in.
std::string metaDocument(const Server& server,
                         const std::vector<std::string>& mode_names) {
  const Options& o = server.options();
  const application::Application& app = *o.App;
  jsonout::Writer w;
  w.BeginObject();
  w.KeyStr("api_version", "v1");
  w.KeyStr("server_mode", "loopback");
  w.KeyStr("reads_since", "1.22.0");
  keyStrings(w, "states", taskquery::StateOrder());
  keyStrings(w, "proposed_states", statesWhere(proposed));
  keyStrings(w, "open_states", statesWhere(open));
  keyStrings(w, "closed_states", statesWhere(closed));
  keyStrings(w, "priorities", {"A", "B", "C"});
  keyStrings(w, "delegation_kinds", {"human", "agent"});
  keyStrings(w, "delegation_modes", mode_names);
  keyStrings(w, "delegation_statuses", {"delegated", "ready", "claimed"});
  keyStrings(w, "delegation_agents", app.DelegationAgents());
  w.KeyInt("max_depth", o.MaxDepth);
  w.KeyInt("urgent_days", server.UrgentDays());
  w.KeyStr("timezone", o.Timezone);
  w.KeyInt("time_format", o.TimeFormat);
  w.KeyStr("tzdb_version", timezones::TZDBVersion());
  w.KeyStr("temporal_precision", "minute");
  w.KeyStr("date_order", o.DateOrder);
  w.Key("link_shorthands");
  writeStringMap(w, app.LinkShorthands());
  w.Key("link_systems");
  writeStringMap(w, app.LinkSystems());
  keyStrings(w, "doc_link_patterns", app.DocLinkPatterns());
  w.Key("capabilities");
  w.BeginObject();
  for (std::string_view name : kCapabilities) w.KeyBool(name, true);
  w.EndObject();
  w.EndObject();
  return w.Take();
}

std::string metaDigestFor(std::string_view version, std::string_view revision,
                          std::string_view document) {
  // The plain functions, as journal::Digest uses them: the provider
  // interface would load its tables into the process for this one digest.
  unsigned char md[SHA256_DIGEST_LENGTH];
  const unsigned int len = SHA256_DIGEST_LENGTH;
  SHA256_CTX ctx;
  // The zero byte marks where a text ends: without it version "1" with revision "23" and version
  // "12" with revision "3" would hash alike.
  const char zero = '\0';
  // The chain stops at the first step that fails, and md is read below only when ok holds, so
  // unset bytes are not used.
  const bool ok = SHA256_Init(&ctx) == 1 &&
                  SHA256_Update(&ctx, version.data(), version.size()) == 1 &&
                  SHA256_Update(&ctx, &zero, 1) == 1 &&
                  SHA256_Update(&ctx, revision.data(), revision.size()) == 1 &&
                  SHA256_Update(&ctx, &zero, 1) == 1 &&
                  SHA256_Update(&ctx, document.data(), document.size()) == 1 &&
                  SHA256_Final(md, &ctx) == 1;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Six bytes give the twelve digits; a failed digest gives none, so the
  // tag never matches a client's.
  for (unsigned int i = 0; ok && i < 6 && i < len; ++i) {
    // The high half of the byte goes first: 0xe9 gives e, then 9.
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xF]);
  }
  return out;
}

std::string metaDigest(std::string_view document) {
  return metaDigestFor(buildinfo::Version(), buildinfo::Revision(), document);
}

void writeStringMap(jsonout::Writer& w,
                    const std::map<std::string, std::string>& map) {
  // std::map already holds its keys in byte order.
  w.BeginObject();
  for (const auto& [key, value] : map) w.KeyStr(key, value);
  w.EndObject();
}

routeResult meta(const Server& server, const Request& request) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  const application::Application& app = *server.options().App;
  // The document comes first because its digest is part of the tag. The same string is later sent
  // as it is, so the bytes hashed are the bytes sent.
  const std::string document =
      metaDocument(server, app.DelegationModes()->Modes());
  const std::string digest = metaDigest(document);

  const std::string_view condition = request.Get("If-None-Match");
  // Without the header there is nothing to compare, so the light read is skipped. If the revision
  // cannot be had, the full read below decides the answer.
  if (!condition.empty()) {
    // A light read first: when nothing changed, no parse is needed.
    if (absl::StatusOr<std::string> revision = app.StoreRevision();
        revision.ok()) {
      const std::string tag = metaTag(*revision, digest);
      // The false keeps "*" from matching here, since the revision alone does not show that the
      // library reads.
      if (noneMatch(condition, tag, false)) return notModified(tag);
    }
  }

  // The document needs the outcome and the store revision alone.
  const auto [read, error] = outcomeReader(server)();
  if (!error.ok() || !read.OK()) return fail(readFailure(read, error));
  // Built again from this read, as the library may have changed since the light one; tag and body
  // then name the same state.
  const std::string tag = metaTag(read.Revision, digest);
  // The read has succeeded, so "*" may match now. An empty condition does not match.
  if (noneMatch(condition, tag, true)) return notModified(tag);

  routeResult r;
  r.Headers = metaHeaders(tag);
  r.Body.emplace();
  writeSuccess(
      *r.Body, [&](jsonout::Writer& w) { w.Raw(document); }, read.Revision);
  return r;
}

}  // namespace zorvil::api::internal
