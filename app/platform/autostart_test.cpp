/*
 * Checks the login item against a real file system: a fixture points XDG_CONFIG_HOME at a
 * temporary folder, and LoginItem writes, reads and removes its entry below it. One test compares
 * the escaped Exec line byte for byte and has desktop-file-validate judge the whole file. The
 * others overwrite the entry by hand, block its folder or damage its bytes, then ask status() what
 * it makes of the result. The last test only computes a path and touches no file.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "system/login_item.h"
#include "testing/byte_damage.h"

namespace orvanta::platform {
namespace {

using system::LoginItemStatus;

// desktop-file-validate's verdict on the file: empty when it accepts it,
// else what it printed.
std::string validationProblems(const QString& path) {
  // Each way of failing comes back as text, so comparing with "" fails and prints the reason. A
  // missing validator therefore fails the test instead of skipping it.
  const QString validate =
      QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  if (validate.isEmpty()) return "desktop-file-validate is not installed";
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(validate, {path});
  if (!process.waitForFinished(20000)) return "desktop-file-validate hung";
  const QByteArray output = process.readAll();
  // Output counts as a problem even when the exit code is 0, so mere warnings are caught too.
  if (process.exitCode() != 0 || !output.trimmed().isEmpty()) {
    return output.isEmpty() ? "refused" : output.toStdString();
  }
  return {};
}

// Gives the first Exec value with its escapes still in place. Empty stands both for an unreadable
// file and for one without such a line.
QByteArray execLine(const QString& entryPath) {
  QFile file(entryPath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith("Exec=")) return line.sliced(5);
  }
  return {};
}

// Each test gets a new fixture, so no entry carries over, and the folder goes away with `config`.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config.isValid());
    environment.insert("HOME", "/nonexistent-home");
    environment.insert("XDG_CONFIG_HOME", config.path());
  }
  [[nodiscard]] QString entry() const {
    return config.filePath("autostart/org.orvanta.Orvanta.desktop");
  }

  QTemporaryDir config;
  QProcessEnvironment environment;
};

TEST_F(AutostartTest, TheEntryStartsTheProgramAndPassesValidation) {
  // Pairs of a program path and the bytes expected after "Exec=". Two escapes stack up: a quote
  // becomes \" inside the argument, then its backslash is doubled, so the file holds \\". A
  // backslash in the path becomes two, then four, which takes eight in a C++ literal. An
  // apostrophe forces quotes but gets no escape, and a percent sign is doubled without forcing
  // quotes.
  const std::vector<std::pair<QString, QByteArray>> cases = {
      {"/usr/bin/Orvanta", "/usr/bin/Orvanta"},
      {"/opt/My Apps/Orvanta", "\"/opt/My Apps/Orvanta\""},
      {"/home/o'neil/bin/Orvanta", "\"/home/o'neil/bin/Orvanta\""},
      {"/tmp/a\"b/$HOME/`x`/Orvanta",
       "\"/tmp/a\\\\\"b/\\\\$HOME/\\\\`x\\\\`/Orvanta\""},
      {"/tmp/back\\slash/Orvanta", "\"/tmp/back\\\\\\\\slash/Orvanta\""},
      {"/tmp/100%/Orvanta", "/tmp/100%%/Orvanta"},
      {"/tmp/été/Orvanta", "/tmp/été/Orvanta"},
  };
  // All cases share one entry path, so each registration also has to replace the entry of the case
  // before.
  for (const auto& [program, exec] : cases) {
    const std::string label = program.toStdString();
    LoginItem item(environment, program);
    EXPECT_EQ(item.entryPath(), entry());
    ASSERT_NO_THROW(item.registerItem()) << label;
    EXPECT_EQ(item.status(), LoginItemStatus::kEnabled) << label;
    EXPECT_EQ(execLine(entry()), exec) << label;
    EXPECT_EQ(validationProblems(entry()), "") << label;
  }
  // The line feed is byte 0x0a, below the 0x20 limit, so it throws before any text is built.
  EXPECT_THROW((void)desktopExecArgument("/tmp/line\nbreak/Orvanta"),
               core::Error);
}

TEST_F(AutostartTest, StatusFollowsTheEntryAndItsHiddenKey) {
  LoginItem item(environment, "/usr/bin/Orvanta");
  EXPECT_EQ(item.status(), LoginItemStatus::kNotRegistered);
  // Removing what is not there is no error.
  EXPECT_NO_THROW(item.unregisterItem());
  item.registerItem();
  EXPECT_EQ(item.status(), LoginItemStatus::kEnabled);

  // Blanks around the equals sign are trimmed before comparing. An empty file still counts as
  // enabled, because the file exists and nothing in it says Hidden=true.
  const std::vector<std::pair<QByteArray, LoginItemStatus>> cases = {
      {"[Desktop Entry]\nHidden = true\n", LoginItemStatus::kNotRegistered},
      {"[Desktop Entry]\nHidden=false\n", LoginItemStatus::kEnabled},
      // Only the main group counts.
      {"[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n",
       LoginItemStatus::kEnabled},
      {"", LoginItemStatus::kEnabled},
      {"[Desktop Entry]\nExec=x\nHidden=true\n",
       LoginItemStatus::kNotRegistered},
  };
  for (const auto& [text, status] : cases) {
    QFile file(entry());
    // The folder is there because registerItem made it above; opening a QFile does not create
    // folders.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    EXPECT_EQ(item.status(), status) << text.toStdString();
  }
  // Turning it on again replaces a hidden entry.
  system::setOpenAtLogin(item, true);
  // The last case left Hidden=true and Exec=x behind, so both checks hold only if the file was
  // written anew.
  EXPECT_EQ(item.status(), LoginItemStatus::kEnabled);
  EXPECT_EQ(execLine(entry()), "/usr/bin/Orvanta");
  system::setOpenAtLogin(item, false);
  EXPECT_FALSE(QFileInfo::exists(entry()));
  EXPECT_EQ(item.status(), LoginItemStatus::kNotRegistered);
}

TEST_F(AutostartTest, AFailedWriteIsAnErrorAndLeavesItOff) {
  // A plain file sits where the autostart folder belongs, so the folder cannot be made and the
  // entry path cannot be read either.
  QFile blocker(config.filePath("autostart"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  LoginItem item(environment, "/usr/bin/Orvanta");
  EXPECT_THROW(item.registerItem(), core::Error);
  EXPECT_EQ(item.status(), LoginItemStatus::kNotRegistered);
}

TEST_F(AutostartTest, DamagedEntriesReadAsOnOrOff) {
  LoginItem item(environment, "/usr/bin/Orvanta");
  item.registerItem();
  QFile written(entry());
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // The entry has a single group, so the appended line lands in it and the undamaged text reads as
  // switched off.
  const QByteArray valid = written.readAll() + "Hidden=true\n";
  written.close();
  // The fixed seed gives the same sequence of random numbers on each run.
  std::mt19937 random(133);
  for (int round = 0; round < 120; ++round) {
    QByteArray damaged = valid;
    // Line breaks, group and key marks where they do not belong.
    if (round % 2 == 0) {
      // The position runs from 0 to size - 1, so the mark goes before an existing byte and never
      // at the very end.
      const auto at = static_cast<qsizetype>(random() % damaged.size());
      damaged.insert(at, "\n[="[random() % 3]);
    }
    orvanta::testing::damageBytes(damaged, random, 8);
    QFile file(entry());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(damaged);
    file.close();
    const LoginItemStatus status = item.status();
    // Either answer is right for damaged text; what matters is that status() returns one and does
    // not throw.
    EXPECT_TRUE(status == LoginItemStatus::kEnabled ||
                status == LoginItemStatus::kNotRegistered);
  }
}

TEST(AutostartPlace, FallsBackToTheHomesConfigFolder) {
  QProcessEnvironment environment;
  environment.insert("HOME", "/home/someone");
  // A relative XDG_CONFIG_HOME is invalid under the base directory rules, so the path has to come
  // from HOME.
  environment.insert("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(LoginItem(environment, "/usr/bin/Orvanta").entryPath(),
            "/home/someone/.config/autostart/org.orvanta.Orvanta.desktop");
}

}  // namespace
}  // namespace orvanta::platform
