// What every writer needs besides the commit: new record ids, the update
// stamp, and the undo-journal handle of the library.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "determinism/random.h"
#include "journal/journal.h"
#include "store/file_texts.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/sha256.h"
#include "store/store.h"
#include "store/values.h"

namespace zorvil::store {

// The time is written in UTC and whole seconds, whatever the local zone, then '#' and the device.
// An empty device becomes the word "device", so the part after '#' is never blank.
std::string FormatStamp(absl::Time time, std::string_view device) {
  std::string stamp =
      absl::FormatTime("%E4Y-%m-%dT%H:%M:%SZ#", time, absl::UTCTimeZone());
  stamp += device.empty() ? std::string_view("device") : device;
  return stamp;
}

namespace internal {

// A clock given in the options replaces the real one, which makes stamps repeatable.
absl::Time storeNow(const Store& store) {
  return store.options().Now ? store.options().Now() : absl::Now();
}

// One candidate id, not checked against those in use; genID does that. Four random bytes make
// eight lowercase hex digits: 00 00 00 0c gives "0000000c". An IDSource in the options takes the
// place of the random bytes, and its errors are passed on.
absl::StatusOr<std::string> mintID(const Store& store) {
  if (store.options().IDSource) return store.options().IDSource();
  unsigned char bytes[4];
  if (absl::Status s = determinism::SecureRandom(bytes, sizeof(bytes));
      !s.ok()) {
    return absl::InternalError(absl::StrCat(
        "zorvil: secure random unavailable for id minting: ", s.message()));
  }
  return lowerHex(std::string_view(reinterpret_cast<const char*>(bytes), 4));
}

absl::StatusOr<std::string> genID(const Store& store,
                                  const std::vector<std::string>& taken) {
  // The views borrow from `taken`, which outlives the set. Duplicates collapse, so the size passed
  // on counts distinct ids.
  const absl::flat_hash_set<std::string_view> used(taken.begin(), taken.end());
  return genID(
      store, [&used](std::string_view id) { return used.contains(id); },
      used.size());
}

absl::StatusOr<std::string> genID(
    const Store& store, absl::FunctionRef<bool(std::string_view)> taken,
    size_t taken_count) {
  // A source that does not repeat itself can hit a taken id at most taken_count times, so the
  // bound leaves it room to find a free one: 10 taken ids allow 1034 attempts. A source that keeps
  // repeating ends in an error instead of looping forever.
  const size_t attempts = taken_count + 1024;
  for (size_t i = 0; i < attempts; ++i) {
    absl::StatusOr<std::string> id = mintID(store);
    // A failed mint is returned at once, without another try. The status is tested first because
    // *id is valid only on success.
    if (!id.ok() || !taken(*id)) return id;
  }
  return absl::ResourceExhaustedError(absl::StrCat(
      "zorvil: no unused id after ", attempts, " attempts at id minting"));
}

namespace {

// Whether a record has `id` as its id. Ids are stored as plain strings, so
// the raw text is compared first and decoded only when it is written some
// other way.
bool hasID(const std::vector<record::Record>& records, std::string_view id) {
  std::string quoted;
  quoted.reserve(id.size() + 2);
  quoted.append(1, '"').append(id).append(1, '"');
  for (const record::Record& r : records) {
    Raw raw = rawField(r, "id");
    if (!raw) continue;
    if (*raw == quoted) return true;
    if (raw->size() != quoted.size() && decodeString(raw).value_or("") == id) {
      return true;
    }
  }
  return false;
}

// An id of printable ASCII without quote or backslash is one of a text's
// ids exactly when hasID finds it among the text's records, and the ids
// are kept between writes while the records are not.
bool plainID(std::string_view id) {
  // Bytes above ASCII fail whether char is signed or not: they are either negative or at least
  // 0x80.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  });
}

// A linear search over the text's ids; `text` must not be null.
bool idsHold(const std::shared_ptr<KnownText>& text, std::string_view id) {
  std::shared_ptr<const std::vector<std::string>> ids = text->IDs();
  return std::find(ids->begin(), ids->end(), id) != ids->end();
}

// Whether a record of the archive has `id` as its id.
bool archiveHasID(const std::shared_ptr<KnownText>& archive,
                  std::string_view id) {
  // No archive means no archived ids.
  if (archive == nullptr) return false;
  if (plainID(id)) return idsHold(archive, id);
  std::shared_ptr<const std::vector<record::Record>> records =
      archive->Records();
  return records != nullptr && hasID(*records, id);
}

}  // namespace

// Returns whole records, despite the name, and never null: without an archive or its records the
// list is empty.
std::shared_ptr<const std::vector<record::Record>> archivedIDs(
    const Store& store) {
  std::shared_ptr<KnownText> archive = archivedText(store);
  std::shared_ptr<const std::vector<record::Record>> records =
      archive ? archive->Records() : nullptr;
  return records ? records
                 : std::make_shared<const std::vector<record::Record>>();
}

// Reads the archive again on each call. Null when there is no text, which the genID overloads
// accept.
std::shared_ptr<KnownText> archivedText(const Store& store) {
  std::optional<std::string> text = readOptional(store.Archive());
  return text ? store.Known().Of(*std::move(text)) : nullptr;
}

// Scans both record lists for each candidate.
absl::StatusOr<std::string> genID(const Store& store,
                                  const std::vector<record::Record>& live,
                                  const std::vector<record::Record>& archived) {
  return genID(
      store,
      [&](std::string_view id) {
        return hasID(live, id) || hasID(archived, id);
      },
      live.size() + archived.size());
}

absl::StatusOr<std::string> genID(const Store& store,
                                  const std::vector<record::Record>& live,
                                  const std::shared_ptr<KnownText>& archived) {
  // Without a live text, the live records themselves are scanned.
  return genID(store, live, nullptr, archived);
}

absl::StatusOr<std::string> genID(const Store& store,
                                  const std::vector<record::Record>& live,
                                  const std::shared_ptr<KnownText>& live_text,
                                  const std::shared_ptr<KnownText>& archived) {
  const size_t archivedCount = archived ? archived->IDs()->size() : 0;
  // The kept ids may stand in for `live` only when `live` is the very vector that text was parsed
  // into. An edited copy may hold other ids, so identity is compared, not content.
  const bool live_ids =
      live_text != nullptr && live_text->RecordsIfParsed().get() == &live;
  return genID(
      store,
      [&](std::string_view id) {
        // An id that is not plain still goes through the records, where escapes are decoded.
        const bool in_live = live_ids && plainID(id) ? idsHold(live_text, id)
                                                     : hasID(live, id);
        return in_live || archiveHasID(archived, id);
      },
      live.size() + archivedCount);
}

journal::Journal journal(const Store& store) {
  const Options& o = store.options();
  journal::Journal history(o.JournalDir, journal::Canonical(store.Org()),
                           o.UndoLimit, o.CoalesceScope);
  // The journal is returned and keeps the callback, so the lambda copies this pointer instead of
  // referring to a local. The store's known texts must outlive the journal.
  KnownTexts* known = &store.Known();
  history.UseDigests(
      [known](std::string_view text) { return known->Of(text)->Digest(); });
  return history;
}

}  // namespace internal
}  // namespace zorvil::store
