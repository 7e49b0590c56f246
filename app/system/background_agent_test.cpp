/*
 * Checks the status names, the folder test, the change routine and the weather report against an
 * agent held in memory. The fake logs each call, so the tests can compare the exact sequence of
 * status reads and changes as well as the answer. Its callbacks decide what registering and
 * unregistering do to the state, which lets a test make a change fail, do nothing or end in the
 * wrong state. The folder test also uses real links in temporary folders.
 */
#include "system/background_agent.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "engine/backend_error.h"
#include "testing/run_task.h"

namespace orvanta::system {
namespace {

using orvanta::testing::runTask;
using Status = BackgroundAgentStatus;

// The code's own constants sit in an unnamed namespace and cannot be reached from here, so the
// wording is repeated and must be changed in both places.
constexpr char kInstalledOnly[] =
    "Background checks require the installed Orvanta app.";
constexpr char kNotConfirmed[] =
    "Orvanta could not confirm the background setting. Check its systemd "
    "user timer and try again.";

// An agent whose state the test sets; register and unregister do what the
// test tells them and are recorded.
class FakeAgent final : public BackgroundAgentService {
 public:
  Status state = Status::kDisabled;
  // The default callbacks capture `this`, so a copied FakeAgent would still change the state of
  // the one it was copied from.
  std::function<void()> onRegister = [this] { state = Status::kEnabled; };
  std::function<void()> onUnregister = [this] { state = Status::kDisabled; };
  std::vector<std::string> calls;

  QCoro::Task<Status> status() override {
    calls.push_back("status");
    co_return state;
  }
  QCoro::Task<> registerAgent() override {
    // Logged before the callback runs, so an attempt that throws is in the list too. The exception
    // then reaches whoever awaits the task.
    calls.push_back("register");
    onRegister();
    co_return;
  }
  QCoro::Task<> unregisterAgent() override {
    calls.push_back("unregister");
    onUnregister();
    co_return;
  }
};

InstalledTest installed(bool yes) {
  return [yes] { return yes; };
}

// Turns the outcome into text that one comparison can check: a BackendError gives its bare
// message, another core::Error gets the prefix "other: ", and a task that succeeds gives "no
// error".
std::string refusal(QCoro::Task<Status> task) {
  try {
    (void)runTask(std::move(task));
  } catch (const engine::BackendError& e) {
    // The refusals made by updateLoginAgent itself carry status 0.
    EXPECT_EQ(e.status(), 0);
    return e.message().toStdString();
  } catch (const core::Error& e) {
    return "other: " + e.description().toStdString();
  }
  return "no error";
}

TEST(BackgroundAgentStatus, RawValuesRoundTripAndNothingElseDecodes) {
  for (Status s : {Status::kDisabled, Status::kEnabled,
                   Status::kRequiresApproval, Status::kUnavailable}) {
    EXPECT_EQ(backgroundAgentStatus(rawValue(s)), s);
  }
  EXPECT_EQ(rawValue(Status::kRequiresApproval), "requires_approval");
  // The raw value uses an underscore; the camel-case spelling must not decode.
  EXPECT_EQ(backgroundAgentStatus("requiresApproval"), std::nullopt);
  EXPECT_EQ(backgroundAgentStatus(""), std::nullopt);
  EXPECT_TRUE(isActive(Status::kRequiresApproval));
  EXPECT_FALSE(isActive(Status::kUnavailable));
}

TEST(IsContained, FolderOrBeneathItWithLinksResolved) {
  struct Case {
    const char* file;
    const char* folder;
    bool contained;
  };
  // "/optional" shares only its first letters with "/opt", and "/opt" as a file has the parent
  // "/". "/opt/" must act like "/opt", and the ".." in the last case leads out of "/usr" before
  // the comparison.
  for (const Case& c : {
           Case{"/usr/bin/Orvanta", "/usr", true},
           Case{"/opt/orvanta/bin/Orvanta", "/opt", true},
           Case{"/optional/Orvanta", "/opt", false},
           Case{"/opt", "/opt", false},
           Case{"/opt/Orvanta", "/opt/", true},
           Case{"/usr/../opt/Orvanta", "/usr", false},
       }) {
    EXPECT_EQ(isContained(c.file, {c.folder}), c.contained)
        << c.file << " in " << c.folder;
  }
  // With no folders nothing matches; with several, one match is enough, wherever it stands in the
  // list.
  EXPECT_FALSE(isContained("/usr/bin/Orvanta", {}));
  EXPECT_TRUE(isContained("/usr/bin/Orvanta", {"/opt", "/usr"}));

  // A link outside the folders to a program inside one counts, and a link
  // inside one to a program elsewhere does not.
  QTemporaryDir inside, outside;
  ASSERT_TRUE(inside.isValid() && outside.isValid());
  const QString program = inside.filePath("bin/Orvanta");
  ASSERT_TRUE(QDir(inside.path()).mkdir("bin"));
  QFile file(program);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  ASSERT_TRUE(QFile::link(program, outside.filePath("Orvanta")));
  // The link resolves to bin/Orvanta under `inside`, so its parent is beneath that folder although
  // the link itself lies in `outside`.
  EXPECT_TRUE(isContained(outside.filePath("Orvanta"), {inside.path()}));
  EXPECT_FALSE(isContained(outside.filePath("Orvanta"), {outside.path()}));
  // The folder itself reached through a link.
  ASSERT_TRUE(QFile::link(inside.path(), outside.filePath("apps")));
  EXPECT_TRUE(isContained(program, {outside.filePath("apps")}));
}

TEST(UpdateLoginAgent, NotInstalledReadsUnavailableAndRefusesToEnable) {
  FakeAgent agent;
  // The agent is active here, so kUnavailable can only come from the install test. The empty call
  // list confirms that neither the query nor the refused enable reached it.
  agent.state = Status::kEnabled;
  EXPECT_EQ(
      runTask(updateLoginAgent(AgentChange::kQuery, agent, installed(false))),
      Status::kUnavailable);
  EXPECT_TRUE(agent.calls.empty());
  EXPECT_EQ(
      refusal(updateLoginAgent(AgentChange::kEnable, agent, installed(false))),
      kInstalledOnly);
  EXPECT_TRUE(agent.calls.empty());

  // Switching off still reaches a registration left active.
  EXPECT_EQ(
      runTask(updateLoginAgent(AgentChange::kDisable, agent, installed(false))),
      Status::kUnavailable);
  // The first read finds the agent active, and the last one confirms that it no longer is. The
  // answer is still kUnavailable, since the program is not installed.
  EXPECT_EQ(agent.calls,
            (std::vector<std::string>{"status", "unregister", "status"}));
  EXPECT_EQ(agent.state, Status::kDisabled);

  agent.state = Status::kEnabled;
  // Unregistering now leaves the agent enabled, so the confirming read must end in a refusal on
  // this path too.
  agent.onUnregister = [] {};
  EXPECT_EQ(
      refusal(updateLoginAgent(AgentChange::kDisable, agent, installed(false))),
      kNotConfirmed);
}

TEST(UpdateLoginAgent, RegistersAndUnregistersOnlyWhenNeeded) {
  FakeAgent agent;
  EXPECT_EQ(
      runTask(updateLoginAgent(AgentChange::kEnable, agent, installed(true))),
      Status::kEnabled);
  EXPECT_EQ(agent.calls,
            (std::vector<std::string>{"status", "register", "status"}));

  // The agent is still enabled from the step above, so one status read settles the request and
  // nothing is registered twice.
  agent.calls.clear();
  EXPECT_EQ(
      runTask(updateLoginAgent(AgentChange::kEnable, agent, installed(true))),
      Status::kEnabled);
  EXPECT_EQ(agent.calls, (std::vector<std::string>{"status"}));

  agent.calls.clear();
  EXPECT_EQ(
      runTask(updateLoginAgent(AgentChange::kDisable, agent, installed(true))),
      Status::kDisabled);
  EXPECT_EQ(agent.calls,
            (std::vector<std::string>{"status", "unregister", "status"}));
}

TEST(UpdateLoginAgent, FailuresAndUnconfirmedChanges) {
  // A refused registration that leaves the agent waiting for approval.
  FakeAgent waiting;
  // The state changes before the throw, so the read after the failure sees kRequiresApproval and
  // the error is dropped.
  waiting.onRegister = [&] {
    waiting.state = Status::kRequiresApproval;
    throw core::Error("Operation not permitted");
  };
  EXPECT_EQ(
      runTask(updateLoginAgent(AgentChange::kEnable, waiting, installed(true))),
      Status::kRequiresApproval);

  // Any other refusal is the system's error.
  FakeAgent refused;
  // The state stays kDisabled, so the read after the failure finds no pending approval and the
  // agent's own error is passed on.
  refused.onRegister = [] { throw core::Error("Unit file is masked."); };
  EXPECT_EQ(
      refusal(updateLoginAgent(AgentChange::kEnable, refused, installed(true))),
      "other: Unit file is masked.");

  // An unregister that leaves the agent active.
  FakeAgent stuck;
  stuck.state = Status::kEnabled;
  stuck.onUnregister = [] {};
  EXPECT_EQ(
      refusal(updateLoginAgent(AgentChange::kDisable, stuck, installed(true))),
      kNotConfirmed);

  // A register that reports success but leaves the agent unavailable.
  FakeAgent broken;
  // No exception is thrown here; only the final status read shows that enabling did not work.
  broken.onRegister = [&] { broken.state = Status::kUnavailable; };
  EXPECT_EQ(
      refusal(updateLoginAgent(AgentChange::kEnable, broken, installed(true))),
      kNotConfirmed);
}

TEST(WeatherBackground, ReportsPrintAsTheCommandLineWritesThem) {
  // toJson gives camel-case keys in field order, while the expected line has them sorted and with
  // underscores, so intervalSeconds appears as interval_seconds.
  EXPECT_EQ(core::commandLineJson(
                WeatherBackground::reportOf(Status::kEnabled).toJson()),
            "{\"active\":true,\"interval_seconds\":900,\"message\":\"Every 15 "
            "minutes while signed in and awake, using this account’s default "
            "library.\",\"registered\":true,\"status\":\"enabled\"}");

  const auto approval = WeatherBackground::reportOf(Status::kRequiresApproval);
  EXPECT_FALSE(approval.active);
  EXPECT_TRUE(approval.registered);
  EXPECT_EQ(approval.message,
            "Allow Orvanta in system settings to start background checks.");

  FakeAgent agent;
  // The fake is kDisabled, yet the report says kUnavailable, which shows that the install test is
  // passed through to updateLoginAgent.
  const WeatherBackground weather(agent, installed(false));
  const auto report = runTask(weather.report(AgentChange::kQuery));
  EXPECT_EQ(report.status, Status::kUnavailable);
  EXPECT_EQ(report.message, kInstalledOnly);
  EXPECT_FALSE(report.registered);
  EXPECT_THROW((void)runTask(weather.report(AgentChange::kEnable)),
               engine::BackendError);

  const WeatherBackground installedWeather(agent, installed(true));
  // The fake is already disabled, so this request succeeds without unregistering and reports the
  // text for kDisabled.
  EXPECT_EQ(runTask(installedWeather.report(AgentChange::kDisable)).message,
            "Checks run while Orvanta is open.");
}

}  // namespace
}  // namespace orvanta::system
