// Reminders shown while the app is closed: the delivery timer armed through
// systemctl, its units, and the deliverer on a private bus with dbusmock's
// notification server.
#include "reminders/deliverer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "core/clock.h"
#include "core/files.h"
#include "reminders/delivery_timer.h"
#include "reminders/notification_store.h"
#include "reminders/system_reminder_center.h"
#include "testing/child_process.h"
#include "testing/json_damage.h"
#include "testing/notification_server.h"
#include "testing/run_task.h"

namespace orvanta::reminders {
namespace {

using testing::runTask;
using testing::waitUntil;

// The ids have the planner's form: prefix, namespace, kind and task id. The tests also use shorter
// ones, as the store and the deliverer do not take identifiers apart.
constexpr char kReminder[] =
    "orvanta.reminder.0123456789abcdef01234567.start.1a2b3c4d";
constexpr char kOtherReminder[] =
    "orvanta.reminder.0123456789abcdef01234567.deadline.00ff00ff";
constexpr char kTimer[] = "org.orvanta.Orvanta.Notifications.timer";

absl::Time utc(int year, int month, int day, int hour, int minute, int second) {
  // Built in UTC, so the expected timer text does not depend on the zone of the machine.
  return absl::FromCivil(
      absl::CivilSecond(year, month, day, hour, minute, second),
      absl::UTCTimeZone());
}

ReminderAlert alert(std::string id, absl::Time fire) {
  return {.id = std::move(id),
          .fire = fire,
          .title = "Call Anna",
          .body = "Starts now",
          .sound = true};
}

std::vector<std::string> ids(const std::vector<ReminderAlert>& alerts) {
  std::vector<std::string> out;
  for (const ReminderAlert& a : alerts) out.push_back(a.id);
  return out;
}

QByteArray fileBytes(const QString& path) {
  // A missing file reads as empty, so a test fails on the content it compares and not on the read.
  return core::readFileIfPresent(path).value_or(QByteArray());
}

// A failed ASSERT here leaves only this helper; the calling test runs on, already marked as
// failed.
void writeFile(const QString& path, const QByteArray& bytes,
               QFile::Permissions permissions = QFile::ReadOwner |
                                                QFile::WriteOwner) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
  // Closing flushes the bytes before a script written this way is run.
  file.close();
  ASSERT_TRUE(file.setPermissions(permissions));
}

// --- the timer, through a systemctl that records its arguments ------------

// Shipped units in a prefix of their own, the user's systemd folder, and a
// systemctl that records "$*" to `calls` and, while `no-manager` exists,
// fails as systemctl does without a user manager.
class DeliveryTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's members are built before SetUp runs, so timer_ and center_ already hold paths
    // to files that appear only here.
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir(dir_.path()).mkpath("share/orvanta/systemd"));
    for (const char* kind : {"service", "timer"}) {
      writeFile(unit(kind), "[Unit]\n");
    }
    // Each call adds one line of arguments, and does so before the check for no-manager, so a
    // refused call is recorded too. The owner needs the execute bit, as the file is started as a
    // program.
    writeFile(systemctl(),
              "#!/bin/sh\n"
              "d='" +
                  QFile::encodeName(dir_.path()) +
                  "'\n"
                  "printf '%s\\n' \"$*\" >> \"$d/calls\"\n"
                  "if [ -f \"$d/no-manager\" ]; then\n"
                  "  echo 'Failed to connect to bus: No medium found' >&2\n"
                  "  exit 1\n"
                  "fi\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  [[nodiscard]] QString unit(const char* kind) const {
    return dir_.filePath(
        QStringLiteral("share/orvanta/systemd/org.orvanta.Orvanta."
                       "Notifications.") +
        kind);
  }
  [[nodiscard]] QString systemctl() const { return dir_.filePath("systemctl"); }
  [[nodiscard]] QString userUnits() const {
    return dir_.filePath("config/systemd/user");
  }
  // Reading also deletes the record, so each expectation covers only the calls since the one
  // before. No call at all gives an empty string.
  std::string calls() {
    const QString path = dir_.filePath("calls");
    std::string text = fileBytes(path).toStdString();
    QFile::remove(path);
    return text;
  }

  // The order of these members matters: timer_ takes its paths from dir_, and center_ takes both
  // clock_ and timer_, so each must be declared after what it uses.
  QTemporaryDir dir_;
  core::FakeClock clock_{utc(2026, 3, 29, 1, 0, 0)};
  std::vector<QString> started_;
  std::shared_ptr<const DeliveryTimer> timer_ =
      std::make_shared<const DeliveryTimer>(
          DeliveryPlaces{.units = dir_.filePath("share/orvanta/systemd"),
                         .userUnits = userUnits(),
                         .systemctl = systemctl(),
                         .deliverer = dir_.filePath("orvanta-notify")},
          [this](const QString& program, const QStringList& arguments) {
            // Records the program and reports success only when it is started without arguments.
            started_.push_back(program);
            return arguments.isEmpty();
          });
  std::shared_ptr<NotificationCenter> center_ =
      std::make_shared<NotificationCenter>(
          NotificationStore(dir_.filePath("Notifications")), clock_, timer_);
  SystemReminderCenter reminders_{center_};
};

// Follows one store through additions and removals, and checks that systemctl runs only when the
// earliest pending fire changes.
TEST_F(DeliveryTimerTest, ArmsOnlyWhenTheEarliestPendingFireMoves) {
  runTask(reminders_.add(alert(kReminder, utc(2026, 3, 29, 1, 30, 0))));
  EXPECT_EQ(calls(), "--user link " + unit("service").toStdString() + " " +
                         unit("timer").toStdString() +
                         "\n"
                         "--user daemon-reload\n"
                         "--user enable " +
                         kTimer + "\n--user restart " + kTimer + "\n");
  // The empty OnCalendar= clears the times set before it; without it systemd would add the new
  // time to the earlier ones.
  EXPECT_EQ(fileBytes(timer_->dropIn()).toStdString(),
            "[Timer]\nOnCalendar=\nOnCalendar=2026-03-29 01:30:00 UTC\n");
  EXPECT_EQ(timer_->dropIn(), userUnits() + "/" + kTimer + ".d/next.conf");

  // Both fires, 02:00 and the next day, come after the pending 01:30, so the timer can stay as it
  // is.
  runTask(reminders_.add(alert(kOtherReminder, utc(2026, 3, 29, 2, 0, 0))));
  runTask(
      reminders_.add(alert("orvanta.reminder.x", utc(2026, 3, 30, 0, 0, 0))));
  EXPECT_EQ(calls(), "");

  // Once linked, the pair is not linked again.
  for (const char* kind : {"service", "timer"}) {
    // The recording systemctl makes no links, so the test makes the ones that a real link call
    // would have left.
    ASSERT_TRUE(QFile::link(unit(kind), userUnits() + "/" +
                                            "org.orvanta.Orvanta."
                                            "Notifications." +
                                            kind));
  }
  // 01:15 comes before 01:30, so the timer moves. Only the link call is missing from the sequence
  // this time.
  runTask(
      reminders_.add(alert("orvanta.reminder.y", utc(2026, 3, 29, 1, 15, 0))));
  EXPECT_EQ(calls(), std::string("--user daemon-reload\n--user enable ") +
                         kTimer + "\n--user restart " + kTimer + "\n");
  EXPECT_EQ(fileBytes(timer_->dropIn()).toStdString(),
            "[Timer]\nOnCalendar=\nOnCalendar=2026-03-29 01:15:00 UTC\n");

  // A removal that leaves the earliest runs nothing; the last one switches
  // the timer off.
  reminders_.remove({"orvanta.reminder.x"}, {});
  // remove returns without a task to wait on, so the test waits for the queued change before it
  // looks at the calls.
  runTask(settleChanges(center_));
  EXPECT_EQ(calls(), "");
  // This takes all that is left, including the earliest at 01:15, so the store has no fire for the
  // timer.
  reminders_.remove({kReminder, kOtherReminder, "orvanta.reminder.y"}, {});
  runTask(settleChanges(center_));
  EXPECT_EQ(calls(), std::string("--user disable --now ") + kTimer + "\n");
  // Arming succeeded each time, so the deliverer was not started directly.
  EXPECT_TRUE(started_.empty());
}

TEST_F(DeliveryTimerTest, WithoutAUserManagerAddStartsTheDeliverer) {
  // From here on the script exits with 1, as systemctl does where no user manager runs.
  writeFile(dir_.filePath("no-manager"), "");
  runTask(reminders_.add(alert(kReminder, utc(2026, 3, 29, 1, 30, 0))));
  // With no timer to rely on, add launches the deliverer, which then waits for the fire itself.
  // The alert must still be pending for it to find.
  EXPECT_EQ(started_, std::vector<QString>{dir_.filePath("orvanta-notify")});
  EXPECT_EQ(ids(runTask(reminders_.pendingAlerts())),
            std::vector<std::string>{kReminder});
  // A removal's failed arming is only logged.
  reminders_.remove({kReminder}, {});
  runTask(settleChanges(center_));
  EXPECT_TRUE(runTask(reminders_.pendingAlerts()).empty());
  // Still the one start from add: a removal does not launch the deliverer.
  EXPECT_EQ(started_.size(), 1u);
}

// Checks the built units as text first, then has systemd read them together with a drop-in from
// timerDropIn.
TEST(DeliveryUnits, ThePairWithItsDropInPassesSystemdsCheck) {
  QTemporaryDir units, runtime;
  ASSERT_TRUE(units.isValid() && runtime.isValid());
  // The service is appended before the timer, so they become arguments[2] and arguments[3] below.
  QStringList arguments{"--user", "verify"};
  for (const char* kind : {".service", ".timer"}) {
    const QString built = QStringLiteral(ORVANTA_DELIVERY_UNITS "/") +
                          "org.orvanta.Orvanta.Notifications" + kind;
    const QString copy = units.filePath(
        QStringLiteral("org.orvanta.Orvanta.Notifications") + kind);
    ASSERT_TRUE(QFile::copy(built, copy)) << built.toStdString();
    arguments << copy;
  }
  // The newlines in the searched texts tie them to line ends, so a longer key or value does not
  // pass for the expected one.
  const QByteArray service = fileBytes(arguments[2]);
  EXPECT_TRUE(service.contains("\nType=simple\n")) << service.data();
  EXPECT_TRUE(service.contains("\nExecStart=")) << service.data();
  EXPECT_TRUE(service.contains("/orvanta-notify\n")) << service.data();
  const QByteArray timer = fileBytes(arguments[3]);
  for (const char* line : {"\nAccuracySec=1s\n", "\nPersistent=true\n",
                           "\n[Install]\nWantedBy=timers.target\n"}) {
    EXPECT_TRUE(timer.contains(line)) << line;
  }
  // The drop-in folder must lie beside the copied timer and carry its full name for systemd to
  // apply it.
  ASSERT_TRUE(QDir(units.path()).mkdir(QString(kTimer) + ".d"));
  writeFile(units.filePath(QString(kTimer) + ".d/next.conf"),
            timerDropIn(utc(2026, 3, 29, 1, 30, 0)));

  QProcess verify;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // A fresh runtime folder keeps the check apart from that of the logged-in session.
  environment.insert("XDG_RUNTIME_DIR", runtime.path());
  verify.setProcessEnvironment(environment);
  verify.start("systemd-analyze", arguments);
  ASSERT_TRUE(verify.waitForFinished(60000));
  EXPECT_EQ(verify.exitCode(), 0);
  // A warning may leave the exit code at 0, so anything on standard error fails the test as well.
  EXPECT_EQ(verify.readAllStandardError().toStdString(), "");
}

TEST(DeliveryText, BodiesAreEscapedForMarkup) {
  // Quotes stay as they are, and a text that already holds "&amp;" is escaped again, so the reader
  // sees those five characters as they were written.
  EXPECT_EQ(escapeMarkup("A & B <x> \"q\" 'a' &amp;"),
            "A &amp; B &lt;x&gt; \"q\" 'a' &amp;amp;");
  EXPECT_EQ(escapeMarkup(""), "");
}

// --- the deliverer, on a private bus ----------------------------------------

// A deliverer over a store in `dir` on a fake clock, the session bus and a
// launcher that records what it starts.
struct DelivererRig {
  // The rig must outlive the deliverers made from it: their setup points to its clock, and their
  // launcher writes to its list.
  explicit DelivererRig(const QString& dir, absl::Time now)
      : root(dir + "/Notifications"), clock(now) {}

  // Each call gives a new store object on the same root, so two deliverers from one rig compete
  // for the same lock. The empty rearm makes a run wait for pending alerts itself.
  [[nodiscard]] DelivererSetup setup() {
    return {.store = NotificationStore(root),
            .bus = QDBusConnection::sessionBus(),
            .clock = &clock,
            .launch =
                [this](const QString& program, const QStringList& arguments) {
                  launched.push_back(program);
                  return arguments.isEmpty();
                },
            .application = QStringLiteral("/opt/orvanta/bin/Orvanta"),
            .rearm = {},
            .stop = stop};
  }
  [[nodiscard]] NotificationState stored() const {
    // Reads the file anew each time, so it sees what a running deliverer has written.
    return NotificationStore(root).read();
  }
  void write(const NotificationState& state) {
    // Replaces the whole state in one change. runTask returns only when that is finished, so
    // capturing by reference is sound.
    runTask(NotificationStore(root).change(
        clock, {}, [&](NotificationState& s) { s = state; }));
  }

  QString root;
  core::FakeClock clock;
  core::CancelToken stop;
  std::vector<QString> launched;
};

int notifyCount(const QString& log) {
  // Counts shown notifications only; other calls in the log, such as GetCapabilities, do not
  // contain this text.
  return static_cast<int>(fileBytes(log).count("Notify \"Orvanta\""));
}

// With the server's capabilities args[0], an alert due at 01:30:00 is shown
// once the clock passes it, with the body args[1], and moves to delivered.
ORVANTA_TEST_CHILD(showsADueAlert) {
  QTemporaryDir dir;
  const QString log = dir.filePath("log");
  testing::MockNotificationServer server(args.at(0), log);
  CHILD_CHECK(server.up());
  // The clock starts one second before the fire. That is within kSoon, so the run waits for it and
  // does not try to arm a timer.
  DelivererRig rig(dir.path(), utc(2026, 3, 29, 1, 29, 59));
  SystemReminderCenter center(std::make_shared<NotificationCenter>(
      NotificationStore(rig.root), rig.clock));
  const ReminderAlert due = {.id = kReminder,
                             .fire = utc(2026, 3, 29, 1, 30, 0),
                             .title = "Task due now",
                             .body = "A & B <x>",
                             .sound = true};
  runTask(center.add(due));

  Deliverer deliverer(rig.setup());
  auto run = testing::startTask(deliverer.run());
  // A sleeper means that the run has read the store and is waiting. Advancing the clock before
  // that would not test the wait.
  CHILD_CHECK(waitUntil([&] { return rig.clock.sleepers() == 1; }));
  CHILD_CHECK(notifyCount(log) == 0);
  // This takes the clock to 01:30:01, past the fire at 01:30:00.
  rig.clock.advance(absl::Seconds(2));
  // Waits for the record and not for the log, because a notification is shown before it is moved
  // to delivered.
  CHILD_CHECK(waitUntil([&] { return !rig.stored().delivered.empty(); }));
  const QByteArray logged = fileBytes(log);
  CHILD_CHECK(notifyCount(log) == 1);
  // The whole line is compared. The hints have a fixed order because QVariantMap sorts its keys.
  // The title is sent unescaped, and only the body varies with the capabilities.
  CHILD_CHECK(logged.contains(
      "Notify \"Orvanta\" 0 \"\" \"Task due now\" \"" + args.at(1).toUtf8() +
      "\" [\"default\", \"Open\"] {\"desktop-entry\": \"org.orvanta.Orvanta\", "
      "\"sound-name\": \"message-new-instant\"} -1\n"));
  CHILD_CHECK(runTask(center.deliveredAlerts()) ==
              std::vector<ReminderAlert>{due});
  CHILD_CHECK(runTask(center.pendingAlerts()).empty());
  // The first notification of a fresh server gets number 1, a fact the next test relies on.
  CHILD_CHECK(rig.stored().delivered[0].notification == 1u);
  CHILD_CHECK(!run.done());  // its notification is open

  // The open notification would keep the run alive, so it has to be stopped from outside.
  rig.stop.cancel();
  CHILD_CHECK(waitUntil([&] { return run.done(); }));
  CHILD_CHECK(run.result() == 0);
  return 0;
}

// Clicks and closes of the notifications it showed, a second deliverer
// while one runs, and the end once none is open.
ORVANTA_TEST_CHILD(relaysClicksAndCloses) {
  QTemporaryDir dir;
  const QString log = dir.filePath("log");
  testing::MockNotificationServer server("body actions", log);
  CHILD_CHECK(server.up());
  // Five seconds after the two due fires, so the first turn shows both, while the third alert is
  // hours away.
  DelivererRig rig(dir.path(), utc(2026, 3, 29, 1, 30, 5));
  NotificationState state;
  ReminderAlert quiet = alert(kReminder, utc(2026, 3, 29, 1, 30, 0));
  quiet.sound = false;
  state.pending = {quiet, alert(kOtherReminder, utc(2026, 3, 29, 1, 30, 0)),
                   alert("orvanta.reminder.later", utc(2026, 3, 29, 9, 0, 0))};
  // This older entry carries number 1, which the fresh server also gives to the first reminder
  // shown here. Dismissing that one must leave this one, which works because dropDelivered
  // compares the id as well.
  state.delivered = {
      {alert("orvanta.reminder.old", utc(2026, 3, 28, 9, 0, 0)), 1}};
  rig.write(state);

  int rearms = 0;
  DelivererSetup setup = rig.setup();
  // Returning without an exception counts as armed, so the run can end instead of waiting for the
  // alert at 09:00.
  setup.rearm = [&rearms]() -> QCoro::Task<> {
    ++rearms;
    co_return;
  };
  Deliverer deliverer(std::move(setup));
  auto run = testing::startTask(deliverer.run());
  // One old entry and two new ones. The new ones are appended in the order they had in pending,
  // which the indexes below rely on.
  CHILD_CHECK(waitUntil([&] { return rig.stored().delivered.size() == 3; }));
  CHILD_CHECK(fileBytes(log).contains("\"suppress-sound\": True"));
  const NotificationState shown = rig.stored();
  CHILD_CHECK(ids(shown.pending) ==
              std::vector<std::string>{"orvanta.reminder.later"});
  CHILD_CHECK(shown.delivered[1].alert == quiet);
  const std::uint32_t clicked = *shown.delivered[1].notification;
  const std::uint32_t other = *shown.delivered[2].notification;
  CHILD_CHECK(clicked != other);

  // One runs at a time.
  Deliverer second(rig.setup());
  // The first run holds the store's lock, so this one ends at once with 0, and the count below
  // shows that it displayed nothing.
  CHILD_CHECK(runTask(second.run()) == 0);
  CHILD_CHECK(notifyCount(log) == 2);

  // Another action, or a signal for a notification it did not show, is not
  // a click.
  CHILD_CHECK(server.emitSignal("ActionInvoked", "us", {clicked, "snooze"}));
  CHILD_CHECK(server.emitSignal("ActionInvoked", "us", {99u, "default"}));
  CHILD_CHECK(server.emitSignal("ActionInvoked", "us", {clicked, "default"}));
  CHILD_CHECK(waitUntil([&] { return rig.stored().clicked.has_value(); }));
  CHILD_CHECK(rig.stored().clicked == kReminder);
  // The click is stored before the app is launched, so the launch needs a wait of its own.
  CHILD_CHECK(waitUntil([&] { return !rig.launched.empty(); }));
  // Exactly one launch, so neither of the two ignored signals led to another.
  CHILD_CHECK(rig.launched == std::vector<QString>{"/opt/orvanta/bin/Orvanta"});

  // Expired stays listed, dismissed does not; then none is open and it ends,
  // having armed the timer once.
  CHILD_CHECK(server.emitSignal("NotificationClosed", "uu", {other, 1u}));
  // The clicked notification is still in open_, as a click does not close it.
  CHILD_CHECK(!run.done());
  // This empties open_. The next fire is hours away, so the run arms the timer and ends, after the
  // queued drop has been written.
  CHILD_CHECK(server.emitSignal("NotificationClosed", "uu", {clicked, 2u}));
  CHILD_CHECK(waitUntil([&] { return run.done(); }));
  CHILD_CHECK(run.result() == 0);
  // The attempt inside the loop sets rearmTried, which keeps the end of run from arming a second
  // time.
  CHILD_CHECK(rearms == 1);
  const NotificationState after = rig.stored();
  std::vector<std::string> delivered;
  for (const DeliveredAlert& entry : after.delivered) {
    delivered.push_back(entry.alert.id);
  }
  CHILD_CHECK(delivered == (std::vector<std::string>{"orvanta.reminder.old",
                                                     kOtherReminder}));
  // Looked at once more after the run, so that a late launch would be noticed too.
  CHILD_CHECK(rig.launched.size() == 1);
  return 0;
}

// Whatever the store holds, the deliverer shows exactly its due alerts and
// moves them to delivered, loses nothing else, or finds nothing in a store
// that does not decode.
ORVANTA_TEST_CHILD(deliversFromDamagedStores) {
  QTemporaryDir dir;
  const QString log = dir.filePath("log");
  testing::MockNotificationServer server("body body-markup actions", log);
  CHILD_CHECK(server.up());
  const absl::Time now = utc(2026, 3, 29, 1, 30, 0);
  NotificationState state;
  // Two of these are due, one a second ago and one exactly now; the one two hours ahead must stay
  // pending.
  state.pending = {alert(kReminder, now - absl::Seconds(1)),
                   alert(kOtherReminder, now + absl::Hours(2)),
                   alert("orvanta.check.x", now)};
  // The server reads markup, so this body also passes through the escaping, while the stored alert
  // must keep it as written.
  state.pending[0].body = "<b>&";
  state.delivered = {{alert("orvanta.reminder.old", now - absl::Hours(3)), 4}};
  state.clicked = kReminder;
  const nlohmann::json original =
      nlohmann::json::parse(state.toBytes().toStdString());
  // Values for damageJson: seconds at and just after now, the largest unsigned 32-bit number, a
  // text with markup characters and an empty array.
  const std::vector<nlohmann::json> extras = {
      absl::ToUnixSeconds(now), absl::ToUnixSeconds(now) + 1, 4294967295LL,
      "a<&>b", nlohmann::json::array()};
  // A fixed seed gives the same sequence of damage in each run, so a failing round can be
  // repeated.
  std::mt19937 random(92);
  int decoded = 0;
  for (int round = 0; round < 100; ++round) {
    nlohmann::json document = original;
    // Even rounds damage the document itself; odd rounds keep its shape and use unusual values.
    if (round % 2 == 0) {
      for (int changes = 1 + random() % 3; changes > 0; --changes) {
        testing::damageJson(document, random, extras);
      }
    } else {
      // Odd but well-formed: moments at and around now and at the ends of
      // the range, repeated alerts, markup in the texts.
      const std::int64_t fires[] = {absl::ToUnixSeconds(now) - 1,
                                    absl::ToUnixSeconds(now),
                                    absl::ToUnixSeconds(now) + 1,
                                    std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max(),
                                    0};
      nlohmann::json& pending = document["pending"];
      for (int changes = 1 + random() % 4; changes > 0; --changes) {
        nlohmann::json& entry = pending[random() % pending.size()];
        switch (random() % 3) {
          case 0:
            entry["fire"] = fires[random() % std::size(fires)];
            break;
          case 1:
            entry[random() % 2 == 0 ? "title" : "body"] = "</b>&amp;<";
            break;
          // An exact copy is a second pending alert: it is shown on its own, and each move takes
          // out one of the two.
          default:
            pending.push_back(entry);
        }
      }
    }
    std::string bytes = document.dump();
    // About one round in five, of either kind, is cut at a random length, so an odd round can also
    // fail to decode.
    if (random() % 5 == 0) bytes.resize(random() % bytes.size());
    const QByteArray written = QByteArray::fromStdString(bytes);
    // Each round has a folder of its own, so no state or lock carries over.
    DelivererRig rig(dir.filePath(QString::number(round)), now);
    CHILD_CHECK(QDir().mkpath(rig.root));
    // Written straight to the file, since a change through the store could not leave damaged bytes
    // there.
    core::replaceFileAtomically(rig.root + "/state.json", written);
    // The store's own decoder says what these bytes mean, and the checks below measure the
    // deliverer against that.
    const std::optional<NotificationState> expected =
        NotificationState::fromBytes(written);
    // The server and its log are shared by all rounds, so this round's notifications are counted
    // from here.
    const int shownBefore = notifyCount(log);

    DelivererSetup setup = rig.setup();
    // With an arming that succeeds, a run with nothing open and no fire close by ends on its own
    // instead of sleeping.
    setup.rearm = []() -> QCoro::Task<> { co_return; };
    Deliverer deliverer(std::move(setup));
    auto run = testing::startTask(deliverer.run());
    int due = 0;
    const std::size_t delivered =
        expected.has_value() ? expected->delivered.size() : 0;
    if (expected.has_value()) {
      ++decoded;
      // A fire equal to now counts, as in showDue, and repeated alerts count one by one.
      for (const ReminderAlert& a : expected->pending) due += a.fire <= now;
    }
    // A run may end by itself when nothing was due. Otherwise it is asleep, and then the
    // notifications and the records must both be complete before it is stopped.
    CHILD_CHECK(waitUntil([&] {
      return run.done() || (rig.clock.sleepers() > 0 &&
                            notifyCount(log) == shownBefore + due &&
                            rig.stored().delivered.size() == delivered + due);
    }));
    rig.stop.cancel();
    CHILD_CHECK(waitUntil([&] { return run.done(); }));
    CHILD_CHECK(run.result() == 0);
    CHILD_CHECK(notifyCount(log) == shownBefore + due);
    const NotificationState after = rig.stored();
    if (!expected.has_value()) {
      // A store that does not decode reads as empty, and its bytes are kept unchanged under the
      // name checked below.
      CHILD_CHECK(after == NotificationState{});
      CHILD_CHECK(fileBytes(rig.root + "/state.json.damaged") == written);
      continue;
    }
    NotificationState moved = *expected;
    std::vector<ReminderAlert> shown;
    // Splits the expected pending alerts the way the deliverer does. Collecting the due ones in
    // their order gives the order in which they are appended to delivered.
    std::erase_if(moved.pending, [&](const ReminderAlert& a) {
      if (a.fire > now) return false;
      shown.push_back(a);
      return true;
    });
    CHILD_CHECK(after.pending == moved.pending);
    CHILD_CHECK(after.clicked == moved.clicked);
    CHILD_CHECK(after.delivered.size() == moved.delivered.size() + due);
    for (std::size_t i = 0; i < after.delivered.size(); ++i) {
      // The earlier entries come first and unchanged; the new ones follow, each with the number
      // the server gave it.
      if (i < moved.delivered.size()) {
        CHILD_CHECK(after.delivered[i] == moved.delivered[i]);
      } else {
        CHILD_CHECK(after.delivered[i].alert ==
                    shown[i - moved.delivered.size()]);
        CHILD_CHECK(after.delivered[i].notification.has_value());
      }
    }
  }
  // Both ways were taken.
  CHILD_CHECK(decoded > 30 && decoded < 90);
  return 0;
}

TEST(Deliverer, ShowsADueAlertWithItsBodyEscapedForMarkup) {
  // The same body is expected escaped when the server lists body-markup, and as written when it
  // does not.
  const struct {
    const char* capabilities;
    const char* body;
  } cases[] = {
      {"body body-markup actions persistence sound", "A &amp; B &lt;x&gt;"},
      {"body", "A & B <x>"},
  };
  for (const auto& c : cases) {
    // Each case gets its own process and bus, so the notification numbers start afresh; 0 means
    // that the child's checks held.
    EXPECT_EQ(testing::runChildOnPrivateBus("showsADueAlert",
                                            {c.capabilities, c.body}),
              0)
        << c.capabilities;
  }
}

TEST(Deliverer, RelaysClicksAndClosesOfItsNotifications) {
  EXPECT_EQ(testing::runChildOnPrivateBus("relaysClicksAndCloses", {}), 0);
}

TEST(Deliverer, DamagedStoresLoseNothing) {
  // The child goes through 100 rounds, each with a full run of a deliverer, so it is given 120
  // seconds.
  EXPECT_EQ(testing::runChildOnPrivateBus("deliversFromDamagedStores", {},
                                          std::chrono::seconds(120)),
            0);
}

}  // namespace
}  // namespace orvanta::reminders
