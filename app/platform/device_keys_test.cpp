/*
 * Checks DeviceKeys with a keyring, with a locked collection and on a bus without a Secret
 * Service. The ORVANTA_TEST_CHILD bodies hold the checks and end with status 1 at the first that
 * fails, else 0; the gtest cases at the end start them by name and compare that status. The
 * fixture sets up a private home before a child starts. Inside a child the order matters, as the
 * checks build on the item that earlier ones left behind.
 */
#include "platform/device_keys.h"

#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "sync/link_failure.h"
#include "testing/child_process.h"
#include "testing/run_task.h"

namespace orvanta::platform {
namespace {

using Case = sync::LinkFailure::Case;
using sync::PairKey;

constexpr std::chrono::seconds kCallTime(20);

// A child's checks: the first that fails ends it with status 1.
#define KEYS_CHECK(condition)                                              \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      return 1;                                                            \
    }                                                                      \
  } while (false)

template <typename T>
T run(QCoro::Task<T> task) {
  return testing::runTask(std::move(task), kCallTime);
}

// How a call ended: none for a result, else the failure's case.
template <typename T>
std::optional<Case> failureOf(QCoro::Task<T> task) {
  // Only LinkFailure is turned into a value; another exception passes on to the caller.
  try {
    (void)run(std::move(task));
  } catch (const sync::LinkFailure& e) {
    return e.failureCase();
  }
  return std::nullopt;
}

PairKey keyFrom(char first) {
  QByteArray bytes;
  // Bytes run from first to first + 31, so keyFrom(0) holds 0 to 31 and keyFrom(1) holds 1 to 32,
  // two keys that differ in each byte.
  for (char i = 0; i < 32; ++i) bytes.append(static_cast<char>(first + i));
  return PairKey::fromMaster(bytes);
}

// Stores raw bytes under `account` as DeviceKeys would, past its checks.
QCoro::Task<bool> storeRaw(QString account, QByteArray bytes) {
  QKeychain::WritePasswordJob job(QString::fromLatin1(kSyncKeyService));
  // The job lives in this coroutine, so QtKeychain must not delete it.
  job.setAutoDelete(false);
  job.setKey(account);
  job.setBinaryData(bytes);
  job.start();
  co_await qCoro(&job, &QKeychain::Job::finished);
  co_return job.error() == QKeychain::NoError;
}

ORVANTA_TEST_CHILD(keysRoundTrip) {
  DeviceKeys keys(QStringLiteral("library-1"), true);
  KEYS_CHECK(!run(keys.load()).has_value());
  KEYS_CHECK(!failureOf(keys.save(keyFrom(0))).has_value());
  KEYS_CHECK(run(keys.load()) == keyFrom(0));
  // No second item over the first, which stays.
  KEYS_CHECK(failureOf(keys.save(keyFrom(1))) == Case::keychain);
  KEYS_CHECK(run(keys.load()) == keyFrom(0));
  // An unlocked item reads without authentication UI too.
  KEYS_CHECK(run(DeviceKeys(QStringLiteral("library-1"), false).load()) ==
             keyFrom(0));
  KEYS_CHECK(
      !run(DeviceKeys(QStringLiteral("library-2"), false).load()).has_value());
  KEYS_CHECK(!failureOf(keys.remove()).has_value());
  // The second call finds no item and still succeeds.
  KEYS_CHECK(!failureOf(keys.remove()).has_value());
  KEYS_CHECK(!run(keys.load()).has_value());
  // Once the item is gone save() accepts a key again, here a different one than before.
  KEYS_CHECK(!failureOf(keys.save(keyFrom(2))).has_value());
  KEYS_CHECK(run(keys.load()) == keyFrom(2));

  // One byte less than a key's 32: the item is found and read, and it is turning the bytes into a
  // key that fails, with invalidCode and not keychain.
  KEYS_CHECK(run(storeRaw(QStringLiteral("short"), QByteArray(31, 'k'))));
  KEYS_CHECK(failureOf(DeviceKeys(QStringLiteral("short"), true).load()) ==
             Case::invalidCode);
  return 0;
}

ORVANTA_TEST_CHILD(keysLocked) {
  DeviceKeys keys(QStringLiteral("library-1"), true);
  KEYS_CHECK(!failureOf(keys.save(keyFrom(0))).has_value());
  QDBusMessage lock = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"),
      QStringLiteral("/org/freedesktop/secrets"),
      QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
  // The checks below rest on the saved item lying in this collection, so that the search lists it
  // as locked.
  lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(
      QStringLiteral("/org/freedesktop/secrets/collection/login"))});
  const QDBusMessage locked = QDBusConnection::sessionBus().call(lock);
  KEYS_CHECK(locked.type() == QDBusMessage::ReplyMessage);

  // At once, where a read would wait on an unlock prompt.
  DeviceKeys background(QStringLiteral("library-1"), false);
  QElapsedTimer timer;
  timer.start();
  KEYS_CHECK(failureOf(background.load()) == Case::keychain);
  // save() reads first, so the locked item stops it before anything is written.
  KEYS_CHECK(failureOf(background.save(keyFrom(1))) == Case::keychain);
  // Both calls together must stay under five seconds, well below the 20 of kCallTime, so a call
  // that sat waiting for a prompt fails here.
  KEYS_CHECK(timer.elapsed() < 5000);
  return 0;
}

// Every file below `folder`.
QStringList filesBelow(const QByteArray& folder) {
  QStringList files;
  // Hidden entries count too, else a file under a dot folder such as .config would be missed.
  QDirIterator it(QString::fromLocal8Bit(folder), QDir::Files | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  return files;
}

ORVANTA_TEST_CHILD(keysWithoutService) {
  // The two values fail at different places: without authentication UI load() and save() stop at
  // the bus search, with it the QtKeychain job reports the error. remove() starts its job in both
  // cases.
  for (const bool allowUI : {true, false}) {
    DeviceKeys keys(QStringLiteral("library-1"), allowUI);
    KEYS_CHECK(failureOf(keys.load()) == Case::keychain);
    KEYS_CHECK(failureOf(keys.save(keyFrom(0))) == Case::keychain);
    KEYS_CHECK(failureOf(keys.remove()) == Case::keychain);
  }
  for (const char* folder : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    const QStringList files = filesBelow(qgetenv(folder));
    // KEYS_CHECK prints only its condition, so the file's name is printed first.
    if (!files.isEmpty()) {
      std::fprintf(stderr, "a file appeared: %s\n",
                   files.front().toLocal8Bit().constData());
    }
    KEYS_CHECK(files.isEmpty());
  }
  return 0;
}

class DeviceKeysTest : public ::testing::Test {
 protected:
  // Each test gets a keyring and folders of its own, which the child's
  // checks see; nothing may land in the home folder either.
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    ASSERT_TRUE(testing::usePrivateHome(root_.path()));
  }

  // Answers the child's exit status. Without a Secret Service the child gets a private bus and 90
  // seconds.
  int inKeyring(const char* child, bool secretService = true) {
    return secretService ? testing::runChildInKeyring(child, {})
                         : testing::runChildOnPrivateBus(
                               child, {}, std::chrono::seconds(90));
  }

  QTemporaryDir root_;
};

TEST_F(DeviceKeysTest, SavesLoadsAndRemovesOneItemPerLibrary) {
  EXPECT_EQ(inKeyring("keysRoundTrip"), 0);
}

TEST_F(DeviceKeysTest, ALockedItemIsRefusedWithoutAuthenticationUI) {
  EXPECT_EQ(inKeyring("keysLocked"), 0);
}

TEST_F(DeviceKeysTest, NoSecretServiceIsKeychainAndNoFile) {
  EXPECT_EQ(inKeyring("keysWithoutService", false), 0);
}

}  // namespace
}  // namespace orvanta::platform
