// The undo and redo history of one library, kept outside the library: the
// file texts as content-addressed blobs and an index of states with a cursor.
// Nothing is held in memory between operations, and nothing is locked here:
// callers run inside the library lock.
#ifndef ZORVIL_JOURNAL_JOURNAL_H_
#define ZORVIL_JOURNAL_JOURNAL_H_

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "atomic/atomic.h"
#include "determinism/env.h"

namespace zorvil::journal {

// One file's text, or none for no file. The bytes never change, so copies
// share them: a text read under the lock can be the very buffer the store
// already keeps of the same bytes.
class FileText {
 public:
  FileText() = default;
  FileText(std::nullopt_t) {}  // NOLINT: as std::optional
  FileText(std::string text)   // NOLINT
      : text_(std::make_shared<const std::string>(std::move(text))) {}
  FileText(const char* text) : FileText(std::string(text)) {}  // NOLINT
  FileText(std::optional<std::string> text) {                  // NOLINT
    if (text) text_ = std::make_shared<const std::string>(*std::move(text));
  }
  // Null for no file.
  explicit FileText(std::shared_ptr<const std::string> text)
      : text_(std::move(text)) {}

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return text_.get(); }
  // The bytes to keep beyond this text; null for no file.
  const std::shared_ptr<const std::string>& shared() const { return text_; }
  // A view of the bytes, none for no file.
  std::optional<std::string_view> view() const {
    if (!text_) return std::nullopt;
    return std::string_view(*text_);
  }
  // A copy of the bytes of one's own, for structures that hold them so.
  std::optional<std::string> copy() const {
    if (!text_) return std::nullopt;
    return *text_;
  }
  void reset() { text_.reset(); }

  friend bool operator==(const FileText& a, const FileText& b) {
    if (a.text_ == b.text_) return true;
    return a.text_ && b.text_ && *a.text_ == *b.text_;
  }

 private:
  std::shared_ptr<const std::string> text_;
};

// The texts of the live and archive files; absent means no such file.
struct Snapshot {
  FileText Org;
  FileText Archive;
  bool operator==(const Snapshot&) const = default;
};

// The same texts held elsewhere, for callers that keep them in other
// structures; absent means no such file.
struct TextViews {
  std::optional<std::string_view> Org;
  std::optional<std::string_view> Archive;
};

// The library files as they were after one step.
struct State {
  bool SyncDetached = false;
  std::optional<std::string> OrgSHA;
  std::optional<std::string> ArchiveSHA;
  std::optional<std::string> Label;
  std::optional<bool> Repair;
  std::optional<std::string> CoalesceKey;
  std::optional<std::string> CoalesceScope;

  // Recorded by a sync install; undo never crosses one.
  bool SyncCheckpoint() const { return Label == "sync library"; }
  bool operator==(const State&) const = default;
};

struct History {
  int Cursor = 0;
  std::vector<State> States;
};

// One planned move of the cursor.
struct StepPlan {
  std::string Label;  // of the step undone or redone
  bool Repair = false;
  Snapshot Current;
  Snapshot Target;
  int TargetCursor = 0;
  int Cursor = 0;
  std::vector<State> States;
};

// A step the journal is told of before the files it describes are
// replaced: the index as it is to be once they are, and the digests of the
// files before and after.
struct PendingStep {
  int Cursor = 0;
  std::vector<State> States;
  State Before;  // digests only
  State After;
  bool Collect = false;  // blobs the index no longer names go
  int From = -1;         // the cursor a move starts from; -1 for a new step
  // The index Complete writes, written and flushed under a temporary name
  // ahead; none to write it then.
  std::shared_ptr<atomic::Staged> Index;
};

// One pair of library files named by the rejoin record.
struct RejoinPair {
  std::optional<std::string> OrgSHA;
  std::optional<std::string> ArchiveSHA;
  std::string Revision;
  bool operator==(const RejoinPair&) const = default;
};

// The last rejoin of a detached library with its shared one.
struct Rejoin {
  std::string ID;
  std::string Created;
  RejoinPair Local;
  RejoinPair Library;
  RejoinPair Target;
  std::vector<std::string> Device;   // ids taken from the device
  std::vector<std::string> FromLib;  // ids taken from the shared library
  std::string Restored;              // when it was undone; "" until then
  bool operator==(const Rejoin&) const = default;
};

class Journal {
 public:
  // `org` is the canonical live-file path; the history keeps `limit` undo
  // steps (limit + 1 states).
  Journal(std::string dir, std::string org, int limit,
          std::string coalesce_scope);

  const std::string& dir() const { return dir_; }

  // Blob names come from `digest` instead of hashing each text afresh; it
  // must give what Digest gives.
  void UseDigests(std::function<std::string(std::string_view)> digest) {
    digest_ = std::move(digest);
  }

  // The history; empty on any fault of the index.
  History Load() const;
  // The history as the next writer's Settle will leave it once the files
  // are `files`; writes nothing, so a reader may ask.
  History LoadSettled(const TextViews& files) const;
  // Plans a move of `step` states (-1 undo, +1 redo).
  std::optional<StepPlan> Plan(int step) const;
  // The same over a history already loaded.
  std::optional<StepPlan> Plan(History h, int step) const;
  // The label of the step Plan(h, step) would plan, none when it would plan
  // none, without taking the texts: a blob named by the digest of one of
  // `files` is compared with it in place. `readable` holds the digests of
  // blobs found readable so far; those found now are added.
  std::optional<std::string> PlanLabel(const History& h, int step,
                                       const TextViews& files,
                                       std::set<std::string>* readable) const;
  // Records a step after a successful write.
  bool Record(std::string_view label, const Snapshot& before,
              const Snapshot& after, std::string_view coalesce_key,
              bool repair) const;
  // The same with the texts after the write given apart (none: no file),
  // for a caller that holds them elsewhere than in one Snapshot.
  bool Record(std::string_view label, const Snapshot& before,
              std::optional<std::string_view> after_org,
              std::optional<std::string_view> after_archive,
              std::string_view coalesce_key, bool repair) const;
  // The same with the texts before the write held elsewhere too.
  bool RecordViews(std::string_view label, const TextViews& before,
                   const TextViews& after, std::string_view coalesce_key,
                   bool repair) const;
  // Moves the cursor after a restored step; clears every coalesce key.
  bool Commit(int target_cursor) const;

  // A kill between replacing the files and writing the index must not lose
  // the history, so a writer announces its step first: Announce stores the
  // texts and writes the pending entry (nothing else changes); the caller
  // then replaces the files and calls Complete, or puts them back and
  // calls Withdraw. An entry that neither ended is settled by the next
  // writer's Settle from the files as they are then. The error is the
  // write's that failed.
  //
  // The step Record would make.
  absl::StatusOr<PendingStep> Announce(std::string_view label,
                                       const TextViews& before,
                                       const TextViews& after,
                                       std::string_view coalesce_key,
                                       bool repair) const;
  // The same step with other after texts, for a writer that replaces the
  // files one at a time and tells of each before it does; the entry is
  // rewritten in one piece, never dropped in between. Not for a move.
  absl::StatusOr<PendingStep> Reannounce(PendingStep step,
                                         const TextViews& after) const;
  // Several new steps in one entry, for a writer that replaces the files
  // once for all of them: step i goes from texts[i] to texts[i + 1] and is
  // labelled labels[i]. The entry announces the index that Announce and
  // Complete of each step in turn would leave; none of them coalesces or
  // repairs. Settle keeps it or drops it whole.
  // `staged[i]`, when it holds one, is StageBlob of texts[i + 1].Org. The
  // entry and the index are written ahead while those may still be
  // written: `staged` is read once `blobs_staged` returns.
  absl::StatusOr<PendingStep> AnnounceSteps(
      std::span<const std::string> labels, std::span<const TextViews> texts,
      std::span<std::optional<atomic::Staged>> staged = {},
      absl::FunctionRef<void()> blobs_staged = [] {}) const;
  // A blob's bytes written and flushed under a temporary name beside the
  // blobs, before its digest is known, for AnnounceSteps to name. It goes
  // with the result unless a step took it; one a kill leaves goes with the
  // next step's collection, so the caller settles first.
  absl::StatusOr<atomic::Staged> StageBlob(std::string_view text) const;
  // The move of a plan, as Commit would make it.
  absl::StatusOr<PendingStep> AnnounceMove(const StepPlan& plan) const;
  // Writes the announced index and drops the entry.
  absl::Status Complete(const PendingStep& step) const;
  // Drops the entry: the files were put back.
  void Withdraw() const;
  // An entry left standing is kept when the files hold its after texts,
  // and dropped when they hold its before texts or anything else. A write
  // of two files killed between them leaves one file before and one after:
  // that state is kept as the step (for a move, as a state between its two
  // ends), so an undo still reaches the state before it. Costs one failed
  // lstat when there is none.
  void Settle(const TextViews& files) const;
  // Puts the index back as the plan found it.
  bool Rollback(const StepPlan& plan) const;
  // The texts a state names, each blob checked against its digest.
  std::optional<Snapshot> Content(const State& state) const;

  // Stores the texts of the three pairs as blobs and writes the record with
  // their digests filled in.
  std::optional<Rejoin> RecordRejoin(const Snapshot& local,
                                     const Snapshot& library,
                                     const Snapshot& target,
                                     Rejoin record) const;
  bool WriteRejoin(const Rejoin& record) const;
  // The record, when it is valid and belongs to this library.
  std::optional<Rejoin> LoadRejoin() const;

 private:
  std::string BlobsDir() const;
  std::string IndexPath() const;
  std::string RejoinPath() const;
  std::string PendingPath() const;
  // The step RecordViews records and Announce announces (`announce`: its
  // entry written beside the blobs); the error is the blob write's, else
  // the entry's, and no entry is left when a blob failed.
  absl::StatusOr<PendingStep> NextStep(
      std::string_view label, const TextViews& before, const TextViews& after,
      std::string_view coalesce_key, bool repair, bool announce = false) const;
  absl::Status WritePending(const PendingStep& step) const;
  std::optional<PendingStep> LoadPending() const;
  // The index an entry leaves once the files are `files`; none when it is
  // to be dropped.
  std::optional<History> Settled(const PendingStep& step,
                                 const TextViews& files) const;
  bool Holds(const State& state, const TextViews& files) const;
  absl::Status PersistStatus(int cursor, const std::vector<State>& states,
                             bool collect) const;
  std::optional<std::string> Read(const std::optional<std::string>& digest,
                                  bool* ok) const;
  // The bytes of the blob named `digest` when it is a regular file whose
  // bytes `digest_of` gives that digest of, and valid UTF-8.
  std::optional<std::string> checkedBlob(
      const std::string& digest,
      absl::FunctionRef<std::string(std::string_view)> digest_of) const;
  // `verified`, when given, holds digests whose blobs were seen holding
  // their text during the same step; they are not read again, and Put adds
  // the blobs it checks or writes.
  bool Put(std::optional<std::string_view> text,
           std::optional<std::string>* digest,
           std::set<std::string>* verified = nullptr) const;
  // The same for several texts, their blobs written side by side; the
  // error is the first failed write's.
  absl::Status PutAll(std::span<const std::optional<std::string_view>> texts,
                      std::span<std::optional<std::string>* const> digests,
                      std::set<std::string>* verified) const;
  // PutAll's halves: the digests, with the texts whose blobs are to be
  // written; then those blobs, beside the entry that announces `announced`
  // when given.
  std::vector<size_t> Unstored(
      std::span<const std::optional<std::string_view>> texts,
      std::span<std::optional<std::string>* const> digests,
      const std::set<std::string>* verified) const;
  // `staged[i]`, when given, holds the bytes of texts[i] written already;
  // `entry`, the entry's.
  absl::Status StoreBlobs(
      std::span<const std::optional<std::string_view>> texts,
      std::span<std::optional<std::string>* const> digests,
      const std::vector<size_t>& pending, std::set<std::string>* verified,
      const PendingStep* announced,
      std::span<std::optional<atomic::Staged>* const> staged = {},
      atomic::Staged* entry = nullptr) const;
  // The entry's text.
  std::string PendingText(const PendingStep& step) const;
  bool Intern(const Snapshot& snapshot, State* state,
              std::set<std::string>* verified = nullptr) const;
  bool Intern(std::optional<std::string_view> org,
              std::optional<std::string_view> archive, State* state,
              std::set<std::string>* verified = nullptr) const;
  bool StateMatchesSnapshot(const State& state, const TextViews& snap,
                            std::set<std::string>* verified) const;
  bool StateBlobsValid(const State& state) const;
  // Lets go of the page cache of the blobs of the state before the
  // cursor that the cursor's state does not share, as a new step pushes
  // it back among those only an undo of two steps reads.
  void LetOlderBlobsGo(const History& h) const;
  // The same for the blobs of `older` that none of `kept` names.
  void LetBlobsGo(std::span<const State* const> older,
                  std::span<const State* const> kept) const;
  // Whether Content(state) would give its texts; see PlanLabel.
  bool StateReadable(const State& state, const TextViews& files,
                     std::set<std::string>* readable) const;
  bool Persist(int cursor, const std::vector<State>& states,
               bool collect) const;
  void Collect(const std::vector<State>& states) const;
  std::vector<std::string> RejoinBlobs() const;
  std::string DigestOf(std::string_view text) const;

  std::function<std::string(std::string_view)> digest_;
  std::string dir_;
  std::string org_;
  int limit_;
  std::string coalesceScope_;
};

// True when a state is marked detached, or a sync checkpoint lies after the
// cursor.
bool DetachedFromSync(int cursor, const std::vector<State>& states);

// The journal directory of a library: under the state directory, keyed by
// the canonical live path.
std::string DirFor(std::string_view live_path, const determinism::Env& env);

// The path with symbolic links resolved, absolute; for a file that does not
// exist yet, its resolved directory joined with its name.
std::string Canonical(std::string_view path);

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string Digest(std::string_view text);
// Exactly 64 lower-case hex digits.
bool ValidDigest(std::string_view digest);

// The exact text of index.json.
std::string RenderIndex(std::string_view org, int cursor,
                        const std::vector<State>& states);

}  // namespace zorvil::journal

#endif  // ZORVIL_JOURNAL_JOURNAL_H_
