/*
 * Pins down the agent name rules with tables of inputs and expected results, from the byte helpers
 * up to the client and display forms. The tables lean on the places where the rules meet: names at
 * the 64-byte limit, reserved words in other cases or with spaces around them, and multi-byte
 * characters. The functions under test are pure, so the tests share nothing and can run in any
 * order.
 */
#include "delegation/agent_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace orvanta::delegation {
namespace {

using Name = std::optional<std::string>;

TEST(AgentNames, ByteRules) {
  EXPECT_EQ(asciiLowercasedBytes("ABC-xyz_Ä"), "abc-xyz_Ä");
  EXPECT_EQ(trimmedASCIIWhitespace(" \t\n\v\f\rx y\r\n"), "x y");
  // U+00A0 is white space, but not ASCII white space.
  EXPECT_EQ(trimmedASCIIWhitespace("\u00A0x "), "\u00A0x");
  EXPECT_EQ(trimmedASCIIWhitespace(" \t "), "");
  EXPECT_EQ(reservedAgentNames(),
            (std::set<std::string, std::less<>>{"any", "none", "off", "pool"}));
}

TEST(AgentNames, Normalized) {
  // 63 letters put the next character at the 64th byte, the last one the cut keeps, so what
  // follows decides whether a second edge trim is needed.
  const std::string valid63(63, 'a');
  const struct {
    std::string text;
    Name name;
  } cases[] = {
      {"Claude Code", "claude-code"},
      {"  My  Bot 2.0 ", "my-bot-2.0"},
      {"__x__", "x"},
      {"a--b", "a-b"},
      {"-a.b_", "a.b"},
      {"\u00C5gent", "gent"},
      {"caf\u00E9 bot", "caf-bot"},
      {"9lives", std::nullopt},
      {"Pool", std::nullopt},
      {" ANY ", std::nullopt},
      {"OFF", std::nullopt},
      {"", std::nullopt},
      {"---", std::nullopt},
      {"_x", "x"},
      // 70 valid characters whose 64th byte is "-": cut to 64, then the
      // trailing "-" goes as well.
      {valid63 + "-bcdefg", valid63},
      {valid63 + "._bcdef", valid63},
      {std::string(70, 'z'), std::string(64, 'z')},
  };
  // In the "Å" case the two bytes of that letter become a single "-", which is then trimmed as an
  // edge and leaves "gent".
  for (const auto& c : cases) {
    EXPECT_EQ(normalizedAgentName(c.text), c.name) << c.text;
  }
}

TEST(AgentNames, Valid) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"claude-code", true},
      {"Claude_Code.2", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"Claude Code", false},
      {"9lives", false},
      {"-x", false},
      {"ANY", false},
      {"Pool", false},
      {" any", false},  // not trimmed: invalid, though not reserved
      {"x ", false},
      {"caf\u00E9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidAgentName(c.text), c.valid) << c.text;
  }
  // Length is where the two functions differ: 65 letters are refused as a name above, but
  // normalizing cuts them to 64.
  EXPECT_EQ(normalizedAgentName(std::string(65, 'a')), std::string(64, 'a'));
}

TEST(AgentNames, FromClient) {
  const struct {
    std::string client;
    Name name;
  } cases[] = {
      {"claude-code/1.2", "claude-code"},
      {"Codex", "codex"},
      {"my client/x", std::nullopt},
      {"Gemini CLI", "gemini-cli"},
      {"any", std::nullopt},
      {" Pool ", std::nullopt},
      {"a/b/c", "a"},
      {"/x", std::nullopt},
      {" Cursor/0.9 ", "cursor"},
      {"any/1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agentNameFromClient(c.client), c.name) << c.client;
  }
}

TEST(AgentNames, DisplayName) {
  // Each known agent by its normalized name and in capitals.
  const std::pair<std::string, std::string> known[] = {
      {"claude-code", "Claude Code"},
      {"claude", "Claude"},
      {"codex", "Codex"},
      {"cursor", "Cursor"},
      {"gemini-cli", "Gemini CLI"},
      {"chatgpt", "ChatGPT"},
  };
  for (const auto& [key, display] : known) {
    // The table in agentDisplayName relies on this round trip: a client that gives its title, such
    // as "Gemini CLI", must end up at the key "gemini-cli" to be shown in that spelling again.
    EXPECT_EQ(normalizedAgentName(display), key);
    EXPECT_EQ(agentDisplayName(key), display);
    std::string upper = key;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    EXPECT_EQ(agentDisplayName(upper), display);
  }
  EXPECT_EQ(agentDisplayName("research-bot"), "Research-bot");
  EXPECT_EQ(agentDisplayName("Ops-Bot"), "Ops-Bot");
  EXPECT_EQ(agentDisplayName("9x"), "9x");
  EXPECT_EQ(agentDisplayName("\u00E9lan"), "\u00E9lan");
  EXPECT_EQ(agentDisplayName(""), "");
}

}  // namespace
}  // namespace orvanta::delegation
