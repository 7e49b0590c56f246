#include "determinism/env.h"

#include <cstdint>

extern char** environ;

namespace zorvil::determinism {

Env OSEnv() {
  Env env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.Set(std::string(entry.substr(0, eq)),
            std::string(entry.substr(eq + 1)));
  }
  return env;
}

namespace {

// Unicode White_Space, plus the ASCII controls \t..\r.
bool IsSpaceRune(uint32_t r) {
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Decodes the well-formed UTF-8 sequence starting at `s[i]`; 0 length when
// the bytes there are not one.
uint32_t DecodeAt(std::string_view s, size_t i, size_t* len) {
  unsigned char c = s[i];
  *len = 0;
  if (c < 0x80) {
    *len = 1;
    return c;
  }
  int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t r = c & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    unsigned char cc = s[i + k];
    if ((cc & 0xC0) != 0x80) return 0;
    r = (r << 6) | (cc & 0x3F);
  }
  *len = n;
  return r;
}

// Length of the white-space rune ending at `end` (exclusive), or 0.
size_t SpaceBefore(std::string_view s, size_t end) {
  for (size_t n = 1; n <= 3 && n <= end; ++n) {
    size_t len;
    uint32_t r = DecodeAt(s, end - n, &len);
    if (len == n) return IsSpaceRune(r) ? n : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  size_t b = 0;
  while (b < text.size()) {
    size_t len;
    uint32_t r = DecodeAt(text, b, &len);
    if (len == 0 || !IsSpaceRune(r)) break;
    b += len;
  }
  size_t e = text.size();
  while (e > b) {
    size_t n = SpaceBefore(text, e);
    if (n == 0) break;
    e -= n;
  }
  return text.substr(b, e - b);
}

}  // namespace zorvil::determinism
