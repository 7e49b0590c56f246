/*
 * Checks the flow views by building them from small hand-made flows and from one fixture library.
 * The wording and symbols are tested through the static helpers, the row count through entries(),
 * and the stepper through real key presses on a shown widget. The last test also saves a picture.
 */
#include "ui/flows/flow_views.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "engine/snapshot_reader.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"

namespace orvanta::ui::flows {
namespace {

using engine::TaskFlow;

// Leaves the open limit and the checklist at their defaults, so a test sets just the parts it
// wants in the detail line.
TaskFlow::Step stepOf(std::string id, std::string title,
                      std::vector<TaskFlow::Link> next = {}) {
  TaskFlow::Step step;
  step.id = std::move(id);
  step.title = std::move(title);
  step.next = std::move(next);
  return step;
}

TEST(FlowSummary, DetailLinesNameTheDelayAndTheTargetsLimits) {
  TaskFlow::Step target = stepOf("t", "Target", {{"a", 0, {}}, {"b", 1, {}}});
  target.maxOpen = 2;
  target.checklist = std::vector<std::string>{"one"};
  EXPECT_EQ(FlowSummary::detailLine({"t", 3, {}}, target),
            "3 days later · Up to 2 open · 1 checklist item · 2 follow-ups");
  const TaskFlow::Step plain = stepOf("p", "Plain", {{"a", 0, {}}});
  EXPECT_EQ(FlowSummary::detailLine({"p", 0, {}}, plain),
            "Same day · 1 follow-up");
  // A limit of 0 must add no "Up to" part.
  TaskFlow::Step open = stepOf("o", "Open");
  open.maxOpen = 0;
  open.checklist = std::vector<std::string>{"a", "b", "c"};
  EXPECT_EQ(FlowSummary::detailLine({"o", 1, {}}, open),
            "1 day later · 3 checklist items");
  // An empty checklist must read like none at all.
  open.checklist = std::vector<std::string>{};
  EXPECT_EQ(FlowSummary::detailLine({"o", 1, {}}, open), "1 day later");

  EXPECT_EQ(FlowSummary::conditionSymbol("snow"), "cloud.snow.fill");
  // An unknown name falls back to the plain cloud.
  EXPECT_EQ(FlowSummary::conditionSymbol("hail"), "cloud");
}

TEST(FlowSummary, ShowsOneEntryPerLinkWithATarget) {
  core::MemoryDefaults defaults;
  engine::Item item;
  EXPECT_EQ(FlowSummary(item, "ns", defaults).entries(), 0);
  // Three links, two entries: "now" repeats the current step, "later" exists, and "gone" has no
  // step and is skipped.
  item.flow = TaskFlow{
      .currentId = "now",
      .steps = {stepOf("now", "Now",
                       {{"now", 7, {}},
                        {"gone", 1, {}},
                        {"later", 2, engine::FlowWeather{"1", "rain"}}}),
                stepOf("later", "Later")}};
  EXPECT_EQ(FlowSummary(item, "ns", defaults).entries(), 2);
  // A current id without a step must give an empty view, not a crash.
  item.flow->currentId = "missing";
  EXPECT_EQ(FlowSummary(item, "ns", defaults).entries(), 0);
}

TEST(FlowCount, TheStepperReadsAndWritesTheText) {
  FlowCount count("abc", "Maximum open copies");
  count.show();
  EXPECT_EQ(count.field()->placeholderText(), "0");
  EXPECT_EQ(count.field()->accessibleName(), "Maximum open copies");
  EXPECT_EQ(count.stepper()->value(), 0);
  QTest::keyClick(count.stepper(), Qt::Key_Down);
  // The text reads as 0, so stepping down has nothing to change and "abc" survives.
  EXPECT_EQ(count.value(), "abc");
  QTest::keyClick(count.stepper(), Qt::Key_Up);
  EXPECT_EQ(count.value(), "1");
  QTest::keyClick(count.stepper(), Qt::Key_Down);
  EXPECT_EQ(count.value(), "0");
  // A second press at 0 must stay at 0.
  QTest::keyClick(count.stepper(), Qt::Key_Down);
  EXPECT_EQ(count.value(), "0");

  count.setValue("-5");
  EXPECT_EQ(count.stepper()->value(), 0);
  // The plus sign is read but not written back: "+41" becomes "42".
  count.setValue("+41");
  count.stepper()->stepBy(1);
  EXPECT_EQ(count.value(), "42");
  // One below the largest 64-bit value, so a step of 10 has to clamp.
  count.setValue("9223372036854775806");
  count.stepper()->stepBy(10);
  EXPECT_EQ(count.value(), "9223372036854775807");
  QTest::keyClick(count.stepper(), Qt::Key_Up);
  EXPECT_EQ(count.value(), "9223372036854775807");
}

// Uses a stored task, so the entries come from a decoded snapshot.
TEST(FlowSummary, ScreenshotOfAFixtureTasksFollowUps) {
  testing::FixtureLibrary library;
  const engine::LibrarySnapshot snapshot = testing::runTask(
      engine::SnapshotDecoder::readSnapshot(library.backend(), false, false),
      std::chrono::seconds(20));
  const engine::Item* item = snapshot.item("b0000015");
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->flow.has_value());
  core::MemoryDefaults defaults;
  const std::string scope =
      library.engine().location().libraryNamespace.toStdString();
  // Stored before the view is built, because the weather labels are read in its constructor.
  defaults.setText(
      QString::fromStdString("Orvanta.flow.city." + scope + ".2950159"),
      "Berlin, Germany");

  QWidget inspector;
  inspector.setObjectName("inspector");
  auto* column = new QVBoxLayout(&inspector);
  auto* summary = new FlowSummary(*item, scope, defaults, &inspector);
  column->addWidget(summary);
  column->addStretch();
  EXPECT_EQ(summary->entries(), 3);
  // Wrapped labels need the height that belongs to this width; the size hint serves when the
  // layout reports none.
  inspector.resize(300, inspector.heightForWidth(300) > 0
                            ? inspector.heightForWidth(300)
                            : inspector.sizeHint().height());
  testing::saveScreenshot(inspector, "flow-summary");
}

}  // namespace
}  // namespace orvanta::ui::flows
