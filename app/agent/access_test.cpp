#include "agent/access.h"

#include <gtest/gtest.h>

#include <optional>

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

}  // namespace
}  // namespace orvanta::agent
