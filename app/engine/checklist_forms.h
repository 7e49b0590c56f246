#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/checklist_item.h"
#include "engine/item.h"

// The text and request forms of a task's checklist. Pure functions of their
// arguments: none fails, and any thread may call them. Only a flag that is
// true counts: absent and false both mean not done, not cancelled. A task
// without a checklist and one with an empty checklist are alike.
namespace orvanta::engine {

// The form the engine takes: every `extra` member (integers exact), then for
// a heading only "heading", for an entry "title" (empty when absent),
// "done": true or else "cancelled": true when so, and "note" when not empty.
// These keys win over `extra` members of the same name.
[[nodiscard]] nlohmann::ordered_json jsonDictionary(const ChecklistItem& item);

// The engine forms of `items`, as one array in their order.
[[nodiscard]] nlohmann::ordered_json jsonObjects(
    const std::vector<ChecklistItem>& items);

// "## label" for a heading; "- [x] ", "- [-] " or "- [ ] " and the title for
// an entry, then each line of its note (empty ones too) after two spaces.
[[nodiscard]] std::vector<std::string> markdownLines(
    const std::vector<ChecklistItem>& items);

// The task as Markdown: "- [x] " (done) or "- [ ] " and the title, its note
// text when not empty, then its checklist's lines indented by two spaces.
[[nodiscard]] std::string markdownText(const Item& task);

struct ChecklistSplit {
  std::vector<ChecklistItem> entries;
  std::string rest;  // the other lines, joined with "\n"

  friend bool operator==(const ChecklistSplit&,
                         const ChecklistSplit&) = default;
};

// Moves the "- [ ] " and "- [x] "/"- [X] " lines of `text` into entries
// (titles untrimmed, done for the ticked ones); every other line stays.
[[nodiscard]] ChecklistSplit splitChecklistLines(std::string_view text);

// The task's checklist items that are not headings, in order; they point
// into `task`.
[[nodiscard]] std::vector<const ChecklistItem*> checklistEntries(
    const Item& task);

// `items` without the blank ones: no text after trimming white space, no
// true flag, no note (a note of one space counts) and no extra member.
[[nodiscard]] std::vector<ChecklistItem> withoutBlankItems(
    const std::vector<ChecklistItem>& items);

// Each item's text (heading, else title) and note, empty ones too, joined
// with single spaces.
[[nodiscard]] std::string checklistSearchText(const Item& task);

// The task's note lines without each line that is exactly "Captured [" +
// its creation stamp (empty when none) + "].", joined with "\n".
[[nodiscard]] std::string notesWithoutCaptureLine(const Item& task);

// The non-empty note lines, trimmed of spaces and tabs, as paragraphs
// joined with "\n\n".
[[nodiscard]] std::string noteParagraphs(const Item& task);

}  // namespace orvanta::engine
