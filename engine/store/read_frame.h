// The read frame: one file read and, when asked, validated, and the
// snapshot, items and revisions built from both files' records.
#ifndef ZORVIL_STORE_READ_FRAME_H_
#define ZORVIL_STORE_READ_FRAME_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "check/check.h"
#include "record/delegation.h"
#include "record/record.h"
#include "store/read_memo.h"
#include "store/snapshot.h"
#include "store/store.h"

namespace zorvil::store::internal {

// What a snapshot makes of the archive file. It follows from the archive's
// bytes alone, so snapshots of one archive text share it, across writes of
// the live file; the items and the revision index are made when first
// asked for.
struct ArchivePart {
  // The parse the records are part of, when they were read as one.
  std::shared_ptr<const record::Result> Parse;
  // Null only while the records wait in `Text`: read through records().
  std::shared_ptr<const std::vector<record::Record>> Records;
  // The text the records wait in, parsed when they are first asked for;
  // most requests read nothing of the archive. A read in a process that
  // ends after its request keeps it instead of the records, which take
  // about three times the bytes, with the delegation traces taken as it
  // was checked. A long-lived one over an archive whose check is known
  // shares the kept text and parses nothing before it is asked.
  std::shared_ptr<const std::string> Text;
  // Set with `Text`, before the part is shared.
  bool Waits = false;
  std::once_flag Parsed;
  std::atomic<bool> Made{false};  // the records of `Text` are there
  std::once_flag Traced;
  std::vector<DelegationTrace> Traces;
  std::once_flag Itemized;
  std::vector<Item> Items;
  std::once_flag Indexed;
  std::unique_ptr<FileRevisionIndex> Index;  // over Records
  // Whether a read asked for the records, the items or a revision: only
  // then is the part worth keeping through a write.
  std::atomic<bool> Asked{false};

  const std::vector<record::Record>& records();
  const std::vector<DelegationTrace>& traces();
  // The parse, none while the records wait: asking parses nothing.
  std::shared_ptr<const record::Result> parseIfMade() const;
  // Whether it holds records no read asked for, not worth holding through
  // a series of writes that never read them.
  bool unaskedRecords() const;
};

// One file as read: `content` is absent only for a missing file; `records`
// absent for a missing, empty or non-UTF-8 file; `errors` and `warnings`
// present exactly when validation was asked for.
struct ReadSource {
  std::optional<std::string> Content;
  std::optional<std::vector<record::Record>> Records;
  std::optional<std::vector<check::Entry>> Errors;
  std::optional<std::vector<check::Entry>> Warnings;
};

// Both files' bytes, taken under the shared lock, which is let go before
// anything is made of them; none for a missing file (and for the archive
// when not asked for). A lock or read failure is the error.
using LibraryTexts = FileTexts;
absl::StatusOr<LibraryTexts> readLibraryTexts(const Store& store,
                                              bool include_archive);

// A file's bytes as a read takes them (none: no file), unless it holds
// exactly `kept` (null: not known), which `*held` then says; nothing is
// copied for it.
absl::StatusOr<std::optional<std::string>> readTextAgainst(
    const std::string& path, const std::shared_ptr<const std::string>& kept,
    bool* held);

// A missing file is no error ("file not found" among the errors when it is
// required and validated); any other open or read failure is.
absl::StatusOr<ReadSource> captureReadSource(
    const std::string& path, bool missing_allowed, bool validate,
    const record::ModeVocabulary& modes);
// Fails only when a task revision cannot be computed.
absl::StatusOr<std::shared_ptr<const Snapshot>> buildReadSnapshot(
    bool archive_loaded, ReadSource live, ReadSource archive);

std::vector<Item> buildItems(const std::vector<record::Record>& records,
                             std::string_view source);
Item buildItem(const record::Record& record, std::string_view source);

// The checked read of a live text a write made and validated (its check,
// its parse), over the archive part and check of an earlier read of the
// archive text the files still hold: what a checked read of the same bytes
// gives, without reading either again. None when the write's text would
// not read as OK. `earlier_live`, when given, is the live revision index of
// the records the write replaced.
// `earlier_items`, when given, is where the snapshot of those records left
// its live items.
std::optional<CheckedRead> writtenRead(
    const check::Result& live_check,
    std::shared_ptr<const record::Result> live_parse,
    const check::Result& archive_check, std::shared_ptr<ArchivePart> archive,
    std::string store_revision,
    std::shared_ptr<const EarlierIndex> earlier_live = nullptr,
    std::shared_ptr<LeftItems> earlier_items = nullptr);

// The live items a snapshot left as it went, with the records they were
// made of: the snapshot of the records a write put in their place keeps
// the item of each task record found unchanged instead of making it again.
struct LeftItems {
  std::mutex Mu;
  bool Left = false;
  std::vector<Item> Items;
  std::shared_ptr<const std::vector<record::Record>> Records;
  uint64_t From = 0;  // the serial of the snapshot that left them
};

// The items of `records`, those of task records unchanged from `left`'s
// taken from it (once: it is emptied). With `kept`, which items were taken
// over (1) and, in `from`, the serial of the snapshot that left them; none
// when all were made afresh.
std::vector<Item> itemsAfter(LeftItems& left,
                             const std::vector<record::Record>& records,
                             std::vector<char>* kept = nullptr,
                             uint64_t* from = nullptr);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_READ_FRAME_H_
