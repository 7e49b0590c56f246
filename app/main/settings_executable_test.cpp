// The settings command of the built program, over a configuration folder of
// its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <string>

#include "core/defaults.h"

namespace orvanta::main {
namespace {

// The status stays -1 when the program does not end normally, so a check for 0 or 1 then fails.
struct SettingsRun {
  int status = -1;
  nlohmann::json document;
  QByteArray output;
};

// Each test gets a temporary home with a library that holds only its meta line, and runs the real
// executable against it. Defaults and the autostart entry land in that home, not in the user's
// own.
class SettingsExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running.
    ASSERT_TRUE(home_.isValid());
    const QString folder = home_.filePath(".local/share/Orvanta/Lists");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile library(folder + "/tasks.jsonl");
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.write("{\"type\":\"meta\",\"version\":2}\n");
  }

  [[nodiscard]] QString configHome() const { return home_.filePath("config"); }
  [[nodiscard]] QString autostartEntry() const {
    return configHome() + "/autostart/org.orvanta.Orvanta.desktop";
  }

  SettingsRun settings(const QStringList& words) const {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Values inherited from the developer's session could lead the program away from the temporary
    // home.
    for (const char* name :
         {"XDG_DATA_HOME", "ZORVIL_DIR", "ZORVIL_FILE", "ZORVIL_ARCHIVE"}) {
      env.remove(QString::fromLatin1(name));
    }
    env.insert("HOME", home_.path());
    env.insert("XDG_CONFIG_HOME", configHome());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ORVANTA_EXECUTABLE),
                  QStringList{"--cli", "settings"} + words);
    SettingsRun result;
    // The wait is limited to 20 seconds, so a hanging program fails the test instead of stalling
    // it.
    if (!process.waitForFinished(20000) ||
        process.exitStatus() != QProcess::NormalExit) {
      ADD_FAILURE() << "did not end normally";
      return result;
    }
    result.status = process.exitCode();
    result.output = process.readAllStandardOutput();
    // With exceptions off, output that is not JSON gives a discarded value, and the raw output is
    // kept for the failure message.
    result.document =
        nlohmann::json::parse(result.output.toStdString(), nullptr, false);
    return result;
  }

  QTemporaryDir home_;
};

TEST_F(SettingsExecutable, OpenAtLoginWritesAndRemovesTheAutostartEntry) {
  const SettingsRun on = settings({"set", "openAtLogin", "true"});
  ASSERT_EQ(on.status, 0) << on.output.toStdString();
  EXPECT_TRUE(on.output.endsWith("}\n"));
  EXPECT_EQ(on.document["settings"]["openAtLogin"], true);
  EXPECT_EQ(on.document["loginApprovalNeeded"], false);

  QFile entry(autostartEntry());
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QByteArray text = entry.readAll();
  // The Exec line is expected to hold the resolved path, without symbolic links.
  const QString program =
      QFileInfo(QStringLiteral(ORVANTA_EXECUTABLE)).canonicalFilePath();
  EXPECT_TRUE(text.contains("\nExec=" + program.toUtf8() + "\n"))
      << text.toStdString();
  QProcess validate;
  // Both channels are merged, so the empty-output check below covers warnings as well as errors.
  validate.setProcessChannelMode(QProcess::MergedChannels);
  validate.start(QStandardPaths::findExecutable("desktop-file-validate"),
                 {autostartEntry()});
  ASSERT_TRUE(validate.waitForFinished(20000));
  EXPECT_EQ(validate.exitCode(), 0);
  EXPECT_EQ(validate.readAll().trimmed(), "");

  // A separate run reports the setting, so it has to come from what the first run left behind and
  // not from memory.
  EXPECT_EQ(settings({}).document["settings"]["openAtLogin"], true);
  const SettingsRun off = settings({"set", "openAtLogin", "false"});
  ASSERT_EQ(off.status, 0);
  EXPECT_EQ(off.document["settings"]["openAtLogin"], false);
  EXPECT_FALSE(QFileInfo::exists(autostartEntry()));
}

TEST_F(SettingsExecutable, SharesTheDefaultsFileWithTheApp) {
  {
    // The inner scope ends this object before the program starts and reads the same file.
    core::SettingsDefaults defaults(configHome() + "/Orvanta/Orvanta.conf");
    defaults.setText("density", "roomy");
  }
  const SettingsRun report = settings({});
  ASSERT_EQ(report.status, 0);
  EXPECT_EQ(report.document["settings"]["density"], "roomy");

  ASSERT_EQ(settings({"set", "textSize", "115"}).status, 0);
  ASSERT_EQ(settings({"set", "showBadges", "false"}).status, 0);
  // Opened only after both runs, to read what they wrote.
  core::SettingsDefaults defaults(configHome() + "/Orvanta/Orvanta.conf");
  EXPECT_EQ(defaults.textValue("textSize"), "115");
  EXPECT_EQ(defaults.boolValue("showBadges"), false);

  // 115 was accepted above while 120 is refused: status 1, with the error as JSON on standard
  // output.
  const SettingsRun refused = settings({"set", "textSize", "120"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.document,
            nlohmann::json({{"error",
                             "Unsupported preference or value. Use settings "
                             "for names and choices."}}));
  EXPECT_EQ(
      settings({"show"}).document,
      nlohmann::json({{"error", "Use settings or settings set KEY VALUE."}}));
  // A fresh object reads the file again, showing that the refused 120 did not replace 115.
  EXPECT_EQ(core::SettingsDefaults(configHome() + "/Orvanta/Orvanta.conf")
                .textValue("textSize"),
            "115");
}

}  // namespace
}  // namespace orvanta::main
