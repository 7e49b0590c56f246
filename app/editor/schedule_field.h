#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "engine/pair_transport.h"

// The editor's Repeat and Lead time fields: the text they edit in the draft
// and the engine's live reading of it. Main thread only.
namespace orvanta::editor {

// The engine's explanation of a repeat rule or a lead time.
struct ScheduleAnswer {
  std::optional<std::string> input;  // the input the engine read
  std::optional<std::string> canonical;
  std::optional<std::string> human;
  std::optional<std::string> error;  // why the engine refused the input
  std::optional<std::vector<std::string>> next;  // upcoming days
  std::optional<std::string> opens;  // the day from which the task shows

  // An object whose members, when present and not null, are of their kind;
  // other members are ignored. Throws core::DecodingError.
  [[nodiscard]] static ScheduleAnswer fromJson(const nlohmann::json& value);
  friend bool operator==(const ScheduleAnswer&,
                         const ScheduleAnswer&) = default;
};

// The keyboard shortcut of a field button: Ctrl (and Shift) with `key`.
struct ScheduleShortcut {
  QChar key;
  bool shift = false;
};

// The tooltip of a field button: `error` when there is one, else `name`,
// " · " and `value` when it is not empty, and the shortcut in brackets,
// written with this platform's key names ("Repeat · Every 2 weeks
// (Ctrl+R)").
[[nodiscard]] QString scheduleHelpText(const QString& name,
                                       const QString& value,
                                       const std::optional<QString>& error,
                                       ScheduleShortcut shortcut);

// `text` with its first character in upper case.
[[nodiscard]] QString withCapitalFirst(const QString& text);

// One of the two fields. The text lives in the draft, reached through a
// getter and a setter; the field never writes the engine's reading into it.
// While active the field explains its text: each change of the request path
// clears the reading at once, waits 220 ms and asks the engine; a reply
// that comes after the path changed or the run was cancelled is dropped.
class EditorScheduleField : public QObject {
  Q_OBJECT

 public:
  using Answer = ScheduleAnswer;
  struct Binding {
    std::function<QString()> get;
    std::function<void(const QString&)> set;
  };

  static constexpr int kPause = 220;  // milliseconds

  // `transport` and `clock` must outlive the field.
  EditorScheduleField(bool repeating, Binding text,
                      engine::PairTransport& transport, core::Clock& clock,
                      QObject* parent = nullptr);
  ~EditorScheduleField() override;

  [[nodiscard]] bool repeating() const { return repeating_; }

  [[nodiscard]] QString text() const;
  // Writes the draft and restarts the explanation when the path changed.
  void setText(const QString& text);
  // For a draft changed from elsewhere: restarts the explanation when the
  // path changed, and tells the views.
  void noticeText();

  [[nodiscard]] const std::optional<QString>& anchor() const { return anchor_; }
  void setAnchor(std::optional<QString> anchor);

  // The library's today ("YYYY-MM-DD"), set with each snapshot.
  [[nodiscard]] const QString& today() const { return today_; }
  void setToday(QString today);

  // Starts and ends the explanation (the field on and off screen).
  void setActive(bool active);
  [[nodiscard]] bool active() const { return active_; }

  [[nodiscard]] const std::optional<ScheduleAnswer>& answer() const {
    return answer_;
  }
  [[nodiscard]] const std::optional<QString>& failure() const {
    return failure_;
  }

  // The text without white space and line breaks at its ends.
  [[nodiscard]] QString trimmedText() const;
  // "/recurrence/explain?..." or "/lead/explain?..." of the trimmed text.
  [[nodiscard]] QString explanationPath() const;

  // The button: the engine's wording with a capital first, else the text
  // as typed (empty when it is blank); the failure, else the engine's
  // error.
  [[nodiscard]] QString value() const;
  [[nodiscard]] std::optional<QString> error() const;

  // The picker: its message line, the engine's canonical form while the
  // answer belongs to the current text, and the day rules count from.
  [[nodiscard]] std::optional<QString> previewText() const;
  [[nodiscard]] std::optional<QString> canonical() const;
  [[nodiscard]] QString pickerAnchor() const;

  // The fixed texts of the field's configuration.
  [[nodiscard]] QString name() const;
  [[nodiscard]] QString symbol() const;
  [[nodiscard]] QString placeholder() const;
  [[nodiscard]] QString prompt() const;
  [[nodiscard]] QString accessibleName() const;
  [[nodiscard]] QString hint() const;
  [[nodiscard]] ScheduleShortcut shortcut() const;
  [[nodiscard]] double pickerWidth() const;  // points before the text zoom
  [[nodiscard]] QString helpText() const;

  // "1 day" ... "1 month", the Lead time field's quick choices.
  [[nodiscard]] static const QStringList& presets();

 signals:
  void textChanged();
  void anchorChanged();
  // The answer or the failure changed.
  void explanationChanged();

 private:
  void restart();
  void clearExplanation();
  [[nodiscard]] QCoro::Task<> refreshExplanation(core::CancelToken token);

  bool repeating_;
  Binding text_;
  engine::PairTransport& transport_;
  core::Clock& clock_;
  std::optional<QString> anchor_;
  QString today_;
  bool active_ = false;
  QString runningPath_;
  core::CancelToken token_;
  std::optional<ScheduleAnswer> answer_;
  std::optional<QString> failure_;
};

}  // namespace orvanta::editor
