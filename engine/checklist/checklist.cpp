/*
 * Turns a checklist's JSON text into items and back, and builds items from Markdown check lines or
 * plain titles. Parse splits the array and hands each element to parseItem, then puts the
 * element's index in front of the messages it gets back. Encode writes items in one fixed key
 * order, and Canonical scans text against that same order without building items. A change to the
 * key order, or to what TextRule refuses, therefore has to be made in the scanner too. FromBody
 * sends its own result through Encode and Parse, so check lines meet the same limits as stored
 * text.
 */
#include "checklist/checklist.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "json/json.h"
#include "json/number.h"
#include "json/quote.h"

namespace zorvil::checklist {
namespace {

using json::TrimUnicodeSpace;

// Key is a copy but Value is a view, so the text behind Value must outlive the member.
struct Member {
  std::string Key;
  std::string_view Value;
};

// The text of a heading, title or note, or the message that refuses it.
std::string TextRule(std::string_view key, std::string_view raw, int limit,
                     bool one_line, std::string* text) {
  // A null value leaves this empty and so ends in the blank check: {"title":null} gives "title
  // must not be blank", not "must be text".
  std::string value;
  if (raw != "null") {
    // A default StatusOr holds an error, so a value that does not start with a quote, such as 5,
    // is refused by the same test as a string that fails to decode.
    absl::StatusOr<std::string> decoded;
    if (!raw.empty() && raw[0] == '"') decoded = json::DecodeString(raw);
    if (!decoded.ok()) return std::string(key) + " must be text";
    value = *std::move(decoded);
  }
  // Trimming serves the test alone; accepted text keeps its outer white space.
  if (TrimUnicodeSpace(value).empty()) {
    return std::string(key) + " must not be blank";
  }
  // The limit counts decoded UTF-8 bytes, so "é" uses two of them however it was escaped.
  if (static_cast<int>(value.size()) > limit) {
    return std::string(key) + " exceeds " + std::to_string(limit) + " bytes";
  }
  if (one_line && value.find_first_of("\r\n") != std::string::npos) {
    return std::string(key) + " must be one line";
  }
  *text = std::move(value);
  return "";
}

Item parseItem(std::string_view element, std::vector<std::string>& errors,
               std::vector<std::string>& warnings) {
  Item item;
  // Members are gathered before any is judged, so an object that turns out malformed halfway gives
  // the single error "must be an object" and no partial item.
  std::vector<Member> members;
  const auto add = [&](std::string_view key, std::string_view value) {
    members.push_back({std::string(key), value});
  };
  if (element.empty() || element[0] != '{' ||
      !json::ForEachMember(element, add)) {
    errors.push_back("must be an object");
    return Item();
  }
  std::vector<std::string_view> seen;
  bool has_heading = false, has_title = false, has_entry_key = false;
  for (const Member& m : members) {
    bool repeated = false;
    for (std::string_view k : seen) repeated = repeated || k == m.Key;
    // The first value of a repeated key stands; later ones are reported and skipped, even when
    // they would be valid.
    if (repeated) {
      errors.push_back(absl::StrCat("names ", m.Key, " twice"));
      continue;
    }
    seen.push_back(m.Key);
    std::string message;
    if (m.Key == "heading") {
      has_heading = true;
      message = TextRule(m.Key, m.Value, kMaxTextBytes, true, &item.Heading);
    } else if (m.Key == "title") {
      // A title counts as an entry key as well, which is what makes a heading with a title an
      // error below.
      has_title = has_entry_key = true;
      message = TextRule(m.Key, m.Value, kMaxTextBytes, true, &item.Title);
    } else if (m.Key == "note") {
      has_entry_key = true;
      message = TextRule(m.Key, m.Value, kMaxNoteBytes, false, &item.Note);
    } else if (m.Key == "done" || m.Key == "cancelled") {
      has_entry_key = true;
      if (m.Value == "true") {
        (m.Key == "done" ? item.Done : item.Cancelled) = true;
      } else if (m.Value != "false") {
        message = absl::StrCat(m.Key, " must be true or false");
      }
    } else {
      // The raw JSON is kept as it stands so that Encode can write the unknown key back without
      // interpreting it.
      item.Extra.push_back({m.Key, std::string(m.Value)});
      warnings.push_back(
          absl::StrCat("has unknown key ", json::GoQuote(m.Key)));
    }
    if (!message.empty()) errors.push_back(std::move(message));
  }
  // At most one of these is reported per item. The flags record that a key was present, not that
  // its value was accepted, so {"title":5} is not also told that it needs a title.
  if (item.Done && item.Cancelled) {
    errors.push_back("is done or cancelled, not both");
  } else if (has_heading && has_entry_key) {
    errors.push_back("is a heading or an entry, not both");
  } else if (!has_heading && !has_title) {
    errors.push_back("needs a title or a heading");
  }
  return item;
}

// An entry made from a Markdown check line, or false for any other line.
bool lineEntry(std::string_view line, Item* entry) {
  constexpr std::string_view kOpen = "- [ ] ";
  bool done;
  if (line.starts_with(kOpen)) {
    done = false;
  } else if (line.starts_with("- [x] ") || line.starts_with("- [X] ")) {
    done = true;
  } else {
    return false;
  }
  // The three accepted prefixes are all six bytes long, so the size of one serves for each.
  std::string_view title = line.substr(kOpen.size());
  if (!title.empty() && title.back() == '\r') title.remove_suffix(1);
  *entry = Item();
  entry->Title = std::string(title);
  entry->Done = done;
  return true;
}

// For the string at text[i]: the index past it when it is in EncodeString's
// spelling and its text would pass TextRule (not blank, at most `limit`
// bytes, one line unless `lines`), else npos. The text is judged from its
// spelling: a visible ASCII character makes it not blank, a line break is
// always written as an escape, and escapes only shorten the text.
size_t canonicalText(std::string_view text, size_t i, size_t limit,
                     bool lines) {
  constexpr size_t kBad = std::string_view::npos;
  if (i >= text.size() || text[i] != '"') return kBad;
  size_t end = text.find('"', i + 1);
  while (end != std::string_view::npos) {
    // A quote closes the string when an even number of backslashes stands before it: in "a\\" the
    // two pair up and the quote closes, in "a\" it is escaped. The count stops at the opening
    // quote at the latest.
    size_t slashes = 0;
    while (text[end - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) break;
    end = text.find('"', end + 1);
  }
  if (end == std::string_view::npos) return kBad;
  const std::string_view inner = text.substr(i + 1, end - i - 1);
  // The spelling is measured, not the decoded text. A text with many escapes may be refused here
  // though it would fit, which merely sends it the long way.
  if (inner.size() > limit ||
      !json::IsEncodedString(text.substr(i, end - i + 1))) {
    return kBad;
  }
  bool visible = false;
  for (size_t k = 0; k < inner.size(); ++k) {
    const char c = inner[k];
    if (c == '\\') {
      const char e = inner[++k];
      if (!lines && (e == 'n' || e == 'r')) return kBad;
      visible = visible || e == '"' || e == '\\';
      if (e == 'u') k += 4;
      continue;
    }
    visible = visible || (c > ' ' && c < 0x7F);
  }
  return visible ? end + 1 : kBad;
}

}  // namespace

bool Canonical(std::string_view text, size_t* items) {
  constexpr size_t kBad = std::string_view::npos;
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
    return false;
  }
  // Consumes `word` at i.
  const auto take = [&](size_t& i, std::string_view word) {
    // On a mismatch i stays put, so the caller can try another word at the same place.
    if (text.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  };
  size_t i = 1;
  for (size_t count = 1;; ++count) {
    if (take(i, "{\"heading\":")) {
      i = canonicalText(text, i, kMaxTextBytes, false);
      if (i == kBad) return false;
    } else if (take(i, "{\"title\":")) {
      i = canonicalText(text, i, kMaxTextBytes, false);
      if (i == kBad) return false;
      // The results are ignored because these members are optional. Their order has to match
      // Encode's.
      take(i, ",\"done\":true");
      take(i, ",\"cancelled\":true");
      if (take(i, ",\"note\":")) {
        i = canonicalText(text, i, kMaxNoteBytes, true);
        if (i == kBad) return false;
      }
    } else {
      return false;
    }
    if (!take(i, "}")) return false;
    if (take(i, ",")) continue;
    // After the last item i must stand on the final ']', which the first test already found;
    // anything between them is refused.
    if (i + 1 != text.size()) return false;
    if (items != nullptr) *items = count;
    return true;
  }
}

Parsed Parse(std::string_view text) {
  Parsed out;
  const std::string_view trimmed = TrimUnicodeSpace(text);
  if (trimmed.empty() || trimmed == "null") return out;
  absl::StatusOr<std::vector<std::string>> elements;
  if (trimmed[0] == '[') elements = json::ArrayElements(trimmed);
  if (trimmed[0] != '[' || !elements.ok()) {
    out.Errors.push_back("checklist must be an array");
    return out;
  }
  // Too many items is an error, but they are still parsed, so the caller gets all items and their
  // own errors as well.
  if (elements->size() > kMaxItems) {
    out.Errors.push_back(absl::StrFormat("checklist has %d items (maximum %d)",
                                         elements->size(), kMaxItems));
  }
  out.Items.reserve(elements->size());
  std::vector<std::string> errors, warnings;
  for (size_t i = 0; i < elements->size(); ++i) {
    errors.clear();
    warnings.clear();
    // A refused element still adds an item, which keeps positions in Items equal to the indexes in
    // the messages.
    out.Items.push_back(parseItem((*elements)[i], errors, warnings));
    for (const std::string& e : errors) {
      out.Errors.push_back(absl::StrFormat("checklist[%d] %s", i, e));
    }
    for (const std::string& w : warnings) {
      out.Warnings.push_back(absl::StrFormat("checklist[%d] %s", i, w));
    }
  }
  return out;
}

std::string Encode(const std::vector<Item>& items) {
  if (items.empty()) return "";
  std::string out = "[";
  for (const Item& item : items) {
    if (out.size() > 1) out.push_back(',');
    // A heading is written without its title, flags or note; unknown keys are written for both
    // kinds.
    if (item.IsHeading()) {
      out += "{\"heading\":";
      json::EncodeString(out, item.Heading);
    } else {
      out += "{\"title\":";
      json::EncodeString(out, item.Title);
      if (item.Done) out += ",\"done\":true";
      if (item.Cancelled) out += ",\"cancelled\":true";
      if (!item.Note.empty()) {
        out += ",\"note\":";
        json::EncodeString(out, item.Note);
      }
    }
    for (const json::Field& f : item.Extra) {
      out.push_back(',');
      json::EncodeString(out, f.Key);
      out.push_back(':');
      // The value is already JSON, so quoting it here would turn [1, 2] into a string.
      out += f.Value;
    }
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

FromBodyResult FromBody(std::string_view body) {
  FromBodyResult result;
  result.Body = std::string(body);
  if (body.find("- [") == std::string_view::npos) return result;
  std::vector<Item> entries;
  std::string rest;
  // An empty `rest` cannot stand in for this flag: when the first kept line is itself empty, the
  // next one still needs its line break.
  bool first_kept = true;
  // The bound includes body.size() so that the empty line after a final line break is visited and
  // the break survives in the new body.
  for (size_t start = 0; start <= body.size();) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = body.substr(start, end - start);
    Item entry;
    if (lineEntry(line, &entry)) {
      entries.push_back(std::move(entry));
    } else {
      if (!first_kept) rest.push_back('\n');
      first_kept = false;
      rest.append(line);
    }
    start = end + 1;
  }
  if (entries.empty()) return result;
  // One bad entry, or too many of them, refuses the whole move: Items stays empty and Body stays
  // as given.
  if (!Parse(Encode(entries)).Errors.empty()) {
    result.OK = false;
    return result;
  }
  // Removing a last check line can leave the CR of the line before it at the end: "Intro\r\n- [ ]
  // c" would otherwise become "Intro\r".
  if (!rest.empty() && rest.back() == '\r' && !body.ends_with('\r')) {
    rest.pop_back();
  }
  result.Items = std::move(entries);
  result.Body = std::move(rest);
  return result;
}

std::vector<Item> FromTitles(const std::vector<std::string>& titles) {
  std::vector<Item> out;
  for (const std::string& title : titles) {
    if (out.size() >= kMaxItems) break;
    if (TrimUnicodeSpace(title).empty()) continue;
    Item entry;
    if (title.size() <= kMaxTextBytes) {
      entry.Title = title;
    } else {
      // Keep only whole characters of the first 1000 bytes.
      const std::string_view cut =
          std::string_view(title).substr(0, kMaxTextBytes);
      for (size_t i = 0; i < cut.size();) {
        const int n = json::NextRune(cut, i);
        // A length of 0 marks bytes that form no character, including one split by the cut; they
        // are dropped one at a time.
        if (n == 0) {
          ++i;
          continue;
        }
        entry.Title.append(cut.substr(i, n));
        i += n;
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace zorvil::checklist
