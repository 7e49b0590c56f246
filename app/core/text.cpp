#include "core/text.h"

#include <QChar>
#include <cstddef>

namespace orvanta::core {
namespace {

constexpr char32_t kNotText = 0xFFFFFFFF;

// The code point that starts at `at`, and its length in bytes; kNotText for
// a sequence that is not well-formed UTF-8.
char32_t codePointAt(std::string_view text, std::size_t at, std::size_t& size) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size = 1;
  if (lead < 0x80) return lead;
  char32_t value;
  char32_t least;  // the smallest value of this length: shorter is overlong
  if ((lead & 0xE0) == 0xC0) {
    size = 2;
    value = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3;
    value = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4;
    value = lead & 0x07;
    least = 0x10000;
  } else {
    return kNotText;
  }
  if (at + size > text.size()) return kNotText;
  for (std::size_t i = 1; i < size; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return kNotText;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < least || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return kNotText;
  }
  return value;
}

bool isSpace(char32_t c) { return c != kNotText && QChar::isSpace(c); }

}  // namespace

std::string_view trimmedWhitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t size;
    if (!isSpace(codePointAt(text, begin, size))) break;
    begin += size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Back over at most three continuation bytes to the sequence's start.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t size;
    if (!isSpace(codePointAt(text, start, size)) || start + size != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace orvanta::core
