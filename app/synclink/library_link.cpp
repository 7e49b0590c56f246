/*
 * Links a library to a sealed copy kept on a sync service and keeps the two in step. A link on
 * disk is a key in the key store plus a sealed base copy in the sync folder, and a marker file
 * flags a join or undo that has not finished. Operations take the transaction, load the key, have
 * the engine export or combine the library, then seal, upload and store the result as the new
 * base. Sync rounds compare revisions and tags with that base to decide what moves. Uploads name
 * the tag they replace, so a copy changed elsewhere is not overwritten.
 */
#include "synclink/library_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QPointer>
#include <cerrno>
#include <exception>
#include <utility>

#include "core/app_events.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/json.h"
#include "platform/device_keys.h"
#include "sync/link_failure.h"
#include "sync/pair_key.h"

// Arguments of awaited calls are built into named values first: GCC 12
// destroys the temporaries of a co_await's full expression twice.
namespace orvanta::synclink {
namespace {

using Case = sync::LinkFailure::Case;

// Only the opt-in file's content is ever compared with this byte. The joining file counts by
// existing and the checked file by its modification time.
const QByteArray kMarker(1, '\x01');

[[noreturn]] void fail(Case failure) { throw sync::LinkFailure(failure); }

// POSIX calls take bytes, so the path is converted to the file system's local encoding first.
std::string localPath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// Removes the file at `path`; no file is no failure.
void removeFile(const QString& path) {
  if (::unlink(localPath(path).c_str()) != 0 && errno != ENOENT) {
    throw core::PlatformError("unlink", errno);
  }
}

}  // namespace

nlohmann::ordered_json LinkReceipt::toJson() const {
  nlohmann::ordered_json out = {{"linked", linked},
                                {"uploaded", uploaded},
                                {"changedLocally", changedLocally}};
  // Whole seconds are written, so a time with a fraction does not survive a round trip: 17:41:58.7
  // comes back as 17:41:58.
  if (checked.has_value()) {
    out["checked"] =
        absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", *checked, absl::UTCTimeZone());
  }
  if (rejoin.has_value()) out["rejoin"] = *rejoin;
  if (chosen.has_value()) out["chosen"] = *chosen;
  return out;
}

LinkReceipt LinkReceipt::fromJson(const nlohmann::json& value) {
  LinkReceipt receipt;
  receipt.linked = core::required<bool>(value, "linked");
  receipt.uploaded = core::required<bool>(value, "uploaded");
  receipt.changedLocally = core::required<bool>(value, "changedLocally");
  if (const auto text = core::optional<std::string>(value, "checked")) {
    absl::Time time;
    std::string error;
    // Text that is present but does not parse is an error naming the member, not an absent time.
    if (!absl::ParseTime(absl::RFC3339_full, *text, &time, &error)) {
      throw core::DecodingError("checked",
                                core::DecodingError::Problem::kInvalidValue);
    }
    receipt.checked = time;
  }
  receipt.rejoin = core::optional<std::string>(value, "rejoin");
  receipt.chosen = core::optional<std::int64_t>(value, "chosen");
  return receipt;
}

// The transaction of one link operation, ended on every way out.
class LibraryLink::Held {
 public:
  // A refused transaction throws out of this constructor, so the destructor does not run and the
  // busy flag of the operation already under way stays set.
  explicit Held(LibraryLink& link)
      : link_(link), lock_(link.beginTransaction()) {}
  // A copy would end the same transaction twice.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // As a local of a coroutine this lives in its frame, so the transaction spans every await and
  // ends on return and on exception alike.
  ~Held() { link_.endTransaction(std::move(lock_)); }

 private:
  LibraryLink& link_;
  core::FileLock lock_;
};

// A sealed copy as read, with what was opened and hashed from it.
struct LibraryLink::Sealed {
  QByteArray bytes;
  sync::LibraryVersion version;
  std::string tag;
};

namespace {

// Opens `bytes` with `key` off the main thread.
QCoro::Task<sync::LibraryVersion> openBlob(const sync::PairKey& key,
                                           const QByteArray& bytes) {
  // The worker uses the caller's key and bytes by reference, so callers must keep both alive in
  // their own frame until the await is over.
  co_return co_await core::runConcurrently(
      [&key, &bytes] { return key.open(bytes); });
}

QCoro::Task<QByteArray> sealVersion(const sync::PairKey& key,
                                    const sync::LibraryVersion& version) {
  co_return co_await core::runConcurrently(
      [&key, &version] { return key.seal(version); });
}

QCoro::Task<std::string> tagOf(const QByteArray& bytes) {
  co_return co_await core::runConcurrently(
      [&bytes] { return sync::entityTag(bytes); });
}

}  // namespace

LibraryLink::LibraryLink(SyncWire wire, std::unique_ptr<sync::LinkKeys> keys,
                         std::unique_ptr<sync::CipherStore> store,
                         QString directory, core::Clock& clock,
                         absl::Duration reviewLifetime, QObject* parent)
    : LinkOperations(parent),
      wire_(wire),
      keys_(std::move(keys)),
      store_(std::move(store)),
      directory_(std::move(directory)),
      clock_(clock),
      reviewLifetime_(reviewLifetime) {
  // file() appends bare names and beginTransaction chops one character, so both rely on the slash:
  // "/a/sync" becomes "/a/sync/", and the joining marker is "/a/sync/joining".
  if (!directory_.endsWith(QLatin1Char('/'))) directory_ += QLatin1Char('/');
}

LibraryLink::~LibraryLink() = default;

QString LibraryLink::file(const char* name) const {
  return directory_ + QLatin1String(name);
}

bool LibraryLink::exists(const char* name) const {
  struct stat info {};
  // Any failure of stat counts as absent, not only a missing file.
  return ::stat(localPath(file(name)).c_str(), &info) == 0;
}

void LibraryLink::discard(const char* name) const {
  (void)::unlink(localPath(file(name)).c_str());
}

QCoro::Task<> LibraryLink::writeFile(const char* name, QByteArray bytes) {
  // The path is a local and the bytes a by-value parameter, so both stay in this frame while the
  // worker refers to them.
  const QString path = file(name);
  co_await core::runConcurrently(
      [&path, &bytes] { core::replaceFileAtomically(path, bytes); });
}

QCoro::Task<LibraryLink::Sealed> LibraryLink::readSealed(
    const sync::PairKey& key) {
  const QString path = file(kSealedFile);
  // Reading, opening and hashing happen in one go on the same bytes, so the version and the tag
  // describe the same copy even if the file is replaced meanwhile. A missing file is thrown as a
  // failed open.
  co_return co_await core::runConcurrently([&path, &key] {
    std::optional<QByteArray> bytes = core::readFileIfPresent(path);
    if (!bytes.has_value()) throw core::PlatformError("open", ENOENT);
    sync::LibraryVersion version = key.open(*bytes);
    std::string tag = sync::entityTag(*bytes);
    return Sealed{std::move(*bytes), std::move(version), std::move(tag)};
  });
}

core::FileLock LibraryLink::beginTransaction() {
  // An operation of this same link is turned away here, before the folder or the lock file is
  // touched.
  if (busy_) fail(Case::concurrent);
  core::makeFolders(directory_.chopped(1));
  std::optional<core::FileLock> lock;
  try {
    // There are three outcomes: a lock, nothing when someone else holds it, or an exception. Of
    // the exceptions only a failing flock counts as concurrent; the others mean that the lock file
    // is unavailable.
    lock = core::tryLockFile(file(kLockFile));
  } catch (const core::PlatformError& e) {
    fail(e.call() == "flock" ? Case::concurrent : Case::unavailable);
  }
  if (!lock.has_value()) fail(Case::concurrent);
  // Set only once the lock is held, so a failure above leaves the link free for the next
  // operation.
  busy_ = true;
  return std::move(*lock);
}

void LibraryLink::endTransaction(core::FileLock guard) {
  { core::FileLock released = std::move(guard); }
  // Cleared after the inner scope has released the lock, so whoever sees the link idle does not
  // run into its own old lock.
  busy_ = false;
}

QCoro::Task<LinkReceipt> LibraryLink::status() {
  const bool files = exists(kSealedFile) || exists(kJoiningFile);
  const std::optional<sync::PairKey> key = co_await keys_->load();
  // With no sealed copy and no marker, the library is unlinked if there is no key either. A key
  // alone is what a half-finished link or unlink leaves behind.
  if (!files) {
    if (key.has_value()) fail(Case::interrupted);
    co_return LinkReceipt{};
  }
  if (!key.has_value() || exists(kJoiningFile)) fail(Case::interrupted);
  LinkReceipt receipt{.linked = true};
  struct stat info {};
  // A link without a checked file is still linked; its last check just stays empty.
  if (::stat(localPath(file(kCheckedFile)).c_str(), &info) == 0) {
    receipt.checked = absl::TimeFromTimespec(info.st_mtim);
  }
  co_return receipt;
}

QCoro::Task<std::string> LibraryLink::pairingCode() {
  const std::optional<sync::PairKey> key = co_await keys_->load();
  if (!key.has_value()) fail(Case::notConnected);
  co_return key->code();
}

LinkReceipt LibraryLink::markChecked(bool uploaded, bool changedLocally) {
  // The write matters for the modification time it gives the file, which status() reads back as
  // the last check.
  core::replaceFileAtomically(file(kCheckedFile), kMarker);
  return {.linked = true,
          .uploaded = uploaded,
          .changedLocally = changedLocally,
          .checked = clock_.now()};
}

// markChecked with the write off the main thread, for the operations that
// await anyway.
QCoro::Task<LinkReceipt> LibraryLink::checkedNow(bool uploaded,
                                                 bool changedLocally) {
  co_await writeFile(kCheckedFile, kMarker);
  co_return LinkReceipt{.linked = true,
                        .uploaded = uploaded,
                        .changedLocally = changedLocally,
                        .checked = clock_.now()};
}

// Unlike discard, this throws when an existing file cannot be removed. Callers run it before they
// touch the key, so an old opt-in cannot carry over unnoticed into a new link.
void LibraryLink::clearBackgroundOptIn() { removeFile(file(kBackgroundFile)); }

QCoro::Task<bool> LibraryLink::backgroundOptIn(bool enable) {
  // Tested before the transaction, which would create the sync folder for a library that was never
  // linked.
  if (!exists(kSealedFile)) fail(Case::notConnected);
  const Held held(*this);
  if (exists(kJoiningFile)) fail(Case::interrupted);
  const std::optional<sync::PairKey> key = co_await keys_->load();
  if (!key.has_value()) fail(Case::interrupted);
  // The copy is opened and the library exported to prove that a sync could run. The export's
  // result is dropped; a failure in either ends the call before the opt-in is written.
  const Sealed base = co_await readSealed(*key);
  std::optional<sync::LibraryPair> basePair = base.version.pair;
  (void)co_await wire_.exportLibrary(std::move(basePair));
  const QString path = file(kBackgroundFile);
  // Without enable nothing is written or removed, and the call only reports the present state.
  if (enable) {
    co_await writeFile(kBackgroundFile, kMarker);
    if (::chmod(localPath(path).c_str(), 0600) != 0) {
      throw core::PlatformError("chmod", errno);
    }
  }
  // The answer comes from the file as it is now, not from what was asked. An unreadable file or
  // other content counts as not opted in.
  try {
    co_return core::readFileIfPresent(path) == kMarker;
  } catch (const core::PlatformError&) {
    co_return false;
  }
}

QCoro::Task<> LibraryLink::unlink() {
  // The key goes first: if its deletion throws, key and files are still both there and agree.
  co_await keys_->remove();
  discard(kSealedFile);
  discard(kJoiningFile);
}

// A refused save leaves no file of the step that needed the key.
QCoro::Task<> LibraryLink::saveKeyOrDiscard(const sync::PairKey& key,
                                            const char* file) {
  std::exception_ptr failure;
  try {
    co_await keys_->save(key);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    discard(file);
    std::rethrow_exception(failure);
  }
}

QCoro::Task<LinkReceipt> LibraryLink::start() {
  const Held held(*this);
  // A stored key refuses the start before anything is changed, so an existing link, even an
  // interrupted one, is not overwritten.
  const std::optional<sync::PairKey> stored = co_await keys_->load();
  if (stored.has_value()) fail(Case::alreadyConnected);
  clearBackgroundOptIn();
  const sync::PairKey key = sync::PairKey::generate();
  const sync::LibraryPair device = co_await wire_.exportLibrary(std::nullopt);
  const sync::LibraryVersion first{.generation = 1, .pair = device};
  QByteArray blob = co_await sealVersion(key, first);
  // A marker left from an earlier join would make status() call the new link interrupted.
  discard(kJoiningFile);
  // The sealed copy is written before the key is saved, and a refused save removes it again, so
  // neither is left without the other.
  co_await writeFile(kSealedFile, blob);
  co_await saveKeyOrDiscard(key, kSealedFile);

  // C++ does not allow co_await inside a catch handler, so the failure is stored and dealt with
  // after it. The other operations that clean up with awaits use the same pattern.
  std::exception_ptr failure;
  try {
    // In HTTP terms "*" lets the upload through only if no copy exists yet, so a new link cannot
    // replace one.
    std::optional<std::string> ifNoneMatch = "*";
    co_await store_->put(blob, key, std::nullopt, std::move(ifNoneMatch));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The refusal may come after the copy arrived: then the link stands.
    bool arrived = false;
    if (exists(kSealedFile)) {
      try {
        // Only a byte-for-byte match counts as arrived. If this fetch fails too, the upload is
        // taken as lost and the link is undone.
        const std::optional<QByteArray> copy =
            co_await store_->fetch(key, std::nullopt);
        arrived = copy == blob;
      } catch (...) {
      }
    }
    if (!arrived) {
      co_await unlink();
      std::rethrow_exception(failure);
    }
  }
  co_return co_await checkedNow(true, false);
}

QCoro::Task<QByteArray> LibraryLink::fetchShared(const sync::PairKey& key) {
  // No tag is passed, so the whole copy is asked for whatever this device has seen before.
  std::optional<QByteArray> fetched = co_await store_->fetch(key, std::nullopt);
  if (!fetched.has_value() || fetched->isEmpty()) fail(Case::missing);
  co_return std::move(*fetched);
}

// The choices and token of a join after a rejoin review.
struct LibraryLink::Reviewed {
  RejoinChoices choices;
  std::string token;
};

QCoro::Task<LinkReceipt> LibraryLink::combine(
    const sync::PairKey& key, const QByteArray& downloaded,
    const sync::LibraryVersion& remote, const sync::LibraryPair& device,
    const Reviewed* reviewed) {
  // From this marker until its removal, status() answers interrupted, with or without the key, so
  // an app that quits in between does not come back looking linked.
  co_await writeFile(kJoiningFile, kMarker);
  co_await saveKeyOrDiscard(key, kJoiningFile);

  // From here until the downloaded copy is adopted, a failure unlinks.
  std::exception_ptr failure;
  Joined combined;
  try {
    sync::LibraryPair remotePair = remote.pair;
    // The engine is told which revision was exported, so that a library edited since then is not
    // combined unseen.
    std::string ifMatch = device.revision;
    if (reviewed == nullptr) {
      combined.pair = co_await wire_.merge(std::nullopt, std::move(remotePair),
                                           std::move(ifMatch));
    } else {
      std::optional<SideChoices> choices = reviewed->choices.choices;
      std::optional<RejoinSide> prefer = reviewed->choices.prefer;
      std::string token = reviewed->token;
      try {
        combined =
            co_await wire_.join(std::move(remotePair), std::move(choices),
                                prefer, std::move(token), std::move(ifMatch));
      } catch (const sync::LinkFailure& e) {
        // The library moved on since the review was made.
        if (e.failureCase() == Case::busy) fail(Case::reviewStale);
        throw;
      }
    }
    // Announced before the file steps below, because the engine's library has changed even if one
    // of them fails.
    if (combined.pair.revision != device.revision) {
      emit core::AppEvents::shared().libraryDidChange();
    }
    co_await writeFile(kSealedFile, downloaded);
    // Removing the marker completes the adoption. This must throw on failure, since a marker left
    // behind would make a finished link look interrupted.
    removeFile(file(kJoiningFile));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // This removes the key and the link files only; the combined library stays in the engine.
    co_await unlink();
    std::rethrow_exception(failure);
  }

  const bool changedLocally = combined.pair.revision != device.revision;
  LinkReceipt receipt;
  // Say the device was at revision A and the shared copy at B. A result of B changes the device
  // and uploads nothing, a result of A only uploads, and a new C does both.
  if (combined.pair.revision == remote.pair.revision) {
    receipt = co_await checkedNow(false, changedLocally);
  } else {
    // Failures from here leave the device linked to the downloaded copy;
    // the next round uploads the combined library.
    const sync::LibraryVersion next{.generation = remote.generation + 1,
                                    .pair = combined.pair};
    QByteArray blob = co_await sealVersion(key, next);
    // The tag is computed from the downloaded bytes, so the upload replaces that copy only and
    // fails if another device stored a newer one meanwhile.
    std::optional<std::string> ifMatch = co_await tagOf(downloaded);
    co_await store_->put(blob, key, std::move(ifMatch), std::nullopt);
    // Stored only after the upload succeeded. If the upload fails, the downloaded copy stays the
    // base and the next round sees the difference.
    co_await writeFile(kSealedFile, blob);
    receipt = co_await checkedNow(true, changedLocally);
  }
  // Only a join with choices can fill this; the plain merge sets nothing but the pair.
  receipt.rejoin = std::move(combined.rejoin);
  co_return receipt;
}

QCoro::Task<LinkReceipt> LibraryLink::join(QString code) {
  const Held held(*this);
  const std::optional<sync::PairKey> stored = co_await keys_->load();
  if (stored.has_value()) fail(Case::alreadyConnected);
  clearBackgroundOptIn();
  // Up to combine() no key or link file is written, so a bad code, a missing copy or a failed
  // export needs no cleanup.
  const sync::PairKey key = sync::PairKey::fromCode(code);
  const QByteArray downloaded = co_await fetchShared(key);
  const sync::LibraryVersion remote = co_await openBlob(key, downloaded);
  const sync::LibraryPair device = co_await wire_.exportLibrary(std::nullopt);
  co_return co_await combine(key, downloaded, remote, device, nullptr);
}

// --- the rejoin review -------------------------------------------------------

QCoro::Task<RejoinReview> LibraryLink::compare(
    sync::LibraryPair remote, std::optional<RejoinSide> prefer,
    SideChoices choices, std::optional<std::vector<std::string>> detail) {
  try {
    RejoinReview answer = co_await wire_.review(
        std::move(remote), std::move(choices), prefer, std::move(detail));
    co_return answer;
  } catch (...) {
    discardReview();
    throw;
  }
}

void LibraryLink::startReviewExpiry(absl::Time expires) {
  const core::CancelToken stop;
  // The link keeps a copy of the token, through which discardReview() ends the sleep early.
  reviewExpiry_ = stop;
  // Holds the link weakly: a link dropped meanwhile cancels the spawn's
  // token, and with it the sleep.
  core::spawn(this,
              [link = QPointer<LibraryLink>(this), &clock = clock_,
               lifetime = reviewLifetime_, expires,
               stop](core::CancelToken gone) -> QCoro::Task<> {
                // Two things can end the sleep: discarding the review cancels the token directly,
                // and dropping the link cancels the spawn's token, which is passed on here.
                const core::CancelToken::Subscription ended =
                    gone.onCancel([stop] { stop.cancel(); });
                const bool slept = co_await clock.sleep(lifetime, stop);
                // A cancelled sleep returns false and must not expire anything, and the link may
                // be gone by the time the sleep ends.
                if (slept && !link.isNull()) link->expireReview(expires);
              });
}

QCoro::Task<RejoinReview> LibraryLink::review(
    QString code, std::optional<RejoinSide> prefer, SideChoices choices,
    std::optional<std::vector<std::string>> detail) {
  const Held held(*this);
  const std::optional<sync::PairKey> stored = co_await keys_->load();
  if (stored.has_value()) fail(Case::alreadyConnected);
  const sync::PairKey key = sync::PairKey::fromCode(code);
  // Comes after the key check and the reading of the code, so a refusal by either keeps the
  // earlier review. From here on that review is gone, even if the download fails.
  discardReview();
  QByteArray downloaded = co_await fetchShared(key);
  sync::LibraryVersion remote = co_await openBlob(key, downloaded);
  // Copied out now because the remote version is moved into the kept review below.
  sync::LibraryPair remotePair = remote.pair;
  // The lifetime counts from the end of the download, not from the call.
  const absl::Time expires = clock_.now() + reviewLifetime_;
  reviewing_.emplace(Reviewing{.key = key,
                               .blob = std::move(downloaded),
                               .remote = std::move(remote),
                               .expires = expires});
  startReviewExpiry(expires);
  co_return co_await compare(std::move(remotePair), prefer, std::move(choices),
                             std::move(detail));
}

QCoro::Task<RejoinReview> LibraryLink::reviewAgain(
    std::optional<RejoinSide> prefer, SideChoices choices,
    std::optional<std::vector<std::string>> detail) {
  const Held held(*this);
  // The time is checked here as well as by the timer, which may fire late. A review is already
  // stale at the exact moment it expires.
  if (!reviewing_.has_value() || reviewing_->expires <= clock_.now()) {
    discardReview();
    fail(Case::reviewStale);
  }
  sync::LibraryPair remotePair = reviewing_->remote.pair;
  co_return co_await compare(std::move(remotePair), prefer, std::move(choices),
                             std::move(detail));
}

void LibraryLink::expireReview(absl::Time at) {
  // The time tells reviews apart. One made at 12:00:00 with 120 seconds expires at 12:02:00; if
  // another replaces it at 12:01:00, a late timer for 12:02:00 does not match 12:03:00 and leaves
  // the new one alone.
  if (reviewing_.has_value() && reviewing_->expires == at) discardReview();
}

void LibraryLink::discardReview() {
  reviewing_.reset();
  // When the timer itself led here, its sleep is already over and the cancel has nothing left to
  // stop.
  if (reviewExpiry_.has_value()) reviewExpiry_->cancel();
  reviewExpiry_.reset();
}

QCoro::Task<LinkReceipt> LibraryLink::join(QString code, RejoinChoices choices,
                                           std::string token) {
  const Held held(*this);
  const std::optional<sync::PairKey> stored = co_await keys_->load();
  if (stored.has_value()) fail(Case::alreadyConnected);
  clearBackgroundOptIn();
  const sync::PairKey key = sync::PairKey::fromCode(code);
  // Taken out before the first wait, so that a review is used once.
  const std::optional<Reviewing> kept = std::move(reviewing_);
  // Moving from an optional leaves it holding a moved-from value, so the reset in here is needed,
  // as is stopping the timer.
  discardReview();
  const QByteArray downloaded = co_await fetchShared(key);
  // Equal bytes are equal tags: the review was made on this very copy.
  if (kept.has_value() && kept->key == key && kept->blob != downloaded) {
    fail(Case::reviewStale);
  }
  const sync::LibraryVersion remote = co_await openBlob(key, downloaded);
  const sync::LibraryPair device = co_await wire_.exportLibrary(std::nullopt);
  const Reviewed reviewed{.choices = std::move(choices),
                          .token = std::move(token)};
  LinkReceipt receipt =
      co_await combine(key, downloaded, remote, device, &reviewed);
  try {
    const std::optional<RejoinRecovery> record = co_await wire_.recovery();
    if (record.has_value()) {
      // Counts the rows decided for either side: 3 for the device and 2 for the library give 5.
      receipt.chosen = record->deviceChosen + record->libraryChosen;
    }
  } catch (...) {
    // The join stands; only the count is unknown.
  }
  co_return receipt;
}

// --- ending a link ----------------------------------------------------------

QCoro::Task<> LibraryLink::removeLink() {
  clearBackgroundOptIn();
  co_await keys_->remove();
  // These removals ignore failures. A sealed copy or marker that stays without its key makes
  // status() answer interrupted, not linked.
  discard(kSealedFile);
  discard(kJoiningFile);
  discard(kCheckedFile);
}

QCoro::Task<LinkReceipt> LibraryLink::undoJoin() {
  const Held held(*this);
  const std::optional<RejoinRecovery> record = co_await wire_.recovery();
  if (!record.has_value() || !record->undoAvailable) {
    fail(Case::undoUnavailable);
  }
  // A marker may be left from an undo that was cut short. Remembering it keeps a refusal below
  // from erasing that state.
  const bool wasJoining = exists(kJoiningFile);
  // Written before the restore, so that stopping between the restore and the unlinking shows as
  // interrupted and not as a working link to a library that has been put back.
  co_await writeFile(kJoiningFile, kMarker);
  try {
    std::string rejoin = record->id;
    std::string ifMatch = record->targetRevision;
    (void)co_await wire_.restore(std::move(rejoin), std::move(ifMatch));
  } catch (const sync::LinkFailure& e) {
    // Gone from the engine, or the library moved on since the join.
    if (e.failureCase() != Case::undoUnavailable &&
        e.failureCase() != Case::busy) {
      // For other failures it is unknown whether the restore took place, so the marker stays.
      throw;
    }
    if (!wasJoining) discard(kJoiningFile);
    fail(Case::undoUnavailable);
  }
  // Sent before unlinking, because the library is already restored even if removeLink() throws.
  emit core::AppEvents::shared().libraryDidChange();
  co_await removeLink();
  co_return LinkReceipt{.changedLocally = true};
}

QCoro::Task<LinkReceipt> LibraryLink::disconnect(bool deleteRemote) {
  const Held held(*this);
  // Only deleting the shared copy needs a key and a finished join. A plain disconnect skips these
  // checks and so can also clear up an interrupted link.
  if (deleteRemote) {
    const std::optional<sync::PairKey> key = co_await keys_->load();
    if (!key.has_value()) fail(Case::notConnected);
    if (exists(kJoiningFile)) fail(Case::interrupted);
    // Opening proves that the key belongs to the copy.
    const Sealed seen = co_await readSealed(*key);
    // Ties the deletion to the copy last seen. A refusal throws before removeLink(), so the link
    // is kept.
    std::optional<std::string> ifMatch = seen.tag;
    co_await store_->remove(*key, std::move(ifMatch));
  }
  co_await removeLink();
  co_return LinkReceipt{};
}

// No Held is created here: the caller already has the transaction, and taking it again would fail
// as concurrent.
QCoro::Task<LinkReceipt> LibraryLink::syncNow(ChangeHook changeHook) {
  const std::optional<sync::PairKey> loaded = co_await keys_->load();
  if (!loaded.has_value()) fail(Case::notConnected);
  const sync::PairKey& key = *loaded;
  // An unfinished join is reported as a conflict here, where status() calls it interrupted.
  if (exists(kJoiningFile)) fail(Case::conflict);
  const Sealed base = co_await readSealed(key);
  std::optional<sync::LibraryPair> basePair = base.version.pair;
  const sync::LibraryPair local =
      co_await wire_.exportLibrary(std::move(basePair));
  // Sending the base copy's tag makes the request conditional, so an unchanged copy is not
  // downloaded again.
  std::optional<std::string> baseTag = base.tag;
  const std::optional<QByteArray> fetched =
      co_await store_->fetch(key, std::move(baseTag));

  // No bytes means that the service has nothing newer than the base, so only local edits can be
  // left to send.
  if (!fetched.has_value()) {
    if (local.revision == base.version.pair.revision) {
      co_return co_await checkedNow(false, false);
    }
    const sync::LibraryVersion next{.generation = base.version.generation + 1,
                                    .pair = local};
    QByteArray blob = co_await sealVersion(key, next);
    std::optional<std::string> ifMatch = base.tag;
    co_await store_->put(blob, key, std::move(ifMatch), std::nullopt);
    // The base moves only after the upload. After a failed one the library still differs from the
    // old base, and the next round tries again.
    co_await writeFile(kSealedFile, blob);
    co_return co_await checkedNow(true, false);
  }

  const QByteArray& downloaded = *fetched;
  const sync::LibraryVersion remote = co_await openBlob(key, downloaded);
  // A different copy must also be a later one. With a base of generation 7, a remote 8 is merged,
  // while another copy at 7 or below does not follow from this base and is refused.
  if (remote.generation <= base.version.generation) fail(Case::conflict);
  // With the last common version as its base, the merge can tell which side made a change. The
  // first join has no such version and passes none.
  std::optional<sync::LibraryPair> mergeBase = base.version.pair;
  sync::LibraryPair remotePair = remote.pair;
  std::string ifMatch = local.revision;
  const sync::LibraryPair merged = co_await wire_.merge(
      std::move(mergeBase), std::move(remotePair), std::move(ifMatch));
  const bool changedLocally = merged.revision != local.revision;
  // Announced at once, since the merge stands even if storing or uploading it fails.
  if (changedLocally) emit core::AppEvents::shared().libraryDidChange();

  std::exception_ptr failure;
  LinkReceipt receipt;
  try {
    // The remote copy is the new base.
    co_await writeFile(kSealedFile, downloaded);
    if (merged.revision == remote.pair.revision) {
      receipt = co_await checkedNow(false, changedLocally);
    } else {
      // With the base at 7 and the remote at 8, the merged library goes up as 9. If that upload
      // fails, the base is already 8 and the next round sends the merge as a local change.
      const sync::LibraryVersion next{.generation = remote.generation + 1,
                                      .pair = merged};
      QByteArray blob = co_await sealVersion(key, next);
      std::optional<std::string> remoteTag = co_await tagOf(downloaded);
      co_await store_->put(blob, key, std::move(remoteTag), std::nullopt);
      co_await writeFile(kSealedFile, blob);
      receipt = co_await checkedNow(true, changedLocally);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The merge changed the library and nothing else will say so.
    if (changedLocally && changeHook) co_await changeHook();
    std::rethrow_exception(failure);
  }
  co_return receipt;
}

std::unique_ptr<LibraryLink> makeLibraryLink(
    engine::PairTransport& transport, const sync::LinkSettings& settings) {
  // Never deleted, so it outlives every link and store that refers to it, including those
  // destroyed while the program exits.
  static core::SystemClock* const clock = new core::SystemClock;  // stateless
  return std::make_unique<LibraryLink>(
      SyncWire(transport),
      std::make_unique<platform::DeviceKeys>(settings.account,
                                             settings.allowAuthenticationUI),
      std::make_unique<sync::OrvantaCloud>(*clock, settings.endpoint),
      settings.directory, *clock, settings.reviewLifetime);
}

}  // namespace orvanta::synclink
