/*
 * Turns iCalendar text into a document whose nodes are the file's to-dos. icsReader joins folded
 * lines into logical ones, and parseICS follows BEGIN and END on a stack and passes the properties
 * that stand directly in a VTODO to icsProperty. A to-do is completed at its END; the tree is
 * built after the last line, since a parent may come later than its child. A broken structure or a
 * spent budget in Counts refuses the file, while a single unusable value becomes a loss on its
 * node and reading goes on.
 */
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "importer/internal.h"
#include "importer/runes.h"
#include "json/text.h"
#include "temporal/date.h"

namespace zorvil::importer::internal {
namespace {

// Literals are split after escapes such as \x93 because a hex escape takes in the hex digits that
// follow, here the 4 or the 9.
const MappingNote kMappingNotes[] = {
    {"SUMMARY", "title", "kept as the title"},
    {"DESCRIPTION", "notes", "kept as the notes"},
    {"DUE", "deadline",
     "a date stays a date; a time keeps its TZID zone, UTC stays UTC, and a "
     "time with neither stays floating"},
    {"DTSTART", "start date",
     "kept as the date the task becomes available, with the same zone rules"},
    {"RRULE", "repeat",
     "a rule with an exact equivalent keeps its schedule and lands on the "
     "next date still ahead"},
    {"PRIORITY", "priority",
     "1\xE2\x80\x93"
     "4 \xE2\x86\x92 A, 5 \xE2\x86\x92 B, 6\xE2\x80\x93"
     "9 \xE2\x86\x92 C, 0 or absent \xE2\x86\x92 no priority"},
    {"STATUS and COMPLETED", "state",
     "COMPLETED \xE2\x86\x92 DONE, CANCELLED \xE2\x86\x92 CANCELLED, anything "
     "else \xE2\x86\x92 open"},
    {"RELATED-TO", "subtasks", "a to-do naming a parent becomes its subtask"},
    {"CATEGORIES", "tags", "each category becomes a tag"},
    {"URL", "links", "an http or https address becomes a link"},
};

// The properties a to-do uses once; a second one is reported.
constexpr std::string_view kSingle[] = {
    "UID", "SUMMARY", "DUE", "DTSTART", "PRIORITY", "STATUS", "COMPLETED"};

// These are passed over without a loss, as are names that start with X-.
constexpr std::string_view kIgnored[] = {"DTSTAMP", "SEQUENCE", "PRODID",
                                         "VERSION", "CALSCALE", "METHOD"};

// Components of a calendar that are no content of their own.
constexpr std::string_view kFrame[] = {"VCALENDAR", "VTIMEZONE", "STANDARD",
                                       "DAYLIGHT", "VALARM"};

// Bounds the distinct names held for the warnings; components with further names share one count.
constexpr size_t kMaxSkippedNames = 20;
// Readable rules beyond this number are counted but not stored.
constexpr size_t kKeptRules = 2;

template <size_t N>
int indexIn(std::string_view name, const std::string_view (&names)[N]) {
  // The position matters as well as the match: icsProperty uses it as a bit number.
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

Refusal malformed(std::string message, int line) {
  return Refusal{std::string(kMalformedSource), std::move(message), line};
}

// Does no checking, so callers make sure that s holds digits only and is short; four digits is the
// longest used here. "09" gives 9 and empty input gives 0.
int number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// "YYYYMMDD" as a date that exists.
std::optional<temporal::Date> basicDate(std::string_view s) {
  // The length and digit tests come first because number() would turn other characters into a
  // meaningless value. "20240230" passes them and is split into 2024, 2 and 30 for NewDate to
  // judge.
  if (s.size() != 8 || !json::AllDigits(s)) return std::nullopt;
  return temporal::NewDate(number(s.substr(0, 4)), number(s.substr(4, 2)),
                           number(s.substr(6, 2)));
}

}  // namespace

icsReader::icsReader(std::string_view text) : lines_{text} {}

// Hands out the line that next() read too far before it asks the scanner for another. One slot is
// enough, since next() looks a single line ahead.
std::optional<lineScanner::line> icsReader::line() {
  if (pushed_) {
    std::optional<lineScanner::line> out = pushed_;
    pushed_.reset();
    return out;
  }
  return lines_.next();
}

// Gives one logical line per call. There are three outcomes: OK with a line, a Refusal, or neither
// at the end of the text, so a caller has to look at Refusal before it treats a missing OK as the
// end.
icsReader::result icsReader::next() {
  result out;
  for (;;) {
    std::optional<lineScanner::line> first = line();
    if (!first) return out;
    std::string text(first->Text);
    // Folded lines: a continuation starts with a space or a TAB.
    while (std::optional<lineScanner::line> more = line()) {
      // An empty line ends the folding, and testing for it first also protects the access to the
      // first character.
      if (more->Text.empty() ||
          (more->Text[0] != ' ' && more->Text[0] != '\t')) {
        // This line starts the next property, so it is put back for the following call.
        pushed_ = more;
        break;
      }
      // Just the one marking character is removed: "SUMMARY:Buy" followed by a line of two spaces
      // and "milk" gives "SUMMARY:Buy milk".
      text.append(more->Text.substr(1));
    }
    // Blank lines are skipped here, so they neither cause a refusal nor count as content in
    // parseICS.
    if (json::TrimUnicodeSpace(text).empty()) continue;

    size_t colon = std::string::npos;
    bool inside = false;
    // The name ends at the first colon outside quotes, because a quoted parameter may hold one, as
    // in X="a:b":value. With an unclosed quote no colon is found and the line is refused.
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '"') {
        inside = !inside;
      } else if (text[i] == ':' && !inside) {
        colon = i;
        break;
      }
    }
    if (colon == std::string::npos) {
      out.Refusal = malformed(
          absl::StrFormat("line %d is not an iCalendar property (it has no "
                          "colon)",
                          first->Number),
          first->Number);
      return out;
    }
    const std::string_view head = std::string_view(text).substr(0, colon);
    const size_t semicolon = head.find(';');
    // Names are put in upper case here, so later comparisons can be exact. Without a semicolon the
    // substr takes the whole head.
    out.Logical.Name =
        upperText(json::TrimUnicodeSpace(head.substr(0, semicolon)));
    if (semicolon != std::string_view::npos) {
      eachPart(head.substr(semicolon + 1), ";", [&](std::string_view part) {
        const size_t eq = part.find('=');
        std::string_view value = eq == std::string_view::npos
                                     ? std::string_view()
                                     : part.substr(eq + 1);
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        // A parameter without an equals sign is stored with an empty value, and a repeated one
        // keeps its last value. The value's own case is left as written.
        out.Logical
            .Params[upperText(json::TrimUnicodeSpace(part.substr(0, eq)))] =
            std::string(value);
      });
    }
    // The value stays escaped and untrimmed, since how to decode it depends on the property: a
    // list must be split before its escapes are resolved.
    out.Logical.Value = text.substr(colon + 1);
    out.Logical.Number = first->Number;
    out.OK = true;
    return out;
  }
}

// An escaped n or N becomes a line feed and another escaped character stands for itself, so Milk\,
// eggs\nbread gives "Milk, eggs", a line feed and "bread". A backslash at the very end is kept.
std::string icsText(std::string_view value) {
  if (value.find('\\') == std::string_view::npos) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    const char next = value[++i];
    out.push_back(next == 'N' || next == 'n' ? '\n' : next);
  }
  return out;
}

// Splits the raw value first and decodes each piece afterwards; the other way round, an escaped
// comma would look like a separator. home\,garden,work gives "home,garden" and "work". An empty
// value gives one empty piece. The view passed to the action is valid during that call only, as it
// points to a temporary string.
void icsList(std::string_view value,
             const std::function<void(std::string_view)>& action) {
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\') {
      ++i;  // the escaped character, a comma among them
    } else if (value[i] == ',') {
      action(icsText(value.substr(start, i - start)));
      start = i + 1;
    }
  }
  action(icsText(value.substr(start)));
}

std::optional<absl::Time> icsInstant(std::string_view value) {
  // YYYYMMDD "T" HHMMSS "Z"
  if (value.size() != 16 || value[8] != 'T' || value[15] != 'Z' ||
      !json::AllDigits(value.substr(9, 6))) {
    return std::nullopt;
  }
  // The time digits were checked above, while the date digits are checked by basicDate. The result
  // is dereferenced only after the combined test below.
  const std::optional<temporal::Date> date = basicDate(value.substr(0, 8));
  const int hour = number(value.substr(9, 2));
  const int minute = number(value.substr(11, 2));
  const int second = number(value.substr(13, 2));
  if (!date || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return absl::FromCivil(absl::CivilSecond(date->Year, date->Month, date->Day,
                                           hour, minute, second),
                         absl::UTCTimeZone());
}

// Reads a plain date, a floating time, a UTC time or a time with a TZID parameter. When the value
// is unusable the loss is recorded on the item here, so the caller just stores the empty result.
std::optional<When> parser::icsDate(node& item, std::string_view name,
                                    const icsParams& params,
                                    std::string_view value) const {
  const std::string_view trimmed = json::TrimUnicodeSpace(value);
  auto unreadable = [&]() -> std::optional<When> {
    item.lose("date_unreadable", name, trimmed, kDropped,
              "it could not be read as an iCalendar date");
    return std::nullopt;
  };
  // A value shorter than eight characters fails in basicDate, and the return that follows keeps
  // substr(8) from throwing on it.
  const std::optional<temporal::Date> date = basicDate(trimmed.substr(0, 8));
  if (!date) return unreadable();
  std::string_view rest = trimmed.substr(8);
  if (rest.empty()) return When{date->ISO(), "", ""};
  bool utc = false;
  // After the Z is taken off, what remains has to be a T and six digits, so "20250301Z" is
  // unreadable.
  if (rest.back() == 'Z') {
    utc = true;
    rest.remove_suffix(1);
  }
  if (rest.size() != 7 || rest[0] != 'T' || !json::AllDigits(rest.substr(1))) {
    return unreadable();
  }
  const int hour = number(rest.substr(1, 2));
  const int minute = number(rest.substr(3, 2));
  const std::string_view seconds = rest.substr(5, 2);
  // Both sides are two digits, so comparing them as text gives the numeric order. 60 is let
  // through for a leap second: 20250301T143060 becomes 14:30, with a loss for the seconds.
  if (hour > 23 || minute > 59 || seconds > "60") return unreadable();
  if (seconds != "00") {
    item.lose("seconds", name, trimmed, kChanged,
              "times are kept to the minute; the seconds are not kept");
  }
  std::optional<When> when =
      When{date->ISO(), absl::StrFormat("%02d:%02d", hour, minute), ""};
  // A trailing Z wins over a TZID parameter, which is then not looked at.
  if (utc) {
    when->Timezone = "UTC";
  } else if (auto tzid = params.find("TZID"); tzid != params.end()) {
    zone(item, absl::StrCat(Av(name), " TZID"), when, tzid->second);
  }
  return settle(item, name, trimmed, std::move(when));
}

// Marks one to-do in each parent loop, the earliest in the file, where parseICS is to break the
// chain. Since a to-do has at most one parent, a walk can close at most one loop, and the marks
// let each to-do be walked once, so the work grows linearly with the number of to-dos.
std::vector<bool> icsLoopBreaks(
    const std::vector<icsTodo>& todos,
    const absl::flat_hash_map<std::string, size_t>& byUID) {
  const size_t n = todos.size();
  // The to-do each one's parent link leads to, or n where the chain ends.
  std::vector<size_t> parent(n, n);
  for (size_t i = 0; i < n; ++i) {
    if (todos[i].Parent.empty()) continue;
    auto found = byUID.find(todos[i].Parent);
    // A to-do that names itself is left out here, because parseICS recognises it separately and
    // gives it a message of its own.
    if (found != byUID.end() && found->second != i) parent[i] = found->second;
  }
  // Meeting kOnPath means that the present walk has bitten its own tail. Meeting kDone means that
  // it joined a chain already examined, where a loop has been cut before.
  enum : uint8_t { kUnvisited, kOnPath, kDone };
  std::vector<uint8_t> mark(n, kUnvisited);
  std::vector<bool> cut(n, false);
  std::vector<size_t> walk;
  for (size_t start = 0; start < n; ++start) {
    walk.clear();
    size_t at = start;
    while (at != n && mark[at] == kUnvisited) {
      mark[at] = kOnPath;
      walk.push_back(at);
      at = parent[at];
    }
    if (at != n && mark[at] == kOnPath) {
      // The walk closed a cycle from `at` to its end.
      size_t earliest = at;
      // Goes back through the walk as far as the point of re-entry. If the walk is 0, 2, 3, 1 and
      // 1 leads back to 2, the loop is 2, 3, 1 and to-do 1 is cut; 0 merely leads into the loop
      // and keeps its parent.
      for (size_t k = walk.size(); k-- > 0 && walk[k] != at;) {
        earliest = std::min(earliest, walk[k]);
      }
      cut[earliest] = true;
    }
    for (size_t k : walk) mark[k] = kDone;
  }
  return cut;
}

// Reads the whole file in one pass and links the to-dos in a second step. The variables item,
// parent and state describe the to-do that is open, and BEGIN:VTODO resets them.
readResult parser::parseICS(std::string_view text) {
  readResult out;
  document& doc = out.Doc;
  doc = newDocument();
  doc.Mapping.assign(std::begin(kMappingNotes), std::end(kMappingNotes));

  icsReader reader(text);
  std::vector<std::string> open;  // components, innermost last
  std::vector<icsTodo> todos;
  node* item = nullptr;  // the open to-do
  std::string parent;
  icsTodoState state;
  std::map<std::string, int64_t> skipped;
  int64_t skippedFurther = 0;
  bool anyLine = false;

  // Moves out into the return value, so its result has to be returned at once; doc refers to a
  // moved-from object afterwards.
  auto refuse = [&](Refusal refusal) {
    out.Refusal = std::move(refusal);
    return std::move(out);
  };

  for (;;) {
    icsReader::result got = reader.next();
    if (got.Refusal) return refuse(*std::move(got.Refusal));
    if (!got.OK) break;
    anyLine = true;
    icsLogical& l = got.Logical;

    if (l.Name == "END") {
      const std::string name = upperText(l.Value);
      if (open.empty() || open.back() != name) {
        return refuse(malformed(
            absl::StrFormat("END:%s on line %d closes nothing that is open",
                            quoted(name), l.Number),
            l.Number));
      }
      open.pop_back();
      if (name == "VTODO" && item) {
        // Finishing the to-do.
        if (item->Title.empty()) item->setTitle("");
        if (state.Alarms > 0) {
          item->lose("alarm", "VALARM", absl::StrCat(state.Alarms, " alarm(s)"),
                     kDropped,
                     "alarms are not imported; set a reminder after "
                     "importing");
        }
        if ((item->Completed || item->Cancelled) && item->ClosedOn.empty() &&
            !item->ClosedLost) {
          item->warn("completion_date_unknown", "COMPLETED", "",
                     "the file does not say when this was finished; it is "
                     "closed as of today");
        }
        // With both dates present the repeat is tied to DTSTART; this is set before the rules are
        // applied.
        if (item->Start && item->Due) item->RepeatsFrom = "DTSTART";
        applyRules(*item, "RRULE", state.Rules, state.Further);
        // The moved-from string has no defined content, hence the clear() below. With item back at
        // null, later lines outside a to-do are not taken as its properties.
        todos.push_back(icsTodo{item, std::move(parent)});
        item = nullptr;
        parent.clear();
      }
    } else if (l.Name == "BEGIN") {
      std::string name = upperText(l.Value);
      open.push_back(name);
      if (name == "VTODO") {
        if (item) {
          return refuse(malformed(
              absl::StrFormat("line %d opens a VTODO inside another VTODO; "
                              "iCalendar does not nest to-dos",
                              l.Number),
              l.Number));
        }
        Counts->item();
        item = newNode(l.Number);
        parent.clear();
        state = icsTodoState{};
      } else if (item) {
        // Other components inside a to-do are passed over without a count or a warning.
        if (name == "VALARM") ++state.Alarms;
      } else if (indexIn(name, kFrame) < 0) {
        // Known names go on counting after the limit is reached. With 20 names held, a component
        // with a 21st name raises the shared count instead.
        if (auto counted = skipped.find(name); counted != skipped.end()) {
          ++counted->second;
        } else if (skipped.size() < kMaxSkippedNames) {
          skipped.emplace(std::move(name), 1);
        } else {
          ++skippedFurther;
        }
      }
    } else if (item && open.back() == "VTODO") {
      // The innermost component has to be the VTODO itself; otherwise the DESCRIPTION of an alarm
      // would be added to the to-do's notes. An open item implies a VTODO on the stack, so back()
      // is valid.
      icsProperty(*item, parent, state, l);
    }
    // Tested after each logical line, so the calls above can use up the budget without returning
    // an error themselves.
    if (Counts->Refusal) return refuse(*Counts->Refusal);
  }

  if (!anyLine) return refuse(malformed("the file is empty", 0));
  if (!open.empty()) {
    return refuse(malformed(absl::StrFormat("the file ends inside %s; it looks "
                                            "cut off",
                                            quoted(open.back())),
                            0));
  }
  for (const auto& [name, count] : skipped) {
    doc.warn("skipped_components", name, absl::StrCat(count),
             absl::StrCat(count, " ", quoted(name),
                          " component(s) are not to-dos and are not imported"),
             0);
  }
  if (skippedFurther > 0) {
    doc.warn("skipped_components", "", absl::StrCat(skippedFurther),
             absl::StrCat(skippedFurther,
                          " more component(s) of other kinds are not to-dos "
                          "and are not imported"),
             0);
  }

  absl::flat_hash_map<std::string, size_t> byUID;
  for (size_t i = 0; i < todos.size(); ++i) {
    const std::string& uid = todos[i].Item->NativeID;
    // The first to-do with a given UID wins. Later ones with the same UID are still imported, but
    // children that name it go to the first.
    if (!uid.empty()) byUID.try_emplace(uid, i);
  }
  // Has to run before children are attached. In an uncut loop each to-do would be a child of
  // another, none would reach Roots, and the loop would be missing from the document.
  const std::vector<bool> cut = icsLoopBreaks(todos, byUID);
  for (size_t i = 0; i < todos.size(); ++i) {
    icsTodo& t = todos[i];
    node& n = *t.Item;
    if (t.Parent.empty()) {
      doc.Roots.push_back(t.Item);
      continue;
    }
    const auto found = byUID.find(t.Parent);
    std::string_view message;
    // The order of the tests matters: a self-reference and a cut loop also have their parent in
    // byUID, so they must be caught before the branch that attaches children.
    if (found != byUID.end() && found->second == i) {
      message =
          "the to-do names itself as its parent; the task is imported at the "
          "top level";
    } else if (cut[i]) {
      message =
          "the parent chain loops back to this to-do; the task is imported at "
          "the top level";
    } else if (found != byUID.end()) {
      todos[found->second].Item->Children.push_back(t.Item);
      continue;
    } else {
      message =
          "the parent to-do is not in this file; the task is imported at the "
          "top level";
    }
    n.warn("structure", "RELATED-TO", t.Parent, message);
    doc.Roots.push_back(t.Item);
  }
  for (node* root : doc.Roots) deepen(*root, 0);
  // Taken after the deepen calls, so a refusal raised while the tree is walked reaches the caller
  // too.
  out.Refusal = Counts->Refusal;
  return out;
}

// Stores one property on the item. A parent relation goes into the parent argument instead,
// because the to-do it names may not have been read yet.
void parser::icsProperty(node& item, std::string& parent, icsTodoState& state,
                         const icsLogical& l) const {
  const std::string& name = l.Name;
  const std::string_view value = l.Value;
  const std::string_view trimmed = json::TrimUnicodeSpace(value);
  if (const int single = indexIn(name, kSingle); single >= 0) {
    // The position in kSingle is the bit: DUE is at 2, so its bit is 4. The bit is set before the
    // value is read, so a first value that proves unreadable still shuts out a second one.
    const uint32_t bit = 1u << single;
    if (state.Seen & bit) {
      item.lose("repeated_property", name, value, kDropped,
                absl::StrCat("the to-do already has a ", name,
                             "; this one is not used"));
      return;
    }
    state.Seen |= bit;
  }
  if (name == "SUMMARY") {
    item.setTitle(icsText(value));
  } else if (name == "DESCRIPTION") {
    item.addNotes(icsText(value));
  } else if (name == "LOCATION") {
    const std::string unescaped = icsText(value);
    if (!json::TrimUnicodeSpace(unescaped).empty()) {
      // The place is brought to one line with the title rules, so it cannot spread over several
      // lines of the notes.
      const std::string place = cleanTitle(unescaped);
      item.addNotes(absl::StrCat("Location: ", place));
      item.lose("location", name, place, kChanged,
                "a location is not imported as a field; it is kept as a line "
                "in the notes");
    }
  } else if (name == "DUE") {
    item.Due = icsDate(item, name, l.Params, value);
  } else if (name == "DTSTART") {
    item.Start = icsDate(item, name, l.Params, value);
  } else if (name == "STATUS") {
    const std::string status = upperText(trimmed);
    if (status == "COMPLETED") {
      item.Completed = true;
    } else if (status == "CANCELLED") {
      item.Cancelled = true;
    } else if (status == "IN-PROCESS") {
      item.lose("status", name, status, kChanged,
                "an in-progress status is not kept; the task is imported as "
                "open");
    } else if (!status.empty() && status != "NEEDS-ACTION") {
      item.lose("status_unknown", name, status, kDropped,
                "it is not a known to-do status; the task is imported as open");
    }
  } else if (name == "COMPLETED") {
    // The presence of this property closes the to-do, whatever its value or the STATUS says.
    item.Completed = true;
    if (const std::optional<absl::Time> at = icsInstant(trimmed)) {
      closeOn(item, name, value, instantDate(*at));
    } else if (value.size() > 7) {
      // Without a full UTC time the leading date is still used: 20250301T143000 closes on
      // 2025-03-01. If that fails too, nothing is passed to closeOn here and the item stays
      // completed.
      if (const std::optional<temporal::Date> date =
              basicDate(value.substr(0, 8))) {
        closeOn(item, name, value, date->ISO());
      }
    }
  } else if (name == "PRIORITY") {
    const std::optional<int64_t> p = parseInteger(trimmed);
    if (!p || *p < 0 || *p > 9) {
      item.lose("priority_unreadable", name, value, kDropped,
                "iCalendar priorities run from 0 to 9");
    } else {
      item.Priority = *p == 0 ? "" : *p <= 4 ? "A" : *p == 5 ? "B" : "C";
    }
  } else if (name == "CATEGORIES") {
    // A repeated CATEGORIES line is allowed and adds to the tags already there; limits, duplicates
    // and blanks are left to addTag.
    icsList(value, [&](std::string_view tag) { item.addTag(name, tag); });
  } else if (name == "URL") {
    item.addLink(name, trimmed, "");
  } else if (name == "UID") {
    item.NativeID = std::string(trimmed);
  } else if (name == "RELATED-TO") {
    const auto reltype = l.Params.find("RELTYPE");
    const std::string kind =
        reltype == l.Params.end() ? "" : upperText(reltype->second);
    // A relation without RELTYPE counts as a parent. If a to-do names several parents, the last
    // one read is used.
    if (kind.empty() || kind == "PARENT") {
      parent = std::string(trimmed);
    } else {
      item.lose("relation", name, absl::StrCat(kind, " ", Av(value)), kDropped,
                "only a parent relation is imported; other relations are not "
                "kept");
    }
  } else if (name == "RRULE") {
    // An unreadable rule takes up none of the kept places, so a readable one after it can still be
    // stored.
    absl::StatusOr<rule> read = parseRRule(value);
    if (!read.ok()) {
      item.lose("repeat_unreadable", name, value, kDropped,
                absl::StrCat("the rule could not be read: ",
                             read.status().message()));
    } else if (state.Rules.size() < kKeptRules) {
      state.Rules.push_back(*std::move(read));
    } else {
      ++state.Further;
    }
  } else if (name == "CREATED") {
    item.lose("created_date", name, value, kDropped,
              "the creation date is not imported; the notes record the day of "
              "the import");
  } else if (name == "LAST-MODIFIED") {
    item.lose("modified_date", name, value, kDropped,
              "the modification date is not imported");
  } else if (indexIn(name, kIgnored) >= 0 || name.rfind("X-", 0) == 0) {
    // Calendar bookkeeping.
  } else {
    item.lose("unsupported_property", name, value, kDropped,
              "this iCalendar property is not imported");
  }
}

}  // namespace zorvil::importer::internal
