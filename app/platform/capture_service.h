#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "system/task_capture.h"

namespace orvanta::platform {

inline constexpr char kCaptureBusName[] = "org.orvanta.Orvanta";
inline constexpr char kCapturePath[] = "/org/orvanta/Orvanta/Capture";
inline constexpr char kCaptureInterface[] = "org.orvanta.Orvanta.Capture";
inline constexpr char kCaptureError[] = "org.orvanta.Orvanta.Error";

// Adding a task from outside the window over the session bus, through the
// host's capture:
//   AddTask(s title, s start, (ss) list) -> (s id, s dialog)
//   RemindMe(s title, s start, (ss) list) -> (s id, s dialog)
//   SuggestedLists() -> a(ss), Lists(as ids) -> a(ss),
//   ListsMatching(s text) -> a(ss)
// `start` is RFC 3339 text, or "" for none (not for RemindMe); `list` is
// (id, title) or ("", "") for none; lists are (id, title) pairs. Every call
// runs on the main thread, many at once; the engine connection takes their
// requests one at a time. A failure is the error kCaptureError with the
// description ("Say what the task is.", "Try a different date.", the
// engine's message...). Days and the dialog use the system's zone.
class CaptureService final : public QDBusVirtualObject {
  Q_OBJECT

 public:
  explicit CaptureService(system::TaskCaptureHost host,
                          QObject* parent = nullptr);

  // Exports the object and takes the bus name; false (and nothing kept)
  // when the bus or the name is not to be had.
  [[nodiscard]] bool registerOn(QDBusConnection connection);

  [[nodiscard]] QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message,
                     const QDBusConnection& connection) override;

 private:
  [[nodiscard]] QCoro::Task<QDBusMessage> answer(QDBusMessage call);

  system::TaskCaptureHost host_;
  system::TaskCapture capture_;
};

// The destinations whose ids are among `ids`, in the engine's order.
[[nodiscard]] QCoro::Task<std::vector<system::TaskCapture::List>> listsWithIds(
    const system::TaskCapture& capture, std::vector<std::string> ids);

// The destination findList gives for `text` first, then every other one
// whose title contains `text` (unchanged; ignoring case and diacritics), in
// the engine's order.
[[nodiscard]] QCoro::Task<std::vector<system::TaskCapture::List>> listsMatching(
    const system::TaskCapture& capture, std::string text);

// The answer shown for a capture: its message, or with a start that message
// followed by ", starting " and the start as the process locale writes a
// medium date (and a short time when a time was sent) in `zoneId`.
[[nodiscard]] std::string captureDialog(const system::TaskCapture::Added& added,
                                        std::optional<absl::Time> start,
                                        std::string_view zoneId);

}  // namespace orvanta::platform
