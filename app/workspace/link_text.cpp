/*
 * Takes a link apart by narrowing string views from left to right: characters first, then scheme,
 * authority and path. parseLink leaves the host to hostOf and the task id to lastComponent, and
 * text that does not fit gives no link.
 */
#include "workspace/link_text.h"

#include <QByteArray>

namespace orvanta::workspace {

namespace {

// The host of an authority: after the last '@', before a port.
std::string_view hostOf(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // A bracketed address contains colons itself, so it ends at the bracket: "[::1]:80" gives
  // "[::1]".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    return close == std::string_view::npos ? authority
                                           : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

// Unescaping comes last, so an escaped slash does not split the path: "/a/b%2Fc/" loses its final
// slash, is cut to "b%2Fc" and becomes "b/c".
std::string lastComponent(std::string_view path) {
  if (path.empty()) return {};
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  if (path == "/") return "/";
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  return QByteArray::fromPercentEncoding(
             QByteArray(path.data(), static_cast<qsizetype>(path.size())))
      .toStdString();
}

}  // namespace

std::optional<Link> parseLink(std::string_view text) {
  for (const char c : text) {
    // As unsigned, UTF-8 bytes above 0x7f cannot compare as negative and be taken for control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return std::nullopt;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  if (scheme != "orvanta") return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // Query and fragment are not read.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto pathStart = rest.find('/');
  const std::string_view authority = rest.substr(0, pathStart);
  const std::string_view path = pathStart == std::string_view::npos
                                    ? std::string_view()
                                    : rest.substr(pathStart);
  const std::string_view host = hostOf(authority);
  if (host == "capture") return Link{Link::Kind::kCapture, {}};
  if (host == "task") return Link{Link::Kind::kTask, lastComponent(path)};
  return std::nullopt;
}

}  // namespace orvanta::workspace
