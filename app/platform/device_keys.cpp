/*
 * Loads, saves and removes one pairing key per account as an item of the session's Secret Service,
 * by way of short-lived QtKeychain jobs. load() and save() both go through read(), which without
 * authentication UI first asks the service over D-Bus where the item lies, so that no job is
 * started on a locked one. Trouble with the keyring ends in refuse(), while an item that does not
 * exist is an empty result. The operations are coroutines resumed by signals, so the thread's
 * event loop has to run.
 */
#include "platform/device_keys.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <memory>
#include <utility>

#include "sync/link_failure.h"

namespace orvanta::platform {
namespace {

using Paths = QList<QDBusObjectPath>;

[[noreturn]] void refuse() {
  throw sync::LinkFailure(sync::LinkFailure::Case::keychain);
}

// The job goes at the event loop's next turn: the call ends inside its
// finished signal.
struct DeleteLater {
  void operator()(QObject* object) const { object->deleteLater(); }
};

template <typename Job>
using OwnedJob = std::unique_ptr<Job, DeleteLater>;

template <typename Job>
OwnedJob<Job> job(const QString& account) {
  OwnedJob<Job> out(new Job(QString::fromLatin1(kSyncKeyService)));
  // The job must outlive its finished signal, since error() and binaryData() are read after it;
  // OwnedJob does the deleting instead.
  out->setAutoDelete(false);
  // Never a file in place of the keyring.
  out->setInsecureFallback(false);
  out->setKey(account);
  return out;
}

// Runs `job` to its end; answers its error.
QCoro::Task<QKeychain::Error> finish(QKeychain::Job* job) {
  job->start();  // starts at the event loop's next turn
  co_await qCoro(job, &QKeychain::Job::finished);
  co_return job->error();
}

enum class Presence { absent, unlocked, lockedOnly };

// Where the Secret Service keeps the item of `account`, asked without
// unlocking anything. No Secret Service is keychain.
QCoro::Task<Presence> presence(QString account) {
  // QtDBus can marshal the attribute map and take apart the reply's two path lists only once these
  // types are registered; repeating it does no harm.
  qDBusRegisterMetaType<QMap<QString, QString>>();
  qDBusRegisterMetaType<Paths>();
  // The attributes QtKeychain gives its items.
  const QMap<QString, QString> attributes{
      {QStringLiteral("user"), account},
      {QStringLiteral("server"), QString::fromLatin1(kSyncKeyService)}};
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"),
      QStringLiteral("/org/freedesktop/secrets"),
      QStringLiteral("org.freedesktop.Secret.Service"),
      QStringLiteral("SearchItems"));
  call << QVariant::fromValue(attributes);
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) refuse();
  QDBusPendingCallWatcher watcher(bus.asyncCall(call));
  // A call that is already over needs no wait for its signal.
  if (!watcher.isFinished()) {
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
  }
  const QDBusPendingReply<Paths, Paths> reply = watcher;
  if (reply.isError()) refuse();
  const Paths unlocked = reply.argumentAt<0>();
  const Paths locked = reply.argumentAt<1>();
  // One unlocked match is enough: with one item unlocked and another locked the answer is
  // unlocked.
  if (!unlocked.isEmpty()) co_return Presence::unlocked;
  co_return locked.isEmpty() ? Presence::absent : Presence::lockedOnly;
}

}  // namespace

DeviceKeys::DeviceKeys(QString account, bool allowAuthenticationUI)
    : account_(std::move(account)),
      allowAuthenticationUI_(allowAuthenticationUI) {}

QCoro::Task<std::optional<QByteArray>> DeviceKeys::read() const {
  if (!allowAuthenticationUI_) {
    const Presence where = co_await presence(account_);
    // A locked item is a failure and not an empty result, so that save() does not take it for
    // absent.
    if (where == Presence::lockedOnly) refuse();
    if (where == Presence::absent) co_return std::nullopt;
  }
  const auto reader = job<QKeychain::ReadPasswordJob>(account_);
  const QKeychain::Error error = co_await finish(reader.get());
  if (error == QKeychain::EntryNotFound) co_return std::nullopt;
  if (error != QKeychain::NoError) refuse();
  co_return reader->binaryData();
}

QCoro::Task<std::optional<sync::PairKey>> DeviceKeys::load() {
  const std::optional<QByteArray> stored = co_await read();
  if (!stored.has_value()) co_return std::nullopt;
  co_return sync::PairKey::fromMaster(*stored);
}

QCoro::Task<> DeviceKeys::save(sync::PairKey key) {
  const std::optional<QByteArray> stored = co_await read();
  // Refused even when the stored bytes equal the new key.
  if (stored.has_value()) refuse();
  const auto writer = job<QKeychain::WritePasswordJob>(account_);
  writer->setBinaryData(key.master());
  if (co_await finish(writer.get()) != QKeychain::NoError) refuse();
}

QCoro::Task<> DeviceKeys::remove() {
  const auto remover = job<QKeychain::DeletePasswordJob>(account_);
  const QKeychain::Error error = co_await finish(remover.get());
  // An item that is already gone counts as removed, so remove() can be repeated.
  if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) {
    refuse();
  }
}

}  // namespace orvanta::platform
