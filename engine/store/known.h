// What a store has already worked out about the texts of its files: the
// parse, the validation, the canonical rendering and the digests. A write
// reads the text the previous write produced, and a commit validates and
// hashes the text it has just rendered; keyed by the exact bytes, none of
// that is done twice. A file changed behind the store's back is simply a
// text it has not seen.
#ifndef ZORVIL_STORE_KNOWN_H_
#define ZORVIL_STORE_KNOWN_H_

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/statusor.h"
#include "check/check.h"
#include "journal/journal.h"
#include "record/record.h"
#include "store/library_lock.h"
#include "store/snapshot.h"
#include "store/store.h"

namespace zorvil::store::internal {

// One text and what follows from it; each part is computed the first time
// it is asked for, by one thread, while others asking wait.
class KnownText {
 public:
  explicit KnownText(std::string text);

  const std::string& text() const { return text_; }

  // The parse; for bytes that are not UTF-8 no records and that one error.
  std::shared_ptr<const record::Result> Parsed();
  // The records, absent for an empty or non-UTF-8 text (as reads give them).
  std::shared_ptr<const std::vector<record::Record>> Records();
  // Findings with the store's mode vocabulary.
  const check::Result& Validation(const record::ModeVocabulary& modes);
  // The records rendered by the writer, or its error; shared, so that
  // shedding does not pull it from under a caller.
  std::shared_ptr<const absl::StatusOr<std::string>> Canonical();
  // SHA-256 of the bytes in lower-case hex.
  const std::string& Digest();

  // Lets go of the parse and the rendering, the large parts; they are
  // computed again when asked for.
  void Shed();

 private:
  const std::string text_;
  std::mutex parseMu_;
  std::shared_ptr<const record::Result> parsed_;
  std::mutex checkMu_;
  std::optional<check::Result> validation_;
  std::mutex canonicalMu_;
  std::shared_ptr<const absl::StatusOr<std::string>> canonical_;
  std::mutex digestMu_;
  std::optional<std::string> digest_;
};

// The last few texts of one store, most recently used first.
class KnownTexts {
 public:
  // The entry for these bytes, added when new.
  std::shared_ptr<KnownText> Of(std::string_view text);
  std::shared_ptr<KnownText> Of(std::string&& text);
  // None for an absent text.
  std::shared_ptr<KnownText> OfOptional(const std::optional<std::string>& text);

  // The store revision of a live and an archive text (null: no file).
  std::string StoreRevision(const std::shared_ptr<KnownText>& live,
                            const std::shared_ptr<KnownText>& archive);

 private:
  static constexpr size_t kKept = 4;
  // Entries past this many keep only their text, digest and validation.
  static constexpr size_t kKeptWhole = 3;

  std::shared_ptr<KnownText> Find(std::string_view text);
  std::shared_ptr<KnownText> Insert(std::shared_ptr<KnownText> entry);

  // One pair's revision; whoever asks while it is worked out waits for it.
  struct Slot {
    std::mutex Mu;
    std::optional<std::string> Revision;
  };
  struct Revision {
    std::weak_ptr<KnownText> Live;
    std::weak_ptr<KnownText> Archive;
    bool LiveAbsent;
    bool ArchiveAbsent;
    std::shared_ptr<KnownTexts::Slot> Slot;
  };

  std::mutex mu_;
  std::list<std::shared_ptr<KnownText>> entries_;
  std::list<Revision> revisions_;
};

// The first validation message of the file ("validation failed" when the
// error has none); "" when it validates.
std::string firstFileError(const Store& store, const std::string& path);
// The same of a text read from a file.
std::string firstTextError(const Store& store, std::string text);
// The first validation message of the files as `files` holds them, read
// after the write (an absent text is read from its file); "" when both pass.
std::string postWriteFailure(const Store& store, const LockHeld& lock,
                             const journal::Snapshot& files);
// Same keys and raw values in the same order: the writer renders such
// records alike.
bool sameFields(const record::Record& a, const record::Record& b);

// The writer's text of `planned`, when `was` renders to `was_text`: records
// the plan left as they were keep their lines, the others are rendered.
// Equal to record::Dump(planned), errors included.
absl::StatusOr<std::string> renderAgainst(
    const std::vector<record::Record>& was, std::string_view was_text,
    const std::vector<record::Record>& planned);

// The snapshot readAfterWrite builds of a live text (null: no file), its
// revisions left until they are asked for.
absl::StatusOr<std::shared_ptr<const Snapshot>> liveSnapshot(
    const std::shared_ptr<KnownText>& live);
// readAfterWrite of the files as `files` holds them, read under the same
// lock after the write; `built`, when given, gives the snapshot of `after`
// worked out beforehand, used when the live text is that text.
std::pair<std::shared_ptr<const Snapshot>, std::string> readAfterWrite(
    const Store& store, const LockHeld& lock, const journal::Snapshot& files,
    const std::shared_ptr<KnownText>& after,
    absl::FunctionRef<absl::StatusOr<std::shared_ptr<const Snapshot>>()>*
        built);

// revisionOfSnapshot, through what the store knows of the texts.
std::string storeRevisionOf(const Store& store, const journal::Snapshot& texts);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_KNOWN_H_
