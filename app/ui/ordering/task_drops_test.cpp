// Task drags in the task list: real drags started by the lines view and run
// by a test runner that hands the drag's own mime data to the viewport, over
// a scripted library and over the real engine.
#include "ui/ordering/task_drops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDragEnterEvent>
#include <QListView>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>

#include "list/list_test_snapshot.h"
#include "ordering/drag_activity.h"
#include "ordering/drag_count.h"
#include "ordering/task_drag.h"
#include "testing/fake_transport.h"
#include "testing/fake_window_state.h"
#include "testing/json_damage.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/list/task_list.h"
#include "ui/ordering/drag_runner.h"
#include "ui/sidebar/sidebar.h"
#include "ui/window/library_window.h"
#include "workspace/workspace.h"

namespace orvanta::ui::ordering {
namespace {

namespace model = orvanta::ordering;
using Kind = orvanta::list::TaskListLine::Kind;
using orvanta::list::testing::sectionJson;
using orvanta::list::testing::taskJson;
using orvanta::testing::runTask;
using ui::list::TaskList;
using workspace::Workspace;
using Json = nlohmann::json;

// Serves both as the location's namespace and as the prefix of the settings key written in
// SetUp(), so the two have to stay the same string.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");
// The exact notice a drop of a task that changed during its drag must leave in the workspace.
constexpr char kChanged[] = "Your list changed. Start the move again.";

// Sends one drag event of `type` at `at` to `viewport`; answers whether it
// was accepted.
bool sendDrag(QWidget& viewport, QEvent::Type type, QPointF at,
              const QMimeData* data) {
  // Enter and move events take whole pixels, so a fractional place is rounded here, while the drop
  // below keeps its fraction. Events are sent synchronously, so the accept state can be read as
  // soon as sendEvent() returns.
  if (type == QEvent::DragEnter) {
    QDragEnterEvent event(at.toPoint(), Qt::MoveAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(&viewport, &event);
    return event.isAccepted();
  }
  if (type == QEvent::DragMove) {
    QDragMoveEvent event(at.toPoint(), Qt::MoveAction, data, Qt::LeftButton,
                         Qt::NoModifier);
    QCoreApplication::sendEvent(&viewport, &event);
    return event.isAccepted();
  }
  // A leave carries neither place nor data and nobody accepts it, so the answer is simply true.
  if (type == QEvent::DragLeave) {
    QDragLeaveEvent event;
    QCoreApplication::sendEvent(&viewport, &event);
    return true;
  }
  // Any other type passed in ends up as a drop.
  QDropEvent event(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&viewport, &event);
  return event.isAccepted();
}

// Presses on `at`, moves past the drag distance and lets go: the view
// starts its drag on the way.
void mouseDrag(QWidget& viewport, QPoint at) {
  // The moves end 12, 24 and 36 pixels to the right of the press; the first already exceeds Qt's
  // default start distance of 10. The drag runs inside one of these sendEvent() calls, so a test's
  // script has finished by the time this function returns.
  QTest::mousePress(&viewport, Qt::LeftButton, {}, at);
  for (int step = 1; step <= 3; ++step) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(12 * step, 0)),
                     viewport.mapToGlobal(QPointF(at)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&viewport, &move);
  }
  QTest::mouseRelease(&viewport, Qt::LeftButton, {}, at);
  QCoreApplication::processEvents();
}

// The drop targets' share of a list page over a scripted library.
class TaskDropsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake clock starts at noon on the day for which the flat list tests schedule their tasks.
    // Fixing the zone keeps that day the same on every machine, and tzset() makes the process take
    // up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    // Requests are answered from the scripted library as it stands at that moment, so a test can
    // edit its tasks mid-drag and refresh to see the change.
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
  }

  void TearDown() override {
    // The runner is global and holds references to locals of drag(), so it must not reach the next
    // test.
    setDragRunner({});
    if (ws) settle();
  }

  // Call this after filling the library, because the first refresh happens here and the list is
  // built from its result. A failed assertion in here leaves only this helper, not the test that
  // called it.
  void make(const std::string& route, int width = 800) {
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    // Both variables point into the temporary directory, so a lookup through either stays out of
    // the user's own data.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    ws->setRoute(route);
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    list = std::make_unique<TaskList>(*ws);
    list->resize(width, 600);
    list->show();
    QCoreApplication::processEvents();
  }

  // Widens the list until its rows are `width` wide.
  void rowWidth(int width) {
    // Corrects the list's width by what the row lacks, since a row can be narrower than its list.
    // If a list of 800 had rows of 760, asking for 400 would give 800 + 400 - 760 = 440. It needs
    // at least one row, and the check at the end catches a margin that changed with the width.
    const int now = rect(row(list->rowKeys().front())).width();
    list->resize(list->width() + width - now, list->height());
    QCoreApplication::processEvents();
    ASSERT_EQ(rect(row(list->rowKeys().front())).width(), width);
  }

  // Waits until the workspace neither checks nor saves. The fake clock moves 100 ms per poll,
  // because a delay measured on it would otherwise never end. Tests call this before looking at
  // the writes, which may be sent only after the drop has returned.
  void settle() {
    ASSERT_TRUE(orvanta::testing::waitUntil([&] {
      clock.advance(absl::Milliseconds(100));
      return ws->checking().empty() && !ws->busy();
    }));
    // Work can pass between the thread pool and the event loop, so both get several short turns
    // instead of one long wait.
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThreadPool::globalInstance()->waitForDone(5);
    }
  }

  QListView& view() const { return list->view(); }
  QWidget& viewport() const { return *list->view().viewport(); }
  // Looks the row up on each call, because strips that come and go with a drag change the row
  // numbers.
  QModelIndex row(const std::string& key) const {
    return list->model().index(list->model().rowOf(key), 0);
  }
  QRect rect(const QModelIndex& index) const {
    return view().visualRect(index);
  }
  // The first end line for `parent`.
  QModelIndex endLine(const std::string& parent) const {
    // An end line is recognised by its kind and by an id ending in a colon and the parent. Without
    // one the index is invalid, which the tests use to show that the strips are gone.
    const auto& lines = list->model().lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].kind == Kind::kEnd && lines[i].id.ends_with(":" + parent)) {
        return list->model().index(static_cast<int>(i), 0);
      }
    }
    return {};
  }

  // Drags the row of `key` with the mouse, as a user starts one; `script`
  // runs while the drag runs. Answers whether a drag started.
  bool drag(const std::string& key, std::function<void(QDrag&)> script) {
    // Stays false if the view never reaches the runner, as for a row that cannot be dragged. The
    // runner remains installed after this returns and refers to locals here, so a later mouse drag
    // has to come through this helper or reset the runner first.
    bool started = false;
    setDragRunner([&](QDrag& running, Qt::DropActions actions) {
      started = true;
      EXPECT_EQ(actions, Qt::MoveAction);
      // An ASSERT in the script leaves only the script; the test itself goes on after the drag.
      script(running);
      return Qt::MoveAction;
    });
    mouseDrag(viewport(), rect(row(key)).center());
    return started;
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  // Moves only when advanced, which settle() does.
  core::FakeClock clock{absl::FromUnixSeconds(1772712000)};
  orvanta::testing::FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  // Another name for the library's own record, so clearing it here clears it there.
  std::vector<Json>& writes = library.writes;
  // Declared after the settings, clock and transport it is built on, and before the list that
  // refers to it. Members are destroyed in reverse, so the list goes first and the workspace
  // second.
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<TaskList> list;
};

// Tasks in the outline: the list F holding P with its subtask S, and the
// top-level tasks A and B.
void outlineLibrary(orvanta::testing::ScriptedLibrary& library) {
  // Depth and child count are written by hand and must agree with the parent ids. Socks at depth 1
  // gives the indented row whose line is measured later, and Done appears only once closed tasks
  // are shown.
  library.sections = Json::array({sectionJson("ffffffff", "Errands", "list")});
  library.tasks = Json::array({
      taskJson(
          "pppppppp",
          {{"title", "Pack"}, {"section_id", "ffffffff"}, {"child_count", 1}}),
      taskJson("ssssssss",
               {{"title", "Socks"}, {"parent_id", "pppppppp"}, {"depth", 1}}),
      taskJson("aaaaaaaa", {{"title", "Alpha"}}),
      taskJson("bbbbbbbb", {{"title", "Bravo"}}),
      taskJson("dddddddd", {{"title", "Done"}, {"state", "DONE"}}),
  });
}

// Row keys end in the task's id, so a suffix finds the row, and the first match wins. The empty
// result for a missing row is what several tests check before they go on.
std::string keyOf(const TaskList& list, const std::string& id) {
  for (const std::string& key : list.rowKeys()) {
    if (key.ends_with(id)) return key;
  }
  return {};
}

// The accent pixels of a row of `image` in [from, to).
int accentPixels(const QImage& image, int y, int from, int to,
                 const QColor& accent) {
  // The range is cut to the image's width, but y must already lie inside it. Coordinates are image
  // pixels, so the callers count on one pixel per point.
  int count = 0;
  for (int x = std::max(0, from); x < std::min(image.width(), to); ++x) {
    const QColor pixel = image.pixelColor(x, y);
    // Each channel may differ by up to 39, so slightly blended pixels still count as accent.
    if (std::abs(pixel.red() - accent.red()) < 40 &&
        std::abs(pixel.green() - accent.green()) < 40 &&
        std::abs(pixel.blue() - accent.blue()) < 40) {
      ++count;
    }
  }
  return count;
}

TEST_F(TaskDropsTest, TheInsideZoneAndItsBadgeInATree) {
  outlineLibrary(library);
  make("outline");
  const std::string alpha = keyOf(*list, "aaaaaaaa");
  const std::string bravo = keyOf(*list, "bbbbbbbb");
  ASSERT_FALSE(bravo.empty());
  // The inside zone is the trailing 136 points, so a width of 400 leaves 264 points of the row
  // outside it.
  rowWidth(400);
  const QColor accent = viewport().palette().color(QPalette::Highlight);

  std::vector<bool> accepted;
  QImage during;
  QImage plain;
  QImage narrow;
  QRect a;
  ASSERT_TRUE(drag(bravo, [&](QDrag& running) {
    // The end strips came with the drag.
    EXPECT_TRUE(endLine("ffffffff").isValid());
    a = rect(row(alpha));
    const QMimeData* data = running.mimeData();
    // QRect::right() is the last pixel inside, hence the added 1. At 100 points from the edge the
    // pointer is within the 136 of the zone, even though it is close to the top of the row.
    const QPointF inside(a.right() + 1 - 100, a.top() + 4);
    accepted.push_back(sendDrag(viewport(), QEvent::DragEnter, inside, data));
    accepted.push_back(sendDrag(viewport(), QEvent::DragMove, inside, data));
    during = viewport().grab().toImage();
    // 150 points from the edge, exactly at half the height: after.
    accepted.push_back(sendDrag(
        viewport(), QEvent::DragMove,
        QPointF(a.right() + 1 - 150, a.top() + a.height() / 2.0), data));
    // The leave ends the hover but not the drag, so the next picture shows the badge without its
    // highlight.
    sendDrag(viewport(), QEvent::DragLeave, {}, data);
    plain = viewport().grab().toImage();
    // Narrows the rows while the drag still runs, since badges are shown only then.
    rowWidth(200);
    narrow = viewport().grab().toImage();
    rowWidth(400);
  }));
  EXPECT_THAT(accepted, ::testing::Each(true));
  // Measured along the middle of Alpha's row. Of the 100 columns checked in the zone more than 60
  // must be accent, which leaves room for the label, and left of the zone fewer than 10 may be.
  const int y = a.center().y();
  // Filled with the accent in the trailing 136 points while over the zone.
  EXPECT_GT(accentPixels(during, y, a.right() - 120, a.right() - 20, accent),
            60);
  EXPECT_LT(accentPixels(during, y, a.left() + 10, a.right() - 150, accent),
            10);
  EXPECT_EQ(accentPixels(plain, y, a.right() - 120, a.right() - 20, accent), 0);
  // Unhovered the badge still stands in the zone; a row 200 points wide has
  // none: its trailing half stays blank.
  const auto marks = [&](const QImage& image, int from, int to) {
    // Takes one pixel near the top of the row as the background and counts whatever differs from
    // it, so the check needs no knowledge of the badge's colours.
    const QColor blank = image.pixelColor(from, a.top() + 1);
    int count = 0;
    for (int py = a.top() + 3; py < a.bottom() - 3; ++py) {
      for (int px = from; px < to; ++px) {
        if (image.pixelColor(px, py) != blank) ++count;
      }
    }
    return count;
  };
  EXPECT_GT(marks(plain, a.right() - 130, a.right() - 5), 50);
  // In the narrow picture this covers x 110 to 198 of the 200 points, just short of the row's end.
  EXPECT_EQ(marks(narrow, a.left() + 110, a.left() + 198), 0);
  // The drag is over once drag() returns, and both its record and its end strips must have gone
  // with it.
  EXPECT_FALSE(model::TaskDragActivity::shared().drag().has_value());
  EXPECT_FALSE(endLine("ffffffff").isValid());
}

TEST_F(TaskDropsTest, DroppingInsideAndAfterSendsThePlacement) {
  outlineLibrary(library);
  make("outline");
  rowWidth(400);
  const std::string alpha = keyOf(*list, "aaaaaaaa");
  // Both places are in the upper fifth of Alpha's row and differ only in distance from the right
  // edge. At 100 the point lies in the 136-point zone, so the task goes inside Alpha, last among
  // its children. At 150 it is outside, and the upper half means before Alpha at the root.
  const struct {
    int fromRight;
    double height;  // share of the row's height
    const char* body;
  } cases[] = {
      {100, 0.2,
       R"({"placement":{"parent_id":"aaaaaaaa","before_id":null,
           "store_revision":"s1"}})"},
      {150, 0.2,
       R"({"placement":{"parent_id":"root","before_id":"aaaaaaaa",
           "store_revision":"s1"}})"},
  };
  for (const auto& c : cases) {
    // Each case expects exactly one write, so the previous one must not remain.
    writes.clear();
    ASSERT_TRUE(drag(keyOf(*list, "bbbbbbbb"), [&](QDrag& running) {
      const QRect a = rect(row(alpha));
      const QPointF at(a.right() + 1 - c.fromRight,
                       a.top() + a.height() * c.height);
      ASSERT_TRUE(
          sendDrag(viewport(), QEvent::DragEnter, at, running.mimeData()));
      ASSERT_TRUE(
          sendDrag(viewport(), QEvent::DragMove, at, running.mimeData()));
      EXPECT_TRUE(sendDrag(viewport(), QEvent::Drop, at, running.mimeData()));
    }));
    // The change is saved after the drop event returns, so the write can be checked only once the
    // workspace is quiet.
    settle();
    ASSERT_EQ(writes.size(), 1u) << c.fromRight;
    EXPECT_EQ(writes[0]["path"], "/api/v1/tasks/bbbbbbbb");
    EXPECT_EQ(writes[0]["method"], "PATCH");
    EXPECT_EQ(writes[0]["body"], Json::parse(c.body));
  }
}

TEST_F(TaskDropsTest, AStaleDropInAFlatListIsRefusedAndForeignDropsIgnored) {
  library.tasks = Json::array({
      taskJson("aaaaaaaa", {{"title", "Alpha"}, {"scheduled", "2026-03-05"}}),
      taskJson("bbbbbbbb", {{"title", "Bravo"}, {"scheduled", "2026-03-05"}}),
  });
  make("today");
  const std::string alpha = keyOf(*list, "aaaaaaaa");
  const std::string bravo = keyOf(*list, "bbbbbbbb");
  ASSERT_FALSE(alpha.empty());

  // Alpha's title is edited during the drag: the content part changes.
  ASSERT_TRUE(drag(alpha, [&](QDrag& running) {
    // Four points below the centre puts the pointer in the lower half of Bravo's row.
    const QPointF at = rect(row(bravo)).center() + QPointF(0, 4);
    ASSERT_TRUE(
        sendDrag(viewport(), QEvent::DragEnter, at, running.mimeData()));
    ASSERT_TRUE(sendDrag(viewport(), QEvent::DragMove, at, running.mimeData()));
    // Both revisions change, the task's and the library's, and the refresh makes the workspace see
    // them while the dragged payload still carries the old ones.
    library.tasks[0]["revision"] = "v1.edited.b.c";
    library.revision = "s2";
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    EXPECT_FALSE(
        sendDrag(viewport(), QEvent::DragMove, at, running.mimeData()));
    // The drop is accepted as an event although the move before it was refused. The outcome shows
    // in the notice and in the missing write, not in the event.
    EXPECT_TRUE(sendDrag(viewport(), QEvent::Drop, at, running.mimeData()));
  }));
  settle();
  EXPECT_EQ(ws->notice(), kChanged);
  EXPECT_TRUE(writes.empty());
  ws->dismissNotice();
  // Counted after the first part has settled, so any later request would come from the second
  // drag.
  const std::size_t requests = transport.requests().size();

  // From elsewhere: the same bytes in mime data of their own.
  ASSERT_TRUE(drag(keyOf(*list, "bbbbbbbb"), [&](QDrag& running) {
    const QPointF at = rect(row(keyOf(*list, "aaaaaaaa"))).center();
    // Holds the same bytes in another object. It has to be refused all the same, so the content
    // alone does not make a drag the view's own.
    QMimeData copy;
    copy.setData(model::kTaskOrderMimeType,
                 running.mimeData()->data(model::kTaskOrderMimeType));
    EXPECT_FALSE(sendDrag(viewport(), QEvent::DragEnter, at, &copy));
    EXPECT_FALSE(sendDrag(viewport(), QEvent::Drop, at, &copy));
    // Two transfer objects in the drag's own data.
    const QByteArray one = running.mimeData()->data(model::kTaskOrderMimeType);
    // Changes the data inside the running drag's own object. The enter is still accepted, while
    // the array of two gives the drop no single payload to act on.
    running.mimeData()->setData(model::kTaskOrderMimeType,
                                "[" + one + "," + one + "]");
    // The offer follows the recorded drag; the drop decodes no one payload.
    EXPECT_TRUE(
        sendDrag(viewport(), QEvent::DragEnter, at, running.mimeData()));
    EXPECT_FALSE(sendDrag(viewport(), QEvent::Drop, at, running.mimeData()));
  }));
  settle();
  // Compares all requests, not only writes, so a refused drop may not even cause a read.
  EXPECT_EQ(transport.requests().size(), requests);
  EXPECT_EQ(ws->notice(), std::nullopt);
}

TEST_F(TaskDropsTest, TheEndStripPlacesTheTaskLastUnlessBusy) {
  outlineLibrary(library);
  make("outline");
  const std::string alpha = keyOf(*list, "aaaaaaaa");
  ASSERT_TRUE(drag(alpha, [&](QDrag& running) {
    const QModelIndex strip = endLine("ffffffff");
    ASSERT_TRUE(strip.isValid());
    // The strip has to be at least 44 points high to be an easy target.
    EXPECT_GE(rect(strip).height(), 44);
    EXPECT_EQ(strip.data(Qt::AccessibleDescriptionRole).toString(),
              "Drop a task here to move it to the end of this destination");
    EXPECT_EQ(strip.data(Qt::DisplayRole).toString(),
              "Move to end of \u201cErrands\u201d");
    const QPointF at = rect(strip).center();
    ASSERT_TRUE(
        sendDrag(viewport(), QEvent::DragEnter, at, running.mimeData()));
    // While a change saves the strip takes nothing.
    ws->setBusy(true);
    EXPECT_FALSE(
        sendDrag(viewport(), QEvent::DragMove, at, running.mimeData()));
    ws->setBusy(false);
    ASSERT_TRUE(sendDrag(viewport(), QEvent::DragMove, at, running.mimeData()));
    // Turns busy after a move was accepted, which shows that the drop asks again and does not rely
    // on the last move's answer.
    ws->setBusy(true);
    EXPECT_FALSE(sendDrag(viewport(), QEvent::Drop, at, running.mimeData()));
    ws->setBusy(false);
  }));
  settle();
  EXPECT_TRUE(writes.empty());
  // The same drag without the busy state goes through, so nothing else about the place or the task
  // caused the refusals.
  ASSERT_TRUE(drag(alpha, [&](QDrag& running) {
    const QPointF at = rect(endLine("ffffffff")).center();
    ASSERT_TRUE(
        sendDrag(viewport(), QEvent::DragEnter, at, running.mimeData()));
    ASSERT_TRUE(sendDrag(viewport(), QEvent::DragMove, at, running.mimeData()));
    EXPECT_TRUE(sendDrag(viewport(), QEvent::Drop, at, running.mimeData()));
  }));
  settle();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["path"], "/api/v1/tasks/aaaaaaaa");
  // A null before_id with the section as parent means the end of that section.
  EXPECT_EQ(writes[0]["body"], Json::parse(R"({"placement":{
      "parent_id":"ffffffff","before_id":null,"store_revision":"s1"}})"));
}

TEST_F(TaskDropsTest, TheDefaultRunnerLeavesNoRecordAndADoneRowNoDrag) {
  outlineLibrary(library);
  make("outline");
  // Done tasks are hidden in the outline until this is switched on, and the row has to exist for
  // its refusal to mean anything.
  ws->setShowClosed(true);
  QCoreApplication::processEvents();
  const std::string done = keyOf(*list, "dddddddd");
  ASSERT_FALSE(done.empty());
  // The runner is never reached, so the empty script does not matter.
  EXPECT_FALSE(drag(done, [](QDrag&) {}));

  // The real runner: offscreen, exec() returns at once.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    GTEST_SKIP() << "exec() waits for the pointer on a real display";
  }
  // The count is compared with its earlier value, because other tests in the same process may have
  // started drags.
  const std::uint64_t drags = model::dragCount();
  // An empty runner brings back the default one, which calls exec() on the drag.
  setDragRunner({});
  const QPoint at = rect(row(keyOf(*list, "aaaaaaaa"))).center();
  mouseDrag(viewport(), at);
  EXPECT_EQ(model::dragCount(), drags + 1);
  EXPECT_FALSE(model::TaskDragActivity::shared().drag().has_value());
  EXPECT_FALSE(endLine("ffffffff").isValid());
}

TEST_F(TaskDropsTest, TheLineBeforeASubtaskInATree) {
  outlineLibrary(library);
  make("outline");
  rowWidth(400);
  const std::string socks = keyOf(*list, "ssssssss");
  ASSERT_FALSE(socks.empty());
  const QColor accent = viewport().palette().color(QPalette::Highlight);
  QImage image;
  QRect s;
  ASSERT_TRUE(drag(keyOf(*list, "bbbbbbbb"), [&](QDrag& running) {
    s = rect(row(socks));
    // Three points below the top and 30 from the left: the upper half of the row, far from the
    // inside zone, so the landing is before Socks.
    const QPointF at(s.left() + 30, s.top() + 3);
    ASSERT_TRUE(
        sendDrag(viewport(), QEvent::DragEnter, at, running.mimeData()));
    ASSERT_TRUE(sendDrag(viewport(), QEvent::DragMove, at, running.mimeData()));
    // Grabs the row alone, so y 0 in the image is the top of the row and x 0 its left edge.
    image = viewport().grab(s).toImage();
  }));
  // The 2-point bar in the top part of the row, from depth × 20 + 6 = 26.
  int barRow = -1;
  // Finds the bar without fixing its exact height: the first of the top 14 pixel rows with more
  // than 150 accent pixels among the 170 checked.
  for (int y = 0; y < 14 && barRow < 0; ++y) {
    if (accentPixels(image, y, 30, 200, accent) > 150) barRow = y;
  }
  ASSERT_GE(barRow, 0) << "no accent bar at the top edge";
  // The bar begins at 26, so columns 0 to 21 must be free of accent, and at least 4 of the 5
  // columns from 27 to 31 must have it.
  EXPECT_EQ(accentPixels(image, barRow, 0, 22, accent), 0);
  EXPECT_GT(accentPixels(image, barRow, 27, 32, accent), 3);
  // The label stands at the right of the bar, in the accent colour.
  int label = 0;
  for (int y = 0; y < 16; ++y) {
    // In a row 400 wide this is x 240 to 264, the strip just before the inside zone begins.
    label += accentPixels(image, y, s.width() - 160, s.width() - 136, accent);
  }
  EXPECT_GT(label, 0);
  // Nothing at the bottom edge.
  EXPECT_EQ(accentPixels(image, s.height() - 4, 30, 200, accent), 0);
}

TEST_F(TaskDropsTest, DamagedPayloadsOfTheRunningDragSendNothing) {
  outlineLibrary(library);
  make("outline");
  const std::string alpha = keyOf(*list, "aaaaaaaa");
  // A fixed seed makes the same damage on every run, so a failure can be repeated.
  std::mt19937 random(79);
  int rounds = 0;
  ASSERT_TRUE(drag(keyOf(*list, "bbbbbbbb"), [&](QDrag& running) {
    QMimeData& data = *running.mimeData();
    const QByteArray good = data.data(model::kTaskOrderMimeType);
    // One place for each way to land: the middle of a row, its inside zone 40 points from the
    // edge, and an end strip.
    const std::vector<QPointF> places = {
        rect(row(alpha)).center(),
        QPointF(rect(row(alpha)).right() - 40, rect(row(alpha)).top() + 3),
        rect(endLine("ffffffff")).center()};
    for (int round = 0; round < 300; ++round, ++rounds) {
      // Starts from the undamaged bytes each round, so damage does not add up until nothing can be
      // parsed.
      Json document = Json::parse(good.toStdString());
      orvanta::testing::damageJson(document, random);
      QByteArray bytes = QByteArray::fromStdString(document.dump());
      // The round's remainder by 3 picks the kind of damage. All rounds change the JSON; remainder
      // 1 also cuts the bytes to a shorter length, which can be zero, and remainder 2 also alters
      // one byte. The XOR value runs from 1 to 255, so that byte does change.
      if (round % 3 == 1 && !bytes.isEmpty()) {
        bytes.truncate(static_cast<qsizetype>(random() % bytes.size()));
      } else if (round % 3 == 2 && !bytes.isEmpty()) {
        bytes[static_cast<qsizetype>(random() % bytes.size())] ^=
            static_cast<char>(1 + random() % 255);
      }
      data.setData(model::kTaskOrderMimeType, bytes);
      // Uses the same remainder, so rounds with altered JSON alone go to the row's middle, cut
      // ones to the inside zone and those with an altered byte to the strip.
      const QPointF at = places[static_cast<std::size_t>(round) % 3];
      sendDrag(viewport(), QEvent::DragEnter, at, &data);
      sendDrag(viewport(), QEvent::DragMove, at, &data);
      sendDrag(viewport(), QEvent::Drop, at, &data);
    }
  }));
  settle();
  EXPECT_EQ(rounds, 300);
  // Only a payload that still names the dragged task as it is (a changed
  // location part of its revision is one) may move it; nothing else moves.
  for (const Json& write : writes) {
    const std::string path = write["path"];
    if (path.starts_with("/api/v1/tasks")) {
      EXPECT_EQ(path, "/api/v1/tasks/bbbbbbbb");
    }
  }
}

TEST_F(TaskDropsTest, TheReorderActionsOfARowsAccessibleCell) {
  library.tasks = Json::array({
      taskJson("aaaaaaaa", {{"title", "Alpha"}, {"scheduled", "2026-03-05"}}),
      taskJson("bbbbbbbb", {{"title", "Bravo"}, {"scheduled", "2026-03-05"}}),
      taskJson("cccccccc", {{"title", "Charlie"}, {"scheduled", "2026-03-05"}}),
      taskJson(
          "dddddddd",
          {{"title", "Done"}, {"state", "DONE"}, {"scheduled", "2026-03-05"}}),
  });
  make("today");
  QAccessibleInterface* lines = QAccessible::queryAccessibleInterface(&view());
  ASSERT_NE(lines, nullptr);
  const auto reorders = [&](const std::string& id) {
    // Keeps only the names that reorder, since a cell may offer other actions too.
    QStringList found;
    QAccessibleInterface* cell =
        lines->child(list->model().rowOf(keyOf(*list, id)));
    // A missing cell gives a list with one odd entry, so it cannot pass for a row that offers no
    // actions.
    if (cell == nullptr) return QStringList{QStringLiteral("no cell")};
    for (const QString& name : cell->actionInterface()->actionNames()) {
      if (name.startsWith("Move") || name == "Indent" || name == "Outdent") {
        found << name;
      }
    }
    return found;
  };
  // Alpha stands first and has nothing above it, so Move Up is absent; Bravo in the middle has all
  // three.
  EXPECT_THAT(reorders("aaaaaaaa"),
              ::testing::ElementsAre("Move Down", "Move to End"));
  EXPECT_THAT(reorders("bbbbbbbb"),
              ::testing::ElementsAre("Move Up", "Move Down", "Move to End"));
  // Running one saves the view's order through the workspace.
  lines->child(list->model().rowOf(keyOf(*list, "aaaaaaaa")))
      ->actionInterface()
      ->doAction(QStringLiteral("Move to End"));
  settle();
  // A flat list saves the order of the view as a whole, not a placement of one task. With Alpha
  // sent to the end, Bravo leads the list.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["path"], "/api/v1/views/today/order");
  EXPECT_EQ(writes[0]["body"]["task_ids"].front(), "bbbbbbbb");

  // A done row of the outline offers none.
  list.reset();
  transport.drain();
  ws.reset();
  outlineLibrary(library);
  make("outline");
  ws->setShowClosed(true);
  QCoreApplication::processEvents();
  // The earlier interface belonged to the view that was just destroyed, so it has to be asked for
  // again.
  lines = QAccessible::queryAccessibleInterface(&view());
  ASSERT_FALSE(keyOf(*list, "dddddddd").empty());
  EXPECT_THAT(reorders("dddddddd"), ::testing::IsEmpty());
  // An open row of the same outline does have actions, so the empty result above comes from the
  // task being done.
  EXPECT_FALSE(reorders("aaaaaaaa").isEmpty());
}

TEST_F(TaskDropsTest, TheInsideBadgeIsAnAccessibleChildOfItsCell) {
  outlineLibrary(library);
  make("outline");
  rowWidth(400);
  const std::string alpha = keyOf(*list, "aaaaaaaa");
  const std::string bravo = keyOf(*list, "bbbbbbbb");
  QAccessibleInterface* lines = QAccessible::queryAccessibleInterface(&view());
  ASSERT_NE(lines, nullptr);
  // Reads lines by reference and looks the row up each time, so it follows both a renewed
  // interface and shifted row numbers.
  const auto cellOf = [&](const std::string& key) {
    return lines->child(list->model().rowOf(key));
  };
  ASSERT_NE(cellOf(alpha), nullptr);
  // Before the drag the cell has no child, which ties the badge to the running drag.
  EXPECT_EQ(cellOf(alpha)->childCount(), 0);

  ASSERT_TRUE(drag(bravo, [&](QDrag&) {
    // The drag's lines came in: ask for the cells again.
    lines = QAccessible::queryAccessibleInterface(&view());
    QAccessibleInterface* cell = cellOf(alpha);
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->childCount(), 1);
    QAccessibleInterface* badge = cell->child(0);
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(QAccessible::Name),
              QString::fromUtf8("Move into “Alpha” as a subtask"));
    EXPECT_EQ(badge->text(QAccessible::UserText), "inside-target");
    EXPECT_EQ(badge->role(), QAccessible::StaticText);
    EXPECT_EQ(badge->parent(), cell);
    EXPECT_EQ(cell->indexOfChild(badge), 0);
    // The zone at the row's trailing end: 136 of its 400 points.
    const QRect row = cell->rect();
    // The accessible rectangle has to match the painted zone: 136 wide, as high as the row and
    // flush with its right edge.
    EXPECT_EQ(badge->rect().width(), 136);
    EXPECT_EQ(badge->rect().right(), row.right());
    EXPECT_EQ(badge->rect().height(), row.height());
    // A point lookup has to agree with that rectangle: the badge's centre finds the badge, and a
    // point 5 from the row's left finds nothing.
    EXPECT_EQ(
        cell->childAt(badge->rect().center().x(), badge->rect().center().y()),
        badge);
    EXPECT_EQ(cell->childAt(row.left() + 5, row.center().y()), nullptr);
    // The dragged task cannot go inside itself.
    EXPECT_EQ(cellOf(bravo)->childCount(), 0);
  }));
  lines = QAccessible::queryAccessibleInterface(&view());
  EXPECT_EQ(cellOf(alpha)->childCount(), 0);
}

TEST_F(TaskDropsTest, MovesOverTheListReportTheActivePhase) {
  outlineLibrary(library);
  make("outline");
  const std::string alpha = keyOf(*list, "aaaaaaaa");
  model::TaskDragActivity& activity = model::TaskDragActivity::shared();
  std::optional<model::TaskDragActivity::Session> session;
  std::vector<std::string> restored;
  ASSERT_TRUE(drag(keyOf(*list, "bbbbbbbb"), [&](QDrag& running) {
    // Kept for comparison, because a report has to restore this very session and not begin
    // another.
    session = activity.session();
    ASSERT_TRUE(session.has_value());
    const QPointF at = rect(row(alpha)).center();
    // Qt sends the moves to the widget that took the enter.
    sendDrag(viewport(), QEvent::DragEnter, at, running.mimeData());
    // Each way the drag tells it moves: a move over the list, and the
    // platform's change of target.
    const std::function<void()> moves[] = {
        [&] { sendDrag(viewport(), QEvent::DragMove, at, running.mimeData()); },
        [&] { emit running.targetChanged(&viewport()); },
    };
    for (const auto& move : moves) {
      // Cleared meanwhile (another window's report, say): an active
      // report of the running drag records it again.
      activity.setSession(std::nullopt);
      activity.setDrag(std::nullopt);
      move();
      // Records a word instead of stopping, so a failure shows which of the two ways did not
      // restore the drag.
      restored.push_back(activity.drag().has_value() ? activity.drag()->id
                                                     : "none");
      EXPECT_EQ(activity.session(), session);
    }
  }));
  EXPECT_THAT(restored, ::testing::ElementsAre("bbbbbbbb", "bbbbbbbb"));
  EXPECT_FALSE(activity.drag().has_value());
  EXPECT_FALSE(activity.session().has_value());
}

TEST_F(TaskDropsTest, ADragNearThePagesEdgesScrollsThePage) {
  Json tasks = Json::array();
  // Ids run from a0000000 to a0000039: eight characters, plus one for the terminating null.
  for (int i = 0; i < 40; ++i) {
    char id[9];
    std::snprintf(id, sizeof id, "a%07d", i);
    tasks.push_back(taskJson(id, {{"title", "Task " + std::to_string(i)}}));
  }
  library.tasks = tasks;
  make("outline");
  // A list this low cannot show 40 rows, so the page has to scroll. The check of more than 200
  // below makes sure there is room for the steps.
  list->resize(800, 320);
  QCoreApplication::processEvents();
  QScrollBar& bar = *list->page().verticalScrollBar();
  QWidget& page = *list->page().viewport();
  ASSERT_GT(bar.maximum(), 200);
  ASSERT_EQ(bar.value(), 0);
  // Points of the page's viewport, as the lines' viewport has them now.
  const auto atPage = [&](int x, int y) {
    // Converted on each call, because the lines move under the page while it scrolls, and one page
    // point then means another point of the lines' viewport.
    return QPointF(viewport().mapFrom(&page, QPoint(x, y)));
  };
  std::vector<int> values;
  std::string hoveredAfterScroll;
  ASSERT_TRUE(drag(keyOf(*list, "a0000000"), [&](QDrag& running) {
    const QMimeData* data = running.mimeData();
    const int x = page.width() / 2;
    // The enter is in the middle of the page, and entering does not start a scroll, so the first
    // value must be 0.
    sendDrag(viewport(), QEvent::DragEnter, atPage(x, page.height() / 2), data);
    values.push_back(bar.value());
    // Near the bottom edge: down, at once and again on the next moves.
    sendDrag(viewport(), QEvent::DragMove, atPage(x, page.height() - 4), data);
    values.push_back(bar.value());
    // These moves stay in the same zone and only renew the pointer's place; further steps come
    // from the timer. It may not have fired yet, so the later check allows an equal value.
    for (int i = 0; i < 5; ++i) {
      sendDrag(viewport(), QEvent::DragMove, atPage(x, page.height() - 4 - i),
               data);
    }
    values.push_back(bar.value());
    // In the middle it holds still, also once its timer had time to run.
    sendDrag(viewport(), QEvent::DragMove, atPage(x, page.height() / 2), data);
    const int still = bar.value();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.value(), still);
    // Near the top edge: up.
    sendDrag(viewport(), QEvent::DragMove, atPage(x, 3), data);
    values.push_back(bar.value());
    sendDrag(viewport(), QEvent::DragLeave, {}, data);
  }));
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], 0);
  EXPECT_GT(values[1], values[0]);
  EXPECT_GE(values[2], values[1]);
  EXPECT_LT(values[3], values[2]);
}

// ---- Over the real engine ----

TEST(TaskDropsOverEngineTest, DroppingBeforeTheFirstTaskReordersTheList) {
  orvanta::testing::RealEngine engine;
  // One JSON object per line. The three tasks share a section and are written in the order A, B,
  // C, which the drag has to change.
  engine.writeLibrary(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"c0000001\",\"title\":\"Errands\"}\n"
      "{\"type\":\"task\",\"id\":\"0000000a\",\"parent\":\"c0000001\","
      "\"state\":\"TODO\",\"title\":\"A\"}\n"
      "{\"type\":\"task\",\"id\":\"0000000b\",\"parent\":\"c0000001\","
      "\"state\":\"TODO\",\"title\":\"B\"}\n"
      "{\"type\":\"task\",\"id\":\"0000000c\",\"parent\":\"c0000001\","
      "\"state\":\"TODO\",\"title\":\"C\"}\n");
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  const engine::LibraryLocation location = engine.location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  Workspace ws(location, defaults, clock, engine.backend());
  ws.setRoute("outline");
  // The engine does its work in real time, so the waits here are long and no fake clock is
  // advanced for them.
  constexpr auto kWait = std::chrono::seconds(20);
  ASSERT_TRUE(runTask(ws.refresh(false, false), kWait))
      << ws.error().value_or("");
  TaskList list(ws);
  list.resize(800, 600);
  list.show();
  QCoreApplication::processEvents();
  const auto keyFor = [&](const std::string& id) { return keyOf(list, id); };
  const auto index = [&](const std::string& id) {
    return list.model().index(list.model().rowOf(keyFor(id)), 0);
  };
  QWidget& viewport = *list.view().viewport();
  bool dropped = false;
  setDragRunner([&](QDrag& running, Qt::DropActions) {
    const QRect a = list.view().visualRect(index("0000000a"));
    // A quarter of the way down and 40 from the left: the upper half, outside the inside zone,
    // which means before A.
    const QPointF at(a.left() + 40, a.top() + a.height() * 0.25);
    EXPECT_TRUE(sendDrag(viewport, QEvent::DragEnter, at, running.mimeData()));
    EXPECT_TRUE(sendDrag(viewport, QEvent::DragMove, at, running.mimeData()));
    dropped = sendDrag(viewport, QEvent::Drop, at, running.mimeData());
    return Qt::MoveAction;
  });
  const QPoint at = list.view().visualRect(index("0000000c")).center();
  mouseDrag(viewport, at);
  // There is no fixture to do this here, and the runner refers to locals of this test.
  setDragRunner({});
  ASSERT_TRUE(dropped);
  ASSERT_TRUE(orvanta::testing::waitUntil([&] { return !ws.busy(); }, kWait));
  // Reads the library back from the engine, so the order checked below is the stored one and not
  // merely what the list shows.
  ASSERT_TRUE(runTask(ws.refresh(false, false), kWait));
  EXPECT_FALSE(ws.error().has_value()) << *ws.error();
  std::vector<std::string> order;
  // Collects the titles of this section in library order; C dropped before A gives C, A, B.
  for (const engine::Item& item : ws.library().items()) {
    if (item.sectionId == "c0000001") order.push_back(item.title);
  }
  EXPECT_THAT(order, ::testing::ElementsAre("C", "A", "B"));
}

TEST(TaskDropsOverEngineTest, ThePictureOfADragInTheWindow) {
  orvanta::testing::FixtureLibrary fixture;
  // The window takes its list and sidebar from this shared table, so it has to be filled before
  // the window is made. It is emptied again at the end for the tests that follow.
  window::LibraryParts::shared().taskList = ui::list::makeTaskList;
  window::LibraryParts::shared().sidebar = [](Workspace& workspace,
                                              window::LibraryView&) {
    return new sidebar::Sidebar(workspace);
  };
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  orvanta::testing::FakeWindowState windows;
  const engine::LibraryLocation location = fixture.engine().location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  auto ws = std::make_unique<Workspace>(
      location, defaults, clock,
      static_cast<engine::PairTransport&>(fixture.engine().backend()));
  ws->setReduceMotion(true);
  // The kitchen project: its tasks, with end strips for it.
  ws->setRoute("folder:a0000003");
  auto window = std::make_unique<window::LibraryWindow>(*ws, windows);
  window->show();
  // Loading must have ended and a first read must have happened; the end of loading alone could
  // also be the state before it began.
  ASSERT_TRUE(orvanta::testing::waitUntil(
      [&] { return !ws->loading() && ws->readsSince().has_value(); },
      std::chrono::seconds(20)));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  auto* list = window->findChild<TaskList*>(QStringLiteral("task-list"));
  ASSERT_NE(list, nullptr);
  // The last row is dragged over the first, so there have to be two different ones.
  ASSERT_GE(list->rowKeys().size(), 2u);
  QWidget& viewport = *list->view().viewport();
  const auto index = [&](const std::string& key) {
    return list->model().index(list->model().rowOf(key), 0);
  };
  const std::string first = list->rowKeys()[0];
  const std::string last = list->rowKeys().back();
  bool pictured = false;
  setDragRunner([&](QDrag& running, Qt::DropActions) {
    // Hovering the lower half of the first row, left of its zone.
    const QRect r = list->view().visualRect(index(first));
    const QPointF at(r.left() + 60, r.bottom() - 3);
    EXPECT_TRUE(sendDrag(viewport, QEvent::DragEnter, at, running.mimeData()));
    EXPECT_TRUE(sendDrag(viewport, QEvent::DragMove, at, running.mimeData()));
    // Lets the repaint asked for by the hover happen before the picture is taken.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // The helper answers with an empty result when it saved nothing, and that fails the test.
    pictured = !orvanta::testing::saveScreenshot(
                    *window, QStringLiteral("task-drop-targets"))
                    .isEmpty();
    sendDrag(viewport, QEvent::DragLeave, {}, running.mimeData());
    // Nothing was dropped, so the runner reports that no action was taken.
    return Qt::IgnoreAction;
  });
  const QPoint at = list->view().visualRect(index(last)).center();
  mouseDrag(viewport, at);
  setDragRunner({});
  EXPECT_TRUE(pictured);
  window->close();
  // Events and pool work still under way may use the window or the workspace, so they finish
  // before either is destroyed. The window goes first, because it refers to the workspace.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  QThreadPool::globalInstance()->waitForDone();
  window.reset();
  ws.reset();
  window::LibraryParts::shared() = {};
}

}  // namespace
}  // namespace orvanta::ui::ordering
