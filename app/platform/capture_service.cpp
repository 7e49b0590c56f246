/*
 * Answers D-Bus calls that add tasks or look up lists, by way of the host's capture. handleMessage
 * vets the interface, member and signature on whichever thread the bus uses, then queues a
 * coroutine on the object's own thread. That coroutine awaits answer(), which decodes the
 * arguments, runs the capture and builds the reply; an exception on the way becomes an error
 * reply. The constructor registers the pair types with Qt D-Bus, which has to happen before a list
 * can be sent or read.
 */
#include "platform/capture_service.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QList>
#include <QMetaObject>
#include <QTimeZone>
#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "core/async.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/time_zone.h"
#include "engine/backend_error.h"

namespace orvanta::platform {

// One (id, title) pair as the bus carries it.
struct CaptureListPair {
  QString id;
  QString title;
};

// The begin and end calls make the two strings one (ss) struct instead of two loose arguments. The
// order of the fields is the wire format, so it has to match the reading operator and the
// introspection text.
QDBusArgument& operator<<(QDBusArgument& out, const CaptureListPair& pair) {
  out.beginStructure();
  out << pair.id << pair.title;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in,
                                CaptureListPair& pair) {
  in.beginStructure();
  in >> pair.id >> pair.title;
  in.endStructure();
  return in;
}

}  // namespace orvanta::platform

// The macro has to stand outside any namespace and before the first use of the pair in a QVariant,
// which is why the namespace closes above and opens again below.
Q_DECLARE_METATYPE(orvanta::platform::CaptureListPair)

namespace orvanta::platform {
namespace {

using system::TaskCapture;

// Just the interface element, since Qt writes the surrounding document. The "in" types of a
// method, read in order, have to spell what signatureOf returns for it: s, s and (ss) make
// "ss(ss)".
constexpr char kIntrospection[] =
    R"xml(<interface name="org.orvanta.Orvanta.Capture">
  <method name="AddTask">
    <arg name="title" type="s" direction="in"/>
    <arg name="start" type="s" direction="in"/>
    <arg name="list" type="(ss)" direction="in"/>
    <arg name="id" type="s" direction="out"/>
    <arg name="dialog" type="s" direction="out"/>
  </method>
  <method name="RemindMe">
    <arg name="title" type="s" direction="in"/>
    <arg name="start" type="s" direction="in"/>
    <arg name="list" type="(ss)" direction="in"/>
    <arg name="id" type="s" direction="out"/>
    <arg name="dialog" type="s" direction="out"/>
  </method>
  <method name="SuggestedLists">
    <arg name="lists" type="a(ss)" direction="out"/>
  </method>
  <method name="Lists">
    <arg name="ids" type="as" direction="in"/>
    <arg name="lists" type="a(ss)" direction="out"/>
  </method>
  <method name="ListsMatching">
    <arg name="text" type="s" direction="in"/>
    <arg name="lists" type="a(ss)" direction="out"/>
  </method>
</interface>
)xml";

// Throws out of answer(), so the message reaches the caller as the description of a kCaptureError
// reply.
[[noreturn]] void refuse(const char* message) {
  throw engine::BackendError(QString::fromUtf8(message), 0);
}

// The signature each method takes.
std::optional<QString> signatureOf(const QString& member) {
  // No value means an unknown member, while an empty string means a known one without arguments. A
  // new method needs a line here, an entry in the introspection text and a branch in answer(),
  // where a member without a branch of its own is handled as a task to add.
  if (member == QLatin1String("AddTask") ||
      member == QLatin1String("RemindMe")) {
    return QStringLiteral("ss(ss)");
  }
  if (member == QLatin1String("SuggestedLists")) return QString();
  if (member == QLatin1String("Lists")) return QStringLiteral("as");
  if (member == QLatin1String("ListsMatching")) return QStringLiteral("s");
  return std::nullopt;
}

// Keeps the order given. The list type carries the signature, so even an empty result goes out as
// a(ss).
QVariant pairsOf(const std::vector<TaskCapture::List>& lists) {
  QList<CaptureListPair> pairs;
  pairs.reserve(static_cast<qsizetype>(lists.size()));
  for (const TaskCapture::List& list : lists) {
    pairs.push_back(
        {QString::fromStdString(list.id), QString::fromStdString(list.title)});
  }
  return QVariant::fromValue(pairs);
}

// RFC 3339 with seconds and an offset (or Z); none for "".
std::optional<absl::Time> startOf(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  absl::Time when;
  std::string error;
  // Text without a time, such as "2026-03-07", fails to parse just as "tomorrow" does. The
  // parser's own error text is dropped in favour of the short message.
  if (!absl::ParseTime(absl::RFC3339_full, text.toStdString(), &when, &error)) {
    refuse("Try a different date.");
  }
  return when;
}

// The capture needs the zone itself and the dialog needs its id, so both travel together and name
// the same zone.
struct SystemZone {
  std::string id;
  absl::TimeZone zone;
};

SystemZone systemZone() {
  std::string id = QTimeZone::systemTimeZoneId().toStdString();
  // When the system's zone cannot be loaded, the id becomes "UTC" along with the zone; keeping the
  // old id would let the dialog and the stored day disagree.
  if (const auto zone = core::loadTimeZone(id)) return {id, *zone};
  return {"UTC", absl::UTCTimeZone()};
}

}  // namespace

// `capture` is held by reference across the await, so it has to outlive the task; `ids` is the
// coroutine's own copy.
QCoro::Task<std::vector<TaskCapture::List>> listsWithIds(
    const TaskCapture& capture, std::vector<std::string> ids) {
  std::vector<TaskCapture::List> lists = co_await capture.lists();
  std::sort(ids.begin(), ids.end());
  // Filters the engine's list instead of looking up each id, so the order is the engine's, a
  // repeated id gives one entry and an unknown id gives none. The binary search relies on the sort
  // above.
  std::erase_if(lists, [&](const TaskCapture::List& list) {
    return !std::binary_search(ids.begin(), ids.end(), list.id);
  });
  co_return lists;
}

QCoro::Task<std::vector<TaskCapture::List>> listsMatching(
    const TaskCapture& capture, std::string text) {
  const std::vector<TaskCapture::List> lists = co_await capture.lists();
  // This lookup has its own matching rules, so it can find a list for text that the containment
  // test below would miss, as with " work" and the title "Work".
  const std::optional<TaskCapture::List> found =
      co_await capture.findList(text);
  const core::FoldedText part(text);
  std::vector<TaskCapture::List> out;
  if (found) out.push_back(*found);
  for (const TaskCapture::List& list : lists) {
    // Compared by id, not by title, so the found list is not repeated while another list of the
    // same title stays.
    if (found && list.id == found->id) continue;
    if (core::FoldedText(list.title).contains(part)) out.push_back(list);
  }
  co_return out;
}

std::string captureDialog(const TaskCapture::Added& added,
                          std::optional<absl::Time> start,
                          std::string_view zoneId) {
  std::string message = added.message();
  if (!start) return message;
  // Relies on the message being non-empty and ending in a one-byte full stop; the text added below
  // brings its own.
  message.pop_back();  // its full stop
  const icu::Locale locale;
  std::unique_ptr<icu::DateFormat> format(
      added.timed
          ? icu::DateFormat::createDateTimeInstance(
                icu::DateFormat::kMedium, icu::DateFormat::kShort, locale)
          : icu::DateFormat::createDateInstance(icu::DateFormat::kMedium,
                                                locale));
  std::string written;
  if (format) {
    // The format takes ownership of the new zone, so nothing here deletes it. The id is passed
    // with its length because a string_view need not end in a null byte.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(
            zoneId.data(), static_cast<int32_t>(zoneId.size())))));
    icu::UnicodeString text;
    // The same instant can fall on different days: 23:30 UTC on March 6 is written as Mar 7 for
    // Europe/Berlin and as Mar 6 for America/New_York.
    format->format(absl::ToUDate(*start), text);
    text.toUTF8String(written);
  }
  return message + ", starting " + written + ".";
}

// capture_ is built from the member host_, not from the parameter, which has been moved from by
// then. This depends on host_ being declared before capture_ in the class.
CaptureService::CaptureService(system::TaskCaptureHost host, QObject* parent)
    : QDBusVirtualObject(parent),
      host_(std::move(host)),
      capture_(host_.capture) {
  qDBusRegisterMetaType<CaptureListPair>();
  qDBusRegisterMetaType<QList<CaptureListPair>>();
}

bool CaptureService::registerOn(QDBusConnection connection) {
  if (!connection.isConnected()) return false;
  // The object goes up before the name is taken, so a caller that sees the name finds the object
  // already there.
  if (!connection.registerVirtualObject(QString::fromLatin1(kCapturePath),
                                        this)) {
    return false;
  }
  // Fails when another process owns the name; the object is then taken down again so that nothing
  // stays exported.
  if (!connection.registerService(QString::fromLatin1(kCaptureBusName))) {
    connection.unregisterObject(QString::fromLatin1(kCapturePath));
    return false;
  }
  return true;
}

QString CaptureService::introspect(const QString& path) const {
  return path == QLatin1String(kCapturePath) ? QString::fromUtf8(kIntrospection)
                                             : QString();
}

// False leaves the call to Qt, which answers it with an error of its own. True means this class
// has taken on the duty to reply.
bool CaptureService::handleMessage(const QDBusMessage& message,
                                   const QDBusConnection& connection) {
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  // D-Bus lets a caller leave the interface out, so an empty one is accepted.
  if (!message.interface().isEmpty() &&
      message.interface() != QLatin1String(kCaptureInterface)) {
    return false;
  }
  const std::optional<QString> signature = signatureOf(message.member());
  if (!signature) return false;
  // Stops Qt from replying by itself. From here on each path has to send exactly one reply, or the
  // caller waits until its timeout.
  message.setDelayedReply(true);
  // The whole signature is compared, so answer() can read arguments by position without checking
  // their count or types.
  if (message.signature() != *signature) {
    connection.send(message.createErrorReply(
        QDBusError::InvalidArgs, QStringLiteral("%1 takes the arguments (%2).")
                                     .arg(message.member(), *signature)));
    return true;
  }
  // The answer is made on this object's thread, whichever thread the bus
  // delivers on.
  QMetaObject::invokeMethod(
      this,
      [this, message, connection] {
        // The message and connection are captured as copies, because handleMessage has already
        // returned when the queued call runs.
        core::spawn(this, [this, message, connection]() -> QCoro::Task<> {
          QDBusMessage reply;
          try {
            reply = co_await answer(message);
          } catch (...) {
            // Catches everything, so a failed capture still gets its one reply.
            reply = message.createErrorReply(
                QString::fromLatin1(kCaptureError),
                core::describe(std::current_exception()));
          }
          QDBusConnection(connection).send(reply);
        });
      },
      Qt::QueuedConnection);
  return true;
}

// Takes the message by value because the coroutine outlives the caller's statement. Expects a
// member and signature that handleMessage has already accepted.
QCoro::Task<QDBusMessage> CaptureService::answer(QDBusMessage call) {
  const QString member = call.member();
  const QVariantList arguments = call.arguments();
  if (member == QLatin1String("SuggestedLists")) {
    co_return call.createReply(pairsOf(co_await capture_.lists()));
  }
  if (member == QLatin1String("Lists")) {
    std::vector<std::string> ids;
    for (const QString& id : arguments.value(0).toStringList()) {
      ids.push_back(id.toStdString());
    }
    co_return call.createReply(
        pairsOf(co_await listsWithIds(capture_, std::move(ids))));
  }
  if (member == QLatin1String("ListsMatching")) {
    co_return call.createReply(pairsOf(co_await listsMatching(
        capture_, arguments.value(0).toString().toStdString())));
  }

  // AddTask and RemindMe.
  const std::optional<absl::Time> start =
      startOf(arguments.value(1).toString());
  // A start that cannot be parsed has been refused by now, even when the title is blank too.
  const std::string title = arguments.value(0).toString().toStdString();
  // A reminder needs its start; a blank title is still refused first, as
  // the capture itself would.
  if (!start && member == QLatin1String("RemindMe")) {
    if (core::trimmedWhitespace(title).empty()) refuse("Say what the task is.");
    refuse("Try a different date.");
  }
  // Qt delivers a struct still in its marshalled form, so it needs the cast, unlike the plain
  // strings before it.
  const auto pair = qdbus_cast<CaptureListPair>(arguments.value(2));
  std::optional<TaskCapture::List> list;
  // The id alone decides: a title sent with an empty id is ignored, and the task is added with no
  // list named.
  if (!pair.id.isEmpty()) {
    list = TaskCapture::List{pair.id.toStdString(), pair.title.toStdString()};
  }
  const SystemZone zone = systemZone();
  const TaskCapture::Added added =
      co_await capture_.add(title, list, start, zone.zone);
  // Runs only once the add has succeeded, and is awaited before the reply goes out. The hook may
  // be unset, and the value it returns is dropped.
  if (host_.afterWrite) (void)co_await host_.afterWrite();
  // Two entries in the list make two separate out arguments, as the introspection text promises.
  co_return call.createReply(QVariantList{
      QString::fromStdString(added.id),
      QString::fromStdString(captureDialog(added, start, zone.id))});
}

}  // namespace orvanta::platform
