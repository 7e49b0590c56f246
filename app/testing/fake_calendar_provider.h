#pragma once

// A scripted CalendarProvider for tests of the calendar context and its
// callers: the answers the test sets, taken when a call is made, every call
// recorded, and with `hold` set, each call waiting until the test releases
// it, in any order. Header-only, as FakeTransport is, so that only the tests
// that use it link the calendar package.
#include <QCoroFuture>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "calendar/calendar_provider.h"
#include "testing/call_gate.h"

namespace orvanta::testing {

class FakeCalendarProvider final : public calendar::CalendarProvider,
                                   public CallGate {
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
  int accessCalls = 0;
  int requestCalls = 0;
  int calendarsCalls = 0;
  int resets = 0;
  std::vector<EventsCall> eventsCalls;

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
};

}  // namespace orvanta::testing
