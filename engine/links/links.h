// Links of a task: formal links stored in `links`, URLs and shorthand
// references found in its text, the system a link belongs to, and the key
// under which equal links are found again.
#ifndef ZORVIL_LINKS_LINKS_H_
#define ZORVIL_LINKS_LINKS_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/url.h"
#include "re2/re2.h"

namespace zorvil::links {

// An element of a task's `links` array.
struct FormalLink {
  std::string URL;
  std::string Label;  // "" when none
  bool operator==(const FormalLink&) const = default;
};

// Where a link was found: "formal", "title" or "body".
using Source = std::string;

struct Link {
  std::string URL;
  std::optional<std::string> Label;  // none and "" differ
  std::string System;
  links::Source Source;  // left empty by Extract
  bool operator==(const Link&) const = default;
};

// Shorthand name -> URL template (settings link.<name>).
using Templates = std::map<std::string, std::string, std::less<>>;
// System name -> host (settings system.<name>).
using Systems = std::map<std::string, std::string, std::less<>>;

bool ValidFormalURL(std::string_view text);
bool ValidFormalLabel(std::string_view text);

struct Expansion {
  std::string URL;
  std::string Shorthand;  // the text as typed; "" when it was a URL already
  bool OK = false;
};
// A valid URL as it is, or "name:reference" through the name's template.
Expansion ExpandFormal(std::string_view text, const Templates& templates);
// Every "%s" of the template becomes the reference; without one the
// reference is appended. The reference is not escaped.
std::string Expand(std::string_view reference, std::string_view tmpl);

struct LiftedTitle {
  std::string Title;
  std::vector<FormalLink> Links;
};
// Moves a URL typed as the title's last word into the formal links.
LiftedTitle LiftTitleURL(std::string_view title,
                         const std::vector<FormalLink>& links);

// Links written in the lines: bracket links, bare URLs and shorthands, one
// per URL, in text order.
std::vector<Link> Extract(const std::vector<std::string>& lines,
                          const Templates& templates, const Systems& systems);

// The system a URL belongs to: a configured system, a built-in service,
// "doc", "link", or the host name.
std::string Classify(std::string_view url, const Systems& systems);
std::string Classify(std::string_view url);

// Whether one of the globs ("*" for any run) matches the whole URL.
bool MatchesDocPattern(std::string_view url,
                       const std::vector<std::string>& globs);

// The URL reduced so that the same link written differently compares equal.
std::string MatchKey(std::string_view url);

namespace internal {

bool isBuiltinDoc(const URL& url);
std::vector<std::string> customSystemOrder(const Systems& systems);
// Compiled once per host/glob and kept for the life of the process.
const RE2& customHostPattern(std::string_view host);
const RE2& docPattern(std::string_view glob);
std::string cleanBare(std::string_view candidate,
                      std::optional<char32_t> before);
std::string_view chomp(std::string_view line);
bool noiseParameter(std::string_view key, bool chat);

// The built-in system whose host (and path) patterns the address matches,
// or "".
std::string builtinSystem(std::string_view host, std::string_view path);
// The same through the patterns alone, whatever the host; for tests.
std::string builtinSystemByPattern(std::string_view host,
                                   std::string_view path);

// ValidFormalURL through the URL parser, without the shortcut for plain
// addresses; for tests.
bool ValidFormalURLInFull(std::string_view text);
}  // namespace internal

}  // namespace zorvil::links

#endif  // ZORVIL_LINKS_LINKS_H_
