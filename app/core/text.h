#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"

// Text functions shared by every search and sort of the app. Pure, any
// thread; the locale-dependent ones read ICU's default locale at each call.
namespace orvanta::core {

// `text` without the white space and line breaks at both of its ends: the
// Unicode separators (spaces, line and paragraph separators), tab, line
// feed, vertical tab, form feed, carriage return and next line. Bytes that
// are not UTF-8 count as text, so they stop the trimming.
[[nodiscard]] std::string_view trimmedWhitespace(std::string_view text);

// The pieces of `text` between white space (as trimmedWhitespace counts it),
// empty ones dropped; they point into `text`.
[[nodiscard]] std::vector<std::string_view> whitespaceWords(
    std::string_view text);

// A text in the form localized search compares: decomposed (NFD), without
// nonspacing marks, fully case-folded. Fold a text once to test it against
// many parts.
class FoldedText {
 public:
  explicit FoldedText(std::string_view text);

  // Whether `part` occurs in this text; an empty part always does.
  [[nodiscard]] bool contains(const FoldedText& part) const;

  // The folded form as UTF-8.
  [[nodiscard]] std::string utf8() const;

 private:
  std::u16string folded_;
};

// Whether `part` occurs in `text`, ignoring case and diacritics.
[[nodiscard]] bool localizedContains(std::string_view text,
                                     std::string_view part);

// Orders texts as the process locale does at secondary strength (accents
// count, case does not) with digit runs compared by value: below 0 when `a`
// comes first, 0 when they are equal, above 0 when `b` does.
[[nodiscard]] int localizedCompare(std::string_view a, std::string_view b);

// Bytes that compare as localizedCompare compares their texts, for sorting
// many texts with one conversion each.
[[nodiscard]] std::string localizedSortKey(std::string_view text);

// `moment` with ICU's medium date and short time in the default locale and
// zone, e.g. "Nov 14, 2023, 10:13 PM"; empty when ICU has no format.
[[nodiscard]] std::string mediumDateShortTime(absl::Time moment);

}  // namespace orvanta::core
