#pragma once

#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace orvanta::imports::things {

// Why a Things database could not be read; its description is the sentence
// to show.
class ThingsReadError : public core::Error {
 public:
  enum class Reason { kNotFound, kDenied, kNotThings, kUnreadable };

  ThingsReadError(Reason reason, QString message);

  [[nodiscard]] Reason reason() const { return reason_; }
  [[nodiscard]] const QString& message() const { return message_; }
  [[nodiscard]] QString description() const override { return message_; }

  friend bool operator==(const ThingsReadError& a, const ThingsReadError& b) {
    return a.reason_ == b.reason_ && a.message_ == b.message_;
  }

 private:
  Reason reason_;
  QString message_;
};

// "notFound", "denied", "notThings" or "unreadable".
[[nodiscard]] std::string_view reasonText(ThingsReadError::Reason reason);

// The rows of a Things 3 database, as its columns hold them: dates, times
// and repeat rules are left packed (things_rules.h reads them). Rows come in
// the order SQLite returns them.
struct ThingsLibrary {
  struct Area {
    std::string id;
    std::string title;
    std::int64_t index = 0;

    friend bool operator==(const Area&, const Area&) = default;
  };

  struct Task {
    enum class Kind { kTodo = 0, kProject = 1, kHeading = 2 };
    enum class Status { kOpen = 0, kCancelled = 2, kCompleted = 3 };
    enum class Start { kInbox = 0, kAnytime = 1, kSomeday = 2 };

    std::string id;
    Kind kind = Kind::kTodo;
    Status status = Status::kOpen;
    bool trashed = false;
    std::string title;
    std::string notes;
    Start start = Start::kAnytime;
    std::optional<std::int64_t> startDate;     // packed day
    std::optional<std::int64_t> deadline;      // packed day
    std::optional<std::int64_t> reminderTime;  // packed time
    std::optional<double> stopDate;
    std::int64_t index = 0;
    std::optional<std::string> area;
    std::optional<std::string> project;
    std::optional<std::string> heading;
    std::vector<std::string> tags;    // by the tags' own order
    std::optional<std::string> rule;  // the repeat rule's bytes, never empty
    std::optional<std::string> repeatingTemplate;
    std::optional<std::int64_t> nextInstance;  // packed day
    bool paused = false;

    friend bool operator==(const Task&, const Task&) = default;
  };

  struct ChecklistItem {
    std::string task;
    std::string title;
    Task::Status status = Task::Status::kOpen;
    std::int64_t index = 0;

    friend bool operator==(const ChecklistItem&,
                           const ChecklistItem&) = default;
  };

  std::vector<Area> areas;
  std::vector<Task> tasks;
  std::vector<ChecklistItem> checklist;

  friend bool operator==(const ThingsLibrary&, const ThingsLibrary&) = default;

  // The database packages under `home`'s Things 3 group container, the one
  // whose main.sqlite changed last first; empty when there is none. Never
  // fails.
  [[nodiscard]] static std::vector<QUrl> locate(const QString& home);

  // Reads the database that `url` names: a package folder, or a database
  // file such as its main.sqlite. The file and its write-ahead companions
  // are copied into a private folder of the temporary directory, which is
  // removed again on every way out; only the copy is opened. Throws
  // ThingsReadError, or core::PlatformError when the private folder cannot
  // be made. Blocks for the whole copy and read; any thread may call it,
  // several at once.
  [[nodiscard]] static ThingsLibrary read(const QUrl& url);
};

}  // namespace orvanta::imports::things
