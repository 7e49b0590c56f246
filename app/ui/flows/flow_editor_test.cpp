// The follow-up editor sheet offscreen: over a scripted library (the first
// follow-up, the save, the stored draft on reopening, a task that moved on,
// the checks, the link rows and the city search against a stand-in place
// search), then over the real engine on the fixture library.
#include "ui/flows/flow_editor.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLayout>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_transport.h"
#include "testing/http_stand_in.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/flows/flow_motion.h"
#include "ui/flows/flow_step_editor.h"
#include "weather/followups.h"

namespace orvanta::ui::flows {
namespace {

using list::testing::taskJson;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using Json = nlohmann::json;
using Draft = orvanta::flows::FlowDraft;

// The library namespace shared by the workspace, the migration flag and the draft lookup in
// stored(). All three have to agree, or stored() would look for the draft under another key than
// the sheet's.
const QString kEditorScope = QStringLiteral("0123456789abcdef01234567");

// The sheet over a workspace in a dialog of its own; closing deletes it.
class FlowSheetHost {
 public:
  // The dialog is the editor's parent and so deletes it, and the editor owns the model. The host
  // only watches both through QPointers.
  FlowSheetHost(workspace::Workspace& ws, const engine::Item& item,
                std::shared_ptr<weather::WeatherProvider> provider) {
    dialog_ = new QDialog;
    auto* layout = new QVBoxLayout(dialog_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto model =
        std::make_unique<orvanta::flows::FlowEditorModel>(ws, item, [this] {
          // Closing can be triggered from a click or key handler of a widget inside the dialog, so
          // the dialog goes through deleteLater rather than being deleted under that handler. The
          // count rises at once, before the widgets are gone.
          ++closed;
          if (dialog_) dialog_->deleteLater();
        });
    editor_ = new FlowEditor(std::move(model), std::move(provider), dialog_);
    layout->addWidget(editor_);
    // The same numbers as FlowEditor::kWidth and kHeight, so the sheet is laid out at its design
    // size without a scaling frame around it.
    dialog_->resize(696, 478);
    dialog_->show();
    // Qt gives keyboard focus only to widgets of an active window, and several tests check
    // hasFocus(). The result of the wait is dropped, so a window that stays inactive shows up in
    // those checks instead.
    dialog_->activateWindow();
    (void)QTest::qWaitForWindowActive(dialog_);
  }
  // Deletes nothing when the deferred delete has already run, as the QPointer is null by then.
  // While this body runs, the counter and pointers that the close callback uses still exist.
  ~FlowSheetHost() { delete dialog_; }

  // Needs a dialog that still exists: once a close has been followed by its deferred delete, the
  // pointer is null and must not be dereferenced. The same holds for model(), shown() and text().
  [[nodiscard]] FlowEditor& editor() const { return *editor_; }
  [[nodiscard]] QDialog* dialog() const { return dialog_; }
  [[nodiscard]] orvanta::flows::FlowEditorModel& model() const {
    return editor_->model();
  }
  // The shown widget of that name.
  template <typename T = QWidget>
  T* shown(const QString& name) const {
    // Several widgets can carry one name, so hidden ones are skipped and the first visible match
    // wins. isVisibleTo() asks about visibility relative to the editor, so the state of the dialog
    // around it does not matter.
    for (T* widget : editor_->findChildren<T*>(name)) {
      if (widget->isVisibleTo(editor_)) return widget;
    }
    return nullptr;
  }
  // Tries labels before buttons. An empty result means either no such widget or an empty text, so
  // a test for absence should use shown() instead.
  [[nodiscard]] QString text(const QString& name) const {
    if (auto* label = shown<QLabel>(name)) return label->text();
    if (auto* button = shown<QAbstractButton>(name)) return button->text();
    return {};
  }

  // Counts calls of the model's close callback; the tests compare it with 1, so a sheet that
  // closed twice would fail them. It outlives the dialog and can be read after the widgets are
  // gone.
  int closed = 0;

 private:
  QPointer<QDialog> dialog_;
  QPointer<FlowEditor> editor_;
};

// Puts a workspace with one plain task over a scripted library, with defaults, clock and clipboard
// all held in memory. Tests call open() for a sheet, act on it through widgets or the model, then
// check the draft, the recorded writes and the stored draft.
class FlowEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::Clipboard::install(&clipboard_);
    library_.tasks =
        Json::array({taskJson("0000000a", {{"title", "Call the plumber"}})});
    // Each write appends "+" to the library's revision and replies with the new one, so no write
    // leaves the revision as it was.
    library_.write = [this](const Json&) {
      library_.revision += "+";
      return testing::writtenReply(Json::object(), library_.revision);
    };
    transport_.respond(
        [this](const QByteArray& request) { return library_.answer(request); });
    engine::LibraryLocation location;
    location.libraryNamespace = kEditorScope;
    // Set before the workspace is built over these defaults, so it finds the checklists marked as
    // migrated from the start.
    defaults_.setBool(kEditorScope + ".checklistsMigrated", true);
    ws_ = std::make_unique<workspace::Workspace>(location, defaults_, clock_,
                                                 transport_);
    // open() dereferences the looked-up task without a check, so the library has to be loaded
    // here. A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(runTask(ws_->refresh(false, false)));
  }
  void TearDown() override {
    // The sheet goes first, while the workspace it refers to is alive. The event rounds then let
    // queued work run before the fixture's members are destroyed, and the clipboard is uninstalled
    // last because it is one of those members.
    host_.reset();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    core::Clipboard::install(nullptr);
  }
  FlowSheetHost& open() {
    // The old sheet is destroyed before the new one is built, so two never share the stored draft.
    // A reference returned by an earlier open() is dangling after this.
    host_.reset();
    host_ = std::make_unique<FlowSheetHost>(
        *ws_, *ws_->library().item("0000000a"), provider_);
    return *host_;
  }
  // Types a follow-up into the selected step and presses Return.
  void addFollowUp(const QString& title) {
    // Works through the keyboard like a user and needs an open sheet. A failing ASSERT leaves only
    // this helper, not the calling test, so the caller goes on without the new step.
    QLineEdit* field = host_->shown<QLineEdit>("flow-step-new-follow-up");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, title);
    QTest::keyClick(field, Qt::Key_Return);
  }
  bool stored() const {
    // Builds a new store over the same defaults for each call, so the answer comes from what was
    // persisted and not from the open model's state.
    return orvanta::flows::FlowDraftStore(kEditorScope.toStdString(),
                                          "0000000a", defaults_)
        .load()
        .has_value();
  }
  std::vector<Json> writes() const { return library_.writes; }

  testing::HttpStandIn stand_;
  core::SystemClock networkClock_;
  std::shared_ptr<weather::OpenMeteo> provider_ =
      std::make_shared<weather::OpenMeteo>(networkClock_,
                                           stand_.base() + "/v1/");
  testing::FakeClipboard clipboard_;
  testing::ScriptedLibrary library_;
  testing::FakeTransport transport_;
  // Mutable because stored() is const but hands the defaults to a FlowDraftStore.
  mutable core::MemoryDefaults defaults_;
  core::FakeClock clock_;
  // Declared after the defaults, clock and transport it is built on, and before the host, since
  // members are destroyed in reverse: sheet, workspace, then what the workspace uses.
  std::unique_ptr<workspace::Workspace> ws_;
  std::unique_ptr<FlowSheetHost> host_;
};

TEST_F(FlowEditorTest, TheFirstFollowUpIsTypedAndSavedInOneWrite) {
  FlowSheetHost& host = open();
  // A task without a flow opens as a draft of one step that shows the task's own title. With
  // nothing changed yet there is nothing to save or stop.
  EXPECT_EQ(host.model().draft().steps.size(), 1u);
  EXPECT_EQ(host.text("flow-step-title"), "Call the plumber");
  EXPECT_EQ(host.shown("flow-stop"), nullptr);
  EXPECT_FALSE(host.shown<QPushButton>("flow-save")->isEnabled());
  EXPECT_EQ(host.text("flow-close"), "Cancel");
  EXPECT_EQ(host.text("flow-step-end-hint"),
            "Add one or more tasks, or link back to a step to repeat it.");

  addFollowUp("Call back");
  const Draft& draft = host.model().draft();
  ASSERT_EQ(draft.steps.size(), 2u);
  EXPECT_EQ(draft.steps[1].title, "Call back");
  ASSERT_EQ(draft.steps[0].next.size(), 1u);
  // Links name their target by step id, not by position. The delay is held as the text of its
  // field, "0" here, and becomes the number 0 in delay_days when the flow is sent.
  EXPECT_EQ(draft.steps[0].next[0].target, draft.steps[1].id);
  EXPECT_EQ(draft.steps[0].next[0].days, "0");
  // The field empties but keeps the focus, so the next follow-up can be typed straight away.
  EXPECT_TRUE(host.shown<QLineEdit>("flow-step-new-follow-up")->hasFocus());
  EXPECT_TRUE(
      host.shown<QLineEdit>("flow-step-new-follow-up")->text().isEmpty());
  // An edit is stored at once, so leaving the sheet no longer loses anything, and the button
  // changes from Cancel to Close.
  EXPECT_EQ(host.text("flow-close"), "Close");
  EXPECT_EQ(host.text("flow-draft-caption"), "Draft saved");
  EXPECT_TRUE(stored());

  // Ctrl+Return saves.
  QTest::keyClick(&host.editor(), Qt::Key_Return, Qt::ControlModifier);
  // The save finishes asynchronously. Once it has closed the sheet the widgets may be gone, so the
  // checks below use only the recorded writes, the workspace and the defaults.
  ASSERT_TRUE(waitUntil([&] { return host.closed == 1; }));
  const std::vector<Json> sent = writes();
  ASSERT_EQ(sent.size(), 1u);
  const Json& write = sent[0];
  EXPECT_EQ(write.at("method"), "PUT");
  EXPECT_EQ(write.at("path"), "/api/v1/flows/0000000a");
  // The write is conditional on the task's revision, so it cannot silently replace a task that has
  // changed since.
  EXPECT_EQ(write.at("if_match"), "v1.a.b.c");
  const Json& body = write.at("body");
  EXPECT_EQ(body.at("current_id"), "start");
  EXPECT_EQ(body["steps"][0]["id"], "start");
  // Zero means unlimited open copies, the default for both steps. The last step still sends an
  // empty next array rather than leaving the key out.
  EXPECT_EQ(body["steps"][0]["max_open"], 0);
  EXPECT_EQ(body["steps"][0]["next"],
            Json::array({{{"id", body["steps"][1]["id"]}, {"delay_days", 0}}}));
  EXPECT_EQ(body["steps"][1]["max_open"], 0);
  EXPECT_EQ(body["steps"][1]["next"], Json::array());
  EXPECT_EQ(ws_->notice(), std::optional<std::string>("Follow-ups saved"));
  // A successful save also removes the stored draft; otherwise the next sheet for this task would
  // open with it as restored.
  EXPECT_FALSE(stored());
}

TEST_F(FlowEditorTest, AClosedDraftComesBackRestoredUntilTheNextEdit) {
  open();
  addFollowUp("Call back");
  QTest::mouseClick(host_->shown("flow-close"), Qt::LeftButton);
  EXPECT_EQ(host_->closed, 1);

  FlowSheetHost& host = open();
  EXPECT_EQ(host.text("flow-draft-caption"), "Draft restored");
  EXPECT_TRUE(host.shown<QPushButton>("flow-save")->isEnabled());
  // The title field belongs to the editor of the selected step, so the second step has to be
  // selected before the field can be found.
  host.model().setSelection(host.model().draft().steps[1].id);
  QLineEdit* title = host.shown<QLineEdit>("flow-step-title-field");
  ASSERT_NE(title, nullptr);
  QTest::keyClicks(title, " soon");
  EXPECT_EQ(host.text("flow-draft-caption"), "Draft saved");

  // Back to the task's flow: nothing stored, and Cancel again.
  host.model().setDraft(host.model().baseline());
  EXPECT_FALSE(stored());
  EXPECT_EQ(host.text("flow-close"), "Cancel");
  EXPECT_EQ(host.shown("flow-draft-caption"), nullptr);
  EXPECT_EQ(host.shown("flow-discard"), nullptr);
}

TEST_F(FlowEditorTest, AMovedTaskKeepsTheDraftForCopyingOnly) {
  FlowSheetHost& host = open();
  addFollowUp("Call back");
  // Both revisions change: the task's, which the sheet compares with the one it was opened on, and
  // the library's, which marks the whole library as different for the refresh.
  library_.tasks[0]["revision"] = "v2.a.b.c";
  library_.revision = "s2";
  ASSERT_TRUE(runTask(ws_->refresh(false, false)));
  EXPECT_EQ(host.text("flow-change-text"),
            "This task changed. Your draft is saved on this computer.");
  EXPECT_FALSE(host.shown<QPushButton>("flow-save")->isEnabled());
  EXPECT_NE(host.shown("flow-discard-notice"), nullptr);
  QTest::mouseClick(host.shown("flow-copy-draft"), Qt::LeftButton);
  EXPECT_EQ(host.text("flow-copy-draft"), "Copied");
  // The expected text is computed from the draft still held by the model, which also shows that
  // the refresh left the user's edits in place.
  EXPECT_EQ(
      clipboard_.text().value_or("").toStdString(),
      host.model().draft().plainText(kEditorScope.toStdString(), defaults_));
  QTest::mouseClick(host.shown("flow-discard-notice"), Qt::LeftButton);
  ASSERT_NE(host.editor().prompt(), nullptr);
  EXPECT_EQ(host.editor().prompt()->text(),
            "Discard your unsaved changes to these follow-ups?");
  // Discarding takes two clicks: the notice button only opens the prompt, and the draft is dropped
  // by the prompt's action button. The sheet then closes within the click, so no wait is needed as
  // after a save.
  QTest::mouseClick(
      host.editor().prompt()->findChild<QPushButton*>("flow-prompt-action"),
      Qt::LeftButton);
  EXPECT_EQ(host.closed, 1);
  EXPECT_FALSE(stored());
}

TEST_F(FlowEditorTest, ABadLimitSelectsItsStepAndSendsNothing) {
  FlowSheetHost& host = open();
  addFollowUp("Call back");
  Draft draft = host.model().draft();
  // The bad text goes in through the model while the first step is still selected. The save then
  // has to move the selection to the second step by itself.
  draft.steps[1].limit = "x";
  host.model().setDraft(draft);
  QTest::mouseClick(host.shown("flow-save"), Qt::LeftButton);
  EXPECT_EQ(host.model().selection(), draft.steps[1].id);
  EXPECT_EQ(host.text("flow-failure"),
            "Use a whole number for open copies. Zero means unlimited.");
  // The limit is checked before anything is sent, so a rejected draft leaves the library
  // untouched.
  EXPECT_TRUE(writes().empty());
  ASSERT_NE(host.editor().stepEditor(), nullptr);
  EXPECT_EQ(host.editor().stepEditor()->stepId(), draft.steps[1].id);
  EXPECT_EQ(host.text("flow-step-options-summary"), "Check limit");
}

TEST_F(FlowEditorTest, TheLinkRowsDelayWordAndWeatherChoices) {
  // The word is chosen by comparing text, not numbers: only "1" gives the singular, while "01" has
  // the same value and still reads "days", as does an empty field.
  for (const auto& [days, word] : std::vector<std::pair<std::string, QString>>{
           {"1", "day"}, {"01", "days"}, {"", "days"}, {"2", "days"}}) {
    EXPECT_EQ(FlowLinkRow::dayWord(days), word) << days;
  }
  FlowSheetHost& host = open();
  addFollowUp("Call back");
  auto* days = host.shown<FlowCount>("flow-link-days");
  ASSERT_NE(days, nullptr);
  days->field()->setText("1");
  EXPECT_EQ(host.text("flow-link-day-word"), "day");
  days->field()->setText("01");
  EXPECT_EQ(host.text("flow-link-day-word"), "days");

  // QComboBox emits activated only for a user's choice, not for setCurrentIndex(), so the signal
  // is sent by hand. The box is looked up on each call, because a draft change in between may have
  // redrawn the row.
  const auto choose = [&](const QString& title) {
    auto* weather = host.shown<QComboBox>("flow-link-weather");
    ASSERT_NE(weather, nullptr);
    const int index = weather->findText(title);
    weather->setCurrentIndex(index);
    emit weather->activated(index);
  };
  const auto weatherOf = [&] {
    return host.model().draft().steps[0].next[0].weather;
  };
  choose("Rainy day");
  ASSERT_TRUE(weatherOf());
  EXPECT_EQ(weatherOf()->condition, "rain");
  EXPECT_EQ(weatherOf()->city, "");
  Draft draft = host.model().draft();
  // With a city set, going from rain to dry changes the condition and keeps the city. "Any
  // Weather" drops the whole weather value, so the next "Rainy day" starts with an empty city
  // again.
  draft.steps[0].next[0].weather->city = "2950159";
  host.model().setDraft(draft);
  choose("Dry day");
  EXPECT_EQ(weatherOf()->condition, "dry");
  EXPECT_EQ(weatherOf()->city, "2950159");
  choose("Any Weather");
  EXPECT_FALSE(weatherOf());
  choose("Rainy day");
  EXPECT_EQ(weatherOf()->city, "");
}

TEST_F(FlowEditorTest, TheCityPickerSearchesPicksAndCancels) {
  const Json berlin = {{"id", 2950159},
                       {"name", "Berlin"},
                       {"admin1", "Land Berlin"},
                       {"country", "Germany"},
                       {"latitude", 52.52},
                       {"longitude", 13.41},
                       {"timezone", "Europe/Berlin"}};
  FlowSheetHost& host = open();
  addFollowUp("Call back");
  Draft draft = host.model().draft();
  // The fields are city, then condition. A weather without a city makes the link row show the
  // search field instead of a chosen place.
  draft.steps[0].next[0].weather = engine::FlowWeather{"", "rain"};
  host.model().setDraft(draft);
  auto* query = host.shown<QLineEdit>("flow-city-query");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(host.text("flow-city-note"),
            "Enable checks for follow-ups in Weather Rules.");
  // One letter is too short to search for, so Find stays disabled until more is typed.
  QTest::keyClicks(query, "B");
  EXPECT_FALSE(host.shown<QPushButton>("flow-city-find")->isEnabled());
  QTest::keyClicks(query, "erlin");
  // The answer is registered before the click, so the request finds it waiting.
  stand_.answer("/v1/search",
                {200, QByteArray::fromStdString(
                          Json{{"results", Json::array({berlin})}}.dump())});
  QTest::mouseClick(host.shown("flow-city-find"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return host.shown("flow-city-place"); }));
  // Six typed letters and one click gave a single request: typing alone does not search.
  ASSERT_EQ(stand_.requests().size(), 1u);
  EXPECT_EQ(stand_.requests()[0].path, "/v1/search");
  EXPECT_EQ(stand_.requests()[0].queryValue("name"), "Berlin");
  EXPECT_EQ(stand_.requests()[0].queryValue("count"), "8");
  EXPECT_EQ(stand_.requests()[0].queryValue("language"), "en");
  QTest::mouseClick(host.shown("flow-city-place"), Qt::LeftButton);
  // The place's numeric id is stored as text, while the label joins name, region and country from
  // the search result.
  EXPECT_EQ(host.model().draft().steps[0].next[0].weather->city, "2950159");
  EXPECT_EQ(host.text("flow-city-name"), "Berlin, Land Berlin, Germany");
  EXPECT_NE(host.shown("flow-city-change"), nullptr);

  // Change: the search again; typing during a search cancels it.
  QTest::mouseClick(host.shown("flow-city-change"), Qt::LeftButton);
  // The search field is looked up again, since the earlier pointer belongs to the picker as it was
  // before a city was chosen. It starts with the place's bare name, not the full label.
  query = host.shown<QLineEdit>("flow-city-query");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->text(), "Berlin");
  auto held = testing::HttpStandIn::Answer{
      200, QByteArray::fromStdString(
               Json{{"results", Json::array({berlin})}}.dump())};
  // A held answer keeps the search pending until release(), so the searching state can be checked
  // without racing the reply.
  held.delivery = testing::HttpStandIn::Delivery::held;
  stand_.answer("/v1/search", held);
  QTest::keyClick(query, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return stand_.heldAnswers() == 1; }));
  EXPECT_NE(host.shown("flow-city-searching"), nullptr);
  QTest::keyClicks(query, "x");
  EXPECT_EQ(host.shown("flow-city-searching"), nullptr);
  stand_.release();
  // A late answer must not bring up places for text that has changed. Absence cannot be waited
  // for, so the released reply gets a fixed number of event rounds in which to arrive.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_EQ(host.shown("flow-city-place"), nullptr);

  stand_.answer("/v1/search", {200, R"({"results":[]})"});
  QTest::keyClick(query, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return host.shown("flow-city-status"); }));
  EXPECT_EQ(host.text("flow-city-status"), "No matches. Try a nearby town.");
}

// ---- Motion ----

// Where `child` stands in the viewport of the scroll area it is drawn in:
// its top and bottom edges, and the viewport's height.
struct ViewportPlace {
  int top;
  int bottom;
  int height;
};
// The child must lie inside the viewport. A negative top means it is scrolled past the upper edge.
// In a viewport 200 high, a child 30 high at top 170 has bottom 200, equal to the height and so
// flush with the lower edge.
ViewportPlace flowViewportPlace(QScrollArea& area, const QWidget& child) {
  const int top = child.mapTo(area.viewport(), QPoint(0, 0)).y();
  return {top, top + child.height(), area.viewport()->height()};
}

class FlowEditorMotionTest : public FlowEditorTest {
 protected:
  // The selected row of the step list.
  QWidget* selectedStepRow() const {
    // Every step has a row of the same name, so the selected one is told apart by its accessible
    // description.
    for (auto* row : host_->editor().findChildren<QAbstractButton*>(
             QStringLiteral("flow-step-row"))) {
      if (row->isVisibleTo(&host_->editor()) &&
          row->accessibleDescription() == "selected") {
        return row;
      }
    }
    return nullptr;
  }
  QScrollArea& stepList() const {
    return *host_->editor().findChild<QScrollArea*>(
        QStringLiteral("flow-steps"));
  }
  QScrollArea& stepEditorArea() const {
    return *host_->shown<QScrollArea>(QStringLiteral("flow-step-scroll"));
  }
  // Follow-ups of the current step until both the list and the editor
  // scroll, every motion finished.
  void addManyFollowUps(int count) {
    // Titles start at 2 because the task itself is the first step: a count of 2 adds "Step 2" and
    // "Step 3". Motions are finished after each addition, so one found running later comes from
    // the action under test.
    for (int i = 0; i < count; ++i) {
      addFollowUp(QStringLiteral("Step %1").arg(i + 2));
      finishMotions(host_->editor());
    }
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
};

TEST_F(FlowEditorMotionTest, ANewSelectionFadesTheEditorsAndScrollsToItsRow) {
  FlowSheetHost& host = open();
  // Ten steps in all. The assertion on the bar's maximum makes sure the list really overflows, as
  // otherwise no scroll would start and the test would prove nothing.
  addManyFollowUps(9);
  const Draft& draft = host.model().draft();
  QScrollBar* bar = stepList().verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(0);

  host.model().setSelection(draft.steps.back().id);
  QAbstractAnimation* scroll = runningMotion(*bar, kScrollMotion);
  ASSERT_NE(scroll, nullptr);
  auto* to = qobject_cast<QPropertyAnimation*>(scroll);
  ASSERT_NE(to, nullptr);
  EXPECT_EQ(to->duration(), flowSpring().milliseconds);
  EXPECT_EQ(to->easingCurve(), flowSpring().curve);
  // Read while the animation is running, then compared with the bar once the motions are finished,
  // to show that the scroll ended where it aimed.
  const int target = to->endValue().toInt();
  // The new editor fades in under the picture of the old one fading out.
  EXPECT_NE(runningMotion(stepEditorArea(), kFadeMotion), nullptr);
  QWidget* out =
      host.editor().findChild<QWidget*>(QStringLiteral("flow-step-editor-out"));
  ASSERT_NE(out, nullptr);
  EXPECT_NE(runningMotion(*out, kFadeMotion), nullptr);
  finishMotions(host.editor());
  // The fading picture is removed by a deferred delete, which plain event processing does not
  // reliably deliver here, so those events are sent explicitly before checking that it is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(
      host.editor().findChild<QWidget*>(QStringLiteral("flow-step-editor-out")),
      nullptr);
  EXPECT_EQ(stepEditorArea().graphicsEffect(), nullptr);
  const auto expectSelectedInView = [&] {
    ASSERT_NE(selectedStepRow(), nullptr);
    const ViewportPlace shown =
        flowViewportPlace(stepList(), *selectedStepRow());
    EXPECT_GE(shown.top, 0);
    EXPECT_LE(shown.bottom, shown.height);
  };
  expectSelectedInView();
  EXPECT_EQ(bar->value(), target);

  // Under reduce motion the row is shown at once and nothing fades.
  ws_->setReduceMotion(true);
  // Goes back to the first step from the end of the list, so the bar has to move up at once, which
  // the last check below sees as a value under the maximum.
  host.model().setSelection(draft.currentId);
  EXPECT_EQ(runningMotion(host.editor(), kScrollMotion), nullptr);
  EXPECT_EQ(runningMotion(host.editor(), kFadeMotion), nullptr);
  EXPECT_EQ(
      host.editor().findChild<QWidget*>(QStringLiteral("flow-step-editor-out")),
      nullptr);
  expectSelectedInView();
  EXPECT_LT(bar->value(), bar->maximum());
}

TEST_F(FlowEditorMotionTest, AddedStepsFadeInAndRowsEndWhereTheLayoutPutsThem) {
  FlowSheetHost& host = open();
  addManyFollowUps(2);
  // Added directly rather than through addManyFollowUps(), which would finish the row motion
  // before it could be looked up.
  addFollowUp("Step 4");
  QAbstractAnimation* rows = runningMotion(host.editor(), kRowsMotion);
  ASSERT_NE(rows, nullptr);
  finishMotions(host.editor());
  QWidget* list = stepList().widget();
  std::vector<QPoint> ended;
  for (auto* row : list->findChildren<QWidget*>(QStringLiteral("flow-step-row"),
                                                Qt::FindDirectChildrenOnly)) {
    EXPECT_EQ(row->graphicsEffect(), nullptr);
    ended.push_back(row->pos());
  }
  ASSERT_EQ(ended.size(), 4u);
  // Forces a new layout pass over the settled rows. Both lists are collected in the same child
  // order, so any difference means a slide ended somewhere other than the row's laid-out place.
  list->layout()->invalidate();
  list->layout()->activate();
  std::vector<QPoint> laid;
  for (auto* row : list->findChildren<QWidget*>(QStringLiteral("flow-step-row"),
                                                Qt::FindDirectChildrenOnly)) {
    laid.push_back(row->pos());
  }
  EXPECT_EQ(ended, laid);

  ws_->setReduceMotion(true);
  addFollowUp("Step 5");
  EXPECT_EQ(runningMotion(host.editor(), kRowsMotion), nullptr);
  EXPECT_EQ(host.model().draft().steps.size(), 5u);
}

TEST_F(FlowEditorMotionTest, TheOptionsGroupGrowsOpenAndShrinksShut) {
  FlowSheetHost& host = open();
  addFollowUp("Call back");
  host.model().setSelection(host.model().draft().steps[1].id);
  finishMotions(host.editor());
  FlowStepEditor* editor = host.editor().stepEditor();
  ASSERT_NE(editor, nullptr);
  auto* toggle = host.shown<QToolButton>("flow-step-options");
  auto* body =
      editor->findChild<QWidget*>(QStringLiteral("flow-step-options-body"));
  ASSERT_NE(toggle, nullptr);
  ASSERT_NE(body, nullptr);
  ASSERT_FALSE(body->isVisibleTo(editor));
  // The reveal works by animating maximumHeight, so the original limit is kept here. If it were
  // not restored afterwards, the group would stay capped and could not grow with its content.
  const int limit = body->maximumHeight();

  toggle->click();
  EXPECT_TRUE(editor->optionsOpen());
  EXPECT_NE(runningMotion(*body, kRevealMotion), nullptr);
  EXPECT_TRUE(body->isVisibleTo(editor));
  EXPECT_LT(body->maximumHeight(), body->sizeHint().height());
  finishMotions(host.editor());
  EXPECT_EQ(body->maximumHeight(), limit);
  EXPECT_TRUE(body->isVisibleTo(editor));

  // Shutting: shown until the motion ends, closed already.
  toggle->click();
  // optionsOpen() gives the state being moved to, while visibility follows the motion. During
  // shutting the two therefore disagree.
  EXPECT_FALSE(editor->optionsOpen());
  EXPECT_TRUE(body->isVisibleTo(editor));
  // Opening again half-way turns it back.
  toggle->click();
  EXPECT_TRUE(editor->optionsOpen());
  // The end of the shutting motion normally hides the body. After the reversal that must not
  // happen, so the body is still visible once everything has finished.
  finishMotions(host.editor());
  EXPECT_TRUE(body->isVisibleTo(editor));
  toggle->click();
  finishMotions(host.editor());
  EXPECT_FALSE(body->isVisibleTo(editor));
  EXPECT_EQ(body->maximumHeight(), limit);

  ws_->setReduceMotion(true);
  toggle->click();
  EXPECT_EQ(runningMotion(*body, kRevealMotion), nullptr);
  EXPECT_TRUE(body->isVisibleTo(editor));
  toggle->click();
  EXPECT_FALSE(body->isVisibleTo(editor));
}

TEST_F(FlowEditorMotionTest, AddingAFollowUpBringsTheAddRowToTheBottom) {
  FlowSheetHost& host = open();
  addManyFollowUps(5);
  QScrollArea& area = stepEditorArea();
  QScrollBar* bar = area.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(0);
  // The sixth follow-up, added from the top of the scroll area, so the add row has to be brought
  // back down by a motion.
  addFollowUp("Step 7");
  QAbstractAnimation* scroll = runningMotion(*bar, kScrollMotion);
  ASSERT_NE(scroll, nullptr);
  finishMotions(host.editor());
  FlowStepEditor* editor = host.editor().stepEditor();
  const ViewportPlace shown = flowViewportPlace(area, *editor->addRow());
  EXPECT_EQ(shown.bottom, shown.height);
  EXPECT_TRUE(editor->composer()->hasFocus());

  // The link menu adds a link too; under reduce motion the row is there at
  // once.
  ws_->setReduceMotion(true);
  bar->setValue(0);
  Draft draft = host.model().draft();
  // Changes the draft through the model instead of the field, so the scroll has to come from the
  // link being added and not from typing.
  draft.link(draft.currentId, draft.steps[1].id);
  host.model().setDraft(draft);
  EXPECT_EQ(runningMotion(*bar, kScrollMotion), nullptr);
  const ViewportPlace now = flowViewportPlace(area, *editor->addRow());
  EXPECT_EQ(now.bottom, now.height);

  // A click on the add row beside its controls puts the focus in the field.
  host.shown("flow-close")->setFocus();
  ASSERT_FALSE(editor->composer()->hasFocus());
  auto* plus =
      editor->findChild<QWidget*>(QStringLiteral("flow-step-add-follow-up"));
  ASSERT_NE(plus, nullptr);
  // The point is 4 pixels right of the plus control at half the row's height, and the event goes
  // to the row itself, so the row has to pass the focus on.
  QTest::mouseClick(
      editor->addRow(), Qt::LeftButton, {},
      QPoint(plus->geometry().right() + 4, editor->addRow()->height() / 2));
  EXPECT_TRUE(editor->composer()->hasFocus());
}

TEST_F(FlowEditorMotionTest,
       ALinkGainingAWeatherScrollsIntoViewLosingOneDoesNot) {
  FlowSheetHost& host = open();
  addManyFollowUps(6);
  QScrollArea& area = stepEditorArea();
  QScrollBar* bar = area.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(0);
  FlowStepEditor* editor = host.editor().stepEditor();
  // Picks a weather in the last link row, sending activated by hand because a change made in code
  // does not emit it.
  const auto chooseLast = [&](const QString& title) {
    auto* weather = editor->linkRows().back()->findChild<QComboBox*>(
        QStringLiteral("flow-link-weather"));
    ASSERT_NE(weather, nullptr);
    const int index = weather->findText(title);
    weather->setCurrentIndex(index);
    emit weather->activated(index);
  };
  // A weather adds a city picker to the row and makes it taller, so the row is scrolled until it
  // fits in view.
  chooseLast("Snowy day");
  ASSERT_NE(runningMotion(*bar, kScrollMotion), nullptr);
  finishMotions(host.editor());
  const ViewportPlace shown =
      flowViewportPlace(area, *editor->linkRows().back());
  EXPECT_GE(shown.top, 0);
  EXPECT_LE(shown.bottom, shown.height);
  ASSERT_NE(editor->linkRows().back()->cityPicker(), nullptr);

  bar->setValue(0);
  // Removing the weather only shrinks the row, so the view stays where the user left it, here at
  // the top.
  chooseLast("Any Weather");
  EXPECT_EQ(runningMotion(*bar, kScrollMotion), nullptr);
  EXPECT_EQ(bar->value(), 0);
}

// ---- The real engine ----

class FlowEditorRealEngine : public ::testing::Test {
 protected:
  // Longer than the helpers' default wait would need to be for scripted replies, since here a real
  // engine does the work.
  static constexpr auto kWait = std::chrono::seconds(20);

  void SetUp() override {
    const engine::LibraryLocation location = fixture_.engine().location();
    defaults_.setBool(location.libraryNamespace + ".checklistsMigrated", true);
    ws_ = std::make_unique<workspace::Workspace>(location, defaults_, clock_,
                                                 fixture_.backend());
    ASSERT_TRUE(runTask(ws_->refresh(false, false), kWait));
  }

  // Declared first so that it is destroyed last: the workspace uses its backend until the end.
  testing::FixtureLibrary fixture_;
  core::MemoryDefaults defaults_;
  core::FakeClock clock_;
  std::unique_ptr<workspace::Workspace> ws_;
  testing::HttpStandIn stand_;
  core::SystemClock networkClock_;
  std::shared_ptr<weather::OpenMeteo> provider_ =
      std::make_shared<weather::OpenMeteo>(networkClock_,
                                           stand_.base() + "/v1/");
};

TEST_F(FlowEditorRealEngine, SavesTwoStepsWithRainAndStopsThem) {
  workspace::Workspace& ws = *ws_;
  const auto& provider = provider_;
  const engine::Item* figures = ws.library().item("b000000f");
  ASSERT_NE(figures, nullptr);
  ASSERT_FALSE(figures->flow);
  engine::TaskFlow saved;
  {
    auto host = std::make_unique<FlowSheetHost>(ws, *figures, provider);
    Draft draft = host->model().draft();
    // The current step gets a title for its next copy, and the follow-up is linked from it. The
    // new link is then next[0] of the first step, where the delay and the weather are set.
    draft.step(draft.currentId)->newTitle = "Send the figures";
    draft.addFollowUp(draft.currentId);
    draft.steps[0].next[0].days = "2";
    draft.steps[0].next[0].weather = engine::FlowWeather{"2950159", "rain"};
    host->model().setDraft(draft);
    // Taken from the draft before saving, as the expected value for what the engine returns later.
    saved = draft.makeFlow();
    QTest::mouseClick(host->shown("flow-save"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host->closed == 1; }, kWait))
        << host->model().failure().value_or("").toStdString();
  }
  // Looked up again after each write, because the refreshed library may hold another item than the
  // one the old pointer refers to.
  figures = ws.library().item("b000000f");
  ASSERT_NE(figures, nullptr);
  ASSERT_TRUE(figures->flow);
  // The engine writes an empty checklist where the request had none.
  engine::TaskFlow read = *figures->flow;
  // Only empty checklists are cleared, so one with entries would still make the comparison fail.
  for (auto& step : read.steps) {
    if (step.checklist && step.checklist->empty()) step.checklist.reset();
  }
  EXPECT_EQ(read, saved) << figures->flow->toJson().dump();
  {
    // A new sheet over the saved item, since only a task that has a flow offers the stop button.
    // Stopping is confirmed in the prompt like discarding.
    auto host = std::make_unique<FlowSheetHost>(ws, *figures, provider);
    QTest::mouseClick(host->shown("flow-stop"), Qt::LeftButton);
    ASSERT_NE(host->editor().prompt(), nullptr);
    QTest::mouseClick(
        host->editor().prompt()->findChild<QPushButton*>("flow-prompt-action"),
        Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host->closed == 1; }, kWait));
  }
  figures = ws.library().item("b000000f");
  ASSERT_NE(figures, nullptr);
  EXPECT_FALSE(figures->flow);
  EXPECT_EQ(ws.notice(), std::optional<std::string>("Follow-ups stopped"));
}

TEST_F(FlowEditorRealEngine, ScreenshotOfThreeStepsWithTheCityPickerOpen) {
  workspace::Workspace& ws = *ws_;
  const engine::Item* review = ws.library().item("b0000015");
  ASSERT_NE(review, nullptr);
  ASSERT_TRUE(review->flow);
  FlowSheetHost host(ws, *review, provider_);
  EXPECT_EQ(host.model().draft().steps.size(), 3u);
  EXPECT_NE(host.shown("flow-stop"), nullptr);
  // The weather link's city is chosen again.
  QTest::mouseClick(host.shown("flow-city-change"), Qt::LeftButton);
  ASSERT_NE(host.shown("flow-city-query"), nullptr);
  QTest::keyClicks(host.shown<QLineEdit>("flow-city-query"), "Hamburg");
  QApplication::processEvents();
  // Ends the running motions first, so the screenshot does not catch a half-faded editor or a
  // sliding row.
  finishMotions(host.editor());
  testing::saveScreenshot(*host.dialog(), "flow-editor");
}

}  // namespace
}  // namespace orvanta::ui::flows
