#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "core/clock.h"
#include "core/files.h"
#include "engine/pair_transport.h"
#include "sync/cloud.h"
#include "sync/link_keys.h"
#include "sync/link_settings.h"
#include "sync/pair_key.h"
#include "synclink/rejoin_review.h"
#include "synclink/sync_wire.h"

// The link of one library on this computer with its sealed copy on the sync
// service: the sync folder, the transaction that keeps one link operation at
// a time across the app's processes, the link's state, starting and joining
// a link, the rejoin review and the join with its choices, undoing that
// join, disconnecting, and the sync round.
//
// Failures are sync::LinkFailure; those of the file system (core::
// PlatformError), of the engine connection and of reading its replies pass
// on unchanged. Main thread only: every call starts and resumes there, and
// the link must outlive its calls. Other calls are let in at every await;
// the transaction, not a queue, is what keeps link operations apart.
namespace orvanta::synclink {

// What a link operation leaves: whether the library is linked, what the
// operation stored and changed, and the last successful check.
struct LinkReceipt {
  bool linked = false;
  bool uploaded = false;
  bool changedLocally = false;
  std::optional<absl::Time> checked{};
  std::optional<std::string> rejoin{};
  std::optional<std::int64_t> chosen{};

  // Keys as the field names, in this order, absent ones left out; checked
  // as RFC 3339 text in UTC to the second ("2026-12-19T17:41:58Z").
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  // The three flags required, the rest optional; checked in RFC 3339 form.
  // Throws core::DecodingError naming the member.
  [[nodiscard]] static LinkReceipt fromJson(const nlohmann::json& value);
  friend bool operator==(const LinkReceipt&, const LinkReceipt&) = default;
};

// The link operations that the sync controller and the pairing setup call.
// LibraryLink is the link itself; tests script others. The same rules as
// LibraryLink's hold for every implementation.
class LinkOperations : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  [[nodiscard]] virtual core::FileLock beginTransaction() = 0;
  virtual void endTransaction(core::FileLock guard) = 0;
  [[nodiscard]] virtual QCoro::Task<LinkReceipt> status() = 0;
  [[nodiscard]] virtual QCoro::Task<std::string> pairingCode() = 0;
  [[nodiscard]] virtual QCoro::Task<LinkReceipt> start() = 0;
  [[nodiscard]] virtual QCoro::Task<RejoinReview> review(
      QString code, std::optional<RejoinSide> prefer, SideChoices choices,
      std::optional<std::vector<std::string>> detail) = 0;
  [[nodiscard]] virtual QCoro::Task<RejoinReview> reviewAgain(
      std::optional<RejoinSide> prefer, SideChoices choices,
      std::optional<std::vector<std::string>> detail) = 0;
  virtual void discardReview() = 0;
  [[nodiscard]] virtual QCoro::Task<LinkReceipt> join(QString code,
                                                      RejoinChoices choices,
                                                      std::string token) = 0;
  [[nodiscard]] virtual QCoro::Task<LinkReceipt> undoJoin() = 0;
  [[nodiscard]] virtual QCoro::Task<LinkReceipt> disconnect(
      bool deleteRemote) = 0;
  // One sync round without a change hook; the caller holds the transaction.
  [[nodiscard]] virtual QCoro::Task<LinkReceipt> syncRound() = 0;
  // The engine's reconnect record, through the link's wire.
  [[nodiscard]] virtual QCoro::Task<std::optional<RejoinRecovery>>
  recovery() = 0;
};

class LibraryLink final : public LinkOperations {
  Q_OBJECT

 public:
  // Awaited after a round's merge changed the library and a later step
  // failed, before the failure reaches the caller.
  using ChangeHook = std::function<QCoro::Task<>()>;

  // A shared copy downloaded and opened for a rejoin review, kept until
  // `expires` (wall time) so that the choices can change without another
  // download.
  struct Reviewing {
    sync::PairKey key;
    QByteArray blob;  // as downloaded
    sync::LibraryVersion remote;
    absl::Time expires;
  };

  // The sync folder's files.
  static constexpr char kSealedFile[] = "last.sealed";
  static constexpr char kJoiningFile[] = "joining";
  static constexpr char kCheckedFile[] = "checked";
  static constexpr char kLockFile[] = "transaction.lock";
  static constexpr char kBackgroundFile[] = "background-enabled";

  // `directory` is the library's sync folder; `clock` must outlive the link.
  LibraryLink(SyncWire wire, std::unique_ptr<sync::LinkKeys> keys,
              std::unique_ptr<sync::CipherStore> store, QString directory,
              core::Clock& clock,
              absl::Duration reviewLifetime = absl::Seconds(120),
              QObject* parent = nullptr);
  ~LibraryLink() override;

  [[nodiscard]] const QString& directory() const { return directory_; }
  [[nodiscard]] absl::Duration reviewLifetime() const {
    return reviewLifetime_;
  }
  // Whether this link holds the transaction.
  [[nodiscard]] bool busy() const { return busy_; }

  // Takes the transaction: makes the sync folder (0700; its failure passes
  // on) and locks "transaction.lock" without waiting. Held by this link or
  // by another process: concurrent; the lock file cannot be opened:
  // unavailable. The caller ends it with endTransaction on every way out.
  [[nodiscard]] core::FileLock beginTransaction() override;
  // Releases the lock and clears busy.
  void endTransaction(core::FileLock guard) override;

  // The link's state without network or transaction: linked or not, and
  // the last check. Files and key that disagree, or a join left unfinished:
  // interrupted.
  [[nodiscard]] QCoro::Task<LinkReceipt> status() override;
  // The pairing code of the linked library; no key: notConnected.
  [[nodiscard]] QCoro::Task<std::string> pairingCode() override;
  // Records a successful check now; under the caller's transaction.
  [[nodiscard]] LinkReceipt markChecked(bool uploaded, bool changedLocally);
  // Removes the opt-in to sync after quitting, if there is one.
  void clearBackgroundOptIn();
  // With `enable` records the opt-in; checks the link (its key, its sealed
  // copy and the engine's export) and answers whether the library is opted
  // in. No sealed copy: notConnected. Takes the transaction.
  [[nodiscard]] QCoro::Task<bool> backgroundOptIn(bool enable);

  // Links this library as a new synced library: a new key, generation 1 on
  // the service. A key stored already: alreadyConnected. Takes the
  // transaction; a failure leaves the library unlinked unless the service
  // proves to hold this very copy.
  [[nodiscard]] QCoro::Task<LinkReceipt> start() override;
  // Links this library to the synced library of `code`, combined by the
  // engine. A failure up to the combined library's adoption leaves it
  // unlinked; after that it stays linked and the next round uploads. Takes
  // the transaction.
  [[nodiscard]] QCoro::Task<LinkReceipt> join(QString code);

  // Compares this library with the synced library of `code` and keeps the
  // downloaded copy for reviewLifetime, replacing any kept review. A key
  // stored already: alreadyConnected (an earlier review stays). Any failure
  // from the download on leaves no review kept. Takes the transaction.
  [[nodiscard]] QCoro::Task<RejoinReview> review(
      QString code, std::optional<RejoinSide> prefer, SideChoices choices,
      std::optional<std::vector<std::string>> detail) override;
  // The comparison again against the kept copy, with new choices; the
  // lifetime is not extended. No review kept, or past its time:
  // reviewStale. A failure forgets the review. Takes the transaction.
  [[nodiscard]] QCoro::Task<RejoinReview> reviewAgain(
      std::optional<RejoinSide> prefer, SideChoices choices,
      std::optional<std::vector<std::string>> detail) override;
  // Forgets the kept review if it is the one that expires at `at`.
  void expireReview(absl::Time at);
  // Forgets the kept review and stops its timer.
  void discardReview() override;
  [[nodiscard]] const std::optional<Reviewing>& reviewing() const {
    return reviewing_;
  }

  // Links this library to the synced library of `code`, combined row by row
  // as `choices` say, under the review `token` they were made in; the engine
  // records the join so that undoJoin can take it back. A kept review of the
  // same key made on another shared copy: reviewStale. A failure up to the
  // adoption of the downloaded copy leaves it unlinked. Takes the
  // transaction.
  [[nodiscard]] QCoro::Task<LinkReceipt> join(QString code,
                                              RejoinChoices choices,
                                              std::string token) override;
  // Puts back the library as it was before the last join with choices and
  // unlinks it; the shared copy stays. No undo possible (any more):
  // undoUnavailable. Takes the transaction.
  [[nodiscard]] QCoro::Task<LinkReceipt> undoJoin() override;
  // Unlinks this library, with `deleteRemote` first deleting the shared copy
  // if it is still the one last seen (else busy, nothing changed). Takes the
  // transaction.
  [[nodiscard]] QCoro::Task<LinkReceipt> disconnect(bool deleteRemote) override;

  // One sync round; the caller holds the transaction. A round that finds
  // nothing new makes one export and one conditional request.
  [[nodiscard]] QCoro::Task<LinkReceipt> syncNow(ChangeHook changeHook = {});
  [[nodiscard]] QCoro::Task<LinkReceipt> syncRound() override {
    return syncNow();
  }
  [[nodiscard]] QCoro::Task<std::optional<RejoinRecovery>> recovery() override {
    return wire_.recovery();
  }

 private:
  class Held;
  struct Sealed;

  [[nodiscard]] QString file(const char* name) const;
  [[nodiscard]] bool exists(const char* name) const;
  // Removes `name`, ignoring every failure.
  void discard(const char* name) const;
  QCoro::Task<> saveKeyOrDiscard(const sync::PairKey& key, const char* file);
  [[nodiscard]] QCoro::Task<> writeFile(const char* name, QByteArray bytes);
  // "last.sealed" read whole and opened with `key`.
  [[nodiscard]] QCoro::Task<Sealed> readSealed(const sync::PairKey& key);
  [[nodiscard]] QCoro::Task<LinkReceipt> checkedNow(bool uploaded,
                                                    bool changedLocally);
  // Deletes the key, then removes the sealed copy and the joining marker;
  // a failed deletion passes on and leaves the files.
  [[nodiscard]] QCoro::Task<> unlink();
  // Unlinks: the opt-in, then the key, then the link files, whose removal
  // may fail unnoticed.
  [[nodiscard]] QCoro::Task<> removeLink();
  // The service's copy for `key`; none or empty: missing.
  [[nodiscard]] QCoro::Task<QByteArray> fetchShared(const sync::PairKey& key);
  // What a join does once the shared copy is open and the library exported:
  // the engine combines them (merged, or joined by `reviewed` choices and
  // token), and the downloaded copy is adopted and the combination uploaded.
  struct Reviewed;
  [[nodiscard]] QCoro::Task<LinkReceipt> combine(
      const sync::PairKey& key, const QByteArray& downloaded,
      const sync::LibraryVersion& remote, const sync::LibraryPair& device,
      const Reviewed* reviewed);
  // The engine's comparison with `remote`; a failure forgets the review.
  [[nodiscard]] QCoro::Task<RejoinReview> compare(
      sync::LibraryPair remote, std::optional<RejoinSide> prefer,
      SideChoices choices, std::optional<std::vector<std::string>> detail);
  // Forgets the review expiring at `expires` then, unless discarded first
  // or the link is gone.
  void startReviewExpiry(absl::Time expires);

  SyncWire wire_;
  std::unique_ptr<sync::LinkKeys> keys_;
  std::unique_ptr<sync::CipherStore> store_;
  QString directory_;  // ends in "/"
  core::Clock& clock_;
  absl::Duration reviewLifetime_;
  bool busy_ = false;
  std::optional<Reviewing> reviewing_;
  std::optional<core::CancelToken> reviewExpiry_;
};

// The link of the library of `settings` over `transport` (which must
// outlive it): the engine's sync frames, its key in the keyring, the sync
// service at the settings' endpoint on the system clock.
[[nodiscard]] std::unique_ptr<LibraryLink> makeLibraryLink(
    engine::PairTransport& transport, const sync::LinkSettings& settings);

}  // namespace orvanta::synclink
