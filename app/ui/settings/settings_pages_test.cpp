// The General page's choices and its login toggle, the Library page and the
// Agents page, offscreen over a scripted engine connection, a login item,
// a file-manager host and copy sources of the test's.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/defaults.h"
#include "core/errors.h"
#include "system/library_page.h"
#include "system/login_item.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_transport.h"
#include "testing/fake_window_state.h"
#include "ui/settings/preferences.h"
#include "ui/settings/settings_form.h"
#include "workspace/workspace.h"

namespace orvanta::ui::settings {
namespace {

using system::LoginItemStatus;

// Each write notes its name before it may throw, so a test sees the attempt even when it fails,
// and current changes only after a write that did not fail.
class FakeLoginItem final : public system::LoginItemService {
 public:
  [[nodiscard]] LoginItemStatus status() const override { return current; }
  void registerItem() override {
    calls.push_back("register");
    if (failure) throw core::Error(*failure);
    current = LoginItemStatus::kEnabled;
  }
  void unregisterItem() override {
    calls.push_back("unregister");
    if (failure) throw core::Error(*failure);
    current = LoginItemStatus::kNotRegistered;
  }

  // Tests set this directly to play a change made outside the app. The page does not notice it
  // until it reads the status again.
  LoginItemStatus current = LoginItemStatus::kNotRegistered;
  // While set, both writes throw core::Error with this text and leave current as it was.
  std::optional<QString> failure;
  std::vector<std::string> calls;
};

// Takes the place of the file manager and the library window: requests are kept for comparison and
// nothing is opened.
class RecordingLibraryHost final : public system::LibraryPageHost {
 public:
  void showFile(const QString& file) override { shown.push_back(file); }
  void openFolder(const QString& folder) override { opened.push_back(folder); }
  void openLibraryWindow() override { ++windows; }

  QStringList shown;
  QStringList opened;
  int windows = 0;
};

// Everything the window is built over lives in the fixture and survives a second open() in the
// same test, so stored defaults, recorded calls and links carry over. What the workspace takes
// from location has to be set before open(); login, executable and configFailure are read through
// pointers or this, so they can change while the window is up.
class SettingsPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    location.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
    // Puts the app's data folder inside the temporary directory, so a test can look for
    // data/Orvanta there and the user's own files stay untouched.
    location.environment.insert(QStringLiteral("XDG_DATA_HOME"),
                                dir.filePath(QStringLiteral("data")));
  }
  // The window goes first because it refers to the workspace. The transport is drained while the
  // workspace still exists, and a last round of events runs what the teardown posted.
  void TearDown() override {
    window.reset();
    transport.drain();
    ws.reset();
    QCoreApplication::processEvents();
  }

  // Builds a new workspace and window from location as it now stands. A test may call it again
  // after changing location, but widgets fetched with child() before that call are gone with the
  // old window.
  Preferences& open(const QString& tab) {
    ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                transport);
    // The tab is chosen before the window is made, so the window comes up on the page that child()
    // will search.
    ws->setSettingsTab(tab.toStdString());
    PreferencesParts parts{.clipboard = clipboard, .windows = windows};
    parts.login = &login;
    parts.libraryHost = &host;
    // Keeps the address instead of handing it to a browser.
    parts.openLink = [this](const QString& address) {
      links.push_back(address);
    };
    // Checks configFailure at the moment of the copy. Without one the configuration comes from the
    // real agent::mcpClientConfig, so the Agents tests compare its actual arguments.
    parts.agentConfig = [this](agent::AgentAccess access) -> QByteArray {
      if (configFailure) throw core::Error(*configFailure);
      return agent::mcpClientConfig(access);
    };
    // Returns the member as it is when asked, so a test can replace or reset it after the page has
    // opened.
    parts.executable = [this] { return executable; };
    window = std::make_unique<Preferences>(*ws, std::move(parts));
    window->show();
    // Lets the events posted by show() run before a test reads or clicks a widget.
    QCoreApplication::processEvents();
    return *window;
  }
  // Searches the current page only. The result is null when the name is absent there or belongs to
  // a widget of another type.
  template <typename T = QWidget>
  T* child(const QString& name) const {
    return window->currentWidget()->findChild<T*>(name);
  }
  // isVisibleTo() asks whether the widget or a parent below the window is hidden, without
  // depending on the window's own visibility. A missing widget counts as not shown.
  [[nodiscard]] bool shows(const QString& name) const {
    QWidget* found = child(name);
    return found != nullptr && found->isVisibleTo(window.get());
  }
  // A missing label and an empty one both give an empty string, so comparing with a non-empty text
  // fails for either.
  [[nodiscard]] QString textOf(const QString& name) const {
    auto* label = child<QLabel>(name);
    return label != nullptr ? label->text() : QString();
  }
  // The ASSERT leaves only this helper: after a missing button the test is marked failed but goes
  // on with its next line.
  void click(const QString& name) {
    auto* button = child<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    // Clicks 8 pixels from the left at half height. A check box stretched wider than its text
    // ignores clicks beyond the text, so the centre could miss.
    QTest::mouseClick(button, Qt::LeftButton, {},
                      QPoint(8, button->height() / 2));
  }

  QTemporaryDir dir;
  engine::LibraryLocation location;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  testing::FakeTransport transport;
  testing::FakeClipboard clipboard;
  testing::FakeWindowState windows;
  FakeLoginItem login;
  RecordingLibraryHost host;
  QStringList links;
  std::optional<QString> configFailure;
  std::optional<QString> executable = QStringLiteral("/opt/Orvanta/Orvanta");
  std::unique_ptr<workspace::Workspace> ws;
  std::unique_ptr<Preferences> window;
};

// ---- General ----

TEST_F(SettingsPagesTest, StartInOffersTheStartListsInSidebarOrder) {
  open(QStringLiteral("General"));
  auto* start = child<QComboBox>(QStringLiteral("startList"));
  ASSERT_NE(start, nullptr);
  QStringList names;
  QStringList values;
  for (int i = 0; i < start->count(); ++i) {
    names.push_back(start->itemText(i));
    values.push_back(start->itemData(i).toString());
    // Only entry 0, the last opened list, goes without an icon; the other six need one.
    EXPECT_EQ(start->itemIcon(i).isNull(), i == 0) << i;
  }
  EXPECT_EQ(names,
            (QStringList{"Last opened list", "Inbox", "Today", "Upcoming",
                         "Next Actions", "Anytime", "Projects"}));
  // The item data holds what is stored, which is not always the title in lower case: "Next
  // Actions" is kept as "next".
  EXPECT_EQ(values, (QStringList{"last", "inbox", "today", "upcoming", "next",
                                 "anytime", "projects"}));
  // Missing: the last opened list, and nothing written.
  EXPECT_EQ(start->currentIndex(), 0);
  // Showing the default must not store it, or a missing choice could no longer be told from a made
  // one.
  EXPECT_FALSE(defaults.textValue(QStringLiteral("startList")).has_value());

  // Sends the signal a user's pick would send. Counting from 0, entry 5 is "Anytime", so "anytime"
  // is what must be stored.
  start->activated(5);
  EXPECT_EQ(defaults.textValue(QStringLiteral("startList")), "anytime");
  // A value no entry stands for (written by another tool) selects none and
  // stays.
  defaults.setText(QStringLiteral("startList"), QStringLiteral("someday"));
  // -1 is the combo box's "no selection". The page was not reopened, so this also shows that it
  // follows changes of the stored value.
  EXPECT_EQ(start->currentIndex(), -1);
  EXPECT_EQ(defaults.textValue(QStringLiteral("startList")), "someday");
}

// Titles and stored values differ: "Automatic" is kept as "system", which is also what a missing
// value shows.
TEST_F(SettingsPagesTest, AppearanceStoresTheChoicesRawValue) {
  open(QStringLiteral("General"));
  auto* look = child<SegmentedPicker>(QStringLiteral("appearance"));
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(look->selected(), "system");
  look->choose(QStringLiteral("Dark"));
  EXPECT_EQ(defaults.textValue(QStringLiteral("appearance")), "dark");
  look->choose(QStringLiteral("Automatic"));
  EXPECT_EQ(defaults.textValue(QStringLiteral("appearance")), "system");
  defaults.setText(QStringLiteral("appearance"), QStringLiteral("sepia"));
  // An unknown value selects no segment. QString() equals any empty string, so the check holds for
  // a null or an empty answer.
  EXPECT_EQ(look->selected(), QString());
}

TEST_F(SettingsPagesTest, TheLoginToggleShowsTheStatusAndSwitchesIt) {
  struct Case {
    LoginItemStatus status;
    bool on;
  };
  // An item awaiting approval counts as on, since it is already registered; one that was not found
  // counts as off. The order matters: the clicks after the loop start from the last case.
  const Case cases[] = {{LoginItemStatus::kNotRegistered, false},
                        {LoginItemStatus::kEnabled, true},
                        {LoginItemStatus::kRequiresApproval, true},
                        {LoginItemStatus::kNotFound, false}};
  for (const Case& c : cases) {
    // Set before open(), so that the new page starts with this status.
    login.current = c.status;
    open(QStringLiteral("General"));
    auto* toggle = child<QCheckBox>(QStringLiteral("openAtLogin"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), "Open at login");
    // The number printed on failure tells which status was wrong.
    EXPECT_EQ(toggle->isChecked(), c.on) << static_cast<int>(c.status);
  }

  // On while not found registers.
  click(QStringLiteral("openAtLogin"));
  // The page of the loop's last case, kNotFound, is still open. Its toggle is off, so the click
  // switches on and makes one register call.
  EXPECT_EQ(login.calls, (std::vector<std::string>{"register"}));
  EXPECT_TRUE(child<QCheckBox>(QStringLiteral("openAtLogin"))->isChecked());
  // Off while awaiting approval unregisters.
  login.calls.clear();
  // Changing the status alone does not reach the page; the activation below makes it read
  // kRequiresApproval, which keeps the toggle on, so the next click switches off.
  login.current = LoginItemStatus::kRequiresApproval;
  windows.activate();
  click(QStringLiteral("openAtLogin"));
  EXPECT_EQ(login.calls, (std::vector<std::string>{"unregister"}));
  EXPECT_FALSE(child<QCheckBox>(QStringLiteral("openAtLogin"))->isChecked());
  // Two writes that succeeded leave no alert behind.
  EXPECT_EQ(window->alert(), nullptr);
}

// The failed write leaves the status at kNotRegistered, and the toggle has to return to that
// instead of keeping the state the click gave it.
TEST_F(SettingsPagesTest, AFailingLoginWriteShowsTheAlertAndTheToggleOffAgain) {
  login.failure = QStringLiteral("Could not write the autostart entry.");
  open(QStringLiteral("General"));
  auto* toggle = child<QCheckBox>(QStringLiteral("openAtLogin"));
  ASSERT_FALSE(toggle->isChecked());
  click(QStringLiteral("openAtLogin"));
  // One attempt only: setting the toggle back must not count as another switch and call
  // unregister.
  EXPECT_EQ(login.calls, (std::vector<std::string>{"register"}));
  EXPECT_FALSE(toggle->isChecked());
  QMessageBox* alert = window->alert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->windowTitle(), "Orvanta");
  EXPECT_EQ(alert->informativeText(), "Could not write the autostart entry.");
  // Answering the alert has to clear the window's error as well, which the next line checks.
  QTest::mouseClick(alert->buttons().front(), Qt::LeftButton);
  EXPECT_FALSE(window->error().has_value());
}

TEST_F(SettingsPagesTest, TheLoginStatusIsReadAgainOnReturnToTheFront) {
  open(QStringLiteral("General"));
  auto* toggle = child<QCheckBox>(QStringLiteral("openAtLogin"));
  ASSERT_FALSE(toggle->isChecked());
  login.current = LoginItemStatus::kEnabled;  // switched on elsewhere
  // Still off: the page does not watch the status, it reads it again when the window comes to the
  // front.
  EXPECT_FALSE(toggle->isChecked());
  windows.activate();
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(window->loginStatus(), LoginItemStatus::kEnabled);
}

// ---- Library ----

TEST_F(SettingsPagesTest, TheLibraryPageNamesWhereAndWhichVersion) {
  struct Case {
    bool local;
    std::optional<QString> readsSince;
    const char* where;
    const char* footer;
  };
  // The footer drops a zero third part, so 1.26.0 reads "1.26", while 1.26.1 stays whole. With no
  // version known it names 1.20. The local flag picks the wording.
  const Case cases[] = {
      {false, QStringLiteral("1.26.0"), "Shared with Zorvil",
       "Every computer and server that edits this library needs Zorvil 1.26 "
       "or later. Check with zorvil version."},
      {true, std::nullopt, "On this computer",
       "A library shared with the Zorvil command line needs Zorvil 1.20 or "
       "later on every computer and server that edits it."},
      {true, QStringLiteral("1.26.1"), "On this computer",
       "A library shared with the Zorvil command line needs Zorvil 1.26.1 or "
       "later on every computer and server that edits it."},
  };
  for (const Case& c : cases) {
    location.isLocal = c.local;
    open(QStringLiteral("Library"));
    // Set after the page has opened, so the footer must follow the workspace and not only its
    // state at the start.
    ws->setReadsSince(c.readsSince);
    EXPECT_EQ(textOf(QStringLiteral("library-where")), c.where);
    EXPECT_EQ(textOf(QStringLiteral("version-footer")), c.footer);
  }
  // A version read later shows at once.
  ws->setReadsSince(QStringLiteral("2.0"));
  // The page is still the local one of the last case. "2.0" keeps its zero because it is the
  // second part and not the third.
  EXPECT_EQ(textOf(QStringLiteral("version-footer")),
            "A library shared with the Zorvil command line needs Zorvil 2.0 "
            "or later on every computer and server that edits it.");
}

TEST_F(SettingsPagesTest, TheLibraryPageRevealsTheLibraryAndTheAppsFiles) {
  open(QStringLiteral("Library"));
  // Without a library file there is nothing to show.
  EXPECT_FALSE(shows(QStringLiteral("show-task-library")));

  // The test never creates this file: naming it in the environment is enough for the button to
  // appear.
  const QString file = dir.filePath(QStringLiteral("Lists/tasks.jsonl"));
  location.environment.insert(QStringLiteral("ZORVIL_FILE"), file);
  open(QStringLiteral("Library"));
  ASSERT_TRUE(shows(QStringLiteral("show-task-library")));
  EXPECT_EQ(child<QPushButton>(QStringLiteral("show-task-library"))->text(),
            "Show Task Library in the file manager");
  click(QStringLiteral("show-task-library"));
  EXPECT_EQ(host.shown, QStringList{file});

  EXPECT_EQ(child<QPushButton>(QStringLiteral("show-orvanta-files"))->text(),
            "Show Orvanta Files in the file manager");
  click(QStringLiteral("show-orvanta-files"));
  // The folder is Orvanta below the data home set in SetUp, here data/Orvanta.
  const QString folder = dir.filePath(QStringLiteral("data/Orvanta"));
  EXPECT_EQ(host.opened, QStringList{folder});
  // The test did not make this folder, so the click must have made it before handing it to the
  // host.
  EXPECT_TRUE(QFileInfo(folder).isDir());

  // A folder that cannot be made: the alert, and nothing opened.
  QFile blocker(dir.filePath(QStringLiteral("blocked")));
  // A plain file now stands where the data home should be, and no folder can be made below a file.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  location.environment.insert(QStringLiteral("XDG_DATA_HOME"),
                              blocker.fileName());
  open(QStringLiteral("Library"));
  // The host outlives the reopened window, so the folder recorded earlier must go before the empty
  // check means anything.
  host.opened.clear();
  click(QStringLiteral("show-orvanta-files"));
  EXPECT_TRUE(host.opened.isEmpty());
  ASSERT_NE(window->alert(), nullptr);
  EXPECT_FALSE(window->alert()->informativeText().isEmpty());

  click(QStringLiteral("data-link"));
  EXPECT_EQ(links, QStringList{system::LibraryPage::dataLinkAddress()});
}

TEST_F(SettingsPagesTest, TheImportSectionFollowsTheOfferAndTheSheet) {
  open(QStringLiteral("Library"));
  EXPECT_FALSE(shows(QStringLiteral("import-section")));
  // The section appears on the open page, without reopening it.
  ws->setImportAvailable(true);
  ASSERT_TRUE(shows(QStringLiteral("import-section")));
  auto* import = child<QPushButton>(QStringLiteral("import-tasks"));
  EXPECT_EQ(import->text(), "Import Tasks…");
  EXPECT_TRUE(import->isEnabled());
  // Any sheet will do here; Shortcuts has nothing to do with importing, yet the button must be off
  // while it is up.
  ws->setSheet(workspace::sheet::Shortcuts{});
  EXPECT_FALSE(import->isEnabled());
  ws->setSheet(std::nullopt);
  ASSERT_TRUE(import->isEnabled());
  click(QStringLiteral("import-tasks"));
  // One click does two things: it asks the host for the library window and sets the import sheet
  // on the workspace. That sheet then disables the button like any other.
  EXPECT_EQ(host.windows, 1);
  ASSERT_TRUE(ws->sheet().has_value());
  EXPECT_TRUE(
      std::holds_alternative<workspace::sheet::ImportTasks>(*ws->sheet()));
  EXPECT_FALSE(import->isEnabled());
}

// ---- Agents ----

TEST_F(SettingsPagesTest, TheAgentsPageCopiesAtTheChosenLevel) {
  open(QStringLiteral("Agents"));
  auto* levels = child<Segments>(QStringLiteral("access"));
  ASSERT_NE(levels, nullptr);
  EXPECT_EQ(levels->current(), 1);  // Propose
  EXPECT_EQ(textOf(QStringLiteral("access-text")),
            "This connection can read tasks and leave suggestions in Inbox "
            "for your approval.");
  auto* mcp = child<QPushButton>(QStringLiteral("copy-mcp"));
  auto* today = child<QPushButton>(QStringLiteral("copy-today"));
  EXPECT_EQ(mcp->text(), "Copy MCP Configuration");
  EXPECT_EQ(today->text(), "Copy Today Command");

  click(QStringLiteral("copy-mcp"));
  ASSERT_TRUE(clipboard.text().has_value());
  // Parsed instead of compared as text, so spacing and the order of keys do not matter.
  nlohmann::json copied =
      nlohmann::json::parse(clipboard.text()->toStdString());
  // The Propose level adds --propose-only to --mcp. Read & Write, further down, passes --mcp
  // alone, so the restriction rests on this one argument.
  EXPECT_EQ(copied["mcpServers"]["orvanta"]["args"],
            nlohmann::json::array({"--mcp", "--propose-only"}));
  EXPECT_EQ(mcp->text(), "Configuration Copied");

  // Another level: the title resets and the next copy has its arguments.
  levels->choose(QStringLiteral("Read & Write"));
  EXPECT_EQ(levels->current(), 2);
  EXPECT_EQ(mcp->text(), "Copy MCP Configuration");
  EXPECT_EQ(textOf(QStringLiteral("access-text")),
            "This connection can read, create and change tasks. Only give it "
            "to an assistant you trust.");
  click(QStringLiteral("copy-mcp"));
  copied = nlohmann::json::parse(clipboard.text()->toStdString());
  EXPECT_EQ(copied["mcpServers"]["orvanta"]["args"],
            nlohmann::json::array({"--mcp"}));

  // The two buttons share one "copied".
  executable = QStringLiteral("/A'B");
  click(QStringLiteral("copy-today"));
  // A single quote cannot stand inside a shell's single quotes. The text is closed, an escaped
  // quote added and the quotes opened again, so /A'B becomes '/A'\''B'.
  EXPECT_EQ(clipboard.text(), "'/A'\\''B' --cli view today");
  EXPECT_EQ(today->text(), "Command Copied");
  // The second configuration copy had set this title to "Configuration Copied"; the command copy
  // takes it back.
  EXPECT_EQ(mcp->text(), "Copy MCP Configuration");

  click(QStringLiteral("connection-guide"));
  EXPECT_EQ(links, QStringList{agent::AgentsPage::guideLinkAddress()});
}

// A copy that fails must leave both the clipboard and the button's title alone, or the user would
// believe that something was copied.
TEST_F(SettingsPagesTest, AConfigurationThatCannotBeMadeShowsTheAlert) {
  configFailure = QStringLiteral("Orvanta is missing its executable.");
  open(QStringLiteral("Agents"));
  click(QStringLiteral("copy-mcp"));
  ASSERT_NE(window->alert(), nullptr);
  EXPECT_EQ(window->alert()->informativeText(),
            "Orvanta is missing its executable.");
  // Looks at the recorded events instead of the text, so even a write of empty text would be
  // noticed.
  EXPECT_TRUE(clipboard.events.empty());
  EXPECT_EQ(child<QPushButton>(QStringLiteral("copy-mcp"))->text(),
            "Copy MCP Configuration");

  // Without an executable the command copy does nothing.
  executable.reset();
  click(QStringLiteral("copy-today"));
  EXPECT_TRUE(clipboard.events.empty());
  EXPECT_EQ(child<QPushButton>(QStringLiteral("copy-today"))->text(),
            "Copy Today Command");
}

}  // namespace
}  // namespace orvanta::ui::settings
