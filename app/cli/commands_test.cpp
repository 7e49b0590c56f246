/*
 * Runs the command-line commands to completion and compares their exact output, error text and
 * engine requests with what is expected. Most checks go through outcome(), which turns a thrown
 * core::Error into a value, so success and refusal are compared alike. FakeTransport needs its
 * replies queued before a command runs and lists the requests afterwards; Recorder replaces whole
 * subsystems and notes the order of calls. The postcard test and the last one use a real engine
 * instead. Closures made by Recorder point back at it, so it must outlive the commands built from
 * it.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "cli/capture.h"
#include "cli/command_line.h"
#include "cli/library_commands.h"
#include "cli/service_commands.h"
#include "core/app_events.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "engine/backend_error.h"
#include "engine/day_keys.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"

namespace orvanta::cli {
namespace {

using orvanta::testing::FakeTransport;
using orvanta::testing::RealEngine;
using orvanta::testing::runTask;

// The output of `command`, or the message it failed with.
struct Outcome {
  // Empty exactly when the command threw a core::Error. On success `error` is the empty string, so
  // a test may compare either field alone.
  std::optional<std::string> output;
  std::string error;
};

// Blocks until the command's task ends. The default location is a temporary that lives until the
// caller's full expression is over, which covers the whole run although the command only holds a
// reference to it.
Outcome outcome(const Command& command, QStringList arguments,
                engine::PairTransport& backend,
                const engine::LibraryLocation& location = {}) {
  try {
    return {
        runTask(command(std::move(arguments), location, backend)).toStdString(),
        ""};
  } catch (const core::Error& e) {
    return {std::nullopt, e.description().toStdString()};
  }
}

// Stand-ins for the subsystems that record what they were asked.
struct Recorder {
  std::vector<std::string> calls;

  // The returned lambda is a coroutine that reads its captures from the closure, so the Command
  // must stay alive until its task has finished. outcome() ensures that by running the task before
  // it returns.
  Command run(std::string name, bool fails = false) {
    return [this, name, fails](
               QStringList arguments, const engine::LibraryLocation&,
               engine::PairTransport&) -> QCoro::Task<QByteArray> {
      // Recorded before the possible failure, so a failed run still leaves its entry. The space is
      // added even without arguments, which is why an empty list is noted as "run ".
      calls.push_back(name + " " + arguments.join(' ').toStdString());
      if (fails) throw engine::BackendError(QStringLiteral("failed"), 0);
      co_return QByteArrayLiteral("{\"done\":true}");
    };
  }

  Reconcile reconcile() {
    return [this](engine::PairTransport&,
                  const engine::LibraryLocation&) -> QCoro::Task<> {
      calls.push_back("reconcile");
      co_return;
    };
  }

  AgentToolCalls tools() {
    return {
        [this](engine::PairTransport&, const engine::LibraryLocation&)
            -> QCoro::Task<nlohmann::ordered_json> {
          calls.push_back("descriptors");
          co_return nlohmann::ordered_json::array(
              {{{"name", "b/c"}, {"description", "x"}}});
        },
        [this](
            engine::PairTransport&, const engine::LibraryLocation&,
            QString name,
            nlohmann::json arguments) -> QCoro::Task<nlohmann::ordered_json> {
          // The arguments are dumped as the command passed them on, so the tests can tell a
          // default of {} from an object that was really given.
          calls.push_back("call " + name.toStdString() + " " +
                          arguments.dump());
          co_return nlohmann::ordered_json{{"z", 1}, {"path", "a/b"}};
        },
    };
  }
};

// Table-driven check that reminders are reconciled after the run, and only when the subcommand is
// one that changes tasks and did not fail. For example, sync "now" gives "run now", "reconcile",
// whereas a failing "now" stops after "run now".
TEST(ServiceCommands, ReconcileOnlyAfterChangingSubcommandsThatSucceeded) {
  FakeTransport transport;
  // `weather` chooses the weather wrapper over the sync one, `fails` makes the inner command
  // throw, and `calls` is the complete expected sequence, so an extra reconcile fails the case
  // too.
  const struct {
    bool weather;
    QStringList arguments;
    bool fails;
    std::vector<std::string> calls;
  } cases[] = {
      {false, {"now"}, false, {"run now", "reconcile"}},
      {false, {"join", "CODE"}, false, {"run join CODE", "reconcile"}},
      {false, {"undo-join"}, false, {"run undo-join", "reconcile"}},
      {false, {"status"}, false, {"run status"}},
      {false, {"background", "check"}, false, {"run background check"}},
      {false, {}, false, {"run "}},
      {false, {"now"}, true, {"run now"}},
      {true, {"check"}, false, {"run check", "reconcile"}},
      {true, {"retry"}, false, {"run retry", "reconcile"}},
      {true, {"list"}, false, {"run list"}},
      {true, {"check"}, true, {"run check"}},
  };
  for (const auto& c : cases) {
    // A new recorder for each case keeps the calls of earlier cases out of the comparison.
    Recorder recorder;
    const Command command =
        c.weather
            ? weatherCommand(recorder.run("run", c.fails), recorder.reconcile())
            : syncCommand(recorder.run("run", c.fails), recorder.reconcile());
    const Outcome r = outcome(command, c.arguments, transport);
    EXPECT_EQ(recorder.calls, c.calls) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(r.output.has_value(), !c.fails);
    if (!c.fails) {
      EXPECT_EQ(*r.output, "{\"done\":true}");
    }
  }
  EXPECT_TRUE(transport.requests().empty());
}

TEST(ServiceCommands, ToolsAndToolWriteSortedKeysAndPlainSlashes) {
  FakeTransport transport;
  Recorder recorder;
  // Captured by reference below, so changing this variable later changes what the same command
  // reads for "-".
  QByteArray input = "{\"view\":\"inbox\"}";
  const Command tool =
      toolCommand(recorder.tools(), [&input] { return input; });
  const Command tools = toolsCommand(recorder.tools());

  // With no second argument the tool is called with an empty object, recorded as "call list_tasks
  // {}". The three calls cover absent, inline and standard-input arguments in that order.
  EXPECT_EQ(outcome(tool, {"list_tasks"}, transport).output,
            "{\"path\":\"a/b\",\"z\":1}");
  EXPECT_EQ(
      outcome(tool, {"get_task", "{\"id\":\"abcdef12\"}"}, transport).output,
      "{\"path\":\"a/b\",\"z\":1}");
  EXPECT_EQ(outcome(tool, {"list_tasks", "-"}, transport).output,
            "{\"path\":\"a/b\",\"z\":1}");
  EXPECT_EQ(outcome(tools, {}, transport).output,
            "{\"tools\":[{\"description\":\"x\",\"name\":\"b/c\"}]}");
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{
                "call list_tasks {}", "call get_task {\"id\":\"abcdef12\"}",
                "call list_tasks {\"view\":\"inbox\"}", "descriptors"}));

  // Cleared so that the check for an empty list further down proves that neither refused input
  // reached the tool.
  recorder.calls.clear();
  EXPECT_EQ(outcome(tool, {"list_tasks", "[1]"}, transport).error,
            "Supply a JSON object of tool arguments.");
  // Empty standard input is not read as {}: it fails to parse, and the parser's message reaches
  // the user as a core::Error.
  input = "";
  const Outcome empty = outcome(tool, {"list_tasks", "-"}, transport);
  EXPECT_FALSE(empty.output);
  EXPECT_NE(empty.error.find("parse error"), std::string::npos) << empty.error;
  EXPECT_TRUE(recorder.calls.empty());

  // The command line's own tool set: read-write, no client identity.
  const Command real =
      toolCommand(agentToolCalls(), [] { return QByteArray(); });
  EXPECT_EQ(outcome(real, {"list_tasks", "[1]"}, transport).error,
            "Supply a JSON object of tool arguments.");
  const Outcome listed = outcome(toolsCommand(agentToolCalls()), {}, transport);
  ASSERT_TRUE(listed.output) << listed.error;
  const auto descriptors = nlohmann::json::parse(*listed.output)["tools"];
  // The size and the last name pin the real tool list, so adding, removing or reordering tools at
  // its end means updating these two lines.
  ASSERT_EQ(descriptors.size(), 17u);
  EXPECT_EQ(descriptors.back()["name"], "restore_item");
  // A known tool that needs a client identity is refused before anything is sent, since the
  // command line supplies none.
  EXPECT_EQ(
      outcome(real, {"claim_task", R"({"id":"abcdef12","revision":"r1"})"},
              transport)
          .error,
      "Orvanta can’t name this assistant as an agent from its client "
      "name, so it has no queue. Connect with a client that sends "
      "clientInfo.");
  // Tool names are matched with their case: "Get_task" is unknown although "get_task" works below.
  EXPECT_EQ(
      outcome(real, {"Get_task", R"({"id":"abcdef12"})"}, transport).error,
      "Unknown tool. Check the tools available in this mode.");
  EXPECT_TRUE(transport.requests().empty());
  // Queued only after the check that nothing was sent so far. The tool answer takes the reply's
  // `data` as "result" and lifts `store_revision` out of `meta` to stand beside it.
  transport.reply(
      R"({"status":200,"body":{"data":{"id":"abcdef12","url":"a/b"},"meta":{"store_revision":"s1"}}})");
  EXPECT_EQ(
      outcome(real, {"get_task", R"({"id":"abcdef12"})"}, transport).output,
      R"({"result":{"id":"abcdef12","url":"a/b"},"store_revision":"s1"})");
  ASSERT_EQ(transport.requests().size(), 1u);
  EXPECT_EQ(transport.sent(0)["path"], "/api/v1/tasks/abcdef12");
}

// The chosen mode has to appear in the arguments of the generated entry, after --mcp. Read/write
// is the default without a flag, so --read-write is refused with a hint to omit it.
TEST(ServiceCommands, McpConfig) {
  FakeTransport transport;
  const Outcome readOnly =
      outcome(mcpConfigCommand(), {"--read-only"}, transport);
  ASSERT_TRUE(readOnly.output) << readOnly.error;
  const auto entry = nlohmann::json::parse(*readOnly.output);
  EXPECT_EQ(entry["mcpServers"]["orvanta"]["args"],
            nlohmann::json::array({"--mcp", "--read-only"}));
  EXPECT_EQ(outcome(mcpConfigCommand(), {"--read-write"}, transport).error,
            "Choose --read-only, --propose-only, or omit the flag for "
            "read/write.");
}

TEST(LibraryCommands, GetChecksTheIdThenAnswersTheEnginesData) {
  FakeTransport transport;
  // One fault each: upper case, seven characters, nine characters, and a letter outside the
  // hexadecimal digits. All are refused before a request is made.
  for (const char* bad : {"ABCDEF12", "abcdef1", "abcdef123", "abcdefg1"}) {
    EXPECT_EQ(outcome(getCommand(), {bad}, transport).error,
              "Provide an eight-character task ID.")
        << bad;
  }
  EXPECT_TRUE(transport.requests().empty());
  transport.reply(
      R"({"status":200,"body":{"data":{"id":"abcdef12","url":"a/b"},"meta":{}}})");
  // This output escapes the slash as \/, unlike the tool commands above, which write it plain. The
  // expected text is compared byte for byte, so the difference matters.
  EXPECT_EQ(outcome(getCommand(), {"abcdef12"}, transport).output,
            R"({"id":"abcdef12","url":"a\/b"})");
  ASSERT_EQ(transport.requests().size(), 1u);
  const auto request = nlohmann::json::parse(transport.requests()[0].line);
  EXPECT_EQ(request["path"], "/api/v1/tasks/abcdef12");
  EXPECT_EQ(request["method"], "GET");
}

TEST(Capture, SendsTheTaskWithItsStartInTheSystemZone) {
  // Set before any capture runs, because the expected bodies name this zone for a start with a
  // time of day.
  qputenv("TZ", "Europe/Berlin");
  // The answers to the POST and to the GET that follows it differ on purpose: only the second has
  // "u", so the expected output proves that the task is read back after it is created.
  const QByteArray made =
      R"({"status":200,"body":{"data":{"id":"0000beef","title":"Buy milk"}}})";
  const QByteArray read =
      R"({"status":200,"body":{"data":{"id":"0000beef","u":"a/b"}}})";
  // A start of 09:30 is sent as a date plus a local time with its zone. Midnight counts as no time
  // at all, so T00:00 gives the same body as the bare date. The last case shows the title being
  // trimmed.
  const struct {
    QStringList arguments;
    std::string body;
  } cases[] = {
      {{"Buy milk", "--start", "2026-05-01T09:30"},
       R"({"scheduled":"2026-05-01","scheduled_time":{"fold":0,"local":"09:30","timezone":"Europe/Berlin"},"title":"Buy milk"})"},
      {{"Buy milk", "--start", "2026-05-01T00:00"},
       R"({"scheduled":"2026-05-01","title":"Buy milk"})"},
      {{"Buy milk", "--start", "2026-05-01"},
       R"({"scheduled":"2026-05-01","title":"Buy milk"})"},
      {{" Buy milk\n"}, R"({"title":"Buy milk"})"},
  };
  for (const auto& c : cases) {
    FakeTransport transport;
    Recorder recorder;
    // Replies are used in the order they are queued, so the answer to the POST has to come first.
    transport.reply(made);
    transport.reply(read);
    const Outcome r =
        outcome(captureCommand(recorder.reconcile()), c.arguments, transport);
    EXPECT_EQ(r.output, R"({"id":"0000beef","u":"a\/b"})") << r.error;
    ASSERT_EQ(transport.requests().size(), 2u);
    const auto post = nlohmann::json::parse(transport.requests()[0].line);
    EXPECT_EQ(post["path"], "/api/v1/tasks");
    EXPECT_EQ(post["method"], "POST");
    // Parsing into nlohmann::json sorts the keys, so this compares the content of the body and not
    // the order in which the command wrote it.
    EXPECT_EQ(post["body"].dump(), c.body);
    const auto get = nlohmann::json::parse(transport.requests()[1].line);
    EXPECT_EQ(get["path"], "/api/v1/tasks/0000beef");
    // The cases with more than one argument are the ones with --start, and those reconcile
    // reminders once. The bare title has no start and must not reconcile.
    EXPECT_EQ(recorder.calls.size(), c.arguments.size() > 1 ? 1u : 0u);
  }

  const std::string usage =
      "Use capture TITLE [--list NAME] [--start YYYY-MM-DD[THH:MM]].";
  const std::string start = "Use --start YYYY-MM-DD or YYYY-MM-DDTHH:MM.";
  // Covers a missing option value, an unknown option, a day that does not exist, an hour of 24,
  // seconds, words and a blank title. Malformed options get the usage text, while a bad --start
  // value gets its own message.
  const struct {
    QStringList arguments;
    std::string error;
  } refusals[] = {
      {{"T", "--list"}, usage},
      {{"T", "--when", "x"}, usage},
      {{"T", "--start", "2026-02-30"}, start},
      {{"T", "--start", "2026-5-1x"}, start},
      {{"T", "--start", "2026-05-01T24:00"}, start},
      {{"T", "--start", "2026-05-01T09:30:00"}, start},
      {{"T", "--start", "tomorrow"}, start},
      {{"   "}, "Say what the task is."},
  };
  for (const auto& c : refusals) {
    FakeTransport transport;
    // The temporary Recorder dies at the end of this expression. That is late enough, because
    // outcome() has finished the command by then.
    EXPECT_EQ(
        outcome(captureCommand(Recorder().reconcile()), c.arguments, transport)
            .error,
        c.error)
        << c.arguments.join(' ').toStdString();
    EXPECT_TRUE(transport.requests().empty());
  }

  // A named list is looked up first; an unknown one stops the capture.
  FakeTransport transport;
  transport.reply(
      R"({"status":200,"body":{"data":[{"id":"c0000001","title":"Errands","kind":"list"}]}})");
  // When --list is given twice the last one counts: the error names Chores, not x. The single
  // request checked below is the lookup, so no task was posted.
  EXPECT_EQ(outcome(captureCommand(Recorder().reconcile()),
                    {"T", "--list", "x", "--list", "Chores"}, transport)
                .error,
            "No list, area or project is named Chores.");
  EXPECT_EQ(transport.requests().size(), 1u);
}

TEST(Capture, SendAndAfterWrite) {
  FakeTransport transport;
  // A reply without `data` still gives a document with that key, set to null, so readers of the
  // answer can rely on finding it.
  transport.reply(R"({"status":200,"body":{"meta":{}}})");
  EXPECT_EQ(
      runTask(captureSend("POST", "/tasks", QByteArray("[1]"), transport)),
      "{\"data\":null}");
  // "[1]" is valid JSON but not an object, so the request goes out without a body. Text that does
  // not parse, such as "{" below, throws before sending, which leaves the count at one.
  EXPECT_FALSE(
      nlohmann::json::parse(transport.requests()[0].line).contains("body"));
  EXPECT_THROW(
      (void)runTask(captureSend("POST", "/tasks", QByteArray("{"), transport)),
      core::Error);
  EXPECT_EQ(transport.requests().size(), 1u);

  int changes = 0;
  // Context object of the connection. It is declared after `changes` and so destroyed first, which
  // disconnects the lambda before the counter it refers to is gone.
  QObject observer;
  QObject::connect(&core::AppEvents::shared(),
                   &core::AppEvents::libraryDidChange, &observer,
                   [&] { ++changes; });
  QTemporaryDir data;
  engine::LibraryLocation location;
  // Points the data folder at the temporary directory, so the reminder settings are looked up
  // there and not among the user's own files.
  location.environment.insert("XDG_DATA_HOME", data.path());
  location.libraryNamespace = "0123456789abcdef01234567";
  // No settings file exists yet, so there is no notice, but the change signal is still sent once.
  EXPECT_EQ(runTask(captureAfterWrite(transport, location)), std::nullopt);
  EXPECT_EQ(changes, 1);

  // The reminder notice of the library's service: its settings do not read
  // here, and a build tree has no notification centre to schedule with.
  const QString settings =
      data.filePath("Orvanta/Reminders/0123456789abcdef01234567.json");
  const QString notice = QStringLiteral(
      "Task changes saved. Open Orvanta on this computer to check reminders. "
      "Do not repeat the task change.");
  // Two ways to the same notice: a document that does not parse, and valid settings with reminders
  // enabled.
  for (const QByteArray& document :
       {QByteArray("{"),
        QByteArray(R"({"enabled":true,"showTitles":false,"leadMinutes":15,)"
                   R"("overrides":{}})")}) {
    core::makeFolders(data.filePath("Orvanta/Reminders"));
    // Truncate replaces the document of the previous round, and the close below flushes the new
    // one to disk before the command reads it.
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(document);
    file.close();
    EXPECT_EQ(runTask(captureAfterWrite(transport, location)), notice);
    // The command line drops it.
    EXPECT_NO_THROW(
        runTask(reconcileRemindersAfterCommand(transport, location)));
  }
  // Still the one request from the start of the test: neither the notice nor the reconciling asked
  // the engine for anything.
  EXPECT_EQ(transport.requests().size(), 1u);
}

TEST(LibraryCommands, AttachmentsCheckTheTaskBeforeTheirCommand) {
  const QByteArray found =
      R"({"status":200,"body":{"data":{"id":"abcdef12"}}})";
  const QByteArray missing =
      R"({"status":404,"body":{"error":{"message":"No task with that id."}}})";
  // Both variables are set so that the expected folder, /data/Orvanta/Attachments, shows
  // XDG_DATA_HOME taking precedence over HOME.
  QProcessEnvironment environment;
  environment.insert("HOME", "/home/u");
  environment.insert("XDG_DATA_HOME", "/data");
  engine::LibraryLocation location;
  location.environment = environment;
  location.libraryNamespace = "0123456789abcdef01234567";
  // A case with a reply expects exactly one request, the lookup of the task. Commands that change
  // attachments, add and remove, look it up with ?source=live, while list and export use the plain
  // path. An ID in upper case is accepted here and lowered for the path, unlike in the get
  // command.
  const struct {
    QStringList arguments;
    std::optional<QByteArray> reply;  // none: no request
    std::string path;
    std::string error;  // none: the command ran
  } cases[] = {
      {{"list", "ABCDEF12"}, found, "/api/v1/tasks/abcdef12", ""},
      {{"export", "abcdef12", "/tmp/x"}, found, "/api/v1/tasks/abcdef12", ""},
      {{"add", "abcdef12", "a.png"},
       found,
       "/api/v1/tasks/abcdef12?source=live",
       ""},
      {{"remove", "Abcdef12", "1"},
       found,
       "/api/v1/tasks/abcdef12?source=live",
       ""},
      {{"add", "abcdef12", "a.png"},
       missing,
       "/api/v1/tasks/abcdef12?source=live",
       "No task with that id."},
      {{"list", "abcdef1"}, {}, "", "Provide an eight-character task ID."},
      {{"remove", "abcdefgh"}, {}, "", "Provide an eight-character task ID."},
      // Everything else is the command's own to answer.
      {{"list"}, {}, "", ""},
      {{"help"}, {}, "", ""},
      {{"bogus", "ABCDEF1"}, {}, "", ""},
      {{}, {}, "", ""},
  };
  for (const auto& c : cases) {
    FakeTransport transport;
    if (c.reply) transport.reply(*c.reply);
    std::vector<std::string> ran;
    const Command command = attachmentsCommand(
        [&ran](QStringList arguments, QString libraryNamespace,
               QString directory,
               const GuiServices&) -> QCoro::Task<QByteArray> {
          ran.push_back(
              (arguments.join(' ') + "|" + libraryNamespace + "|" + directory)
                  .toStdString());
          co_return QByteArrayLiteral("{\"attachments\":[]}");
        },
        {});
    const std::string what = c.arguments.join(' ').toStdString();
    const Outcome r = outcome(command, c.arguments, transport, location);
    EXPECT_EQ(r.error, c.error) << what;
    ASSERT_EQ(transport.requests().size(), c.reply ? 1u : 0u) << what;
    if (c.reply) {
      EXPECT_EQ(nlohmann::json::parse(transport.requests()[0].line)["path"],
                c.path);
    }
    if (c.error.empty()) {
      EXPECT_EQ(r.output, "{\"attachments\":[]}");
      // `what` holds the arguments as typed, so ABCDEF12 must reach the inner command unchanged
      // even though the lookup used abcdef12.
      EXPECT_EQ(
          ran,
          std::vector<std::string>{
              what + "|0123456789abcdef01234567|/data/Orvanta/Attachments"});
    } else {
      // A bad ID or a task the engine does not find must stop the command before the inner part
      // runs.
      EXPECT_TRUE(ran.empty()) << what;
    }
  }

  // The images subsystem's command, after the checks.
  FakeTransport transport;
  EXPECT_EQ(outcome(attachmentsCommand(runAttachments, {}), {"list", "abcdef1"},
                    transport)
                .error,
            "Provide an eight-character task ID.");
  // The GUI services are empty here, which is enough because help neither draws nor decodes an
  // image.
  const Outcome help =
      outcome(attachmentsCommand(runAttachments, {}), {"help"}, transport);
  ASSERT_TRUE(help.output) << help.error;
  EXPECT_NE(help.output->find("attachments list TASK"), std::string::npos);
}

TEST(LibraryCommands, PostcardChecksItsDayAndWritesItsPngToANewFile) {
  RealEngine real;
  engine::ZorvilBackend& backend = real.backend();
  std::vector<std::string> days;
  // Records the day on each call, so the tests can see both which day was resolved and whether the
  // checks let the command get this far.
  const MakePostcard make = [&days](const std::string& day,
                                    const engine::LibrarySnapshot& snapshot) {
    // The command must hand over a snapshot with the archive already loaded.
    EXPECT_TRUE(snapshot.archiveLoaded());
    days.push_back(day);
    return Postcard{.date = day, .completed = 3};
  };
  // The drawing is replaced by readable text carrying the date, so the file's contents show which
  // card was drawn. Image decoding plays no part in this command.
  const GuiServices gui{
      .postcardPng =
          [](const Postcard& card) {
            return QByteArray::fromStdString("PNG " + card.date);
          },
      .decodeImage = {}};
  const Command postcard = postcardCommand(make, gui);
  const auto card = [](const std::string& day) {
    return R"({"date":")" + day + R"(","completed":3})";
  };

  const Outcome today = outcome(postcard, {}, backend);
  ASSERT_TRUE(today.output) << today.error;
  ASSERT_EQ(days.size(), 1u);
  // Takes today's key from the command itself, so the test need not repeat how the command decides
  // what day it is.
  const std::string day = days[0];
  EXPECT_EQ(today.output, card(day));
  EXPECT_EQ(outcome(postcard, {"2025-01-07"}, backend).output,
            card("2025-01-07"));
  EXPECT_EQ(outcome(postcard, {QString::fromStdString(day)}, backend).output,
            card(day));

  // The key is turned into a UTC instant, where 24 hours is always one calendar day: 2025-01-07
  // would give 2025-01-08. This is the nearest day that must be refused.
  const std::string tomorrow =
      engine::utcDayKey(*engine::dateFromDayKey(day) + absl::Hours(24));
  const std::string badDay = "Use a valid YYYY-MM-DD date through today.";
  const std::string usage = "Use postcard [YYYY-MM-DD] [--png FILE].";
  // A first argument other than --png is judged as a day before the rest is looked at, so "--PNG
  // x" and "--file a" report a bad date. The usage text appears when the day is fine or absent but
  // what follows is malformed.
  const struct {
    QStringList arguments;
    std::string error;
  } refusals[] = {
      {{QString::fromStdString(tomorrow)}, badDay},
      {{"2026-02-30"}, badDay},
      {{"2025-1-7"}, badDay},
      {{"2025-01-07x"}, badDay},
      {{""}, badDay},
      {{"--PNG", "x"}, badDay},
      {{"2025-01-07", "extra"}, usage},
      {{"--png"}, usage},
      {{"2025-01-07", "--png"}, usage},
      {{"--png", "a", "b"}, usage},
      {{"--file", "a"}, badDay},
  };
  // Cleared so that the check after the loop proves no refused call built a postcard.
  days.clear();
  for (const auto& c : refusals) {
    EXPECT_EQ(outcome(postcard, c.arguments, backend).error, c.error)
        << c.arguments.join(' ').toStdString();
  }
  EXPECT_TRUE(days.empty());

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("card.png");
  EXPECT_EQ(outcome(postcard, {"2025-01-07", "--png", file}, backend).output,
            card("2025-01-07"));
  const auto contents = [&file] {
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  };
  EXPECT_EQ(contents(), "PNG 2025-01-07");
  // An existing file is never overwritten: the second run fails, and the contents read afterwards
  // are still those of the first card.
  EXPECT_EQ(outcome(postcard, {"--png", file}, backend).error,
            "open failed: File exists");
  EXPECT_EQ(contents(), "PNG 2025-01-07");

  // Until the postcard and its drawing land, after the checks.
  EXPECT_EQ(outcome(postcardCommand(postcardNotAvailable, gui), {"2026-02-30"},
                    backend)
                .error,
            badDay);
  EXPECT_EQ(
      outcome(postcardCommand(postcardNotAvailable, gui), {}, backend).error,
      "The postcard command is not available yet.");
  const QString undrawn = dir.filePath("undrawn.png");
  // Without a drawing function the command refuses --png, and the check below makes sure it leaves
  // no empty file behind.
  EXPECT_EQ(
      outcome(postcardCommand(make, {}), {"--png", undrawn}, backend).error,
      "The postcard command is not available yet.");
  EXPECT_FALSE(QFile::exists(undrawn));
}

// The commands against the real engine, over the starter library.
TEST(LibraryCommands, AgainstTheRealEngine) {
  RealEngine real;
  engine::ZorvilBackend& backend = real.backend();
  const auto add = [&](const char* title) {
    return runTask(
        backend.sendRequest(QStringLiteral("/tasks"), QStringLiteral("POST"),
                            nlohmann::ordered_json{{"title", title}}));
  };
  (void)add("Buy milk");
  (void)add("Call Anna");

  // Answers the titles in output order. A failure becomes a single entry starting with "error: ",
  // so both outcomes can be compared as a list of strings.
  const auto titles = [&](QStringList arguments) {
    const Outcome r = outcome(viewCommand(), std::move(arguments), backend);
    std::vector<std::string> out;
    if (!r.output) return std::vector<std::string>{"error: " + r.error};
    for (const auto& task : nlohmann::json::parse(*r.output)) {
      out.push_back(task.at("title").get<std::string>());
    }
    return out;
  };
  EXPECT_EQ(titles({"inbox"}),
            (std::vector<std::string>{"Buy milk", "Call Anna"}));
  // The second argument is the sort order, and a view can also be named as folder: followed by an
  // ID.
  EXPECT_EQ(titles({"inbox", "title"}),
            (std::vector<std::string>{"Buy milk", "Call Anna"}));
  EXPECT_EQ(titles({"folder:a0000001", "natural"}),
            (std::vector<std::string>{"Buy milk", "Call Anna"}));
  EXPECT_EQ(titles({}), std::vector<std::string>{});
  // An unknown list is reported when it stands alone, but together with a bad sort order the sort
  // order is reported first. Orders are matched with their case, so "Natural" fails where
  // "natural" works.
  EXPECT_EQ(titles({"quadrant"}),
            std::vector<std::string>{"error: Unknown list."});
  EXPECT_EQ(titles({"quadrant", "Natural"}),
            std::vector<std::string>{"error: Unknown sort order."});
  EXPECT_EQ(titles({"folder:0000abcd"}),
            std::vector<std::string>{"error: Unknown folder."});

  // The ID is well formed and passes the command's own check, so this message is the engine's
  // answer to the lookup.
  const Outcome missing = outcome(getCommand(), {"0000abcd"}, backend);
  EXPECT_EQ(missing.error, "No task with that id.");
  const Outcome projects = outcome(projectsCommand(), {}, backend);
  ASSERT_TRUE(projects.output) << projects.error;
  EXPECT_TRUE(nlohmann::json::parse(*projects.output).is_array());
  const Outcome migrated = outcome(migrateCommand(), {}, backend);
  ASSERT_TRUE(migrated.output) << migrated.error;
  EXPECT_TRUE(nlohmann::json::parse(*migrated.output).contains("migrated_ids"));
}

}  // namespace
}  // namespace orvanta::cli
