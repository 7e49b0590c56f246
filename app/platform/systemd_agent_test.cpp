/*
 * Tests SystemdUserAgent and execStartProgram against a throwaway install, so the user's own
 * systemd manager is left alone. The fixture builds a prefix holding a program and a unit pair,
 * plus a shell script that plays systemctl, logging its arguments and replaying prepared answers.
 * A test usually calls answer() first, drives an agent coroutine through runTask, and then
 * compares both the result and the log that calls() returns. The parser tests pass unit text
 * straight in, and two seeded random tests check bounds rather than exact results. The last test
 * hands the configured units to the real systemd-analyze.
 */
#include "platform/systemd_agent.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <random>
#include <string>

#include "core/errors.h"
#include "testing/run_task.h"

namespace orvanta::platform {
namespace {

using orvanta::testing::runTask;
using Status = system::BackgroundAgentStatus;

// Permissions are set after the file is closed, so rewriting an existing file also ends with
// exactly the requested mode. The default has no execute bit, so programs and scripts must ask for
// it. A failed ASSERT returns from this helper only; the calling test carries on.
void writeFile(const QString& path, const QByteArray& bytes,
               QFile::Permissions permissions = QFile::ReadOwner |
                                                QFile::WriteOwner) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate))
      << path.toStdString();
  file.write(bytes);
  file.close();
  ASSERT_TRUE(file.setPermissions(permissions));
}

// A file that cannot be opened reads as empty, which is how calls() yields "" when the script has
// not run.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An installed copy in a prefix of its own, with the weather agent's units,
// and a systemctl that records its arguments and answers, per verb, what
// the test left in out.<verb>, err.<verb> and code.<verb>.
class SystemdAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prefix_.isValid() && tools_.isValid());
    QDir root(prefix_.path());
    // The agent derives its unit folder from the program's place in bin, so both folders must hang
    // off the same prefix.
    ASSERT_TRUE(root.mkpath("bin") && root.mkpath("share/orvanta/systemd"));
    program_ = prefix_.filePath("bin/Orvanta");
    writeFile(program_, "#!/bin/sh\nexit 0\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeUnits(program_);
    systemctl_ = tools_.filePath("systemctl");
    // The first argument is "--user", so $2 is the verb: `--user is-enabled x.timer` replays
    // out.is-enabled, err.is-enabled and code.is-enabled. Each run appends one line to the log
    // before it answers. A verb without prepared files prints nothing and exits 0, so tests
    // prepare only the answers they care about.
    writeFile(systemctl_,
              "#!/bin/sh\n"
              "d='" +
                  QFile::encodeName(tools_.path()) +
                  "'\n"
                  "printf '%s\\n' \"$*\" >> \"$d/calls\"\n"
                  "[ -f \"$d/out.$2\" ] && cat \"$d/out.$2\"\n"
                  "[ -f \"$d/err.$2\" ] && cat \"$d/err.$2\" >&2\n"
                  "[ -f \"$d/code.$2\" ] && exit \"$(cat \"$d/code.$2\")\"\n"
                  "exit 0\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  // Rewrites both units, so calling it again with program_ undoes a foreign ExecStart or a deleted
  // timer. The path goes in unquoted and must therefore contain no spaces.
  void writeUnits(const QString& execStart) {
    writeFile(unit("service"),
              "[Unit]\nDescription=Weather\n\n[Service]\n"
              "Type=oneshot\nExecStart=" +
                  QFile::encodeName(execStart) + " --cli weather check\n");
    writeFile(
        unit("timer"),
        "[Timer]\nOnUnitActiveSec=900\n[Install]\nWantedBy=timers.target\n");
  }

  QString unit(const char* kind) const {
    return prefix_.filePath(QStringLiteral("share/orvanta/systemd/") +
                            kWeatherAgent + '.' + kind);
  }

  // All three files are replaced on each call, so nothing from an earlier answer for the same verb
  // lingers; the default `err` leaves an empty file.
  void answer(const char* verb, const QByteArray& out, int code,
              const QByteArray& err = {}) {
    writeFile(tools_.filePath(QStringLiteral("out.") + verb), out);
    writeFile(tools_.filePath(QStringLiteral("err.") + verb), err);
    writeFile(tools_.filePath(QStringLiteral("code.") + verb),
              QByteArray::number(code));
  }

  // Reading also deletes the log, so each expectation covers only the systemctl runs since the
  // previous call.
  std::string calls() {
    const QString path = tools_.filePath("calls");
    std::string text = readFile(path).toStdString();
    QFile::remove(path);
    return text;
  }

  SystemdUserAgent agent() const {
    return SystemdUserAgent(kWeatherAgent, program_, systemctl_);
  }

  // The script, its answers and its log stay in a folder apart from the prefix, so the install
  // under test contains only what an install would.
  QTemporaryDir prefix_, tools_;
  QString program_, systemctl_;
};

TEST_F(SystemdAgentTest, RegisterLinksBothUnitsThenEnablesTheTimer) {
  // The agent is a named local because the task may still use it while running; it must outlive
  // runTask.
  SystemdUserAgent weather = agent();
  runTask(weather.registerAgent());
  // The order matters: link takes both unit paths and makes them known to systemd, and only then
  // can enable find the timer by its bare name.
  EXPECT_EQ(calls(),
            "--user link " + unit("service").toStdString() + " " +
                unit("timer").toStdString() +
                "\n--user enable --now org.orvanta.Orvanta.Weather.timer\n");
  runTask(weather.unregisterAgent());
  EXPECT_EQ(calls(),
            "--user disable --now org.orvanta.Orvanta.Weather.timer\n");
}

TEST_F(SystemdAgentTest, FailuresCarrySystemctlsMessage) {
  SystemdUserAgent weather = agent();
  // Only enable is given a failure, so link succeeds and the error comes from the second step. The
  // script's message ends in a newline that the expected description lacks.
  answer("enable", "", 1,
         "Failed to enable unit: Unit file org.orvanta.Orvanta.Weather.timer "
         "is masked.\n");
  try {
    runTask(weather.registerAgent());
    ADD_FAILURE() << "no error";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.description().toStdString(),
              "Failed to enable unit: Unit file "
              "org.orvanta.Orvanta.Weather.timer is masked.");
  }
  // With nothing on standard error, the description is built from the verb and the exit status
  // instead.
  answer("disable", "", 3);
  try {
    runTask(weather.unregisterAgent());
    ADD_FAILURE() << "no error";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.description().toStdString(),
              "systemctl disable ended with status 3.");
  }

  const SystemdUserAgent missing(kWeatherAgent, program_,
                                 tools_.filePath("no-systemctl"));
  // registerAgent is not const, hence the copy; the temporary lives until the whole expression,
  // runTask included, has finished.
  EXPECT_THROW(runTask(SystemdUserAgent(missing).registerAgent()), core::Error);
}

TEST_F(SystemdAgentTest, StatusReadsWhatIsEnabledPrints) {
  struct Case {
    const char* out;
    int code;
    const char* err;
    Status status;
  };
  // The printed word decides, not the exit code: "disabled" arrives with 1 and "not-found" with 4,
  // yet both read as disabled. Two cases print nothing and exit with 1, so only the standard error
  // text tells an unknown unit (disabled) from an unreachable bus (unavailable).
  for (const Case& c : {
           Case{"enabled\n", 0, "", Status::kEnabled},
           Case{"disabled\n", 1, "", Status::kDisabled},
           Case{"linked\n", 1, "", Status::kDisabled},
           Case{"not-found\n", 4, "", Status::kDisabled},
           Case{
               "", 1,
               "Failed to get unit file state for "
               "org.orvanta.Orvanta.Weather.timer: No such file or directory\n",
               Status::kDisabled},
           Case{"masked\n", 1, "", Status::kUnavailable},
           Case{"static\n", 0, "", Status::kUnavailable},
           Case{"", 1, "Failed to connect to bus\n", Status::kUnavailable},
       }) {
    answer("is-enabled", c.out, c.code, c.err);
    SystemdUserAgent weather = agent();
    EXPECT_EQ(runTask(weather.status()), c.status) << c.out << c.err;
    EXPECT_EQ(calls(), "--user is-enabled org.orvanta.Orvanta.Weather.timer\n");
  }
}

TEST_F(SystemdAgentTest, AnIncompleteOrForeignInstallReadsUnavailableUnasked) {
  // This answer stays in place throughout, so an unavailable result below must come from the
  // checks on the files, not from systemctl.
  answer("is-enabled", "enabled\n", 0);
  const auto statusNow = [&] {
    SystemdUserAgent weather = agent();
    return runTask(weather.status());
  };
  ASSERT_EQ(statusNow(), Status::kEnabled);
  (void)calls();

  writeUnits("/usr/bin/Other");
  EXPECT_EQ(statusNow(), Status::kUnavailable);
  // The wrong path begins with the right one, so comparing by prefix would wrongly accept it.
  writeUnits(program_ + "-old");
  EXPECT_EQ(statusNow(), Status::kUnavailable);
  // The same program reached through another spelling is this program.
  writeUnits(prefix_.filePath("bin/../bin/Orvanta"));
  EXPECT_EQ(statusNow(), Status::kEnabled);
  (void)calls();

  writeUnits(program_);
  // The units are correct again here; the missing execute bit is the only thing left to object to.
  ASSERT_TRUE(QFile::setPermissions(program_, QFile::ReadOwner));
  EXPECT_EQ(statusNow(), Status::kUnavailable);
  // The mode is restored before the timer is removed, so each condition is tested by itself.
  ASSERT_TRUE(QFile::setPermissions(
      program_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  ASSERT_TRUE(QFile::remove(unit("timer")));
  EXPECT_EQ(statusNow(), Status::kUnavailable);
  writeUnits(program_);

  // A program outside a bin folder has no units to look for.
  SystemdUserAgent elsewhere(kWeatherAgent, prefix_.filePath("share/Orvanta"),
                             systemctl_);
  EXPECT_EQ(elsewhere.unitFolder(), "");
  EXPECT_EQ(runTask(elsewhere.status()), Status::kUnavailable);
  EXPECT_THROW(runTask(elsewhere.registerAgent()), core::Error);
  // The log was last emptied after the enabled reading above, so this covers the non-executable
  // program, the missing timer and the program outside bin: none of them reached systemctl.
  EXPECT_EQ(calls(), "");
}

TEST(ExecStartProgram, ReadsTheFirstWordOfTheServicesCommand) {
  struct Case {
    const char* unit;
    const char* program;
  };
  // The leading "-" is dropped, quotes keep spaces together, and "%%" becomes "%". A specifier
  // such as %h, an unclosed quote or an ExecStart outside [Service] gives no program. In the case
  // with three assignments the empty one clears /usr/bin/Other, so the later /usr/bin/Orvanta is
  // the answer.
  for (const Case& c : {
           Case{"[Service]\nExecStart=/usr/bin/Orvanta --cli x\n",
                "/usr/bin/Orvanta"},
           Case{"[Service]\nExecStart = -/usr/bin/Orvanta\n",
                "/usr/bin/Orvanta"},
           Case{"[Service]\nExecStart=\"/opt/My Apps/Orvanta\" --cli\n",
                "/opt/My Apps/Orvanta"},
           Case{"[Service]\nExecStart=\"/opt/a\\\"b/Orvanta\"\n",
                "/opt/a\"b/Orvanta"},
           Case{"[Service]\nExecStart=/opt/100%%/Orvanta\n",
                "/opt/100%/Orvanta"},
           Case{"[Service]\nExecStart=%h/.local/bin/Orvanta\n", ""},
           Case{"[Service]\nExecStart=\"/opt/unterminated\n", ""},
           Case{"[Unit]\nExecStart=/usr/bin/Orvanta\n", ""},
           Case{"[Service]\n# ExecStart=/usr/bin/Other\n"
                "ExecStart=/usr/bin/Other\nExecStart=\n"
                "ExecStart=/usr/bin/Orvanta\n",
                "/usr/bin/Orvanta"},
           Case{"", ""},
       }) {
    EXPECT_EQ(execStartProgram(c.unit).toStdString(), c.program) << c.unit;
  }
}

// Damaged unit files: bytes replaced, dropped or doubled, with the
// characters the reader treats specially among them.
TEST(ExecStartProgram, DamagedUnitsGiveAProgramOrNone) {
  const QByteArray unit =
      "[Unit]\nDescription=Weather\n\n[Service]\nType=oneshot\n"
      "ExecStart=-\"/opt/My Apps/bin/Orvanta\" --cli weather check\n";
  const char kSpecial[] = "\"'\\%[]=\n \t-@:+!#;\0\xff";
  // The size is passed because the list contains a NUL: building from the pointer alone would stop
  // there and lose the 0xff after it. The subtraction drops the literal's own terminator.
  const QByteArray special(kSpecial, sizeof(kSpecial) - 1);
  // A fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 random(122);
  for (int round = 0; round < 3000; ++round) {
    QByteArray damaged = unit;
    const int changes = 1 + static_cast<int>(random() % 4);
    // Removals can empty the text, and the modulo below would then divide by zero.
    for (int i = 0; i < changes && !damaged.isEmpty(); ++i) {
      const auto at = static_cast<qsizetype>(random() % damaged.size());
      switch (random() % 3) {
        case 0:
          damaged[at] =
              special[static_cast<qsizetype>(random() % special.size())];
          break;
        case 1:
          damaged.remove(at, 1 + static_cast<qsizetype>(random() % 8));
          break;
        default:
          // Doubles up to eight bytes in place; mid() stops at the end of the text, so a position
          // near the end just copies fewer.
          damaged.insert(
              at, damaged.mid(at, 1 + static_cast<qsizetype>(random() % 8)));
      }
    }
    const QString program = execStartProgram(damaged);
    // The right answer for damaged text is not known, so only a bound is checked: the program is
    // no longer than the text it came from.
    EXPECT_LE(program.toUtf8().size(), damaged.size()) << damaged.toStdString();
  }
}

// Whatever systemctl prints, the status is one of the three it can read.
TEST_F(SystemdAgentTest, AnyIsEnabledAnswerReadsAsAStatus) {
  std::mt19937 random(122);
  // The NUL is built by count, since a "\0" literal would convert to an empty array.
  const QByteArray words[] = {
      "enabled",  "disabled",          "masked", "linked", "\n",
      "\xff\xfe", QByteArray(1, '\0'), " "};
  for (int round = 0; round < 30; ++round) {
    QByteArray out;
    // Joins zero to three words without separators, so empty output and run-together text such as
    // "enableddisabled" both occur.
    for (int i = static_cast<int>(random() % 4); i > 0; --i) {
      out += words[random() % std::size(words)];
    }
    // The same bytes go to both output streams, with an exit code from 0 to 5, so the reading of
    // standard error is exercised too.
    answer("is-enabled", out, static_cast<int>(random() % 6), out);
    SystemdUserAgent weather = agent();
    const Status status = runTask(weather.status());
    EXPECT_NE(status, Status::kRequiresApproval) << out.toStdString();
  }
}

// The shipped units, configured with the built program, as systemd itself
// reads them.
TEST(AgentUnits, PassSystemdAnalyzeVerify) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  QStringList arguments = {"--user", "verify"};
  for (const char* name : {kSyncAgent, kWeatherAgent, kRemindersAgent}) {
    for (const char* kind : {".service", ".timer"}) {
      const QString unit =
          QStringLiteral(ORVANTA_AGENT_UNITS "/") + name + kind;
      ASSERT_TRUE(QFile::exists(unit)) << unit.toStdString();
      arguments << unit;
    }
  }
  const QByteArray service = readFile(QStringLiteral(ORVANTA_AGENT_UNITS "/") +
                                      kWeatherAgent + ".service");
  // The newline in the pattern ensures the command ends after "check", with no further arguments.
  EXPECT_TRUE(service.contains(" --cli weather check\n")) << service.data();
  EXPECT_TRUE(
      readFile(QStringLiteral(ORVANTA_AGENT_UNITS "/") + kSyncAgent + ".timer")
          .contains("OnUnitActiveSec=60\n"));

  QProcess verify;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // An empty runtime folder of the test's own keeps the check independent of the login session's.
  environment.insert("XDG_RUNTIME_DIR", runtime.path());
  verify.setProcessEnvironment(environment);
  verify.start("systemd-analyze", arguments);
  // This is also false when systemd-analyze cannot be started, so the test needs it installed.
  ASSERT_TRUE(verify.waitForFinished(60000));
  EXPECT_EQ(verify.exitCode(), 0);
  // Verify can print warnings and still exit with 0, so the silence is checked separately.
  EXPECT_EQ(verify.readAllStandardError().toStdString(), "");
}

}  // namespace
}  // namespace orvanta::platform
