/*
 * Keeps the engine's reading of a repeat rule or lead time in step with the text being edited. A
 * change of text or anchor goes through restart, which cancels the old run and spawns
 * refreshExplanation when the request path differs from the last one started. That run clears the
 * old reading, waits out the pause, asks the engine and stores either answer_ or failure_. The
 * button and picker texts are worked out from these two on each call, so nothing derived can go
 * stale.
 */
#include "editor/schedule_field.h"

#include <exception>
#include <string_view>
#include <utility>

#include "core/errors.h"
#include "core/json.h"
#include "core/key_text.h"
#include "core/text.h"
#include "engine/compatibility.h"
#include "engine/day_keys.h"

namespace orvanta::editor {

namespace {

QString dayText(const std::string& key, const QString& today) {
  // A named buffer, because the string_view below only borrows its bytes.
  const QByteArray todayBytes = today.toUtf8();
  return QString::fromStdString(engine::formatDayKey(
      key, std::string_view(todayBytes.constData(), todayBytes.size())));
}

}  // namespace

ScheduleAnswer ScheduleAnswer::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) core::wrongKind("an object");
  // The values are matched to the struct's members by position. Several neighbours share a type,
  // so a swapped pair would still compile.
  return {core::optional<std::string>(value, "input"),
          core::optional<std::string>(value, "canonical"),
          core::optional<std::string>(value, "human"),
          core::optional<std::string>(value, "error"),
          core::optional<std::vector<std::string>>(value, "next"),
          core::optional<std::string>(value, "opens")};
}

QString scheduleHelpText(const QString& name, const QString& value,
                         const std::optional<QString>& error,
                         ScheduleShortcut shortcut) {
  if (error) return *error;
  QString help = name;
  if (!value.isEmpty()) help += QStringLiteral(" · ") + value;
  help += QStringLiteral(" (");
  help += shortcut.shift ? QStringLiteral("⇧⌘") : QStringLiteral("⌘");
  help += shortcut.key.toUpper();
  help += QLatin1Char(')');
  // The shortcut is built from the ⇧⌘ symbols and rewritten last: "⇧⌘D" reads "Shift+Ctrl+D" where
  // those are the key names.
  return core::keyText(help);
}

QString withCapitalFirst(const QString& text) {
  if (text.isEmpty()) return text;
  // The first code point, so a letter outside the basic plane is one too.
  const qsizetype first =
      text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate()
          ? 2
          : 1;
  // Upper-casing can lengthen the text, as "ß" becomes "SS", so the result is joined anew instead
  // of replaced in place.
  return text.left(first).toUpper() + text.mid(first);
}

EditorScheduleField::EditorScheduleField(bool repeating, Binding text,
                                         engine::PairTransport& transport,
                                         core::Clock& clock, QObject* parent)
    : QObject(parent),
      repeating_(repeating),
      text_(std::move(text)),
      transport_(transport),
      clock_(clock) {}

// A run may still be suspended here. Its checks of the token keep it from reading members that are
// about to be destroyed.
EditorScheduleField::~EditorScheduleField() { token_.cancel(); }

QString EditorScheduleField::text() const { return text_.get(); }

void EditorScheduleField::setText(const QString& text) {
  if (text == text_.get()) return;
  // The draft is written first, because restart builds the new path from the getter.
  text_.set(text);
  noticeText();
}

// Restarts before it emits, so a listener that reads the field after a changed path finds the old
// reading already cleared.
void EditorScheduleField::noticeText() {
  restart();
  emit textChanged();
}

void EditorScheduleField::setAnchor(std::optional<QString> anchor) {
  if (anchor == anchor_) return;
  anchor_ = std::move(anchor);
  restart();
  emit anchorChanged();
}

// The day is not part of the request path, so no new request is needed; only the wording of the
// days in the preview can change.
void EditorScheduleField::setToday(QString today) {
  if (today == today_) return;
  today_ = std::move(today);
  emit explanationChanged();
}

void EditorScheduleField::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  if (active_) {
    // The last run may have been cancelled with this same path. Without the reset restart would
    // take it for still running and ask nothing.
    runningPath_.clear();
    restart();
  } else {
    // The last answer stays readable while inactive; the run started by the next activation clears
    // it.
    token_.cancel();
  }
}

QString EditorScheduleField::trimmedText() const {
  const QByteArray bytes = text().toUtf8();
  return QString::fromUtf8(core::trimmedWhitespace(
      std::string_view(bytes.constData(), bytes.size())));
}

QString EditorScheduleField::explanationPath() const {
  return engine::queryPath(repeating_ ? QStringLiteral("/recurrence/explain")
                                      : QStringLiteral("/lead/explain"),
                           trimmedText(), anchor_);
}

QString EditorScheduleField::value() const {
  if (answer_ && answer_->human) {
    return withCapitalFirst(QString::fromStdString(*answer_->human));
  }
  // A blank text shows as none, so the button reads its placeholder.
  if (trimmedText().isEmpty()) return {};
  return text();
}

std::optional<QString> EditorScheduleField::error() const {
  if (failure_) return failure_;
  if (answer_ && answer_->error) {
    return QString::fromStdString(*answer_->error);
  }
  return std::nullopt;
}

// Upcoming days win over the opening day, and that over the wording alone. The wording gets its
// capital only above the "Next" line: "every 2 weeks" with 2026-03-16 gives "Every 2 weeks", then
// "Next · Mar 16" when today is in 2026. An empty list of days falls through to the other cases.
std::optional<QString> EditorScheduleField::previewText() const {
  if (!answer_) return std::nullopt;
  if (answer_->next && !answer_->next->empty()) {
    QStringList lines;
    if (answer_->human) {
      lines << withCapitalFirst(QString::fromStdString(*answer_->human));
    }
    QStringList days;
    for (const std::string& day : *answer_->next) {
      days << dayText(day, today_);
    }
    lines << QStringLiteral("Next · ") + days.join(QStringLiteral(" · "));
    return lines.join(QLatin1Char('\n'));
  }
  if (answer_->opens) {
    return QStringLiteral("Visible ") + dayText(*answer_->opens, today_);
  }
  if (answer_->human) return QString::fromStdString(*answer_->human);
  return std::nullopt;
}

std::optional<QString> EditorScheduleField::canonical() const {
  if (!answer_ || !answer_->canonical || !answer_->input) return std::nullopt;
  // The engine's echo of its input ties the answer to the text. An answer that read "3 d" gives no
  // canonical form while the text is "3d".
  if (QString::fromStdString(*answer_->input) != trimmedText()) {
    return std::nullopt;
  }
  return QString::fromStdString(*answer_->canonical);
}

QString EditorScheduleField::pickerAnchor() const {
  return anchor_ ? *anchor_ : today_;
}

QString EditorScheduleField::name() const {
  return repeating_ ? QStringLiteral("Repeat") : QStringLiteral("Lead time");
}

QString EditorScheduleField::symbol() const {
  return repeating_ ? QStringLiteral("repeat") : QStringLiteral("hourglass");
}

QString EditorScheduleField::placeholder() const {
  return repeating_ ? QStringLiteral("Never") : QStringLiteral("None");
}

QString EditorScheduleField::prompt() const {
  return repeating_ ? QStringLiteral("Every 3 weeks")
                    : QStringLiteral("3 days");
}

QString EditorScheduleField::accessibleName() const {
  return repeating_ ? QStringLiteral("Repeat schedule")
                    : QStringLiteral("Lead time");
}

QString EditorScheduleField::hint() const {
  return repeating_
             ? QStringLiteral("Choose a schedule or type your own.")
             : QStringLiteral("Show the task this long before its date.");
}

ScheduleShortcut EditorScheduleField::shortcut() const {
  return {repeating_ ? QLatin1Char('r') : QLatin1Char('l'), false};
}

double EditorScheduleField::pickerWidth() const {
  return repeating_ ? 320 : 304;
}

QString EditorScheduleField::helpText() const {
  return scheduleHelpText(name(), value(), error(), shortcut());
}

const QStringList& EditorScheduleField::presets() {
  static const QStringList kPresets = {
      QStringLiteral("1 day"),   QStringLiteral("2 days"),
      QStringLiteral("3 days"),  QStringLiteral("1 week"),
      QStringLiteral("2 weeks"), QStringLiteral("1 month")};
  return kPresets;
}

void EditorScheduleField::restart() {
  if (!active_) return;
  const QString path = explanationPath();
  // The path holds the trimmed text, so typing a space after "3d" neither clears the reading nor
  // starts the pause again.
  if (path == runningPath_) return;
  token_.cancel();
  // The old run keeps the cancelled token, so the new one needs its own.
  token_ = core::CancelToken();
  // Set before the spawn: the run may emit explanationChanged in its first steps, and a listener
  // that leads back here must find the path already taken.
  runningPath_ = path;
  core::spawn(this, refreshExplanation(token_));
}

void EditorScheduleField::clearExplanation() {
  if (!answer_ && !failure_) return;
  answer_.reset();
  failure_.reset();
  emit explanationChanged();
}

QCoro::Task<> EditorScheduleField::refreshExplanation(core::CancelToken token) {
  const QString path = explanationPath();
  clearExplanation();
  // Blank text ends the run after the clearing, so the old reading goes away and no request is
  // made.
  if (trimmedText().isEmpty()) co_return;
  // After every pause the field may be gone: the token says so first.
  std::exception_ptr failed;
  try {
    // A further change of the path cancels this sleep, so a burst of keys leads to one request,
    // counted from the last change.
    if (!co_await clock_.sleep(absl::Milliseconds(kPause), token)) co_return;
    ScheduleAnswer answer =
        co_await engine::getDecoded<ScheduleAnswer>(transport_, path);
    // The path is compared as well because the draft can change behind the binding without
    // noticeText, which cancels no token.
    if (token.isCancelled() || explanationPath() != path) co_return;
    answer_ = std::move(answer);
    emit explanationChanged();
    co_return;
  } catch (...) {
    failed = std::current_exception();
  }
  // A late failure is dropped under the same conditions as a late answer.
  if (token.isCancelled() || explanationPath() != path) co_return;
  // Covers a refused request and an undecodable reply alike. The run cleared both members at its
  // start and stores just one, so answer_ and failure_ are never set together.
  failure_ = core::describe(failed);
  emit explanationChanged();
}

}  // namespace orvanta::editor
