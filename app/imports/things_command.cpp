/*
 * Answers the `things` command: it parses the words, finds and reads a database, then returns
 * either the import document or a JSON report. Unknown words and missing option values fail before
 * any file is touched. The logbook choice is resolved only after the read, because "all" takes its
 * years from the library's summary. The resulting set of years feeds both the document and the
 * report's item count, so the two describe the same selection.
 */
#include "imports/things_command.h"

#include <QFileInfo>
#include <QUrl>
#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/paths.h"
#include "engine/backend_error.h"
#include "imports/things_document.h"
#include "imports/things_library.h"

namespace orvanta::imports::things {
namespace {

constexpr char kUsage[] =
    "Use things [--database PATH] [--logbook none|all|YEAR[,YEAR…]] "
    "[--summary].";
constexpr char kDatabaseUsage[] = "Use --database PATH.";
constexpr char kLogbookUsage[] = "Use --logbook none, all or YEAR[,YEAR…].";
constexpr char kNotSetUp[] =
    "Things 3 isn’t set up on this computer. Pass --database PATH.";

// Being noreturn lets callers use a value straight after the check that calls this. The messages
// hold non-ASCII characters, hence fromUtf8.
[[noreturn]] void fail(const char* message) {
  throw engine::BackendError(QString::fromUtf8(message), 0);
}

// One whole decimal number with an optional sign, within 64 bits.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  const bool minus = !text.empty() && text.front() == '-';
  const std::string_view digits = plus || minus ? text.substr(1) : text;
  // Checking the digits apart from the sign rejects "+-5", which from_chars would otherwise accept
  // as -5 once the plus is removed.
  if (digits.empty() ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // from_chars takes a "-" but not a "+".
  const std::string_view number = plus ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits alone can still be too large: 9223372036854775808 is one past the 64-bit maximum and
  // gives no value.
  if (error != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  return value;
}

// The chosen years: pieces between commas, blanks and tabs trimmed, empty
// pieces dropped before trimming.
std::set<std::int64_t> yearsOf(const std::string& choice,
                               const ThingsDocument::Summary& summary) {
  std::set<std::int64_t> years;
  // The two words match exactly, case and blanks included; "All" goes on to the year parser and
  // fails there.
  if (choice == "none") return years;
  if (choice == "all") {
    for (const auto& entry : summary.logbook) years.insert(entry.first);
    return years;
  }
  std::string_view rest(choice);
  bool any = false;
  while (true) {
    const std::size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    // "2023,, 2024" gives 2023 and 2024. A piece of blanks only is not empty yet, so it is trimmed
    // to nothing and then refused by wholeNumber.
    if (!piece.empty()) {
      const std::size_t first = piece.find_first_not_of(" \t");
      piece =
          first == std::string_view::npos
              ? std::string_view()
              : piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
      const std::optional<std::int64_t> year = wholeNumber(piece);
      if (!year) fail(kLogbookUsage);
      years.insert(*year);
      any = true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Reached with no year for an empty choice or one made of commas alone.
  if (!any) fail(kLogbookUsage);
  return years;
}

// Each ASCII capital gets its own underscore: "itemCount" becomes "item_count", "someURL" becomes
// "some_u_r_l".
std::string snakeCase(const std::string& name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

QByteArray ThingsCommand::run(const QStringList& arguments,
                              const QProcessEnvironment& environment,
                              absl::Time now, const absl::TimeZone& zone) {
  std::optional<QString> database;
  std::string logbook = "none";
  bool summaryOnly = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& word = arguments[i];
    if (word == QLatin1String("--database")) {
      // Steps onto the option's value, whatever it looks like, so "--database --summary" takes
      // "--summary" as the path. A repeated option overrides the earlier one.
      if (++i == arguments.size()) fail(kDatabaseUsage);
      database = arguments[i];
    } else if (word == QLatin1String("--logbook")) {
      if (++i == arguments.size()) fail(kLogbookUsage);
      logbook = arguments[i].toStdString();
    } else if (word == QLatin1String("--summary")) {
      summaryOnly = true;
    } else {
      fail(kUsage);
    }
  }

  QUrl location;
  if (database) {
    QString path = *database;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) {
      // mid(1) drops only the tilde and keeps the slash. Forms such as "~name" are left as
      // ordinary relative paths.
      path = core::homeDir(environment) + path.mid(1);
    }
    location = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  } else {
    const std::vector<QUrl> found =
        ThingsLibrary::locate(core::homeDir(environment));
    if (found.empty()) fail(kNotSetUp);
    // With several databases found, the first in locate's order is used.
    location = found.front();
  }

  ThingsLibrary library;
  try {
    library = ThingsLibrary::read(location);
  } catch (const ThingsReadError& error) {
    throw engine::BackendError(error.message(), 0);
  }

  const ThingsDocument::Summary summary =
      ThingsDocument::summary(library, zone);
  const std::set<std::int64_t> years = yearsOf(logbook, summary);
  if (!summaryOnly) {
    return QByteArray::fromStdString(
        ThingsDocument::build(library, years, now, zone).text);
  }

  // Kept in a named variable because items() only refers to the object, which must outlive the
  // loop.
  const nlohmann::ordered_json fields = summary.toJson();
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  for (const auto& field : fields.items()) {
    counts[snakeCase(field.key())] = field.value();
  }
  // The limit is reported beside the item count, not compared with it here. Sorted keys are
  // requested below, so the order of these entries doesn't matter.
  const nlohmann::ordered_json report = {
      {"database", location.toLocalFile().toStdString()},
      {"summary", std::move(counts)},
      {"years", years},
      {"items", ThingsDocument::count(library, years, zone)},
      {"limit", kThingsItemLimit}};
  return QByteArray::fromStdString(
      core::writeJson(report, {.sortedKeys = true}));
}

}  // namespace orvanta::imports::things
