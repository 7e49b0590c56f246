/*
 * Tests the UTF-8 helpers in two ways: against fixed tables of texts with known answers, and
 * against ICU on random byte strings. IcuRune and IcuTrim rebuild the stepper and the trim from
 * ICU macros, and the random test demands equal results from both sides. Validity is checked there
 * as well, by walking the same text with IcuRune.
 */
#include "json/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <random>
#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace zorvil::json {
namespace {

TEST(ValidUTF8Test, AcceptsWellFormedTextOnly) {
  // 100 bytes are three 32-byte blocks and 4 bytes more, so the block loops and the single-byte
  // tail both run before the bytes placed after it.
  const std::string ascii(100, 'a');
  const struct {
    std::string Text;
    bool Valid;
  } cases[] = {
      {"", true},
      {ascii, true},
      {ascii + "caf\xC3\xA9" + ascii, true},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF", true},
      {ascii + "\xC3", false},          // cut short at the end
      {ascii + "\xC3" + ascii, false},  // continuation missing
      {"\xC0\xAF", false},              // overlong
      {"\xE0\x80\xAF", false},          // overlong
      {"\xF0\x80\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {std::string(40, 'b') + "\x80", false},  // stray continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUTF8(c.Text), c.Valid) << c.Text;
  }
}

// ICU's own reading of the same bytes: the reference the hand-written
// stepper and trim must agree with.
int IcuRune(std::string_view s, size_t i, char32_t* out) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto at = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(p, at, static_cast<int32_t>(s.size()), c);
  // U8_NEXT reports an ill-formed sequence as a negative value; 0 is how NextRune reports it.
  if (c < 0) return 0;
  *out = static_cast<char32_t>(c);
  return at - static_cast<int32_t>(i);
}

std::string_view IcuTrim(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (begin < length) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    // U8_PREV moves i back over one character and does not go below `begin`, so the front already
    // trimmed is not read again.
    U8_PREV(s, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(begin, end - begin);
}

TEST(TextTest, AgreesWithIcuOnRandomBytes) {
  // Pieces near the edges of the encoding and of White_Space.
  const std::string pieces[] = {" ",
                                "\t",
                                "\n",
                                "\x0B",
                                "\x1C",
                                "x",
                                "\xC2\x85",
                                "\xC2\xA0",
                                "\xC2",
                                "\x85",
                                "\xA0",
                                "\xE1\x9A\x80",
                                "\xE2\x80\x80",
                                "\xE2\x80\x8A",
                                "\xE2\x80\x8B",
                                "\xE2\x80\xA8",
                                "\xE2\x80\xAF",
                                "\xE2\x81\x9F",
                                "\xE3\x80\x80",
                                "\xE2",
                                "\x80",
                                "\xE2\x80",
                                "\xED\xA0\x80",
                                "\xF0\x9F\x98\x80",
                                "\xF4\x90\x80\x80",
                                "\xC0\xA0",
                                "\xFF",
                                "\xE0\x80\x80"};
  // The fixed seed repeats the same texts on each run of the same build, so the round number in a
  // failure is enough to find its text.
  std::mt19937 rng(7);
  // Both bounds are inclusive, hence the - 1.
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> count(0, 8);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Pieces can join into new characters: E2 80 followed by 80 reads as U+2000. A count of 0
    // tests the empty text.
    for (int k = count(rng); k > 0; --k) text += pieces[pick(rng)];
    ASSERT_EQ(TrimUnicodeSpace(text), IcuTrim(text)) << round;
    bool valid = true;
    // Moves by bytes, not characters, so the steppers are also compared when started on
    // continuation bytes in the middle of a character.
    for (size_t i = 0; i < text.size(); ++i) {
      char32_t a = 0, b = 0;
      const int n = NextRune(text, i, &a);
      const int m = IcuRune(text, i, &b);
      ASSERT_EQ(n, m) << round << " at " << i;
      if (n > 0) {
        ASSERT_EQ(a, b) << round << " at " << i;
        ASSERT_EQ(IsUnicodeSpace(a), u_isUWhiteSpace(b) != 0);
      }
    }
    // Validity needs its own walk by whole characters, since the loop above also gets 0 at the
    // inner bytes of sound ones.
    for (size_t i = 0; i < text.size();) {
      char32_t c;
      const int n = IcuRune(text, i, &c);
      if (n == 0) {
        valid = false;
        break;
      }
      i += n;
    }
    ASSERT_EQ(ValidUTF8(text), valid) << round;
  }
}

TEST(TextTest, LowerAndDigits) {
  // The stray FF is kept, and the capital sigma becomes the plain small one, as simple mapping
  // does not look at its place in a word.
  EXPECT_EQ(Lower("ÄBC Straße \xFF Σ"), "äbc straße \xFF σ");
  EXPECT_TRUE(AllDigits("0123"));
  EXPECT_FALSE(AllDigits(""));
  EXPECT_FALSE(AllDigits("12a"));
  EXPECT_EQ(ParseDigits("9223372036854775807"), INT64_MAX);
  // One past INT64_MAX: the text is all digits, so it is from_chars that refuses it.
  EXPECT_EQ(ParseDigits("9223372036854775808"), std::nullopt);
  EXPECT_EQ(ParseDigits("-1"), std::nullopt);
}

TEST(TextTest, EqualFold) {
  EXPECT_TRUE(EqualFold("Due Date", "dUE dATE"));
  EXPECT_TRUE(EqualFold("ÄRGER", "ärger"));
  EXPECT_TRUE(EqualFold("ΣΑΣ", "σας"));          // final sigma folds like sigma
  EXPECT_FALSE(EqualFold("Straße", "STRASSE"));  // simple folding only
  EXPECT_FALSE(EqualFold("due", "due "));
  // Folding applies to the letters, while the malformed byte has to match exactly; the next case
  // differs in that byte alone.
  EXPECT_TRUE(EqualFold("a\xFF", "A\xFF"));
  EXPECT_FALSE(EqualFold("a\xFF", "a\xFE"));
}

}  // namespace
}  // namespace zorvil::json
