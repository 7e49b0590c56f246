/*
 * Decides when a user must hear that other engines on a shared library may be too old, and words
 * the notices. Before a save, the engine turns the typed repeat rule into its canonical form,
 * which is checked for a shape that needs a later version; that version is raised to the library's
 * own minimum and looked up among the accepted ones. The gate for linking tasks works on stored
 * flags of the same kind, keyed by library and short version. A failed engine call counts as no
 * answer and so raises no warning.
 */
#include "engine/compatibility.h"

#include <QByteArray>
#include <QStringList>
#include <exception>
#include <limits>
#include <string>
#include <string_view>

namespace orvanta::engine {
namespace {

using NewerValue = ZorvilCompatibility::NewerValue;

// The version linking tasks is asked about before the engine has said.
const QString kRelationshipsFallback = QStringLiteral("1.20");

// The number of a leading run of numeric characters: 0 when the run is
// empty, holds numerals other than 0-9, or is too large.
std::int64_t leadingNumber(const QString& piece) {
  // Whole code points, so a numeral outside the basic plane is one character and not two
  // surrogates.
  const QList<uint> points = piece.toUcs4();
  std::int64_t value = 0;
  bool any = false;
  for (const uint point : points) {
    // The order of these two tests matters: a non-numeric character ends the run and keeps its
    // number, so "26beta" gives 26, while a foreign numeral voids the whole run.
    if (!QChar::isNumber(static_cast<char32_t>(point))) break;
    if (point < '0' || point > '9') return 0;
    const std::int64_t digit = point - '0';
    // Tested before multiplying, because signed overflow is undefined. For 9223372036854775807 the
    // last digit 7 leaves a limit of 922337203685477580, which the value just meets; a last digit
    // 8 lowers the limit by one and gives 0.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
      return 0;
    }
    value = value * 10 + digit;
    any = true;
  }
  return any ? value : 0;
}

// Bytes that stay as they are in a query value; "+" is not among them, so
// that the engine never reads it as a space.
bool staysInQuery(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  // "&", "#" and "%" are left out too: bare, they would end the value, start a fragment or pose as
  // an escape.
  return std::string_view("-._~!$'()*,;:@/?=").find(c) !=
         std::string_view::npos;
}

QByteArray encodeQueryValue(const QString& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const QByteArray bytes = value.toUtf8();
  QByteArray out;
  // Room for the worst case, where each byte becomes three characters.
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    if (staysInQuery(c)) {
      out.append(c);
      continue;
    }
    // char may be signed; without the cast, a byte above 0x7F could give a negative index into
    // kHex. 0xC3 becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    out.append('%');
    out.append(kHex[byte >> 4]);
    out.append(kHex[byte & 0x0F]);
  }
  return out;
}

}  // namespace

std::vector<std::int64_t> ZorvilCompatibility::versionParts(
    const QString& version) {
  QString rest = version;
  // Drops one lower-case "v" only: "vv1" leaves "v1", whose leading number is 0.
  if (rest.startsWith(QLatin1Char('v'))) rest.remove(0, 1);
  std::vector<std::int64_t> parts;
  for (const QString& piece :
       rest.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
    parts.push_back(leadingNumber(piece));
  }
  return parts;
}

QString ZorvilCompatibility::laterVersion(const QString& a, const QString& b) {
  const std::vector<std::int64_t> left = versionParts(a);
  const std::vector<std::int64_t> right = versionParts(b);
  const std::size_t count = std::max(left.size(), right.size());
  // Missing pieces count as 0, so "1.22" and "1.22.0" tie. Pieces compare as numbers, so "1.10" is
  // later than "1.9".
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t l = i < left.size() ? left[i] : 0;
    const std::int64_t r = i < right.size() ? right[i] : 0;
    if (l != r) return r > l ? b : a;
  }
  return a;
}

QString ZorvilCompatibility::shortVersion(const QString& version) {
  if (version.endsWith(QStringLiteral(".0")) &&
      version.split(QLatin1Char('.'), Qt::SkipEmptyParts).size() == 3) {
    return version.chopped(2);
  }
  return version;
}

std::optional<NewerValue> ZorvilCompatibility::newerValueOf(
    const QString& field, const QString& value) {
  if (field != QStringLiteral("recurrence") &&
      field != QStringLiteral("recur")) {
    return std::nullopt;
  }
  QString rule = value;
  // One "+" is dropped and no more: "+y:07-04,12-25" matches below, "++y:07-04,12-25" does not.
  if (rule.startsWith(QLatin1Char('+'))) rule.remove(0, 1);
  // The comma is what tells several dates from one.
  if (rule.startsWith(QStringLiteral("y:")) &&
      rule.contains(QLatin1Char(','))) {
    return NewerValue{QStringLiteral("1.22.0"),
                      QStringLiteral("A yearly repeat on several dates")};
  }
  return std::nullopt;
}

QString newerValueMessage(const NewerValue& value) {
  return value.what + QStringLiteral(" needs Zorvil ") + value.version +
         QStringLiteral(
             " or later. This library is shared with Zorvil, and older "
             "versions stop reading it once this is saved: every command, "
             "write and API client on it fails. Check zorvil version on "
             "every computer and server that edits it.");
}

std::vector<AlertAction> newerValueActions(std::function<void()> acceptedSave) {
  return {
      {QStringLiteral("Cancel"), true, {}},
      {QStringLiteral("Save"), false, std::move(acceptedSave)},
  };
}

// `version` goes into the key as given, so readers and writers of the flag must both pass the
// short form: "1.22" and "1.22.0" make two keys.
QString warnedNewerValuesKey(const QString& libraryNamespace,
                             const QString& version) {
  return libraryNamespace + QStringLiteral(".warned-newer-values-") + version;
}

QCoro::Task<std::optional<QString>> loadReadsSince(PairTransport& transport) {
  // Declared outside the try block because it is read after it.
  std::optional<ZorvilCompatibility::Meta> meta;
  try {
    meta = co_await getDecoded<ZorvilCompatibility::Meta>(
        transport, QStringLiteral("/meta"));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  co_return meta->readsSince;
}

// `body` and `readsSince` are taken by value, so they live in the coroutine's frame while it waits
// for the engine.
QCoro::Task<std::optional<NewerValue>> newerValueWarning(
    PairTransport& transport, const LibraryLocation& location,
    const core::Defaults& defaults, nlohmann::ordered_json body,
    std::optional<QString> readsSince) {
  // The checks that need no engine come first, so a local library or a body without a rule costs
  // no request.
  if (location.isLocal) co_return std::nullopt;
  if (!body.is_object()) co_return std::nullopt;
  const auto member = body.find("recurrence");
  if (member == body.end() || !member->is_string()) co_return std::nullopt;
  const QString rule =
      QString::fromStdString(member->get_ref<const std::string&>());
  if (rule.isEmpty()) co_return std::nullopt;

  std::optional<ZorvilCompatibility::Answer> answer;
  try {
    answer = co_await getDecoded<ZorvilCompatibility::Answer>(
        transport, queryPath(QStringLiteral("/recurrence/explain"), rule));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  // The user may have typed prose such as "July 4 and Christmas"; only the canonical form can be
  // matched by newerValueOf.
  if (!answer->canonical.has_value()) co_return std::nullopt;

  const std::optional<NewerValue> row = ZorvilCompatibility::newerValueOf(
      QStringLiteral("recurrence"), *answer->canonical);
  if (!row.has_value()) co_return std::nullopt;
  // With 1.22.0 needed, a library at 1.30.1 gives "1.30.1" and one at 1.3 gives "1.22". An unknown
  // minimum compares the needed version with itself.
  const QString version =
      ZorvilCompatibility::shortVersion(ZorvilCompatibility::laterVersion(
          row->version, readsSince.value_or(row->version)));
  // Only a stored true silences the warning, and only for this version: accepting 1.22 does not
  // cover 1.30.1.
  if (defaults.boolValue(
          warnedNewerValuesKey(location.libraryNamespace, version)) == true) {
    co_return std::nullopt;
  }
  co_return NewerValue{version, row->what};
}

QString queryPath(const QString& path, const QString& input,
                  const std::optional<QString>& anchor) {
  QByteArray query = "input=" + encodeQueryValue(input);
  if (anchor.has_value()) query += "&anchor=" + encodeQueryValue(*anchor);
  if (path == QStringLiteral("/recurrence/explain")) query += "&count=3";
  // The encoded values hold nothing but ASCII, so Latin-1 reads them exactly. `path` is joined as
  // it is.
  return path + QLatin1Char('?') + QString::fromLatin1(query);
}

QString CompatibilityGate::supportsRelationshipsKey(
    const std::optional<QString>& readsSince) const {
  // The key changes once the version is known, for example from 1.20 to 1.22, so a flag stored
  // under the fallback does not count for the real version.
  return namespace_ + QStringLiteral(".supports-relationships-") +
         ZorvilCompatibility::shortVersion(
             readsSince.value_or(kRelationshipsFallback));
}

bool CompatibilityGate::confirmed(
    const std::optional<QString>& readsSince) const {
  return defaults_.boolValue(supportsRelationshipsKey(readsSince)) == true;
}

bool CompatibilityGate::enabled(
    const std::optional<QString>& readsSince) const {
  // `accepted_` opens this gate for whatever version is passed later; the stored flag opens other
  // gates on the same library and version.
  return isLocal_ || accepted_ || confirmed(readsSince);
}

bool CompatibilityGate::prompt(const std::optional<QString>& readsSince) const {
  return !isLocal_ && !confirmed(readsSince);
}

void CompatibilityGate::accept(const std::optional<QString>& readsSince) {
  // The flag goes under the version passed here, so pass the one that the shown message named.
  defaults_.setBool(supportsRelationshipsKey(readsSince), true);
  accepted_ = true;
}

QString CompatibilityGate::message(const std::optional<QString>& readsSince) {
  return QStringLiteral(
             "This library is shared with Zorvil. Check zorvil version on "
             "every computer and server that edits it. Older versions can "
             "leave "
             "the list unreadable. Use Zorvil ") +
         ZorvilCompatibility::shortVersion(
             readsSince.value_or(kRelationshipsFallback)) +
         QStringLiteral(" or later everywhere before you continue.");
}

}  // namespace orvanta::engine
