// The delegation sheet as the sheet router shows it: a delegated task sent
// again from its widgets, the typed target, the approval without modes, the
// draft across openings, the named-agent question and the screenshots of
// both purposes.
#include "ui/delegation/delegation_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "list/list_test_snapshot.h"
#include "review/delegation_test_library.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "ui/delegation/target_chip.h"
#include "ui/sheets/sheet_draft_notice.h"
#include "ui/sheets/sheet_router.h"
#include "workspace/workspace.h"

namespace orvanta::ui::delegation {
namespace {

namespace sheet = workspace::sheet;
using list::testing::taskJson;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using review::testing::delegationJson;
using Json = nlohmann::json;

// The library namespace, which prefixes the defaults keys these tests read. A draft of t2, for
// example, is kept under "89abcdef0123456789abcdef.delegate.t2".
const QString kViewNamespace = QStringLiteral("89abcdef0123456789abcdef");

// Hosts the sheets of a workspace over a library of a delegated task (t2),
// an undelegated one (t1) and two proposals (p1, p2).
class DelegationViewTest : public ::testing::Test {
 protected:
  // Prepares the defaults and the fake library but makes no workspace, so a test can still change
  // `library` before it calls start().
  void SetUp() override {
    registerDelegationSheet();
    defaults.setBool(kViewNamespace + ".checklistsMigrated", true);
    // The responder asks `library` at each request, so a change made later in a test is seen by
    // the next refresh.
    transport.respond(
        [this](const QByteArray& line) { return library.answer(line); });
    // The delegation on t2 gives the chip, mode and briefing the sheet opens with, and its
    // revision "r2" comes back as `if_match` in the write.
    library.tasks = Json::array(
        {taskJson("t1", {{"title", "Write the quarterly report"},
                         {"revision", "r1"}}),
         taskJson("t2",
                  {{"title", "Check the server logs"},
                   {"revision", "r2"},
                   {"delegation", delegationJson("claude", "research", "n")}}),
         taskJson("p1", {{"title", "Plan the team offsite in the spring"},
                         {"state", "PROPOSED"},
                         {"revision", "rp1"}}),
         taskJson("p2", {{"title", "Book hotel"},
                         {"state", "PROPOSED"},
                         {"revision", "rp2"}})});
    // Two modes make three buttons on the sheet, because "Agent decides" stands before them.
    library.modes = Json::array({"research", "deep review"});
    // The past delegation to Ann gives the third chip, after Claude and the pool.
    library.targets = Json::array({{{"kind", "human"},
                                    {"assignee", "ann@example.org"},
                                    {"at", "2026-03-01T09:00:00Z"}}});
  }
  // Builds the workspace and its window anew. Any earlier window goes first, then pending events
  // and transport work, and the workspace last, because a view must not outlive its workspace.
  // Pass false for a shared library, which brings up the named-agent question.
  void start(bool local = true) {
    window.reset();
    settle();
    transport.drain();
    ws.reset();
    engine::LibraryLocation location;
    location.libraryNamespace = kViewNamespace;
    location.isLocal = local;
    // Both variables point into the temporary directory, so paths taken from this environment stay
    // inside it.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                transport);
    ws->setRoute("inbox");
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    window = std::make_unique<QWidget>();
    window->resize(800, 700);
    window->show();
    sheets::presentSheets(*ws, *window);
  }
  // Takes things down in the order start() uses. The sheet builders are shared by the whole
  // process, so they are emptied here and SetUp registers the sheet again for the next test.
  void TearDown() override {
    window.reset();
    settle();
    transport.drain();
    ws.reset();
    sheets::SheetBuilders::shared().clear();
  }

  // Presents a sheet by setting it on the workspace and lets the events run until the router has
  // its dialog. Use the returned view only while that sheet is open, and take a new one from each
  // opening.
  DelegationView& open(workspace::Presentation presentation) {
    ws->setSheet(std::move(presentation));
    settle();
    QDialog* dialog = router().dialog();
    EXPECT_NE(dialog, nullptr);
    auto* view = dialog->findChild<DelegationView*>();
    EXPECT_NE(view, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    return *view;
  }
  // `id` must name a task that the last refresh loaded, since the result of the lookup is
  // dereferenced. After changing `library`, refresh before opening.
  DelegationView& openTask(const char* id) {
    return open(sheet::Delegate{*ws->library().item(id)});
  }
  sheets::SheetRouter& router() const {
    return *window->findChild<sheets::SheetRouter*>();
  }
  // Handling one event can post another, such as a layout request, so several passes are made.
  // This does not wait for time to go by; use waitUntil for results that come later.
  static void settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }
  // Waits for the sheet to be gone and also for the workspace to be idle, so the recorded writes
  // can be checked right after it.
  bool waitClosed() {
    return waitUntil([&] { return !ws->sheet().has_value() && !ws->busy(); });
  }
  // Chips are told apart by object name, which TargetChip sets to its target's key, such as
  // "agent:claude" or "pool", and not by the label.
  static std::vector<std::string> onChips(const DelegationView& view) {
    std::vector<std::string> on;
    for (const TargetChip* chip : view.chips()) {
      if (chip->on()) on.push_back(chip->objectName().toStdString());
    }
    return on;
  }
  // Gives an empty string when no button is checked.
  static QString checkedMode(const DelegationView& view) {
    for (const QPushButton* button : view.modeButtons()) {
      if (button->isChecked()) return button->text();
    }
    return {};
  }
  // Replaces the text with real key presses, so the sheet sees each step: the emptied field, then
  // "O", "Op" and so on. A test that needs the target to stay the same must edit in place instead.
  static void typeOther(DelegationView& view, const QString& text) {
    view.otherField().selectAll();
    QTest::keyClick(&view.otherField(), Qt::Key_Backspace);
    QTest::keyClicks(&view.otherField(), text);
  }
  // The defaults key of a task's delegation draft. Whether bytes are stored there tells whether
  // the draft was kept or dropped.
  [[nodiscard]] QString taskKey(const char* id) const {
    return kViewNamespace + ".delegate." + id;
  }

  // Members are destroyed in reverse order, so the window and the workspace go before the
  // transport, the clock and the defaults that the workspace was given.
  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  orvanta::testing::FakeTransport transport;
  review::testing::DelegationLibrary library;
  std::unique_ptr<workspace::Workspace> ws;
  std::unique_ptr<QWidget> window;
};

// Follows an existing delegation from the filled-in sheet to the write, including how the mode
// changes with the target and how an emptied briefing is sent.
TEST_F(DelegationViewTest, ADelegatedTaskIsSentAgainWithAnEmptiedBriefing) {
  start();
  DelegationView& view = openTask("t2");
  EXPECT_EQ(view.title().text(), "Delegate");
  EXPECT_EQ(view.subject().text(), "Check the server logs");
  EXPECT_EQ(onChips(view), std::vector<std::string>{"agent:claude"});
  ASSERT_EQ(view.chips().size(), 3U);  // Claude, the pool, Ann
  EXPECT_TRUE(view.modeSection().isVisibleTo(&view));
  EXPECT_EQ(checkedMode(view), "Research");
  ASSERT_EQ(view.modeButtons().size(), 3U);
  EXPECT_EQ(view.modeButtons().front()->text(), "Agent decides");
  EXPECT_EQ(view.briefing().toPlainText(), "n");
  EXPECT_TRUE(view.keepState().isVisibleTo(&view));
  EXPECT_EQ(view.keepState().text(), "Keep current state");
  EXPECT_TRUE(view.workRefRow().isVisibleTo(&view));
  EXPECT_FALSE(view.notice().isVisibleTo(&view));
  EXPECT_FALSE(view.restoredCaption().isVisibleTo(&view));
  EXPECT_TRUE(view.removeButton().isVisibleTo(&view));
  EXPECT_EQ(view.removeButton().text(), "Remove");
  EXPECT_EQ(view.cancelButton().text(), "Cancel");
  EXPECT_EQ(view.mainButton().text(), "Delegate");
  EXPECT_TRUE(view.mainButton().isEnabled());

  // A mode picked, then back; the pool chip pressed, then Claude again.
  QTest::mouseClick(view.modeButtons().at(2), Qt::LeftButton);
  EXPECT_EQ(view.model().sheet().value.mode, "deep review");
  QTest::mouseClick(view.chips().at(1), Qt::LeftButton);
  EXPECT_EQ(onChips(view), std::vector<std::string>{"pool"});
  // The "deep review" picked for Claude is not carried over to the pool; choosing a target sets
  // the mode anew.
  EXPECT_EQ(checkedMode(view), "Research");
  QTest::mouseClick(view.chips().at(0), Qt::LeftButton);
  EXPECT_EQ(onChips(view), std::vector<std::string>{"agent:claude"});
  // Claude has no mode of its own in this library's history.
  EXPECT_EQ(checkedMode(view), "Agent decides");
  QTest::mouseClick(view.modeButtons().at(1), Qt::LeftButton);
  EXPECT_EQ(checkedMode(view), "Research");

  view.briefing().selectAll();
  QTest::keyClick(&view.briefing(), Qt::Key_Backspace);
  // The model holds an empty string here; it turns into null only in the request body checked
  // below.
  EXPECT_EQ(view.model().sheet().value.note, "");
  QTest::mouseClick(&view.mainButton(), Qt::LeftButton);
  ASSERT_TRUE(waitClosed());
  ASSERT_EQ(library.writes.size(), 1U);
  const Json& write = library.writes.front();
  EXPECT_EQ(write.at("path"), "/api/v1/tasks/t2/delegate");
  EXPECT_EQ(write.at("if_match"), "r2");
  // The comparison ignores the order of the keys but does tell a null note from an absent one. The
  // null is what clears the earlier note "n".
  EXPECT_EQ(write.at("body"), Json::parse(R"({"agent":"claude","kind":"agent",
                                  "mode":"research","note":null})"));
  EXPECT_EQ(ws->notice(), "Delegation updated");
  // A draft is dropped once its delegation has been sent.
  EXPECT_FALSE(defaults.bytesValue(taskKey("t2")).has_value());
}

// Goes through the three outcomes of typing in the field: a new agent, the same agent in other
// letter case, and a text that is refused.
TEST_F(DelegationViewTest,
       ATypedTargetTurnsTheChipsOffOrIsRefusedUnderTheField) {
  start();
  DelegationView& view = openTask("t2");
  typeOther(view, QStringLiteral("Ops-Bot"));
  EXPECT_TRUE(onChips(view).empty());
  // The name keeps the case it was typed in.
  EXPECT_EQ(view.model().selectedTarget().target,
            orvanta::delegation::DelegateTo{
                orvanta::delegation::AgentTarget{"Ops-Bot"}});
  EXPECT_EQ(checkedMode(view), "Agent decides");
  QTest::mouseClick(view.modeButtons().at(1), Qt::LeftButton);
  // Only the letters' case changes, one typed letter over a selected one
  // at a time: the picked mode stays.
  view.otherField().setSelection(0, 1);
  QTest::keyClicks(&view.otherField(), QStringLiteral("o"));
  // Positions count from zero, so in "ops-Bot" the B is at 4.
  view.otherField().setSelection(4, 1);
  QTest::keyClicks(&view.otherField(), QStringLiteral("b"));
  EXPECT_EQ(view.otherField().text(), "ops-bot");
  EXPECT_EQ(checkedMode(view), "Research");
  typeOther(view, QStringLiteral("Ops-Bot2"));
  // typeOther empties the field before it types the longer name, so the target has changed and the
  // picked mode is gone.
  EXPECT_EQ(checkedMode(view), "Agent decides");
  EXPECT_FALSE(view.targetMessage().isVisibleTo(&view));

  // The @ makes this an attempt at an address, and it is refused as one instead of being taken as
  // an agent name.
  typeOther(view, QStringLiteral("a@b"));
  EXPECT_TRUE(view.targetMessage().isVisibleTo(&view));
  EXPECT_EQ(view.targetMessage().text(),
            "“a@b” is not an email address. An agent name has no @.");
  EXPECT_FALSE(view.modeSection().isVisibleTo(&view));
  EXPECT_FALSE(view.mainButton().isEnabled());
  EXPECT_EQ(view.effect().text(), "Choose who takes it.");

  // Return in the field does not send a refused target; Escape cancels.
  QTest::keyClick(&view.otherField(), Qt::Key_Return);
  settle();
  EXPECT_TRUE(library.writes.empty());
  // The edits have left a draft although nothing was sent. Escape discards it, whereas closing the
  // sheet through the workspace keeps it.
  ASSERT_TRUE(defaults.bytesValue(taskKey("t2")).has_value());
  QTest::keyClick(&view.otherField(), Qt::Key_Escape);
  ASSERT_TRUE(waitClosed());
  EXPECT_FALSE(defaults.bytesValue(taskKey("t2")).has_value());
}

// Covers the approval when the pool is the only target on offer and there is no mode to give it,
// then the way out by naming a person.
TEST_F(DelegationViewTest, ApprovingWithoutAgentsOrModesShowsTheProblem) {
  // Set before start(), whose refresh loads the library.
  library.modes = Json::array();
  library.targets = Json::array();
  start();
  DelegationView& view = open(sheet::ApproveDelegate{{"p2", "p1"}});
  EXPECT_EQ(view.title().text(), "Approve and Delegate");
  EXPECT_EQ(view.mainButton().text(), "Approve and Delegate");
  EXPECT_EQ(onChips(view), std::vector<std::string>{"pool"});
  // The section stays visible without a single button, because the pool needs a mode; the problem
  // line says what is lacking.
  EXPECT_TRUE(view.modeSection().isVisibleTo(&view));
  EXPECT_TRUE(view.modeButtons().empty());
  EXPECT_TRUE(view.problemLine().isVisibleTo(&view));
  EXPECT_EQ(view.problemLine().text(), "Choose a mode for Any agent.");
  EXPECT_FALSE(view.mainButton().isEnabled());
  EXPECT_FALSE(view.keepState().isVisibleTo(&view));
  EXPECT_FALSE(view.workRefRow().isVisibleTo(&view));
  EXPECT_FALSE(view.removeButton().isVisibleTo(&view));
  // The sheet was opened with p2 before p1, yet the key lists p1 first: it does not follow the
  // order in which the proposals were given.
  EXPECT_EQ(view.model().draftKey(),
            kViewNamespace + ".approve-delegate.p1,p2");

  // A person takes no mode; the state toggle shows for a person only.
  typeOther(view, QStringLiteral("bo@example.org"));
  EXPECT_TRUE(view.keepState().isVisibleTo(&view));
  EXPECT_EQ(view.keepState().text(), "Leave in To Do instead of Waiting");
  EXPECT_FALSE(view.problemLine().isVisibleTo(&view));
  EXPECT_TRUE(view.mainButton().isEnabled());
  QTest::mouseClick(&view.keepState(), Qt::LeftButton);
  EXPECT_TRUE(view.model().sheet().value.keepState);
  // With the toggle on, the tasks go to To Do and not to Waiting, and the line names that state.
  EXPECT_EQ(view.effect().text(),
            "Both tasks leave For Review and go to To Do, delegated to "
            "bo@example.org. No email is sent. Saved as one undo step.");
}

// Opens the same task three times: to leave a draft, to find it again, and to find it outdated by
// a newer revision.
TEST_F(DelegationViewTest, TheDraftIsRestoredAndAStaleOneWaitsForTheUser) {
  start();
  DelegationView& first = openTask("t2");
  // Moves the cursor to the end of the briefing, so the typed text follows the "n" already there
  // and makes "n more".
  QTest::keyClick(&first.briefing(), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(&first.briefing(), QStringLiteral(" more"));
  ws->setSheet(std::nullopt);  // closed by other means
  settle();
  ASSERT_TRUE(defaults.bytesValue(taskKey("t2")).has_value());

  DelegationView& restored = openTask("t2");
  EXPECT_TRUE(restored.restoredCaption().isVisibleTo(&restored));
  EXPECT_EQ(restored.restoredCaption().text(), "Draft restored");
  EXPECT_EQ(restored.briefing().toPlainText(), "n more");
  ws->setSheet(std::nullopt);
  settle();

  // The draft was started on revision "r2". The new revision makes it stale, but only after the
  // refresh below brings it into the workspace.
  library.task("t2")["revision"] = "r2b";
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  DelegationView& stale = openTask("t2");
  EXPECT_TRUE(stale.notice().isVisibleTo(&stale));
  EXPECT_EQ(stale.notice().detail(),
            "This task changed after this draft was started. Saving it would "
            "replace the newer delegation.");
  EXPECT_FALSE(stale.restoredCaption().isVisibleTo(&stale));
  // Main, Remove and the reference's save button are all blocked until the user has decided about
  // the draft.
  EXPECT_FALSE(stale.mainButton().isEnabled());
  EXPECT_FALSE(stale.removeButton().isEnabled());
  EXPECT_FALSE(stale.saveRefButton().isEnabled());
  // Keeping the draft leaves its text alone, enables the buttons again and shows the restored
  // caption in place of the notice.
  QTest::mouseClick(&stale.notice().keepButton(), Qt::LeftButton);
  EXPECT_FALSE(stale.notice().isVisibleTo(&stale));
  EXPECT_TRUE(stale.restoredCaption().isVisibleTo(&stale));
  EXPECT_TRUE(stale.mainButton().isEnabled());
  EXPECT_TRUE(stale.removeButton().isEnabled());
  EXPECT_EQ(stale.briefing().toPlainText(), "n more");

  QTest::mouseClick(&stale.cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(waitClosed());
  // Cancel removes the draft, and nothing has been written.
  EXPECT_FALSE(defaults.bytesValue(taskKey("t2")).has_value());
  EXPECT_TRUE(library.writes.empty());
}

// In a shared library, naming an agent opens a question before the write. Agreeing sends the
// delegation and is remembered for later sheets.
TEST_F(DelegationViewTest, TheFirstNamedAgentOfASharedLibraryIsAskedAbout) {
  start(/*local=*/false);
  DelegationView& view = openTask("t1");
  EXPECT_FALSE(view.modeSection().isVisibleTo(&view));
  EXPECT_FALSE(view.removeButton().isVisibleTo(&view));
  EXPECT_FALSE(view.workRefRow().isVisibleTo(&view));
  typeOther(view, QStringLiteral("codex"));
  QTest::mouseClick(&view.mainButton(), Qt::LeftButton);
  // The question may open some time after the click, so its pointer is polled.
  ASSERT_TRUE(waitUntil([&] { return view.question() != nullptr; }));
  QMessageBox& box = *view.question();
  EXPECT_EQ(box.text(), "Reserve for Codex?");
  EXPECT_TRUE(
      box.informativeText().startsWith("This library is shared with Zorvil."));
  EXPECT_EQ(box.windowModality(), Qt::WindowModal);
  // Found by object name, so the lookup does not depend on the button's wording, which is checked
  // separately.
  auto* reserve = box.findChild<QPushButton*>(QStringLiteral("confirm"));
  ASSERT_NE(reserve, nullptr);
  EXPECT_EQ(reserve->text(), "Reserve");
  QTest::mouseClick(reserve, Qt::LeftButton);
  ASSERT_TRUE(waitClosed());
  EXPECT_EQ(defaults.boolValue(kViewNamespace + ".warned-named-agents-1.26"),
            true);
  ASSERT_EQ(library.writes.size(), 1U);
  // There is no note key at all, since t1 had no note to clear; the emptied briefing of t2 is sent
  // as null instead. No mode was picked, and "open" is sent.
  EXPECT_EQ(library.writes.at(0).at("body"),
            Json::parse(R"({"kind":"agent","agent":"codex","mode":"open"})"));

  // The next sheet sends without asking.
  DelegationView& next = openTask("t2");
  // This sheet names Claude, while the question was answered for Codex: the stored answer covers
  // other agents too.
  QTest::mouseClick(&next.mainButton(), Qt::LeftButton);
  ASSERT_TRUE(waitClosed());
  EXPECT_EQ(library.writes.size(), 2U);
}

// Saves a picture of each purpose and checks that the dialog is exactly as tall as its content
// needs at its width.
TEST_F(DelegationViewTest, BothPurposesAsTheyAreDrawn) {
  start();
  DelegationView& delegate = openTask("t2");
  testing::saveScreenshot(*router().dialog(),
                          QStringLiteral("delegation-task"));
  EXPECT_EQ(delegate.width(), router().dialog()->width());
  EXPECT_EQ(router().dialog()->height(),
            router().dialog()->heightForWidth(router().dialog()->width()));
  ws->setSheet(std::nullopt);
  settle();
  library.agents = Json::array({"codex"});
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  DelegationView& approve = open(sheet::ApproveDelegate{{"p1", "p2"}});
  // With an agent in the library the approval starts on that agent; in the test without agents it
  // starts on the pool.
  EXPECT_EQ(onChips(approve), std::vector<std::string>{"agent:codex"});
  EXPECT_EQ(approve.subject().text(),
            "2 proposals: “Plan the team offsite in the spring” and “Book "
            "hotel”");
  // The second sheet shows other lines than the first, so the height is checked again for it.
  EXPECT_EQ(router().dialog()->height(),
            router().dialog()->heightForWidth(router().dialog()->width()));
  testing::saveScreenshot(*router().dialog(),
                          QStringLiteral("delegation-approve"));
}

}  // namespace
}  // namespace orvanta::ui::delegation
