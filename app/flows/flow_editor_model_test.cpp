// The follow-up editor's model over a scripted library: the draft of a task
// without a flow, the stored draft following each edit and restored on the
// next opening, a task that moved on, the checks before sending, the save
// and the stop; and the city search against a stand-in place search.
#include "flows/flow_editor_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>
#include <random>

#include "core/clock.h"
#include "core/defaults.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_transport.h"
#include "testing/http_stand_in.h"
#include "testing/json_damage.h"
#include "testing/run_task.h"
#include "testing/scripted_library.h"
#include "weather/followups.h"

namespace orvanta::flows {
namespace {

using list::testing::taskJson;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using Json = nlohmann::json;

// Serves both as the workspace's library namespace and as the scope of the stores the tests build
// by hand, so both sides address the same defaults entries.
const QString kFlowScope = QStringLiteral("0123456789abcdef01234567");

class FlowEditorModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::Clipboard::install(&clipboard_);
    library_.tasks =
        Json::array({taskJson("0000000a", {{"title", "Call the plumber"}})});
    // The handler grows the revision by one character, so a write's reply names a revision
    // different from the last. It leaves the tasks as they are; a test that needs a changed task
    // edits library_.tasks itself.
    library_.write = [this](const Json&) {
      library_.revision += "+";
      return testing::writtenReply(Json::object(), library_.revision);
    };
    transport_.respond(
        [this](const QByteArray& request) { return library_.answer(request); });
    engine::LibraryLocation location;
    location.libraryNamespace = kFlowScope;
    location.environment.insert("HOME", home_.path());
    defaults_.setBool(kFlowScope + ".checklistsMigrated", true);
    ws_ = std::make_unique<workspace::Workspace>(location, defaults_, clock_,
                                                 transport_);
    // open() looks the task up in the loaded library, so the first refresh has to succeed; a fatal
    // failure here makes gtest skip the test body.
    ASSERT_TRUE(runTask(ws_->refresh(false, false)));
  }
  void TearDown() override {
    // The installed clipboard is a plain pointer to a fixture member, so it is withdrawn before
    // that member goes away.
    core::Clipboard::install(nullptr);
    // A notice's timer ends, and the waits it cancelled wake, while the
    // workspace is still there, so none outlives the test.
    clock_.advance(absl::Hours(1));
    QCoreApplication::processEvents();
  }

  // Opens an editor as a user would: a model on the loaded task, then the stored draft, if there
  // is one, put over it. Closing is only counted in dismissed_. The null check is an EXPECT
  // because ASSERT macros need a function that returns void.
  std::unique_ptr<FlowEditorModel> open() {
    const engine::Item* task = ws_->library().item("0000000a");
    EXPECT_NE(task, nullptr);
    auto model = std::make_unique<FlowEditorModel>(*ws_, *task,
                                                   [this] { ++dismissed_; });
    model->restoreDraft();
    return model;
  }
  // The draft with a follow-up "Call back" after the current step.
  static FlowDraft withFollowUp(FlowDraft draft,
                                const std::string& limit = "0") {
    // addFollowUp takes the new step's title from newTitle, so the title goes in first. The new
    // step lands at the back, which is how its limit is reached; the limit is text, so a test can
    // enter something that is not a number.
    draft.step(draft.currentId)->newTitle = "Call back";
    draft.addFollowUp(draft.currentId);
    draft.steps.back().limit = limit;
    return draft;
  }
  bool stored() const {
    return FlowDraftStore(kFlowScope.toStdString(), "0000000a", defaults_)
        .load()
        .has_value();
  }

  QTemporaryDir home_;
  testing::FakeClipboard clipboard_;
  testing::ScriptedLibrary library_;
  testing::FakeTransport transport_;
  // Mutable because the const stored() hands it to a store that takes it by non-const reference.
  mutable core::MemoryDefaults defaults_;
  core::FakeClock clock_;
  // Declared after the defaults, clock and transport it refers to, so it is destroyed before them.
  std::unique_ptr<workspace::Workspace> ws_;
  int dismissed_ = 0;
};

TEST_F(FlowEditorModelTest, ATaskWithoutAFlowStartsCleanWithItsOwnStep) {
  auto model = open();
  ASSERT_EQ(model->draft().steps.size(), 1u);
  EXPECT_EQ(model->draft().steps[0].title, "Call the plumber");
  EXPECT_EQ(model->selection(), model->draft().currentId);
  EXPECT_FALSE(model->hasChanges());
  EXPECT_FALSE(model->taskChanged());
  EXPECT_FALSE(model->canSave());
  EXPECT_FALSE(model->canStop());
  EXPECT_FALSE(model->restored());
}

TEST_F(FlowEditorModelTest, TheStoredDraftFollowsEditsAndComesBackRestored) {
  {
    // The inner scope ends the first model, so the second can get the edit only from the defaults.
    auto model = open();
    model->setDraft(withFollowUp(model->draft()));
    EXPECT_TRUE(model->hasChanges());
    EXPECT_TRUE(stored());
    EXPECT_TRUE(model->canSave());
  }
  auto model = open();
  EXPECT_TRUE(model->restored());
  EXPECT_EQ(model->draft().steps.size(), 2u);
  EXPECT_TRUE(model->canSave());
  FlowDraft edited = model->draft();
  edited.steps[1].title = "Call back soon";
  model->setDraft(edited);
  EXPECT_FALSE(model->restored());
  // Back to the task's own flow: nothing is stored.
  model->setDraft(model->baseline());
  EXPECT_FALSE(model->hasChanges());
  EXPECT_FALSE(stored());
}

TEST_F(FlowEditorModelTest, AMovedTaskStopsSavingAndTheDraftCanBeCopied) {
  auto model = open();
  model->setDraft(withFollowUp(model->draft()));
  int changes = 0;
  // Connected after the edit above, so the count covers only what the refresh brings about.
  QObject::connect(model.get(), &FlowEditorModel::changed, [&] { ++changes; });
  library_.tasks[0]["revision"] = "v2.a.b.c";
  library_.revision = "s2";
  ASSERT_TRUE(runTask(ws_->refresh(false, false)));
  EXPECT_GT(changes, 0);
  EXPECT_TRUE(model->taskChanged());
  EXPECT_FALSE(model->canSave());
  model->copyDraft();
  EXPECT_TRUE(model->copied());
  ASSERT_TRUE(clipboard_.text());
  EXPECT_EQ(clipboard_.text()->toStdString(),
            model->draft().plainText(kFlowScope.toStdString(), defaults_));
  const std::size_t sent = transport_.requests().size();
  model->save(false);
  EXPECT_FALSE(model->saving());
  EXPECT_EQ(transport_.requests().size(), sent);
  // An edit clears the copied mark.
  FlowDraft edited = model->draft();
  edited.steps[1].title = "Later";
  model->setDraft(edited);
  EXPECT_FALSE(model->copied());
}

TEST_F(FlowEditorModelTest, AProblemSelectsItsStepAndSendsNothing) {
  auto model = open();
  // The limit "x" is no whole number. The check runs inside save() itself, so the results can be
  // read at once without waiting.
  model->setDraft(withFollowUp(model->draft(), "x"));
  const std::size_t sent = transport_.requests().size();
  model->save(false);
  EXPECT_EQ(model->selection(), model->draft().steps[1].id);
  EXPECT_EQ(model->failure().value_or(""),
            "Use a whole number for open copies. Zero means unlimited.");
  EXPECT_EQ(transport_.requests().size(), sent);
  // The next edit clears it.
  FlowDraft edited = model->draft();
  edited.steps[1].limit = "2";
  model->setDraft(edited);
  EXPECT_FALSE(model->failure());
}

TEST_F(FlowEditorModelTest, SavingAndStoppingSendOneWriteAndClose) {
  struct Case {
    bool stopping;
    const char* method;
    const char* notice;
  };
  // Both cases share one fixture, saving first. The scripted write does not give the task a flow,
  // so the stopping case puts one in by hand and refreshes before it opens the editor.
  for (const Case& c : {Case{false, "PUT", "Follow-ups saved"},
                        Case{true, "DELETE", "Follow-ups stopped"}}) {
    SCOPED_TRACE(c.method);
    library_.writes.clear();
    dismissed_ = 0;
    if (c.stopping) {
      library_.tasks[0]["flow"] = {
          {"current_id", "start"},
          {"steps", Json::array({{{"id", "start"},
                                  {"title", "Call the plumber"},
                                  {"max_open", 0},
                                  {"next", Json::array()}}})}};
      ASSERT_TRUE(runTask(ws_->refresh(false, false)));
    }
    auto model = open();
    if (!c.stopping) model->setDraft(withFollowUp(model->draft()));
    EXPECT_EQ(model->canStop(), c.stopping);
    model->save(c.stopping);
    // The write is still under way when save() returns; it finishes while waitUntil runs the event
    // loop.
    EXPECT_TRUE(model->saving());
    ASSERT_TRUE(waitUntil([&] { return dismissed_ == 1; }));
    ASSERT_EQ(library_.writes.size(), 1u);
    const Json& write = library_.writes[0];
    EXPECT_EQ(write.at("method"), c.method);
    EXPECT_EQ(write.at("path"), "/api/v1/flows/0000000a");
    // The guard is the task's own revision. The first case's write has already moved the library's
    // revision by the second, yet the expected value is the same.
    EXPECT_EQ(write.value("if_match", ""), "v1.a.b.c");
    if (c.stopping) {
      EXPECT_FALSE(write.contains("body") && !write.at("body").is_null());
    } else {
      const Json& body = write.at("body");
      EXPECT_EQ(body.at("current_id"), "start");
      ASSERT_EQ(body.at("steps").size(), 2u);
      EXPECT_EQ(body["steps"][0]["max_open"], 0);
      EXPECT_EQ(body["steps"][0]["next"][0]["delay_days"], 0);
      EXPECT_EQ(body["steps"][0]["next"][0]["id"], body["steps"][1]["id"]);
      EXPECT_EQ(body["steps"][1]["next"], Json::array());
    }
    EXPECT_EQ(ws_->notice(), std::optional<std::string>(c.notice));
    EXPECT_FALSE(stored());
  }
}

TEST_F(FlowEditorModelTest, AFailedWriteKeepsTheDraftAndShowsWhy) {
  // The transport itself succeeds and the refusal sits in the reply, whose message the editor
  // shows word for word.
  library_.write = [](const Json&) {
    return QByteArray(R"({"status":422,"body":{"error":{"code":"invalid",)"
                      R"("message":"The flow is not valid."}}})");
  };
  auto model = open();
  model->setDraft(withFollowUp(model->draft()));
  model->save(false);
  ASSERT_TRUE(waitUntil([&] { return !model->saving(); }));
  EXPECT_EQ(model->failure().value_or(""), "The flow is not valid.");
  EXPECT_EQ(dismissed_, 0);
  EXPECT_TRUE(stored());
}

TEST_F(FlowEditorModelTest, DiscardForgetsTheStoredDraftAndCloses) {
  auto model = open();
  model->setDraft(withFollowUp(model->draft()));
  model->discardDraft();
  EXPECT_EQ(dismissed_, 1);
  EXPECT_FALSE(stored());
  // Removing a step selects the current one first.
  auto again = open();
  again->setDraft(withFollowUp(again->draft()));
  again->setSelection(again->draft().steps[1].id);
  again->remove(again->draft().steps[1].id);
  EXPECT_EQ(again->selection(), again->draft().currentId);
  EXPECT_EQ(again->draft().steps.size(), 1u);
}

// The defaults file can be edited by hand: whatever a damaged stored draft
// reads as is what the editor shows, else the task's own flow, and saving
// it either sends a whole flow, names a problem or waits for the task.
TEST_F(FlowEditorModelTest, DamagedStoredDraftsOpenWholeOrAsTheTasksFlow) {
  const FlowDraftStore store(kFlowScope.toStdString(), "0000000a", defaults_);
  {
    auto model = open();
    FlowDraft draft = withFollowUp(model->draft());
    // With a weather condition in the draft, the damage can reach those fields too.
    draft.steps[0].next[0].weather = engine::FlowWeather{"2950159", "rain"};
    model->setDraft(draft);
  }
  const Json good =
      Json::parse(defaults_.bytesValue(store.key())->toStdString());
  // Values of a plausible shape for the wrong place: a step id, a revision, a negative number as
  // text and an id inside an array.
  const std::vector<Json> nearMisses = {"start", "v1.a.b.c", "-2",
                                        Json::array({"start"})};
  // A fixed seed makes mt19937 give the same rounds on each run, so a failure can be repeated.
  std::mt19937 random(128);
  int restored = 0;
  int sent = 0;
  for (int round = 0; round < 300; ++round) {
    Json damaged = good;
    // One to three places are damaged: a remainder of 2 gives 3.
    for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i) {
      orvanta::testing::damageJson(damaged, random, nearMisses);
    }
    std::string bytes = damaged.dump();
    // 50 of the 300 rounds also cut the text short. The remainder is below the length, so at least
    // one byte goes, and a remainder of 0 leaves nothing.
    if (round % 6 == 0) bytes.resize(random() % bytes.size());
    defaults_.setBytes(store.key(), QByteArray::fromStdString(bytes));
    // Decoded before the model opens, so the expectation comes from untouched bytes.
    const std::optional<FlowDraft> decoded = store.load();
    auto model = open();
    EXPECT_EQ(model->restored(), decoded.has_value()) << bytes;
    EXPECT_EQ(model->draft(), decoded ? *decoded : model->baseline()) << bytes;
    if (decoded) ++restored;

    const std::size_t writes = library_.writes.size();
    // A decoded draft may have no steps, and then back() would be undefined; an id that matches no
    // step is selected instead.
    model->setSelection(model->draft().steps.empty()
                            ? std::string("gone")
                            : model->draft().steps.back().id);
    model->copyDraft();
    model->save(false);
    if (model->saving()) {
      // The save ends in a dismissal or a failure, and either has to follow exactly one write.
      ASSERT_TRUE(waitUntil([&] { return !model->saving() || dismissed_; }));
      ASSERT_EQ(library_.writes.size(), writes + 1) << bytes;
      EXPECT_TRUE(library_.writes.back().at("body").is_object());
      dismissed_ = 0;
      ++sent;
    } else {
      EXPECT_EQ(library_.writes.size(), writes) << bytes;
      EXPECT_TRUE(model->failure() || !model->canSave()) << bytes;
    }
  }
  // These bounds keep the test from passing on one path alone: of 300 drafts more than 20 must
  // decode, at least 11 must fall back to the task's flow, and more than 5 must be sent.
  EXPECT_GT(restored, 20);
  EXPECT_LT(restored, 290);
  EXPECT_GT(sent, 5);
}

// ---- City search ----

class FlowCitySearchTest : public ::testing::Test {
 protected:
  FlowCitySearchTest()
      : provider_(std::make_shared<weather::OpenMeteo>(
            clock_, stand_.base() + "/v1/")) {}

  static testing::HttpStandIn::Answer places(const Json& results) {
    return {200, QByteArray::fromStdString(Json{{"results", results}}.dump())};
  }
  static Json berlin() {
    return {{"id", 2950159},
            {"name", "Berlin"},
            {"admin1", "Land Berlin"},
            {"country", "Germany"},
            {"latitude", 52.52},
            {"longitude", 13.41},
            {"timezone", "Europe/Berlin"}};
  }

  testing::HttpStandIn stand_;
  core::SystemClock clock_;
  std::shared_ptr<weather::OpenMeteo> provider_;
  core::MemoryDefaults defaults_;
};

TEST_F(FlowCitySearchTest, SearchesPicksAndRemembersTheName) {
  FlowCitySearch search(provider_, defaults_, kFlowScope.toStdString());
  // Spaces around the text do not count, which leaves one character, too few to search for.
  EXPECT_FALSE(FlowCitySearch::searchable(" B "));
  search.search("B");
  EXPECT_FALSE(search.request());

  stand_.answer("/v1/search", places(Json::array({berlin()})));
  search.search("Berlin");
  // request() holds the text only while its search runs, so its disappearance marks the end.
  EXPECT_EQ(search.request(), std::optional<std::string>("Berlin"));
  ASSERT_TRUE(waitUntil([&] { return !search.request(); }));
  ASSERT_EQ(stand_.requests().size(), 1u);
  const auto& sent = stand_.requests()[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.queryValue("name"), "Berlin");
  EXPECT_EQ(sent.queryValue("count"), "8");
  EXPECT_EQ(sent.queryValue("language"), "en");
  ASSERT_EQ(search.cities().size(), 1u);
  EXPECT_FALSE(search.status());

  // Picking returns the id as text, empties the list and stores the label joined from name, region
  // and country.
  EXPECT_EQ(search.pick(search.cities()[0]), "2950159");
  EXPECT_TRUE(search.cities().empty());
  EXPECT_EQ(defaults_.textValue(
                weather::WeatherFollowups::cityNameKey(kFlowScope, "2950159")),
            "Berlin, Land Berlin, Germany");
  // An invalid place gives its id and stores no name.
  weather::WeatherPlace odd;
  odd.id = 77;
  EXPECT_EQ(search.pick(odd), "77");
  EXPECT_FALSE(defaults_.textValue(
      weather::WeatherFollowups::cityNameKey(kFlowScope, "77")));
}

TEST_F(FlowCitySearchTest, NoMatchesAndAResetSearchShowNothingFound) {
  FlowCitySearch search(provider_, defaults_, kFlowScope.toStdString());
  stand_.answer("/v1/search", places(Json::array()));
  search.search("Nowhere");
  ASSERT_TRUE(waitUntil([&] { return !search.request(); }));
  EXPECT_EQ(search.status().value_or(""), "No matches. Try a nearby town.");
  EXPECT_TRUE(search.cities().empty());

  // Typing while a search runs cancels it: its answer never shows.
  auto held = places(Json::array({berlin()}));
  held.delivery = testing::HttpStandIn::Delivery::held;
  stand_.answer("/v1/search", held);
  search.search("Berlin");
  // Waits until the answer is held, so the reset meets a request that is really under way.
  ASSERT_TRUE(waitUntil([&] { return stand_.heldAnswers() == 1; }));
  search.resetSearch();
  EXPECT_FALSE(search.request());
  stand_.release();
  // There is no event to wait for when nothing should happen, so a few rounds of the event loop
  // give the late answer its chance to show.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(search.cities().empty());
  EXPECT_FALSE(search.status());
}

}  // namespace
}  // namespace orvanta::flows
