// Number reading and writing behind the canonical writer.
#ifndef ZORVIL_JSON_NUMBER_H_
#define ZORVIL_JSON_NUMBER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvil::json {

// Longest text FpconvDtoa can produce.
inline constexpr int kMaxNumberText = 28;

// Writes a finite double in the writer's layout into `out` (room for
// kMaxNumberText bytes) and returns its length.
int FpconvDtoa(double v, char* out);

// Grisu2 digits of a finite, positive double: writes up to 17 digits (no
// leading zero) and returns their count; the value is digits × 10^K.
int Grisu2(double v, char* digits, int* K);

enum class NumberRead { kOK, kMalformed, kInfinite };

// Reads a JSON number (RFC 8259 grammar, no white space), rounding to
// nearest. Beyond the largest finite double gives kInfinite; an underflow
// reads as a zero of the same sign.
NumberRead ReadNumber(std::string_view text, double* v);

// A double in the writer's layout (shortest digits); NaN and the
// infinities by name.
[[nodiscard]] std::string FormatNumber(double v);

}  // namespace zorvil::json

#endif  // ZORVIL_JSON_NUMBER_H_
