// A task's checklist: entries that can be ticked off or cancelled, with
// headings between them, stored as a JSON array under `checklist`.
#ifndef ZORVIL_CHECKLIST_CHECKLIST_H_
#define ZORVIL_CHECKLIST_CHECKLIST_H_

#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace zorvil::checklist {

inline constexpr int kMaxItems = 500;
inline constexpr int kMaxTextBytes = 1000;  // heading or title
inline constexpr int kMaxNoteBytes = 10000;

struct Item {
  std::string Heading;
  std::string Title;
  bool Done = false;
  bool Cancelled = false;
  std::string Note;
  std::vector<json::Field> Extra;  // unknown keys with their raw values

  bool IsHeading() const { return !Heading.empty(); }
};

struct Parsed {
  std::vector<Item> Items;
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;
};

// Reads a stored checklist; an empty text or null is no checklist.
Parsed Parse(std::string_view text);
// Canonical JSON array; "" for no items.
std::string Encode(const std::vector<Item>& items);
// Whether `text` is a checklist of at least one item exactly as Encode
// writes what Parse reads from it, so that it serves as its own canonical
// text; `items` (optional) gets the number of items. False means only that
// the long way must decide.
bool Canonical(std::string_view text, size_t* items = nullptr);

struct FromBodyResult {
  std::vector<Item> Items;
  std::string Body;  // the body without its check lines
  bool OK = true;
};

// Moves Markdown check lines ("- [ ] ", "- [x] ") out of a task body.
FromBodyResult FromBody(std::string_view body);
// Open entries from plain titles: blank ones skipped, at most 500, each cut
// to 1000 bytes.
std::vector<Item> FromTitles(const std::vector<std::string>& titles);

}  // namespace zorvil::checklist

#endif  // ZORVIL_CHECKLIST_CHECKLIST_H_
