/*
 * Supplies the fixed texts of the Agents page and carries out its two copy actions. Each action
 * asks an injected source for its content, writes the clipboard and then records in copied_ which
 * content was put there last. Both button titles are derived from that one value, so at most one
 * of them reports a copy. Choosing another level clears it, and changed() is emitted only after
 * the state has been updated, so a listener reads the new titles.
 */
#include "agent/agents_page.h"

#include <utility>

#include "core/errors.h"
#include "core/paths.h"
#include "workspace/menu_commands.h"

namespace orvanta::agent {

QString todayCommand(const QString& executablePath) {
  QString escaped = executablePath;
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and opens the string again: /A'B becomes '/A'\''B'.
  escaped.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + escaped + QStringLiteral("' --cli view today");
}

QString accessLabel(AgentAccess access) {
  switch (access) {
    case AgentAccess::readOnly:
      return QStringLiteral("Read Only");
    case AgentAccess::proposeOnly:
      return QStringLiteral("Propose");
    case AgentAccess::readWrite:
      return QStringLiteral("Read & Write");
  }
  return {};
}

QString accessText(AgentAccess access) {
  switch (access) {
    case AgentAccess::readOnly:
      return QStringLiteral(
          "This connection can search and read your lists. It cannot change "
          "them.");
    case AgentAccess::proposeOnly:
      return QStringLiteral(
          "This connection can read tasks and leave suggestions in Inbox for "
          "your approval.");
    case AgentAccess::readWrite:
      return QStringLiteral(
          "This connection can read, create and change tasks. Only give it "
          "to an assistant you trust.");
  }
  return {};
}

AgentsPage::AgentsPage(core::Clipboard& clipboard, ConfigSource config,
                       ExecutableSource executable, QObject* parent)
    : QObject(parent),
      clipboard_(clipboard),
      config_(std::move(config)),
      executable_(std::move(executable)) {}

std::optional<QString> AgentsPage::runningExecutable() {
  try {
    return core::selfExecutable();
  } catch (const core::Error&) {
    return std::nullopt;
  }
}

QString AgentsPage::connectHeader() {
  return QStringLiteral("Connect an AI assistant");
}

QString AgentsPage::accessTitle() { return QStringLiteral("Access"); }

QString AgentsPage::guideLinkTitle() {
  return QStringLiteral("Connection guide");
}

QString AgentsPage::guideLinkAddress() {
  // The last Help link is the guide's section on agents.
  return QString::fromStdString(workspace::helpLinks().back());
}

QString AgentsPage::caption() {
  return QStringLiteral(
      "Changing this option affects the configuration you copy next. Replace "
      "the old configuration in your assistant to change its access.");
}

QString AgentsPage::terminalHeader() { return QStringLiteral("Terminal"); }

void AgentsPage::setAccess(AgentAccess access) {
  if (access == access_) return;
  access_ = access;
  // The clipboard still holds the configuration of the previous level, so the button must stop
  // reporting it as copied. The fields are set directly so that one signal covers both changes.
  copied_.reset();
  emit changed();
}

QString AgentsPage::mcpButtonTitle() const {
  return copied_ == Copied::kMcp ? QStringLiteral("Configuration Copied")
                                 : QStringLiteral("Copy MCP Configuration");
}

QString AgentsPage::todayButtonTitle() const {
  return copied_ == Copied::kCli ? QStringLiteral("Command Copied")
                                 : QStringLiteral("Copy Today Command");
}

std::optional<QString> AgentsPage::copyMcpConfiguration() {
  QByteArray config;
  try {
    // The configuration is built before the clipboard is touched, so a failure here has nothing to
    // undo.
    config = config_(access_);
  } catch (const core::Error& error) {
    return error.description();
  }
  // Invalid UTF-8 becomes replacement characters.
  clipboard_.writeText(QString::fromUtf8(config));
  setCopied(Copied::kMcp);
  return std::nullopt;
}

void AgentsPage::copyTodayCommand() {
  const std::optional<QString> executable = executable_();
  if (!executable) return;
  clipboard_.writeText(todayCommand(*executable));
  setCopied(Copied::kCli);
}

void AgentsPage::setCopied(std::optional<Copied> copied) {
  // A repeated copy of the same kind writes the clipboard again but emits no second signal.
  if (copied == copied_) return;
  copied_ = copied;
  emit changed();
}

}  // namespace orvanta::agent
