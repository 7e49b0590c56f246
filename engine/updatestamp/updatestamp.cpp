#include "updatestamp/updatestamp.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "determinism/env.h"

namespace zorvil::updatestamp {
namespace {

constexpr size_t kTimeLen = 20;  // YYYY-MM-DDTHH:MM:SSZ

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool SlugByte(char c) { return (c >= 'a' && c <= 'z') || Digit(c); }

// The number in s[at, at+len), all digits.
int Num(std::string_view s, size_t at, size_t len) {
  int v = 0;
  for (size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Empty or only Unicode white space.
bool Blank(std::string_view text) {
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// The operating system's host name; "" when it cannot be read.
std::string SystemHostname() {
  char buf[256 + 1] = {};
  if (gethostname(buf, sizeof(buf) - 1) != 0) return std::string();
  return std::string(buf);
}

}  // namespace

bool Valid(std::string_view s) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ#";
  if (s.size() <= kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !Digit(s[i]) : s[i] != kShape[i]) return false;
  }
  for (size_t i = kShape.size(); i < s.size(); ++i) {
    if (!SlugByte(s[i])) return false;
  }
  const int month = Num(s, 5, 2);
  const int day = Num(s, 8, 2);
  return month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(Num(s, 0, 4), month) && Num(s, 11, 2) <= 23 &&
         Num(s, 14, 2) <= 59 && Num(s, 17, 2) <= 59;
}

Parts Key(std::string_view stamp) {
  if (!Valid(stamp)) return {};
  return {std::string(stamp.substr(0, kTimeLen)),
          std::string(stamp.substr(kTimeLen + 1)), true};
}

int Compare(std::string_view a, std::string_view b) {
  const bool va = Valid(a);
  const bool vb = Valid(b);
  if (!va || !vb) return va ? 1 : vb ? -1 : 0;
  // The time parts have one width and the "#" lines up, so comparing whole
  // stamps byte by byte orders by time and then by slug.
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string Max(std::string_view a, std::string_view b) {
  return std::string(Compare(a, b) >= 0 ? a : b);
}

std::string Slug(std::string_view name) {
  std::string slug;
  for (int32_t i = 0, n = static_cast<int32_t>(name.size()); i < n;) {
    UChar32 c;
    U8_NEXT(name.data(), i, n, c);
    // Invalid bytes are never slug bytes; letters map one code point at a
    // time (U+212A KELVIN SIGN lower-cases to "k").
    const UChar32 lower = c < 0 ? c : u_tolower(c);
    if (lower == '.') break;
    if (lower >= 0 && lower < 0x80 && SlugByte(static_cast<char>(lower))) {
      slug.push_back(static_cast<char>(lower));
    } else if (!slug.empty()) {
      break;
    }
  }
  return slug.empty() ? "device" : slug;
}

std::string Device(const determinism::Env& env) {
  const std::string device = env.Get(kDeviceVar);
  if (!Blank(device)) return Slug(device);
  // Surrounding white space never reaches a slug, so the pinned name needs
  // no trimming here.
  const std::string pinned = env.Get(kPinHostnameVar);
  return Slug(Blank(pinned) ? SystemHostname() : pinned);
}

}  // namespace zorvil::updatestamp
