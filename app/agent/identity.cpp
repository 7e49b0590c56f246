/*
 * Turns the name and title a client reports into one text to show. clientIdentity cleans each
 * through cleanedClientText, looks the name up in the shared map of knownClients and falls back to
 * the title, then the name.
 */
#include "agent/identity.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "agent/scalars.h"
#include "core/text.h"
#include "delegation/agent_names.h"

namespace orvanta::agent {

const std::map<std::string, std::string, std::less<>>& knownClients() {
  // Never deleted, so the reference stays valid even while other static objects are destroyed at
  // exit.
  static const auto* clients =
      new std::map<std::string, std::string, std::less<>>{
          {"claude-code", "Claude Code"},          {"claude-ai", "Claude"},
          {"codex-mcp-client", "Codex"},           {"cursor-vscode", "Cursor"},
          {"gemini-cli-mcp-client", "Gemini CLI"}, {"openai-mcp", "ChatGPT"},
      };
  return *clients;
}

bool containsControlCharacters(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  for (std::int64_t at = 0; at < length;) {
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    // U8_NEXT gives a negative `c` for ill-formed bytes; `c >= 0` keeps those from counting as
    // control characters.
    if ((c >= 0 && c < 0x20) || (c >= 0x7F && c <= 0x9F) || c == 0x2028 ||
        c == 0x2029) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> cleanedClientText(
    std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trimmedWhitespace(*text);
  // The limit applies after trimming: 200 scalars between spaces pass.
  if (trimmed.empty() || exceedsScalars(trimmed, 200) ||
      containsControlCharacters(trimmed)) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::optional<std::string> clientIdentity(
    std::optional<std::string_view> name,
    std::optional<std::string_view> title) {
  std::optional<std::string> cleanedName = cleanedClientText(name);
  if (cleanedName) {
    // Client names are ASCII: a lower-cased byte form finds them.
    const auto known =
        knownClients().find(delegation::asciiLowercasedBytes(*cleanedName));
    // A known name beats the title: "Cursor-VSCode" gives "Cursor" whatever title comes with it.
    if (known != knownClients().end()) return known->second;
  }
  if (std::optional<std::string> cleanedTitle = cleanedClientText(title)) {
    return cleanedTitle;
  }
  return cleanedName;
}

}  // namespace orvanta::agent
