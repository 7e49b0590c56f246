/*
 * Compares UTF-8 texts by canonical form or by folded case and names months, converting to ICU's
 * UTF-16 strings for the work. Both canonical functions go through normalized(), so they agree on
 * what counts as the same text. No state is kept here between calls.
 */
#include "core/unicode.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace orvanta::core {
namespace {

// ICU owns this shared instance, so callers must not delete it.
const icu::Normalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

icu::UnicodeString normalized(std::string_view text) {
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const icu::Normalizer2* normalizer = nfc();
  // Without a normalizer the text passes through unchanged, and comparison is then by code points
  // alone.
  if (normalizer == nullptr) return source;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = normalizer->normalize(source, status);
  return U_SUCCESS(status) ? out : source;
}

}  // namespace

std::string canonicalForm(std::string_view text) {
  std::string out;
  normalized(text).toUTF8String(out);
  return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  // Identical bytes have identical forms, so the conversion can be skipped.
  if (a == b) return true;
  return normalized(a) == normalized(b);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  icu::UnicodeString left = icu::UnicodeString::fromUTF8(
      icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
  icu::UnicodeString right = icu::UnicodeString::fromUTF8(
      icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
  // foldCase changes the string in place, which is why both are non-const copies. Nothing is
  // normalised here: a composed and a decomposed "é" stay different.
  return left.foldCase(U_FOLD_CASE_DEFAULT) ==
         right.foldCase(U_FOLD_CASE_DEFAULT);
}

std::string monthName(int month) {
  if (month < 1 || month > 12) return {};
  UErrorCode status = U_ZERO_ERROR;
  const icu::DateFormatSymbols symbols(icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return {};
  int32_t count = 0;
  const icu::UnicodeString* names = symbols.getMonths(
      count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  if (names == nullptr || month > count) return {};
  std::string out;
  // The names belong to `symbols`, so the text is copied out before that goes; January is at index
  // 0.
  names[month - 1].toUTF8String(out);
  return out;
}

}  // namespace orvanta::core
