/*
 * Exercises the program's entry points in process: choosing a mode, decoding images, writing and
 * holding a code on the clipboard, forming JSON error lines, and running whole commands. The
 * command tests share a fixture that starts the program over a fake engine executable and a
 * throwaway home, and gathers the exit status with both output streams. A test prepares the fake's
 * answers and, where needed, a library file before it runs a command, then reads the engine starts
 * the fake recorded to see how far the command got.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cerrno>
#include <stdexcept>

#include "core/async.h"
#include "engine/backend_error.h"
#include "engine/location.h"
#include "main/clipboard_holder.h"
#include "main/gui_services.h"
#include "main/program.h"
#include "main/qt_clipboard.h"
#include "sync/link_failure.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_zorvil_api.h"
#include "testing/run_task.h"

namespace orvanta::main {
namespace {

using orvanta::testing::FakeZorvilApi;
using orvanta::testing::runTask;

// The escapes are the UTF-8 bytes of the right single quotation mark. A hex escape takes in as
// many hex digits as follow it; the last one ends at "t" because that is no hex digit.
const QByteArray kHelperProblem =
    "{\"error\":\"Orvanta couldn\xE2\x80\x99t locate the Zorvil helper. "
    "Reinstall the app to continue.\"}\n";
// Only the beginning of the usage document is fixed here. The tests pair it with the closing "]}"
// and a count of one newline, so the list of commands can grow without touching them.
const QByteArray kUsagePrefix = "{\"usage\":[\"view [today|";

TEST(Mode, OnlyAnExactFirstArgumentSwitches) {
  // The near misses fall back to the window: wrong case, a single dash, a trailing space, an empty
  // word, and a switch in second place. When both switches are given the first decides, so "--mcp
  // --cli" is the agent server.
  const struct {
    QStringList arguments;
    Mode mode;
  } cases[] = {
      {{}, Mode::window},
      {{"--cli"}, Mode::commandLine},
      {{"--cli", "view", "today"}, Mode::commandLine},
      {{"--mcp"}, Mode::agentServer},
      {{"--mcp", "--cli"}, Mode::agentServer},
      {{"--CLI"}, Mode::window},
      {{"-cli"}, Mode::window},
      {{"--cli "}, Mode::window},
      {{""}, Mode::window},
      {{"--foo", "--cli", "view"}, Mode::window},
      {{"view", "--mcp"}, Mode::window},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modeOf(c.arguments), c.mode)
        << c.arguments.join(' ').toStdString();
  }
}

TEST(GuiServices, OnlyThePostcardDraws) {
  EXPECT_TRUE(drawsImages({"--cli", "postcard"}));
  EXPECT_TRUE(drawsImages({"--cli", "postcard", "--png", "a.png"}));
  EXPECT_FALSE(drawsImages({"--cli", "view"}));
  // The last three cases show that both words are needed, each in its place: "--cli" alone,
  // "postcard" after another switch, and "postcard" without a switch do not count.
  EXPECT_FALSE(drawsImages({"--cli"}));
  EXPECT_FALSE(drawsImages({"--mcp", "postcard"}));
  EXPECT_FALSE(drawsImages({"postcard"}));
}

// The buffer writes straight into `bytes`, so no file is needed. The checks are EXPECT because a
// fatal assertion returns without a value, which a function with a result cannot do.
QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  EXPECT_TRUE(buffer.open(QIODevice::WriteOnly));
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes;
}

TEST(GuiServices, DecodesImagesIntoThumbnailsAndRefusesTheRest) {
  QImage wide(1000, 500, QImage::Format_RGB32);
  wide.fill(Qt::red);
  const auto png = decodeImage(encoded(wide, "png"));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->format, "png");
  // The longer side is brought down to 320 and the other follows: 1000 x 500 times 0.32 is 320 x
  // 160.
  EXPECT_EQ(png->thumbnail, QSize(320, 160));
  QImage small(40, 30, QImage::Format_RGB32);
  small.fill(Qt::blue);
  const auto jpeg = decodeImage(encoded(small, "jpeg"));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->format, "jpeg");
  // An image already within the bound keeps its size; it is not enlarged.
  EXPECT_EQ(jpeg->thumbnail, QSize(40, 30));
  EXPECT_FALSE(decodeImage("just some text"));
  EXPECT_FALSE(decodeImage(""));
  // A PNG's signature and header chunk take 33 bytes, so 60 bytes still tell the size but lack the
  // full pixel data. A readable header alone must not count as an image.
  EXPECT_FALSE(decodeImage(encoded(wide, "png").left(60)));
  EXPECT_TRUE(processGuiServices().decodeImage);
}

// Damaged images: nothing, or a thumbnail within bounds; never a crash.
TEST(GuiServices, DamagedImagesDecodeOrNot) {
  QImage image(400, 90, QImage::Format_ARGB32);
  image.fill(Qt::green);
  const QByteArray sources[] = {encoded(image, "png"), encoded(image, "jpeg"),
                                encoded(image, "bmp")};
  // The fixed seed makes a failing round repeatable. Rounds go through the sources in turn: 0 is
  // png, 1 jpeg, 2 bmp, 3 png again.
  QRandomGenerator random(66);
  for (int round = 0; round < 400; ++round) {
    QByteArray bytes = sources[round % std::size(sources)];
    const int damage = 1 + static_cast<int>(random.bounded(8));
    for (int i = 0; i < damage; ++i) {
      const auto at = static_cast<qsizetype>(random.bounded(bytes.size()));
      // Three kinds of damage: overwrite one byte, cut the rest off, or insert a run of 1 to 16
      // equal bytes.
      switch (random.bounded(3)) {
        case 0:
          bytes[at] = static_cast<char>(random.bounded(256));
          break;
        case 1:
          bytes.truncate(at);
          break;
        default:
          bytes.insert(at, QByteArray(1 + random.bounded(16),
                                      static_cast<char>(random.bounded(256))));
      }
      // A cut at position 0 leaves nothing, and the next turn would then have no position to pick
      // from.
      if (bytes.isEmpty()) break;
    }
    const auto decoded = decodeImage(bytes);
    // Either result is accepted, because a small change can leave an image readable. What does
    // decode must still name a format and fit the thumbnail bound.
    if (decoded) {
      EXPECT_FALSE(decoded->format.isEmpty());
      EXPECT_LE(decoded->thumbnail.width(), 320);
      EXPECT_LE(decoded->thumbnail.height(), 320);
    }
  }
}

TEST(QtClipboard, PutsTextImagesAndTheirEntriesOnTheSystemClipboard) {
  QtClipboard clipboard;
  QClipboard* system = QGuiApplication::clipboard();
  clipboard.writeSecret("OV1-code");
  // A write replaces the clipboard's data object, so the pointer is fetched again after each write
  // instead of being reused.
  const QMimeData* data = system->mimeData();
  EXPECT_EQ(data->text(), "OV1-code");
  // Clipboard managers that know this format, such as KDE's, keep entries marked "secret" out of
  // their history.
  EXPECT_EQ(data->data("x-kde-passwordManagerHint"), "secret");
  EXPECT_FALSE(data->hasImage());

  QImage picture(3, 2, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
  ASSERT_TRUE(picture.save(&buffer, "PNG"));
  clipboard.writeImage(png, QUrl::fromLocalFile("/tmp/picture.png"));
  data = system->mimeData();
  // The image must replace the secret completely: neither its text nor its password hint may
  // remain beside the picture.
  EXPECT_FALSE(data->hasFormat("text/plain"));
  EXPECT_TRUE(data->data("x-kde-passwordManagerHint").isEmpty());
  EXPECT_EQ(qvariant_cast<QImage>(data->imageData()).size(), QSize(3, 2));
  EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile("/tmp/picture.png")});

  clipboard.clear();
  data = system->mimeData();
  // Platforms differ in how they report an empty clipboard, so no data object and one without
  // formats both pass.
  EXPECT_TRUE(data == nullptr || data->formats().isEmpty());
}

// The holder keeps the code for two minutes, then clears it; another
// owner ends it at once, and then nothing is cleared.
TEST(ClipboardHolder, KeepsTheCodeUntilItsTimeOrAnotherOwner) {
  for (const bool takenAway : {false, true}) {
    SCOPED_TRACE(takenAway ? "taken away" : "kept");
    testing::FakeClipboard clipboard;
    core::FakeClock clock;
    clipboard.writeSecret("OV1-code");
    bool ended = false;
    // Declared after the clipboard, the clock and `ended`, which the coroutine refers to, so it is
    // destroyed before them.
    QObject context;
    core::spawn(&context, [&]() -> QCoro::Task<> {
      co_await keepClipboard(clipboard, clock);
      ended = true;
    });
    clock.advance(absl::Seconds(30));
    if (takenAway) clipboard.owned = false;
    // 30 + 89 = 119 seconds, one short of the two minutes: the undisturbed holder must still be
    // waiting, the one that lost the clipboard must have finished.
    clock.advance(absl::Seconds(89));
    QCoreApplication::processEvents();
    EXPECT_EQ(ended, takenAway);
    // The one event is the write of the secret above; nothing has been cleared yet in either case.
    ASSERT_EQ(clipboard.events.size(), 1u);
    // This second completes the 120.
    clock.advance(absl::Seconds(1));
    QCoreApplication::processEvents();
    EXPECT_TRUE(ended);
    // A holder that ends early must not leave its two-minute sleep behind on the clock.
    EXPECT_EQ(clock.sleepers(), 0u);
    if (takenAway) {
      EXPECT_EQ(clipboard.events.size(), 1u);
    } else {
      ASSERT_EQ(clipboard.events.size(), 2u);
      EXPECT_TRUE(std::holds_alternative<testing::FakeClipboard::Cleared>(
          clipboard.events.back()));
    }
  }
}

TEST(ErrorLine, DescriptionAndTheCodeOfASyncFailure) {
  EXPECT_EQ(errorLine(std::make_exception_ptr(engine::BackendError(
                "Provide an eight-character task ID.", 0))),
            "{\"error\":\"Provide an eight-character task ID.\"}\n");
  // Only this failure adds a "code" field; the backend error above and the plain exception below
  // give a description alone. The code is a text of its own, "archive_missing" for `missingFiles`,
  // and not the enumerator's name.
  EXPECT_EQ(
      errorLine(std::make_exception_ptr(
          sync::LinkFailure(sync::LinkFailure::Case::missingFiles))),
      "{\"error\":\"A local list file is missing. Sync has stopped to protect "
      "the other copies.\",\"code\":\"archive_missing\"}\n");
  // Slashes escaped, quotes and control characters as JSON escapes.
  EXPECT_EQ(
      errorLine(std::make_exception_ptr(std::runtime_error("a/b \"c\"\n"))),
      "{\"error\":\"a\\/b \\\"c\\\"\\n\"}\n");
}

struct Outcome {
  // No expected status is -1, so a run that never delivered one cannot pass for a finished
  // command.
  int status = -1;
  QByteArray output;
  QByteArray error;
};

class StartProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    home_ = root_.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home_));
  }

  // Runs the program with a HOME of its own and no XDG_DATA_HOME or library
  // variables, with `engine` as its engine program.
  Outcome run(const QStringList& arguments,
              const QString& engine = FakeZorvilApi::executable(),
              int agentInput = 0) {
    // The fake is written anew on each run, which lets a test change its answers between two runs.
    fake_.write();
    QProcessEnvironment env = fake_.environment();
    env.insert("HOME", home_);
    Outcome result;
    // The two writers append to `result` by reference. That holds because runTask gives back the
    // finished status before this function returns. Engine and input default to the fake and to
    // descriptor 0; a test passes others to go without an engine or to end the agent's input.
    ProgramContext context{
        .environment = env,
        .engine = engine,
        .writeOutput = [&](const QByteArray& b) { result.output += b; },
        .writeError = [&](const QByteArray& b) { result.error += b; },
        .gui = {},
        .agentInput = agentInput,
        .agentOutput = 1,
    };
    result.status = runTask(startProgram(arguments, context));
    return result;
  }

  void makeDefaultLibrary() {
    // This is where user data goes under HOME when XDG_DATA_HOME is not set, so the path depends
    // on run() supplying `home_` as HOME.
    const QString folder = home_ + "/.local/share/Orvanta/Lists";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + "/tasks.jsonl");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is flushed and closed when `file` goes out of scope, before the test starts the
    // program.
    file.write(engine::starterLibrary());
  }

  // Must stay ahead of `fake_`, whose initializer uses its path: members are initialized in the
  // order they are declared.
  QTemporaryDir root_;
  QString home_;
  FakeZorvilApi fake_{root_.path()};
};

TEST_F(StartProgram, NoEngineAndNoDefaultLibrary) {
  const QString missing = root_.filePath("no-such-engine");
  for (const QStringList& arguments :
       {QStringList{"--cli"}, QStringList{"--cli", "help"},
        QStringList{"--cli", "nonsense"}, QStringList{"--cli", "view"}}) {
    // Even "help" and a word that is no command get the helper's problem, so the missing engine is
    // reported before the command is looked at.
    const Outcome r = run(arguments, missing);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, kHelperProblem) << arguments.join(' ').toStdString();
    EXPECT_EQ(r.error, "");
  }
  // Things imports run without a usable library.
  const Outcome things = run({"--cli", "things", "--summary"}, missing);
  // Status 1 again, but for the import's own reason. The text is what shows that it got past the
  // missing engine.
  EXPECT_EQ(things.status, 1);
  EXPECT_EQ(things.output,
            "{\"error\":\"Things 3 isn’t set up on this computer. Pass "
            "--database PATH.\"}\n");
  EXPECT_EQ(things.error, "");
}

// The follow-up switch needs no engine; the weather command's own
// refusals come before any request.
TEST_F(StartProgram, WeatherFollowupsWithoutAnEngine) {
  // With a library in the default place the run reaches the command itself although the engine is
  // missing; without one it would stop at the helper's problem, as in the test above.
  makeDefaultLibrary();
  const QString missing = root_.filePath("no-such-engine");
  Outcome r =
      run({"--cli", "weather", "followups", "status", "extra"}, missing);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "{\"error\":\"Use weather followups status, enable or "
            "disable.\"}\n");
  r = run({"--cli", "weather", "followups", "enable"}, missing);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "{\"enabled\":true,\"released\":[],\"failures\":[]}\n");
  // The settings file in the fresh home shows that the switch was stored and not just reported.
  EXPECT_TRUE(QFile::exists(home_ + "/.config/Orvanta/Orvanta.conf"));
  // One thing is wrong in each round: month 13 is out of range with a good condition, and month 3
  // is good but "Rain" is capitalized, so conditions are matched by exact case.
  for (const char* month : {"13", "3"}) {
    r = run({"--cli", "weather", "add", month,
             month == std::string("3") ? "Rain" : "rain", "2950159", "Walk"},
            missing);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
              "{\"error\":\"Give the rule a title, month, condition and "
              "city.\"}\n");
  }
}

TEST_F(StartProgram, TheLocationComesFromTheEngineWhenThereIsNoDefaultFile) {
  // An engine without a configuration of its own: the default folder.
  fake_.answerPaths(R"({"configured":false,"partial":false})");
  Outcome r = run({"--cli"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output.startsWith(kUsagePrefix)) << r.output.toStdString();
  EXPECT_TRUE(r.output.endsWith("]}\n"));
  EXPECT_EQ(r.output.count('\n'), 1);
  EXPECT_EQ(r.error, "");

  fake_.answerPaths(R"({"configured":true,"partial":true,"file":"/x.jsonl"})");
  // "partial" outweighs both "configured" and the file named beside it, and refuses even "help",
  // which needs no library content.
  r = run({"--cli", "help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "{\"error\":\"Your Zorvil configuration is incomplete. Set a "
            "directory or both file paths, then reopen Orvanta.\"}\n");

  // Only the lookup ran: a command that fails before any request starts no
  // engine.
  for (const auto& start : fake_.starts()) {
    EXPECT_EQ(start.argv, QStringList{"--paths-json"});
  }
}

TEST_F(StartProgram, ASmartListThatIsNotStoredStartsNoEngine) {
  makeDefaultLibrary();
  for (const char* word : {"show", "remove"}) {
    // The id has the usual form of a UUID, but no list was stored in this fresh home, so the
    // answer is "not found" for showing and removing alike.
    const Outcome r = run(
        {"--cli", "smart-lists", word, "1b4e28ba-2fa1-11d2-883f-0016d3cca427"});
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.output, "{\"error\":\"Smart List not found.\"}\n") << word;
    EXPECT_EQ(r.error, "");
  }
  // Only the location's lookup ran, never a serving engine.
  for (const auto& start : fake_.starts()) {
    EXPECT_EQ(start.argv, QStringList{"--paths-json"});
  }
}

TEST_F(StartProgram, CommandLineOutcomesGoToStandardOutput) {
  makeDefaultLibrary();
  const QByteArray unknown = "{\"error\":\"Use --cli help for commands.\"}\n";
  // Words after "help" are ignored, while "tools" and "get" with a word too many count as unknown
  // commands, as do "-h" and the capitalized "View". "get a" has the right number of words, so it
  // reaches the check of the ID and gets that message instead.
  const struct {
    QStringList arguments;
    int status;
    QByteArray output;  // empty: the usage document
  } cases[] = {
      {{"--cli"}, 0, {}},
      {{"--cli", "help", "extra"}, 0, {}},
      {{"--cli", "--help"}, 0, {}},
      {{"--cli", "-h"}, 1, unknown},
      {{"--cli", "View", "today"}, 1, unknown},
      {{"--cli", "get", "a", "b"}, 1, unknown},
      {{"--cli", "tools", "x"}, 1, unknown},
      {{"--cli", "get", "a"},
       1,
       "{\"error\":\"Provide an eight-character task ID.\"}\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments.join(' ').toStdString();
    if (c.output.isEmpty()) {
      EXPECT_TRUE(r.output.startsWith(kUsagePrefix));
      EXPECT_TRUE(r.output.endsWith("]}\n"));
      EXPECT_EQ(r.output.count('\n'), 1);
    } else {
      EXPECT_EQ(r.output, c.output);
    }
    EXPECT_EQ(r.error, "");
  }
}

TEST_F(StartProgram, ApiEndsWithTheEnginesStatusAndPrintsNothing) {
  makeDefaultLibrary();
  // Status 3 is neither the 0 nor the 1 that the program's own outcomes use in these tests, so it
  // can only have come from the engine.
  fake_.addStep({.exit = FakeZorvilApi::Exit::beforeAnswer, .exitStatus = 3});
  // The engine reads this process's own standard input: one line on it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The pipe's buffer takes the three bytes without a reader. Closing the write end afterwards
  // lets the engine see the end of input after that line.
  ASSERT_EQ(::write(fds[1], "{}\n", 3), 3);
  ::close(fds[1]);
  // Descriptor 0 is swapped for the pipe because a child process inherits it. The original is put
  // back right after the run and before the checks, so a failed check cannot leave later tests
  // with the wrong input.
  const int saved = ::dup(0);
  ASSERT_GE(::dup2(fds[0], 0), 0);
  ::close(fds[0]);
  const Outcome r = run({"--cli", "api"});
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error, "");
  ASSERT_FALSE(fake_.starts().empty());
  // The last start is the one that served the line; a lookup of the location may come before it.
  EXPECT_EQ(fake_.starts().back().argv, QStringList{"--stdio"});
  EXPECT_EQ(fake_.lines(), QList<QByteArray>{"{}"});
}

TEST_F(StartProgram, AgentModeReportsOnStandardError) {
  makeDefaultLibrary();
  // The slash in "read/write" appears as "\/" because the error line escapes slashes.
  const QByteArray badFlags =
      "{\"error\":\"Choose --read-only, --propose-only, or omit the flag for "
      "read\\/write.\"}\n";
  // The two access flags exclude each other. "--cli" after "--mcp" is not a second mode but an
  // unknown flag, since the mode was settled by the first word.
  const struct {
    QStringList arguments;
    int status;
    QByteArray error;
  } cases[] = {
      {{"--mcp", "--read-only", "--propose-only"}, 1, badFlags},
      {{"--mcp", "--verbose"}, 1, badFlags},
      {{"--mcp", "--cli"}, 1, badFlags},
      // Served until the (empty) input ended.
      {{"--mcp"}, 0, ""},
      {{"--mcp", "--read-only"}, 0, ""},
      {{"--mcp", "--propose-only"}, 0, ""},
  };
  // Reading /dev/null reports the end of input at once, so a served run ends by itself. It has no
  // contents to use up, so one descriptor does for the whole table.
  const int empty = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(empty, 0);
  for (const auto& c : cases) {
    const Outcome r = run(c.arguments, FakeZorvilApi::executable(), empty);
    EXPECT_EQ(r.status, c.status) << c.arguments.join(' ').toStdString();
    // Problems go to standard error in this mode because standard output carries the protocol's
    // messages.
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error, c.error);
  }
  ::close(empty);
}

TEST_F(StartProgram, StoppingTheEngineWaitsUntilItHasEnded) {
  // This test goes around run(), so it has to write the fake itself before starting an engine.
  fake_.write();
  engine::LibraryLocation location;
  location.environment = fake_.environment();
  engine::ZorvilBackend backend(location, FakeZorvilApi::executable());
  // One answered exchange: the engine runs and has recorded its start.
  (void)runTask(backend.exchangeLine("{}"));
  ASSERT_EQ(fake_.starts().size(), 1u);
  const auto pid = static_cast<pid_t>(fake_.starts().front().pid);
  // Signal 0 delivers nothing; it only tests whether the process exists.
  ASSERT_EQ(kill(pid, 0), 0);

  runTask(stopEngine(backend));
  // Ended and reaped: the id names no process any more.
  EXPECT_EQ(kill(pid, 0), -1);
  // A process that has ended but was not yet waited for would still be found by signal 0. ESRCH
  // therefore shows that stopEngine also collected it.
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace orvanta::main
