/*
 * Turns an access level into the arguments that start a server, reads such arguments back into a
 * level, and builds the client configuration that carries them. mcpArguments() holds the one
 * spelling of each argument list: parseAccessFlags() compares with its output and
 * mcpClientConfig() embeds it, so what a configuration starts is what the parser accepts.
 */
#include "agent/access.h"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/json.h"
#include "engine/backend_error.h"

namespace orvanta::agent {

QString rawValue(AgentAccess access) {
  switch (access) {
    case AgentAccess::readOnly:
      return QStringLiteral("read-only");
    case AgentAccess::proposeOnly:
      return QStringLiteral("propose-only");
    case AgentAccess::readWrite:
      return QStringLiteral("read-write");
  }
  return {};
}

QStringList mcpArguments(AgentAccess access) {
  QStringList arguments{QStringLiteral("--mcp")};
  if (access != AgentAccess::readWrite) {
    arguments << QStringLiteral("--") + rawValue(access);
  }
  return arguments;
}

AgentAccess parseAccessFlags(const QStringList& arguments) {
  // The whole list decides: only the launch arguments of a level match.
  const QStringList launch = QStringList{QStringLiteral("--mcp")} + arguments;
  for (const AgentAccess access : kAllAgentAccesses) {
    // Comparing whole lists makes order, case and repeats count. With no arguments the list is
    // "--mcp" alone, which matches readWrite.
    if (launch == mcpArguments(access)) return access;
  }
  throw engine::BackendError(
      QStringLiteral("Choose --read-only, --propose-only, or omit the flag "
                     "for read/write."),
      0);
}

namespace {

// The target of /proc/self/exe, empty when it cannot be read.
std::string executablePath() {
  std::string path(256, '\0');
  for (;;) {
    // readlink does not report a cut, so a result that fills the buffer is doubtful: 255 bytes in
    // 256 are taken, 256 lead to a retry with 512.
    const ssize_t size = readlink("/proc/self/exe", path.data(), path.size());
    if (size < 0) return {};
    if (static_cast<std::size_t>(size) < path.size()) {
      path.resize(static_cast<std::size_t>(size));
      return path;
    }
    // Possibly cut: try again with more room.
    path.resize(path.size() * 2);
  }
}

}  // namespace

QByteArray mcpClientConfig(AgentAccess access) {
  const std::string command = executablePath();
  if (command.empty() || command.front() != '/') {
    throw engine::BackendError(
        QStringLiteral("Orvanta is missing its executable."), 0);
  }
  auto args = nlohmann::ordered_json::array();
  for (const QString& argument : mcpArguments(access)) {
    args.push_back(argument.toStdString());
  }
  const nlohmann::ordered_json entry = {
      {"mcpServers",
       {{"orvanta", {{"command", command}, {"args", std::move(args)}}}}}};
  return QByteArray::fromStdString(core::writeJson(
      entry, {.sortedKeys = true, .escapeSlashes = false, .pretty = true}));
}

}  // namespace orvanta::agent
