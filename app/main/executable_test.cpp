// The built Orvanta program, run with a home of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/defaults.h"
#include "engine/location.h"
#include "imports/things_fixtures.h"
#include "platform/device_keys.h"
#include "sync/pair_key.h"
#include "testing/child_process.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/scoped_env.h"
#include "testing/sync_stand_in.h"
#include "testing/xvfb.h"

namespace orvanta::main {
namespace {

struct Outcome {
  // Stays -1 when run() gives up early, so a failed start or a crash cannot match the 0 or 1 that
  // the tests expect.
  int status = -1;
  QByteArray output;
  QByteArray error;
};

// The command's output as JSON; discarded (never throwing) when it is not.
nlohmann::json outputJson(const Outcome& r) {
  // The last argument turns exceptions off: text that does not parse gives a discarded value, for
  // which is_object() is false.
  return nlohmann::json::parse(r.output.toStdString(), nullptr, false);
}

// Fixture for commands that need no sync service. googletest builds a new object for each test, so
// libraries, settings and attachments written below home_ do not carry over to the next one.
class Executable : public ::testing::Test {
 protected:
  // Leaves a library that holds its meta line and nothing else, so a task ID looked up in it is
  // not found. Tests that need sections or tasks truncate this file, and tests of first use remove
  // it. The QFile closes on return, which puts the bytes on disk before a child reads them.
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    const QString folder = home_.filePath(".local/share/Orvanta/Lists");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile library(folder + "/tasks.jsonl");
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.write("{\"type\":\"meta\",\"version\":2}\n");
  }

  // Builds the child's environment from the test process's own at the moment of the call. A
  // variable set earlier with qputenv or a ScopedEnv therefore reaches the program, which the time
  // zone and settings tests rely on.
  void prepare(QProcess& process, const QStringList& arguments) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These would otherwise be inherited from whoever runs the tests. With XDG_DATA_HOME gone, the
    // data folder falls back to .local/share below HOME, which is where SetUp wrote the library.
    for (const char* name :
         {"XDG_DATA_HOME", "ZORVIL_DIR", "ZORVIL_FILE", "ZORVIL_ARCHIVE"}) {
      env.remove(QString::fromLatin1(name));
    }
    env.insert("HOME", home_.path());
    process.setProcessEnvironment(env);
    process.setProgram(QStringLiteral(ORVANTA_EXECUTABLE));
    process.setArguments(arguments);
  }

  // Runs one command to its end and collects its result. It does not turn an event loop for the
  // test, so it does not suit commands that need an answer from a server living on this thread;
  // runServing() is for those.
  Outcome run(const QStringList& arguments) const {
    QProcess process;
    prepare(process, arguments);
    process.start();
    Outcome result;
    // waitForFinished() is false after 20 seconds and also when the program could not start. The
    // exit code has a meaning only after a normal exit, hence the second check. On the early
    // return the QProcess destructor kills a child that is still running.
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

  // Removed with its contents when the fixture object goes, so paths below it are valid only
  // within one test.
  QTemporaryDir home_;
};

// Three ways of asking for help must give the same document, including "help" followed by a word
// it does not use.
TEST_F(Executable, PrintsTheUsageDocumentOnItsOwnLine) {
  for (const QStringList& arguments :
       {QStringList{"--cli"}, QStringList{"--cli", "help", "extra"},
        QStringList{"--cli", "--help"}}) {
    const std::string label = arguments.join(' ').toStdString();
    const Outcome r = run(arguments);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.error, "") << label;
    ASSERT_TRUE(r.output.endsWith('\n')) << label;
    // Together with the check for a final newline this proves that the document is a single line:
    // one newline in all, and it is the last byte.
    EXPECT_EQ(r.output.count('\n'), 1) << label;
    const auto document =
        nlohmann::json::parse(r.output.toStdString(), nullptr, false);
    ASSERT_TRUE(document.is_object()) << label;
    ASSERT_EQ(document.size(), 1u);
    const auto& usage = document["usage"];
    ASSERT_TRUE(usage.is_array()) << label;
    // The number of usage entries is fixed here, so adding or removing a command in the help text
    // means changing this number as well. The last entry must remain the one for --mcp.
    ASSERT_EQ(usage.size(), 18u) << label;
    EXPECT_EQ(usage.back(),
              "--mcp [--read-only|--propose-only] (instead of --cli)");
  }
}

// Each case misses a valid command in its own way: an unknown switch, a capital letter in "View",
// get with no ID and with two, a word too many after tools, and an unknown command. All give one
// fixed reply on standard output, with standard error left empty.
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
  // Unlike the --cli errors, this one goes to standard error, and standard output stays empty. The
  // doubled backslash in the literal is one backslash in the output: the program writes
  // read\/write, which a JSON reader turns into read/write.
  EXPECT_EQ(r.error,
            "{\"error\":\"Choose --read-only, --propose-only, or omit the flag "
            "for read\\/write.\"}\n");
}

TEST_F(Executable, ThingsReadsADatabaseAndRefusesWordsItCannotRead) {
  const QString path = home_.filePath("copy/main.sqlite");
  ASSERT_TRUE(QDir().mkpath(home_.filePath("copy")));
  {
    // The inner block ends the fixture database object before the program is started on the same
    // file.
    imports::things::fixtures::Db db(path);
    imports::things::fixtures::fillSample(db);
  }
  const Outcome report = run(
      {"--cli", "things", "--database", path, "--summary", "--logbook", "all"});
  EXPECT_EQ(report.status, 0) << report.output.toStdString();
  ASSERT_TRUE(report.output.endsWith('\n'));
  EXPECT_EQ(report.output.count('\n'), 1);
  // Looks at the raw bytes, where slashes are written as \/, so a path /a/b must appear as \/a\/b.
  // The parsed comparison further down expects the plain path again. QString(path) makes a copy
  // because replace() changes the string it is called on.
  EXPECT_TRUE(report.output.contains(
      "\"database\":\"" + QString(path).replace("/", "\\/").toUtf8() + "\""));
  const auto document =
      nlohmann::json::parse(report.output.toStdString(), nullptr, false);
  ASSERT_TRUE(document.is_object());
  // "all" resolves to the years present in the sample, so the reply lists 2023 and 2024 and not
  // the word itself.
  EXPECT_EQ(document["years"], nlohmann::json({2023, 2024}));
  EXPECT_EQ(document["limit"], 10000);
  EXPECT_EQ(document["database"], path.toStdString());

  // A space after the comma is accepted, and naming both years gives the same list as "all". The
  // failures below show the limit: "2023, " leaves an empty last entry and is refused.
  const Outcome chosen = run({"--cli", "things", "--database", path,
                              "--summary", "--logbook", "2023, 2024"});
  EXPECT_EQ(nlohmann::json::parse(chosen.output.toStdString())["years"],
            nlohmann::json({2023, 2024}));

  const QByteArray logbook =
      "{\"error\":\"Use --logbook none, all or YEAR[,YEAR…].\"}\n";
  // Pairs the words after "things" with the whole output line. The last pair has no words at all:
  // without --database the command looks for an installed database, and the temporary home has
  // none.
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
  // Each pair stops at a different check: a day that is not in the calendar, --png without its
  // file, an ID of seven characters, an ID of the right form that the empty library does not hold,
  // and an unknown subcommand. In the last reply the \\n is an escaped newline inside the JSON
  // string, so the output is still one line.
  const std::vector<std::pair<QStringList, QByteArray>> cases = {
      {{"postcard", "2026-02-30"},
       "{\"error\":\"Use a valid YYYY-MM-DD date through today.\"}\n"},
      {{"postcard", "--png"},
       "{\"error\":\"Use postcard [YYYY-MM-DD] [--png FILE].\"}\n"},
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
  // Today's postcard of a library with nothing done.
  const Outcome today = run({"--cli", "postcard"});
  EXPECT_EQ(today.status, 0) << today.output.toStdString();
  const auto card =
      nlohmann::json::parse(today.output.toStdString(), nullptr, false);
  ASSERT_TRUE(card.is_object()) << today.output.toStdString();
  // The default of -1 makes a missing key fail, where a default of 0 would pass unnoticed. Ten
  // characters is the length of a YYYY-MM-DD date.
  EXPECT_EQ(card.value("completed", -1), 0);
  EXPECT_EQ(card.value("date", "").size(), 10U);

  // Its PNG goes to a new file.
  const QString png = home_.filePath("card.png");
  const Outcome drawn = run({"--cli", "postcard", "2025-01-07", "--png", png});
  EXPECT_EQ(drawn.status, 0) << drawn.output.toStdString();
  EXPECT_EQ(drawn.output, "{\"date\":\"2025-01-07\",\"completed\":0}\n");
  QImageReader reader(png);
  EXPECT_EQ(reader.format(), "png");
  EXPECT_EQ(reader.size(), QSize(1080, 1350));
  // The same command a second time must fail, since the card is written only to a path that does
  // not exist yet.
  const Outcome again = run({"--cli", "postcard", "2025-01-07", "--png", png});
  EXPECT_EQ(again.status, 1) << "an existing file stays";
}

// The attachments command on the real engine: the task is read first, a
// live one for add, and the images are kept beside the library.
TEST_F(Executable, AttachmentsAddAndListOnTheLibrarysTasks) {
  const QString folder = home_.filePath(".local/share/Orvanta/Lists");
  {
    // Truncate drops the library from SetUp. The new one has a live task, b0000001, and the
    // archive beside it has a finished one, b00000aa, so that add and list can be tried on both
    // kinds. The block closes both files before the program runs.
    QFile tasks(folder + "/tasks.jsonl");
    ASSERT_TRUE(tasks.open(QIODevice::WriteOnly | QIODevice::Truncate));
    tasks.write(
        "{\"type\":\"meta\",\"version\":2}\n"
        "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n"
        "{\"type\":\"task\",\"id\":\"b0000001\",\"parent\":\"a0000001\","
        "\"state\":\"INBOX\",\"title\":\"Live\"}\n");
    QFile archive(folder + "/archive.jsonl");
    ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
    archive.write(
        "{\"type\":\"meta\",\"version\":2}\n"
        "{\"type\":\"task\",\"id\":\"b00000aa\",\"state\":\"DONE\","
        "\"title\":\"Archived\",\"closed\":\"2026-01-02\","
        "\"archived\":\"2026-01-03\",\"archived_parent\":\"a0000001\"}\n");
  }
  QImage image(QSize(12, 8), QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  const QString photo = home_.filePath("photo.png");
  ASSERT_TRUE(image.save(photo, "PNG"));
  const QString attachments =
      home_.filePath(".local/share/Orvanta/Attachments");

  // The ID is given in capitals while the library has it in small letters. The reply must carry
  // the library's spelling, b0000001.
  Outcome r = run({"--cli", "attachments", "add", "B0000001", photo});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  const nlohmann::json added = outputJson(r);
  EXPECT_EQ(added["task_id"], "b0000001");
  // A reference into `added`, which owns its JSON. It stays valid when r is assigned again below
  // and is compared there with the entry that list returns.
  const nlohmann::json& stored = added["attachment"];
  EXPECT_EQ(stored["name"], "photo.png");
  EXPECT_EQ(stored["byte_count"], QFileInfo(photo).size());
  const std::string path = stored["path"];
  EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).isFile());
  EXPECT_TRUE(QString::fromStdString(path).startsWith(attachments + "/"));
  // The slash rule is not the same for each command: things and the --mcp error write \/, while
  // attachments leaves the path as it is.
  EXPECT_EQ(r.output.count("\\/"), 0) << "slashes are not escaped";

  r = run({"--cli", "attachments", "list", "b0000001"});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  const nlohmann::json listed = outputJson(r);
  ASSERT_EQ(listed["attachments"].size(), 1U);
  EXPECT_EQ(listed["attachments"][0], stored);

  // The archived task fails the engine's check of live tasks and gets no
  // folder; listing it answers an empty list.
  r = run({"--cli", "attachments", "add", "b00000aa", photo});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "{\"error\":\"No task with that id.\"}\n");
  QDir libraries(attachments);
  // The folder between Attachments and the task has a name this test does not know, so it looks in
  // all of them for a folder of the archived task.
  for (const QString& library :
       libraries.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    EXPECT_FALSE(QFileInfo::exists(attachments + "/" + library + "/b00000aa"));
  }
  r = run({"--cli", "attachments", "list", "b00000aa"});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  EXPECT_EQ(outputJson(r), nlohmann::json::parse(
                               R"({"attachments":[],"task_id":"b00000aa"})"));
}

// Whether the process has loaded a platform plugin: only the window app's
// application object does.
bool loadedPlatformPlugin(qint64 pid) {
  // The maps file names each file mapped into the process, and a Qt platform plugin shows up there
  // with a path like platforms/libqxcb.so. A process that has already gone cannot be opened and
  // counts as not loaded. This works on Linux only.
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  return maps.open(QIODevice::ReadOnly) &&
         maps.readAll().contains("/platforms/libq");
}

TEST_F(Executable, ASwitchAfterTheFirstArgumentStartsTheWindowApp) {
  QProcess process;
  // The first argument is what selects the mode. Here --cli stands second, so "view" must not run
  // as a command and the window application has to come up.
  prepare(process, {"--foo", "--cli", "view"});
  process.start();
  ASSERT_TRUE(process.waitForStarted());
  bool windowApp = false;
  // Polls for the plugin at most 2000 times with 5 ms between tries, so about ten seconds, and
  // stops at the first sight of it.
  for (int i = 0; i < 2000 && process.state() == QProcess::Running; ++i) {
    if ((windowApp = loadedPlatformPlugin(process.processId()))) break;
    QThread::msleep(5);
  }
  EXPECT_TRUE(windowApp);
  // The window application does not end by itself, so it is told to. How it exits is not checked;
  // what counts is that it goes within five seconds and has printed nothing, as the view command
  // would have.
  if (process.state() == QProcess::Running) {
    ASSERT_EQ(kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
  }
  ASSERT_TRUE(process.waitForFinished(5000));
  EXPECT_EQ(process.readAllStandardOutput(), "");
}

// Covers a word too many, a month of 13, and then a valid list, which answers with no rules in a
// new home.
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
  // Takes away the library from SetUp, so that the first capture has to create one.
  ASSERT_TRUE(QFile::remove(folder + "/tasks.jsonl"));
  // Both variables are set in the test process, because prepare() copies its environment for each
  // child. They are removed at the end so that later tests in the same process do not inherit
  // them.
  qputenv("TZ", "Europe/Berlin");
  qputenv("ZORVIL_TIMEZONE", "Europe/Berlin");

  Outcome r = run({"--cli", "capture", "First"});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  nlohmann::json first = outputJson(r);
  EXPECT_EQ(first["title"], "First");
  EXPECT_EQ(first["section_id"], "a0000001");
  EXPECT_EQ(first["project"], "Inbox");
  QFile library(folder + "/tasks.jsonl");
  ASSERT_TRUE(library.open(QIODevice::ReadOnly));
  EXPECT_TRUE(library.readAll().startsWith(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n"));

  // The date is worked out in Berlin time, as the program sees it. At 23:30 UTC on 1 January it is
  // already 00:30 on the 2nd in Berlin, so tomorrow is the 3rd; counting from the UTC date would
  // give the 2nd, which is today there.
  const QString tomorrow = QDateTime::currentDateTimeUtc()
                               .toTimeZone(QTimeZone("Europe/Berlin"))
                               .date()
                               .addDays(1)
                               .toString(Qt::ISODate);
  r = run({"--cli", "capture", "Call Anna", "--start", tomorrow + "T09:30"});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  const nlohmann::json call = outputJson(r);
  EXPECT_EQ(call["scheduled"], tomorrow.toStdString());
  EXPECT_EQ(call["scheduled_time"]["local"], "09:30");
  EXPECT_EQ(call["scheduled_time"]["timezone"], "Europe/Berlin");

  // Runs view for one list and returns the titles in the order printed. The two checks after it
  // show that a task with a start tomorrow is under upcoming and not in the inbox.
  const auto titles = [&](const char* list) {
    const Outcome v = run({"--cli", "view", list});
    std::vector<std::string> out;
    for (const auto& task : outputJson(v))
      out.push_back(task.value("title", ""));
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

// The settings command over a configuration folder of the test's own.
TEST_F(Executable, SettingsOpenAtLoginWritesAndRemovesTheAutostartEntry) {
  const QString config = home_.filePath("config");
  // prepare() leaves XDG_CONFIG_HOME alone, so this value passes to each run below and keeps the
  // autostart entry out of the real configuration. The object has to live until the last of those
  // runs.
  const orvanta::testing::ScopedEnv configHome("XDG_CONFIG_HOME",
                                               config.toUtf8());
  const QString entry = config + "/autostart/org.orvanta.Orvanta.desktop";
  const Outcome on = run({"--cli", "settings", "set", "openAtLogin", "true"});
  ASSERT_EQ(on.status, 0) << on.output.toStdString();
  EXPECT_TRUE(on.output.endsWith("}\n"));
  EXPECT_EQ(outputJson(on)["settings"]["openAtLogin"], true);
  EXPECT_EQ(outputJson(on)["loginApprovalNeeded"], false);

  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  const QString program =
      QFileInfo(QStringLiteral(ORVANTA_EXECUTABLE)).canonicalFilePath();
  // The newlines on both sides make this a match of the whole line: Exec holds the program's path
  // with symbolic links resolved, and nothing after it.
  EXPECT_TRUE(text.contains("\nExec=" + program.toUtf8() + "\n"))
      << text.toStdString();
  QProcess validate;
  // Merged channels bring warnings and errors into the one text read below, which must be empty.
  // The test needs desktop-file-validate to be installed, since the wait fails if it cannot start.
  validate.setProcessChannelMode(QProcess::MergedChannels);
  validate.start(QStringLiteral("desktop-file-validate"), {entry});
  ASSERT_TRUE(validate.waitForFinished(20000));
  EXPECT_EQ(validate.exitCode(), 0);
  EXPECT_EQ(validate.readAll().trimmed(), "");

  // Asks again in a new process, so the answer has to come from what was stored and not from the
  // memory of the one that set it.
  EXPECT_EQ(outputJson(run({"--cli", "settings"}))["settings"]["openAtLogin"],
            true);
  const Outcome off = run({"--cli", "settings", "set", "openAtLogin", "false"});
  ASSERT_EQ(off.status, 0);
  EXPECT_EQ(outputJson(off)["settings"]["openAtLogin"], false);
  EXPECT_FALSE(QFileInfo::exists(entry));
}

TEST_F(Executable, SettingsShareTheDefaultsFileWithTheApp) {
  const QString config = home_.filePath("config");
  const orvanta::testing::ScopedEnv configHome("XDG_CONFIG_HOME",
                                               config.toUtf8());
  const QString path = config + "/Orvanta/Orvanta.conf";
  // The value goes in through the class and file that the application uses and is read back by the
  // command; the lines below go the other way. Each SettingsDefaults is a temporary, so every look
  // at the file starts from a new object.
  core::SettingsDefaults(path).setText("density", "roomy");
  EXPECT_EQ(outputJson(run({"--cli", "settings"}))["settings"]["density"],
            "roomy");

  ASSERT_EQ(run({"--cli", "settings", "set", "textSize", "115"}).status, 0);
  ASSERT_EQ(run({"--cli", "settings", "set", "showBadges", "false"}).status, 0);
  EXPECT_EQ(core::SettingsDefaults(path).textValue("textSize"), "115");
  EXPECT_EQ(core::SettingsDefaults(path).boolValue("showBadges"), false);

  // 115 was accepted above, but 120 is not among the choices for textSize. The check at the end of
  // the test shows that the refused command left 115 in place.
  const Outcome refused = run({"--cli", "settings", "set", "textSize", "120"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(outputJson(refused),
            nlohmann::json({{"error",
                             "Unsupported preference or value. Use settings "
                             "for names and choices."}}));
  EXPECT_EQ(
      outputJson(run({"--cli", "settings", "show"})),
      nlohmann::json({{"error", "Use settings or settings set KEY VALUE."}}));
  EXPECT_EQ(core::SettingsDefaults(path).textValue("textSize"), "115");
}

// The command line's tool set runs the agent tools on the library.
TEST_F(Executable, ToolCommandsRunTheAgentTools) {
  QFile library(home_.filePath(".local/share/Orvanta/Lists/tasks.jsonl"));
  ASSERT_TRUE(library.open(QIODevice::WriteOnly | QIODevice::Truncate));
  library.write(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n");
  // Unlike a QFile local to a block, this one lives to the end of the test, so it is closed by
  // hand to get its buffered bytes to disk before the program reads the library.
  library.close();

  Outcome r =
      run({"--cli", "tool", "capture_task", "{\"title\":\"Buy milk\"}"});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  // The ID is made by the program and cannot be known beforehand, so the later calls build their
  // JSON arguments from this reply. The conversion to a string throws, and so fails the test, if
  // the field is not text.
  const std::string id = outputJson(r)["result"]["id"];
  r = run({"--cli", "tool", "get_task",
           QString::fromStdString("{\"id\":\"" + id + "\"}")});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  EXPECT_EQ(outputJson(r)["result"]["title"], "Buy milk");
  EXPECT_TRUE(r.output.endsWith("}\n"));

  r = run({"--cli", "tools"});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  EXPECT_EQ(outputJson(r)["tools"].size(), 17u);
  // claim_task needs an agent's name, which a server session takes from clientInfo. The command
  // line has none, so the refusal comes even though the task exists.
  r = run(
      {"--cli", "tool", "claim_task",
       QString::fromStdString("{\"id\":\"" + id + "\",\"revision\":\"r1\"}")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "{\"error\":\"Orvanta can’t name this assistant as an agent from "
            "its client name, so it has no queue. Connect with a client that "
            "sends clientInfo.\"}\n");
}

// The agent tool server on the real engine: the replies come in order, an
// over-long line costs only its own reply, and input closed while a tool
// call runs still gets that call's reply before the process ends.
TEST_F(Executable, ServesAgentToolsUntilItsInputCloses) {
  QFile library(home_.filePath(".local/share/Orvanta/Lists/tasks.jsonl"));
  ASSERT_TRUE(library.open(QIODevice::WriteOnly | QIODevice::Truncate));
  library.write(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n");
  library.close();
  QProcess process;
  prepare(process, {"--mcp"});
  process.start();
  ASSERT_TRUE(process.waitForStarted());
  // Five lines go in: initialize, a notification, nine mebibytes of x, a ping and a tool call. A
  // notification has no id and gets no reply, so four replies are due. The IDs are of both kinds,
  // numbers and the string "c", and must come back unchanged.
  const QByteArray requests =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)"
      R"("protocolVersion":"2025-11-25","capabilities":{},)"
      R"("clientInfo":{"name":"claude-code","version":"1.2"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n" +
      QByteArray(9 * 1024 * 1024, 'x') + "\n" +
      R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{)"
      R"("name":"propose_task","arguments":{"title":"From a pipe"}}})"
      "\n";
  process.write(requests);
  // The channel closes once the buffered requests have been written. The server thus meets the end
  // of its input right behind the tool call, which is the case under test.
  process.closeWriteChannel();
  ASSERT_TRUE(process.waitForFinished(20000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
  EXPECT_EQ(process.readAllStandardError(), "");
  const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
  // Four replies, each ended by a newline, split into five parts of which the last is empty. The
  // message on failure is cut to 2000 characters, since a faulty reply could be as long as the
  // request.
  ASSERT_EQ(lines.size(), 5) << lines.join('\n').left(2000).toStdString();
  EXPECT_EQ(lines[4], "");
  const auto parsed = [&](int i) {
    return nlohmann::json::parse(lines[i].toStdString(), nullptr, false);
  };
  EXPECT_EQ(parsed(0)["result"]["protocolVersion"], "2025-11-25");
  // The over-long line has no ID that could be read, so its error carries a null one. The ping
  // reply right after it shows that reading went on at the next newline.
  EXPECT_EQ(lines[1],
            R"({"error":{"code":-32700,"message":"Invalid JSON."},"id":null,)"
            R"("jsonrpc":"2.0"})");
  EXPECT_EQ(lines[2], R"({"id":2,"jsonrpc":"2.0","result":{}})");
  const nlohmann::json call = parsed(3);
  EXPECT_EQ(call["id"], "c");
  const nlohmann::json& task = call["result"]["structuredContent"]["result"];
  EXPECT_EQ(task["title"], "From a pipe") << lines[3].toStdString();
  // The name sent in initialize is recorded with the proposal in its display form, with capitals
  // and a space.
  EXPECT_EQ(task["proposed_by"]["name"], "Claude Code");

  // The proposal is in the library: a later command sees it.
  const Outcome r =
      run({"--cli", "tool", "get_task",
           QString::fromStdString("{\"id\":\"" + task["id"].get<std::string>() +
                                  "\"}")});
  EXPECT_EQ(r.status, 0) << r.output.toStdString();
  EXPECT_NE(r.output.indexOf("From a pipe"), -1);
}

// Started with standard input or output closed: the server does not take
// a file it opened itself for them, and ends.
TEST_F(Executable, TheAgentServerEndsWithoutStandardFiles) {
  for (const int closed : {0, 1}) {
    QProcess process;
    prepare(process, {"--mcp"});
    // The modifier runs in the child between fork and exec, after QProcess has set up the pipes,
    // so the program starts with that descriptor free. The next file it opens gets the lowest free
    // number and would land on 0 or 1, where it could be mistaken for standard input or output.
    process.setChildProcessModifier([closed] { ::close(closed); });
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    process.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(20000)) << closed;
    EXPECT_EQ(process.exitCode(), 0) << closed;
    EXPECT_EQ(process.readAllStandardError(), "") << closed;
    EXPECT_EQ(process.readAllStandardOutput(), "") << closed;
  }
}

TEST_F(Executable, AJoinWithoutACodeOnStandardInputIsRefused) {
  QProcess process;
  prepare(process, {"--cli", "sync", "join", "-"});
  process.start();
  // The "-" asks for the code on standard input. Closing the channel without writing gives an
  // empty input, which must be refused at once and not waited on. Sync errors carry a
  // machine-readable code beside the text.
  process.closeWriteChannel();
  ASSERT_TRUE(process.waitForFinished(20000));
  EXPECT_EQ(process.exitCode(), 1);
  EXPECT_EQ(process.readAllStandardOutput(),
            "{\"error\":\"Paste the full pairing code from the other "
            "device.\",\"code\":\"invalid_code\"}\n");
}

// ---- sync between devices: each command through a private keyring, one
// stand-in service ----

struct Finished {
  // Stays -1 for a program that did not start, did not end in time or crashed.
  int status = -1;
  QByteArray output;
  QByteArray error;
};

// Runs `program` in `environment` with `input` on its standard input, while
// this thread's event loop turns: the stand-in serves from it.
Finished runServing(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment,
                    const QByteArray& input = {}) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setProgram(program);
  process.setArguments(arguments);
  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  // Ends the loop after 90 seconds if the process has not. The loop is the timer's context object,
  // so a timer that is still pending when this function returns does nothing.
  QTimer::singleShot(90000, &loop, &QEventLoop::quit);
  process.start();
  if (!process.waitForStarted(10000)) {
    ADD_FAILURE() << program.toStdString() << " did not start";
    return {};
  }
  process.write(input);
  process.closeWriteChannel();
  // A process that ended during the steps above has already sent finished(), and a quit before
  // exec() has no effect. Entering the loop then would mean sitting out the full 90 seconds.
  if (process.state() != QProcess::NotRunning) loop.exec();
  // Still running here means that the timer ended the loop. The process is killed and waited for,
  // so that it does not go on working in the device's folders.
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished();
    ADD_FAILURE() << arguments.join(' ').toStdString() << " did not end";
    return {};
  }
  Finished out;
  out.status =
      process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  out.output = process.readAllStandardOutput();
  out.error = process.readAllStandardError();
  return out;
}

// Prints the pairing code that this process's keyring holds for the
// library of the environment into the file args[0].
ORVANTA_TEST_CHILD(print_pairing_code) {
  // The key is stored under the library's namespace, so the location has to be resolved first,
  // from the same environment that the sync commands get.
  const engine::LibraryLocation location = orvanta::testing::runTask(
      engine::resolveLibraryLocation(QProcessEnvironment::systemEnvironment(),
                                     orvanta::testing::engineProgram()),
      std::chrono::seconds(20));
  CHILD_CHECK(!location.problem);
  const std::optional<sync::PairKey> key = orvanta::testing::runTask(
      platform::DeviceKeys(location.libraryNamespace, false).load(),
      std::chrono::seconds(20));
  CHILD_CHECK(key.has_value());
  QFile out(args.value(0));
  CHILD_CHECK(out.open(QIODevice::WriteOnly));
  out.write(QByteArray::fromStdString(key->code()));
  return 0;
}

// One computer: a home, XDG folders and a library of its own, the device
// name its engine stamps, and the sync service at `base`.
class SyncDevice {
 public:
  SyncDevice(const char* device, const QString& base) {
    environment_ = QProcessEnvironment::systemEnvironment();
    // Without the display variables there is no clipboard until a test puts DISPLAY back. Removing
    // ZORVIL_PIN_NOW leaves the clock free except in the engine calls that pin it.
    for (const char* name : {"ZORVIL_FILE", "ZORVIL_ARCHIVE", "ZORVIL_PIN_NOW",
                             "DISPLAY", "WAYLAND_DISPLAY"}) {
      environment_.remove(QString::fromLatin1(name));
    }
    // Each folder is named after its variable, so ZORVIL_DIR points to a folder ZORVIL_DIR below
    // root_. That is why the library is written to ZORVIL_DIR/tasks.jsonl further down.
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
          "XDG_CACHE_HOME", "ZORVIL_DIR"}) {
      const QString folder = root_.filePath(QString::fromLatin1(name));
      QDir().mkpath(folder);
      environment_.insert(QString::fromLatin1(name), folder);
    }
    environment_.insert("ZORVIL_DEVICE", device);
    environment_.insert("ORVANTA_SYNC_BASE", base);
    QFile library(root_.filePath("ZORVIL_DIR/tasks.jsonl"));
    if (library.open(QIODevice::WriteOnly)) {
      library.write(engine::starterLibrary());
    }
  }

  // A reference to the device's own environment: what a test inserts here holds for all its later
  // commands.
  [[nodiscard]] QProcessEnvironment& environment() { return environment_; }

  // Starts the keyring wrapper, which gets the program and its words as arguments. `input` serves
  // commands that read standard input, such as join with "-".
  Finished sync(const QStringList& words, const QByteArray& input = {}) {
    QStringList arguments{QStringLiteral(ORVANTA_EXECUTABLE), "--cli", "sync"};
    arguments << words;
    return runServing(QStringLiteral(ORVANTA_WITH_KEYRING), arguments,
                      environment_, input);
  }

  // The reply's data to one request of the engine program over --stdio.
  nlohmann::json engine(const char* path, const char* method,
                        const nlohmann::json& extra = nlohmann::json::object(),
                        const char* pinNow = nullptr) {
    // A copy, so that the pinned time applies to this one request and not to later sync commands.
    QProcessEnvironment environment = environment_;
    if (pinNow != nullptr) environment.insert("ZORVIL_PIN_NOW", pinNow);
    nlohmann::json request = {{"path", std::string("/api/v1") + path},
                              {"method", method}};
    // Adds the members of `extra` at the top level of the request, beside path and method; this is
    // how body and if_match get in.
    request.update(extra);
    const Finished r =
        runServing(orvanta::testing::engineProgram(), {"--stdio"}, environment,
                   QByteArray::fromStdString(request.dump() + "\n"));
    const nlohmann::json reply =
        nlohmann::json::parse(r.output.toStdString(), nullptr, false);
    // A reply that is not an object, or whose status is 300 or more, is recorded as a failure
    // together with the engine's raw output, and the caller gets null.
    if (!reply.is_object() || reply.value("status", 0) >= 300) {
      ADD_FAILURE() << path << ": " << r.output.toStdString();
      return nullptr;
    }
    return reply["body"]["data"];
  }

  // Creates the task at the pinned time `at`, so that the order of edits on two devices comes from
  // the test and not from how fast it runs.
  std::string add(const char* title, const char* at) {
    return engine("/tasks", "POST", {{"body", {{"title", title}}}}, at)
        .value("id", "");
  }

  // Takes two requests: the first fetches the task's present revision, the second sends it as
  // if_match with the new title. Only the change itself is made at the pinned time.
  void rename(const std::string& id, const char* title, const char* at) {
    const std::string path = "/tasks/" + id;
    const nlohmann::json task = engine(path.c_str(), "GET");
    (void)engine(path.c_str(), "PATCH",
                 {{"body", {{"title", title}}},
                  {"if_match", task.value("revision", "")}},
                 at);
  }

  // Every live task's title, sorted.
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& task : engine("/tasks", "GET")) {
      out.push_back(task.value("title", ""));
    }
    // Sorting lets two devices be compared by content, whatever order their engines list the tasks
    // in.
    std::sort(out.begin(), out.end());
    return out;
  }

  // The id of the task titled `title`.
  std::string idOf(const char* title) {
    // Returns the first match if several tasks share the title. The empty string for no match also
    // serves as the check that a title is absent.
    for (const auto& task : engine("/tasks", "GET")) {
      if (task.value("title", "") == title) return task.value("id", "");
    }
    return "";
  }

  // The pairing code in this device's keyring, read by a test child.
  std::string pairingCode() {
    const QString file = root_.filePath("code");
    // Starts this test binary again under the keyring wrapper, with the flag that selects
    // print_pairing_code. The code comes back in a file, and an unreadable file gives an empty
    // string, which the callers' check for the OV1- prefix catches.
    const Finished r =
        runServing(QStringLiteral(ORVANTA_WITH_KEYRING),
                   {QCoreApplication::applicationFilePath(),
                    "--orvanta-test-child=print_pairing_code", file},
                   environment_);
    EXPECT_EQ(r.status, 0) << r.error.toStdString();
    QFile code(file);
    if (!code.open(QIODevice::ReadOnly)) return "";
    return code.readAll().toStdString();
  }

 private:
  QTemporaryDir root_;
  QProcessEnvironment environment_;
};

nlohmann::json parsed(const Finished& r) {
  return nlohmann::json::parse(r.output.toStdString(), nullptr, false);
}

// Fixture with the sync service inside the test process. Devices made by a test take base() as
// their service, so two of them in one test share it, while the next test gets a new one.
class SyncExecutable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.listening()); }

  [[nodiscard]] QString base() const {
    QString endpoint = service_.endpoint();
    // The devices want the address without the path of the library endpoint, so its 16 characters
    // are cut off the end and the part before them remains. This holds only while the endpoint
    // ends in exactly that path.
    endpoint.chop(static_cast<int>(qstrlen("/sync/v1/library")));
    return endpoint;
  }

  orvanta::testing::SyncStandIn service_;
};

TEST_F(SyncExecutable, StatusStartAndARoundOfOneDevice) {
  SyncDevice desk("desk", base());
  // Plain "sync" and "sync status" must give the same answer, and a device that is not linked is a
  // normal state with exit code 0.
  for (const QStringList& words : {QStringList{}, QStringList{"status"}}) {
    const Finished r = desk.sync(words);
    EXPECT_EQ(r.status, 0) << r.error.toStdString();
    EXPECT_EQ(r.output,
              "{\"changedLocally\":false,\"linked\":false,\"uploaded\":"
              "false}\n");
  }
  Finished r = desk.sync({"start"});
  ASSERT_EQ(r.status, 0) << r.output.toStdString() << r.error.toStdString();
  EXPECT_EQ(parsed(r)["linked"], true);
  r = desk.sync({"now"});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  const nlohmann::json round = parsed(r);
  EXPECT_EQ(round["linked"], true);
  // Nothing was edited after start, so this round has nothing to send and nothing to take in.
  EXPECT_EQ(round["uploaded"], false);
  EXPECT_EQ(round["changedLocally"], false);
  const std::string checked = round.value("checked", "");
  // A UTC time in whole seconds, such as 2026-03-05T09:00:00Z, has 20 characters; fractions of a
  // second or a numeric offset would break one of these two checks.
  EXPECT_EQ(checked.size(), 20u) << checked;
  EXPECT_TRUE(checked.ends_with('Z')) << checked;
}

// The engine merges edits of different fields and tasks; one field edited
// on both sides since the last round pauses sync instead of dropping either.
TEST_F(SyncExecutable, TwoDevicesEndInStepAndAClashingEditPauses) {
  SyncDevice desk("desk", base());
  SyncDevice laptop("laptop", base());
  // Both devices have a task of their own before they are linked, so joining has to combine two
  // libraries and not replace one with the other.
  desk.add("Buy milk", "2026-03-05T09:00:00Z");
  laptop.add("Call Anna", "2026-03-05T09:01:00Z");

  ASSERT_EQ(desk.sync({"start"}).status, 0);
  const std::string code = desk.pairingCode();
  ASSERT_TRUE(code.starts_with("OV1-")) << code;
  // The newline after the code is what a shell pipe would add, and join has to cope with it.
  const Finished joined =
      laptop.sync({"join", "-"}, QByteArray::fromStdString(code + "\n"));
  ASSERT_EQ(joined.status, 0) << joined.output.toStdString();
  EXPECT_EQ(parsed(joined)["linked"], true);

  // Runs one sync round per device, in the order given. A failed ASSERT leaves only this lambda,
  // so the test itself goes on to its comparisons.
  const auto rounds = [](std::initializer_list<SyncDevice*> devices) {
    for (SyncDevice* device : devices) {
      const Finished r = device->sync({"now"});
      ASSERT_EQ(r.status, 0) << r.output.toStdString();
    }
  };
  desk.add("Pay rent", "2026-03-05T09:30:00Z");
  laptop.add("Water plants", "2026-03-05T09:31:00Z");
  desk.rename(desk.idOf("Buy milk"), "Buy oat milk", "2026-03-05T10:00:00Z");
  // The desk goes twice. Its first round sends its edits, the laptop's round takes them in and
  // sends its own, and the desk can fetch those only in a further round.
  rounds({&desk, &laptop, &desk});
  const std::vector<std::string> oat = {"Buy oat milk", "Call Anna", "Pay rent",
                                        "Water plants"};
  EXPECT_EQ(desk.titles(), oat);
  EXPECT_EQ(laptop.titles(), oat);

  laptop.rename(laptop.idOf("Buy oat milk"), "Buy soy milk",
                "2026-03-05T10:05:00Z");
  // Two rounds are enough here, because only the laptop has changed something.
  rounds({&laptop, &desk});
  const std::vector<std::string> soy = {"Buy soy milk", "Call Anna", "Pay rent",
                                        "Water plants"};
  EXPECT_EQ(desk.titles(), soy);
  EXPECT_EQ(laptop.titles(), soy);
  // Once in step, a round on either side must neither send nor change anything; otherwise two
  // devices could keep passing the same data back and forth.
  for (SyncDevice* device : {&desk, &laptop}) {
    const nlohmann::json round = parsed(device->sync({"now"}));
    EXPECT_EQ(round["uploaded"], false);
    EXPECT_EQ(round["changedLocally"], false);
  }

  // Both devices rename the same task from "Buy soy milk" with no round in between. The desk syncs
  // first, so the service already holds "Buy rice milk" when the laptop's round meets the clash.
  desk.rename(desk.idOf("Buy soy milk"), "Buy rice milk",
              "2026-03-05T11:00:00Z");
  laptop.rename(laptop.idOf("Buy soy milk"), "Buy almond milk",
                "2026-03-05T11:05:00Z");
  rounds({&desk});
  const Finished clash = laptop.sync({"now"});
  EXPECT_EQ(clash.status, 1);
  EXPECT_EQ(parsed(clash).value("code", ""), "sync_conflict");
  // The paused device keeps its own title, and the other one has not been put in its place or
  // added as a second task.
  EXPECT_EQ(laptop.idOf("Buy rice milk"), "");
  EXPECT_NE(laptop.idOf("Buy almond milk"), "");
}

// Holders of the clipboard started from `home`.
int holdersFrom(const QString& home) {
  int count = 0;
  // The home is compared as a whole environment entry, so a holder from /tmp/ab is not counted for
  // /tmp/a. Splitting at the zero bytes that separate the entries in /proc makes this possible.
  const QByteArray wanted = "HOME=" + QFile::encodeName(home);
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    QFile command("/proc/" + pid + "/cmdline");
    // Folders of /proc that are not processes have no cmdline file and are skipped here, as is a
    // process that ended after the listing.
    if (!command.open(QIODevice::ReadOnly) ||
        !command.readAll().contains("--hold-clipboard")) {
      continue;
    }
    QFile environment("/proc/" + pid + "/environ");
    if (environment.open(QIODevice::ReadOnly) &&
        environment.readAll().split('\0').contains(wanted)) {
      ++count;
    }
  }
  return count;
}

// What the X clipboard offers, read as another program would: the code as
// text (args[0]) with the password managers' hint. Then this child takes
// the clipboard itself and keeps it until the holder started from the home
// args[1] has ended (a holder that looks only after the new owner has gone
// again finds no owner and keeps waiting for its time).
ORVANTA_TEST_CHILD(clipboard_on_x) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard->mimeData();
  CHILD_CHECK(data != nullptr);
  CHILD_CHECK(data->text() == args.value(0));
  CHILD_CHECK(data->data("x-kde-passwordManagerHint") == "secret");
  // Taking the clipboard is what should make the holder end. This child then remains the owner
  // while it waits, up to 15 seconds, for the count to reach 0.
  clipboard->setText(QStringLiteral("something else"));
  CHILD_CHECK(clipboard->ownsClipboard());
  CHILD_CHECK(orvanta::testing::waitUntil(
      [&] { return holdersFrom(args.value(1)) == 0; },
      std::chrono::seconds(15)));
  return 0;
}

TEST_F(SyncExecutable, CopyCodeLeavesTheCodeWithAHolderUnderX) {
  SyncDevice desk("desk", base());
  ASSERT_EQ(desk.sync({"start"}).status, 0);
  const std::string code = desk.pairingCode();
  ASSERT_TRUE(code.starts_with("OV1-")) << code;

  // Without a display nothing is copied.
  Finished r = desk.sync({"copy-code", "--confirm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "{\"error\":\"No clipboard is available in this session.\"}\n");

  // Lives to the end of the test, so the display is there for the copy, for the holder and for the
  // child that reads the clipboard.
  const orvanta::testing::Xvfb server;
  const QByteArray& display = server.display();
  ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
  desk.environment().insert("DISPLAY", QString::fromLatin1(display));

  r = desk.sync({"copy-code", "--confirm"});
  EXPECT_EQ(r.status, 0) << r.output.toStdString();
  const nlohmann::json receipt = parsed(r);
  EXPECT_EQ(receipt["linked"], true);
  // The command's reply reports the link but must not show the pairing code itself.
  EXPECT_FALSE(r.output.contains("OV1-"));
  // Under X the owner of the clipboard hands out its content on request, so the text would be lost
  // with the command. One process has to remain after the command has ended.
  EXPECT_EQ(holdersFrom(desk.environment().value("HOME")), 1);

  {
    // These act on the test process, whose environment the child started below gets. The device's
    // own DISPLAY was set separately above.
    const orvanta::testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    const orvanta::testing::ScopedEnv on("DISPLAY", display);
    // Another owner takes the clipboard: the holder ends.
    EXPECT_EQ(orvanta::testing::runChild("clipboard_on_x",
                                         {QString::fromStdString(code),
                                          desk.environment().value("HOME")},
                                         std::chrono::seconds(30)),
              0);
  }
  EXPECT_EQ(holdersFrom(desk.environment().value("HOME")), 0);
}

// The reminders command of a copy in the build tree: no notification
// centre, no agent, the real engine beside it.
TEST_F(Executable, RemindersFromTheBuildTree) {
  const QString folder = home_.filePath(".local/share/Orvanta/Lists");
  // With the library gone, the command must still answer, with default settings and nothing
  // upcoming.
  ASSERT_TRUE(QFile::remove(folder + "/tasks.jsonl"));
  Outcome r = run({"--cli", "reminders"});
  EXPECT_EQ(r.status, 0) << r.error.toStdString();
  EXPECT_EQ(
      r.output,
      "{\"authorization\":\"unavailable\",\"settings\":{\"enabled\":false,"
      "\"lead_minutes\":0,\"overrides\":{},\"show_titles\":false,"
      "\"sound\":true,\"timing\":\"both\"},\"upcoming\":[]}\n");

  // Pairs the words with the bare message, which the loop wraps into the error object. They cover
  // enabling outside an installed copy, a lead of 45 minutes that is not offered, a capital letter
  // in "Both", a word too many, and an ID the library does not have.
  const std::vector<std::pair<QStringList, QByteArray>> refusals = {
      {{"enable"}, "Open the installed Orvanta app to use notifications."},
      {{"lead", "45"}, "Choose a reminder time listed in reminders --help."},
      {{"timing", "Both"},
       "Use reminders --help for reminder settings and supported times."},
      {{"background", "check", "now"},
       "Use reminders background status, enable, disable or check."},
      {{"task", "0000000a", "15"},
       "No open task with that ID in this library."},
  };
  for (const auto& [words, message] : refusals) {
    r = run(QStringList{"--cli", "reminders"} + words);
    EXPECT_EQ(r.status, 1) << words.join(' ').toStdString();
    EXPECT_EQ(r.output, "{\"error\":\"" + message + "\"}\n");
  }

  // The plus sign is accepted and the plain number 30 is stored.
  r = run({"--cli", "reminders", "lead", "+30"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(outputJson(r)["settings"]["lead_minutes"], 30);
  const QDir reminders(home_.filePath(".local/share/Orvanta/Reminders"));
  const QStringList files = reminders.entryList({"*.json"}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  // A name of 24 characters and the five of ".json". The single file shows that the refused
  // commands above did not leave settings under another name.
  EXPECT_EQ(files[0].size(), 24 + 5);
  QFile settings(reminders.filePath(files[0]));
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  // The stored key is leadMinutes, with a space after the colon, while the command prints the same
  // setting as lead_minutes.
  EXPECT_TRUE(settings.readAll().contains("\"leadMinutes\": 30"));

  r = run({"--cli", "capture", "Call Anna"});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  const QString id =
      QString::fromStdString(outputJson(r)["id"].get<std::string>());
  r = run({"--cli", "reminders", "task", id, "mute"});
  EXPECT_EQ(r.status, 0) << r.output.toStdString();
  // Mute is kept as an override of -1 for the task. Setting "default" below removes the entry
  // altogether, and does so for the ID in capitals too.
  EXPECT_EQ(outputJson(r)["settings"]["overrides"],
            nlohmann::json::object({{id.toStdString(), -1}}));
  r = run({"--cli", "reminders", "task", id.toUpper(), "default"});
  EXPECT_EQ(outputJson(r)["settings"]["overrides"], nlohmann::json::object());
  r = run({"--cli", "reminders", "preview", id});
  EXPECT_EQ(r.status, 0) << r.output.toStdString();
  // The preview still shows the lead of 30 minutes set earlier, so the setting outlives the
  // process that stored it. The task was captured without a start time, and the list of events is
  // empty.
  EXPECT_TRUE(r.output.startsWith(
      "{\"authorization\":\"unavailable\",\"enabled\":false,\"events\":[],"
      "\"lead_minutes\":30,\"task_id\":\"" +
      id.toUtf8() + "\"}"))
      << r.output.toStdString();

  // Asking for the status works without an installed copy and exits with 0, with the reason in the
  // message. Only the attempt to enable the checks gives that reason as an error.
  r = run({"--cli", "reminders", "background", "status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.output,
      "{\"background\":{\"active\":false,\"can_enable\":false,\"checked\":"
      "false,\"interval_seconds\":60,\"message\":\"Background checks "
      "require the installed Orvanta app.\",\"registered\":false,"
      "\"status\":\"unavailable\"}}\n");
  r = run({"--cli", "reminders", "background", "enable"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "{\"error\":\"Background checks require the installed Orvanta "
            "app.\"}\n");
}

}  // namespace
}  // namespace orvanta::main
