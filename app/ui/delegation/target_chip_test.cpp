// The target chips and their flow: the line breaking, the measuring with and
// without a width, the chip's lengths at a zoom, its texts and its press.
#include "ui/delegation/target_chip.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <memory>
#include <vector>

namespace orvanta::ui::delegation {
namespace {

namespace rules = orvanta::delegation;

// Checks ChipFlow's line breaking as a pure calculation, then a flow holding real chips, then
// single chips being pressed. Expected text widths come from the chips' own hints, since they vary
// with the font. Fixed numbers stand where the code fixes them: the gap of 6, the fallback width
// of 400, and the heights and insets that follow the zoom. Widgets given `box` as parent are
// deleted with it at the end of their test.
TEST(ChipFlow, BreaksLinesWhereAChipWouldPassTheEnd) {
  struct Case {
    const char* name;
    std::vector<QSize> sizes;
    int width;
    std::vector<QRect> frames;
    int bottom;
  };
  // The second item starts at 100 + 6 = 106, so 94 more ends exactly at 200 and stays, while 95
  // would end at 201 and moves down to y = 28 + 6 = 34. An item of 500 is cut to 200, and the one
  // after it begins at 34 + 30 + 6 = 70.
  const Case cases[] = {
      {"empty", {}, 300, {}, 0},
      {"one line",
       {{100, 28}, {80, 28}},
       300,
       {{0, 0, 100, 28}, {106, 0, 80, 28}},
       28},
      {"ends exactly at the width",
       {{100, 28}, {94, 28}},
       200,
       {{0, 0, 100, 28}, {106, 0, 94, 28}},
       28},
      {"one past the width",
       {{100, 28}, {95, 28}},
       200,
       {{0, 0, 100, 28}, {0, 34, 95, 28}},
       62},
      {"wider than the width: a line of its own at the width",
       {{50, 28}, {500, 30}, {40, 28}},
       200,
       {{0, 0, 50, 28}, {0, 34, 200, 30}, {0, 70, 40, 28}},
       98},
      {"tops aligned, the next line under the tallest",
       {{60, 20}, {60, 40}, {100, 28}},
       150,
       {{0, 0, 60, 20}, {66, 0, 60, 40}, {0, 46, 100, 28}},
       74},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChipFlow::Lines lines = ChipFlow::arrange(c.sizes, c.width);
    EXPECT_EQ(lines.frames, c.frames);
    EXPECT_EQ(lines.bottom, c.bottom);
  }
}

TEST(ChipFlow, MeasuresFourHundredWideWithoutAWidth) {
  QWidget box;
  auto* flow = new ChipFlow(&box);
  EXPECT_EQ(flow->sizeHint(), QSize(400, 0));
  EXPECT_EQ(flow->heightForWidth(120), 0);
  std::vector<TargetChip*> chips;
  for (const char* name : {"alpha", "beta", "gamma", "delta", "epsilon"}) {
    chips.push_back(
        new TargetChip(rules::AgentTarget{name}, 1.0, nullptr, &box));
    flow->addWidget(chips.back());
  }
  std::vector<QSize> sizes;
  for (const TargetChip* chip : chips) sizes.push_back(chip->sizeHint());
  EXPECT_EQ(flow->sizeHint(), QSize(400, ChipFlow::arrange(sizes, 400).bottom));
  EXPECT_EQ(flow->heightForWidth(150), ChipFlow::arrange(sizes, 150).bottom);
  // Proves that the narrower flow really needs more height, so the match above is not between two
  // equal line counts.
  EXPECT_GT(flow->heightForWidth(150), flow->heightForWidth(400));
}

TEST(TargetChip, AtZoomTwoItsLengthsDoubleAndTheGapsDoNot) {
  QWidget box;
  auto* flow = new ChipFlow(&box);
  auto* small = new TargetChip(rules::PoolTarget{}, 2.0, nullptr, &box);
  auto* wide = new TargetChip(
      rules::PersonTarget{"someone.with.a.long.address@example.org"}, 2.0,
      nullptr, &box);
  auto* last = new TargetChip(rules::AgentTarget{"claude"}, 2.0, nullptr, &box);
  for (TargetChip* chip : {small, wide, last}) flow->addWidget(chip);

  EXPECT_EQ(small->sizeHint().height(), 56);
  EXPECT_EQ(small->horizontalInset(), 20);
  EXPECT_EQ(small->sizeHint().width(), small->contentWidth() + 40);
  const TargetChip unzoomed(rules::PoolTarget{}, 1.0, nullptr);
  EXPECT_EQ(unzoomed.sizeHint().height(), 28);
  EXPECT_EQ(unzoomed.horizontalInset(), 10);

  const int width = wide->sizeHint().width() - 30;
  // Shows that the first and last chips would fit on one line with their gap, so it is the wide
  // chip between them that pushes the last one down.
  ASSERT_GT(width, small->sizeHint().width() + last->sizeHint().width() + 6);
  // `box` is never shown, so the layout is run by hand; the offset (10, 5) checks that frames
  // counted from (0, 0) are moved to the rectangle's corner.
  flow->setGeometry(QRect(10, 5, width, flow->heightForWidth(width)));
  EXPECT_EQ(small->geometry(), QRect(QPoint(10, 5), small->sizeHint()));
  // The wide chip gets a line of its own, exactly as wide as the flow.
  EXPECT_EQ(wide->geometry(), QRect(10, 5 + 56 + 6, width, 56));
  EXPECT_EQ(last->geometry().topLeft(), QPoint(10, 5 + 2 * (56 + 6)));
}

TEST(TargetChip, ShowsItsTargetAndOnlyRunsItsActionWhenPressed) {
  struct Case {
    rules::DelegateTo to;
    const char* label;
    const char* kind;
    const char* accessible;
    const char* key;
  };
  // CLAUDE-CODE becomes two capitalised words while research-bot only gets a capital first letter.
  // Keys are in lower case, though a person's label keeps the address as written. The pool has no
  // kind to show, yet its accessible name still says agent.
  const Case cases[] = {
      {rules::AgentTarget{"CLAUDE-CODE"}, "Claude Code", "agent",
       "Claude Code, agent", "agent:claude-code"},
      {rules::AgentTarget{"research-bot"}, "Research-bot", "agent",
       "Research-bot, agent", "agent:research-bot"},
      {rules::PoolTarget{}, "Any agent", "", "Any agent, agent", "pool"},
      {rules::PersonTarget{"Ann@Example.org"}, "Ann@Example.org", "person",
       "Ann@Example.org, person", "person:ann@example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    int pressed = 0;
    TargetChip chip(c.to, 1.0, [&] { ++pressed; });
    EXPECT_EQ(chip.label(), c.label);
    EXPECT_EQ(chip.kind(), c.kind);
    EXPECT_EQ(chip.accessibleName(), c.accessible);
    EXPECT_EQ(chip.objectName(), c.key);
    // A chip without a parent has no layout to size it, and the click lands in the middle of its
    // rectangle.
    chip.resize(chip.sizeHint());
    chip.show();
    QTest::mouseClick(&chip, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    EXPECT_FALSE(chip.on());  // the sheet decides
    chip.setOn(true);
    QTest::mouseClick(&chip, Qt::LeftButton);
    EXPECT_EQ(pressed, 2);
    EXPECT_TRUE(chip.on());
  }
}

}  // namespace
}  // namespace orvanta::ui::delegation
