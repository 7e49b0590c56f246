// Installing a combined library. A combination that moves tasks into the
// archive and others out of it goes through a staged library that only
// brings tasks out, so that each install moves tasks one way.
#ifndef ZORVIL_STORE_REJOIN_STAGE_H_
#define ZORVIL_STORE_REJOIN_STAGE_H_

#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "store/library_lock.h"
#include "store/rejoin_combine.h"
#include "store/store.h"

namespace zorvil::store::internal {

struct rejoinStage {
  RejoinRecords Live;
  std::optional<RejoinRecords> Archive;
  journal::Snapshot Texts;  // the staged library's texts
  bool Staged = false;      // an intermediate library is needed
  bool OK = false;          // false: no safe way was found
};

// From the device's records to the target's; null archive lists are no
// archive file. Only a staged answer holds records: without staging the
// target is installed as it is.
[[nodiscard]] rejoinStage stageRejoin(const Store& store,
                                      const RejoinRecords& deviceLive,
                                      const RejoinRecords* deviceArchive,
                                      const RejoinRecords& targetLive,
                                      const RejoinRecords* targetArchive);

// Ids behind the outline problems the staged library has and neither the
// device nor the target has: a misplaced project and its parent, or the
// sections of a repeated title. Sorted; an id may repeat.
[[nodiscard]] std::vector<std::string> stageProblemIDs(
    const RejoinRecords& stagedLive, const RejoinRecords& deviceLive,
    const RejoinRecords& targetLive);

// Installs the target, through the staged texts when given, each step a
// "sync library" step. When the second step fails, the texts it started
// from are installed again, so that the library is not left halfway.
[[nodiscard]] bool installStaged(const Store& store,
                                 const ExclusiveLockHeld& lock,
                                 const journal::Snapshot& current,
                                 const std::optional<journal::Snapshot>& staged,
                                 const journal::Snapshot& target);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_REJOIN_STAGE_H_
