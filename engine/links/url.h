// A URL reference parser after RFC 3986's generic syntax: scheme, authority
// (user information, host, port), path, query and fragment. It is strict
// about structure (scheme form, port digits, host characters, percent
// escapes) and lenient about characters the RFC would want escaped in
// paths, queries and fragments, which people paste and other tools store.
#ifndef ZORVIL_LINKS_URL_H_
#define ZORVIL_LINKS_URL_H_

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace zorvil::links {

struct URL {
  std::string Scheme;    // lower case; "" for a relative reference
  std::string Opaque;    // the rest of "scheme:rest" when rest has no "/"
  std::string UserInfo;  // raw, as written before "@"
  bool HasUserInfo = false;
  std::string Host;  // unescaped, with ":port" when given
  bool HasAuthority = false;
  std::string Path;      // unescaped
  std::string RawQuery;  // as written, without "?"
  std::string Fragment;  // unescaped

  // The host without port and without the brackets of an IP literal.
  std::string Hostname() const;
  // The port digits, or "".
  std::string Port() const;
};

absl::StatusOr<URL> ParseURL(std::string_view text);

// Which part of a URL a text belongs to; decides what percent escaping
// may leave as it is.
enum class Component { kPath, kHost, kZone, kUserPassword, kQuery, kFragment };

// Resolves %XX escapes (and "+" as space in query components).
absl::StatusOr<std::string> Unescape(std::string_view text, Component mode);
// Percent-escapes with upper-case hex; query components write space as "+".
std::string Escape(std::string_view text, Component mode);

}  // namespace zorvil::links

#endif  // ZORVIL_LINKS_URL_H_
