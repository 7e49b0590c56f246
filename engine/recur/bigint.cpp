/*
 * Implements an integer that lives in a machine word while it fits and in a GMP number otherwise.
 * A set big_ takes precedence over small_. The slow paths widen both operands with ToMpz, compute
 * in GMP and return through FromMpz, which goes back to the small form whenever the result fits.
 */
#include "recur/bigint.h"

#include <cstdlib>
#include <limits>

namespace zorvil::recur {

static_assert(sizeof(long) == sizeof(int64_t),  // NOLINT: GMP's si type
              "GMP's signed long must hold 64 bits");

BigInt::BigInt(const BigInt& other) : small_(other.small_) {
  // big_ is uniquely owned, so a copy needs its own GMP number.
  if (other.big_) big_ = std::make_unique<mpz_class>(*other.big_);
}

BigInt& BigInt::operator=(const BigInt& other) {
  if (this == &other) return *this;
  small_ = other.small_;
  if (other.big_) {
    big_ = std::make_unique<mpz_class>(*other.big_);
  } else {
    // A leftover big_ would hide the small_ just assigned.
    big_.reset();
  }
  return *this;
}

BigInt::~BigInt() = default;

BigInt BigInt::FromMpz(const mpz_class& v) {
  if (v.fits_slong_p()) return BigInt(static_cast<int64_t>(v.get_si()));
  BigInt out;
  out.big_ = std::make_unique<mpz_class>(v);
  return out;
}

mpz_class BigInt::ToMpz() const {
  if (big_) return *big_;
  return mpz_class(static_cast<long>(small_));  // NOLINT: GMP's si type
}

// Accepts an optional minus and at least one digit; "", "-" and "+5" give none. Leading zeros are
// allowed, and long text whose value fits a word still ends up small through FromMpz.
std::optional<BigInt> BigInt::FromDecimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Up to 18 digits always fit a machine word.
  if (digits.size() <= 18) {
    int64_t v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return BigInt(negative ? -v : v);
  }
  mpz_class v(std::string(digits), 10);
  if (negative) v = -v;
  return FromMpz(v);
}

std::string BigInt::ToString() const {
  if (!big_) return std::to_string(small_);
  return big_->get_str(10);
}

int BigInt::Sign() const {
  if (!big_) return small_ < 0 ? -1 : (small_ > 0 ? 1 : 0);
  return sgn(*big_);
}

BigInt BigInt::AddSlow(const BigInt& a, const BigInt& b) {
  return FromMpz(a.ToMpz() + b.ToMpz());
}

BigInt BigInt::SubSlow(const BigInt& a, const BigInt& b) {
  return FromMpz(a.ToMpz() - b.ToMpz());
}

BigInt BigInt::MulSlow(const BigInt& a, const BigInt& b) {
  return FromMpz(a.ToMpz() * b.ToMpz());
}

int BigInt::CompareSlow(const BigInt& a, const BigInt& b) {
  int c = cmp(a.ToMpz(), b.ToMpz());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Rounds toward negative infinity; b must not be zero. The smallest int64 divided by -1 is 2^63,
// which overflows a word, so that pair goes to GMP.
BigInt BigInt::FloorDiv(const BigInt& a, const BigInt& b) {
  if (!a.big_ && !b.big_ &&
      !(a.small_ == std::numeric_limits<int64_t>::min() && b.small_ == -1)) {
    int64_t q = a.small_ / b.small_;
    // Machine division truncates toward zero: -7 / 2 gives -3 with remainder -1, and as the signs
    // differ q drops to -4.
    if ((a.small_ % b.small_ != 0) && ((a.small_ < 0) != (b.small_ < 0))) --q;
    return BigInt(q);
  }
  mpz_class q;
  mpz_class av = a.ToMpz();
  mpz_class bv = b.ToMpz();
  mpz_fdiv_q(q.get_mpz_t(), av.get_mpz_t(), bv.get_mpz_t());
  return FromMpz(q);
}

// For positive n the result lies in 0 to n - 1: -7 mod 3 leaves -1, then 2. It therefore fits a
// word even when a is big.
int64_t BigInt::Mod(const BigInt& a, int64_t n) {
  if (!a.big_) {
    int64_t r = a.small_ % n;
    return r < 0 ? r + n : r;
  }
  mpz_class r;
  mpz_class nv(static_cast<long>(n));  // NOLINT: GMP's si type
  mpz_fdiv_r(r.get_mpz_t(), a.big_->get_mpz_t(), nv.get_mpz_t());
  return static_cast<int64_t>(r.get_si());
}

}  // namespace zorvil::recur
