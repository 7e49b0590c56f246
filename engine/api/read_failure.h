// The answer every route gives when its validated read of the library
// failed.
#ifndef ZORVIL_API_READ_FAILURE_H_
#define ZORVIL_API_READ_FAILURE_H_

#include <string_view>

#include "absl/status/status.h"
#include "api/errors.h"
#include "api/server.h"

namespace zorvil::api::internal {

// Always 503. The read's error is looked at before its status: a lock
// timeout keeps the store's own message, so a client learns who holds the
// library; every other problem gets the table's message for its code.
[[nodiscard]] httpError readFailure(const CheckedRead& read,
                                    const absl::Status& error);

// The server's reader of reads that need no read model: Check, else Read.
[[nodiscard]] const Reader& checker(const Server& server);
// The reader of reads that need only the outcome and the store revision:
// Ready, else the checker. It answers from a kept write's outcome without
// waiting for the snapshot of the new bytes.
[[nodiscard]] const Reader& outcomeReader(const Server& server);
// The reader of a write's readiness check, which needs the outcome alone:
// WriteReady, else the outcome reader.
[[nodiscard]] const Reader& writeReadiness(const Server& server);

// 503 "unavailable" for the store's message of why it could not reach the
// library: a lock timeout's text is told as it is, any other message gets
// the table's, with the reason in details when the store knew it.
[[nodiscard]] httpError storeUnavailable(std::string_view message);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_READ_FAILURE_H_
