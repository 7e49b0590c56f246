// What a store has worked out about the texts of its files: the parse, the
// validation, the canonical rendering, the ids and the digests. A write
// reads the text the previous write produced, and a commit validates the
// text it has just rendered: it is not validated again.
//
// Within a call, every use of the same bytes shares one KnownText and its
// parse, and texts the call read from the files are shared, not copied.
// Between calls a store keeps only the small facts about recent texts,
// found again by their digest, and such copies of texts of its own as fit
// with them in the bytes of the two files it last read: a parse is several
// times its text, so none outlives its call. A file changed behind the
// store's back is simply a text it has not seen.
#ifndef ZORVIL_STORE_KNOWN_H_
#define ZORVIL_STORE_KNOWN_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/statusor.h"
#include "check/check.h"
#include "journal/journal.h"
#include "record/record.h"
#include "store/file_texts.h"
#include "store/library_lock.h"
#include "store/snapshot.h"
#include "store/store.h"

namespace zorvil::store::internal {

struct TextFacts;
struct KnownState;
class ReadMemo;

// One text in hand and what follows from it; each part is computed the
// first time it is asked for, by one thread, while others asking wait.
class KnownText {
 public:
  // A text of its own, as tests and tools make it.
  explicit KnownText(std::string text);
  KnownText(std::shared_ptr<const std::string> text,
            std::shared_ptr<TextFacts> facts,
            std::shared_ptr<KnownState> state);
  ~KnownText();

  const std::string& text() const { return *text_; }
  // The same bytes, to share: they never change.
  const std::shared_ptr<const std::string>& shared_text() const {
    return text_;
  }

  // The parse; for bytes that are not UTF-8 no records and that one error.
  std::shared_ptr<const record::Result> Parsed();
  // The records, absent for an empty or non-UTF-8 text (as reads give them).
  std::shared_ptr<const std::vector<record::Record>> Records();
  // The same when the text has been parsed; otherwise null.
  std::shared_ptr<const std::vector<record::Record>> RecordsIfParsed();
  // The records the writer made this text of (the text is their
  // rendering). The parse, when first asked for, reads each line back and
  // keeps the given record where it reads the same, so that it holds no
  // second copy of them; only the records it reads otherwise are rendered
  // again to tell whether the text is the writer's rendering.
  void Written(std::vector<record::Record> records);
  // The same of a text made over `was`, the text the file held: lines it
  // shares with `was` read as they read there, and when `was` keeps its
  // findings, are checked as they were there. `was` is not kept alive.
  void Written(std::vector<record::Record> records,
               const std::shared_ptr<KnownText>& was);
  // The same of a text that is `was`'s own text, each of its records a line,
  // with the lines of `added` in the place of the `replaced` records of `was`
  // from `at` on (none for an insertion): the parse, when first asked for,
  // copies `was`'s records around the new ones instead of reading the lines
  // they share.
  void WrittenSpliced(const std::shared_ptr<KnownText>& was, size_t at,
                      size_t replaced, std::vector<record::Record> added);
  // The same of lines put in at several places, a new line before the
  // record places[k] of `was`, the places in order; `records` are the
  // writer's records of the whole text, `was`'s with the new ones put in
  // (the new one of places[k] at records[places[k] + k]). The parse keeps
  // them, reading only the new lines back.
  void WrittenSpliced(const std::shared_ptr<KnownText>& was,
                      std::vector<size_t> places,
                      std::vector<record::Record> records);
  // The same of a text the writer made over `was` from records it does not
  // hand over: it is parsed as read, and the lines it shares with `was` are
  // checked as they were there when `was` keeps its findings.
  void WrittenOver(const std::shared_ptr<KnownText>& was);
  // (Both forms let go of `was`'s parse and rendering, and of the parse the
  // last checked read kept of it: the text they replace is not read again.
  // What the store learnt of it stays; a later use parses it again.)
  // Keeps what the validation, when it runs, finds on each record, for a
  // text written over this one; asked before the validation.
  void KeepFindings();
  // Findings with the store's mode vocabulary.
  const check::Result& Validation(const record::ModeVocabulary& modes);
  // What the validation found on each record, when it kept that; null
  // otherwise.
  std::shared_ptr<const check::RecordMemo> Findings();
  // Whether the writer can render the records: the error of
  // record::Dump(*Records()), OK when it can.
  absl::Status CanonicalStatus();
  // That rendering; a view of text() when it gives the same bytes, as it
  // does for every text the writer made. Valid while this entry lives.
  absl::StatusOr<std::string_view> CanonicalText();
  // The same as a string of its own.
  std::shared_ptr<const absl::StatusOr<std::string>> Canonical();
  // That rendering when it differs from the text, handed over and no longer
  // kept here: for a write whose new text is made of it in place.
  std::optional<std::string> TakeRendering();
  // The ids of the records in file order, as idsOf gives them.
  std::shared_ptr<const std::vector<std::string>> IDs();
  // SHA-256 of the bytes in lower-case hex.
  const std::string& Digest();

  // Lets go of the parse and the rendering, the large parts; they are
  // computed again when asked for.
  void Shed();

 private:
  friend class KnownTexts;

  // The facts of these bytes, with what the store knew of them by their
  // digest taken in; `digested` asks for the digest even in a process that
  // makes no later call, where nothing else needs it.
  TextFacts& Facts(bool digested = false);
  // Lets go of the parse and the rendering of `was`, a text this one
  // replaces, and of the parse the last checked read kept of it.
  void letGoOfReplaced(KnownText& was);

  const std::shared_ptr<const std::string> text_;
  std::shared_ptr<TextFacts> facts_;
  const std::shared_ptr<KnownState> state_;
  std::mutex factsMu_;
  bool lookedUp_ = false;
  std::mutex parseMu_;
  std::shared_ptr<const record::Result> parsed_;
  std::optional<std::vector<record::Record>> written_;
  // What WrittenSpliced was given, until the parse.
  struct Insertion {
    std::shared_ptr<const std::vector<record::Record>> Was;
    size_t At = 0;
    size_t Replaced = 0;
    std::vector<record::Record> Added;
    // Where each of Added goes, in the records of Was; empty: all at At.
    std::vector<size_t> Places;
    // Added holds every record of the text, those of Was among them.
    bool Whole = false;
  };
  std::optional<Insertion> inserted_;
  // When the parse read the writer's records back: the records whose
  // fields it took from the text instead.
  std::optional<std::vector<size_t>> readBack_;
  std::weak_ptr<KnownText> was_;
  // For each line, the record of `was_` read from the same bytes, as the
  // parse found them; taken by the check.
  std::vector<size_t> sharedLines_;
  std::mutex checkMu_;
  std::optional<check::Result> validation_;
  bool keepFindings_ = false;
  std::shared_ptr<const check::RecordMemo> findings_;
  std::mutex canonicalMu_;
  std::optional<std::string> canonical_;  // only when it differs from text_
};

// The texts in hand and the facts kept of one store.
class KnownTexts {
 public:
  KnownTexts();
  ~KnownTexts();

  // The entry for these bytes: the one in hand when there is one.
  std::shared_ptr<KnownText> Of(std::string_view text);
  std::shared_ptr<KnownText> Of(std::string&& text);
  // The same, where a new entry shares `text` for as long as it is in
  // hand: the store keeps what it learns of it, never the text.
  std::shared_ptr<KnownText> Shared(std::shared_ptr<const std::string> text);
  // None for an absent text.
  std::shared_ptr<KnownText> OfOptional(const std::optional<std::string>& text);
  // The same of a file's text, sharing its bytes.
  std::shared_ptr<KnownText> OfOptional(const journal::FileText& text);

  // The store revision of a live and an archive text (null: no file).
  std::string StoreRevision(const std::shared_ptr<KnownText>& live,
                            const std::shared_ptr<KnownText>& archive);
  // The same of texts not in hand: worked out from the bytes unless the
  // store knows both texts.
  std::string StoreRevision(std::optional<std::string_view> live,
                            std::optional<std::string_view> archive);

  // The bytes of the two files as last read: what is kept between calls
  // stays within them.
  void Budget(int64_t bytes);

  // The last checked read of the files, kept apart from that budget and
  // let go of once unused. A text it checked is not checked again.
  ReadMemo& Reads();

  // One call on the store, for its length: the texts it meets are kept
  // until it ends, then only what fits in the budget.
  class Call {
   public:
    explicit Call(KnownTexts& known);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    std::shared_ptr<KnownState> state_;
  };

 private:
  // `owner`, when given, owns the buffer `text` views.
  std::shared_ptr<KnownText> Find(
      std::string_view text,
      const std::shared_ptr<const std::string>* owner = nullptr);
  std::shared_ptr<KnownText> Add(std::shared_ptr<const std::string> text,
                                 bool own);
  // A new entry for bytes not in hand: on the last checked read's buffer
  // when it holds them, otherwise on `text` (made when asked for).
  std::shared_ptr<KnownText> AddNew(
      std::string_view bytes,
      absl::FunctionRef<std::shared_ptr<const std::string>()> text, bool own);

  std::shared_ptr<KnownState> state_;
};

// The first validation message of the file ("validation failed" when the
// error has none); "" when it validates.
std::string firstFileError(const Store& store, const std::string& path);
// The same of a text read from a file.
std::string firstTextError(const Store& store, std::string&& text);
std::string firstTextError(const Store& store, std::string_view text);
// The first validation message of the files as `files` holds them, read
// after the write (an absent text is read from its file); "" when both pass.
std::string postWriteFailure(const Store& store, const LockHeld& lock,
                             const TextViews& files);
std::string postWriteFailure(const Store& store, const LockHeld& lock,
                             const journal::Snapshot& files);
// The one record of the line at `pos`, read on its own, with `pos` moved
// past the line; none when the line is not one record as a whole parse
// reads it.
std::optional<record::Record> lineRecordAt(std::string_view text, size_t& pos);
// Same keys and raw values in the same order: the writer renders such
// records alike.
bool sameFields(const record::Record& a, const record::Record& b);
// Whether the writer renders `records` to `text`, and its error when it
// cannot render them, with the rendering put in `rendering` when it is not
// `text`: record::Dump worked out a run of lines at a time, the runs that
// render as they stand taken from `text`, so that none is rendered twice.
std::pair<absl::Status, bool> renderingOf(
    const std::vector<record::Record>& records, std::string_view text,
    std::optional<std::string>& rendering);

// The writer's text of `planned`, when `was` renders to `was_text`: records
// the plan left as they were keep their lines, the others are rendered.
// Equal to record::Dump(planned), errors included.
absl::StatusOr<std::string> renderAgainst(
    const std::vector<record::Record>& was, std::string_view was_text,
    const std::vector<record::Record>& planned);
// The same where `same`, when given, has 1 for each planned record known
// to have the fields of the record at its place in `was`, which is not
// compared again.
absl::StatusOr<std::string> renderAgainst(
    const std::vector<record::Record>& was, std::string_view was_text,
    const std::vector<record::Record>& planned, const std::vector<char>* same);
// The same of a plan that only inserted the `count` records at `at` of
// `planned` and kept every other record of `was` as it was, in order: the
// kept records are not compared.
absl::StatusOr<std::string> renderInserted(
    const std::vector<record::Record>& was, std::string_view was_text,
    const std::vector<record::Record>& planned, size_t at, size_t count);

// The same where `was_text` is the rendering of records, one line each, of
// which there are at least `at`: the lines of `added` put in before the
// line `at`.
absl::StatusOr<std::string> renderInserted(
    std::string_view was_text, size_t at,
    const std::vector<record::Record>& added);
// The same made in `was_text` itself, without a copy when it has the room.
absl::StatusOr<std::string> renderInserted(
    std::string&& was_text, size_t at,
    const std::vector<record::Record>& added);
// The same where the line of `r` takes the place of the line `at`.
absl::StatusOr<std::string> renderReplaced(std::string_view was_text, size_t at,
                                           const record::Record& r);

// The snapshot readAfterWrite builds of a live text (null: no file), its
// items and revisions left until they are asked for.
absl::StatusOr<std::shared_ptr<const Snapshot>> liveSnapshot(
    const std::shared_ptr<KnownText>& live);
// readAfterWrite of the files as `files` holds them, read under the same
// lock after the write; `built`, when given, gives the snapshot of `after`
// worked out beforehand, used when the live text is that text.
std::pair<std::shared_ptr<const Snapshot>, std::string> readAfterWrite(
    const Store& store, const LockHeld& lock, const TextViews& files,
    const std::shared_ptr<KnownText>& after,
    absl::FunctionRef<absl::StatusOr<std::shared_ptr<const Snapshot>>()>*
        built);

// revisionOfSnapshot, through what the store knows of the texts.
std::string storeRevisionOf(const Store& store, const journal::Snapshot& texts);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_KNOWN_H_
