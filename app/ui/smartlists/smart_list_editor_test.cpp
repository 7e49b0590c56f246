// The smart list editor sheet as the router shows it: a new list from what
// is on show, the draft slot, the missing project, the preview, the
// suggestion menus, the keys, and over the real engine a list changed by the
// command line while the sheet is open, with the screenshots.
#include "ui/smartlists/smart_list_editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "list/list_test_snapshot.h"
#include "smartlists/smart_list_store.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/sheets/sheet_router.h"
#include "ui/sidebar/sidebar.h"
#include "ui/smartlists/smart_list_filters.h"
#include "ui/smartlists/smart_list_preview.h"
#include "workspace/workspace.h"

namespace orvanta::ui::smartlists {
namespace {

namespace sheet = workspace::sheet;
using orvanta::smartlists::SmartList;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using workspace::Workspace;
using Json = nlohmann::json;

const QString kSheetNamespace = QStringLiteral("99aa11bb22cc33dd44ee55ff");

// Rebuilds the defaults key of a draft: a fixed prefix, the library's namespace, a dot and the
// slot, which is "new" for a list not saved yet and the list's id otherwise. It has to match the
// key the drafts are written under, or every check that a draft is gone would pass without proving
// anything.
QString sheetDraftKey(const QString& ns, const std::string& slot) {
  return QStringLiteral("Orvanta.smartList.v1.") + ns + "." +
         QString::fromStdString(slot);
}

// Ten passes, because handling one event can post another: a click may close a sheet, and the
// closing posts events of its own. It runs only what is already due and doesn't wait for timers.
void settleSheets() {
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

// The editor the router shows over `window` for `value`.
SmartListEditor* openEditor(Workspace& ws, QWidget& window,
                            sheet::SmartList value) {
  // The router reacts to the workspace's sheet, so the test never builds an editor itself. The
  // result is null when no sheet came up, which callers must check, and the pointer is good only
  // while the sheet stays open.
  ws.setSheet(std::move(value));
  settleSheets();
  auto* editor = window.findChild<SmartListEditor*>();
  // Focus and visibility are checked right after opening, so the sheet's own window has to be on
  // screen first. A timeout isn't reported here; it would show up in the checks that follow.
  if (editor != nullptr) (void)QTest::qWaitForWindowExposed(editor->window());
  settleSheets();
  return editor;
}

// A workspace over a scripted library: the project Garden (p1), the tasks
// Milk and Stamps tagged errand, Read with the context @home.
class SmartListEditorSheetTest : public ::testing::Test {
 protected:
  // The order matters: the scripted answers and the environment are in place before the workspace
  // exists, and the library is read once before the window shows, so an editor opened by a test
  // finds projects, tags and contexts at once.
  void SetUp() override {
    registerSmartListEditor();
    library.sections =
        Json::array({list::testing::sectionJson("p1", "Garden", "project")});
    library.projects =
        Json::array({list::testing::projectJson("p1", "Garden", "project")});
    library.tasks = Json::array(
        {list::testing::taskJson("t1", {{"title", "Milk"},
                                        {"tags", {"errand"}},
                                        {"section_id", "p1"},
                                        {"project", "Garden"},
                                        {"deadline", "2026-03-05"}}),
         list::testing::taskJson("t2",
                                 {{"title", "Stamps"}, {"tags", {"errand"}}}),
         list::testing::taskJson(
             "t3", {{"title", "Read"}, {"contexts", {"@home"}}})});
    // Each request is answered from `library` as it stands at that moment, so a test can replace
    // library.tasks and call refresh() to change what the workspace knows.
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    location.libraryNamespace = kSheetNamespace;
    // Both directories lie in the temporary directory, so lists saved through this location stay
    // apart from the user's own and from those of other tests.
    location.environment.insert("XDG_DATA_HOME", dir.path() + "/data");
    location.environment.insert("HOME", dir.path());
    defaults.setBool(kSheetNamespace + ".checklistsMigrated", true);
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    // The lambda looks `ws` up when it runs, not when it is set, so it must not be called after
    // TearDown() has reset the pointer.
    ws->setReloadSmartListsHook([this] { ws->reloadSmartLists(); });
    ws->setRoute("inbox");
    refresh();
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    window->show();
    sheets::presentSheets(*ws, *window);
  }
  // Takes things down from the outside in. The window goes first, as an open editor in it works on
  // the workspace; events and requests still under way are then finished while the workspace is
  // alive. The builder registry is shared by the whole process, so it is emptied for the next
  // SetUp() to fill again.
  void TearDown() override {
    window.reset();
    settleSheets();
    transport.drain();
    ws.reset();
    sheets::SheetBuilders::shared().clear();
  }
  // A failed ASSERT leaves only this function, not the test that called it. The error is
  // dereferenced only when the check fails, which is just when there is one.
  void refresh() {
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    ASSERT_FALSE(ws->error().has_value()) << *ws->error();
  }
  // Puts a list on disk as if it had been made earlier, then has the workspace read it. The
  // returned copy carries the id that makeNew() gave it, so tests can open it, look up its draft
  // slot and compare it with what is stored later.
  SmartList stored(const std::string& name, const std::string& base,
                   const std::string& tag = "") {
    SmartList list = SmartList::makeNew();
    list.name = name;
    list.base = base;
    list.tag = tag;
    (void)orvanta::smartlists::SmartListStore(location).save(list,
                                                             std::nullopt);
    ws->reloadSmartLists();
    return list;
  }
  // No list means a new one; a list opens it for editing.
  SmartListEditor* open(std::optional<SmartList> list) {
    return openEditor(*ws, *window, sheet::SmartList{std::move(list)});
  }
  // Selecting everything first makes the keys replace the old name instead of adding to it. Real
  // key events are needed, since setText() doesn't emit textEdited, the signal for edits made by
  // the user.
  static void typeName(SmartListEditor& editor, const QString& text) {
    editor.nameField().selectAll();
    QTest::keyClicks(&editor.nameField(), text);
  }
  // Acts as a user choosing an item. setCurrentIndex() alone doesn't emit `activated`, and that is
  // the signal the filters listen to, so it is sent by hand. An unknown text fails the test and
  // leaves the picker as it was.
  static void pick(QComboBox& picker, const QString& text) {
    const int index = picker.findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    picker.setCurrentIndex(index);
    emit picker.activated(index);
  }
  // Looks in the defaults directly, past the editor, so it shows what would still be there after
  // the sheet closes.
  bool hasDraft(const std::string& slot) const {
    return defaults.bytesValue(sheetDraftKey(kSheetNamespace, slot))
        .has_value();
  }

  // Everything the workspace is built from is declared before it, so it would also outlive it if
  // TearDown() didn't run.
  QTemporaryDir dir;
  engine::LibraryLocation location;
  orvanta::testing::ScriptedLibrary library;
  orvanta::testing::FakeTransport transport;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<QWidget> window;
};

// Each case gives the route, search and tag on show, then the base and text the editor should
// start with. Today with the tag errand starts from Today with that tag. Projects and Archive
// can't serve as a base and fall back to All Open Tasks, and the search "milk" on Projects isn't
// taken over, while on Upcoming it is.
TEST_F(SmartListEditorSheetTest, ANewListStartsFromTheListOnShow) {
  const struct {
    const char* route;
    const char* search;
    const char* tag;
    QString base, text;
  } cases[] = {
      {"today", "", "errand", "Today", ""},
      {"projects", "milk", "", "All Open Tasks", ""},
      {"archive", "", "", "All Open Tasks", ""},
      {"upcoming", "milk", "", "Upcoming", "milk"},
  };
  for (const auto& c : cases) {
    ws->setRoute(c.route);
    ws->setSearch(c.search);
    ws->setTag(c.tag);
    // Set the same in each round: the sort on show is carried over whatever the route, even where
    // the base falls back.
    ws->setSort(list::Ordering::kTitle);
    SmartListEditor* editor = open(std::nullopt);
    ASSERT_NE(editor, nullptr) << c.route;
    SmartListFilters& filters = editor->filters();
    EXPECT_EQ(editor->title().text(), "New Smart List");
    EXPECT_EQ(filters.basePicker().currentText(), c.base) << c.route;
    EXPECT_EQ(filters.tagField().text(), c.tag) << c.route;
    EXPECT_EQ(filters.textField().text(), c.text) << c.route;
    EXPECT_EQ(editor->nameField().text(), "");
    EXPECT_EQ(filters.sortPicker().currentText(), "Title");
    // The name is the one thing a new list lacks, so typing can start there without a click.
    EXPECT_TRUE(editor->nameField().hasFocus());
    // Leaving an untouched sheet must keep no draft. If it did, the next round would reopen that
    // draft and show the base of the previous route.
    QTest::keyClick(editor, Qt::Key_Escape);
    settleSheets();
    EXPECT_FALSE(ws->sheet().has_value());
  }
}

// Follows a new list from the empty sheet to the sidebar route. The tag comes from the view on
// show, so a name is all that is missing.
TEST_F(SmartListEditorSheetTest, CreateListNeedsOnlyANameAndShowsTheNewList) {
  ws->setRoute("today");
  ws->setTag("errand");
  SmartListEditor* editor = open(std::nullopt);
  ASSERT_NE(editor, nullptr);
  QPushButton& create = editor->primaryButton();
  EXPECT_EQ(create.text(), "Create List");
  EXPECT_EQ(create.objectName(), "Create List");
  EXPECT_FALSE(create.isEnabled());
  // Three spaces don't count as a name: the button stays disabled.
  typeName(*editor, QStringLiteral("   "));
  EXPECT_FALSE(create.isEnabled());
  // Return has to obey the same condition as the button. The sheet stays open and nothing is
  // stored.
  QTest::keyClick(&editor->nameField(), Qt::Key_Return);
  settleSheets();
  EXPECT_TRUE(ws->sheet().has_value());
  EXPECT_TRUE(ws->smartLists().empty());

  typeName(*editor, QStringLiteral("Errands"));
  EXPECT_TRUE(create.isEnabled());
  EXPECT_TRUE(editor->draftSaved().isVisible());
  QTest::mouseClick(&create, Qt::LeftButton);
  settleSheets();
  EXPECT_FALSE(ws->sheet().has_value());
  ASSERT_EQ(ws->smartLists().size(), 1u);
  const SmartList& saved = ws->smartLists()[0];
  EXPECT_EQ(saved.name, "Errands");
  EXPECT_EQ(saved.base, "today");
  EXPECT_EQ(saved.tag, "errand");
  // Saving moves on to the new list. The tag errand, which the workspace was filtered by, now
  // lives in the list, so the workspace's own tag and search are emptied rather than applied on
  // top.
  EXPECT_EQ(ws->route(), "smart:" + saved.id);
  EXPECT_EQ(ws->tag(), "");
  EXPECT_EQ(ws->search(), "");
  EXPECT_EQ(ws->notice(), "Smart List created");
  // Once saved, the "new" slot is free, so the next new list starts fresh.
  EXPECT_FALSE(hasDraft("new"));
}

// A draft exists only while it differs from the stored list. Opening alone writes nothing, and the
// draft label, the discard button and Save all follow that one difference.
TEST_F(SmartListEditorSheetTest, AnUnchangedListKeepsNoDraftAndSaveDisabled) {
  const SmartList errands = stored("Errands", "all", "errand");
  SmartListEditor* editor = open(errands);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->title().text(), "Edit Smart List");
  EXPECT_EQ(editor->primaryButton().text(), "Save");
  EXPECT_FALSE(editor->primaryButton().isEnabled());
  EXPECT_FALSE(editor->draftSaved().isVisible());
  EXPECT_FALSE(editor->discardButton().isVisible());
  EXPECT_FALSE(hasDraft(errands.id));
  EXPECT_EQ(editor->status().text(), "This list updates as your tasks change.");

  QComboBox& priority = editor->filters().priorityPicker();
  pick(priority, QStringLiteral("Priority A"));
  EXPECT_TRUE(hasDraft(errands.id));
  EXPECT_TRUE(editor->draftSaved().isVisible());
  EXPECT_EQ(editor->draftSaved().text(), "Draft saved");
  EXPECT_TRUE(editor->discardButton().isVisible());
  EXPECT_TRUE(editor->primaryButton().isEnabled());
  // Going back to the stored value undoes the only change: Any priority, then Priority A, then Any
  // priority equals the saved list again, so the draft is removed and Save is disabled, without an
  // explicit discard.
  pick(priority, QStringLiteral("Any priority"));
  EXPECT_FALSE(hasDraft(errands.id));
  EXPECT_FALSE(editor->primaryButton().isEnabled());

  // Discard asks, then removes the draft and closes without saving.
  QTest::keyClicks(&editor->filters().textField(), QStringLiteral("milk"));
  EXPECT_TRUE(hasDraft(errands.id));
  QTest::mouseClick(&editor->discardButton(), Qt::LeftButton);
  settleSheets();
  // The click returned with the question still open, so the box doesn't block in an event loop of
  // its own. The pointer is null whenever no question is showing.
  QMessageBox* box = editor->discardConfirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Discard this draft?");
  EXPECT_EQ(box->informativeText(),
            "Only unsaved changes to this Smart List will be removed.");
  // The button is looked up by object name, so renaming it breaks this lookup even when its text
  // stays the same.
  auto* confirm = box->findChild<QPushButton*>(QStringLiteral("Discard Draft"));
  ASSERT_NE(confirm, nullptr);
  QTest::mouseClick(confirm, Qt::LeftButton);
  settleSheets();
  EXPECT_FALSE(ws->sheet().has_value());
  EXPECT_FALSE(hasDraft(errands.id));
  // The typed "milk" reached only the draft; the list in the store is equal to the one first
  // saved, field by field.
  EXPECT_EQ(ws->smartLists(), std::vector<SmartList>{errands});
}

// Cancel closes the sheet but keeps the work, unlike Discard. The next new list takes up that
// draft instead of starting from the view on show.
TEST_F(SmartListEditorSheetTest, ACancelledNewListComesBackAsItsDraft) {
  SmartListEditor* editor = open(std::nullopt);
  ASSERT_NE(editor, nullptr);
  typeName(*editor, QStringLiteral("Reading"));
  const std::string id = editor->model().draft().id;
  QTest::mouseClick(&editor->cancelButton(), Qt::LeftButton);
  settleSheets();
  EXPECT_FALSE(ws->sheet().has_value());
  EXPECT_TRUE(hasDraft("new"));

  // The route changes between the two openings, so the base shows whether the draft came back or a
  // new list was made: Inbox means the draft, Today would mean a new one.
  ws->setRoute("today");
  editor = open(std::nullopt);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->nameField().text(), "Reading");
  // The same id proves that it is the same draft. It is also the id the list is finally stored
  // under.
  EXPECT_EQ(editor->model().draft().id, id);
  // The base of the route it was started on.
  EXPECT_EQ(editor->filters().basePicker().currentText(), "Inbox");
  // A restored draft counts as unsaved work from the start: it can be discarded, and as it already
  // has a name it can be saved without another edit.
  EXPECT_TRUE(editor->draftSaved().isVisible());
  EXPECT_TRUE(editor->discardButton().isVisible());
  EXPECT_TRUE(editor->primaryButton().isEnabled());
  // Return in any field saves.
  QTest::keyClick(&editor->filters().textField(), Qt::Key_Return);
  settleSheets();
  EXPECT_FALSE(ws->sheet().has_value());
  ASSERT_EQ(ws->smartLists().size(), 1u);
  EXPECT_EQ(ws->smartLists()[0].id, id);
}

// The library holds only the project p1, so the base "folder:gone" points at nothing. The picker
// still has to show an entry for it, as otherwise it would look as if nothing were chosen.
TEST_F(SmartListEditorSheetTest, AListOverADeletedFolderShowsItMissing) {
  const SmartList old = stored("Old garden", "folder:gone");
  SmartListEditor* editor = open(old);
  ASSERT_NE(editor, nullptr);
  QComboBox& base = editor->filters().basePicker();
  EXPECT_EQ(base.currentText(), "Missing project");
  EXPECT_EQ(editor->status().text(),
            "Choose another project. This one is missing.");
  typeName(*editor, QStringLiteral("Garden"));
  // The new name makes the draft differ from the stored list, yet a missing project alone is
  // enough to keep Save disabled.
  EXPECT_FALSE(editor->primaryButton().isEnabled());
  pick(base, QStringLiteral("Garden"));
  EXPECT_EQ(editor->model().draft().base, "folder:p1");
  EXPECT_TRUE(editor->primaryButton().isEnabled());
  // The entry for the missing project is there only while the draft uses it. Once Garden is
  // picked, the choices are built again without it, and it can't be picked a second time.
  EXPECT_EQ(base.findText(QStringLiteral("Missing project")), -1);
  EXPECT_EQ(editor->status().text(), "This list updates as your tasks change.");
}

// Checks the count, the rows and the note about the rest. Six tasks carry the tag shop: the count
// says 6, five rows are shown, and 6 - 5 = 1 gives "+ 1 more".
TEST_F(SmartListEditorSheetTest, ThePreviewCountsShowsFiveAndTheRest) {
  Json tasks = Json::array();
  for (int i = 1; i <= 6; ++i) {
    tasks.push_back(list::testing::taskJson(
        "b" + std::to_string(i),
        {{"title", "Buy " + std::to_string(i)}, {"tags", {"shop"}}}));
  }
  tasks.push_back(list::testing::taskJson(
      "c1", {{"title", "Call"}, {"tags", {"phone"}}, {"state", "DONE"}}));
  library.tasks = tasks;
  library.tasks.push_back(
      list::testing::taskJson("m1", {{"title", "Milk"},
                                     {"tags", {"once"}},
                                     {"project", "Garden"},
                                     {"deadline", "2026-03-06"}}));
  // The new tasks reach the workspace only with this read, which has to come before the editor
  // opens.
  refresh();
  SmartListEditor* editor = open(std::nullopt);
  ASSERT_NE(editor, nullptr);
  // The draft starts from Inbox, the route set in SetUp(). The widest base is chosen so that the
  // tag alone decides what matches.
  pick(editor->filters().basePicker(), QStringLiteral("All Open Tasks"));
  SmartListPreview& preview = editor->preview();
  QLineEdit& tag = editor->filters().tagField();
  const struct {
    QString tag;
    QString count;
    std::size_t rows;
    QString more;
    QString empty;
  } cases[] = {
      {"once", "1 task", 1, "", ""},
      {"shop", "6 tasks", 5, "+ 1 more", ""},
      {"nothing", "0 tasks", 0, "", "No tasks match these filters yet."},
  };
  for (const auto& c : cases) {
    tag.selectAll();
    // There is no settleSheets() between typing and checking, so the preview must follow each edit
    // directly. The tag passes through its prefixes, such as "s" and "sh", and only the last state
    // is checked.
    QTest::keyClicks(&tag, c.tag);
    EXPECT_EQ(preview.count().text(), c.count) << c.tag.toStdString();
    EXPECT_EQ(preview.rows().size(), c.rows) << c.tag.toStdString();
    // The note is hidden when everything fits, not merely empty, and so is the message for no
    // matches.
    EXPECT_EQ(preview.more().isVisible(), !c.more.isEmpty());
    EXPECT_EQ(preview.more().text(), c.more);
    EXPECT_EQ(preview.empty().isVisible(), !c.empty.isEmpty());
    if (!c.empty.isEmpty()) {
      EXPECT_EQ(preview.empty().text(), c.empty);
    }
  }
  tag.selectAll();
  QTest::keyClicks(&tag, QStringLiteral("once"));
  ASSERT_EQ(preview.rows().size(), 1u);
  // The whole row is announced as one text: the title, then the project and the deadline.
  // "Tomorrow" is counted from the fake clock's day, so this doesn't change with the day the test
  // runs.
  EXPECT_EQ(preview.rows()[0]->accessibleName(), "Milk, Garden · Due tomorrow");
  // With a narrower base than All Open Tasks the message for no matches also suggests that base.
  // In the case above it was already chosen, so the advice would have been of no use.
  pick(editor->filters().basePicker(), QStringLiteral("Today"));
  tag.selectAll();
  QTest::keyClicks(&tag, QStringLiteral("nothing"));
  EXPECT_EQ(preview.empty().text(),
            "No matches yet. Try fewer filters or start with All Open Tasks.");
}

// Picking from a menu must do the same as typing: fill the field and change the draft. The second
// half covers when the context menu can be opened at all.
TEST_F(SmartListEditorSheetTest, SuggestionMenusFillTheirFields) {
  SmartListEditor* editor = open(std::nullopt);
  ASSERT_NE(editor, nullptr);
  SmartListFilters& filters = editor->filters();
  EXPECT_EQ(&filters.tagMenu(),
            editor->findChild<QToolButton*>(QStringLiteral("Choose tag")));
  EXPECT_EQ(&filters.contextMenu(),
            editor->findChild<QToolButton*>(QStringLiteral("Choose context")));
  QMenu& tags = *filters.tagMenu().menu();
  // Three actions: Any, the separator, which counts as one, and errand. Two tasks carry that tag,
  // but it is offered once.
  ASSERT_EQ(tags.actions().size(), 3);
  EXPECT_EQ(tags.actions()[0]->text(), "Any");
  EXPECT_TRUE(tags.actions()[1]->isSeparator());
  EXPECT_EQ(tags.actions()[2]->text(), "errand");
  tags.actions()[2]->trigger();
  EXPECT_EQ(filters.tagField().text(), "errand");
  EXPECT_EQ(editor->model().draft().tag, "errand");
  // Any stands for no filter, so it empties the tag instead of writing the word into it.
  tags.actions()[0]->trigger();
  EXPECT_EQ(editor->model().draft().tag, "");

  // A context typed without "@" previews as if it had one, and is stored so.
  pick(filters.basePicker(), QStringLiteral("All Open Tasks"));
  QTest::keyClicks(&filters.contextField(), QStringLiteral("home"));
  EXPECT_EQ(editor->preview().count().text(), "1 task");
  typeName(*editor, QStringLiteral("At home"));
  QTest::mouseClick(&editor->primaryButton(), Qt::LeftButton);
  settleSheets();
  ASSERT_EQ(ws->smartLists().size(), 1u);
  EXPECT_EQ(ws->smartLists()[0].context, "@home");

  // Without contexts in the library: disabled until something is typed.
  library.tasks = Json::array({list::testing::taskJson("t1")});
  // Saving moved the route to the new list, so the test returns to Inbox before it opens another
  // new one.
  ws->setRoute("inbox");
  refresh();
  editor = open(std::nullopt);
  ASSERT_NE(editor, nullptr);
  QToolButton& contexts = editor->filters().contextMenu();
  EXPECT_FALSE(contexts.isEnabled());
  // With no context to offer, the menu is still of use once the field has text, as Any can clear
  // it. It then holds just Any and the separator.
  QTest::keyClicks(&editor->filters().contextField(), QStringLiteral("x"));
  EXPECT_TRUE(contexts.isEnabled());
  ASSERT_EQ(contexts.menu()->actions().size(), 2);
  EXPECT_EQ(contexts.menu()->actions()[0]->text(), "Any");
}

// ---- Over the real engine, with the command line ----

#ifdef ORVANTA_EXECUTABLE
// Runs `Orvanta --cli smart-lists` with `words` in the fixture's home.
void runSmartListsCommand(orvanta::testing::FixtureLibrary& fixture,
                          const QStringList& words) {
  // Runs the built program as a separate process with the fixture's environment, so that it works
  // on the same lists as the test. It waits up to 30 seconds, and whatever the command printed
  // appears only if the exit code isn't 0.
  QProcess process;
  process.setProcessEnvironment(fixture.engine().environment());
  process.setProgram(QStringLiteral(ORVANTA_EXECUTABLE));
  process.setArguments(QStringList{"--cli", "smart-lists"} + words);
  process.start();
  ASSERT_TRUE(process.waitForFinished(30000));
  ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0)
      << process.readAllStandardError().toStdString()
      << process.readAllStandardOutput().toStdString();
}

// A workspace over the fixture library with its smart-list reload hook.
struct FixtureWorkspace {
  // The initializers run in the order of the members below, so the fixture is ready before its
  // location is asked for, and the location before the workspace is given it.
  FixtureWorkspace()
      : location(fixture.engine().location()),
        ws(location, defaults, clock,
           static_cast<engine::PairTransport&>(fixture.backend())) {
    defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
    // The lambda keeps `this`, so the object has to stay where it was made.
    ws.setReloadSmartListsHook([this] { ws.reloadSmartLists(); });
  }
  void refresh() {
    // A real engine answers here rather than a script, hence the longer limit of 20 seconds.
    ASSERT_TRUE(runTask(ws.refresh(false, false), std::chrono::seconds(20)));
    ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  }

  // The order of these members is needed: each is built from those above it, and the workspace,
  // last, is destroyed first.
  orvanta::testing::FixtureLibrary fixture;
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  engine::LibraryLocation location;
  Workspace ws;
};

// The list is renamed in the sheet while the command line gives it a tag. Neither change may
// overwrite the other, so the edits end up in a second list.
TEST(SmartListEditorOverTheEngine, AListChangedByTheCommandLineIsSavedAsNew) {
  FixtureWorkspace f;
  f.ws.setRoute("today");
  f.refresh();
  SmartList errands = SmartList::makeNew();
  errands.name = "Errands";
  (void)orvanta::smartlists::SmartListStore(f.location)
      .save(errands, std::nullopt);
  f.refresh();
  ASSERT_EQ(f.ws.smartLists().size(), 1u);
  registerSmartListEditor();
  // Declared after the workspace, so the window and any sheet in it are gone before the workspace
  // is.
  QWidget window;
  window.resize(900, 700);
  window.show();
  sheets::presentSheets(f.ws, window);
  SmartListEditor* editor = openEditor(f.ws, window, sheet::SmartList{errands});
  ASSERT_NE(editor, nullptr);
  editor->nameField().selectAll();
  QTest::keyClicks(&editor->nameField(), QStringLiteral("Weekend errands"));
  const QString key = sheetDraftKey(f.location.libraryNamespace, errands.id);
  // The rename is kept as a draft under the list's own id, not under "new".
  EXPECT_TRUE(f.defaults.bytesValue(key).has_value());

  runSmartListsCommand(
      f.fixture, {"edit", QString::fromStdString(errands.id), "--tag", "x"});
  // The command changed the store without the workspace knowing. This read brings the change in,
  // and the open editor has to notice it.
  f.refresh();
  settleSheets();
  EXPECT_EQ(editor->status().text(),
            "Changed elsewhere. Save a copy to keep your edits.");
  EXPECT_EQ(editor->primaryButton().text(), "Save as New");
  EXPECT_TRUE(editor->primaryButton().isEnabled());
  orvanta::testing::saveScreenshot(
      *editor->window(), QStringLiteral("smart-list-editor-conflict"));

  QTest::mouseClick(&editor->primaryButton(), Qt::LeftButton);
  settleSheets();
  EXPECT_FALSE(f.ws.sheet().has_value());
  const std::vector<SmartList> lists =
      orvanta::smartlists::SmartListStore(f.location).load();
  ASSERT_EQ(lists.size(), 2u);
  SmartList edited = errands;
  edited.tag = "x";
  // The first list has the command's tag and its old name. The copy has the new name, a new id and
  // no tag, since its draft was begun before the command ran.
  EXPECT_EQ(lists[0], edited);
  EXPECT_NE(lists[1].id, errands.id);
  EXPECT_EQ(lists[1].name, "Weekend errands");
  EXPECT_EQ(lists[1].tag, "");
  // The draft belonged to the old id, and saving under a new id must still remove it.
  EXPECT_FALSE(f.defaults.bytesValue(key).has_value());
  EXPECT_EQ(f.ws.route(), "smart:" + lists[1].id);

  // The shown list removed by the command line: the next read shows Today.
  runSmartListsCommand(f.fixture,
                       {"remove", QString::fromStdString(lists[1].id)});
  f.refresh();
  // The route named a list that no longer exists, so it falls back to Today. The list changed by
  // the command is the one that remains.
  EXPECT_EQ(f.ws.route(), "today");
  EXPECT_EQ(f.ws.smartLists().size(), 1u);
  sheets::SheetBuilders::shared().clear();
}
#endif

// Needs the engine but not the command line, so it stands outside the #ifdef. It mainly produces
// pictures; the few checks make sure there is something to see in them.
TEST(SmartListEditorOverTheEngine, ScreenshotsOfTheSidebarAndANewList) {
  orvanta::testing::FixtureLibrary fixture;
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  const engine::LibraryLocation location = fixture.engine().location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  Workspace ws(location, defaults, clock,
               static_cast<engine::PairTransport&>(fixture.backend()));
  ws.setReloadSmartListsHook([&ws] { ws.reloadSmartLists(); });
  const orvanta::smartlists::SmartListStore store(location);
  SmartList errands = SmartList::makeNew();
  errands.name = "Errands";
  errands.base = "today";
  errands.tag = "errand";
  (void)store.save(errands, std::nullopt);
  SmartList soon = SmartList::makeNew();
  soon.name = "Due soon";
  soon.deadline = SmartList::Deadline::kWeek;
  soon.sort = "deadlines";
  (void)store.save(soon, std::nullopt);
  // The route names the second list before the workspace has read any, so the refresh has to load
  // the lists for the sidebar to show it.
  ws.setRoute("smart:" + soon.id);
  ASSERT_TRUE(runTask(ws.refresh(false, false), std::chrono::seconds(20)));
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  ASSERT_EQ(ws.smartLists().size(), 2u);

  {
    // In a scope of its own, so the sidebar is gone before the window and its sheet are made. It
    // takes its own preferred width and a fixed height.
    sidebar::Sidebar bar(ws);
    bar.resize(bar.sizeHint().width(), 760);
    bar.show();
    settleSheets();
    orvanta::testing::saveScreenshot(bar,
                                     QStringLiteral("smart-lists-sidebar"));
  }

  registerSmartListEditor();
  QWidget window;
  window.resize(900, 700);
  window.show();
  sheets::presentSheets(ws, window);
  ws.setRoute("anytime");
  // An empty sheet value carries no list, so this opens a new one, based on the Anytime route set
  // just above.
  SmartListEditor* editor = openEditor(ws, window, sheet::SmartList{});
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(&editor->nameField(), QStringLiteral("Quick wins"));
  EXPECT_TRUE(editor->primaryButton().isEnabled());
  // An empty preview would make a useless picture, so at least one of the fixture's tasks has to
  // match.
  EXPECT_GT(editor->preview().rows().size(), 0u);
  orvanta::testing::saveScreenshot(*editor->window(),
                                   QStringLiteral("smart-list-editor-new"));
  // No fixture class cleans up after this test, so it empties the shared registry itself.
  sheets::SheetBuilders::shared().clear();
}

}  // namespace
}  // namespace orvanta::ui::smartlists
