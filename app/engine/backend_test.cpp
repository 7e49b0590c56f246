/*
 * Drives ZorvilBackend against a fake engine that runs as a real child process, and checks both
 * what callers receive and what the engine recorded: its starts, arguments, environment and
 * request lines. Tests queue replies or exits with addStep, call write() before the first
 * exchange, then run coroutines to their end with runTask. A request without a scripted reply is
 * answered with an echo of its line, which shows whose reply a caller got.
 */
#include "engine/backend.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/backend_error.h"
#include "testing/fake_zorvil_api.h"
#include "testing/run_task.h"

namespace orvanta::engine {
namespace {

using Json = nlohmann::json;
using orvanta::testing::FakeZorvilApi;
using orvanta::testing::runTask;
using Step = FakeZorvilApi::Step;
using Exit = FakeZorvilApi::Exit;

// Has to match lostConnection() in both text and status, since BackendError compares the two.
const BackendError kLost(
    QStringLiteral("Orvanta lost its connection to Zorvil. Check the list "
                   "location and permissions, then refresh before trying "
                   "again."),
    0);

// Lets the event loop turn by awaiting one-millisecond timers, so that pending work gets its
// chance to run.
QCoro::Task<> nextTurns(int turns = 3) {
  for (int i = 0; i < turns; ++i) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(1));
    co_await timer;
  }
}

// The request line an echo reply carries.
std::string echoed(const QByteArray& reply) {
  // Throws on a reply of another shape, so a wrong reply fails the test instead of passing as
  // empty text.
  return Json::parse(reply.toStdString())["body"]["data"]["request"]
      .get<std::string>();
}

// Other exceptions pass through and fail the test. A normal reply records a failure and returns
// status -1, which no expectation here matches.
BackendError backendErrorOf(QCoro::Task<QByteArray> task) {
  try {
    (void)runTask(std::move(task));
  } catch (const BackendError& e) {
    return e;
  }
  ADD_FAILURE() << "no BackendError";
  return BackendError({}, -1);
}

class Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    // Not created here, so tests can take its existence as the sign that the library was prepared.
    folder_ = root_.filePath("Lists");
    QProcessEnvironment env = fake_.environment();
    env.insert("HOME", root_.filePath("home"));
    env.insert("XDG_DATA_HOME", root_.filePath("data"));
    env.insert("ZORVIL_DIR", folder_);
    env.insert("ZORVIL_FILE", folder_ + "/tasks.jsonl");
    env.insert("ZORVIL_ARCHIVE", folder_ + "/archive.jsonl");
    location_.environment = env;
    // Derived from env, so it has to come after the inserts above.
    location_.libraryNamespace = libraryNamespaceOf(env);
    location_.isLocal = true;
  }

  // ZorvilBackend can be neither copied nor moved; the returned temporary is built directly in the
  // caller's variable.
  ZorvilBackend makeBackend() const {
    return ZorvilBackend(location_, FakeZorvilApi::executable());
  }

  QTemporaryDir root_;
  QString folder_;
  // Declared after root_, whose path its initializer needs.
  FakeZorvilApi fake_{root_.path()};
  LibraryLocation location_;
};

TEST_F(Backend, StartsOnTheFirstExchangeAndKeepsTheEngine) {
  fake_.addStep({.reply = R"({"status":200,"body":{"data":1}})"});
  fake_.addStep({.reply = R"({"status":200,"body":{"data":2}})", .pieces = 4});
  fake_.write();
  ZorvilBackend backend(location_, FakeZorvilApi::executable());
  // Turns pass before any exchange, so a start scheduled by the constructor would show up in the
  // two checks below.
  runTask(nextTurns());
  EXPECT_TRUE(fake_.starts().empty());
  EXPECT_FALSE(QFile::exists(folder_));

  EXPECT_EQ(runTask(backend.exchangeLine("first")),
            "{\"status\":200,\"body\":{\"data\":1}}\n");
  // A reply in pieces comes back whole.
  EXPECT_EQ(runTask(backend.exchangeLine("second")),
            "{\"status\":200,\"body\":{\"data\":2}}\n");

  const auto starts = fake_.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].argv, QStringList{"--stdio"});
  // Whole maps are compared, so a variable added on the way to the engine fails the test just as a
  // dropped one does.
  std::map<QString, QString> env;
  for (const QString& name : location_.environment.keys()) {
    env[name] = location_.environment.value(name);
  }
  EXPECT_EQ(starts[0].environment, env);
  EXPECT_EQ(fake_.lines(), (QList<QByteArray>{"first", "second"}));
  // The library was prepared before the start.
  EXPECT_EQ(QFile(folder_ + "/tasks.jsonl").size(), starterLibrary().size());
}

TEST_F(Backend, CallersAtTheSameMomentAreServedInTurn) {
  // With the first reply in pieces, letting the next caller in too early could mix two replies.
  fake_.addStep({.pieces = 3});
  fake_.write();
  ZorvilBackend backend = makeBackend();
  std::vector<QByteArray> replies(4);
  auto all = [&]() -> QCoro::Task<> {
    // QCoro tasks begin running when created, so all four exchanges are under way before the first
    // co_await, and three of them have to wait for the backend's mutex.
    std::vector<QCoro::Task<QByteArray>> tasks;
    for (int i = 0; i < 4; ++i) {
      tasks.push_back(backend.exchangeLine(QByteArray::number(i)));
    }
    for (int i = 0; i < 4; ++i) replies[i] = co_await tasks[i];
  };
  runTask(all());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(echoed(replies[i]), std::to_string(i));
  }
  EXPECT_EQ(fake_.starts().size(), 1u);
}

TEST_F(Backend, ExclusiveWorkIsNotInterleaved) {
  fake_.write();
  ZorvilBackend backend = makeBackend();
  std::vector<std::string> order;
  auto scenario = [&]() -> QCoro::Task<> {
    QCoro::Task<> held =
        backend.exclusive([&](PairTransport& connection) -> QCoro::Task<> {
          // The held connection goes straight to exchangeHeld. Calling backend.exchangeLine here
          // would wait for the mutex that exclusive() keeps until this work ends.
          order.push_back(echoed(co_await connection.exchangeLine("a")));
          co_await nextTurns(5);
          order.push_back(echoed(co_await connection.exchangeLine("b")));
        });
    // Created while the held work is under way, so it waits for the mutex until that work is done.
    QCoro::Task<QByteArray> other = backend.exchangeLine("c");
    co_await held;
    order.push_back(echoed(co_await other));
  };
  runTask(scenario());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Backend, AnEngineGoneBetweenExchangesIsReplacedUnseen) {
  fake_.addStep({.exit = Exit::afterAnswer});
  fake_.write();
  ZorvilBackend backend = makeBackend();
  EXPECT_EQ(echoed(runTask(backend.exchangeLine("one"))), "one");
  // Without this wait the second request could reach an engine on its way out and fail as a lost
  // connection, instead of attach() finding it gone and starting another.
  ASSERT_TRUE(FakeZorvilApi::waitUntilExited(fake_.starts().at(0).pid));
  // The next start prepares the library again.
  ASSERT_TRUE(QFile::remove(folder_ + "/tasks.jsonl"));

  EXPECT_EQ(echoed(runTask(backend.exchangeLine("two"))), "two");
  EXPECT_EQ(fake_.starts().size(), 2u);
  EXPECT_TRUE(QFile::exists(folder_ + "/tasks.jsonl"));
}

TEST_F(Backend, AnEngineLostDuringAnExchangeFailsItOnce) {
  for (Exit exit : {Exit::midReply, Exit::beforeAnswer}) {
    SCOPED_TRACE(static_cast<int>(exit));
    // A script folder for each round, so the recorded lines and starts count from zero.
    QTemporaryDir scripts;
    FakeZorvilApi fake(scripts.path());
    fake.addStep(
        {.reply = R"({"status":200,"body":{"data":"long"}})", .exit = exit});
    fake.write();
    LibraryLocation location = location_;
    location.environment = fake.environment(location_.environment);
    ZorvilBackend backend(location, FakeZorvilApi::executable());

    // Whether half a reply or nothing arrives, exchangeHeld sees the output end without a closing
    // newline, drops what it has and throws the same error.
    EXPECT_EQ(backendErrorOf(backend.exchangeLine("lost")), kLost);
    // Nothing is sent again; the next exchange starts a new engine.
    EXPECT_EQ(echoed(runTask(backend.exchangeLine("next"))), "next");
    EXPECT_EQ(fake.lines(), (QList<QByteArray>{"lost", "next"}));
    EXPECT_EQ(fake.starts().size(), 2u);
  }
}

TEST_F(Backend, StopHelperLetsTheEngineEndByItself) {
  fake_.write();
  ZorvilBackend backend = makeBackend();
  runTask(backend.stopHelper());  // detached: nothing to do
  EXPECT_TRUE(fake_.starts().empty());

  runTask(backend.startHelper());
  // Started means exec'd: the fake records itself a moment later.
  for (int i = 0; i < 1000 && fake_.starts().empty(); ++i) QThread::msleep(5);
  ASSERT_EQ(fake_.starts().size(), 1u);
  runTask(backend.stopHelper());
  // stopHelper only closes the pipes and sends no signal, so this passes only if the engine ends
  // at the end of its input.
  EXPECT_TRUE(FakeZorvilApi::waitUntilExited(fake_.starts()[0].pid));
  // A stop is not final: the next exchange attaches a second engine.
  EXPECT_EQ(echoed(runTask(backend.exchangeLine("x"))), "x");
  EXPECT_EQ(fake_.starts().size(), 2u);
}

TEST_F(Backend, RefusalsBeforeAnyStart) {
  fake_.write();
  {
    ZorvilBackend backend = makeBackend();
    // exchangeHeld refuses the newline before it calls attach(), so the library isn't prepared
    // either.
    const BackendError error = backendErrorOf(backend.exchangeLine("a\nb"));
    EXPECT_EQ(error.status(), 0);
    EXPECT_FALSE(error.message().isEmpty());
  }
  {
    LibraryLocation broken = location_;
    broken.problem = "Your Zorvil configuration is incomplete.";
    ZorvilBackend backend(broken, FakeZorvilApi::executable());
    // A failed attach() keeps no helper, so the second try goes through it all again and has to
    // fail the same way.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(backendErrorOf(backend.exchangeLine("x")),
                BackendError(*broken.problem, 0));
    }
  }
  EXPECT_TRUE(fake_.starts().empty());
  EXPECT_FALSE(QFile::exists(folder_));
}

TEST_F(Backend, AMissingEngineFailsEachExchangeWithTheLaunchError) {
  ZorvilBackend backend(location_, root_.filePath("no-such-engine"));
  // attach() throws on FailedToStart before it sets helper_, so the second try launches again
  // rather than writing to a dead process.
  for (int i = 0; i < 2; ++i) {
    try {
      (void)runTask(backend.exchangeLine("x"));
      ADD_FAILURE() << "a missing engine answered";
    } catch (const BackendError&) {
      // Caught ahead of its base class core::Error; in the other order a BackendError would pass
      // for the plain launch error.
      ADD_FAILURE() << "the launch error became a BackendError";
    } catch (const core::Error& e) {
      EXPECT_FALSE(e.description().isEmpty());
    }
  }
}

TEST_F(Backend, SendRequestWritesOnlyTheGivenMembers) {
  fake_.addStep({.reply = R"({"status":200,"etag":"e","body":{"data":{"a":1},)"
                          R"("meta":{"store_revision":"s1.x"}}})"});
  fake_.addStep(
      {.reply = R"({"status":409,"body":{"error":{"message":"No."}}})"});
  fake_.addStep({.reply = "not json"});
  fake_.write();
  ZorvilBackend backend = makeBackend();

  const Packet packet = runTask(backend.sendRequest("/meta", "GET"));
  EXPECT_EQ(packet.data, Json({{"a", 1}}));
  EXPECT_EQ(packet.revision, "s1.x");
  EXPECT_EQ(packet.etag, "e");

  try {
    (void)runTask(backend.sendRequest(
        "/tasks/a1b2c3d4?x=1", "PATCH",
        nlohmann::ordered_json{{"title", "A/B"}, {"n", nullptr}}, "v1.a", "*"));
    ADD_FAILURE() << "a refusal answered";
  } catch (const BackendError& e) {
    EXPECT_EQ(e, BackendError("No.", 409));
  }
  // The line arrives whole, so the exchange itself succeeds and the failure comes from reading the
  // reply.
  EXPECT_THROW((void)runTask(backend.sendRequest("/x", "GET")), core::Error);

  const QList<QByteArray> lines = fake_.lines();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(Json::parse(lines[0].toStdString()),
            Json({{"path", "/api/v1/meta"}, {"method", "GET"}}));
  // The null inside the body is sent as null, while members that were not given, as in the first
  // request, are left out.
  EXPECT_EQ(Json::parse(lines[1].toStdString()),
            Json({{"path", "/api/v1/tasks/a1b2c3d4?x=1"},
                  {"method", "PATCH"},
                  {"body", {{"title", "A/B"}, {"n", nullptr}}},
                  {"if_match", "v1.a"},
                  {"if_none_match", "*"}}));
  // Failure answers and unreadable replies leave the engine attached.
  EXPECT_EQ(fake_.starts().size(), 1u);
}

TEST_F(Backend, OnlyTheLastByteEndsAReply) {
  // Half of this reply holds a newline but does not end with one.
  fake_.addStep({.reply = R"({"status":200}
{"status":200,"body":{"data":"rest"}})",
                 .exit = Exit::midReply});
  fake_.write();
  ZorvilBackend backend = makeBackend();
  // The newline is byte 15 of 52, so the half that arrives, about 26 bytes, ends inside the second
  // object. exchangeHeld goes on waiting until the exit ends the output. Stopping at the first
  // newline would have returned the first object as the answer.
  EXPECT_EQ(backendErrorOf(backend.exchangeLine("x")), kLost);
}

}  // namespace
}  // namespace orvanta::engine
