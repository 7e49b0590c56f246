#pragma once

#include <QMetaObject>
#include <QObject>
#include <QProcess>
#include <coroutine>
#include <vector>

namespace orvanta::engine::internal {

// co_await NextProcessEvent(process, context) suspends until `process` emits
// any signal that can change what its reader sees (started, output, end of
// output, finished, an error). The caller resumes at the event loop's next
// turn, never inside the process's own signal; if `context` is destroyed
// first, it is not resumed at all.
class NextProcessEvent {
 public:
  NextProcessEvent(QProcess* process, QObject* context)
      : process_(process), context_(context) {}
  // Moved only before it is awaited (the coroutine machinery moves it).
  NextProcessEvent(NextProcessEvent&&) noexcept = default;
  NextProcessEvent& operator=(NextProcessEvent&&) = delete;
  ~NextProcessEvent() { disconnectAll(); }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    waiter_ = waiter;
    auto fire = [this] { wake(); };
    connections_ = {
        QObject::connect(process_, &QProcess::started, context_, fire),
        QObject::connect(process_, &QProcess::readyReadStandardOutput, context_,
                         fire),
        QObject::connect(process_, &QProcess::readChannelFinished, context_,
                         fire),
        QObject::connect(process_, &QProcess::finished, context_, fire),
        QObject::connect(process_, &QProcess::errorOccurred, context_, fire),
    };
  }
  void await_resume() noexcept {}

 private:
  void wake() {
    if (fired_) return;
    fired_ = true;
    disconnectAll();
    QMetaObject::invokeMethod(
        context_, [waiter = waiter_] { waiter.resume(); },
        Qt::QueuedConnection);
  }
  void disconnectAll() {
    for (const auto& c : connections_) QObject::disconnect(c);
    connections_.clear();
  }

  QProcess* process_;
  QObject* context_;
  std::coroutine_handle<> waiter_;
  std::vector<QMetaObject::Connection> connections_;
  bool fired_ = false;
};

}  // namespace orvanta::engine::internal
