/*
 * Checks how stored texts are read, how stepping behaves at and beyond the ends, and in which
 * order the choices and labels come out.
 */
#include "list/text_size.h"

#include <gtest/gtest.h>

namespace orvanta::list {
namespace {

TEST(TextSize, StoredTextsReadAsOneOfTheSteps) {
  // A sign and leading zeros pass because the number is compared, not the text; a space on either
  // side or a decimal point does not. The last case does not fit in 64 bits.
  const struct {
    const char* text;
    int percent;
  } cases[] = {{"", 100},
               {"abc", 100},
               {" 115", 100},
               {"90", 100},
               {"999", 100},
               {"+115", 115},
               {"0115", 115},
               {"85", 85},
               {"175", 175},
               {"-85", 100},
               {"115 ", 100},
               {"1.15", 100},
               {"99999999999999999999", 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(textSizePercent(c.text), c.percent) << c.text;
  }
}

TEST(TextSize, StepsStopAtBothEnds) {
  EXPECT_EQ(steppedTextSize("175", 1), std::nullopt);
  EXPECT_EQ(steppedTextSize("85", -1), std::nullopt);
  // "90" is no step, so it counts as 100 and moves to the neighbours of 100.
  EXPECT_EQ(steppedTextSize("90", -1), "85");
  EXPECT_EQ(steppedTextSize("90", 1), "115");
  EXPECT_EQ(steppedTextSize("", 2), "130");
  EXPECT_EQ(steppedTextSize("130", -3), "85");
  EXPECT_EQ(steppedTextSize("100", 5), std::nullopt);
  // Five steps from index 0 land exactly on the last one, while from "100" they go one too far.
  EXPECT_EQ(steppedTextSize("85", 5), "175");
}

TEST(TextSize, ChoicesAndLabels) {
  EXPECT_EQ(textSizeChoices(), (std::vector<std::string>{"100", "85", "115",
                                                         "130", "150", "175"}));
  std::vector<std::string> labels;
  for (int step : kTextSizeSteps) labels.push_back(textSizeLabel(step));
  EXPECT_EQ(labels, (std::vector<std::string>{"85%", "Standard", "115%", "130%",
                                              "150%", "175%"}));
}

}  // namespace
}  // namespace orvanta::list
