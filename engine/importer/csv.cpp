/*
 * Turns delimited text into a document of task nodes. parseCSV picks a delimiter from the first
 * line, reads the header row, settles which column feeds which field, and then makes one node per
 * non-blank row. Mappings named in the options are applied before header names are matched against
 * synonyms, so a guess cannot take a column the caller asked for. Items and reports are counted
 * through the parser's Counts, whose refusal ends the row loop and becomes the result's refusal.
 * The delimiter, header and suggestion helpers keep no state and work without a parse.
 */
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "importer/internal.h"
#include "importer/runes.h"
#include "json/quote.h"
#include "json/text.h"

namespace zorvil::importer::internal {
namespace {

// Words are compared with the output of csvHeaderKey, so they must be lower case with single
// spaces: "due date" can match, "Due_Date" cannot. Their order is their preference.
struct synonyms {
  std::string_view Field;
  std::vector<std::string_view> Words;
};

// In the order of kImportFields.
const std::array<synonyms, 10>& headerSynonyms() {
  // suggestColumn indexes this table with a position in kImportFields, so a field added or moved
  // there must be added or moved here too.
  static const std::array<synonyms, 10> table = {{
      {"title",
       {"title", "task", "task name", "name", "content", "summary", "subject",
        "todo", "to do", "item"}},
      {"notes",
       {"notes", "note", "description", "details", "body", "comment",
        "comments"}},
      {"project", {"project", "list", "folder", "section", "area", "category"}},
      {"tags", {"tags", "tag", "labels", "label", "contexts", "context"}},
      {"priority", {"priority", "importance"}},
      {"start",
       {"start", "start date", "defer", "defer date", "defer until",
        "scheduled", "begin"}},
      {"due", {"due", "due date", "deadline", "due on", "date"}},
      {"completed",
       {"completed", "done", "complete", "status", "completed date",
        "completion date", "completed at", "completed on"}},
      {"url", {"url", "link"}},
      {"id", {"id", "uid", "identifier"}},
  }};
  return table;
}

// Copied into each document's Mapping as the explanation of how values are read. The texts are
// written by hand, so a change to the word lists below or to the row handling needs a matching
// change here.
const MappingNote kMappingNotes[] = {
    {"priority", "priority",
     "high, 1, p1, A or !!! \xE2\x86\x92 A; medium, 2, p2, B or !! "
     "\xE2\x86\x92 "
     "B; low, 3, p3, C or ! \xE2\x86\x92 C; anything else \xE2\x86\x92 no "
     "priority"},
    {"completed", "state",
     "yes, true, 1, x, done or completed \xE2\x86\x92 DONE; a date "
     "\xE2\x86\x92 "
     "DONE on that day; empty, no, false, 0 or open \xE2\x86\x92 open"},
    {"tags", "tags", "split on commas, semicolons and vertical bars"},
    {"project", "projects",
     "rows naming the same project are filed under one project with that "
     "name"},
    {"due", "deadline", "kept as the deadline"},
    {"start", "start date", "kept as the date the task becomes available"},
};

// The word lists are compared with trimmed, lower-cased cells, so an entry with a capital letter
// would not match.
constexpr std::string_view kPriorityA[] = {"1",   "a",    "h",      "p1",
                                           "!!!", "high", "urgent", "highest"};
constexpr std::string_view kPriorityB[] = {"2",  "b",   "m",      "p2",
                                           "!!", "med", "normal", "medium"};
constexpr std::string_view kPriorityC[] = {"3", "c",   "l",     "p3",
                                           "!", "low", "lowest"};
// These count as recognised but give an empty priority, so a "4" is not reported as a loss while a
// "5" is.
constexpr std::string_view kPriorityNone[] = {"0",  "-",  "4",
                                              "p4", "no", "none"};

constexpr std::string_view kOpenWords[] = {
    "n",     "0",      "no",      "todo",       "open",        "false",
    "to do", "active", "pending", "incomplete", "not started", "needs-action"};
// The last two entries are the UTF-8 bytes of the check marks U+2713 and U+2714.
constexpr std::string_view kDoneWords[] = {
    "1",      "x",        "y",         "yes",          "done",        "true",
    "closed", "complete", "completed", "\xE2\x9C\x93", "\xE2\x9C\x94"};
constexpr std::string_view kCancelledWords[] = {"dropped", "canceled",
                                                "cancelled"};

// An exact comparison; callers trim and lower-case first. N is deduced from the array, so a list
// can grow without other edits.
template <size_t N>
bool among(std::string_view value, const std::string_view (&words)[N]) {
  for (std::string_view w : words) {
    if (w == value) return true;
  }
  return false;
}

// The values index the column array in parseCSV, so they must follow the order of kImportFields.
enum fieldIndex {
  kTitle,
  kNotes,
  kProject,
  kTags,
  kPriority,
  kStart,
  kDue,
  kCompleted,
  kURL,
  kID
};

// Field names match exactly, case included: "title" is found, "Title" is not.
std::optional<size_t> fieldNumber(std::string_view name) {
  for (size_t i = 0; i < kImportFields.size(); ++i) {
    if (kImportFields[i] == name) return i;
  }
  return std::nullopt;
}

// A decimal integer with an optional sign, of any length.
bool decimalInteger(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return json::AllDigits(s);
}

// The import fields joined by ", ".
std::string fieldList() {
  std::string out;
  for (std::string_view f : kImportFields) {
    if (!out.empty()) out += ", ";
    out += f;
  }
  return out;
}

// A line of 0 marks a refusal that belongs to no line of the input, such as a bad option.
Refusal refusal(std::string_view reason, std::string message, int line) {
  return Refusal{std::string(reason), std::move(message), line};
}

}  // namespace

// Counts the candidates outside double quotes up to the first line break. "a,b;c;d" has one comma
// and two semicolons, so the result is a semicolon. With no candidate there is no result, and the
// caller chooses the default.
std::optional<char> firstLineDelimiter(std::string_view text) {
  // The candidates are ASCII, so bytes can be counted: no byte of a
  // multi-byte character equals one of them.
  int comma = 0, semicolon = 0, tab = 0;
  bool inside = false;
  for (char c : text) {
    // Tested before the quote state, so a line break inside a quoted header ends the count as
    // well.
    if (c == '\n' || c == '\r') break;
    // A doubled quote inside a quoted cell flips the state twice and so leaves it unchanged.
    if (c == '"') {
      inside = !inside;
    } else if (!inside) {
      comma += c == ',';
      semicolon += c == ';';
      tab += c == '\t';
    }
  }
  if (comma == 0 && semicolon == 0 && tab == 0) return std::nullopt;
  // Ties go to the comma, then to the semicolon, then to the tab.
  if (comma >= semicolon && comma >= tab) return ',';
  return semicolon >= tab ? ';' : '\t';
}

// Reduces a header to the form used in the synonym table: lower case, with each run of
// underscores, hyphens and spaces turned into one space and none at the ends. "_-Task__Name-_"
// becomes "task name".
std::string csvHeaderKey(std::string_view header) {
  std::string out;
  out.reserve(header.size());
  bool gap = false;
  // Must stay a named local, because rest is a view into it for the whole loop.
  const std::string lower = json::Lower(header);
  std::string_view rest = lower;
  while (!rest.empty()) {
    const rune r = nextRune(rest);
    if (r.Value == '_' || r.Value == '-' || json::IsUnicodeSpace(r.Value)) {
      gap = true;
    } else {
      // The space is written only when another character follows, so trailing separators vanish,
      // and the check on out drops leading ones.
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.append(rest.substr(0, r.Size));
    }
    rest.remove_prefix(r.Size);
  }
  return out;
}

headerCells splitHeader(std::string_view line, char delimiter) {
  headerCells out;
  newRowsResult made = newRows(line, delimiter);
  // Only a refusal from newRows is passed on. If the first row cannot be read, the result is an
  // empty list of cells and no refusal.
  if (made.Refusal) {
    out.Refusal = std::move(made.Refusal);
    return out;
  }
  const rowReader::row row = made.Rows->next();
  if (row.OK) out.Cells.assign(row.Fields->begin(), row.Fields->end());
  return out;
}

// The outer loop runs over synonyms, so an earlier word wins over a column further left; among
// equal headers the leftmost free one wins. Gives nothing for an unknown field or when no free
// column matches.
std::optional<size_t> suggestColumn(const std::vector<std::string>& headers,
                                    std::string_view field,
                                    const std::vector<bool>& taken) {
  const std::optional<size_t> number = fieldNumber(field);
  if (!number) return std::nullopt;
  std::vector<std::string> keys;
  keys.reserve(headers.size());
  for (const std::string& h : headers) keys.push_back(csvHeaderKey(h));
  for (std::string_view word : headerSynonyms()[*number].Words) {
    for (size_t i = 0; i < keys.size(); ++i) {
      // taken may be shorter than headers; columns past its end count as free.
      if (i < taken.size() && taken[i]) continue;
      if (keys[i] == word) return i;
    }
  }
  return std::nullopt;
}

// Trims and lower-cases before the lookup, so " P2 " gives "B". An empty cell comes out as
// unrecognised, which is why parseCSV skips empty cells before calling.
priorityValue csvPriority(std::string_view value) {
  const std::string v = json::Lower(json::TrimUnicodeSpace(value));
  if (among(v, kPriorityA)) return {"A", true};
  if (among(v, kPriorityB)) return {"B", true};
  if (among(v, kPriorityC)) return {"C", true};
  if (among(v, kPriorityNone)) return {"", true};
  return {"", false};
}

// Tries the open words, the done words and the cancelled words, and only then a date. The words go
// first so that "0" and "1" are settled as open and done without reaching the date reader.
void parser::csvCompleted(node& item, std::string_view header,
                          std::string_view value) const {
  const std::string v = json::Lower(json::TrimUnicodeSpace(value));
  if (among(v, kOpenWords)) return;
  if (among(v, kDoneWords)) {
    item.Completed = true;
    item.warn("completion_date_unknown", header, value,
              "the file does not say when this was completed; it is closed "
              "as of today");
    return;
  }
  if (among(v, kCancelledWords)) {
    item.Cancelled = true;
    item.warn("completion_date_unknown", header, value,
              "the file does not say when this was cancelled; it is closed "
              "as of today");
    return;
  }
  // A trial read: its losses are not the item's.
  node scratch(nullptr, item.Line);
  // scratch carries the item's line, so warnings moved over later still name the right row.
  const std::optional<When> when = readDate(scratch, header, value);
  if (!when) {
    item.warn("unreadable_value", header, value,
              absl::StrCat("\"", quoted(value),
                           "\" does not say whether the task is done; it is "
                           "imported as open"));
    return;
  }
  item.Completed = true;
  closeOn(item, header, value, when->Date);
  // Only warnings are moved; losses from the trial read go away with scratch. Each one asks
  // report() first because push_back goes around the item's own warn, and a false answer stops the
  // rest.
  for (Warning& w : scratch.Warnings) {
    if (item.Counts != nullptr && !item.Counts->report()) break;
    item.Warnings.push_back(std::move(w));
  }
}

// Columns are settled completely before the first task is made, so a bad mapping or a missing
// title column refuses the file without reading its task rows. An early return leaves Doc as far
// as it had been filled.
readResult parser::parseCSV(std::string_view data) {
  readResult out;
  const char delimiter = firstLineDelimiter(data).value_or(',');
  newRowsResult made = newRows(data, delimiter);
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
    out.Refusal = refusal(kMalformedSource, "the file is empty", 0);
    return out;
  }
  // Not necessarily 1: an empty line before the header makes it 2.
  const int header_line = header_row.Line;
  std::vector<std::string> headers;  // trimmed
  headers.reserve(header_row.Fields->size());
  // The cells are views, so each header gets a string of its own. A blank header becomes an empty
  // string but keeps its index, which must match the cells of later rows.
  for (std::string_view cell : *header_row.Fields) {
    headers.emplace_back(json::TrimUnicodeSpace(cell));
  }

  // Field to column, explicit first.
  std::array<std::optional<size_t>, kImportFields.size()> column;
  // Fields the options set to "-". They stay without a column and are skipped by the suggestions
  // below.
  std::array<bool, kImportFields.size()> unmapped{};
  std::vector<bool> taken(headers.size(), false);
  for (const auto& [name, header] : Options.Columns) {
    const std::optional<size_t> field = fieldNumber(name);
    if (!field) {
      out.Refusal = refusal(
          kInvalidOptions,
          absl::StrCat(json::GoQuote(name),
                       " is not an import field. Fields: ", fieldList(), "."),
          0);
      return out;
    }
    const std::string_view wanted = json::TrimUnicodeSpace(header);
    if (wanted == "-") {
      unmapped[*field] = true;
      continue;
    }
    std::optional<size_t> found;
    // Ignores case and outer spaces but not separators, unlike the synonym match: "due date" does
    // not find "Due_Date". With repeated headers the first one is used.
    for (size_t i = 0; i < headers.size() && !found; ++i) {
      if (json::EqualFold(headers[i], wanted)) found = i;
    }
    if (!found) {
      out.Refusal =
          refusal(kInvalidOptions,
                  absl::StrFormat("the file has no column named %s (for %s)",
                                  json::GoQuote(header), Av(name)),
                  0);
      return out;
    }
    if (taken[*found]) {
      out.Refusal = refusal(kInvalidOptions,
                            absl::StrFormat("column %s is mapped to two fields",
                                            json::GoQuote(header)),
                            0);
      return out;
    }
    taken[*found] = true;
    column[*field] = found;
  }
  for (size_t f = 0; f < kImportFields.size(); ++f) {
    if (column[f] || unmapped[f]) continue;
    column[f] = suggestColumn(headers, kImportFields[f], taken);
    // Marked at once so that the next field cannot be given the same column.
    if (column[f]) taken[*column[f]] = true;
  }
  if (!column[kTitle]) {
    out.Refusal = refusal(kMalformedSource,
                          "no column holds the task title. Name it with a "
                          "column mapping, for example title=<header>.",
                          header_line);
    return out;
  }

  document& doc = out.Doc;
  doc = newDocument();
  doc.Mapping.assign(std::begin(kMappingNotes), std::end(kMappingNotes));
  // The inverse of column: for each column, the field it feeds. taken lets a column feed at most
  // one field, so no entry is overwritten.
  std::vector<std::optional<size_t>> feeds(headers.size());
  for (size_t f = 0; f < kImportFields.size(); ++f) {
    if (column[f]) feeds[*column[f]] = f;
  }
  for (size_t i = 0; i < headers.size(); ++i) {
    ColumnMapping view{headers[i], std::nullopt};
    if (feeds[i]) view.Field = std::string(kImportFields[*feeds[i]]);
    doc.Columns.push_back(std::move(view));
    // An empty header gets no warning here, but its non-empty cells are still reported as losses
    // row by row.
    if (!feeds[i] && !headers[i].empty()) {
      doc.warn("unknown_column", headers[i], "",
               absl::StrCat("column \"", quoted(headers[i]),
                            "\" feeds no import field and is not imported"),
               header_line);
    }
  }

  // Projects made so far, by title key.
  absl::flat_hash_map<std::string, node*> projects;
  bool numeric_priority = false;
  for (;;) {
    // Checked between rows, so the row that hits a limit is finished and placed before the loop
    // stops.
    if (Counts->Refusal) break;
    rowReader::row row = rows.next();
    if (row.Refusal) {
      out.Refusal = std::move(row.Refusal);
      return out;
    }
    if (!row.OK) break;
    const std::vector<std::string_view>& cells = *row.Fields;
    // Skipped before counting, so blank rows do not use up the item limit.
    if (blankRow(cells)) continue;

    Counts->item();
    // No path from here leaves the pass before place() at its end, so a task that is made is also
    // placed. Keep that when adding checks.
    node* task = newNode(row.Line);
    // The trimmed cell of a field, when its column is in this row.
    auto cell = [&](int f) -> std::optional<std::string_view> {
      // No value means that the field has no column or the row is too short; a cell that is there
      // but blank gives an empty view.
      if (!column[f] || *column[f] >= cells.size()) return std::nullopt;
      return json::TrimUnicodeSpace(cells[*column[f]]);
    };
    auto header = [&](int f) -> const std::string& {
      // Call only after cell(f) gave a value, since this reads column[f] without a check.
      return headers[*column[f]];
    };
    if (auto v = cell(kID)) task->NativeID = std::string(*v);
    // Called even without text, so that setTitle deals with a missing title.
    task->setTitle(cell(kTitle).value_or(""));
    if (auto v = cell(kNotes)) task->addNotes(*v);
    if (auto v = cell(kTags); v && !v->empty()) {
      eachPart(*v, ",;|", [&](std::string_view part) {
        task->addTag(header(kTags), part);
      });
    }
    if (auto v = cell(kPriority); v && !v->empty()) {
      const priorityValue p = csvPriority(*v);
      if (p.Recognised) {
        task->Priority = std::string(p.Priority);
      } else {
        task->lose("priority_unreadable", header(kPriority), *v, kDropped,
                   "it is not a recognised priority; the task is imported "
                   "without one");
      }
      // Set for unrecognised numbers too: a "5" also suggests a numeric scale.
      numeric_priority |= decimalInteger(*v);
    }
    for (int f : {kStart, kDue}) {
      const std::optional<std::string_view> v = cell(f);
      if (!v || v->empty()) continue;
      // Unlike in csvCompleted, the reader reports straight to the task, because the column is
      // known to hold dates.
      std::optional<When> when = readDate(*task, header(f), *v);
      if (!when) {
        task->lose("date_unreadable", header(f), *v, kDropped,
                   "it could not be read as a date");
        continue;
      }
      (f == kStart ? task->Start : task->Due) =
          settle(*task, header(f), *v, std::move(when));
    }
    if (auto v = cell(kCompleted); v && !v->empty()) {
      csvCompleted(*task, header(kCompleted), *v);
    }
    if (auto v = cell(kURL); v && !v->empty()) {
      task->addLink(header(kURL), *v, "");
    }
    // Cells past the last header belong to no column and are left out without a report.
    const size_t width = std::min(cells.size(), headers.size());
    for (size_t i = 0; i < width; ++i) {
      if (feeds[i]) continue;
      const std::string_view v = json::TrimUnicodeSpace(cells[i]);
      if (v.empty()) continue;
      task->lose("unmapped_column", headers[i], v, kDropped,
                 "the column feeds no import field");
    }
    node* parent = nullptr;
    if (auto v = cell(kProject)) {
      std::string name = cleanTitle(*v);
      if (!name.empty()) {
        // Keyed by the normalised title, so spellings that differ only in case or outer spaces
        // share a project. The null pointer is replaced just below when the key is new.
        auto [at, added] = projects.try_emplace(normalTitle(name), nullptr);
        if (added) {
          // A project counts as an item of its own, next to the task that named it. The first row
          // to name it gives its title and line.
          Counts->item();
          node* project = newNode(row.Line);
          project->Project = true;
          project->Title = std::move(name);
          at->second = &place(doc, nullptr, project);
        }
        parent = at->second;
      }
    }
    place(doc, parent, task);
  }
  // One warning for the document, however many cells held numbers. The flag is set only from a
  // priority cell, so the column is known to exist.
  if (numeric_priority) {
    doc.warn("priority_scale_assumed", headers[*column[kPriority]], "",
             "numeric priorities were read with 1 as the highest; check a few "
             "tasks if your source counts the other way",
             header_line);
  }
  // Empty after a normal end. If a limit was hit, the document read so far is returned along with
  // the refusal.
  out.Refusal = Counts->Refusal;
  return out;
}

}  // namespace zorvil::importer::internal
