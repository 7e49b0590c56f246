// The reminders command and the background agent: the words, the printed
// documents, the agent's reports on an installed copy with a recorded
// systemctl and the real engine, and damaged words and settings files.
#include "reminders/reminders_command.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/civil_time.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"
#include "engine/backend.h"
#include "engine/backend_error.h"
#include "platform/systemd_agent.h"
#include "reminders/reminder_background.h"
#include "testing/fake_reminder_center.h"
#include "testing/json_damage.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"

namespace orvanta::reminders {
namespace {

using Json = nlohmann::json;
using Status = system::BackgroundAgentStatus;
using Operation = ReminderBackground::Operation;
using testing::FakeReminderCenter;
using testing::runTask;

// The namespace given to the store in SettingsCommandTest. It comes back at the end of the test
// notification's id, so that expectation is built from this constant and not from a second copy.
constexpr char kNamespace[] = "0123456789abcdef01234567";
// These texts are compared whole, typographic apostrophes included, so a changed word in the
// command or the agent's reports has to be changed here as well.
const QString kUseHelp = QStringLiteral(
    "Use reminders --help for reminder settings and supported times.");
const QString kChooseTime =
    QStringLiteral("Choose a reminder time listed in reminders --help.");
const QString kUseBackground = QStringLiteral(
    "Use reminders background status, enable, disable or check.");
const QString kEnabledText = QString::fromUtf8(
    "Orvanta checks the default library about once a minute while this "
    "computer is awake and you’re signed in.");
const QString kNotDefault = QString::fromUtf8(
    "Background refresh applies only to this computer’s default library.");
const QString kOff = QStringLiteral(
    "Turn on reminders for this computer to use background refresh.");
const QString kUnreadable = QString::fromUtf8(
    "Orvanta couldn’t read the reminder settings for this library.");
const QString kNotAllowed = QStringLiteral(
    "Allow Orvanta notifications in system settings to use background "
    "refresh.");
const QString kMissing = QString::fromUtf8(
    "Orvanta can’t find the library. Open your task list to check its "
    "location.");
const QString kUnavailable =
    QStringLiteral("Background checks require the installed Orvanta app.");
const QString kBusy =
    QStringLiteral("Orvanta is updating reminders. Try again in a moment.");

// A moment in UTC with its seconds at zero, so the expected times do not depend on the time zone
// of the computer running the tests.
absl::Time utc(int y, int m, int d, int h, int min) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, min, 0),
                         absl::UTCTimeZone());
}

// The message of the BackendError `run` throws ("" when it throws none or
// another error).
template <typename Run>
QString refusal(Run run) {
  try {
    run();
  } catch (const engine::BackendError& e) {
    return e.message();
  } catch (const std::exception& e) {
    // Any other standard exception comes back as text with this prefix. It then equals no expected
    // refusal, and the failed comparison prints what was really thrown.
    return QStringLiteral("unexpected: ") + QString::fromUtf8(e.what());
  }
  // Reached when nothing was thrown. Every refusal expected here has words, so a command that
  // wrongly succeeds fails the comparison.
  return QString();
}

// Replaces the whole file, creating its folders first; truncating matters where a loop writes
// shorter contents over longer ones. The scripts need ExeOwner passed in, since the default
// permissions only read and write. A failed ASSERT leaves this helper alone: the calling test is
// marked as failed but runs on.
void writeFile(const QString& path, const QByteArray& bytes,
               QFile::Permissions permissions = QFile::ReadOwner |
                                                QFile::WriteOwner) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate))
      << path.toStdString();
  file.write(bytes);
  file.close();
  ASSERT_TRUE(file.setPermissions(permissions));
}

// A file that cannot be opened reads as empty. BackgroundTest::changes() relies on this, because
// the log of calls does not exist until systemctl has run, nor after changes() has removed it.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// --- the words, over a scripted centre and no items ------------------------

class SettingsCommandTest : public ::testing::Test {
 protected:
  SettingsCommandTest()
      : center_(std::make_shared<FakeReminderCenter>()),
        service_(
            ReminderStore(kNamespace, dir_.path()), center_,
            [] { return emptyItems(); }, clock_) {}

  // The library has no items, so a well-formed task ID always ends in the refusal for a missing
  // task. That lets the tests tell a badly written word from a word that was understood.
  static QCoro::Task<std::vector<engine::Item>> emptyItems() { co_return {}; }

  // Passes the moment at which the fake clock starts, so `now` and the service's own clock agree
  // until a test advances the clock.
  QByteArray run(const QStringList& words) {
    return runTask(
        runReminderSettingsCommand(words, service_, utc(2026, 3, 5, 9, 0)));
  }

  // The order of these members matters: service_ is built from the folder, the clock and the
  // centre, so it is declared last, constructed after them and destroyed before them.
  QTemporaryDir dir_;
  core::FakeClock clock_{utc(2026, 3, 5, 9, 0)};
  std::shared_ptr<FakeReminderCenter> center_;
  ReminderService service_;
};

TEST(RemindersCommand, LeadMinutesReadOnlyTheLeadsAUserMayChoose) {
  // Signs and leading zeros are allowed as long as the value is a listed lead: "-0" is 0, and
  // "015" is decimal 15, not octal 13.
  const std::vector<std::pair<QString, int>> accepted = {
      {"0", 0},    {"5", 5},       {"+30", 30}, {"-0", 0},
      {"015", 15}, {"1440", 1440}, {"120", 120}};
  for (const auto& [text, minutes] : accepted) {
    EXPECT_EQ(rawValue(parseLeadMinutes(text)), minutes) << text.toStdString();
  }
  // "45" is a good number but not a listed lead, and "-1" is kept for muting. The long ones sit at
  // and just outside the limits of a signed 64-bit integer, so a value that overflows must be
  // refused and not wrap round to a listed one. The last entry is given as UTF-8 bytes, hence
  // fromUtf8 below.
  for (const char* text : {"45", "-1", "ten", "", "+", "-", "+-5", "-+5", " 5",
                           "5 ", "5.0", "1e1", "0x5", "9223372036854775807",
                           "9223372036854775808", "-9223372036854775809",
                           "99999999999999999999999", "\xd9\xa3\xd9\xa0"}) {
    EXPECT_EQ(refusal([&] { (void)parseLeadMinutes(QString::fromUtf8(text)); }),
              kChooseTime)
        << text;
  }
}

TEST(RemindersCommand, UsageHasItsSeventeenLines) {
  const QStringList& lines = remindersUsage();
  ASSERT_EQ(lines.size(), 17);
  EXPECT_EQ(lines[0], "reminders status");
  EXPECT_EQ(lines[12], "reminders background status|enable|disable|check");
  EXPECT_EQ(lines[13],
            "Use 0, 5, 10, 15, 30, 60, 120, 1440 minutes. A task override of "
            "-1 means muted.");
  EXPECT_EQ(lines[16].toStdString(),
            "The summary uses this computer’s local time. Task titles are "
            "hidden by default.");
}

TEST_F(SettingsCommandTest, RefusesWordsItDoesNotKnow) {
  // Words are matched by exact case. The pairs also fix the order of the checks: with no items,
  // "task abcdef12 -1" is refused for its lead, so the lead is read before the task is looked up,
  // while "task 0000000a 15" gets as far as the lookup. "ABCDEF12" passes as an ID and fails only
  // for want of a task; "abc" is too short to be one.
  const std::vector<std::pair<QStringList, QString>> cases = {
      {{"status", "extra"}, kUseHelp},
      {{"--help", "status"}, kUseHelp},
      {{"Status"}, kUseHelp},
      {{"frobnicate"}, kUseHelp},
      {{"timing", "Both"}, kUseHelp},
      {{"timing"}, kUseHelp},
      {{"sound", "TRUE"}, kUseHelp},
      {{"titles", "yes"}, kUseHelp},
      {{"task", "abcdef12"}, kUseHelp},
      {{"preview"}, kUseHelp},
      {{"lead", "45"}, kChooseTime},
      {{"lead", "-1"}, kChooseTime},
      {{"lead", "ten"}, kChooseTime},
      {{"task", "abcdef12", "-1"}, kChooseTime},
      {{"summary", "OFF"},
       QStringLiteral("Use a 24-hour time such as 09:00, or off.")},
      {{"preview", "abc"},
       QStringLiteral("Provide an eight-character task ID.")},
      {{"preview", "ABCDEF12"},
       QStringLiteral("No open task with that ID in this library.")},
      {{"task", "0000000a", "15"},
       QStringLiteral("No open task with that ID in this library.")},
      {{"test"},
       QStringLiteral("Turn on reminders and allow notifications "
                      "before sending a test.")},
  };
  for (const auto& [words, message] : cases) {
    // Captured by name: Clang 14 cannot capture a structured binding.
    const QStringList& asked = words;
    EXPECT_EQ(refusal([&] { (void)run(asked); }), message)
        << words.join(' ').toStdString();
  }
  // A refused command leaves nothing behind: no settings file is created and no notification
  // reaches the centre. "test" is among the refused words because reminders start switched off.
  EXPECT_FALSE(service_.store().settingsExist());
  EXPECT_TRUE(center_->added.empty());
}

TEST_F(SettingsCommandTest, PrintsTheReportWithSortedSnakeCaseKeys) {
  // With no settings file the report shows the defaults. There is no "summary_time" key at all,
  // because an unset summary is left out and not printed as null.
  EXPECT_EQ(run({}),
            "{\"authorization\":\"authorized\",\"delivery\":{\"banners\":true,"
            "\"lock_screen\":false,\"notification_center\":true,"
            "\"provisional\":false,\"scheduled_delivery\":false,\"sounds\":"
            "true},\"settings\":{\"enabled\":false,\"lead_minutes\":0,"
            "\"overrides\":{},\"show_titles\":false,\"sound\":true,\"timing\":"
            "\"both\"},\"upcoming\":[]}");
  EXPECT_EQ(run({"status"}), run({}));

  const Json help = Json::parse(run({"help"}).toStdString());
  ASSERT_EQ(help["usage"].size(), 17u);
  EXPECT_EQ(run({"--help"}), run({"help"}));

  // Each change as its report's settings show it.
  const std::vector<std::pair<QStringList, Json>> changes = {
      {{"lead", "+30"}, {{"lead_minutes", 30}}},
      {{"timing", "deadlines"}, {{"timing", "deadlines"}}},
      {{"sound", "false"}, {{"sound", false}}},
      {{"titles", "true"}, {{"show_titles", true}}},
      {{"summary", "07:30"}, {{"summary_time", "07:30"}}},
      {{"summary", "off"}, {{"summary_time", nullptr}}},
      {{"enable"}, {{"enabled", true}}},
      {{"disable"}, {{"enabled", false}}},
  };
  // The changes run in this order on one store, so each starts from the settings the one before it
  // saved.
  for (const auto& [words, expected] : changes) {
    const Json settings = Json::parse(run(words).toStdString())["settings"];
    for (const auto& [key, value] : expected.items()) {
      // A null in the table means that the key must be absent: after "summary off" the report
      // drops "summary_time" again.
      if (value.is_null()) {
        EXPECT_FALSE(settings.contains(key)) << key;
      } else {
        EXPECT_EQ(settings[key], value) << words.join(' ').toStdString();
      }
    }
  }
  // The file has its own camel-case keys, while the report prints snake case. Lead and timing were
  // set first, so finding them here shows that the later commands kept the fields they did not
  // change.
  const Json file =
      Json::parse(readFile(service_.store().file()).toStdString());
  EXPECT_EQ(file["leadMinutes"], 30);
  EXPECT_EQ(file["timing"], "deadlines");
}

TEST_F(SettingsCommandTest, TheTestRunsUnderTheLockAndPrintsItsReceipt) {
  (void)run({"enable"});
  // The test notification is set six seconds ahead: the clock stands at 09:00:00 and the receipt
  // says 09:00:06.
  EXPECT_EQ(run({"test"}),
            "{\"fire\":\"2026-03-05T09:00:06Z\",\"state\":\"scheduled\"}");
  ASSERT_EQ(center_->added.size(), 1u);
  EXPECT_EQ(center_->added[0].id, std::string("orvanta.check.") + kNamespace);

  // Another holder keeps the lock through every try.
  std::optional<core::FileLock> held =
      core::tryLockFile(service_.store().lockFile());
  ASSERT_TRUE(held);
  // Without a `now` the command takes the service's clock, the same fake clock that the loop below
  // advances.
  auto started = testing::startTask(
      runReminderSettingsCommand({"test"}, service_, std::nullopt));
  int waits = 0;
  // Each step lets one wait for the lock run out. The limit of 100 is only a ceiling, so that a
  // command that never gives up fails the test and does not hang it.
  for (; waits < 100 && !started.done(); ++waits) {
    clock_.advance(absl::Milliseconds(50));
  }
  // Forty waits of 50 ms make two seconds of fake time before the command answers that it is busy.
  // A change to the number or length of the tries shows up here.
  EXPECT_EQ(waits, 40);
  ASSERT_TRUE(started.done());
  EXPECT_EQ(refusal([&] { (void)started.result(); }), kBusy);
  EXPECT_EQ(center_->added.size(), 1u);
}

// --- the background agent: an installed copy, a recorded systemctl ---------

// A default library in a home of its own, served by the real engine, with
// the Reminders units of an installed prefix and a systemctl that records
// its calls and keeps the timer's state.
class BackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    home_ = root_.filePath("home");
    // Starts from the real environment but drops the ZORVIL_ and XDG_ variables, so that the
    // settings of whoever runs the tests cannot lead to another library or configuration. keys()
    // returns a list of its own, so removing entries during the loop is fine.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys()) {
      if (name.startsWith("ZORVIL_") || name.startsWith("XDG_"))
        env.remove(name);
    }
    env.insert("HOME", home_);
    env.insert("XDG_DATA_HOME", root_.filePath("data"));
    env.insert("XDG_CONFIG_HOME", root_.filePath("config"));
    env.insert("ZORVIL_PIN_NOW", "2026-03-05T09:00:00Z");
    env.insert("ZORVIL_TIMEZONE", "UTC");
    // This is the default place under the XDG_DATA_HOME set above, and ZORVIL_FILE stays unset so
    // that the library resolves to it. The one task starts at 10:00 UTC, an hour after the pinned
    // time, so exactly one alert is still ahead.
    writeFile(root_.filePath("data/Orvanta/Lists/tasks.jsonl"),
              R"({"type":"meta","version":2}
{"type":"section","id":"a0000001","title":"Inbox"}
{"type":"task","id":"1a2b3c4d","parent":"a0000001","state":"TODO","title":"Call Anna","scheduled":"2026-03-05","scheduled_time":{"local":"10:00","timezone":"UTC"}}
)");
    location_ = runTask(engine::resolveLibraryLocation(
        env, std::optional<QString>(testing::engineProgram())));
    ASSERT_TRUE(location_.isLocal);
    ASSERT_FALSE(location_.problem);
    backend_ = std::make_unique<engine::ZorvilBackend>(
        location_, testing::engineProgram());
    // The account's home equals HOME here, which the check for the default library needs. Tests
    // change this member to make the two differ.
    accountHome_ = home_;

    // A stand-alone script in place of the app: it has to exist and be executable at the path the
    // service unit names, but it does nothing when run.
    const QString program = root_.filePath("prefix/bin/Orvanta");
    writeFile(program, "#!/bin/sh\nexit 0\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(unit("service"), "[Service]\nType=oneshot\nExecStart=" +
                                   QFile::encodeName(program) +
                                   " --cli reminders background check\n");
    writeFile(
        unit("timer"),
        "[Timer]\nOnUnitActiveSec=60\n[Install]\nWantedBy=timers.target\n");
    tools_ = root_.filePath("tools");
    writeFile(tools_ + "/state", "disabled\n");
    // Each call is logged as one line before it is acted on. The verb is the second argument
    // because the first is "--user". "is-enabled" prints the state and exits 0 only for "enabled",
    // as systemctl does; "enable" and "disable" rewrite the state file; other verbs such as "link"
    // are only logged and succeed.
    writeFile(
        tools_ + "/systemctl",
        "#!/bin/sh\n"
        "d='" +
            QFile::encodeName(tools_) +
            "'\n"
            "printf '%s\\n' \"$*\" >> \"$d/calls\"\n"
            "case \"$2\" in\n"
            "  is-enabled) cat \"$d/state\"\n"
            "    [ \"$(cat \"$d/state\")\" = enabled ] && exit 0; exit 1;;\n"
            "  enable) echo enabled > \"$d/state\";;\n"
            "  disable) echo disabled > \"$d/state\";;\n"
            "esac\nexit 0\n",
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    agent_ = std::make_shared<platform::SystemdUserAgent>(
        QString::fromLatin1(platform::kRemindersAgent), program,
        tools_ + "/systemctl");
  }

  void TearDown() override {
    // The backend is released first so that the wait below covers its engine. The temporary folder
    // goes only afterwards, when root_ is destroyed.
    backend_.reset();
    runTask(engine::waitForReleasedEngines());
  }

  // The units lie under the same prefix as the program: prefix/bin/Orvanta has them in
  // prefix/share/orvanta/systemd.
  QString unit(const char* kind) const {
    return root_.filePath(QStringLiteral("prefix/share/orvanta/systemd/") +
                          platform::kRemindersAgent + '.' + kind);
  }

  // Built anew for each command. `installed` and `accountHome` read the members when they are
  // called, and the agent is taken from agent_ at this moment, so a test changes the system by
  // assigning to a member before its next run() or report(). The clock is borrowed from the
  // fixture.
  BackgroundSystem parts() {
    return BackgroundSystem{
        .center = center_,
        .agent = agent_,
        .installed = [this] { return installed_; },
        .accountHome = [this] { return accountHome_; },
        .clock = &clock_,
    };
  }

  // Allows 20 seconds of real time, because the engine and the systemctl script run as real
  // processes even though the reminder clock is fake.
  QByteArray run(const QStringList& words) {
    return runTask(runRemindersCommand(words, location_, *backend_, parts()),
                   std::chrono::seconds(20));
  }

  // Asks the agent directly and returns the report itself, where run() gives the printed JSON. The
  // local agent lives long enough because runTask finishes the task before this returns.
  ReminderBackground::Report report(Operation operation) {
    const ReminderBackground agent(*backend_, parts());
    return runTask(agent.report(operation), std::chrono::seconds(20));
  }

  // The calls that change the timer, each on its own line; the reads of its
  // state left out.
  std::string changes() {
    const QString path = tools_ + "/calls";
    std::string kept;
    for (const QByteArray& line : readFile(path).split('\n')) {
      if (!line.isEmpty() && !line.contains("is-enabled")) {
        kept += line.toStdString() + "\n";
      }
    }
    // Removing the log makes each call return only what happened since the last one. That is why
    // tests also call changes() just to discard the calls of their preparation.
    QFile::remove(path);
    return kept;
  }

  // Enabling also syncs, so afterwards the centre already holds the alert for the seeded task when
  // notifications are allowed.
  void turnRemindersOn() {
    ASSERT_EQ(Json::parse(run({"enable"}).toStdString())["settings"]["enabled"],
              true);
  }

  // Declared first and so destroyed last: the folder outlives the backend and the agent whose
  // paths point into it.
  QTemporaryDir root_;
  QString home_, tools_, accountHome_;
  engine::LibraryLocation location_;
  std::unique_ptr<engine::ZorvilBackend> backend_;
  core::FakeClock clock_{utc(2026, 3, 5, 9, 0)};
  std::shared_ptr<FakeReminderCenter> center_ =
      std::make_shared<FakeReminderCenter>();
  std::shared_ptr<system::BackgroundAgentService> agent_;
  bool installed_ = true;
};

TEST(ReminderBackgroundReport, FollowsTheStatusAndTheProblem) {
  const QString problem = kOff;
  struct Case {
    Status status;
    std::optional<QString> message;
    bool registered, active, canEnable;
    QString text;
  };
  // Every status is tried with and without a problem. A problem never changes `registered`, but it
  // clears `active` and `canEnable`. Its text is shown only for the disabled and enabled states;
  // waiting for approval and being unavailable keep their own words, since reminders settings
  // cannot cure either.
  const std::vector<Case> cases = {
      {Status::kDisabled, std::nullopt, false, false, true,
       "Keep reminders in step with changes from Zorvil, even after you quit "
       "Orvanta."},
      {Status::kDisabled, problem, false, false, false, problem},
      {Status::kEnabled, std::nullopt, true, true, true, kEnabledText},
      {Status::kEnabled, problem, true, false, false, problem},
      {Status::kRequiresApproval, std::nullopt, true, false, true,
       "Allow Orvanta in system settings to start background checks."},
      {Status::kRequiresApproval, problem, true, false, false,
       "Allow Orvanta in system settings to start background checks."},
      {Status::kUnavailable, std::nullopt, false, false, false, kUnavailable},
      {Status::kUnavailable, problem, false, false, false, kUnavailable},
  };
  for (const Case& c : cases) {
    const auto report =
        ReminderBackground::makeReport(c.status, c.message, true);
    EXPECT_EQ(report.registered, c.registered);
    EXPECT_EQ(report.active, c.active);
    EXPECT_EQ(report.canEnable, c.canEnable);
    EXPECT_TRUE(report.checked);
    EXPECT_EQ(report.intervalSeconds, 60);
    EXPECT_EQ(report.message, c.text) << rawValue(c.status);
  }
}

TEST_F(BackgroundTest, EnablesTheTimerOnlyOnceEverythingHolds) {
  // Reminders off: the status says so and enable registers nothing.
  ReminderBackground::Report status = report(Operation::kStatus);
  // The timer's state is read even with reminders off. changes() leaves out those "is-enabled"
  // reads, so the empty result below means that nothing was altered.
  EXPECT_EQ(status.status, Status::kDisabled);
  EXPECT_FALSE(status.canEnable);
  EXPECT_EQ(status.message, kOff);
  EXPECT_EQ(refusal([&] { (void)run({"background", "enable"}); }), kOff);
  EXPECT_EQ(changes(), "");

  turnRemindersOn();
  center_->authorization = ReminderAuthorization::kDenied;
  EXPECT_EQ(refusal([&] { (void)run({"background", "enable"}); }), kNotAllowed);
  center_->authorization = ReminderAuthorization::kAuthorized;

  EXPECT_EQ(run({"background", "enable"}),
            "{\"background\":{\"active\":true,\"can_enable\":true,\"checked\":"
            "false,\"interval_seconds\":60,\"message\":\"" +
                kEnabledText.toUtf8() +
                "\",\"registered\":true,\"status\":\"enabled\"}}");
  // Both unit files are linked in one call before the timer is enabled, because they lie in the
  // installed prefix, where systemd does not look for user units by itself.
  EXPECT_EQ(changes(), "--user link " + unit("service").toStdString() + " " +
                           unit("timer").toStdString() +
                           "\n--user enable --now "
                           "org.orvanta.Orvanta.Reminders.timer\n");
  // Already on: no second registration.
  EXPECT_EQ(report(Operation::kEnable).status, Status::kEnabled);
  EXPECT_EQ(changes(), "");

  const ReminderBackground::Report off = report(Operation::kDisable);
  EXPECT_EQ(off.status, Status::kDisabled);
  // Switching the agent off leaves reminders on and notifications allowed, so it can be enabled
  // again at once.
  EXPECT_TRUE(off.canEnable);
  EXPECT_EQ(changes(),
            "--user disable --now org.orvanta.Orvanta.Reminders.timer\n");
}

TEST_F(BackgroundTest, ACheckSyncsUnderTheLockAndSaysWhenItCannot) {
  // Not switched on: nothing is read, nothing locked.
  ReminderBackground::Report checked = report(Operation::kCheck);
  EXPECT_EQ(checked.status, Status::kDisabled);
  EXPECT_FALSE(checked.checked);
  EXPECT_EQ(center_->pendingReads, 0);

  turnRemindersOn();
  (void)report(Operation::kEnable);
  (void)changes();

  // Another process holds the settings lock through all 40 tries.
  {
    // The same store path that the agent works out from the library's namespace and environment,
    // so both compete for one lock file.
    std::optional<core::FileLock> held =
        core::tryLockFile(ReminderStore::forLibrary(location_.libraryNamespace,
                                                    location_.environment)
                              .lockFile());
    ASSERT_TRUE(held);
    const ReminderBackground agent(*backend_, parts());
    auto started = testing::startTask(agent.report(Operation::kCheck));
    // The lock's waits run on the fake clock; the agent's and the engine's
    // children on the event loop.
    (void)testing::waitUntil(
        [&] {
          // The clock moves only while something sleeps on it. Each 50 ms is then spent on a wait
          // for the lock and not while the engine or systemctl is still working.
          if (clock_.sleepers() > 0) clock_.advance(absl::Milliseconds(50));
          return started.done();
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(started.done());
    EXPECT_EQ(refusal([&] { (void)started.result(); }), kBusy);
    EXPECT_EQ(center_->added.size(), 1u);  // only the enable's sync
  }

  EXPECT_EQ(
      Json::parse(run({"background", "check"}).toStdString()),
      Json::parse("{\"background\":{\"active\":true,\"can_enable\":true,"
                  "\"checked\":true,\"interval_seconds\":60,\"message\":\"" +
                  kEnabledText.toStdString() +
                  "\",\"registered\":true,\"status\":\"enabled\"}}"));
  ASSERT_EQ(center_->added.size(), 1u);  // already there: not added again
  ASSERT_EQ(center_->pending.size(), 1u);
  // The alert's id joins the library's namespace, the kind of event and the task ID, so a later
  // sync can recognise the same alert instead of adding it twice.
  EXPECT_EQ(center_->added[0].id, "orvanta.reminder." +
                                      location_.libraryNamespace.toStdString() +
                                      ".start.1a2b3c4d");
  // The lead is 0 minutes by default, so the alert fires at the task's own start, 10:00.
  EXPECT_EQ(center_->added[0].fire, utc(2026, 3, 5, 10, 0));

  // Denied: the sync takes the alert out again, the report says why.
  center_->authorization = ReminderAuthorization::kDenied;
  checked = report(Operation::kCheck);
  EXPECT_FALSE(checked.checked);
  EXPECT_FALSE(checked.active);
  EXPECT_EQ(checked.message, kNotAllowed);
  EXPECT_TRUE(center_->pending.empty());
  center_->authorization = ReminderAuthorization::kAuthorized;

  // Reminders off with the file there: the clean-up takes out what an
  // earlier run left.
  (void)run({"disable"});
  // Puts an alert back by hand, as if an earlier run had left it, so the empty list below must be
  // the work of this check.
  center_->pending = {center_->added.back()};
  checked = report(Operation::kCheck);
  EXPECT_EQ(checked.message, kOff);
  EXPECT_TRUE(center_->pending.empty());

  // The library file gone.
  (void)run({"enable"});
  // The old backend and its engine must be gone before the file is removed; a new backend for the
  // same location then meets the library already missing. ZORVIL_FILE was not set in SetUp:
  // resolving the location filled it in.
  backend_.reset();
  runTask(engine::waitForReleasedEngines());
  ASSERT_TRUE(QFile::remove(location_.environment.value("ZORVIL_FILE")));
  backend_ = std::make_unique<engine::ZorvilBackend>(location_,
                                                     testing::engineProgram());
  checked = report(Operation::kCheck);
  EXPECT_EQ(checked.message, kMissing);
  EXPECT_FALSE(checked.checked);
}

// systemd never asks for approval; another agent may.
class WaitingAgent final : public system::BackgroundAgentService {
 public:
  QCoro::Task<Status> status() override { co_return Status::kRequiresApproval; }
  // Counts the calls so that the test can prove that enabling does not register an agent that is
  // already waiting for approval.
  QCoro::Task<> registerAgent() override {
    ++registers;
    co_return;
  }
  QCoro::Task<> unregisterAgent() override { co_return; }
  int registers = 0;
};

TEST_F(BackgroundTest, AnAgentWaitingForApprovalSaysSoWhateverElseHolds) {
  const QString approval = QStringLiteral(
      "Allow Orvanta in system settings to start background checks.");
  auto waiting = std::make_shared<WaitingAgent>();
  // parts() hands on whatever agent_ holds, so this replaces the systemd agent from the next
  // report on.
  agent_ = waiting;
  ReminderBackground::Report status = report(Operation::kStatus);
  EXPECT_TRUE(status.registered);
  EXPECT_FALSE(status.canEnable);  // reminders are off
  EXPECT_EQ(status.message, approval);
  EXPECT_EQ(refusal([&] { (void)report(Operation::kEnable); }), approval);

  turnRemindersOn();
  status = report(Operation::kStatus);
  EXPECT_TRUE(status.canEnable);
  EXPECT_FALSE(status.active);
  EXPECT_EQ(status.message, approval);
  // With reminders on, enabling no longer throws: it returns the unchanged status report, and the
  // count of registrations stays at zero.
  EXPECT_EQ(report(Operation::kEnable), status);
  const ReminderBackground::Report checked = report(Operation::kCheck);
  EXPECT_FALSE(checked.checked);
  EXPECT_EQ(checked.message, approval);
  EXPECT_EQ(waiting->registers, 0);
}

TEST_F(BackgroundTest, OnlyTheAccountsDefaultLibraryOfAnInstalledCopy) {
  turnRemindersOn();
  // HOME is not the password entry's home.
  accountHome_ = root_.filePath("elsewhere");
  EXPECT_EQ(report(Operation::kStatus).message, kNotDefault);
  EXPECT_EQ(refusal([&] { (void)run({"background", "enable"}); }), kNotDefault);
  EXPECT_EQ(changes(), "");
  // Without a known account home no library counts as the default one, even though every other
  // part matches.
  EXPECT_FALSE(runTask(
      isDefaultLibrary(location_, testing::engineProgram(), std::nullopt)));
  accountHome_ = home_;
  // The homes are compared as folders and not as plain text: a closing slash makes no difference.
  EXPECT_TRUE(runTask(
      isDefaultLibrary(location_, testing::engineProgram(), home_ + "/")));

  // A library of its own (ZORVIL_FILE elsewhere) is not the default one.
  testing::RealEngine other;
  engine::LibraryLocation elsewhere = other.location();
  // HOME and XDG_DATA_HOME are made equal to those of the default library, so that only the
  // library file is left to tell the two apart.
  elsewhere.environment.insert("HOME", home_);
  elsewhere.environment.insert("XDG_DATA_HOME", root_.filePath("data"));
  EXPECT_FALSE(
      runTask(isDefaultLibrary(elsewhere, testing::engineProgram(), home_)));
  EXPECT_TRUE(libraryAvailable(elsewhere));
  // The file is looked for through this variable alone; without it the library counts as not
  // available, though the file is still there.
  elsewhere.environment.remove("ZORVIL_FILE");
  EXPECT_FALSE(libraryAvailable(elsewhere));

  // Not installed: unavailable, enable refused, disable still switches off.
  (void)report(Operation::kEnable);
  (void)changes();
  // The timer was enabled while the copy counted as installed. Disabling must still reach
  // systemctl, or a timer left by a removed copy could not be switched off, although the report
  // says unavailable.
  installed_ = false;
  const ReminderBackground::Report status = report(Operation::kStatus);
  EXPECT_EQ(status.status, Status::kUnavailable);
  EXPECT_EQ(status.message, kUnavailable);
  EXPECT_EQ(refusal([&] { (void)report(Operation::kEnable); }), kUnavailable);
  EXPECT_EQ(report(Operation::kDisable).status, Status::kUnavailable);
  EXPECT_EQ(changes(),
            "--user disable --now org.orvanta.Orvanta.Reminders.timer\n");
  EXPECT_EQ(refusal([&] {
              (void)run({"background", "check", "now"});
            }),
            kUseBackground);
  // "background" needs exactly one known word and answers with its own hint. Even "--help" is
  // refused here, unlike after "reminders" itself.
  EXPECT_EQ(refusal([&] { (void)run({"background"}); }), kUseBackground);
  EXPECT_EQ(refusal([&] {
              (void)run({"background", "--help"});
            }),
            kUseBackground);
}

TEST_F(BackgroundTest, TaskOverridesAndThePreviewOnTheEngine) {
  turnRemindersOn();
  // Muting is stored as an override of -1, the value that parseLeadMinutes refuses as a number.
  EXPECT_EQ(Json::parse(run({"task", "1a2b3c4d", "mute"})
                            .toStdString())["settings"]["overrides"],
            Json::parse(R"({"1a2b3c4d":-1})"));
  // The ID is accepted in capitals and matched to the lower-case one: "default" removes the
  // override stored just above, leaving an empty object.
  EXPECT_EQ(Json::parse(run({"task", "1A2B3C4D", "default"})
                            .toStdString())["settings"]["overrides"],
            Json::object());
  EXPECT_EQ(refusal([&] {
              (void)run({"task", "0000000a", "15"});
            }),
            "No open task with that ID in this library.");
  (void)run({"sync"});
  // The event counts as "scheduled" because the centre holds its alert. The ID is printed in lower
  // case whatever was typed.
  EXPECT_EQ(run({"preview", "1A2B3C4D"}).toStdString(),
            "{\"authorization\":\"authorized\",\"enabled\":true,\"events\":[{"
            "\"fire\":\"2026-03-05T10:00:00Z\",\"kind\":\"start\",\"status\":"
            "\"scheduled\"}],\"lead_minutes\":0,\"task_id\":\"1a2b3c4d\"}");
}

// --- damaged words and settings files --------------------------------------

TEST_F(SettingsCommandTest, DamagedWordsAndSettingsAnswerADocumentOrARefusal) {
  // A fixed seed gives the same words and files on each run, so a failing round can be repeated.
  std::mt19937 random(99);
  const std::vector<QString> vocabulary = {
      "status",   "test",     "enable",     "disable", "sync",  "timing",
      "sound",    "lead",     "titles",     "summary", "task",  "preview",
      "help",     "--help",   "both",       "true",    "false", "off",
      "mute",     "default",  "30",         "+15",     "-1",    "07:30",
      "abcdef12", "ABCDEF12", "background", "check"};
  // Overwrites a byte, cuts the word short, inserts a byte or leaves it whole. The `+ 1` allows
  // the position at the very end and keeps the remainder defined for an empty word. Bytes that are
  // no longer valid UTF-8 become replacement characters in fromUtf8.
  const auto damaged = [&](QString word) {
    QByteArray bytes = word.toUtf8();
    switch (random() % 4) {
      case 0:
        if (!bytes.isEmpty()) bytes[random() % bytes.size()] = char(random());
        break;
      case 1:
        bytes.truncate(random() % (bytes.size() + 1));
        break;
      case 2:
        bytes.insert(random() % (bytes.size() + 1), char(random()));
        break;
      default:
        break;
    }
    return QString::fromUtf8(bytes);
  };
  const Json valid = Json::parse(
      R"({"enabled":true,"showTitles":false,"leadMinutes":15,"summaryTime":"08:00","overrides":{"abcdef12":-1},"timing":"both","sound":true})");
  core::makeFolders(service_.store().root());
  for (int round = 0; round < 400; ++round) {
    // The settings file: valid, damaged JSON or damaged bytes.
    Json document = valid;
    std::string bytes;
    switch (round % 3) {
      case 0:
        bytes = document.dump();
        break;
      case 1:
        testing::damageJson(document, random);
        bytes = document.dump();
        break;
      default:
        bytes = valid.dump();
        for (int i = 0; i < 3 && !bytes.empty(); ++i) {
          bytes[random() % bytes.size()] = char(random());
        }
        break;
    }
    // Written anew each round, because the command of the round before may have saved settings of
    // its own.
    writeFile(service_.store().file(), QByteArray::fromStdString(bytes));

    QStringList words;
    // Between none and three words; none is the plain status form, which still has to read the
    // damaged file.
    const int count = static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
      words.push_back(damaged(vocabulary[random() % vocabulary.size()]));
    }
    try {
      const QByteArray out = run(words);
      // Parsing without exceptions turns bad output into a discarded value, which is not an
      // object, so it fails the expectation and is not mistaken for a refusal. Only core::Error is
      // caught below; any other exception fails the test.
      const Json printed = Json::parse(out.toStdString(), nullptr, false);
      EXPECT_TRUE(printed.is_object()) << out.toStdString();
    } catch (const core::Error&) {
      // A refusal or the settings file's failure: both are fine.
    }
  }
}

// The agent's reports never fail on a settings file that does not read: they
// say so in fixed words.
TEST_F(BackgroundTest, DamagedSettingsAreReportedNotThrown) {
  turnRemindersOn();
  (void)report(Operation::kEnable);
  const QString file = ReminderStore::forLibrary(location_.libraryNamespace,
                                                 location_.environment)
                           .file();
  const QByteArray valid = readFile(file);
  std::mt19937 random(990);
  for (int round = 0; round < 40; ++round) {
    QByteArray bytes = valid;
    if (round % 2 == 0) {
      Json document = Json::parse(valid.toStdString());
      testing::damageJson(document, random);
      bytes = QByteArray::fromStdString(document.dump());
    } else {
      // The remainder is at most one less than the size, so at least one byte is always cut off.
      bytes.truncate(static_cast<qsizetype>(random() % bytes.size()));
    }
    writeFile(file, bytes);
    // Even rounds damage the JSON and odd ones cut it, so pairing the rounds by four gives each
    // operation both kinds: 0 and 1 ask for the status, 2 and 3 run a check.
    const Operation operation =
        round % 4 < 2 ? Operation::kStatus : Operation::kCheck;
    // Damage may still leave settings that read, so the store itself decides which answer to
    // expect from the agent.
    bool readable = true;
    try {
      (void)ReminderStore::forLibrary(location_.libraryNamespace,
                                      location_.environment)
          .read();
    } catch (const core::Error&) {
      readable = false;
    }
    try {
      const ReminderBackground::Report answer = report(operation);
      // The status comes from the timer's state and not from the settings file, so it stays
      // enabled whatever the damage.
      EXPECT_EQ(answer.status, Status::kEnabled);
      if (readable) {
        EXPECT_NE(answer.message.toStdString(), kUnreadable.toStdString());
      } else {
        EXPECT_EQ(answer.message.toStdString(), kUnreadable.toStdString())
            << bytes.toStdString();
        EXPECT_FALSE(answer.checked);
      }
    } catch (const std::exception& e) {
      // Records the exception with the bytes that caused it and goes on, so one run shows every
      // failing round.
      ADD_FAILURE() << e.what() << " for " << bytes.toStdString();
    }
  }
}

}  // namespace
}  // namespace orvanta::reminders
