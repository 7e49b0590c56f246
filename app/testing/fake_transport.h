#pragma once

// An in-process PairTransport for tests of code that talks to the engine:
// scripted answers, every request recorded. Header-only, so that only the
// tests that use it link the engine package.
#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/async.h"
#include "engine/backend_error.h"
#include "engine/pair_transport.h"

namespace orvanta::testing {

// The reply line of a route answering `data`.
inline QByteArray okReply(const nlohmann::json& data) {
  return QByteArray::fromStdString(nlohmann::json{
      {"status", 200},
      {"body", {{"data", data}, {"meta", nlohmann::json::object()}}}}
                                       .dump());
}

class FakeTransport final : public engine::PairTransport {
 public:
  struct Request {
    QByteArray line;  // as written, without the newline
    bool held;        // made inside an exclusive section
  };
  // Answers a request that no queued answer is left for.
  using Responder = std::function<QByteArray(const QByteArray& request)>;

  // Queues the reply line to the next request; a missing newline is added.
  void reply(QByteArray line) {
    if (!line.endsWith('\n')) line.append('\n');
    answers_.emplace_back(std::move(line));
  }
  // Queues an error thrown by the next exchange.
  template <typename E>
  void fail(E error) {
    answers_.emplace_back(std::make_exception_ptr(std::move(error)));
  }
  void respond(Responder responder) { responder_ = std::move(responder); }

  [[nodiscard]] const std::vector<Request>& requests() const {
    return requests_;
  }
  // Request `index` parsed.
  [[nodiscard]] nlohmann::json sent(std::size_t index) const {
    return nlohmann::json::parse(requests_.at(index).line.toStdString());
  }
  [[nodiscard]] int exclusiveSections() const { return sections_; }

  // Lets the exchanges still under way end, with whatever awaits them, so a
  // fixture can drop what they resume into afterwards. A test that left a
  // read running would otherwise have it resume in the next test of the
  // same process, on objects already gone.
  void drain() {
    for (int round = 0; round < 400 && busy_ > 0; ++round) {
      QThreadPool::globalInstance()->waitForDone(5);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QThreadPool::globalInstance()->waitForDone(100);
    for (int round = 0; round < 10; ++round) QCoreApplication::processEvents();
  }

  QCoro::Task<QByteArray> exchangeLine(QByteArray request) override {
    const Busy busy(busy_);
    auto guard = co_await mutex_.lock();
    co_return co_await exchange(std::move(request), false);
  }

  QCoro::Task<> exclusive(HeldWork work) override {
    const Busy busy(busy_);
    auto guard = co_await mutex_.lock();
    ++sections_;
    engine::HeldTransport held([this](QByteArray request) {
      return exchange(std::move(request), true);
    });
    co_await work(held);
  }

 private:
  using Answer = std::variant<QByteArray, std::exception_ptr>;
  struct Busy {
    explicit Busy(int& count) : count_(count) { ++count_; }
    ~Busy() { --count_; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    int& count_;
  };

  QCoro::Task<QByteArray> exchange(QByteArray request, bool held) {
    requests_.push_back({request, held});
    // Answers come at a later turn of the event loop, as the engine's would.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(0));
    co_await timer;
    if (answers_.empty()) {
      if (responder_) co_return responder_(request);
      throw engine::BackendError(
          QStringLiteral("FakeTransport has no answer for ") +
              QString::fromUtf8(request),
          0);
    }
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    if (auto* error = std::get_if<std::exception_ptr>(&answer)) {
      std::rethrow_exception(*error);
    }
    co_return std::get<QByteArray>(std::move(answer));
  }

  std::deque<Answer> answers_;
  Responder responder_;
  std::vector<Request> requests_;
  int sections_ = 0;
  int busy_ = 0;
  core::AsyncMutex mutex_;
};

// Deletes what it owns once `transport` has no exchange under way, so that
// a workspace a test drops has no read left to resume into it.
template <typename T>
struct DrainThenDelete {
  FakeTransport* transport;
  void operator()(T* owned) const {
    transport->drain();
    delete owned;
  }
};
template <typename T>
using Drained = std::unique_ptr<T, DrainThenDelete<T>>;

}  // namespace orvanta::testing
