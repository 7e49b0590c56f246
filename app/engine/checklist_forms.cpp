/*
 * Turns a task's checklist and notes into JSON, markdown, search text and note paragraphs, and
 * reads markdown checkboxes back into entries. An item with a heading is handled as a section
 * label, its title left aside. The functions keep no changing state, but the pointers from
 * checklistEntries refer into the task's own checklist.
 */
#include "engine/checklist_forms.h"

#include <cstddef>

#include "core/text.h"

namespace orvanta::engine {
namespace {

bool isTrue(const std::optional<bool>& flag) { return flag.value_or(false); }

// A heading's label, else an entry's title, else empty.
std::string_view itemText(const ChecklistItem& item) {
  if (item.heading.has_value()) return *item.heading;
  if (item.title.has_value()) return *item.title;
  return {};
}

// Calls `line` with each piece of `text` between "\n"s, empty ones too.
template <typename Line>
void forEachLine(std::string_view text, Line&& line) {
  // "a\n" gives "a" and an empty piece; an empty text gives one empty piece.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      line(text.substr(start));
      return;
    }
    line(text.substr(start, end - start));
    start = end + 1;
  }
}

const std::vector<ChecklistItem>& itemsOf(const Item& task) {
  // Static because a reference to it is returned and has to outlive the call.
  static const std::vector<ChecklistItem> kNone;
  return task.checklist.has_value() ? *task.checklist : kNone;
}

std::string_view withoutSpacesAndTabs(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

nlohmann::ordered_json jsonDictionary(const ChecklistItem& item) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Extras go in first, so a known member written below replaces an extra of the same name.
  for (const auto& [key, value] : item.extra)
    out[key] = value.foundationValue();
  if (item.heading.has_value()) {
    out["heading"] = *item.heading;
    return out;
  }
  out["title"] = item.title.value_or("");
  // An item marked both done and cancelled counts as done, here and in markdownLines.
  if (isTrue(item.done)) {
    out["done"] = true;
  } else if (isTrue(item.cancelled)) {
    out["cancelled"] = true;
  }
  if (item.note.has_value() && !item.note->empty()) out["note"] = *item.note;
  return out;
}

nlohmann::ordered_json jsonObjects(const std::vector<ChecklistItem>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ChecklistItem& item : items) out.push_back(jsonDictionary(item));
  return out;
}

std::vector<std::string> markdownLines(
    const std::vector<ChecklistItem>& items) {
  std::vector<std::string> lines;
  lines.reserve(items.size());
  for (const ChecklistItem& item : items) {
    if (item.heading.has_value()) {
      lines.push_back("## " + *item.heading);
      continue;
    }
    const char* prefix = isTrue(item.done)        ? "- [x] "
                         : isTrue(item.cancelled) ? "- [-] "
                                                  : "- [ ] ";
    lines.push_back(prefix + item.title.value_or(""));
    if (item.note.has_value() && !item.note->empty()) {
      forEachLine(*item.note, [&](std::string_view piece) {
        lines.push_back("  " + std::string(piece));
      });
    }
  }
  return lines;
}

std::string markdownText(const Item& task) {
  std::string out = (task.state == "DONE" ? "- [x] " : "- [ ] ") + task.title;
  const std::string note = notesWithoutCaptureLine(task);
  if (!note.empty()) out += '\n' + note;
  // Item notes already start with two spaces, so they end up four in.
  for (const std::string& line : markdownLines(itemsOf(task))) {
    out += "\n  ";
    out += line;
  }
  return out;
}

// "Intro\n- [x] Milk\nEnd" gives one done entry, "Milk", and the rest "Intro\nEnd". A box has to
// start its line: indented ones stay in the rest, as do "- [-] " lines.
ChecklistSplit splitChecklistLines(std::string_view text) {
  ChecklistSplit out;
  bool firstRest = true;
  forEachLine(text, [&](std::string_view line) {
    // substr stops at the end of a shorter line, which then matches no box.
    const std::string_view head = line.substr(0, 6);
    const bool open = head == "- [ ] ";
    const bool done = head == "- [x] " || head == "- [X] ";
    if (open || done) {
      ChecklistItem entry;
      entry.title = std::string(line.substr(6));
      if (done) entry.done = true;
      out.entries.push_back(std::move(entry));
      return;
    }
    // A flag, not a test for empty rest: when the first such line is empty, its newline must still
    // be kept.
    if (!firstRest) out.rest += '\n';
    out.rest += line;
    firstRest = false;
  });
  return out;
}

std::vector<const ChecklistItem*> checklistEntries(const Item& task) {
  std::vector<const ChecklistItem*> entries;
  for (const ChecklistItem& item : itemsOf(task)) {
    if (!item.heading.has_value()) entries.push_back(&item);
  }
  return entries;
}

std::vector<ChecklistItem> withoutBlankItems(
    const std::vector<ChecklistItem>& items) {
  std::vector<ChecklistItem> kept;
  kept.reserve(items.size());
  for (const ChecklistItem& item : items) {
    // A label or title of only whitespace counts as blank, but a set flag, a non-empty note or an
    // extra member keeps the item.
    const bool blank = core::trimmedWhitespace(itemText(item)).empty() &&
                       !isTrue(item.done) && !isTrue(item.cancelled) &&
                       item.note.value_or("").empty() && item.extra.empty();
    if (!blank) kept.push_back(item);
  }
  return kept;
}

std::string checklistSearchText(const Item& task) {
  std::string out;
  bool first = true;
  for (const ChecklistItem& item : itemsOf(task)) {
    if (!first) out += ' ';
    first = false;
    // The space after the text is added even without a note: "Milk", then "Eggs" with the note
    // "six", gives "Milk  Eggs six".
    out += itemText(item);
    out += ' ';
    if (item.note.has_value()) out += *item.note;
  }
  return out;
}

std::string notesWithoutCaptureLine(const Item& task) {
  // Only a line equal to this in full is skipped, wherever it stands in the body. Without a
  // creation date it reads "Captured [].".
  const std::string capture = "Captured [" + task.created.value_or("") + "].";
  std::string out;
  bool first = true;
  for (const std::string& line : task.body) {
    if (line == capture) continue;
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

std::string noteParagraphs(const Item& task) {
  std::string out;
  forEachLine(notesWithoutCaptureLine(task), [&](std::string_view piece) {
    const std::string_view text = withoutSpacesAndTabs(piece);
    // Blank lines vanish and each other line becomes a paragraph, so "a\nb" and "a\n\n\nb" both
    // give "a\n\nb".
    if (text.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += text;
  });
  return out;
}

}  // namespace orvanta::engine
