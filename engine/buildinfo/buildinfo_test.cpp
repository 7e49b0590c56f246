/*
 * Checks the version line with given values and with those of this build.
 */
#include "buildinfo/buildinfo.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::buildinfo {
namespace {

TEST(BuildinfoTest, Line) {
  EXPECT_EQ(Line("zorvil-api", "dev", "0123abc"), "zorvil-api dev (0123abc)");
  EXPECT_EQ(Line("zorvil-api", "v1.2.0", ""), "zorvil-api v1.2.0");
  EXPECT_EQ(Line("zorvil-api", "dev", "unknown"), "zorvil-api dev");
}

TEST(BuildinfoTest, ThisBuildIsStampedFromItsCheckout) {
  EXPECT_EQ(Version(), "dev");
  // At least seven hex digits are required, so an empty or "unknown" revision fails here.
  EXPECT_THAT(String("zorvil-api"),
              ::testing::MatchesRegex("zorvil-api dev \\([0-9a-f]{7,}\\)"));
}

}  // namespace
}  // namespace zorvil::buildinfo
