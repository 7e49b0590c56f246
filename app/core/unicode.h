#pragma once

#include <string>
#include <string_view>

// Unicode comparisons of UTF-8 texts, through ICU. Bytes that are not UTF-8
// read as U+FFFD. Thread-safe.
namespace orvanta::core {

// The text in normalisation form C: texts that are canonically equivalent
// have the same form.
[[nodiscard]] std::string canonicalForm(std::string_view text);

// Whether two texts are the same under canonical equivalence ("é" written
// as one code point or as "e" and a combining accent), case-sensitive.
[[nodiscard]] bool canonicallyEqual(std::string_view a, std::string_view b);

// Whether two texts are the same after full case folding ("STRASSE" and
// "straße"), compared whole, without trimming.
[[nodiscard]] bool equalIgnoringCase(std::string_view a, std::string_view b);

// The full name of `month` (1-12) in ICU's default locale, as a date names
// it ("January" in English); empty for another number.
[[nodiscard]] std::string monthName(int month);

}  // namespace orvanta::core
