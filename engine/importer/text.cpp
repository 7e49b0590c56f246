/*
 * Turns a plain-text or TaskPaper outline into a document tree, one line at a time. parseText
 * first scans the whole text for structure, then tries each non-blank line as heading, list item,
 * project line, bare task, note and loose text, in that order. textItem splits an item's text into
 * a title and "@" parameters and fills the node from them. Nesting rests on two stacks, open items
 * by indent and headings by level. Most helpers return views into the input, so the text must stay
 * alive while they are used.
 */
#include "json/text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "importer/internal.h"
#include "importer/runes.h"

namespace zorvil::importer::internal {
namespace {

const MappingNote kMappingNotes[] = {
    {"- [ ] and - [x]", "tasks", "a checkbox line is a task; [x] is DONE"},
    {"indentation", "subtasks",
     "a line indented under a task becomes its subtask"},
    {"# headings and lines ending with a colon", "projects",
     "each becomes a project; the tasks beneath are filed in it"},
    {"other indented lines", "notes",
     "text indented under a task that is not itself a task is kept as its "
     "notes"},
    {"@due, @defer, @done, @tags", "deadline, start date, state, tags",
     "the TaskPaper parameters OmniFocus exports are read; any other @word "
     "stays in the title"},
    {"@repeat-rule", "repeat",
     "an iCalendar rule with an exact equivalent is kept"},
};

// The @-parameters a line may carry.
enum paramName {
  kDue,
  kDefer,
  kDone,
  kTags,
  kFlagged,
  kPlanned,
  kAutodone,
  kEstimate,
  kParallel,
  kRepeatRule,
  kRepeatMethod,
  kRepeatAnchorDate,
  kRepeatScheduleType,
  // Sizes kParamNames; knownParams never records it, because a search that ends there counts as an
  // unknown name.
  kParamCount
};
// Indexed by paramName, so both lists must keep the same order: knownParams casts a position found
// here straight to the enum. Entries are lower case because names are lowered before the lookup.
constexpr std::array<std::string_view, kParamCount> kParamNames = {
    "due",
    "defer",
    "done",
    "tags",
    "flagged",
    "planned",
    "autodone",
    "estimate",
    "parallel",
    "repeat-rule",
    "repeat-method",
    "repeat-anchor-date",
    "repeat-schedule-type"};

// More "@" than this in a line and none is read as a parameter.
constexpr size_t kMaxAts = 200;
// Seven or more "#" make no heading.
constexpr int kMaxHeadingLevel = 6;

// One known parameter found in a text.
struct param {
  size_t From = 0;  // the white-space character before it, or the "@"
  size_t At = 0;    // the "@"
  size_t End = 0;   // after the name or the ")"
  paramName Name = kDue;
  // A view into the scanned text. It is empty for "@due", "@due()" and an unclosed "@due(" alike.
  std::string_view Value;  // trimmed
};

bool asciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Byte length of the white-space character at s[i], or 0.
size_t spaceAt(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return json::IsUnicodeSpace(b) ? 1 : 0;
  const rune r = nextRune(s.substr(i));
  return json::IsUnicodeSpace(r.Value) ? r.Size : 0;
}

// Spaces, tabs and form feeds: the white space inside the line patterns.
size_t gap(std::string_view s, size_t at) {
  size_t n = 0;
  while (at + n < s.size() &&
         (s[at + n] == ' ' || s[at + n] == '\t' || s[at + n] == '\f')) {
    ++n;
  }
  return n;
}

// The known parameters of a text in order of appearance, or nothing when
// the text holds too many "@" to read any.
std::optional<std::vector<param>> knownParams(std::string_view text) {
  // Exactly 200 signs are still read. Too many gives nullopt rather than an empty list, so that
  // textItem can warn about it.
  if (static_cast<size_t>(std::count(text.begin(), text.end(), '@')) >
      kMaxAts) {
    return std::nullopt;
  }
  std::vector<param> out;
  size_t close = 0;  // the next ")" at or after a place, once sought
  bool close_sought = false;
  size_t before = 0;  // size of the white-space character before i, or 0
  for (size_t i = 0; i < text.size();) {
    // The "@" must open the text or follow white space, and a letter must come next, so "a@b"
    // stays plain text.
    if (text[i] == '@' && (i == 0 || before > 0) && i + 1 < text.size() &&
        asciiLetter(text[i + 1])) {
      size_t j = i + 2;
      while (j < text.size() && (asciiLetter(text[j]) || text[j] == '-')) ++j;
      const std::string name = json::Lower(text.substr(i + 1, j - i - 1));
      size_t end = j;
      std::string_view value;
      if (j < text.size() && text[j] == '(') {
        // The last ")" found is reused until it falls behind this "(". A failed search is
        // remembered too, so many "(" without any ")" cost one scan to the end, not one each.
        if (!close_sought || (close != std::string_view::npos && close <= j)) {
          close = text.find(')', j + 1);
          close_sought = true;
        }
        // Without a ")" the parameter ends after its name, and the "(" and what follows stay in
        // the text.
        if (close != std::string_view::npos) {
          value = json::TrimUnicodeSpace(text.substr(j + 1, close - j - 1));
          end = close + 1;
        }
      }
      const auto known =
          std::find(kParamNames.begin(), kParamNames.end(), name);
      if (known != kParamNames.end()) {
        // Only one white-space character is taken in with the parameter; earlier ones stay in the
        // text.
        out.push_back(param{i - before, i, end,
                            static_cast<paramName>(known - kParamNames.begin()),
                            value});
      }
      // Unknown parameters are jumped over whole as well, so in "@foo(a @due)" the inner "@due" is
      // not read. Resetting before means an "@" directly after a ")" starts no parameter.
      i = end;
      before = 0;
      continue;
    }
    before = spaceAt(text, i);
    i += before > 0 ? before : nextRune(text.substr(i)).Size;
  }
  return out;
}

// The text with each parameter and the white space before it made one
// space, trimmed.
std::string stripParams(std::string_view text,
                        const std::vector<param>& params) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // Needs the parameters in text order and not overlapping, as knownParams gives them. In "Buy
  // milk @due(1)" From is 8 and End is 16, so "Buy milk" and one space are written, and the final
  // trim removes the space.
  for (const param& p : params) {
    out.append(text.substr(from, p.From - from));
    out.push_back(' ');
    from = p.End;
  }
  out.append(text.substr(from));
  return std::string(json::TrimUnicodeSpace(out));
}

// Length of a bullet at the start of the line, or 0.
size_t bullet(std::string_view s) {
  if (s.empty()) return 0;
  if (s[0] == '-' || s[0] == '*' || s[0] == '+') return 1;
  if (s.substr(0, 3) == "\xE2\x80\xA2") return 3;  // •
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  // "12. x" gives 3, the digits and the dot; digits without "." or ")" after them are no bullet.
  if (n > 0 && n < s.size() && (s[n] == '.' || s[n] == ')')) return n + 1;
  return 0;
}

// A check-box or bullet line of a trimmed line, with its item text.
struct listLine {
  bool CheckBox = false;
  bool Checked = false;
  std::string_view Item;
};
std::optional<listLine> listItem(std::string_view s) {
  const size_t b = bullet(s);
  const size_t g = b > 0 ? gap(s, b) : 0;
  // Where a check box may start: at 0 without a bullet, after the gap with one, and nowhere when
  // the bullet has no gap, so "-[ ] x" is no list line.
  const size_t box = b > 0 ? (g > 0 ? b + g : std::string_view::npos) : 0;
  if (box != std::string_view::npos && box + 3 <= s.size() && s[box] == '[' &&
      (s[box + 1] == ' ' || s[box + 1] == 'x' || s[box + 1] == 'X') &&
      s[box + 2] == ']') {
    const size_t after = gap(s, box + 3);
    // A box needs text after it. "- [ ]" falls through to the bullet case with "[ ]" as its text,
    // while "[ ]" alone is no list line.
    if (after > 0 && box + 3 + after < s.size()) {
      return listLine{true, s[box + 1] != ' ', s.substr(box + 3 + after)};
    }
  }
  if (b > 0 && g > 0 && b + g < s.size()) {
    return listLine{false, false, s.substr(b + g)};
  }
  return std::nullopt;
}

// A heading line's level and title.
struct heading {
  int Level = 0;
  std::string_view Title;
};
std::optional<heading> headingLine(std::string_view s) {
  int level = 0;
  while (static_cast<size_t>(level) < s.size() && s[level] == '#') ++level;
  if (level == 0 || level > kMaxHeadingLevel) return std::nullopt;
  const size_t g = gap(s, level);
  // The gap is required, so "#tag" is not a heading.
  if (g == 0) return std::nullopt;
  // Closing "#" signs go first, then the white space before them: "## Plan ##" is level 2 with the
  // title "Plan". The title can end up empty.
  std::string_view title = s.substr(level + g);
  while (!title.empty() && title.back() == '#') title.remove_suffix(1);
  while (!title.empty() && (title.back() == ' ' || title.back() == '\t' ||
                            title.back() == '\f')) {
    title.remove_suffix(1);
  }
  return heading{level, title};
}

// Leading tabs (4) and spaces (1) of a raw line.
int64_t indentation(std::string_view line) {
  // A tab adds 4 wherever it stands, so a tab and two spaces give 6. Other white space ends the
  // count, even though parseText trims it from the line.
  int64_t n = 0;
  for (char c : line) {
    if (c == '\t') {
      n += 4;
    } else if (c == ' ') {
      n += 1;
    } else {
      break;
    }
  }
  return n;
}

}  // namespace

// Ends a line at "\n", "\r" or "\r\n", the last taken as one break so that it is not counted as
// two lines. Blank lines are returned too, which keeps Number true to the input, but a break at
// the very end adds no further line.
std::optional<lineScanner::line> lineScanner::next() {
  const size_t n = Text.size();
  if (Offset >= n) return std::nullopt;
  const size_t start = Offset;
  // A plain loop: find_first_of calls a search of the set for every byte.
  size_t end = start;
  while (end < n && Text[end] != '\n' && Text[end] != '\r') ++end;
  if (end == n) {
    Offset = n;
  } else if (Text[end] == '\r' && end + 1 < n && Text[end + 1] == '\n') {
    Offset = end + 2;
  } else {
    Offset = end + 1;
  }
  return line{Text.substr(start, end - start), ++Number};
}

// Looks for one list line at any indent and stops at the first. parseText combines this with
// textOutlined to decide what a bare line means.
bool textStructured(std::string_view text) {
  lineScanner lines{text};
  while (std::optional<lineScanner::line> l = lines.next()) {
    if (listItem(json::TrimUnicodeSpace(l->Text))) return true;
  }
  return false;
}

// Looks for one heading or project line. Lines are trimmed first, so an indented "# x" counts
// here, although parseText makes headings only at indent 0.
bool textOutlined(std::string_view text) {
  lineScanner lines{text};
  while (std::optional<lineScanner::line> l = lines.next()) {
    const std::string_view s = json::TrimUnicodeSpace(l->Text);
    if (s.empty()) continue;
    if (headingLine(s) || textProjectLine(s)) return true;
  }
  return false;
}

// Tests for the colon after the parameters are removed, so "Work: @due(1)" is a project line. List
// lines are ruled out first, which keeps "- Work:" a task. Text holding "://" is refused, and so
// is a lone ":".
bool textProjectLine(std::string_view line) {
  if (listItem(line) || line.find(':') == std::string_view::npos) return false;
  const std::string stripped = textStripParams(line);
  if (stripped.empty() || stripped.back() != ':') return false;
  if (stripped.find("://") != std::string::npos) return false;
  // Longer than one character.
  return nextRune(stripped).Size < stripped.size();
}

// With too many "@" signs to read, the line comes back trimmed but otherwise whole.
std::string textStripParams(std::string_view line) {
  const std::optional<std::vector<param>> params = knownParams(line);
  if (!params) return std::string(json::TrimUnicodeSpace(line));
  return stripParams(line, *params);
}

// The counterpart of textStripParams: the parameters alone, joined by single spaces. It is empty
// when there are none or too many to read.
std::string textOnlyParams(std::string_view line) {
  const std::optional<std::vector<param>> params = knownParams(line);
  std::string out;
  if (!params) return out;
  for (const param& p : *params) {
    if (!out.empty()) out.push_back(' ');
    out.append(json::TrimUnicodeSpace(line.substr(p.At, p.End - p.At)));
  }
  return out;
}

// Sets the title, then applies the parameters in text order. The caller must set Project, and
// Completed for a ticked box, beforehand, because both steer what happens here. Repeat rules are
// gathered and applied only after the loop, since a parameter that changes them may come later in
// the line.
void parser::textItem(node& item, std::string_view text) const {
  const std::optional<std::vector<param>> params = knownParams(text);
  if (!params) {
    item.warn("unreadable_value", "@", "",
              absl::StrCat("the line holds more than ", kMaxAts,
                           " @ signs; none was read as a parameter and the "
                           "whole line is the title"));
    item.setTitle(json::TrimUnicodeSpace(text));
    return;
  }
  item.setTitle(stripParams(text, *params));

  bool from_completion = false;
  bool done_given = false;
  std::vector<rule> rules;
  int further = 0;
  bool last_rule_written = false;  // the last repeat-rule had a value
  for (const param& p : *params) {
    const std::string field = absl::StrCat("@", Av(kParamNames[p.Name]));
    const std::string_view v = p.Value;
    if (item.Project) {
      // These values ask for nothing that gets lost, so they pass without a report, as they do for
      // a task below.
      if ((p.Name == kParallel && v != "false") ||
          (p.Name == kAutodone && v != "true")) {
        continue;
      }
      item.lose("project_field", field, v, kDropped,
                "a project is imported as a heading; its dates, status and "
                "settings are not kept");
      continue;
    }
    switch (p.Name) {
      case kDue:
      case kDefer: {
        std::optional<When> when = readDate(item, field, v);
        if (!when) {
          // An unreadable date leaves the field alone, so it does not undo an earlier readable
          // one; a later readable one replaces it.
          item.lose("date_unreadable", field, v, kDropped,
                    "it could not be read as a date");
          break;
        }
        (p.Name == kDue ? item.Due : item.Start) =
            settle(item, field, v, std::move(when));
        break;
      }
      case kDone: {
        item.Completed = true;
        done_given = true;
        // A bare "@done" completes the task without a date; the check after the loop warns about
        // that.
        if (v.empty()) break;
        const std::optional<When> when = readDate(item, field, v);
        if (when) {
          closeOn(item, field, v, when->Date);
        } else {
          // Drops a date set by an earlier "@done". ClosedLost keeps the check after the loop from
          // warning about the same gap again.
          item.ClosedOn.clear();
          item.ClosedLost = true;
          item.lose("completion_date", field, v, kChanged,
                    "the completion date could not be read; the task is "
                    "closed as of today");
        }
        break;
      }
      case kTags:
        eachPart(v, ",",
                 [&](std::string_view part) { item.addTag("@tags", part); });
        break;
      case kFlagged:
        item.lose("flag", field, "true", kDropped,
                  "a flag is not imported; use a priority or a tag after "
                  "importing");
        break;
      case kPlanned:
        item.lose("planned_date", field, v, kDropped,
                  "a start date and a deadline are imported; a third, planned "
                  "date is not");
        break;
      case kAutodone:
        if (v == "true") {
          item.lose("auto_complete", field, v, kDropped,
                    "completing a task when its subtasks are done is not "
                    "imported");
        }
        break;
      case kEstimate:
        item.lose("duration", field, v, kDropped, "duration is not imported");
        break;
      case kParallel:
        if (v == "false") {
          item.lose("sequential", field, v, kDropped,
                    "the order in which subtasks must be done is not "
                    "imported");
        }
        break;
      case kRepeatRule: {
        // Lets the end of the method tell an absent or empty rule from one that was written but
        // could not be read, which is reported here already.
        last_rule_written = !v.empty();
        absl::StatusOr<rule> read = parseRRule(v);
        if (!read.ok()) {
          item.lose("repeat_unreadable", field, v, kDropped,
                    absl::StrCat("the rule could not be read: ",
                                 read.status().message()));
        } else if (rules.size() < 2) {
          rules.push_back(*std::move(read));
        } else {
          // Two readable rules are kept and the rest only counted: four of them give two in rules
          // and further 2. Unreadable ones count in neither.
          ++further;
        }
        break;
      }
      case kRepeatMethod:
        // Either this parameter or "@repeat-schedule-type" can turn the flag on, and no later
        // value turns it off.
        from_completion |=
            v == "start-after-completion" || v == "due-after-completion";
        break;
      case kRepeatAnchorDate:
        if (v == "dateToStart") {
          item.RepeatsFrom = "@defer";
        } else if (v == "datePlanned") {
          item.lose("repeat_unsupported", field, v, kDropped,
                    "a repeat is counted from the deadline or the start date; "
                    "one counted from a planned date is not imported");
        }
        break;
      case kRepeatScheduleType:
        from_completion |= v == "from-completion";
        break;
      case kParamCount:
        break;
    }
  }
  // Completed by a ticked box or a bare "@done"; the warning names whichever gave the state.
  if (item.Completed && item.ClosedOn.empty() && !item.ClosedLost) {
    item.warn("completion_date_unknown", done_given ? "@done" : "[x]", "",
              "the file does not say when this was completed; it is closed as "
              "of today");
  }
  if (!rules.empty()) {
    // One setting for the whole item, whichever side of the rule it was written on.
    for (rule& r : rules) r.FromCompletion = from_completion;
    applyRules(item, "@repeat-rule", rules, further);
  } else if (from_completion && !last_rule_written) {
    item.lose("repeat_without_rule", "@repeat-method", "from completion",
              kDropped, "there is no repeat rule for it to apply to");
  }
}

readResult parser::parseText(std::string_view data) {
  readResult out;
  document& doc = out.Doc;
  doc = newDocument();
  doc.Mapping.assign(std::begin(kMappingNotes), std::end(kMappingNotes));
  // Settled before the loop because a line's meaning can depend on later ones: "Milk" alone is a
  // task, but with "- Eggs" below it is loose text.
  const bool structured = textStructured(data) || textOutlined(data);

  struct open {
    int64_t Indent;
    node* Item;
  };
  // Indents rise strictly towards the back, because attach first removes every item not less
  // indented than the new one. With 0, 4 and 8 open, a new item at 4 removes 8 and 4 and goes
  // under 0.
  std::vector<open> opens;                      // innermost last
  std::vector<std::pair<int, node*>> headings;  // level and node

  // Places a new item under the nearest open item less indented than it,
  // else in the innermost heading.
  auto attach = [&](node* item, int64_t indent) {
    while (!opens.empty() && opens.back().Indent >= indent) opens.pop_back();
    node* parent = nullptr;
    if (!opens.empty()) {
      parent = opens.back().Item;
      if (item->Project && !parent->Project) {
        // Happens after textItem has run, so the line's parameters have already been handled as a
        // project's.
        item->Project = false;
        item->warn("structure", "project", item->Title,
                   "a project cannot sit under a task; it is imported as a "
                   "task with subtasks");
      }
    } else if (!headings.empty()) {
      parent = headings.back().second;
    }
    opens.push_back(open{indent, &place(doc, parent, item)});
  };

  lineScanner lines{data};
  while (std::optional<lineScanner::line> l = lines.next()) {
    // Ends reading before the next line. What was built so far stays in out.Doc, and the refusal
    // is returned beside it.
    if (Counts->Refusal) break;
    const std::string_view s = json::TrimUnicodeSpace(l->Text);
    if (s.empty()) continue;
    // Measured on the raw line, since s has lost its leading white space.
    const int64_t indent = indentation(l->Text);
    if (indent == 0) {
      if (const std::optional<heading> h = headingLine(s)) {
        // Leaves only headings of a lower level number, the last being the parent: after "#" and
        // "###", a "##" removes the "###" and goes under the "#".
        while (!headings.empty() && headings.back().first >= h->Level) {
          headings.pop_back();
        }
        Counts->item();
        node* made = newNode(l->Number);
        made->Project = true;
        // Does not go through textItem, so "@" words in a heading are not read as parameters.
        made->setTitle(h->Title);
        node* parent = headings.empty() ? nullptr : headings.back().second;
        headings.emplace_back(h->Level, &place(doc, parent, made));
        // Indented lines after a heading must not attach to an item from before it.
        opens.clear();
        continue;
      }
    }
    const std::optional<listLine> listed = listItem(s);
    if (listed) {
      Counts->item();
      node* task = newNode(l->Number);
      // Must come before textItem, which warns when a completed item has no closing date.
      task->Completed = listed->Checked;
      textItem(*task, listed->Item);
      attach(task, indent);
      continue;
    }
    if (textProjectLine(s)) {
      Counts->item();
      node* project = newNode(l->Number);
      project->Project = true;
      std::string stripped = textStripParams(s);
      // textProjectLine has already shown that the stripped text ends in ":". The parameters are
      // then put back behind the name, so "Work: @due(1)" reaches textItem as "Work @due(1)".
      stripped.pop_back();  // the trailing ":"
      textItem(*project, absl::StrCat(stripped, " ", textOnlyParams(s)));
      attach(project, indent);
      continue;
    }
    // No line in the text is a list, heading or project line, so each non-blank line becomes a
    // task, and indentation still nests them.
    if (!structured) {
      Counts->item();
      node* task = newNode(l->Number);
      textItem(*task, s);
      attach(task, indent);
      continue;
    }
    // Only the innermost open item is considered, and the line must be indented deeper than it.
    // With items open at 0 and 4, a line at 4 is loose text, not a note of the outer one.
    if (!opens.empty() && opens.back().Indent < indent) {
      opens.back().Item->addNotes(s);
      continue;
    }
    // Leaves the open items as they are, so a deeper line further down can still attach to them.
    doc.warn("structure", "line", s,
             absl::StrCat("line ", l->Number,
                          " is neither a task nor a note under one; it is not "
                          "imported"),
             l->Number);
    doc.lose("loose_text", "line", s, kDropped,
             "text that is not a task, a heading or a note under a task is not "
             "imported",
             l->Number);
  }
  out.Refusal = Counts->Refusal;
  return out;
}

}  // namespace zorvil::importer::internal
