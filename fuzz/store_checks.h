// The properties every store write must keep, checked around one write:
// a refused write leaves both files byte-identical, an accepted one leaves a
// live file that validates (and a library that reads clean when it read
// clean before), and undo then redo gives back the exact texts.
#ifndef ZORVIL_FUZZ_STORE_CHECKS_H_
#define ZORVIL_FUZZ_STORE_CHECKS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox.h"
#include "store/store.h"

namespace zorvil::fuzz {

// A checked read of the store, with its properties: it answers, and a
// read that is not "ok" names a reason.
store::ReadStatus CheckedRead(const store::Store& store);

// Runs `write` between the checks above and answers its status. With
// `undo_redo` off an accepted write stays applied without the round trip.
store::MutationStatus CheckedWrite(
    Sandbox& sandbox, const store::Store& store, std::string_view what,
    const std::function<store::MutationResult()>& write, bool undo_redo = true);

// One undo (step -1) or redo (+1): an "ok" step leaves texts another step
// back undoes again exactly; any other outcome leaves the files alone.
store::HistoryOutcome CheckedHistoryStep(Sandbox& sandbox,
                                         const store::Store& store, int step);

// The ids of the live records that have one (tasks only, or every record),
// in file order; writes address their targets by index into this list so
// that damaged files still name tasks they hold.
std::vector<std::string> RecordIDs(std::string_view live, bool tasks_only);

// The id at `index` modulo the size of the list; `fallback` when empty.
std::string Pick(const std::vector<std::string>& ids, size_t index,
                 std::string_view fallback);

}  // namespace zorvil::fuzz

#endif  // ZORVIL_FUZZ_STORE_CHECKS_H_
