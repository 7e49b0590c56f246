// The library window: the column rules, the timed refresh, the list
// column's states, the alert, the confirmation and the change notice.
#include "ui/window/library_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>
#include <QVariantAnimation>
#include <cstdlib>

#include "list/list_test_snapshot.h"
#include "ordering/list_move.h"
#include "testing/fake_transport.h"
#include "testing/fake_window_state.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "ui/common/text_zoom.h"
#include "ui/list/task_list.h"
#include "ui/sidebar/sidebar.h"
#include "ui/window/column_plan.h"
#include "ui/window/library_view.h"
#include "ui/window/toolbar.h"
#include "workspace/list_menus.h"

namespace orvanta::ui::window {
namespace {

using orvanta::list::testing::taskJson;
using orvanta::testing::FakeTransport;
using orvanta::testing::FakeWindowState;
using orvanta::testing::waitUntil;
using workspace::Workspace;
using Json = nlohmann::json;

// Used both for the location of the scripted library and as the prefix of its keys in the
// defaults, so the two must stay the same.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// ---- The column rules ----

TEST(ColumnPlan, TheRulesAtTheirThresholds) {
  // The rows sit on both sides of a threshold. From 759 to 760 the first flag of the plan turns
  // true, yet a stored sidebar of 331 keeps it false at 760. Width and sidebar are divided by the
  // zoom first: 1590 with a sidebar of 336 at 1.5 is 1060 with 224, so that row expects the same
  // plan as the plain 1060 one. Likewise 10.6 at a zoom of 0.01 is 1060.
  const struct {
    double width;
    std::optional<double> sidebar;
    double zoom;
    bool wanted;
    ColumnPlan plan;
  } cases[] = {
      // Unmeasured: 1060 at the zoom, the sidebar 224.
      {0, {}, 1, false, {true, 224, 296, false, 316}},
      {1060, {}, 1, false, {true, 224, 296, false, 316}},
      {1060, {}, 1, true, {true, 224, 296, false, 316}},
      {1000, {}, 1, true, {false, 224, 296, false, 420}},
      {1040, {}, 1, true, {true, 224, 296, false, 296}},
      {1200, {300}, 1, true, {true, 300, 320, false, 380}},
      {759, {}, 1, false, {false, 224, 280, false, 329}},
      {760, {}, 1, false, {true, 224, 280, false, 280}},
      {760, {331}, 1, false, {false, 331, 280, false, 330}},
      {700, {}, 1, true, {false, 224, 280, true, 420}},
      {700, {}, 1, false, {false, 224, 280, false, 420}},
      // 1060 at 150 %: 706.7 wide.
      {1060, {}, 1.5, true, {false, 224, 280, true, 420}},
      {1590, {336}, 1.5, false, {true, 224, 296, false, 316}},
      // A zoom of 0 counts as 0.01.
      {10.6, {}, 0, false, {true, 224, 296, false, 316}},
      {0, {}, 0, false, {true, 224, 296, false, 316}},
  };
  for (const auto& c : cases) {
    // Compares the whole plan at once; the inputs are streamed so that a failing row can be told
    // from the others.
    EXPECT_EQ(columnPlan(c.width, c.sidebar, c.zoom, c.wanted), c.plan)
        << c.width << " " << c.zoom << " " << c.wanted;
  }
}

// ---- The window over a scripted engine ----

QByteArray lineOf(const Json& reply) {
  return QByteArray::fromStdString(reply.dump());
}

// Wraps `data` in the engine's success envelope. The revision goes into body.meta, beside the
// data, so an answer names the state of the library it was made from even where the data has no
// revision of its own.
QByteArray written(const Json& data, const std::string& revision) {
  return lineOf(
      {{"status", 200},
       {"body", {{"data", data}, {"meta", {{"store_revision", revision}}}}}});
}

// The route's page as the app registers it.
void useTaskList() { LibraryParts::shared().taskList = ui::list::makeTaskList; }

// A library the engine answers from; its meta answers 304 to its own tag.
struct Library {
  // One task, scheduled for the day at which the fixture's clock starts, so that Today has a row
  // to show.
  Json tasks = Json::array({taskJson(
      "aaaa0001", {{"scheduled", "2026-03-05"}, {"title", "Call Anna"}})});
  std::string revision = "s1";
  // Answers the paths that answer() does not know, changes among them. A test that leaves it empty
  // gets a 404 for those.
  std::function<QByteArray(const Json& request)> write;

  // Derived from the revision, so a test that sets a new revision also makes the tag held by the
  // workspace stale: "s1" gives "s1.0123456789ab", and after a move to "s2" that old tag no longer
  // earns a 304.
  [[nodiscard]] std::string etag() const { return revision + ".0123456789ab"; }

  QByteArray answer(const QByteArray& request) {
    const Json line = Json::parse(request.toStdString());
    const std::string path = line.at("path");
    // Matched by prefix because the query varies: "?closed=today" on the first read, none when all
    // closed tasks are wanted. The other paths are compared in full, which lets
    // "/api/v1/history/undo" fall through to `write`.
    if (path.starts_with("/api/v1/snapshot")) {
      Json document = orvanta::list::testing::documentOf(tasks, Json::object(),
                                                         "Europe/Berlin");
      // Hands the workspace the tag it sends back as if_none_match with its next poll.
      document["meta_etag"] = etag();
      return written(document, revision);
    }
    if (path == "/api/v1/history") {
      // The revision repeated here is the one of the snapshot, which is what keeps Undo on offer
      // after a change: the notice compares the two.
      return written({{"undo", "Add task"},
                      {"redo", nullptr},
                      {"store_revision", revision}},
                     revision);
    }
    if (path == "/api/v1/meta") {
      // A request without a tag counts as "" here, which differs from the library's tag, so it
      // gets the full answer with the version.
      if (line.value("if_none_match", "") == etag()) {
        return R"({"status":304,"body":null})";
      }
      return written({{"version", "1.22.0"}}, revision);
    }
    if (write) return write(line);
    return R"({"status":404,"body":{"error":{"message":"No such route."}}})";
  }
};

// Sets a workspace over the scripted library, with a clock and a window state that the test moves
// by hand. Nothing timed happens unless the clock is advanced, so the tests can count requests
// exactly. The window is not made in SetUp: a test first changes parts, zoom or workspace as it
// needs and then calls open().
class LibraryWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    // Noon UTC, 13:00 in Berlin, so the date is the same in both zones.
    clock = core::FakeClock(absl::FromUnixSeconds(1772712000));  // 03-05
    // Set before the workspace is made, so that it finds the flag from its first look at the
    // defaults.
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    // The library is read when a request comes in, not copied here, so a test can change its tasks
    // or revision between two requests.
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    // Both variables point into the temporary directory, so paths derived from this environment
    // stay out of the user's own home.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    ws->setRoute("today");
    // The parts have to be registered before the window is made, and open() makes it later.
    useTaskList();
  }
  void TearDown() override {
    // What is in flight ends before the engine and the workspace go.
    if (window) window->close();
    // Waits for ten rounds in a row without a new request. A request sent during a round sets the
    // count back to 0, since its answer may cause another; the least wait is therefore ten rounds
    // of 5 ms.
    std::size_t last = sent();
    for (int quiet = 0; quiet < 10;) {
      QThreadPool::globalInstance()->waitForDone();
      QTest::qWait(5);
      settle();
      quiet = sent() == last ? quiet + 1 : 0;
      last = sent();
    }
    // The order matters: the window refers to the workspace and must go first, and the transport
    // is drained while the workspace can still take the answers.
    window.reset();
    transport.drain();
    ws.reset();
    // Parts and zoom are shared by the whole process, so what one test sets would otherwise show
    // up in the next.
    LibraryParts::shared() = {};
    common::TextZoom::instance().setValue(1);
    unsetenv("TZ");
  }

  LibraryWindow& open(int width = 1060) {
    window = std::make_unique<LibraryWindow>(*ws, windows);
    // Replaces the 1060 × 740 of the constructor before the first show, so the column rules meet
    // the test's width from the start.
    window->resize(width, 740);
    window->show();
    settle();
    // The first settle starts the read, this waits for its answer, and the second settle lets the
    // view take in the result. A timeout is reported but does not stop the test, as the method has
    // to return a window.
    EXPECT_TRUE(waitUntil([&] { return !ws->loading(); }));
    settle();
    return *window;
  }

  // Lets every answer and wake-up that is due run.
  static void settle() {
    // One pass is not enough, as handling an answer can post further events; twenty passes let
    // such chains run out without waiting on real time.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
  }
  // Moves the clock on a second at a time.
  void pass(int seconds) {
    // Small steps instead of one jump: a poll that sets its next wake-up after it has run gets the
    // chance to do so. With a period of 5 s, pass(15) leaves room for three polls, where a single
    // jump might show one.
    for (int i = 0; i < seconds; ++i) {
      clock.advance(absl::Seconds(1));
      settle();
    }
  }

  [[nodiscard]] std::size_t sent() const { return transport.requests().size(); }
  [[nodiscard]] std::string pathAt(std::size_t i) const {
    return Json::parse(transport.requests().at(i).line.toStdString())
        .at("path");
  }
  // The request line with its slashes as written here.
  [[nodiscard]] std::string lineAt(std::size_t i) const {
    // Parsed as ordered_json because the plain Json type sorts its keys, while the tests compare
    // the order in which they were sent. Dumping again turns an escaped "\/" into "/".
    return nlohmann::ordered_json::parse(
               transport.requests().at(i).line.toStdString())
        .dump();
  }
  // Counts from index `first`, so a test can take sent() before an action and look at what came
  // after it.
  [[nodiscard]] int snapshotReadsFrom(std::size_t first) const {
    int reads = 0;
    for (std::size_t i = first; i < sent(); ++i) {
      reads += pathAt(i).starts_with("/api/v1/snapshot") ? 1 : 0;
    }
    return reads;
  }

  template <typename T>
  T* find(const char* name) const {
    // Sheets, alerts and confirmations may be windows of their own, so the search covers the
    // top-level widgets and not just the library window. A top-level widget with the right name
    // but another type ends the search with null.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == name) return qobject_cast<T*>(top);
      if (auto* found = top->findChild<T*>(QString::fromLatin1(name))) {
        return found;
      }
    }
    return nullptr;
  }

  // Members are destroyed in reverse order, so the window goes before the workspace, and the
  // workspace before the defaults, clock and transport it was given by reference.
  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  FakeTransport transport;
  FakeWindowState windows;
  Library library;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<LibraryWindow> window;
};

TEST_F(LibraryWindowTest, ReadsOnShowThenPollsTheMetaWhileOnScreen) {
  LibraryWindow& w = open();
  EXPECT_EQ(w.objectName(), "library");
  EXPECT_EQ(w.size(), QSize(1060, 740));
  EXPECT_EQ(w.windowTitle(), "Today");
  EXPECT_EQ(w.searchField().placeholderText(), "Filter Today");
  // Waits until the fourth request is there, then settles and checks for exactly four, so a
  // surplus request fails the test as well.
  ASSERT_TRUE(waitUntil([&] { return sent() >= 4; }));
  settle();
  // The full read, then the engine's meta for the version checks.
  ASSERT_EQ(sent(), 4u);
  EXPECT_EQ(pathAt(0), "/api/v1/snapshot?closed=today");
  EXPECT_EQ(pathAt(1), "/api/v1/history");
  EXPECT_EQ(pathAt(2), "/api/v1/meta");
  EXPECT_EQ(lineAt(3), R"({"path":"/api/v1/meta","method":"GET"})");

  // The poll is due 5 s after the read: four seconds send nothing, the fifth sends the request.
  pass(4);
  EXPECT_EQ(sent(), 4u);
  pass(1);
  ASSERT_EQ(sent(), 5u);
  EXPECT_EQ(
      lineAt(4),
      R"({"path":"/api/v1/meta","method":"GET","if_none_match":"s1.0123456789ab"})");

  // Nothing while every window is minimized or covered.
  windows.onScreen = false;
  // Fifteen seconds are three periods, so a poll that was merely late would still be noticed.
  pass(15);
  EXPECT_EQ(sent(), 5u);
  windows.onScreen = true;
  // One request after coming back, not four: the periods spent off screen are not made up for.
  pass(5);
  EXPECT_EQ(sent(), 6u);

  // Nothing while a change saves, nor on activation then.
  ws->setBusy(true);
  pass(10);
  // An activation normally checks at once; while a change saves it must not, or the check could
  // cross with the change.
  windows.activate();
  settle();
  EXPECT_EQ(sent(), 6u);
  ws->setBusy(false);

  // Nothing while an error is shown; activation retries once.
  ws->setError("E");
  // The error stays set through these three periods, and it alone holds the poll back, since busy
  // was taken off before.
  pass(15);
  EXPECT_EQ(sent(), 6u);
  windows.activate();
  settle();
  // Sent without any step of the clock, so it comes from the activation and not from the timer.
  EXPECT_EQ(sent(), 7u);
  EXPECT_EQ(pathAt(6), "/api/v1/meta");

  // Closing the window ends the poll; showing it again reads in full.
  ws->setError(std::nullopt);
  // Closing hides the window, and its hideEvent cancels the token that the poll runs under. The
  // window object stays and can be shown again.
  w.close();
  pass(15);
  EXPECT_EQ(sent(), 7u);
  // With no visit open, an activation has no task left that could answer it.
  windows.activate();
  settle();
  EXPECT_EQ(sent(), 7u);
  w.show();
  settle();
  // Counted from index 7, the first request after the close, so the snapshot read of the first
  // visit does not count.
  EXPECT_EQ(snapshotReadsFrom(7), 1);
}

TEST_F(LibraryWindowTest, TheSidebarTucksAndComesBackAfterAPause) {
  // At 1000 the sidebar fits without the inspector but not beside it, so the inspector has to be
  // wanted for the rules to tuck the sidebar away.
  ws->setShowInspector(true);
  LibraryWindow& w = open(1000);
  LibraryView& view = w.view();
  EXPECT_FALSE(view.plan().sidebarFits);
  EXPECT_FALSE(view.sidebarShown());
  EXPECT_TRUE(view.tucked());

  // The room is there at once, but the sidebar waits 400 ms for the width to hold still. The clock
  // stands at 399 ms for the last check before it and at 400 ms for the first one after.
  w.resize(1200, 740);
  settle();
  EXPECT_FALSE(view.sidebarShown());
  clock.advance(absl::Milliseconds(399));
  settle();
  EXPECT_FALSE(view.sidebarShown());
  clock.advance(absl::Milliseconds(1));
  settle();
  EXPECT_TRUE(view.sidebarShown());
  EXPECT_FALSE(view.tucked());
  // The returning sidebar takes its room without pushing the inspector out.
  EXPECT_TRUE(view.findChild<QWidget*>("inspector")->isVisible());

  // Hidden by the user, it never comes back by itself.
  view.setSidebarShown(false);
  // Goes narrow and wide again with a full second each time, more than twice the 400 ms pause.
  // Tucked stays false too, because the rules did not do the hiding.
  for (const int width : {1000, 1300}) {
    w.resize(width, 740);
    settle();
    pass(1);
    EXPECT_FALSE(view.sidebarShown()) << width;
    EXPECT_FALSE(view.tucked()) << width;
  }
}

TEST_F(LibraryWindowTest, AShownSidebarThatTheUserShowedStaysTheirs) {
  ws->setShowInspector(true);
  LibraryWindow& w = open(1000);
  LibraryView& view = w.view();
  ASSERT_TRUE(view.tucked());
  // Shown by hand while tucked: the rules no longer own it.
  view.setSidebarShown(true);
  EXPECT_FALSE(view.tucked());
  // Room enough again, and past the pause: the rules find the sidebar shown and leave it so.
  w.resize(1200, 740);
  pass(1);
  EXPECT_TRUE(view.sidebarShown());
  // Going narrow acts without a pause, so no step of the clock is needed before the check.
  w.resize(1000, 740);
  settle();
  EXPECT_FALSE(view.sidebarShown());  // tucked again by the rules
}

TEST_F(LibraryWindowTest, ANarrowWindowShowsTheInspectorAsASheet) {
  // Set before the window is made. The 1060 of the window then count as about 707, too narrow for
  // the inspector as a column.
  common::TextZoom::instance().setValue(1.5);
  LibraryWindow& w = open();
  EXPECT_FALSE(w.view().plan().sidebarFits);
  ws->setShowInspector(true);
  settle();
  EXPECT_TRUE(w.view().plan().inspectorSuppressed);
  // The column widget still exists while the sheet is up; it is hidden, not removed.
  EXPECT_FALSE(w.view().findChild<QWidget*>("inspector")->isVisible());
  auto* sheet = find<QDialog>("inspector-sheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  // Divided by the zoom of 1.5 these are 380 × 440.
  EXPECT_GE(sheet->minimumWidth(), 570);
  EXPECT_GE(sheet->minimumHeight(), 660);
  // The sheet's button goes through the workspace, so the wish for the inspector is taken back
  // there and the sheet does not come up again.
  QTest::mouseClick(sheet->findChild<QPushButton*>("inspector-done"),
                    Qt::LeftButton);
  settle();
  EXPECT_FALSE(ws->showInspector());

  // Another sheet keeps it away.
  ws->setSheet(workspace::Presentation{workspace::sheet::Shortcuts{}});
  ws->setShowInspector(true);
  settle();
  EXPECT_EQ(find<QDialog>("inspector-sheet"), nullptr);
  ws->setSheet(std::nullopt);
  settle();
  EXPECT_NE(find<QDialog>("inspector-sheet"), nullptr);
}

TEST_F(LibraryWindowTest, TheErrorAlertOffersARefresh) {
  open();
  // Taken after the first read, so that the counts below belong to the alert's button.
  const std::size_t before = sent();
  ws->setError("E");
  settle();
  auto* alert = find<QMessageBox>("alert");
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->windowTitle(), "Orvanta");
  EXPECT_EQ(alert->text(), "E");
  QStringList buttons;
  for (QAbstractButton* button : alert->buttons()) buttons << button->text();
  // Compared without order, as the place of the buttons in a message box depends on the platform's
  // style.
  EXPECT_THAT(buttons, ::testing::UnorderedElementsAre("OK", "Refresh"));
  alert->findChild<QPushButton*>("alert-refresh")->click();
  settle();
  EXPECT_FALSE(ws->error().has_value());
  ASSERT_TRUE(waitUntil([&] { return snapshotReadsFrom(before) == 1; }));
  // A refresh makes three requests, one of them the snapshot. Waiting for the third, settling and
  // comparing again shows that no fourth one follows.
  ASSERT_TRUE(waitUntil([&] { return sent() == before + 3; }));
  settle();
  EXPECT_EQ(sent(), before + 3);

  // OK and Escape clear it and read nothing.
  for (const bool escape : {false, true}) {
    const std::size_t now = sent();
    ws->setError("F");
    settle();
    // Looked up anew for each error; the pointer from the alert before must not be used once that
    // one has been answered.
    alert = find<QMessageBox>("alert");
    ASSERT_NE(alert, nullptr);
    if (escape) {
      QTest::keyClick(alert, Qt::Key_Escape);
    } else {
      alert->findChild<QPushButton*>("alert-ok")->click();
    }
    settle();
    EXPECT_FALSE(ws->error().has_value()) << escape;
    EXPECT_EQ(sent(), now) << escape;
  }
}

TEST_F(LibraryWindowTest, AConfirmationRunsOnlyWhenConfirmed) {
  open();
  // Puts a confirmation on the workspace and returns the box that the view makes for it. The
  // action keeps the pointer `runs`, so the counter has to live until the box is answered.
  const auto ask = [&](bool destructive, int* runs) {
    ws->setConfirmation(
        workspace::Confirmation("Delete “Call Anna”?", "This cannot be undone.",
                                "Delete", destructive, [runs] { ++*runs; }));
    settle();
    return find<QMessageBox>("confirmation");
  };
  // Cancel and Escape must come to the same result: the confirmation is cleared from the workspace
  // and its action has not run.
  for (const bool escape : {false, true}) {
    int runs = 0;
    QMessageBox* box = ask(true, &runs);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Delete “Call Anna”?");
    EXPECT_EQ(box->informativeText(), "This cannot be undone.");
    auto* confirm = box->findChild<QPushButton*>("confirmation-confirm");
    // The role follows the confirmation's destructive flag; the harmless question below gets
    // AcceptRole for the same button.
    EXPECT_EQ(box->buttonRole(confirm), QMessageBox::DestructiveRole);
    if (escape) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else {
      box->findChild<QPushButton*>("confirmation-cancel")->click();
    }
    settle();
    EXPECT_FALSE(ws->confirmation().has_value()) << escape;
    EXPECT_EQ(runs, 0) << escape;
  }
  int runs = 0;
  QMessageBox* box = ask(false, &runs);
  ASSERT_NE(box, nullptr);
  auto* confirm = box->findChild<QPushButton*>("confirmation-confirm");
  EXPECT_EQ(box->buttonRole(confirm), QMessageBox::AcceptRole);
  confirm->click();
  settle();
  EXPECT_FALSE(ws->confirmation().has_value());
  // Exactly one run: a box that reports both the click and its own closing must not run the action
  // twice.
  EXPECT_EQ(runs, 1);
}

TEST_F(LibraryWindowTest, TheNoticeOffersUndoUntilTheLibraryMovesOn) {
  int revisions = 1;
  // A change moves the library on by one revision before answering, as the engine would: the first
  // write answers "s2", the next "s3". Snapshot, history and tag follow, since they read the same
  // field.
  library.write = [&](const Json& request) {
    library.revision = "s" + std::to_string(++revisions);
    return written({{"id", "aaaa0002"}, {"path", request.at("path")}},
                   library.revision);
  };
  LibraryWindow& w = open();
  QWidget* notice = w.findChild<QWidget*>("notice");
  auto* undo = w.findChild<QAbstractButton*>("notice-undo");
  ASSERT_NE(notice, nullptr);
  // The notice widget exists from the start and is merely hidden, so the pointers taken here stay
  // good for the whole test.
  EXPECT_FALSE(notice->isVisible());

  (void)orvanta::testing::runTask(
      ws->send("/tasks", "POST", Json::object(), std::nullopt, "Task added"));
  settle();
  ASSERT_TRUE(notice->isVisible());
  EXPECT_EQ(w.findChild<QLabel*>("notice-text")->text(), "Task added");
  // Undo is offered because the revision of the change, "s2", is also the one that the history
  // names as its last.
  ASSERT_TRUE(undo->isVisible());
  const std::size_t before = sent();
  QTest::mouseClick(undo, Qt::LeftButton);
  // The wait looks through whatever was sent after the click, because the answer to the undo may
  // already have led to further reads.
  ASSERT_TRUE(waitUntil([&] {
    for (std::size_t i = before; i < sent(); ++i) {
      if (pathAt(i) == "/api/v1/history/undo") return true;
    }
    return false;
  }));
  // Takes the first request after the click, so the undo has to go out before any read that
  // follows it.
  const Json undone =
      Json::parse(transport.requests().at(before).line.toStdString());
  EXPECT_EQ(undone.at("method"), "POST");
  settle();

  // Another writer moved the library on: the noticed change is no longer
  // the last, and Undo goes.
  ASSERT_TRUE(notice->isVisible());
  // Set without a write through this workspace, so the refresh brings a history whose revision is
  // not the one the notice remembers.
  library.revision = "s9";
  (void)orvanta::testing::runTask(ws->refresh(false, false));
  settle();
  EXPECT_FALSE(undo->isVisible());

  // A long text keeps to two lines.
  ws->setReduceMotion(true);
  // Six hundred letters without a space give no place to break at a word, the hardest case for
  // cutting a text to two lines.
  ws->showNotice(std::string(600, 'x'), std::nullopt);
  settle();
  auto* text = w.findChild<QLabel*>("notice-text");
  // 0x2026 is the ellipsis, which shows that the text itself was cut and not merely clipped by the
  // label.
  EXPECT_TRUE(text->text().endsWith(QChar(0x2026)));
  // The 2 pixels leave room for rounding in the label's height.
  EXPECT_LE(text->height(), 2 * text->fontMetrics().lineSpacing() + 2);

  // 4 s after the last notice the capsule is gone.
  pass(3);
  // Still there after three seconds, gone with the fourth. The times count from the long notice,
  // the last one shown.
  EXPECT_TRUE(notice->isVisible());
  pass(1);
  EXPECT_FALSE(notice->isVisible());
}

TEST(NoticeContent, UndoOnlyForTheSnapshotsOwnRevision) {
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  FakeTransport transport;
  engine::LibraryLocation location;
  location.libraryNamespace = kNamespace;
  Workspace ws(location, defaults, clock, transport);
  // Sets the revision that the notice remembers and the one in the library's history, then asks
  // for the notice's content. Without a `history` the snapshot has no undo log at all. Undo needs
  // both values, and equal ones; the four calls below take one match, one mismatch and each side
  // missing.
  const auto undoWith = [&](std::optional<std::string> noticed,
                            std::optional<std::string> history) {
    ws.setNoticeUndoRevision(std::move(noticed));
    engine::LibrarySnapshot snapshot;
    if (history) snapshot.history = engine::UndoLog{"Add", {}, *history};
    ws.setLibrary(std::move(snapshot));
    return workspace::noticeContent(ws, "Task added").undo;
  };
  EXPECT_TRUE(undoWith("s2", "s2"));
  EXPECT_FALSE(undoWith("s2", "s3"));
  EXPECT_FALSE(undoWith(std::nullopt, "s2"));
  EXPECT_FALSE(undoWith("s2", std::nullopt));
  EXPECT_EQ(workspace::noticeContent(ws, "x").symbol, "checkmark.circle.fill");
}

TEST_F(LibraryWindowTest, TheListColumnsStatesAndTheAddBar) {
  int bars = 0;
  // Counts how often the view asks for a bar, which tells a new bar from one that was kept.
  LibraryParts::shared().addBar = [&](Workspace&, LibraryView&) {
    ++bars;
    auto* bar = new QLabel(QStringLiteral("Add Task"));
    bar->setObjectName(QStringLiteral("add-bar"));
    return bar;
  };
  LibraryWindow& w = open();
  // Found by type alone, so this relies on the list column's stack being the first QStackedWidget
  // that the search meets.
  auto* content = w.findChild<QStackedWidget*>();
  const auto page = [&] { return content->currentWidget()->objectName(); };
  EXPECT_EQ(page(), "task-list");
  EXPECT_TRUE(w.view().offersAddBar());
  EXPECT_EQ(bars, 1);

  // Three of the eight routes offer a bar: inbox, smart:none and upcoming. With the one made for
  // Today on opening, that makes the four bars counted after the loop; routes without a bar must
  // not ask for one.
  const struct {
    std::string route;
    bool bar;
  } routes[] = {{"inbox", true},      {"projects", false}, {"logbook", false},
                {"delegated", false}, {"repeat", false},   {"archive", false},
                {"smart:none", true}, {"upcoming", true}};
  for (const auto& r : routes) {
    // The slot is checked along with the answer of offersAddBar(), since the two are separate and
    // could come apart.
    ws->setRoute(r.route);
    settle();
    EXPECT_EQ(w.view().offersAddBar(), r.bar) << r.route;
    EXPECT_EQ(w.findChild<QWidget*>("add-bar-slot")->isVisible(), r.bar)
        << r.route;
  }
  EXPECT_EQ(bars, 4);  // a fresh bar for each list that has one
  // The setting overrules the route: inbox had a bar in the loop above.
  defaults.setBool("showQuickAdd", false);
  ws->setRoute("inbox");
  settle();
  EXPECT_FALSE(w.view().offersAddBar());

  // Projects have their page; the archive waits for its read.
  ws->setRoute("projects");
  settle();
  EXPECT_EQ(page(), "projects");
  // A read without the closed tasks, so that no late answer of the lists
  // above counts as the logbook's.
  ASSERT_TRUE(orvanta::testing::runTask(ws->refresh(false, false)));
  const std::size_t before = sent();
  ws->setRoute("logbook");
  // Checked without settling, before an answer can arrive: the route change itself has to switch
  // to the progress page, or the old list would show under the new title.
  EXPECT_EQ(page(), "opening");
  ASSERT_TRUE(waitUntil([&] { return snapshotReadsFrom(before) >= 1; }));
  // A meta check of the first read may still come in before it.
  std::size_t read = before;
  while (!pathAt(read).starts_with("/api/v1/snapshot")) ++read;
  EXPECT_EQ(pathAt(read), "/api/v1/snapshot");  // with every closed task
  // An error shows the last list instead of the progress.
  ws->setLoading(true);
  EXPECT_EQ(page(), "opening");
  ws->setLoading(false);
  ws->setRoute("archive");
  // Set straight after the route change, so the error is there while the archive may still be
  // without its read. The column must then leave the progress page, which would otherwise stand
  // behind the alert.
  ws->setError("E");
  settle();
  EXPECT_NE(page(), "opening");
}

TEST_F(LibraryWindowTest, TheSearchFieldAndTheTitleFollowTheList) {
  LibraryWindow& w = open();
  // Typed key by key, so the text passes through the field's textChanged into the workspace as it
  // does for a user.
  QTest::keyClicks(&w.searchField(), "anna");
  EXPECT_EQ(ws->search(), "anna");
  ws->setRoute("inbox");
  // No settling is needed here: the title is updated by direct signals within setRoute.
  EXPECT_EQ(w.windowTitle(), "Inbox");
  EXPECT_EQ(w.searchField().placeholderText(), "Filter Inbox");
  EXPECT_EQ(w.searchField().text(), "");  // a new list empties the search
  ws->setRoute("folder:ffff0001");        // no such folder: shown as Today
  EXPECT_EQ(w.windowTitle(), "Today");
}

// ---- The toolbar and its menus ----

// The items of `menu` as it opens now: titles, "-" for a divider, " (off)"
// after a disabled one, "[x]" after a checked one.
QStringList itemsOf(QMenu& menu) {
  // Emitted by hand, as opening the menu would do, so that the items are those for the workspace
  // as it stands, without a popup on the screen.
  emit menu.aboutToShow();
  QStringList items;
  for (const QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      items << QStringLiteral("-");
      continue;
    }
    QString item = action->text();
    if (action->isChecked()) item += QStringLiteral(" [x]");
    if (!action->isEnabled()) item += QStringLiteral(" (off)");
    items << item;
  }
  return items;
}

QAction* itemOf(const QMenu& menu, const QString& title) {
  // Looks at the items as they are and does not refresh them, so itemsOf() has to run first when
  // the workspace has changed. Null when no title is equal.
  for (QAction* action : menu.actions()) {
    if (action->text() == title) return action;
  }
  return nullptr;
}

// The sheet case on show, -1 for none.
int sheetCase(const Workspace& ws) {
  // The index in the variant stands for the kind of sheet, which lets the tables below list sheets
  // as plain numbers.
  return ws.sheet().has_value() ? static_cast<int>(ws.sheet()->index()) : -1;
}

template <typename Case>
constexpr int caseOf() {
  // Taken from a value made with the type itself, so the number follows when the cases of the
  // variant are put in another order. It needs a case that can be made without arguments.
  return static_cast<int>(
      workspace::Presentation(std::in_place_type<Case>).index());
}

// Makes the window but does not show it. The view's tasks start with the show event, so no read
// replaces the library that a test sets by hand; a test that wants the reads calls show() itself.
class ToolbarTest : public LibraryWindowTest {
 protected:
  void SetUp() override {
    LibraryWindowTest::SetUp();
    // The first task brings the contexts and the tag for the pickers. The second brings ranks for
    // four lists, which decide whether a list counts as ordered by hand, and belongs to the folder
    // Garden.
    Json tasks =
        Json::array({taskJson("aaaa0001", {{"title", "Call Anna"},
                                           {"contexts", {"@work", "@home"}},
                                           {"tags", {"garden"}}}),
                     taskJson("aaaa0002", {{"title", "Pay rent"},
                                           {"section_id", "ffff0001"},
                                           {"ranks",
                                            {{"today", "a0"},
                                             {"smart:s1", "a0"},
                                             {"outline", "a0"},
                                             {"folder:ffff0001", "a0"}}}})});
    Json document = orvanta::list::testing::documentOf(tasks);
    document["sections"] = Json::array(
        {orvanta::list::testing::sectionJson("ffff0001", "Garden", "project")});
    ordered = engine::decodeSnapshot(document);
    // The same document without the second task's ranks, so the two snapshots differ in nothing
    // but the list order.
    document["tasks"][1].erase("ranks");
    unordered = engine::decodeSnapshot(document);
    window = std::make_unique<LibraryWindow>(*ws, windows);
  }
  void TearDown() override {
    // Shared by the process like LibraryParts, but not covered by the base class, so it is emptied
    // here.
    workspace::ListMenuParts::shared() = {};
    LibraryWindowTest::TearDown();
  }
  ToolbarControls& controls() const { return window->toolbarControls(); }

  engine::LibrarySnapshot ordered;
  engine::LibrarySnapshot unordered;
};

TEST_F(ToolbarTest, TheButtonsOpenTheirSheetsWithTheirHelpTexts) {
  const ToolbarControls& bar = controls();
  EXPECT_EQ(bar.newButton().toolTip(), "New Task (Ctrl+N)");
  EXPECT_EQ(bar.quickFind().toolTip(), "Quick Find (Ctrl+K)");
  EXPECT_EQ(bar.viewOptions().toolTip(), "Sort and filter");
  EXPECT_EQ(bar.inspectorButton().toolTip(), "Show details (Alt+Ctrl+I)");
  EXPECT_EQ(bar.newButton().text(), "New");
  EXPECT_EQ(bar.viewOptions().text(), "View Options");
  EXPECT_EQ(bar.inspectorButton().text(), "Inspector");
  for (const QToolButton* button :
       {&bar.newButton(), &bar.quickFind(), &bar.viewOptions(),
        &bar.inspectorButton()}) {
    EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
  }
  // New, Quick Find, the space, View Options, Inspector, then the search.
  const QList<QAction*> order =
      window->findChild<QToolBar*>("toolbar")->actions();
  // Six entries, though five are compared: index 2 is the space between the groups, which has no
  // member to compare with.
  ASSERT_EQ(order.size(), 6);
  auto* toolbar = window->findChild<QToolBar*>("toolbar");
  EXPECT_EQ(toolbar->widgetForAction(order[0]), &bar.newButton());
  EXPECT_EQ(toolbar->widgetForAction(order[1]), &bar.quickFind());
  EXPECT_EQ(toolbar->widgetForAction(order[3]), &bar.viewOptions());
  EXPECT_EQ(toolbar->widgetForAction(order[4]), &bar.inspectorButton());
  EXPECT_EQ(toolbar->widgetForAction(order[5]), &window->searchField());

  // A plain click on New is a new task in the list on show.
  bar.newButton().click();
  EXPECT_EQ(sheetCase(*ws), caseOf<workspace::sheet::Capture>());
  // The scope of the draft comes from the route, "today" in this fixture.
  EXPECT_EQ(std::get<workspace::sheet::Capture>(*ws->sheet()).draftScope,
            "capture.today");
  // Cleared so that the next check sees the sheet of the next click and not this one.
  ws->setSheet(std::nullopt);
  bar.quickFind().click();
  EXPECT_EQ(sheetCase(*ws), caseOf<workspace::sheet::Find>());

  // The menu's five items, each with its symbol and sheet.
  QMenu& menu = *bar.newButton().menu();
  const struct {
    const char* title;
    int sheet;
  } items[] = {
      {"New Task…", caseOf<workspace::sheet::Capture>()},
      {"New Smart List…", caseOf<workspace::sheet::SmartList>()},
      {"New Sequence…", caseOf<workspace::sheet::Sequence>()},
      {"New Project…", caseOf<workspace::sheet::Project>()},
      {"Weather Rules…", caseOf<workspace::sheet::Weather>()},
  };
  ASSERT_EQ(menu.actions().size(), std::size(items));
  // The sheet is cleared before each trigger; an item that did nothing would otherwise pass on the
  // sheet of the item before.
  for (std::size_t i = 0; i < std::size(items); ++i) {
    QAction* action = menu.actions()[static_cast<qsizetype>(i)];
    EXPECT_EQ(action->text(), items[i].title);
    EXPECT_FALSE(action->icon().isNull()) << items[i].title;
    ws->setSheet(std::nullopt);
    action->trigger();
    EXPECT_EQ(sheetCase(*ws), items[i].sheet) << items[i].title;
  }
  // The new ones come without a list, a task or a folder.
  ws->setSheet(std::nullopt);
  menu.actions()[1]->trigger();
  // The same sheets also serve for editing, where they carry the list or project; from this menu
  // they have to come empty.
  EXPECT_FALSE(
      std::get<workspace::sheet::SmartList>(*ws->sheet()).list.has_value());
  ws->setSheet(std::nullopt);
  menu.actions()[3]->trigger();
  EXPECT_FALSE(
      std::get<workspace::sheet::Project>(*ws->sheet()).project.has_value());
}

TEST_F(ToolbarTest, ViewOptionsFollowTheListOnShow) {
  // Begins with the divider. Where a list has actions of its own, the divider stands before those
  // and the tail follows without one, hence the tail.mid(1) below. For smart:s1 that gives: Tag,
  // "-", Edit Errands, Weather Rules….
  const QStringList tail = {"-", "Weather Rules…", "New Sequence…",
                            "Archive Completed Tasks…", "Keyboard Shortcuts"};
  const QStringList filters = {"Sort by", "Context", "Tag"};
  smartlists::SmartList smart;
  smart.id = "s1";
  smart.name = "Errands";
  ws->setSmartLists({smart});
  workspace::ListMenuParts::shared().smartListActions =
      [](Workspace&, const smartlists::SmartList& list) {
        return std::vector{core::MenuEntry::item("Edit " + list.name, {})};
      };
  workspace::ListMenuParts::shared().projectActions =
      [](Workspace&, const engine::Folder& folder) {
        return std::vector{core::MenuEntry::item("Rename " + folder.title, {})};
      };
  // Joins two lists; `head` is taken by value, so the shared lists stay as they are for the next
  // case.
  const auto with = [](QStringList head, const QStringList& more) {
    return head << more;
  };
  // Reset List Order needs two things, a route that can be ordered and a rank for it in the
  // library; upcoming and outline each lack one of them. While a change saves the item stays but
  // is disabled, so the menu does not change its shape.
  const struct {
    std::string route;
    bool ranked;
    bool busy;
    QStringList items;
  } cases[] = {
      {"today", false, false, with(filters, tail)},
      {"today", true, false,
       with({"Sort by", "Reset List Order", "Context", "Tag"}, tail)},
      {"today", true, true,
       with({"Sort by", "Reset List Order (off)", "Context", "Tag"}, tail)},
      // Orderable, but nothing is ranked for it.
      {"upcoming", true, false, with(filters, tail)},
      {"smart:s1", true, false,
       with({"Sort by", "Reset List Order", "Context", "Tag", "-",
             "Edit Errands"},
            tail.mid(1))},
      // Ranked, but not an orderable view.
      {"outline", true, false, with(filters, with({"Include Closed"}, tail))},
      {"folder:ffff0001", true, false,
       with(filters,
            with({"Include Closed", "-", "Rename Garden"}, tail.mid(1)))},
      // A folder that is gone, a smart list that is gone.
      {"folder:ffff0009", true, false, with(filters, tail)},
      {"smart:s9", true, false, with(filters, tail)},
      {"projects", true, false, with({"Include Closed"}, tail)},
  };
  for (const auto& c : cases) {
    // Sets route, library and busy for each case, so none of them depends on the case before.
    ws->setRoute(c.route);
    ws->setLibrary(c.ranked ? ordered : unordered);
    ws->setBusy(c.busy);
    EXPECT_EQ(itemsOf(controls().viewOptionsMenu()), c.items) << c.route;
  }
  ws->setBusy(false);

  // Each sheet item opens its sheet.
  const struct {
    const char* title;
    int sheet;
  } sheets[] = {
      {"Weather Rules…", caseOf<workspace::sheet::Weather>()},
      {"New Sequence…", caseOf<workspace::sheet::Sequence>()},
      {"Archive Completed Tasks…", caseOf<workspace::sheet::Archive>()},
      {"Keyboard Shortcuts", caseOf<workspace::sheet::Shortcuts>()},
  };
  for (const auto& sheet : sheets) {
    ws->setSheet(std::nullopt);
    // Called for its side effect: it refreshes the menu, and the item is then looked up among the
    // new actions.
    itemsOf(controls().viewOptionsMenu());
    itemOf(controls().viewOptionsMenu(), sheet.title)->trigger();
    EXPECT_EQ(sheetCase(*ws), sheet.sheet) << sheet.title;
  }
}

TEST_F(ToolbarTest, ThePickersSetTheFiltersAndTheSymbolTellsOfThem) {
  ws->setRoute("outline");
  // Without ranks there is no Reset List Order, which fixes the places of the items for the lookup
  // by index further down.
  ws->setLibrary(unordered);
  QMenu& menu = controls().viewOptionsMenu();
  const QString plain = "line.3.horizontal.decrease";
  const QString filled = "line.3.horizontal.decrease.circle.fill";
  // Refreshes the outer menu and returns the submenu of that title. Called anew before each use,
  // because a pointer to a submenu may not outlive the next refresh.
  const auto picker = [&](const QString& title) {
    itemsOf(menu);
    return itemOf(menu, title)->menu();
  };
  EXPECT_EQ(controls().viewOptionsSymbol(), plain);
  EXPECT_EQ(itemsOf(*picker("Sort by")),
            (QStringList{"List Order [x]", "Nearest Deadline",
                         "Longest on List", "Priority", "Title"}));
  EXPECT_EQ(itemsOf(*picker("Context")),
            (QStringList{"All Contexts [x]", "@home", "@work"}));
  EXPECT_EQ(itemsOf(*picker("Tag")), (QStringList{"All Tags [x]", "garden"}));

  const QIcon before = controls().viewOptions().icon();
  itemOf(*picker("Context"), "@home")->trigger();
  EXPECT_EQ(ws->context(), "@home");
  EXPECT_EQ(controls().viewOptionsSymbol(), filled);
  // A different cache key means that the button received another icon, so the change of the
  // symbol's name also reached the screen.
  EXPECT_NE(controls().viewOptions().icon().cacheKey(), before.cacheKey());
  EXPECT_EQ(itemsOf(*picker("Context")),
            (QStringList{"All Contexts", "@home [x]", "@work"}));
  itemOf(*picker("Context"), "All Contexts")->trigger();
  // The empty string is the workspace's value for no filter; the title "All Contexts" must not end
  // up there.
  EXPECT_EQ(ws->context(), "");
  EXPECT_EQ(controls().viewOptionsSymbol(), plain);

  itemOf(*picker("Sort by"), "Title")->trigger();
  // A sort other than the list's own order counts as a filter for the symbol, as the next line
  // shows.
  EXPECT_EQ(ws->sort(), orvanta::list::Ordering::kTitle);
  EXPECT_EQ(controls().viewOptionsSymbol(), filled);
  itemOf(*picker("Sort by"), "List Order")->trigger();
  EXPECT_EQ(controls().viewOptionsSymbol(), plain);

  // A tag no task carries any more is still the value: nothing checked.
  ws->setTag("errands");
  // All Tags must not be checked either, as the filter is still in force; the filled symbol is
  // what tells the user.
  EXPECT_EQ(itemsOf(*picker("Tag")), (QStringList{"All Tags", "garden"}));
  EXPECT_EQ(controls().viewOptionsSymbol(), filled);
  itemOf(*picker("Tag"), "All Tags")->trigger();
  EXPECT_EQ(ws->tag(), "");

  // Include Closed toggles and leaves the symbol alone.
  itemsOf(menu);
  itemOf(menu, "Include Closed")->trigger();
  EXPECT_TRUE(ws->showClosed());
  EXPECT_EQ(controls().viewOptionsSymbol(), plain);
  // Index 3 comes after Sort by, Context and Tag.
  EXPECT_EQ(itemsOf(menu).at(3), "Include Closed [x]");
  itemOf(menu, "Include Closed")->trigger();
  EXPECT_FALSE(ws->showClosed());
}

TEST_F(ToolbarTest, ThePickersCarryTheLibrarysTextsAsTheyAre) {
  // In a menu text a single "&" marks a shortcut letter, so it has to be doubled to be seen. "@&&"
  // is the telling case: shown undoubled, it would read back as "@&" below and not be found.
  const std::vector<std::string> odd = {"@a&b", "@&&", "@über", "@x y"};
  Json tasks = Json::array();
  for (std::size_t i = 0; i < odd.size(); ++i) {
    // The same text serves as context and as tag, so one library covers both pickers.
    tasks.push_back(taskJson("bbbb000" + std::to_string(i),
                             {{"contexts", {odd[i]}}, {"tags", {odd[i]}}}));
  }
  ws->setLibrary(
      engine::decodeSnapshot(orvanta::list::testing::documentOf(tasks)));
  QMenu& menu = controls().viewOptionsMenu();
  for (const char* title : {"Context", "Tag"}) {
    for (const std::string& value : odd) {
      // Refreshed in each round, since the choice triggered in the round before changed the
      // workspace.
      itemsOf(menu);
      QMenu* picker = itemOf(menu, title)->menu();
      QAction* choice = nullptr;
      for (QAction* action : picker->actions()) {
        // Shown as written: "&" is no mnemonic.
        if (action->text().replace("&&", "&") ==
            QString::fromStdString(value)) {
          choice = action;
        }
      }
      ASSERT_NE(choice, nullptr) << title << " " << value;
      choice->trigger();
      // The value set is the library's own text, without the doubling that the menu needs.
      EXPECT_EQ(std::string(title) == "Tag" ? ws->tag() : ws->context(), value);
    }
  }
}

TEST_F(ToolbarTest, TheInspectorButtonTogglesOutsideTheProjectsOverview) {
  QToolButton& button = controls().inspectorButton();
  ws->setRoute("today");
  EXPECT_TRUE(button.isEnabled());
  EXPECT_FALSE(button.isChecked());
  button.click();
  EXPECT_TRUE(ws->showInspector());
  // The button's check follows the workspace, so it also changes when the inspector is shown from
  // elsewhere, as a few lines below.
  EXPECT_TRUE(button.isChecked());
  button.click();
  EXPECT_FALSE(ws->showInspector());
  EXPECT_FALSE(button.isChecked());
  ws->setShowInspector(true);
  EXPECT_TRUE(button.isChecked());

  ws->setRoute("projects");  // closes the inspector
  EXPECT_FALSE(button.isEnabled());
  EXPECT_FALSE(button.isChecked());
  // A click on a disabled button does nothing, so the inspector must stay closed.
  button.click();
  EXPECT_FALSE(ws->showInspector());
  ws->setRoute("inbox");
  // Enabled again on leaving the overview, with no need for a click or a new window.
  EXPECT_TRUE(button.isEnabled());
}

TEST_F(ToolbarTest, TheInspectorButtonSlidesTheColumnUnlessMotionIsReduced) {
  window->resize(1240, 740);  // room for the inspector beside the sidebar
  window->show();
  ASSERT_TRUE(waitUntil([&] { return !ws->loading(); }));
  settle();
  QWidget* column = window->findChild<QWidget*>("inspector");
  QToolButton& button = controls().inspectorButton();
  // The slide on show now, moved to `ms` of its 500.
  const auto at = [&](int ms) {
    for (auto* slide :
         window->view().findChildren<QVariantAnimation*>("inspector-slide")) {
      if (slide->state() == QAbstractAnimation::Running) {
        slide->setCurrentTime(ms);
        return true;
      }
    }
    return false;
  };
  const int ideal = static_cast<int>(window->view().plan().inspectorIdeal);

  button.click();
  EXPECT_TRUE(ws->showInspector());
  EXPECT_TRUE(column->isVisible());
  // At the start of the slide the column is visible but nearly without width, so its usual minimum
  // of 250 cannot be in force yet.
  EXPECT_LT(column->width(), 50);
  ASSERT_TRUE(at(250));
  EXPECT_GT(column->width(), 50);
  EXPECT_LT(column->width(), ideal);
  ASSERT_TRUE(at(500));
  EXPECT_EQ(column->width(), ideal);
  // The minimum is back once the slide has ended, or the user could drag the column narrower than
  // it allows.
  EXPECT_EQ(column->minimumWidth(), 250);

  button.click();
  EXPECT_FALSE(ws->showInspector());
  // On the way out the column has to stay visible until the last step; hidden at once, there would
  // be nothing to see sliding.
  EXPECT_TRUE(column->isVisible());
  ASSERT_TRUE(at(250));
  EXPECT_TRUE(column->isVisible());
  ASSERT_TRUE(at(500));
  EXPECT_FALSE(column->isVisible());
  EXPECT_EQ(column->minimumWidth(), 250);

  // A change from elsewhere ends a slide where it was going.
  button.click();
  ASSERT_TRUE(at(100));
  // Set on the workspace and not by the button, in the middle of the slide in. The column must go
  // to its new state directly, and no slide may be left that would still change its width.
  ws->setShowInspector(false);
  EXPECT_FALSE(column->isVisible());
  EXPECT_FALSE(at(0));
  ws->setShowInspector(true);  // not from the button: at once
  EXPECT_FALSE(at(0));
  EXPECT_TRUE(column->isVisible());
  EXPECT_GE(column->width(), 250);

  ws->setShowInspector(false);
  ws->setReduceMotion(true);
  button.click();
  EXPECT_FALSE(at(0));
  // With reduced motion the click ends in the same state as a finished slide: visible and at least
  // 250 wide.
  EXPECT_TRUE(column->isVisible());
  EXPECT_GE(column->width(), 250);
}

TEST_F(ToolbarTest, TheSymbolsFollowThePalette) {
  // The symbol's colour where it is drawn.
  const auto ink = [](const QToolButton& button) {
    // Drawn at 64 × 64, larger than on the button, so that the strokes have fully covered pixels.
    // Edge pixels are blended and have a lower alpha, so the first one with 255 gives the pure
    // colour.
    const QImage image = button.icon().pixmap(QSize(64, 64)).toImage();
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (pixel.alpha() == 255) return pixel.rgb();
      }
    }
    // Transparent black when nothing opaque was found, which equals neither of the colours
    // expected below.
    return QRgb();
  };
  // The palette belongs to the application, so it is kept here and put back at the end for the
  // tests that follow.
  const QPalette before = QApplication::palette();
  QPalette dark = before;
  dark.setColor(QPalette::ButtonText, Qt::white);
  dark.setColor(QPalette::Text, Qt::white);
  QApplication::setPalette(dark);
  // Lets the palette change reach the buttons, whose icons are drawn anew in the new colour.
  settle();
  const QToolButton& button = controls().inspectorButton();
  EXPECT_EQ(ink(button), QColor(Qt::white).rgb());
  QPalette light = before;
  light.setColor(QPalette::ButtonText, Qt::black);
  // Switching a second time shows that the icon follows the palette and was not just coloured
  // once.
  QApplication::setPalette(light);
  settle();
  EXPECT_EQ(ink(button), QColor(Qt::black).rgb());
  QApplication::setPalette(before);
}

TEST_F(ToolbarTest, TheControlsKeepTheApplicationsFont) {
  QFont big = QApplication::font();
  big.setPointSizeF(big.pointSizeF() * 2);
  window->setFont(big);
  // Shows that the larger font did reach the window's children, so the buttons below differ from
  // it on purpose.
  EXPECT_EQ(window->view().font().pointSizeF(), big.pointSizeF());
  for (const QToolButton* button :
       {&controls().newButton(), &controls().quickFind(),
        &controls().viewOptions(), &controls().inspectorButton()}) {
    EXPECT_EQ(button->font().pointSizeF(), QApplication::font().pointSizeF());
  }
}

// ---- Over the real engine ----

TEST(LibraryWindowScreenshot, TheWindowOverTheFixtureLibrary) {
  setenv("TZ", "Europe/Berlin", 1);
  orvanta::testing::FixtureLibrary fixture;
  core::MemoryDefaults defaults;
  // The real clock, since the engine works in real time; hence the waits of up to 20 s instead of
  // steps.
  core::SystemClock clock;
  FakeWindowState windows;
  const engine::LibraryLocation location = fixture.engine().location();
  // Nothing left in flight when the workspace goes.
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  Workspace ws(location, defaults, clock,
               static_cast<engine::PairTransport&>(fixture.backend()));
  ws.setRoute("today");
  useTaskList();
  // The window as the app makes it, with its sidebar.
  LibraryParts::shared().sidebar = [](Workspace& workspace,
                                      LibraryView&) -> QWidget* {
    return new sidebar::Sidebar(workspace);
  };
  LibraryWindow window(ws, windows);
  // Taken back once the window is made, so a window made after this one would have the
  // placeholder.
  LibraryParts::shared().sidebar = nullptr;
  window.show();
  ASSERT_TRUE(
      waitUntil([&] { return !ws.loading(); }, std::chrono::seconds(20)));
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  // The end of loading is not enough for a picture: the rows and the time of the read have to be
  // there too, or the screenshot would vary from run to run.
  ASSERT_TRUE(waitUntil([&] { return !ws.lines().empty(); }));
  ASSERT_TRUE(waitUntil([&] { return ws.readsSince().has_value(); }));
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_EQ(window.size(), QSize(1060, 740));
  EXPECT_EQ(window.windowTitle(), "Today");
  orvanta::testing::saveScreenshot(window, QStringLiteral("library-window"));

  // A wider window with a task in the inspector and a change's notice.
  window.resize(1240, 740);
  // Takes the first row on show rather than a fixed id, so the fixture's content may change.
  ws.setSelected(ws.lines().front().items.front()->id);
  ws.setShowInspector(true);
  ws.setReduceMotion(true);
  // Passes the revision of the library's own history, which is the condition for the notice to
  // offer Undo, as checked after it.
  ws.showNotice("Task added", ws.library().history->storeRevision);
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_TRUE(window.findChild<QWidget*>("inspector")->isVisible());
  EXPECT_TRUE(window.findChild<QWidget*>("notice-undo")->isVisible());
  orvanta::testing::saveScreenshot(window,
                                   QStringLiteral("library-window-inspector"));
  // Ends the window's tasks while the workspace still exists; the locals are then destroyed from
  // the last to the first, the window before the workspace.
  window.close();
  LibraryParts::shared() = {};
  unsetenv("TZ");
}

// Draws `menus`, open over `window`, into one picture for a person to look
// at: a grab of the window alone leaves the popups out.
void saveWithMenus(QWidget& window, std::initializer_list<QMenu*> menus,
                   const QString& name) {
  QPixmap picture = window.grab();
  QPainter painter(&picture);
  for (QMenu* menu : menus) {
    // An open menu is a window of its own with a position on the screen, so that position is
    // brought into the window's coordinates before drawing.
    painter.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
  }
  // Painting has to end before the pixmap is handed to the label.
  painter.end();
  QLabel shown;
  shown.setPixmap(picture);
  // The picture's size is in device pixels and the label's is not: at a ratio of 2, a picture 2120
  // wide needs a label of 1060.
  shown.resize(picture.size() / picture.devicePixelRatio());
  orvanta::testing::saveScreenshot(shown, name);
}

TEST(ToolbarOverTheEngine, ResetListOrderAndTheViewOptionsMenu) {
  setenv("TZ", "Europe/Berlin", 1);
  orvanta::testing::FixtureLibrary fixture;
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  FakeWindowState windows;
  const engine::LibraryLocation location = fixture.engine().location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  Workspace ws(location, defaults, clock,
               static_cast<engine::PairTransport&>(fixture.backend()));
  ws.setRoute("today");
  // Without motion, the pictures do not catch a half-finished transition.
  ws.setReduceMotion(true);
  useTaskList();
  LibraryParts::shared().sidebar = [](Workspace& ws, LibraryView&) {
    return new ui::sidebar::Sidebar(ws);
  };
  LibraryWindow window(ws, windows);
  window.show();
  ASSERT_TRUE(
      waitUntil([&] { return !ws.loading(); }, std::chrono::seconds(20)));
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  ASSERT_FALSE(ws.lines().empty());
  QMenu& menu = window.toolbarControls().viewOptionsMenu();
  // The fixture must start without a hand-made order, or the item's appearance below would prove
  // nothing.
  ASSERT_FALSE(ws.library().hasListOrder("today"));
  EXPECT_FALSE(itemsOf(menu).contains("Reset List Order"));

  // Moved by hand: the list has its own order, which the menu resets.
  const orvanta::list::Rows rows = ws.lines().front().items;
  // With two rows or more, moving the first to the end changes the order; with one it would be no
  // move.
  ASSERT_GE(rows.size(), 2u);
  const std::optional<ordering::ListMove> move =
      ordering::listMoveToEnd(ws.library(), *rows.front(), rows, "today");
  ASSERT_TRUE(move.has_value());
  ws.saveViewOrder(*move);
  ASSERT_TRUE(waitUntil([&] { return ws.library().hasListOrder("today"); },
                        std::chrono::seconds(20)));
  // While a change saves the item is disabled, and triggering a disabled action does nothing, so
  // busy has to end first.
  ASSERT_TRUE(waitUntil([&] { return !ws.busy(); }));
  EXPECT_TRUE(itemsOf(menu).contains("Reset List Order"));
  itemOf(menu, "Reset List Order")->trigger();
  // The reset goes to the engine and comes back with the library, so the order is gone some time
  // after the trigger.
  ASSERT_TRUE(waitUntil([&] { return !ws.library().hasListOrder("today"); },
                        std::chrono::seconds(20)));
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  EXPECT_EQ(ws.notice(), "Order reset");
  ASSERT_TRUE(waitUntil([&] { return !ws.busy(); }));
  EXPECT_FALSE(itemsOf(menu).contains("Reset List Order"));
  // Keeps the capsule of the reset out of the picture taken below.
  ws.dismissNotice();

  // A context filter on: the filled symbol; the menu open with its
  // context picker.
  // One of Today's own, so that the list still shows rows.
  std::string shown;
  for (const orvanta::list::GroupRows& group : ws.lines()) {
    for (const engine::Item* item : group.items) {
      // Keeps the first context in the order of the rows; `shown` is filled once and then left
      // alone.
      if (shown.empty() && !item->contexts.empty()) shown = item->contexts[0];
    }
  }
  ASSERT_FALSE(shown.empty());
  ws.setContext(shown);
  EXPECT_EQ(window.toolbarControls().viewOptionsSymbol(),
            "line.3.horizontal.decrease.circle.fill");
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  // The filter and the filled symbol must not make the window grow, or the picture would change
  // its size.
  EXPECT_EQ(window.size(), QSize(1060, 740));
  QToolButton& button = window.toolbarControls().viewOptions();
  // Placed by hand as well: the offscreen screen is narrower than the
  // window, and a popup is kept inside its screen.
  const QPoint below = button.mapToGlobal(QPoint(0, button.height()));
  menu.popup(below);
  menu.move(below);
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  QAction* context = itemOf(menu, "Context");
  ASSERT_NE(context, nullptr);
  QMenu* picker = context->menu();
  // Marks the item Context as the current one, as it looks when its submenu is open.
  menu.setActiveAction(context);
  // To the right of its item, or to the left where the window ends.
  QPoint beside = menu.mapToGlobal(menu.actionGeometry(context).topRight());
  const int right = window.mapToGlobal(QPoint(window.width(), 0)).x();
  picker->popup(beside);
  // If the window ends at 1060 and a picker 200 wide would start at 900, it would reach 1100; its
  // right edge is then set against the left edge of the menu. Beyond the window it would be cut
  // off in the picture.
  if (beside.x() + picker->width() > right) {
    beside.setX(menu.pos().x() - picker->width());
  }
  picker->move(beside);
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  // Checked just before the picture, since opening or moving one popup may close another.
  ASSERT_TRUE(menu.isVisible());
  ASSERT_TRUE(picker->isVisible());
  saveWithMenus(window, {&menu, picker}, QStringLiteral("menus-view-options"));
  // Closed from the inside out, the picker before its menu and both before the window they stand
  // over.
  picker->close();
  menu.close();
  window.close();
  LibraryParts::shared() = {};
  unsetenv("TZ");
}

}  // namespace
}  // namespace orvanta::ui::window
