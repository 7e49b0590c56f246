/*
 * Checks the folder rules against made-up environments and the engine lookup against a temporary
 * directory tree. The lookup test is one sequence: its steps change the same bin/zorvil-api and
 * ask again, so their order matters.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace orvanta::core {
namespace {

QProcessEnvironment environment(
    std::initializer_list<std::pair<QString, QString>> variables) {
  QProcessEnvironment env;
  for (const auto& [name, value] : variables) env.insert(name, value);
  return env;
}

QString passwordHome() { return QFile::decodeName(getpwuid(getuid())->pw_dir); }

// An XDG folder with a trailing slash must come out without a doubled one, and an empty HOME must
// act like an absent one.
TEST(Paths, HomeAndAppFolders) {
  const struct {
    QProcessEnvironment env;
    QString home, data, config;
  } cases[] = {
      {environment({{"HOME", "/home/ann"}}), "/home/ann",
       "/home/ann/.local/share/Orvanta", "/home/ann/.config/Orvanta"},
      {environment({{"HOME", "/home/ann"},
                    {"XDG_DATA_HOME", "/data/"},
                    {"XDG_CONFIG_HOME", "/conf"}}),
       "/home/ann", "/data/Orvanta", "/conf/Orvanta"},
      // Empty and relative XDG folders do not count.
      {environment({{"HOME", "/home/ann"},
                    {"XDG_DATA_HOME", ""},
                    {"XDG_CONFIG_HOME", "relative/conf"}}),
       "/home/ann", "/home/ann/.local/share/Orvanta",
       "/home/ann/.config/Orvanta"},
      {environment({{"HOME", ""}}), passwordHome(),
       passwordHome() + "/.local/share/Orvanta",
       passwordHome() + "/.config/Orvanta"},
      {environment({}), passwordHome(),
       passwordHome() + "/.local/share/Orvanta",
       passwordHome() + "/.config/Orvanta"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(homeDir(c.env), c.home);
    EXPECT_EQ(appDataDir(c.env), c.data);
    EXPECT_EQ(configDir(c.env), c.config);
  }
}

TEST(Paths, EngineBesideTheExecutableElseUnderLibexec) {
  QTemporaryDir root;
  ASSERT_TRUE(QDir(root.path()).mkpath("bin"));
  const QString self = root.filePath("bin/Orvanta");
  const QString sibling = root.filePath("bin/zorvil-api");
  const QString libexec = root.filePath("libexec/orvanta/zorvil-api");

  // Nothing exists at either place yet: the libexec path is the answer without being checked. No
  // file is made at `self` either, as only its folder counts.
  EXPECT_EQ(engineExecutable(self), libexec);

  QFile engine(sibling);
  ASSERT_TRUE(engine.open(QIODevice::WriteOnly));
  engine.close();
  EXPECT_EQ(engineExecutable(self), libexec);  // not executable

  engine.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  EXPECT_EQ(engineExecutable(self), sibling);

  ASSERT_TRUE(QFile::remove(sibling));
  // Folders normally carry execute permission, so this case holds only because the lookup also
  // asks for a regular file. The file of the same name has to go first.
  ASSERT_TRUE(QDir(root.path()).mkpath("bin/zorvil-api"));
  EXPECT_EQ(engineExecutable(self), libexec);  // a folder is no program
}

TEST(Paths, EngineOfTheRunningProgram) {
  // Qt resolves the link here, so the expected path does not come from selfExecutable() itself.
  const QString self = QFile::symLinkTarget("/proc/self/exe");
  EXPECT_EQ(engineExecutable(), engineExecutable(self));
}

}  // namespace
}  // namespace orvanta::core
