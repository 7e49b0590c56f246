#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QRunnable>
#include <QThreadPool>
#include <atomic>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvanta::core {

// Cooperative cancellation, shared by copies. isCancelled() may be asked on
// any thread; cancel() and onCancel() belong to the main thread.
class CancelToken {
 public:
  // Drops its callback when destroyed; callbacks run at most once.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();

   private:
    friend class CancelToken;
    struct State;
    Subscription(std::shared_ptr<State> state, std::uint64_t id);
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  CancelToken();

  void cancel() const;
  [[nodiscard]] bool isCancelled() const;
  // Throws Cancelled once cancelled.
  void throwIfCancelled() const;

  // Calls `callback` when the token is cancelled, at once if it already is.
  [[nodiscard]] Subscription onCancel(std::function<void()> callback) const;

 private:
  std::shared_ptr<Subscription::State> state_;
};

using ErrorHandler = std::function<void(std::exception_ptr)>;

// Lets `task` run on under `context`. An error escaping it goes to `onError`
// while the context lives (without a handler it is logged); a Cancelled
// error is the task's normal end and goes nowhere.
void spawn(QObject* context, QCoro::Task<> task, ErrorHandler onError = {});

// As above for a callable that starts the task, with or without a token; the
// callable (a lambda and its captures) lives as long as the task. The token
// is cancelled when the context is destroyed, so the task can end without
// effect.
template <typename Start>
requires std::is_invocable_r_v<QCoro::Task<>, Start, CancelToken> ||
    std::is_invocable_r_v<QCoro::Task<>, Start>
void spawn(QObject* context, Start&& start, ErrorHandler onError = {});

// A FIFO lock for coroutines on the main thread. Its guard may be held across
// awaits; a released lock passes straight to the longest waiter, which goes
// on at the event loop's next turn. The mutex must outlive its waiters.
class AsyncMutex {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept
        : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { unlock(); }
    void unlock();

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  class LockAwaiter {
   public:
    bool await_ready() noexcept;
    void await_suspend(std::coroutine_handle<> waiter);
    Guard await_resume() noexcept { return Guard(mutex_); }

   private:
    friend class AsyncMutex;
    explicit LockAwaiter(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // co_await mutex.lock() answers the guard once the lock is this caller's.
  [[nodiscard]] LockAwaiter lock() { return LockAwaiter(this); }
  [[nodiscard]] bool isLocked() const { return locked_; }

 private:
  void release();

  bool locked_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
  QObject anchor_;  // posted hand-overs die with the mutex
};

// Runs `fn` on the global thread pool and resumes the caller on its own
// thread with the result, or with the very exception `fn` threw.
template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn>> runConcurrently(Fn fn);

// As above on `pool`, which must outlive the call.
template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn>> runConcurrently(QThreadPool& pool, Fn fn);

namespace internal {

// One wake-up for one suspended coroutine: the first settle() fixes the
// answer; a later one is ignored.
class Wake : public std::enable_shared_from_this<Wake> {
 public:
  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<Wake> wake) : wake_(std::move(wake)) {}
    bool await_ready() const noexcept { return wake_->resumable_; }
    void await_suspend(std::coroutine_handle<> handle) noexcept {
      wake_->handle_ = handle;
    }
    bool await_resume() const noexcept { return *wake_->result_; }

   private:
    std::shared_ptr<Wake> wake_;
  };

  [[nodiscard]] bool settled() const { return result_.has_value(); }
  // Settles and resumes the waiter right here.
  void settle(bool result);
  // Settles now and resumes the waiter at the event loop's next turn.
  void settleLater(bool result);

 private:
  void resume();

  std::optional<bool> result_;
  bool resumable_ = false;
  std::coroutine_handle<> handle_;
};

// Hands an error that escaped a spawned task to its handler or the log.
void reportSpawned(const ErrorHandler& onError, std::exception_ptr error);

QCoro::Task<> runSpawned(QObject* context, QCoro::Task<> task,
                         ErrorHandler onError,
                         QMetaObject::Connection cancelOnDestroy);

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};

template <>
struct Outcome<void> {
  std::exception_ptr error;
};

// Qt's thread pool and futures are not built with the thread sanitizer, so
// the order they give between the caller and a pool thread is told to it
// here: what one thread wrote before handOver(p) is seen by another after
// takeOver(p). Nothing in other builds.
void handOver(const void* p) noexcept;
void takeOver(const void* p) noexcept;

// One runConcurrently call on a pool thread: runs `fn` into the shared
// outcome, then finishes the future the caller awaits.
template <typename Fn>
class PoolJob final : public QRunnable {
 public:
  using T = std::invoke_result_t<Fn>;

  PoolJob(Fn fn, std::shared_ptr<Outcome<T>> outcome)
      : fn_(std::in_place, std::move(fn)), outcome_(std::move(outcome)) {}

  [[nodiscard]] QFuture<void> future() { return promise_.future(); }

  void run() override {
    takeOver(this);
    promise_.start();
    try {
      if constexpr (std::is_void_v<T>) {
        (*fn_)();
      } else {
        outcome_->value.emplace((*fn_)());
      }
    } catch (...) {
      outcome_->error = std::current_exception();
    }
    // What the callable holds is let go before the caller resumes.
    fn_.reset();
    handOver(outcome_.get());
    // The caller keeps the last reference, so a thrown error is freed on
    // its thread, after its handler has read it.
    outcome_.reset();
    promise_.finish();
  }

 private:
  std::optional<Fn> fn_;
  std::shared_ptr<Outcome<T>> outcome_;
  QPromise<void> promise_;
};

}  // namespace internal

namespace internal {

template <typename Start>
QCoro::Task<> runHolding(QObject* context, Start start, ErrorHandler onError) {
  CancelToken token;
  auto connection = QObject::connect(context, &QObject::destroyed,
                                     [token] { token.cancel(); });
  QCoro::Task<> task;
  try {
    if constexpr (std::is_invocable_v<Start&, CancelToken>) {
      task = std::invoke(start, token);
    } else {
      task = std::invoke(start);
    }
  } catch (...) {
    QObject::disconnect(connection);
    reportSpawned(onError, std::current_exception());
    co_return;
  }
  co_await runSpawned(context, std::move(task), std::move(onError),
                      std::move(connection));
}

}  // namespace internal

template <typename Start>
requires std::is_invocable_r_v<QCoro::Task<>, Start, CancelToken> ||
    std::is_invocable_r_v<QCoro::Task<>, Start>
void spawn(QObject* context, Start&& start, ErrorHandler onError) {
  internal::runHolding(context, std::decay_t<Start>(std::forward<Start>(start)),
                       std::move(onError));
}

template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn>> runConcurrently(Fn fn) {
  return runConcurrently(*QThreadPool::globalInstance(), std::move(fn));
}

template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn>> runConcurrently(QThreadPool& pool,
                                                      Fn fn) {
  using T = std::invoke_result_t<Fn>;
  auto outcome = std::make_shared<internal::Outcome<T>>();
  auto* job = new internal::PoolJob<Fn>(std::move(fn), outcome);
  QFuture<void> done = job->future();
  internal::handOver(job);
  pool.start(job);  // the pool deletes it
  co_await done;
  internal::takeOver(outcome.get());
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
}

}  // namespace orvanta::core
