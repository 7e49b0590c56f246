/*
 * Checks that mime data counts as own by identity, and only while runDrag is running it. One test
 * replaces the runner with a lambda that sends drop events itself, so no pointer or platform drag
 * is needed; the other goes through QDrag::exec on the offscreen platform.
 */
#include "ui/ordering/drag_runner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QWidget>
#include <memory>
#include <optional>

#include "ordering/ordering_fixture.h"
#include "ordering/task_drag.h"

namespace orvanta::ui::ordering {
namespace {

namespace model = orvanta::ordering;

// Takes every drop and notes what it saw.
class DropTarget : public QWidget {
 public:
  DropTarget() {
    setAcceptDrops(true);
    resize(20, 20);
  }

  // Empty until a drop arrives, which tells "no drop seen" apart from a drop that was not own.
  std::optional<bool> own;
  std::optional<model::TaskDrag> payload;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    own = isOwnDrag(event->mimeData());
    payload = model::fromMimeData(event->mimeData());
    event->acceptProposedAction();
  }
};

// Qt hands a drop to the widget that took the drag's entry.
void drop(QWidget& target, const QMimeData* data) {
  QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, data, Qt::LeftButton,
                        Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &enter);
  QDropEvent event(QPointF(5, 5), Qt::MoveAction, data, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &event);
}

class DragRunnerTest : public ::testing::Test {
 protected:
  // The runner is global and the test's lambda holds references to its locals, so it must not
  // outlive the test.
  void TearDown() override { setDragRunner({}); }
};

TEST_F(DragRunnerTest, DropsOfTheRunningDragAreOwn) {
  const auto library = model::testing::orderingLibrary();
  const auto payload =
      model::TaskDrag::make(*library.item("t1"), "workspace-1", library);
  ASSERT_TRUE(payload.has_value());

  DropTarget target;
  target.show();
  QWidget source;
  auto* drag = new QDrag(&source);
  drag->setMimeData(model::toMimeData(*payload).release());
  const QMimeData* data = drag->mimeData();

  std::optional<bool> copyOwn;
  setDragRunner([&](QDrag& running, Qt::DropActions) {
    drop(target, running.mimeData());
    QMimeData copy;
    copy.setData(model::kTaskOrderMimeType,
                 running.mimeData()->data(model::kTaskOrderMimeType));
    // The copy has the same bytes at another address, so it must not count as own even during the
    // drag.
    copyOwn = isOwnDrag(&copy);
    return Qt::MoveAction;
  });
  EXPECT_EQ(runDrag(*drag, Qt::MoveAction), Qt::MoveAction);
  EXPECT_EQ(target.own, true);
  EXPECT_EQ(target.payload, payload);
  EXPECT_EQ(copyOwn, false);
  // The drag object still exists here; the record alone has been cleared.
  EXPECT_FALSE(isOwnDrag(data));
  EXPECT_FALSE(isOwnDrag(nullptr));

  // Hand-made drops outside any drag are never own.
  target.own.reset();
  // Same target and same data as before, so the answer can differ only because no drag is running.
  drop(target, data);
  EXPECT_EQ(target.own, false);
}

TEST_F(DragRunnerTest, TheDefaultRunnerClearsTheRecord) {
  // On a real display exec() waits for the pointer.
  if (QGuiApplication::platformName() != "offscreen") {
    GTEST_SKIP() << "needs the offscreen platform";
  }
  QWidget source;
  auto* drag = new QDrag(&source);
  auto data = std::make_unique<QMimeData>();
  data->setData(model::kTaskOrderMimeType, "{}");
  drag->setMimeData(data.release());
  // Kept for its address alone: the test does not read through it after the drag, when the data
  // may be gone.
  const QMimeData* running = drag->mimeData();
  (void)runDrag(*drag, Qt::MoveAction);
  EXPECT_FALSE(isOwnDrag(running));
}

}  // namespace
}  // namespace orvanta::ui::ordering
