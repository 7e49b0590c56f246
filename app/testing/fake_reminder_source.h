#pragma once

// A scripted ReminderSource for tests of the Reminders import: the answers
// the test sets, every call counted, and with `hold` set, each coroutine
// waiting until the test releases it. Header-only, so that only the tests
// that use it link the imports package.
#include <QCoroFuture>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "imports/reminder_source.h"
#include "testing/call_gate.h"

namespace orvanta::testing {

class FakeReminderSource final : public imports::ReminderSource,
                                 public CallGate {
 public:
  struct RemindersCall {
    std::vector<std::string> ids;
    bool completed = false;
  };

  imports::ReminderAccess access = imports::ReminderAccess::kAuthorized;
  // What access becomes once requestAccess() asked while it was undecided.
  imports::ReminderAccess afterRequest = imports::ReminderAccess::kAuthorized;
  std::vector<imports::ReminderList> listsAnswer;
  // Each reminder belongs to the list whose title its `list` names.
  std::vector<imports::SourceReminder> remindersAnswer;
  QString place = QStringLiteral("/home/someone/Calendars");
  bool failLists = false;
  bool failReminders = false;
  int currentCalls = 0;
  int requestCalls = 0;
  int listsCalls = 0;
  std::vector<RemindersCall> remindersCalls;

  imports::ReminderAccess currentAccess() override {
    ++currentCalls;
    return access;
  }

  QString deniedPlace() const override { return place; }

  QCoro::Task<imports::ReminderAccess> requestAccess() override {
    ++requestCalls;
    if (access == imports::ReminderAccess::kNotDetermined) {
      access = afterRequest;
    }
    const imports::ReminderAccess answer = access;
    co_await gate();
    co_return answer;
  }

  QCoro::Task<std::vector<imports::ReminderList>> lists() override {
    ++listsCalls;
    std::vector<imports::ReminderList> answer = listsAnswer;
    const bool fail = failLists;
    co_await gate();
    if (fail) throw core::Error(QStringLiteral("The lists are unreadable."));
    co_return answer;
  }

  QCoro::Task<std::vector<imports::SourceReminder>> reminders(
      std::vector<std::string> ids, bool completed) override {
    remindersCalls.push_back(RemindersCall{ids, completed});
    const std::set<std::string> chosen(ids.begin(), ids.end());
    std::set<std::string> titles;
    for (const imports::ReminderList& list : listsAnswer) {
      if (chosen.contains(list.id)) titles.insert(list.title);
    }
    std::vector<imports::SourceReminder> answer;
    for (const imports::SourceReminder& r : remindersAnswer) {
      if (titles.contains(r.list) && (completed || !r.completed)) {
        answer.push_back(r);
      }
    }
    const bool fail = failReminders;
    co_await gate();
    if (fail) {
      throw core::Error(QStringLiteral("The reminders are unreadable."));
    }
    co_return answer;
  }
};

}  // namespace orvanta::testing
