// The last checked read of a store and of its copies, kept for the next
// read of the same bytes: a long-lived engine answers files that did not
// change without reading them into records or checking them again. It is
// found by the exact bytes of both files, so a changed byte is a miss. One
// read is kept, with the two texts it was made of; it goes once unused for
// a while. Safe to use from several threads.
#ifndef ZORVIL_STORE_READ_MEMO_H_
#define ZORVIL_STORE_READ_MEMO_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "check/check.h"
#include "record/record.h"
#include "store/snapshot.h"

namespace zorvil::store::internal {

// Both files' bytes as one read took them; none for a file not there.
struct FileTexts {
  std::optional<std::string> Live;
  std::optional<std::string> Archive;
};

class ReadMemo {
 public:
  // The kept read when it was made of exactly these texts.
  [[nodiscard]] std::optional<CheckedRead> Find(const FileTexts& texts,
                                                absl::Time now);
  // The same for a caller that needs only the outcome: a kept read with no
  // snapshot, such as a write's, answers too.
  [[nodiscard]] std::optional<CheckedRead> FindOutcome(const FileTexts& texts,
                                                       absl::Time now);
  // The texts of the kept read, null for a file not there; `Any` is false
  // when nothing is kept. A reader compares the files with them as it
  // reads them, and holds no copy of files that did not change.
  struct KeptTexts {
    std::shared_ptr<const std::string> Live;
    std::shared_ptr<const std::string> Archive;
    bool Any = false;
  };
  [[nodiscard]] KeptTexts Texts();
  // Find, or FindOutcome with `outcome_only`, for files found to hold
  // these very texts; none when another read is kept by now.
  [[nodiscard]] std::optional<CheckedRead> FindHeld(const KeptTexts& texts,
                                                    bool outcome_only,
                                                    absl::Time now);
  // Its store revision alone.
  [[nodiscard]] std::optional<std::string> RevisionOf(
      std::optional<std::string_view> live,
      std::optional<std::string_view> archive, absl::Time now);
  // What the check found in a text of the kept read, when it is one.
  [[nodiscard]] std::optional<check::Result> CheckOf(std::string_view text);
  // The parse of a text of the kept read, when `text` is exactly that
  // text: a write over the bytes just read parses them no more.
  [[nodiscard]] std::shared_ptr<const record::Result> ParseOf(
      std::string_view text);
  // The ids of the archive text of the kept read, when `text` is exactly
  // that text and a write let go of its unused records in a process that
  // ends after its request (see LetSnapshotGo); null otherwise.
  [[nodiscard]] std::shared_ptr<const std::vector<std::string>> ArchiveIDsOf(
      std::string_view text);
  // What the check found on each record of that live text, the same way:
  // a write over it checks again only the records it changed.
  [[nodiscard]] std::shared_ptr<const check::RecordMemo> FindingsOf(
      std::string_view text);
  // What is kept of each of these texts, for a read of files of which one
  // changed: the findings of each text the memo holds, the live parse,
  // what a snapshot made of the archive, the kept archive buffer, and the
  // store revision when both texts are the kept ones. With a live file, also
  // the live revision index a read of the kept files asked for: the new index
  // takes over what it worked out of records found unchanged.
  struct Parts {
    std::optional<check::Result> Live;
    std::optional<check::Result> Archive;
    std::shared_ptr<const record::Result> LiveParse;
    std::shared_ptr<const check::RecordMemo> LiveFindings;
    std::shared_ptr<ArchivePart> ArchiveRead;
    std::shared_ptr<const std::string> ArchiveText;
    std::optional<std::string> StoreRevision;
    std::shared_ptr<const EarlierIndex> EarlierLive;
  };
  [[nodiscard]] Parts PartsOf(const FileTexts& texts);
  // The live revision index a read of the kept files asked for, with the
  // records it was made over; null when no read asked.
  [[nodiscard]] std::shared_ptr<const EarlierIndex> AskedLiveRevisions();
  // Keeps `read` of `texts`, with what the check found in each, the live
  // text's parse and its per-record findings (null: none to share), in
  // place of what was kept. A text found to hold the bytes of a buffer in
  // `same` keeps that buffer: reads that hold it find this read by it. A
  // read without its store revision gets it worked out once, when a find
  // or RevisionOf first gives it.
  void Keep(FileTexts texts, check::Result live, check::Result archive,
            const CheckedRead& read,
            std::shared_ptr<const record::Result> live_parse,
            std::shared_ptr<const check::RecordMemo> live_findings,
            absl::Time now, const KeptTexts& same);
  // Keeps what a write that validated made of the live file, its text
  // `live`, over the archive text `archive` (null: no file), in place of
  // what was kept. When the kept read is of that archive text too, the read
  // of the new bytes is kept whole, its snapshot made of the write's parse
  // and of what the kept one made of the archive; otherwise the next read
  // of these bytes checks and parses only what is not known. The live text
  // is shared, not copied; an archive with the bytes of the kept one keeps
  // the kept buffer, another is copied.
  void KeepWritten(std::shared_ptr<const std::string> live,
                   std::shared_ptr<const std::string> archive,
                   check::Result live_check,
                   std::shared_ptr<const record::Result> live_parse,
                   std::shared_ptr<const check::RecordMemo> live_findings,
                   std::string store_revision, absl::Time now);
  // The kept text, live or archive, that holds exactly `text`; null when
  // none does. A store's entries for these bytes share it rather than
  // holding a copy of their own.
  [[nodiscard]] std::shared_ptr<const std::string> TextLike(
      std::string_view text);
  // Whether `buffer` is one of the kept texts itself.
  [[nodiscard]] bool Holds(const std::string* buffer);
  // Held by the one read that checks texts the kept read is not of, until
  // it keeps its own: reads of the same new bytes meanwhile wait for it and
  // find its read, instead of each checking them again.
  [[nodiscard]] std::unique_lock<std::mutex> CheckAlone();
  // While one is alive a writer of this process holds the library's lock:
  // a write's readiness read does not wait for it (see WriterHolds).
  class Writing {
   public:
    explicit Writing(ReadMemo& memo) : memo_(memo) { ++memo_.writers_; }
    ~Writing() { --memo_.writers_; }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

   private:
    ReadMemo& memo_;
  };
  // Whether a writer of this process holds the library's lock now.
  [[nodiscard]] bool WriterHolds() const { return writers_.load() > 0; }
  // Lets go of a read unused since before `since`; whether there was one.
  bool ForgetUnusedSince(absl::Time since);
  // Lets go of the kept snapshot, the bulk of a read, before a write that
  // would hold it beside its own; its texts, findings and the live parse,
  // which such a write reads its records from, stay, and so does what it
  // made of the archive once a read used its records, items or revisions:
  // a write of the live file makes no copy of it and leaves it as it was.
  // The live revisions a read asked for stay too: the read of the text the
  // write makes takes over those of the records it kept. In a process that
  // ends after its request, the ids of archive records let go of stay: a
  // create would read them out of the archive's text again.
  void LetSnapshotGo();
  // Keeps the revision of the task at `index` of `records`, the kept live
  // parse's, as a write's answer named it: the next write over these
  // records is most often asked for it again. Nothing when another parse
  // is kept by now.
  void KeepRevision(const std::vector<record::Record>& records, size_t index,
                    std::string revision);
  // That revision, when these records and that index are the kept ones.
  [[nodiscard]] std::optional<std::string> RevisionAt(
      const std::vector<record::Record>& records, size_t index);
  // Lets go of the live parse when the kept live text is `text`: a write
  // that replaces it takes the records over rather than copying them. The
  // findings stay.
  void LetLiveParseGo(std::string_view text);

 private:
  struct kept {
    // The texts the read was made of; null for a file not there. They never
    // change, so one buffer is the same bytes wherever it is shared.
    std::shared_ptr<const std::string> LiveText;
    std::shared_ptr<const std::string> ArchiveText;
    std::optional<check::Result> Live;  // none: not known
    std::optional<check::Result> Archive;
    CheckedRead Read;  // a write's has one only beside a kept archive part
    // Where the store revision of the texts goes when the read left it
    // empty; null when the read has its own.
    struct revisionSlot {
      std::once_flag Once;
      std::string Revision;
    };
    std::shared_ptr<revisionSlot> LeftRevision;
    std::shared_ptr<const record::Result> LiveParse;
    // A task's place in LiveParse's records and its revision.
    std::optional<std::pair<size_t, std::string>> LiveRevision;
    std::shared_ptr<const check::RecordMemo> LiveFindings;
    // What the snapshot made of the archive text; it outlives the snapshot.
    std::shared_ptr<ArchivePart> ArchiveRead;
    // The ids of ArchiveRead's records once it was let go unused.
    std::shared_ptr<const std::vector<std::string>> ArchiveIDs;
    // The snapshot's live revision index once a read asked for revisions,
    // kept through LetSnapshotGo and a write that made no read, for the
    // read of the text a write makes.
    std::shared_ptr<const EarlierIndex> LiveRevisions;
    // Where the snapshot, once let go, leaves its live items, for the
    // snapshot of the text a write makes.
    std::shared_ptr<LeftItems> LiveItems;
    // What a read over the snapshot left for the next one, kept the same
    // way for the read of the text a write makes.
    Snapshot::Left Left;
  };
  void replace(std::shared_ptr<const kept> next, absl::Time now);
  // The kept read with its store revision, worked out now when it was left.
  static CheckedRead readOf(const kept& k);
  static std::string revisionOf(const kept& k);
  // What is kept now, taken under the lock; the kept texts never change.
  std::shared_ptr<const kept> current();
  // What is kept, when its live text is `text`.
  std::shared_ptr<const kept> keptForLive(std::string_view text);
  // The live revision index of the kept read, or the one kept for it, when
  // a read asked for revisions.
  static std::shared_ptr<const EarlierIndex> askedLiveIndex(const kept& k);
  std::shared_ptr<const kept> match(std::optional<std::string_view> live,
                                    std::optional<std::string_view> archive,
                                    absl::Time now);
  std::mutex mu_;
  std::mutex checking_;
  std::shared_ptr<const kept> kept_;
  absl::Time lastUse_;
  std::atomic<int> writers_{0};
};

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_READ_MEMO_H_
