// The quoted notations used inside messages. Each has its own exact rules,
// shared with the other writers of the library format, so that messages come
// out byte for byte the same.
#ifndef ZORVIL_JSON_QUOTE_H_
#define ZORVIL_JSON_QUOTE_H_

#include <string>
#include <string_view>

#include "json/json.h"

namespace zorvil::json {

// Go-style %q: backslash escapes, \xNN for control and invalid bytes,
// \uXXXX/\UXXXXXXXX (lower-case hex) for non-printable characters.
std::string GoQuote(std::string_view text);

// ---- Main form (validation messages) ----
// A raw JSON value; an empty `raw` is an absent value and gives nil. The
// first JSON value of `raw` is rendered; unreadable text comes back as is.
std::string QuoteValue(std::string_view raw);
std::string QuoteAbsent();  // nil
// A text as a double-quoted string; invalid UTF-8 bytes become U+FFFD.
std::string QuoteString(std::string_view text);
// The written text of a JSON number: integers as written, other numbers
// with the shortest digits and always a decimal point.
std::string QuoteNumber(std::string_view number_text);

// ---- Record form (field codecs and store refusals) ----
// Maps are always {}, numbers are written without an added ".0".
std::string RecordQuote(const Decoded& value);
std::string RecordQuoteString(std::string_view text);

// ---- String form (repeat-rule messages) ----
std::string StringQuote(std::string_view text);

// ---- Message form (titles in command refusals) ----
// Only the backslash and the double quote are escaped.
std::string QuoteForMessage(std::string_view text);

}  // namespace zorvil::json

#endif  // ZORVIL_JSON_QUOTE_H_
