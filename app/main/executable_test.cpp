// The built Orvanta program, run with a home of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "imports/things_fixtures.h"

namespace orvanta::main {
namespace {

struct Outcome {
  int status = -1;
  QByteArray output;
  QByteArray error;
};

class Executable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    const QString folder = home_.filePath(".local/share/Orvanta/Lists");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile library(folder + "/tasks.jsonl");
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.write("{\"type\":\"meta\",\"version\":2}\n");
  }

  void prepare(QProcess& process, const QStringList& arguments) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"XDG_DATA_HOME", "ZORVIL_DIR", "ZORVIL_FILE", "ZORVIL_ARCHIVE"}) {
      env.remove(QString::fromLatin1(name));
    }
    env.insert("HOME", home_.path());
    process.setProcessEnvironment(env);
    process.setProgram(QStringLiteral(ORVANTA_EXECUTABLE));
    process.setArguments(arguments);
  }

  Outcome run(const QStringList& arguments) const {
    QProcess process;
    prepare(process, arguments);
    process.start();
    Outcome result;
    if (!process.waitForFinished(20000) ||
        process.exitStatus() != QProcess::NormalExit) {
      ADD_FAILURE() << "did not end normally";
      return result;
    }
    result.status = process.exitCode();
    result.output = process.readAllStandardOutput();
    result.error = process.readAllStandardError();
    return result;
  }

  QTemporaryDir home_;
};

TEST_F(Executable, PrintsTheUsageDocumentOnItsOwnLine) {
  for (const QStringList& arguments :
       {QStringList{"--cli"}, QStringList{"--cli", "help", "extra"},
        QStringList{"--cli", "--help"}}) {
    const std::string label = arguments.join(' ').toStdString();
    const Outcome r = run(arguments);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.error, "") << label;
    ASSERT_TRUE(r.output.endsWith('\n')) << label;
    EXPECT_EQ(r.output.count('\n'), 1) << label;
    const auto document =
        nlohmann::json::parse(r.output.toStdString(), nullptr, false);
    ASSERT_TRUE(document.is_object()) << label;
    ASSERT_EQ(document.size(), 1u);
    const auto& usage = document["usage"];
    ASSERT_TRUE(usage.is_array()) << label;
    ASSERT_EQ(usage.size(), 18u) << label;
    EXPECT_EQ(usage.back(),
              "--mcp [--read-only|--propose-only] (instead of --cli)");
  }
}

TEST_F(Executable, RefusesWhatIsNotACommand) {
  for (const QStringList& arguments :
       {QStringList{"--cli", "-h"}, QStringList{"--cli", "View", "today"},
        QStringList{"--cli", "get"}, QStringList{"--cli", "get", "a", "b"},
        QStringList{"--cli", "tools", "x"}, QStringList{"--cli", "migrate"}}) {
    const Outcome r = run(arguments);
    EXPECT_EQ(r.status, 1) << arguments.join(' ').toStdString();
    EXPECT_EQ(r.output, "{\"error\":\"Use --cli help for commands.\"}\n")
        << arguments.join(' ').toStdString();
    EXPECT_EQ(r.error, "");
  }
}

TEST_F(Executable, AgentFlagsAreRefusedOnStandardError) {
  const Outcome r = run({"--mcp", "--read-only", "--propose-only"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error,
            "{\"error\":\"Choose --read-only, --propose-only, or omit the flag "
            "for read\\/write.\"}\n");
}

TEST_F(Executable, ThingsReadsADatabaseAndRefusesWordsItCannotRead) {
  const QString path = home_.filePath("copy/main.sqlite");
  ASSERT_TRUE(QDir().mkpath(home_.filePath("copy")));
  {
    imports::things::fixtures::Db db(path);
    imports::things::fixtures::fillSample(db);
  }
  const Outcome report = run(
      {"--cli", "things", "--database", path, "--summary", "--logbook", "all"});
  EXPECT_EQ(report.status, 0) << report.output.toStdString();
  ASSERT_TRUE(report.output.endsWith('\n'));
  EXPECT_EQ(report.output.count('\n'), 1);
  EXPECT_TRUE(report.output.contains(
      "\"database\":\"" + QString(path).replace("/", "\\/").toUtf8() + "\""));
  const auto document =
      nlohmann::json::parse(report.output.toStdString(), nullptr, false);
  ASSERT_TRUE(document.is_object());
  EXPECT_EQ(document["years"], nlohmann::json({2023, 2024}));
  EXPECT_EQ(document["limit"], 10000);
  EXPECT_EQ(document["database"], path.toStdString());

  const Outcome chosen = run({"--cli", "things", "--database", path,
                              "--summary", "--logbook", "2023, 2024"});
  EXPECT_EQ(nlohmann::json::parse(chosen.output.toStdString())["years"],
            nlohmann::json({2023, 2024}));

  const QByteArray logbook =
      "{\"error\":\"Use --logbook none, all or YEAR[,YEAR…].\"}\n";
  const std::vector<std::pair<QStringList, QByteArray>> failures = {
      {{"--database", path, "--logbook", ","}, logbook},
      {{"--database", path, "--logbook", "2023, "}, logbook},
      {{"--verbose"},
       "{\"error\":\"Use things [--database PATH] [--logbook "
       "none|all|YEAR[,YEAR…]] [--summary].\"}\n"},
      {{"--database"}, "{\"error\":\"Use --database PATH.\"}\n"},
      {{},
       "{\"error\":\"Things 3 isn’t set up on this computer. Pass "
       "--database PATH.\"}\n"},
  };
  for (const auto& [words, line] : failures) {
    const Outcome r = run(QStringList{"--cli", "things"} + words);
    EXPECT_EQ(r.status, 1) << words.join(' ').toStdString();
    EXPECT_EQ(r.output, line) << words.join(' ').toStdString();
  }
}

// The postcard runs on an offscreen Gui application; both commands check
// their own arguments before the parts they hand over to.
TEST_F(Executable, PostcardAndAttachmentsCheckTheirArguments) {
  const std::vector<std::pair<QStringList, QByteArray>> cases = {
      {{"postcard", "2026-02-30"},
       "{\"error\":\"Use a valid YYYY-MM-DD date through today.\"}\n"},
      {{"postcard", "--png"},
       "{\"error\":\"Use postcard [YYYY-MM-DD] [--png FILE].\"}\n"},
      {{"postcard"},
       "{\"error\":\"The postcard command is not available yet.\"}\n"},
      {{"attachments", "list", "abcdef1"},
       "{\"error\":\"Provide an eight-character task ID.\"}\n"},
      {{"attachments", "list", "0000ABCD"},
       "{\"error\":\"No task with that id.\"}\n"},
      {{"attachments", "bogus"},
       "{\"error\":\"attachments list TASK\\nattachments add TASK "
       "FILE\\nattachments export TASK ATTACHMENT FILE\\nattachments remove "
       "TASK ATTACHMENT\"}\n"},
  };
  for (const auto& [words, line] : cases) {
    const Outcome r = run(QStringList{"--cli"} + words);
    EXPECT_EQ(r.status, 1) << words.join(' ').toStdString();
    EXPECT_EQ(r.output, line) << words.join(' ').toStdString();
    EXPECT_EQ(r.error, "") << words.join(' ').toStdString();
  }
}

// Whether the process has loaded a platform plugin: only the window app's
// application object does.
bool loadedPlatformPlugin(qint64 pid) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  return maps.open(QIODevice::ReadOnly) &&
         maps.readAll().contains("/platforms/libq");
}

TEST_F(Executable, ASwitchAfterTheFirstArgumentStartsTheWindowApp) {
  QProcess process;
  prepare(process, {"--foo", "--cli", "view"});
  process.start();
  ASSERT_TRUE(process.waitForStarted());
  bool windowApp = false;
  for (int i = 0; i < 2000 && process.state() == QProcess::Running; ++i) {
    if ((windowApp = loadedPlatformPlugin(process.processId()))) break;
    QThread::msleep(5);
  }
  EXPECT_TRUE(windowApp);
  if (process.state() == QProcess::Running) {
    ASSERT_EQ(kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
  }
  ASSERT_TRUE(process.waitForFinished(5000));
  EXPECT_EQ(process.readAllStandardOutput(), "");
}

TEST_F(Executable, WeatherRefusesItsWordsBeforeAnyRequest) {
  Outcome r = run({"--cli", "weather", "followups", "status", "extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "{\"error\":\"Use weather followups status, enable or "
            "disable.\"}\n");
  r = run({"--cli", "weather", "add", "13", "rain", "2950159", "Walk"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "{\"error\":\"Give the rule a title, month, condition and "
            "city.\"}\n");
  r = run({"--cli", "weather", "list"});
  EXPECT_EQ(r.status, 0) << r.output.toStdString();
  EXPECT_TRUE(r.output.endsWith(",\"rules\":[]}\n")) << r.output.toStdString();
}

// A new default library starts from the starter library, and what capture
// adds the lists then show.
TEST_F(Executable, CapturesIntoANewLibraryAndListsIt) {
  const QString folder = home_.filePath(".local/share/Orvanta/Lists");
  ASSERT_TRUE(QFile::remove(folder + "/tasks.jsonl"));
  qputenv("TZ", "Europe/Berlin");
  qputenv("ZORVIL_TIMEZONE", "Europe/Berlin");
  const auto json = [](const Outcome& r) {
    return nlohmann::json::parse(r.output.toStdString(), nullptr, false);
  };

  Outcome r = run({"--cli", "capture", "First"});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  nlohmann::json first = json(r);
  EXPECT_EQ(first["title"], "First");
  EXPECT_EQ(first["section_id"], "a0000001");
  EXPECT_EQ(first["project"], "Inbox");
  QFile library(folder + "/tasks.jsonl");
  ASSERT_TRUE(library.open(QIODevice::ReadOnly));
  EXPECT_TRUE(library.readAll().startsWith(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n"));

  const QString tomorrow = QDateTime::currentDateTimeUtc()
                               .toTimeZone(QTimeZone("Europe/Berlin"))
                               .date()
                               .addDays(1)
                               .toString(Qt::ISODate);
  r = run({"--cli", "capture", "Call Anna", "--start", tomorrow + "T09:30"});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  const nlohmann::json call = json(r);
  EXPECT_EQ(call["scheduled"], tomorrow.toStdString());
  EXPECT_EQ(call["scheduled_time"]["local"], "09:30");
  EXPECT_EQ(call["scheduled_time"]["timezone"], "Europe/Berlin");

  const auto titles = [&](const char* list) {
    const Outcome v = run({"--cli", "view", list});
    std::vector<std::string> out;
    for (const auto& task : json(v)) out.push_back(task.value("title", ""));
    return out;
  };
  EXPECT_EQ(titles("inbox"), std::vector<std::string>{"First"});
  EXPECT_EQ(titles("upcoming"), std::vector<std::string>{"Call Anna"});

  r = run({"--cli", "get", "0000abcd"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "{\"error\":\"No task with that id.\"}\n");
  qunsetenv("TZ");
  qunsetenv("ZORVIL_TIMEZONE");
}

// The command line's tool set runs the agent tools on the library.
TEST_F(Executable, ToolCommandsRunTheAgentTools) {
  QFile library(home_.filePath(".local/share/Orvanta/Lists/tasks.jsonl"));
  ASSERT_TRUE(library.open(QIODevice::WriteOnly | QIODevice::Truncate));
  library.write(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n");
  library.close();
  const auto json = [](const Outcome& r) {
    return nlohmann::json::parse(r.output.toStdString(), nullptr, false);
  };

  Outcome r =
      run({"--cli", "tool", "capture_task", "{\"title\":\"Buy milk\"}"});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  const std::string id = json(r)["result"]["id"];
  r = run({"--cli", "tool", "get_task",
           QString::fromStdString("{\"id\":\"" + id + "\"}")});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  EXPECT_EQ(json(r)["result"]["title"], "Buy milk");
  EXPECT_TRUE(r.output.endsWith("}\n"));

  r = run({"--cli", "tools"});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  EXPECT_EQ(json(r)["tools"].size(), 17u);
  r = run(
      {"--cli", "tool", "claim_task",
       QString::fromStdString("{\"id\":\"" + id + "\",\"revision\":\"r1\"}")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "{\"error\":\"Orvanta can’t name this assistant as an agent from "
            "its client name, so it has no queue. Connect with a client that "
            "sends clientInfo.\"}\n");
}

}  // namespace
}  // namespace orvanta::main
