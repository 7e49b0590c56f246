#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "agent/access.h"
#include "core/clipboard.h"

// What the Settings window's Agents page shows and does: the access level
// of the configuration it copies, the level's text, and the two copy
// buttons sharing one "copied" state. Main thread; the clipboard must
// outlive the page.
namespace orvanta::agent {

// "'" + path with every "'" written '\'' + "' --cli view today": a POSIX
// shell reads the path back unchanged.
[[nodiscard]] QString todayCommand(const QString& executablePath);

// "Read Only", "Propose", "Read & Write".
[[nodiscard]] QString accessLabel(AgentAccess access);
// What a connection of `access` may do, one sentence.
[[nodiscard]] QString accessText(AgentAccess access);

class AgentsPage final : public QObject {
  Q_OBJECT

 public:
  enum class Copied { kMcp, kCli };

  // Builds the configuration for a level; throws core::Error.
  using ConfigSource = std::function<QByteArray(AgentAccess)>;
  // The running executable's path; none when it cannot be read.
  using ExecutableSource = std::function<std::optional<QString>()>;

  explicit AgentsPage(core::Clipboard& clipboard,
                      ConfigSource config = mcpClientConfig,
                      ExecutableSource executable = runningExecutable,
                      QObject* parent = nullptr);

  // /proc/self/exe resolved; none when it cannot be read.
  [[nodiscard]] static std::optional<QString> runningExecutable();

  [[nodiscard]] static QString connectHeader();   // "Connect an AI assistant"
  [[nodiscard]] static QString accessTitle();     // "Access"
  [[nodiscard]] static QString guideLinkTitle();  // "Connection guide"
  // The user guide's agents section on this build's help site.
  [[nodiscard]] static QString guideLinkAddress();
  [[nodiscard]] static QString caption();         // "Changing this option ..."
  [[nodiscard]] static QString terminalHeader();  // "Terminal"

  [[nodiscard]] AgentAccess access() const { return access_; }
  // A different level clears copied.
  void setAccess(AgentAccess access);
  [[nodiscard]] std::optional<Copied> copied() const { return copied_; }

  // "Configuration Copied" after a copy, else "Copy MCP Configuration".
  [[nodiscard]] QString mcpButtonTitle() const;
  // "Command Copied" after a copy, else "Copy Today Command".
  [[nodiscard]] QString todayButtonTitle() const;

  // Puts the configuration of access() on the clipboard. Answers the
  // failure's message for the window's alert (clipboard and copied
  // unchanged), else none.
  [[nodiscard]] std::optional<QString> copyMcpConfiguration();
  // Puts todayCommand() on the clipboard; nothing without an executable.
  void copyTodayCommand();

 signals:
  // access() or copied() changed.
  void changed();

 private:
  void setCopied(std::optional<Copied> copied);

  core::Clipboard& clipboard_;
  ConfigSource config_;
  ExecutableSource executable_;
  AgentAccess access_ = AgentAccess::proposeOnly;
  std::optional<Copied> copied_;
};

}  // namespace orvanta::agent
