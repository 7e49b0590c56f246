/*
 * Cleans the text that fills a node: titles, notes, tags and links. Titles, notes and tags pass
 * through `clean`, which runs the character filter `mapRunes` and reports whether control or
 * hidden characters were removed; the node methods turn those flags into losses. To avoid copying,
 * the helpers return views into either the input or a scratch string supplied by the caller, so
 * both must outlive the result. A link that cannot be held as a link goes into the notes as text.
 */
#include <string>
#include <string_view>

#include "importer/internal.h"
#include "importer/runes.h"
#include "json/text.h"
#include "links/links.h"

namespace zorvil::importer::internal {
namespace {

constexpr std::string_view kUntitled = "Untitled";

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters nobody sees: soft hyphen, zero-width and direction marks.
bool isHidden(char32_t c) {
  // 0xAD is the lowest value in the list, so lower characters leave after one comparison.
  if (c < 0xAD) return false;
  return c == 0x00AD || c == 0x061C || c == 0x180E || c == 0x200B ||
         c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
         c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// Adds the zero-width non-joiner and joiner. They affect how some scripts and emoji are displayed,
// so `clean` keeps them, but for matching they count as nothing.
bool isMatchingHidden(char32_t c) {
  return c == 0x200C || c == 0x200D || isHidden(c);
}

bool isLineSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Maps the text character by character; `map` answers the replacement
// (kDrop to remove, the character itself to keep). Nothing is copied until
// the first change.
constexpr char32_t kDrop = 0xFFFFFFFF;

// `text` must not point into `scratch`, which is overwritten at the first change. `map` is not
// asked about printable ASCII, so it cannot replace or drop those characters.
template <typename Map>
std::string_view mapRunes(std::string_view text, std::string& scratch,
                          Map map) {
  bool copying = false;
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {  // printable ASCII always stays
      if (copying) scratch.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    rune r{byte, 1};
    if (byte >= 0x80) r = nextRune(text.substr(i));
    const char32_t to = map(r.Value);
    // An invalid byte reads as U+FFFD and is written so.
    const bool same =
        to == r.Value && !(r.Value == kReplacement && r.Size == 1);
    // The first change copies everything before it: for "a", tab, "b" with the tab mapped to a
    // space, `scratch` starts as "a" and then receives the space and the "b".
    if (!same && !copying) {
      scratch.assign(text.data(), i);
      copying = true;
    }
    if (copying && to != kDrop) {
      if (to < 0x80) {
        scratch.push_back(static_cast<char>(to));
      } else {
        json::AppendUTF8(scratch, to);
      }
    }
    i += r.Size;
  }
  return copying ? std::string_view(scratch) : text;
}

}  // namespace

// Line feeds and the Unicode line and paragraph separators become a line feed or a space,
// depending on `keepNewlines`. Tabs and carriage returns become a space in either mode and set no
// flag; other control characters are removed and set `HadControl`.
cleaned clean(std::string_view text, bool keepNewlines, bool keepHidden,
              std::string& scratch) {
  cleaned out;
  out.Text = mapRunes(text, scratch, [&](char32_t c) -> char32_t {
    if (c >= 0x20 && c < 0x7F) return c;
    const bool newline = c == '\n' || c == 0x2028 || c == 0x2029;
    if (keepNewlines && newline) return '\n';
    if (newline || c == '\t' || c == '\r') return ' ';
    if (isControl(c)) {
      out.HadControl = true;
      return kDrop;
    }
    if (!keepHidden && isHidden(c)) {
      out.HadHidden = true;
      return kDrop;
    }
    return c;
  });
  return out;
}

// Turns each run of ASCII white space into one space. The first pass looks for anything to change,
// and text that is already in order is returned without a copy. `text` must not view `scratch`,
// which is cleared before it is filled.
std::string_view oneLine(std::string_view text, std::string& scratch) {
  text = json::TrimUnicodeSpace(text);
  bool plain = true;
  for (size_t i = 0; i < text.size() && plain; ++i) {
    const char c = text[i];
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' ||
        (c == ' ' && i + 1 < text.size() && isLineSpace(text[i + 1]))) {
      plain = false;
    }
  }
  if (plain) return text;
  scratch.clear();
  scratch.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (isLineSpace(text[i])) {
      scratch.push_back(' ');
      while (i < text.size() && isLineSpace(text[i])) ++i;
    } else {
      scratch.push_back(text[i++]);
    }
  }
  return scratch;
}

std::string_view matchable(std::string_view text, std::string& scratch) {
  return mapRunes(text, scratch, [](char32_t c) -> char32_t {
    if (c >= 0x20 && c < 0x7F) return c;
    return isControl(c) || isMatchingHidden(c) ? kDrop : c;
  });
}

std::string cleanTitle(std::string_view text) {
  std::string a, b;
  // Two scratch strings are needed, because the cleaned text may live in `a` while `oneLine`
  // writes to `b`. The result is copied before both go away.
  return std::string(oneLine(clean(text, false, false, a).Text, b));
}

// Gives the same result for titles that differ only in ASCII letter case, in the width of blank
// runs or in characters nobody sees.
std::string normalTitle(std::string_view text) {
  std::string a, b;
  return json::Lower(oneLine(matchable(text, a), b));
}

void node::setTitle(std::string_view text) {
  std::string scratch;
  const cleaned flags = clean(text, false, false, scratch);
  if (flags.HadControl || flags.HadHidden) {
    // The value shown: trimmed, without bytes that are not UTF-8.
    std::string value;
    const std::string_view trimmed = json::TrimUnicodeSpace(text);
    for (size_t i = 0; i < trimmed.size();) {
      const rune r = nextRune(trimmed.substr(i));
      // A replacement character of size 1 stands for an invalid byte and is left out; one that was
      // really written in the source takes three bytes and stays.
      if (!(r.Value == kReplacement && r.Size == 1)) {
        value.append(trimmed.substr(i, r.Size));
      }
      i += r.Size;
    }
    if (flags.HadControl) {
      lose("control_characters", "title", value, kChanged,
           "control characters were removed from the title");
    }
    if (flags.HadHidden) {
      lose("hidden_characters", "title", value, kChanged,
           "characters that cannot be seen (zero-width, or setting the "
           "direction of text) were removed from the title");
    }
  }
  std::string again;
  Title = std::string(oneLine(flags.Text, again));
  // A title made only of hidden characters ends up empty here too, and then gets this warning on
  // top of the loss above.
  if (Title.empty()) {
    Title = kUntitled;
    warn("untitled", "title", "",
         "the source has no title for this item; it is imported as "
         "\"Untitled\"");
  }
}

void node::addNotes(std::string_view text) {
  std::string unified;
  bool has_cr_or_tab = false;
  for (char c : text) has_cr_or_tab |= c == '\r' || c == '\t';
  // This has to happen before `clean`, which would turn both characters into single spaces. CR LF
  // and a lone CR each become one line feed, and a tab becomes four spaces.
  if (has_cr_or_tab) {
    unified.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\r') {
        unified.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else if (c == '\t') {
        unified.append("    ");
      } else {
        unified.push_back(c);
      }
    }
    // `text` now views `unified`, which is declared at the top so that it lives as long as the
    // view.
    text = unified;
  }
  std::string scratch;
  const cleaned out = clean(text, true, true, scratch);
  if (out.HadControl) {
    lose("control_characters", "notes", "control characters", kChanged,
         "control characters were removed from the notes");
  }
  // Only line feeds are stripped from the ends, so the indentation of the first line survives.
  // Text that is nothing but white space adds no note.
  std::string_view kept = out.Text;
  while (!kept.empty() && kept.front() == '\n') kept.remove_prefix(1);
  while (!kept.empty() && kept.back() == '\n') kept.remove_suffix(1);
  if (!json::TrimUnicodeSpace(kept).empty()) Notes.emplace_back(kept);
}

void node::addTag(std::string_view field, std::string_view value) {
  // Once a refusal is recorded, tags are no longer added. A node without counts is allowed.
  if (Counts != nullptr && Counts->Refusal) return;
  std::string scratch;
  std::string_view tag =
      json::TrimUnicodeSpace(clean(value, false, false, scratch).Text);
  // One leading # is removed, no more.
  if (!tag.empty() && tag.front() == '#') tag.remove_prefix(1);
  // Words joined by hyphens.
  std::string joined;
  // A first scan looks for any space, so a tag of one word is not copied.
  bool spaced = false;
  for (size_t i = 0; i < tag.size() && !spaced;) {
    const rune r = nextRune(tag.substr(i));
    spaced = json::IsUnicodeSpace(r.Value);
    i += r.Size;
  }
  if (spaced) {
    bool gap = false;
    for (size_t i = 0; i < tag.size();) {
      const rune r = nextRune(tag.substr(i));
      if (json::IsUnicodeSpace(r.Value)) {
        gap = true;
      } else {
        // No hyphen is written before the first word: "# big  idea" loses its #, then becomes
        // "big-idea".
        if (gap && !joined.empty()) joined.push_back('-');
        gap = false;
        joined.append(tag.substr(i, r.Size));
      }
      i += r.Size;
    }
    tag = joined;
  }
  if (tag.empty() || tag == "@") return;
  // Tested after cleaning, so "#defer" is caught as well.
  if (tag == "defer") {
    lose("reserved_tag", field, value, kDropped,
         "\"defer\" is the tag that puts a task on hold; importing it would "
         "hide the task");
    return;
  }
  // Duplicates are looked for before the limit, so repeating a held tag on a full list is not
  // reported as a loss. The comparison is exact, including case.
  for (const std::string& held : Tags) {
    if (held == tag) return;
  }
  if (Tags.size() >= kMaxTags) {
    lose("too_many_tags", field, value, kDropped,
         "an imported task keeps at most 50 tags");
    return;
  }
  // Compared with the trimmed value, so blanks around a tag are not reported as a change.
  if (tag != json::TrimUnicodeSpace(value)) {
    lose("tag_changed", field, value, kChanged,
         "a tag is one word: spaces become hyphens, and a leading # and "
         "characters that cannot be seen are removed");
  }
  Tags.emplace_back(tag);
}

void node::addLink(std::string_view field, std::string_view address,
                   std::string_view label) {
  const std::string_view url = json::TrimUnicodeSpace(address);
  if (url.empty()) return;
  std::string kept_label = cleanTitle(label);
  // An unusable label is dropped without a notice and the link is kept.
  if (!links::ValidFormalLabel(kept_label)) kept_label.clear();
  // The first link with an address wins; a later one with the same address is ignored, even if its
  // label differs.
  for (const links::FormalLink& held : Links) {
    if (held.URL == url) return;
  }
  const bool valid = links::ValidFormalURL(url);
  if (valid && Links.size() < kMaxLinks) {
    Links.push_back(links::FormalLink{std::string(url), kept_label});
    return;
  }
  if (valid) {
    lose("too_many_links", field, url, kChanged,
         "a task holds at most 50 links; this one is kept in the notes as "
         "text");
  } else {
    lose("link_as_text", field, url, kChanged,
         "only http and https addresses are kept as links; this one is kept "
         "in the notes as text");
  }
  // Reached both by a valid address that no longer fits and by one that is not valid as a link.
  addNotes(url);
}

}  // namespace zorvil::importer::internal
