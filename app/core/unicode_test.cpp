#include "core/unicode.h"

#include <gtest/gtest.h>

namespace orvanta::core {
namespace {

TEST(Unicode, CanonicalEquivalenceIsCaseSensitive) {
  const std::string composed = "Z\xC3\xBCrich";     // "ü" as one code point
  const std::string decomposed = "Zu\xCC\x88rich";  // "u" and U+0308
  EXPECT_TRUE(canonicallyEqual(composed, decomposed));
  EXPECT_EQ(canonicalForm(decomposed), composed);
  EXPECT_FALSE(canonicallyEqual(composed, "z\xC3\xBCrich"));
  EXPECT_FALSE(canonicallyEqual("Zurich", composed));
  EXPECT_TRUE(canonicallyEqual("", ""));
  // A byte that is not UTF-8 reads as U+FFFD.
  EXPECT_EQ(canonicalForm("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(Unicode, CaseIsIgnoredByFullFolding) {
  EXPECT_TRUE(equalIgnoringCase("Rain walk", "rain WALK"));
  EXPECT_TRUE(equalIgnoringCase("STRASSE",
                                "stra\xC3\x9F"
                                "e"));
  EXPECT_TRUE(equalIgnoringCase("\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"));
  EXPECT_FALSE(equalIgnoringCase("Rain walk", "Rain walk "));
  EXPECT_FALSE(equalIgnoringCase("Rain", "Rein"));
}

TEST(Unicode, MonthNamesOfTheDefaultLocale) {
  // The test main sets en_US.
  EXPECT_EQ(monthName(1), "January");
  EXPECT_EQ(monthName(11), "November");
  EXPECT_EQ(monthName(0), "");
  EXPECT_EQ(monthName(13), "");
}

}  // namespace
}  // namespace orvanta::core
