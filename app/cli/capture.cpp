/*
 * Adds one task from the command line and answers it as JSON. capture() checks every argument
 * before the first request, looks up the list if one is named, adds the task, reconciles reminders
 * if it has a start, and finally fetches the task for output. system::TaskCapture sends its
 * requests through captureSend, which translates between JSON text and the transport's packets.
 * captureAfterWrite is a separate step for after a write: it announces the change and then
 * reconciles the reminders.
 */
#include "cli/capture.h"

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QMetaObject>
#include <QTimeZone>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "absl/time/time.h"
#include "core/app_events.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/time_zone.h"
#include "engine/backend_error.h"
#include "reminders/reminder_service.h"
#include "system/task_capture.h"

namespace orvanta::cli {
namespace {

// Status 0 is what this command gives the errors it finds itself. Thrown inside the coroutine, the
// error reaches whoever awaits its task.
[[noreturn]] void refuse(const QString& message) {
  throw engine::BackendError(message, 0);
}

// DATE as "yyyy-MM-dd" (fewer than 11 characters) or "yyyy-MM-dd'T'HH:mm"
// in the zone `zoneId`, strictly and whole; none otherwise.
std::optional<absl::Time> parsedStart(const QString& date,
                                      const QByteArray& zoneId) {
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(date.toStdString());
  // "2024-05-01" has 10 characters and takes the date pattern, meaning midnight in the zone;
  // "2024-05-01T09:30" has 16 and takes the other.
  const char* pattern =
      text.length() < 11 ? "yyyy-MM-dd" : "yyyy-MM-dd'T'HH:mm";
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString(pattern, -1, US_INV),
                               icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) return std::nullopt;
  // Without this, ICU would roll 2024-02-30 over into March instead of rejecting it.
  format.setLenient(false);
  // The format takes ownership of the zone. Without it the text would be read in ICU's default
  // zone.
  format.adoptTimeZone(icu::TimeZone::createTimeZone(
      icu::UnicodeString::fromUTF8(zoneId.toStdString())));
  icu::ParsePosition position(0);
  const UDate when = format.parse(text, position);
  // ICU stops quietly at the end of the pattern, so the index must be compared too:
  // "2024-05-01T09:30:00" stops at 16 of 19 characters and is refused.
  if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) {
    return std::nullopt;
  }
  return absl::FromUDate(when);
}

// location and backend are held by reference across every suspension, so the caller must keep both
// alive until the task finishes. The other parameters are copied into the coroutine.
QCoro::Task<QByteArray> capture(Reconcile reconcile, QStringList arguments,
                                const engine::LibraryLocation& location,
                                engine::PairTransport& backend) {
  const QString usage = QStringLiteral(
      "Use capture TITLE [--list NAME] [--start YYYY-MM-DD[THH:MM]].");
  const QString title = arguments.value(0);
  std::optional<QString> listName;
  std::optional<absl::Time> start;
  const QByteArray zoneId = QTimeZone::systemTimeZoneId();
  // Options come in pairs after the title: for "Buy milk --list Home", with the title as one
  // argument, i = 1 reads the option and its value at 2, then i = 3 ends the loop. A repeated
  // option replaces the earlier value.
  for (qsizetype i = 1; i < arguments.size(); i += 2) {
    // An option without a value is refused here, before the index i + 1 is used.
    if (i + 1 >= arguments.size()) refuse(usage);
    const QString& option = arguments[i];
    const QString& value = arguments[i + 1];
    if (option == QLatin1String("--list")) {
      listName = value;
    } else if (option == QLatin1String("--start")) {
      start = parsedStart(value, zoneId);
      if (!start) {
        refuse(QStringLiteral("Use --start YYYY-MM-DD or YYYY-MM-DDTHH:MM."));
      }
    } else {
      refuse(usage);
    }
  }

  const system::TaskCapture tasks(
      [&backend](QString method, QString path, std::optional<QByteArray> body) {
        return captureSend(std::move(method), std::move(path), std::move(body),
                           backend);
      });
  std::optional<system::TaskCapture::List> list;
  if (listName) {
    // Looked up before anything is added, so an unknown name leaves no task behind.
    list = co_await tasks.findList(listName->toStdString());
    if (!list) {
      refuse(QStringLiteral("No list, area or project is named ") + *listName +
             QStringLiteral("."));
    }
  }
  // Falls back to UTC when the system's zone cannot be loaded under its ID.
  const absl::TimeZone zone =
      core::loadTimeZone(zoneId.toStdString()).value_or(absl::UTCTimeZone());
  const system::TaskCapture::Added added =
      co_await tasks.add(title.toStdString(), list, start, zone);
  // Follows the add, so the task already exists when the reminders are reconciled; a task without
  // a start skips this.
  if (start) co_await reconcile(backend, location);
  const engine::Packet packet = co_await backend.sendRequest(
      QStringLiteral("/tasks/") + QString::fromStdString(added.id),
      QStringLiteral("GET"));
  co_return QByteArray::fromStdString(core::writeJson(packet.data));
}

}  // namespace

QCoro::Task<QByteArray> captureSend(QString method, QString path,
                                    std::optional<QByteArray> body,
                                    engine::PairTransport& transport) {
  std::optional<nlohmann::ordered_json> object;
  if (body) {
    nlohmann::ordered_json parsed;
    // A parser exception is rethrown as core::Error, so callers never see the JSON library's own
    // type.
    try {
      parsed = nlohmann::ordered_json::parse(body->begin(), body->end());
    } catch (const nlohmann::json::exception& e) {
      throw core::Error(QString::fromUtf8(e.what()));
    }
    // Other valid JSON, such as [1], leaves object empty, and the request goes out without a body.
    if (parsed.is_object()) object = std::move(parsed);
  }
  const engine::Packet packet = co_await transport.sendRequest(
      std::move(path), std::move(method), std::move(object));
  co_return "{\"data\":" +
      QByteArray::fromStdString(core::writeJson(packet.data)) + "}";
}

// The announcement comes first and does not wait for the reminders. Both parameters are references
// and must outlive the task.
QCoro::Task<std::optional<QString>> captureAfterWrite(
    engine::PairTransport& transport, const engine::LibraryLocation& location) {
  // Observers are main-thread objects.
  QMetaObject::invokeMethod(&core::AppEvents::shared(),
                            &core::AppEvents::libraryDidChange);
  const reminders::ReminderService service =
      reminders::makeReminderService(transport, location);
  co_return co_await service.reconcileAfterEdit();
}

Command captureCommand(Reconcile reconcile) {
  return [reconcile = std::move(reconcile)](
             QStringList arguments, const engine::LibraryLocation& location,
             engine::PairTransport& backend) {
    // Passes a copy of reconcile, so the command can run more than once and the coroutine does not
    // depend on this lambda's lifetime.
    return capture(reconcile, std::move(arguments), location, backend);
  };
}

}  // namespace orvanta::cli
