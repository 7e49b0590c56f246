// Combining two libraries task by task: each side indexed by id, the
// version picked for each id, and why a pick cannot be placed.
#ifndef ZORVIL_STORE_REJOIN_COMBINE_H_
#define ZORVIL_STORE_REJOIN_COMBINE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "journal/journal.h"
#include "record/record.h"
#include "store/rejoin_review.h"
#include "store/store.h"

namespace zorvil::store::internal {

// One side by id. The records are viewed in the lists the index was built
// from, which must outlive it.
struct rejoinIndex {
  // An archive record replaces a live record of the same id.
  absl::flat_hash_map<std::string, const record::Record*> ByID;
  // kSourceLive or kSourceArchive; an id in both files is archived.
  absl::flat_hash_map<std::string, std::string_view> Sources;
  // Live ids in file order, then archive ids; records without an id left out.
  std::vector<std::string> IDs;
};

[[nodiscard]] rejoinIndex indexRejoin(
    const std::vector<record::Record>& live,
    const std::vector<record::Record>& archive);

// The version of one id chosen for the combined library, written as it is.
struct rejoinPick {
  const record::Record* Row = nullptr;
  bool Archive = false;
  std::string Side;  // "device" or "library"
};

using RejoinPicks = absl::flat_hash_map<std::string, rejoinPick>;

// Why the picked `id` found no place under its parent.
[[nodiscard]] RejoinIssue unplacedIssue(const std::string& id,
                                        const RejoinPicks& picks);

using RejoinRecords = std::vector<record::Record>;

// One file of a combined library: the picked rows with this file's archive
// flag, each under its chosen parent, the library's order winning for ids
// both files hold and a device-only id kept after the device neighbour
// before it. The meta record opens it. Unplaced are the picks whose parent
// chain does not reach the top level, in id order.
struct rejoinFile {
  RejoinRecords Records;
  std::vector<std::string> Unplaced;
};
[[nodiscard]] rejoinFile arrangeFile(const RejoinPicks& picks, bool archive,
                                     const RejoinRecords& libraryFile,
                                     const RejoinRecords& deviceFile);

// Both files of the combined library; the archive list is none when neither
// side has an archive file and nothing is picked for one. The sides' lists
// give only the order; a null archive list is no archive file.
struct rejoinArrangement {
  RejoinRecords Live;
  std::optional<RejoinRecords> Archive;
  std::vector<std::string> Unplaced;  // sorted
};
[[nodiscard]] rejoinArrangement arrangeRejoin(
    const RejoinPicks& picks, const RejoinRecords& libraryLive,
    const RejoinRecords* libraryArchive, const RejoinRecords& deviceLive,
    const RejoinRecords* deviceArchive);

// The issues of a combined library: every error of the written files' own
// checks, then each outline problem that the device and the library do not
// both have already. Unsorted. `written`, when given, receives the texts
// the checks read (both, when the records could be written).
[[nodiscard]] std::vector<RejoinIssue> rejoinCheck(
    const Store& store, const RejoinRecords& live, const RejoinRecords* archive,
    const RejoinRecords& deviceLive, const RejoinRecords& libraryLive,
    journal::Snapshot* written = nullptr);

// The writer's texts of the records; a null archive list gives no archive.
[[nodiscard]] absl::StatusOr<journal::Snapshot> snapshotOf(
    const RejoinRecords& live, const RejoinRecords* archive);

// The texts of a combined library: the library's pair as received, else
// this device's texts as they are, when the combination writes the same;
// else the writer's texts.
[[nodiscard]] absl::StatusOr<journal::Snapshot> rejoinSnapshot(
    const Store& store, const RejoinRecords& live, const RejoinRecords* archive,
    const journal::Snapshot& device, const SyncPair& library);
// The same of the writer's texts of the combined records.
[[nodiscard]] journal::Snapshot rejoinSnapshot(const Store& store,
                                               journal::Snapshot target,
                                               const journal::Snapshot& device,
                                               const SyncPair& library);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_REJOIN_COMBINE_H_
