/*
 * Keeps a date text and its calendar picker in step with the engine's reading of that text. A text
 * change restarts a delayed parse request while the field is active; the answer becomes the
 * preview, the error and the resolved day, and previewChanged carries it to the picker. The picker
 * never sets a date directly: it composes a text from its day, time, zone and fold and writes it
 * to the field, so its choices go through the same parsing as typing. A preview counts only while
 * the text is exactly the one it was read from.
 */
#include "editor/date_field.h"

#include <QTimeZone>
#include <exception>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/text.h"
#include "engine/compatibility.h"
#include "engine/day_keys.h"

namespace orvanta::editor {

namespace {

// `bytes` has to be a named local, because the view handed to trimmedWhitespace points into it.
QString trimmed(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return QString::fromUtf8(core::trimmedWhitespace(
      std::string_view(bytes.constData(), bytes.size())));
}

}  // namespace

EditorDateField::EditorDateField(bool deadline, Binding text,
                                 ResolvedDay resolvedDay, DayLabel dayLabel,
                                 engine::PairTransport& transport,
                                 core::Clock& clock, QObject* parent)
    : QObject(parent),
      deadline_(deadline),
      text_(std::move(text)),
      tellResolved_(std::move(resolvedDay)),
      dayLabel_(std::move(dayLabel)),
      transport_(transport),
      clock_(clock) {}

// A reading may still be paused in its wait or request; cancelling lets it stop before it touches
// members that are gone.
EditorDateField::~EditorDateField() { token_.cancel(); }

QString EditorDateField::text() const { return text_.get(); }

void EditorDateField::setText(const QString& text) {
  if (text == text_.get()) return;
  text_.set(text);
  noticeText();
}

// QCoro tasks start at once, so when restart() begins a reading, the old error and resolved day
// are already cleared by the time textChanged goes out.
void EditorDateField::noticeText() {
  restart();
  emit textChanged();
}

// The day label in buttonValue depends on today, so the display must refresh, but the text need
// not be read again.
void EditorDateField::setToday(QString today) {
  if (today == today_) return;
  today_ = std::move(today);
  emit previewChanged();
}

void EditorDateField::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  if (active_) {
    // Forgetting the last text started makes restart() read again even if the text did not change
    // while the field was inactive.
    runningText_.reset();
    restart();
  } else {
    token_.cancel();
  }
}

QString EditorDateField::buttonValue() const {
  const QString current = text();
  if (current.isEmpty()) return {};
  // While a new text is waiting for its answer, the typed text itself is shown rather than the
  // label of an older reading.
  if (lastInput_ != current || !preview_) return current;
  if (preview_->date && !preview_->time) {
    const QByteArray todayBytes = today_.toUtf8();
    return QString::fromStdString(
        dayLabel_(*preview_->date,
                  std::string_view(todayBytes.constData(), todayBytes.size())));
  }
  if (preview_->human) return QString::fromStdString(*preview_->human);
  return current;
}

std::optional<EditorDate> EditorDateField::pickerPreview() const {
  if (lastInput_ != text()) return std::nullopt;
  return preview_;
}

QString EditorDateField::parsePath() const {
  return engine::queryPath(QStringLiteral("/dates/parse"), trimmed(text()));
}

QString EditorDateField::name() const {
  return deadline_ ? QStringLiteral("Deadline") : QStringLiteral("Start");
}

QString EditorDateField::symbol() const {
  return deadline_ ? QStringLiteral("flag.fill") : QStringLiteral("calendar");
}

QString EditorDateField::placeholder() const {
  return QStringLiteral("Add date");
}

ScheduleShortcut EditorDateField::shortcut() const {
  return {QLatin1Char('d'), deadline_};
}

QString EditorDateField::helpText() const {
  return scheduleHelpText(name(), buttonValue(), error_, shortcut());
}

void EditorDateField::restart() {
  if (!active_) return;
  const QString current = text();
  // Also holds after a reading has finished or failed: the same text is not requested again until
  // the field is reactivated.
  if (runningText_ == current) return;
  // The running reading is stopped first; the next one needs a fresh token, since the old one
  // stays cancelled.
  token_.cancel();
  token_ = core::CancelToken();
  runningText_ = current;
  core::spawn(this, refreshPreview(token_));
}

void EditorDateField::setResolvedDay(std::optional<std::string> day) {
  if (day == resolvedDay_) return;
  resolvedDay_ = std::move(day);
  if (tellResolved_) tellResolved_(resolvedDay_);
}

QCoro::Task<> EditorDateField::refreshPreview(core::CancelToken token) {
  const QString input = text();
  error_.reset();
  // Withdrawn before the wait, so that the owner does not keep a day belonging to the previous
  // text.
  setResolvedDay(std::nullopt);
  if (trimmed(input).isEmpty()) {
    preview_.reset();
    lastInput_.clear();
    emit previewChanged();
    co_return;
  }
  emit previewChanged();
  // After every pause the field may be gone: the token says so first.
  std::exception_ptr failed;
  try {
    // Each new text cancels this wait, so only a text left unchanged for kPause milliseconds is
    // sent to the engine.
    if (!co_await clock_.sleep(absl::Milliseconds(kPause), token)) co_return;
    EditorDate answer = co_await engine::getDecoded<EditorDate>(
        transport_,
        engine::queryPath(QStringLiteral("/dates/parse"), trimmed(input)));
    // The second test drops an answer whose text has since changed in the binding, even if no
    // restart cancelled the token.
    if (token.isCancelled() || text() != input) co_return;
    preview_ = std::move(answer);
    error_ =
        preview_->error
            ? std::optional<QString>(QString::fromStdString(*preview_->error))
            : std::nullopt;
    // From here on pickerPreview() accepts the preview, so this must come before previewChanged is
    // emitted.
    lastInput_ = input;
    setResolvedDay(preview_->date);
    emit previewChanged();
    co_return;
  } catch (...) {
    failed = std::current_exception();
  }
  // A failure caused by cancelling is not shown. Otherwise only the error is set; preview_ and
  // lastInput_ stay as they were.
  if (token.isCancelled() || text() != input) co_return;
  error_ = core::describe(failed);
  emit previewChanged();
}

EditorCalendarPicker::EditorCalendarPicker(EditorDateField& field,
                                           const core::Clock& clock,
                                           std::function<void()> dismiss,
                                           QObject* parent)
    : QObject(parent),
      field_(field),
      now_(clock),
      dismiss_(std::move(dismiss)) {
  connect(&field_, &EditorDateField::previewChanged, this,
          &EditorCalendarPicker::noticePreview);
  connect(&field_, &EditorDateField::textChanged, this,
          &EditorCalendarPicker::noticePreview);
  // Each opening starts empty and takes the engine's reading, if any.
  adoptedKey_ = previewKey();
  adoptPreview();
}

// The user's own choice comes first, so the calendar shows it at once while the engine is still
// reading the new text.
std::string EditorCalendarPicker::currentDay() const {
  if (chosenDay_) return *chosenDay_;
  const std::optional<EditorDate> preview = field_.pickerPreview();
  if (preview && preview->date) return *preview->date;
  return field_.today().toStdString();
}

// Without a chosen time the day is placed at 09:00; a day that cannot be read, such as an empty
// today, gives the current time.
absl::Time EditorCalendarPicker::selectedDate() const {
  const std::optional<absl::Time> date = engine::dateFromDayKey(
      currentDay(), clock_ ? std::optional<std::string_view>(clock_->local)
                           : std::optional<std::string_view>("09:00"));
  return date.value_or(now_.now());
}

std::optional<QString> EditorCalendarPicker::previewKey() const {
  const std::optional<EditorDate> preview = field_.pickerPreview();
  if (!preview || !preview->date) return std::nullopt;
  return field_.text();
}

// Day 2026-03-05 with time 09:00, zone UTC and fold 1 becomes "2026-03-05 09:00 UTC fold=later".
// Zone and fold are written only along with a time.
void EditorCalendarPicker::setDay(const std::string& day) {
  chosenDay_ = day;
  std::vector<std::string> parts = {day};
  if (clock_) {
    parts.push_back(clock_->local);
    if (clock_->timezone) parts.push_back(*clock_->timezone);
    if (clock_->fold == 1) parts.emplace_back("fold=later");
  }
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ' ';
    text += part;
  }
  // Emitted here because setText stays silent when the composed text equals the current one.
  emit changed();
  field_.setText(QString::fromStdString(text));
}

void EditorCalendarPicker::chooseToday() {
  setDay(field_.today().toStdString());
}

void EditorCalendarPicker::chooseTomorrow() {
  const std::optional<absl::Time> today =
      engine::dateFromDayKey(field_.today().toStdString());
  if (!today) return;
  setDay(engine::utcDayKey(*today + absl::Hours(24)));
}

void EditorCalendarPicker::clearDate() {
  field_.setText(QString());
  if (dismiss_) dismiss_();
}

void EditorCalendarPicker::pickDay(absl::Time day) {
  setDay(engine::utcDayKey(day));
}

void EditorCalendarPicker::setHasTime(bool on) {
  if (on) {
    clock_ = Time{"09:00", std::nullopt, 0};
  } else {
    clock_.reset();
  }
  setDay(currentDay());
}

// The day and the time are both read from `time` in UTC; zone and fold carry over from the
// previous time, if there was one.
void EditorCalendarPicker::setClock(absl::Time time) {
  Time next{engine::utcClockText(time), std::nullopt, 0};
  if (clock_) {
    next.timezone = clock_->timezone;
    next.fold = clock_->fold;
  }
  clock_ = std::move(next);
  setDay(engine::utcDayKey(time));
}

void EditorCalendarPicker::setZone(const std::optional<std::string>& zone) {
  if (clock_) clock_->timezone = zone;
  setDay(currentDay());
}

void EditorCalendarPicker::setLaterFold(bool on) {
  if (clock_) clock_->fold = on ? 1 : 0;
  setDay(currentDay());
}

void EditorCalendarPicker::done() {
  if (dismiss_) dismiss_();
}

void EditorCalendarPicker::submit() {
  // A text with an error keeps the picker open, so that its status can be read; done() closes it
  // regardless.
  if (!field_.error() && dismiss_) dismiss_();
}

QString EditorCalendarPicker::zoneLabel() const {
  if (clock_ && clock_->timezone) {
    return QString::fromStdString(*clock_->timezone);
  }
  return QStringLiteral("Floating time");
}

QStringList EditorCalendarPicker::zoneChoices() {
  return {QStringLiteral("Floating time"), QStringLiteral("UTC"),
          QString::fromUtf8(QTimeZone::systemTimeZoneId())};
}

// Index 0 is a label and not a zone ID, so it clears the zone. Indexes outside the list are
// ignored.
void EditorCalendarPicker::chooseZone(int index) {
  if (index == 0) {
    setZone(std::nullopt);
  } else if (index > 0 && index < zoneChoices().size()) {
    setZone(zoneChoices().at(index).toStdString());
  }
}

QString EditorCalendarPicker::status() const {
  if (field_.error()) return *field_.error();
  const std::optional<EditorDate> preview = field_.pickerPreview();
  if (preview && preview->human) {
    return QString::fromStdString(*preview->human);
  }
  return QStringLiteral("Try a date, time or time zone.");
}

void EditorCalendarPicker::adoptPreview() {
  const std::optional<QString> key = previewKey();
  // A text without a dated reading, for instance one still being parsed, leaves the choices alone.
  // An empty text goes on and clears both.
  if (!key && !field_.text().isEmpty()) return;
  const std::optional<EditorDate> preview = field_.pickerPreview();
  clock_ = preview ? preview->time : std::nullopt;
  chosenDay_ = preview ? preview->date : std::nullopt;
}

void EditorCalendarPicker::noticePreview() {
  const std::optional<QString> key = previewKey();
  // After setDay writes a new text the key turns to none and the choices stay; when the answer
  // brings a date, the key becomes that text and the engine's day and time replace them.
  if (key != adoptedKey_) {
    adoptedKey_ = key;
    adoptPreview();
  }
  emit changed();
}

}  // namespace orvanta::editor
