// The lower-casing behind every case-insensitive text comparison of the
// engine (text search, duplicate titles, section lookup).
#ifndef ZORVIL_QUERY_DOWNCASE_H_
#define ZORVIL_QUERY_DOWNCASE_H_

#include <string>
#include <string_view>

namespace zorvil::query {

// U+0130 becomes "i" and U+0307; capitals newer than the platform's case
// tables go through a fixed table; then every character takes its simple
// lower-case mapping. Bytes that are not valid UTF-8 are kept as they are.
std::string Downcase(std::string_view text);

}  // namespace zorvil::query

#endif  // ZORVIL_QUERY_DOWNCASE_H_
