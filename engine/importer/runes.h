// Small Unicode helpers over UTF-8 text: decoding, White_Space and simple
// lower case, as the readers and cleaning rules need them.
#ifndef ZORVIL_IMPORTER_RUNES_H_
#define ZORVIL_IMPORTER_RUNES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvil::importer::internal {

inline constexpr char32_t kReplacement = 0xFFFD;

// One character decoded at the start of s: a byte that starts no valid
// sequence reads as U+FFFD of size 1. Empty s gives size 0.
struct rune {
  char32_t value = 0;
  size_t size = 0;
};
rune nextRune(std::string_view s);

// Whether the whole text is valid UTF-8.
bool validUTF8(std::string_view s);

// Unicode White_Space.
bool isUnicodeSpace(char32_t c);
// Without Unicode White_Space at both ends.
std::string_view trimUnicodeSpace(std::string_view s);

void appendUTF8(std::string& out, char32_t c);

// Simple lower-case mapping of one character.
char32_t lowerRune(char32_t c);
// Simple upper-case mapping of one character.
char32_t upperRune(char32_t c);
// Every character mapped by lowerRune / upperRune.
std::string lowerText(std::string_view s);
std::string upperText(std::string_view s);

}  // namespace zorvil::importer::internal

#endif  // ZORVIL_IMPORTER_RUNES_H_
