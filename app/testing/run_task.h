#pragma once

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

// Note for tests inside namespace orvanta: name GoogleTest's namespace as
// ::testing, since orvanta::testing hides it there.
namespace orvanta::testing {

namespace internal {

template <typename T>
struct RunState {
  QEventLoop* loop = nullptr;
  bool done = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
};

// Lives on the heap with its state, so a task that never ends leaves nothing
// dangling behind when runTask gives up on it.
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      state->value = true;
    } else {
      state->value.emplace(co_await task);
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
  if (state->loop != nullptr) state->loop->quit();
}

}  // namespace internal

// Runs `task` to its end on a nested event loop and answers its result, or
// rethrows its error. Throws std::runtime_error when it has not ended within
// `timeout`; the task is then left to itself.
template <typename T>
T runTask(QCoro::Task<T> task,
          std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto state = std::make_shared<internal::RunState<T>>();
  internal::drive(std::move(task), state);
  if (!state->done) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    state->loop = &loop;
    timer.start(timeout);
    loop.exec();
    state->loop = nullptr;
    if (!state->done) {
      throw std::runtime_error("task did not end within " +
                               std::to_string(timeout.count()) + " ms");
    }
  }
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// A task that runs on whenever the event loop turns, for tests that act on
// it while it waits. Dropping the handle leaves the task to itself.
template <typename T>
class StartedTask {
 public:
  [[nodiscard]] bool done() const { return state_->done; }
  // Its result, or its error rethrown; only once done().
  T result() {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  template <typename U>
  friend StartedTask<U> startTask(QCoro::Task<U> task);
  explicit StartedTask(std::shared_ptr<internal::RunState<T>> state)
      : state_(std::move(state)) {}
  std::shared_ptr<internal::RunState<T>> state_;
};

template <typename T>
StartedTask<T> startTask(QCoro::Task<T> task) {
  auto state = std::make_shared<internal::RunState<T>>();
  internal::drive(std::move(task), state);
  return StartedTask<T>(state);
}

// Turns the event loop until `done` answers true or `timeout` has passed;
// answers the last `done`.
inline bool waitUntil(
    const std::function<bool()>& done,
    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const QDeadlineTimer deadline(timeout);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(5), &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

}  // namespace orvanta::testing
