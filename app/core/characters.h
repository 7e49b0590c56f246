#pragma once

#include <QString>
#include <cstddef>
#include <string>
#include <string_view>

// Texts as the user sees them: words and user-perceived characters (grapheme
// clusters). Locale-free; safe from any thread.
namespace orvanta::core {

// Every word's first letter upper case and the rest lower case; words are
// separated by spaces, tabs and line ends.
[[nodiscard]] QString capitalizedWords(const QString& text);

// The number of user-perceived characters of UTF-8 `text`.
[[nodiscard]] std::size_t characterCount(std::string_view text);

// The first `count` user-perceived characters of UTF-8 `text` (all of it when
// it has no more).
[[nodiscard]] std::string leadingCharacters(std::string_view text,
                                            std::size_t count);

}  // namespace orvanta::core
