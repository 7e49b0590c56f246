/*
 * Finds links in task text, validates and expands formal ones, names the system a URL belongs to
 * and reduces URLs to comparable keys. Extract joins the lines and runs three passes, for bracket
 * links, bare URLs and shorthands; the first two blank out what they matched so that a later pass
 * can't read it again. ExpandFormal and LiftTitleURL accept a URL only through ValidFormalURL,
 * while cleanBare strips sentence punctuation from words taken out of running text. Classify tries
 * documents, then configured systems, then built-in ones, and falls back to the host. Calls share
 * nothing but compiled patterns, built on first use and kept.
 */
#include "links/links.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "json/json.h"

namespace zorvil::links {
namespace {

// Both limits count UTF-8 bytes, not characters, and are inclusive: a URL of exactly 2000 bytes
// passes.
constexpr size_t kMaxURLBytes = 2000;
constexpr size_t kMaxLabelBytes = 200;

absl::string_view Av(std::string_view s) { return {s.data(), s.size()}; }

// The character at text[i] and its length; an invalid byte reads as
// U+FFFD of length 1.
std::pair<char32_t, size_t> RuneAt(std::string_view text, size_t i) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto at = static_cast<int32_t>(i);
  UChar32 c;
  // U8_NEXT reads its first byte without a bounds check, so i must be below text.size(); the
  // scanning loops test that before they call.
  U8_NEXT(s, at, static_cast<int32_t>(text.size()), c);
  // U8_NEXT can move past several bytes of a truncated sequence. Reporting 1 makes callers resume
  // at the very next byte. A real U+FFFD in the text comes back with length 3 instead.
  if (c < 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(c), at - i};
}

// The character that ends text[0, i), U+FFFD when it is not valid UTF-8.
char32_t RuneBefore(std::string_view text, size_t i) {
  // Steps back over continuation bytes to the lead byte, at most four since UTF-8 has no longer
  // form. For C3 A9, back = 1 lands on A9 and is skipped, and back = 2 decodes a character of
  // length 2, equal to back. Any other length means stray bytes follow the character. With i == 0
  // the loop doesn't run and the answer is U+FFFD.
  for (size_t back = 1; back <= 4 && back <= i; ++back) {
    const auto b = static_cast<uint8_t>(text[i - back]);
    if ((b & 0xC0) == 0x80) continue;
    const auto [c, n] = RuneAt(text, i - back);
    return n == back ? c : 0xFFFD;
  }
  return 0xFFFD;
}

bool IsSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Cuts Unicode white space, no-break space included, from both ends. Stopping at U+FFFD keeps
// invalid bytes in place, and it means U8_LENGTH below is asked only about characters that were
// really decoded from that many bytes.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const auto [c, n] = RuneAt(s, 0);
    if (c == 0xFFFD || !IsSpace(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const char32_t c = RuneBefore(s, s.size());
    if (c == 0xFFFD || !IsSpace(c)) break;
    s.remove_suffix(U8_LENGTH(static_cast<UChar32>(c)));
  }
  return s;
}

// Simple lower-case mapping of every character; invalid bytes become
// U+FFFD.
std::string Lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto [c, n] = RuneAt(s, i);
    i += n;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      continue;
    }
    // The mapping is one character to one, but the UTF-8 length may change, so offsets into the
    // input don't hold for the result.
    const UChar32 lower = u_tolower(static_cast<UChar32>(c));
    json::AppendUTF8(out, lower);
  }
  return out;
}

// Control characters, U+2028 and U+2029 break a single-line value.
bool HasControl(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto [c, n] = RuneAt(s, i);
    i += n;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      return true;
    }
  }
  return false;
}

// Non-empty, trimmed, bounded and on one line: what formal URLs and labels
// share.
bool CleanSingleLine(std::string_view s, size_t max_bytes) {
  // Comparing sizes is enough to detect outer space because TrimSpace only shortens the view.
  // Inner spaces are allowed.
  return !s.empty() && TrimSpace(s).size() == s.size() &&
         s.size() <= max_bytes && !HasControl(s);
}

struct Patterns {
  // Group 1 is the address and group 2 the optional label. Neither may hold a square bracket, so a
  // match can't run on into the next bracket link.
  RE2 Bracket{R"(\[\[([^\]\[]+)\](?:\[([^\]\[]+)\])?\])"};
  RE2 BracketScheme{R"((?i)^https?://)"};
  RE2 Bare{R"(https?://[^\s<>\]\["']+)"};
  RE2 AcceptedBare{R"(^https?://[^\s/])"};
  RE2 TrailingPunctuation{"[.,;:!?\u2026\"'\u201D\u2019\u00BB]+$"};
  RE2 LeadingWww{R"(^www\.)"};
  RE2 BuiltinDoc{R"((?i)\.(md|markdown|txt|org)$)"};
};

const Patterns& patterns() {
  // The object is never deleted, so it stays usable while other statics are destroyed at exit. The
  // language makes the first initialisation thread-safe.
  static const Patterns* const p = new Patterns;
  return *p;
}

struct BuiltinSystem {
  std::string Name;
  std::unique_ptr<RE2> Host;
  std::unique_ptr<RE2> Path;  // none: any path
};

// Services known by their domain alone, tried after the three below.
constexpr std::pair<std::string_view, std::string_view> kDomainSystems[] = {
    {"slack", "slack.com"},       {"github", "github.com"},
    {"linear", "linear.app"},     {"notion", "notion.so"},
    {"gdocs", "docs.google.com"}, {"gdrive", "drive.google.com"},
    {"figma", "figma.com"},       {"zoom", "zoom.us"}};

// Well-known services, in trial order. One vendor's cloud domain serves
// both its wiki (under /wiki) and its issue tracker.
const std::vector<BuiltinSystem>& builtinSystems() {
  static const auto* const systems = [] {
    const auto domain = [](std::string_view d) {
      return "(?i)(^|\\.)" + RE2::QuoteMeta(d) + "$";
    };
    auto* v = new std::vector<BuiltinSystem>();
    v->reserve(11);
    const auto add = [&](std::string name, const std::string& host,
                         const char* path) {
      v->push_back({std::move(name), std::make_unique<RE2>(host),
                    path ? std::make_unique<RE2>(path) : nullptr});
    };
    // Has to precede the jira entry, whose host pattern also takes atlassian.net, because the
    // first match wins. "/wiki" and "/wiki/x" pass the path test; "/wikis" doesn't and falls to
    // jira.
    add("confluence", domain("atlassian.net"), "^/wiki(/|$)");
    add("confluence", R"((?i)(^|\.)confluence\.)", nullptr);
    add("jira", R"((?i)(^|\.)atlassian\.net$|(^|\.)jira\.)", nullptr);
    for (const auto& [name, host] : kDomainSystems) {
      add(std::string(name), domain(host), nullptr);
    }
    return v;
  }();
  return *systems;
}

// A compiled pattern per key, kept for the life of the process.
class PatternCache {
 public:
  template <typename Build>
  const RE2& Get(std::string_view key, Build build) {
    // Held during the build too, so two threads asking for one new key compile it once. The
    // returned reference is used after the lock is gone, which works because entries aren't
    // removed and a built RE2 may be matched from several threads.
    std::lock_guard<std::mutex> lock(mu_);
    auto it = patterns_.find(Av(key));
    if (it == patterns_.end()) {
      it =
          patterns_.emplace(std::string(key), std::make_unique<RE2>(build(key)))
              .first;
    }
    return *it->second;
  }

 private:
  // A standard lock rather than absl::Mutex, which Debian's abseil builds
  // without the thread sanitizer's hooks: checks run side by side.
  std::mutex mu_;
  // The unique_ptr matters: flat_hash_map moves its slots when it grows, and references handed out
  // by Get would dangle if the RE2 objects lived in them.
  absl::flat_hash_map<std::string, std::unique_ptr<RE2>> patterns_;  // mu_
};

struct Found {
  links::Link Link;
  // Byte position in the text joined by Extract. Masking keeps the length, so offsets from all
  // three passes can be compared.
  size_t Offset = 0;
};

struct Span {
  size_t Begin = 0;
  size_t End = 0;
  // Set apart from an empty span because Extract must tell a link without a label from one whose
  // label is blank.
  bool Matched = false;
  std::string_view of(std::string_view text) const {
    return text.substr(Begin, End - Begin);
  }
};

// Calls `action` for every non-overlapping match (leftmost first) with the
// text and the spans of the whole match and its groups, and gives the text
// with every match overwritten by spaces, so offsets stay valid. Every match
// holds `needed`; text without it (most text) is not run through the
// pattern.
template <typename Action>
std::string replaceAllWithMask(std::string_view text, const RE2& pattern,
                               std::string_view needed, Action action) {
  std::string masked(text);
  if (text.find(needed) == std::string_view::npos) return masked;
  const int groups = pattern.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> found(groups);
  std::vector<Span> spans(groups);
  size_t pos = 0;
  while (pos <= text.size() &&
         pattern.Match(text, pos, text.size(), RE2::UNANCHORED, found.data(),
                       groups)) {
    for (int g = 0; g < groups; ++g) {
      // RE2 gives a group that took no part in the match a null data pointer, from which no offset
      // can be computed.
      spans[g].Matched = found[g].data() != nullptr;
      spans[g].Begin = spans[g].Matched ? found[g].data() - text.data() : 0;
      spans[g].End = spans[g].Begin + found[g].size();
    }
    action(text, spans);
    std::fill(masked.begin() + spans[0].Begin, masked.begin() + spans[0].End,
              ' ');
    // An empty match would be found again at the same place, so the search moves one byte on. That
    // may put pos past text.size(), which ends the loop.
    pos = spans[0].End > spans[0].Begin ? spans[0].End : spans[0].End + 1;
  }
  return masked;
}

// Characters that may stand right before a shorthand: ASCII white space, opening punctuation,
// quotes, a comma and the two long dashes. "(gh:a" passes, "xgh:a" doesn't, and U+FFFD is not
// listed, so an invalid byte blocks a shorthand too.
bool ShorthandBoundary(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case '"':
    case '\'':
    case '(':
    case ',':
    case '[':
    case 0x2013:
    case 0x2014:
    case 0x201C:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<RE2> shorthandPattern(const Templates& templates) {
  std::vector<std::string_view> names;
  names.reserve(templates.size());
  for (const auto& [name, tmpl] : templates) names.push_back(name);
  // RE2 prefers the earlier alternative. The colon after the group already keeps "g" from matching
  // "gh:x", but with the names "a" and "a:b" the text "a:b:c" must give name "a:b" and reference
  // "c", not "a" and "b:c". The second key only makes the order definite.
  std::sort(names.begin(), names.end(),
            [](std::string_view a, std::string_view b) {
              return a.size() != b.size() ? a.size() > b.size() : a < b;
            });
  std::string pattern = "^(";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) pattern.push_back('|');
    pattern += RE2::QuoteMeta(names[i]);
  }
  pattern += R"():(\S+))";
  return std::make_unique<RE2>(pattern);
}

std::vector<Found> expandShorthands(std::string_view text,
                                    const Templates& templates,
                                    const Systems& systems) {
  std::vector<Found> found;
  if (templates.empty()) return found;
  const std::unique_ptr<RE2> pattern = shorthandPattern(templates);
  re2::StringPiece groups[3];
  for (size_t pos = 0; pos < text.size();) {
    const size_t step = RuneAt(text, pos).second;
    // At position 0 nothing precedes the name, and RuneBefore would report U+FFFD, which is no
    // boundary, so the test is skipped there.
    if (pos > 0 && !ShorthandBoundary(RuneBefore(text, pos))) {
      pos += step;
      continue;
    }
    const std::string_view rest = text.substr(pos);
    if (!pattern->Match(rest, 0, rest.size(), RE2::ANCHOR_START, groups, 3)) {
      pos += step;
      continue;
    }
    const std::string_view name(groups[1].data(), groups[1].size());
    // \S+ also takes sentence punctuation, so "gh:org/repo." is cut to "org/repo". A reference of
    // nothing but punctuation comes back empty and makes no link.
    const std::string reference =
        internal::cleanBare({groups[2].data(), groups[2].size()}, {});
    if (!reference.empty()) {
      Found f;
      // The lookup can't miss, because the name was matched by an alternation of this map's own
      // keys.
      f.Link.URL = Expand(reference, templates.find(name)->second);
      f.Link.Label = absl::StrCat(Av(name), ":", reference);
      f.Link.System = Classify(f.Link.URL, systems);
      f.Offset = pos;
      found.push_back(std::move(f));
    }
    // Skips the whole match with its stripped punctuation, so names inside a reference aren't
    // read: "gh:a,gh:b" is one link with the reference "a,gh:b".
    pos += groups[0].size();
  }
  return found;
}

std::string WithoutWWW(std::string host) {
  RE2::Replace(&host, patterns().LeadingWww, "");
  return host;
}

}  // namespace

namespace {

// Whether `text` is certainly a valid formal URL, read without the parser:
// printable ASCII without escapes, "http://" or "https://" in any case,
// then a host of plain characters with an optional port. False leaves the
// answer to the full check.
bool plainlyValidURL(std::string_view text) {
  if (text.empty() || text.size() > kMaxURLBytes || text.front() == ' ' ||
      text.back() == ' ') {
    return false;
  }
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second.
    if (c < 0x20 || c >= 0x7F || c == '%') return false;
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = text.substr(0, colon);
  const auto same = [](std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      const char c = a[i] >= 'A' && a[i] <= 'Z' ? a[i] + ('a' - 'A') : a[i];
      if (c != lower[i]) return false;
    }
    return true;
  };
  if (!same(scheme, "http") && !same(scheme, "https")) return false;
  if (text.substr(colon + 1, 2) != "//") return false;
  const std::string_view rest = text.substr(colon + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Splits at the last colon. "a:80" gives host "a" and port "80"; "a:" has an empty port, which
  // the digit loop accepts; "[::1]" has the port text "1]" and is left to the parser.
  const size_t port = authority.rfind(':');
  const std::string_view host = authority.substr(0, port);
  if (host.empty()) return false;
  if (port != std::string_view::npos) {
    for (char c : authority.substr(port + 1)) {
      if (c < '0' || c > '9') return false;
    }
  }
  for (char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                       c == '_' || c == '~';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

bool ValidFormalURL(std::string_view text) {
  // A true from the shortcut skips the parser, so it may accept only what the full check accepts.
  // Tighten one and the other has to follow.
  return plainlyValidURL(text) || internal::ValidFormalURLInFull(text);
}

bool internal::ValidFormalURLInFull(std::string_view text) {
  if (!CleanSingleLine(text, kMaxURLBytes)) return false;
  const absl::StatusOr<URL> url = ParseURL(text);
  return url.ok() && (url->Scheme == "http" || url->Scheme == "https") &&
         !url->Hostname().empty();
}

bool ValidFormalLabel(std::string_view text) {
  return CleanSingleLine(text, kMaxLabelBytes);
}

std::string Expand(std::string_view reference, std::string_view tmpl) {
  if (tmpl.find("%s") == std::string_view::npos) {
    return absl::StrCat(Av(tmpl), Av(reference));
  }
  std::string out;
  // Searches the template and not the output, so a "%s" inside the reference stays as it is
  // instead of being expanded again.
  for (size_t pos = 0;;) {
    const size_t at = tmpl.find("%s", pos);
    if (at == std::string_view::npos) {
      out.append(tmpl.substr(pos));
      return out;
    }
    out.append(tmpl.substr(pos, at - pos));
    out.append(reference);
    pos = at + 2;
  }
}

Expansion ExpandFormal(std::string_view text, const Templates& templates) {
  // Tried first, so a template named "https" can't take over an address that is valid already.
  if (ValidFormalURL(text)) return {std::string(text), "", true};
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view reference = text.substr(colon + 1);
  const auto it = templates.find(text.substr(0, colon));
  if (it == templates.end() || reference.empty()) return {};
  std::string url = Expand(reference, it->second);
  // Neither the template nor the reference has been checked so far. An expansion that has no http
  // scheme or grows past the byte limit fails here.
  if (!ValidFormalURL(url)) return {};
  return {std::move(url), std::string(text), true};
}

LiftedTitle LiftTitleURL(std::string_view title,
                         const std::vector<FormalLink>& links) {
  LiftedTitle unchanged{std::string(title), links};
  // The last word: the run of non-space characters that ends last.
  size_t word_end = 0;
  size_t word_begin = 0;
  bool in_word = false;
  // word_begin is set at the first character of a word and word_end moves only inside one, so
  // trailing space leaves both on the last word. For "a bc " they end as 2 and 4.
  for (size_t i = 0; i < title.size();) {
    const auto [c, n] = RuneAt(title, i);
    const bool space = c != 0xFFFD && IsSpace(c);
    if (!space && !in_word) word_begin = i;
    in_word = !space;
    i += n;
    if (in_word) word_end = i;
  }
  if (word_end == 0) return unchanged;
  const std::string_view word = title.substr(word_begin, word_end - word_begin);
  const std::string url = internal::cleanBare(word, {});
  // Links are compared as exact strings, not by MatchKey. When the URL is already listed, it also
  // stays in the title.
  if (!ValidFormalURL(url) ||
      std::any_of(links.begin(), links.end(),
                  [&](const FormalLink& l) { return l.URL == url; })) {
    return unchanged;
  }
  LiftedTitle lifted{std::string(title), links};
  lifted.Links.push_back({url, ""});
  std::string_view rest = title;
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) {
    rest.remove_suffix(1);
  }
  if (rest.ends_with(word)) rest.remove_suffix(word.size());
  rest = TrimSpace(rest);
  // Nothing is left when the title was only the URL. The title then stays whole, yet the link is
  // still added.
  if (rest.empty()) return lifted;
  lifted.Title = absl::StrCat(Av(rest), Av(word.substr(url.size())));
  return lifted;
}

std::vector<Link> Extract(const std::vector<std::string>& lines,
                          const Templates& templates, const Systems& systems) {
  // The joining newline is a shorthand boundary, so a shorthand at the start of a later line is
  // recognised.
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text.append(internal::chomp(lines[i]));
  }
  const Patterns& p = patterns();
  std::vector<Found> found;
  const std::string without_brackets =
      replaceAllWithMask(text, p.Bracket, "[[",
                         [&](std::string_view t, const std::vector<Span>& g) {
                           const std::string_view url = TrimSpace(g[1].of(t));
                           if (!RE2::PartialMatch(url, p.BracketScheme)) return;
                           Found f;
                           f.Link.URL = std::string(url);
                           if (g[2].Matched)
                             f.Link.Label = std::string(TrimSpace(g[2].of(t)));
                           f.Link.System = Classify(url, systems);
                           f.Offset = g[0].Begin;
                           found.push_back(std::move(f));
                         });
  const std::string without_bare = replaceAllWithMask(
      without_brackets, p.Bare, "://",
      [&](std::string_view t, const std::vector<Span>& g) {
        std::optional<char32_t> before;
        if (g[0].Begin > 0) before = RuneBefore(t, g[0].Begin);
        std::string url = internal::cleanBare(g[0].of(t), before);
        if (!RE2::PartialMatch(url, p.AcceptedBare)) return;
        Found f;
        // Has to come before the move below, which empties url.
        f.Link.System = Classify(url, systems);
        f.Link.URL = std::move(url);
        f.Offset = g[0].Begin;
        found.push_back(std::move(f));
      });
  std::vector<Found> shorthands =
      expandShorthands(without_bare, templates, systems);
  found.insert(found.end(), std::make_move_iterator(shorthands.begin()),
               std::make_move_iterator(shorthands.end()));
  // The passes append one after another, so only this sort restores text order; the merge below
  // relies on it to keep the earliest place of a URL.
  std::stable_sort(
      found.begin(), found.end(),
      [](const Found& a, const Found& b) { return a.Offset < b.Offset; });

  std::vector<Link> links;
  absl::flat_hash_map<std::string, size_t> kept;  // URL -> index in links
  for (Found& f : found) {
    // The key is the exact URL, so spellings that MatchKey would treat as equal remain separate
    // links.
    const auto [it, fresh] = kept.try_emplace(f.Link.URL, links.size());
    if (fresh) {
      links.push_back(std::move(f.Link));
    } else if (f.Link.Label.has_value() &&
               !links[it->second].Label.has_value()) {
      links[it->second] = std::move(f.Link);
    }
  }
  return links;
}

std::string Classify(std::string_view url) { return Classify(url, {}); }

std::string Classify(std::string_view url, const Systems& systems) {
  const absl::StatusOr<URL> parsed = ParseURL(TrimSpace(url));
  if (!parsed.ok()) return "link";
  // Comes before the host test because relative paths have no host and would otherwise end as
  // "link".
  if (internal::isBuiltinDoc(*parsed)) return "doc";
  const std::string host = parsed->Hostname();
  if (host.empty()) return "link";
  // Configured systems go before the built-in ones, so a system set to github.com replaces the
  // name "github".
  for (const std::string& name : internal::customSystemOrder(systems)) {
    if (RE2::PartialMatch(
            host, internal::customHostPattern(systems.find(name)->second))) {
      return name;
    }
  }
  std::string builtin = internal::builtinSystem(host, parsed->Path);
  if (!builtin.empty()) return builtin;
  return WithoutWWW(Lower(host));
}

std::string internal::builtinSystem(std::string_view host,
                                    std::string_view path) {
  // An ASCII host is read by plain comparisons, which is what the
  // case-blind patterns come to for it; other hosts go through them.
  std::string lower(host);
  for (char& c : lower) {
    // The case-blind patterns also fold some non-ASCII letters: U+017F followed by "lack.com"
    // matches slack.com. Plain comparison can't see that, so one such byte sends the whole host to
    // the patterns.
    if ((c & 0x80) != 0) return builtinSystemByPattern(host, path);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view h = lower;
  // The domain itself or a name below it. The dot test keeps "xslack.com" from counting as
  // slack.com.
  const auto under = [h](std::string_view domain) {
    return h.ends_with(domain) && (h.size() == domain.size() ||
                                   h[h.size() - domain.size() - 1] == '.');
  };
  const auto labelled = [h](std::string_view start) {
    if (h.starts_with(start)) return true;
    // Goes on after a hit inside a label: in "my-jira.jira.x" the first "jira." follows "-", the
    // second follows a dot and counts. Starting at 1 keeps at - 1 in range.
    for (size_t at = h.find(start, 1); at != std::string_view::npos;
         at = h.find(start, at + 1)) {
      if (h[at - 1] == '.') return true;
    }
    return false;
  };
  const bool cloud = under("atlassian.net");
  if (cloud && path.starts_with("/wiki") &&
      (path.size() == 5 || path[5] == '/')) {
    return "confluence";
  }
  if (labelled("confluence.")) return "confluence";
  if (cloud || labelled("jira.")) return "jira";
  for (const auto& [name, domain] : kDomainSystems) {
    if (under(domain)) return std::string(name);
  }
  return "";
}

// Walks the table in order and takes the first hit. Its order and path rule are mirrored by hand
// in builtinSystem, so a change to one needs the same change in the other.
std::string internal::builtinSystemByPattern(std::string_view host,
                                             std::string_view path) {
  for (const BuiltinSystem& system : builtinSystems()) {
    if (RE2::PartialMatch(host, *system.Host) &&
        (system.Path == nullptr || RE2::PartialMatch(path, *system.Path))) {
      return system.Name;
    }
  }
  return "";
}

bool MatchesDocPattern(std::string_view url,
                       const std::vector<std::string>& globs) {
  const std::string_view text = TrimSpace(url);
  return std::any_of(globs.begin(), globs.end(), [&](const std::string& glob) {
    return RE2::PartialMatch(text, internal::docPattern(glob));
  });
}

std::string MatchKey(std::string_view url) {
  const std::string_view text = TrimSpace(url);
  const absl::StatusOr<URL> parsed = ParseURL(text);
  // Without a scheme and host there is nothing to normalise, so text such as "site.example/x" is
  // its own key. User name, password and fragment are left out of the keys built below.
  if (!parsed.ok() || parsed->Scheme.empty() || parsed->Host.empty()) {
    return std::string(text);
  }
  const std::string& scheme = parsed->Scheme;
  std::string key =
      absl::StrCat(scheme, "://", WithoutWWW(Lower(parsed->Hostname())));
  const std::string port = parsed->Port();
  if (!port.empty() && !(scheme == "http" && port == "80") &&
      !(scheme == "https" && port == "443")) {
    absl::StrAppend(&key, ":", port);
  }
  std::string path = Escape(parsed->Path, Component::kPath);
  // Drops all trailing slashes. For a path of slashes only, find_last_not_of gives npos, npos + 1
  // wraps to 0 and the path is cleared.
  path.erase(path.find_last_not_of('/') + 1);
  key += path;

  // Uses the built-in systems alone, so the key doesn't depend on a user's settings.
  const bool chat = Classify(text) == "slack";
  std::vector<std::string> pairs;
  std::string_view query = parsed->RawQuery;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view()
                                          : query.substr(amp + 1);
    // Leaves out empty pieces, as in "a=1&&b=2", and pieces with a semicolon.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t eq = pair.find('=');
    const absl::StatusOr<std::string> name =
        Unescape(pair.substr(0, eq), Component::kQuery);
    const absl::StatusOr<std::string> value = Unescape(
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
        Component::kQuery);
    if (!name.ok() || !value.ok() || internal::noiseParameter(*name, chat)) {
      continue;
    }
    // Decoding and encoding again gives different escapes of the same value one form. A bare
    // "flag" becomes "flag=".
    pairs.push_back(absl::StrCat(Escape(*name, Component::kQuery), "=",
                                 Escape(*value, Component::kQuery)));
  }
  // Makes parameter order irrelevant, also between repeated names: "a=2&a=1" and "a=1&a=2" share a
  // key. Duplicates are kept.
  std::sort(pairs.begin(), pairs.end());
  for (size_t i = 0; i < pairs.size(); ++i) {
    absl::StrAppend(&key, i == 0 ? "?" : "&", pairs[i]);
  }
  return key;
}

namespace internal {

bool isBuiltinDoc(const URL& url) {
  if (url.Scheme == "file") return true;
  return url.Scheme.empty() && url.Host.empty() && !url.Path.empty() &&
         url.Path[0] != '/' &&
         RE2::PartialMatch(url.Path, patterns().BuiltinDoc);
}

std::vector<std::string> customSystemOrder(const Systems& systems) {
  // The map yields systems by name and the sort is stable, so hosts of equal length stay in name
  // order.
  std::vector<std::pair<std::string_view, std::string_view>> order(
      systems.begin(), systems.end());
  // Longest host first, so the most specific configured host wins.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) {
                     return a.second.size() > b.second.size();
                   });
  std::vector<std::string> names;
  names.reserve(order.size());
  for (const auto& [name, host] : order) names.emplace_back(name);
  return names;
}

const RE2& customHostPattern(std::string_view host) {
  static PatternCache* const cache = new PatternCache;
  return cache->Get(host, [](std::string_view h) {
    return "(?i)(^|\\.)" + RE2::QuoteMeta(h) + "$";
  });
}

const RE2& docPattern(std::string_view glob) {
  // Separate from the cache of host patterns, since the same key text compiles to a different
  // pattern there.
  static PatternCache* const cache = new PatternCache;
  return cache->Get(glob, [](std::string_view g) {
    std::string pattern = "^";
    for (size_t pos = 0;;) {
      const size_t star = g.find('*', pos);
      // The text between stars is quoted, so "a.b*" becomes "^a\.b.*$" and its dot matches only a
      // dot. After the last star the length reaches past the end and substr clips it.
      pattern += RE2::QuoteMeta(g.substr(pos, star - pos));
      if (star == std::string_view::npos) break;
      pattern += ".*";
      pos = star + 1;
    }
    return pattern + "$";
  });
}

std::string cleanBare(std::string_view candidate,
                      std::optional<char32_t> before) {
  std::string s(candidate);
  const bool mark = before.has_value() && (*before == '=' || *before == '~');
  // One cut can expose another, so passes repeat until the size stays the same. With '~' before,
  // "x.)~." loses "." and "~" in the first pass, ")" in the second and "." in the third. Only the
  // end is cut, so the result is a prefix of the candidate; LiftTitleURL counts on that.
  for (;;) {
    const size_t size_before = s.size();
    RE2::Replace(&s, patterns().TrailingPunctuation, "");
    for (const auto& [open, close] :
         {std::pair{'(', ')'}, std::pair{'[', ']'}}) {
      auto opens = std::count(s.begin(), s.end(), open);
      auto closes = std::count(s.begin(), s.end(), close);
      // Removes closing brackets only while they outnumber the opening ones: "f(1)" has one of
      // each and stays, "x)" loses its bracket.
      while (!s.empty() && s.back() == close && opens < closes) {
        s.pop_back();
        --closes;
      }
    }
    if (mark && !s.empty() && s.back() == static_cast<char>(*before)) {
      s.pop_back();
    }
    if (s.size() == size_before) return s;
  }
}

std::string_view chomp(std::string_view line) {
  // The order handles "\r\n": the newline has to go before the carriage return is last. At most
  // one of each is removed.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool noiseParameter(std::string_view key, bool chat) {
  const std::string lower = Lower(key);
  if (lower.starts_with("utm_") || lower == "fbclid" || lower == "gclid") {
    return true;
  }
  // These two names are dropped for slack links only; elsewhere they may select content, so they
  // stay in the key.
  return chat && (lower == "thread_ts" || lower == "cid");
}

}  // namespace internal

}  // namespace zorvil::links
