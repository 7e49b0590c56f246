// What the fuzz targets of the engine's front share: the engine as
// zorvil-api builds it, over the shared sandbox, and the properties every
// answer keeps whatever the request.
#ifndef ZORVIL_FUZZ_ENGINE_CHECKS_H_
#define ZORVIL_FUZZ_ENGINE_CHECKS_H_

#include <optional>
#include <string>
#include <string_view>

#include "main/run.h"

namespace zorvil::fuzz {

// The engine over the shared sandbox's library, made on first use; its
// journal lives in the sandbox too.
main::Engine& SharedEngine();

// Puts a small valid library (an Inbox holding a task with a subtask, and
// an archived task) in the sandbox, journal and lock gone.
void ResetLibrary();

// An answer a client can read: a status from 100 to 599 and, when there is
// a body, one JSON value in valid UTF-8. `input` goes into the report.
void CheckAnswer(int status, const std::optional<std::string>& body,
                 std::string_view input);

}  // namespace zorvil::fuzz

#endif  // ZORVIL_FUZZ_ENGINE_CHECKS_H_
