#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>

namespace orvanta::agent {

// What an agent connection may do, fixed for the life of the server.
enum class AgentAccess { readOnly, proposeOnly, readWrite };

// Every level, in this order.
inline constexpr std::array<AgentAccess, 3> kAllAgentAccesses = {
    AgentAccess::readOnly, AgentAccess::proposeOnly, AgentAccess::readWrite};

// "read-only", "propose-only" or "read-write".
[[nodiscard]] QString rawValue(AgentAccess access);

// The program arguments that start a server of `access`: "--mcp", then the
// level's flag (read-write has none).
[[nodiscard]] QStringList mcpArguments(AgentAccess access);

// The level named by the arguments after "--mcp" (or after the mcp-config
// command): none, "--read-only" alone or "--propose-only" alone. Anything
// else throws engine::BackendError.
[[nodiscard]] AgentAccess parseAccessFlags(const QStringList& arguments);

// The entry that registers this executable as an agent tool server of
// `access` in a client's configuration: {"mcpServers": {"orvanta":
// {"command", "args"}}}, pretty, keys sorted, "/" unescaped, no final line
// feed. The command is the running executable's absolute path; throws
// engine::BackendError when it cannot be read.
[[nodiscard]] QByteArray mcpClientConfig(AgentAccess access);

}  // namespace orvanta::agent
