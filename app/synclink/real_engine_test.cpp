// The sync frames against the engine program itself, over a temporary
// library holding the starter library.
#include "testing/real_engine.h"

#include <gtest/gtest.h>

#include <QFile>

#include "core/clock.h"
#include "synclink/library_link.h"
#include "synclink/sync_controller.h"
#include "synclink/sync_wire.h"
#include "testing/memory_keys.h"
#include "testing/run_task.h"
#include "testing/sync_stand_in.h"

namespace orvanta::synclink {
namespace {

using testing::runTask;

// The export is compared byte for byte with the file the engine keeps on disk, so a reformatted
// but equivalent document would fail too.
TEST(SyncWireRealEngine, ExportGivesTheLibraryFileAndNoReconnectIsKept) {
  testing::RealEngine real;
  SyncWire wire(real.backend());
  const sync::LibraryPair exported =
      runTask(wire.exportLibrary(std::nullopt), std::chrono::seconds(20));
  QFile tasks(real.tasksFile());
  ASSERT_TRUE(tasks.open(QIODevice::ReadOnly));
  EXPECT_EQ(exported.live, tasks.readAll().toStdString());
  EXPECT_FALSE(exported.live.empty());
  EXPECT_FALSE(exported.revision.empty());

  // Nothing has been joined on this fresh engine, so there is no join to recover from and the
  // answer is empty.
  EXPECT_EQ(runTask(wire.recovery(), std::chrono::seconds(20)), std::nullopt);
}

constexpr std::chrono::seconds kCallTime(30);

// One device: its own engine on its own library and data folder, its own
// keys, the shared stand-in service.
class Device {
 public:
  // With `copyOf`, the library starts as that device's library files.
  Device(testing::SyncStandIn& service, core::Clock& clock,
         const Device* copyOf = nullptr) {
    // Copying the files gives both devices the same task ids. Later edits on each side then show
    // up as two versions of one task instead of two separate tasks.
    if (copyOf != nullptr) {
      engine_.writeLibrary(fileBytes(copyOf->engine_.tasksFile()),
                           fileBytes(copyOf->engine_.archiveFile()));
    }
    auto keys = std::make_unique<testing::MemoryKeys>();
    // Ownership moves into the link below; this pointer is only borrowed and stays valid as long
    // as link_ does.
    keys_ = keys.get();
    link_ = std::make_unique<LibraryLink>(
        SyncWire(engine_.backend()), std::move(keys),
        std::make_unique<sync::OrvantaCloud>(clock, QUrl(service.endpoint())),
        engine_.scratchDir() + QStringLiteral("/Orvanta/Sync/library"), clock);
  }

  [[nodiscard]] LibraryLink& link() { return *link_; }
  [[nodiscard]] testing::MemoryKeys& keys() { return *keys_; }

  // The new task's id.
  std::string add(const char* title) {
    const engine::Packet packet =
        runTask(engine_.backend().sendRequest(
                    QStringLiteral("/tasks"), QStringLiteral("POST"),
                    nlohmann::ordered_json{{"title", title}}),
                kCallTime);
    return packet.data.at("id").get<std::string>();
  }

  void rename(const std::string& id, const char* title) {
    const QString path = QStringLiteral("/tasks/") + QString::fromStdString(id);
    // Read first because the PATCH below carries the task's current revision.
    const engine::Packet task = runTask(
        engine_.backend().sendRequest(path, QStringLiteral("GET")), kCallTime);
    (void)runTask(engine_.backend().sendRequest(
                      path, QStringLiteral("PATCH"),
                      nlohmann::ordered_json{{"title", title}},
                      QString::fromStdString(
                          task.data.at("revision").get<std::string>())),
                  kCallTime);
  }

  [[nodiscard]] sync::LibraryPair exported() {
    // A wire of its own over the same backend, so the export reads the library without going
    // through the link.
    SyncWire wire(engine_.backend());
    return runTask(wire.exportLibrary(std::nullopt), kCallTime);
  }

  // A round inside its transaction, as its callers run it.
  LinkReceipt round() {
    // The lock has to be handed back through endTransaction, so both the normal and the throwing
    // path do it by hand. Without the catch, a failed round would leave its transaction open for
    // the rest of the test.
    core::FileLock held = link_->beginTransaction();
    // Declared outside the try so the receipt outlives it and can be returned after the
    // transaction has ended.
    std::optional<LinkReceipt> receipt;
    try {
      receipt = runTask(link_->syncNow(), kCallTime);
    } catch (...) {
      link_->endTransaction(std::move(held));
      throw;
    }
    link_->endTransaction(std::move(held));
    return *receipt;
  }

 private:
  static QByteArray fileBytes(const QString& path) {
    // A file that can't be opened counts as empty.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
  }

  // Declared before link_, which is built on its backend; members are destroyed in reverse order,
  // so the link goes first.
  testing::RealEngine engine_;
  testing::MemoryKeys* keys_ = nullptr;
  std::unique_ptr<LibraryLink> link_;
};

// A shares its library, B joins with A's code, each then renames the task it added, and
// alternating rounds carry the edits across until both libraries are identical.
TEST(LibraryLinkRealEngine, TwoDevicesConverge) {
  testing::SyncStandIn service;
  ASSERT_TRUE(service.listening());
  core::FakeClock clock;
  Device a(service, clock);
  Device b(service, clock);
  const std::string milk = a.add("Buy milk");
  const std::string anna = b.add("Call Anna");

  EXPECT_TRUE(runTask(a.link().start(), kCallTime).uploaded);
  const std::string code = runTask(a.link().pairingCode(), kCallTime);
  const LinkReceipt joined =
      runTask(b.link().join(QString::fromStdString(code)), kCallTime);
  EXPECT_TRUE(joined.linked);
  EXPECT_TRUE(joined.changedLocally);
  // The combined library differs from A's, so B uploaded generation 2.
  EXPECT_TRUE(joined.uploaded);
  // The service stores the shared library under the access token derived from the code, and the
  // same key opens it. That lets the test read the generation straight from the stored blob rather
  // than trust the receipt.
  const std::optional<QByteArray> shared =
      service.blob(QByteArray::fromStdString(
          sync::PairKey::fromCode(QString::fromStdString(code)).accessToken()));
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(sync::PairKey::fromCode(QString::fromStdString(code))
                .open(*shared)
                .generation,
            2u);

  // A does not have B's task before its next round.
  a.rename(milk, "Buy oat milk");
  b.rename(anna, "Call Anna about the trip");
  // This round takes in B's "Call Anna" from the join and sends out A's new title, so it both
  // changes A and uploads.
  const LinkReceipt first = a.round();
  EXPECT_TRUE(first.changedLocally);
  EXPECT_TRUE(first.uploaded);
  // B receives "Buy oat milk" and sends its own new title, again doing both.
  const LinkReceipt second = b.round();
  EXPECT_TRUE(second.changedLocally);
  EXPECT_TRUE(second.uploaded);
  // A only picks up B's new title. It has nothing the service lacks, so it must not upload.
  const LinkReceipt third = a.round();
  EXPECT_TRUE(third.changedLocally);
  EXPECT_FALSE(third.uploaded);

  const sync::LibraryPair left = a.exported();
  const sync::LibraryPair right = b.exported();
  EXPECT_EQ(left.live, right.live);
  EXPECT_EQ(left.archive, right.archive);
  for (const char* title : {"Buy oat milk", "Call Anna about the trip"}) {
    EXPECT_NE(left.live.find(title), std::string::npos) << title;
  }
  // One more round on each side must do nothing. If either uploaded here, the devices could keep
  // triggering each other although their libraries already match.
  for (Device* device : {&a, &b}) {
    const LinkReceipt quiet = device->round();
    EXPECT_FALSE(quiet.uploaded);
    EXPECT_FALSE(quiet.changedLocally);
  }
}

// Both devices edit the same task, B reviews the difference, joins with its own version chosen,
// and then takes the join back.
TEST(LibraryLinkRealEngine, AReviewedJoinKeepsTheChosenVersionAndIsUndone) {
  testing::SyncStandIn service;
  ASSERT_TRUE(service.listening());
  core::FakeClock clock;
  Device a(service, clock);
  const std::string milk = a.add("Buy milk");
  // Made after the task was added, so "Buy milk" has the same id on both devices.
  Device b(service, clock, &a);
  EXPECT_TRUE(runTask(a.link().start(), kCallTime).uploaded);
  // A's title reaches the shared library in the round below and B's stays local, which leaves
  // exactly one differing task for the review.
  a.rename(milk, "Buy oat milk");
  EXPECT_TRUE(a.round().uploaded);
  b.rename(milk, "Buy soy milk");
  (void)b.add("Call Anna");
  // Taken after both local edits and before the join; the undo at the end has to come back to this
  // state.
  const sync::LibraryPair before = b.exported();

  const QString code =
      QString::fromStdString(runTask(a.link().pairingCode(), kCallTime));
  const RejoinReview review =
      runTask(b.link().review(code, std::nullopt, {}, std::nullopt), kCallTime);
  ASSERT_EQ(review.differs.size(), 1u);
  EXPECT_EQ(review.differs[0].id, milk);
  EXPECT_EQ(review.differs[0].library.title, "Buy oat milk");
  EXPECT_EQ(review.differs[0].device.title, "Buy soy milk");
  // The choice made, the comparison again against the kept copy gives the
  // token the join goes with.
  RejoinChoices choices{.prefer = std::nullopt,
                        .choices = {{milk, RejoinSide::device}}};
  const RejoinReview chosen =
      runTask(b.link().reviewAgain(std::nullopt, choices.choices, std::nullopt),
              kCallTime);
  EXPECT_EQ(chosen.differs.at(0).choice, RejoinSide::device);
  const LinkReceipt joined =
      runTask(b.link().join(code, choices, chosen.token), kCallTime);
  EXPECT_TRUE(joined.linked);
  EXPECT_TRUE(joined.rejoin.has_value());
  // The combined library holds the soy title and "Call Anna", neither of which the shared one had,
  // so the join must upload.
  EXPECT_TRUE(joined.uploaded);
  EXPECT_EQ(joined.chosen, 1);
  const sync::LibraryPair combined = b.exported();
  EXPECT_NE(combined.live.find("Buy soy milk"), std::string::npos);
  // The version not chosen has to be gone from the live library, not kept beside the other as a
  // second task.
  EXPECT_EQ(combined.live.find("Buy oat milk"), std::string::npos);
  EXPECT_NE(combined.live.find("Call Anna"), std::string::npos);

  const LinkReceipt undone = runTask(b.link().undoJoin(), kCallTime);
  EXPECT_FALSE(undone.linked);
  EXPECT_TRUE(undone.changedLocally);
  // The undo restores the live file byte for byte, including "Call Anna", which was there before
  // the join.
  EXPECT_EQ(b.exported().live, before.live);
  // Undoing also forgets the pairing key, so the device ends up unlinked instead of syncing the
  // restored library again.
  EXPECT_EQ(b.keys().stored, std::nullopt);
  EXPECT_FALSE(runTask(b.link().status(), kCallTime).linked);
}

TEST(SyncControllerRealEngine, StartThenSyncLeaveALinkedCheckedReceipt) {
  testing::SyncStandIn service;
  ASSERT_TRUE(service.listening());
  core::FakeClock clock;
  testing::RealEngine engine;
  auto owned = std::make_unique<LibraryLink>(
      SyncWire(engine.backend()), std::make_unique<testing::MemoryKeys>(),
      std::make_unique<sync::OrvantaCloud>(clock, QUrl(service.endpoint())),
      engine.scratchDir() + QStringLiteral("/Orvanta/Sync/library"), clock);
  // Kept before ownership moves into the controller, for the busy check at the end; valid while
  // the controller lives.
  LibraryLink& link = *owned;
  SyncController controller(
      std::move(owned), clock,
      []() -> std::unique_ptr<system::BackgroundAgentService> {
        // The controller runs here without a background agent service.
        return nullptr;
      });

  runTask(controller.start(), kCallTime);
  EXPECT_EQ(controller.error(), std::nullopt);
  EXPECT_TRUE(controller.receipt().linked);
  EXPECT_TRUE(controller.receipt().uploaded);

  runTask(controller.syncNow(), kCallTime);
  EXPECT_EQ(controller.error(), std::nullopt);
  EXPECT_EQ(controller.failure(), std::nullopt);
  const LinkReceipt& receipt = controller.receipt();
  EXPECT_TRUE(receipt.linked);
  // Both sides read the same fake clock, so the times can be compared for equality.
  EXPECT_EQ(receipt.checked, clock.now());
  // start() already uploaded this library and nothing was edited since, so the second round finds
  // nothing to do in either direction.
  EXPECT_FALSE(receipt.uploaded);
  EXPECT_FALSE(receipt.changedLocally);
  EXPECT_EQ(controller.recovery(), std::nullopt);
  EXPECT_FALSE(controller.paused());
  // Controller and link are checked separately: each must be idle again once the round is over.
  EXPECT_FALSE(controller.working());
  EXPECT_FALSE(link.busy());
}

}  // namespace
}  // namespace orvanta::synclink
