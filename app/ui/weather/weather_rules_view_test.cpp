// The weather rules sheet as the sheet router shows it, over a scripted
// library and the Open-Meteo stand-in: opening on the form or the list, the
// draft, the city search, a refused duplicate, the checks, the Retry
// question, the outcome link, and screenshots of the list and the form over
// the fixture library.
#include "ui/weather/weather_rules_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "core/paths.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "testing/weather_fixtures.h"
#include "ui/sheets/sheet_router.h"
#include "weather/weather_store.h"
#include "workspace/workspace.h"

namespace orvanta::ui::weather {
namespace {

namespace fixtures = orvanta::testing::weather_fixtures;
namespace rules = orvanta::weather;
using fixtures::berlin;
using fixtures::kJuneMorning;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using system::BackgroundAgentStatus;
using Json = nlohmann::json;

// Namespace that the scripted start() puts in its location. It prefixes the defaults keys and goes
// to WeatherStore; the fixture library brings a namespace of its own.
constexpr char kSheetNs[] = "89abcdef0123456789abcdef";

// Keeps the agent's status in memory: registering and unregistering just set `state`, which
// status() reports. None of the three coroutines awaits anything.
class SheetTestAgent final : public system::BackgroundAgentService {
 public:
  QCoro::Task<BackgroundAgentStatus> status() override { co_return state; }
  QCoro::Task<> registerAgent() override {
    state = BackgroundAgentStatus::kEnabled;
    co_return;
  }
  QCoro::Task<> unregisterAgent() override {
    state = BackgroundAgentStatus::kDisabled;
    co_return;
  }
  BackgroundAgentStatus state = BackgroundAgentStatus::kDisabled;
};

// Fixes the condition to dry and the place to Berlin, so rules made here differ in id, title,
// month and last outcome alone. Months count from 1: 6 is June. The duplicate test rebuilds this
// same combination by hand in the form.
rules::WeatherRule sheetRule(const std::string& id, const std::string& title,
                             int month,
                             std::optional<rules::WeatherOutcome> last = {}) {
  return {.id = id,
          .title = title,
          .month = month,
          .condition = rules::WeatherCondition::dry,
          .place = berlin(),
          .last = std::move(last)};
}

// The sheets of a workspace over `engine` (the scripted one by default),
// with a builder over the stand-in and a fake agent.
class WeatherRulesViewTest : public ::testing::Test {
 protected:
  // Prepares the sheet builder and the scripted replies, but no workspace: a test first calls
  // start(), then storeRules() if it needs rules, then open().
  void SetUp() override {
    ASSERT_TRUE(weather.listening());
    // The registry is shared by the whole process and the builder captures this fixture, so
    // TearDown has to clear it. The builder runs when a sheet opens, by which time `ws` exists.
    sheets::SheetBuilders::shared().add<workspace::sheet::Weather>(
        [this](const workspace::sheet::Weather&,
               const sheets::SheetContext& context) -> QWidget* {
          // The last argument replaces system::isInstalled, so the result does not depend on how
          // the test machine is set up.
          return new WeatherRulesView(context.workspace, agent,
                                      weather.provider(), context.dismiss,
                                      [] { return true; });
        });
    // The same day as in the outcomes that ChecksRetryAndTheOutcomeLink stores, which makes those
    // outcomes today's.
    library.today = "2025-06-01";
    // Answers writes: one to the tasks path is counted in `created` and returns the id w1, any
    // other gets an empty object. The counter lets a test prove how many tasks a check really
    // added.
    library.write = [this](const Json& line) {
      if (line.at("path") == "/api/v1/tasks") {
        ++created;
        return orvanta::testing::writtenReply({{"id", "w1"}}, "s2");
      }
      return orvanta::testing::writtenReply(Json::object(), "s2");
    };
    transport.respond(
        [this](const QByteArray& line) { return library.answer(line); });
  }
  // Takes things down from the outside in. The window goes first because the view in it holds
  // references to the workspace; queued events are then run and the transport drained while the
  // workspace still exists. The builders go last.
  void TearDown() override {
    window.reset();
    settle();
    transport.drain();
    ws.reset();
    sheets::SheetBuilders::shared().clear();
  }
  // Builds the workspace over the given transport, loads it and shows a window that can present
  // sheets. It also sets `ns` and `rulesFolder`, which storeRules() and draftKey() depend on, so
  // it has to run before either of them.
  void start(engine::PairTransport& over, engine::LibraryLocation location) {
    rulesFolder = core::appDataDir(location.environment) + "/Weather";
    ns = location.libraryNamespace;
    // Set before the workspace is made, so that the flag is already there whenever the workspace
    // looks for it.
    defaults.setBool(ns + ".checklistsMigrated", true);
    ws =
        std::make_unique<workspace::Workspace>(location, defaults, clock, over);
    ws->setRoute("inbox");
    ASSERT_TRUE(runTask(ws->refresh(false, false), std::chrono::seconds(20)));
    window = std::make_unique<QWidget>();
    window->resize(900, 800);
    window->show();
    // open() looks for the SheetRouter among the window's children, so this has to happen before
    // the first open().
    sheets::presentSheets(*ws, *window);
  }
  void start() {
    engine::LibraryLocation location;
    location.libraryNamespace = kSheetNs;
    // Both variables point into the temporary directory, so the rules folder derived from this
    // environment belongs to one test and goes away with it.
    location.environment.insert("XDG_DATA_HOME", dir.filePath("data"));
    location.environment.insert("HOME", dir.path());
    start(transport, location);
  }
  // Writes the rules straight to the store, without the view. Call it while the sheet is closed:
  // the view reads the rules when it first shows, so the next open() picks them up.
  void storeRules(const std::vector<rules::WeatherRule>& list) {
    const rules::WeatherStore store(ns, rulesFolder);
    // Held until the function returns, so it covers the save.
    const core::FileLock lock = store.acquireLock();
    store.save(list);
  }
  // Shows the sheet through the workspace, as the program would, and returns the view inside the
  // router's dialog. The reference is good until close() or TearDown. The checks are EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  WeatherRulesView& open() {
    ws->setSheet(workspace::sheet::Weather{});
    settle();
    QDialog* dialog = window->findChild<sheets::SheetRouter*>()->dialog();
    EXPECT_NE(dialog, nullptr);
    auto* view = dialog->findChild<WeatherRulesView*>();
    EXPECT_NE(view, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // The second round handles what showing the sheet has queued, since the rules are read at that
    // moment.
    settle();
    return *view;
  }
  void close() {
    ws->setSheet(std::nullopt);
    settle();
  }
  // Runs a fixed number of rounds, because handling one event can queue another. It does not wait
  // for time to pass, so results that hang on a reply need waitUntil first.
  static void settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }
  // Finds a descendant by object name and type, and gives null when there is none; tests use that
  // null to prove that a control is gone.
  template <typename W = QWidget>
  static W* find(const WeatherRulesView& view, const QString& name) {
    return view.findChild<W*>(name);
  }
  // Gives the feedback as the user would see it: a hidden line counts as empty even if its label
  // still holds text. isVisibleTo leaves the state of the window itself out of the answer.
  static QString feedback(const WeatherRulesView& view) {
    auto* line = find<QLabel>(view, QStringLiteral("weather-feedback"));
    return line->isVisibleTo(&view) ? line->text() : QString();
  }
  // Empty `ns` before start() would give a wrong key. With the scripted library the key is
  // "89abcdef0123456789abcdef.weather.draft".
  [[nodiscard]] QString draftKey() const { return ns + ".weather.draft"; }

  QTemporaryDir dir;
  core::MemoryDefaults defaults;
  core::FakeClock clock{kJuneMorning};
  orvanta::testing::FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  fixtures::StandInWeather weather;
  std::shared_ptr<SheetTestAgent> agent = std::make_shared<SheetTestAgent>();
  int created = 0;
  QString ns;
  QString rulesFolder;
  // Declared after the transport, clock and defaults it is built over, and before the window, so
  // that destruction in reverse order also drops the users first.
  std::unique_ptr<workspace::Workspace> ws;
  std::unique_ptr<QWidget> window;
};

// Opens the sheet three times: with no rules and no draft, with a rule, and with a rule plus a
// draft. The form, the list and the form again are expected.
TEST_F(WeatherRulesViewTest, OpensOnTheFormOrTheListAndKeepsTheDraft) {
  start();
  WeatherRulesView& empty = open();
  auto* title = find<QLineEdit>(empty, QStringLiteral("Task title"));
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->hasFocus());
  EXPECT_EQ(title->accessibleName(), "Task title");
  // With no rules there is no list to go back to. The third opening, where r1 is stored, expects
  // Back to be visible.
  EXPECT_FALSE(find(empty, QStringLiteral("Back"))->isVisibleTo(&empty));
  EXPECT_FALSE(find(empty, QStringLiteral("Enable Rule"))->isEnabled());
  // Typed and deleted again: back at the default, nothing stored.
  QTest::keyClicks(title, QStringLiteral("Pi"));
  // Checked without settle(), so the draft has to be stored during the keystrokes themselves.
  ASSERT_TRUE(defaults.bytesValue(draftKey()).has_value());
  QTest::keyClick(title, Qt::Key_Backspace);
  QTest::keyClick(title, Qt::Key_Backspace);
  EXPECT_FALSE(defaults.bytesValue(draftKey()).has_value());
  // A search text alone is a draft.
  QTest::keyClicks(find<QLineEdit>(empty, QStringLiteral("City or town")),
                   QStringLiteral("B"));
  EXPECT_TRUE(defaults.bytesValue(draftKey()).has_value());
  // One letter is not enough to search; the next test searches with the two letters "Zz".
  EXPECT_FALSE(find(empty, QStringLiteral("Find City"))->isEnabled());
  close();
  // A stored draft opens the form even when rules exist, so the "B" left here would hide the list
  // from the next part.
  defaults.remove(draftKey());

  storeRules({sheetRule("r1", "Picnic", 9)});
  WeatherRulesView& list = open();
  EXPECT_EQ(find(list, QStringLiteral("Task title")), nullptr);
  EXPECT_NE(find(list, QStringLiteral("rule-r1")), nullptr);
  EXPECT_EQ(find(list, QStringLiteral("Enable Picnic"))->accessibleName(),
            "Enable Picnic");
  close();

  // The fields are title, month, condition, search text and place. With a place set, the form
  // shows "Berlin, Germany" and keeps "Ber" out of sight until Change is clicked.
  const rules::WeatherDraft saved{"Swim", 7, rules::WeatherCondition::rain,
                                  "Ber", berlin()};
  defaults.setBytes(draftKey(),
                    QByteArray::fromStdString(saved.toJson().dump()));
  WeatherRulesView& form = open();
  EXPECT_EQ(find<QLineEdit>(form, QStringLiteral("Task title"))->text(),
            "Swim");
  EXPECT_EQ(find<QComboBox>(form, QStringLiteral("Month"))->currentText(),
            "July");
  EXPECT_EQ(find<QComboBox>(form, QStringLiteral("Condition"))->currentText(),
            "rainy day");
  EXPECT_EQ(find<QLabel>(form, QStringLiteral("city"))->text(),
            "Berlin, Germany");
  EXPECT_TRUE(find(form, QStringLiteral("Back"))->isVisibleTo(&form));
  // "Change" brings the field back with the earlier search text.
  QTest::mouseClick(find<QPushButton>(form, QStringLiteral("Change")),
                    Qt::LeftButton);
  settle();
  // The search field did not exist while the city label was shown, so it is looked up after the
  // events have run.
  ASSERT_NE(find<QLineEdit>(form, QStringLiteral("City or town")), nullptr);
  EXPECT_EQ(find<QLineEdit>(form, QStringLiteral("City or town"))->text(),
            "Ber");
}

TEST_F(WeatherRulesViewTest, TheCitySearchAndADuplicateRule) {
  start();
  storeRules({sheetRule("r1", "Picnic", 6)});
  WeatherRulesView& view = open();
  // A stored rule makes the sheet open on the list, so the form has to be asked for.
  QTest::mouseClick(find<QPushButton>(view, QStringLiteral("New Rule")),
                    Qt::LeftButton);
  settle();
  auto* city = find<QLineEdit>(view, QStringLiteral("City or town"));
  ASSERT_NE(city, nullptr);
  QTest::keyClicks(city, QStringLiteral("Zz"));
  QTest::mouseClick(find<QPushButton>(view, QStringLiteral("Find City")),
                    Qt::LeftButton);
  // The search ends when its reply arrives, so the test waits for the model first and then lets
  // the view redraw.
  ASSERT_TRUE(waitUntil([&] { return !view.model().busy(); }));
  settle();
  EXPECT_EQ(feedback(view), "No cities found. Try a nearby town.");

  // Scripts the next search answer: a results array holding just the fixture's Berlin. The text
  // typed below need not resemble it.
  weather.search =
      QByteArray("{\"results\":[") + fixtures::kBerlinAnswer + "]}";
  QTest::keyClicks(find<QLineEdit>(view, QStringLiteral("City or town")),
                   QStringLiteral("x"));
  // Read right after the key, with no settle(): typing has to clear the old message at once.
  EXPECT_EQ(feedback(view), "");
  QTest::keyClick(find<QLineEdit>(view, QStringLiteral("City or town")),
                  Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !view.model().busy(); }));
  settle();
  auto* pick = find<QPushButton>(view, QStringLiteral("place-2950159"));
  ASSERT_NE(pick, nullptr);
  QTest::mouseClick(pick, Qt::LeftButton);
  settle();
  // Picking a result swaps the search field for the city label.
  EXPECT_EQ(find(view, QStringLiteral("City or town")), nullptr);
  EXPECT_EQ(find<QLabel>(view, QStringLiteral("city"))->text(),
            "Berlin, Germany");

  // The same rule in other letters: refused, the form and draft stay.
  QTest::keyClicks(find<QLineEdit>(view, QStringLiteral("Task title")),
                   QStringLiteral("PICNIC"));
  auto* month = find<QComboBox>(view, QStringLiteral("Month"));
  month->setCurrentIndex(5);
  // Qt emits activated for a user's choice, not for setCurrentIndex, so the test emits it itself.
  // Index 5 is June, the stored rule's month 6, because indexes count from 0.
  emit month->activated(5);
  auto* condition = find<QComboBox>(view, QStringLiteral("Condition"));
  condition->setCurrentIndex(1);
  emit condition->activated(1);
  auto* enable = find<QPushButton>(view, QStringLiteral("Enable Rule"));
  ASSERT_TRUE(enable->isEnabled());
  QTest::mouseClick(enable, Qt::LeftButton);
  settle();
  EXPECT_EQ(feedback(view), "That weather rule already exists.");
  EXPECT_NE(find(view, QStringLiteral("Task title")), nullptr);
  EXPECT_TRUE(defaults.bytesValue(draftKey()).has_value());
}

TEST_F(WeatherRulesViewTest, ChecksRetryAndTheOutcomeLink) {
  // Set before start(), whose refresh loads the workspace. The task w9 is the one that r1's
  // outcome points to.
  library.tasks =
      Json::array({list::testing::taskJson("w9", {{"title", "Walk"}})});
  start();
  // Three cases on one June day: r1 has already added its task today, r2 has a check whose result
  // is unconfirmed, and r3 is for December and so not eligible.
  storeRules(
      {sheetRule(
           "r1", "Walk", 6,
           rules::WeatherOutcome{.day = "2025-06-01",
                                 .state = rules::WeatherOutcome::State::created,
                                 .taskId = "w9"}),
       sheetRule("r2", "Picnic", 6,
                 rules::WeatherOutcome{
                     .day = "2025-06-01",
                     .state = rules::WeatherOutcome::State::unconfirmed}),
       sheetRule("r3", "Skate", 12)});
  WeatherRulesView& view = open();

  // The Retry link of the unconfirmed check asks, then checks that rule.
  QWidget* picnicRow = find(view, QStringLiteral("rule-r2"));
  ASSERT_NE(picnicRow, nullptr);
  // Searched inside the row, because the name Retry does not say which rule it belongs to.
  auto* retry = picnicRow->findChild<QPushButton*>(QStringLiteral("Retry"));
  ASSERT_NE(retry, nullptr);
  QTest::mouseClick(retry, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view.question() != nullptr; }));
  EXPECT_EQ(view.question()->informativeText(),
            "Look for “Picnic” in Zorvil first. If the earlier save "
            "succeeded, checking again could create a duplicate.");
  auto* again =
      view.question()->findChild<QPushButton*>(QStringLiteral("Check Again"));
  ASSERT_NE(again, nullptr);
  QTest::mouseClick(again, Qt::LeftButton);
  // Must hold straight after the click, before further events run. The checks that follow look at
  // the sheet while the rule is still being checked, so nothing may wait for the model here.
  EXPECT_TRUE(view.model().busy());
  settle();
  EXPECT_FALSE(find(view, QStringLiteral("weather-fields"))->isEnabled());
  EXPECT_FALSE(find(view, QStringLiteral("weather-actions"))->isEnabled());
  EXPECT_TRUE(find(view, QStringLiteral("progress"))->isVisibleTo(&view));
  // Waits for the workspace as well, since the check also writes a task to the library.
  ASSERT_TRUE(waitUntil([&] { return !view.model().busy() && !ws->busy(); }));
  settle();
  // One forecast and one created task show that Check Again ran r2 alone and left r1 and r3
  // untouched.
  EXPECT_EQ(weather.forecasts().size(), 1U);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(feedback(view), "Weather rule added a task.");

  // Nothing due any more.
  QTest::mouseClick(find<QPushButton>(view, QStringLiteral("Check Now")),
                    Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !view.model().busy(); }));
  settle();
  // r1 and now r2 have had their check for the day, and r3 waits for December.
  EXPECT_EQ(feedback(view),
            "No checks due. Each rule runs once per eligible day.");

  // The created task of today is a link to it.
  QWidget* walkRow = find(view, QStringLiteral("rule-r1"));
  auto* link = walkRow->findChild<QPushButton*>(QStringLiteral("outcome"));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->text(), "Task added · Today");
  EXPECT_EQ(link->toolTip(), "Show task");
  QTest::mouseClick(link, Qt::LeftButton);
  // Following the link closes the sheet, so `view` is not used after this point.
  ASSERT_TRUE(waitUntil([&] { return !ws->sheet().has_value(); }));
  EXPECT_EQ(ws->selected(), "w9");
}

// Runs over the fixture library's own backend and location instead of the scripted replies, so the
// screenshots show its content behind the sheet.
TEST_F(WeatherRulesViewTest, TheListAndTheFormAsTheyAreDrawn) {
  orvanta::testing::FixtureLibrary fixture;
  start(fixture.backend(), fixture.engine().location());
  storeRules({sheetRule("r1", "Picnic in the park", 6,
                        rules::WeatherOutcome{
                            .day = "2025-06-01",
                            .state = rules::WeatherOutcome::State::failed,
                            .message = "The forecast could not be read."}),
              sheetRule("r2", "Clean the hot tub", 3)});
  WeatherRulesView& list = open();
  ASSERT_NE(find(list, QStringLiteral("rule-r1")), nullptr);
  orvanta::testing::saveScreenshot(*list.window(),
                                   QStringLiteral("weather-rules-list"));
  close();
  // Without a place, the draft opens the form with its search field filled in, not with the city
  // label.
  const rules::WeatherDraft draft{"Swim in the lake", 7,
                                  rules::WeatherCondition::clear, "Berlin",
                                  std::nullopt};
  defaults.setBytes(draftKey(),
                    QByteArray::fromStdString(draft.toJson().dump()));
  WeatherRulesView& form = open();
  ASSERT_NE(find(form, QStringLiteral("Task title")), nullptr);
  // The short form is whole, and its buttons follow it with no room between.
  QScrollArea& area = form.scrollArea();
  // A maximum of 0 means there is nothing to scroll, so the whole form fits in the area.
  EXPECT_EQ(area.verticalScrollBar()->maximum(), 0);
  const QWidget* fields = find(form, QStringLiteral("weather-fields"));
  const QWidget* back = find(form, QStringLiteral("Back"));
  ASSERT_NE(fields, nullptr);
  ASSERT_NE(back, nullptr);
  // Distance from the bottom of the fields to the top of Back. The two have different parents, so
  // both points are mapped into the view first. With a bottom at 300 and a top at 320 the gap is
  // 20, which passes the limit of 40.
  const int gap = back->mapTo(&form, QPoint()).y() -
                  fields->mapTo(&form, QPoint(0, fields->height())).y();
  EXPECT_LT(gap, 40);
  orvanta::testing::saveScreenshot(*form.window(),
                                   QStringLiteral("weather-rules-form"));
}

}  // namespace
}  // namespace orvanta::ui::weather
