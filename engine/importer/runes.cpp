#include "importer/runes.h"

#include <unicode/uchar.h>

#include <string>
#include <string_view>

namespace zorvil::importer::internal {

rune nextRune(std::string_view s) {
  if (s.empty()) return {0, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  };
  auto at = [&](size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F);
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (cont(1)) return {(char32_t{b0} & 0x1F) << 6 | at(1), 2};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      const char32_t c = (char32_t{b0} & 0x0F) << 12 | at(1) << 6 | at(2);
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return {c, 3};
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      const char32_t c =
          (char32_t{b0} & 0x07) << 18 | at(1) << 12 | at(2) << 6 | at(3);
      if (c >= 0x10000 && c <= 0x10FFFF) return {c, 4};
    }
  }
  return {kReplacement, 1};
}

bool validUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const rune r = nextRune(s.substr(i));
    if (r.value == kReplacement && r.size == 1) return false;
    i += r.size;
  }
  return true;
}

bool isUnicodeSpace(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::string_view trimUnicodeSpace(std::string_view s) {
  while (!s.empty()) {
    const rune r = nextRune(s);
    if (!isUnicodeSpace(r.value)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    // The last character: back up over at most three continuation bytes.
    size_t start = s.size() - 1;
    for (int back = 0; back < 3 && start > 0 &&
                       (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80;
         ++back) {
      --start;
    }
    rune r = nextRune(s.substr(start));
    if (start + r.size != s.size()) r = {kReplacement, 1};
    if (!isUnicodeSpace(r.value)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

char32_t lowerRune(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

char32_t upperRune(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

namespace {

template <typename Map>
std::string mapText(std::string_view s, Map map) {
  std::string out(s.size(), '\0');
  // ASCII in place; the rest appended from the first other byte on.
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) break;
    out[i] = static_cast<char>(map(b));
  }
  out.resize(i);
  s.remove_prefix(i);
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(map(b)));
      s.remove_prefix(1);
      continue;
    }
    const rune r = nextRune(s);
    appendUTF8(out, map(r.value));
    s.remove_prefix(r.size);
  }
  return out;
}

}  // namespace

std::string lowerText(std::string_view s) { return mapText(s, lowerRune); }
std::string upperText(std::string_view s) { return mapText(s, upperRune); }

}  // namespace zorvil::importer::internal
