#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "core/clock.h"
#include "imports/reminder_source.h"
#include "imports/reminders_document.h"

// The Reminders import panel's model: access, the lists with the chosen
// ones, and the read that makes the interchange document. Main thread only;
// each property notifies only when it really changes, except that
// toggleList() always notifies. One load or read at a time: while one runs,
// the other calls return at once.
namespace orvanta::imports {

class ReminderPicker : public QObject {
  Q_OBJECT

 public:
  // `clock` gives the moment of export and must outlive the picker; `zone`
  // is the user's, for the end days of rules.
  ReminderPicker(std::shared_ptr<ReminderSource> source,
                 const core::Clock& clock, absl::TimeZone zone,
                 QObject* parent = nullptr);

  [[nodiscard]] ReminderAccess access() const { return access_; }
  [[nodiscard]] const std::vector<ReminderList>& lists() const {
    return lists_;
  }
  [[nodiscard]] bool loading() const { return loading_; }
  [[nodiscard]] const std::set<std::string>& chosen() const { return chosen_; }
  [[nodiscard]] bool includeCompleted() const { return includeCompleted_; }
  [[nodiscard]] const std::optional<QString>& problem() const {
    return problem_;
  }

  void setIncludeCompleted(bool include);
  // Removes `id` from the chosen lists when it is there, else adds it.
  void toggleList(const std::string& id);

  // Asks for access when it is undecided, else looks at it again; with
  // access, reads the lists and chooses all of them.
  QCoro::Task<> loadLists();
  // The document of the chosen lists' reminders, or none when there is
  // nothing to read or the read failed (then `problem` says why).
  [[nodiscard]] QCoro::Task<std::optional<RemindersDocument::Built>>
  readDocument();

  // Why the lists cannot be shown, or none while access is undecided or
  // given.
  [[nodiscard]] std::optional<QString> accessMessage() const;
  // "Choose a List", "Review 1 List", "Review 1,200 Lists".
  [[nodiscard]] QString reviewTitle() const;

 signals:
  void accessChanged();
  void listsChanged();
  void loadingChanged();
  void chosenChanged();
  void includeCompletedChanged();
  void problemChanged();

 private:
  void setAccess(ReminderAccess access);
  void setLoading(bool loading);
  void setProblem(std::optional<QString> problem);

  std::shared_ptr<ReminderSource> source_;
  const core::Clock& clock_;
  absl::TimeZone zone_;
  ReminderAccess access_;
  std::vector<ReminderList> lists_;
  bool loading_ = false;
  std::set<std::string> chosen_;
  bool includeCompleted_ = false;
  std::optional<QString> problem_;
};

}  // namespace orvanta::imports
