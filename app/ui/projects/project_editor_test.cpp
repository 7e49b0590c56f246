// The project and area editor as the sheet router shows it: creating and
// renaming with their requests, the draft kept across openings, the older
// plain-text draft, a project removed elsewhere, a refused rename and the
// real engine.
#include "ui/projects/project_editor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "core/sheet_draft.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/common/palette.h"
#include "ui/sheets/sheet_draft_notice.h"
#include "ui/sheets/sheet_router.h"
#include "workspace/workspace.h"

namespace orvanta::ui::projects {
namespace {

namespace sheet = workspace::sheet;
using list::testing::projectJson;
using list::testing::sectionJson;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using workspace::Workspace;
using Json = nlohmann::json;

// Stands at the front of each defaults key these tests read or write, and is the namespace start()
// gives the workspace, so the two must agree.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");
// What the sheet shows for a 412 reply. The scripted reply's own message is just "stale", so a
// match proves that the raw message is not passed through.
constexpr char kRefused[] =
    "This item changed elsewhere. Review the latest version before saving "
    "again.";

// The defaults key of one sheet's draft. The suffix is an entry's id for a rename and a "new" form
// for a creation: "new-in-a1" gives "0123456789abcdef01234567.project.new-in-a1".
QString keyOf(const char* suffix) {
  return kNamespace + ".project." + QString::fromLatin1(suffix);
}

// A folder with just its id, title and kind; the four optional members stay empty.
engine::Folder folderOf(const std::string& id, const std::string& title,
                        const std::string& kind) {
  return {id,           title,        kind,        std::nullopt,
          std::nullopt, std::nullopt, std::nullopt};
}

// The draft as the editor writes it, or nothing when the key is absent. Json::parse throws on text
// that is not JSON, so this must not be called while an older plain-text draft is still stored.
std::optional<Json> storedDraft(const core::Defaults& defaults,
                                const QString& key) {
  const auto bytes = defaults.bytesValue(key);
  if (!bytes) return std::nullopt;
  return Json::parse(bytes->toStdString());
}

// Hosts the sheets of a workspace over a scripted library: the areas Home
// (a1) and Work (a2) and the project Plans (p1) in Home.
class ProjectEditorTest : public ::testing::Test {
 protected:
  // The builder has to be registered before start() presents sheets. TearDown clears the shared
  // builders, so each test registers again.
  void SetUp() override {
    registerProjectEditor();
    start();
  }
  // A new workspace over the library as it starts.
  void start() {
    // The order matters on a second start(): the window goes first because its editors hold a
    // reference to the workspace, then pending events and transport work run out, and only then is
    // the workspace destroyed.
    window.reset();
    settle();
    transport.drain();
    ws.reset();
    // Also forgets the recorded writes, so sent() counts from zero. The defaults are not cleared
    // here, so drafts live on across start().
    library = {};
    emptyData = false;
    refuse = false;
    // Both lists carry the same three entries in the same order. A later test changes p1 through
    // its index, 2, so new rows belong at the end.
    library.sections = Json::array(
        {sectionJson("a1", "Home", "area"), sectionJson("a2", "Work", "area"),
         sectionJson("p1", "Plans", "project", "a1")});
    library.projects = Json::array(
        {projectJson("a1", "Home", "area"), projectJson("a2", "Work", "area"),
         projectJson("p1", "Plans", "project", "a1")});
    // Must follow the assignment of an empty library above, which replaces this callback too.
    library.write = [this](const Json& request) { return answer(request); };
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    // Both folders lie in the temporary directory, which is deleted together with the fixture.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    // Set before the workspace is made, so that it finds the flag on from the start.
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    // A known starting place: the tests tell from the route whether a save moved the user to a
    // folder.
    ws->setRoute("inbox");
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    ASSERT_EQ(ws->library().projects().size(), 3u);
    window = std::make_unique<QWidget>();
    window->resize(800, 600);
    window->show();
    // Leaves a SheetRouter among the window's children, where router() finds it.
    sheets::presentSheets(*ws, *window);
  }
  void TearDown() override {
    // The same order as in start(), window before workspace. The builders are shared by the whole
    // process and go last, so the next test begins with none.
    window.reset();
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    transport.drain();
    ws.reset();
    sheets::SheetBuilders::shared().clear();
  }

  // The engine's side of the project routes.
  QByteArray answer(const Json& request) {
    // Tells the routes apart by method and path: a POST to the collection creates, a PATCH below
    // it renames, and another write gets an empty object at the current revision.
    const std::string path = request.at("path");
    const std::string method = request.at("method");
    if (method == "POST" && path == "/api/v1/projects") {
      // A successful status with an empty object for data. It returns before the rows are added,
      // so the library gains no p9 and keeps its revision.
      if (emptyData) {
        return QByteArray(
            R"({"status":201,"body":{"data":{},"meta":{"store_revision":"s2",)"
            R"("changed":true}}})");
      }
      const Json& body = request.at("body");
      // A plain project sends neither kind nor area_id, hence the defaults: kind "project" and no
      // parent.
      const std::string kind = body.value("kind", "project");
      const std::string parent = body.value("area_id", "");
      // The new row goes into both lists, so that the next snapshot is consistent. Its id is
      // fixed, which allows one creation per start().
      library.sections.push_back(
          sectionJson("p9", body.at("title"), kind, parent));
      library.projects.push_back(
          projectJson("p9", body.at("title"), kind, parent));
      library.revision = "s2";
      return testing::writtenReply(library.projects.back(), "s2");
    }
    if (method == "PATCH" && path.starts_with("/api/v1/projects/")) {
      // Refuses before anything is changed: titles and revision stay as they were.
      if (refuse) {
        return QByteArray(
            R"({"status":412,"body":{"error":{"code":"precondition_failed",)"
            R"("message":"stale"}}})");
      }
      // The last part of the path: "/api/v1/projects/a2" gives "a2".
      const std::string id = path.substr(path.rfind('/') + 1);
      for (Json* rows : {&library.sections, &library.projects}) {
        for (Json& row : *rows) {
          if (row.at("id") == id) row["title"] = request.at("body").at("title");
        }
      }
      library.revision = "s3";
      // An id found in neither list falls through to the general reply at the end.
      for (const Json& row : library.projects) {
        if (row.at("id") == id) return testing::writtenReply(row, "s3");
      }
    }
    return testing::writtenReply(Json::object(), library.revision);
  }

  // Shows `presentation` and answers its editor.
  ProjectEditor& open(workspace::Presentation presentation) {
    // The editor returned belongs to the dialog, so the reference is good only while this sheet is
    // open.
    ws->setSheet(std::move(presentation));
    settle();
    QDialog* dialog = router().dialog();
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_NE(dialog, nullptr);
    auto* editor = dialog->findChild<ProjectEditor*>();
    EXPECT_NE(editor, nullptr);
    // The tests check focus and isVisible(), which mean something only once the dialog is on
    // screen.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    return *editor;
  }
  sheets::SheetRouter& router() const {
    return *window->findChild<sheets::SheetRouter*>();
  }
  static void settle() {
    // Several rounds, since handling one event can post another. This does not wait for time to
    // pass; use waitUntil for a reply.
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }
  bool waitClosed() {
    // Waits for both, because the checks that follow read the route, notice and requests the
    // finished save leaves behind.
    return waitUntil([&] { return !ws->sheet().has_value() && !ws->busy(); });
  }
  // Copies of the writes with this method, in the order they were sent since the last start().
  std::vector<Json> sent(const char* method) const {
    std::vector<Json> out;
    for (const Json& write : library.writes) {
      if (write.at("method") == method) out.push_back(write);
    }
    return out;
  }
  static void typeName(ProjectEditor& editor, const QString& text) {
    // With everything selected the first key replaces the old text. Real key events also fire the
    // field's textEdited signal, which setText() does not.
    editor.field().selectAll();
    QTest::keyClicks(&editor.field(), text);
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  testing::FakeTransport transport;
  testing::ScriptedLibrary library;
  bool emptyData = false;
  bool refuse = false;
  // Declared after the defaults, clock and transport it is built on, and before the window:
  // members are destroyed in reverse, so each goes before what it uses.
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<QWidget> window;
};

TEST_F(ProjectEditorTest, EachCreateSendsItsBodyOnceAndShowsTheNewList) {
  struct Case {
    const char* name;
    workspace::Presentation sheet;
    const char* header;
    const char* confirm;
    const char* key;
    // Compared as a whole, so an extra field in the request fails the case just as a missing one
    // does.
    Json body;
    const char* notice;
    bool emptyData;  // the reply's data does not decode
    const char* route;
  };
  const Case cases[] = {
      {"in an area",
       sheet::ProjectInArea{"a1"},
       "New Project in Home",
       "Create Project",
       "new-in-a1",
       {{"title", "Garden"}, {"area_id", "a1"}},
       "Project saved",
       false,
       "folder:p9"},
      {"a project",
       sheet::Project{},
       "New Project",
       "Create Project",
       "new",
       {{"title", "Garden"}},
       "Project saved",
       false,
       "folder:p9"},
      {"an area",
       sheet::Area{},
       "New Area",
       "Create Area",
       "new-area",
       {{"title", "Garden"}, {"kind", "area"}},
       "Area saved",
       false,
       "folder:p9"},
      {"data that does not decode",
       sheet::ProjectInArea{"a1"},
       "New Project in Home",
       "Create Project",
       "new-in-a1",
       {{"title", "Garden"}, {"area_id", "a1"}},
       "Project saved",
       true,
       "inbox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh library for each case, so that the count of one POST below belongs to this case
    // alone.
    start();
    emptyData = c.emptyData;
    ProjectEditor& editor = open(c.sheet);
    EXPECT_EQ(editor.header().text(), c.header);
    EXPECT_EQ(editor.confirmButton().text(), c.confirm);
    // The name is still empty, so there is nothing to create.
    EXPECT_FALSE(editor.confirmButton().isEnabled());
    EXPECT_TRUE(editor.field().hasFocus());

    // The spaces are deliberate: the draft must keep them as typed, while the request body has
    // "Garden" without them.
    QTest::keyClicks(&editor.field(), QStringLiteral("  Garden "));
    EXPECT_EQ(storedDraft(defaults, keyOf(c.key)),
              Json({{"value", "  Garden "}, {"base", ""}}));
    ASSERT_TRUE(editor.confirmButton().isEnabled());
    QTest::mouseClick(&editor.confirmButton(), Qt::LeftButton);
    // A second press while the first is saving sends nothing.
    QTest::keyClick(&editor.field(), Qt::Key_Return);
    ASSERT_TRUE(waitClosed());

    const auto posts = sent("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].at("path"), "/api/v1/projects");
    EXPECT_EQ(posts[0].at("body"), c.body);
    // A creation changes no existing entry, so it carries no revision to match.
    EXPECT_FALSE(posts[0].contains("if_match"));
    EXPECT_EQ(ws->route(), c.route);
    EXPECT_EQ(ws->notice(), std::optional<std::string>(c.notice));
    // The first and last cases share the key "new-in-a1" and the same defaults, so a draft left
    // behind here would turn up in the later case.
    EXPECT_EQ(defaults.value(keyOf(c.key)), std::nullopt);
    EXPECT_EQ(ws->error(), std::nullopt);
  }
}

TEST_F(ProjectEditorTest, RenameSendsOnlyTheTitleUnderTheRevisionItOpenedOn) {
  ProjectEditor& editor = open(sheet::Project{folderOf("a2", "Work", "area")});
  EXPECT_EQ(editor.header().text(), "Rename Area");
  EXPECT_EQ(editor.field().text(), "Work");
  EXPECT_EQ(editor.field().placeholderText(), "Area name");
  EXPECT_EQ(editor.confirmButton().text(), "Rename");
  // No draft is stored for a2, so there is nothing to restore and nothing that could be out of
  // date.
  EXPECT_FALSE(editor.restoredCaption().isVisible());
  EXPECT_FALSE(editor.notice().isVisible());
  // A later snapshot does not move the revision the sheet works on.
  library.revision = "s1b";
  ASSERT_TRUE(runTask(ws->refresh(false, false)));

  typeName(editor, QStringLiteral("Office"));
  QTest::keyClick(&editor.field(), Qt::Key_Return);
  ASSERT_TRUE(waitClosed());
  const auto patches = sent("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].at("path"), "/api/v1/projects/a2");
  EXPECT_EQ(patches[0].at("body"), Json({{"title", "Office"}}));
  EXPECT_EQ(patches[0].at("if_match"), "s1");
  EXPECT_EQ(ws->notice(), std::optional<std::string>("Area saved"));
  // The rename also opens the folder: the route was "inbox" before.
  EXPECT_EQ(ws->route(), "folder:a2");
  EXPECT_EQ(defaults.value(keyOf("a2")), std::nullopt);

  // Refused: the engine's text in red, the sheet and its draft kept.
  refuse = true;
  // Only a2 was renamed above, so p1 is still "Plans", the title this draft starts from. The save
  // therefore reaches the engine and is refused there, not held back by the notice.
  ProjectEditor& again =
      open(sheet::Project{folderOf("p1", "Plans", "project")});
  typeName(again, QStringLiteral("Plans 2027"));
  QTest::mouseClick(&again.confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return again.errorLine().isVisible(); }));
  EXPECT_EQ(again.errorLine().text(), kRefused);
  EXPECT_EQ(again.errorLine().palette().color(QPalette::WindowText),
            common::tintColor(workspace::Tint::red, &again));
  EXPECT_TRUE(ws->sheet().has_value());
  EXPECT_EQ(storedDraft(defaults, keyOf("p1")),
            Json({{"value", "Plans 2027"}, {"base", "Plans"}}));
}

TEST_F(ProjectEditorTest, AnOlderPlainTextDraftIsStaleUntilTheUserChooses) {
  // The stored text names no title it was based on, so it cannot show that "Plans" is what the
  // user was editing. That is why the notice appears although nobody renamed the project.
  const sheet::Project plans{folderOf("p1", "Plans", "project")};
  // "Use Current" takes the project's name and drops the draft.
  defaults.setText(keyOf("p1"), QStringLiteral("Old name"));
  ProjectEditor& first = open(plans);
  EXPECT_EQ(first.field().text(), "Old name");
  ASSERT_TRUE(first.notice().isVisible());
  EXPECT_EQ(
      first.notice().detail(),
      "This project was renamed to “Plans” after this draft was started.");
  // Saving is blocked until one of the two buttons in the notice is pressed.
  EXPECT_FALSE(first.confirmButton().isEnabled());
  QTest::mouseClick(&first.notice().useCurrentButton(), Qt::LeftButton);
  EXPECT_EQ(first.field().text(), "Plans");
  EXPECT_FALSE(first.notice().isVisible());
  EXPECT_FALSE(first.restoredCaption().isVisible());
  EXPECT_EQ(defaults.value(keyOf("p1")), std::nullopt);

  // "Keep My Draft" keeps the typed name on the current one.
  defaults.setText(keyOf("p1"), QStringLiteral("Old name"));
  // Closes the first sheet, so that open() presents the same project anew and the new editor loads
  // the text just stored.
  ws->setSheet(std::nullopt);
  ProjectEditor& second = open(plans);
  QTest::mouseClick(&second.notice().keepButton(), Qt::LeftButton);
  EXPECT_EQ(second.field().text(), "Old name");
  EXPECT_FALSE(second.notice().isVisible());
  EXPECT_TRUE(second.restoredCaption().isVisible());
  EXPECT_TRUE(second.confirmButton().isEnabled());
  // The choice rewrites the plain text as a full draft whose base is the current title.
  EXPECT_EQ(storedDraft(defaults, keyOf("p1")),
            Json({{"value", "Old name"}, {"base", "Plans"}}));
  ws->setSheet(std::nullopt);
  // The stored base "Plans" now equals the project's title, so the draft comes back without a
  // question.
  ProjectEditor& third = open(plans);
  EXPECT_EQ(third.field().text(), "Old name");
  EXPECT_TRUE(third.restoredCaption().isVisible());
  EXPECT_FALSE(third.notice().isVisible());

  // Renamed elsewhere while the sheet is open: the save asks first.
  library.sections[2]["title"] = "Plans B";
  // Index 2 is p1. Only the sections change while the projects list still says "Plans", so the
  // title in the notice comes from the sections.
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  QTest::mouseClick(&third.confirmButton(), Qt::LeftButton);
  EXPECT_TRUE(third.notice().isVisible());
  EXPECT_EQ(third.notice().detail(),
            "This project was renamed to “Plans B” after this draft was "
            "started.");
  // Gives a request time to go out; without it the empty list below would prove little.
  settle();
  EXPECT_TRUE(sent("PATCH").empty());

  // Removed elsewhere: nothing can be saved.
  ws->setSheet(std::nullopt);
  // p7 is in neither list, so the field's text can only come from the folder handed to the sheet.
  ProjectEditor& gone = open(sheet::Project{folderOf("p7", "Gone", "project")});
  EXPECT_TRUE(gone.removedLine().isVisible());
  EXPECT_EQ(gone.removedLine().text(), "This project was removed elsewhere.");
  EXPECT_EQ(gone.field().text(), "Gone");
  typeName(gone, QStringLiteral("Back"));
  EXPECT_FALSE(gone.confirmButton().isEnabled());
  EXPECT_FALSE(gone.notice().isVisible());
}

TEST_F(ProjectEditorTest, CancelDropsTheDraftAndAnyOtherCloseKeepsIt) {
  const sheet::ProjectInArea home{"a1"};
  ProjectEditor& typed = open(home);
  QTest::keyClicks(&typed.field(), QStringLiteral("Garden"));
  QTest::mouseClick(&typed.cancelButton(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(ws->sheet().has_value());
  EXPECT_EQ(defaults.value(keyOf("new-in-a1")), std::nullopt);

  ProjectEditor& escaped = open(home);
  // Proof from the user's side that Cancel dropped the draft: the same sheet opens empty.
  EXPECT_EQ(escaped.field().text(), "");
  QTest::keyClicks(&escaped.field(), QStringLiteral("Garden"));
  QTest::keyClick(&escaped.field(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(ws->sheet().has_value());
  EXPECT_EQ(defaults.value(keyOf("new-in-a1")), std::nullopt);

  ProjectEditor& closed = open(home);
  QTest::keyClicks(&closed.field(), QStringLiteral("Garden"));
  // Closes the dialog itself, past the Cancel button. The workspace must still learn that its
  // sheet is gone, but the draft stays.
  router().dialog()->close();
  settle();
  EXPECT_FALSE(ws->sheet().has_value());
  ProjectEditor& restored = open(home);
  EXPECT_EQ(restored.field().text(), "Garden");
  EXPECT_TRUE(restored.restoredCaption().isVisible());
  EXPECT_EQ(restored.restoredCaption().text(), "Draft restored");

  // Typed back to where it started: nothing is kept.
  for (int i = 0; i < 6; ++i) {
    // Six presses for the six letters of "Garden" bring the field back to the empty base.
    QTest::keyClick(&restored.field(), Qt::Key_Backspace);
  }
  EXPECT_EQ(defaults.value(keyOf("new-in-a1")), std::nullopt);
  // A name of spaces alone counts as empty, although the field has text.
  typeName(restored, QStringLiteral("   "));
  EXPECT_FALSE(restored.confirmButton().isEnabled());
}

TEST_F(ProjectEditorTest, ScreenshotOfAStaleRenameDraft) {
  // The base "Garden plans" differs from the current title "Plans", which is what makes this draft
  // stale.
  core::saveSheetDraft(keyOf("p1"), defaults,
                       core::SheetDraft<std::string>{
                           "Garden plans for 2027", "Garden plans", {}});
  ProjectEditor& editor =
      open(sheet::Project{folderOf("p1", "Plans", "project")});
  ASSERT_TRUE(editor.notice().isVisible());
  EXPECT_EQ(router().dialog()->width(), 400);
  testing::saveScreenshot(*router().dialog(), QStringLiteral("project-editor"));
}

TEST(ProjectEditorEngineTest, CreatesAProjectInAnAreaOfTheFixtureLibrary) {
  testing::FixtureLibrary fixture;
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  const engine::LibraryLocation location = fixture.engine().location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  Workspace ws(location, defaults, clock,
               static_cast<engine::PairTransport&>(fixture.backend()));
  ws.setRoute("inbox");
  // A longer limit than elsewhere, because the real engine answers here.
  ASSERT_TRUE(runTask(ws.refresh(false, false), std::chrono::seconds(20)));
  // The message is built only if the assertion fails, so the error is read only when there is one.
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  std::string home;
  // The ids of this library are not known beforehand, so the area is found by its kind and title.
  for (const engine::Project& row : ws.library().projects()) {
    if (row.kind == "area" && row.title == "Home") home = row.id;
  }
  ASSERT_FALSE(home.empty());
  registerProjectEditor();
  // Declared after the workspace and so destroyed before it, as the editor inside needs.
  QWidget window;
  window.resize(800, 600);
  window.show();
  sheets::presentSheets(ws, window);
  ws.setSheet(sheet::ProjectInArea{home});
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  auto* editor = window.findChild<ProjectEditor*>();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor->window()));
  const QString key = location.libraryNamespace + ".project.new-in-" +
                      QString::fromStdString(home);

  QTest::keyClicks(&editor->field(), QStringLiteral("Garden"));
  EXPECT_TRUE(defaults.bytesValue(key).has_value());
  QTest::mouseClick(&editor->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !ws.sheet().has_value() && !ws.busy(); },
                        std::chrono::seconds(20)));
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  // Points into the workspace's own list, so nothing may load a new snapshot before the last use
  // below.
  const engine::Project* garden = nullptr;
  for (const engine::Project& row : ws.library().projects()) {
    if (row.title == "Garden") garden = &row;
  }
  ASSERT_NE(garden, nullptr);
  EXPECT_EQ(garden->parentId, home);
  EXPECT_EQ(ws.route(), "folder:" + garden->id);
  EXPECT_EQ(defaults.value(key), std::nullopt);
  // This test has no fixture to tidy up after it, so it clears the shared builders itself.
  sheets::SheetBuilders::shared().clear();
}

}  // namespace
}  // namespace orvanta::ui::projects
