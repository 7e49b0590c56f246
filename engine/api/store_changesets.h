// The changeset source the engine hands its write routes: every call a new
// store of the library, so no state is kept between writes.
#ifndef ZORVIL_API_STORE_CHANGESETS_H_
#define ZORVIL_API_STORE_CHANGESETS_H_

#include <functional>
#include <memory>

#include "api/server.h"

namespace zorvil::api {

[[nodiscard]] std::function<std::unique_ptr<Changesets>()> StoreChangesets(
    StoreFactory factory);

}  // namespace zorvil::api

#endif  // ZORVIL_API_STORE_CHANGESETS_H_
