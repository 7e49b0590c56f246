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

}  // namespace
}  // namespace orvanta::core
