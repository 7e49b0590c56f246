/*
 * Pins the text layout of doubles and checks that writer and reader agree. A table fixes exact
 * texts around each layout switch. Two loops with constant seeds then write doubles and read them
 * back, once with std::from_chars as an independent reader and once with ReadNumber. A last table
 * fixes which texts ReadNumber takes, refuses or calls infinite.
 */
#include "json/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "json/json.h"

namespace zorvil::json {
namespace {

// The rows sit on both sides of the switches: 1e14 is plain and 1e15 takes an exponent, 1e-9 is
// plain and 1e-10 is not. The 1e23 row expects sixteen digits although "1e+23" reads back to the
// same double, so another digit generator could change this text.
TEST(FormatNumberTest, Layouts) {
  const struct {
    double V;
    const char* Text;
  } cases[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e14, "100000000000000.0"},
      {123456789012345.0, "123456789012345.0"},
      {1e15, "1e+15"},
      {9007199254740992.0, "9.007199254740992e+15"},
      {1e23, "9.999999999999999e+22"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {1e-6, "0.000001"},
      {2.5e-5, "0.000025"},
      {1e-9, "0.000000001"},
      {1e-10, "1e-10"},
      {9.5e-10, "9.5e-10"},
      {1.5e-9, "0.0000000015"},
      {12345678901.5, "12345678901.5"},
      {1.5e-10, "1.5e-10"},
      {1.2345678901234566e-7, "0.00000012345678901234566"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::denorm_min(), "-5e-324"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {100.0, "100.0"},
      {-1e15, "-1e+15"},
      {1.5e300, "1.5e+300"},
      {1234567.0, "1234567.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatNumber(c.V), c.Text) << c.Text;
  }
}

double FromBits(uint64_t bits) {
  // Copying the bytes avoids the undefined behaviour of reading an integer through a double
  // pointer.
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Every finite double must read back to itself from its text, and the text
// must stay within the buffer the writer gives it.
TEST(FormatNumberTest, RandomBitPatternsReadBack) {
  std::mt19937_64 rng(20240611);
  char buf[kMaxNumberText];
  int checked = 0;
  for (int i = 0; i < 1000000; ++i) {
    const double v = FromBits(rng());
    // One pattern in 2048 has all exponent bits set and is an infinity or NaN, which FpconvDtoa
    // does not take.
    if (!std::isfinite(v)) continue;
    const int len = FpconvDtoa(v, buf);
    ASSERT_LE(len, kMaxNumberText);
    double back = 0;
    const auto [ptr, ec] = std::from_chars(buf, buf + len, back);
    ASSERT_TRUE(ec == std::errc() && ptr == buf + len) << std::string(buf, len);
    // Bytes are compared because == would let 0.0 pass for -0.0.
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << std::string(buf, len);
    ++checked;
  }
  // About 999,500 patterns should be finite; the bound catches a loop that skips too much.
  EXPECT_GT(checked, 990000);
}

// Small and round values are where the layout switches; they must read back
// too and read by ReadNumber the same way.
TEST(FormatNumberTest, DecimalValuesReadBack) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> exp10(-330, 310);
  std::uniform_int_distribution<int64_t> mant(1, 99999999);
  for (int i = 0; i < 100000; ++i) {
    const double v =
        static_cast<double>(mant(rng)) * std::pow(10.0, exp10(rng));
    // The exponents overshoot the range of double at both ends, so pow can give zero or infinity.
    if (!std::isfinite(v) || v == 0) continue;
    const std::string text = FormatNumber(v);
    double back = 0;
    ASSERT_EQ(ReadNumber(text, &back), NumberRead::kOK) << text;
    ASSERT_EQ(back, v) << text;
  }
}

TEST(ReadNumberTest, GrammarAndRange) {
  const struct {
    const char* Text;
    NumberRead Want;
    double Value;
  } cases[] = {
      {"1.50", NumberRead::kOK, 1.5},
      {"1E2", NumberRead::kOK, 100},
      {"-0.0", NumberRead::kOK, -0.0},
      {"0e0", NumberRead::kOK, 0},
      {"1e-400", NumberRead::kOK, 0},
      {"0.000001e-320", NumberRead::kOK, 0},
      {"1e400", NumberRead::kInfinite, 0},
      {"-1e400", NumberRead::kInfinite, 0},
      {"0.00001e320", NumberRead::kInfinite, 0},
      {"123456789e99999999999999999999", NumberRead::kInfinite, 0},
      {"1.", NumberRead::kMalformed, 0},
      {".5", NumberRead::kMalformed, 0},
      {"01.5", NumberRead::kMalformed, 0},
      {"+1.5", NumberRead::kMalformed, 0},
      {"1e", NumberRead::kMalformed, 0},
      {"1e+", NumberRead::kMalformed, 0},
      {"1.5x", NumberRead::kMalformed, 0},
      {"abc", NumberRead::kMalformed, 0},
      {"-", NumberRead::kMalformed, 0},
      {"", NumberRead::kMalformed, 0},
  };
  for (const auto& c : cases) {
    // No row expects 42, so a kOK that stores nothing is caught.
    double v = 42;
    EXPECT_EQ(ReadNumber(c.Text, &v), c.Want) << c.Text;
    if (c.Want == NumberRead::kOK) {
      EXPECT_EQ(v, c.Value) << c.Text;
    }
  }
  double v = 0;
  ASSERT_EQ(ReadNumber("-1e-400", &v), NumberRead::kOK);
  // The table's == cannot tell -0.0 from 0.0, so the sign gets its own check.
  EXPECT_TRUE(std::signbit(v));
}

}  // namespace
}  // namespace zorvil::json
