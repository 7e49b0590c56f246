/*
 * Checks, builds and displays agent names as raw UTF-8 bytes, with ASCII-only character tests that
 * no locale can change. Text from a client is trimmed, then either accepted as it stands, in lower
 * case, or rebuilt into a name; both ways refuse the reserved words, which must be looked up in
 * lower case. Display goes the other way, from a name to a spelling for people. The only shared
 * state is the reserved set, built on first use and constant afterwards.
 */
#include "delegation/agent_names.h"

#include <array>

namespace orvanta::delegation {
namespace {

constexpr std::size_t kMaxNameBytes = 64;

constexpr bool isAsciiWhitespace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// Setting bit 0x20 turns "A" (0x41) into "a" (0x61). The upper-case test has to come first, since
// the bit would also turn "_" (0x5F) into 0x7F.
constexpr char asciiLower(char c) {
  return isAsciiUpper(c) ? static_cast<char>(c | 0x20) : c;
}
constexpr bool isNameEdge(char c) { return c == '-' || c == '.' || c == '_'; }

std::string_view withoutNameEdges(std::string_view text) {
  while (!text.empty() && isNameEdge(text.front())) text.remove_prefix(1);
  while (!text.empty() && isNameEdge(text.back())) text.remove_suffix(1);
  return text;
}

bool isReserved(std::string_view lowercased) {
  return reservedAgentNames().contains(lowercased);
}

}  // namespace

std::string asciiLowercasedBytes(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

std::string_view trimmedASCIIWhitespace(std::string_view text) {
  while (!text.empty() && isAsciiWhitespace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isAsciiWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

const std::set<std::string, std::less<>>& reservedAgentNames() {
  static const std::set<std::string, std::less<>> names{"any", "none", "off",
                                                        "pool"};
  return names;
}

std::optional<std::string> normalizedAgentName(std::string_view text) {
  text = trimmedASCIIWhitespace(text);
  // Byte by byte: every byte of a non-ASCII character is outside the kept
  // set, so a run of such characters collapses into one "-" as a run of
  // scalars would.
  std::string name;
  name.reserve(text.size());
  // True while the last byte written is a "-" that stands for dropped bytes. A typed "-" is
  // handled the same way, so "a--b" gives "a-b".
  bool inRun = false;
  for (const char byte : text) {
    const char c = asciiLower(byte);
    if (isAsciiLower(c) || isAsciiDigit(c) || c == '_' || c == '.') {
      name += c;
      inRun = false;
    } else if (!inRun) {
      name += '-';
      inRun = true;
    }
  }
  std::string_view kept = withoutNameEdges(name);
  if (kept.size() > kMaxNameBytes) {
    // The cut can expose a new edge: 63 letters and "-bcdefg" end in "-" after it, so the edges
    // are trimmed again. The text is all ASCII by now, so no character is split.
    kept = withoutNameEdges(kept.substr(0, kMaxNameBytes));
  }
  if (kept.empty() || !isAsciiLower(kept.front()) || isReserved(kept)) {
    return std::nullopt;
  }
  return std::string(kept);
}

bool isValidAgentName(std::string_view text) {
  if (text.empty() || text.size() > kMaxNameBytes) return false;
  if (!isAsciiLower(asciiLower(text.front()))) return false;
  for (const char byte : text) {
    const char c = asciiLower(byte);
    if (!isAsciiLower(c) && !isAsciiDigit(c) && !isNameEdge(c)) return false;
  }
  return !isReserved(asciiLowercasedBytes(text));
}

std::optional<std::string> agentNameFromClient(std::string_view client) {
  client = trimmedASCIIWhitespace(client);
  if (const auto slash = client.find('/'); slash != std::string_view::npos) {
    const std::string_view head = client.substr(0, slash);
    // A bad head is not repaired: "my client/x" gives none, while "my client" without a slash goes
    // on to become "my-client".
    if (!isValidAgentName(head)) return std::nullopt;
    return asciiLowercasedBytes(head);
  }
  if (isValidAgentName(client)) return asciiLowercasedBytes(client);
  return normalizedAgentName(client);
}

std::string agentDisplayName(std::string_view name) {
  struct Known {
    std::string_view key;  // the display name's normalized form
    std::string_view display;
  };
  static constexpr std::array<Known, 6> kKnownAgents{{
      {"claude-code", "Claude Code"},
      {"claude", "Claude"},
      {"codex", "Codex"},
      {"cursor", "Cursor"},
      {"gemini-cli", "Gemini CLI"},
      {"chatgpt", "ChatGPT"},
  }};
  const std::string lowered = asciiLowercasedBytes(name);
  for (const Known& known : kKnownAgents) {
    if (known.key == lowered) return std::string(known.display);
  }
  std::string shown(name);
  if (!shown.empty() && isAsciiLower(shown.front())) shown.front() -= 0x20;
  return shown;
}

}  // namespace orvanta::delegation
