// The link as the app builds it, with its key in a private Secret Service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "platform/device_keys.h"
#include "sync/cloud.h"
#include "sync/link_failure.h"
#include "sync/link_settings.h"
#include "synclink/library_link.h"
#include "testing/child_process.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"
#include "testing/sync_stand_in.h"

namespace orvanta::synclink {
namespace {

using Case = sync::LinkFailure::Case;

// Upper limit for each task this program waits on, handed to runTask() by run().
constexpr std::chrono::seconds kCallTime(20);
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// A child's checks: the first that fails ends it with status 1.
#define LINK_CHECK(condition)                                              \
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

// Turns a LinkFailure into its case and a result into nullopt. Another kind of exception passes
// through, so it is not mistaken for a refusal.
template <typename T>
std::optional<Case> failureOf(QCoro::Task<T> task) {
  try {
    (void)run(std::move(task));
  } catch (const sync::LinkFailure& e) {
    return e.failureCase();
  }
  return std::nullopt;
}

// Runs in a process of its own: a failed check returns 1, and reaching the end returns 0, which
// the test below expects.
ORVANTA_TEST_CHILD(linkStartsInTheKeyring) {
  testing::SyncStandIn service;
  LINK_CHECK(service.listening());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  QString base = service.endpoint();
  base.chop(static_cast<int>(std::strlen(sync::kLibraryPath)));
  env.insert(QStringLiteral("ORVANTA_SYNC_BASE"), base);
  const sync::LinkSettings settings =
      sync::LinkSettings::forLibrary(kNamespace, env, false);
  LINK_CHECK(settings.endpoint == QUrl(service.endpoint()));

  testing::FakeTransport engine;
  const sync::LibraryPair device{
      .live = "{}\n", .archive = std::nullopt, .revision = "s1.a"};
  // Whatever the frame, the answer is the same device library. That is enough for start(), which
  // merges nothing.
  engine.respond([&device](const QByteArray&) {
    const nlohmann::ordered_json reply = {
        {"status", 200},
        {"body",
         {{"data", device.toJson()}, {"meta", nlohmann::json::object()}}}};
    return QByteArray::fromStdString(reply.dump());
  });
  const std::unique_ptr<LibraryLink> link = makeLibraryLink(engine, settings);

  const LinkReceipt started = run(link->start());
  LINK_CHECK(started.linked && started.uploaded);
  LINK_CHECK(service.requests().size() == 1);
  LINK_CHECK(service.requests()[0].method == "PUT");
  // With "If-None-Match: *" the PUT may create a copy but not replace one.
  LINK_CHECK(service.requests()[0].header("if-none-match") == "*");
  // A second DeviceKeys on the same namespace reads the key back, so it must have reached the
  // keyring and not just the link's memory.
  const std::optional<sync::PairKey> key =
      run(platform::DeviceKeys(kNamespace, false).load());
  LINK_CHECK(key.has_value());
  const std::optional<QByteArray> stored =
      service.blob(QByteArray::fromStdString(key->accessToken()));
  LINK_CHECK(stored.has_value());
  // Opening the stored bytes with the key from the keyring ties the two together: the service's
  // copy was sealed with exactly this key.
  LINK_CHECK(key->open(*stored).pair == device);
  LINK_CHECK(run(link->status()).linked);

  LINK_CHECK(run(link->backgroundOptIn(true)));
  const QString optIn =
      settings.directory + QLatin1String(LibraryLink::kBackgroundFile);
  // Opting in is recorded as a file holding the single byte 1, readable and writable by its owner
  // alone.
  LINK_CHECK(core::readFileIfPresent(optIn) == QByteArray(1, '\x01'));
  struct stat info {};
  LINK_CHECK(::stat(QFile::encodeName(optIn).constData(), &info) == 0);
  LINK_CHECK((info.st_mode & 0777) == 0600);

  // The sealed copy without its key.
  (void)run(platform::DeviceKeys(kNamespace, true).remove());
  // A sealed file without its key counts as interrupted and not as unlinked, so status() throws
  // instead of returning an empty receipt.
  LINK_CHECK(failureOf(link->status()) == Case::interrupted);
  return 0;
}

TEST(LibraryLinkKeyring, StartsWithTheKeyInTheKeyring) {
  // A keyring and folders of its own, which the child sees.
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  // Has to come before the child starts, since the child takes over the environment set here.
  ASSERT_TRUE(testing::usePrivateHome(root.path()));
  EXPECT_EQ(testing::runChildInKeyring("linkStartsInTheKeyring", {}), 0);
}

}  // namespace
}  // namespace orvanta::synclink
