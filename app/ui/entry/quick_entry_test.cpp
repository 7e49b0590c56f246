// The add bar: the text kept per list, the one create from Return with the
// list's placement, its failure, welcome mode and the real engine.
#include "ui/entry/quick_entry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "workspace/workspace.h"

namespace orvanta::ui::entry {
namespace {

using list::testing::taskJson;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using workspace::QuickEntryBar;
using workspace::Workspace;
using Json = nlohmann::json;

const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// Gives the defaults key under which a list's unsent text is kept: the namespace, ".quick." and
// the route, so "today" ends in ".quick.today".
QString keyOf(const char* route) {
  return kNamespace + ".quick." + QString::fromLatin1(route);
}

// Runs a real Workspace over a scripted library. Each request goes through the fake transport to
// the library, and the hook set in SetUp answers the writes.
class QuickEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library.tasks = Json::array({taskJson("t1", {{"title", "Call Anna"}})});
    library.write = [this](const Json& request) -> QByteArray {
      const std::string path = request.at("path");
      if (path.starts_with("/api/v1/dates/parse?input=")) {
        // Day keys read as themselves.
        const std::string input = path.substr(path.find('=') + 1);
        return testing::writtenReply({{"input", input}, {"date", input}},
                                     library.revision);
      }
      if (path != "/api/v1/tasks") {
        return testing::writtenReply(Json::object(), library.revision);
      }
      // Checked before the task is added, so a refused create leaves both the tasks and the
      // revision as they were.
      if (refusal) {
        return QByteArray::fromStdString(
            Json{{"status", 409},
                 {"body",
                  {{"error", {{"code", "conflict"}, {"message", *refusal}}}}}}
                .dump());
      }
      // A created task gets the fixed id n1, which is the id the Today case expects to be
      // selected.
      Json task = taskJson("n1", request.at("body"));
      library.tasks.push_back(task);
      // The counter starts at 1, so the first create moves the library to "s2".
      library.revision = "s" + std::to_string(++revisions);
      return testing::writtenReply(task, library.revision);
    };
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    // Both variables point into the temporary directory, which keeps the user's own data folder
    // out of the test.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    ws->setRoute("inbox");
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
  }
  void TearDown() override {
    // The bar refers to the workspace and has to go first. The rounds of events then let queued
    // work finish while the workspace still exists; several are run because one event may queue
    // another.
    entry.reset();
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }

  // Replaces the bar with one for the workspace's current route, so tests set the route first. A
  // reference from an earlier call is dead afterwards.
  QuickEntry& show(bool first = false) {
    entry.reset();
    entry = std::make_unique<QuickEntry>(*ws, first);
    entry->resize(640, entry->sizeHint().height());
    entry->show();
    entry->activateWindow();
    // Keyboard focus needs an active window, and the focus checks would fail without this wait.
    EXPECT_TRUE(QTest::qWaitForWindowActive(entry.get()));
    return *entry;
  }
  // Keeps just the POSTs among the recorded writes, in the order they were sent.
  std::vector<Json> posts() const {
    std::vector<Json> out;
    for (const Json& write : library.writes) {
      if (write.at("method") == "POST") out.push_back(write);
    }
    return out;
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  testing::FakeTransport transport;
  testing::ScriptedLibrary library;
  std::optional<std::string> refusal;
  int revisions = 1;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<QuickEntry> entry;
};

TEST_F(QuickEntryTest, ReturnCreatesTheTrimmedTitleOnceInTheShownList) {
  struct Case {
    const char* route;
    const char* body;
    // Selected once the list shows it: this library's inbox view lists
    // nothing, Today lists the new task.
    std::optional<std::string> selected;
  };
  // The same typed title gives different bodies: Today adds its day as the scheduled date, the
  // inbox adds nothing.
  const Case cases[] = {
      {"inbox", R"({"title":"Buy milk"})", std::nullopt},
      {"today", R"({"title":"Buy milk","scheduled":"2026-03-05"})", "n1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // Starts each case from one task. Without this, the n1 created for the inbox would still be
    // there when Today creates another n1.
    library.tasks = Json::array({taskJson("t1", {{"title", "Call Anna"}})});
    library.writes.clear();
    ws->setRoute(c.route);
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    QuickEntry& bar = show();
    QLineEdit& field = bar.field();
    field.setFocus();
    EXPECT_EQ(bar.shownSymbol(), "plus.circle.fill");
    QTest::keyClicks(&field, QStringLiteral("  Buy milk  "));
    EXPECT_EQ(bar.shownSymbol(), "arrow.up.circle.fill");
    // The spaces are kept in the stored text and in the workspace; trimming happens only in the
    // request.
    EXPECT_EQ(defaults.textValue(keyOf(c.route)), "  Buy milk  ");
    EXPECT_EQ(ws->quick(), "  Buy milk  ");

    bar.bar().submit();
    bar.bar().submit();  // before the reply: nothing more
    EXPECT_FALSE(field.isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !bar.bar().saving(); }));
    const auto sent = posts();
    EXPECT_EQ(ws->error(), std::nullopt);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("path"), "/api/v1/tasks");
    EXPECT_EQ(sent[0].at("body").dump(), Json::parse(c.body).dump());
    EXPECT_EQ(field.text(), "");
    EXPECT_TRUE(field.isEnabled());
    EXPECT_TRUE(field.hasFocus());
    EXPECT_EQ(bar.shownSymbol(), "plus.circle.fill");
    // After a successful create the key is removed, not left with an empty text.
    EXPECT_FALSE(defaults.textValue(keyOf(c.route)).has_value());
    EXPECT_EQ(ws->selected(), c.selected);
    EXPECT_EQ(ws->notice(), "Task added");
  }
}

TEST_F(QuickEntryTest, BlankTextSendsNothingAndAFailedCreateKeepsTheText) {
  QuickEntry& bar = show();
  QTest::keyClicks(&bar.field(), QStringLiteral("   "));
  QTest::keyClick(&bar.field(), Qt::Key_Return);
  // Focus is moved off the field first, so finding it there after the click shows that the click
  // put it back.
  bar.addButton().setFocus();
  bar.addButton().click();
  EXPECT_TRUE(bar.field().hasFocus()) << "add on blank text focuses the field";
  // Gives a request that might have been queued the chance to show up before the test claims there
  // is none.
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  EXPECT_TRUE(posts().empty());

  ws->setRoute("today");
  QuickEntry& today = show();
  // From here the hook answers creates with status 409 and this message, which is what the
  // workspace reports as its error.
  refusal = "No.";
  QTest::keyClicks(&today.field(), QStringLiteral("Buy milk"));
  QTest::keyClick(&today.field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !today.bar().saving(); }));
  // The refused create was still sent, and sent once: a failure leads to no automatic retry.
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(ws->error(), std::optional<std::string>("No."));
  EXPECT_EQ(today.field().text(), "Buy milk");
  EXPECT_EQ(defaults.textValue(keyOf("today")), "Buy milk");
  EXPECT_TRUE(today.field().isEnabled());
}

TEST_F(QuickEntryTest, EachListKeepsItsOwnTextAndWelcomeModeTakesFocus) {
  ws->setRoute("today");
  QTest::keyClicks(&show().field(), QStringLiteral("Today's"));
  ws->setRoute("inbox");
  // A new bar for the inbox starts empty, because the text typed for Today is stored under Today's
  // key.
  EXPECT_EQ(show().field().text(), "");
  QTest::keyClicks(&entry->field(), QStringLiteral("Inbox's"));
  ws->setRoute("today");
  // The first Today bar is long destroyed, so this text was restored from what had been kept for
  // the route.
  EXPECT_EQ(show().field().text(), "Today's");
  EXPECT_EQ(entry->shownSymbol(), "arrow.up.circle.fill");
  EXPECT_EQ(defaults.textValue(keyOf("inbox")), "Inbox's");
  EXPECT_EQ(entry->field().placeholderText(), ws->quickAddPrompt());
  EXPECT_EQ(entry->detailsButton().toolTip(),
            "Expand to add dates, notes and more (Ctrl+N)");

  QuickEntry& welcome = show(true);
  EXPECT_EQ(welcome.field().placeholderText(), "What would you like to do?");
  EXPECT_TRUE(welcome.field().hasFocus());
  EXPECT_GE(welcome.findChild<QWidget*>("capsule")->height(), 52);
  // Compares with a temporary ordinary bar: the welcome text is 16/13 of the body size, the
  // ordinary one 14/13.
  EXPECT_GT(welcome.field().font().pointSizeF(),
            entry::QuickEntry(*ws, false).field().font().pointSizeF());
}

TEST(QuickEntryEngineTest, AddsToTodayOverTheFixtureLibrary) {
  testing::FixtureLibrary fixture;
  core::MemoryDefaults defaults;
  // The fixture's dates count from the real day here, so a real clock replaces the fake one.
  core::SystemClock clock;
  const engine::LibraryLocation location = fixture.engine().location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  Workspace ws(location, defaults, clock,
               static_cast<engine::PairTransport&>(fixture.backend()));
  ws.setRoute("today");
  ASSERT_TRUE(runTask(ws.refresh(false, false), std::chrono::seconds(20)));
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  QuickEntry bar(ws, false);
  bar.resize(760, bar.sizeHint().height());
  bar.show();
  QTest::keyClicks(&bar.field(), QStringLiteral("Water the plants"));
  testing::saveScreenshot(bar, QStringLiteral("add-bar"));

  QTest::keyClick(&bar.field(), Qt::Key_Return);
  ASSERT_TRUE(
      waitUntil([&] { return !bar.bar().saving(); }, std::chrono::seconds(20)));
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  ASSERT_TRUE(ws.selected().has_value());
  // The real engine picks the id, so the new task is found through the selection instead of a
  // fixed name.
  const engine::Item* added = ws.library().item(*ws.selected());
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->title, "Water the plants");
  // Day 0 of the fixture is today, the date a create from the Today list must carry.
  EXPECT_EQ(added->scheduled, fixture.dayKey(0).toStdString());
  EXPECT_EQ(bar.field().text(), "");
}

}  // namespace
}  // namespace orvanta::ui::entry
