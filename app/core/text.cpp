/*
 * Trims, splits, folds, orders and formats UTF-8 text. Trimming and splitting decode the bytes one
 * code point at a time and return views, so the caller's text must outlive the result. Search
 * folds both sides to UTF-16 and then looks for a plain substring. Comparison and sort keys go
 * through one collator per thread, the only state kept between calls, and fall back to byte order
 * when ICU provides none.
 */
#include "core/text.h"

#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <QChar>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvanta::core {
namespace {

// Lies above 0x10FFFF, the last code point, so no decoded character can equal it.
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
  // Must come before the loop, which reads all `size` bytes without checking the end again.
  if (at + size > text.size()) return kNotText;
  for (std::size_t i = 1; i < size; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return kNotText;
    // Each continuation byte adds six bits: E3 80 80 starts with 3, becomes 0xC0 and then 0x3000,
    // the ideographic space.
    value = (value << 6) | (next & 0x3F);
  }
  // C0 A0 decodes to 0x20, below the least value 0x80 for two bytes; without this test it would
  // pass for a space. Surrogates are no characters in UTF-8 either.
  if (value < least || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return kNotText;
  }
  return value;
}

bool isSpace(char32_t c) { return c != kNotText && QChar::isSpace(c); }

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// The collator of one locale, made once per thread and locale.
struct Collation {
  std::string locale;
  std::unique_ptr<icu::Collator> collator;
};

// The pointer belongs to the calling thread's Collation, and a later call may replace the object
// after a locale change, so use it at once and do not store it.
icu::Collator* collator() {
  thread_local Collation collation;
  const icu::Locale& current = icu::Locale::getDefault();
  // The default locale can change while the app runs; comparing its name on each call catches
  // that.
  if (collation.collator != nullptr && collation.locale == current.getName()) {
    return collation.collator.get();
  }
  collation.locale = current.getName();
  UErrorCode status = U_ZERO_ERROR;
  collation.collator.reset(icu::Collator::createInstance(current, status));
  if (U_FAILURE(status)) {
    // Leaves the pointer null, so the next call tries again even though the locale's name is
    // already noted.
    collation.collator.reset();
    return nullptr;
  }
  // Comparison and sort keys both use this object, so these two settings keep their orders in
  // agreement.
  collation.collator->setStrength(icu::Collator::SECONDARY);
  collation.collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  return collation.collator.get();
}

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
    // For "a" and U+3000 (61 E3 80 80) `start` steps from 3 back to 1, the lead byte E3. Decoding
    // there gives size 3, which ends exactly at 4, and `end` moves to 1.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t size;
    // The end must match as well: in 20 80 the walk back reaches the space, but its size 1 stops
    // short of `end`, so the stray byte counts as text and stays.
    if (!isSpace(codePointAt(text, start, size)) || start + size != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> whitespaceWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t size;
    if (isSpace(codePointAt(text, at, size))) {
      // In a run of white space `at` equals `start`, so no empty word is added.
      if (at > start) words.push_back(text.substr(start, at - start));
      start = at + size;
    }
    at += size;
  }
  // The last word has no white space after it to push it.
  if (text.size() > start) words.push_back(text.substr(start));
  return words;
}

std::string FoldedText::utf8() const {
  std::string out;
  icu::UnicodeString(folded_.data(), static_cast<std::int32_t>(folded_.size()))
      .toUTF8String(out);
  return out;
}

FoldedText::FoldedText(std::string_view text) {
  // ASCII is its own decomposition and has no marks: only its case folds.
  bool ascii = true;
  for (const char c : text)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    folded_.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      folded_[i] = static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString source = unicode(text);
  icu::UnicodeString decomposed;
  // If ICU cannot decompose, the source is used as it is: case still folds, but a composed "é"
  // keeps its accent.
  if (U_SUCCESS(status)) decomposed = nfd->normalize(source, status);
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString kept;
  for (std::int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    // "é" has become "e" and U+0301 by now; the accent is a nonspacing mark and is left out, so
    // "e" remains.
    if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
    // A code point above U+FFFF takes two UTF-16 units, so the step depends on `c`.
    i += U16_LENGTH(c);
  }
  // Full folding can lengthen the text, "ß" becoming "ss", so the length is read only afterwards.
  kept.foldCase(U_FOLD_CASE_DEFAULT);
  folded_.assign(kept.getBuffer(), static_cast<std::size_t>(kept.length()));
}

bool FoldedText::contains(const FoldedText& part) const {
  return folded_.find(part.folded_) != std::u16string::npos;
}

bool localizedContains(std::string_view text, std::string_view part) {
  return FoldedText(text).contains(FoldedText(part));
}

int localizedCompare(std::string_view a, std::string_view b) {
  icu::Collator* c = collator();
  // Byte order here matches the fallback of localizedSortKey, which returns the text itself.
  if (c == nullptr) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = c->compareUTF8(
      icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
      icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a.compare(b);
  return static_cast<int>(result);
}

std::string localizedSortKey(std::string_view text) {
  icu::Collator* c = collator();
  if (c == nullptr) return std::string(text);
  const icu::UnicodeString source = unicode(text);
  // 64 bytes are a first guess. ICU returns the length it needs even when the key does not fit, so
  // a second call with that size is enough, and the last resize cuts off the unused rest.
  std::string key(64, '\0');
  std::int32_t length =
      c->getSortKey(source, reinterpret_cast<std::uint8_t*>(key.data()),
                    static_cast<std::int32_t>(key.size()));
  if (length > static_cast<std::int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(length));
    length = c->getSortKey(source, reinterpret_cast<std::uint8_t*>(key.data()),
                           length);
  }
  key.resize(static_cast<std::size_t>(length));
  return key;
}

std::string mediumDateShortTime(absl::Time moment) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium,
                                              icu::DateFormat::kShort,
                                              icu::Locale::getDefault()));
  std::string text;
  if (format != nullptr) {
    icu::UnicodeString out;
    // UDate counts milliseconds since the Unix epoch, hence the conversion.
    format->format(static_cast<UDate>(absl::ToUnixMillis(moment)), out);
    out.toUTF8String(text);
  }
  return text;
}

}  // namespace orvanta::core
