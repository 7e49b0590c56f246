/*
 * Implements cancellation, a coroutine lock, single wake-ups and detached tasks on top of Qt's
 * event loop. Cancel callbacks run directly inside cancel(), whereas a released lock and
 * settleLater() resume their coroutine through a queued call, so it never runs inside the
 * releasing code's stack. Spawned tasks end in runSpawned, which sorts a normal cancellation from
 * an error and reports the error only while the context lives. Apart from the atomic cancelled
 * flag, the shared state has no locking and belongs to the main thread.
 */
#include "core/async.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QtDebug>
#include <vector>

#include "core/errors.h"

// Set where the thread sanitizer instruments this build.
#if defined(__SANITIZE_THREAD__)
#define ZORVIL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORVIL_THREAD_SANITIZER 1
#endif
#endif
#ifdef ZORVIL_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace orvanta::core {

struct CancelToken::Subscription::State {
  std::atomic<bool> cancelled{false};
  // Starts at 1 because 0 is the ID of an empty Subscription.
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
};

CancelToken::Subscription::Subscription(std::shared_ptr<State> state,
                                        std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

CancelToken::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelToken::Subscription& CancelToken::Subscription::operator=(
    Subscription&& other) noexcept {
  if (this != &other) {
    // The callback held so far is dropped before the other registration is taken over.
    if (state_) state_->callbacks.erase(id_);
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelToken::Subscription::~Subscription() {
  if (state_) state_->callbacks.erase(id_);
}

CancelToken::CancelToken() : state_(std::make_shared<Subscription::State>()) {}

void CancelToken::cancel() const {
  // The flag is set before any callback runs, so a callback sees the token as cancelled and a
  // second cancel() does nothing.
  if (state_->cancelled.exchange(true)) return;
  // Callbacks may drop subscriptions, their own included.
  auto callbacks = std::move(state_->callbacks);
  // A moved-from map has no guaranteed content. Subscriptions dropped during the loop erase from
  // this emptied map, not from the one being walked.
  state_->callbacks.clear();
  for (auto& [id, callback] : callbacks) callback();
}

bool CancelToken::isCancelled() const { return state_->cancelled.load(); }

void CancelToken::throwIfCancelled() const {
  if (isCancelled()) throw Cancelled();
}

CancelToken::Subscription CancelToken::onCancel(
    std::function<void()> callback) const {
  if (isCancelled()) {
    callback();
    // The callback has already run, so there is nothing to unregister.
    return {};
  }
  const std::uint64_t id = state_->next_id++;
  state_->callbacks.emplace(id, std::move(callback));
  return Subscription(state_, id);
}

void spawn(QObject* context, QCoro::Task<> task, ErrorHandler onError) {
  internal::runSpawned(context, std::move(task), std::move(onError), {});
}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  // The pointer is cleared before the release, so an explicit unlock() followed by the destructor
  // releases once.
  if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->release();
}

bool AsyncMutex::LockAwaiter::await_ready() noexcept {
  if (mutex_->locked_) return false;
  // A free lock is taken without suspending; a waiter instead finds locked_ already true on its
  // behalf when resumed.
  mutex_->locked_ = true;
  return true;
}

void AsyncMutex::LockAwaiter::await_suspend(std::coroutine_handle<> waiter) {
  mutex_->waiters_.push_back(waiter);
}

void AsyncMutex::release() {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // The lock stays taken: it now belongs to the longest waiter.
  const std::coroutine_handle<> next = waiters_.front();
  waiters_.pop_front();
  QMetaObject::invokeMethod(
      &anchor_, [next] { next.resume(); }, Qt::QueuedConnection);
}

namespace internal {

void Wake::settle(bool result) {
  if (result_) return;
  result_ = result;
  resume();
}

void Wake::settleLater(bool result) {
  if (result_) return;
  // The answer is fixed now, but resumable_ stays false until the queued call, so a coroutine that
  // awaits in between still suspends.
  result_ = result;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    // Without an application object there is no event loop to queue on.
    resume();
    return;
  }
  QMetaObject::invokeMethod(
      app, [self = shared_from_this()] { self->resume(); },
      Qt::QueuedConnection);
}

void Wake::resume() {
  // Set first, so that a coroutine which awaits only after this point goes straight on.
  resumable_ = true;
  if (handle_) std::exchange(handle_, {}).resume();
}

QCoro::Task<> runSpawned(QObject* context, QCoro::Task<> task,
                         ErrorHandler onError,
                         QMetaObject::Connection cancelOnDestroy) {
  QPointer<QObject> owner(context);
  std::exception_ptr error;
  try {
    co_await task;
  } catch (const Cancelled&) {
  } catch (...) {
    error = std::current_exception();
  }
  // The task is over, so a later end of the context must not cancel its token.
  QObject::disconnect(cancelOnDestroy);
  if (error && !owner.isNull()) reportSpawned(onError, error);
}

void handOver([[maybe_unused]] const void* p) noexcept {
#ifdef ZORVIL_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(p));
#endif
}

void takeOver([[maybe_unused]] const void* p) noexcept {
#ifdef ZORVIL_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(p));
#endif
}

void reportSpawned(const ErrorHandler& onError, std::exception_ptr error) {
  try {
    // Rethrown to learn its type: runHolding may pass on a Cancelled thrown while the task was
    // being started.
    std::rethrow_exception(error);
  } catch (const Cancelled&) {
    return;
  } catch (...) {
  }
  if (onError) {
    onError(error);
  } else {
    qWarning().noquote() << "task failed:" << describe(error);
  }
}

}  // namespace internal
}  // namespace orvanta::core
