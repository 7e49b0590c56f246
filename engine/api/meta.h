// The health, readiness and meta routes: whether the engine answers,
// whether the library reads, and what this engine offers, with an entity
// tag that lets a client poll for changes cheaply.
#ifndef ZORVIL_API_META_H_
#define ZORVIL_API_META_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/answer.h"
#include "api/http.h"
#include "api/server.h"
#include "jsonout/writer.h"

namespace zorvil::api::internal {

// GET /healthz: {"status":"ok"} without touching the library.
routeResult health(const Request& request);
// GET /readyz: {"status":"ready"} when the library passes a checked read.
routeResult readiness(const Server& server, const Request& request);
// GET /api/v1/meta: the enveloped document, or 304 when If-None-Match
// still names its tag.
routeResult meta(const Server& server, const Request& request);

// The meta document; it depends on the build, the configuration and the
// zone data only, never on the library or the clock.
[[nodiscard]] std::string metaDocument(
    const Server& server, const std::vector<std::string>& mode_names);
// The first 12 hex digits of SHA-256 over the engine's version, a zero
// byte, its build revision, a zero byte and the document.
[[nodiscard]] std::string metaDigest(std::string_view document);
// The same for another build, to show the build takes part.
[[nodiscard]] std::string metaDigestFor(std::string_view version,
                                        std::string_view revision,
                                        std::string_view document);

// The map as one object, keys in byte order; {} when empty.
void writeStringMap(jsonout::Writer& w,
                    const std::map<std::string, std::string>& map);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_META_H_
