// The notification centre: its store shared by processes, the notification
// server's capabilities on a private bus, the hand-off of clicked reminders,
// and damaged store files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"
#include "engine/backend_error.h"
#include "reminders/notification_store.h"
#include "reminders/reminder_notifications.h"
#include "reminders/system_reminder_center.h"
#include "system/background_agent.h"
#include "testing/child_process.h"
#include "testing/fake_reminder_center.h"
#include "testing/json_damage.h"
#include "testing/notification_server.h"
#include "testing/run_task.h"

namespace orvanta::reminders {
namespace {

using testing::runTask;
using testing::waitUntil;

// Compared in full with the error that add throws while another holder keeps the store's lock.
const QString kBusy =
    QStringLiteral("Orvanta is updating reminders. Try again in a moment.");
constexpr char kReminder[] =
    "orvanta.reminder.0123456789abcdef01234567.start.1a2b3c4d";
constexpr char kOtherReminder[] =
    "orvanta.reminder.0123456789abcdef01234567.deadline.00ff00ff";
// Its prefix differs from that of the two reminders above. A click on it is taken from the store
// but opens nothing, which the hand-off tests rely on.
constexpr char kTest[] = "orvanta.check.0123456789abcdef01234567";

absl::Time utc(int year, int month, int day, int hour, int minute, int second) {
  return absl::FromCivil(
      absl::CivilSecond(year, month, day, hour, minute, second),
      absl::UTCTimeZone());
}

ReminderAlert alert(std::string id, absl::Time fire, std::string body = "") {
  return {.id = std::move(id),
          .fire = fire,
          .title = "Call Anna",
          .body = std::move(body),
          .sound = true};
}

std::vector<std::string> ids(const std::vector<ReminderAlert>& alerts) {
  std::vector<std::string> out;
  for (const ReminderAlert& a : alerts) out.push_back(a.id);
  return out;
}

// An atomic replace puts a new file at the path, so an unchanged inode shows that nothing was
// rewritten. A failed stat gives 0, so compare only where the file is known to exist.
ino_t inode(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path), &info) != 0) return 0;
  return info.st_ino;
}

// A missing file and an empty one both give no bytes; tests that must tell them apart ask
// QFileInfo::exists as well.
QByteArray fileBytes(const QString& path) {
  return core::readFileIfPresent(path).value_or(QByteArray());
}

// Writes the pending alerts of the store args[0] to args[1], one line each:
// id, Unix seconds, title, body, sound.
ORVANTA_TEST_CHILD(listPendingAlerts) {
  core::SystemClock clock;
  // This centre is new in its own process and knows nothing of the parent's add, so what it lists
  // has to come from the store's folder.
  SystemReminderCenter center(std::make_shared<NotificationCenter>(
      NotificationStore(args.at(0)), clock));
  QByteArray lines;
  for (const ReminderAlert& a : runTask(center.pendingAlerts())) {
    lines += QByteArray::fromStdString(
        a.id + "|" + std::to_string(absl::ToUnixSeconds(a.fire)) + "|" +
        a.title + "|" + a.body + "|" + (a.sound ? "sound" : "silent") + "\n");
  }
  QFile out(args.at(1));
  CHILD_CHECK(out.open(QIODevice::WriteOnly));
  CHILD_CHECK(out.write(lines) == lines.size());
  return 0;
}

class NotificationCenterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QTemporaryDir dir_;
  // Stands at 01:00 UTC, half an hour before the 01:30 fires used below. The busy store test is
  // the one place that advances it.
  core::FakeClock clock_{utc(2026, 3, 29, 1, 0, 0)};
  // The order of these members matters: the centre is built from dir_ and clock_, and reminders_
  // from the centre, so each must be declared after what it uses.
  std::shared_ptr<NotificationCenter> center_ =
      std::make_shared<NotificationCenter>(
          NotificationStore(dir_.filePath("Notifications")), clock_);
  SystemReminderCenter reminders_{center_};

  [[nodiscard]] const NotificationStore& store() const {
    return center_->store();
  }
  // The lambda assigns over the loaded state, so nothing stored earlier survives. It goes through
  // change, as the centre's own writes must, rather than writing the file by hand.
  void write(const NotificationState& state) {
    runTask(store().change(clock_, {},
                           [&](NotificationState& stored) { stored = state; }));
  }
  // Reads the store directly and not through the centre, so a change that is queued but has not
  // run does not show here.
  [[nodiscard]] NotificationState stored() const { return store().read(); }
};

TEST_F(NotificationCenterTest, WithoutACentreNothingIsAskedAndAddFails) {
  SystemReminderCenter none(nullptr);
  EXPECT_EQ(runTask(none.authorizationStatus()),
            ReminderAuthorization::kUnavailable);
  EXPECT_EQ(runTask(none.deliverySettings()), std::nullopt);
  EXPECT_TRUE(runTask(none.pendingAlerts()).empty());
  EXPECT_TRUE(runTask(none.deliveredAlerts()).empty());
  EXPECT_FALSE(runTask(none.requestAuthorization()));
  none.remove({kReminder}, {kReminder});
  // A catch block rather than EXPECT_THROW, because the message and the code 0 are compared too,
  // not just the type.
  try {
    runTask(none.add(alert(kReminder, utc(2026, 3, 29, 1, 30, 0))));
    ADD_FAILURE() << "add went through";
  } catch (const engine::BackendError& e) {
    EXPECT_EQ(
        e, engine::BackendError("Orvanta notifications are unavailable.", 0));
  }
  // This program runs from its build tree.
  if (!system::isInstalled()) {
    EXPECT_EQ(notificationCenter(), nullptr);
  }

  // The fixture's centre is authorized before any request is made, in contrast to the null centre
  // above.
  EXPECT_EQ(runTask(reminders_.authorizationStatus()),
            ReminderAuthorization::kAuthorized);
  EXPECT_TRUE(runTask(reminders_.requestAuthorization()));
}

TEST_F(NotificationCenterTest, AnAddedAlertReadsBackInAnotherProcess) {
  // The 400 ms show that a fire is kept in whole seconds: 01:30:00.4 comes back as 01:30:00. The
  // bar in the body matches the child's separator, which does no harm since the whole line is
  // compared and not split.
  ReminderAlert added =
      alert(kReminder, utc(2026, 3, 29, 1, 30, 0) + absl::Milliseconds(400),
            "Starts in 15 minutes | at 01:30");
  added.sound = false;
  runTask(reminders_.add(added));
  const QString out = dir_.filePath("pending.txt");
  ASSERT_EQ(testing::runChild("listPendingAlerts", {store().root(), out}), 0);
  EXPECT_EQ(
      fileBytes(out).toStdString(),
      std::string(kReminder) + "|" +
          std::to_string(absl::ToUnixSeconds(utc(2026, 3, 29, 1, 30, 0))) +
          "|Call Anna|Starts in 15 minutes | at 01:30|silent\n");
  // The adding process gets the shortened moment as well, so both sides agree on what is stored.
  EXPECT_EQ(runTask(reminders_.pendingAlerts())[0].fire,
            utc(2026, 3, 29, 1, 30, 0));

  // The same identifier again replaces its entry in place.
  runTask(reminders_.add(alert(kOtherReminder, utc(2026, 3, 30, 8, 0, 0))));
  added.body = "Starts now";
  runTask(reminders_.add(added));
  const std::vector<ReminderAlert> pending =
      runTask(reminders_.pendingAlerts());
  // Removing and appending the entry would give kOtherReminder first; kReminder keeps its first
  // place and only its body changes.
  ASSERT_EQ(ids(pending),
            (std::vector<std::string>{kReminder, kOtherReminder}));
  EXPECT_EQ(pending[0].body, "Starts now");
  EXPECT_TRUE(runTask(reminders_.deliveredAlerts()).empty());

  // The folder and the file hold reminder texts, so group and others get no access. The mask 0777
  // strips the file type bits from st_mode before the comparison.
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(store().root()), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(store().file()), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(NotificationCenterTest, ChangesRunInCallOrderAndRemoveReturnsAtOnce) {
  const absl::Time fire = utc(2026, 3, 29, 1, 30, 0);
  NotificationState state;
  state.pending = {alert(kReminder, fire), alert(kOtherReminder, fire),
                   alert(kTest, fire)};
  // The second value is the notification server's id for a shown alert, here 4, or nullopt where
  // there is none.
  state.delivered = {{alert(kReminder, fire - absl::Hours(1)), 4},
                     {alert(kTest, fire - absl::Hours(1)), std::nullopt}};
  write(state);

  // The two lists are separate: kReminder leaves the pending alerts and kTest the delivered ones.
  // The unknown identifier must be ignored without spoiling the rest of the removal.
  reminders_.remove({kReminder, "orvanta.reminder.other"}, {kTest});
  // Nothing is done before the event loop turns.
  EXPECT_EQ(stored(), state);
  // remove gives nothing to wait for, but changes run in call order, so once this add is done the
  // removal before it is done too.
  runTask(reminders_.add(alert("orvanta.reminder.new", fire)));
  EXPECT_EQ(ids(runTask(reminders_.pendingAlerts())),
            (std::vector<std::string>{kOtherReminder, kTest,
                                      "orvanta.reminder.new"}));
  // kReminder was removed from the pending alerts alone, so its delivered entry is still here,
  // just as kTest is still pending.
  EXPECT_EQ(ids(runTask(reminders_.deliveredAlerts())),
            (std::vector<std::string>{kReminder}));

  // Nothing to remove leaves the file alone.
  const ino_t before = inode(store().file());
  reminders_.remove({}, {});
  // kTest is still pending but left the delivered list above, so neither identifier matches
  // anything in the list it is given for.
  reminders_.remove({"orvanta.reminder.gone"}, {kTest});
  // Waits for the queued removals. Without it the inode would be compared before they had a chance
  // to touch the file.
  runTask(settleChanges(center_));
  EXPECT_EQ(inode(store().file()), before);
}

TEST_F(NotificationCenterTest, ABusyStoreFailsAddAfterFortyTries) {
  // The test takes the lock before the centre has written anything, so the folder for the lock
  // file has to be made first.
  core::makeFolders(store().root());
  std::optional<core::FileLock> held = core::tryLockFile(store().lockFile());
  ASSERT_TRUE(held.has_value());
  // Started without waiting for its end: the add sleeps on the fake clock, which moves only in the
  // loop below, so waiting here would block.
  auto started = testing::startTask(
      reminders_.add(alert(kReminder, utc(2026, 3, 29, 1, 30, 0))));
  int waits = 0;
  // The limit of 100 ends the loop if the add never gives up. The expected 40 waits of 50 ms make
  // 2 s on the fake clock, and no real time is slept.
  while (!started.done() && waits < 100) {
    // The add must be asleep before the clock moves, or the advance would pass without waking it
    // and the count of waits would be wrong.
    ASSERT_EQ(clock_.sleepers(), 1u);
    clock_.advance(absl::Milliseconds(50));
    ++waits;
  }
  ASSERT_TRUE(started.done());
  EXPECT_EQ(waits, 40);
  try {
    started.result();
    ADD_FAILURE() << "add went through";
  } catch (const engine::BackendError& e) {
    EXPECT_EQ(e, engine::BackendError(kBusy, 0));
  }
  // With the lock free again the store is still empty, so the failed add left nothing behind, and
  // it does not block the next one.
  held.reset();
  EXPECT_TRUE(runTask(reminders_.pendingAlerts()).empty());
  runTask(reminders_.add(alert(kReminder, utc(2026, 3, 29, 1, 30, 0))));
  EXPECT_EQ(runTask(reminders_.pendingAlerts()).size(), 1u);
}

TEST_F(NotificationCenterTest, ADamagedStoreIsMovedAsideAndReadsAsEmpty) {
  core::makeFolders(store().root());
  // Valid JSON, but the alert has nothing except an id. One bad entry makes the whole store count
  // as damaged; the entry is not merely dropped.
  const QByteArray damaged = R"({"pending":[{"id":"x"}],"delivered":[]})";
  core::replaceFileAtomically(store().file(), damaged);
  EXPECT_TRUE(runTask(reminders_.pendingAlerts()).empty());
  EXPECT_FALSE(QFileInfo::exists(store().file()));
  EXPECT_EQ(fileBytes(store().damagedFile()), damaged);

  // A change finds it too, and starts from nothing.
  core::replaceFileAtomically(store().file(), "[]");
  runTask(reminders_.add(alert(kReminder, utc(2026, 3, 29, 1, 30, 0))));
  // The bytes moved aside first are replaced by the newer ones, so a single damaged file is kept,
  // the latest.
  EXPECT_EQ(fileBytes(store().damagedFile()), "[]");
  EXPECT_EQ(ids(runTask(reminders_.pendingAlerts())),
            (std::vector<std::string>{kReminder}));

  // While a change holds the lock, a read leaves the file where it is.
  core::replaceFileAtomically(store().file(), "{");
  {
    // The block limits how long the lock is held. read does not wait for it: it returns an empty
    // state at once, and leaves the moving aside for a time when the lock can be had.
    std::optional<core::FileLock> held = core::tryLockFile(store().lockFile());
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(store().read(), NotificationState{});
    EXPECT_EQ(fileBytes(store().file()), "{");
  }
}

// Every process writes the store: a damaged one reads as a checked state or
// as empty with its bytes moved aside, and a change after it succeeds.
TEST_F(NotificationCenterTest, DamagedStoreFilesNeverBreakTheCentre) {
  // Has a pending alert, delivered alerts with and without a server id, and a click, so that the
  // damage can reach each of these parts.
  NotificationState state;
  state.pending = {alert(kReminder, utc(2026, 3, 29, 1, 30, 0), "body")};
  state.delivered = {{alert(kOtherReminder, utc(2026, 3, 28, 9, 0, 0)), 12},
                     {alert(kTest, utc(2026, 3, 28, 9, 0, 0)), std::nullopt}};
  state.clicked = kReminder;
  const nlohmann::json original =
      nlohmann::json::parse(state.toBytes().toStdString());
  // Values that have the right look but may not fit: 4294967296 is one more than 32 unsigned bits
  // hold, and the string is a reminder prefix with nothing after it.
  const std::vector<nlohmann::json> extras = {
      4294967296LL, -1, "orvanta.reminder.", nlohmann::json::array({1})};
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 random(91);
  core::makeFolders(store().root());
  int decoded = 0;
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    // About a quarter of the rounds damage the raw bytes, by cutting or by changing one byte,
    // which mostly hits the parser. The others change the parsed document, so the result is still
    // JSON and the checks on its fields are reached.
    if (random() % 4 == 0) {
      bytes = original.dump();
      if (random() % 2 == 0) {
        // The remainder is below the size, so the text gets shorter by at least one byte and may
        // end up empty.
        bytes.resize(random() % bytes.size());
      } else {
        // The new byte can equal the old one or fall inside a text, so a round of this kind may
        // still decode.
        bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
      }
    } else {
      nlohmann::json document = original;
      // One to three changes, as random() % 3 gives 0 to 2.
      for (int changes = 1 + random() % 3; changes > 0; --changes) {
        testing::damageJson(document, random, extras);
      }
      bytes = document.dump();
    }
    SCOPED_TRACE(bytes.substr(0, 300));
    const QByteArray written = QByteArray::fromStdString(bytes);
    {
      // Not through the atomic replace: its flushes would make this slow.
      QFile file(store().file());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(file.write(written), written.size());
    }
    // The decoder alone decides what is expected for these bytes; the rounds check that the store
    // agrees with it, not which damage ought to be accepted.
    const std::optional<NotificationState> expected =
        NotificationState::fromBytes(written);
    // Every fifth round changes the store without reading it first, so that the change itself
    // meets the damage. The file is written anew each round, so the alert added here does not
    // carry over.
    if (round % 5 == 0) {
      runTask(reminders_.add(alert("orvanta.reminder.r", absl::Now())));
      const NotificationState after = stored();
      EXPECT_EQ(ids(after.pending).back(), "orvanta.reminder.r");
      if (!expected.has_value()) {
        // Just the new alert is left when the bytes did not decode, since the change then started
        // from an empty state.
        EXPECT_EQ(after.pending.size(), 1u);
        EXPECT_EQ(fileBytes(store().damagedFile()), written);
      }
      continue;
    }
    const NotificationState read = stored();
    if (expected.has_value()) {
      ++decoded;
      EXPECT_EQ(read, *expected);
      // What was accepted must also survive being written and read again, or the next change of
      // the store would alter or lose it.
      EXPECT_EQ(NotificationState::fromBytes(expected->toBytes()), expected);
    } else {
      EXPECT_EQ(read, NotificationState{});
      EXPECT_FALSE(QFileInfo::exists(store().file()));
      EXPECT_EQ(fileBytes(store().damagedFile()), written);
    }
  }
  // Both ways were taken.
  EXPECT_GT(decoded, 10);
  EXPECT_LT(decoded, 300);
}

// --- the notification server, on a private bus --------------------------

using MockServer = testing::MockNotificationServer;

// deliverySettings with the server args[0] ("-" for none) gives the flags
// args[1]: banners, sounds, notificationCenter as three 0/1 digits.
ORVANTA_TEST_CHILD(deliveryFromTheServer) {
  QTemporaryDir dir;
  // Stays empty for "-", so the settings are asked on a bus where no notification server answers.
  std::optional<MockServer> server;
  if (args.at(0) != "-") {
    server.emplace(args.at(0), dir.filePath("log"));
    CHILD_CHECK(server->up());
  }
  core::SystemClock clock;
  SystemReminderCenter center(std::make_shared<NotificationCenter>(
      NotificationStore(dir.filePath("Notifications")), clock));
  const std::optional<ReminderDelivery> delivery =
      runTask(center.deliverySettings());
  CHILD_CHECK(delivery.has_value());
  const auto digit = [](bool b) { return b ? '1' : '0'; };
  const QString flags = QString() + digit(delivery->banners) +
                        digit(delivery->sounds) +
                        digit(delivery->notificationCenter);
  if (flags != args.at(1)) {
    // The parent sees just an exit code, so the flags found are printed to explain a mismatch.
    std::fprintf(stderr, "flags %s\n", qPrintable(flags));
    return 1;
  }
  // No desktop capability in these cases turns on any of the three.
  CHILD_CHECK(!delivery->lockScreen && !delivery->scheduledDelivery &&
              !delivery->provisional);
  return 0;
}

// Removing shown alerts closes those the server has an id for.
ORVANTA_TEST_CHILD(removeClosesShownNotifications) {
  QTemporaryDir dir;
  const QString log = dir.filePath("log");
  MockServer server("body actions", log);
  CHILD_CHECK(server.up());
  core::SystemClock clock;
  auto shared = std::make_shared<NotificationCenter>(
      NotificationStore(dir.filePath("Notifications")), clock);
  SystemReminderCenter center(shared);
  NotificationState state;
  // Three cases in one state: 7 is removed and must be closed, the alert without an id is removed
  // with nothing to close, and 9 is not removed and must stay open.
  state.delivered = {
      {alert(kReminder, utc(2026, 3, 29, 1, 30, 0)), 7},
      {alert(kOtherReminder, utc(2026, 3, 29, 1, 30, 0)), std::nullopt},
      {alert(kTest, utc(2026, 3, 29, 1, 30, 0)), 9}};
  runTask(shared->store().change(
      clock, {}, [&](NotificationState& stored) { stored = state; }));
  center.remove({}, {kReminder, kOtherReminder});
  CHILD_CHECK(ids(runTask(center.deliveredAlerts())) ==
              std::vector<std::string>{kTest});
  // The store can be up to date before the close call reaches the server's log, so the log is
  // polled for up to 10 s.
  CHILD_CHECK(
      waitUntil([&] { return fileBytes(log).contains("CloseNotification 7"); },
                std::chrono::seconds(10)));
  // Checked after 7 has been logged. Earlier it would pass simply because no call had arrived yet.
  CHILD_CHECK(!fileBytes(log).contains("CloseNotification 9"));
  return 0;
}

// Gives the child's exit code, where 0 means that all its checks held.
int onPrivateBus(const char* child, const QStringList& args) {
  return testing::runChildOnPrivateBus(child, args);
}

TEST(NotificationServer, DeliverySettingsComeFromItsCapabilities) {
  const struct {
    const char* capabilities;
    const char* flags;
  } cases[] = {
      {"body body-markup actions persistence sound", "111"},
      {"body", "100"},
      {"-", "000"},
  };
  // With no server the settings are still there with all flags off, "000", unlike a missing
  // centre, which gives no settings at all.
  for (const auto& c : cases) {
    EXPECT_EQ(onPrivateBus("deliveryFromTheServer", {c.capabilities, c.flags}),
              0)
        << c.capabilities;
  }
}

TEST(NotificationServer, RemovingShownAlertsClosesTheirNotifications) {
  EXPECT_EQ(onPrivateBus("removeClosesShownNotifications", {}), 0);
}

// --- the hand-off of clicked reminders ------------------------------------

// The clicks are written here as another process would, so the lock may be
// busy for a moment on either side: the clock is the system's.
class HandOffTest : public NotificationCenterTest {
 protected:
  // Changes the store without telling watched_, so the centre has to notice the click by itself. A
  // second click overwrites the first, as there is room for one.
  void click(const std::string& identifier) {
    runTask(store().change(systemClock_, {}, [&](NotificationState& state) {
      state.clicked = identifier;
    }));
  }
  // The click is cleared from the store once it has been taken, so an empty field means the
  // hand-off is over.
  [[nodiscard]] bool clickTaken() const {
    return !stored().clicked.has_value();
  }

  core::SystemClock systemClock_;
  // A second centre on the fixture's folder, running on the system clock. systemClock_ is declared
  // before it because its constructor needs the clock.
  std::shared_ptr<NotificationCenter> watched_ =
      std::make_shared<NotificationCenter>(store(), systemClock_);
  ReminderNotifications notifications_;
  std::vector<std::string> opened_;
};

TEST_F(HandOffTest, AClickBeforeStartWaitsForTheHandler) {
  click(kOtherReminder);
  click(kReminder);  // only the later one is kept
  // Both clicks were stored before anything was watching, so install has to look at what is
  // already there and not just wait for changes.
  notifications_.install(watched_);
  ASSERT_TRUE(waitUntil(
      [&] { return notifications_.pendingIdentifier().has_value(); }));
  EXPECT_EQ(notifications_.pendingIdentifier(), kReminder);
  EXPECT_TRUE(clickTaken());

  // A later click before any handler replaces it.
  click(kOtherReminder);
  ASSERT_TRUE(waitUntil(
      [&] { return notifications_.pendingIdentifier() == kOtherReminder; }));
  // Setting a handler does not replay the click that is being held. The caller fetches it with
  // takePendingIdentifier, which also clears it, so it cannot be opened twice.
  notifications_.setOpenHandler(
      [&](const std::string& identifier) { opened_.push_back(identifier); });
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(notifications_.takePendingIdentifier(), kOtherReminder);
  EXPECT_EQ(notifications_.pendingIdentifier(), std::nullopt);
}

TEST_F(HandOffTest, AClickWithAHandlerOpensOnceAndTheTestOpensNothing) {
  notifications_.setOpenHandler(
      [&](const std::string& identifier) { opened_.push_back(identifier); });
  notifications_.install(watched_);
  click(kReminder);
  // Waits for both, since the handler may run before the store is cleared. Otherwise clickTaken
  // could still be speaking of the first click when the next is written.
  ASSERT_TRUE(waitUntil([&] { return !opened_.empty() && clickTaken(); }));

  click(kTest);
  ASSERT_TRUE(waitUntil([&] { return clickTaken(); }));
  // Other changes of the store take nothing more.
  runTask(SystemReminderCenter(watched_).add(
      alert(kReminder, utc(2026, 3, 29, 1, 30, 0))));
  click(kOtherReminder);
  ASSERT_TRUE(waitUntil([&] { return opened_.size() == 2; }));
  // kTest was taken between these two and is absent, and the add in between opened nothing either.
  // A click that was opened is not held as pending.
  EXPECT_EQ(opened_, (std::vector<std::string>{kReminder, kOtherReminder}));
  EXPECT_EQ(notifications_.pendingIdentifier(), std::nullopt);
  // Taking a click clears that field alone; the alert added above is still pending.
  EXPECT_EQ(ids(stored().pending), (std::vector<std::string>{kReminder}));
}

// --- the fake ---------------------------------------------------------------

TEST(FakeReminderCenter, AddsAndRemovesAsScripted) {
  testing::FakeReminderCenter fake;
  // An identifier in failing makes add throw and leaves no record. One in unlisted is accepted and
  // recorded but does not show among the pending alerts.
  fake.failing = {"a"};
  fake.unlisted = {"b"};
  const absl::Time fire = utc(2026, 3, 29, 1, 30, 0);
  EXPECT_THROW(runTask(fake.add(alert("a", fire))), engine::BackendError);
  runTask(fake.add(alert("b", fire)));
  runTask(fake.add(alert("c", fire)));
  runTask(fake.add(alert("c", fire, "again")));
  // added logs each successful call, so "c" is there twice, while pending keeps one entry per
  // identifier with the latest body.
  EXPECT_EQ(ids(fake.added), (std::vector<std::string>{"b", "c", "c"}));
  const std::vector<ReminderAlert> pending = runTask(fake.pendingAlerts());
  ASSERT_EQ(ids(pending), (std::vector<std::string>{"c"}));
  EXPECT_EQ(pending[0].body, "again");
  fake.delivered = {alert("d", fire)};
  fake.remove({"c"}, {"d", "x"});
  EXPECT_TRUE(fake.pending.empty());
  EXPECT_TRUE(fake.delivered.empty());
  ASSERT_EQ(fake.removals.size(), 1u);
  // The removal is recorded as it was asked for, with "x" in it although no such alert was
  // delivered.
  EXPECT_EQ(fake.removals[0].delivered, (std::vector<std::string>{"d", "x"}));

  fake.authorization = ReminderAuthorization::kNotDetermined;
  // The result of the request and the status after it are scripted apart: grants is what the
  // request returns, afterRequest what the status becomes.
  fake.afterRequest = ReminderAuthorization::kDenied;
  fake.grants = false;
  EXPECT_FALSE(runTask(fake.requestAuthorization()));
  EXPECT_EQ(runTask(fake.authorizationStatus()),
            ReminderAuthorization::kDenied);
  EXPECT_EQ(fake.requests, 1);
  // Counts calls of pendingAlerts, of which there was one; looking at the fake's pending field
  // directly adds nothing.
  EXPECT_EQ(fake.pendingReads, 1);
}

}  // namespace
}  // namespace orvanta::reminders
