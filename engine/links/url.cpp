/*
 * Turns URL text into a URL struct and converts single components to and from percent-escaped
 * form. ParseURL cuts at the delimiters first and decodes a piece only once it is cut out, so an
 * escaped "/" or "?" is plain text by then. Host, path and fragment are stored decoded, while
 * query, user information and opaque text stay as written. ShouldEscape holds the character rules
 * that both Escape and Unescape consult. Errors travel up as a status, and the half-filled URL is
 * dropped. Hostname and Port derive their answers from Host at each call.
 */
#include "links/url.h"

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace zorvil::links {
namespace {

absl::Status Invalid(std::string_view what) {
  return absl::InvalidArgumentError(
      absl::string_view(what.data(), what.size()));
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// Callers must have passed c through IsHex; any other byte falls to the last line and yields a
// meaningless number.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

bool In(std::string_view set, unsigned char c) {
  return set.find(static_cast<char>(c)) != std::string_view::npos;
}

// Whether a byte must be percent-escaped in the given component.
bool ShouldEscape(unsigned char c, Component mode) {
  if (IsAlnum(c)) return false;
  // Hosts keep sub-delimiters, ":" of the port and the brackets of IP
  // literals; "<", ">" and '"' too, since a host cannot escape ASCII bytes.
  if ((mode == Component::kHost || mode == Component::kZone) &&
      In("!$&'()*+,;=:[]<>\"", c)) {
    return false;
  }
  if (In("-_.~", c)) return false;
  if (In("$&+,/:;=?@", c)) {
    switch (mode) {
      case Component::kPath:
        return c == '?';
      case Component::kUserPassword:
        return In("@/?:", c);
      case Component::kQuery:
        // All of them are escaped, so a name or value holding "&" or "=" cannot break up the query
        // it is put into.
        return true;
      case Component::kFragment:
        return false;
      default:
        break;
    }
  }
  return !(mode == Component::kFragment && In("!()*", c));
}

// "" or ":" followed by digits.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  // A lone ":" leaves nothing to loop over and passes, so "host:" is accepted with an empty port.
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

absl::StatusOr<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Invalid("missing ']' in host");
    if (!ValidOptionalPort(host.substr(close + 1))) {
      return Invalid("invalid port after host");
    }
    // A zone ("%25" then the zone id) may escape what the address may not.
    const size_t zone = host.substr(0, close).find("%25");
    // For "[fe80::1%25en0]:80" the pieces are "[fe80::1", "%25en0" and "]:80", which join to
    // "[fe80::1%en0]:80". The cut is needed because one Unescape call applies one mode to its
    // whole text.
    if (zone != std::string_view::npos) {
      absl::StatusOr<std::string> address =
          Unescape(host.substr(0, zone), Component::kHost);
      if (!address.ok()) return address;
      absl::StatusOr<std::string> id =
          Unescape(host.substr(zone, close - zone), Component::kZone);
      if (!id.ok()) return id;
      absl::StatusOr<std::string> tail =
          Unescape(host.substr(close), Component::kHost);
      if (!tail.ok()) return tail;
      return *address + *id + *tail;
    }
  } else if (const size_t colon = host.rfind(':');
             colon != std::string_view::npos &&
             !ValidOptionalPort(host.substr(colon))) {
    return Invalid("invalid port after host");
  }
  return Unescape(host, Component::kHost);
}

bool ValidUserInfo(std::string_view s) {
  for (unsigned char c : s) {
    // Lets "%" through unexamined, since ParseAuthority runs Unescape on the parts, and "@"
    // because the host starts after the last one. Non-ASCII bytes must come escaped.
    if (!IsAlnum(c) && !In("-._:~!$&'()*+,;=%@", c)) return false;
  }
  return true;
}

absl::Status ParseAuthority(std::string_view authority, URL& url) {
  const size_t at = authority.rfind('@');
  absl::StatusOr<std::string> host = ParseHost(
      at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.status();
  url.Host = *std::move(host);
  url.HasAuthority = true;
  if (at == std::string_view::npos) return absl::OkStatus();
  const std::string_view info = authority.substr(0, at);
  if (!ValidUserInfo(info)) return Invalid("invalid userinfo");
  // Splits at the first colon, so a password may contain more of them. The decoded parts are
  // discarded: the calls only prove the escapes well formed, and UserInfo keeps the raw text.
  const size_t colon = info.find(':');
  for (std::string_view part :
       {info.substr(0, colon), colon == std::string_view::npos
                                   ? std::string_view()
                                   : info.substr(colon + 1)}) {
    if (absl::StatusOr<std::string> u =
            Unescape(part, Component::kUserPassword);
        !u.ok()) {
      return u.status();
    }
  }
  url.UserInfo = std::string(info);
  url.HasUserInfo = true;
  return absl::OkStatus();
}

// Splits off "scheme:"; a text whose first character is no letter, or that
// reaches a character outside the scheme alphabet first, has no scheme.
absl::Status SplitScheme(std::string_view text, URL& url,
                         std::string_view& rest) {
  rest = text;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return absl::OkStatus();
      continue;
    }
    if (c == ':') {
      if (i == 0) return Invalid("missing protocol scheme");
      url.Scheme.assign(text.substr(0, i));
      for (char& ch : url.Scheme) {
        if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
      }
      rest = text.substr(i + 1);
    }
    // Reached after the colon, or at a character such as "/" that ends the search, so the colon in
    // "notes/a:b" is not taken for a scheme's.
    return absl::OkStatus();
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::string> Unescape(std::string_view text, Component mode) {
  // Two passes: this one checks the text and notes whether decoding would alter it, the second
  // decodes without checks of its own.
  bool changed = false;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Both digits must lie inside the text: in "%4" i + 2 equals the size 2, so it is refused
      // before text[2] is read.
      if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) {
        return Invalid("invalid URL escape");
      }
      const std::string_view escape = text.substr(i, 3);
      const int value = Unhex(text[i + 1]) << 4 | Unhex(text[i + 2]);
      // Hosts escape only non-ASCII bytes; "%25" starts an IPv6 zone.
      if (mode == Component::kHost && value < 0x80 && escape != "%25") {
        return Invalid("invalid URL escape");
      }
      // A zone may escape only what it could have written plainly.
      if (mode == Component::kZone && escape != "%25" && value != ' ' &&
          ShouldEscape(static_cast<unsigned char>(value), Component::kHost)) {
        return Invalid("invalid URL escape");
      }
      changed = true;
      i += 3;
      continue;
    }
    if (c == '+') {
      changed = changed || mode == Component::kQuery;
    } else if ((mode == Component::kHost || mode == Component::kZone) &&
               c < 0x80 && ShouldEscape(c, mode)) {
      // Bytes from 0x80 up pass as they are, so a host may hold raw UTF-8.
      return Invalid("invalid character in host name");
    }
    ++i;
  }
  if (!changed) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Decoded bytes are not looked at again: "%2B" in a query yields "+" and not a space, and
    // "%2541" yields "%41".
    if (text[i] == '%') {
      out.push_back(
          static_cast<char>(Unhex(text[i + 1]) << 4 | Unhex(text[i + 2])));
      i += 3;
    } else if (text[i] == '+' && mode == Component::kQuery) {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string Escape(std::string_view text, Component mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so that bytes above 0x7F give table indexes from 0 to 15; 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out.push_back(ch);
    } else if (c == ' ' && mode == Component::kQuery) {
      // A literal "+" takes the other branch and becomes "%2B", so the two stay distinct when read
      // back.
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

absl::StatusOr<URL> ParseURL(std::string_view text) {
  URL url;
  // The fragment goes first, so a "?", "/" or ":" after the "#" cannot be read as structure.
  const size_t hash = text.find('#');
  const std::string_view fragment = hash == std::string_view::npos
                                        ? std::string_view()
                                        : text.substr(hash + 1);
  text = text.substr(0, hash);
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
      return Invalid("invalid control character in URL");
    }
  }
  if (text == "*") {
    url.Path = "*";
    return url;
  }
  std::string_view rest;
  if (absl::Status s = SplitScheme(text, url, rest); !s.ok()) return s;

  // Cut before the authority is sought, so a "/" inside the query cannot end the host.
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  bool opaque = false;
  if (rest.empty() || rest[0] != '/') {
    if (!url.Scheme.empty()) {
      // "scheme:rest" without a path root (mailto:, urn:) stays opaque.
      url.Opaque = std::string(rest);
      opaque = true;
    } else if (rest.substr(0, rest.find('/')).find(':') !=
               std::string_view::npos) {
      // A relative reference cannot have a colon in its first segment.
      return Invalid("first path segment in URL cannot contain colon");
    }
  }
  if (!opaque) {
    if ((!url.Scheme.empty() || rest.substr(0, 3) != "///") &&
        rest.substr(0, 2) == "//") {
      std::string_view authority = rest.substr(2);
      const size_t slash = authority.find('/');
      // Taken before authority is shortened, as the path lies in the part cut away below.
      rest = slash == std::string_view::npos ? std::string_view()
                                             : authority.substr(slash);
      authority = authority.substr(0, slash);
      if (absl::Status s = ParseAuthority(authority, url); !s.ok()) return s;
    }
    absl::StatusOr<std::string> path = Unescape(rest, Component::kPath);
    if (!path.ok()) return path.status();
    url.Path = *std::move(path);
  }
  if (!fragment.empty()) {
    absl::StatusOr<std::string> f = Unescape(fragment, Component::kFragment);
    if (!f.ok()) return f.status();
    url.Fragment = *std::move(f);
  }
  return url;
}

namespace {

// Host and port of "host:port", the port only when it is digits.
std::pair<std::string_view, std::string_view> SplitHostPort(
    std::string_view host) {
  std::string_view port;
  // In "[::1]" the last colon is followed by "1]", which is not digits alone, so no port is found.
  // With "[::1]:80" the port must come off first, or the closing bracket would not be last and the
  // brackets would stay.
  if (const size_t colon = host.rfind(':');
      colon != std::string_view::npos &&
      ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, port};
}

}  // namespace

std::string URL::Hostname() const {
  return std::string(SplitHostPort(Host).first);
}

std::string URL::Port() const {
  return std::string(SplitHostPort(Host).second);
}

}  // namespace zorvil::links
