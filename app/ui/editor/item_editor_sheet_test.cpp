// The task editor sheet over a scripted library: the draft's slot, the
// conflict banner, the newer-value alert, the save and its failure, the
// form's controls per kind of task, the keys beside the menu bar, and the
// real engine.
#include "ui/editor/item_editor_sheet.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <random>

#include "core/clock.h"
#include "core/defaults.h"
#include "editor/form_rules.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/common/palette.h"
#include "ui/editor/date_field_views.h"
#include "ui/editor/schedule_button.h"
#include "ui/menus/app_menus.h"
#include "ui/sheets/sheet_router.h"
#include "workspace/editor_fields.h"
#include "workspace/workspace.h"

namespace orvanta::ui::editor {
namespace {

using list::testing::taskJson;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using workspace::ItemEditorModel;
using workspace::Workspace;
using Json = nlohmann::json;

// Serves as the library's namespace in SetUp and as part of each draft key. It has to stand before
// kPrefix, which is built from it, because namespace-scope objects in one file are initialised in
// the order they are written.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");
// Start of a draft's key in the defaults. The item's id follows it for an existing task, and
// "new.inbox.automatic" for a new task opened on the inbox route, so the tests can look into a
// slot without asking the model.
const QString kPrefix = "Orvanta.editor.v1." + kNamespace + ".";

// Shapes a refusal the way the sheet's failure label expects to find it: the text under
// body.error.message is what the user reads, word for word. The code stays "invalid" for any
// status.
Json reply(int status, const std::string& message) {
  return {{"status", status},
          {"body", {{"error", {{"code", "invalid"}, {"message", message}}}}}};
}

// Runs the sheet against a real Workspace whose transport is answered by a scripted library. Tests
// change `library` or `refusal` and then refresh or save, and read the outcome from the recorded
// writes, the defaults, `dismissed` and `saved`.
class ItemEditorSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::Clipboard::install(&clipboard);
    library.tasks = Json::array({taskJson("0000000a", {{"title", "Alpha"}})});
    // The order of the cases matters. The request that explains a recurrence is answered before
    // `refusal` is looked at, so a test can refuse the save itself while the repeat text is still
    // understood.
    library.write = [this](const Json& request) -> QByteArray {
      const std::string path = request.at("path");
      if (path.starts_with("/api/v1/recurrence/explain")) {
        return testing::writtenReply(
            {{"canonical", "+y:07-04,12-25"}, {"human", "Every Jul 4, Dec 25"}},
            library.revision);
      }
      // Looked up again on each request, so a test can set a refusal, see one save fail, reset it
      // and let the next save through with the same handler.
      if (refusal) {
        return QByteArray::fromStdString(reply(422, *refusal).dump());
      }
      // Creating a task answers with the fixed id 0000000n and also adds the task to the library,
      // so a later refresh finds it. The other writes below answer with the first task as it
      // stands; tests judge those by the recorded request and not by the reply.
      if (path == "/api/v1/tasks") {
        Json task = taskJson("0000000n", request.at("body"));
        library.tasks.push_back(task);
        return testing::writtenReply(task, library.revision);
      }
      return testing::writtenReply(library.tasks[0], library.revision);
    };
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    // Both variables point into the temporary directory, so data paths derived from this
    // location's environment do not lead to the home of whoever runs the tests.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    ws->setRoute("inbox");
    // A fatal failure in SetUp keeps the test body from running, so each test can rely on Alpha
    // being loaded when it starts.
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
  }
  // Takes things down in order of dependence: the dialog goes first, then events still queued are
  // delivered while the workspace and the library exist, and last the global clipboard lets go of
  // a member that is about to be destroyed.
  void TearDown() override {
    dialog.reset();
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    core::Clipboard::install(nullptr);
  }

  // The id must be in the library the workspace has loaded. A test that puts other tasks into the
  // scripted library therefore refreshes before it asks for them here.
  const engine::Item& task(const std::string& id) {
    const engine::Item* item = ws->library().item(id);
    EXPECT_NE(item, nullptr) << id;
    return *item;
  }

  // The sheet in a dialog of its own, as the router shows it.
  ItemEditorSheet& open(ItemEditorModel::Opening opening) {
    // Destroys the previous dialog together with its sheet and model. References, fields and
    // actions taken from an earlier open() are dead from here on, and the counters below start
    // afresh for the new sheet.
    dialog.reset();
    dismissed = 0;
    saved.reset();
    dialog = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(dialog.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto model = std::make_unique<ItemEditorModel>(
        *ws, std::move(opening),
        [this] {
          // Dismissing closes the dialog but does not destroy it, so a test can still read the
          // sheet and the dialog's visibility after a save or a discard.
          ++dismissed;
          dialog->close();
        },
        [this](const std::string& id) { saved = id; });
    // The dialog owns the sheet as its Qt child and the sheet owns the model. The `sheet` member
    // is only a view of it, valid until the dialog is reset.
    sheet = new ItemEditorSheet(std::move(model), dialog.get());
    layout->addWidget(sheet);
    dialog->show();
    dialog->activateWindow();
    // Focus and key handling depend on the window being active; without this wait, checks such as
    // title().hasFocus() would depend on how fast the window system is.
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    return *sheet;
  }
  ItemEditorSheet& openTask(const std::string& id) {
    return open(ItemEditorModel::opening(
        workspace::sheet::Editor{task(id), std::nullopt, std::nullopt}));
  }
  // An Editor without an item opens the sheet for a new task. With the inbox route set in SetUp,
  // its draft lives under the key ending in "new.inbox.automatic".
  ItemEditorSheet& openNew() {
    return open(ItemEditorModel::opening(workspace::sheet::Editor{}));
  }
  // Replaces the field's text, since the first key overwrites the selection. Tests that want to
  // append call keyClicks directly: "!" typed into "Alpha" gives "Alpha!". Real key events are
  // sent, so the edit takes the same way as a user's.
  void type(QLineEdit& field, const QString& text) {
    field.selectAll();
    QTest::keyClicks(&field, text);
  }
  // Copies the recorded requests with this method in the order they were recorded, so the result
  // stays valid when further writes arrive.
  std::vector<Json> writes(const std::string& method) const {
    std::vector<Json> out;
    for (const Json& write : library.writes) {
      if (write.at("method") == method) out.push_back(write);
    }
    return out;
  }
  // Reads the labels of the menu as it is now. A separator would show up as an empty text, so
  // comparing with a full list also checks that nothing else sits between the entries.
  std::vector<QString> menuTexts(QToolButton& button) {
    std::vector<QString> texts;
    for (QAction* action : button.menu()->actions()) {
      texts.push_back(action->text());
    }
    return texts;
  }

  // Members are destroyed from the bottom up, so the dialog goes before the workspace, and the
  // workspace before the library, transport, clock and defaults it works with. New members need a
  // place that keeps this order.
  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  testing::FakeTransport transport;
  testing::FakeClipboard clipboard;
  testing::ScriptedLibrary library;
  // While set, a write other than the recurrence explanation is answered with status 422 and this
  // text.
  std::optional<std::string> refusal;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<QDialog> dialog;
  ItemEditorSheet* sheet = nullptr;
  int dismissed = 0;
  std::optional<std::string> saved;
};

// First tries to save a title made of blanks by each way the sheet offers, then saves a real one
// and checks that the request holds nothing but the title and that no trace of the draft is left.
TEST_F(ItemEditorSheetTest, ANewInboxTaskIsAddedWithItsTitleAlone) {
  const QString key = kPrefix + "new.inbox.automatic";
  ItemEditorSheet& s = openNew();
  EXPECT_EQ(s.saveButton().text(), "Add Task");
  EXPECT_EQ(s.saveButton().toolTip(), "Save with Ctrl+Return");
  EXPECT_FALSE(s.saveButton().isEnabled());
  EXPECT_TRUE(s.title().hasFocus());
  // Three spaces count as no title: the button stays disabled, and neither Return nor Ctrl+Return
  // may get round that.
  type(s.title(), "   ");
  EXPECT_FALSE(s.saveButton().isEnabled());
  QTest::keyClick(&s.title(), Qt::Key_Return);
  QTest::keyClick(&s.title(), Qt::Key_Return, Qt::ControlModifier);
  // Gives a save started by mistake a turn of the event loop to reach the library; otherwise the
  // empty list below would prove little.
  QApplication::processEvents();
  EXPECT_TRUE(writes("POST").empty());

  type(s.title(), "Buy milk");
  EXPECT_TRUE(s.saveButton().isEnabled());
  EXPECT_TRUE(defaults.bytesValue(key).has_value());
  // Written by hand as a stand-alone entry beside the draft, to show at the end of the test that a
  // successful save clears this key along with the draft itself.
  defaults.setText(key + ".destinationQuery", "ho");
  QTest::mouseClick(&s.saveButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
  EXPECT_EQ(*saved, "0000000n");
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(dialog->isVisible());
  const std::vector<Json> posts = writes("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].at("path"), "/api/v1/tasks");
  // The whole body is compared, so a state of "Automatic", empty notes or unset dates must not be
  // sent as fields. A new task has no earlier revision either, hence no if_match.
  EXPECT_EQ(posts[0].at("body"), Json::parse(R"({"title":"Buy milk"})"));
  EXPECT_FALSE(posts[0].contains("if_match"));
  EXPECT_FALSE(defaults.bytesValue(key).has_value());
  EXPECT_FALSE(defaults.textValue(key + ".destinationQuery").has_value());
}

// Follows one slot through its life: it appears with the first edit, goes when the draft equals
// the task again, survives Escape, and fills the form the next time the task is opened.
TEST_F(ItemEditorSheetTest, TheDraftFollowsTheFormAndComesBack) {
  const QString key = kPrefix + "0000000a";
  {
    ItemEditorSheet& s = openTask("0000000a");
    EXPECT_EQ(s.saveButton().text(), "Save");
    EXPECT_EQ(s.closeButton().text(), "Cancel");
    EXPECT_FALSE(s.discardButton().isVisible());
    EXPECT_FALSE(s.status().isVisible());
    EXPECT_FALSE(s.saveButton().isEnabled());
    // The key lands at the end of the title, making "Alpha!". One Backspace then brings back the
    // saved title, which is what makes the draft count as unchanged.
    QTest::keyClicks(&s.title(), "!");
    EXPECT_TRUE(defaults.bytesValue(key).has_value());
    EXPECT_EQ(s.status().text(), "Draft saved");
    EXPECT_TRUE(s.status().isVisible());
    EXPECT_TRUE(s.discardButton().isVisible());
    EXPECT_EQ(s.closeButton().text(), "Close");
    EXPECT_TRUE(s.saveButton().isEnabled());
    // Edited back by hand: no slot, nothing to show.
    QTest::keyClick(&s.title(), Qt::Key_Backspace);
    // The slot is removed and not merely left equal to the task; otherwise reopening would
    // announce a restored draft that holds no change.
    EXPECT_FALSE(defaults.bytesValue(key).has_value());
    EXPECT_EQ(s.closeButton().text(), "Cancel");
    EXPECT_FALSE(s.status().isVisible());
    EXPECT_FALSE(s.discardButton().isVisible());

    s.notes().setFocus();
    QTest::keyClicks(&s.notes(), "Ask Ben");
    ASSERT_TRUE(defaults.bytesValue(key).has_value());
    // Escape closes without saving and keeps the slot.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(writes("PATCH").empty());
  }
  // Opening again destroys the first sheet and its model, and no PATCH was sent, so the notes can
  // only come from the stored slot. This ends the use of `s`, which is why it lives in the inner
  // block.
  ItemEditorSheet& again = openTask("0000000a");
  EXPECT_EQ(again.notes().toPlainText(), "Ask Ben");
  EXPECT_EQ(again.status().text(), "Draft restored");
  EXPECT_TRUE(again.title().hasFocus());
  QTest::keyClicks(&again.title(), "?");
  EXPECT_EQ(again.status().text(), "Draft saved");
  EXPECT_EQ(again.model().draft().title, "Alpha?");
}

// Edits a task, changes it in the library behind the sheet's back, and goes through both outcomes:
// the task has a newer version that can be loaded, or it is gone and only the draft can be
// rescued.
TEST_F(ItemEditorSheetTest, AChangeElsewhereOffersTheCopyAndTheReload) {
  const QString key = kPrefix + "0000000a";
  ItemEditorSheet& s = openTask("0000000a");
  QTest::keyClicks(&s.title(), " draft");
  EXPECT_FALSE(s.conflict().isVisible());
  // Both the revision and the title change, as after an edit by another program. The open sheet
  // learns of it only through the refresh below, which must not overwrite the draft.
  library.tasks[0]["revision"] = "v1.z.z.z";
  library.tasks[0]["title"] = "Alpha renamed";
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  EXPECT_TRUE(s.conflict().isVisible());
  EXPECT_EQ(s.conflictText().text(), "This task changed elsewhere.");
  EXPECT_EQ(s.copyButton().text(), "Copy Draft");
  EXPECT_TRUE(s.reloadButton().isVisible());
  EXPECT_FALSE(s.saveButton().isEnabled());
  // The shortcut must respect the conflict as the disabled button does. The proof comes later,
  // where no PATCH has been recorded by the time the draft is discarded.
  QTest::keyClick(&s.title(), Qt::Key_Return, Qt::ControlModifier);

  QTest::mouseClick(&s.copyButton(), Qt::LeftButton);
  EXPECT_EQ(s.copyButton().text(), "Copied");
  EXPECT_EQ(clipboard.text(),
            QString::fromStdString(s.model().draft().plainText()));
  EXPECT_EQ(clipboard.text(), "Alpha draft\nState · TODO");
  // One more character makes the clipboard differ from the draft, so the button has to offer the
  // copy again and may not go on saying "Copied".
  QTest::keyClicks(&s.title(), "!");
  EXPECT_EQ(s.copyButton().text(), "Copy Draft");

  QTest::mouseClick(&s.reloadButton(), Qt::LeftButton);
  // The confirmation does not block: the click returns with the box open, and the test presses its
  // button itself.
  QMessageBox* confirm = s.discardConfirmation();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text(), "Discard your draft?");
  EXPECT_EQ(confirm->informativeText(), "The latest saved task will be kept.");
  auto* discard = confirm->findChild<QPushButton*>("discardDraftConfirm");
  ASSERT_NE(discard, nullptr);
  EXPECT_EQ(discard->text(), "Discard Draft");
  QTest::mouseClick(discard, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(defaults.bytesValue(key).has_value());
  EXPECT_TRUE(dialog->isVisible());
  // Discarding replaces the draft and so rebuilds the form. title() is called again for the new
  // field; a reference kept from before the reload would point to the old one.
  EXPECT_EQ(s.title().text(), "Alpha renamed");
  EXPECT_FALSE(s.conflict().isVisible());
  EXPECT_EQ(s.closeButton().text(), "Cancel");
  EXPECT_TRUE(writes("PATCH").empty());

  // Gone from the library: only the copy, and a discard closes.
  QTest::keyClicks(&s.title(), "!");
  // With the task gone there is no saved version to go back to, so Reload is hidden while the
  // draft stays in its slot for copying.
  library.tasks = Json::array();
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  EXPECT_EQ(s.conflictText().text(), "This task is no longer available.");
  EXPECT_FALSE(s.reloadButton().isVisible());
  EXPECT_TRUE(defaults.bytesValue(key).has_value());
  // Called on the model directly, so no confirmation is asked. The count of one also shows that
  // the earlier reload did not dismiss the sheet, while discarding the draft of a vanished task
  // does.
  s.model().discardDraft();
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(defaults.bytesValue(key).has_value());
}

// Opens one sheet per kind of task and compares which controls exist, which are hidden and which
// are disabled. Missing and hidden are different results here: findChild returns null only for a
// control that was not built.
TEST_F(ItemEditorSheetTest, TheFormShowsWhatTheTaskAllows) {
  // One task for each case: finished, proposed, waiting in a sequence and prioritised. They
  // replace Alpha, so the refresh below is needed before task() can find them.
  library.tasks = Json::array(
      {taskJson("0000000d", {{"state", "DONE"}}),
       taskJson("0000000p", {{"state", "PROPOSED"}}),
       taskJson(
           "0000000s",
           {{"chain",
             {{"next_id", "0000000t"}, {"delay_days", 0}, {"active", false}}}}),
       taskJson("0000000t", {{"priority", "B"}})});
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  // These four states are offered to new and finished tasks alike. A new task adds "Automatic" in
  // front and "Proposed" at the end; a finished one adds only its own "Done".
  const std::vector<QString> open{"Inbox", "To Do", "Next", "Waiting"};

  ItemEditorSheet& fresh = openNew();
  std::vector<QString> all{"Automatic"};
  all.insert(all.end(), open.begin(), open.end());
  all.push_back("Proposed");
  EXPECT_EQ(menuTexts(fresh.stateMenu()), all);
  EXPECT_EQ(fresh.stateMenu().text(), "Automatic");
  auto* host = fresh.findChild<QCheckBox*>("hostContext");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->text(), "Use this computer’s context");
  EXPECT_EQ(host->toolTip(),
            "Apply the context configured in Zorvil for this computer.");
  EXPECT_EQ(fresh.title().accessibleName(), "Task title");
  EXPECT_EQ(fresh.notes().accessibleName(), "Notes");
  // "Add notes" lies over the empty notes, nameless to assistive
  // technologies; typing hides it, emptying shows it again.
  QWidget* prompt = fresh.notes().findChild<QWidget*>("notesPrompt");
  // The prompt is looked up by name because it is a widget of its own and not the editor's
  // placeholder text, which has to stay empty.
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(prompt->isVisibleTo(&fresh));
  EXPECT_TRUE(fresh.notes().placeholderText().isEmpty());
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(prompt)
                  ->text(QAccessible::Name)
                  .isEmpty());
  EXPECT_TRUE(prompt->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(prompt->geometry().left(), 5);
  QTest::keyClicks(&fresh.notes(), "x");
  EXPECT_FALSE(prompt->isVisibleTo(&fresh));
  QTest::keyClick(&fresh.notes(), Qt::Key_Backspace);
  EXPECT_TRUE(prompt->isVisibleTo(&fresh));
  // Picking a state writes it and the label follows.
  fresh.stateMenu().menu()->actions()[3]->trigger();
  // Entry 3 is "Next" because a new task's menu starts with "Automatic" at 0, followed by "Inbox"
  // and "To Do". For an existing task without "Automatic" the same state sits at 2.
  EXPECT_EQ(fresh.model().draft().state, "NEXT");
  EXPECT_EQ(fresh.stateMenu().text(), "Next");

  ItemEditorSheet& done = openTask("0000000d");
  std::vector<QString> withDone = open;
  withDone.push_back("Done");
  EXPECT_EQ(menuTexts(done.stateMenu()), withDone);
  EXPECT_EQ(done.findChild<QCheckBox*>("hostContext"), nullptr);

  ItemEditorSheet& proposal = openTask("0000000p");
  EXPECT_FALSE(proposal.stateMenu().isEnabled());
  EXPECT_EQ(proposal.stateMenu().toolTip(),
            "Approve or reject this proposal from the Inbox.");
  // A proposal still gets its repeat field, only hidden, unlike the sequence step below, for which
  // the scheduling controls are not built at all.
  EXPECT_NE(proposal.findChild<QWidget*>("repeatField"), nullptr);
  EXPECT_FALSE(proposal.findChild<QWidget*>("repeatField")->isVisible());

  ItemEditorSheet& step = openTask("0000000s");
  for (const char* name :
       {"startField", "deadlineField", "repeatField", "leadField", "options"}) {
    EXPECT_EQ(step.findChild<QWidget*>(name), nullptr) << name;
  }
  auto* line = step.findChild<QToolButton*>("sequenceStep");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), "Waiting for previous step");
  EXPECT_EQ(line->toolTip(),
            "The sequence controls availability for this task.");
  EXPECT_FALSE(step.findChild<QWidget*>("repeat-anchor")->isVisible());

  ItemEditorSheet& prioritised = openTask("0000000t");
  EXPECT_EQ(prioritised.priorityMenu().text(), "Priority B");
  EXPECT_EQ(prioritised.priorityMenu().accessibleDescription(), "B");
  EXPECT_EQ(menuTexts(prioritised.priorityMenu()),
            (std::vector<QString>{"No Priority", "Priority A", "Priority B",
                                  "Priority C"}));
  prioritised.priorityMenu().menu()->actions()[0]->trigger();
  // Without a priority the button shows the bare word "Priority", which would not tell a screen
  // reader the current value; the accessible description says "None" for that.
  EXPECT_EQ(prioritised.priorityMenu().text(), "Priority");
  EXPECT_EQ(prioritised.priorityMenu().accessibleDescription(), "None");
  // "Repeat from" once start, deadline and a rule are all there.
  QWidget* anchorRow = prioritised.findChild<QWidget*>("repeatFromRow");
  EXPECT_FALSE(anchorRow->isVisible());
  // This edit goes through the model and not through the form, so the form is rebuilt. The row
  // found above belongs to the old form and has to be looked up again before it is checked.
  prioritised.model().editDraft([](orvanta::editor::EditorDraft& d) {
    d.scheduled = "2026-03-06";
    d.deadline = "2026-03-09";
    d.recurrence = "weekly";
  });
  anchorRow = prioritised.findChild<QWidget*>("repeatFromRow");
  EXPECT_TRUE(anchorRow->isVisible());
  auto* anchor = prioritised.findChild<QComboBox*>("repeat-anchor");
  // The draft names no anchor, and with both dates present the choice shown is the deadline.
  EXPECT_EQ(anchor->currentText(), "Deadline");
}

// Adds two rows, fills only the second and removes the first, so that a mix-up of rows would show
// in the link that remains.
TEST_F(ItemEditorSheetTest, LinksAreAddedFocusedAndRemovedOneByOne) {
  ItemEditorSheet& s = openTask("0000000a");
  auto* add = s.findChild<QPushButton*>("add-link");
  ASSERT_NE(add, nullptr);
  QTest::mouseClick(add, Qt::LeftButton);
  // The button is looked up again for the second click, so the test does not rely on the same
  // button surviving the addition of a row.
  QTest::mouseClick(s.findChild<QPushButton*>("add-link"), Qt::LeftButton);
  ASSERT_EQ(s.model().draft().links.size(), 2u);
  const QList<QLineEdit*> addresses = s.findChildren<QLineEdit*>("linkURL");
  ASSERT_EQ(addresses.size(), 2);
  EXPECT_TRUE(addresses[1]->hasFocus());
  EXPECT_EQ(addresses[1]->accessibleName(), "Link URL");
  QTest::keyClicks(addresses[1], "https://example.org");
  QTest::keyClicks(s.findChildren<QLineEdit*>("linkLabel")[1], "Site");
  EXPECT_EQ(s.model().draft().links[1].url, "https://example.org");
  EXPECT_EQ(s.model().draft().links[1].label, "Site");
  // Index 0 is the row left empty. Removing it must keep the one with the address, so the draft
  // has to drop the link of that row and not simply the last one.
  auto* remove = s.findChildren<QToolButton*>("removeLink")[0];
  EXPECT_EQ(remove->accessibleName(), "Remove link");
  QTest::mouseClick(remove, Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(s.model().draft().links.size(), 1u);
  EXPECT_EQ(s.model().draft().links[0].url, "https://example.org");
  EXPECT_EQ(s.findChildren<QLineEdit*>("linkURL").size(), 1);
}

// Guards the fixed height: a taller row or wider spacing anywhere in the form makes this test fail
// before users have to scroll for an ordinary task.
TEST_F(ItemEditorSheetTest, ACommonTaskFitsTheSheetWithoutScrolling) {
  // Notes, a start and a deadline, a context, a tag and one link, no
  // repeat: every detail row shows at 568 x 462 without scrolling.
  ItemEditorSheet& s = openTask("0000000a");
  s.model().editDraft([](orvanta::editor::EditorDraft& d) {
    d.notes = "Two lines\nof notes";
    d.scheduled = "2026-03-06";
    d.deadline = "2026-03-09";
    d.contexts.tokens = {"@office"};
    d.tags.tokens = {"work"};
    d.links = {{QUuid::createUuid(), "https://example.org/a", "Sheet"}};
  });
  // Layout requests are posted events and may cause further ones, so a few turns are run before
  // any geometry is read.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  ASSERT_EQ(dialog->size(), QSize(568, 462));
  EXPECT_FALSE(s.findChild<QWidget*>("repeatFromRow")->isVisible());
  auto* details = s.findChild<QScrollArea*>("details");
  ASSERT_NE(details, nullptr);
  // A maximum of 0 means the scroll bar has nowhere to go. The check after it measures the same
  // from the other side: the lower edge of "Add Link", in viewport coordinates, may not lie below
  // the viewport.
  EXPECT_EQ(details->verticalScrollBar()->maximum(), 0);
  QWidget* add = s.findChild<QPushButton*>("add-link");
  ASSERT_NE(add, nullptr);
  EXPECT_LE(add->mapTo(details->viewport(), QPoint(0, add->height())).y(),
            details->viewport()->height());
}

TEST_F(ItemEditorSheetTest, AddLinkScrollsItIntoViewAlongASpring) {
  // The curve: a critically damped spring of response 0.2 s that starts
  // fast, never overshoots and ends on its target.
  const struct {
    qreal progress;
    qreal low;
    qreal high;
  } points[] = {{0, 0, 0},
                {0.1, 0.24, 0.25},
                {0.25, 0.68, 0.69},
                {0.5, 0.94, 0.96},
                {1, 1, 1}};
  // The share follows 1 - (1 + wt)e^(-wt) with w = 2π / 0.2 s. A quarter of 300 ms is 75 ms, so wt
  // is about 2.36 and the share about 0.68. At the full time the formula gives only about 0.9992,
  // yet exactly 1 is required, so that the scroll ends on its target.
  for (const auto& p : points) {
    const qreal share = ItemEditorSheet::addLinkScrollShare(p.progress);
    EXPECT_GE(share, p.low) << p.progress;
    EXPECT_LE(share, p.high) << p.progress;
  }
  // A hundred steps check the shape between those points: the share may never fall back or pass 1,
  // as either would be seen as a bounce.
  qreal last = 0;
  for (int i = 1; i <= 100; ++i) {
    const qreal share = ItemEditorSheet::addLinkScrollShare(i / 100.0);
    EXPECT_GE(share, last);
    EXPECT_LE(share, 1.0);
    last = share;
  }

  // Enough rows that the details scroll: the next Add Link runs the curve
  // to the bottom of the area.
  ItemEditorSheet& s = openTask("0000000a");
  for (int i = 0; i < 8; ++i) {
    QTest::mouseClick(s.findChild<QPushButton*>("add-link"), Qt::LeftButton);
  }
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  auto* details = s.findChild<QScrollArea*>("details");
  ASSERT_NE(details, nullptr);
  QScrollBar* bar = details->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // Back to the top, so that the next click has a distance to scroll; at the bottom there would be
  // little motion to look at.
  bar->setValue(0);
  QTest::mouseClick(s.findChild<QPushButton*>("add-link"), Qt::LeftButton);
  // The animation is a child of the scroll bar under a fixed name, which lets the test reach it
  // while it runs and, further down, see that none is left.
  auto* motion = bar->findChild<QPropertyAnimation*>("addLinkScroll");
  ASSERT_NE(motion, nullptr);
  EXPECT_EQ(motion->easingCurve().type(), QEasingCurve::Custom);
  EXPECT_EQ(motion->easingCurve().valueForProgress(0.25),
            ItemEditorSheet::addLinkScrollShare(0.25));
  EXPECT_EQ(motion->duration(), ItemEditorSheet::kAddLinkScrollMilliseconds);
  // Read before events are processed. The target must already count the new row, or the scroll
  // would stop short by its height; the comparison after the layout has settled shows that it
  // does.
  const int target = motion->endValue().toInt();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  // The new row is in the range already: the button ends at the bottom.
  EXPECT_EQ(target, bar->maximum());
  // Jumps to the end of the animation without waiting for real time to pass, which runs the same
  // last step as a finished scroll.
  motion->setCurrentTime(ItemEditorSheet::kAddLinkScrollMilliseconds);
  EXPECT_EQ(bar->value(), bar->maximum());

  // Under reduce motion it is there at once.
  ws->setReduceMotion(true);
  bar->setValue(0);
  QTest::mouseClick(s.findChild<QPushButton*>("add-link"), Qt::LeftButton);
  bar = s.findChild<QScrollArea*>("details")->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
  // Reduce motion must set the value directly. Null here also shows that the animation from the
  // previous click has been cleaned up.
  EXPECT_EQ(bar->findChild<QPropertyAnimation*>("addLinkScroll"), nullptr);
  ws->setReduceMotion(false);
}

// Takes one save through the warning, a refusal by the library and a second attempt. The warning
// must come before anything is written, and must not come back once it has been accepted.
TEST_F(ItemEditorSheetTest, ANewerRepeatAsksOnceAndARefusalKeepsTheDraft) {
  const QString key = kPrefix + "0000000a";
  ws->setReadsSince(QStringLiteral("1.22.0"));
  // Set from the start, but it does not touch the explanation of the repeat. That is still
  // answered with two dates a year, the case the alert speaks of.
  refusal = "Recurrence cannot be saved here";
  ItemEditorSheet& s = openTask("0000000a");
  s.model().editDraft([](orvanta::editor::EditorDraft& d) {
    d.recurrence = "every jul 4 and dec 25";
  });
  QTest::mouseClick(&s.saveButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return s.newerValueAlert() != nullptr; }));
  QMessageBox& alert = *s.newerValueAlert();
  EXPECT_EQ(alert.text(), "Update Zorvil before saving");
  EXPECT_TRUE(alert.informativeText().startsWith(
      "A yearly repeat on several dates needs Zorvil 1.22 or later."));
  EXPECT_TRUE(alert.informativeText().endsWith(
      "on every computer and server that edits it."));
  // The alert interrupts the save before it writes, and the model is not saving while the question
  // is open, so turning back at this point costs nothing.
  EXPECT_TRUE(writes("PATCH").empty());
  EXPECT_FALSE(s.model().saving());
  QPushButton* save = nullptr;
  for (QAbstractButton* button : alert.buttons()) {
    if (button->text() == "Save") save = qobject_cast<QPushButton*>(button);
  }
  ASSERT_NE(save, nullptr);
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return s.model().failure().has_value(); }));
  // The acceptance is stored under the library's namespace even though the save that followed was
  // refused. It belongs to this library and not to the task or the sheet.
  EXPECT_EQ(defaults.boolValue(kNamespace + ".warned-newer-values-1.22"), true);
  EXPECT_FALSE(s.model().newerValue().has_value());
  const std::vector<Json> patches = writes("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].at("path"), "/api/v1/tasks/0000000a");
  // The text is sent as typed and not in the canonical form from the explanation. if_match carries
  // the revision the draft was based on, so the library can tell when the task has changed since.
  EXPECT_EQ(patches[0].at("body"),
            Json::parse(R"({"recurrence":"every jul 4 and dec 25"})"));
  EXPECT_EQ(patches[0].at("if_match"), "v1.a.b.c");
  EXPECT_TRUE(s.failure().isVisible());
  EXPECT_EQ(s.failure().text(), "Recurrence cannot be saved here");
  EXPECT_EQ(s.failure().palette().color(QPalette::WindowText),
            common::tintColor(workspace::Tint::red, &s));
  EXPECT_TRUE(s.failure().textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(dialog->isVisible());
  ASSERT_TRUE(defaults.bytesValue(key).has_value());
  // A refused save keeps the slot equal to the form, so closing the sheet after the failure does
  // not lose the edit.
  EXPECT_EQ(s.model().draftStore().load(), s.model().draft());

  // Accepted once for this library: the next save asks nothing.
  refusal.reset();
  QTest::mouseClick(&s.saveButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
  // Two in total: the refused one and this one. The alert would have held the save back, so
  // reaching `saved` with nobody answering it shows that it was not asked again.
  EXPECT_EQ(writes("PATCH").size(), 2u);
}

// Holds the sheet in the time between sending a save and its reply, when an edit or a closed
// dialog could get out of step with what is being written.
TEST_F(ItemEditorSheetTest, WhileSavingNothingTakesInputAndTheDialogStays) {
  ItemEditorSheet& s = openTask("0000000a");
  QTest::keyClicks(&s.title(), "!");
  QTest::keyClick(&s.title(), Qt::Key_Return);
  // The reply comes at a later turn of the event loop.
  ASSERT_TRUE(s.model().saving());
  // Disabling the sheet disables its children with it, so the title and the button report disabled
  // as well.
  EXPECT_FALSE(s.isEnabled());
  EXPECT_FALSE(s.title().isEnabled());
  EXPECT_FALSE(s.saveButton().isEnabled());
  // Two different ways out are tried: Escape goes through the dialog's reject, while close() sends
  // a close event. Blocking just one of them would leave the other open.
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  dialog->close();
  EXPECT_TRUE(dialog->isVisible());
  ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
  EXPECT_EQ(*saved, "0000000a");
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(writes("PATCH").size(), 1u);
}

// Stored drafts come from a file other programs may write: a damaged one is
// restored when it still reads as a draft, else the sheet starts from the
// task; either way the form is built from it.
TEST_F(ItemEditorSheetTest, DamagedStoredDraftsRestoreOrAreIgnored) {
  // Damages a valid stored draft 300 times and restores each result. Whatever was stored, the
  // model has to end up loaded with either a readable draft or exactly the task's own values.
  const QString key = kPrefix + "0000000a";
  const ItemEditorModel::Opening opening = ItemEditorModel::opening(
      workspace::sheet::Editor{task("0000000a"), std::nullopt, std::nullopt});
  // Differs from the baseline in a plain text, a list of tokens and a list of objects, so the
  // damage can hit nested values and a restored draft can be told from the fallback.
  orvanta::editor::EditorDraft sound = opening.baseline;
  sound.title = "Alpha edited";
  sound.contexts.tokens = {"@home"};
  sound.links = {{QUuid::createUuid(), "https://example.org", "Site"}};
  const Json stored = Json::parse(sound.toJson().dump());
  const std::vector<Json> extras = {"", "\xF0\x9F\x98\x80", "not-a-uuid",
                                    Json::array({1, 2})};
  // A fixed seed gives the same numbers on each run, so a failing case can be repeated. Each round
  // makes one to three changes, from 1 + random() % 3, and always starts from the undamaged copy.
  std::mt19937 random(81);
  int restored = 0;
  for (int i = 0; i < 300; ++i) {
    Json damaged = stored;
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int j = 0; j < changes; ++j) {
      orvanta::testing::damageJson(damaged, random, extras);
    }
    defaults.setBytes(key, QByteArray::fromStdString(damaged.dump()));
    // A model without a sheet and with empty callbacks is enough to test the restoring, and keeps
    // 300 rounds quick.
    ItemEditorModel model(*ws, opening, {}, {});
    model.restoreStoredDraft();
    ASSERT_TRUE(model.loaded());
    if (model.restored()) {
      ++restored;
    } else {
      EXPECT_EQ(model.draft(), opening.baseline) << damaged.dump();
    }
    (void)model.draft().plainText();
    // Builds the whole form for rounds 0, 50, 100, 150, 200 and 250 only, since a dialog costs far
    // more than a model. The slot is still in place, so the sheet restores the same damaged draft.
    if (i % 50 == 0) {
      ItemEditorSheet& s = open(opening);
      EXPECT_EQ(s.title().text(),
                QString::fromStdString(s.model().draft().title));
    }
  }
  // Both results must occur; if the damage always or never spoiled the draft, one of the two paths
  // would go untested.
  EXPECT_GT(restored, 0);
  EXPECT_LT(restored, 300);
}

// The menu bar's Ctrl+D (approve and delegate) and Ctrl+Return (approve)
// are off while a sheet is up, so inside the editor the fields' keys win.
TEST_F(ItemEditorSheetTest, TheRouterShowsItAndItsKeysWinOverTheMenuBar) {
  // The registry is shared by the whole process, so it is emptied before the sheet is registered
  // and again at the end, to keep builders from leaking between tests.
  sheets::SheetBuilders::shared().clear();
  registerItemEditorSheet();
  QMainWindow window;
  QAction quit;
  ui::menus::AppMenus menus(*ws, defaults, [] {});
  menus.install(window, quit);
  sheets::presentSheets(*ws, window);
  window.show();
  // Setting the sheet on the workspace is all it takes: the router set up above shows the dialog
  // at once, as the lookup right after this relies on.
  ws->setSheet(
      workspace::sheet::Editor{task("0000000a"), std::nullopt, std::nullopt});
  auto* shown = window.findChild<QDialog*>("sheet");
  ASSERT_NE(shown, nullptr);
  auto* editor = shown->findChild<ItemEditorSheet*>();
  ASSERT_NE(editor, nullptr);
  shown->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
  EXPECT_EQ(shown->size(), QSize(568, 462));
  for (const char* id : {"approveAndDelegate", "approveSelection"}) {
    // An id the menus do not know gives null and is skipped; an action that exists has to be
    // disabled while the sheet is up.
    if (QAction* action = menus.action(id)) {
      EXPECT_FALSE(action->isEnabled()) << id;
    }
  }
  auto* start = editor->findChild<DateFieldButton*>("startField");
  ASSERT_NE(start, nullptr);
  QTest::keyClick(&editor->title(), Qt::Key_D, Qt::ControlModifier);
  EXPECT_TRUE(start->showing());
  // Closes what Ctrl+D opened, so that the keys that follow go to the title again.
  start->setShowing(false);

  QTest::keyClicks(&editor->title(), " 2");
  QTest::keyClick(&editor->title(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return !ws->sheet().has_value(); }));
  ASSERT_EQ(writes("PATCH").size(), 1u);
  EXPECT_EQ(writes("PATCH")[0].at("body"),
            Json::parse(R"({"title":"Alpha 2"})"));
  // The router's onSaved selects the saved task.
  EXPECT_EQ(ws->selected(), std::optional<std::string>("0000000a"));
  sheets::SheetBuilders::shared().clear();
}

// Changes title and priority in one save against a library file on disk, then undoes once. Had the
// save been recorded as two steps, a single undo would leave one of the changes behind.
TEST(ItemEditorSheetRealEngine, ASaveIsOneUndoStep) {
  orvanta::testing::RealEngine engine;
  engine.writeLibrary(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n"
      "{\"type\":\"task\",\"id\":\"0000000a\",\"parent\":\"a0000001\","
      "\"state\":\"TODO\",\"title\":\"Alpha\"}\n");
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  const engine::LibraryLocation location = engine.location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  Workspace ws(location, defaults, clock, engine.backend());
  ws.setRoute("inbox");
  constexpr auto kWait = std::chrono::seconds(20);
  ASSERT_TRUE(runTask(ws.refresh(false, false), kWait))
      << ws.error().value_or("");
  const auto read = [&] {
    QFile file(engine.tasksFile());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  };
  // Taken after the refresh, so anything loading may do to the file is not mistaken for part of
  // the save.
  const QByteArray before = read();
  const engine::Item* alpha = ws.library().item("0000000a");
  ASSERT_NE(alpha, nullptr);

  std::optional<std::string> saved;
  // Declared after the workspace and `saved`, so the dialog and the sheet in it are destroyed
  // first and the callbacks never outlive what they refer to.
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* sheet = new ItemEditorSheet(std::make_unique<ItemEditorModel>(
      ws,
      ItemEditorModel::opening(
          workspace::sheet::Editor{*alpha, std::nullopt, std::nullopt}),
      [&dialog] { dialog.close(); },
      [&saved](const std::string& id) { saved = id; }));
  layout->addWidget(sheet);
  dialog.show();
  QApplication::processEvents();
  QTest::keyClicks(&sheet->title(), " 2");
  // Entry 2 follows "No Priority" and "Priority A". The text is checked before it is triggered, so
  // a reordered menu fails here and not in the file comparison.
  QAction* priorityB = sheet->priorityMenu().menu()->actions()[2];
  ASSERT_EQ(priorityB->text(), "Priority B");
  priorityB->trigger();
  QTest::mouseClick(&sheet->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }, kWait))
      << ws.error().value_or("");
  // The notice is awaited separately from `saved`, because the undo below takes its revision from
  // it.
  ASSERT_TRUE(waitUntil([&] { return ws.notice().has_value(); }, kWait));
  EXPECT_EQ(*saved, "0000000a");
  bool found = false;
  // The file holds one JSON record per line; the final line break leaves an empty piece, which is
  // skipped because it would not parse.
  for (const QByteArray& line : read().split('\n')) {
    if (line.isEmpty()) continue;
    const Json record = Json::parse(line.toStdString());
    if (record.value("id", "") != "0000000a") continue;
    found = true;
    EXPECT_EQ(record.value("title", ""), "Alpha 2") << record.dump();
    EXPECT_EQ(record.value("priority", ""), "B") << record.dump();
  }
  EXPECT_TRUE(found);

  ws.undoChange(false, ws.noticeUndoRevision());
  ASSERT_TRUE(waitUntil([&] { return ws.notice() == "Change undone"; }, kWait));
  // Compared byte for byte, so the undo must restore the formatting and order of the records as
  // well as their values.
  EXPECT_EQ(read(), before);
}

// Prepares a task that uses nearly every field, opens it at the sheet's fixed size and takes the
// picture only once the explained texts have replaced the raw ones.
TEST(ItemEditorSheetScreenshot, AFixtureTaskWithEverything) {
  orvanta::testing::FixtureLibrary fixture;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  const engine::LibraryLocation location = fixture.engine().location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  Workspace ws(location, defaults, clock, fixture.backend());
  constexpr auto kWait = std::chrono::seconds(20);
  ASSERT_TRUE(runTask(ws.refresh(false, false), kWait))
      << ws.error().value_or("");
  // "Gather the figures": notes, a timed start, a deadline and labels; a
  // repeat rule, a context and two links are saved onto it first.
  const engine::Item* figures = ws.library().item("b000000f");
  ASSERT_NE(figures, nullptr);
  orvanta::editor::EditorDraft draft =
      orvanta::editor::EditorDraft::fromItem(figures);
  draft.recurrence = "weekly";
  draft.contexts.tokens = {"@office"};
  draft.links = {{QUuid::createUuid(), "https://example.org/figures", "Sheet"},
                 {QUuid::createUuid(), "https://example.org/q3", ""}};
  const nlohmann::ordered_json fields =
      runTask(workspace::quickEntryFields(draft, *figures, ws), kWait);
  (void)runTask(ws.saveTask(*figures, fields), kWait);
  // Looked up anew after the save, since the pointer from before may no longer refer to the
  // current item. The link count then confirms that the save took effect, including the link
  // without a label.
  figures = ws.library().item("b000000f");
  ASSERT_NE(figures, nullptr);
  ASSERT_EQ(orvanta::editor::EditorDraft::fromItem(figures).links.size(), 2u);

  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* sheet = new ItemEditorSheet(std::make_unique<ItemEditorModel>(
      ws,
      ItemEditorModel::opening(
          workspace::sheet::Editor{*figures, std::nullopt, std::nullopt}),
      [] {}, [](const std::string&) {}));
  layout->addWidget(sheet);
  dialog.show();
  ASSERT_EQ(dialog.size(), QSize(568, 462));
  // The fields explain their texts after their pauses on the clock.
  QApplication::processEvents();
  // The clock is a fake one, so pauses pass only when it is advanced. Events are run before that,
  // to let the fields start their pauses first.
  clock.advance(absl::Milliseconds(300));
  EXPECT_TRUE(waitUntil(
      [&] {
        return sheet->model().scheduledDay().has_value() &&
               sheet->model().deadlineDay().has_value();
      },
      kWait));
  clock.advance(absl::Milliseconds(300));
  auto* repeat = sheet->findChild<ScheduleFieldButton*>("repeatField");
  ASSERT_NE(repeat, nullptr);
  // The field shows the stored rule ".+1w" until its explanation arrives; waiting for any other
  // text keeps the raw rule out of the picture.
  EXPECT_TRUE(waitUntil([&] { return repeat->value() != ".+1w"; }, kWait));
  QApplication::processEvents();
  orvanta::testing::saveScreenshot(dialog, "editor-sheet");
}

}  // namespace
}  // namespace orvanta::ui::editor
