// The plain SHA-256 function is deprecated in favour of the provider
// interface; see Digest. Suppressed before any OpenSSL header is read.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "journal/journal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "absl/strings/str_cat.h"
#include "atomic/atomic.h"
#include "atomic/path.h"
#include "config/config.h"
#include "files/files.h"
#include "journal/internal.h"
#include "json/text.h"
#include "pool/pool.h"
#include "record/delegation.h"
#include "record/record.h"

namespace zorvil::journal {

namespace internal {

std::optional<std::string> ReadRegular(const std::string& path) {
  absl::StatusOr<std::string> bytes = files::ReadFile(path, {.NoFollow = true});
  // A missing file, a link and a failed read all come back as the same nullopt, so callers learn
  // that there is nothing usable, not why.
  if (!bytes.ok()) return std::nullopt;
  return *std::move(bytes);
}

// Callers run this just before they write or rename onto the path. lstat and remove both act on a
// link itself, so its target is left alone. A path with nothing at it counts as done, and the
// outcome of remove is not reported.
void discardNonRegular(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
  ::remove(path.c_str());
}

// Because lstat does not follow links, a link at the final path is unlinked and replaced by a real
// directory, even when it points to one. Parent elements may be links: mkdir answers EEXIST for
// them and the closing stat follows them.
bool ensureDirectory(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    if (unlink(path.c_str()) != 0) return false;
  }
  // Create every missing element, owner-only: the journal holds copies of
  // the library.
  const std::string clean = atomic::Clean(path);
  // Each '/' and the end of the string close one prefix. For "/a/b" the loop skips i = 1, makes
  // "/a" at i = 2 and "/a/b" at i = 4. Starting at 1 keeps the empty prefix before a leading slash
  // from reaching mkdir.
  for (size_t i = 1; i <= clean.size(); ++i) {
    if (i != clean.size() && clean[i] != '/') continue;
    const std::string prefix = clean.substr(0, i);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST was accepted above for anything standing at a prefix, a plain file included, so the
  // result is checked to be a directory before success is reported.
  return stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every failure, from a missing file to bad UTF-8, broken JSON or a top-level value that is no
// object, gives nullopt. Load turns that into an empty history and Settle into an entry to
// withdraw.
std::optional<json::Decoded> LoadObject(const std::string& path) {
  std::optional<std::string> text = ReadRegular(path);
  if (!text.has_value() || !json::ValidUTF8(*text)) {
    return std::nullopt;
  }
  absl::StatusOr<json::Decoded> doc = json::Decode(*text);
  if (!doc.ok() || doc->Kind != json::ValueKind::kMap) {
    return std::nullopt;
  }
  return *std::move(doc);
}

const json::Decoded* Present(const json::Decoded& object,
                             std::string_view key) {
  // Folding null into absent lets readers treat "label": null and a missing label alike. The
  // pointer leads into the decoded document, so it must not outlive it.
  const json::Decoded* v = json::Member(object, key);
  return v == nullptr || v->Kind == json::ValueKind::kNull ? nullptr : v;
}

// Only an optional minus sign and 1 to 18 digits pass, so "1.0", "1e3" and a lone "-" are refused.
// The largest int64_t has 19 digits, so 18 always fit and std::stoll cannot throw out of range
// here.
std::optional<int64_t> IntOf(const json::Decoded& value) {
  if (value.Kind != json::ValueKind::kNumber) return std::nullopt;
  std::string_view t = value.Text;
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  if (t.empty() || t.size() > 18 ||
      !std::all_of(t.begin(), t.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return static_cast<int64_t>(std::stoll(value.Text));
}

bool OptionalDigest(const json::Decoded& object, std::string_view key,
                    std::optional<std::string>* out) {
  // Cleared first, so that a caller sees no earlier value after either an absent member or a
  // refusal.
  out->reset();
  const json::Decoded* v = Present(object, key);
  if (v == nullptr) return true;
  if (v->Kind != json::ValueKind::kString || !ValidDigest(v->Text)) {
    return false;
  }
  *out = v->Text;
  return true;
}

}  // namespace internal

namespace {

using internal::discardNonRegular;
using internal::ensureDirectory;
using internal::IntOf;
using internal::Present;
using internal::ReadRegular;
using Kind = json::ValueKind;

// Optional text members of a state: absent or null, else a string.
bool OptionalString(const json::Decoded& object, std::string_view key,
                    std::optional<std::string>* out) {
  // Unlike OptionalDigest this leaves the output untouched when the member is absent, so the
  // caller must pass in a fresh optional, as ParseState does with its new State.
  const json::Decoded* v = Present(object, key);
  if (v == nullptr) return true;
  if (v->Kind != Kind::kString) return false;
  *out = v->Text;
  return true;
}

bool OptionalBool(const json::Decoded& object, std::string_view key,
                  std::optional<bool>* out) {
  const json::Decoded* v = Present(object, key);
  if (v == nullptr) return true;
  if (v->Kind != Kind::kBool) return false;
  *out = v->Boolean;
  return true;
}

// One member of the wrong type refuses the whole state, and parseIndex then refuses the whole
// document: a history with a hole in it would make the cursor point at the wrong state. Unknown
// members are ignored.
std::optional<State> ParseState(const json::Decoded& v) {
  if (v.Kind != Kind::kMap) return std::nullopt;
  State s;
  std::optional<bool> detached;
  if (!internal::OptionalDigest(v, "org_sha", &s.OrgSHA) ||
      !internal::OptionalDigest(v, "archive_sha", &s.ArchiveSHA) ||
      !OptionalString(v, "label", &s.Label) ||
      !OptionalBool(v, "repair", &s.Repair) ||
      !OptionalString(v, "coalesce_key", &s.CoalesceKey) ||
      !OptionalBool(v, "sync_detached", &detached) ||
      !OptionalString(v, "coalesce_scope", &s.CoalesceScope)) {
    return std::nullopt;
  }
  // The index writes this flag only when it is true, so an absent member reads as false.
  s.SyncDetached = detached.value_or(false);
  return s;
}

// Writes the separator before the key instead of after the value, so optional members can be left
// out without a stray comma. The caller sets `first` to true for each state and this clears it.
void AppendField(std::string& out, bool& first, std::string_view key) {
  out += first ? "\n      " : ",\n      ";
  first = false;
  json::EncodeString(out, key);
  out += ": ";
}

void AppendOptionalString(std::string& out,
                          const std::optional<std::string>& v) {
  if (v.has_value()) {
    json::EncodeString(out, *v);
  } else {
    out += "null";
  }
}

// The index document's cursor and states, when it is valid and for this
// library.
std::optional<History> parseIndex(const json::Decoded& doc,
                                  std::string_view journal_org) {
  const json::Decoded* version = Present(doc, "version");
  const json::Decoded* org = Present(doc, "org");
  const json::Decoded* cursor = Present(doc, "cursor");
  const json::Decoded* states = Present(doc, "states");
  // Comparing the optional with 1 also refuses a version that is no plain integer, since nullopt
  // differs from 1. Members not looked at here are ignored, which lets LoadPending pass its larger
  // document through the same checks.
  if (version == nullptr || IntOf(*version) != 1 || org == nullptr ||
      org->Kind != Kind::kString || org->Text != journal_org ||
      states == nullptr || states->Kind != Kind::kList || cursor == nullptr) {
    return std::nullopt;
  }
  std::optional<int64_t> c = IntOf(*cursor);
  // The cursor must name an existing state, so a document with an empty list is refused as well.
  // Code that gets a parsed history may therefore index States[Cursor] without checking again.
  if (!c.has_value() || *c < 0 ||
      *c >= static_cast<int64_t>(states->List.size())) {
    return std::nullopt;
  }
  History h;
  h.Cursor = static_cast<int>(*c);
  for (const json::Decoded& v : states->List) {
    std::optional<State> s = ParseState(v);
    if (!s.has_value()) return std::nullopt;
    h.States.push_back(*std::move(s));
  }
  return h;
}

}  // namespace

// Returns 64 lower-case hex characters, the form ValidDigest accepts. The result is also the
// blob's file name, so a change here would cut existing histories off from their blobs.
std::string Digest(std::string_view text) {
  // The plain function, not the provider interface: no fetch or context per
  // call (imports hash one short text per item), and the providers' tables,
  // megabytes once loaded, stay out of every engine process.
  // (The one-shot SHA256() goes through that interface too.)
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, text.data(), text.size());
  SHA256_Final(md, &ctx);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * SHA256_DIGEST_LENGTH, '\0');
  for (size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    // Each byte gives two characters, high half first: 0x3f becomes '3' from 0x3f >> 4 and 'f'
    // from 0x3f & 0xF.
    out[2 * i] = kHex[md[i] >> 4];
    out[2 * i + 1] = kHex[md[i] & 0xF];
  }
  return out;
}

// Digests read from disk are joined onto the blob folder as file names. Accepting only hex digits
// keeps '/' and ".." out of those names. Upper case is refused because Digest does not write it.
bool ValidDigest(std::string_view digest) {
  return digest.size() == 64 &&
         std::all_of(digest.begin(), digest.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// DirFor hashes this text, so different spellings of one library path must come out equal or they
// would get separate journals.
std::string Canonical(std::string_view path) {
  if (std::optional<std::string> real = atomic::RealPath(path)) {
    return atomic::Absolute(*real);
  }
  // The path may not exist yet. Its parent is resolved and the last element kept, so the answer
  // agrees with the one found once a plain file is created there. A parent that is missing too is
  // used as given.
  std::string parent = atomic::Dir(path);
  struct stat st;
  if (stat(parent.c_str(), &st) == 0) {
    parent = atomic::RealPath(parent).value_or(parent);
  }
  return atomic::Join(atomic::Absolute(parent), atomic::Base(path));
}

std::string DirFor(std::string_view live_path, const determinism::Env& env) {
  const std::string base =
      config::XDGBase(env, "XDG_STATE_HOME", {".local", "state"});
  // The first 16 hex characters, 64 bits of the digest, name the directory. That is short enough
  // for a path element, and parseIndex still compares the "org" text, so an index written for a
  // different one is not taken up.
  const std::string key = Digest(Canonical(live_path)).substr(0, 16);
  return atomic::Join(base, absl::StrCat("zorvil/journal/", key));
}

// Tells whether a new state must carry the detached mark. Recording drops the states past the
// cursor, so a checkpoint among them would be lost: with cursor 1 and a checkpoint at index 3 the
// answer is true, with the checkpoint at index 1 it is false. Once any state has the mark, each
// later one inherits it.
bool DetachedFromSync(int cursor, const std::vector<State>& states) {
  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i].SyncDetached) return true;
    if (static_cast<int>(i) > cursor && states[i].SyncCheckpoint()) return true;
  }
  return false;
}

// Builds the text that parseIndex reads back. The order and spacing matter beyond looks:
// PendingText finds its insertion point by searching for the line break and the "cursor" key
// exactly as written here.
std::string RenderIndex(std::string_view org, int cursor,
                        const std::vector<State>& states) {
  std::string out = "{\n  \"version\": 1,\n  \"org\": ";
  json::EncodeString(out, org);
  absl::StrAppend(&out, ",\n  \"cursor\": ", cursor, ",\n  \"states\": [");
  // This text is well formed, yet parseIndex refuses it, since no cursor fits an empty list. It
  // loads as no history at all.
  if (states.empty()) {
    out += "]\n}";
    return out;
  }
  for (size_t i = 0; i < states.size(); ++i) {
    const State& s = states[i];
    out += i == 0 ? "\n    {" : ",\n    {";
    bool first = true;
    // Both digests are written even when absent, as null, which stands for a file that did not
    // exist in that state. The members after them are left out when empty or false, and ParseState
    // restores the same meaning.
    AppendField(out, first, "org_sha");
    AppendOptionalString(out, s.OrgSHA);
    AppendField(out, first, "archive_sha");
    AppendOptionalString(out, s.ArchiveSHA);
    if (s.Label.has_value() && !s.Label->empty()) {
      AppendField(out, first, "label");
      json::EncodeString(out, *s.Label);
    }
    if (s.Repair == true) {
      AppendField(out, first, "repair");
      out += "true";
    }
    if (s.CoalesceKey.has_value() && !s.CoalesceKey->empty()) {
      AppendField(out, first, "coalesce_key");
      json::EncodeString(out, *s.CoalesceKey);
    }
    if (s.SyncDetached) {
      AppendField(out, first, "sync_detached");
      out += "true";
    }
    if (s.CoalesceScope.has_value() && !s.CoalesceScope->empty()) {
      AppendField(out, first, "coalesce_scope");
      json::EncodeString(out, *s.CoalesceScope);
    }
    out += "\n    }";
  }
  out += "\n  ]\n}";
  return out;
}

// A negative limit becomes 0, so limit_ + 1, the number of states kept wherever the list is
// trimmed, is at least 1 and the state at the cursor survives.
Journal::Journal(std::string dir, std::string org, int limit,
                 std::string coalesce_scope)
    : dir_(std::move(dir)),
      // The index holds these as JSON text, which must be UTF-8 to load
      // again; a library path need not be.
      org_(json::ToValidUTF8(org)),
      limit_(std::max(limit, 0)),
      coalesceScope_(json::ToValidUTF8(coalesce_scope)) {}

// An installed digest_ must return exactly what Digest would for the same text. StateReadable
// compares digests made by one with digests made by the other, and stored names must pass
// ValidDigest.
std::string Journal::DigestOf(std::string_view text) const {
  return digest_ ? digest_(text) : Digest(text);
}

std::string Journal::BlobsDir() const { return atomic::Join(dir_, "blobs"); }
std::string Journal::IndexPath() const {
  return atomic::Join(dir_, "index.json");
}
std::string Journal::RejoinPath() const {
  return atomic::Join(dir_, "rejoin.json");
}

// A missing, damaged or foreign index yields an empty history instead of an error. Callers must
// therefore check that States is not empty before they use the cursor.
History Journal::Load() const {
  std::optional<json::Decoded> doc = internal::LoadObject(IndexPath());
  if (!doc.has_value()) return {};
  return parseIndex(*doc, org_).value_or(History());
}

// Two different outcomes return nullopt, and only `ok` tells them apart: an absent digest is a
// file that did not exist, with ok true, while a malformed digest or an unusable blob sets ok
// false.
std::optional<std::string> Journal::Read(
    const std::optional<std::string>& digest, bool* ok) const {
  *ok = !digest.has_value();
  if (*ok) return std::nullopt;
  if (!ValidDigest(*digest)) return std::nullopt;
  std::optional<std::string> bytes = checkedBlob(
      *digest, [this](std::string_view text) { return DigestOf(text); });
  *ok = bytes.has_value();
  return bytes;
}

// The bytes are hashed again on each read, so a truncated or altered blob is refused and not
// handed out as library text. The hash function is a parameter because StateReadable wants to
// bypass the hook that Read uses.
std::optional<std::string> Journal::checkedBlob(
    const std::string& digest,
    absl::FunctionRef<std::string(std::string_view)> digest_of) const {
  std::optional<std::string> bytes =
      ReadRegular(atomic::Join(BlobsDir(), digest));
  if (!bytes.has_value() || digest_of(*bytes) != digest ||
      !json::ValidUTF8(*bytes)) {
    return std::nullopt;
  }
  return bytes;
}

// All or nothing: if either blob is unusable there is no snapshot, because half of a state must
// not look like one whose other file was absent.
std::optional<Snapshot> Journal::Content(const State& state) const {
  Snapshot snap;
  bool ok;
  snap.Org = Read(state.OrgSHA, &ok);
  if (!ok) return std::nullopt;
  snap.Archive = Read(state.ArchiveSHA, &ok);
  if (!ok) return std::nullopt;
  return snap;
}

bool Journal::Put(std::optional<std::string_view> text,
                  std::optional<std::string>* digest,
                  std::set<std::string>* verified) const {
  return PutAll({&text, 1}, {&digest, 1}, verified).ok();
}

absl::Status Journal::PutAll(
    std::span<const std::optional<std::string_view>> texts,
    std::span<std::optional<std::string>* const> digests,
    std::set<std::string>* verified) const {
  // Unstored fills in `digests` as it picks the work, and StoreBlobs reads them from there for its
  // file names. The call works because the argument is complete before StoreBlobs starts.
  return StoreBlobs(texts, digests, Unstored(texts, digests, verified),
                    verified, nullptr);
}

// Does two jobs: it sets the digest for each text, null for an absent one, and returns the indexes
// whose blobs still need storing. For the texts A, B, A, C all four digests are set, but the
// result is 0, 1, 3, because the second A shares the first one's blob.
std::vector<size_t> Journal::Unstored(
    std::span<const std::optional<std::string_view>> texts,
    std::span<std::optional<std::string>* const> digests,
    const std::set<std::string>* verified) const {
  // Each text's blob once, and only the blobs not seen this step.
  std::vector<size_t> pending;
  for (size_t i = 0; i < texts.size(); ++i) {
    digests[i]->reset();
    if (!texts[i].has_value()) continue;
    *digests[i] = DigestOf(*texts[i]);
    const std::string& d = **digests[i];
    if (verified != nullptr && verified->contains(d)) continue;
    // Two jobs writing one blob path would collide in StoreBlobs, which runs them in parallel, so
    // a digest enters the list once.
    if (std::none_of(pending.begin(), pending.end(),
                     [&](size_t k) { return **digests[k] == d; })) {
      pending.push_back(i);
    }
  }
  return pending;
}

// Stores the blobs listed in `pending` and, when `announced` is given, the pending entry as one
// more parallel job. `staged` runs parallel to `texts` and may be shorter or hold null; where it
// has a file already written, that file is renamed instead of writing the text again. Returns the
// first blob failure, then the entry's own status.
absl::Status Journal::StoreBlobs(
    std::span<const std::optional<std::string_view>> texts,
    std::span<std::optional<std::string>* const> digests,
    const std::vector<size_t>& pending, std::set<std::string>* verified,
    const PendingStep* announced,
    std::span<std::optional<atomic::Staged>* const> staged,
    atomic::Staged* entry) const {
  // Blobs are written side by side, and the entry that announces a step
  // beside them: each waits for its own flush.
  const size_t jobs = pending.size() + (announced != nullptr ? 1 : 0);
  // Sized up front so that each job writes only its own slot and the jobs need no lock. The
  // entry's slot, if there is one, is the last.
  std::vector<absl::Status> stored(jobs);
  pool::ParallelFor(
      jobs,
      [&](size_t k) {
        // The index just past the blobs stands for the entry. A staged entry only needs its
        // rename; without one the entry is written in full here.
        if (k == pending.size()) {
          stored[k] =
              entry != nullptr ? entry->Replace() : WritePending(*announced);
          return;
        }
        const size_t i = pending[k];
        const std::string path = atomic::Join(BlobsDir(), **digests[i]);
        std::optional<atomic::Staged>* written =
            i < staged.size() && staged[i] != nullptr && staged[i]->has_value()
                ? staged[i]
                : nullptr;
        // A blob already holding the text is not rewritten.
        if (files::Holds(path, *texts[i], {.NoFollow = true})) {
          // The blob on disk already has these bytes, so the staged copy is dropped instead of
          // renamed over it.
          if (written != nullptr) written->reset();
          return;
        }
        // files::Holds did not accept what is at the path. If that is a link or another
        // non-regular thing it has to go, so that the blob ends up as a regular file.
        discardNonRegular(path);
        stored[k] = written != nullptr ? (*written)->ReplaceAs(**digests[i])
                                       : atomic::Write(path, *texts[i],
                                                       internal::kPrivateMode);
      },
      /*per_thread=*/1, /*chunk=*/1);
  // Runs after the parallel part, on the calling thread, because std::set must not be changed by
  // several jobs at once. A digest enters `verified` only when its blob is known to be in place.
  for (size_t k = 0; k < pending.size(); ++k) {
    if (!stored[k].ok()) {
      // An entry must not name a blob that is not there.
      if (announced != nullptr && stored.back().ok()) Withdraw();
      return stored[k];
    }
    if (verified != nullptr) verified->insert(**digests[pending[k]]);
  }
  // All blobs are stored at this point, so what is left to report is the entry, whose status sits
  // in the last slot.
  return announced != nullptr ? stored.back() : absl::OkStatus();
}

bool Journal::Intern(const Snapshot& snapshot, State* state,
                     std::set<std::string>* verified) const {
  return Intern(snapshot.Org.view(), snapshot.Archive.view(), state, verified);
}

// The state is reset first, so label, repair, coalescing and sync fields from an earlier use do
// not survive. Only the two digests are set afterwards.
bool Journal::Intern(std::optional<std::string_view> org,
                     std::optional<std::string_view> archive, State* state,
                     std::set<std::string>* verified) const {
  *state = State();
  const std::optional<std::string_view> texts[] = {org, archive};
  std::optional<std::string>* const digests[] = {&state->OrgSHA,
                                                 &state->ArchiveSHA};
  return PutAll(texts, digests, verified).ok();
}

// Answers whether the files as they are now are what this state recorded. It compares the text
// with the blob byte for byte, which needs no hash, and notes each match in `verified` so that
// Unstored skips that blob. `verified` must not be null here.
bool Journal::StateMatchesSnapshot(const State& state, const TextViews& snap,
                                   std::set<std::string>* verified) const {
  auto matches = [&](const std::optional<std::string>& digest,
                     const std::optional<std::string_view>& text) {
    // An absent file matches only a state that recorded it as absent; an empty file is a text and
    // has a digest.
    if (!text.has_value()) return !digest.has_value();
    if (!digest.has_value() || !ValidDigest(*digest) ||
        !files::Holds(atomic::Join(BlobsDir(), *digest), *text,
                      {.NoFollow = true})) {
      return false;
    }
    verified->insert(*digest);
    return true;
  };
  return matches(state.OrgSHA, snap.Org) &&
         matches(state.ArchiveSHA, snap.Archive);
}

void Journal::LetOlderBlobsGo(const History& h) const {
  // Otherwise page cache grows by a blob a write, and each write takes
  // fresh pages, which cost several times the copy where free memory goes
  // back to a host; let go, they are the next write's.
  const int c = h.Cursor;
  // There is nothing older than the first state, and this also covers an empty history. With
  // states 0, 1, 2 and the cursor at 2, state 1 is let go, except for blobs that state 2 shares.
  if (c < 1 || c >= static_cast<int>(h.States.size())) return;
  const State* older = &h.States[c - 1];
  const State* kept = &h.States[c];
  LetBlobsGo({&older, 1}, {&kept, 1});
}

void Journal::LetBlobsGo(std::span<const State* const> older,
                         std::span<const State* const> kept) const {
  // States often share a blob, for instance when only one of the two files changed. A blob that a
  // kept state still names stays in the cache.
  const auto held = [&](const std::optional<std::string>& digest) {
    return std::any_of(kept.begin(), kept.end(), [&](const State* state) {
      return digest == state->OrgSHA || digest == state->ArchiveSHA;
    });
  };
  for (const State* state : older) {
    for (const std::optional<std::string>* digest :
         {&state->OrgSHA, &state->ArchiveSHA}) {
      if (!digest->has_value() || !ValidDigest(**digest) || held(*digest)) {
        continue;
      }
      files::LetCacheGo(atomic::Join(BlobsDir(), **digest), {.NoFollow = true});
    }
  }
}

// Reads both blobs in full and drops the bytes, so this costs as much as Content. NextStep calls
// it only once the coalesce key and scope already agree.
bool Journal::StateBlobsValid(const State& state) const {
  bool ok_org, ok_archive;
  Read(state.OrgSHA, &ok_org);
  Read(state.ArchiveSHA, &ok_archive);
  return ok_org && ok_archive;
}

bool Journal::Record(std::string_view label_text, const Snapshot& before,
                     const Snapshot& after, std::string_view coalesce_key_text,
                     bool repair) const {
  return Record(label_text, before, after.Org.view(), after.Archive.view(),
                coalesce_key_text, repair);
}

bool Journal::Record(std::string_view label_text, const Snapshot& before,
                     std::optional<std::string_view> after_org,
                     std::optional<std::string_view> after_archive,
                     std::string_view coalesce_key_text, bool repair) const {
  return RecordViews(
      label_text, TextViews{before.Org.view(), before.Archive.view()},
      TextViews{after_org, after_archive}, coalesce_key_text, repair);
}

bool Journal::RecordViews(std::string_view label_text, const TextViews& before,
                          const TextViews& after,
                          std::string_view coalesce_key_text,
                          bool repair) const {
  // Settling must come first: it may rewrite the index from an unfinished step, and NextStep plans
  // on top of whatever index it loads.
  Settle(before);
  absl::StatusOr<PendingStep> step =
      NextStep(label_text, before, after, coalesce_key_text, repair);
  return step.ok() && Persist(step->Cursor, step->States, /*collect=*/true);
}

// Plans the step that leads from `before` to `after`: it stores the blobs, builds the new state
// list and cursor, and with `announce` writes the pending entry too. The index itself is left as
// it was; Persist or Complete replaces it with the returned plan. Callers settle any earlier entry
// beforehand.
absl::StatusOr<PendingStep> Journal::NextStep(
    std::string_view label_text, const TextViews& before,
    const TextViews& after, std::string_view coalesce_key_text, bool repair,
    bool announce) const {
  // Labels carry titles as callers typed them: stored as UTF-8, so that
  // one odd byte cannot make the index unreadable and lose every step.
  const std::string label = json::ToValidUTF8(label_text);
  const std::string coalesce_key = json::ToValidUTF8(coalesce_key_text);
  if (!ensureDirectory(BlobsDir())) {
    return absl::ErrnoToStatus(errno, "mkdir " + BlobsDir());
  }
  const History h = Load();
  const int c = h.Cursor;
  const int n = static_cast<int>(h.States.size());
  // Blobs seen holding their text in this step are not read again.
  std::set<std::string> verified;
  // True when the state at the cursor still describes the files. If something else changed them
  // since, it is false and the history starts over from `before`. The n > 0 test guards the
  // indexing.
  const bool matches =
      n > 0 && StateMatchesSnapshot(h.States[c], before, &verified);
  // The blobs of both states are stored together.
  PendingStep step;
  State before_state;
  State next;
  const std::optional<std::string_view> texts[] = {before.Org, before.Archive,
                                                   after.Org, after.Archive};
  std::optional<std::string>* const digests[] = {
      &before_state.OrgSHA, &before_state.ArchiveSHA, &next.OrgSHA,
      &next.ArchiveSHA};
  const std::vector<size_t> unstored = Unstored(texts, digests, &verified);
  // A candidate for merging into the current state. There must be no redo states, the files must
  // still match, and a state must exist before the cursor, since that is where undo will land
  // after the merge.
  const bool coalescing =
      !coalesce_key.empty() && c == n - 1 && matches && c > 0;
  // A coalesced step keeps the state before the cursor as its undo.
  if (!coalescing) LetOlderBlobsGo(h);
  // An announcing entry is written beside the blobs it names; both are on
  // disk before the caller replaces any file. It waits for them when it
  // replaces an entry Settle had to keep, or when coalescing reads the
  // blobs of the state before.
  struct stat st;
  // Any lstat failure counts as no entry. If one is still there, Settle could not write the index,
  // and overwriting that entry before the new blobs are stored could lose the step it describes.
  const bool beside =
      announce && !coalescing && lstat(PendingPath().c_str(), &st) != 0;
  if (!beside) {
    if (absl::Status stored =
            StoreBlobs(texts, digests, unstored, &verified, nullptr);
        !stored.ok()) {
      return stored;
    }
  }
  // The states take their digests over as the step is planned.
  std::optional<std::string> names[] = {before_state.OrgSHA,
                                        before_state.ArchiveSHA, next.OrgSHA,
                                        next.ArchiveSHA};
  // before_state and next are moved into the list further down, which would empty the digests
  // StoreBlobs needs. These copies stay put, in the same order as `texts`, so the indexes in
  // `unstored` still fit.
  std::optional<std::string>* const named[] = {&names[0], &names[1], &names[2],
                                               &names[3]};
  step.Before.OrgSHA = before_state.OrgSHA;
  step.Before.ArchiveSHA = before_state.ArchiveSHA;
  step.After.OrgSHA = next.OrgSHA;
  step.After.ArchiveSHA = next.ArchiveSHA;

  // Key and scope must both equal those of the current state, and the blobs of the state before it
  // must still be readable. Otherwise the merged step would have no working undo, and a separate
  // step is added instead.
  bool coalesce = false;
  if (coalescing) {
    const State& cur = h.States[c];
    coalesce = cur.CoalesceKey == coalesce_key &&
               cur.CoalesceScope.has_value() &&
               *cur.CoalesceScope == coalesceScope_ &&
               StateBlobsValid(h.States[c - 1]);
  }

  std::vector<State>& list = step.States;
  int cursor = 0;
  if (matches) {
    // Copies the states up to and including the cursor, which drops the redo states. With five
    // states and the cursor at 2, three are kept and the new one becomes index 3.
    list.assign(h.States.begin(), h.States.begin() + c + 1);
    cursor = c;
  } else {
    list.push_back(std::move(before_state));
  }

  if (!label.empty()) next.Label = label;
  // Looks at the history as loaded, not at the shortened list, because a checkpoint among the
  // dropped redo states has to count.
  next.SyncDetached = DetachedFromSync(c, h.States);
  if (repair) next.Repair = true;
  if (!coalesce_key.empty()) {
    next.CoalesceKey = coalesce_key;
    next.CoalesceScope = coalesceScope_;
  }
  if (coalesce) {
    // The merged state takes the place of the old one, so a repair mark on the old one is carried
    // over before it is overwritten. The cursor does not move.
    if (list[cursor].Repair == true) next.Repair = true;
    list[cursor] = std::move(next);
  } else {
    list.push_back(std::move(next));
    ++cursor;
  }

  // Undoing limit_ steps takes limit_ + 1 states. With a limit of 2, a fourth state drops the
  // oldest one, and the cursor goes from 3 to 2 so that it still names the newest state.
  const size_t keep = static_cast<size_t>(limit_) + 1;
  if (list.size() > keep) {
    const size_t drop = list.size() - keep;
    list.erase(list.begin(), list.begin() + drop);
    cursor -= static_cast<int>(drop);
  }
  step.Cursor = cursor;
  step.Collect = true;
  if (beside) {
    if (absl::Status stored =
            StoreBlobs(texts, named, unstored, &verified, &step);
        !stored.ok()) {
      return stored;
    }
  } else if (announce) {
    if (absl::Status written = WritePending(step); !written.ok()) {
      return written;
    }
  }
  return step;
}

// First half of a two-part write: the caller announces, replaces the files, then calls Complete.
// If the process stops in between, the entry stays on disk, and the next Settle compares the files
// with its two digest pairs to see how far the write got.
absl::StatusOr<PendingStep> Journal::Announce(std::string_view label,
                                              const TextViews& before,
                                              const TextViews& after,
                                              std::string_view coalesce_key,
                                              bool repair) const {
  Settle(before);
  return NextStep(label, before, after, coalesce_key, repair,
                  /*announce=*/true);
}

absl::StatusOr<atomic::Staged> Journal::StageBlob(std::string_view text) const {
  if (!ensureDirectory(BlobsDir())) {
    return absl::ErrnoToStatus(errno, "mkdir " + BlobsDir());
  }
  // The digest is not needed yet, so the text is staged under a placeholder name. StoreBlobs later
  // renames it to the digest through ReplaceAs.
  return atomic::Stage(atomic::Join(BlobsDir(), "staged"), text,
                       internal::kPrivateMode);
}

// Announces several steps as one write. texts[0] is the content before the first step and texts[i
// + 1] the content after step i, so three labels need four texts. One entry covers the group, with
// the first text as its before and the last as its after.
absl::StatusOr<PendingStep> Journal::AnnounceSteps(
    std::span<const std::string> labels, std::span<const TextViews> texts,
    std::span<std::optional<atomic::Staged>> staged,
    absl::FunctionRef<void()> blobs_staged) const {
  const size_t k = labels.size();
  if (k == 0 || texts.size() != k + 1) {
    return absl::InvalidArgumentError("one text more than steps");
  }
  Settle(texts[0]);
  if (!ensureDirectory(BlobsDir())) {
    return absl::ErrnoToStatus(errno, "mkdir " + BlobsDir());
  }
  const History h = Load();
  const int n = static_cast<int>(h.States.size());
  std::set<std::string> verified;
  const bool matches =
      n > 0 && StateMatchesSnapshot(h.States[h.Cursor], texts[0], &verified);
  LetOlderBlobsGo(h);
  std::vector<State> states(k + 1);
  std::vector<std::optional<std::string_view>> views;
  std::vector<std::optional<std::string>*> digests;
  std::vector<std::optional<atomic::Staged>*> written;
  for (size_t i = 0; i <= k; ++i) {
    views.push_back(texts[i].Org);
    views.push_back(texts[i].Archive);
    digests.push_back(&states[i].OrgSHA);
    digests.push_back(&states[i].ArchiveSHA);
    // staged[i - 1] holds the org text of texts[i]. The starting text and the archive texts have
    // no staged file and get null. All three lists grow by two per text, so one index means the
    // same text in each.
    written.push_back(i > 0 && i <= staged.size() ? &staged[i - 1] : nullptr);
    written.push_back(nullptr);
  }
  const std::vector<size_t> unstored = Unstored(views, digests, &verified);
  PendingStep step;
  step.Before.OrgSHA = states[0].OrgSHA;
  step.Before.ArchiveSHA = states[0].ArchiveSHA;
  step.After.OrgSHA = states[k].OrgSHA;
  step.After.ArchiveSHA = states[k].ArchiveSHA;
  std::vector<State>& list = step.States;
  int cursor = 0;
  if (matches) {
    list.assign(h.States.begin(), h.States.begin() + h.Cursor + 1);
    cursor = h.Cursor;
  } else {
    // Digests are copied here and in the loop, not moved, because `digests` points into `states`
    // and StoreBlobs reads through those pointers later. LetBlobsGo needs them at the end as well.
    State first;
    first.OrgSHA = states[0].OrgSHA;
    first.ArchiveSHA = states[0].ArchiveSHA;
    list.push_back(std::move(first));
  }
  // Each step as NextStep makes it over the index the one before left.
  const size_t keep = static_cast<size_t>(limit_) + 1;
  for (size_t i = 0; i < k; ++i) {
    State next;
    next.OrgSHA = states[i + 1].OrgSHA;
    next.ArchiveSHA = states[i + 1].ArchiveSHA;
    const std::string label = json::ToValidUTF8(labels[i]);
    if (!label.empty()) next.Label = label;
    // The first looks at the index as loaded, redo states and all.
    next.SyncDetached = i == 0 ? DetachedFromSync(h.Cursor, h.States)
                               : DetachedFromSync(cursor, list);
    list.push_back(std::move(next));
    ++cursor;
    // Trimming inside the loop keeps the list as it would be after separate steps, which the next
    // DetachedFromSync call then sees. With a limit of 2 and three matching states, each added
    // step makes four, drops one and leaves the cursor at 2.
    if (list.size() > keep) {
      const size_t drop = list.size() - keep;
      list.erase(list.begin(),
                 list.begin() + static_cast<std::ptrdiff_t>(drop));
      cursor -= static_cast<int>(drop);
    }
  }
  step.Cursor = cursor;
  step.Collect = true;
  // Every state's blobs are stored side by side, and the entry beside them
  // as Announce writes it: all are on disk before the caller replaces a
  // file. It waits for them when it replaces an entry Settle had to keep.
  struct stat st;
  const bool beside = lstat(PendingPath().c_str(), &st) != 0;
  // The entry's bytes and the index's are written and flushed while the
  // blobs are; only their renames wait for the blobs. Neither is named
  // before it would have been.
  std::optional<atomic::Staged> entry;
  if (beside) {
    // One that cannot be written ahead is written by Complete as before.
    pool::Background<std::shared_ptr<atomic::Staged>> index([&] {
      absl::StatusOr<atomic::Staged> ahead =
          atomic::Stage(IndexPath(), RenderIndex(org_, step.Cursor, list),
                        internal::kPrivateMode);
      return ahead.ok() ? std::make_shared<atomic::Staged>(*std::move(ahead))
                        : nullptr;
    });
    absl::StatusOr<atomic::Staged> ahead =
        atomic::Stage(PendingPath(), PendingText(step), internal::kPrivateMode);
    // Collected before the entry's failure is looked at, so no background work that refers to
    // local variables is left running when the function returns.
    step.Index = std::move(index.Get());
    if (!ahead.ok()) return ahead.status();
    entry = *std::move(ahead);
  }
  // Called when the entry and index have been staged, or skipped because an older entry exists,
  // and before StoreBlobs gives blobs their final names. An earlier error return leaves it
  // uncalled.
  blobs_staged();
  if (absl::Status stored = StoreBlobs(views, digests, unstored, &verified,
                                       beside ? &step : nullptr, written,
                                       entry ? &*entry : nullptr);
      !stored.ok()) {
    return stored;
  }
  if (!beside) {
    if (absl::Status written = WritePending(step); !written.ok()) {
      return written;
    }
  }
  // As one step lets go of the state it pushes two undos back, a group
  // lets go of every state it pushes that far, its own earlier steps
  // included: otherwise each group's page cache grows by all but one blob.
  std::vector<const State*> older;
  // For three steps this picks states 0 and 1. States 2 and 3 are the last undo target and the
  // current content; they are the ones kept below, along with any blob they share with the older
  // ones.
  for (size_t i = 0; i + 1 < k; ++i) older.push_back(&states[i]);
  // When the limit leaves a single state, the cursor is 0 and both pointers name that state, which
  // avoids reading before the start of the list.
  const State* kept[] = {&list[cursor], &list[cursor > 0 ? cursor - 1 : 0]};
  LetBlobsGo(older, kept);
  return step;
}

// Changes what an announced new step leads to, for when the text to be written differs from the
// one first announced. The new blobs are stored before the entry is replaced, so the entry on disk
// names blobs that exist at either moment.
absl::StatusOr<PendingStep> Journal::Reannounce(PendingStep step,
                                                const TextViews& after) const {
  // A step with From set is a move between existing states, and giving its target new digests
  // would rewrite history. Only a step that added its own state may be changed here.
  if (step.From >= 0 || step.Cursor < 0 ||
      step.Cursor >= static_cast<int>(step.States.size())) {
    return absl::InvalidArgumentError("not a new step");
  }
  State& next = step.States[step.Cursor];
  const std::optional<std::string_view> texts[] = {after.Org, after.Archive};
  std::optional<std::string>* const digests[] = {&next.OrgSHA,
                                                 &next.ArchiveSHA};
  if (absl::Status stored = PutAll(texts, digests, nullptr); !stored.ok()) {
    return stored;
  }
  step.After.OrgSHA = next.OrgSHA;
  step.After.ArchiveSHA = next.ArchiveSHA;
  if (absl::Status written = WritePending(step); !written.ok()) return written;
  return step;
}

// Announces an undo or redo. No blobs are stored, since Plan has already read those of both
// states. Setting From is what marks the entry as a move, and Settled treats it differently from a
// new step.
absl::StatusOr<PendingStep> Journal::AnnounceMove(const StepPlan& plan) const {
  PendingStep step;
  step.Cursor = plan.TargetCursor;
  step.States = plan.States;
  // After a move the next edit must become its own step. Without the coalescing keys, NextStep
  // cannot merge it into the state that was moved to.
  for (State& s : step.States) {
    s.CoalesceKey.reset();
    s.CoalesceScope.reset();
  }
  const State& from = plan.States[plan.Cursor];
  const State& to = plan.States[plan.TargetCursor];
  step.Before.OrgSHA = from.OrgSHA;
  step.Before.ArchiveSHA = from.ArchiveSHA;
  step.After.OrgSHA = to.OrgSHA;
  step.After.ArchiveSHA = to.ArchiveSHA;
  step.From = plan.Cursor;
  if (absl::Status written = WritePending(step); !written.ok()) return written;
  return step;
}

// The index is replaced first and the entry removed last. If the process stops between the two,
// Settle finds the files at the after side and writes the same history again, so nothing is lost
// or counted twice.
absl::Status Journal::Complete(const PendingStep& step) const {
  if (step.Index != nullptr) {
    discardNonRegular(IndexPath());
    if (absl::Status renamed = step.Index->Replace(); !renamed.ok()) {
      return renamed;
    }
    if (step.Collect) Collect(step.States);
  } else if (absl::Status persisted =
                 PersistStatus(step.Cursor, step.States, step.Collect);
             !persisted.ok()) {
    return persisted;
  }
  Withdraw();
  return absl::OkStatus();
}

void Journal::Withdraw() const { ::remove(PendingPath().c_str()); }

// Compares by digest and leaves the blobs unread, so true says the files are those of this state,
// not that its blobs can still be read back.
bool Journal::Holds(const State& state, const TextViews& files) const {
  const auto same = [&](const std::optional<std::string>& digest,
                        const std::optional<std::string_view>& text) {
    if (!text) return !digest.has_value();
    return digest.has_value() && *digest == DigestOf(*text);
  };
  return same(state.OrgSHA, files.Org) && same(state.ArchiveSHA, files.Archive);
}

// Works out how far an interrupted step got by comparing the files' digests with the before and
// after pairs. Returns the history to keep, or nullopt when the step did not happen or the files
// now hold something else. It writes nothing; Settle and LoadSettled share it.
std::optional<History> Journal::Settled(const PendingStep& step,
                                        const TextViews& files) const {
  const int n = static_cast<int>(step.States.size());
  if (step.Cursor < 0 || step.Cursor >= n) return std::nullopt;
  // A write of the bytes already there is no step.
  if (step.From < 0 && step.Before.OrgSHA == step.After.OrgSHA &&
      step.Before.ArchiveSHA == step.After.ArchiveSHA) {
    return std::nullopt;
  }
  const auto digestOf = [&](const std::optional<std::string_view>& text) {
    return text ? std::optional<std::string>(DigestOf(*text)) : std::nullopt;
  };
  const std::optional<std::string> org = digestOf(files.Org);
  const std::optional<std::string> archive = digestOf(files.Archive);
  const bool org_after = org == step.After.OrgSHA;
  const bool archive_after = archive == step.After.ArchiveSHA;
  // Both files arrived, so the planned history is right as it stands. A file the step leaves
  // unchanged has equal digests on both sides and counts as arrived.
  if (org_after && archive_after) return History{step.Cursor, step.States};
  const bool org_before = org == step.Before.OrgSHA;
  const bool archive_before = archive == step.Before.ArchiveSHA;
  // Refuses a file that is on neither side, and the case where neither was replaced. Going from
  // (A1, B1) to (A2, B2), the files (A2, B1) pass this test and (A1, B1) do not.
  if (!(org_after || org_before) || !(archive_after || archive_before) ||
      (org_before && archive_before)) {
    return std::nullopt;
  }
  // One file of two was replaced: the blobs of both sides are stored, so
  // the mixed state is one the history can name.
  History h{step.Cursor, step.States};
  // The state the new step added takes on the mixed digests. The state before it is untouched, so
  // undo still leads back to the content before the step.
  if (step.From < 0) {
    h.States[h.Cursor].OrgSHA = org;
    h.States[h.Cursor].ArchiveSHA = archive;
    return h;
  }
  if (step.From >= n || std::abs(step.From - step.Cursor) != 1) {
    return std::nullopt;
  }
  // The mixed state becomes a state of its own between the two. For an undo from 3 to 2, low is 2:
  // the mix goes in at index 3, the old state 3 moves to 4, and the cursor is 3, so undo reaches 2
  // and redo reaches 4. It copies the upper state, and with it the label of the step.
  const int low = std::min(step.From, step.Cursor);
  State between = h.States[low + 1];
  between.OrgSHA = org;
  between.ArchiveSHA = archive;
  h.States.insert(h.States.begin() + low + 1, std::move(between));
  h.Cursor = low + 1;
  const size_t keep = static_cast<size_t>(limit_) + 1;
  // The inserted state can push the list over the limit. With a limit of 3, four states become
  // five, the oldest goes, and a cursor of 3 becomes 2.
  if (h.States.size() > keep) {
    const size_t drop = h.States.size() - keep;
    h.States.erase(h.States.begin(),
                   h.States.begin() + static_cast<std::ptrdiff_t>(drop));
    h.Cursor -= static_cast<int>(drop);
  }
  return h;
}

void Journal::Settle(const TextViews& files) const {
  struct stat st;
  if (lstat(PendingPath().c_str(), &st) != 0) return;
  const std::optional<PendingStep> step = LoadPending();
  // An entry that cannot be parsed, or that the files do not bear out, gives no history to keep.
  // It is then withdrawn below and the index stays as it is.
  const std::optional<History> kept =
      step ? Settled(*step, files) : std::nullopt;
  // Kept only while the index cannot be written, to be settled again.
  if (kept && !PersistStatus(kept->Cursor, kept->States, step->Collect).ok()) {
    return;
  }
  Withdraw();
}

// Gives the history Settle would leave behind without writing anything, so it can serve callers
// that only want to look. The entry stays on disk for a later Settle.
History Journal::LoadSettled(const TextViews& files) const {
  struct stat st;
  if (lstat(PendingPath().c_str(), &st) == 0) {
    if (const std::optional<PendingStep> step = LoadPending()) {
      if (std::optional<History> kept = Settled(*step, files)) {
        return *std::move(kept);
      }
    }
  }
  return Load();
}

std::optional<StepPlan> Journal::Plan(int step) const {
  return Plan(Load(), step);
}

namespace {

// The cursor a move of `step` states reaches; none past either end of the
// history or across a sync checkpoint.
std::optional<int> moveTarget(const History& h, int step) {
  const int c = h.Cursor;
  const int t = c + step;
  if (t < 0 || t > static_cast<int>(h.States.size()) - 1) return std::nullopt;
  // Checks each state that an undo would take back. Going from 3 to 1 looks at states 2 and 3;
  // state 1 may itself be a checkpoint, since it is only landed on. For a redo the target is above
  // the cursor and the loop does not run.
  for (int i = t + 1; i <= c; ++i) {
    if (h.States[i].SyncCheckpoint()) return std::nullopt;
  }
  return t;
}

}  // namespace

std::optional<StepPlan> Journal::Plan(History h, int step) const {
  const std::optional<int> to = moveTarget(h, step);
  if (!to) return std::nullopt;
  const int c = h.Cursor;
  const int t = *to;
  // A label belongs to the state its step produced, which is the higher of the two. Undoing from 3
  // to 2 and redoing from 2 to 3 therefore both show the label of state 3.
  const State& step_state = h.States[std::max(c, t)];
  StepPlan plan;
  plan.Label = step_state.Label.value_or("");
  plan.Repair = step_state.Repair.value_or(false);
  // The current content must be readable as well as the target, because the plan hands out both.
  // If either fails there is no plan.
  std::optional<Snapshot> current = Content(h.States[c]);
  if (!current.has_value()) return std::nullopt;
  std::optional<Snapshot> target = Content(h.States[t]);
  if (!target.has_value()) return std::nullopt;
  plan.Current = *std::move(current);
  plan.Target = *std::move(target);
  plan.TargetCursor = t;
  plan.Cursor = c;
  // Moved out last, because step_state refers into this vector and both Content calls read from
  // it.
  plan.States = std::move(h.States);
  return plan;
}

// Answers whether Plan would succeed, and with which label, without building the contents. An
// empty string means a step without a label, while nullopt means there is no step to take.
std::optional<std::string> Journal::PlanLabel(
    const History& h, int step, const TextViews& files,
    std::set<std::string>* readable) const {
  const std::optional<int> t = moveTarget(h, step);
  if (!t || !StateReadable(h.States[h.Cursor], files, readable) ||
      !StateReadable(h.States[*t], files, readable)) {
    return std::nullopt;
  }
  return h.States[std::max(h.Cursor, *t)].Label.value_or("");
}

bool Journal::StateReadable(const State& state, const TextViews& files,
                            std::set<std::string>* readable) const {
  // Read's checks, in order: a valid digest, a regular blob of text with
  // that digest, and valid UTF-8. A text in hand with the digest settles
  // the second by comparison, which takes no buffer of its size.
  const auto blob = [&](const std::optional<std::string>& digest) {
    // An absent file needs no blob. `readable` remembers successes across calls, so states that
    // share blobs are checked once; failures are not remembered and are tried again.
    if (!digest.has_value() || readable->contains(*digest)) return true;
    if (!ValidDigest(*digest)) return false;
    std::optional<std::string_view> in_hand;
    for (const std::optional<std::string_view>& text :
         {files.Org, files.Archive}) {
      if (text && DigestOf(*text) == *digest) {
        in_hand = text;
        break;
      }
    }
    bool ok = false;
    if (in_hand) {
      ok = files::Holds(atomic::Join(BlobsDir(), *digest), *in_hand,
                        {.NoFollow = true}) &&
           json::ValidUTF8(*in_hand);
    } else {
      // Bytes dropped right after are hashed here, not handed to the
      // digest hook, which would keep a copy of them.
      ok = checkedBlob(*digest, Digest).has_value();
    }
    if (ok) readable->insert(*digest);
    return ok;
  };
  return blob(state.OrgSHA) && blob(state.ArchiveSHA);
}

// Moves the cursor in the index on disk and keeps every state, so redo stays possible. Clearing
// the coalescing fields makes the next edit a step of its own. Collect is skipped because the set
// of states does not change.
bool Journal::Commit(int target_cursor) const {
  std::vector<State> states = Load().States;
  for (State& s : states) {
    s.CoalesceKey.reset();
    s.CoalesceScope.reset();
  }
  return Persist(target_cursor, states, /*collect=*/false);
}

bool Journal::Rollback(const StepPlan& plan) const {
  const History h = Load();
  // If the index already equals what the plan was made from, there is nothing to restore and the
  // write is saved. The plan kept its coalescing fields, so an index that Commit stripped of them
  // compares as different and is written back.
  if (h.Cursor == plan.Cursor && h.States == plan.States) return true;
  return Persist(plan.Cursor, plan.States, /*collect=*/false);
}

bool Journal::Persist(int cursor, const std::vector<State>& states,
                      bool collect) const {
  return PersistStatus(cursor, states, collect).ok();
}

absl::Status Journal::PersistStatus(int cursor,
                                    const std::vector<State>& states,
                                    bool collect) const {
  // Making the blob folder also makes the journal directory above it, which the index file needs.
  if (!ensureDirectory(BlobsDir())) {
    return absl::ErrnoToStatus(errno, "mkdir " + BlobsDir());
  }
  const std::string index = IndexPath();
  discardNonRegular(index);
  if (absl::Status written = atomic::Write(
          index, RenderIndex(org_, cursor, states), internal::kPrivateMode);
      !written.ok()) {
    return written;
  }
  // Blobs are removed only after the new index is in place. In the other order, a failed write
  // would leave the old index naming blobs that are gone.
  if (collect) Collect(states);
  return absl::OkStatus();
}

namespace {

void AppendDigests(std::string& out, std::string_view key, const State& s) {
  absl::StrAppend(&out, ",\n  ");
  json::EncodeString(out, key);
  out += ": {\"org_sha\": ";
  AppendOptionalString(out, s.OrgSHA);
  out += ", \"archive_sha\": ";
  AppendOptionalString(out, s.ArchiveSHA);
  out += "}";
}

}  // namespace

std::string Journal::PendingPath() const {
  return atomic::Join(dir_, "pending.json");
}

// The index text with the two digest pairs and the collect flag after its
// "org".
absl::Status Journal::WritePending(const PendingStep& step) const {
  if (!ensureDirectory(dir_))
    return absl::ErrnoToStatus(errno, "mkdir " + dir_);
  const std::string path = PendingPath();
  // Same treatment as the index: whatever is not a regular file goes first, then the entry is
  // written with the owner-only mode.
  discardNonRegular(path);
  return atomic::Write(path, PendingText(step), internal::kPrivateMode);
}

std::string Journal::PendingText(const PendingStep& step) const {
  std::string text = RenderIndex(org_, step.Cursor, step.States);
  // A JSON string cannot hold a raw line break, so an "org" value cannot contain this marker and
  // the first match is the real cursor member. RenderIndex must keep writing it in exactly this
  // form.
  const size_t at = text.find(",\n  \"cursor\"");
  std::string extra;
  AppendDigests(extra, "before", step.Before);
  AppendDigests(extra, "after", step.After);
  absl::StrAppend(&extra,
                  ",\n  \"collect\": ", step.Collect ? "true" : "false");
  // Left out for a new step, so that an absent "from" reads back as one and zero or more means a
  // move.
  if (step.From >= 0) absl::StrAppend(&extra, ",\n  \"from\": ", step.From);
  text.insert(at, extra);
  return text;
}

// Reads an entry back under the same rules as the index, so its cursor and states are already
// consistent. Both digest pairs must be present as objects, though a digest in them may be null
// for an absent file.
std::optional<PendingStep> Journal::LoadPending() const {
  std::optional<json::Decoded> doc = internal::LoadObject(PendingPath());
  if (!doc.has_value()) return std::nullopt;
  std::optional<History> h = parseIndex(*doc, org_);
  if (!h) return std::nullopt;
  PendingStep step;
  step.Cursor = h->Cursor;
  step.States = std::move(h->States);
  for (const auto& [key, state] :
       {std::pair{"before", &step.Before}, std::pair{"after", &step.After}}) {
    const json::Decoded* pair = Present(*doc, key);
    if (pair == nullptr || pair->Kind != Kind::kMap ||
        !internal::OptionalDigest(*pair, "org_sha", &state->OrgSHA) ||
        !internal::OptionalDigest(*pair, "archive_sha", &state->ArchiveSHA)) {
      return std::nullopt;
    }
  }
  const json::Decoded* collect = Present(*doc, "collect");
  // Anything but a plain true reads as false, which means blobs are left in place and not removed.
  step.Collect =
      collect != nullptr && collect->Kind == Kind::kBool && collect->Boolean;
  if (const json::Decoded* from = Present(*doc, "from"); from != nullptr) {
    const std::optional<int64_t> at = IntOf(*from);
    // Settled steps between From and the cursor, so a start outside the list makes the entry
    // unusable.
    if (!at || *at < 0 || *at >= static_cast<int64_t>(step.States.size())) {
      return std::nullopt;
    }
    step.From = static_cast<int>(*at);
  }
  return step;
}

// Removes every blob that neither the given states nor the rejoin record names. Only names in
// `keep` are spared, so other leftovers in the folder go as well. It must run after the index with
// these states has been written.
void Journal::Collect(const std::vector<State>& states) const {
  std::set<std::string> keep;
  for (std::string& d : RejoinBlobs()) keep.insert(std::move(d));
  for (const State& s : states) {
    if (s.OrgSHA.has_value()) keep.insert(*s.OrgSHA);
    if (s.ArchiveSHA.has_value()) keep.insert(*s.ArchiveSHA);
  }
  const std::string blobs = BlobsDir();
  DIR* d = opendir(blobs.c_str());
  if (d == nullptr) return;
  // Names are gathered before anything is deleted, because readdir gives no firm promise about
  // entries removed while the folder is being read. Sorting makes the order of removal the same on
  // each run.
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (keep.count(name) == 0) {
      ::remove(atomic::Join(blobs, name).c_str());
    }
  }
}

}  // namespace zorvil::journal
