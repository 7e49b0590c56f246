// The weather rules sheet's model over a workspace on a scripted engine and
// the Open-Meteo stand-in: opening on the form or the list, the draft in the
// defaults, the city search, adding and editing rules, the checks run from
// the sheet, the outcome lines, the two switches and one check on the real
// engine.
#include "weather/weather_rules_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <random>

#include "core/clock.h"
#include "core/defaults.h"
#include "list/day_labels.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/scripted_library.h"
#include "testing/weather_fixtures.h"
#include "weather/followups.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

namespace fixtures = testing::weather_fixtures;

using fixtures::berlin;
using fixtures::kJuneMorning;
using fixtures::StandInWeather;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using system::BackgroundAgentStatus;
using Json = nlohmann::json;

// The fixture's library location, rules store, draft key and follow-up switch key are built from
// this one namespace. With differing values a test would seed state that the model never reads.
constexpr char kRulesNamespace[] = "0123456789abcdef01234567";

// A weather agent whose state the test sets; a switch that fails throws.
class RulesTestAgent final : public system::BackgroundAgentService {
 public:
  // Reads the field at the moment of the call, so a test changes what the sheet sees by setting
  // `state` before open() or before a switch.
  QCoro::Task<BackgroundAgentStatus> status() override { co_return state; }
  QCoro::Task<> registerAgent() override {
    // Throws before `state` is touched, so a refused switch leaves the agent as it was. The text
    // comes back as the sheet's failure in the switch test.
    if (refuse) throw core::Error(QStringLiteral("The timer did not start."));
    state = BackgroundAgentStatus::kEnabled;
    co_return;
  }
  QCoro::Task<> unregisterAgent() override {
    state = BackgroundAgentStatus::kDisabled;
    co_return;
  }
  BackgroundAgentStatus state = BackgroundAgentStatus::kDisabled;
  bool refuse = false;
};

// Wraps `data` in the reply form the scripted engine hands to the workspace: an outer status and a
// body holding data and meta. The store revision is the same "s1" in each reply built here.
QByteArray rulesReply(const Json& data, int status = 200) {
  return QByteArray::fromStdString(
      Json{{"status", status},
           {"body", {{"data", data}, {"meta", {{"store_revision", "s1"}}}}}}
          .dump());
}

// A dry-weather rule for June in Berlin. The library's today is 2025-06-01, so it falls in its
// month and is due unless `last` or `enabled` says otherwise. The id is fixed at "r1", so a test
// that stores several copies must give the others their own ids.
WeatherRule picnic(std::optional<WeatherOutcome> last = std::nullopt) {
  return {.id = "r1",
          .title = "Picnic",
          .month = 6,
          .condition = WeatherCondition::dry,
          .place = berlin(),
          .last = std::move(last)};
}

// Joins the real workspace and rules store to scripted surroundings. A test seeds rules, defaults,
// tasks or agent state, calls open() to build the model over them, acts on it, and then reads the
// model, the defaults, `created` and the recorded forecasts. Most state outlives a single open(),
// so one test can reopen the sheet on what an earlier step left behind.
class WeatherRulesModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(weather.listening());
    // Has to be in the defaults before open() builds the workspace, which is given these same
    // defaults.
    defaults.setBool(QString(kRulesNamespace) + ".checklistsMigrated", true);
    library.today = "2025-06-01";
    // Creating a task is recorded and answered with the id "w1"; any other write gets an empty
    // object. The size of `created` is therefore the number of tasks the checks tried to create.
    library.write = [this](const Json& line) {
      if (line.at("method") == "POST" && line.at("path") == "/api/v1/tasks") {
        created.push_back(line.at("body"));
        return rulesReply({{"id", "w1"}});
      }
      return rulesReply(Json::object());
    };
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
  }
  void TearDown() override {
    model.reset();
    settle();
  }

  // Both the data directory and the home directory lie in the temporary directory, so the test's
  // files stay out of the user's own library.
  engine::LibraryLocation location() const {
    engine::LibraryLocation out;
    out.libraryNamespace = kRulesNamespace;
    out.environment.insert("XDG_DATA_HOME", dir.filePath("data"));
    out.environment.insert("HOME", dir.path());
    return out;
  }
  // Must name the directory the model reaches through location(), where XDG_DATA_HOME is "data" in
  // the temporary directory. Otherwise rules seeded here would not show up in the sheet.
  WeatherStore rulesStore() const {
    return WeatherStore(kRulesNamespace, dir.filePath("data/Orvanta/Weather"));
  }
  void storeRules(const std::vector<WeatherRule>& rules) {
    const WeatherStore store = rulesStore();
    // Held until the function returns, so the save happens under the lock.
    const core::FileLock lock = store.acquireLock();
    store.save(rules);
  }
  // A workspace and the sheet's model, shown.
  WeatherRulesModel& open() {
    // Destroys the previous model before the next is built, so two never exist together. A
    // reference returned by an earlier open() is dangling from here on.
    model.reset();
    // The workspace is made and first loaded once per test and kept when the sheet reopens. Tasks
    // that should be there from the start must be put in `library.tasks` before the first open().
    if (!ws) {
      ws = std::make_unique<workspace::Workspace>(location(), defaults, clock,
                                                  transport);
      ws->setRoute("inbox");
      EXPECT_TRUE(runTask(ws->refresh(false, false)));
    }
    dismissed = 0;
    // The last two callbacks capture the fixture, not values: `dismissed` counts closings, and
    // `installed` is read when the model asks, so a test can flip it before reopening.
    model = std::make_unique<WeatherRulesModel>(
        *ws, agent, weather.provider(), [this] { ++dismissed; },
        [this] { return installed; });
    model->loadSheet();
    // loadSheet() starts a coroutine that reads the agent's state. These passes let it finish, so
    // tests can check agentState() straight after open().
    settle();
    return *model;
  }
  // Several passes, because handling one event can queue another. This does not wait for replies
  // still on their way; waitIdle() is for those.
  static void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
  // Waits for the workspace as well as the model, since a check runs on the workspace and can have
  // work there too. Callers assert the result, so a timeout ends the test.
  bool waitIdle() {
    return waitUntil([&] { return !model->busy() && !ws->busy(); });
  }
  // Spells the key out instead of asking the model, which pins the stored name and lets a test
  // seed a draft before a model exists.
  [[nodiscard]] QString draftKey() const {
    return QString(kRulesNamespace) + ".weather.draft";
  }

  // Members are destroyed in reverse order, so the model goes before the workspace, and both go
  // before the defaults, clock, transport, weather and agent they refer to. Keep `ws` and `model`
  // below those.
  QTemporaryDir dir;
  core::MemoryDefaults defaults;
  core::FakeClock clock{kJuneMorning};
  orvanta::testing::FakeTransport transport;
  StandInWeather weather;
  RulesTestAgent agent;
  bool installed = true;
  orvanta::testing::ScriptedLibrary library;
  std::vector<Json> created;
  std::unique_ptr<workspace::Workspace> ws;
  std::unique_ptr<WeatherRulesModel> model;
  int dismissed = 0;
};

// The steps build on each other: no rules and no draft open the form, a stored rule opens the
// list, and a stored draft opens the form even though the rule is still there.
TEST_F(WeatherRulesModelTest, OpensOnTheFormOrTheListAsTheDraftAndRulesSay) {
  WeatherRulesModel& empty = open();
  EXPECT_TRUE(empty.editing());
  EXPECT_TRUE(empty.typingTitle());
  EXPECT_EQ(empty.agentState(), BackgroundAgentStatus::kDisabled);
  EXPECT_EQ(empty.agentText(), system::WeatherBackground::reportOf(
                                   BackgroundAgentStatus::kDisabled)
                                   .message);
  EXPECT_EQ(empty.failure(), std::nullopt);

  storeRules({picnic()});
  WeatherRulesModel& list = open();
  EXPECT_FALSE(list.editing());
  EXPECT_FALSE(list.typingTitle());
  ASSERT_EQ(list.rules().size(), 1U);
  EXPECT_EQ(list.rules().front().title, "Picnic");

  const WeatherDraft saved{"Swim", 7, WeatherCondition::rain, "Ber", berlin()};
  defaults.setBytes(draftKey(),
                    QByteArray::fromStdString(saved.toJson().dump()));
  WeatherRulesModel& form = open();
  EXPECT_TRUE(form.editing());
  EXPECT_TRUE(form.typingTitle());
  EXPECT_EQ(form.draft(), saved);

  // A stored draft that does not read is left alone; the form is fresh.
  defaults.setBytes(draftKey(), R"({"title":"Swim","month":"7"})");
  // The month is a string and two required members are absent, so decoding fails. The sheet then
  // acts as if no draft were stored, and the rule from before puts it on the list.
  WeatherRulesModel& damaged = open();
  EXPECT_EQ(damaged.draft(), WeatherDraft{});
  EXPECT_FALSE(damaged.editing());
  EXPECT_EQ(defaults.bytesValue(draftKey()),
            QByteArray(R"({"title":"Swim","month":"7"})"));

  // Outside an installed copy the agent is unavailable whatever it says.
  installed = false;
  agent.state = BackgroundAgentStatus::kEnabled;
  EXPECT_EQ(open().agentState(), BackgroundAgentStatus::kUnavailable);
}

TEST_F(WeatherRulesModelTest, TheDraftIsStoredUntilItIsBackAtTheDefault) {
  WeatherRulesModel& sheet = open();
  WeatherDraft draft = sheet.draft();
  draft.title = "P";
  sheet.setDraft(draft);
  ASSERT_TRUE(defaults.bytesValue(draftKey()).has_value());
  // Compared as parsed JSON, so member order and spacing do not matter. The month and condition
  // are the form's defaults, and no city member appears without a city.
  EXPECT_EQ(Json::parse(defaults.bytesValue(draftKey())->toStdString()),
            Json::parse(R"({"title":"P","month":2,"condition":"clear",
                            "query":""})"));
  // The draft equals a fresh one again, so the key is removed rather than stored with default
  // values.
  draft.title.clear();
  sheet.setDraft(draft);
  EXPECT_FALSE(defaults.bytesValue(draftKey()).has_value());

  draft.query = "Be";
  sheet.setDraft(draft);
  EXPECT_TRUE(defaults.bytesValue(draftKey()).has_value());
}

TEST_F(WeatherRulesModelTest, TheCitySearchFindsPicksAndChangesTheCity) {
  WeatherRulesModel& sheet = open();
  WeatherDraft draft = sheet.draft();
  // Three characters, but just one besides the spaces, which is too short for a search. Calling
  // searchCities() anyway does nothing.
  draft.query = " B ";
  sheet.setDraft(draft);
  EXPECT_FALSE(sheet.canFindCity());
  sheet.searchCities();
  EXPECT_FALSE(sheet.busy());

  // The stand-in answers no place for any search.
  draft.query = "Berlin";
  sheet.setDraft(draft);
  ASSERT_TRUE(sheet.canFindCity());
  sheet.searchCities();
  // Busy is set before searchCities() returns, so the wait below cannot pass before the search has
  // begun.
  EXPECT_TRUE(sheet.busy());
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(sheet.cities().empty());
  EXPECT_EQ(sheet.status(), "No cities found. Try a nearby town.");
  draft.query = "Berli";
  sheet.setDraft(draft);
  EXPECT_EQ(sheet.status(), std::nullopt);

  sheet.pickCity(berlin());
  EXPECT_EQ(sheet.draft().city, berlin());
  // Picking or clearing a city leaves the search text alone, so the user can go on from the same
  // search.
  EXPECT_EQ(sheet.draft().query, "Berli");
  EXPECT_TRUE(sheet.cities().empty());
  sheet.clearCity();
  EXPECT_EQ(sheet.draft().city, std::nullopt);
  EXPECT_EQ(sheet.draft().query, "Berli");
}

TEST_F(WeatherRulesModelTest, AddingChecksTheRuleAndRefusesADuplicate) {
  storeRules({picnic()});
  WeatherRulesModel& sheet = open();
  sheet.startNewRule();
  EXPECT_TRUE(sheet.editing());
  // The button's condition and addRule() are checked separately: the action validates the draft
  // itself and reports a failure even when called with an incomplete form.
  EXPECT_FALSE(sheet.canEnableRule());
  sheet.addRule();
  EXPECT_EQ(sheet.failure(),
            "Give the rule a title, month, condition and city.");

  // Equals the stored picnic rule apart from letter case and outer spaces, which do not make a
  // rule different. The refusal keeps the form open with the draft unchanged and still stored.
  WeatherDraft draft{"  pICNIC ", 6, WeatherCondition::dry, "Berlin", berlin()};
  sheet.setDraft(draft);
  EXPECT_TRUE(sheet.canEnableRule());
  sheet.addRule();
  EXPECT_EQ(sheet.failure(), "That weather rule already exists.");
  EXPECT_TRUE(sheet.editing());
  EXPECT_EQ(sheet.draft(), draft);
  EXPECT_TRUE(defaults.bytesValue(draftKey()).has_value());

  // Another month: added, and not due in June, so no check starts.
  draft.month = 8;
  sheet.setDraft(draft);
  sheet.addRule();
  EXPECT_EQ(sheet.failure(), std::nullopt);
  EXPECT_EQ(sheet.status(), "Rule enabled. Checks start in August.");
  EXPECT_FALSE(sheet.busy());
  EXPECT_FALSE(sheet.editing());
  EXPECT_EQ(sheet.draft(), WeatherDraft{});
  EXPECT_FALSE(defaults.bytesValue(draftKey()).has_value());
  ASSERT_EQ(sheet.rules().size(), 2U);
  const WeatherRule& added = sheet.rules().back();
  // The outer spaces are gone but the letter case is kept, although case is ignored when looking
  // for duplicates.
  EXPECT_EQ(added.title, "pICNIC");
  EXPECT_TRUE(added.enabled);
  // The length of a UUID in text without braces: 32 hex digits and 4 hyphens. The next check
  // requires lower case.
  EXPECT_EQ(added.id.size(), 36U);
  EXPECT_EQ(QString::fromStdString(added.id).toLower().toStdString(), added.id);

  // Switched off in its place, then removed after asking; the last one
  // removed opens the form.
  sheet.applyEdit(WeatherStore::Enable{"r1", false});
  EXPECT_EQ(sheet.rules().front().id, "r1");
  EXPECT_FALSE(sheet.rules().front().enabled);
  // An edit for an id that is not in the store reports a failure and leaves the two rules in
  // place.
  sheet.applyEdit(WeatherStore::Enable{"gone", true});
  EXPECT_EQ(sheet.failure(), "This rule no longer exists. Refresh your list.");
  EXPECT_EQ(sheet.rules().size(), 2U);
  // Loops over a copy, because each confirmed removal replaces the model's own list.
  for (const WeatherRule& rule : std::vector<WeatherRule>(sheet.rules())) {
    sheet.confirmRemove(rule);
    ASSERT_TRUE(sheet.prompt().has_value());
    EXPECT_EQ(sheet.prompt()->message(),
              "Stop checking for “" + rule.title +
                  "”? Tasks already added will stay in the list.");
    EXPECT_EQ(sheet.prompt()->button(), "Remove Rule");
    // The argument refers to the model's own prompt, which this call clears, so confirmPrompt()
    // must take what it needs before clearing it.
    sheet.confirmPrompt(*sheet.prompt());
    EXPECT_FALSE(sheet.prompt().has_value());
  }
  EXPECT_TRUE(sheet.rules().empty());
  EXPECT_TRUE(sheet.editing());
}

TEST_F(WeatherRulesModelTest, CheckNowRunsOnceAndThenHasNothingDue) {
  storeRules({picnic()});
  WeatherRulesModel& sheet = open();
  // With follow-ups off, the enabled rule alone makes a check possible. That is why switching the
  // rule off at the end of the test makes canCheckNow() false.
  ASSERT_FALSE(sheet.allowFollowups());
  EXPECT_TRUE(sheet.canCheckNow());
  sheet.startCheck(std::nullopt);
  ASSERT_TRUE(sheet.busy());       // waiting for the forecast
  sheet.startCheck(std::nullopt);  // refused while one runs
  WeatherDraft draft = sheet.draft();
  draft.query = "Berlin";
  sheet.setDraft(draft);
  sheet.searchCities();  // refused too
  ASSERT_TRUE(waitIdle());
  // One forecast and one task show that neither the second startCheck() nor the search disturbed
  // the running check.
  EXPECT_EQ(weather.forecasts().size(), 1U);
  EXPECT_EQ(created.size(), 1U);
  EXPECT_EQ(sheet.status(), "Weather rule added a task.");
  EXPECT_EQ(sheet.rules().front().last->state, WeatherOutcome::State::created);

  // This year's task exists: nothing is due any more.
  sheet.startCheck(std::nullopt);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(sheet.status(),
            "No checks due. Each rule runs once per eligible day.");
  EXPECT_EQ(sheet.failure(), std::nullopt);
  // Still one forecast: a rule that is not due is passed over before the weather is asked for.
  EXPECT_EQ(weather.forecasts().size(), 1U);

  sheet.applyEdit(WeatherStore::Enable{"r1", false});
  EXPECT_FALSE(sheet.canCheckNow());
}

TEST_F(WeatherRulesModelTest, OutcomeLinesRetryAndShowTheTask) {
  library.tasks =
      Json::array({list::testing::taskJson("w1", {{"title", "Picnic"}})});
  WeatherRule made =
      picnic(WeatherOutcome{.day = "2025-06-01",
                            .state = WeatherOutcome::State::created,
                            .taskId = "w1"});
  WeatherRule gone = made;
  gone.id = "r2";
  // No task in the library has this id, so the row keeps its text but offers no link. Its day is
  // one after the library's today, hence "Tomorrow".
  gone.last->taskId = "zzzzzzzz";
  gone.last->day = "2025-06-02";
  WeatherRule unsure =
      picnic(WeatherOutcome{.day = "2025-06-01",
                            .state = WeatherOutcome::State::unconfirmed,
                            .message = "The engine did not answer."});
  unsure.id = "r3";
  unsure.title = "Swim";
  WeatherRule failed = picnic(WeatherOutcome{
      .day = "2025-06-01", .state = WeatherOutcome::State::failed});
  failed.id = "r4";
  failed.title = "Hike";
  storeRules({made, gone, unsure, failed});
  WeatherRulesModel& sheet = open();
  ASSERT_EQ(sheet.rules().size(), 4U);

  const auto line = sheet.outcomeLine(sheet.rules().at(0));
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->text, "Task added · Today");
  EXPECT_TRUE(line->link);
  EXPECT_FALSE(line->attention);
  EXPECT_FALSE(line->retry);
  const auto goneLine = sheet.outcomeLine(sheet.rules().at(1));
  EXPECT_EQ(goneLine->text, "Task added · Tomorrow");
  EXPECT_FALSE(goneLine->link);
  const auto unsureLine = sheet.outcomeLine(sheet.rules().at(2));
  EXPECT_TRUE(unsureLine->attention);
  EXPECT_EQ(unsureLine->message, "The engine did not answer.");
  EXPECT_TRUE(unsureLine->retry);
  EXPECT_TRUE(sheet.outcomeLine(sheet.rules().at(3))->retry);
  // A rule without a last outcome has no line at all.
  EXPECT_EQ(sheet.outcomeLine(picnic()), std::nullopt);

  // An unconfirmed outcome asks first and then checks that rule only.
  sheet.retry(sheet.rules().at(2));
  ASSERT_TRUE(sheet.prompt().has_value());
  EXPECT_EQ(sheet.prompt()->message(),
            "Look for “Swim” in Zorvil first. If the earlier save succeeded, "
            "checking again could create a duplicate.");
  EXPECT_EQ(sheet.prompt()->button(), "Check Again");
  EXPECT_FALSE(sheet.busy());
  sheet.confirmPrompt(*sheet.prompt());
  EXPECT_TRUE(sheet.busy());
  ASSERT_TRUE(waitIdle());
  // One forecast and one created task: only "r3" was checked, though the failed "r4" offers a
  // retry too.
  EXPECT_EQ(weather.forecasts().size(), 1U);
  ASSERT_EQ(created.size(), 1U);
  EXPECT_EQ(sheet.status(), "Weather rule added a task.");
  EXPECT_EQ(sheet.rules().at(2).last->state, WeatherOutcome::State::created);

  // The first rule's task "w1" was loaded with the library, so the sheet closes once and the
  // workspace selects that task.
  sheet.showTask(sheet.rules().at(0));
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(ws->selected(), "w1");
}

TEST_F(WeatherRulesModelTest, TheSwitchesStoreAndReportTheirState) {
  // Set before open(), so the model picks the stored switch up when it is built and loaded.
  defaults.setBool(WeatherFollowups::switchKey(kRulesNamespace), true);
  WeatherRulesModel& sheet = open();
  EXPECT_TRUE(sheet.allowFollowups());
  sheet.setAllowFollowups(false);
  EXPECT_EQ(defaults.boolValue(WeatherFollowups::switchKey(kRulesNamespace)),
            false);
  // There are no rules here, so with follow-ups off nothing is left to check.
  EXPECT_TRUE(sheet.canCheckNow() == false);

  // The switch runs as a coroutine, so its result is awaited instead of read at once.
  sheet.setBackgroundChecks(true);
  ASSERT_TRUE(waitUntil(
      [&] { return sheet.agentState() == BackgroundAgentStatus::kEnabled; }));
  sheet.setBackgroundChecks(false);
  ASSERT_TRUE(waitUntil(
      [&] { return sheet.agentState() == BackgroundAgentStatus::kDisabled; }));
  agent.refuse = true;
  sheet.setBackgroundChecks(true);
  ASSERT_TRUE(waitUntil([&] { return sheet.failure().has_value(); }));
  EXPECT_EQ(sheet.failure(), "The timer did not start.");
  EXPECT_EQ(sheet.agentState(), BackgroundAgentStatus::kDisabled);
}

// Stored drafts are outside input: a damaged one is taken over exactly or
// left alone, and the sheet stays usable either way.
TEST_F(WeatherRulesModelTest, DamagedStoredDraftsAreTakenOverOrIgnored) {
  const Json valid =
      WeatherDraft{"Swim", 7, WeatherCondition::rain, "Ber", berlin()}.toJson();
  // Values for damageJson() to work with; 13 and -1, for instance, lie outside the months 1-12.
  const std::vector<Json> extras = {"frost", "sunny", 13, -1, "Europe/Nowhere"};
  // A fixed seed, with the engine's output used directly, gives the same rounds on each run, so a
  // failure can be repeated.
  std::mt19937 random(106);
  for (int round = 0; round < 200; ++round) {
    Json stored = valid;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < edits; ++i) {
      orvanta::testing::damageJson(stored, random, extras);
    }
    SCOPED_TRACE(stored.dump());
    defaults.setBytes(draftKey(), QByteArray::fromStdString(stored.dump()));
    WeatherRulesModel& sheet = open();
    // fromJson() sets the expectation: the sheet must show exactly what it decodes, or a fresh
    // form when it throws DecodingError. Another exception type is not caught here and fails the
    // test.
    std::optional<WeatherDraft> decoded;
    try {
      decoded = WeatherDraft::fromJson(stored);
    } catch (const core::DecodingError&) {
    }
    EXPECT_EQ(sheet.draft(), decoded.value_or(WeatherDraft{}));
    sheet.addRule();
    if (!sheet.failure()) {
      EXPECT_EQ(sheet.rules().size(), 1U);
      // Empties the store again, so a later round with the same rule is not refused as a
      // duplicate. A refused draft needs no cleanup, as the next round overwrites it.
      sheet.applyEdit(WeatherStore::Remove{sheet.rules().front().id});
    }
    // A draft that still forms a due rule starts a check when added. It must end before the next
    // open() replaces the model.
    ASSERT_TRUE(waitIdle());
  }
}

TEST(WeatherRulesRealEngine, ADueRuleIsCheckedWhenAddedAndMakesItsTask) {
  // The pinned moment is 10:00 in Berlin, which is at UTC+2 in June, so the engine's store and the
  // test's clock are on the same June day.
  orvanta::testing::RealEngine engine(
      {.pinNow = QStringLiteral("2025-06-01T08:00:00Z"),
       .timezone = QStringLiteral("Europe/Berlin")});
  core::FakeClock clock(kJuneMorning);
  StandInWeather weather;
  ASSERT_TRUE(weather.listening());
  core::MemoryDefaults defaults;
  const engine::LibraryLocation location = engine.location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  workspace::Workspace ws(location, defaults, clock, engine.backend());
  ws.setRoute("inbox");
  // Longer than the default wait, as a real engine answers here instead of the script.
  constexpr auto kWait = std::chrono::seconds(20);
  ASSERT_TRUE(runTask(ws.refresh(false, false), kWait))
      << ws.error().value_or("");
  RulesTestAgent agent;
  // Declared after the workspace, agent and weather, so it is destroyed before them. The installed
  // test answers false, as the agent plays no part here.
  WeatherRulesModel sheet(
      ws, agent, weather.provider(), [] {}, [] { return false; });
  sheet.loadSheet();
  ASSERT_TRUE(sheet.editing());
  sheet.setDraft({"Picnic", 6, WeatherCondition::dry, "Berlin", berlin()});
  sheet.addRule();
  EXPECT_EQ(sheet.failure(), std::nullopt);
  ASSERT_TRUE(sheet.busy());  // due now: checked at once
  ASSERT_TRUE(waitUntil([&] { return !sheet.busy() && !ws.busy(); }, kWait));
  EXPECT_EQ(sheet.failure(), std::nullopt);
  EXPECT_EQ(sheet.status(), "Weather rule added a task.");
  // Points into the workspace's library, so it is used before anything refreshes that library.
  const engine::Item* made = nullptr;
  for (const engine::Item& item : ws.library().items()) {
    if (item.title == "Picnic") made = &item;
  }
  ASSERT_NE(made, nullptr);
  // The new task is scheduled for the day of the check that made it, not left without a date.
  EXPECT_EQ(made->scheduled, "2025-06-01");
  ASSERT_EQ(sheet.rules().size(), 1U);
  const auto line = sheet.outcomeLine(sheet.rules().front());
  ASSERT_TRUE(line.has_value());
  // The engine pins only its store's clock: its reads name the real day as
  // today, so the row says the day the task was made for as dayLabel does.
  EXPECT_EQ(line->text, "Task added · " +
                            list::dayLabel("2025-06-01", ws.library().today()));
  EXPECT_TRUE(line->link);
}

}  // namespace
}  // namespace orvanta::weather
