// The inspector column over a scripted library: what it shows for the
// selection, the proposal's decision bar, its requests and sheets.
#include "ui/details/item_details.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThreadPool>
#include <QToolButton>
#include <cstdlib>
#include <ctime>

#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/fake_window_state.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/common/text_zoom.h"
#include "ui/list/task_list.h"
#include "ui/review/review_controls.h"
#include "ui/sidebar/sidebar.h"
#include "ui/window/library_view.h"
#include "ui/window/library_window.h"
#include "workspace/workspace.h"

namespace orvanta::ui::details {
namespace {

using orvanta::list::testing::taskJson;
using ::testing::ElementsAre;
using workspace::Workspace;
using Json = nlohmann::json;

// Prefixes the keys in `defaults`: the text typed for a new checklist item of task "cl" is found
// under this value followed by ".checklist.cl".
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// Gives each task a revision made from its id, so "held" has "r-held", which comes back as
// if_match in the writes. `members` is merged last and can override anything set before it.
Json task(const std::string& id, Json members) {
  Json object = taskJson(id, {{"revision", "r-" + id}});
  object.update(members);
  return object;
}

// The order is SetUp(), then tasks a test adds to `library.tasks`, then make(), which reads the
// library once and builds the inspector. Tasks needed by that read must be added before make().
class ItemInspectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the zone so that the days in texts such as "Added Mar 1" do not depend on the machine;
    // tzset() makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    int revisions = 1;
    // The closure counts in its own copy of `revisions`, hence `mutable`. It increments before
    // use, so the first write yields "s2" and the second "s3". It leaves `library.tasks` as it is,
    // so an edit is answered but not stored.
    library.write = [this, revisions](const Json&) mutable {
      library.revision = "s" + std::to_string(++revisions);
      // A task save answers the task's id.
      return orvanta::testing::writtenReply({{"id", "cl"}}, library.revision);
    };
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    // Records the addresses instead of handing them to the desktop. The closure refers to this
    // fixture while the parts are shared by the process, so TearDown() has to clear them.
    InspectorParts::shared().openUrl = [this](const QUrl& url) {
      opened.push_back(url.toString().toStdString());
    };
    library.tasks = Json::array({
        task("plain", {{"title", "Call the plumber"},
                       {"created", "2026-03-01T09:00:00Z"},
                       {"links",
                        {{{"url", "https://a.example"}, {"label", "Quote"}},
                         {{"url", "mailto:x@y"}},
                         {{"url", "HTTP://b.example"}}}}}),
        task("archived", {{"archived", true}, {"archived_on", "2026-03-04"}}),
        task("done", {{"state", "DONE"},
                      {"available", false},
                      {"availability_reason", "on_hold"}}),
        task("proposal", {{"state", "PROPOSED"}, {"title", "Proposed"}}),
        task("held",
             {{"weather_hold", {{"city", "2950159"}, {"condition", "rain"}}}}),
    });
  }

  void TearDown() override {
    // A test that never called make() has no workspace. Otherwise running work must end first, as
    // it uses the transport and the library of this fixture.
    if (ws) {
      ASSERT_TRUE(orvanta::testing::waitUntil([&] { return !ws->busy(); }));
    }
    // The inspector holds a reference to the workspace and has to go before it.
    inspector.reset();
    InspectorParts::shared() = {};
    // The zoom is shared by the process, so a value left by one test would change the measurements
    // of the next.
    common::TextZoom::instance().setValue(1.0);
  }

  void make() {
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    // The library's environment names the temporary directory for both variables, in place of the
    // user's own.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    ws->setRoute("anytime");
    // The library is read before the inspector exists, so the rebuild in its constructor already
    // sees the tasks.
    ASSERT_TRUE(orvanta::testing::runTask(ws->refresh(false, false)));
    inspector = std::make_unique<ItemInspector>(*ws);
    // The content's side margins of 20 each leave 280 of the 320 pixels for the sections, which
    // the links test relies on.
    inspector->resize(320, 700);
    inspector->show();
    settle();
  }

  // The inspector rebuilds from a timer, so nothing of the new task is on show until settle() has
  // run the event loop.
  void select(const std::string& id) {
    ws->setSelected(id);
    settle();
  }

  // One pass is not enough, since the work comes in steps that queue one another: a rebuild, its
  // resizes, a measurement and perhaps a second rebuild. Ten passes of at most 5 ms each leave
  // room for that chain.
  static void settle() {
    for (int i = 0; i < 10; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }

  template <typename T = QWidget>
  T* shown(const char* name) const {
    // Finds the first widget of that name and gives null if it is missing or hidden. isVisibleTo()
    // asks about visibility within the inspector, so the window itself need not be on the screen.
    auto* widget = inspector->findChild<T*>(QString::fromLatin1(name));
    return widget != nullptr && widget->isVisibleTo(inspector.get()) ? widget
                                                                     : nullptr;
  }
  // What a label reads to assistive technologies: its plain text.
  QString text(const char* name) const {
    auto* label = shown<QLabel>(name);
    if (label == nullptr) return {};
    // Titles and notes are rich text after setSpacedText(), so their text() would return markup;
    // the accessible name stays as written. A label that is not shown reads as an empty string.
    return QAccessible::queryAccessibleInterface(label)->text(
        QAccessible::Name);
  }
  int count(const char* name) const {
    int n = 0;
    for (QWidget* widget :
         inspector->findChildren<QWidget*>(QString::fromLatin1(name))) {
      if (widget->isVisibleTo(inspector.get())) ++n;
    }
    return n;
  }

  // Members are destroyed in reverse order, so the inspector and then the workspace go before the
  // transport, library, clock and defaults they use. Keep those declared first.
  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  // This is noon UTC: 1772712000 seconds are 20517.5 days, so the date holds well away from
  // midnight.
  core::FakeClock clock{absl::FromUnixSeconds(1772712000)};  // 2026-03-05
  orvanta::testing::FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  std::vector<std::string> opened;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<ItemInspector> inspector;
};

TEST_F(ItemInspectorTest, WhatThePanelShowsForTheSelection) {
  make();
  EXPECT_EQ(text("empty-title"), "Select a task");

  ws->setSelection({"plain", "done"});
  // A task is selected as well, which shows that a selection of two takes precedence: shownID() is
  // empty although "plain" is the selected task.
  ws->setSelected("plain");
  settle();
  EXPECT_NE(inspector->findChild<review::SelectionInspector*>(), nullptr);
  EXPECT_FALSE(inspector->shownID().has_value());

  // With the selection empty, the inspector goes back to following the selected task.
  ws->setSelection({});
  select("plain");
  EXPECT_EQ(inspector->shownID(), "plain");
  EXPECT_EQ(text("panel-label"), "To Do");
  EXPECT_EQ(text("title"), "Call the plumber");
  EXPECT_NE(shown("edit"), nullptr);
  EXPECT_NE(shown("when"), nullptr);
  EXPECT_EQ(shown<QPushButton>("delegate")->text(), "Delegate…");
  EXPECT_NE(shown("subtasks-heading"), nullptr);
  EXPECT_EQ(text("added"), "Added Mar 1");
  // Web links only, the scheme in any case; each opens its address.
  ASSERT_EQ(count("link"), 2);
  QTest::mouseClick(inspector->findChildren<QPushButton*>("link").front(),
                    Qt::LeftButton);
  EXPECT_THAT(opened, ElementsAre("https://a.example"));
  // The task's actions from the header.
  auto* actions = shown<QToolButton>("task-actions");
  ASSERT_NE(actions, nullptr);
  EXPECT_EQ(actions->toolTip(), "Task actions");
  // Fills the menu just as opening it would, without putting a popup on the screen.
  emit actions->menu()->aboutToShow();
  ASSERT_FALSE(actions->menu()->actions().isEmpty());
  EXPECT_EQ(actions->menu()->actions().front()->text(), "Complete");

  select("archived");
  EXPECT_EQ(text("panel-label"), "Archive");
  EXPECT_EQ(shown("edit"), nullptr);
  ASSERT_NE(shown<QPushButton>("restore"), nullptr);
  EXPECT_EQ(shown<QPushButton>("restore")->text(), "Restore from Archive…");
  EXPECT_EQ(text("archived-on"), "Archived Mar 4");
  QTest::mouseClick(shown<QPushButton>("restore"), Qt::LeftButton);
  ASSERT_TRUE(ws->sheet().has_value());
  EXPECT_EQ(workspace::presentationID(*ws->sheet()), "restore-archived");
  // Clears the sheet so that it does not stay presented for the steps below.
  ws->setSheet(std::nullopt);

  // A closed task: no When row, no availability, no subtasks.
  select("done");
  EXPECT_EQ(text("panel-label"), "Done");
  EXPECT_EQ(shown("when"), nullptr);
  EXPECT_EQ(shown("subtasks-heading"), nullptr);
  // The task carries the reason "on_hold" on purpose, so an availability row would show up here if
  // closed tasks had one.
  for (QLabel* detail : inspector->findChildren<QLabel*>("detail")) {
    EXPECT_NE(detail->text(), "On Hold");
  }
}

TEST_F(ItemInspectorTest, ReleaseNowSendsTheWeatherAction) {
  make();
  select("held");
  EXPECT_EQ(shown("when"), nullptr);
  auto* release = shown<QPushButton>("release-now");
  ASSERT_NE(release, nullptr);
  ASSERT_NE(shown("weather-rules"), nullptr);
  // Removes any earlier notice, so that the wait below can end only on the one set by this
  // release.
  ws->showNotice(std::nullopt, std::nullopt);
  QTest::mouseClick(release, Qt::LeftButton);
  ASSERT_TRUE(orvanta::testing::waitUntil(
      [&] { return ws->notice() == "Weather hold removed"; }));
  ASSERT_EQ(library.writes.size(), 1U);
  // The whole record is compared, so a request with a body would fail too. The if_match value is
  // the revision task() gave to "held".
  EXPECT_EQ(library.writes[0],
            Json::parse(R"({"path":"/api/v1/tasks/held/weather_ready",
                            "method":"POST","if_match":"r-held"})"));
}

TEST_F(ItemInspectorTest, TheDecisionsMoveToTheBarWhenTheyDoNotFit) {
  // Set before make(), so the first page is already built and measured with the larger text.
  common::TextZoom::instance().setValue(1.5);
  make();
  select("proposal");
  EXPECT_EQ(text("panel-label"), "Proposal");
  EXPECT_NE(shown("inline-decisions"), nullptr);
  EXPECT_EQ(shown("decision-bar"), nullptr);
  EXPECT_FALSE(inspector->overflowing());

  // Too low for the content: the bar holds the decisions.
  const int needed = static_cast<int>(inspector->contentHeight());
  ASSERT_GT(needed, 0);
  // The width stays at 320 so that the texts wrap as before. The viewport gets 40 pixels less than
  // the content needs with its buttons inline.
  inspector->resize(320, needed - 40);
  settle();
  EXPECT_TRUE(inspector->overflowing());
  EXPECT_NE(shown("decision-bar"), nullptr);
  EXPECT_EQ(shown("inline-decisions"), nullptr);

  // Back inline only with 45 points to spare below the content.
  const auto spare = [&] {
    return inspector->viewportHeight() - inspector->contentHeight();
  };
  // The page has no margins or spacing, so what the viewport lacks of the inspector's height is
  // the height of the bar.
  const int bar =
      inspector->height() - static_cast<int>(inspector->viewportHeight());
  // Adding the bar's height makes the viewport exactly 44 higher than the content. With a content
  // of 300 and a bar of 60, the inspector gets 404 and the viewport 344, one short of the limit.
  inspector->resize(320,
                    static_cast<int>(inspector->contentHeight()) + bar + 44);
  settle();
  EXPECT_LT(spare(), 45);
  EXPECT_TRUE(inspector->overflowing());
  // One pixel more reaches the limit: in the same example 405 leaves a viewport of 345, and 345 -
  // 300 = 45 brings the decisions back inline.
  inspector->resize(320,
                    static_cast<int>(inspector->contentHeight()) + bar + 45);
  settle();
  EXPECT_FALSE(inspector->overflowing());
  EXPECT_NE(shown("inline-decisions"), nullptr);
  EXPECT_EQ(shown("decision-bar"), nullptr);

  // Another task starts measuring afresh.
  select("plain");
  EXPECT_FALSE(inspector->overflowing());
}

// The fixture library's "Draft the report" (two subtasks, a deadline), given
// notes, links and a checklist with a heading through the engine, in the
// whole window.
TEST(ItemInspectorOverEngineTest, TheInspectorInTheWindow) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  orvanta::testing::FixtureLibrary fixture;
  // The window takes its list, inspector and sidebar from these shared makers, so they are set
  // before it is built and reset at the end of the test.
  window::LibraryParts::shared().taskList = list::makeTaskList;
  window::LibraryParts::shared().inspector = makeItemInspector;
  window::LibraryParts::shared().sidebar = [](Workspace& workspace,
                                              window::LibraryView&) {
    return new sidebar::Sidebar(workspace);
  };
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  orvanta::testing::FakeWindowState windows;
  const engine::LibraryLocation location = fixture.engine().location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  {
    // The workspace lives in an inner block, so it and the window are gone before the shared
    // makers are cleared below.
    Workspace ws(location, defaults, clock,
                 static_cast<engine::PairTransport&>(fixture.backend()));
    ws.setReduceMotion(true);
    ws.setRoute("folder:a0000006");
    {
      const bool read = orvanta::testing::runTask(ws.refresh(false, false),
                                                  std::chrono::seconds(20));
      ASSERT_TRUE(read) << ws.error().value_or("");
      // The pointer leads into the library snapshot, which the patch may replace; the block ends
      // its use before the window is built.
      const engine::Item* report = ws.library().item("b0000010");
      ASSERT_NE(report, nullptr);
      ASSERT_EQ(report->title, "Draft the report");
      // The ordered type keeps the members in the order written here. The empty string in the body
      // separates two paragraphs, which is why two notes are expected below.
      nlohmann::ordered_json fields = nlohmann::ordered_json::parse(R"({
        "body": ["Start from last year's report.", "",
                 "Keep it under ten pages."],
        "formal_links": [{"url": "https://example.org/report-2025",
                   "label": "Last year's report"}],
        "checklist": [{"heading": "Outline"},
                      {"title": "Collect the charts", "done": true},
                      {"title": "Ask Ana for the numbers"}]})");
      orvanta::testing::runTask(ws.patchTask(*report, fields, "Changes saved"),
                                std::chrono::seconds(20));
    }
    window::LibraryWindow window(ws, windows);
    window.resize(1060, 740);
    window.show();
    // The window starts reads of its own, so the task is selected once loading has ended and a
    // read is on record. The long limit allows for a real engine.
    ASSERT_TRUE(orvanta::testing::waitUntil(
        [&] { return !ws.loading() && ws.readsSince().has_value(); },
        std::chrono::seconds(20)))
        << ws.error().value_or("");
    ASSERT_FALSE(ws.error().has_value()) << *ws.error();
    ws.setSelected("b0000010");
    ws.setShowInspector(true);
    for (int i = 0; i < 40; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    auto* inspector = window.findChild<ItemInspector*>();
    ASSERT_NE(inspector, nullptr);
    EXPECT_EQ(inspector->shownID(), "b0000010");
    EXPECT_EQ(inspector->findChildren<QPushButton*>("link").size(), 1);
    EXPECT_EQ(inspector->findChildren<QLabel*>("note").size(), 2);
    orvanta::testing::saveScreenshot(window, QStringLiteral("item-inspector"));
    window.close();
    // Waits for work still on the pool's threads before the workspace is destroyed at the end of
    // the block.
    QThreadPool::globalInstance()->waitForDone();
  }
  window::LibraryParts::shared() = {};
  unsetenv("TZ");
}

// The entry row at `position` of the checklist on show.
QPushButton* entryAt(const ItemInspector& inspector, std::size_t position) {
  // Rows are matched by their "position" property, not by the order in which findChildren()
  // returns them. Hidden rows are passed over, and null means that no such row is on show.
  for (QPushButton* row :
       inspector.findChildren<QPushButton*>("checklist-entry")) {
    if (row->isVisibleTo(&inspector) &&
        row->property("position").toULongLong() == position) {
      return row;
    }
  }
  return nullptr;
}

TEST_F(ItemInspectorTest, TheChecklistSectionAndItsChanges) {
  // "cl" starts with one cancelled and one open entry. The other tasks cover a closed task, an
  // archived one and a checklist made of headings alone.
  library.tasks.push_back(task(
      "cl", {{"checklist", Json::parse(R"([{"title":"Milk","cancelled":true},
                                           {"title":"Jam"}])")}}));
  library.tasks.push_back(task(
      "cl-done",
      {{"state", "DONE"}, {"checklist", Json::parse(R"([{"title":"a"}])")}}));
  library.tasks.push_back(task(
      "cl-archived",
      {{"archived", true}, {"checklist", Json::parse(R"([{"title":"a"}])")}}));
  library.tasks.push_back(task(
      "cl-headings",
      {{"checklist", Json::parse(R"([{"heading":"A"},{"heading":"B"}])")}}));
  make();

  // Without a checklist: the two buttons only.
  select("plain");
  ASSERT_NE(shown<QPushButton>("checklist-add-item"), nullptr);
  EXPECT_EQ(shown<QPushButton>("checklist-add-item")->text(), "Add Checklist");
  EXPECT_NE(shown("checklist-add-heading"), nullptr);
  EXPECT_EQ(shown("checklist-count"), nullptr);
  EXPECT_EQ(entryAt(*inspector, 0), nullptr);

  // A click on the cancelled entry ticks it.
  select("cl");
  // The cancelled entry counts as settled and the open one does not, giving 1 of 2.
  EXPECT_EQ(text("checklist-count"), "1 of 2");
  ASSERT_NE(entryAt(*inspector, 0), nullptr);
  EXPECT_EQ(entryAt(*inspector, 0)->property("value"), "Cancelled");
  ws->showNotice(std::nullopt, std::nullopt);
  QTest::mouseClick(entryAt(*inspector, 0), Qt::LeftButton);
  // The notice alone is not enough: the workspace must also be idle before the next change is
  // started.
  ASSERT_TRUE(orvanta::testing::waitUntil(
      [&] { return ws->notice() == "Checklist updated" && !ws->busy(); }));
  ASSERT_EQ(library.writes.size(), 1U);
  // A tick sends the full checklist, not just the changed entry. For Milk, "done" takes the place
  // of "cancelled", so the two marks do not appear together.
  EXPECT_EQ(library.writes[0], Json::parse(R"({"path":"/api/v1/tasks/cl",
    "method":"PATCH","body":{"checklist":[{"title":"Milk","done":true},
    {"title":"Jam"}]},"if_match":"r-cl"})"));

  // Return in the add field adds the item, then empties the field.
  settle();
  QTest::mouseClick(shown<QPushButton>("checklist-add-item"), Qt::LeftButton);
  settle();
  auto* field = shown<QLineEdit>("checklist-add");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->placeholderText(), "Checklist item");
  QTest::keyClicks(field, "Buy eggs");
  const QString key = kNamespace + ".checklist.cl";
  // The typed text is already in the defaults before anything is saved, so it can outlive the
  // field.
  EXPECT_EQ(defaults.textValue(key), "Buy eggs");
  ws->showNotice(std::nullopt, std::nullopt);
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(orvanta::testing::waitUntil(
      [&] { return ws->notice() == "Changes saved" && !ws->busy(); }));
  settle();
  ASSERT_EQ(library.writes.size(), 2U);
  // Milk is cancelled again because the scripted library did not store the tick above; the next
  // read brought back the original list, and the new item is appended to that.
  EXPECT_EQ(library.writes[1].at("body"),
            Json::parse(R"({"checklist":[{"title":"Milk","cancelled":true},
                            {"title":"Jam"},{"title":"Buy eggs"}]})"));
  // The stored text is removed once the item is saved; otherwise it would come back in the emptied
  // field.
  EXPECT_FALSE(defaults.textValue(key).has_value());
  // Looked up again because the save led to a rebuild, which deletes the old page together with
  // the field.
  field = shown<QLineEdit>("checklist-add");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->text().isEmpty());

  // Escape keeps the text and shows the buttons again.
  QTest::keyClicks(field, "Later");
  QTest::keyClick(field, Qt::Key_Escape);
  settle();
  EXPECT_EQ(shown("checklist-add"), nullptr);
  EXPECT_EQ(defaults.textValue(key), "Later");

  // A closed task: its rows work, no add controls.
  select("cl-done");
  ASSERT_NE(entryAt(*inspector, 0), nullptr);
  EXPECT_TRUE(entryAt(*inspector, 0)->isEnabled());
  EXPECT_EQ(shown("checklist-add-item"), nullptr);
  EXPECT_EQ(shown("checklist-add-heading"), nullptr);

  // An archived task: rows disabled, no menu.
  select("cl-archived");
  ASSERT_NE(entryAt(*inspector, 0), nullptr);
  EXPECT_FALSE(entryAt(*inspector, 0)->isEnabled());
  EXPECT_NE(entryAt(*inspector, 0)->contextMenuPolicy(), Qt::CustomContextMenu);

  select("cl-headings");
  // Headings are not counted as entries, so two of them give a total of zero.
  EXPECT_EQ(text("checklist-count"), "0 of 0");

  // The edit sheet of an entry.
  select("cl");
  ASSERT_NE(inspector->checklist(), nullptr);
  // Editing starts in the editor, not through a click. Its change signal reaches
  // updateEditSheet(), which opens the sheet for position 1, Jam.
  inspector->checklist()->beginEdit(1);
  settle();
  ASSERT_NE(inspector->editSheet(), nullptr);
  auto* title = inspector->editSheet()->findChild<QLineEdit*>("edit-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Jam");
  EXPECT_NE(inspector->editSheet()->findChild<QWidget*>("edit-note"), nullptr);
  orvanta::testing::saveScreenshot(*inspector->editSheet(),
                                   QStringLiteral("checklist-edit"));
  title->clear();
  auto* save = inspector->editSheet()->findChild<QPushButton*>("edit-save");
  ASSERT_NE(save, nullptr);
  // An entry needs a title, so clearing the field disables Save.
  EXPECT_FALSE(save->isEnabled());
  inspector->editSheet()->reject();
  settle();
  // Dismissing the sheet also ends the edit in the editor; the two have to agree, or
  // updateEditSheet() would act on its next call.
  EXPECT_FALSE(inspector->checklist()->editing().has_value());
}

// The extra space between the lines of a label's text.
double lineSpacingOf(const QLabel& label) {
  // Parses the label's rich text and reads the format of its first block. LineDistanceHeight is
  // the type that means extra pixels between lines; with other types, such as the default for
  // plain text, the result is 0.
  QTextDocument document;
  document.setHtml(label.text());
  const QTextBlockFormat format = document.begin().blockFormat();
  return format.lineHeightType() == QTextBlockFormat::LineDistanceHeight
             ? format.lineHeight()
             : 0;
}

TEST_F(ItemInspectorTest, TheTextsLineSpacingAndLinksOfAtMostTwoLines) {
  const std::string longLabel =
      "The quarterly figures of every office, with the notes of the "
      "meeting, the charts we drew and the numbers Ana sent afterwards, "
      "all in one long folder that nobody has opened since";
  library.tasks.push_back(task(
      "texts", {{"title", "Gather the figures <b>now</b>"},
                {"body", {"First paragraph of the notes", "", "Second one"}},
                {"links",
                 {{{"url", "https://long.example"}, {"label", longLabel}},
                  {{"url", "https://short.example"}, {"label", "Short"}}}}}));
  make();
  for (const double zoom : {1.0, 1.5}) {
    // On the second pass the task is already selected, so it is the zoom's change signal that
    // brings the rebuild.
    common::TextZoom::instance().setValue(zoom);
    select("texts");
    settle();
    auto* title = shown<QLabel>("title");
    ASSERT_NE(title, nullptr);
    // Marks in the title are text, not markup.
    EXPECT_EQ(text("title"), "Gather the figures <b>now</b>");
    EXPECT_DOUBLE_EQ(lineSpacingOf(*title), zoom) << zoom;
    const QList<QLabel*> notes = inspector->findChildren<QLabel*>("note");
    ASSERT_EQ(notes.size(), 2);
    for (const QLabel* note : notes) {
      // The notes get 3 pixels at zoom 1 and 4.5 at zoom 1.5, three times the title's space.
      EXPECT_DOUBLE_EQ(lineSpacingOf(*note), 3 * zoom) << zoom;
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(notes[1])->text(
                  QAccessible::Name),
              "Second one");
  }
  common::TextZoom::instance().setValue(1.0);
  // Going through another task and back builds the page of "texts" afresh at zoom 1 before the
  // links are measured.
  select("plain");
  select("texts");
  settle();
  const QList<QPushButton*> links =
      inspector->findChildren<QPushButton*>("link");
  ASSERT_EQ(links.size(), 2);
  const int line = QFontMetrics(links[0]->font()).lineSpacing();
  // The long label wraps and stops at two lines; the short one keeps one.
  EXPECT_EQ(links[0]->height(), 2 * line);
  // The limit is the inspector's width less the content's margins of 20 on either side, so 280.
  EXPECT_LE(links[0]->width(), 320 - 40);
  // The ellipsis affects the drawing alone; text() still holds the full label.
  EXPECT_EQ(links[0]->text().toStdString(), longLabel);
  EXPECT_EQ(links[1]->height(), line);
  // The click lands in the middle of the second line, at one and a half line heights, to show that
  // the wrapped part belongs to the button too.
  QTest::mouseClick(links[0], Qt::LeftButton, {},
                    QPoint(links[0]->width() / 2, line + line / 2));
  EXPECT_THAT(opened, ElementsAre("https://long.example"));
}

TEST_F(ItemInspectorTest, ADoneEntryIsSelectedAndTheNoteFieldGrows) {
  library.tasks.push_back(
      task("marks", {{"checklist", Json::parse(R"([{"title":"Milk","done":true},
          {"title":"Jam","cancelled":true},{"title":"Bread"}])")}}));
  make();
  select("marks");
  // Just the ticked entry is reported as selected. The cancelled one differs by its value, even
  // though the counter treats both as settled.
  const struct {
    std::size_t position;
    const char* value;
    bool selected;
  } cases[] = {
      {0, "Checked", true}, {1, "Cancelled", false}, {2, "Unchecked", false}};
  for (const auto& c : cases) {
    QPushButton* entry = entryAt(*inspector, c.position);
    ASSERT_NE(entry, nullptr) << c.position;
    QAccessibleInterface* cell = QAccessible::queryAccessibleInterface(entry);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->role(), QAccessible::Button);
    EXPECT_EQ(cell->text(QAccessible::Value), c.value);
    EXPECT_EQ(cell->state().selected, c.selected) << c.value;
    EXPECT_TRUE(cell->state().selectable);
    EXPECT_TRUE(cell->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
  }
  // Pressed through accessibility, Bread is ticked like a click does.
  QAccessible::queryAccessibleInterface(entryAt(*inspector, 2))
      ->actionInterface()
      ->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(orvanta::testing::waitUntil([&] { return !ws->busy(); }));
  ASSERT_EQ(library.writes.size(), 1U);
  // The accessible press sends the same kind of write as a click: the full list, with Milk and Jam
  // as they were and "done" added to Bread.
  EXPECT_EQ(library.writes[0].at("body"),
            Json::parse(R"({"checklist":[{"title":"Milk","done":true},
                {"title":"Jam","cancelled":true},
                {"title":"Bread","done":true}]})"));

  // The edit sheet's note field: 2 lines at least, then with its text up
  // to 6.
  settle();
  inspector->checklist()->beginEdit(2);
  settle();
  ASSERT_NE(inspector->editSheet(), nullptr);
  auto* note = inspector->editSheet()->findChild<QPlainTextEdit*>("edit-note");
  ASSERT_NE(note, nullptr);
  // The field adapts its height after its text has changed, so the event loop runs before the
  // height is read.
  const auto heightFor = [&](const QString& value) {
    note->setPlainText(value);
    settle();
    return note->height();
  };
  const int two = heightFor(QString());
  const int one = heightFor(QStringLiteral("a"));
  const int four = heightFor(QStringLiteral("a\nb\nc\nd"));
  const int six = heightFor(QStringLiteral("a\nb\nc\nd\ne\nf"));
  const int ten = heightFor(QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni\nj"));
  const int lineStep = QFontMetrics(note->font()).lineSpacing();
  EXPECT_EQ(one, two);
  // Heights are compared as differences from the two-line minimum, which leaves out the field's
  // frame and margins: four lines add two steps and six add four.
  EXPECT_EQ(four, two + 2 * lineStep);
  EXPECT_EQ(six, two + 4 * lineStep);
  EXPECT_EQ(ten, six);
  // With a single line again the field shrinks back to its minimum, so the height does not depend
  // on what it held before.
  EXPECT_EQ(heightFor(QStringLiteral("a")), two);
  inspector->editSheet()->reject();
  settle();
}

// A file that cannot be opened reads as empty, so a comparison with its expected bytes just fails.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The record of `id` in `tasks.jsonl`, parsed.
Json recordOf(const QString& path, const std::string& id) {
  // Splitting at the newlines leaves an empty piece after the last one. Parsing with exceptions
  // turned off makes it a discarded value, which is_object() filters out. Null means that no
  // record has the id.
  for (const QByteArray& line : fileBytes(path).split('\n')) {
    const Json record = Json::parse(line.toStdString(), nullptr, false);
    if (record.is_object() && record.value("id", "") == id) return record;
  }
  return nullptr;
}

TEST(ItemInspectorOverEngineTest, ClickingAnEntryTicksItInTheLibraryFile) {
  orvanta::testing::RealEngine engine;
  // One JSON record per line, as recordOf() reads them: the task sits in the section "Inbox" and
  // has two open entries.
  engine.writeLibrary(
      R"({"type":"meta","version":2}
{"type":"section","id":"a0000001","title":"Inbox"}
{"type":"task","id":"c0000001","parent":"a0000001","state":"TODO","title":"Shop","checklist":[{"title":"a"},{"title":"b"}]}
)");
  // Taken before anything is changed, as the state the undo has to restore.
  const QByteArray before = fileBytes(engine.tasksFile());
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  const engine::LibraryLocation location = engine.location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  {
    Workspace ws(location, defaults, clock,
                 static_cast<engine::PairTransport&>(engine.backend()));
    ws.setReduceMotion(true);
    ws.setRoute("inbox");
    ASSERT_TRUE(orvanta::testing::runTask(ws.refresh(false, false),
                                          std::chrono::seconds(20)))
        << ws.error().value_or("");
    // Declared after the workspace, so it is destroyed before it.
    ItemInspector inspector(ws);
    inspector.resize(320, 700);
    inspector.show();
    ws.setSelected("c0000001");
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    QPushButton* b = entryAt(inspector, 1);
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(orvanta::testing::waitUntil(
        [&] { return ws.notice() == "Checklist updated" && !ws.busy(); },
        std::chrono::seconds(20)))
        << ws.error().value_or("");
    // The record is read from the file itself, so this checks what was stored and not what the
    // panel shows. Entry a must be untouched; a record without a checklist gives null and fails
    // the comparison.
    EXPECT_EQ(
        recordOf(engine.tasksFile(), "c0000001").value("checklist", Json()),
        Json::parse(R"([{"title":"a"},{"title":"b","done":true}])"));
    // One undo step puts the file back as it was.
    ws.undoChange(false, ws.noticeUndoRevision());
    // The whole file is compared byte for byte, so the undo must also restore the order and the
    // spacing of the records, not just the checklist's meaning.
    ASSERT_TRUE(orvanta::testing::waitUntil(
        [&] { return fileBytes(engine.tasksFile()) == before && !ws.busy(); },
        std::chrono::seconds(20)))
        << ws.error().value_or("");
    // Lets the pool's threads finish while the workspace and the engine still exist.
    QThreadPool::globalInstance()->waitForDone();
  }
}

}  // namespace
}  // namespace orvanta::ui::details
