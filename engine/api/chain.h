// PUT and DELETE /api/v1/chains/<id>: set the chain that starts at a task,
// or dissolve the chain it belongs to. Guarded by the store revision, since
// a chain spans several tasks.
#ifndef ZORVIL_API_CHAIN_H_
#define ZORVIL_API_CHAIN_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/answer.h"
#include "api/errors.h"
#include "api/http.h"
#include "api/request.h"
#include "api/server.h"
#include "store/chain.h"

namespace zorvil::api::internal {

[[nodiscard]] routeResult changeChain(const Server& server,
                                      const Request& request,
                                      std::string_view id);

// The steps and `repeat` of a chain body into the change; the first fault
// as one 422.
[[nodiscard]] std::optional<httpError> chainStepsFrom(
    const jsonObject& body, store::ChainChange& change);

// The value of a raw JSON number written as an integer within 64 bits;
// none for fractions, exponents, other kinds and values out of range.
[[nodiscard]] std::optional<int64_t> jsonInteger(std::string_view raw);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_CHAIN_H_
