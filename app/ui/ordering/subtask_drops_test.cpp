// Task drags over the subtask rows under a task: real drags started with
// the mouse on a row and run by a test runner that hands the drag's own
// mime data to the rows, over a scripted library.
#include "ui/ordering/subtask_drops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <utility>

#include "list/list_test_snapshot.h"
#include "ordering/drag_activity.h"
#include "ordering/task_drag.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/list/task_children.h"
#include "ui/ordering/drag_runner.h"
#include "workspace/workspace.h"

namespace orvanta::ui::ordering {
namespace {

namespace model = orvanta::ordering;
using orvanta::list::testing::taskJson;
using orvanta::testing::runTask;
using Json = nlohmann::json;

const QString kSubtaskNamespace = QStringLiteral("0123456789abcdef01234567");

// Sends one drag event of `type` at `at` (in `to`) through the application,
// as the platform delivers it; answers whether it was accepted.
bool sendSubtaskDrag(QWidget& to, QEvent::Type type, QPointF at,
                     const QMimeData* data) {
  if (type == QEvent::DragEnter) {
    QDragEnterEvent event(at.toPoint(), Qt::MoveAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(&to, &event);
    return event.isAccepted();
  }
  if (type == QEvent::DragMove) {
    QDragMoveEvent event(at.toPoint(), Qt::MoveAction, data, Qt::LeftButton,
                         Qt::NoModifier);
    QCoreApplication::sendEvent(&to, &event);
    return event.isAccepted();
  }
  QDropEvent event(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&to, &event);
  return event.isAccepted();
}

// The accent pixels of line `y` of `image`.
int accentPixelsOnLine(const QImage& image, int y, const QColor& accent) {
  int count = 0;
  for (int x = 0; x < image.width(); ++x) {
    const QColor pixel = image.pixelColor(x, y);
    if (std::abs(pixel.red() - accent.red()) < 40 &&
        std::abs(pixel.green() - accent.green()) < 40 &&
        std::abs(pixel.blue() - accent.blue()) < 40) {
      ++count;
    }
  }
  return count;
}

class SubtaskDropsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    defaults.setBool(kSubtaskNamespace + ".checklistsMigrated", true);
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    // P holds C1, C2 and C3; Q is a task of its own.
    library.tasks = Json::array({
        taskJson("pppppppp", {{"title", "Pack"}, {"child_count", 3}}),
        taskJson("c1111111",
                 {{"title", "Coat"}, {"parent_id", "pppppppp"}, {"depth", 1}}),
        taskJson(
            "c2222222",
            {{"title", "Gloves"}, {"parent_id", "pppppppp"}, {"depth", 1}}),
        taskJson("c3333333",
                 {{"title", "Scarf"}, {"parent_id", "pppppppp"}, {"depth", 1}}),
        taskJson("qqqqqqqq", {{"title", "Queue"}}),
    });
  }

  void TearDown() override {
    setDragRunner({});
    if (ws) settle();
  }

  void make() {
    engine::LibraryLocation location;
    location.libraryNamespace = kSubtaskNamespace;
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                transport);
    ws->setRoute("outline");
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    children = std::make_unique<list::TaskChildren>(
        *ws, *ws->library().item("pppppppp"));
    children->resize(400, 200);
    children->show();
    QCoreApplication::processEvents();
  }

  void settle() {
    ASSERT_TRUE(orvanta::testing::waitUntil([&] {
      clock.advance(absl::Milliseconds(100));
      return ws->checking().empty() && !ws->busy();
    }));
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThreadPool::globalInstance()->waitForDone(5);
    }
  }

  QWidget& rowOf(const std::string& id) const {
    QWidget* row = children->rowWidget(id);
    EXPECT_NE(row, nullptr) << id;
    return *row;
  }

  // Drags the subtask `id` by its title button, as a user does; `script`
  // runs while the drag runs. Answers whether a drag started.
  bool drag(const std::string& id, std::function<void(QDrag&)> script) {
    bool started = false;
    setDragRunner([&](QDrag& running, Qt::DropActions actions) {
      started = true;
      EXPECT_EQ(actions, Qt::MoveAction);
      script(running);
      return Qt::MoveAction;
    });
    QToolButton* title = children->titleButton(id);
    EXPECT_NE(title, nullptr);
    const QPoint at = title->rect().center();
    QTest::mousePress(title, Qt::LeftButton, {}, at);
    for (int step = 1; step <= 3; ++step) {
      QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(0, 6 * step)),
                       title->mapToGlobal(QPointF(at)), Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(title, &move);
    }
    if (children->titleButton(id) != nullptr) {
      QTest::mouseRelease(children->titleButton(id), Qt::LeftButton, {}, at);
    }
    QCoreApplication::processEvents();
    return started;
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock{absl::FromUnixSeconds(1772712000)};
  orvanta::testing::FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  std::vector<Json>& writes = library.writes;
  std::unique_ptr<workspace::Workspace> ws;
  std::unique_ptr<list::TaskChildren> children;
};

TEST_F(SubtaskDropsTest, ADraggedSubtaskLandsBeforeInsideOrAtTheEnd) {
  make();
  EXPECT_EQ(children->endDrop(), nullptr);
  const struct {
    const char* dragged;
    const char* onto;  // a row, or "end" for the strip
    double fromRight;
    double height;  // share of the row's height
    const char* body;
  } cases[] = {
      // Upper half, left of the inside zone: before Coat.
      {"c3333333", "c1111111", 300, 0.25,
       R"({"placement":{"parent_id":"pppppppp","before_id":"c1111111",
           "store_revision":"s1"}})"},
      // In the trailing 136 points: inside Gloves.
      {"c1111111", "c2222222", 60, 0.5,
       R"({"placement":{"parent_id":"c2222222","before_id":null,
           "store_revision":"s1"}})"},
      // The strip after the rows: last under Pack.
      {"c1111111", "end", 0, 0.5,
       R"({"placement":{"parent_id":"pppppppp","before_id":null,
           "store_revision":"s1"}})"},
  };
  for (const auto& c : cases) {
    writes.clear();
    const std::string route = ws->route();
    bool stripShown = false;
    ASSERT_TRUE(drag(c.dragged, [&](QDrag& running) {
      QWidget* strip = children->endDrop();
      stripShown = strip != nullptr;
      ASSERT_NE(strip, nullptr);
      EXPECT_GE(strip->height(), 44);
      EXPECT_EQ(strip->accessibleName(), "Move to end of \u201cPack\u201d");
      EXPECT_EQ(strip->accessibleDescription(),
                "Drop a task here to move it to the end of this destination");
      QWidget& onto = std::string(c.onto) == "end" ? *strip : rowOf(c.onto);
      const QPointF at(onto.width() - c.fromRight, onto.height() * c.height);
      // Sent to the row's title button: the row takes the drag for it.
      QWidget* to = std::string(c.onto) == "end"
                        ? strip
                        : static_cast<QWidget*>(children->titleButton(c.onto));
      const QPointF there = to->mapFrom(&onto, at.toPoint());
      ASSERT_TRUE(
          sendSubtaskDrag(*to, QEvent::DragEnter, there, running.mimeData()));
      ASSERT_TRUE(
          sendSubtaskDrag(*to, QEvent::DragMove, there, running.mimeData()));
      EXPECT_TRUE(
          sendSubtaskDrag(*to, QEvent::Drop, there, running.mimeData()));
    })) << c.onto;
    settle();
    EXPECT_TRUE(stripShown);
    ASSERT_EQ(writes.size(), 1u) << c.onto;
    EXPECT_EQ(writes[0]["path"], std::string("/api/v1/tasks/") + c.dragged);
    EXPECT_EQ(writes[0]["method"], "PATCH");
    EXPECT_EQ(writes[0]["body"], Json::parse(c.body));
    // The press began a drag, not a click: the subtask was not revealed.
    EXPECT_EQ(ws->route(), route);
    EXPECT_EQ(children->endDrop(), nullptr);
  }
}

TEST_F(SubtaskDropsTest, TheLineAndBadgeShowAndForeignDropsAreIgnored) {
  make();
  const QColor accent = children->palette().color(QPalette::Highlight);
  QImage before;
  QImage badges;
  bool foreignEnter = true;
  bool foreignDrop = true;
  ASSERT_TRUE(drag("c3333333", [&](QDrag& running) {
    QWidget& coat = rowOf("c1111111");
    // Every row that could take Scarf inside shows its badge.
    badges = coat.grab().toImage();
    const QPointF upper(20, coat.height() * 0.25);
    ASSERT_TRUE(
        sendSubtaskDrag(coat, QEvent::DragEnter, upper, running.mimeData()));
    ASSERT_TRUE(
        sendSubtaskDrag(coat, QEvent::DragMove, upper, running.mimeData()));
    before = coat.grab().toImage();
    // The subtasks during the drag: the line over Coat, the badges, the
    // strip at the end.
    orvanta::testing::saveScreenshot(*children,
                                     QStringLiteral("subtask-drop-targets"));
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&coat, &leave);
    // From elsewhere: the same bytes in mime data of their own.
    QMimeData copy;
    copy.setData(model::kTaskOrderMimeType,
                 running.mimeData()->data(model::kTaskOrderMimeType));
    foreignEnter = sendSubtaskDrag(coat, QEvent::DragEnter, upper, &copy);
    foreignDrop = sendSubtaskDrag(coat, QEvent::Drop, upper, &copy);
  }));
  settle();
  EXPECT_FALSE(foreignEnter);
  EXPECT_FALSE(foreignDrop);
  EXPECT_TRUE(writes.empty());
  ASSERT_FALSE(before.isNull());
  // The accent bar at the row's top while hovered before; none at the top
  // of the plain picture's leading half.
  int top = 0;
  for (int y = 0; y < 10; ++y) top += accentPixelsOnLine(before, y, accent);
  EXPECT_GT(top, 100);
  // The badge fills nothing with the accent until hovered, but stands in
  // the trailing zone: pixels differ from the row's left half.
  const QColor blank = badges.pixelColor(1, 1);
  int marks = 0;
  for (int y = 3; y < badges.height() - 3; ++y) {
    for (int x = badges.width() - 130; x < badges.width() - 5; ++x) {
      if (badges.pixelColor(x, y) != blank) ++marks;
    }
  }
  EXPECT_GT(marks, 50);
}

TEST_F(SubtaskDropsTest, ADoneParentsRowsTakeNoDropsAndADoneRowNoDrag) {
  make();
  engine::Item done = *ws->library().item("pppppppp");
  done.state = "DONE";
  children->setParentItem(done);
  QCoreApplication::processEvents();
  ASSERT_EQ(children->rows(), 3);
  // Its rows still carry their payloads, but take nothing and offer no end.
  bool entered = false;
  bool dropped = true;
  ASSERT_TRUE(drag("c1111111", [&](QDrag& running) {
    EXPECT_EQ(children->endDrop(), nullptr);
    QWidget& gloves = rowOf("c2222222");
    const QPointF upper(20, gloves.height() * 0.25);
    entered =
        sendSubtaskDrag(gloves, QEvent::DragEnter, upper, running.mimeData());
    sendSubtaskDrag(gloves, QEvent::DragMove, upper, running.mimeData());
    dropped = sendSubtaskDrag(gloves, QEvent::Drop, upper, running.mimeData());
  }));
  settle();
  EXPECT_TRUE(entered);
  EXPECT_FALSE(dropped);
  EXPECT_TRUE(writes.empty());

  // A done subtask has no payload: no drag starts from it.
  library.tasks[1]["state"] = "DONE";
  library.revision = "s2";
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  children->setParentItem(*ws->library().item("pppppppp"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(drag("c1111111", [](QDrag&) {}));
}

TEST_F(SubtaskDropsTest, DamagedPayloadsDroppedOnTheRowsMoveNothingElse) {
  make();
  std::mt19937 random(1309);
  int rounds = 0;
  ASSERT_TRUE(drag("c3333333", [&](QDrag& running) {
    QMimeData& data = *running.mimeData();
    const QByteArray good = data.data(model::kTaskOrderMimeType);
    QWidget* strip = children->endDrop();
    ASSERT_NE(strip, nullptr);
    QWidget& coat = rowOf("c1111111");
    const std::vector<std::pair<QWidget*, QPointF>> places = {
        {&coat, QPointF(20, 4)},
        {&coat, QPointF(coat.width() - 40, coat.height() / 2.0)},
        {strip, QPointF(strip->rect().center())}};
    for (int round = 0; round < 240; ++round, ++rounds) {
      Json document = Json::parse(good.toStdString());
      orvanta::testing::damageJson(document, random);
      QByteArray bytes = QByteArray::fromStdString(document.dump());
      if (round % 3 == 1 && !bytes.isEmpty()) {
        bytes.truncate(static_cast<qsizetype>(random() % bytes.size()));
      } else if (round % 3 == 2 && !bytes.isEmpty()) {
        bytes[static_cast<qsizetype>(random() % bytes.size())] ^=
            static_cast<char>(1 + random() % 255);
      }
      data.setData(model::kTaskOrderMimeType, bytes);
      const auto& [to, at] = places[static_cast<std::size_t>(round) % 3];
      sendSubtaskDrag(*to, QEvent::DragEnter, at, &data);
      sendSubtaskDrag(*to, QEvent::DragMove, at, &data);
      sendSubtaskDrag(*to, QEvent::Drop, at, &data);
    }
  }));
  settle();
  EXPECT_EQ(rounds, 240);
  // Only a payload that still names the dragged task as it is may move it.
  for (const Json& write : writes) {
    const std::string path = write["path"];
    if (path.starts_with("/api/v1/tasks")) {
      EXPECT_EQ(path, "/api/v1/tasks/c3333333");
    }
  }
}

}  // namespace
}  // namespace orvanta::ui::ordering
