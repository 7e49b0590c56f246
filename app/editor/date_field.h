#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "core/async.h"
#include "core/clock.h"
#include "editor/editor_draft.h"
#include "editor/schedule_field.h"
#include "engine/pair_transport.h"

// The editor's Start and Deadline fields: the typed text in the draft, the
// engine's live reading of it and the calendar picker's choices, which are
// written back as text. Main thread only.
namespace orvanta::editor {

class EditorDateField : public QObject {
  Q_OBJECT

 public:
  struct Binding {
    std::function<QString()> get;
    std::function<void(const QString&)> set;
  };
  // Told the engine's day for the current text, none until it has read it.
  using ResolvedDay = std::function<void(const std::optional<std::string>&)>;
  // "Today", "Tomorrow" or the short day of `key` seen from `today`.
  using DayLabel =
      std::function<std::string(std::string_view key, std::string_view today)>;

  static constexpr int kPause = 180;  // milliseconds

  // `transport` and `clock` must outlive the field.
  EditorDateField(bool deadline, Binding text, ResolvedDay resolvedDay,
                  DayLabel dayLabel, engine::PairTransport& transport,
                  core::Clock& clock, QObject* parent = nullptr);
  ~EditorDateField() override;

  [[nodiscard]] bool deadline() const { return deadline_; }

  [[nodiscard]] QString text() const;
  // Writes the draft and reads the new text again, like a keystroke.
  void setText(const QString& text);
  // For a draft changed from elsewhere.
  void noticeText();

  // The library's today ("YYYY-MM-DD"), set with each snapshot.
  [[nodiscard]] const QString& today() const { return today_; }
  void setToday(QString today);

  // Starts and ends the reading (the field on and off screen).
  void setActive(bool active);
  [[nodiscard]] bool active() const { return active_; }

  // The last answer applied, the text (untrimmed) it belongs to, and the
  // message shown for the current text.
  [[nodiscard]] const std::optional<EditorDate>& preview() const {
    return preview_;
  }
  [[nodiscard]] const QString& lastInput() const { return lastInput_; }
  [[nodiscard]] const std::optional<QString>& error() const { return error_; }
  [[nodiscard]] const std::optional<std::string>& resolvedDay() const {
    return resolvedDay_;
  }

  // The button's value: empty, the text as typed, the day label of a date
  // without a time, else the engine's wording.
  [[nodiscard]] QString buttonValue() const;
  // The preview while it belongs to the current text, for the picker.
  [[nodiscard]] std::optional<EditorDate> pickerPreview() const;

  // "/dates/parse?input=..." of the trimmed text; never an anchor.
  [[nodiscard]] QString parsePath() const;

  [[nodiscard]] QString name() const;
  [[nodiscard]] QString symbol() const;
  [[nodiscard]] QString placeholder() const;
  [[nodiscard]] ScheduleShortcut shortcut() const;
  [[nodiscard]] QString helpText() const;

 signals:
  void textChanged();
  // The preview, the error or the resolved day changed.
  void previewChanged();

 private:
  void restart();
  void setResolvedDay(std::optional<std::string> day);
  [[nodiscard]] QCoro::Task<> refreshPreview(core::CancelToken token);

  bool deadline_;
  Binding text_;
  ResolvedDay tellResolved_;
  DayLabel dayLabel_;
  engine::PairTransport& transport_;
  core::Clock& clock_;
  QString today_;
  bool active_ = false;
  std::optional<QString> runningText_;
  core::CancelToken token_;
  std::optional<EditorDate> preview_;
  std::optional<QString> error_;
  QString lastInput_;
  std::optional<std::string> resolvedDay_;
};

// The popover of a date field: a day, an optional time of day with its zone
// and fold, each choice written into the field's text as "day [HH:MM]
// [zone] [fold=later]". Days and times are worked out at UTC, so nothing
// moves with the system zone. Lives as long as the popover; `field` and
// `clock` must outlive it.
class EditorCalendarPicker : public QObject {
  Q_OBJECT

 public:
  using Time = EditorDate::Time;

  EditorCalendarPicker(EditorDateField& field, const core::Clock& clock,
                       std::function<void()> dismiss,
                       QObject* parent = nullptr);

  [[nodiscard]] EditorDateField& field() const { return field_; }
  [[nodiscard]] const std::optional<Time>& clock() const { return clock_; }
  [[nodiscard]] const std::optional<std::string>& chosenDay() const {
    return chosenDay_;
  }

  // The chosen day, else the engine's, else today.
  [[nodiscard]] std::string currentDay() const;
  // The current day at the clock's time (09:00 without one) at UTC; the
  // present moment when the day is no day key.
  [[nodiscard]] absl::Time selectedDate() const;
  // The text while the engine's reading of it carries a date.
  [[nodiscard]] std::optional<QString> previewKey() const;

  // Sets the chosen day and writes the text.
  void setDay(const std::string& day);
  void chooseToday();
  void chooseTomorrow();
  // Empties the text and closes.
  void clearDate();
  // A day picked on the month calendar; the clock stays.
  void pickDay(absl::Time day);
  void setHasTime(bool on);
  // The time field: its day and hour and minute.
  void setClock(absl::Time time);
  // None: floating.
  void setZone(const std::optional<std::string>& zone);
  void setLaterFold(bool on);
  // Done, and Return in the text field unless there is an error.
  void done();
  void submit();
  [[nodiscard]] bool doneEnabled() const { return !field_.error(); }
  [[nodiscard]] bool clearEnabled() const { return !field_.text().isEmpty(); }

  // The zone menu: its label and its entries in order ("Floating time",
  // "UTC", the system zone's name).
  [[nodiscard]] QString zoneLabel() const;
  [[nodiscard]] static QStringList zoneChoices();
  // Picks entry `index` of zoneChoices().
  void chooseZone(int index);

  // The status line and whether it is the error.
  [[nodiscard]] QString status() const;
  [[nodiscard]] bool statusIsError() const {
    return field_.error().has_value();
  }

  // Takes the engine's day and time when the preview key changed.
  void adoptPreview();

 signals:
  void changed();

 private:
  void noticePreview();

  EditorDateField& field_;
  const core::Clock& now_;
  std::function<void()> dismiss_;
  std::optional<Time> clock_;
  std::optional<std::string> chosenDay_;
  std::optional<QString> adoptedKey_;
};

}  // namespace orvanta::editor
