#include "core/unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace orvanta::core {
namespace {

const icu::Normalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

icu::UnicodeString normalized(std::string_view text) {
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const icu::Normalizer2* normalizer = nfc();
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
  if (a == b) return true;
  return normalized(a) == normalized(b);
}

}  // namespace orvanta::core
