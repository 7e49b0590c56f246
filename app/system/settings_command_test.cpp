/*
 * Tests the settings command and the catalogue tables with the defaults and the login registration
 * held in memory. The fixture gives each test its own store and login item, and the tests that
 * loop over a table of cases make a new store for each case, so no case sees another's writes. The
 * checks compare the report, the stored values, the calls made on the login item and the errors
 * thrown.
 */
#include "system/settings_command.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/backend_error.h"
#include "system/login_item.h"
#include "system/settings_catalogue.h"

namespace orvanta::system {
namespace {

// A login registration in memory that counts its changes; `refusal` makes
// both changes fail.
class RecordingLoginItem final : public LoginItemService {
 public:
  // Tests set the starting state here directly; a change that succeeds overwrites it.
  LoginItemStatus current = LoginItemStatus::kNotRegistered;
  std::vector<std::string> calls;
  std::optional<QString> refusal;

  [[nodiscard]] LoginItemStatus status() const override { return current; }
  void registerItem() override {
    // Recorded before the refusal is tested, so a refused attempt still counts as a call while
    // `current` keeps its old value.
    calls.push_back("register");
    if (refusal) throw core::Error(*refusal);
    current = LoginItemStatus::kEnabled;
  }
  void unregisterItem() override {
    calls.push_back("unregister");
    if (refusal) throw core::Error(*refusal);
    current = LoginItemStatus::kNotRegistered;
  }
};

const QString kUsage =
    QStringLiteral("Use settings or settings set KEY VALUE.");
const QString kUnsupported = QStringLiteral(
    "Unsupported preference or value. Use settings for names and choices.");

// GoogleTest builds a new fixture for each test, so `defaults` and `login` carry nothing over. The
// helpers run the command on these two members: `settingsOf` for reports that should succeed,
// `failure` for arguments that should be refused.
class SettingsCommandTest : public ::testing::Test {
 protected:
  QByteArray run(const QStringList& arguments) {
    return runSettingsCommand(arguments, defaults, login);
  }
  // Keeps only the "settings" object of the report, so a test can compare single values without
  // the whole text. An error from the command passes through to the test.
  nlohmann::json settingsOf(const QStringList& arguments) {
    return nlohmann::json::parse(run(arguments).toStdString())["settings"];
  }
  // The message of the BackendError the command throws, or "no error".
  std::string failure(const QStringList& arguments) {
    // Only BackendError is caught; another exception type leaves the helper and fails the test.
    // "no error" equals neither expected message, so a command that wrongly succeeds fails the
    // comparison.
    try {
      (void)run(arguments);
    } catch (const engine::BackendError& error) {
      EXPECT_EQ(error.status(), 0);
      return error.message().toStdString();
    }
    return "no error";
  }

  core::MemoryDefaults defaults;
  RecordingLoginItem login;
};

TEST_F(SettingsCommandTest, ReportsTheDefaultsInOneSortedLine) {
  // The whole text is compared, so key order, spacing and value order all count. Object keys are
  // sorted, but arrays are not: textSize starts with its default "100", ahead of "85".
  EXPECT_EQ(
      run({}),
      "{\"choices\":{\"appearance\":[\"system\",\"light\",\"dark\"],"
      "\"density\":[\"regular\",\"compact\"],\"quickEntryShortcut\":[\"off\","
      "\"control-command-n\",\"control-command-j\",\"control-command-i\"],"
      "\"startList\":[\"last\",\"today\",\"inbox\",\"next\",\"upcoming\","
      "\"anytime\",\"projects\"],\"textSize\":[\"100\",\"85\",\"115\",\"130\","
      "\"150\",\"175\"]},\"loginApprovalNeeded\":false,\"settings\":{"
      "\"appearance\":\"system\",\"density\":\"regular\",\"openAtLogin\":false,"
      "\"quickEntryShortcut\":\"off\",\"showBadges\":true,\"showMetadata\":"
      "true,\"showQuickAdd\":true,\"showTaskAges\":false,\"startList\":"
      "\"last\",\"textSize\":\"100\"}}");
  // A plain report may read the login status but must not register or unregister.
  EXPECT_TRUE(login.calls.empty());
}

TEST_F(SettingsCommandTest, StoresOnlyCatalogueValuesInTheirOwnKind) {
  struct Case {
    QStringList arguments;
    std::optional<core::Defaults::Value> stored;  // none: refused
  };
  // The refused cases are near misses: a size not in the list, a sign before a valid number,
  // another letter case, a leading space, "0" and "yes" for a Boolean, and unknown keys.
  const std::vector<Case> cases = {
      {{"set", "textSize", "115"}, QStringLiteral("115")},
      {{"set", "textSize", "120"}, std::nullopt},
      {{"set", "textSize", "+115"}, std::nullopt},
      {{"set", "startList", "projects"}, QStringLiteral("projects")},
      {{"set", "startList", "someday"}, std::nullopt},
      {{"set", "appearance", "dark"}, QStringLiteral("dark")},
      {{"set", "appearance", "Dark"}, std::nullopt},
      {{"set", "appearance", " dark"}, std::nullopt},
      {{"set", "quickEntryShortcut", "control-command-j"},
       QStringLiteral("control-command-j")},
      {{"set", "showBadges", "false"}, false},
      {{"set", "showTaskAges", "true"}, true},
      {{"set", "showBadges", "0"}, std::nullopt},
      {{"set", "showBadges", "True"}, std::nullopt},
      {{"set", "showBadges", "yes"}, std::nullopt},
      {{"set", "colour", "dark"}, std::nullopt},
      {{"set", "showbadges", "false"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // With a new store for each case, the value found afterwards can come only from this command.
    core::MemoryDefaults fresh;
    const std::string label = c.arguments.join(' ').toStdString();
    const QString name = c.arguments[1];
    if (c.stored) {
      EXPECT_NO_THROW((void)runSettingsCommand(c.arguments, fresh, login))
          << label;
    } else {
      try {
        (void)runSettingsCommand(c.arguments, fresh, login);
        // Reached only if the command returned; the failure is recorded and the remaining cases
        // still run.
        ADD_FAILURE() << label << " was accepted";
      } catch (const engine::BackendError& error) {
        EXPECT_EQ(error.message(), kUnsupported) << label;
      }
    }
    // The comparison includes the kind: "false" for showBadges must be stored as a Boolean, not as
    // text. In a refused case both sides are none, which shows that nothing was stored.
    EXPECT_EQ(fresh.value(name), c.stored) << label;
  }
  // The cases share `login`, so one check at the end covers them all.
  EXPECT_TRUE(login.calls.empty());
}

TEST_F(SettingsCommandTest, OtherArgumentsAreRefusedWithTheUsage) {
  // Too few words, too many, "Set" in another case, and "set" in the wrong place. The last two
  // lists have three words, so they show that the count alone is not enough.
  for (const QStringList& arguments :
       {QStringList{"show"}, QStringList{"set"}, QStringList{"set", "density"},
        QStringList{"set", "density", "compact", "extra"},
        QStringList{"Set", "density", "compact"},
        QStringList{"density", "set", "compact"}}) {
    EXPECT_EQ(failure(arguments), kUsage.toStdString())
        << arguments.join(' ').toStdString();
  }
  // Several of the refused lists name density with a valid value, so this shows that a usage error
  // stores nothing.
  EXPECT_EQ(defaults.value("density"), std::nullopt);
}

TEST_F(SettingsCommandTest, ReportsStoredValuesAsTheyAre) {
  defaults.setText("density", "roomy");  // written by another tool
  defaults.setInt("textSize", 130);      // a number counts as its text
  // A double for a text setting is shown as its decimal text, although "2.5" is not an allowed
  // value.
  defaults.setDouble("startList", 2.5);
  defaults.setBool("appearance", true);     // another kind: the default
  defaults.setText("showBadges", "false");  // not a Boolean: the default
  defaults.setBool("showQuickAdd", false);
  // An empty argument list asks for the report alone, so nothing is changed before the stored
  // values are read.
  const nlohmann::json settings = settingsOf({});
  EXPECT_EQ(settings["density"], "roomy");
  EXPECT_EQ(settings["textSize"], "130");
  EXPECT_EQ(settings["startList"], "2.5");
  EXPECT_EQ(settings["appearance"], "system");
  EXPECT_EQ(settings["showBadges"], true);
  EXPECT_EQ(settings["showQuickAdd"], false);
  // Reporting corrects nothing.
  EXPECT_EQ(defaults.textValue("density"), "roomy");
}

TEST_F(SettingsCommandTest, OpenAtLoginFollowsTheRegistration) {
  struct Case {
    LoginItemStatus before;
    const char* value;
    // The exact calls expected, in order; an empty list means the state asked for already held.
    std::vector<std::string> calls;
    bool reportedOn;
    bool approvalNeeded;
  };
  // A registration that waits for approval counts as on: "true" makes no second call and the
  // report still says approval is needed, while "false" unregisters it. kNotFound is treated like
  // kNotRegistered.
  const std::vector<Case> cases = {
      {LoginItemStatus::kNotRegistered, "true", {"register"}, true, false},
      {LoginItemStatus::kNotFound, "true", {"register"}, true, false},
      {LoginItemStatus::kEnabled, "true", {}, true, false},
      {LoginItemStatus::kEnabled, "false", {"unregister"}, false, false},
      {LoginItemStatus::kRequiresApproval, "true", {}, true, true},
      {LoginItemStatus::kRequiresApproval,
       "false",
       {"unregister"},
       false,
       false},
      {LoginItemStatus::kNotRegistered, "false", {}, false, false},
      {LoginItemStatus::kNotFound, "false", {}, false, false},
  };
  for (const Case& c : cases) {
    // Built inside the loop so that `calls` starts empty for each case.
    RecordingLoginItem item;
    item.current = c.before;
    core::MemoryDefaults fresh;
    const auto report = nlohmann::json::parse(
        runSettingsCommand({"set", "openAtLogin", c.value}, fresh, item)
            .toStdString());
    const std::string label =
        std::to_string(static_cast<int>(c.before)) + " " + c.value;
    EXPECT_EQ(item.calls, c.calls) << label;
    // The report is made after the change. From kNotRegistered, "true" registers the item, its
    // status becomes kEnabled, and openAtLogin reads true.
    EXPECT_EQ(report["settings"]["openAtLogin"], c.reportedOn) << label;
    EXPECT_EQ(report["loginApprovalNeeded"], c.approvalNeeded) << label;
  }
}

TEST_F(SettingsCommandTest, ARefusedLoginChangeEndsWithoutAReport) {
  login.refusal = QStringLiteral("The autostart folder is read-only.");
  // The error comes from the login item and must arrive with the service's own text, not as one of
  // the command's messages.
  try {
    (void)run({"set", "openAtLogin", "true"});
    ADD_FAILURE() << "no error";
  } catch (const core::Error& error) {
    EXPECT_EQ(error.description(), *login.refusal);
  }
  // The refused registration left the state as it was.
  EXPECT_EQ(login.current, LoginItemStatus::kNotRegistered);
  // "1" is not an exact Boolean, so the command refuses it before it reaches the login item, and
  // `refusal` plays no part.
  EXPECT_EQ(failure({"set", "openAtLogin", "1"}), kUnsupported.toStdString());
}

TEST(SettingsCatalogue, ChoicesAndDefaultsAreTheTablesOrder) {
  QStringList keys;
  for (const SettingChoice& choice : settingChoices()) keys << choice.key;
  EXPECT_EQ(keys, QStringList({"quickEntryShortcut", "appearance", "startList",
                               "density", "textSize"}));
  ASSERT_NE(choicesFor("textSize"), nullptr);
  EXPECT_EQ(choicesFor("textSize")->front(), "100");
  // A Boolean key has no choices, just as the text key "density" has no Boolean default below; a
  // key belongs to one table only.
  EXPECT_EQ(choicesFor("showBadges"), nullptr);
  QStringList booleans;
  for (const auto& [key, value] : booleanDefaults()) booleans << key;
  EXPECT_EQ(booleans, QStringList({"showBadges", "showMetadata", "showTaskAges",
                                   "showQuickAdd"}));
  // The task-ages key sorts between its neighbours in the report.
  EXPECT_LT(QString("showQuickAdd"), QString(kTaskAgesKey));
  EXPECT_LT(QString(kTaskAgesKey), QString("startList"));
  // An optional that holds false differs from an empty one, which is what a key outside the table
  // gives.
  EXPECT_EQ(booleanDefault(kTaskAgesKey), false);
  EXPECT_EQ(booleanDefault("showMetadata"), true);
  EXPECT_EQ(booleanDefault("density"), std::nullopt);
}

TEST(SettingsCatalogue, AppearanceChoicesReadOnlyTheirOwnRawValues) {
  QStringList labels;
  for (const AppearanceChoice choice : kAppearanceChoices) {
    labels << label(choice);
    // Each stored form must read back as the choice that wrote it.
    EXPECT_EQ(appearanceChoice(rawValue(choice)), choice);
  }
  EXPECT_EQ(labels, QStringList({"Automatic", "Light", "Dark"}));
  // Another letter case, a trailing space or a different word gives none, because the match is
  // exact, without trimming or folding.
  for (const char* other : {"", "System", "dark ", "auto"}) {
    EXPECT_EQ(appearanceChoice(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace orvanta::system
