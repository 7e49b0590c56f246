/*
 * Turns one JSON reply of the engine into a Packet or an exception. parsePacket parses the text,
 * requires a whole-number status, and then either throws a BackendError worded by failureMessage
 * or gathers the optional members. The small readers it uses answer null or nullopt for a value
 * that is missing or of the wrong kind, so lookups can be chained and a mistyped member raises no
 * JSON type error.
 */
#include "engine/packet.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/characters.h"
#include "core/errors.h"
#include "engine/backend_error.h"

namespace orvanta::engine {
namespace {

using Json = nlohmann::json;

// The result points into `object`, so it lasts only while that value is neither changed nor
// destroyed. A member that is JSON null gives a pointer to a null value, which the callers reject
// by its kind.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<QString> text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get_ref<const std::string&>());
}

// A list taken whole: any element that is not a string makes it absent.
std::optional<QStringList> texts(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  QStringList out;
  out.reserve(static_cast<qsizetype>(value->size()));
  for (const Json& element : *value) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(
        QString::fromStdString(element.get_ref<const std::string&>()));
  }
  return out;
}

// Any JSON number with a whole value in int's range counts: 200 and 200.0 both give 200, while
// 200.5 and "200" give nothing.
std::optional<int> integralStatus(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // The library's is_number_integer is also true for unsigned values, so this test must come
  // first; a value above the int64 range would otherwise be read as negative.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      return std::nullopt;
    }
    return static_cast<int>(u);
  }
  if (value->is_number_integer()) {
    const auto i = value->get<std::int64_t>();
    if (i < std::numeric_limits<int>::min() ||
        i > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    return static_cast<int>(i);
  }
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // The range test must precede the cast, which is undefined for a double outside int's range.
    if (std::trunc(d) == d && d >= std::numeric_limits<int>::min() &&
        d <= std::numeric_limits<int>::max()) {
      return static_cast<int>(d);
    }
  }
  return std::nullopt;
}

// The field lines of a validation failure, when every field holds a list of
// strings: "Parent Id a, b" and so on, sorted by field name.
std::optional<QString> fieldLines(const Json* fields) {
  if (fields == nullptr || !fields->is_object()) return std::nullopt;
  QStringList lines;
  // The object's members iterate in ascending byte order of their names.
  for (const auto& [name, reasons] : fields->items()) {
    const std::optional<QStringList> list = texts(&reasons);
    if (!list) return std::nullopt;
    QString label = QString::fromStdString(name);
    // Done before capitalizing, so that each part of the name counts as a word: parent_id becomes
    // "Parent Id".
    label.replace(QLatin1Char('_'), QLatin1Char(' '));
    lines.push_back(core::capitalizedWords(label) + QLatin1Char(' ') +
                    list->join(QStringLiteral(", ")));
  }
  // An object without fields gives an empty string, not nullopt, and failureMessage then returns
  // that empty text.
  return lines.join(QLatin1Char('\n'));
}

QString failureMessage(int status, const Json* body) {
  if (status == 412) {
    return QStringLiteral(
        "This item changed elsewhere. Review the latest version before saving "
        "again.");
  }
  // A missing level gives null for every level below it, so a body of any shape ends at the
  // fallback text.
  const Json* error = body == nullptr ? nullptr : member(*body, "error");
  const Json* details = error == nullptr ? nullptr : member(*error, "details");
  if (auto lines = fieldLines(
          details == nullptr ? nullptr : member(*details, "fields"))) {
    return *lines;
  }
  if (auto message =
          text(error == nullptr ? nullptr : member(*error, "message"))) {
    return *message;
  }
  return QStringLiteral("Zorvil couldn’t make that change.");
}

}  // namespace

Json parseJsonText(const QByteArray& text) {
  // With exceptions off, malformed text gives a discarded value, which is neither object nor
  // array; the one test below thus covers broken text and bare scalars.
  Json value = Json::parse(text.constBegin(), text.constEnd(), nullptr,
                           /*allow_exceptions=*/false);
  if (!value.is_object() && !value.is_array()) {
    throw core::Error(QStringLiteral(
        "The data couldn’t be read because it isn’t in the correct format."));
  }
  return value;
}

Packet parsePacket(const QByteArray& reply) {
  Json top = parseJsonText(reply);
  const std::optional<int> status = integralStatus(member(top, "status"));
  if (!status) {
    throw BackendError(
        QStringLiteral("The Zorvil helper sent an incomplete response."), 0);
  }
  Json* body = nullptr;
  // A body that is null, text or an array counts as no body. The pointer is not const because the
  // data is moved out through it.
  if (auto it = top.find("body"); it != top.end() && it->is_object()) {
    body = &*it;
  }
  if (!((*status >= 200 && *status <= 299) || *status == 304)) {
    throw BackendError(failureMessage(*status, body), *status);
  }

  Packet packet;
  packet.unchanged = *status == 304;
  packet.etag = text(member(top, "etag"));
  if (const Json* meta = body == nullptr ? nullptr : member(*body, "meta");
      meta != nullptr && meta->is_object()) {
    if (const Json* changed = member(*meta, "changed");
        changed != nullptr && changed->is_boolean()) {
      packet.changed = changed->get<bool>();
    }
    packet.revision = text(member(*meta, "store_revision"));
    if (const Json* effects = member(*meta, "effects");
        effects != nullptr && effects->is_object()) {
      packet.touchedIDs =
          texts(member(*effects, "touched_ids")).value_or(QStringList{});
      packet.skippedSteps =
          texts(member(*effects, "skipped_steps")).value_or(QStringList{});
      if (const Json* rolled = member(*effects, "rolled");
          rolled != nullptr && rolled->is_object()) {
        // One member that is not a string voids the whole object: {"from":null,"to":"2026-01-08"}
        // leaves rolledTo empty.
        bool allTexts = true;
        for (const auto& [key, value] : rolled->items()) {
          allTexts = allTexts && value.is_string();
        }
        if (allTexts) packet.rolledTo = text(member(*rolled, "to"));
      }
    }
  }
  if (body != nullptr) {
    // Moved, not copied: the data can be the whole library.
    if (auto it = body->find("data"); it != body->end()) {
      packet.data = std::move(*it);
    }
  }
  return packet;
}

}  // namespace orvanta::engine
