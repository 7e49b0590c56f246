/*
 * Reads and writes the engine's rejoin review as JSON and words it for the user. One field table
 * per record drives both directions through the core helpers, except that a pair of compared
 * values is written by hand. The texts build on the decoded records: summaries count and filter
 * rows and problems, and a shared label table names fields both here and in the pairing sheet.
 * Edit times go through ICU formats cached per thread, keyed by locale and time zone.
 */
#include "synclink/rejoin_review.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <tuple>

#include "core/json_fields.h"

namespace orvanta::synclink {

// The tables of the readers and writers, in the engine's key orders.
constexpr auto jsonFieldsOf(std::type_identity<RejoinReview::Counts>) {
  using C = RejoinReview::Counts;
  // The order of a tuple is the order in which the keys are written. The core helpers find these
  // overloads through the type named inside type_identity, so they have to stay in that type's
  // namespace and outside the unnamed one.
  return std::tuple(core::jsonField("identical", &C::identical),
                    core::jsonField("differs", &C::differs),
                    core::jsonField("blocked", &C::blocked),
                    core::jsonField("device_only", &C::deviceOnly),
                    core::jsonField("library_only", &C::libraryOnly));
}

constexpr auto jsonFieldsOf(std::type_identity<RejoinReview::Version>) {
  using V = RejoinReview::Version;
  return std::tuple(core::jsonField("title", &V::title),
                    core::jsonField("project", &V::project),
                    core::jsonField("source", &V::source),
                    core::jsonField("updated", &V::updated));
}

constexpr auto jsonFieldsOf(std::type_identity<RejoinReview::Differ>) {
  using D = RejoinReview::Differ;
  return std::tuple(core::jsonField("id", &D::id),
                    core::jsonField("kind", &D::kind),
                    core::jsonField("library", &D::library),
                    core::jsonField("device", &D::device),
                    core::jsonField("fields", &D::fields),
                    core::jsonField("suggested", &D::suggested),
                    core::jsonField("choice", &D::choice));
}

constexpr auto jsonFieldsOf(std::type_identity<RejoinReview::Issue>) {
  using I = RejoinReview::Issue;
  return std::tuple(core::jsonField("id", &I::id),
                    core::jsonField("reason", &I::reason),
                    core::jsonField("message", &I::message));
}

constexpr auto jsonFieldsOf(std::type_identity<RejoinReview::Plan>) {
  using P = RejoinReview::Plan;
  return std::tuple(core::jsonField("ok", &P::ok),
                    core::jsonField("problems", &P::problems),
                    core::jsonField("combined", &P::combined),
                    core::jsonField("will_upload", &P::willUpload),
                    core::jsonField("changes_device", &P::changesDevice),
                    core::jsonField("target_revision", &P::targetRevision));
}

// Used for reading only; toJson() of this type leaves out absent sides itself.
constexpr auto jsonFieldsOf(std::type_identity<RejoinReview::Values>) {
  using V = RejoinReview::Values;
  return std::tuple(core::jsonField("library", &V::library),
                    core::jsonField("device", &V::device));
}

constexpr auto jsonFieldsOf(std::type_identity<RejoinReview>) {
  using R = RejoinReview;
  return std::tuple(core::jsonField("counts", &R::counts),
                    core::jsonField("differs", &R::differs),
                    core::jsonField("blocked", &R::blocked),
                    core::jsonField("plan", &R::plan),
                    core::jsonField("token", &R::token),
                    core::jsonField("detail", &R::detail));
}

constexpr auto jsonFieldsOf(std::type_identity<RejoinChoices>) {
  return std::tuple(core::jsonField("prefer", &RejoinChoices::prefer),
                    core::jsonField("choices", &RejoinChoices::choices));
}

constexpr auto jsonFieldsOf(std::type_identity<RejoinRecovery>) {
  using R = RejoinRecovery;
  return std::tuple(core::jsonField("id", &R::id),
                    core::jsonField("created", &R::created),
                    core::jsonField("restored", &R::restored),
                    core::jsonField("local_revision", &R::localRevision),
                    core::jsonField("library_revision", &R::libraryRevision),
                    core::jsonField("target_revision", &R::targetRevision),
                    core::jsonField("device_chosen", &R::deviceChosen),
                    core::jsonField("library_chosen", &R::libraryChosen),
                    core::jsonField("undo_available", &R::undoAvailable));
}

namespace {

using Json = nlohmann::json;

// `one` is the whole phrase with its number, while `many` begins with a space and follows the
// digits: with "1 task" and " tasks", 1 gives "1 task" and 3 gives "3 tasks".
std::string count(std::int64_t n, const char* one, const char* many) {
  return n == 1 ? std::string(one) : std::to_string(n) + many;
}

std::string joined(const std::vector<std::string>& parts,
                   std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    // The address check recognizes the first part even when it is empty. The parts "" and "a" give
    // ", a"; testing `out` alone would lose that separator.
    if (!out.empty() || &part != &parts.front()) out += separator;
    out += part;
  }
  return out;
}

std::string numberText(const Json& number) {
  // Asked first because is_number_integer() is also true for unsigned numbers, and a value above
  // the signed maximum would not survive the int64 branch.
  if (number.is_number_unsigned()) {
    return std::to_string(number.get<std::uint64_t>());
  }
  if (number.is_number_integer()) {
    return std::to_string(number.get<std::int64_t>());
  }
  // Whole doubles print without a fraction, so 3.0 becomes "3" while 2.5 falls through to
  // to_chars. The range test comes before the cast because converting an out-of-range double is
  // undefined; infinity fails the range test and NaN fails the comparison with its own truncation.
  const double d = number.get<double>();
  // 2^63 itself is out of range; every whole double below it converts.
  if (std::trunc(d) == d && d >= -9223372036854775808.0 &&
      d < 9223372036854775808.0) {
    return std::to_string(static_cast<std::int64_t>(d));
  }
  char buffer[64];
  // Without a format argument, to_chars writes the shortest text that reads back as the same
  // double, whatever the locale. The buffer is far longer than that can get.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, d).ptr;
  return std::string(buffer, end);
}

// Points into `value`, so the result is good only while that lives. Null when there is no title or
// it isn't a string.
const std::string* titleOf(const Json& value) {
  if (!value.is_object()) return nullptr;
  const auto title = value.find("title");
  if (title == value.end() || !title->is_string()) return nullptr;
  return &title->get_ref<const std::string&>();
}

// Works down through nested values. An object with a title is shown by the title alone; any other
// is spelled out member by member.
std::string valueText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? "Yes" : "No";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return numberText(value);
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return text.empty() ? "None" : text;
    }
    case Json::value_t::array: {
      if (value.empty()) return "None";
      std::vector<std::string> parts;
      parts.reserve(value.size());
      for (const Json& element : value) {
        if (const std::string* title = titleOf(element)) {
          parts.push_back(*title);
        } else if (element.is_string()) {
          // Taken as it stands, so an empty string in a list stays empty; valueText() would turn
          // it into "None".
          parts.push_back(element.get<std::string>());
        } else {
          parts.push_back(valueText(element));
        }
      }
      return joined(parts, ", ");
    }
    case Json::value_t::object: {
      if (const std::string* title = titleOf(value)) return *title;
      // Keys in byte order, which is code-point order in UTF-8.
      std::vector<std::string> parts;
      for (const auto& [key, member] : value.items()) {
        // An object without a title, holding days 2 and on true, becomes "days: 2; on: Yes".
        parts.push_back(key + ": " + valueText(member));
      }
      return joined(parts, "; ");
    }
    default:
      // Null ends up here, so it reads the same as an absent value.
      return "None";
  }
}

// The clock and day formats of one locale and zone, made once per thread
// while both stay the same.
struct EditFormats {
  // Locale and zone are the cache key. A non-null `clock` marks the whole set as usable.
  std::string locale;
  std::string zone;
  std::unique_ptr<icu::SimpleDateFormat> clock{};
  std::unique_ptr<icu::SimpleDateFormat> day{};
  std::unique_ptr<icu::SimpleDateFormat> dayWithYear{};
};

// Lets ICU choose the locale's own pattern for a skeleton: "jmm" follows its 12- or 24-hour habit,
// "MMMd" its order of month and day. Null if ICU reports a failure.
std::unique_ptr<icu::SimpleDateFormat> formatFor(
    icu::DateTimePatternGenerator& generator, const icu::Locale& locale,
    const icu::TimeZone& zone, const char* skeleton) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString pattern =
      generator.getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
  if (U_FAILURE(status)) return nullptr;
  auto format =
      std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  // setTimeZone() copies the zone, so the caller may destroy its own afterwards.
  format->setTimeZone(zone);
  return format;
}

const EditFormats& editFormats(const absl::TimeZone& zone) {
  // One set per thread, because a SimpleDateFormat must not be used by several threads at once.
  // The returned reference keeps its contents only until a call on this thread with another locale
  // or zone rebuilds them.
  thread_local EditFormats formats;
  const icu::Locale& current = icu::Locale::getDefault();
  // A failed build leaves `clock` null, so the next call tries again instead of keeping the
  // failure.
  if (formats.clock != nullptr && formats.locale == current.getName() &&
      formats.zone == zone.name()) {
    return formats;
  }
  formats = EditFormats{.locale = current.getName(), .zone = zone.name()};
  icu::Locale locale(current);
  UErrorCode status = U_ZERO_ERROR;
  // The day comparisons in editTimeText() use Gregorian civil days. Without this, a locale with
  // another default calendar, such as the Buddhist one, would print a year that doesn't match
  // them.
  locale.setKeywordValue("calendar", "gregorian", status);
  // ICU calls return at once when handed a failed status, so a failure to set the calendar must
  // not carry over into the next call.
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status) || generator == nullptr) return formats;
  const std::unique_ptr<icu::TimeZone> icuZone(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.name())));
  formats.clock = formatFor(*generator, locale, *icuZone, "jmm");
  formats.day = formatFor(*generator, locale, *icuZone, "MMMd");
  formats.dayWithYear = formatFor(*generator, locale, *icuZone, "yMMMd");
  // Callers test only `clock`. Clearing it when a day format is missing keeps the rule that a
  // non-null clock means all three exist.
  if (formats.day == nullptr || formats.dayWithYear == nullptr) {
    formats.clock.reset();
  }
  return formats;
}

std::string formatted(icu::SimpleDateFormat& format, absl::Time time) {
  icu::UnicodeString text;
  // UDate is milliseconds since the Unix epoch held in a double.
  format.format(static_cast<UDate>(absl::ToUnixMillis(time)), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string_view RejoinSide::text() const {
  return value_ == library ? "library" : "device";
}

// Fails in two distinct ways: a value that isn't a string is of the wrong kind, while a string
// other than the two exact lowercase words is an invalid value.
RejoinSide RejoinSide::fromJson(const nlohmann::json& value) {
  if (!value.is_string()) core::wrongKind("\"library\" or \"device\"");
  const auto& text = value.get_ref<const std::string&>();
  if (text == "library") return library;
  if (text == "device") return device;
  throw core::DecodingError("", core::DecodingError::Problem::kInvalidValue);
}

nlohmann::ordered_json RejoinSide::toJson() const {
  return std::string(text());
}

// Defines both directions of a record from its field table, so a field added to the table is read
// and written alike.
#define ORVANTA_JSON_RECORD(Type)                    \
  Type Type::fromJson(const nlohmann::json& value) { \
    return core::decodeFields<Type>(value);          \
  }                                                  \
  nlohmann::ordered_json Type::toJson() const {      \
    return core::encodeFields(*this);                \
  }

ORVANTA_JSON_RECORD(RejoinReview::Counts)
ORVANTA_JSON_RECORD(RejoinReview::Version)
ORVANTA_JSON_RECORD(RejoinReview::Differ)
ORVANTA_JSON_RECORD(RejoinReview::Issue)
ORVANTA_JSON_RECORD(RejoinReview::Plan)
ORVANTA_JSON_RECORD(RejoinReview)
ORVANTA_JSON_RECORD(RejoinChoices)
ORVANTA_JSON_RECORD(RejoinRecovery)
#undef ORVANTA_JSON_RECORD

RejoinReview::Values RejoinReview::Values::fromJson(
    const nlohmann::json& value) {
  return core::decodeFields<Values>(value);
}

nlohmann::ordered_json RejoinReview::Values::toJson() const {
  // An absent side gets no key at all rather than a null: a value present only in the library is
  // written with "library" alone.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (library.has_value()) out["library"] = library->foundationValue();
  if (device.has_value()) out["device"] = device->foundationValue();
  return out;
}

// Fields "parent", "section" and "source", with the library's copy in the archive, give "Changed:
// location · Archived in the library": the first two share one label, and the source gets a
// sentence part of its own.
std::string RejoinReview::Differ::changeSummary() const {
  std::vector<std::string> labels;
  std::string archived;
  for (const std::string& field : fields) {
    if (field == "source") {
      // A listed source means the sides disagree, so if the library's copy isn't the archived one,
      // the device's is taken to be.
      archived = library.source == "archive" ? "Archived in the library"
                                             : "Archived on this device";
      continue;
    }
    std::string label;
    const auto& table = fieldLabels();
    if (const auto found = table.find(field); found != table.end()) {
      label = found->second;
    } else {
      label = field;
      // A field without a label shows its own name with spaces, so "some_field" reads "some
      // field".
      std::replace(label.begin(), label.end(), '_', ' ');
    }
    // Several fields map to the same label, such as "body" and "notes"; the first one fixes its
    // place in the list.
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) {
      labels.push_back(std::move(label));
    }
  }
  std::string out;
  if (!labels.empty()) out = "Changed: " + joined(labels, ", ");
  if (!archived.empty()) {
    if (!out.empty()) out += " \u00B7 ";
    out += archived;
  }
  return out;
}

RejoinChoices RejoinReview::defaultChoices() const {
  RejoinChoices out;
  for (const Differ& row : differs) {
    // A choice already recorded in the row wins over the suggestion. Each row gets an entry, and
    // if an id came twice the later row would count.
    out.choices.insert_or_assign(row.id, row.choice.value_or(row.suggested));
  }
  return out;
}

std::vector<RejoinReview::Issue> RejoinReview::issues(
    std::string_view id) const {
  std::vector<Issue> out;
  for (const Issue& problem : plan.problems) {
    if (problem.id == id) out.push_back(problem);
  }
  return out;
}

// The problems that issues() can't deliver for any differing row, because their id matches none.
// Asking issues() for every row and then this covers the whole plan.
std::vector<RejoinReview::Issue> RejoinReview::unattachedIssues() const {
  std::vector<Issue> out;
  for (const Issue& problem : plan.problems) {
    const bool attached =
        std::any_of(differs.begin(), differs.end(),
                    [&](const Differ& row) { return row.id == problem.id; });
    if (!attached) out.push_back(problem);
  }
  return out;
}

std::string RejoinReview::differsHeadline() const {
  return count(static_cast<std::int64_t>(differs.size()), "1 task is",
               " tasks are") +
         " different here and in the library. Choose which version to keep.";
}

// Two tasks only here and one only in the library give "2 tasks only on this device will be added
// to the library. 1 task only in the library will be added here." A count of zero drops its
// sentence, and the fallback appears only when both are dropped.
std::string RejoinReview::addedSummary() const {
  std::vector<std::string> sentences;
  if (counts.deviceOnly >= 1) {
    sentences.push_back(count(counts.deviceOnly, "1 task", " tasks") +
                        " only on this device will be added to the library.");
  }
  if (counts.libraryOnly >= 1) {
    sentences.push_back(count(counts.libraryOnly, "1 task", " tasks") +
                        " only in the library will be added here.");
  }
  if (sentences.empty()) return "Every other task is the same in both places.";
  return joined(sentences, " ");
}

// The transparent comparator lets callers look up a string_view without building a string. The map
// is made on first use and never deleted, so references to it remain valid even while the program
// shuts down.
const std::map<std::string, std::string, std::less<>>& fieldLabels() {
  static const auto* const kLabels =
      new std::map<std::string, std::string, std::less<>>{
          {"title", "title"},
          {"body", "notes"},
          {"notes", "notes"},
          {"state", "status"},
          {"priority", "priority"},
          {"scheduled", "start date"},
          {"deadline", "deadline"},
          {"contexts", "tags"},
          {"parent", "location"},
          {"section", "location"},
          {"checklist", "checklist"},
          {"links", "links"},
          {"delegation", "delegation"},
          {"tags", "tags"},
          {"flow", "sequence"},
          {"chain", "sequence"},
          {"recurrence", "repeat"},
          {"repeat", "repeat"},
          {"closed", "completion date"},
          {"lead", "reminder lead"},
          {"type", "kind"},
      };
  return *kLabels;
}

std::string displayText(const std::optional<engine::JSONValue>& value) {
  if (!value.has_value()) return "None";
  return valueText(value->toJson());
}

std::string editTimeText(std::string_view stamp, absl::Time now,
                         const absl::TimeZone& zone) {
  constexpr char kUnknown[] = "Edit time unknown";
  std::string_view text = stamp;
  // The time is the part before '#'; if nothing stands there, the part after it is read instead. A
  // stamp without the mark is read whole.
  if (const auto mark = stamp.find('#'); mark != std::string_view::npos) {
    text = stamp.substr(0, mark);
    if (text.empty()) text = stamp.substr(mark + 1);
  }
  absl::Time time;
  std::string error;
  // The full form reads fractional seconds when there are any.
  if (text.empty() ||
      !absl::ParseTime(absl::RFC3339_full, std::string(text), &time, &error)) {
    return kUnknown;
  }
  const EditFormats& formats = editFormats(zone);
  if (formats.clock == nullptr) return kUnknown;
  // Days are compared as calendar days in `zone`, not as spans of 24 hours: an edit at 23:50
  // looked at by 00:10 is already "Yesterday".
  const absl::CivilDay day = absl::ToCivilDay(time, zone);
  const absl::CivilDay today = absl::ToCivilDay(now, zone);
  if (day == today) return "Today " + formatted(*formats.clock, time);
  // Has to come before the year check. Subtracting from a civil day crosses month and year ends,
  // so December 31 seen on January 1 still says "Yesterday".
  if (day == today - 1) return "Yesterday " + formatted(*formats.clock, time);
  // Another year shows the date without a clock time; other days of this year show both.
  if (day.year() != today.year()) return formatted(*formats.dayWithYear, time);
  return formatted(*formats.day, time) + ", " + formatted(*formats.clock, time);
}

std::string connectedMessage(std::int64_t chosen) {
  // Zero leaves out the second sentence instead of reporting no tasks.
  if (chosen == 0) return "Connected.";
  if (chosen == 1) return "Connected. 1 task used your choice.";
  return "Connected. " + std::to_string(chosen) + " tasks used your choices.";
}

}  // namespace orvanta::synclink
