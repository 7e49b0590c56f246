/*
 * Checks the launch arguments of the access levels, the parser that reads them back, the client
 * configuration built from them, and how a client's name and title become one identity. The
 * parsing and identity tests are tables in which an empty optional stands for a refusal or for no
 * identity, and each failure is labelled with its input. The configuration test resolves
 * /proc/self/exe on its own through Qt, so the expected path does not come from the code under
 * test.
 */
#include "agent/access.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFileInfo>
#include <optional>
#include <string>

#include "agent/identity.h"
#include "engine/backend_error.h"

namespace orvanta::agent {
namespace {

TEST(AgentAccess, LaunchArgumentsOfEachLevel) {
  EXPECT_EQ(mcpArguments(AgentAccess::readOnly),
            (QStringList{"--mcp", "--read-only"}));
  EXPECT_EQ(mcpArguments(AgentAccess::proposeOnly),
            (QStringList{"--mcp", "--propose-only"}));
  EXPECT_EQ(mcpArguments(AgentAccess::readWrite), QStringList{"--mcp"});
}

// The refused lists include one that holds "--mcp": the parser adds that argument itself, so the
// list becomes "--mcp --mcp" and matches no level. "--read-write" is refused too, because that
// level is chosen by giving no flag.
TEST(AgentAccess, OnlyThreeFlagListsAreAccepted) {
  const struct {
    QStringList flags;
    std::optional<AgentAccess> access;  // none: refused
  } cases[] = {
      {{}, AgentAccess::readWrite},
      {{"--read-only"}, AgentAccess::readOnly},
      {{"--propose-only"}, AgentAccess::proposeOnly},
      {{"--read-only", "--read-only"}, std::nullopt},
      {{"--read-only", "--propose-only"}, std::nullopt},
      {{"--propose-only", "--read-only"}, std::nullopt},
      {{"--verbose"}, std::nullopt},
      {{"--read-write"}, std::nullopt},
      {{"--mcp"}, std::nullopt},
      {{"--read-only", "extra"}, std::nullopt},
      {{"--Read-Only"}, std::nullopt},
      {{"read-only"}, std::nullopt},
      {{""}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string label = c.flags.join(' ').toStdString();
    if (c.access) {
      EXPECT_EQ(parseAccessFlags(c.flags), *c.access) << label;
      continue;
    }
    try {
      (void)parseAccessFlags(c.flags);
      ADD_FAILURE() << "accepted " << label;
    } catch (const engine::BackendError& e) {
      EXPECT_EQ(e, engine::BackendError(
                       "Choose --read-only, --propose-only, or omit the flag "
                       "for read/write.",
                       0))
          << label;
    }
  }
}

TEST(AgentAccess, ClientConfigStartsThisExecutable) {
  const QString self =
      QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  ASSERT_TRUE(self.startsWith('/'));
  const QByteArray proposeOnly = mcpClientConfig(AgentAccess::proposeOnly);
  // The whole text is compared, which pins the indent of two, the missing final line feed and the
  // sorted keys: "args" comes first although the code adds "command" first.
  EXPECT_EQ(proposeOnly.toStdString(),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"orvanta\": {\n"
            "      \"args\": [\n"
            "        \"--mcp\",\n"
            "        \"--propose-only\"\n"
            "      ],\n"
            "      \"command\": \"" +
                self.toStdString() +
                "\"\n"
                "    }\n"
                "  }\n"
                "}");
  const QByteArray readWrite = mcpClientConfig(AgentAccess::readWrite);
  EXPECT_TRUE(readWrite.contains("\"args\": [\n        \"--mcp\"\n      ]"))
      << readWrite.toStdString();
}

// A known name beats the title after trimming and case folding, so " CLAUDE-code " with title "x"
// gives "Claude Code". For other names a usable title wins, and a title that is blank or holds a
// control character falls back to the name.
TEST(ClientIdentity, KnownNamesTitlesAndCleaning) {
  using Text = std::optional<std::string_view>;
  // The two lengths stand on either side of the limit: the longer name is refused, not cut.
  const std::string name200(200, 'n');
  const std::string name201(201, 'n');
  const struct {
    Text name;
    Text title;
    std::optional<std::string> identity;
  } cases[] = {
      {" CLAUDE-code ", "x", "Claude Code"},
      {"Codex-MCP-Client", std::nullopt, "Codex"},
      {"openai-mcp", "Something Else", "ChatGPT"},
      {"my-bot", "My Bot", "My Bot"},
      {"my-bot", "a\tb", "my-bot"},
      {"my-bot", "  ", "my-bot"},
      {"  my-bot\n", std::nullopt, "my-bot"},
      {"   ", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, " Helper ", "Helper"},
      {name201, std::nullopt, std::nullopt},
      {name200, std::nullopt, name200},
      {"bot\u2028", std::nullopt, "bot"},  // trimmed as a line break
      {"b\u2028ot", std::nullopt, std::nullopt},
      {"b\u0085ot", std::nullopt, std::nullopt},
      {"b\u007fot", "t\u009ft", std::nullopt},
      {"b\u00a0ot", std::nullopt, "b\u00a0ot"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clientIdentity(c.name, c.title), c.identity)
        << std::string(c.name.value_or("(none)")) << " / "
        << std::string(c.title.value_or("(none)"));
  }
  // Scalars count, not bytes or characters.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\u00e9";
  EXPECT_EQ(cleanedClientText(accents), accents);
  EXPECT_EQ(cleanedClientText(accents + "\u00e9"), std::nullopt);
}

TEST(ClientIdentity, ControlCharacters) {
  EXPECT_FALSE(containsControlCharacters(""));
  // These three code points lie just outside the refused ranges, which end at U+009F and cover
  // U+2028 and U+2029.
  EXPECT_FALSE(containsControlCharacters("plain text \u00a0\u2027\u202a"));
  for (const char* text : {"\x01", "a\x1f", "\x7f", "\u0080", "\u009f",
                           "\u2028", "\u2029", "tab\there"}) {
    EXPECT_TRUE(containsControlCharacters(text)) << text;
  }
}

}  // namespace
}  // namespace orvanta::agent
