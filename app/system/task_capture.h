#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"

namespace orvanta::system {

// Carries one engine request: method, path below "/api/v1", the JSON text of
// the body or none. Answers {"data": the reply's data}, or throws the
// reply's engine::BackendError or the connection's failure.
using CaptureSend = std::function<QCoro::Task<QByteArray>(
    QString method, QString path, std::optional<QByteArray> body)>;

// Adds one task from outside the library window and lists where it can be
// filed. Immutable; usable from several tasks at once. Texts are UTF-8.
class TaskCapture {
 public:
  // A place a task can be filed.
  struct List {
    std::string id;
    std::string title;
    friend bool operator==(const List&, const List&) = default;
  };

  struct Added {
    std::string id;
    std::string title;                 // as the engine stored it
    std::optional<std::string> list;   // the destination's title as given
    std::optional<std::string> start;  // the "scheduled" day sent
    bool timed = false;                // a start time was sent

    // "Added “<title>” to <list, else Inbox>."
    [[nodiscard]] std::string message() const;
  };

  explicit TaskCapture(CaptureSend send) : send_(std::move(send)) {}

  // The open sections but the projects root, in the engine's order. Throws
  // what `send` throws, or core::DecodingError for an unreadable reply.
  [[nodiscard]] QCoro::Task<std::vector<List>> lists() const;

  // The destination whose title equals `name` once both are trimmed and
  // folded (case, diacritics), else the first whose title begins with it,
  // else none. A blank name gives none and sends nothing.
  [[nodiscard]] QCoro::Task<std::optional<List>> findList(
      std::string name) const;

  // Sends POST /tasks with the trimmed title, the destination's id, and the
  // start's day (and its time unless 00:00) in `zone`. Throws
  // engine::BackendError "Say what the task is." for a blank title before
  // sending, else what lists() throws.
  [[nodiscard]] QCoro::Task<Added> add(std::string title,
                                       std::optional<List> list,
                                       std::optional<absl::Time> start,
                                       absl::TimeZone zone) const;

 private:
  CaptureSend send_;
};

// The two operations the window app hands the capture service: one engine
// request, and the step after a write (the reminder notice, or none).
struct TaskCaptureHost {
  CaptureSend capture;
  std::function<QCoro::Task<std::optional<QString>>()> afterWrite;
};

}  // namespace orvanta::system
