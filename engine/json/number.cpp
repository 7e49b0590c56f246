// Grisu2 digits in the fpconv form, with the writer's own layout. The digit
// details (cached powers, rounding of products and of the last digit) are
// kept exactly, because the rare one-digit-longer results are part of the
// written form.
#include "json/number.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace zorvil::json {
namespace {

// A positive value Frac × 2^Exp with no sign and no special cases. The digit generator works on
// these alone: a double is unpacked into one, scaled by a cached power of ten, then cut into
// decimal digits.
struct Fp {
  uint64_t Frac;
  int Exp;
};

constexpr uint64_t kFracMask = 0x000FFFFFFFFFFFFFULL;
constexpr uint64_t kExpMask = 0x7FF0000000000000ULL;
constexpr uint64_t kHiddenBit = 0x0010000000000000ULL;
// The 52 on top of the format's bias of 1023 lets the fraction be read as an integer. For 1.0 the
// stored exponent 1023 becomes -52 beside a Frac of 2^52.
constexpr int kExpBias = 1023 + 52;
constexpr int kFirstPower = -348;
constexpr int kPowerStep = 8;
// Window for the binary exponent after scaling. With a shift of 32 to 60 bits, the integer part
// fits in 32 bits, so ten digits are enough, and the fraction stays below 2^60, so multiplying it
// by ten cannot overflow 64 bits. Neighbouring table entries are 26 or 27 binary places apart,
// less than the window's width, so a scan cannot step over it.
constexpr int kExpMin = -60;
constexpr int kExpMax = -32;

// 10^-348, 10^-340, ..., 10^340: 64-bit significands rounded to nearest.
constexpr Fp kPowersOfTen[87] = {
    {0xfa8fd5a0081c0288ULL, -1220},  // 1e-348
    {0xbaaee17fa23ebf76ULL, -1193},  // 1e-340
    {0x8b16fb203055ac76ULL, -1166},  // 1e-332
    {0xcf42894a5dce35eaULL, -1140},  // 1e-324
    {0x9a6bb0aa55653b2dULL, -1113},  // 1e-316
    {0xe61acf033d1a45dfULL, -1087},  // 1e-308
    {0xab70fe17c79ac6caULL, -1060},  // 1e-300
    {0xff77b1fcbebcdc4fULL, -1034},  // 1e-292
    {0xbe5691ef416bd60cULL, -1007},  // 1e-284
    {0x8dd01fad907ffc3cULL, -980},   // 1e-276
    {0xd3515c2831559a83ULL, -954},   // 1e-268
    {0x9d71ac8fada6c9b5ULL, -927},   // 1e-260
    {0xea9c227723ee8bcbULL, -901},   // 1e-252
    {0xaecc49914078536dULL, -874},   // 1e-244
    {0x823c12795db6ce57ULL, -847},   // 1e-236
    {0xc21094364dfb5637ULL, -821},   // 1e-228
    {0x9096ea6f3848984fULL, -794},   // 1e-220
    {0xd77485cb25823ac7ULL, -768},   // 1e-212
    {0xa086cfcd97bf97f4ULL, -741},   // 1e-204
    {0xef340a98172aace5ULL, -715},   // 1e-196
    {0xb23867fb2a35b28eULL, -688},   // 1e-188
    {0x84c8d4dfd2c63f3bULL, -661},   // 1e-180
    {0xc5dd44271ad3cdbaULL, -635},   // 1e-172
    {0x936b9fcebb25c996ULL, -608},   // 1e-164
    {0xdbac6c247d62a584ULL, -582},   // 1e-156
    {0xa3ab66580d5fdaf6ULL, -555},   // 1e-148
    {0xf3e2f893dec3f126ULL, -529},   // 1e-140
    {0xb5b5ada8aaff80b8ULL, -502},   // 1e-132
    {0x87625f056c7c4a8bULL, -475},   // 1e-124
    {0xc9bcff6034c13053ULL, -449},   // 1e-116
    {0x964e858c91ba2655ULL, -422},   // 1e-108
    {0xdff9772470297ebdULL, -396},   // 1e-100
    {0xa6dfbd9fb8e5b88fULL, -369},   // 1e-92
    {0xf8a95fcf88747d94ULL, -343},   // 1e-84
    {0xb94470938fa89bcfULL, -316},   // 1e-76
    {0x8a08f0f8bf0f156bULL, -289},   // 1e-68
    {0xcdb02555653131b6ULL, -263},   // 1e-60
    {0x993fe2c6d07b7facULL, -236},   // 1e-52
    {0xe45c10c42a2b3b06ULL, -210},   // 1e-44
    {0xaa242499697392d3ULL, -183},   // 1e-36
    {0xfd87b5f28300ca0eULL, -157},   // 1e-28
    {0xbce5086492111aebULL, -130},   // 1e-20
    {0x8cbccc096f5088ccULL, -103},   // 1e-12
    {0xd1b71758e219652cULL, -77},    // 1e-4
    {0x9c40000000000000ULL, -50},    // 1e4
    {0xe8d4a51000000000ULL, -24},    // 1e12
    {0xad78ebc5ac620000ULL, 3},      // 1e20
    {0x813f3978f8940984ULL, 30},     // 1e28
    {0xc097ce7bc90715b3ULL, 56},     // 1e36
    {0x8f7e32ce7bea5c70ULL, 83},     // 1e44
    {0xd5d238a4abe98068ULL, 109},    // 1e52
    {0x9f4f2726179a2245ULL, 136},    // 1e60
    {0xed63a231d4c4fb27ULL, 162},    // 1e68
    {0xb0de65388cc8ada8ULL, 189},    // 1e76
    {0x83c7088e1aab65dbULL, 216},    // 1e84
    {0xc45d1df942711d9aULL, 242},    // 1e92
    {0x924d692ca61be758ULL, 269},    // 1e100
    {0xda01ee641a708deaULL, 295},    // 1e108
    {0xa26da3999aef774aULL, 322},    // 1e116
    {0xf209787bb47d6b85ULL, 348},    // 1e124
    {0xb454e4a179dd1877ULL, 375},    // 1e132
    {0x865b86925b9bc5c2ULL, 402},    // 1e140
    {0xc83553c5c8965d3dULL, 428},    // 1e148
    {0x952ab45cfa97a0b3ULL, 455},    // 1e156
    {0xde469fbd99a05fe3ULL, 481},    // 1e164
    {0xa59bc234db398c25ULL, 508},    // 1e172
    {0xf6c69a72a3989f5cULL, 534},    // 1e180
    {0xb7dcbf5354e9beceULL, 561},    // 1e188
    {0x88fcf317f22241e2ULL, 588},    // 1e196
    {0xcc20ce9bd35c78a5ULL, 614},    // 1e204
    {0x98165af37b2153dfULL, 641},    // 1e212
    {0xe2a0b5dc971f303aULL, 667},    // 1e220
    {0xa8d9d1535ce3b396ULL, 694},    // 1e228
    {0xfb9b7cd9a4a7443cULL, 720},    // 1e236
    {0xbb764c4ca7a44410ULL, 747},    // 1e244
    {0x8bab8eefb6409c1aULL, 774},    // 1e252
    {0xd01fef10a657842cULL, 800},    // 1e260
    {0x9b10a4e5e9913129ULL, 827},    // 1e268
    {0xe7109bfba19c0c9dULL, 853},    // 1e276
    {0xac2820d9623bf429ULL, 880},    // 1e284
    {0x80444b5e7aa7cf85ULL, 907},    // 1e292
    {0xbf21e44003acdd2dULL, 933},    // 1e300
    {0x8e679c2f5e44ff8fULL, 960},    // 1e308
    {0xd433179d9c8cb841ULL, 986},    // 1e316
    {0x9e19db92b4e31ba9ULL, 1013},   // 1e324
    {0xeb96bf6ebadf77d9ULL, 1039},   // 1e332
    {0xaf87023b9bf0ee6bULL, 1066},   // 1e340
};

// Entry i is 10^(19-i). GenerateDigits enters it at fixed places: index 10 for 10^9 and index 18
// for 10.
constexpr uint64_t kTens[20] = {10000000000000000000ULL,
                                1000000000000000000ULL,
                                100000000000000000ULL,
                                10000000000000000ULL,
                                1000000000000000ULL,
                                100000000000000ULL,
                                10000000000000ULL,
                                1000000000000ULL,
                                100000000000ULL,
                                10000000000ULL,
                                1000000000ULL,
                                100000000ULL,
                                10000000ULL,
                                1000000ULL,
                                100000ULL,
                                10000ULL,
                                1000ULL,
                                100ULL,
                                10ULL,
                                1ULL};

uint64_t Bits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// The sign bit is dropped here, so callers deal with it themselves. Infinities and NaN are not
// told apart from ordinary exponents and must not get this far.
Fp BuildFp(double d) {
  const uint64_t bits = Bits(d);
  Fp fp{bits & kFracMask, static_cast<int>((bits & kExpMask) >> 52)};
  if (fp.Exp != 0) {
    fp.Frac += kHiddenBit;
    fp.Exp -= kExpBias;
  } else {
    // A subnormal has no hidden bit but shares the exponent of the smallest normal numbers, -1074
    // in this integer form. The smallest double, for instance, is 1 × 2^-1074.
    fp.Exp = -kExpBias + 1;
  }
  return fp;
}

// Moves the top set bit to bit 63 without changing the value: first up to bit 52, which takes more
// than zero steps only for subnormals, then by a fixed 11. Frac must not be zero, or the loop
// would never end.
void Normalize(Fp* fp) {
  while ((fp->Frac & kHiddenBit) == 0) {
    fp->Frac <<= 1;
    fp->Exp--;
  }
  constexpr int kShift = 64 - 52 - 1;
  fp->Frac <<= kShift;
  fp->Exp -= kShift;
}

// Finds the midpoints between the value and its two neighbours; a decimal between them reads back
// as the same double. Both results share one exponent, which is also the one Normalize gives the
// value itself, so the three significands can later be subtracted directly.
void GetNormalizedBoundaries(const Fp& fp, Fp* lower, Fp* upper) {
  upper->Frac = (fp.Frac << 1) + 1;
  upper->Exp = fp.Exp - 1;
  while ((upper->Frac & (kHiddenBit << 1)) == 0) {
    upper->Frac <<= 1;
    upper->Exp--;
  }
  constexpr int kUpperShift = 64 - 52 - 2;
  upper->Frac <<= kUpperShift;
  upper->Exp -= kUpperShift;

  // A significand equal to the hidden bit is a power of two, whose lower neighbour is normally
  // half as far away as the upper one, so the lower midpoint lies a quarter step down. For 1.0
  // that gives (2^54 - 1) × 2^-54.
  const int lower_shift = fp.Frac == kHiddenBit ? 2 : 1;
  lower->Frac = (fp.Frac << lower_shift) - 1;
  lower->Exp = fp.Exp - lower_shift;
  // The shift is never negative, because upper was moved further left than lower. For 1.0 the
  // exponents are -54 and -63, a shift of 9.
  lower->Frac <<= lower->Exp - upper->Exp;
  lower->Exp = upper->Exp;
}

// Keeps the upper 64 bits of the 128-bit product, built from four 32-bit partial products; the 64
// added to the exponent stands for the dropped half.
Fp Multiply(const Fp& a, const Fp& b) {
  constexpr uint64_t kLoMask = 0x00000000FFFFFFFFULL;
  const uint64_t ah_bl = (a.Frac >> 32) * (b.Frac & kLoMask);
  const uint64_t al_bh = (a.Frac & kLoMask) * (b.Frac >> 32);
  const uint64_t al_bl = (a.Frac & kLoMask) * (b.Frac & kLoMask);
  const uint64_t ah_bh = (a.Frac >> 32) * (b.Frac >> 32);
  uint64_t tmp = (ah_bl & kLoMask) + (al_bh & kLoMask) + (al_bl >> 32);
  // Half a unit of the kept part, so the product is rounded to nearest rather than cut off. The
  // sum cannot overflow, as its terms are each below 2^32.
  tmp += 1ULL << 31;
  return Fp{ah_bh + (ah_bl >> 32) + (al_bh >> 32) + (tmp >> 32),
            a.Exp + b.Exp + 64};
}

// Finds a table entry 10^k that brings a significand with exponent `exp` into the window. The
// logarithm gives only a starting index, which the loop corrects. For 1.0, exp is -63: the guess
// is index 42, whose result of -102 is too small, as is -76 at 43, and index 44 (1e4) gives -49,
// so k is 4.
Fp FindCachedPow10(int exp, int* k) {
  constexpr double kOneLogTen = 0.30102999566398114;
  const int approx = static_cast<int>(-(exp + 87) * kOneLogTen);
  int idx = (approx - kFirstPower) / kPowerStep;
  // The index is not checked against the table's ends. Normalized upper bounds of finite non-zero
  // doubles have exponents from -1137 to 960, which the table covers.
  for (;;) {
    const int current = exp + kPowersOfTen[idx].Exp + 64;
    if (current < kExpMin) {
      idx++;
    } else if (current > kExpMax) {
      idx--;
    } else {
      *k = kFirstPower + idx * kPowerStep;
      return kPowersOfTen[idx];
    }
  }
}

// The digits were cut from the upper bound, so they may lie above the true value. `rem` is how far
// they are below that bound and `dist` how far the value is. Each pass lowers the last digit by
// one, as long as this stays within `delta` and brings the result closer to the value.
void RoundDigit(char* digits, int ndigits, uint64_t delta, uint64_t rem,
                uint64_t step, uint64_t dist) {
  while (rem < dist && delta - rem >= step &&
         (rem + step < dist || dist - rem > rem + step - dist)) {
    digits[ndigits - 1]--;
    rem += step;
  }
}

// Writes digits of `upper` until what is left over is no more than the width of the interval,
// which makes the text short while still inside it. The three inputs must share one exponent
// inside the window. On return K has grown by the number of places not written, or shrunk by the
// fractional digits used.
int GenerateDigits(const Fp& fp, const Fp& upper, const Fp& lower, char* digits,
                   int* K) {
  const uint64_t dist = upper.Frac - fp.Frac;
  uint64_t delta = upper.Frac - lower.Frac;
  const int shift = -upper.Exp;
  const uint64_t one = 1ULL << shift;
  uint64_t part1 = upper.Frac >> shift;
  uint64_t part2 = upper.Frac & (one - 1);

  int idx = 0;
  int kappa = 10;
  for (const uint64_t* divp = kTens + 10; kappa > 0; divp++) {
    const uint64_t div = *divp;
    const unsigned digit = static_cast<unsigned>(part1 / div);
    if (digit != 0 || idx != 0) digits[idx++] = static_cast<char>('0' + digit);
    part1 -= digit * div;
    kappa--;
    const uint64_t rem = (part1 << shift) + part2;
    // The remainder fits inside the interval, so the places still to come can be zeros. For 1.0,
    // scaled to 10000, this happens right after the digit 1 with kappa at 4, turning K from -4
    // into 0.
    if (rem <= delta) {
      *K += kappa;
      RoundDigit(digits, idx, delta, rem, div << shift, dist);
      return idx;
    }
  }

  // Starts at 10 and moves to the next higher power with each fractional digit, so that `dist` can
  // be scaled to match part2 and delta.
  const uint64_t* unit = kTens + 18;
  for (;;) {
    part2 *= 10;
    // Cannot overflow: the loop goes on only while delta is at most part2, which is below 2^60.
    delta *= 10;
    kappa--;
    const unsigned digit = static_cast<unsigned>(part2 >> shift);
    if (digit != 0 || idx != 0) digits[idx++] = static_cast<char>('0' + digit);
    part2 &= one - 1;
    if (part2 < delta) {
      *K += kappa;
      RoundDigit(digits, idx, delta, part2, one, dist * *unit);
      return idx;
    }
    unit--;
  }
}

// Lays out digits × 10^K: plain integers below 10^15 with ".0", plain
// decimals near the point, otherwise the exponent form.
int EmitDigits(const char* digits, int ndigits, char* dest, int K, bool neg) {
  // Decimal exponent of the first digit: digits 15 with K 299 give 300.
  const int x = K + ndigits - 1;
  const int exp = x < 0 ? -x : x;

  // Digits 123 with K 2 become 12300.0.
  if (K >= 0 && exp < 15) {
    std::memcpy(dest, digits, ndigits);
    std::memset(dest + ndigits, '0', K);
    dest[ndigits + K] = '.';
    dest[ndigits + K + 1] = '0';
    return ndigits + K + 2;
  }

  if (K < 0 && (K >= -6 || exp < 10)) {
    // Number of digits before the point. With digits 12345 and K -2 it is 3, giving 123.45; with
    // digit 5 and K -3 it is -2, giving two zeros after the point, 0.005.
    const int offset = ndigits - (-K);
    if (offset <= 0) {
      dest[0] = '0';
      dest[1] = '.';
      std::memset(dest + 2, '0', -offset);
      std::memcpy(dest + 2 - offset, digits, ndigits);
      return ndigits + 2 - offset;
    }
    std::memcpy(dest, digits, offset);
    dest[offset] = '.';
    std::memcpy(dest + offset + 1, digits + offset, ndigits - offset);
    return ndigits + 1;
  }

  // Exponent form, such as 1.5e+300 or 1e-10. The sign is written in both directions and the
  // exponent is not padded. At most 17 digits are kept after a minus sign, else 18.
  const int m = ndigits < (neg ? 17 : 18) ? ndigits : (neg ? 17 : 18);
  int idx = 0;
  dest[idx++] = digits[0];
  if (m > 1) {
    dest[idx++] = '.';
    std::memcpy(dest + idx, digits + 1, m - 1);
    idx += m - 1;
  }
  dest[idx++] = 'e';
  dest[idx++] = K + m - 1 < 0 ? '-' : '+';
  // Filled from the last digit backwards and then copied out in reverse; exponents of doubles have
  // at most three digits.
  char buf[4];
  int len = 0;
  int e = exp;
  do {
    buf[len++] = static_cast<char>('0' + e % 10);
    e /= 10;
  } while (e != 0);
  while (len > 0) dest[idx++] = buf[--len];
  return idx;
}

}  // namespace

// Yields digits and K so that digits × 10^K reads as v, which must be finite and above zero. The
// power is chosen from the upper bound's exponent, which the value and the lower bound share, so
// one factor serves all three.
int Grisu2(double v, char* digits, int* K) {
  const Fp w0 = BuildFp(v);
  Fp lower, upper;
  GetNormalizedBoundaries(w0, &lower, &upper);
  Fp w = w0;
  Normalize(&w);
  int k;
  const Fp cp = FindCachedPow10(upper.Exp, &k);
  w = Multiply(w, cp);
  upper = Multiply(upper, cp);
  lower = Multiply(lower, cp);
  // The products are rounded, so both bounds move inwards by one unit to keep a digit string near
  // the edge from falling outside the true interval.
  lower.Frac++;
  upper.Frac--;
  *K = -k;
  return GenerateDigits(w, upper, lower, digits, K);
}

// Writes the text without a terminating zero and returns its length, sign included; `out` must
// have room for it. v must be finite.
int FpconvDtoa(double v, char* out) {
  const bool neg = (Bits(v) >> 63) != 0;
  int len = 0;
  if (neg) out[len++] = '-';
  // Catches both zeros, written 0.0 and -0.0. They cannot go on, since Normalize needs a set bit.
  if ((Bits(v) & ~(1ULL << 63)) == 0) {
    out[len++] = '0';
    out[len++] = '.';
    out[len++] = '0';
    return len;
  }
  char digits[18];
  int K = 0;
  const int ndigits = Grisu2(neg ? -v : v, digits, &K);
  return len + EmitDigits(digits, ndigits, out + len, K, neg);
}

// Checks the text against the JSON grammar first, because std::from_chars also takes forms such as
// "inf", "01" or "1.". Empty text and surrounding white space are malformed too.
NumberRead ReadNumber(std::string_view text, double* v) {
  const char* p = text.data();
  const char* end = p + text.size();
  const auto digit = [&](const char* q) {
    return q < end && *q >= '0' && *q <= '9';
  };
  const char* q = p;
  if (q < end && *q == '-') q++;
  // Decimal exponent of the first significant digit, for telling an
  // overflow from an underflow; -1 until a non-zero digit is seen.
  int64_t lead = -1;
  const char* int_start = q;
  if (!digit(q)) return NumberRead::kMalformed;
  // After a leading zero only a point, an exponent or the end may follow; in "01" the 1 is left
  // over and fails the end check below.
  if (*q == '0') {
    q++;
  } else {
    while (digit(q)) q++;
    lead = q - int_start - 1;
  }
  if (q < end && *q == '.') {
    q++;
    if (!digit(q)) return NumberRead::kMalformed;
    int64_t pos = -1;
    while (digit(q)) {
      if (lead == -1 && *q != '0') lead = pos;
      pos--;
      q++;
    }
    if (lead == -1) lead = 0;  // all zeros: never out of range
  }
  int64_t exponent = 0;
  if (q < end && (*q == 'e' || *q == 'E')) {
    q++;
    bool exp_neg = false;
    if (q < end && (*q == '+' || *q == '-')) exp_neg = *q++ == '-';
    if (!digit(q)) return NumberRead::kMalformed;
    while (digit(q)) {
      // Stops taking digits once the exponent reaches 10^9, so a very long one cannot overflow; it
      // remains far outside the range of a double.
      if (exponent < 1000000000) exponent = exponent * 10 + (*q - '0');
      q++;
    }
    if (exp_neg) exponent = -exponent;
  }
  if (q != end) return NumberRead::kMalformed;

  const auto [ptr, ec] = std::from_chars(p, end, *v);
  if (ec == std::errc())
    return ptr == end ? NumberRead::kOK : NumberRead::kMalformed;
  if (ec != std::errc::result_out_of_range) return NumberRead::kMalformed;
  // The out-of-range result does not say which way, and leaves *v untouched. "1e400" gives 0 + 400
  // and is infinite, with no value stored; "0.001e-400" gives -3 - 400 and becomes a zero that
  // keeps the sign of the text.
  if (lead + exponent >= 0) return NumberRead::kInfinite;
  *v = *p == '-' ? -0.0 : 0.0;
  return NumberRead::kOK;
}

std::string FormatNumber(double v) {
  // The writer refuses these before formatting; keep the table walk in range.
  if (v != v) return "NaN";
  // Subtracting an infinity from itself gives NaN, which differs from 0, while a finite number
  // gives exactly 0.
  if (v - v != 0) return v < 0 ? "-Infinity" : "Infinity";
  char buf[kMaxNumberText];
  return std::string(buf, FpconvDtoa(v, buf));
}

}  // namespace zorvil::json
