/*
 * Checks capitalization from a table of inputs, and counting and cutting on text whose characters
 * span several code points.
 */
#include "core/characters.h"

#include <gtest/gtest.h>

namespace orvanta::core {
namespace {

TEST(Characters, CapitalizedWords) {
  // The accented row starts in lower case and ends in upper case, so it covers both conversions
  // beyond ASCII.
  const struct {
    const char* text;
    const char* capitalized;
  } cases[] = {
      {"deep research", "Deep Research"},
      {"DEEP  RESEARCH", "Deep  Research"},
      {"parent id", "Parent Id"},
      {"x\ty\nz", "X\tY\nZ"},
      {"deep-research", "Deep-research"},
      {"\u00E9t\u00C9", "\u00C9t\u00E9"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capitalizedWords(QString::fromUtf8(c.text)),
              QString::fromUtf8(c.capitalized));
  }
}

TEST(Characters, UserPerceivedCharacters) {
  const std::string accented = "e\u0301";           // one character
  const std::string flag = "\U0001F1E9\U0001F1EA";  // one character
  EXPECT_EQ(characterCount(""), 0u);
  EXPECT_EQ(characterCount("abc"), 3u);
  // Five code points form three clusters: 2 + 1 + 2.
  EXPECT_EQ(characterCount(accented + "x" + flag), 3u);
  // Unicode keeps CR LF together as one cluster.
  EXPECT_EQ(characterCount("\r\n"), 1u);
  EXPECT_EQ(leadingCharacters(accented + flag + "yz", 2), accented + flag);
  EXPECT_EQ(leadingCharacters("abc", 0), "");
  // Exactly as many as there are: the end of the text counts as the third boundary.
  EXPECT_EQ(leadingCharacters("abc", 3), "abc");
  EXPECT_EQ(leadingCharacters("abc", 9), "abc");
}

}  // namespace
}  // namespace orvanta::core
