/*
 * Checks the page's texts, its buttons and its actions against real workspaces fed by a fake
 * transport, and once against a real engine. The fixture builds workspaces whose environment
 * points into a temporary folder, and a recording host keeps the requests to the file manager and
 * the window in order. Tests read the page, change the workspace or call an action, then compare
 * the texts, the recorded calls and the number of change signals.
 */
#include "system/library_page.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/defaults.h"
#include "engine/location.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "workspace/workspace.h"

namespace orvanta::system {
namespace {

// Records what the page asks of the file manager and the window.
class RecordingPageHost final : public LibraryPageHost {
 public:
  // One list for all three kinds of request, so its order and length also show what was not asked
  // for.
  std::vector<std::string> calls;

  void showFile(const QString& file) override {
    calls.push_back("show " + file.toStdString());
  }
  void openFolder(const QString& folder) override {
    calls.push_back("open " + folder.toStdString());
  }
  void openLibraryWindow() override { calls.push_back("window"); }
};

class LibraryPageTest : public ::testing::Test {
 protected:
  // Tests keep the result in a local declared before the page, so the page is destroyed first,
  // then the workspace, and last the fixture's members that were passed to it.
  std::unique_ptr<workspace::Workspace> make(bool isLocal,
                                             bool withFile = true) {
    engine::LibraryLocation location;
    location.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
    location.isLocal = isLocal;
    location.environment.insert("HOME", data.path());
    // The data folder is derived from this environment, so the folders a test makes stay inside
    // the temporary one and go away with it.
    location.environment.insert("XDG_DATA_HOME", data.filePath("share"));
    if (withFile) {
      location.environment.insert("ZORVIL_FILE", "/srv/lists/tasks.jsonl");
    }
    return std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                  transport);
  }

  QTemporaryDir data;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  orvanta::testing::FakeTransport transport;
  RecordingPageHost host;
};

TEST(LibraryPageVersion, ShortensOnlyAThreePartZeroPatch) {
  const std::vector<std::pair<std::optional<QString>, QString>> cases = {
      {std::nullopt, "1.20"},
      {"1.26.0", "1.26"},
      {"1.26.1", "1.26.1"},
      {"2.0", "2.0"},
      {"1..26.0", "1..26"},
      {"1.2.3.0", "1.2.3.0"},
      {"", ""},
      {".0", ".0"},
  };
  for (const auto& [readsSince, shown] : cases) {
    EXPECT_EQ(readsSinceVersionText(readsSince), shown)
        << readsSince.value_or("none").toStdString();
  }
}

TEST(LibraryPageLinks, PointIntoTheUserGuide) {
  EXPECT_TRUE(LibraryPage::dataLinkAddress().endsWith("/guide/#privacy"))
      << LibraryPage::dataLinkAddress().toStdString();
  EXPECT_TRUE(LibraryPage::dataLinkAddress().startsWith("https://"));
}

TEST_F(LibraryPageTest, TheLibrarysPlaceDecidesItsTexts) {
  // No version has been loaded in either workspace, so both footers fall back to 1.20 and differ
  // only in the sentence around it.
  const auto shared = make(false);
  LibraryPage sharedPage(*shared, host);
  EXPECT_EQ(sharedPage.libraryText(), "Shared with Zorvil");
  EXPECT_EQ(sharedPage.versionFooter(),
            "Every computer and server that edits this library needs Zorvil "
            "1.20 or later. Check with zorvil version.");
  const auto local = make(true);
  LibraryPage localPage(*local, host);
  EXPECT_EQ(localPage.libraryText(), "On this computer");
  EXPECT_EQ(localPage.versionFooter(),
            "A library shared with the Zorvil command line needs Zorvil 1.20 "
            "or later on every computer and server that edits it.");
}

TEST_F(LibraryPageTest, TheFooterFollowsTheEnginesVersion) {
  const auto ws = make(false);
  LibraryPage page(*ws, host);
  int changes = 0;
  QObject::connect(&page, &LibraryPage::changed, [&changes] { ++changes; });
  // The reply must be in place before loadReadsSince runs. The version lies under "data" in the
  // reply's body.
  transport.reply(QByteArray::fromStdString(
      nlohmann::json(
          {{"status", 200}, {"body", {{"data", {{"reads_since", "1.26.0"}}}}}})
          .dump()));
  orvanta::testing::runTask(ws->loadReadsSince());
  // Loading the version must reach the page as exactly one change signal; the footer then shows
  // 1.26.0 without its last part.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(page.versionFooter().contains("needs Zorvil 1.26 or later."))
      << page.versionFooter().toStdString();
}

TEST_F(LibraryPageTest, RevealsTheLibraryFileOnlyWhenThereIsOne) {
  const auto ws = make(false);
  LibraryPage page(*ws, host);
  EXPECT_EQ(page.taskLibraryFile(), "/srv/lists/tasks.jsonl");
  page.showTaskLibrary();
  // Built without ZORVIL_FILE, so the page has no file to show.
  const auto bare = make(false, false);
  LibraryPage barePage(*bare, host);
  EXPECT_EQ(barePage.taskLibraryFile(), std::nullopt);
  barePage.showTaskLibrary();
  // Both pages share the fixture's host, so a single entry proves that the second page asked for
  // nothing.
  EXPECT_EQ(host.calls,
            std::vector<std::string>{"show /srv/lists/tasks.jsonl"});
}

TEST_F(LibraryPageTest, ShowingTheAppsFilesMakesTheFolderFirst) {
  const auto ws = make(true);
  LibraryPage page(*ws, host);
  const QString folder = data.filePath("share/Orvanta");
  EXPECT_EQ(page.showOrvantaFiles(), std::nullopt);
  // The "share" folder did not exist before, so this also shows that missing parents are made.
  EXPECT_TRUE(QFileInfo(folder).isDir());
  // An existing folder is no error.
  EXPECT_EQ(page.showOrvantaFiles(), std::nullopt);
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"open " + folder.toStdString(),
                                      "open " + folder.toStdString()}));

  // A file where a parent folder belongs: the message, nothing opened.
  QFile blocker(data.filePath("blocked"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // A copy of the first location, changed so that the data folder would have to lie beneath a
  // plain file; making it must then fail.
  engine::LibraryLocation location = ws->location();
  location.environment.insert("XDG_DATA_HOME", blocker.fileName());
  workspace::Workspace blocked(location, defaults, clock, transport);
  LibraryPage blockedPage(blocked, host);
  const std::optional<QString> error = blockedPage.showOrvantaFiles();
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->isEmpty());
  // Still the two entries from before: the failed attempt did not reach the host.
  EXPECT_EQ(host.calls.size(), 2u);
}

TEST_F(LibraryPageTest, ImportIsOfferedAndOpensTheSheetOnlyWhenFree) {
  const auto ws = make(false);
  LibraryPage page(*ws, host);
  int changes = 0;
  QObject::connect(&page, &LibraryPage::changed, [&changes] { ++changes; });
  // Importing is not offered in a new workspace, so the call must neither open the window nor set
  // a sheet.
  EXPECT_FALSE(page.importShown());
  page.importTasks();
  EXPECT_TRUE(host.calls.empty());
  EXPECT_FALSE(ws->sheet().has_value());

  ws->setImportAvailable(true);
  EXPECT_TRUE(page.importShown());
  EXPECT_TRUE(page.importEnabled());
  page.importTasks();
  EXPECT_EQ(host.calls, std::vector<std::string>{"window"});
  ASSERT_TRUE(ws->sheet().has_value());
  EXPECT_TRUE(
      std::holds_alternative<workspace::sheet::ImportTasks>(*ws->sheet()));
  // With a sheet open the button is disabled and does nothing.
  EXPECT_FALSE(page.importEnabled());
  page.importTasks();
  // The count stays at one, so the second call stopped before asking for the window again.
  EXPECT_EQ(host.calls.size(), 1u);
  // One signal comes from the import offer and one from the sheet. The lower bound lets further
  // signals pass.
  EXPECT_GE(changes, 2);
}

TEST(LibraryPageRealEngine, ShowsTheVersionTheMetaDocumentReports) {
  orvanta::testing::RealEngine engine;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  workspace::Workspace ws(engine.location(), defaults, clock, engine.backend());
  RecordingPageHost host;
  LibraryPage page(ws, host);
  // The engine is asked directly first, so the expected version comes from its own answer and the
  // test holds whichever version is running.
  const engine::Packet meta =
      orvanta::testing::runTask(engine.backend().sendRequest("/meta", "GET"));
  ASSERT_TRUE(meta.data.contains("reads_since"));
  const QString reported =
      QString::fromStdString(meta.data["reads_since"].get<std::string>());
  orvanta::testing::runTask(ws.loadReadsSince());
  EXPECT_EQ(ws.readsSince(), reported);
  const QString footer = page.versionFooter();
  // The footer shows the shortened form, so the reported text goes through the same function
  // before the comparison.
  EXPECT_TRUE(footer.contains("needs Zorvil " +
                              readsSinceVersionText(reported) + " or later"))
      << footer.toStdString();
  EXPECT_EQ(page.libraryText(), "Shared with Zorvil");
  // The page must name the very file the engine works on, taken from the location's environment.
  EXPECT_EQ(page.taskLibraryFile(), engine.tasksFile());
}

}  // namespace
}  // namespace orvanta::system
