// The sequence editor sheet: its rows and controls over a scripted library,
// step drags through the drag runner with hand-made drop events, and over
// the real engine the saved chain and the screenshot.
#include "ui/flows/sequence_editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QDateEdit>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <map>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/flows/flow_motion.h"
#include "ui/flows/rolling_text.h"
#include "ui/ordering/drag_runner.h"
#include "workspace/workspace.h"

namespace orvanta::ui::flows {
namespace {

using Json = nlohmann::json;
using orvanta::flows::SequenceEditorModel;
using orvanta::flows::SequenceStep;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;

// Handling one event can post another, such as a layout request after a show, so a single pass
// might stop early. Ten passes are a fixed bound: no time is waited for, so running animations
// need finishMotions instead.
void settleEditor() {
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

// Without `next` the task is loose and has no chain. With it the task links to `next` after one
// day in a repeating chain, and the caller marks the current step with `active`.
Json editorTask(const std::string& id, const std::string& title,
                std::optional<std::string> next = std::nullopt,
                bool active = false) {
  Json members = {{"title", title}};
  if (next) {
    members["chain"] = {{"next_id", *next},
                        {"delay_days", 1},
                        {"active", active},
                        {"repeating", true}};
    // Chain steps that wait for their turn are deferred. The engine test below finds the same
    // state on the second step after a real save.
    if (!active) members["deferred"] = true;
  }
  return list::testing::taskJson(id, members);
}

// Hand-made drag events at `y` in `row`, as Qt delivers them.
void hoverRow(QWidget& row, const QMimeData* data, double y) {
  // sendEvent goes straight to the row without hit testing, so the point is in the row's own
  // coordinates. Only y matters to the callers, and it is cut to a whole pixel here.
  QDragEnterEvent enter(QPoint(10, static_cast<int>(y)), Qt::MoveAction, data,
                        Qt::LeftButton, Qt::NoModifier);
  // The enter comes before the move, the order in which Qt starts a hover. Delivery is
  // synchronous, so insertion() can be read as soon as hoverRow returns.
  QApplication::sendEvent(&row, &enter);
  QDragMoveEvent move(QPoint(10, static_cast<int>(y)), Qt::MoveAction, data,
                      Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&row, &move);
}
void dropOnRow(QWidget& row, const QMimeData* data, double y) {
  // A drop follows a hover at the same height, so the row has been through enter and move before
  // it is asked to take the payload.
  hoverRow(row, data, y);
  QDropEvent drop(QPointF(10, y), Qt::MoveAction, data, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(&row, &drop);
}

// A loop A (current) → B → C → D over a scripted library, and two loose
// tasks.
class SequenceEditorSheetTest : public ::testing::Test {
 protected:
  SequenceEditorSheetTest() {
    // The last link, d back to a, closes the loop, and a alone is active. t1 and t2 belong to no
    // chain, which leaves them for the task picker.
    library.tasks = Json::array(
        {editorTask("a", "Plan", "b", true), editorTask("b", "Shop", "c"),
         editorTask("c", "Cook", "d"), editorTask("d", "Clean up", "a"),
         editorTask("t1", "Read"), editorTask("t2", "Walk")});
    // The library is read at each request, so a test may change its tasks or revision later. The
    // workspace sees the change after its next refresh.
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    location.libraryNamespace = QStringLiteral("5e9e0ce0000000000000cccc");
    // The key starts with the library namespace, so the location must be set first. The flag is
    // written before the workspace is made, to be in place whenever it is first read.
    defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
    ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                transport);
    ws->setRoute("inbox");
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(runTask(ws->refresh(false, false)));
  }
  // The runner is set through a free function and outlives the test, while the lambdas given to it
  // refer to locals of the test. Clearing it here keeps the next test from calling one of them.
  ~SequenceEditorSheetTest() override { ordering::setDragRunner({}); }

  // Opens the sheet for the task `id`, or for a new sequence when `id` is null. The id must be in
  // the library, since the lookup is dereferenced unchecked. The caller holds the editor as a
  // local, so it goes before the workspace and the counter its callback raises.
  std::unique_ptr<SequenceEditor> open(const char* id) {
    std::optional<engine::Item> item;
    if (id != nullptr) item = *ws->library().item(id);
    auto editor =
        std::make_unique<SequenceEditor>(std::make_unique<SequenceEditorModel>(
            *ws, std::move(item), [this] { ++dismissed; }));
    editor->resize(SequenceEditor::kWidth, SequenceEditor::kHeight);
    // Showing the sheet is what loads the model, so steps and rows can be read only after this and
    // the settling below.
    editor->show();
    settleEditor();
    return editor;
  }
  // Reads the model, not the rows, so a test that compares orders checks what would be saved
  // rather than what is drawn.
  static std::vector<std::string> order(const SequenceEditor& editor) {
    std::vector<std::string> out;
    for (const SequenceStep& step : editor.model().steps()) {
      out.push_back(step.id);
    }
    return out;
  }
  // Look the row up again after a change to the steps instead of keeping the reference, as rows
  // can be rebuilt. The "Move step to end" row has no id and so cannot match.
  static SequenceOrderRow& rowOf(SequenceEditor& editor, const char* id) {
    for (SequenceOrderRow* row : editor.stepRows()) {
      if (row->stepId() == id) return *row;
    }
    // A reference cannot be null, so a missing row throws, which googletest reports as a failure
    // of the running test.
    throw std::runtime_error("no row");
  }
  // Drags `dragged` and lets `during` send the events; answers the order.
  std::vector<std::string> drag(
      SequenceEditor& editor, const char* dragged,
      const std::function<void(const QMimeData*)>& during) {
    // Stands in for Qt's own drag loop, which would wait for a real mouse. `during` gets the
    // payload the editor itself made, and the answer is a move whether or not a drop was taken, so
    // tests judge by the resulting order.
    ordering::setDragRunner([&](QDrag& running, Qt::DropActions) {
      during(running.mimeData());
      return Qt::MoveAction;
    });
    // The runner holds `during` by reference, so the drag has to run to its end within this call.
    rowOf(editor, dragged).startDrag();
    settleEditor();
    return order(editor);
  }

  orvanta::testing::ScriptedLibrary library;
  orvanta::testing::FakeTransport transport;
  engine::LibraryLocation location;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  // Declared after the location, defaults, clock and transport it is built from, so it is
  // destroyed before them.
  std::unique_ptr<workspace::Workspace> ws;
  int dismissed = 0;
};

TEST_F(SequenceEditorSheetTest, DropsReorderTheStepsByTheRowHalves) {
  auto editor = open("a");
  ASSERT_EQ(editor->stepRows().size(), 4u);
  ASSERT_THAT(order(*editor), ::testing::ElementsAre("a", "b", "c", "d"));
  // Taken from the row as laid out, so 4 points either way land in different halves. For a height
  // of 48 the half is 24 and the drops below fall at 20 and 28.
  const double half = rowOf(*editor, "b").measuredHeight() / 2;

  EXPECT_THAT(drag(*editor, "d",
                   [&](const QMimeData* data) {
                     EXPECT_NE(editor->endRow(), nullptr);
                     // The upper half of b means "before b": d leaves a, b, c, d and goes in ahead
                     // of b, which gives a, d, b, c.
                     dropOnRow(rowOf(*editor, "b"), data, half - 4);
                   }),
              ::testing::ElementsAre("a", "d", "b", "c"));
  EXPECT_EQ(editor->endRow(), nullptr);
  EXPECT_THAT(drag(*editor, "b",
                   [&](const QMimeData* data) {
                     // The lower half of c means "after c": from a, d, b, c the step b moves
                     // behind c, which gives a, d, c, b.
                     dropOnRow(rowOf(*editor, "c"), data, half + 4);
                   }),
              ::testing::ElementsAre("a", "d", "c", "b"));
  // Nothing goes before the current step, and no line shows for it.
  EXPECT_THAT(drag(*editor, "c",
                   [&](const QMimeData* data) {
                     SequenceOrderRow& first = rowOf(*editor, "a");
                     hoverRow(first, data, 2);
                     EXPECT_EQ(first.insertion(), 0);
                     // The upper half of a would put c first. The drop is refused as well as the
                     // line, so the order stays a, d, c, b.
                     dropOnRow(first, data, 2);
                   }),
              ::testing::ElementsAre("a", "d", "c", "b"));
  // The end row takes a step to the end; a hovered row draws its line.
  EXPECT_THAT(drag(*editor, "d",
                   [&](const QMimeData* data) {
                     SequenceOrderRow& b = rowOf(*editor, "b");
                     // The order is a, d, c, b here, so d before b would be a real move and the
                     // line shows at the top of b.
                     hoverRow(b, data, 2);
                     EXPECT_EQ(b.insertion(), -1);
                     // Just after itself: no change, no line.
                     SequenceOrderRow& c = rowOf(*editor, "c");
                     hoverRow(c, data, 2);
                     EXPECT_EQ(c.insertion(), 0);
                     ASSERT_NE(editor->endRow(), nullptr);
                     // At a step row a y of 2 would mean "before it". The end row has no such
                     // halves to choose from here: d goes last, giving a, c, b, d.
                     dropOnRow(*editor->endRow(), data, 2);
                   }),
              ::testing::ElementsAre("a", "c", "b", "d"));
}

TEST_F(SequenceEditorSheetTest, StaleForeignAndFirstRowDragsChangeNothing) {
  auto editor = open("a");
  // The first row offers no drag at all.
  bool ran = false;
  // This runner only notes that it was reached, since the check is that startDrag returns without
  // starting a drag.
  ordering::setDragRunner([&](QDrag&, Qt::DropActions) {
    ran = true;
    return Qt::IgnoreAction;
  });
  rowOf(*editor, "a").startDrag();
  EXPECT_FALSE(ran);

  // A payload taken before the list was reordered from the menu.
  EXPECT_THAT(drag(*editor, "d",
                   [&](const QMimeData* data) {
                     // The list changes to a, c, d, b while d is in the air. If the old payload
                     // still counted, dropping it before c would give a, d, c, b.
                     editor->model().moveStepToEnd("b");
                     settleEditor();
                     dropOnRow(rowOf(*editor, "c"), data, 2);
                   }),
              ::testing::ElementsAre("a", "c", "d", "b"));
  // A payload of the draft's earlier revision.
  EXPECT_THAT(drag(*editor, "d",
                   [&](const QMimeData* data) {
                     library.revision = "s7";
                     // A failed ASSERT leaves only this lambda, not the test, so the order check
                     // after the drag still runs.
                     ASSERT_TRUE(runTask(ws->refresh(false, false)));
                     // The new draft starts from the library's chain again, so the order is back
                     // to a, b, c, d and the earlier move of b is gone. Taking the old payload
                     // would give a, b, d, c.
                     editor->model().startNewDraft();
                     settleEditor();
                     dropOnRow(rowOf(*editor, "c"), data, 2);
                   }),
              ::testing::ElementsAre("a", "b", "c", "d"));
  // Mime data that is not the running drag's is refused.
  EXPECT_THAT(drag(*editor, "d",
                   [&](const QMimeData* data) {
                     // The copy has the same formats and bytes, so its content cannot be the
                     // reason for the refusal. If it were taken, d would land before b.
                     QMimeData copy;
                     for (const QString& type : data->formats()) {
                       copy.setData(type, data->data(type));
                     }
                     dropOnRow(rowOf(*editor, "b"), &copy, 2);
                   }),
              ::testing::ElementsAre("a", "b", "c", "d"));
}

TEST_F(SequenceEditorSheetTest, RowsFollowTheStepsRepeatAndDelays) {
  // Opened from b, which is not the active step, the sheet still shows all four steps of the loop.
  auto editor = open("b");
  ASSERT_EQ(editor->stepRows().size(), 4u);
  EXPECT_EQ(editor->title().text(), "Repeating Sequence");
  // The current step has no control; the second's Move Up is disabled.
  SequenceOrderRow& first = *editor->stepRows()[0];
  EXPECT_EQ(first.findChild<QToolButton*>(QStringLiteral("stepMenu")), nullptr);
  EXPECT_EQ(first.findChild<QToolButton*>(QStringLiteral("removeStep")),
            nullptr);
  auto* menu = editor->stepRows()[1]->findChild<QToolButton*>(
      QStringLiteral("stepMenu"));
  ASSERT_NE(menu, nullptr);
  const QList<QAction*> items = menu->menu()->actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0]->text(), "Move Up");
  EXPECT_FALSE(items[0]->isEnabled());
  EXPECT_EQ(items[1]->text(), "Move Down");
  EXPECT_EQ(items[2]->text(), "Move to End");
  EXPECT_EQ(items[3]->text(), "Remove Step");
  EXPECT_TRUE(editor->findChild<QWidget*>(QStringLiteral("loopRow"))
                  ->isVisibleTo(editor.get()));
  EXPECT_TRUE(editor->endButton().isVisibleTo(editor.get()));

  // Typed delays are clamped; the notes follow.
  auto* delay =
      editor->stepRows()[0]->findChild<QLineEdit*>(QStringLiteral("delay"));
  // The field holds the 1 from the library. With it selected the typed 5 replaces it, where
  // otherwise the text could become 15.
  delay->selectAll();
  QTest::keyClicks(delay, QStringLiteral("5"));
  EXPECT_EQ(editor->model().steps()[0].days, 5);
  // The note counts the days strictly between the two steps: five days after a Monday is a
  // Saturday, with Tuesday to Friday, four full days, in between.
  EXPECT_EQ(editor->stepRows()[0]
                ->findChild<QLabel*>(QStringLiteral("delayNote"))
                ->text(),
            "4 full days between");

  // Once: no delay under the last step, no loop row.
  QTest::mouseClick(&editor->repeatButton(false), Qt::LeftButton);
  // The rows stay visible while they shrink, so the motion must end before their visibility is
  // checked.
  finishMotions(*editor);
  settleEditor();
  EXPECT_EQ(editor->title().text(), "Task Sequence");
  EXPECT_FALSE(editor->findChild<QWidget*>(QStringLiteral("loopRow"))
                   ->isVisibleTo(editor.get()));
  // The last step's delay leads back to the first step, so it has a meaning only in a loop. The
  // third step's delay leads to the fourth and stays.
  EXPECT_FALSE(editor->stepRows()[3]
                   ->findChild<QWidget*>(QStringLiteral("delayRow"))
                   ->isVisibleTo(editor.get()));
  EXPECT_TRUE(editor->stepRows()[2]
                  ->findChild<QWidget*>(QStringLiteral("delayRow"))
                  ->isVisibleTo(editor.get()));
  // The draft must exist before Escape, or its absence afterwards would prove nothing.
  EXPECT_TRUE(defaults.bytesValue(editor->model().draftKey()).has_value());
  // Escape cancels and drops the draft.
  QTest::keyClick(editor.get(), Qt::Key_Escape);
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(defaults.bytesValue(editor->model().draftKey()).has_value());
}

TEST_F(SequenceEditorSheetTest, ANewOrderSpringsTheRowsToTheirPlaces) {
  auto editor = open("a");
  QWidget* box = editor->stepRows()[0]->parentWidget();
  const auto places = [&] {
    std::vector<std::pair<std::string, QPoint>> out;
    for (SequenceOrderRow* row : editor->stepRows()) {
      out.emplace_back(*row->stepId(), row->pos());
    }
    return out;
  };
  // The old places are noted before the move, to compare with where the slides start.
  std::map<std::string, QPoint> was;
  for (const auto& [id, at] : places()) was[id] = at;
  // No settling follows, because the animation group is to be read just as it starts. The editor
  // therefore has to refresh its rows within this call.
  editor->model().moveStepToEnd("b");
  ASSERT_THAT(order(*editor), ::testing::ElementsAre("a", "c", "d", "b"));
  auto* rows =
      qobject_cast<QParallelAnimationGroup*>(runningMotion(*box, kRowsMotion));
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->duration(), orderSpring().milliseconds);
  // The three rows that moved slide from their old places to the ones the
  // layout gives them.
  std::map<std::string, std::pair<QPoint, QPoint>> slides;
  for (int i = 0; i < rows->animationCount(); ++i) {
    auto* slide = qobject_cast<QPropertyAnimation*>(rows->animationAt(i));
    ASSERT_NE(slide, nullptr);
    ASSERT_EQ(slide->propertyName(), "pos");
    auto* row = qobject_cast<SequenceOrderRow*>(slide->targetObject());
    ASSERT_NE(row, nullptr);
    slides[*row->stepId()] = {slide->startValue().toPoint(),
                              slide->endValue().toPoint()};
  }
  // Going from a, b, c, d to a, c, d, b shifts c and d up by one and b down to the end. Only a
  // keeps its place and gets no slide.
  ASSERT_EQ(slides.size(), 3u);
  EXPECT_FALSE(slides.contains("a"));
  for (const auto& [id, slide] : slides) EXPECT_EQ(slide.first, was[id]) << id;
  // The spring overshoots a little before it settles.
  const QEasingCurve spring = orderSpring().curve;
  // The curve is sampled at 101 points. A peak above 1 is the overshoot, and a value of exactly 1
  // at the end leaves the rows on their targets.
  qreal peak = 0;
  for (int i = 0; i <= 100; ++i) {
    peak = std::max(peak, spring.valueForProgress(i / 100.0));
  }
  EXPECT_GT(peak, 1.0);
  EXPECT_DOUBLE_EQ(spring.valueForProgress(1), 1.0);
  finishMotions(*editor);
  const auto ended = places();
  // activate() does nothing on a layout that is still valid, hence the invalidate. Equal places
  // before and after show that a later layout pass will not make the rows jump.
  box->layout()->invalidate();
  box->layout()->activate();
  EXPECT_EQ(ended, places());
  for (const auto& [id, at] : places()) {
    if (slides.contains(id)) {
      EXPECT_EQ(slides[id].second, at) << id;
    }
  }

  // With reduce motion on the order still changes: b goes from fourth to third, which gives a, c,
  // b, d.
  ws->setReduceMotion(true);
  editor->model().moveStepEarlier("b");
  EXPECT_THAT(order(*editor), ::testing::ElementsAre("a", "c", "b", "d"));
  EXPECT_EQ(runningMotion(*editor, kRowsMotion), nullptr);
}

TEST_F(SequenceEditorSheetTest, OnceAndLoopEaseTheirRowsAndTheTitle) {
  auto editor = open("a");
  auto* loopRow = editor->findChild<QWidget*>(QStringLiteral("loopRow"));
  QWidget* lastDelay =
      editor->stepRows()[3]->findChild<QWidget*>(QStringLiteral("delayRow"));
  ASSERT_TRUE(revealed(*loopRow));
  ASSERT_TRUE(revealed(*lastDelay));
  // Each run: Once, then Loop again; under reduce motion nothing moves.
  for (const bool reduce : {false, true}) {
    SCOPED_TRACE(reduce ? "reduce motion" : "motion");
    ws->setReduceMotion(reduce);
    QTest::mouseClick(&editor->repeatButton(false), Qt::LeftButton);
    EXPECT_EQ(editor->title().text(), "Task Sequence");
    // revealed() tells the state a row is heading for and turns false at once, while isVisibleTo
    // stays true until the shrinking ends.
    EXPECT_FALSE(revealed(*loopRow));
    EXPECT_FALSE(revealed(*lastDelay));
    QAbstractAnimation* out = runningMotion(*loopRow, kRevealMotion);
    if (reduce) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(runningMotion(*editor, kFadeMotion), nullptr);
    } else {
      ASSERT_NE(out, nullptr);
      auto* ease = qobject_cast<QPropertyAnimation*>(out);
      ASSERT_NE(ease, nullptr);
      EXPECT_EQ(ease->duration(), repeatEase().milliseconds);
      EXPECT_EQ(ease->easingCurve().type(), QEasingCurve::InOutQuad);
      EXPECT_NE(runningMotion(*lastDelay, kRevealMotion), nullptr);
      EXPECT_NE(runningMotion(editor->title(), kFadeMotion), nullptr);
      // Still on screen while they shrink away.
      EXPECT_TRUE(loopRow->isVisibleTo(editor.get()));
      finishMotions(*editor);
    }
    EXPECT_FALSE(loopRow->isVisibleTo(editor.get()));
    EXPECT_FALSE(lastDelay->isVisibleTo(editor.get()));
    // The fade works through a graphics effect on the title, and it must be removed when the fade
    // ends.
    EXPECT_EQ(editor->title().graphicsEffect(), nullptr);

    QTest::mouseClick(&editor->repeatButton(true), Qt::LeftButton);
    EXPECT_EQ(editor->title().text(), "Repeating Sequence");
    EXPECT_TRUE(loopRow->isVisibleTo(editor.get()));
    EXPECT_EQ(runningMotion(*loopRow, kRevealMotion) != nullptr, !reduce);
    finishMotions(*editor);
    EXPECT_TRUE(lastDelay->isVisibleTo(editor.get()));
    // QWIDGETSIZE_MAX is Qt's value for "no limit". A cap left over from the reveal would keep the
    // row from growing with its content.
    EXPECT_EQ(loopRow->maximumHeight(), QWIDGETSIZE_MAX);
    settleEditor();
    EXPECT_EQ(loopRow->height(), loopRow->sizeHint().height());
  }
}

TEST_F(SequenceEditorSheetTest, ProjectedDatesRollToTheirNewText) {
  auto editor = open("a");
  // Finds the labels anew on each call, so a change that rebuilds the rows leaves no stale
  // pointers in the test.
  const auto dates = [&] {
    std::vector<RollingText*> out;
    for (SequenceOrderRow* row : editor->stepRows()) {
      out.push_back(row->findChild<RollingText*>(QStringLiteral("projected")));
    }
    return out;
  };
  for (RollingText* date : dates()) {
    ASSERT_NE(date, nullptr);
    EXPECT_FALSE(date->rolling());
  }
  // A later preview day: every date rolls, its text the new one at once.
  const std::string day = editor->model().previewDay();
  const QDate next =
      QDate::fromString(QString::fromStdString(day), Qt::ISODate).addDays(1);
  // setDate emits the same change signal as an edit by the user, so the new day reaches the model
  // through the control.
  editor->previewDate().setDate(next);
  for (std::size_t n = 0; n < dates().size(); ++n) {
    // The row index doubles as the step index for projectedDay, which holds because the rows stand
    // in step order.
    RollingText* date = dates()[n];
    EXPECT_TRUE(date->rolling()) << n;
    EXPECT_EQ(date->text(), projectedText(editor->model().projectedDay(n)));
  }
  EXPECT_EQ(dates()[0]->motion().duration(), flowSpring().milliseconds);
  // A frame half-way draws without trouble; the end is the plain label.
  dates()[0]->motion().setCurrentTime(flowSpring().milliseconds / 2);
  (void)dates()[0]->grab();
  finishMotions(*editor);
  for (RollingText* date : dates()) EXPECT_FALSE(date->rolling());

  ws->setReduceMotion(true);
  // One day further again, since setting the date already shown would change nothing and the
  // labels would stay still even with motion on.
  editor->previewDate().setDate(next.addDays(1));
  for (RollingText* date : dates()) EXPECT_FALSE(date->rolling());
  EXPECT_EQ(dates()[0]->text(), projectedText(editor->model().projectedDay(0)));
}

TEST_F(SequenceEditorSheetTest, ThePickerAddsAndCreatesSteps) {
  auto editor = open(nullptr);
  EXPECT_TRUE(editor->searchField().isVisibleTo(editor.get()));
  EXPECT_FALSE(editor->saveButton().isEnabled());
  // a to d are in a chain already, so only the loose t1 and t2 are offered.
  ASSERT_EQ(editor->candidateButtons().size(), 2u);
  // A search of blanks alone holds no title, so no task may be created from it.
  QTest::keyClicks(&editor->searchField(), QStringLiteral("   "));
  EXPECT_FALSE(editor->createButton().isVisibleTo(editor.get()));
  editor->searchField().clear();
  // "wal" finds Walk despite the capital and leaves out Read. Creating a task with the typed text
  // is offered beside the match.
  QTest::keyClicks(&editor->searchField(), QStringLiteral("wal"));
  ASSERT_EQ(editor->candidateButtons().size(), 1u);
  EXPECT_EQ(editor->createButton().text(), "Create task “wal” and add it");
  editor->candidateButtons()[0]->click();
  settleEditor();
  EXPECT_THAT(order(*editor), ::testing::ElementsAre("t2"));
  // The one left is Read, which does not match "wal", so the search text no longer filters after a
  // step was added.
  ASSERT_EQ(editor->candidateButtons().size(), 1u);
  editor->candidateButtons()[0]->click();
  settleEditor();
  EXPECT_THAT(order(*editor), ::testing::ElementsAre("t2", "t1"));
  EXPECT_FALSE(editor->model().showPicker());
  EXPECT_TRUE(editor->saveButton().isEnabled());
  // Return saves once enabled.
  QTest::keyClick(editor.get(), Qt::Key_Return);
  // The save goes through asynchronous requests, so the dismissal is waited for rather than
  // expected at once.
  EXPECT_TRUE(waitUntil([&] { return dismissed == 1; }));
  ASSERT_FALSE(library.writes.empty());
  // The chain is addressed by the id of its first step, and t2 was added first.
  EXPECT_EQ(library.writes.back().at("path"), "/api/v1/chains/t2");
}

// Passes every exchange to the engine and keeps the lines both ways.
class RecordingTransport final : public engine::PairTransport {
 public:
  struct Exchange {
    Json request;
    Json reply;
  };

  explicit RecordingTransport(engine::PairTransport& engine)
      : engine_(engine) {}

  // The list grows as exchanges finish, and growth can move its elements, so a pointer into it is
  // good only until the next exchange.
  [[nodiscard]] const std::vector<Exchange>& exchanges() const {
    return exchanges_;
  }

  QCoro::Task<QByteArray> exchangeLine(QByteArray request) override {
    // Parsed before the request is moved away on the next line. The parameter is taken by value so
    // that it lives on while the coroutine is suspended.
    Json sent = Json::parse(request.toStdString());
    QByteArray reply = co_await engine_.exchangeLine(std::move(request));
    // Recorded once the reply is in, so the list is in order of completion, and an exchange that
    // throws leaves no entry.
    exchanges_.push_back({std::move(sent), Json::parse(reply.toStdString())});
    co_return reply;
  }
  QCoro::Task<> exclusive(HeldWork work) override {
    return engine_.exclusive(std::move(work));
  }

 private:
  // Borrowed, not owned: the wrapped transport must outlive this one.
  engine::PairTransport& engine_;
  std::vector<Exchange> exchanges_;
};

TEST_F(SequenceEditorSheetTest, SixStepsAndTheWayBackShowWithoutScrolling) {
  for (const char* id : {"e1", "e2", "e3", "e4"}) {
    library.tasks.push_back(editorTask(id, std::string("Errand ") + id));
  }
  // The added errands reach the workspace only with this refresh, which must come before the model
  // is asked to add them as steps.
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  auto editor = open(nullptr);
  SequenceEditorModel& model = editor->model();
  for (const char* id : {"t1", "t2", "e1", "e2", "e3", "e4"}) {
    model.addStep(id);
  }
  // Loop adds the way back below the steps, and so makes the content taller than Once would.
  model.setRepeating(true);
  settleEditor();
  // Rows still easing in have less than their full height and would make the content look shorter
  // than it is.
  finishMotions(*editor);
  ASSERT_EQ(editor->stepRows().size(), 6u);
  auto* steps = editor->findChild<QScrollArea*>(QStringLiteral("steps"));
  ASSERT_NE(steps, nullptr);
  // A scroll bar maximum of 0 means that the content is no taller than the viewport.
  EXPECT_EQ(steps->verticalScrollBar()->maximum(), 0)
      << steps->widget()->height() << " in " << steps->viewport()->height();
}

TEST(SequenceEditorOverTheEngine, SavesALoopOfTwoAndShowsFourSteps) {
  orvanta::testing::FixtureLibrary fixture;
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  const engine::LibraryLocation location = fixture.engine().location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  RecordingTransport transport(fixture.backend());
  workspace::Workspace ws(location, defaults, clock,
                          static_cast<engine::PairTransport&>(transport));
  ws.setRoute("inbox");
  ASSERT_TRUE(runTask(ws.refresh(false, false), std::chrono::seconds(20)));
  // The message after << is evaluated only when the check fails, so the error is dereferenced only
  // when there is one.
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  int dismissed = 0;
  {
    SequenceEditor editor(std::make_unique<SequenceEditorModel>(
        ws, std::nullopt, [&dismissed] { ++dismissed; }));
    editor.resize(SequenceEditor::kWidth, SequenceEditor::kHeight);
    editor.show();
    settleEditor();
    SequenceEditorModel& model = editor.model();
    const std::vector<const engine::Item*> offered = model.candidates();
    ASSERT_GE(offered.size(), 2u);
    // The ids are copied, because the candidates are pointers to library items and the save below
    // changes the library.
    const std::string first = offered[0]->id;
    const std::string second = offered[1]->id;
    model.addStep(first);
    model.addStep(second);
    model.setDelay(2, first);
    ASSERT_TRUE(model.repeating());
    ASSERT_TRUE(editor.saveButton().isEnabled());
    ASSERT_TRUE(ws.library().history.has_value());
    // Noted before the save, because the write has to name the revision the editor worked from.
    const std::string revision = ws.library().history->storeRevision;
    const std::size_t before = transport.exchanges().size();
    QTest::mouseClick(&editor.saveButton(), Qt::LeftButton);
    // An error also ends the wait, so a refused save fails at once with its message instead of
    // after 20 seconds.
    ASSERT_TRUE(waitUntil([&] { return dismissed == 1 || model.error(); },
                          std::chrono::seconds(20)));
    ASSERT_FALSE(model.error().has_value()) << model.error()->toStdString();
    EXPECT_EQ(ws.notice(), "Sequence saved");
    // The one write of the save and the engine's answer to it.
    const RecordingTransport::Exchange* put = nullptr;
    // Starting at `before` skips the traffic of loading. A second request that is not a GET would
    // find `put` already set and fail the check.
    for (std::size_t i = before; i < transport.exchanges().size(); ++i) {
      const RecordingTransport::Exchange& e = transport.exchanges()[i];
      if (e.request.value("method", "") != "GET") {
        EXPECT_EQ(put, nullptr) << e.request.dump();
        put = &e;
      }
    }
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(put->request.value("method", ""), "PUT");
    EXPECT_EQ(put->request.value("path", ""), "/api/v1/chains/" + first);
    EXPECT_EQ(put->request.value("if_match", ""), revision);
    EXPECT_EQ(put->reply.value("status", 0), 200) << put->reply.dump();
    const Json::json_pointer ids("/body/data/task_ids");
    ASSERT_TRUE(put->reply.contains(ids)) << put->reply.dump();
    // The list names each step once and in order. The link from the second step back to the first
    // is not part of it, and is checked on the items below.
    EXPECT_EQ(put->reply.at(ids), Json::array({first, second}));
    const engine::Item* head = ws.library().item(first);
    const engine::Item* next = ws.library().item(second);
    ASSERT_NE(head, nullptr);
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(head->chain.has_value());
    EXPECT_EQ(head->chain->nextId, second);
    // The delay belongs to the step it follows: the 2 set for `first` is the wait between it and
    // `second`.
    EXPECT_EQ(head->chain->delayDays, 2);
    EXPECT_TRUE(head->chain->active);
    ASSERT_TRUE(next->chain.has_value());
    EXPECT_EQ(next->chain->nextId, first);
    EXPECT_TRUE(next->deferred);
  }

  // Four steps, Loop, a drag hovering with its line.
  SequenceEditor editor(
      std::make_unique<SequenceEditorModel>(ws, std::nullopt, [] {}));
  editor.resize(SequenceEditor::kWidth, SequenceEditor::kHeight);
  editor.show();
  settleEditor();
  SequenceEditorModel& model = editor.model();
  for (int i = 0; i < 4; ++i) {
    // Asked for again in each round, as an added task leaves the candidates and the first one
    // offered is then a new one.
    const std::vector<const engine::Item*> offered = model.candidates();
    ASSERT_FALSE(offered.empty());
    model.addStep(offered[0]->id);
  }
  model.setDelay(1, model.steps()[0].id);
  model.setDelay(3, model.steps()[1].id);
  settleEditor();
  ASSERT_EQ(editor.stepRows().size(), 4u);
  ordering::setDragRunner([&](QDrag& running, Qt::DropActions) {
    settleEditor();
    SequenceOrderRow& target = *editor.stepRows()[1];
    // The fourth step held over the top of the second would move up to its place, so the line
    // shows at the top edge.
    hoverRow(target, running.mimeData(), 3);
    EXPECT_EQ(target.insertion(), -1);
    finishMotions(editor);
    // Taken inside the runner, because the insertion line and the "Move step to end" row show only
    // while the drag runs.
    orvanta::testing::saveScreenshot(editor, QStringLiteral("sequence-editor"));
    return Qt::IgnoreAction;
  });
  editor.stepRows()[3]->startDrag();
  // There is no fixture here to clear the runner, and this one refers to the local editor, so it
  // must be removed before the test returns.
  ordering::setDragRunner({});
}

}  // namespace
}  // namespace orvanta::ui::flows
