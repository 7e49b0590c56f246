/*
 * Settles access, loads the lists and turns the chosen ones into a document, publishing each state
 * change as a Qt signal. loadLists() comes first: readDocument() needs the access and the choice
 * it leaves behind. Both coroutines raise loading_ before their first suspension and lower it on
 * the way out, which keeps them from overlapping. A failure in the source becomes a text in
 * problem_ and isn't thrown to the caller.
 */
#include "imports/reminder_picker.h"

#include <QPointer>
#include <exception>
#include <utility>

#include "core/clock.h"
#include "core/observed.h"
#include "imports/import_texts.h"

namespace orvanta::imports {
namespace {

const QString kListsFailed = QStringLiteral(
    "Orvanta couldn\u2019t read your Reminders lists. Try again.");
const QString kRemindersFailed =
    QStringLiteral("Orvanta couldn\u2019t read those reminders. Try again.");

}  // namespace

// access_ is read through source_, not the parameter, which has been moved from by then. This
// relies on source_ being declared before access_.
ReminderPicker::ReminderPicker(std::shared_ptr<ReminderSource> source,
                               const core::Clock& clock, absl::TimeZone zone,
                               QObject* parent)
    : QObject(parent),
      source_(std::move(source)),
      clock_(clock),
      zone_(zone),
      access_(source_->currentAccess()) {}

void ReminderPicker::setAccess(ReminderAccess access) {
  core::setObserved(this, &ReminderPicker::accessChanged, access_, access);
}

void ReminderPicker::setLoading(bool loading) {
  core::setObserved(this, &ReminderPicker::loadingChanged, loading_, loading);
}

void ReminderPicker::setProblem(std::optional<QString> problem) {
  core::setObserved(this, &ReminderPicker::problemChanged, problem_,
                    std::move(problem));
}

void ReminderPicker::setIncludeCompleted(bool include) {
  core::setObserved(this, &ReminderPicker::includeCompletedChanged,
                    includeCompleted_, include);
}

void ReminderPicker::toggleList(const std::string& id) {
  // erase() returns how many ids it removed, so 0 means the id wasn't chosen and has to be added.
  if (chosen_.erase(id) == 0) chosen_.insert(id);
  emit chosenChanged();
}

QCoro::Task<> ReminderPicker::loadLists() {
  if (loading_) co_return;
  // The picker may go with its sheet while the source works.
  QPointer<ReminderPicker> self(this);
  // This copy keeps the source alive across the awaits even if the picker, and its own pointer,
  // are gone by then.
  std::shared_ptr<ReminderSource> source = source_;
  setLoading(true);
  // Only an undecided state asks the user. Otherwise the current state is read again, so access
  // granted in the settings since the last try is noticed.
  if (access_ == ReminderAccess::kNotDetermined) {
    const ReminderAccess answer = co_await source->requestAccess();
    if (!self) co_return;
    setAccess(answer);
  } else {
    setAccess(source->currentAccess());
  }
  // The lists, the choice and the problem stay as they were; accessMessage() gives the reason.
  if (access_ != ReminderAccess::kAuthorized) {
    setLoading(false);
    co_return;
  }
  // Stays empty when the source throws, which keeps a failed read apart from a successful one with
  // no lists.
  std::optional<std::vector<ReminderList>> read;
  try {
    read = co_await source->lists();
  } catch (const std::exception&) {
  }
  if (!self) co_return;
  if (read) {
    // The ids are gathered before the lists are moved away below. They replace the earlier choice,
    // so a reload selects everything again.
    std::set<std::string> all;
    for (const ReminderList& list : *read) all.insert(list.id);
    core::setObserved(this, &ReminderPicker::listsChanged, lists_,
                      std::move(*read));
    core::setObserved(this, &ReminderPicker::chosenChanged, chosen_,
                      std::move(all));
    setProblem(std::nullopt);
  } else {
    setProblem(kListsFailed);
  }
  // Lowered last, so whoever reacts to the end of loading finds the lists and the problem already
  // up to date.
  setLoading(false);
}

QCoro::Task<std::optional<RemindersDocument::Built>>
ReminderPicker::readDocument() {
  if (access_ != ReminderAccess::kAuthorized || chosen_.empty() || loading_) {
    co_return std::nullopt;
  }
  QPointer<ReminderPicker> self(this);
  std::shared_ptr<ReminderSource> source = source_;
  setLoading(true);
  std::vector<std::string> ids;
  // Going through lists_ gives the ids in display order, not the set's order, and skips a chosen
  // id that no list has.
  for (const ReminderList& list : lists_) {
    if (chosen_.contains(list.id)) ids.push_back(list.id);
  }
  // Copied because the setting may change during the await; the message below must match what was
  // really asked for.
  const bool completed = includeCompleted_;
  std::optional<std::vector<SourceReminder>> reminders;
  try {
    reminders = co_await source->reminders(std::move(ids), completed);
  } catch (const std::exception&) {
  }
  if (!self) co_return std::nullopt;
  std::optional<RemindersDocument::Built> built;
  if (reminders) {
    // A document that can't be built is reported just like a failed read.
    try {
      built = RemindersDocument::build(*reminders, clock_.now(), zone_);
    } catch (const std::exception&) {
    }
  }
  if (!built) {
    setProblem(kRemindersFailed);
  } else if (built->count < 1) {
    setProblem(
        completed
            ? QStringLiteral("Those lists have no reminders to import.")
            : QStringLiteral("Those lists have no open reminders. Turn on "
                             "completed reminders to include finished ones."));
    // An empty document is dropped, so the caller gets either something to import or none with a
    // problem set.
    built.reset();
  } else {
    setProblem(std::nullopt);
  }
  setLoading(false);
  co_return built;
}

std::optional<QString> ReminderPicker::accessMessage() const {
  switch (access_) {
    case ReminderAccess::kDenied:
      return QStringLiteral(
                 "Orvanta is not allowed to read Reminders. Allow Orvanta to "
                 "read ") +
             source_->deniedPlace() + QStringLiteral(", then come back.");
    case ReminderAccess::kRestricted:
      return QStringLiteral(
          "Reminders access is restricted on this device, so Orvanta cannot "
          "read them. Export a file from another app instead.");
    case ReminderAccess::kWriteOnly:
      return QStringLiteral(
          "Orvanta can add to Reminders but not read them. Allow full access "
          "in system settings.");
    // Named instead of a default, so compilers can warn when a new access state isn't handled
    // here.
    case ReminderAccess::kNotDetermined:
    case ReminderAccess::kAuthorized:
      break;
  }
  return std::nullopt;
}

QString ReminderPicker::reviewTitle() const {
  if (chosen_.empty()) return QStringLiteral("Choose a List");
  const auto n = static_cast<std::int64_t>(chosen_.size());
  return QStringLiteral("Review ") + countText(n) + QStringLiteral(" ") +
         plural(n, QStringLiteral("List"));
}

}  // namespace orvanta::imports
