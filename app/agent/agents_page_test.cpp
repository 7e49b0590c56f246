/*
 * Drives the Agents page through a fake clipboard and checks what each copy writes, which title
 * each button shows afterwards and what stays put when a source fails. The configuration and
 * executable sources are replaced by lambdas where a test needs a failure, odd bytes or a path of
 * its choice; the first test uses the real ones. Since both buttons share one copied state, the
 * tests follow it across a sequence of calls on the same page. The quoting is also tried on a real
 * shell.
 */
#include "agent/agents_page.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/backend_error.h"
#include "testing/fake_clipboard.h"

namespace orvanta::agent {
namespace {

using orvanta::testing::FakeClipboard;

// Exceptions are turned off, so text that is not JSON gives a discarded value instead of a parse
// error.
nlohmann::json clipboardJson(const FakeClipboard& clipboard) {
  return nlohmann::json::parse(clipboard.text().value_or("").toStdString(),
                               nullptr, false);
}

TEST(AgentsPage, CopiesTheConfigurationOfTheChosenLevel) {
  FakeClipboard clipboard;
  AgentsPage page(clipboard);
  int changes = 0;
  QObject::connect(&page, &AgentsPage::changed, [&changes] { ++changes; });
  EXPECT_EQ(page.access(), AgentAccess::proposeOnly);
  EXPECT_EQ(page.mcpButtonTitle(), "Copy MCP Configuration");

  EXPECT_EQ(page.copyMcpConfiguration(), std::nullopt);
  const nlohmann::json propose = clipboardJson(clipboard);
  EXPECT_EQ(propose["mcpServers"]["orvanta"]["args"],
            nlohmann::json({"--mcp", "--propose-only"}));
  EXPECT_EQ(propose["mcpServers"]["orvanta"]["command"],
            AgentsPage::runningExecutable()->toStdString());
  EXPECT_EQ(page.copied(), AgentsPage::Copied::kMcp);
  EXPECT_EQ(page.mcpButtonTitle(), "Configuration Copied");
  EXPECT_EQ(page.todayButtonTitle(), "Copy Today Command");
  // The same level again keeps the title.
  page.setAccess(AgentAccess::proposeOnly);
  EXPECT_EQ(page.mcpButtonTitle(), "Configuration Copied");

  page.setAccess(AgentAccess::readWrite);
  EXPECT_EQ(page.copied(), std::nullopt);
  EXPECT_EQ(page.mcpButtonTitle(), "Copy MCP Configuration");
  EXPECT_EQ(page.copyMcpConfiguration(), std::nullopt);
  EXPECT_EQ(clipboardJson(clipboard)["mcpServers"]["orvanta"]["args"],
            nlohmann::json({"--mcp"}));
  // One signal for each real change: the first copy, the switch to readWrite and the second copy.
  // Choosing the level already set adds none.
  EXPECT_EQ(changes, 3);
  // Each copy replaces what the clipboard held.
  EXPECT_EQ(clipboard.events.size(), 2u);
}

TEST(AgentsPage, AFailedConfigurationLeavesEverythingAsItWas) {
  FakeClipboard clipboard;
  AgentsPage page(
      clipboard,
      [](AgentAccess) -> QByteArray {
        throw engine::BackendError(
            QStringLiteral("Orvanta is missing its executable."), 0);
      },
      [] { return std::optional<QString>("/usr/bin/Orvanta"); });
  // A successful copy first gives the page a state to lose: the failed copy must leave both the
  // written command and kCli in place.
  page.copyTodayCommand();
  const std::vector<FakeClipboard::Event> before = clipboard.events;
  EXPECT_EQ(page.copyMcpConfiguration(), "Orvanta is missing its executable.");
  EXPECT_EQ(clipboard.events, before);
  EXPECT_EQ(page.copied(), AgentsPage::Copied::kCli);
}

TEST(AgentsPage, InvalidUtf8IsCopiedAsReplacementCharacters) {
  FakeClipboard clipboard;
  // The byte 0xFF cannot occur in valid UTF-8; the page converts it to U+FFFD and still reports
  // success.
  AgentsPage page(clipboard,
                  [](AgentAccess) { return QByteArray("{\"a\":\"\xff\"}"); });
  EXPECT_EQ(page.copyMcpConfiguration(), std::nullopt);
  EXPECT_EQ(clipboard.text(), QString::fromUtf8("{\"a\":\"\uFFFD\"}"));
}

TEST(AgentsPage, TheTodayCommandReadsBackAsThePath) {
  FakeClipboard clipboard;
  std::optional<QString> executable = QStringLiteral("/A'B");
  // The lambda holds a reference, so the reset further down changes what the page is told on its
  // next copy.
  AgentsPage page(clipboard, mcpClientConfig,
                  [&executable] { return executable; });
  page.copyTodayCommand();
  EXPECT_EQ(clipboard.text(), "'/A'\\''B' --cli view today");
  EXPECT_EQ(page.todayButtonTitle(), "Command Copied");
  EXPECT_EQ(page.mcpButtonTitle(), "Copy MCP Configuration");
  EXPECT_EQ(page.copyMcpConfiguration(), std::nullopt);
  EXPECT_EQ(page.todayButtonTitle(), "Copy Today Command");

  // No executable: nothing happens.
  executable.reset();
  const std::size_t writes = clipboard.events.size();
  page.copyTodayCommand();
  EXPECT_EQ(clipboard.events.size(), writes);
  EXPECT_EQ(page.copied(), AgentsPage::Copied::kMcp);

  // A POSIX shell gives each path back as one word, unchanged.
  for (const QString& path :
       {QStringLiteral("/A'B"), QStringLiteral("/a b/'it''s'/$HOME/`x`\\n"),
        QStringLiteral("''")}) {
    const QString command = todayCommand(path);
    ASSERT_TRUE(command.endsWith(" --cli view today"));
    QProcess shell;
    // chopped(17) removes " --cli view today", which has 17 characters, and leaves the quoted
    // path. printf repeats %s for further arguments without a separator, so a path split at its
    // space would come back without it.
    shell.start("/bin/sh", {"-c", "printf %s " + command.chopped(17)});
    ASSERT_TRUE(shell.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), path)
        << path.toStdString();
  }
}

TEST(AgentsPage, EachLevelHasItsLabelAndText) {
  std::vector<std::string> labels;
  for (const AgentAccess access : kAllAgentAccesses) {
    labels.push_back(accessLabel(access).toStdString());
    EXPECT_FALSE(accessText(access).isEmpty());
  }
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Read Only", "Propose", "Read & Write"}));
  EXPECT_TRUE(AgentsPage::guideLinkAddress().endsWith("/guide/#agents"));
  EXPECT_EQ(accessText(AgentAccess::proposeOnly),
            "This connection can read tasks and leave suggestions in Inbox "
            "for your approval.");
}

}  // namespace
}  // namespace orvanta::agent
