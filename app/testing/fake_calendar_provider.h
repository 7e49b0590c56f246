#pragma once

// A scripted CalendarProvider for tests of the calendar context and its
// callers: the answers the test sets, taken when a call is made, every call
// recorded, and with `hold` set, each call waiting until the test releases
// it, in any order. Header-only, as FakeTransport is, so that only the tests
// that use it link the calendar package.
#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "calendar/calendar_provider.h"

namespace orvanta::testing {

class FakeCalendarProvider final : public calendar::CalendarProvider {
 public:
  struct EventsCall {
    absl::Time start;
    absl::Time end;
    std::set<std::string> calendars;
  };

  calendar::CalendarAccess accessAnswer = calendar::CalendarAccess::kGranted;
  // What access() answers once requestAccess() has asked.
  calendar::CalendarAccess afterRequest = calendar::CalendarAccess::kGranted;
  std::vector<calendar::CalendarSource> calendarsAnswer;
  std::vector<calendar::CalendarEvent> eventsAnswer;
  // Calls made while set wait for release().
  bool hold = false;

  int accessCalls = 0;
  int requestCalls = 0;
  int calendarsCalls = 0;
  int resets = 0;
  std::vector<EventsCall> eventsCalls;

  // The calls waiting for release(), oldest first.
  [[nodiscard]] std::size_t waiting() const { return waiting_.size(); }

  // Lets the waiting call at `index` (in call order) answer; it resumes when
  // the event loop next turns.
  void release(std::size_t index = 0) {
    std::shared_ptr<QPromise<void>> gate = waiting_.at(index);
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
    gate->finish();
  }

  QCoro::Task<calendar::CalendarAccess> access() override {
    ++accessCalls;
    const calendar::CalendarAccess answer = accessAnswer;
    co_await gate();
    co_return answer;
  }

  QCoro::Task<calendar::CalendarAccess> requestAccess() override {
    ++requestCalls;
    if (accessAnswer == calendar::CalendarAccess::kNotDetermined) {
      accessAnswer = afterRequest;
    }
    const calendar::CalendarAccess answer = accessAnswer;
    co_await gate();
    co_return answer;
  }

  QCoro::Task<std::vector<calendar::CalendarSource>> calendars() override {
    ++calendarsCalls;
    std::vector<calendar::CalendarSource> answer = calendarsAnswer;
    co_await gate();
    co_return answer;
  }

  QCoro::Task<std::vector<calendar::CalendarEvent>> events(
      absl::Time start, absl::Time end,
      std::set<std::string> calendars) override {
    eventsCalls.push_back(EventsCall{start, end, calendars});
    std::vector<calendar::CalendarEvent> answer;
    for (const calendar::CalendarEvent& e : eventsAnswer) {
      if (calendars.contains(e.calendar)) answer.push_back(e);
    }
    co_await gate();
    co_return answer;
  }

  QCoro::Task<> reset() override {
    ++resets;
    co_return;
  }

 private:
  // A finished future unless `hold` is set.
  QFuture<void> gate() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    if (hold) {
      waiting_.push_back(promise);
    } else {
      promise->finish();
    }
    return promise->future();
  }

  std::vector<std::shared_ptr<QPromise<void>>> waiting_;
};

}  // namespace orvanta::testing
