// The import item model every reader fills: items, the read document, the
// reading context with its shared budget, placement and nesting.
#ifndef ZORVIL_IMPORTER_INTERNAL_H_
#define ZORVIL_IMPORTER_INTERNAL_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "checklist/checklist.h"
#include "importer/importer.h"
#include "links/links.h"
#include "temporal/when.h"

namespace zorvil::importer::internal {

// The counts of one read, shared by its document and every item of it.
struct budget {
  int Items = 0;
  int Reports = 0;
  std::optional<importer::Refusal> Refusal;  // the first limit reached

  // Each counts one and answers whether the read may go on.
  bool item();
  bool report();
};

// A repeat kept on an item.
struct recurrence {
  std::string Source;  // the source rule(s) described
  std::string Cookie;  // the library repeat text
  std::string Anchor;  // "scheduled" or ""
  std::vector<std::string> Next;
  bool FromCompletion = false;
};

// One imported task, project, area or heading. Items are owned by the
// nodeStore of their read, so the tree links them by plain pointers.
struct node {
  node() = default;
  node(budget* counts, int line) : Line(line), Counts(counts) {}

  bool Project = false;
  std::string NativeID;
  std::string Title;
  std::vector<std::string> Notes;
  bool Completed = false;
  bool Cancelled = false;
  bool Someday = false;
  bool Unfiled = false;
  bool Area = false;
  bool ExplicitProject = false;
  bool Heading = false;
  std::string ClosedOn;  // "YYYY-MM-DD" or ""
  bool ClosedLost = false;
  std::string Priority;  // "A", "B", "C" or ""
  std::vector<std::string> Tags;
  std::optional<When> Start;
  std::optional<When> Due;
  std::optional<recurrence> Recur;
  std::string RepeatsFrom;
  std::vector<links::FormalLink> Links;
  std::vector<checklist::Item> Checklist;
  std::vector<node*> Children;
  std::vector<Loss> Losses;
  std::vector<Warning> Warnings;
  int Line = 0;
  int Depth = 0;
  budget* Counts = nullptr;  // none on scratch items, which count nothing

  void lose(std::string_view code, std::string_view field,
            std::string_view value, std::string_view kind,
            std::string_view reason);
  void warn(std::string_view code, std::string_view field,
            std::string_view value, std::string_view message);

  // The setters every reader puts text in through; what they cannot keep
  // is reported on the item.
  void setTitle(std::string_view text);
  void addNotes(std::string_view text);
  // field names where the value came from, for the losses only.
  void addTag(std::string_view field, std::string_view value);
  void addLink(std::string_view field, std::string_view address,
               std::string_view label);
};

// The items of one read, made in blocks and freed with the document: a
// large file is then a few allocations rather than one per item, and
// freeing it walks no tree, however deep the file nests.
class nodeStore {
 public:
  nodeStore() = default;
  nodeStore(const nodeStore&) = delete;
  nodeStore& operator=(const nodeStore&) = delete;

  // A new item that lives as long as the store.
  node* make(budget* counts, int line);

 private:
  std::vector<std::vector<node>> blocks_;  // none ever grows past its reserve
};

// What a reader returns.
struct document {
  std::string Format;
  std::shared_ptr<nodeStore> Nodes;  // owns every item below
  std::vector<node*> Roots;
  std::vector<Warning> Warnings;
  std::vector<Loss> Losses;
  std::vector<MappingNote> Mapping;
  std::vector<ColumnMapping> Columns;
  std::shared_ptr<budget> Counts;
  int Empty = 0;

  void lose(std::string_view code, std::string_view field,
            std::string_view value, std::string_view kind,
            std::string_view reason, int line);
  void warn(std::string_view code, std::string_view field,
            std::string_view value, std::string_view message, int line);
};

struct rule;
struct icsLogical;
struct icsTodoState;
struct xItem;
struct xChild;
// The parameters of an iCalendar property by upper-case name.
using icsParams = std::map<std::string, std::string>;

// An interchange item turned into a node, or the refusal of the read.
struct interchangeResult {
  node* Node = nullptr;  // none for an empty item
  std::optional<importer::Refusal> Refusal;
};

// What a reader answers: the document, or the refusal that ends the read
// (then the document is not kept).
struct readResult {
  document Doc;
  std::optional<importer::Refusal> Refusal;
};

// The reading context of one read.
struct parser {
  parser(importer::Options options, Environment env);

  importer::Options Options;
  Environment Env;
  temporal::Order Order = temporal::Order::kMonthDayYear;
  std::shared_ptr<budget> Counts;
  std::shared_ptr<nodeStore> Nodes;
  std::vector<std::string> AssumedZones;

  // A document and items that count against this read's budget; the items
  // live as long as the read's documents.
  document newDocument() const;
  node* newNode(int line) const;

  // Appends the item to the parent's children (the roots when there is no
  // parent) and sets the depths of its subtree.
  node& place(document& doc, node* parent, node* item);
  // Sets the depth of the item and its subtree below a parent of depth d;
  // the first task found deeper than MaxDepth refuses the read.
  void deepen(node& item, int d);

  // ---- Dates ----
  // field is the source's name for the value, shown in notices.

  // A date as people and programs write it, or nothing when the text is
  // no date; assumptions are warned on the item.
  std::optional<When> readDate(node& item, std::string_view field,
                               std::string_view text) const;
  // The ISO forms only: a date, and a time with optional seconds and
  // offset.
  std::optional<When> readISO(node& item, std::string_view field,
                              std::string_view text) const;
  // Gives a timed When the zone a separate source value names; an unknown
  // zone leaves the time floating.
  void zone(node& item, std::string_view field, std::optional<When>& when,
            std::string_view text) const;
  // The When if it can be stored, its date alone when only the time
  // cannot, or nothing.
  std::optional<When> settle(node& item, std::string_view field,
                             std::string_view text,
                             std::optional<When> when) const;
  // Closes the item as of the date, or as of today when the date cannot be
  // stored.
  void closeOn(node& item, std::string_view field, std::string_view text,
               std::string_view date) const;
  // "YYYY-MM-DD" of an instant in the caller's zone (UTC when it does not
  // load).
  std::string instantDate(absl::Time instant) const;

  // ---- Repeats ----

  // Keeps the item's repeat rules when the library's repeat text means
  // exactly the same schedule, else drops them with a loss. field names
  // the rules in losses; further counts rules the reader left out.
  void applyRules(node& item, std::string_view field,
                  const std::vector<rule>& rules, int further) const;
  // Attaches a repeat text to the item; false (with a loss) when it cannot.
  bool setRecurrence(node& item, std::string_view field,
                     std::string_view source, std::string_view text) const;
  // The loss for a schedule on a day some months or years lack.
  void reportShortMonths(node& item, std::string_view field,
                         std::string_view source, std::string_view text) const;

  // ---- Readers ----

  // A delimited file with a header row; the byte order mark already gone.
  readResult parseCSV(std::string_view data);
  // Sets the item's finished state from a completed cell.
  void csvCompleted(node& item, std::string_view header,
                    std::string_view value) const;

  // A Todoist project export.
  readResult parseTodoist(std::string_view data);
  // A row's cells by known column name, trimmed; "" when absent.
  using todoistCell = std::function<std::string_view(std::string_view)>;
  // DEADLINE and DATE of a task row.
  void todoistDates(node& item, const todoistCell& cell);
  // A recurring DATE: its repeat and date; set stores the date.
  void todoistRecurring(node& item, std::string_view raw, std::string_view text,
                        std::string_view zoneText,
                        const std::function<void(When)>& set);
  // The notice for a zone taken from TIMEZONE.
  void zoneAssumed(node& item, const std::optional<When>& when, bool assumed);

  // Indented text: lists, check boxes, headings, outlines, TaskPaper.
  readResult parseText(std::string_view data);
  // Fills an item from its text: @-parameters, then the title.
  void textItem(node& item, std::string_view text) const;

  // iCalendar to-dos.
  readResult parseICS(std::string_view text);
  // DUE or DTSTART: a date, or a time with its zone; nothing (with a loss)
  // when it cannot be read or stored.
  std::optional<When> icsDate(node& item, std::string_view name,
                              const icsParams& params,
                              std::string_view value) const;
  // One property of an open to-do.
  void icsProperty(node& item, std::string& parent, icsTodoState& state,
                   const icsLogical& line) const;

  // The interchange document.
  readResult parseInterchange(std::string_view data);
  // An item as read, with its kept children, into a node; none for an
  // empty item.
  interchangeResult interchangeItem(const xItem& item, const std::string& path,
                                    bool top, std::vector<xChild> children);
  // The members only a task carries.
  std::optional<importer::Refusal> interchangeFields(node& item,
                                                     const std::string& path,
                                                     const xItem& x);
  // completed, cancelled and completed_at.
  std::optional<importer::Refusal> interchangeClose(node& item,
                                                    const std::string& path,
                                                    const xItem& x);
  // Empty items met so far, and the paths of the first five.
  int EmptyItems = 0;
  std::vector<std::string> EmptyPaths;
  void countEmpty(std::string path);

  // The frame: the notes line an import writes on a container it brought
  // along loses its full stop, so that it is not taken for one again.
  void ownFirstLines(document& doc) const;
};

// ---- Repeat rules ----

// A weekday of a rule: every one (ordinal 0), the n-th, or counted from the
// end (-1 the last).
struct ruleDay {
  int64_t Ordinal = 0;
  std::string Day;  // "mon" .. "sun"
  friend bool operator==(const ruleDay&, const ruleDay&) = default;
};

// A parsed repeat rule.
struct rule {
  std::string Frequency;  // lower case
  int64_t Interval = 1;
  std::vector<ruleDay> ByDay;
  std::vector<int64_t> ByMonthDay;
  std::vector<int64_t> ByMonth;
  std::vector<int64_t> BySetPos;
  std::vector<std::string> Other;  // parts not understood, as written
  std::string WeekStart;           // upper-case weekday code, or ""
  int64_t Count = 0;
  std::string Until;  // "YYYY-MM-DD" or ""
  bool FromCompletion = false;

  // The library's repeat text, or the reason there is none; exactly one
  // is set.
  struct conversion {
    std::string Text;
    std::string Reason;
  };
  conversion cookie() const;
  struct specList {
    std::vector<std::string> Specs;
    std::string Reason;
  };
  // Days of the month the rule names, as calendar schedule specs.
  specList monthSpecs() const;
  // The rule written back for the user.
  std::string describe() const;
};

// A decimal integer with an optional sign; nothing when it is not one or
// lies outside the signed 64-bit range.
std::optional<int64_t> parseInteger(std::string_view s);

// RRULE text to a rule; the error's message is the user's.
absl::StatusOr<rule> parseRRule(std::string_view text);
// One yearly schedule for several yearly rules, when they have one.
std::optional<std::string> mergedYearly(const std::vector<rule>& rules);
// A catch-up repeat of months on a day above 28, or of years on 29
// February, as the schedule that keeps that day.
std::string steadyCookie(std::string_view text, const temporal::Date& anchor);
// The last date of a catch-up series before today, to start from instead
// of a long past; the anchor for everything else.
temporal::Date forward(std::string_view text, const temporal::Date& anchor,
                       const temporal::Date& today);
// The next dates from the anchor, "YYYY-MM-DD".
absl::StatusOr<std::vector<std::string>> nextDates(std::string_view text,
                                                   const temporal::Date& anchor,
                                                   const temporal::Date& today,
                                                   int count);
// A calendar schedule's first date on or after the date; the date itself
// for other repeat texts.
std::optional<std::string> firstOccurrence(std::string_view text,
                                           std::string_view date);

// "+0530" to "+05:30"; an offset with a colon as it is.
std::string normalOffset(std::string_view offset);

// The refusal of an item nested too deep.
Refusal tooDeep(const node& item, int depth, int maxDepth);

// A field or value cut to 240 bytes for a notice, with its full size.
std::string quotedText(std::string_view text);
// A function object, so that std::quoted never wins by argument-dependent
// lookup on a std::string.
inline constexpr struct {
  std::string operator()(std::string_view text) const {
    return quotedText(text);
  }
} quoted;

// This Abseil has its own string_view type.
inline absl::string_view Av(std::string_view s) { return {s.data(), s.size()}; }

// ---- Text cleaning ----

// Text as `clean` leaves it: a view of the input when nothing changed, else
// of the scratch buffer given.
struct cleaned {
  std::string_view Text;
  bool HadControl = false;
  bool HadHidden = false;
};
// Line breaks become spaces (or stay, with keepNewlines), control
// characters go, and so do hidden ones unless kept.
cleaned clean(std::string_view text, bool keepNewlines, bool keepHidden,
              std::string& scratch);
// Trimmed, with every run of line white space made one space; a view of
// the input or of the scratch buffer.
std::string_view oneLine(std::string_view text, std::string& scratch);
// Without control and hidden characters, joiners included.
std::string_view matchable(std::string_view text, std::string& scratch);
std::string cleanTitle(std::string_view text);
// The form titles are compared in to find duplicates.
std::string normalTitle(std::string_view text);
// Every run of Unicode white space one space, none at the ends.
std::string collapseSpace(std::string_view text);

// Calls action for every piece between any of the separator bytes, empty
// and last pieces included.
template <typename Action>
void eachPart(std::string_view text, std::string_view separators,
              Action&& action) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (separators.find(text[i]) != std::string_view::npos) {
      action(text.substr(start, i - start));
      start = i + 1;
    }
  }
  action(text.substr(start));
}

inline constexpr size_t kMaxTags = 50;
inline constexpr size_t kMaxLinks = 50;

// ---- Delimited rows ----

inline constexpr size_t kMaxRowBytes = 1048576;
inline constexpr int kMaxColumns = 1000;

// The refusal of a row or line past the limits, found in one pass before
// any row is read.
std::optional<Refusal> rowLimits(std::string_view data, char delimiter);

// The source beneath the row reader: lines of the whole data, where a line
// ends at LF, at CR LF, or at a CR not followed by LF.
struct lineEndings {
  std::string_view Source;
  size_t Offset = 0;

  // The next line with its end made one LF (absent at the end of the data),
  // or nothing once all is read.
  struct line {
    std::string_view Text;  // without its line end
    bool Ended = false;     // a line end followed
  };
  std::optional<line> next();
};

// Rows of delimited text after RFC 4180, quotes strict, rows of any width,
// leading spaces kept, empty lines skipped.
class rowReader {
 public:
  rowReader(std::string_view data, char delimiter);

  // The next row; fields are valid until the following call. At the end ok
  // is false with no refusal.
  struct row {
    const std::vector<std::string_view>* Fields = nullptr;
    int Line = 0;  // where its first field starts
    bool OK = false;
    std::optional<importer::Refusal> Refusal;
  };
  row next();

 private:
  // The reader's error text for a row that cannot be read.
  struct parseError {
    int StartLine = 0;
    int Line = 0;
    int Column = 0;
    std::string_view Cause;
  };
  std::optional<lineEndings::line> readLine();

  lineEndings lines_;
  char delimiter_;
  int numLine_ = 0;
  bool failed_ = false;
  std::string record_;
  std::vector<size_t> ends_;
  std::vector<std::string_view> fields_;
};

// A reader over the data once its rows are within the limits.
struct newRowsResult {
  std::optional<rowReader> Rows;
  std::optional<importer::Refusal> Refusal;
};
newRowsResult newRows(std::string_view data, char delimiter);
// Whether every field of a row is empty once trimmed: such rows are skipped.
[[nodiscard]] bool blankRow(const std::vector<std::string_view>& cells);

// ---- CSV ----

// The ten import fields, in the order they are suggested and named.
inline constexpr std::array<std::string_view, 10> kImportFields = {
    "title", "notes", "project",   "tags", "priority",
    "start", "due",   "completed", "url",  "id"};

// The delimiter a first line (before the first CR or LF) is split with:
// comma, semicolon or tab, whichever stands most often outside quotes (the
// earlier on a tie); nothing when none does.
std::optional<char> firstLineDelimiter(std::string_view text);
// A header as the synonyms are written: lower case, runs of white space,
// underscores and hyphens one space, trimmed.
std::string csvHeaderKey(std::string_view header);
// One line read as one row. Only the row limits refuse; a line that is no
// row gives no cells.
struct headerCells {
  std::vector<std::string> Cells;
  std::optional<importer::Refusal> Refusal;
};
headerCells splitHeader(std::string_view line, char delimiter);
// The column the synonyms suggest for an import field, skipping taken ones
// (taken may be shorter than headers).
std::optional<size_t> suggestColumn(const std::vector<std::string>& headers,
                                    std::string_view field,
                                    const std::vector<bool>& taken);
// "A", "B", "C" or "", and whether the value was recognised.
struct priorityValue {
  std::string_view Priority;
  bool Recognised = false;
};
priorityValue csvPriority(std::string_view value);

// ---- Text ----

// Lines of a text, ending at LF, CR LF or a lone CR.
struct lineScanner {
  std::string_view Text;
  size_t Offset = 0;
  int Number = 0;  // of the last line handed out

  struct line {
    std::string_view Text;
    int Number = 0;
  };
  std::optional<line> next();
};

// Any line is a check-box or bullet line.
bool textStructured(std::string_view text);
// Any line is a heading or a project line.
bool textOutlined(std::string_view text);
// The trimmed line is an outline line ending with a colon.
bool textProjectLine(std::string_view line);
// The line without its known @-parameters, trimmed.
std::string textStripParams(std::string_view line);
// Only the known @-parameters of the line, as written, one space apart.
std::string textOnlyParams(std::string_view line);

// ---- iCalendar ----

// A property as the file states it, its folds undone.
struct icsLogical {
  std::string Name;  // upper case
  icsParams Params;
  std::string Value;  // as written
  int Number = 0;     // the line it starts on
};

// Logical lines over the physical ones.
class icsReader {
 public:
  explicit icsReader(std::string_view text);

  // The next logical line; at the end OK is false, with a refusal when a
  // line is no property.
  struct result {
    icsLogical Logical;
    bool OK = false;
    std::optional<importer::Refusal> Refusal;
  };
  result next();
  // The pushed-back physical line, else the next one.
  std::optional<lineScanner::line> line();

 private:
  lineScanner lines_;
  std::optional<lineScanner::line> pushed_;
};

// The value with its text escapes resolved.
std::string icsText(std::string_view value);
// Each element of a comma-separated value, unescaped, empty ones included.
void icsList(std::string_view value,
             const std::function<void(std::string_view)>& action);
// A UTC date-time YYYYMMDD "T" HHMMSS "Z".
std::optional<absl::Time> icsInstant(std::string_view value);

// A finished to-do and the UID its parent relation names.
struct icsTodo {
  node* Item = nullptr;
  std::string Parent;
};

// What an open to-do has met so far.
struct icsTodoState {
  uint32_t Seen = 0;  // single-valued properties, one bit each
  std::vector<rule> Rules;
  int Further = 0;
  int64_t Alarms = 0;
};

// Which to-dos' parent links are cut: in each cycle of parent relations,
// the member that comes first in the file.
std::vector<bool> icsLoopBreaks(
    const std::vector<icsTodo>& todos,
    const absl::flat_hash_map<std::string, size_t>& byUID);

// ---- The reading frame ----

// The format of an undeclared file, or none; a first line past the row
// limits may refuse when nothing else fits.
struct detection {
  std::string Format;
  std::optional<importer::Refusal> Refusal;
};
detection detect(std::string_view text);

// The proposal token from the file's hex digest and everything else it
// covers.
std::string tokenFor(std::string_view hexDigest, const Environment& env,
                     const Options& options, std::string_view revision);

}  // namespace zorvil::importer::internal

#endif  // ZORVIL_IMPORTER_INTERNAL_H_
