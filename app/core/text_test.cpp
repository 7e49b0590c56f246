/*
 * Checks trimming, word splitting, folded search, localized order, whole numbers and the rewriting
 * of shortcut glyphs. Tables are used where many inputs share one check, and the failing input is
 * printed with the result. The tests share no state of their own, but the ordering one depends on
 * ICU's default locale, which is not set here.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/key_text.h"
#include "core/whole_number.h"

namespace orvanta::core {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceAndLineBreaksAtBothEnds) {
  // The malformed rows cover both directions. C0 A0 would decode to a space if overlong forms were
  // accepted, and the cut sequence E3 80 at the end also protects the space before it.
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"  a b \n", "a b"},
      // No-break space, next line, ideographic space, line separator.
      {"\u00a0\u0085a\u3000\u2028", "a"},
      {"\u202fé\u205f", "é"},
      // Not white space: zero-width space, a lone continuation byte, a cut
      // sequence, an overlong space.
      {"\u200ba", "\u200ba"},
      {" \x80 ", "\x80"},
      {"a \xe3\x80", "a \xe3\x80"},
      {"\xc0\xa0x", "\xc0\xa0x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimmedWhitespace(c.text), c.trimmed) << c.text;
  }
}

TEST(Text, WordsBetweenWhiteSpace) {
  // U+2029 and U+00A0 separate words just as a plain space does, while the invalid byte FF is kept
  // as a word.
  EXPECT_EQ(whitespaceWords("  a\u2029bc \xff\u00a0d"),
            (std::vector<std::string_view>{"a", "bc", "\xff", "d"}));
  EXPECT_TRUE(whitespaceWords("\u3000 \n").empty());
  EXPECT_TRUE(whitespaceWords("").empty());
}

TEST(Text, LocalizedContainmentIgnoresCaseAndDiacritics) {
  // "CAFÉ" as the part shows that both sides are folded. "ß" and the "ﬁ" ligature match only
  // because full folding turns one character into two.
  const struct {
    std::string_view text;
    std::string_view part;
    bool contained;
  } cases[] = {
      {"Café meeting", "cafe", true},
      {"cafe", "CAFÉ", true},
      {"Straße", "STRASSE", true},
      {"abc", "", true},
      {"", "", true},
      {"", "a", false},
      {"report", "reports", false},
      {"Crème brûlée", "creme BRULEE", true},
      {"naïve", "naive", true},
      {"ﬁle", "file", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localizedContains(c.text, c.part), c.contained)
        << c.text << " / " << c.part;
  }
}

TEST(Text, LocalizedOrderIgnoresCaseAndReadsNumbers) {
  // Character by character "1" would put "Item 10" first; the digit runs compare as 2 and 10.
  EXPECT_LT(localizedCompare("item 2", "Item 10"), 0);
  EXPECT_EQ(localizedCompare("apple", "APPLE"), 0);
  EXPECT_LT(localizedCompare("e", "é"), 0);
  // By bytes "É" (C3 89) would sort after "i" (69), so this fails if the collator is not in use.
  EXPECT_LT(localizedCompare("Éclair", "item"), 0);
  EXPECT_GT(localizedCompare("b", "a"), 0);
  // The keys must give the same answers as the direct comparisons of these pairs above.
  EXPECT_LT(localizedSortKey("item 2"), localizedSortKey("Item 10"));
  EXPECT_EQ(localizedSortKey("apple"), localizedSortKey("APPLE"));
  EXPECT_LT(localizedSortKey("e"), localizedSortKey("é"));
}

TEST(Text, WholeNumbersAreSignsAndAsciiDigitsWithinInt64) {
  // The two limits pass, and one above the maximum gives none instead of wrapping. Leading zeros
  // do not mean octal: "0115" is 115.
  const struct {
    std::string_view text;
    std::optional<std::int64_t> number;
  } cases[] = {
      {"0", 0},
      {"+115", 115},
      {"0115", 115},
      {"-0", 0},
      {"-42", -42},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 2", std::nullopt},
      {"2 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"abc", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // an Arabic-Indic digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wholeNumber(c.text), c.number) << c.text;
  }
}

TEST(Text, ShortcutGlyphsReadAsThisPlatformsKeys) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"(\u21e7\u2318M)", "(Shift+Ctrl+M)"},
      {"\u2318 N", "Ctrl N"},
      {"\u2318-click", "Ctrl-click"},
      {"\u2325\u2318\u2303 T", "Alt+Ctrl+Meta T"},
      {"Press \u2318\u21e7Return.", "Press Ctrl+Shift+Return."},
      {"ends with \u2318", "ends with Ctrl"},
      {"no glyphs", "no glyphs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyText(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown))
        << c.text;
  }
}

}  // namespace
}  // namespace orvanta::core
