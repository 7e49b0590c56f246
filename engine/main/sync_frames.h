// Sync frames: request lines of the JSON-lines bridge that hand the engine
// plain library pairs to export, merge or rejoin. They bypass the request
// handler and call the command layer directly. Objects the frames build
// have their members in alphabetical order; pairs, reviews and records keep
// their own order.
#ifndef ZORVIL_MAIN_SYNC_FRAMES_H_
#define ZORVIL_MAIN_SYNC_FRAMES_H_

#include <optional>
#include <string>
#include <string_view>

#include "absl/functional/function_ref.h"
#include "main/run.h"
#include "main/stdio.h"
#include "store/rejoin_review.h"
#include "store/sync.h"

namespace zorvil::main {

// The reply to a sync line: "export", "merge", or one of the rejoin
// frames. Its entity tag is always empty.
[[nodiscard]] Reply syncFrame(const Engine& engine, const SyncCall& call);
// "review", "join", "restore" and "recovery".
[[nodiscard]] Reply rejoinFrame(const Engine& engine, const SyncCall& call);

namespace internal {

// Takes one member of an object: false for an unknown member or a value it
// cannot take.
using memberTarget =
    absl::FunctionRef<bool(std::string_view key, std::string_view raw)>;
// The text is exactly one JSON value (white space around it allowed) that
// decodes into the target: null, or an object whose every member the
// target takes. A repeated member counts with its last value.
[[nodiscard]] bool strictObject(std::string_view raw, memberTarget target);

// A library pair with exactly live (a non-empty string), archive (a string
// or null, present) and revision (a non-empty string).
[[nodiscard]] std::optional<store::SyncPair> decodePair(std::string_view raw);

// The reply of "join" and "restore".
[[nodiscard]] Reply rejoinPairResponse(const store::RejoinResult& result);
// The error reply of a rejoin status, with what the review tells of it.
[[nodiscard]] Reply rejoinError(std::string_view status,
                                const store::RejoinReview& review);

}  // namespace internal

}  // namespace zorvil::main

#endif  // ZORVIL_MAIN_SYNC_FRAMES_H_
