/*
 * Builds the English text of an import from its codes, counts and proposals. Codes are looked up
 * in fixed tables first and spelled out by humanized when a table lacks them, so an unknown code
 * still gives readable words. Counts are formatted by countText in ICU's default locale, while the
 * words around them stay English. The button title and the stale-review message share
 * importableTaskCount, so they agree on what counts as a task. The only state kept between calls
 * is a formatter cache per thread, and an optional without a value means there is no sentence to
 * show.
 */
#include "imports/import_texts.h"

#include <unicode/dtptngen.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <utility>

#include "absl/time/time.h"
#include "engine/day_keys.h"

namespace orvanta::imports {
namespace {

// One row of a code table. Both members point at string literals, so tables can be constexpr and a
// returned text stays valid for the whole run.
struct Entry {
  std::string_view key;
  const char* text;
};

// Scans the table in order for an exact, case-sensitive match and returns null when there is none;
// callers then choose their own fallback. The tables are short enough that a linear scan will do.
template <std::size_t N>
const char* lookup(const Entry (&table)[N], std::string_view key) {
  for (const Entry& e : table) {
    if (e.key == key) return e.text;
  }
  return nullptr;
}

// A code without a row here is still shown, through humanized in warningTitle, so a row is needed
// only where the spelled-out code would read badly.
constexpr Entry kWarningTitles[] = {
    {"ambiguous_date", "Dates that could be read two ways"},
    {"relative_date", "Dates with no year"},
    {"unknown_column", "Columns that are not imported"},
    {"recurrence_start_assumed", "Repeats with an assumed first date"},
    {"timezone_assumed", "Times with an assumed time zone"},
    {"unknown_timezone", "Time zones Orvanta does not know"},
    {"completion_date_unknown", "Completed with no date"},
    {"untitled", "Items with no title"},
    {"structure", "Lines read as structure"},
    {"skipped_components", "Entries that are not tasks"},
    {"priority_scale_assumed", "Priority scale assumed"},
    {"unreadable_value", "Values that could not be read"},
};

// Lower case throughout, because fieldList puts these words in the middle of a sentence.
constexpr Entry kFieldLabels[] = {
    {"state", "status"},      {"priority", "priority"},
    {"tags", "tags"},         {"scheduled", "start date"},
    {"deadline", "deadline"}, {"recurrence", "repeat"},
    {"links", "links"},       {"notes", "notes"},
    {"title", "title"},
};

// Unlike the other tables this one has no spelled-out fallback: lossNote gives no value for a code
// that is not listed.
constexpr Entry kLossNotes[] = {
    {"alarm",
     "Alarms are not imported. You can set a reminder in Orvanta after "
     "importing."},
};

constexpr Entry kFormatNames[] = {
    {"todoist", "Todoist CSV"}, {"ics", "iCalendar"},         {"csv", "CSV"},
    {"text", "Text checklist"}, {"json", "Interchange JSON"},
};

// The length is passed along because ICU's buffer need not end in a zero. The QString holds its
// own copy, so the ICU string may be a temporary.
QString fromUnicode(const icu::UnicodeString& s) {
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(s.getBuffer()),
                            s.length());
}

QString utf8(const char* text) { return QString::fromUtf8(text); }
// Takes the size from the view, which may be a slice of a longer string, as the tail in humanized
// is.
QString utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void appendCodePoint(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
  // A code point that cannot be encoded adds nothing, so the output stays valid UTF-8.
  if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

// Writes a count with the grouping of ICU's default locale, so 1234 is "1,234" in US English.
// Building the formatter is the costly part, so each thread keeps one and needs no lock.
QString countText(std::int64_t n) {
  struct Cache {
    std::string locale;
    std::optional<icu::number::LocalizedNumberFormatter> format;
  };
  thread_local Cache cache;
  const icu::Locale& locale = icu::Locale::getDefault();
  // Compared by name on each call, so a change of the default locale takes effect with the next
  // count.
  if (!cache.format || cache.locale != locale.getName()) {
    cache.locale = locale.getName();
    cache.format = icu::number::NumberFormatter::withLocale(locale);
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text =
      cache.format->formatInt(n, status).toString(status);
  // Plain digits without grouping are the fallback, so a count is never missing from its sentence.
  if (U_FAILURE(status)) return QString::number(n);
  return fromUnicode(text);
}

// Adds only an "s", so it suits regular nouns such as "task" and "project". Zero takes the plural:
// "0 tasks".
QString plural(std::int64_t n, const QString& word) {
  return n == 1 ? word : word + QLatin1Char('s');
}

// Spells out a code as words with a capital at the start: "not_selected" gives "Not selected" and
// "dueDate" gives "Due date". Runs of capitals stay together, so "URL" is unchanged.
QString humanized(std::string_view code) {
  std::string out;
  out.reserve(code.size() + 4);
  // Tells whether the last character written was a lower-case letter, which is what makes a
  // following capital the start of a new word.
  bool lastLower = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(code.data());
  const auto length = static_cast<std::int32_t>(code.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves i past the whole character, or past the malformed bytes, and gives a negative c for
    // the latter. start keeps where it began so those bytes can be copied.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // A byte that is not UTF-8 is kept as it is.
      out.append(code.substr(static_cast<std::size_t>(start),
                             static_cast<std::size_t>(i - start)));
      lastLower = false;
      continue;
    }
    if (c == '_' || c == '-') {
      out.push_back(' ');
      // Cleared so that a capital after a separator gets no second space: "due_Date" becomes "Due
      // Date".
      lastLower = false;
    } else if (u_isUUppercase(c)) {
      if (!out.empty() && lastLower) {
        out.push_back(' ');
        appendCodePoint(out, u_tolower(c));
        // Set although the source letter was a capital, since a lower-case one was written. So
        // "aBC" splits at both capitals and gives "A b c".
        lastLower = true;
      } else {
        appendCodePoint(out, c);
        lastLower = false;
      }
    } else {
      appendCodePoint(out, c);
      lastLower = u_isULowercase(c);
    }
  }
  // Also guards the U8_NEXT below, which needs at least one byte to read.
  if (out.empty()) return {};
  // The first character in upper case, by the full mapping ("ß" is "SS").
  const auto* outBytes = reinterpret_cast<const std::uint8_t*>(out.data());
  std::int32_t end = 0;
  UChar32 first = 0;
  U8_NEXT(outBytes, end, static_cast<std::int32_t>(out.size()), first);
  if (first < 0) return QString::fromStdString(out);
  icu::UnicodeString head(first);
  // The root locale keeps the result the same on every machine; under Turkish rules "i" would
  // become a dotted capital.
  head.toUpper(icu::Locale::getRoot());
  return fromUnicode(head) +
         utf8(std::string_view(out).substr(static_cast<std::size_t>(end)));
}

QString fieldLabel(std::string_view field) {
  if (const char* word = lookup(kFieldLabels, field)) return utf8(word);
  // humanized capitalises the first letter, so the result is lowered again to match the table's
  // words.
  return humanized(field).toLower();
}

// Gives "start date, tags" for scheduled and tags. An empty list gives an empty string, so
// outcomeText checks for that before it writes the words that lead in to the list.
QString fieldList(const std::vector<std::string>& fields) {
  QStringList words;
  words.reserve(static_cast<qsizetype>(fields.size()));
  for (const std::string& field : fields) words.push_back(fieldLabel(field));
  return words.join(QStringLiteral(", "));
}

QString warningTitle(std::string_view code) {
  if (const char* title = lookup(kWarningTitles, code)) return utf8(title);
  return humanized(code);
}

std::optional<QString> lossNote(std::string_view code) {
  if (const char* note = lookup(kLossNotes, code)) return utf8(note);
  return std::nullopt;
}

QString formatName(std::string_view format) {
  if (const char* name = lookup(kFormatNames, format)) return utf8(name);
  return humanized(format);
}

QString fileSizeText(std::int64_t bytes) {
  constexpr std::int64_t kMebibyte = 1'048'576;
  // Exact multiples of 1,048,576 are handled first, so a limit of 10,485,760 bytes reads "10 MB"
  // and not the "10.5 MB" of decimal units.
  if (bytes % kMebibyte == 0) {
    return QString::number(bytes / kMebibyte) + QStringLiteral(" MB");
  }
  // Decimal units as a file manager counts them: no fraction for bytes and
  // kB, one digit for MB, two beyond.
  if (bytes > -1000 && bytes < 1000) {
    return countText(bytes) + (std::llabs(bytes) == 1
                                   ? QStringLiteral(" byte")
                                   : QStringLiteral(" bytes"));
  }
  // unit indexes both arrays, so a unit added to one needs its number of digits in the other.
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static constexpr int kDigits[] = {0, 1, 2, 2, 2, 2};
  // Starts at KB, since sizes under 1000 bytes have already returned.
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // Rounds to the digits the current unit will show and drops the sign, so one comparison serves
  // negative sizes as well.
  const auto rounded = [&](double v) {
    double scale = 1;
    for (int d = 0; d < kDigits[unit]; ++d) scale *= 10;
    return std::abs(std::nearbyint(v * scale) / scale);
  };
  // Tests the rounded value and not the raw one. 999,500 bytes is 999.5 KB, which rounds to 1000,
  // so it moves up and reads "1 MB" instead of "1,000 KB"; 999,400 bytes stays at "999 KB".
  while (unit + 1 < std::size(kUnits) && rounded(value) >= 1000.0) {
    value /= 1000.0;
    ++unit;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text =
      icu::number::NumberFormatter::withLocale(icu::Locale::getDefault())
          .precision(icu::number::Precision::maxFraction(kDigits[unit]))
          .formatDouble(value, status)
          .toString(status);
  if (U_FAILURE(status)) return QString::number(bytes);
  return fromUnicode(text) + QLatin1Char(' ') + utf8(kUnits[unit]);
}

// Says what the user can do about a refusal. maxBytes matters only for "too_large" and line only
// for "malformed_source"; a reason that is not listed gets general advice.
QString refusalAdvice(std::string_view reason, std::optional<std::int64_t> line,
                      std::int64_t maxBytes) {
  if (reason == "too_large") {
    return QStringLiteral("Orvanta imports files up to ") +
           fileSizeText(maxBytes) +
           QStringLiteral(". Export one project or list at a time.");
  }
  if (reason == "malformed_source") {
    if (line) {
      return QStringLiteral("Check line ") + countText(*line) +
             QStringLiteral(" of the file, or export it again.");
    }
    return QStringLiteral("Export the file again, then choose it here.");
  }
  static constexpr Entry kAdvice[] = {
      {"too_many_items", "Split the file and import it in parts."},
      {"too_many_losses",
       "This does not look like a task list. Check that you chose the right "
       "file."},
      {"too_deep",
       "Flatten the deepest subtasks in the other app, then export again."},
      {"unsupported_format",
       "Orvanta reads Todoist CSV, iCalendar (.ics), CSV with a header row, "
       "text and TaskPaper checklists, and interchange JSON."},
      {"unknown_destination",
       "That project is no longer in your library. Choose another place."},
      {"invalid_options", "Change the options above and try again."},
  };
  if (const char* advice = lookup(kAdvice, reason)) return utf8(advice);
  return QStringLiteral("Choose another file, or export this one again.");
}

// Counts the items that will end up as tasks: created, carried or filled in. Skipped items are
// left out, and so are projects, even those that will be created.
std::int64_t importableTaskCount(const ImportProposal& proposal) {
  return std::count_if(proposal.items.begin(), proposal.items.end(),
                       [](const ImportItem& i) {
                         const std::string& a = i.outcome.action;
                         return i.kind != "project" &&
                                (a == "create" || a == "carry" || a == "fill");
                       });
}

ImportButtonTitle importButtonTitle(const ImportProposal& proposal) {
  const std::int64_t n = importableTaskCount(proposal);
  if (n > 0) {
    return {QStringLiteral("Import ") + countText(n) +
                (n == 1 ? QStringLiteral(" Task") : QStringLiteral(" Tasks")),
            true};
  }
  // Reached only when no task would be imported. A proposal that just creates a project still
  // changes the library, so the button stays enabled as a plain "Import". An empty proposal counts
  // as nothing to import.
  const bool changes = std::any_of(
      proposal.items.begin(), proposal.items.end(),
      [](const ImportItem& i) { return i.outcome.action != "skip"; });
  if (changes) return {QStringLiteral("Import"), true};
  return {QStringLiteral("Nothing to Import"), false};
}

// Names tasks when there are any and projects only otherwise, so three tasks in one new project
// read "Imported 3 tasks".
QString resultMessage(const ImportEngine::Applied& applied) {
  if (!applied.changed) return QStringLiteral("Nothing was imported");
  std::int64_t tasks = applied.result.counts.createdTasks;
  // Filled items are not in createdTasks as used here, so they are added, without the projects.
  // With 3 created and 2 filled, one of them a project, the message says 4.
  if (applied.result.filled) {
    tasks += std::count_if(
        applied.result.filled->begin(), applied.result.filled->end(),
        [](const ImportResult::Filled& f) { return f.kind != "project"; });
  }
  if (tasks > 0) {
    return QStringLiteral("Imported ") + countText(tasks) + QLatin1Char(' ') +
           plural(tasks, QStringLiteral("task"));
  }
  const std::int64_t projects = applied.result.counts.createdProjects;
  if (projects > 0) {
    return QStringLiteral("Imported ") + countText(projects) +
           QLatin1Char(' ') + plural(projects, QStringLiteral("project"));
  }
  return QStringLiteral("Import finished");
}

// Explains why a confirmed import was held back by comparing the reviewed proposal with a fresh
// one. Each count that differs gets its sentence, such as "5 tasks are now already in Orvanta, not
// 2."
QString staleReviewMessage(const ImportProposal& old,
                           const ImportProposal& fresh) {
  QStringList sentences;
  const std::int64_t oldDuplicates = old.counts.duplicates;
  const std::int64_t newDuplicates = fresh.counts.duplicates;
  if (oldDuplicates != newDuplicates) {
    sentences.push_back(
        countText(newDuplicates) + QLatin1Char(' ') +
        plural(newDuplicates, QStringLiteral("task")) +
        (newDuplicates == 1 ? QStringLiteral(" is") : QStringLiteral(" are")) +
        QStringLiteral(" now already in Orvanta, not ") +
        countText(oldDuplicates) + QLatin1Char('.'));
  }
  const std::int64_t oldCount = importableTaskCount(old);
  const std::int64_t newCount = importableTaskCount(fresh);
  if (oldCount != newCount) {
    sentences.push_back(
        QStringLiteral("This import would now add ") + countText(newCount) +
        QLatin1Char(' ') + plural(newCount, QStringLiteral("task")) +
        QStringLiteral(", not ") + countText(oldCount) + QLatin1Char('.'));
  }
  // A changed destination is mentioned only when both counts are equal, so it never stands beside
  // a count sentence.
  if (sentences.isEmpty() && !(old.destination == fresh.destination)) {
    sentences.push_back(QStringLiteral("Where the tasks are filed changed."));
  }
  const QString middle = sentences.isEmpty()
                             ? QStringLiteral("The import itself is the same.")
                             : sentences.join(QLatin1Char(' '));
  return QStringLiteral(
             "Your library changed while you were reviewing, so nothing was "
             "imported. ") +
         middle + QStringLiteral(" Check it and import again.");
}

// Joins up to three parts, for example "12 tasks in 2 projects · 3 already in Orvanta · 1 change
// to review". The task count is always there; the other parts appear only above zero.
QString summaryLine(const ImportProposal& proposal) {
  const ImportProposal::Counts& c = proposal.counts;
  QStringList parts;
  QString first = countText(c.tasks) + QLatin1Char(' ') +
                  plural(c.tasks, QStringLiteral("task"));
  if (c.projects >= 1) {
    first += QStringLiteral(" in ") + countText(c.projects) + QLatin1Char(' ') +
             plural(c.projects, QStringLiteral("project"));
  }
  parts.push_back(first);
  // The general duplicate count is used only when duplicateTasks is absent. A duplicateTasks of 0
  // is an answer and hides the part.
  const std::int64_t duplicates = c.duplicateTasks.value_or(c.duplicates);
  if (duplicates > 0) {
    parts.push_back(countText(duplicates) +
                    QStringLiteral(" already in Orvanta"));
  }
  // Counts the entries of losses, not the items each of them affects.
  const auto groups = static_cast<std::int64_t>(proposal.losses.size());
  if (groups > 0) {
    parts.push_back(countText(groups) + QLatin1Char(' ') +
                    plural(groups, QStringLiteral("change")) +
                    QStringLiteral(" to review"));
  }
  return parts.join(QStringLiteral(" · "));
}

// A read of Things 3 passes "json" as its format, so its line is "Things 3 · Interchange JSON".
QString sourceLine(const QString& sourceName, std::string_view format) {
  return sourceName + QStringLiteral(" · ") + formatName(format);
}

QString destinationSentence(const ImportProposal& proposal) {
  const QString title =
      QString::fromStdString(proposal.destination.tasks.title);
  // A destination that is not the default takes everything, lists included, so the project count
  // is not looked at.
  if (!proposal.destination.isDefault) {
    return QStringLiteral("Everything goes into ") + title + QLatin1Char('.');
  }
  if (proposal.counts.projects <= 0) {
    return QStringLiteral("Tasks go to ") + title + QLatin1Char('.');
  }
  return QStringLiteral("Tasks without a list go to ") + title +
         QStringLiteral(". Each list becomes a project.");
}

std::optional<QString> afterImportSentence(const ImportProposal& proposal) {
  const auto& inboxCount = proposal.counts.willShowInInbox;
  const auto& datedCount = proposal.counts.willShowByDate;
  // Both counts must be present. With one missing, a sentence about the other would suggest that
  // the rest shows nowhere.
  if (!inboxCount || !datedCount) return std::nullopt;
  const std::int64_t i = *inboxCount;
  const std::int64_t b = *datedCount;
  // From here at least one count is positive, so the two cases below leave only the one where both
  // are.
  if (i < 1 && b < 1) return std::nullopt;
  if (b < 1) {
    return QStringLiteral("After importing, ") + countText(i) +
           QStringLiteral(" show in Inbox.");
  }
  if (i < 1) {
    return QStringLiteral("After importing, ") + countText(b) +
           QStringLiteral(" show by their dates in Today or Upcoming.");
  }
  return QStringLiteral("After importing, ") + countText(i) +
         QStringLiteral(" show in Inbox and ") + countText(b) +
         QStringLiteral(" by their dates in Today or Upcoming.");
}

std::optional<QString> leftOutNote(const ImportProposal& proposal) {
  const auto& untitled = proposal.counts.untitledSkipped;
  if (!untitled || *untitled <= 0) return std::nullopt;
  const std::int64_t n = *untitled;
  return countText(n) + QLatin1Char(' ') + plural(n, QStringLiteral("item")) +
         QStringLiteral(" with no title ") +
         (n == 1 ? QStringLiteral("was") : QStringLiteral("were")) +
         QStringLiteral(" left out.");
}

// Describes what happens to one item, or gives no value when the plain outcome needs no remark, as
// for an ordinary create. chosen affects only the "not_selected" reason. Combinations without
// wording of their own fall through to the text built at the end.
std::optional<QString> outcomeText(const ImportItem& item, bool chosen) {
  const ImportOutcome& outcome = item.outcome;
  const std::string& action = outcome.action;
  if (action == "create") {
    if (outcome.detached) return QStringLiteral("Moved out of its parent");
    return std::nullopt;
  }
  if (action == "carry") {
    return QStringLiteral("Kept as an open container, title only");
  }
  if (action == "fill") {
    QString text = QStringLiteral("Fills in the one an earlier import left");
    // item.fills may be absent, and then the opening words stand alone. With both lists the text
    // runs on as ": sets notes. Keeps your title".
    if (item.fills) {
      if (!item.fills->sets.empty()) {
        text += QStringLiteral(": sets ") + fieldList(item.fills->sets);
      }
      if (!item.fills->kept.empty()) {
        text += QStringLiteral(". Keeps your ") + fieldList(item.fills->kept);
      }
    }
    return text;
  }
  if (action == "skip" && outcome.reason) {
    const std::string& reason = *outcome.reason;
    if (reason == "duplicate") {
      if (!item.duplicate) return QStringLiteral("Already in Orvanta");
      // Checked before the archive, so a match that is both closed and archived is reported as
      // finished.
      if (item.duplicate->container == "closed") {
        return QStringLiteral("Already in Orvanta, and finished there");
      }
      if (item.duplicate->matchedIn == "archive" ||
          item.duplicate->container == "archived") {
        return QStringLiteral("Already in your archive");
      }
      return QStringLiteral("Already in Orvanta");
    }
    if (reason == "completed") return QStringLiteral("Completed, left out");
    if (reason == "not_selected") {
      // An item the user chose that still comes back as not selected needs an explanation; one
      // left unchosen does not.
      if (chosen) return QStringLiteral("Not imported");
      return std::nullopt;
    }
    if (reason == "merged_into_existing_project") {
      return QStringLiteral("Joins the project you already have");
    }
    if (reason == "empty_project") {
      return QStringLiteral("Nothing in it to import");
    }
  }
  // Reached by unknown actions, and by skips with an unknown reason or none. Action "skip" with
  // reason "too_old" gives "Skip, too old", and any extras follow after a colon.
  QString text = humanized(action);
  if (outcome.reason) {
    text += QStringLiteral(", ") + humanized(*outcome.reason).toLower();
  }
  if (!outcome.extras.empty()) {
    QStringList extras;
    for (const ImportOutcome::Extra& extra : outcome.extras) {
      extras.push_back(humanized(extra.name).toLower() + QLatin1Char(' ') +
                       QString::fromStdString(extra.text));
    }
    text += QStringLiteral(": ") + extras.join(QStringLiteral("; "));
  }
  return text;
}

QString lossKindWord(std::string_view kind) {
  if (kind == "dropped") return QStringLiteral("not imported");
  if (kind == "changed") return QStringLiteral("imported differently");
  return humanized(kind).toLower();
}

// Formats a day key in the locale's own order, such as "Jan 5, 2026" in US English. A key that
// cannot be read, or an ICU failure, returns the key itself.
QString dayText(std::string_view date, const icu::Locale& locale) {
  const std::optional<absl::Time> time = engine::dateFromDayKey(date, "12:00");
  if (!time) return utf8(date);
  struct Cache {
    std::string locale;
    std::unique_ptr<icu::SimpleDateFormat> format;
  };
  // One formatter per thread, because formatting with a shared SimpleDateFormat from several
  // threads would need a lock.
  thread_local Cache cache;
  if (cache.format == nullptr || cache.locale != locale.getName()) {
    // The old format is dropped before the new one is built. If a step below fails, format stays
    // null and the next call tries again.
    cache = Cache{locale.getName(), nullptr};
    icu::Locale gregorian(locale);
    UErrorCode status = U_ZERO_ERROR;
    // Without this a Thai locale would count years in the Buddhist calendar and show 2569 for
    // 2026. A failure here is ignored by resetting status, and the locale's own calendar is then
    // used.
    gregorian.setKeywordValue("calendar", "gregorian", status);
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(gregorian, status));
    if (U_FAILURE(status) || generator == nullptr) return utf8(date);
    // The skeleton names only the fields wanted: year, short month and day. The generator supplies
    // their order and punctuation for the locale.
    const icu::UnicodeString pattern = generator->getBestPattern(
        icu::UnicodeString::fromUTF8("yMMMd"), status);
    if (U_FAILURE(status)) return utf8(date);
    auto format =
        std::make_unique<icu::SimpleDateFormat>(pattern, gregorian, status);
    if (U_FAILURE(status)) return utf8(date);
    // Fixes the zone, so the printed day does not depend on ICU's default one.
    format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
    cache.format = std::move(format);
  }
  icu::UnicodeString text;
  cache.format->format(static_cast<UDate>(absl::ToUnixMillis(*time)), text);
  return fromUnicode(text);
}

}  // namespace orvanta::imports
