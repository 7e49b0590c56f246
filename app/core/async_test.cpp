/*
 * Exercises the coroutine helpers: a mutex that coroutines queue on, a cancel token, detached
 * tasks tied to a QObject, and work run on another thread. Where a test has to suspend, it writes
 * a scenario as a coroutine and drives it to its end with runTask. Scenarios capture the test's
 * locals by reference, so they must finish before the test body returns. yieldToLoop marks the
 * points where other coroutines get a turn, which makes the order of events predictable.
 */
#include "core/async.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "testing/run_task.h"

namespace orvanta::core {
namespace {

using namespace std::chrono_literals;
using orvanta::testing::runTask;

// Suspends until the event loop's next turns.
QCoro::Task<> yieldToLoop() {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(0ms);
  co_await timer;
}

// Holds a reference across suspensions, so the flag must outlive the task. A flag that is already
// true returns without suspending.
QCoro::Task<> waitUntil(const bool& flag) {
  while (!flag) co_await yieldToLoop();
}

// The name is taken by value because the coroutine frame outlives the caller's argument; the mutex
// and the log are references and must outlive the task. The guard is a local, so the lock is held
// over both yields and released when the body ends.
QCoro::Task<> takeInTurn(AsyncMutex& mutex, std::vector<std::string>& log,
                         std::string name) {
  auto guard = co_await mutex.lock();
  log.push_back(name + " in");
  // Suspending while holding the lock gives the other tasks a chance to log in between. Without it
  // each task would finish before the next one started, and the lock would never be contended.
  co_await yieldToLoop();
  co_await yieldToLoop();
  log.push_back(name + " out");
}

TEST(AsyncMutexTest, WaitersRunInArrivalOrderAndHoldersAreNotInterleaved) {
  AsyncMutex mutex;
  std::vector<std::string> log;
  bool done = false;
  auto all = [&]() -> QCoro::Task<> {
    // Each starts at once and queues in the order started.
    QCoro::Task<> a = takeInTurn(mutex, log, "a");
    QCoro::Task<> b = takeInTurn(mutex, log, "b");
    QCoro::Task<> c = takeInTurn(mutex, log, "c");
    QCoro::Task<> d = takeInTurn(mutex, log, "d");
    co_await a;
    co_await b;
    co_await c;
    co_await d;
    done = true;
  };
  runTask(all());
  EXPECT_TRUE(done);
  EXPECT_EQ(log, (std::vector<std::string>{"a in", "a out", "b in", "b out",
                                           "c in", "c out", "d in", "d out"}));
  // The last holder has no waiter to hand the lock to, so it ends up free.
  EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutexTest, AReleasedLockGoesToTheWaiterNotToANewcomer) {
  AsyncMutex mutex;
  std::vector<std::string> log;
  auto first = [&]() -> QCoro::Task<> {
    auto guard = co_await mutex.lock();
    co_await yieldToLoop();
  };
  auto scenario = [&]() -> QCoro::Task<> {
    // Runs up to its yield and so already holds the lock when the waiter asks for it on the next
    // line.
    QCoro::Task<> holder = first();
    QCoro::Task<> waiter = takeInTurn(mutex, log, "waiter");
    // The guard inside first() is destroyed before this await resumes, so the lock has been passed
    // on by the next line.
    co_await holder;
    // Released, but handed to the waiter: a newcomer must queue.
    EXPECT_TRUE(mutex.isLocked());
    co_await takeInTurn(mutex, log, "newcomer");
    co_await waiter;
  };
  runTask(scenario());
  EXPECT_EQ(log, (std::vector<std::string>{"waiter in", "waiter out",
                                           "newcomer in", "newcomer out"}));
}

TEST(AsyncMutexTest, GuardUnlocksEarlyAndMovesOwnership) {
  AsyncMutex mutex;
  auto scenario = [&]() -> QCoro::Task<> {
    auto guard = co_await mutex.lock();
    auto moved = std::move(guard);
    guard.unlock();  // moved from: nothing to release
    EXPECT_TRUE(mutex.isLocked());
    moved.unlock();
    // With nobody queued, unlock() frees the mutex at once, before the guard's scope ends.
    EXPECT_FALSE(mutex.isLocked());
  };
  runTask(scenario());
}

TEST(CancelTokenTest, CallbacksRunOnceAndOnlyWhileSubscribed) {
  CancelToken token;
  int kept = 0, dropped = 0;
  auto keep = token.onCancel([&] { ++kept; });
  {
    // The subscription lasts as long as the returned handle, so leaving this block drops the
    // callback and its count stays 0.
    auto drop = token.onCancel([&] { ++dropped; });
  }
  // Copies share one cancelled state: cancelling through this const copy is seen through the
  // original.
  const CancelToken copy = token;
  EXPECT_FALSE(copy.isCancelled());
  EXPECT_NO_THROW(copy.throwIfCancelled());
  copy.cancel();
  // A second cancel must not run the callbacks again, so kept stays at 1.
  token.cancel();
  EXPECT_TRUE(token.isCancelled());
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  EXPECT_THROW(token.throwIfCancelled(), Cancelled);
  int late = 0;
  // On a token that is already cancelled, the callback runs inside onCancel itself.
  auto after = token.onCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

// Yields first so that the error is thrown after spawn() has returned, not during the call.
QCoro::Task<> failAfterATurn(Error error) {
  co_await yieldToLoop();
  throw error;
}

TEST(Spawn, EscapingErrorsGoToTheOwnerWhileItLives) {
  QObject owner;
  std::vector<QString> seen;
  auto record = [&](std::exception_ptr e) { seen.push_back(describe(e)); };
  spawn(&owner, failAfterATurn(Error("Refresh failed.")), record);
  // Cancelled counts as a normal end and is not reported, so the list below holds just the first
  // task's error.
  spawn(
      &owner,
      []() -> QCoro::Task<> {
        co_await yieldToLoop();
        throw Cancelled();
      },
      record);
  bool later = false;
  QTimer::singleShot(5ms, [&] { later = true; });
  runTask(waitUntil(later));
  EXPECT_EQ(seen, std::vector<QString>{"Refresh failed."});

  auto gone = std::make_unique<QObject>();
  spawn(gone.get(), failAfterATurn(Error("Too late.")), record);
  // The owner goes while the task is still suspended, so its error has nobody to go to and the
  // list keeps its single entry.
  gone.reset();
  later = false;
  QTimer::singleShot(5ms, [&] { later = true; });
  runTask(waitUntil(later));
  EXPECT_EQ(seen.size(), 1u);
}

TEST(Spawn, TheTokenIsCancelledWithItsContext) {
  auto owner = std::make_unique<QObject>();
  CancelToken seen;
  bool ended = false;
  // The body runs up to its first suspension inside spawn(), so `seen` already shares the task's
  // token when the owner is destroyed.
  spawn(owner.get(), [&](CancelToken token) -> QCoro::Task<> {
    seen = token;
    while (!token.isCancelled()) co_await yieldToLoop();
    ended = true;
  });
  EXPECT_FALSE(seen.isCancelled());
  owner.reset();
  EXPECT_TRUE(seen.isCancelled());
  // The task outlives its owner until it next checks the token. Waiting for it here keeps the
  // captured locals alive for as long as it uses them.
  runTask(waitUntil(ended));
}

TEST(RunConcurrently, RunsOffTheCallersThreadAndCarriesResultsAndErrors) {
  QThread* const caller = QThread::currentThread();
  auto scenario = [&]() -> QCoro::Task<> {
    QThread* worker =
        co_await runConcurrently([] { return QThread::currentThread(); });
    EXPECT_NE(worker, caller);
    // The awaiting coroutine resumes on the thread it awaited from, not on the worker.
    EXPECT_EQ(QThread::currentThread(), caller);
    const std::string text =
        co_await runConcurrently([] { return std::string(1000, 'x'); });
    EXPECT_EQ(text.size(), 1000u);
    bool ran = false;
    co_await runConcurrently([&ran] { ran = true; });
    EXPECT_TRUE(ran);
    try {
      // The return type is spelled out because a body that only throws would deduce void, and this
      // case is about a callable with a result.
      co_await runConcurrently([]() -> int {
        throw DecodingError("tasks[0].id", DecodingError::Problem::kNull);
      });
      ADD_FAILURE() << "no error";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.path(), "tasks[0].id");
    }
  };
  runTask(scenario());
}

TEST(RunConcurrently, ReleasesWhatTheCallableHoldsOnce) {
  const auto held = std::make_shared<int>(7);
  // Captures nothing and takes the pointer as a parameter, so the coroutine frame owns its copy.
  auto scenario = [](std::shared_ptr<int> copy) -> QCoro::Task<int> {
    // Named: GCC 12 destroys a capturing lambda that is a temporary of a
    // co_await twice.
    auto read = [copy = std::move(copy)] { return *copy; };
    co_return co_await runConcurrently(std::move(read));
  };
  EXPECT_EQ(runTask(scenario(held)), 7);
  // The parameter, the capture and whatever the worker held are gone by now. A leaked copy would
  // leave the count above 1.
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace orvanta::core
