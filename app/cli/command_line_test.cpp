#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>

#include "engine/backend_error.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"

namespace orvanta::cli {
namespace {

using orvanta::testing::runTask;

// The usage document, byte for byte.
const QByteArray kUsage =
    "{\"usage\":[\"view "
    "[today|upcoming|next|anytime|inbox|someday|waiting|delegated|logbook|"
    "agenda|quadrants|outline|repeat|archive|folder:ID] "
    "[natural|deadlines|oldest|priority|title]\","
    "\"capture TITLE [--list NAME] [--start YYYY-MM-DD[THH:MM]]\","
    "\"get ID\","
    "\"migrate cancelled-checklist-items\","
    "\"settings [set KEY VALUE]\","
    "\"projects\","
    "\"api\","
    "\"attachments --help\","
    "\"postcard [YYYY-MM-DD] [--png FILE]\","
    "\"sync --help\","
    "\"smart-lists --help\","
    "\"weather --help\","
    "\"reminders --help\","
    "\"things [--database PATH] [--logbook none|all|YEAR[,YEAR\xE2\x80\xA6]] "
    "[--summary]\","
    "\"tools\","
    "\"tool NAME [JSON|-]\","
    "\"mcp-config [--read-only|--propose-only]\","
    "\"--mcp [--read-only|--propose-only] (instead of --cli)\"]}";

// Must equal the text runCommandLine throws when nothing matches.
const QString kUnknown = QStringLiteral("Use --cli help for commands.");
// Any text would do; finding it again in the error shows that the location's problem is passed on
// word for word.
const QString kProblem = QStringLiteral("The library is somewhere else.");

// A command that was started, with the arguments it was given.
struct Ran {
  QString command;
  QStringList arguments;
  friend bool operator==(const Ran&, const Ran&) = default;
};
// Needs no content, since run() has already compared the output with kUsage.
struct Usage {
  friend bool operator==(const Usage&, const Usage&) = default;
};
// Keeps only the message; run() checks that the status is 0.
struct Failed {
  QString message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
using Outcome = std::variant<Ran, Usage, Failed>;

// Makes an outcome readable in a failed check, for example "ran get [a]".
std::string show(const Outcome& outcome) {
  if (const auto* ran = std::get_if<Ran>(&outcome)) {
    return "ran " + ran->command.toStdString() + " [" +
           ran->arguments.join(',').toStdString() + "]";
  }
  if (std::holds_alternative<Usage>(outcome)) return "usage";
  // Failed is the only alternative left here, so std::get cannot throw.
  return "failed: " + std::get<Failed>(outcome).message.toStdString();
}

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    auto record = [this](QString name) -> Command {
      // Captures name by copy, because the returned command outlives the call to record.
      return [this, name](QStringList arguments,
                          const engine::LibraryLocation& location,
                          engine::PairTransport& backend) {
        // Stores addresses, so run() can check that the very same objects were handed on and not
        // copies.
        given_ = {&location, &backend};
        // Recorded as soon as the command is called, before its task is awaited.
        ran_ = Ran{name, std::move(arguments)};
        return answer();
      };
    };
    // Each entry records the word typed for it, such as "smart-lists" for smartLists. The random
    // test relies on this when it compares the recorded name with the first argument.
    table_ = CommandTable{
        .view = record("view"),
        .capture = record("capture"),
        .get = record("get"),
        .projects = record("projects"),
        .migrate = record("migrate"),
        .postcard = record("postcard"),
        .attachments = record("attachments"),
        .api = record("api"),
        .settings = record("settings"),
        .reminders = record("reminders"),
        .sync = record("sync"),
        .weather = record("weather"),
        .smartLists = record("smart-lists"),
        .things = record("things"),
        .tools = record("tools"),
        .tool = record("tool"),
        .mcpConfig = record("mcp-config"),
    };
    unusable_.problem = kProblem;
  }

  // A separate coroutine, so the recording lambda stays a plain function and this frame refers to
  // nothing in the fixture.
  static QCoro::Task<QByteArray> answer() { co_return "{\"ran\":true}"; }

  // Runs the arguments once against the fixture's table, with the location chosen by usable, and
  // checks on the way what holds for each kind of outcome.
  Outcome run(const QStringList& arguments, bool usable) {
    // Without the reset, a command recorded by an earlier run would be taken for this one's.
    ran_.reset();
    try {
      const QByteArray output = runTask(runCommandLine(
          table_, arguments, usable ? usable_ : unusable_, backend_));
      if (ran_) {
        // The command's own output must come back unaltered.
        EXPECT_EQ(output, "{\"ran\":true}");
        EXPECT_EQ(given_.first, usable ? &usable_ : &unusable_);
        EXPECT_EQ(given_.second, &backend_);
        return *ran_;
      }
      // With no command recorded and nothing thrown, the usage is the only answer allowed.
      EXPECT_EQ(output, kUsage);
      return Usage{};
    } catch (const engine::BackendError& e) {
      // The recording commands never throw, so an error must mean that none was started. A test
      // that puts in a throwing command must leave ran_ empty, or this check fails.
      EXPECT_FALSE(ran_.has_value());
      EXPECT_EQ(e.status(), 0);
      return Failed{e.message()};
    }
  }

  CommandTable table_;
  // Left as constructed, with no problem set, so the location check lets every command through.
  engine::LibraryLocation usable_;
  engine::LibraryLocation unusable_;
  orvanta::testing::FakeTransport backend_;
  // Empty until a recording command is called.
  std::optional<Ran> ran_;
  // Describes the current run only when ran_ is set, because run() does not clear it.
  std::pair<const engine::LibraryLocation*, engine::PairTransport*> given_;
};

// The rows pair accepted argument counts with the nearest rejected ones: view takes two words but
// not three, get takes exactly one, and tool one or two. Others show that case matters, that help
// ignores further words, and that commands without a count rule receive their arguments untouched.
TEST_F(Dispatch, UsableLibrary) {
  const struct {
    QStringList arguments;
    Outcome outcome;
  } cases[] = {
      {{}, Usage{}},
      {{"help"}, Usage{}},
      {{"help", "extra"}, Usage{}},
      {{"--help"}, Usage{}},
      {{"--help", "view"}, Usage{}},
      {{"-h"}, Failed{kUnknown}},
      {{"Help"}, Failed{kUnknown}},
      {{""}, Failed{kUnknown}},
      {{"nonsense"}, Failed{kUnknown}},
      {{"--cli"}, Failed{kUnknown}},
      {{"view"}, Ran{"view", {}}},
      {{"view", "inbox", "title"}, Ran{"view", {"inbox", "title"}}},
      {{"view", "a", "b", "c"}, Failed{kUnknown}},
      {{"View", "today"}, Failed{kUnknown}},
      {{"capture"}, Failed{kUnknown}},
      {{"capture", "Buy milk", "--list", "Home"},
       Ran{"capture", {"Buy milk", "--list", "Home"}}},
      {{"get"}, Failed{kUnknown}},
      {{"get", "a"}, Ran{"get", {"a"}}},
      {{"get", "a", "b"}, Failed{kUnknown}},
      {{"projects"}, Ran{"projects", {}}},
      {{"projects", "extra", "words"}, Ran{"projects", {"extra", "words"}}},
      {{"migrate"}, Failed{kUnknown}},
      {{"migrate", "cancelled-checklist-items"},
       Ran{"migrate", {"cancelled-checklist-items"}}},
      {{"migrate", "checklists"}, Failed{kUnknown}},
      {{"migrate", "cancelled-checklist-items", "x"}, Failed{kUnknown}},
      {{"tools"}, Ran{"tools", {}}},
      {{"tools", "x"}, Failed{kUnknown}},
      {{"tool"}, Failed{kUnknown}},
      {{"tool", "list_tasks"}, Ran{"tool", {"list_tasks"}}},
      {{"tool", "list_tasks", "-"}, Ran{"tool", {"list_tasks", "-"}}},
      {{"tool", "list_tasks", "{}", "x"}, Failed{kUnknown}},
      {{"postcard", "--png"}, Ran{"postcard", {"--png"}}},
      {{"attachments"}, Ran{"attachments", {}}},
      {{"api", "ignored"}, Ran{"api", {"ignored"}}},
      {{"settings", "set", "k", "v"}, Ran{"settings", {"set", "k", "v"}}},
      {{"reminders", "status"}, Ran{"reminders", {"status"}}},
      {{"reminders", "background"}, Ran{"reminders", {"background"}}},
      {{"sync"}, Ran{"sync", {}}},
      {{"weather", "check"}, Ran{"weather", {"check"}}},
      {{"smart-lists", "--help"}, Ran{"smart-lists", {"--help"}}},
      {{"things", "--summary"}, Ran{"things", {"--summary"}}},
      {{"mcp-config", "--read-only", "x"},
       Ran{"mcp-config", {"--read-only", "x"}}},
  };
  for (const auto& c : cases) {
    // The streamed text is evaluated only when the check fails, so the second run() costs nothing
    // otherwise.
    EXPECT_EQ(run(c.arguments, true), c.outcome)
        << c.arguments.join(' ').toStdString() << " gave "
        << show(run(c.arguments, true));
  }
}

// The location is checked before names and counts, so help, "nonsense" and "get" without an ID all
// report the same problem. "background" counts only in this exact spelling after reminders or
// sync, while things runs with or without arguments.
TEST_F(Dispatch, UnusableLibraryLetsOnlyTheBackgroundCommandsAndThingsRun) {
  const struct {
    QStringList arguments;
    Outcome outcome;
  } cases[] = {
      {{}, Failed{kProblem}},
      {{"help"}, Failed{kProblem}},
      {{"--help"}, Failed{kProblem}},
      {{"nonsense"}, Failed{kProblem}},
      {{"get"}, Failed{kProblem}},
      {{"view"}, Failed{kProblem}},
      {{"reminders", "status"}, Failed{kProblem}},
      {{"reminders"}, Failed{kProblem}},
      {{"sync", "now"}, Failed{kProblem}},
      {{"Reminders", "background"}, Failed{kProblem}},
      {{"reminders", "Background"}, Failed{kProblem}},
      {{"reminders", "background", "--once"},
       Ran{"reminders", {"background", "--once"}}},
      {{"sync", "background"}, Ran{"sync", {"background"}}},
      {{"things"}, Ran{"things", {}}},
      {{"things", "--database", "/x.sqlite"},
       Ran{"things", {"--database", "/x.sqlite"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.arguments, false), c.outcome)
        << c.arguments.join(' ').toStdString() << " gave "
        << show(run(c.arguments, false));
  }
}

TEST_F(Dispatch, ACommandsFailureIsPassedOnUnchanged) {
  // Replaces one entry with a command that fails without recording itself, which run() needs in
  // order to accept the error.
  table_.get = [](QStringList, const engine::LibraryLocation&,
                  engine::PairTransport&) -> QCoro::Task<QByteArray> {
    throw engine::BackendError("Provide an eight-character task ID.", 0);
    // Never reached, but it makes the lambda a coroutine, so the error is thrown through the
    // awaited task and not by the call itself.
    co_return QByteArray();
  };
  EXPECT_EQ(run({"get", "x"}, true),
            Outcome(Failed{"Provide an eight-character task ID."}));
}

// Argument lists from the command words, near misses and random bytes.
TEST_F(Dispatch, RandomArgumentLists) {
  // Holds the command names, the words with a special meaning after them, and near misses such as
  // "VIEW", "-h" and the empty string.
  const QStringList words = {
      "view",        "capture",    "get",
      "projects",    "migrate",    "postcard",
      "attachments", "api",        "settings",
      "reminders",   "sync",       "weather",
      "smart-lists", "things",     "tools",
      "tool",        "mcp-config", "help",
      "--help",      "background", "cancelled-checklist-items",
      "-h",          "",           "VIEW",
      "--cli",       "--mcp"};
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random(48);
  for (int round = 0; round < 3000; ++round) {
    QStringList arguments;
    // Gives 0 to 4 arguments, enough to go past the limits of one and two that the dispatcher
    // sets.
    const int count = static_cast<int>(random() % 5);
    for (int i = 0; i < count; ++i) {
      // About one argument in eight is made of 0 to 5 random bytes, the others come from the list.
      if (random() % 8 == 0) {
        QByteArray bytes;
        for (int n = static_cast<int>(random() % 6); n > 0; --n) {
          bytes += static_cast<char>(random() % 256);
        }
        // Bytes that are not valid UTF-8 become replacement characters, so any sequence yields a
        // usable string.
        arguments << QString::fromUtf8(bytes);
      } else {
        arguments << words[static_cast<qsizetype>(random() % words.size())];
      }
    }
    const bool usable = random() % 2 == 0;
    const Outcome outcome = run(arguments, usable);
    const std::string label = arguments.join(' ').toStdString();
    // Whichever command ran, it must be the one named first, and it must get all the other
    // arguments in order.
    if (const auto* ran = std::get_if<Ran>(&outcome)) {
      ASSERT_FALSE(arguments.isEmpty()) << label;
      EXPECT_EQ(ran->command, arguments.front()) << label;
      EXPECT_EQ(ran->arguments, arguments.mid(1)) << label;
      if (!usable) {
        // value(1) answers an empty string when there is no second argument, so a lone "sync"
        // fails this check without reading out of range.
        EXPECT_TRUE(ran->command == "things" ||
                    arguments.value(1) == "background")
            << label;
      }
    } else if (std::holds_alternative<Usage>(outcome)) {
      // The usage is never answered for an unusable library, and otherwise only for an empty list
      // or a help word.
      EXPECT_TRUE(usable) << label;
      EXPECT_TRUE(arguments.isEmpty() || arguments.front() == "help" ||
                  arguments.front() == "--help")
          << label;
    } else {
      // As the recording commands do not fail, the message depends only on whether the library is
      // usable, not on the arguments.
      EXPECT_EQ(std::get<Failed>(outcome).message, usable ? kUnknown : kProblem)
          << label;
    }
  }
}

TEST(Commands, AnEntryNotBuiltYetSaysSo) {
  orvanta::testing::FakeTransport backend;
  // The location passed below is a temporary held by reference; it lasts long enough because
  // runTask finishes within the same expression.
  try {
    (void)runTask(notAvailable("smart-lists")({}, {}, backend));
    // Reached only when nothing was thrown, which would otherwise let the test pass.
    ADD_FAILURE() << "no failure";
  } catch (const engine::BackendError& e) {
    // Compares whole errors, not only their messages.
    EXPECT_EQ(e, engine::BackendError(
                     "The smart-lists command is not available yet.", 0));
  }
}

}  // namespace
}  // namespace orvanta::cli
