#include "agent/access.h"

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
    if (launch == mcpArguments(access)) return access;
  }
  throw engine::BackendError(
      QStringLiteral("Choose --read-only, --propose-only, or omit the flag "
                     "for read/write."),
      0);
}

}  // namespace orvanta::agent
