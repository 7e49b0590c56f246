// The task list page: its keys, cursor, folding and empty states over a
// scripted library, and the page in the window over the real engine.
#include "ui/list/task_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGraphicsEffect>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QWheelEvent>
#include <cstdlib>
#include <ctime>

#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/fake_window_state.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/list/row_accessible.h"
#include "ui/sidebar/sidebar.h"
#include "ui/window/library_view.h"
#include "ui/window/library_window.h"
#include "workspace/workspace.h"

namespace orvanta::ui::list {
namespace {

using orvanta::list::testing::taskJson;
using orvanta::testing::FakeTransport;
using orvanta::testing::runTask;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using workspace::Workspace;
using Json = nlohmann::json;

// Serves both as the location's libraryNamespace and as the prefix of the defaults key set in
// SetUp. The two have to match, or the flag stored there belongs to another library than the one
// the workspace opens.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// Runs a real Workspace and a real TaskList over a scripted library, a fake clock and in-memory
// defaults. A test fills `tasks` first, then calls make(), drives the list with key() or the
// workspace's setters, and reads back rowKeys(), the labels by object name, or the requests
// gathered in `writes`. Requests run asynchronously, so a test calls settle() before it claims
// that nothing was sent.
class TaskListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Which group a task falls in depends on the local day, so the zone is pinned before any
    // workspace exists. tzset() makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    // Marks the checklist migration as done for this namespace, so that no migration adds requests
    // of its own to the ones a test counts.
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    // The library is asked afresh for every request, so tasks or views that a test changes after
    // make() show up at the next refresh. The lambda holds `this`, which is fine because the
    // transport is a member of the same fixture.
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
  }

  // No read of the workspace may outlive the test.
  void TearDown() override {
    // `ws` is null when make() was not called, or when the test reset it itself, as the reorder
    // test does at the end of each case.
    if (ws) settle();
  }

  // Opens the workspace on `route` and shows a list over it. The route is set and the first
  // refresh awaited before the TaskList is built, so the list starts out with its lines. The tasks
  // must therefore be in place before the call. A failed ASSERT here returns from make() alone;
  // the calling test carries on.
  void make(const std::string& route) {
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    // Both variables lead to the temporary directory, which keeps anything looked up through them
    // out of the user's own data.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    ws->setRoute(route);
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    list = std::make_unique<TaskList>(*ws);
    list->resize(800, 600);
    list->show();
    // The keys act only while the list has focus: under a real display
    // that needs an active window.
    list->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(list.get()));
    QCoreApplication::processEvents();
  }

  // Sends one key press and release to the inner view, not to the TaskList itself. Focus is taken
  // again each time because a click or a sheet in between may have moved it, and the events are
  // run so that the queued rebuild is done before the caller looks.
  void key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    list->view().setFocus();
    QTest::keyClick(&list->view(), static_cast<Qt::Key>(code), modifiers);
    QCoreApplication::processEvents();
  }

  // Lets the workspace's requests run to their end.
  void settle() {
    // The fake clock stands still unless a test moves it, so each poll advances it by 100 ms; work
    // that waits on a delay of that clock would otherwise never come due.
    ASSERT_TRUE(orvanta::testing::waitUntil([&] {
      clock.advance(absl::Milliseconds(100));
      return ws->checking().empty() && !ws->busy();
    }));
    // Reads started by a route change set no flag: wait until no request
    // has come for a while.
    std::size_t seen = transport.requests().size();
    // Ends after 20 rounds in a row without a new request; one that arrives sets the count back to
    // 0. A last request seen in round 5 thus ends the loop after round 25. After 400 rounds it
    // stops regardless, without failing the test.
    for (int quiet = 0, round = 0; quiet < 20 && round < 400; ++round) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      // The worker threads get their turn between two runs of the event loop: the first run starts
      // work, the second delivers what the workers posted back, and only then is the number of
      // requests compared.
      QThreadPool::globalInstance()->waitForDone(5);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      const std::size_t now = transport.requests().size();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
  }

  // The text of the label with this object name. A missing label, a hidden one and a blank one all
  // give an empty string, so a test that needs the label to be there has to check that separately.
  // Visibility is asked relative to the list, so it does not depend on the window being on screen.
  QString text(const char* name) const {
    auto* label = list->findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr && label->isVisibleTo(list.get()) ? label->text()
                                                              : QString();
  }
  bool shown(const char* name) const {
    auto* widget = list->findChild<QWidget*>(QString::fromLatin1(name));
    return widget != nullptr && widget->isVisibleTo(list.get());
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  // Noon UTC of the day on which the tests' tasks are scheduled. Twelve hours to either midnight
  // leave ample room for settle(), which moves the clock on by 100 ms a step.
  core::FakeClock clock{absl::FromUnixSeconds(1772712000)};
  FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  // These three are references into `library`, so assigning to them changes what the library
  // answers, and clearing `writes` empties its record. They must be declared after it, since
  // members are initialised in order of declaration.
  Json& tasks = library.tasks;
  std::string& revision = library.revision;
  std::vector<Json>& writes = library.writes;
  // Declared after the clock, the transport and the library, and before the list. Members are
  // destroyed in reverse order, so the list goes first, then the workspace it refers to, then what
  // the workspace uses.
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<TaskList> list;
};

// a and b in Overdue, c in Today.
Json threeTasks() {
  // The two deadlines lie before the clock's day and the scheduled day is the clock's own, which
  // gives two groups with a heading between the second and the third task. Tests use that heading
  // to show that the cursor and ranges step over it.
  return Json::array({
      taskJson("aaaaaaaa", {{"title", "Alpha"}, {"deadline", "2026-03-01"}}),
      taskJson("bbbbbbbb", {{"title", "Bravo"}, {"deadline", "2026-03-02"}}),
      taskJson("cccccccc", {{"title", "Charlie"}, {"scheduled", "2026-03-05"}}),
  });
}

TEST_F(TaskListTest, ArrowsMoveTheCursorAndShiftExtends) {
  tasks = threeTasks();
  make("today");
  // A row key is the id of the group, a colon and the id of the task. The same task can so be told
  // apart by the group it stands in, and headings have no key here.
  EXPECT_THAT(
      list->rowKeys(),
      ElementsAre("Overdue:aaaaaaaa", "Overdue:bbbbbbbb", "Today:cccccccc"));
  // There is no cursor yet, so the first Down lands on the first row instead of stepping past it.
  // Up from there stays put, since the cursor does not wrap round to the end.
  key(Qt::Key_Down);
  EXPECT_EQ(ws->selected(), "aaaaaaaa");
  key(Qt::Key_Up);
  EXPECT_EQ(ws->selected(), "aaaaaaaa");
  // With Ctrl the cursor jumps to the edge, here across the Today heading to the last row.
  key(Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(ws->selected(), "cccccccc");
  EXPECT_EQ(list->row(), "Today:cccccccc");

  // From Charlie two steps up reach Alpha and one step down reaches Bravo. That leaves a row below
  // the cursor for the Shift step to extend to.
  key(Qt::Key_Up);
  key(Qt::Key_Up);
  key(Qt::Key_Down);
  ASSERT_EQ(ws->selected(), "bbbbbbbb");
  // The extension keeps Bravo as its start and carries the cursor along to Charlie, which is why
  // row() names Charlie further down although two tasks are selected.
  key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_THAT(ws->selection(), UnorderedElementsAre("bbbbbbbb", "cccccccc"));
  // Two selected: Space and Backspace do nothing, Return inspects.
  key(Qt::Key_Space);
  key(Qt::Key_Backspace);
  EXPECT_TRUE(writes.empty());
  EXPECT_FALSE(ws->confirmation().has_value());
  ASSERT_TRUE(list->row().has_value());
  EXPECT_EQ(*list->row(), "Today:cccccccc");
  key(Qt::Key_Return);
  EXPECT_TRUE(ws->showInspector());
  // Escape keeps the selected task alone.
  key(Qt::Key_Escape);
  EXPECT_TRUE(ws->selection().empty());
  EXPECT_EQ(ws->selected(), "cccccccc");
}

TEST_F(TaskListTest, SpaceCompletesBackspaceAsksAndCtrlZUndoes) {
  tasks = threeTasks();
  make("today");
  key(Qt::Key_Down, Qt::ControlModifier);
  ASSERT_EQ(ws->selected(), "cccccccc");
  key(Qt::Key_Backspace);
  ASSERT_TRUE(ws->confirmation().has_value());
  EXPECT_EQ(ws->confirmation()->title, "Delete \u201cCharlie\u201d?");
  // The question is taken away before the other key is tried; if it stayed, the check after Delete
  // would pass on the one that Backspace had raised.
  ws->setConfirmation(std::nullopt);
  key(Qt::Key_Delete);
  EXPECT_TRUE(ws->confirmation().has_value());
  ws->setConfirmation(std::nullopt);

  key(Qt::Key_Space);
  // The clock is moved on while waiting for the completion to be sent. The undo below needs no
  // such push: its request comes while the clock stands still.
  ASSERT_TRUE(orvanta::testing::waitUntil([&] {
    clock.advance(absl::Milliseconds(100));
    return !writes.empty();
  }));
  EXPECT_EQ(writes.front().at("method"), "PATCH");
  // Lets the completion run to its end before the undo is asked for, so that there is a finished
  // change to take back and none of its requests mixes with the next check.
  settle();
  EXPECT_EQ(writes.front().at("body"), Json({{"state", "DONE"}}));

  // Emptied so that front() is the undo request and not the PATCH from before.
  writes.clear();
  key(Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(orvanta::testing::waitUntil([&] { return !writes.empty(); }));
  EXPECT_EQ(writes.front().at("method"), "POST");
  EXPECT_EQ(writes.front().at("path"), "/api/v1/history/undo");
  settle();
}

TEST_F(TaskListTest, FoldingHidesRowsAndSelectingUnfolds) {
  tasks = threeTasks();
  make("today");
  // The second heading: its gap and height, tighter in a narrow column.
  const auto headingHeight = [&] {
    QCoreApplication::processEvents();
    // Events run first because the view lays its lines out late; without that the rectangle could
    // still be the one from before the metrics changed.
    return list->view()
        .visualRect(
            list->model().index(list->model().rowOf("heading:Today"), 0))
        .height();
  };
  // The height includes the gap above the heading: 12 + 40 = 52 in a wide column, 8 + 36 = 44 in a
  // narrow one.
  EXPECT_EQ(headingHeight(), 12 + 40);
  list->setListMetrics({.inset = 12, .narrow = true, .width = 400});
  EXPECT_EQ(headingHeight(), 8 + 36);
  // Back to the default metrics, so that the folding below does not depend on the narrow layout.
  list->setListMetrics({});
  list->toggleCollapsed("Overdue");
  // The cursor's rows go at once; the lines stay drawn while they fade.
  EXPECT_THAT(list->rowKeys(), ElementsAre("Today:cccccccc"));
  // rowKeys() and the model differ on purpose during a fold: keys already skip the folded rows,
  // while the model still holds their lines for drawing. Code that moves the cursor has to go by
  // rowKeys().
  EXPECT_GE(list->model().rowOf("Overdue:aaaaaaaa"), 0);
  // Setting the time to the full 300 ms finishes the animation at once, without waiting for real
  // time to pass. Its end is what removes the lines.
  list->foldMotion().setCurrentTime(TaskList::kFoldMilliseconds);
  EXPECT_EQ(list->model().rowOf("Overdue:aaaaaaaa"), -1);
  EXPECT_EQ(list->model().rowOf("Overdue:bbbbbbbb"), -1);
  // The heading outlives its rows, as it is the place from which the group is unfolded.
  EXPECT_GE(list->model().rowOf("heading:Overdue"), 0);
  EXPECT_THAT(list->rowKeys(), ElementsAre("Today:cccccccc"));
  // Selects from outside the list, as another part of the window could. A selected task must have
  // a visible row, so the list unfolds the group that hides it and puts the cursor there.
  ws->setSelected(std::string("aaaaaaaa"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(list->collapsed().contains("Overdue"));
  EXPECT_EQ(list->row(), "Overdue:aaaaaaaa");
  // A refresh that drops the selected task clears the selection.
  tasks = Json::array({threeTasks()[2]});
  // The library moves to a new store revision together with its changed tasks, as a real one
  // would.
  revision = "s2";
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  QCoreApplication::processEvents();
  EXPECT_EQ(ws->selected(), std::nullopt);
}

TEST_F(TaskListTest, EmptyStatesByRouteAndFilter) {
  make("inbox");
  EXPECT_EQ(text("empty-title"), "Inbox cleared");
  // The same button object serves all the states of the page. The list changes its text and
  // visibility in place, so the pointer stays good across the route and filter changes below.
  auto* action = list->findChild<QPushButton*>("empty-action");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), "New Task…");
  EXPECT_TRUE(action->isVisibleTo(list.get()));

  // All three filters are set so that the one click below has to reset each of them. The filter
  // bar names the context and the tag but not the search text, hence "home · red".
  ws->setSearch("zzz");
  ws->setContext("home");
  ws->setTag("red");
  QCoreApplication::processEvents();
  EXPECT_EQ(text("empty-title"), "No matching tasks");
  EXPECT_EQ(text("empty-text"), "Try a different title, tag or context.");
  EXPECT_EQ(text("filter-text"), "home · red");
  EXPECT_EQ(action->text(), "Clear Filters");
  action->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(ws->search(), "");
  EXPECT_EQ(ws->context(), "");
  EXPECT_EQ(ws->tag(), "");
  EXPECT_FALSE(shown("filter-bar"));

  // A state without an action hides the button; its old text may remain, so the check asks for
  // visibility and not for the label.
  ws->setRoute("archive");
  QCoreApplication::processEvents();
  EXPECT_EQ(text("empty-title"), "Nothing here yet");
  EXPECT_EQ(text("empty-text"),
            "Archive completed tasks from the Tasks menu to keep them here.");
  EXPECT_FALSE(action->isVisibleTo(list.get()));
}

TEST_F(TaskListTest, TodayEndsWithTheDayCompleteAndTheTitleShowsTheDate) {
  make("today");
  // An empty Today does not use the general empty state. It shows the day-complete block in its
  // place, and no count beside the title.
  EXPECT_FALSE(shown("empty-state"));
  ASSERT_TRUE(shown("day-complete"));
  EXPECT_EQ(text("page-count"), "");
  ws->setCelebrating(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(text("day-line"), "That\u2019s everything for today.");
  // These buttons are looked for by their text. A hidden one may exist while the day is being
  // celebrated; the check fails on a visible one alone.
  for (QPushButton* button : list->findChildren<QPushButton*>()) {
    EXPECT_FALSE(button->text() == "Orvanta Postcard" &&
                 button->isVisibleTo(list.get()));
  }
  EXPECT_TRUE(shown("dawn"));
  // Ending the celebration changes the line while motion is allowed, and this change is what
  // starts the cross-fade examined below.
  ws->setCelebrating(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(text("day-line"), "Your day is clear");
  // The line cross-fades: the new text in, the old one out over it in the
  // same place; the title's icon fades in. The picture below waits for
  // their end.
  const auto fadeOf = [&](const char* name) -> QPropertyAnimation* {
    // The animation hangs on the label's graphics effect, which is there while the label fades.
    // Null therefore means a missing label or one that is not fading.
    auto* label = list->findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr && label->graphicsEffect() != nullptr
               ? label->graphicsEffect()->findChild<QPropertyAnimation*>()
               : nullptr;
  };
  auto* line = list->findChild<QLabel*>(QStringLiteral("day-line"));
  QPropertyAnimation* fade = fadeOf("day-line");
  QPropertyAnimation* leaving = fadeOf("day-line-before");
  ASSERT_NE(fade, nullptr);
  ASSERT_NE(leaving, nullptr);
  EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
  EXPECT_EQ(leaving->state(), QAbstractAnimation::Running);
  EXPECT_EQ(text("day-line-before"), "That\u2019s everything for today.");
  // Centres are compared because the two texts differ in width, so their rectangles need not match
  // even when one lies over the other.
  EXPECT_EQ(list->findChild<QLabel*>(QStringLiteral("day-line-before"))
                ->geometry()
                .center(),
            line->geometry().center());
  // Both animations are put at half time by hand, so the result does not depend on how fast the
  // machine is. The range from 0.2 to 0.8 leaves the easing curve open, while the sum near 1
  // demands that the two run as mirror images, such as 0.4 against 0.6.
  fade->setCurrentTime(fade->duration() / 2);
  leaving->setCurrentTime(leaving->duration() / 2);
  const double in = fade->currentValue().toDouble();
  const double out = leaving->currentValue().toDouble();
  EXPECT_GT(in, 0.2);
  EXPECT_LT(in, 0.8);
  EXPECT_NEAR(in + out, 1, 0.01);
  EXPECT_NE(
      list->findChild<QLabel*>(QStringLiteral("page-icon"))->graphicsEffect(),
      nullptr);
  // Finishes every fade under the list, including the icon's and not just the two named above,
  // because the screenshot further down would otherwise catch widgets that are half transparent.
  for (QPropertyAnimation* running :
       list->findChildren<QPropertyAnimation*>()) {
    running->setCurrentTime(running->duration());
  }
  QPushButton* postcard = nullptr;
  QPushButton* anytime = nullptr;
  for (QPushButton* button : list->findChildren<QPushButton*>()) {
    if (button->text() == "Orvanta Postcard") postcard = button;
    if (button->text() == "Browse Anytime") anytime = button;
  }
  ASSERT_NE(postcard, nullptr);
  ASSERT_NE(anytime, nullptr);
  // Once its fade has ended the label with the old text is hidden, so it no longer lies over the
  // new one.
  EXPECT_FALSE(shown("day-line-before"));
  EXPECT_TRUE(postcard->isVisibleTo(list.get()));
  postcard->click();
  ASSERT_TRUE(ws->sheet().has_value());
  EXPECT_TRUE(std::holds_alternative<workspace::sheet::Postcard>(*ws->sheet()));
  testing::saveScreenshot(*list, QStringLiteral("list-day-clear"));
  anytime->click();
  EXPECT_EQ(ws->route(), "anytime");

  // Under reduce motion the lines change at once.
  ws->setReduceMotion(true);
  // The route was left at "anytime" by the click above, so Today has to come back before its line
  // can change again.
  ws->setRoute("today");
  ws->setCelebrating(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(text("day-line"), "That\u2019s everything for today.");
  // With motion reduced, no effect may be left on the label: the new text stands at full strength
  // from the start.
  EXPECT_EQ(line->graphicsEffect(), nullptr);
  EXPECT_FALSE(shown("day-line-before"));
}

TEST_F(TaskListTest,
       FoldedRowsFadeOutAndUnfoldedInAlongASpringAtOnceUnderReduceMotion) {
  tasks = threeTasks();
  make("today");
  // Reads the opacity the delegate would draw with, through the same role. A key without a line
  // gives an invalid index and so -1, a value no real opacity has, which keeps a missing row from
  // passing as a transparent one.
  const auto opacity = [&](const std::string& key) {
    const auto* data = list->model()
                           .index(list->model().rowOf(key), 0)
                           .data(RowDataRole)
                           .value<const TaskRowData*>();
    return data != nullptr ? data->opacity : -1.0;
  };
  QVariantAnimation& fade = list->foldMotion();
  // Folding: the rows fade out along the spring, the heading's chevron
  // turns at once, and the rows go when the motion ends.
  list->toggleCollapsed("Overdue");
  ASSERT_EQ(fade.state(), QAbstractAnimation::Running);
  const int heading = list->model().rowOf("heading:Overdue");
  EXPECT_TRUE(list->model()
                  .index(heading, 0)
                  .data(TaskLineModel::CollapsedRole)
                  .toBool());
  fade.setCurrentTime(0);
  EXPECT_EQ(opacity("Overdue:aaaaaaaa"), 1);
  // A quarter of the way is 75 of 300 ms. An opacity below 0.7 here and above 0.3 in the unfolding
  // below say the same thing: the spring has covered more than 0.3 of its way by then, more than
  // an even pace would.
  fade.setCurrentTime(TaskList::kFoldMilliseconds / 4);
  const double leaving = opacity("Overdue:aaaaaaaa");
  EXPECT_GT(leaving, 0);
  EXPECT_LT(leaving, 0.7);
  // The fade is tied to one group; rows of the others keep full opacity throughout.
  EXPECT_EQ(opacity("Today:cccccccc"), 1);
  fade.setCurrentTime(TaskList::kFoldMilliseconds);
  EXPECT_NE(fade.state(), QAbstractAnimation::Running);
  EXPECT_EQ(list->model().rowOf("Overdue:aaaaaaaa"), -1);
  // Turned back midway, the rows come back from where they were.
  list->toggleCollapsed("Overdue");
  // Brings the rows fully back first, so that the next fold starts from opacity 1 just like the
  // one measured above.
  fade.setCurrentTime(TaskList::kFoldMilliseconds);
  list->toggleCollapsed("Overdue");
  // The same 75 ms as before, so the rows stand at `leaving` again when the next call turns the
  // fold round.
  fade.setCurrentTime(TaskList::kFoldMilliseconds / 4);
  list->toggleCollapsed("Overdue");
  // Time 0 of the reversed motion has to show the opacity at which the old one was broken off.
  // Starting from 0 instead would make the rows jump before fading in.
  fade.setCurrentTime(0);
  EXPECT_DOUBLE_EQ(opacity("Overdue:aaaaaaaa"), leaving);
  fade.setCurrentTime(TaskList::kFoldMilliseconds);
  EXPECT_EQ(opacity("Overdue:aaaaaaaa"), 1);
  EXPECT_THAT(
      list->rowKeys(),
      ElementsAre("Overdue:aaaaaaaa", "Overdue:bbbbbbbb", "Today:cccccccc"));
  list->toggleCollapsed("Overdue");
  fade.setCurrentTime(TaskList::kFoldMilliseconds);
  EXPECT_EQ(list->model().rowOf("Overdue:aaaaaaaa"), -1);

  // Unfolding: the rows fade in.
  list->toggleCollapsed("Overdue");
  ASSERT_EQ(fade.state(), QAbstractAnimation::Running);
  fade.setCurrentTime(0);
  EXPECT_EQ(opacity("Overdue:aaaaaaaa"), 0);
  EXPECT_EQ(opacity("Today:cccccccc"), 1);
  fade.setCurrentTime(TaskList::kFoldMilliseconds / 4);
  const double quarter = opacity("Overdue:bbbbbbbb");
  EXPECT_GT(quarter, 0.3);
  EXPECT_LT(quarter, 1);
  // Lines made anew meanwhile keep the fade.
  ws->setSelected("cccccccc");
  QCoreApplication::processEvents();
  // Selecting makes the list set its lines again. The model keeps the fading group and its opacity
  // apart from the lines and applies them to the new ones, so the rows do not flash to full
  // opacity in the middle.
  EXPECT_EQ(opacity("Overdue:bbbbbbbb"), quarter);
  fade.setCurrentTime(TaskList::kFoldMilliseconds);
  EXPECT_EQ(opacity("Overdue:aaaaaaaa"), 1);
  EXPECT_NE(fade.state(), QAbstractAnimation::Running);

  // The spring rises fast, never past 1, and ends at 1.
  EXPECT_EQ(TaskList::foldShare(0), 0);
  EXPECT_EQ(TaskList::foldShare(1), 1);
  EXPECT_GT(TaskList::foldShare(0.5), 0.9);
  // Checks 21 points, 0.05 apart. A spring with a damping fraction under 1 swings past its target
  // by nature, and an opacity above 1 has no meaning, so the share has to stay bounded.
  for (int step = 0; step <= 20; ++step) {
    EXPECT_LE(TaskList::foldShare(step / 20.0), 1) << step;
  }

  // Both directions are tried: the rows are gone directly after the fold and fully drawn directly
  // after the unfold, with no event loop in between.
  ws->setReduceMotion(true);
  list->toggleCollapsed("Overdue");
  EXPECT_NE(fade.state(), QAbstractAnimation::Running);
  EXPECT_EQ(list->model().rowOf("Overdue:aaaaaaaa"), -1);
  list->toggleCollapsed("Overdue");
  EXPECT_NE(fade.state(), QAbstractAnimation::Running);
  EXPECT_EQ(opacity("Overdue:aaaaaaaa"), 1);
}

TEST_F(TaskListTest, LogbookTitleCountsAndOffersReview) {
  tasks = Json::array({
      taskJson("aaaaaaaa", {{"state", "DONE"}, {"closed", "2026-03-04"}}),
      taskJson("bbbbbbbb", {{"state", "DONE"}, {"closed", "2026-03-04"}}),
  });
  make("logbook");
  // The Logbook shows how many tasks it holds, while an empty Today leaves the same label blank.
  EXPECT_EQ(text("page-count"), "2");
  EXPECT_TRUE(shown("page-postcard"));
  EXPECT_TRUE(shown("page-review"));
}

TEST_F(TaskListTest, CtrlMetaArrowsMoveTheCursorsTaskWhereTheListAllows) {
  const Json today = Json::array({
      taskJson("aaaaaaaa", {{"title", "Alpha"}, {"scheduled", "2026-03-05"}}),
      taskJson("bbbbbbbb", {{"title", "Bravo"}, {"scheduled", "2026-03-05"}}),
  });
  const Json tree = Json::array({taskJson("aaaaaaaa", {{"title", "Alpha"}}),
                                 taskJson("bbbbbbbb", {{"title", "Bravo"}})});
  // The expected order request holds the moved task alone, with the store revision it was based
  // on. Alpha, which Bravo passes, is not listed.
  const char* flatOrder = R"({"path":"/api/v1/views/today/order",
      "method":"POST","body":{"task_ids":["bbbbbbbb"],"store_revision":"s1"}})";
  // One row for each key press. `flat` picks which tasks are loaded, and a null `sent` demands
  // that no write goes out at all.
  const struct {
    const char* route;
    bool flat;
    bool byTitle;  // a sort of its own: no manual order
    int key;
    const char* sent;  // the one request, else none
  } cases[] = {
      {"today", true, false, Qt::Key_Up, flatOrder},
      {"today", true, false, Qt::Key_Down, nullptr},   // already the last
      {"today", true, false, Qt::Key_Right, nullptr},  // no tree in a flat list
      {"today", true, true, Qt::Key_Up, nullptr},
      {"outline", false, false, Qt::Key_Up,
       R"({"path":"/api/v1/tasks/bbbbbbbb","method":"PATCH","body":
           {"placement":{"parent_id":"root","before_id":"aaaaaaaa",
           "store_revision":"s1"}},"if_match":"v1.a.b.c"})"},
      {"outline", false, false, Qt::Key_Right,
       R"({"path":"/api/v1/tasks/bbbbbbbb","method":"PATCH","body":
           {"placement":{"parent_id":"aaaaaaaa","before_id":null,
           "store_revision":"s1"}},
           "if_match":"v1.a.b.c"})"},
      {"outline", false, false, Qt::Key_Left, nullptr},  // at the top level
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " +
                 QKeySequence(c.key).toString().toStdString());
    tasks = c.flat ? today : tree;
    make(c.route);
    // The sort is changed after make(), so the list has to drop the manual order for lines it
    // already shows.
    if (c.byTitle) ws->setSort(orvanta::list::Ordering::kTitle);
    QCoreApplication::processEvents();
    key(Qt::Key_Down, Qt::ControlModifier);  // Bravo, the last
    ASSERT_EQ(ws->selected(), "bbbbbbbb");
    // `writes` belongs to the fixture and still holds what earlier cases sent, so it is emptied
    // before the key under test.
    writes.clear();
    key(c.key, Qt::ControlModifier | Qt::MetaModifier);
    // Needed in the null cases too: without the wait, a request that is wrongly sent could come
    // after the check and go unnoticed.
    settle();
    if (c.sent == nullptr) {
      EXPECT_THAT(writes, ::testing::IsEmpty());
    } else {
      ASSERT_EQ(writes.size(), 1U);
      // Both sides are compared as parsed JSON, so the order of the members and the line breaks in
      // the table do not matter, but an extra or missing member does.
      EXPECT_EQ(writes.front(), Json::parse(c.sent));
    }
    // The list goes before the workspace it refers to, and the transport is drained between them,
    // so that the next case starts with nothing pending from this one.
    list.reset();
    transport.drain();
    ws.reset();
  }
}

TEST_F(TaskListTest, CtrlBackspaceRejectsTheSelectedProposals) {
  tasks = Json::array({
      taskJson("pppppppp", {{"title", "Proposed"}, {"state", "PROPOSED"}}),
      taskJson("tttttttt", {{"title", "Plain"}, {"state", "INBOX"}}),
  });
  // The groups of the Inbox come from the library's view, so the test scripts them: one proposal
  // in the approvals block and one plain task in the inbox block. The block shows in the row keys,
  // as "approvals" and as "inboxin/root".
  library.views = Json::parse(R"({"inbox": {"task_ids": [], "groups": [
      {"block": "approvals", "key": "a", "label": "Proposals",
       "task_ids": ["pppppppp"]},
      {"block": "inbox", "key": "in", "label": "Inbox",
       "task_ids": ["tttttttt"]}]}})");
  make("inbox");
  ASSERT_THAT(list->rowKeys(),
              ElementsAre("approvals:pppppppp", "inboxin/root:tttttttt"));
  // A plain task: the key passes on, nothing is asked or sent.
  key(Qt::Key_Up);
  // With no cursor yet, Up starts from the bottom and lands on the last row, the counterpart of a
  // first Down landing on the first.
  ASSERT_EQ(ws->selected(), "tttttttt");
  key(Qt::Key_Backspace, Qt::ControlModifier);
  settle();
  EXPECT_THAT(writes, ::testing::IsEmpty());
  EXPECT_FALSE(ws->confirmation().has_value());

  key(Qt::Key_Up);
  ASSERT_EQ(ws->selected(), "pppppppp");
  // Not while a sheet is open.
  ws->setSheet(workspace::sheet::Postcard{});
  key(Qt::Key_Backspace, Qt::ControlModifier);
  settle();
  EXPECT_THAT(writes, ::testing::IsEmpty());
  ws->setSheet(std::nullopt);

  // The same key on the same row as under the sheet. That it sends now shows that the open sheet
  // held it back, and not the cursor or the task.
  key(Qt::Key_Backspace, Qt::ControlModifier);
  settle();
  ASSERT_EQ(writes.size(), 1U);
  EXPECT_EQ(writes.front().at("method"), "POST");
  EXPECT_THAT(writes.front().at("path").get<std::string>(),
              ::testing::HasSubstr("reject"));
}

TEST_F(TaskListTest, ASecondaryClickSelectsTheRowAndOpensItsMenu) {
  std::vector<std::string> asked;
  // The registry is shared by the whole process and the functions hold `asked` by reference, so
  // they have to be taken out again before the test returns. The last step does this and doubles
  // as the case with no menus.
  RowMenus::shared() = {
      .item =
          [&](Workspace&, const engine::Item& item) {
            asked.push_back(item.id);
            return std::vector<core::MenuEntry>{
                core::MenuEntry::item(item.title, [] {})};
          },
      .selection =
          [&](Workspace& workspace) {
            asked.emplace_back("selection");
            return std::vector<core::MenuEntry>{core::MenuEntry::item(
                std::to_string(workspace.selection().size()) + " tasks",
                [] {})};
          }};
  tasks = threeTasks();
  make("today");
  QWidget* viewport = list->view().viewport();
  // Right-clicks the row `key`, then answers the open menu's titles.
  const auto rightClick = [&](const std::string& key) {
    // The row's rectangle is taken at the time of the click, since selecting a task or changing
    // the lines may have moved it since the last one.
    const QPoint at =
        list->view()
            .visualRect(list->model().index(list->model().rowOf(key), 0))
            .center();
    // Straight to the viewport: a real display server would add its own
    // pointer's events and menu in between.
    const QPoint global = viewport->mapToGlobal(at);
    QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    // For the press the right button counts among the buttons held; for the release it no longer
    // does. Code that looks at either value then sees what a real mouse would give.
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::RightButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release);
    // The platform's context menu event that follows the press.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, global);
    QCoreApplication::sendEvent(viewport, &menuEvent);
    QCoreApplication::processEvents();
    QStringList titles;
    auto* menu = list->findChild<QMenu*>(QStringLiteral("row-menu"));
    // The visibility counts, because a closed menu may still be a child of the list for a while.
    // An empty answer means that no menu opened.
    if (menu != nullptr && menu->isVisible()) {
      for (QAction* action : menu->actions()) titles << action->text();
      // Closed before returning, so that the next click does not find this menu still open and
      // read its titles.
      menu->close();
      QCoreApplication::processEvents();
    }
    return titles;
  };

  EXPECT_EQ(rightClick("Today:cccccccc"), QStringList{"Charlie"});
  EXPECT_EQ(ws->selected(), "cccccccc");
  // Inside a multi-selection: the selection stays and gets its menu.
  ws->selectTask("aaaaaaaa", false, false);
  // The second argument adds the task to the selection instead of replacing it, which gives the
  // two selected rows that the next click falls into.
  ws->selectTask("bbbbbbbb", true, false);
  ASSERT_EQ(ws->selection().size(), 2U);
  EXPECT_EQ(rightClick("Overdue:aaaaaaaa"), QStringList{"2 tasks"});
  EXPECT_EQ(ws->selection().size(), 2U);
  // Outside it: that row alone, with its own menu.
  EXPECT_EQ(rightClick("Today:cccccccc"), QStringList{"Charlie"});
  EXPECT_TRUE(ws->selection().empty());
  EXPECT_EQ(ws->selected(), "cccccccc");
  // Confirms which function was asked, and in which order: a click inside the multi-selection does
  // not ask for the single task's entries as well.
  EXPECT_THAT(asked, ElementsAre("cccccccc", "selection", "cccccccc"));

  // Nothing registered: no menu.
  RowMenus::shared() = {};
  EXPECT_TRUE(rightClick("Today:cccccccc").isEmpty());
}

TEST_F(TaskListTest, TheTitleAndTheBlocksScrollWithTheLines) {
  tasks = Json::array();
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    // Ids are padded to eight characters, so 5 becomes "t0000005" and 20 becomes "t0000020", the
    // row selected further down.
    tasks.push_back(
        taskJson("t" + std::string(7 - n.size(), '0') + n,
                 {{"title", "Task " + n}, {"scheduled", "2026-03-05"}}));
  }
  make("today");
  // Forty rows do not fit into 400 pixels, so the page has to scroll.
  list->resize(800, 400);
  QCoreApplication::processEvents();
  QScrollArea& page = list->page();
  QScrollBar& bar = *page.verticalScrollBar();
  // One scroll bar, the page's: the lines are as tall as their rows.
  EXPECT_EQ(list->view().verticalScrollBar()->maximum(), 0);
  ASSERT_GT(bar.maximum(), 0);
  EXPECT_EQ(bar.value(), 0);

  const auto* title = list->findChild<QWidget*>(QStringLiteral("page-title"));
  ASSERT_NE(title, nullptr);
  // Maps a rectangle of a widget inside the page to the visible area and asks for all of it: a row
  // or title that is partly cut off does not count as on screen.
  const auto onScreen = [&](const QWidget& widget, const QRect& rect) {
    const QRect mapped(widget.mapTo(page.viewport(), rect.topLeft()),
                       rect.size());
    return page.viewport()->rect().contains(mapped);
  };
  EXPECT_TRUE(onScreen(*title, title->rect()));
  // The key moves the cursor in the inner view, yet the page's bar has to follow, as the inner
  // view has no scroll range of its own.
  key(Qt::Key_Down, Qt::ControlModifier);
  ASSERT_EQ(list->row(), list->rowKeys().back());
  const QRect last = list->view().visualRect(
      list->model().index(list->model().rowCount() - 1, 0));
  EXPECT_TRUE(onScreen(*list->view().viewport(), last));
  EXPECT_FALSE(onScreen(*title, title->rect()));

  const int scrolled = bar.value();
  // The wheel over the lines moves the page.
  const QPoint at = list->view().viewport()->mapFromGlobal(
      page.viewport()->mapToGlobal(page.viewport()->rect().center()));
  // An angle of +120 is one notch of the wheel away from the user, which scrolls up, so the bar's
  // value must fall. The event goes to the lines' viewport, at the point under the middle of the
  // page.
  QWheelEvent wheel(at, list->view().viewport()->mapToGlobal(at), QPoint(),
                    QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(list->view().viewport(), &wheel);
  EXPECT_LT(bar.value(), scrolled);

  // Selecting a row in the middle centres it.
  ws->setSelected("t0000020");
  QCoreApplication::processEvents();
  const QRect middle = list->view().visualRect(
      list->model().index(list->model().rowOf("Today:t0000020"), 0));
  const QPoint centre =
      list->view().viewport()->mapTo(page.viewport(), middle.center());
  // One row height of tolerance, since centring works in whole pixels and the exact middle is not
  // the point.
  EXPECT_NEAR(centre.y(), page.viewport()->height() / 2, middle.height());

  // Another route with nothing selected starts at its title.
  ws->setSelected(std::nullopt);
  ws->setRoute("anytime");
  settle();
  EXPECT_EQ(bar.value(), 0);
}

TEST_F(TaskListTest, RowCellsOfferTheSelectionActionsToAssistiveTools) {
  tasks = threeTasks();
  make("today");
  QAccessibleInterface* lines =
      QAccessible::queryAccessibleInterface(&list->view());
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->role(), QAccessible::List);
  // There is one child for each line, headings included. This is why a model row can be used
  // directly as a child index below.
  ASSERT_EQ(lines->childCount(), list->model().rowCount());
  // Cells are made anew with the lines: ask for them after every change.
  const auto cell = [&](const std::string& key) {
    return lines->child(list->model().rowOf(key));
  };
  // The selection's own, first; other packages' sets (the reorder
  // actions) follow them.
  const auto names = [&](const std::string& key) {
    return cell(key)->actionInterface()->actionNames().mid(0, 3);
  };
  const QString press = QAccessibleActionInterface::pressAction();
  EXPECT_THAT(
      names("Overdue:aaaaaaaa"),
      ElementsAre(press, "Add to Selection", "Extend Selection to Here"));
  // The accessible name is built from the task's id and not from its title, so tools can find a
  // row whatever it is called.
  EXPECT_EQ(cell("Overdue:aaaaaaaa")->text(QAccessible::Name), "task-aaaaaaaa");
  EXPECT_EQ(cell("Overdue:aaaaaaaa")->role(), QAccessible::ListItem);

  ws->setSelected("aaaaaaaa");
  QCoreApplication::processEvents();
  EXPECT_TRUE(cell("Overdue:aaaaaaaa")->state().selected);
  // The range runs from the selected task to this row, across the heading in between, and takes in
  // Bravo on the way. The heading adds nothing to the selection.
  cell("Today:cccccccc")
      ->actionInterface()
      ->doAction(QStringLiteral("Extend Selection to Here"));
  EXPECT_THAT(ws->selection(),
              UnorderedElementsAre("aaaaaaaa", "bbbbbbbb", "cccccccc"));
  EXPECT_EQ(ws->selected(), "cccccccc");
  // The second action depends on the row's state: it offers to remove a task that is in the
  // selection and to add one that is not.
  EXPECT_THAT(
      names("Overdue:bbbbbbbb"),
      ElementsAre(press, "Remove from Selection", "Extend Selection to Here"));
  cell("Overdue:bbbbbbbb")
      ->actionInterface()
      ->doAction(QStringLiteral("Remove from Selection"));
  EXPECT_THAT(ws->selection(), UnorderedElementsAre("aaaaaaaa", "cccccccc"));

  // The default action opens the task's details.
  ws->setSelection({});
  // The default action goes by the name Qt defines for it. It does what inspectRow() describes:
  // cursor, selection and inspector together.
  cell("Overdue:bbbbbbbb")->actionInterface()->doAction(press);
  EXPECT_EQ(ws->selected(), "bbbbbbbb");
  EXPECT_EQ(list->row(), "Overdue:bbbbbbbb");
  EXPECT_TRUE(ws->showInspector());

  // A heading says whether it is folded; its default action folds it.
  QAccessibleInterface* heading = cell("heading:Overdue");
  EXPECT_EQ(heading->role(), QAccessible::Heading);
  EXPECT_EQ(heading->text(QAccessible::Value), "Expanded");
  heading->actionInterface()->doAction(press);
  EXPECT_TRUE(list->collapsed().contains("Overdue"));
  // The value changes with the fold itself and does not wait for the rows to finish fading out.
  EXPECT_EQ(cell("heading:Overdue")->text(QAccessible::Value), "Collapsed");

  // Other packages' sets follow the selection's, in registration order.
  std::vector<std::string> ran;
  RowActionSets::shared().sets.push_back(
      [&](TaskList&, const engine::Item& item, const std::string& key) {
        // `key` is copied into the action because the action runs after the function that made it
        // has returned. `ran` is held by reference and lives until the end of the test.
        return std::vector<RowAction>{
            {QStringLiteral("Move Up"), [&ran, key] { ran.push_back(key); }}};
      });
  EXPECT_EQ(cell("Today:cccccccc")->actionInterface()->actionNames().back(),
            "Move Up");
  cell("Today:cccccccc")->actionInterface()->doAction("Move Up");
  // The sets are shared by the whole process, and this one refers to a local variable, so it is
  // removed as soon as it has been used.
  RowActionSets::shared().sets.pop_back();
  EXPECT_THAT(ran, ElementsAre("Today:cccccccc"));
}

TEST_F(TaskListTest, AProposalsCellOffersTheApprovePillsTwoSegments) {
  tasks = Json::array({taskJson(
      "pppppppp",
      {{"state", "PROPOSED"}, {"title", "Plan trip"}, {"revision", "r-p"}})});
  library.views = Json::parse(R"({"inbox": {"task_ids": [], "groups": [
      {"block": "approvals", "key": "a", "label": "Proposals",
       "task_ids": ["pppppppp"]}]}})");
  make("inbox");
  QAccessibleInterface* lines =
      QAccessible::queryAccessibleInterface(&list->view());
  ASSERT_NE(lines, nullptr);
  const int row = list->model().rowOf(list->rowKeys().at(0));
  // Belongs to the cell as it is now. It is used before anything changes the lines, since cells
  // are replaced along with them.
  QAccessibleActionInterface* actions = lines->child(row)->actionInterface();
  EXPECT_THAT(actions->actionNames(),
              ::testing::IsSupersetOf(
                  {QStringLiteral("Approve Plan trip"),
                   QStringLiteral("More decisions for Plan trip")}));
  actions->doAction(QStringLiteral("Approve Plan trip"));
  ASSERT_TRUE(orvanta::testing::waitUntil([&] { return !writes.empty(); }));
  // Compares the whole request, so a body would fail the test. The task's own revision, "r-p",
  // goes out as if_match, which ties the approval to the state of the proposal that was shown.
  EXPECT_EQ(writes[0], (Json{{"path", "/api/v1/tasks/pppppppp/approve"},
                             {"method", "POST"},
                             {"if_match", "r-p"}}));
}

TEST_F(TaskListTest, TheRoutesBlocksAboveTheLines) {
  // A smart list's summary with its Edit button.
  tasks = threeTasks();
  make("today");
  smartlists::SmartList errands;
  errands.id = "s1";
  errands.name = "Errands";
  errands.tag = "errand";
  // The list must be known before the route that names it by its id is opened.
  ws->setSmartLists({errands});
  ws->setRoute("smart:s1");
  settle();
  // Checked by itself because text() also gives an empty string for a missing label; the
  // comparison that follows would pass if both sides were empty.
  EXPECT_FALSE(text("smart-summary-text").isEmpty());
  EXPECT_EQ(text("smart-summary-text").toStdString(),
            errands.summary(ws->library()));
  list->findChild<QPushButton*>("smart-summary-edit")->click();
  ASSERT_TRUE(ws->sheet().has_value());
  const auto* sheet = std::get_if<workspace::sheet::SmartList>(&*ws->sheet());
  ASSERT_NE(sheet, nullptr);
  // The sheet carries the list it is to edit, and its id shows that it is the one on the page.
  ASSERT_TRUE(sheet->list.has_value());
  EXPECT_EQ(sheet->list->id, "s1");
  ws->setSheet(std::nullopt);

  // A list's note.
  Json noted = orvanta::list::testing::sectionJson("noted", "Jobs", "list");
  noted["body"] = "Weekly chores.";
  library.sections = Json::array({noted});
  // The new section has to be in the workspace's snapshot before the route can resolve to it.
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  ws->setRoute("folder:noted");
  settle();
  // Blocks belong to their route: leaving the smart list takes its summary away, just as leaving
  // the folder below takes its note away.
  EXPECT_FALSE(shown("smart-summary"));
  EXPECT_EQ(text("list-note"), "Weekly chores.");
  ws->setRoute("today");
  settle();
  EXPECT_FALSE(shown("list-note"));
}

TEST_F(TaskListTest, TheArchiveListsItsSectionsByTheSearch) {
  // The archive read answers two archived sections.
  transport.respond([this](const QByteArray& request) {
    const QByteArray reply = library.answer(request);
    const std::string path =
        Json::parse(request.toStdString()).at("path").get<std::string>();
    // Other requests pass through unchanged. Matching the start of the path also covers a snapshot
    // request with a query behind it.
    if (!path.starts_with("/api/v1/snapshot")) return reply;
    Json answer = Json::parse(reply.toStdString());
    Json& data = answer["body"]["data"];
    // No archived tasks, so the sections are all that can keep the empty state away.
    data["archive"] = Json::array();
    data["archive_sections"] = Json::parse(R"([
        {"id": "s1", "title": "Old kitchen", "task_count": 3},
        {"id": "s2", "title": "Garden 2025", "task_count": 1}])");
    return QByteArray::fromStdString(answer.dump());
  });
  make("archive");
  settle();
  const auto titles = [&] {
    QStringList out;
    // Hidden titles are left out: a row that the search has dropped may still exist as a widget
    // until it is deleted.
    for (auto* title : list->findChildren<QLabel*>("archived-title")) {
      if (title->isVisibleTo(list.get())) out << title->text();
    }
    return out;
  };
  EXPECT_EQ(titles(), (QStringList{"Old kitchen", "Garden 2025"}));
  EXPECT_FALSE(shown("empty-state"));
  testing::saveScreenshot(*list, QStringLiteral("list-archive"));
  // The second button belongs to the second section, so the sheet must carry "s2". Wiring that
  // gave every button the same section would be caught here.
  list->findChildren<QPushButton*>("archived-restore").at(1)->click();
  ASSERT_TRUE(ws->sheet().has_value());
  const auto* restore = std::get_if<workspace::sheet::Restore>(&*ws->sheet());
  ASSERT_NE(restore, nullptr);
  EXPECT_EQ(restore->id, "s2");
  ws->setSheet(std::nullopt);

  // Written in lower case although the title has a capital, so the search has to ignore case.
  ws->setSearch("garden");
  settle();
  EXPECT_EQ(titles(), QStringList{"Garden 2025"});
  ws->setSearch("zzz");
  settle();
  EXPECT_TRUE(titles().isEmpty());
  // With the last section filtered out, the page falls back to the message for filters and not to
  // the one for an empty archive.
  EXPECT_EQ(text("empty-title"), "No matching tasks");
}

// ---- In the window over the real engine ----

// The library window with the task list part over `engine`'s library.
class WindowOverEngine {
 public:
  // Registers the parts, opens the workspace and the window, and waits for the first reads.
  // `engine` must outlive this object. The outcome is left in `loaded` because the ASSERT macros
  // of GoogleTest cannot be used in a constructor, so each test checks it before going on.
  explicit WindowOverEngine(orvanta::testing::RealEngine& engine,
                            const std::string& route) {
    // The parts as the app registers them.
    window::LibraryParts::shared().taskList = makeTaskList;
    window::LibraryParts::shared().sidebar = [](Workspace& workspace,
                                                window::LibraryView&) {
      return new sidebar::Sidebar(workspace);
    };
    const engine::LibraryLocation location = engine.location();
    // No checklist migration left in flight when the workspace goes.
    defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
    ws = std::make_unique<Workspace>(
        location, defaults, clock,
        static_cast<engine::PairTransport&>(engine.backend()));
    // Set before the window exists, so that it opens without animations and screenshots show a
    // finished state. A test about motion turns it off again.
    ws->setReduceMotion(true);
    ws->setRoute(route);
    window = std::make_unique<window::LibraryWindow>(*ws, windows);
    window->show();
    window->activateWindow();
    // Gives up after 20 seconds and then leaves `loaded` false. A real engine answers in its own
    // time, so there is no fake clock to push here.
    loaded = orvanta::testing::waitUntil(
        [&] { return !ws->loading() && ws->readsSince().has_value(); },
        std::chrono::seconds(20));
    settle();
  }
  // The order matters: the window closes while the workspace still exists, pending events and
  // worker threads finish, and then the window goes before the workspace it shows. The parts are
  // cleared last because they are shared by the whole process.
  ~WindowOverEngine() {
    window->close();
    settle();
    QThreadPool::globalInstance()->waitForDone();
    window.reset();
    ws.reset();
    window::LibraryParts::shared() = {};
  }

  // Repeated because handling one event often posts another. Unlike the settle() of the other
  // fixture, it does not wait for requests; idle() does that.
  static void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
  // Requires a window that contains the list; the result of the search is used without a check.
  [[nodiscard]] TaskList& list() const {
    return *window->findChild<TaskList*>(QStringLiteral("task-list"));
  }
  // Waits for the workspace's writes and the reads after them.
  [[nodiscard]] bool idle() const {
    const bool done = orvanta::testing::waitUntil(
        [&] { return !ws->busy() && ws->checking().empty(); },
        std::chrono::seconds(20));
    settle();
    return done;
  }

  core::MemoryDefaults defaults;
  core::SystemClock clock;
  orvanta::testing::FakeWindowState windows;
  // Stands after the defaults, the clock and the window state and before the window, so that
  // construction and destruction both respect who uses whom.
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<window::LibraryWindow> window;
  bool loaded = false;
};

class TaskListOverEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A zone other than UTC, set before each test builds its engine and workspace. Tests of the
    // other fixture set their own, so neither relies on the order in which they run.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override { unsetenv("TZ"); }
};

TEST_F(TaskListOverEngineTest, SpaceCompletesAndCtrlZReopens) {
  orvanta::testing::FixtureLibrary fixture;
  WindowOverEngine w(fixture.engine(), "today");
  ASSERT_TRUE(w.loaded);
  // The message behind << is evaluated when the check fails, and there is an error to read at that
  // point.
  ASSERT_FALSE(w.ws->error().has_value()) << *w.ws->error();
  EXPECT_EQ(w.window->size(), QSize(1060, 740));
  orvanta::testing::saveScreenshot(*w.window, QStringLiteral("list-today"));

  // "Order the cabinets": open, on Today, without subtasks.
  const std::string id = "b0000006";
  // Looks the task up again on each call, since a refresh replaces the snapshot and a kept pointer
  // could then be stale. An unknown id gives an empty string, which equals none of the states
  // compared.
  const auto state = [&]() -> std::string {
    const engine::Item* item = w.ws->library().item(id);
    return item != nullptr ? item->state : "";
  };
  ASSERT_EQ(state(), "NEXT");
  w.ws->setSelected(id);
  TaskList& list = w.list();
  // Selecting through the workspace must have given the list a cursor, as Space acts on the
  // cursor's row.
  ASSERT_TRUE(list.row().has_value());
  list.view().setFocus();
  QTest::keyClick(&list.view(), Qt::Key_Space);
  // Waits for the write to finish before refreshing. The state read afterwards then comes from the
  // engine and not from a change that the workspace merely shows in advance.
  ASSERT_TRUE(w.idle());
  ASSERT_TRUE(runTask(w.ws->refresh(false, false)));
  EXPECT_EQ(state(), "DONE");

  list.view().setFocus();
  QTest::keyClick(&list.view(), Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(w.idle());
  ASSERT_TRUE(runTask(w.ws->refresh(false, false)));
  EXPECT_EQ(state(), "NEXT");
  EXPECT_FALSE(w.ws->error().has_value());
}

TEST_F(TaskListOverEngineTest, ARowOpensTheInspectorWithTheColumnsSlide) {
  orvanta::testing::FixtureLibrary fixture;
  WindowOverEngine w(fixture.engine(), "today");
  ASSERT_TRUE(w.loaded);
  w.window->resize(1240, 740);  // room for the inspector beside the sidebar
  WindowOverEngine::settle();
  // The constructor turned motion off; without this there would be no slide to look at.
  w.ws->setReduceMotion(false);
  QWidget* column = w.window->findChild<QWidget*>(QStringLiteral("inspector"));
  ASSERT_NE(column, nullptr);
  // Finds the slide that is running now. Finished ones may still be children of the window under
  // the same name, so the name alone is not enough.
  const auto slide = [&]() -> QVariantAnimation* {
    for (auto* running : w.window->findChildren<QVariantAnimation*>(
             QStringLiteral("inspector-slide"))) {
      if (running->state() == QAbstractAnimation::Running) return running;
    }
    return nullptr;
  };
  TaskList& list = w.list();
  ASSERT_FALSE(list.rowKeys().empty());
  const std::string key = list.rowKeys().front();
  const int ideal = static_cast<int>(w.window->view().plan().inspectorIdeal);

  struct Way {
    const char* name;
    std::function<void()> open;
  };
  const Way ways[] = {
      {"Return",
       [&] {
         list.view().setFocus();
         QTest::keyClick(&list.view(), Qt::Key_Return);
       }},
      {"double-click",
       [&] {
         const QModelIndex row = list.model().index(list.model().rowOf(key), 0);
         // Scrolls first and takes the rectangle afterwards, so that the click lands on the row
         // where it then stands.
         list.view().scrollTo(row);
         const QPoint centre = list.view().visualRect(row).center();
         // As a display sends it: press, release, press, double-click,
         // release.
         QWidget* viewport = list.view().viewport();
         QTest::mouseClick(viewport, Qt::LeftButton, {}, centre);
         QTest::mousePress(viewport, Qt::LeftButton, {}, centre);
         QMouseEvent twice(QEvent::MouseButtonDblClick, centre,
                           viewport->mapToGlobal(centre), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(viewport, &twice);
         QTest::mouseRelease(viewport, Qt::LeftButton, {}, centre);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Each way starts from the same state: the row's task selected and the inspector closed, with
    // the closing carried through before the key or click.
    w.ws->setSelected(std::string(orvanta::list::rowTaskId(key)));
    w.ws->setShowInspector(false);
    WindowOverEngine::settle();
    ASSERT_FALSE(column->isVisible());
    way.open();
    // The workspace's flag is set as soon as the row is opened, while the column is still on its
    // way. The animation checks below rely on being made at that early moment.
    EXPECT_TRUE(w.ws->showInspector());
    EXPECT_EQ(list.row(), key);
    QVariantAnimation* running = slide();
    ASSERT_NE(running, nullptr);
    // At 250 ms the column must be strictly between closed and its ideal width, and at 500 ms
    // exactly at it. Setting the time by hand keeps this independent of the machine's speed.
    running->setCurrentTime(250);
    EXPECT_GT(column->width(), 0);
    EXPECT_LT(column->width(), ideal);
    running->setCurrentTime(500);
    EXPECT_EQ(column->width(), ideal);
  }

  // Under reduce motion the column is there at once.
  w.ws->setShowInspector(false);
  w.ws->setReduceMotion(true);
  w.ws->setSelected(std::string(orvanta::list::rowTaskId(key)));
  WindowOverEngine::settle();
  list.view().setFocus();
  QTest::keyClick(&list.view(), Qt::Key_Return);
  EXPECT_TRUE(w.ws->showInspector());
  // No animation may run, so the width checked below is already the final one.
  EXPECT_EQ(slide(), nullptr);
  EXPECT_TRUE(column->isVisible());
  EXPECT_GE(column->width(), 250);
}

TEST_F(TaskListOverEngineTest, TheProjectAndTheEmptyInboxInTheWindow) {
  {
    // The inner block destroys the first window before the second is made. Its destructor clears
    // the shared parts, and if the two overlapped it would take away the registration the second
    // one depends on.
    orvanta::testing::FixtureLibrary fixture;
    // The project "Renovate the kitchen" of the area "Home".
    WindowOverEngine w(fixture.engine(), "folder:a0000003");
    ASSERT_TRUE(w.loaded);
    ASSERT_FALSE(w.ws->error().has_value()) << *w.ws->error();
    EXPECT_FALSE(w.list().rowKeys().empty());
    orvanta::testing::saveScreenshot(*w.window, QStringLiteral("list-project"));
  }
  orvanta::testing::RealEngine empty;
  // A plain engine without the fixture's content, so the Inbox has no rows and shows its cleared
  // state.
  WindowOverEngine w(empty, "inbox");
  ASSERT_TRUE(w.loaded);
  EXPECT_TRUE(w.list().rowKeys().empty());
  auto* title = w.window->findChild<QLabel*>(QStringLiteral("empty-title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Inbox cleared");
  orvanta::testing::saveScreenshot(*w.window, QStringLiteral("list-empty"));
}

}  // namespace
}  // namespace orvanta::ui::list
