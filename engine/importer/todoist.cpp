#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "importer/internal.h"
#include "importer/runes.h"
#include "json/quote.h"
#include "json/text.h"
#include "recur/rule.h"
#include "temporal/expression.h"

namespace zorvil::importer::internal {
namespace {

// The values index kColumns and the position table in parseTodoist, so both lists must keep the
// same order and kColumnCount must stay last.
enum column {
  kType,
  kContent,
  kDescription,
  kPriority,
  kIndent,
  kAuthor,
  kResponsible,
  kDate,
  kDateLang,
  kTimezone,
  kDuration,
  kDurationUnit,
  kDeadline,
  kDeadlineLang,
  kMeta,
  kIsCollapsed,
  kColumnCount
};

// Upper case, because header cells are upper-cased before the comparison. A name listed here is
// also what keeps a column from being reported as unknown.
constexpr std::array<std::string_view, kColumnCount> kColumns = {
    "TYPE",      "CONTENT",       "DESCRIPTION", "PRIORITY",
    "INDENT",    "AUTHOR",        "RESPONSIBLE", "DATE",
    "DATE_LANG", "TIMEZONE",      "DURATION",    "DURATION_UNIT",
    "DEADLINE",  "DEADLINE_LANG", "META",        "IS_COLLAPSED"};

// Copied into each document as the explanation of how fields are mapped, so a change to the rules
// below needs a change here too.
const MappingNote kMappingNotes[] = {
    {"section rows", "projects",
     "each section becomes a project; tasks before the first section are "
     "filed directly"},
    {"INDENT", "subtasks",
     "an indented task becomes a subtask of the task above it"},
    {"PRIORITY", "priority",
     "1 \xE2\x86\x92 A, 2 \xE2\x86\x92 B, 3 \xE2\x86\x92 C, 4 or empty "
     "\xE2\x86\x92 no priority"},
    {"DATE", "deadline",
     "the date becomes the deadline; when the row also has a DEADLINE, DATE "
     "becomes the start date"},
    {"DEADLINE", "deadline", "kept as the deadline"},
    {"recurring DATE", "repeat",
     "\"every \xE2\x80\xA6\" keeps its schedule and lands on the next date "
     "still ahead; \"every! \xE2\x80\xA6\" and \"after \xE2\x80\xA6\" count "
     "from completion"},
    {"@label in CONTENT", "tags",
     "each label becomes a tag and is removed from the title"},
    {"note rows and DESCRIPTION", "notes", "kept as text in the task notes"},
};

// The closing time zone note spells out at most this many zones and counts the rest.
constexpr size_t kZonesNamed = 5;

// Words a recurring DATE begins with.
constexpr std::string_view kRecurringWords[] = {
    "every",     "every!",   "ev",          "ev!",     "after",
    "daily",     "weekly",   "monthly",     "yearly",  "annually",
    "quarterly", "biweekly", "fortnightly", "everyday"};

// Words that start a clause of a recurring DATE.
enum clauseWord { kAt, kStarting, kFrom, kEnding, kUntil, kFor, kClauseCount };
// Indexed by clauseWord, so the order must match that enum.
constexpr std::array<std::string_view, kClauseCount> kClauseWords = {
    "at", "starting", "from", "ending", "until", "for"};
// A cap on the clauses split off one date. Past it the scan stops, and further clause words stay
// in the text of the eighth clause.
constexpr int kMaxClauses = 8;

constexpr std::string_view kNoEquivalent =
    "this repeat has no exact equivalent";

// Byte length of the white-space character at s[i], or 0.
size_t spaceAt(std::string_view s, size_t i) {
  // The bounds check lets callers ask about the position just past the end, where the answer is 0.
  if (i >= s.size()) return 0;
  const rune r = nextRune(s.substr(i));
  return json::IsUnicodeSpace(r.Value) ? r.Size : 0;
}

// Byte length of the white-space character that ends s[..i), or 0.
size_t spaceBefore(std::string_view s, size_t i) {
  // White-space characters take one to three bytes in UTF-8. The size must equal n exactly, so a
  // character that starts there but ends elsewhere does not match.
  for (size_t n = 1; n <= 3 && n <= i; ++n) {
    if (spaceAt(s, i - n) == n) return n;
  }
  return 0;
}

// Whether the text begins with the word followed by white space or the end.
bool beginsWithWord(std::string_view text, std::string_view word) {
  // The second test keeps "ev" from matching "evening" or "every".
  return text.starts_with(word) &&
         (text.size() == word.size() || spaceAt(text, word.size()) > 0);
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // replaced again. The pattern must not be empty.
  for (size_t at = s.find(from); at != std::string::npos;
       at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// INDENT as a level: the digits without leading zeros, and the number when
// it fits. Nothing when the cell is not a level from 1 up.
struct level {
  // Kept as text so that a number too large for Value can still be shown in a warning.
  std::string Digits;
  std::optional<int64_t> Value;
};
// An empty cell means level 1. "+03" gives the digits "3" and the value 3, while "0", "-1" and "x"
// give nothing, which makes the caller refuse the file.
std::optional<level> readLevel(std::string_view cell) {
  if (cell.empty()) return level{"1", 1};
  if (cell[0] == '+') cell.remove_prefix(1);
  if (!json::AllDigits(cell)) return std::nullopt;
  const size_t first = cell.find_first_not_of('0');
  if (first == std::string_view::npos) return std::nullopt;  // zero
  level out{std::string(cell.substr(first)), json::ParseDigits(cell)};
  return out;
}

}  // namespace

// Records that a time was placed in the account's zone although the row never said so. The item
// gets a warning, and the zone joins AssumedZones once, in order of first use, for the note that
// parseTodoist adds at the end.
void parser::zoneAssumed(node& item, const std::optional<When>& when,
                         bool assumed) {
  // Callers pass the date after settle, which may have left no date or no zone; then there is
  // nothing to warn about.
  if (!assumed || !when || when->Timezone.empty()) return;
  item.warn(
      "timezone_assumed", "TIMEZONE", when->Timezone,
      absl::StrCat(when->Time, " is assumed to be a time in ", when->Timezone,
                   ": TIMEZONE is the zone of the Todoist account, and "
                   "the export gives no zone for each task"));
  for (const std::string& z : AssumedZones) {
    if (z == when->Timezone) return;
  }
  AssumedZones.push_back(when->Timezone);
}

// Fills Due and Start from the two date cells. DEADLINE goes first because its result decides
// where DATE lands: with a usable deadline DATE becomes the start, without one it becomes the
// deadline itself.
void parser::todoistDates(node& item, const todoistCell& cell) {
  std::optional<When> deadline;
  if (const std::string_view v = cell("DEADLINE"); !v.empty()) {
    std::optional<When> read = readDate(item, "DEADLINE", v);
    if (read) {
      deadline = settle(item, "DEADLINE", v, std::move(read));
    } else {
      item.lose("date_unreadable", "DEADLINE", v, kDropped,
                "it could not be read as a date");
    }
  }
  // Assigned even when empty; set may fill it later from DATE.
  item.Due = deadline;
  const std::string_view date = cell("DATE");
  if (date.empty()) return;
  auto set = [&](When when) {
    (deadline ? item.Start : item.Due) = std::move(when);
  };
  const std::string_view lang = cell("DATE_LANG");
  // An empty language counts as English, and any code starting with "en" does too, in either
  // letter case.
  const bool english =
      lang.empty() || absl::StartsWithIgnoreCase(Av(lang), "en");
  const std::string zone_text(cell("TIMEZONE"));
  // Repeating phrases are recognised in English only. In another language the cell still goes to
  // readDate below, which can read a date written as numbers.
  if (english) {
    const std::string text = json::Lower(cleanTitle(date));
    for (std::string_view word : kRecurringWords) {
      if (beginsWithWord(text, word)) {
        todoistRecurring(item, date, text, zone_text, set);
        return;
      }
    }
  }
  std::optional<When> when = readDate(item, "DATE", date);
  if (!when) {
    // The two losses tell the user whether the language or the text itself was the obstacle.
    if (!english) {
      item.lose("date_language", "DATE", date, kDropped,
                absl::StrCat("it is written in \"", quoted(lang),
                             "\", and only dates written in English or as "
                             "numbers are read"));
    } else {
      item.lose("date_unreadable", "DATE", date, kDropped,
                "it could not be read as a date");
    }
    return;
  }
  bool assumed = false;
  // The account's zone is used only where the date brought none. The flag is set only if zone
  // filled one in, so a zone written in the date is never reported as assumed.
  if (when->Timezone.empty()) {
    zone(item, "TIMEZONE", when, zone_text);
    assumed = !when->Timezone.empty();
  }
  when = settle(item, "DATE", date, std::move(when));
  zoneAssumed(item, when, assumed);
  if (when) set(*std::move(when));
}

// Turns a phrase such as "every day at 9am starting may 20" into a first date, a time and a
// repeat. It rewrites the short forms to "every", splits off the clauses and parses what is left
// as the schedule. If the schedule cannot be kept, the task is still imported once, on the first
// date if there is one. raw is the text used in messages; lowered is what gets parsed.
void parser::todoistRecurring(node& item, std::string_view raw,
                              std::string_view lowered,
                              std::string_view zoneText,
                              const std::function<void(When)>& set) {
  std::string text(lowered);
  bool from_completion = false;
  // The marked forms come first because the "!" means counting from completion and has to go
  // before parsing: "every! 3 days" becomes "every 3 days" with the flag set.
  if (absl::StartsWith(text, "every!")) {
    text = "every" + text.substr(6);
    from_completion = true;
  } else if (absl::StartsWith(text, "ev!")) {
    text = "every" + text.substr(3);
    from_completion = true;
  }
  // "after 3 days" also counts from completion and is parsed as "every 3 days".
  if (absl::StartsWith(text, "after ")) {
    text = "every " + text.substr(6);
    from_completion = true;
  } else {
    if (absl::StartsWith(text, "ev ")) text = "every " + text.substr(3);
    if (text == "everyday") text = "every day";
  }

  // Clauses: a word with white space on both sides starts one; the
  // schedule is what stands before the first.
  struct place {
    size_t Start;  // of the white space before the word
    size_t End;    // after the word
    int Word;
  };
  // For "every day at 9am starting may 20" this holds two places, "at" with Start 9 and End 12,
  // and "starting" with Start 16 and End 25. The schedule is then "every day", and the clauses are
  // "9am" and "may 20".
  std::vector<place> places;
  for (size_t i = 0;
       i < text.size() && places.size() < static_cast<size_t>(kMaxClauses);) {
    const size_t space = spaceAt(text, i);
    if (space == 0) {
      ++i;
      continue;
    }
    const size_t from = i + space;
    bool found = false;
    for (int w = 0; w < kClauseCount && !found; ++w) {
      const std::string_view word = kClauseWords[w];
      if (text.compare(from, word.size(), word) == 0 &&
          spaceAt(text, from + word.size()) > 0) {
        places.push_back({i, from + word.size(), w});
        // The scan stops on the white space after the word, so that same space can lead in the
        // next clause word.
        i = from + word.size();
        found = true;
      }
    }
    if (!found) i = from;
  }
  std::array<std::optional<std::string>, kClauseCount> clauses;
  for (size_t k = 0; k < places.size(); ++k) {
    const size_t end =
        k + 1 < places.size() ? places[k + 1].Start : text.size();
    // A clause runs up to the next one or to the end. When a word occurs twice, the later text
    // replaces the earlier.
    clauses[places[k].Word] = std::string(json::TrimUnicodeSpace(
        std::string_view(text).substr(places[k].End, end - places[k].End)));
  }
  std::string schedule =
      places.empty() ? text : text.substr(0, places.front().Start);
  // These wordings are rewritten into equal ones before parsing: "every other week" becomes "every
  // 2 week".
  replaceAll(schedule, "every other ", "every 2 ");
  replaceAll(schedule, "every workday", "every weekday");

  const recur::ParseResult parsed =
      recur::Parse(schedule, from_completion ? ".+" : "++");
  // "off" is a successful parse that means no repeat, so it counts as unreadable here.
  const bool unreadable = !parsed.Message.empty() || parsed.Canonical == "off";
  std::string code = "repeat_unsupported";
  // An empty reason means that the repeat can be kept; the steps below test it for that.
  std::string reason;
  if (unreadable) {
    reason = kNoEquivalent;
  } else if (from_completion && recur::Calendar(parsed.Canonical)) {
    reason = "a repeat counted from completion can only be a plain interval";
  }

  std::optional<When> when;
  const std::optional<std::string>& first_clause =
      clauses[kStarting] ? clauses[kStarting] : clauses[kFrom];
  if (first_clause) when = readDate(item, "DATE", *first_clause);
  // Without a usable first date, one is computed from today. An unreadable schedule has no form to
  // compute from, so it is left out.
  if (!when && !unreadable) {
    const std::optional<std::string> first =
        firstOccurrence(parsed.Canonical, Env.Today.ISO());
    if (first) {
      when = When{*first, "", ""};
      item.warn("recurrence_start_assumed", "DATE", raw,
                absl::StrCat("the export does not say when \"", quoted(raw),
                             "\" is next due; it starts on ", *first));
    } else if (reason.empty()) {
      code = "repeat_out_of_range";
      reason = "no next date can be reached for it";
    }
  }
  if (when) {
    bool assumed = false;
    // A time needs a date to belong to, so with no first date the "at" clause is not looked at.
    if (clauses[kAt]) {
      temporal::ParseOptions options;
      options.Today = Env.Today;
      options.Order = Order;
      // The date in front is only a carrier that lets the expression parser read a bare time; just
      // LocalTime is taken from the result.
      const absl::StatusOr<temporal::Value> time = temporal::ParseExpression(
          absl::StrCat("2000-01-01 ", *clauses[kAt]), options);
      if (!time.ok() || time->LocalTime.empty()) {
        item.lose("time_unreadable", "DATE time", *clauses[kAt], kDropped,
                  "it could not be read as one time of day");
      } else {
        when->Time = time->LocalTime;
        if (when->Timezone.empty()) {
          zone(item, "TIMEZONE", when, zoneText);
          assumed = !when->Timezone.empty();
        }
      }
    }
    // settle may leave no date, which is why when is tested again below.
    when = settle(item, "DATE", raw, std::move(when));
    zoneAssumed(item, when, assumed);
  }
  // Done before the reason is checked, so a task whose repeat is dropped still keeps its first
  // date.
  if (when) set(*when);
  if (!reason.empty()) {
    item.lose(code, "DATE", raw, kDropped,
              absl::StrCat(reason, "; ",
                           when ? "the task is imported once, on " + when->Date
                                : "the task is imported without a date"));
    return;
  }
  // With two dates on the item it must be clear which one repeats. This has to come after set,
  // which fills Start or Due.
  if (item.Start && item.Due) item.RepeatsFrom = "DATE";
  // If the repeat could not be set, there is no point in reporting its lost end below.
  if (!setRecurrence(item, "DATE", raw, parsed.Canonical)) return;
  for (int w : {kEnding, kUntil, kFor}) {
    if (!clauses[w]) continue;
    item.lose("repeat_end", "DATE end",
              absl::StrCat(Av(kClauseWords[w]), " ", *clauses[w]), kDropped,
              "the end of a repeat is not kept; this one keeps repeating until "
              "you stop it");
  }
}

// Returns a document or a Refusal. Refusals met in the header or in a row return at once, while
// the item limit only ends the loop and is passed on at the end.
readResult parser::parseTodoist(std::string_view data) {
  readResult out;
  newRowsResult made = newRows(data, ',');
  if (made.Refusal) {
    out.Refusal = std::move(made.Refusal);
    return out;
  }
  rowReader& rows = *made.Rows;
  rowReader::row header_row = rows.next();
  if (header_row.Refusal) {
    out.Refusal = std::move(header_row.Refusal);
    return out;
  }
  if (!header_row.OK) {
    out.Refusal =
        Refusal{std::string(kMalformedSource), "the file is empty", 0};
    return out;
  }
  const int header_line = header_row.Line;
  document& doc = out.Doc;
  doc = newDocument();
  doc.Mapping.assign(std::begin(kMappingNotes), std::end(kMappingNotes));

  // The position of each known column in this file, empty if it is missing. The columns may
  // therefore come in any order, and only TYPE and CONTENT are required.
  std::array<std::optional<size_t>, kColumnCount> at;
  for (size_t i = 0; i < header_row.Fields->size(); ++i) {
    const std::string_view written = (*header_row.Fields)[i];
    const std::string_view trimmed = json::TrimUnicodeSpace(written);
    if (trimmed.empty()) continue;
    const std::string name = upperText(trimmed);
    bool known = false;
    for (size_t c = 0; c < kColumns.size() && !known; ++c) {
      if (kColumns[c] != name) continue;
      known = true;
      // When a column name occurs twice, the first one counts and the second is ignored without a
      // warning.
      if (!at[c]) at[c] = i;
    }
    if (!known) {
      doc.warn("unknown_column", written, "",
               absl::StrCat("column \"", quoted(trimmed),
                            "\" is not part of the Todoist export and is not "
                            "imported"),
               header_line);
    }
  }
  if (!at[kType] || !at[kContent]) {
    out.Refusal = Refusal{
        std::string(kMalformedSource),
        absl::StrFormat("the header row has no %s column, so this is not a "
                        "Todoist CSV export",
                        at[kType] ? "CONTENT" : "TYPE"),
        header_line};
    return out;
  }

  // Null until the first section row, so earlier tasks are placed at the top level.
  node* section = nullptr;
  node* last_item = nullptr;
  // Equals the size of stack at the start of each row; the parent lookup below depends on it.
  int64_t last_level = 0;
  std::vector<node*> stack;  // the last task of each level, level 1 first
  for (;;) {
    // Checked before the next row is read, so the row that passes the item limit is still placed
    // and nothing after it is.
    if (Counts->Refusal) break;
    rowReader::row row = rows.next();
    if (row.Refusal) {
      out.Refusal = std::move(row.Refusal);
      return out;
    }
    if (!row.OK) break;
    const std::vector<std::string_view>& cells = *row.Fields;
    if (blankRow(cells)) continue;
    auto cellOf = [&](int c) -> std::string_view {
      // A missing column and a row shorter than the header both read as an empty cell.
      if (!at[c] || *at[c] >= cells.size()) return {};
      return json::TrimUnicodeSpace(cells[*at[c]]);
    };
    const todoistCell cell = [&](std::string_view name) -> std::string_view {
      for (size_t c = 0; c < kColumns.size(); ++c) {
        if (kColumns[c] == name) return cellOf(static_cast<int>(c));
      }
      return {};
    };
    const std::string type = json::Lower(cellOf(kType));
    const std::string_view content = cellOf(kContent);

    bool counted = true;  // false for a row skipped or ended early
    if (type == "meta") {
      doc.lose("view_setting", "meta", content, kDropped,
               "project view settings are not imported", row.Line);
    } else if (type == "note") {
      if (content.empty()) {
        counted = false;
      } else if (last_item == nullptr) {
        doc.lose("orphan_comment", "note", content, kDropped,
                 "a comment on the project itself has no task to attach to",
                 row.Line);
        counted = false;
      } else {
        last_item->addNotes(content);
        last_item->lose("comment", "note", content, kChanged,
                        "a Todoist comment is kept as text in the notes");
      }
    } else if (type == "section") {
      Counts->item();
      node* made_section = newNode(row.Line);
      made_section->Project = true;
      made_section->setTitle(content);
      made_section->addNotes(cellOf(kDescription));
      if (absl::EqualsIgnoreCase(Av(cellOf(kIsCollapsed)), "true")) {
        made_section->lose("view_setting", "IS_COLLAPSED", "TRUE", kDropped,
                           "whether a project is collapsed is not imported");
      }
      section = &place(doc, nullptr, made_section);
      // A new section restarts the nesting: with the level at 0 and the stack empty, the next task
      // can only be placed directly under the section.
      last_item = section;
      last_level = 0;
      stack.clear();
    } else if (type == "task") {
      Counts->item();
      node* task = newNode(row.Line);
      // Labels: @word at the start or after white space.
      std::string title;
      title.reserve(content.size());
      bool after_space = true;
      for (size_t i = 0; i < content.size();) {
        // The @ must follow white space or open the text, so the address in "mail a@b" is left
        // alone.
        if (content[i] == '@' && after_space) {
          size_t end = i + 1;
          while (end < content.size() && content[end] != '@' &&
                 spaceAt(content, end) == 0) {
            end += nextRune(content.substr(end)).Size;
          }
          // A lone @ has no name after it and stays in the title as an ordinary character.
          if (end > i + 1) {
            task->addTag("@label", content.substr(i + 1, end - i - 1));
            // Takes back the white space just copied and puts one plain space in place of the
            // label. The title is sure to end in it, because after_space is true only at the start
            // or right after copying one.
            title.resize(title.size() - spaceBefore(content, i));
            title.push_back(' ');
            i = end;
            // Keeps a second label glued to the first from being read: in "@a@b" only "a" becomes
            // a tag.
            after_space = false;
            continue;
          }
        }
        const size_t space = spaceAt(content, i);
        const size_t size =
            space > 0 ? space : nextRune(content.substr(i)).Size;
        title.append(content.substr(i, size));
        after_space = space > 0;
        i += size;
      }
      task->setTitle(title);
      task->addNotes(cellOf(kDescription));
      if (const std::string_view p = cellOf(kPriority); !p.empty()) {
        if (p == "1" || p == "2" || p == "3") {
          task->Priority =
              std::string(1, static_cast<char>('A' + (p[0] - '1')));
        } else if (p != "4") {
          task->lose("priority_unreadable", "PRIORITY", p, kDropped,
                     "Todoist priorities run from 1 to 4");
        }
      }
      const std::string_view indent = cellOf(kIndent);
      const std::optional<level> read_level = readLevel(indent);
      // Nesting cannot be worked out without a level, so this refuses the file instead of
      // guessing.
      if (!read_level) {
        out.Refusal = Refusal{
            std::string(kMalformedSource),
            absl::StrFormat("row %d has INDENT %s; expected a level from 1 up",
                            row.Line, json::GoQuote(quoted(indent))),
            row.Line};
        return out;
      }
      todoistDates(*task, cell);
      if (const std::string_view v = cellOf(kAuthor); !v.empty()) {
        task->lose("author", "AUTHOR", v, kDropped,
                   "who created a task is not imported");
      }
      if (const std::string_view v = cellOf(kResponsible); !v.empty()) {
        task->lose("assignee", "RESPONSIBLE", v, kDropped,
                   "an assignee is not imported; hand the task to a person "
                   "after importing");
      }
      if (const std::string_view v = cellOf(kDuration); !v.empty()) {
        const std::string_view unit = cellOf(kDurationUnit);
        // The unit "none" marks an unset duration, so nothing is reported for it.
        if (!absl::EqualsIgnoreCase(Av(unit), "none")) {
          task->lose("duration", "DURATION",
                     json::TrimUnicodeSpace(absl::StrCat(Av(v), " ", Av(unit))),
                     kDropped, "duration is not imported");
        }
      }
      // A level past the 64-bit range is still more than one above.
      int64_t task_level = read_level->Value.value_or(INT64_MAX);
      // One level deeper than the task above is the most that can be placed. INDENT 4 after a task
      // at level 1 is warned about and becomes level 2.
      if (!read_level->Value || task_level > last_level + 1) {
        task->warn("structure", "INDENT", read_level->Digits,
                   absl::StrCat("indent ", read_level->Digits,
                                " skips a level; the task is nested one level "
                                "under the task above it"));
        task_level = last_level + 1;
      }
      // Level 1 hangs under the section or at the top. Level n takes the last task of level n - 1,
      // at index n - 2, which exists because the level was capped above.
      node* parent = task_level == 1 ? section : stack[task_level - 2];
      // Drops the tasks at this level and deeper before the new one is pushed, so stack holds
      // exactly task_level entries again. For level 2 after level 3, three entries shrink to one
      // and then grow to two.
      stack.resize(task_level - 1);
      node& placed = place(doc, parent, std::move(task));
      stack.push_back(&placed);
      last_item = &placed;
      last_level = task_level;
    } else {
      const std::string_view type_cell = cellOf(kType);
      doc.warn("structure", "TYPE", type_cell,
               absl::StrCat("row ", row.Line, " has TYPE \"", quoted(type_cell),
                            "\", which is not task, section or note; the row "
                            "is not imported"),
               row.Line);
      doc.lose("unknown_row", "TYPE",
               absl::StrCat(Av(type_cell), ": ", Av(content)), kDropped,
               "only task, section and note rows are imported", row.Line);
    }
    // A meta row has already reported its content, and skipped notes are left out too. Other rows,
    // including those of unknown type, report a filled META cell here.
    if (counted && type != "meta") {
      if (const std::string_view meta = cellOf(kMeta); !meta.empty()) {
        doc.lose("view_setting", "meta", meta, kDropped,
                 "project view settings are not imported", row.Line);
      }
    }
  }
  if (!AssumedZones.empty()) {
    std::string zones;
    // With seven zones, five are named and the text ends in "and 2 more".
    if (AssumedZones.size() <= kZonesNamed) {
      zones = absl::StrJoin(AssumedZones, ", ");
    } else {
      zones =
          absl::StrCat(absl::StrJoin(AssumedZones.begin(),
                                     AssumedZones.begin() + kZonesNamed, ", "),
                       " and ", AssumedZones.size() - kZonesNamed, " more");
    }
    doc.Mapping.push_back(MappingNote{
        "TIMEZONE", "time zone",
        absl::StrCat("assumed, not stated by the file: TIMEZONE is the zone of "
                     "the Todoist account (",
                     zones,
                     "), and every timed date is read as a time in it; a task "
                     "meant for another zone, or for no zone, will be off")});
  }
  // Carries over the item limit if it ended the loop; otherwise it is empty and the import stands.
  out.Refusal = Counts->Refusal;
  return out;
}

}  // namespace zorvil::importer::internal
