// ScanString against a byte-at-a-time reading of the same rules, over
// damaged strings whose stops fall on every side of the sixteen-byte blocks.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "json/json.h"

namespace zorvil::json {
namespace {

constexpr size_t kBad = std::string_view::npos;

size_t fail(ScanError* err, size_t pos, const char* what) {
  *err = ScanError{pos, what};
  return kBad;
}

// The string starting with the quote at `i`, one byte at a time.
size_t scanByBytes(std::string_view s, size_t i, ScanError* err,
                   bool* escaped) {
  const size_t n = s.size();
  for (++i; i < n;) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return fail(err, i, "control character in string");
    if (c != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= n) break;
    const char e = s[i + 1];
    if (e == 'u') {
      if (Hex4(s, i + 2) < 0) return fail(err, i, "invalid unicode escape");
      i += 6;
    } else if (IsSimpleEscape(e)) {
      i += 2;
    } else {
      return fail(err, i, "invalid escape character in string");
    }
    *escaped = true;
  }
  return fail(err, n, "unclosed string");
}

// A piece of string content, sometimes damaged.
std::string piece(std::mt19937& rng) {
  static constexpr std::string_view kPieces[] = {"\\\"",
                                                 "\\\\",
                                                 "\\/",
                                                 "\\n",
                                                 "\\u00e9",
                                                 "\\u2014",
                                                 "\\uD83D",
                                                 "\\u12",
                                                 "\\uZZZZ",
                                                 "\\x",
                                                 "\\",
                                                 "\x01",
                                                 "\x1f",
                                                 "\x7f",
                                                 "\xc3\xa9",
                                                 "\xe2\x80\x94",
                                                 "\xf0\x9f\x98\x80",
                                                 "\"",
                                                 " ",
                                                 "\t"};
  const unsigned kind = rng() % 4;
  if (kind == 0) return std::string(kPieces[rng() % std::size(kPieces)]);
  // Plain runs of every length around a block.
  std::string run(rng() % 40, 'a');
  for (char& c : run) c = static_cast<char>('a' + rng() % 26);
  return run;
}

TEST(ScanString, ReadsAsByteAtATime) {
  std::mt19937 rng(20261221);
  for (int round = 0; round < 20000; ++round) {
    // Where the string starts moves the block boundaries.
    std::string text(rng() % 20, 'x');
    const size_t start = text.size();
    text += '"';
    const int pieces = static_cast<int>(rng() % 6);
    for (int k = 0; k < pieces; ++k) text += piece(rng);
    if (rng() % 4 != 0) text += '"';
    text += std::string(rng() % 20, ',');
    // Cut short now and then, also inside an escape.
    if (rng() % 5 == 0) text.resize(start + 1 + rng() % (text.size() - start));

    ScanError want_err;
    ScanError got_err;
    bool want_escaped = false;
    bool got_escaped = false;
    const size_t want = scanByBytes(text, start, &want_err, &want_escaped);
    const size_t got = ScanString(text, start, &got_err, &got_escaped);
    ASSERT_EQ(got, want) << round << ": " << text;
    ASSERT_EQ(got_escaped, want_escaped) << round << ": " << text;
    if (want == kBad) {
      ASSERT_EQ(got_err.Pos, want_err.Pos) << round << ": " << text;
      ASSERT_STREQ(got_err.What, want_err.What) << round << ": " << text;
    }
    // Without the out-parameters the end is the same.
    ASSERT_EQ(ScanString(text, start, nullptr, nullptr), want) << round;
  }
}

// PlainEnd, one byte at a time.
template <bool kStopHigh>
size_t plainByBytes(std::string_view s, size_t i) {
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20 || (kStopHigh && c >= 0x80)) break;
  }
  return i;
}

TEST(PlainEnd, StopsWhereAByteAtATimeStops) {
  // Plain bytes, with now and then a byte that stops a run (or, before it,
  // one that a word's test could borrow from); every start and length.
  static constexpr char kBytes[] = {'"',    '\\', '\x1f', '\x00', '\x80',
                                    '\xff', '#',  ']',    '!',    ' '};
  std::mt19937 rng(1221);
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 48, 'a');
    for (char& c : text) {
      if (rng() % 6 == 0) c = kBytes[rng() % std::size(kBytes)];
    }
    for (size_t i = 0; i <= text.size(); ++i) {
      ASSERT_EQ(PlainEnd<false>(text, i), plainByBytes<false>(text, i))
          << round << " from " << i;
      ASSERT_EQ(PlainEnd<true>(text, i), plainByBytes<true>(text, i))
          << round << " from " << i;
    }
  }
}

}  // namespace
}  // namespace zorvil::json
