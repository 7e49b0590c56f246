// The quoted notations used inside messages. Each has its own exact rules,
// shared with the other writers of the library format.
#ifndef ZORVIL_RECORD_QUOTE_H_
#define ZORVIL_RECORD_QUOTE_H_

#include <string>
#include <string_view>

#include "record/json.h"

namespace zorvil::record {

// Go-style %q: backslash escapes, \xNN for invalid bytes, \uXXXX/\UXXXXXXXX
// for non-printable characters.
std::string GoQuote(std::string_view text);

// Main form: a raw JSON value (nullptr-like absent => "nil"), a string, a
// number text.
std::string QuoteValue(std::string_view raw);
std::string QuoteAbsent();  // "nil"
std::string QuoteString(std::string_view text);
std::string QuoteNumber(std::string_view number_text);

// Record form: decoded values (maps always "{}", numbers without ".0").
std::string RecordQuote(const Decoded& value);
std::string RecordQuoteString(std::string_view text);

// String form (repeat-rule messages).
std::string StringQuote(std::string_view text);

}  // namespace zorvil::record

#endif  // ZORVIL_RECORD_QUOTE_H_
