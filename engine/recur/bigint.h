// Signed integers of any size. Values that fit 64 bits stay in a machine
// word and never touch GMP; only overflowing results move to an mpz.
#ifndef ZORVIL_RECUR_BIGINT_H_
#define ZORVIL_RECUR_BIGINT_H_

#include <gmpxx.h>

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvil::recur {

class BigInt {
 public:
  BigInt() = default;
  BigInt(int64_t v) : small_(v) {}  // NOLINT: implicit on purpose
  BigInt(const BigInt& other);
  BigInt(BigInt&&) noexcept = default;
  BigInt& operator=(const BigInt& other);
  BigInt& operator=(BigInt&&) noexcept = default;
  ~BigInt();

  // ASCII decimal digits with an optional leading "-"; leading zeros are
  // fine. Nothing for any other text.
  static std::optional<BigInt> FromDecimal(std::string_view text);

  bool FitsInt64() const { return big_ == nullptr; }
  // The value when it fits 64 bits.
  std::optional<int64_t> ToInt64() const {
    if (big_) return std::nullopt;
    return small_;
  }
  std::string ToString() const;
  int Sign() const;

  friend BigInt operator+(const BigInt& a, const BigInt& b) {
    int64_t r;
    if (!a.big_ && !b.big_ && !__builtin_add_overflow(a.small_, b.small_, &r)) {
      return BigInt(r);
    }
    return AddSlow(a, b);
  }
  friend BigInt operator-(const BigInt& a, const BigInt& b) {
    int64_t r;
    if (!a.big_ && !b.big_ && !__builtin_sub_overflow(a.small_, b.small_, &r)) {
      return BigInt(r);
    }
    return SubSlow(a, b);
  }
  friend BigInt operator*(const BigInt& a, const BigInt& b) {
    int64_t r;
    if (!a.big_ && !b.big_ && !__builtin_mul_overflow(a.small_, b.small_, &r)) {
      return BigInt(r);
    }
    return MulSlow(a, b);
  }
  BigInt operator-() const { return BigInt(0) - *this; }
  BigInt& operator+=(const BigInt& b) { return *this = *this + b; }
  BigInt& operator-=(const BigInt& b) { return *this = *this - b; }

  friend bool operator==(const BigInt& a, const BigInt& b) {
    if (!a.big_ && !b.big_) return a.small_ == b.small_;
    return CompareSlow(a, b) == 0;
  }
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
    int c = (!a.big_ && !b.big_)
                ? (a.small_ < b.small_ ? -1 : (a.small_ > b.small_ ? 1 : 0))
                : CompareSlow(a, b);
    return c <=> 0;
  }

  // Quotient rounded towards minus infinity; the divisor must not be 0.
  static BigInt FloorDiv(const BigInt& a, const BigInt& b);
  // The remainder in 0 .. n-1 (Euclidean) for n > 0.
  static int64_t Mod(const BigInt& a, int64_t n);

 private:
  static BigInt AddSlow(const BigInt& a, const BigInt& b);
  static BigInt SubSlow(const BigInt& a, const BigInt& b);
  static BigInt MulSlow(const BigInt& a, const BigInt& b);
  static int CompareSlow(const BigInt& a, const BigInt& b);
  static BigInt FromMpz(const mpz_class& v);
  mpz_class ToMpz() const;

  int64_t small_ = 0;
  std::unique_ptr<mpz_class> big_;  // set only when outside 64 bits
};

}  // namespace zorvil::recur

#endif  // ZORVIL_RECUR_BIGINT_H_
